// What the store receiver does with an object once DCMTK has streamed it,
// bytes as sent, into its work file: read back the few elements it checks
// and bring a native one into the stored transfer syntax (a coded one stays
// as it came); the fetch's staged set then names it with the rest.
#pragma once

#include <cstdint>
#include <string>

// The identity of a received file, read from its head only: the pixel data
// are never loaded.
struct ReceivedIdentity {
    std::string sopClass;     // empty when the data set has none
    std::string sopInstance;  // empty when the data set has none
    // Sent in implicit VR or big endian: rewritten into the stored explicit
    // VR little endian.  False for that one, and for a coded or deflated
    // object, which is kept as it came.
    bool otherNative = false;
};

// False when the file cannot be read as DICOM at all.
bool ReadReceivedIdentity(const std::string &path, ReceivedIdentity &out);

// Rewrites the file in explicit VR little endian with explicit lengths and
// recalculated group lengths. Only objects sent in another syntax need it,
// and only they are loaded whole.
bool RewriteAsExplicitLittle(const std::string &path);

// Makes the empty work file, so that a folder that takes no file is known
// before the object arrives: a descriptor open for writing it (the caller
// closes it), or -1 with errno.
int OpenReceivedFile(const std::string &tempName);

// The system's reason the object being received into the work file held
// open as workFd could not be written, found by asking the system afresh,
// never from the errno another library left: the free space of its disk
// against the bytes still to write (received less those in the file; only
// where the disk reports its size, so that one answering zeros is not
// called full), then
// a write of its own at the file's end, taken back at once.  0 when
// neither finds a reason.
int ReceivedWriteFailure(int workFd, std::uint64_t receivedBytes);

// Removes a temporary that will not be published.
void DiscardReceivedFile(const std::string &tempName);
