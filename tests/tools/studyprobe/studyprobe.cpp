// studyprobe [--write-dicom OUT.dcm] FILE...
//
// Opens each file as the study directory does (the probe chain, then the
// header and the image list) and prints one JSON line per file.  Exit status:
// 0 every file opened, 3 some file was recognised by no format (one line on
// the error stream), 4 a failure (the exception's context, message and
// category on the error stream); the worst over all files.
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
}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    std::string dicomOut;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--write-dicom" && i + 1 < argc)
            dicomOut = argv[++i];
        else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "studyprobe: unknown option %s\n", arg.c_str());
            return kUsage;
        } else
            files.push_back(arg);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: studyprobe [--write-dicom OUT.dcm] FILE...\n");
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
            result = ProbeOne(file);
        } catch (CException *e) {
            ReportFailure(file, e);
        }
        if (result > status)
            status = result;
    }
    return status;
}
