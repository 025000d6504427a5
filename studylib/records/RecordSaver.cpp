#include "RecordSaver.h"

std::string WriteNumberedRecord(CKeyValueFile &saver, const std::string &base, const char *extension,
                                const std::function<void(const std::string &path)> &prepare)
{
    saver.SetFileName(base.c_str());
    saver.CreateNumberedFile(base.c_str(), extension);
    saver.SetNewFileSetup(prepare);
    saver.WriteAll();
    return saver.GetFileName().str();
}
