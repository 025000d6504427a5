// Names of the savers scans give studies they claimed (SaverClaims.h) on a
// shared folder: "<patient>_<token>_<n>.qvm", the token made from the
// study's first file name rather than at random.  A station that holds a
// study's claim after another station named its saver can then find that
// saver by looking at its name, which a lagging client (kio-fuse) asks the
// server, where the client's listing may not show it yet (ListingLag.h).
// Of two studies, one claim each, the names part by the token and n.
#pragma once

#include <string>
#include <vector>

// The token of the study whose first file (by name) is firstFile.
std::string ClaimedSaverToken(const std::string &firstFile);

// The savers so named (prefix, token, extension with its dot) that stand in
// folder now, each looked at by name: n = 0, 1, ... up to the first free.
std::vector<std::string> ClaimedSaversStanding(const std::string &folder, const std::string &prefix,
                                               const std::string &token, const std::string &extension);
