#include "RecordSaver.h"

#include <unistd.h>

std::string WriteNumberedRecord(CKeyValueFile &saver, const std::string &base, const char *extension,
                                const std::function<void(const std::string &path)> &prepare)
{
    saver.SetFileName(base.c_str());
    saver.CreateNumberedFile(base.c_str(), extension);
    const std::string path = saver.GetFileName().str();
    try {
        if (prepare)
            prepare(path);
        saver.WriteAll();
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    return path;
}
