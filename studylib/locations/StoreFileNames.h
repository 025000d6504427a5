// The names the store receiver gives the objects a peer sends during a move:
// the destination folder, the modality abbreviation of the object's SOP
// class and its SOP Instance UID ("%s%s.%s"); the object is written under a
// work file name of this process beside it first (readers skip it, and clear
// it once its writer is gone; a new one each time) and takes its name with
// the rest of the fetch.
#pragma once

#include <cstddef>
#include <string>

// A peer's SOP Instance UID becomes part of a file name: 1 to 64 digits and dots.
bool IsSafeInstanceUID(const char *uid);

struct StoreFileNames {
    std::string finalName;
    std::string tempName;  // a fresh work file name beside finalName
};

// The longest file name the receiver writes.
inline constexpr std::size_t kMaxStoreFileName = 2047;

// The names for one object into folder (with or without its trailing
// separator; an empty folder names the current one); false, with
// both names empty, for an unsafe instance UID or a name past
// kMaxStoreFileName (a cut name could land on another object's file).
bool MakeStoreFileNames(const std::string &folder, const char *sopClassUID, const char *sopInstanceUID,
                        StoreFileNames &out);
