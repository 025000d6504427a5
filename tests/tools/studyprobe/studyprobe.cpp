// studyprobe [--as CLASS] [--write-dicom OUT.dcm] FILE...
//
// Opens each file as the study directory does (the probe chain, then the
// header and the image list) and prints one JSON line per file.  Exit status:
// 0 every file opened, 3 some file was recognised by no format (one line on
// the error stream), 4 a failure (the exception's context, message and
// category on the error stream); the worst over all files.
//
// With --as CLASS each file is opened by the named format class, without the
// probe chain (formats the classifier never takes, such as GIF); a header the
// class refuses gives one line with "head" and exit status 3.
//
// With STUDYPROBE_TEST_FORMAT=1 in the environment the library's test format
// stands in for the Interfile study type, so that the tool can be tested
// before real formats are linked in.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "FDS.h"
#include "PtStdy.h"
#include "StudyFactory.h"
#include "StudyJson.h"
#include "StudyProbe.h"
#include "StudySaver.h"

namespace {
constexpr int kOpened = 0, kUsage = 2, kUnknown = 3, kFailed = 4;

void ReportFailure(const std::string &file, CException *e)
{
    if (auto *b = dynamic_cast<CBrondiException *>(e)) {
        std::fprintf(stderr, "%s: context: %s message: %s category: %s\n", file.c_str(), b->GetContextText().GetString(),
                     b->GetMessageText().GetString(), b->GetCategoryText().GetString());
    } else {
        char text[512] = "";
        e->GetErrorMessage(text, sizeof text);
        std::fprintf(stderr, "%s: %s\n", file.c_str(), text);
    }
    e->Delete();
}

int ProbeOne(const std::string &file)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "%s: context: studyprobe message: No such file category: File error\n", file.c_str());
        return kFailed;
    }
    CFDS record;
    if (!record.InitFromPath(file.c_str())) {
        std::fprintf(stderr, "%s: context: studyprobe message: No such file category: File error\n", file.c_str());
        return kFailed;
    }
    if (!ProbeStudyFile(&record, false)) {
        std::fprintf(stderr, "%s: no format recognised the file\n", file.c_str());
        return kUnknown;
    }
    CPtStdy *study = record.m_Owner;  // deleted with the record
    try {
        std::string line = StudyJson(file, *study);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return kOpened;
    } catch (CException *e) {
        ReportFailure(file, e);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", file.c_str());
    }
    return kFailed;
}
// The file opened by the named class: its header, then as ProbeOne.
int OpenAs(const std::string &file, const std::string &className)
{
    CObject *made = CRuntimeClass::CreateObject(className.c_str());
    auto *study = dynamic_cast<CPtStdy *>(made);
    if (!study) {
        delete made;
        std::fprintf(stderr, "%s: no study class %s\n", file.c_str(), className.c_str());
        return kUsage;
    }
    CFDS record;
    if (!record.InitFromPath(file.c_str())) {
        delete study;
        std::fprintf(stderr, "%s: context: studyprobe message: No such file category: File error\n", file.c_str());
        return kFailed;
    }
    record.m_Owner = study;  // deleted with the record
    const int head = study->SetPathAndGetHead(file.c_str(), static_cast<int>(record.m_Size));
    if (head != 0) {
        std::printf("{\"file\":%s,\"format\":%s,\"head\":%d}\n", JsonString(file).c_str(),
                    JsonString(className).c_str(), head);
        return kUnknown;
    }
    CFDS *copy = new CFDS(record);
    copy->m_Owner = study;
    study->AddFile(copy);
    study->m_NumSourceFiles = 1;
    std::string line = StudyJson(file, *study);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return kOpened;
}
}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    std::string dicomOut, asClass;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--write-dicom" && i + 1 < argc)
            dicomOut = argv[++i];
        else if (arg == "--as" && i + 1 < argc)
            asClass = argv[++i];
        else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "studyprobe: unknown option %s\n", arg.c_str());
            return kUsage;
        } else
            files.push_back(arg);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: studyprobe [--as CLASS] [--write-dicom OUT.dcm] FILE...\n");
        return kUsage;
    }
    if (!dicomOut.empty()) {
        std::fprintf(stderr, "studyprobe: DICOM writer not built\n");
        return kFailed;
    }
    const char *testFormat = std::getenv("STUDYPROBE_TEST_FORMAT");
    if (testFormat && std::strcmp(testFormat, "1") == 0)
        SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
    int status = kOpened;
    for (const std::string &file : files) {
        int result = kFailed;
        try {
            result = asClass.empty() ? ProbeOne(file) : OpenAs(file, asClass);
        } catch (CException *e) {
            ReportFailure(file, e);
        }
        if (result > status)
            status = result;
    }
    return status;
}
