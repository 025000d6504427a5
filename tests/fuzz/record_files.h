// What the settings-record fuzz programs share: a record written through its
// saver, and a file's bytes to compare two writings.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "library_calls.h"

namespace fuzz {

// True when the saver wrote the record to path; false when the library refused.
template <class Saver, class Record>
bool WriteWithSaver(Record &record, const std::string &path)
{
    return CallAsLibraryCaller([&] {
        Saver saver;
        saver.Create(path.c_str());
        saver.SetObject(&record);
        saver.WriteAll();
    });
}

inline std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace fuzz
