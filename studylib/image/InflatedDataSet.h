// The data set of a deflated DICOM file: its elements after the file meta
// group are one raw deflate stream.  It is inflated into an unnamed temporary
// file (never whole into memory) that the element reader and the image
// reader then read like any other data set, offsets counted from its start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

// Offsets of the image readers are 32-bit: a data set inflating beyond this is refused.
constexpr std::int64_t kMaxInflatedDataSet = 0x7FFFFFFF;

// Inflates the raw deflate stream from `from`'s position into an unnamed
// temporary file (in TMPDIR) and returns it at its start.  When the stream is
// cut short, corrupt or too large, `error` gives the reason and the file holds
// what inflated before it; null (with `error`) when no file could be made.
std::FILE *InflateToTemporaryFile(std::FILE *from, std::int64_t maxBytes, std::string &error);

// The inflated data set of one file, shared by a study and its images: it is
// inflated once, when first opened, and its temporary file goes when the last
// holder does.
class InflatedDataSet {
public:
    // `start`: where the deflate stream begins in the file at `path`.
    InflatedDataSet(std::string path, std::int64_t start);
    ~InflatedDataSet();
    InflatedDataSet(const InflatedDataSet &) = delete;
    InflatedDataSet &operator=(const InflatedDataSet &) = delete;

    // A stream of its own over the whole inflated data set (the caller closes
    // it); null with `error` naming the file and the reason when the data set
    // does not inflate whole.
    std::FILE *Open(std::string &error);

private:
    std::mutex m_Lock;
    const std::string m_Path;
    const std::int64_t m_Start;
    int m_Fd = -1;  // the temporary file, once inflated
    bool m_Tried = false;
    std::string m_Error;
};

// The reason with the file's name, as every failure of a deflated data set is told.
std::string DeflatedDataSetError(const std::string &path, const std::string &reason);
