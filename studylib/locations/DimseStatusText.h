// What a node's final C-MOVE or C-FIND status means, in words a user reads
// ("Refused: Move Destination Unknown"): DCMTK's names, split into words.
#pragma once

#include <cstdint>
#include <string>

// Empty for success and for a status DCMTK does not know (the number is all
// there is to say then).
std::string MoveStatusMeaning(std::uint16_t status);
std::string FindStatusMeaning(std::uint16_t status);

// DCMTK writes its names run together ("MoveDestinationUnknown"): a word
// starts at each capital after a small letter, and at the last capital of
// a run of them that a small letter follows ("SOPClass" is "SOP Class").
std::string SpacedStatusName(const std::string &name);
