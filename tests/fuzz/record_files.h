// What the settings-record fuzz programs share: a record written through its
// saver, and a file's bytes to compare two writings.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_input.h"
#include "library_calls.h"

namespace fuzz {

// Writes the record to path through a saver bound to it by bind; the
// library's exception comes out when it refuses.  Returns true.
template <class Saver, class Record>
bool WriteRecord(Record &record, const std::string &path, void (Saver::*bind)(Record *))
{
    Saver saver;
    saver.Create(path.c_str());
    (saver.*bind)(&record);
    saver.WriteAll();
    return true;
}

// True when the saver wrote the record to path; false when the library refused.
template <class Saver, class Record>
bool WriteWithSaver(Record &record, const std::string &path)
{
    return CallAsLibraryCaller([&] { WriteRecord(record, path, &Saver::SetObject); });
}

inline std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A record read from path by read(record, path) and accepted is written by
// write(record, path) (false: the library refused it), read again and
// written again: the second writing gives the first one's bytes.
template <class Record, class Read, class Write>
void CheckRewriteStable(const std::string &path, const std::string &extension, Read read, Write write)
{
    Record first;
    bool ok = false;
    if (!CallAsLibraryCaller([&] { ok = read(first, path); }) || !ok)
        return;
    const std::string once = ScratchFolder() + "/once." + extension;
    if (!CallAsLibraryCaller([&] { ok = write(first, once); }) || !ok)
        return;  // a value without a name in the file is never written back
    Record second;
    FUZZ_CHECK(CallAsLibraryCaller([&] { FUZZ_CHECK(read(second, once)); }));
    const std::string twice = ScratchFolder() + "/twice." + extension;
    FUZZ_CHECK(CallAsLibraryCaller([&] { FUZZ_CHECK(write(second, twice)); }));
    FUZZ_CHECK(FileBytes(once) == FileBytes(twice));
}

}  // namespace fuzz
