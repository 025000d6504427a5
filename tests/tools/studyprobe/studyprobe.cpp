// studyprobe [--series] [--as CLASS] [--write-dicom OUT.dcm] FILE...
//
// Opens each file as the study directory does (the probe chain, then the
// header and the image list) and prints one JSON line per file.  With
// --series the files are taken as one folder's: each new file is offered to
// the studies found so far (a series joins its first study), and one line is
// printed per resulting study.  --write-dicom writes the first study as one
// DICOM file through the DICOM writer (a single DICOM file is copied), also
// when --as names its class.  Exit status:
// 0 every file opened, 3 some file was recognised by no format (one line on
// the error stream), 4 a failure (the exception's context, message and
// category on the error stream); the worst over all files.
//
// With --as CLASS each file is opened by the named format class, without the
// probe chain (formats the classifier never takes, such as GIF); a header the
// class refuses gives one line with "head" and exit status 3.
//
// Parts joined by --then (OPTIONS FILE... --then OPTIONS FILE...) run one
// after another in this one process, each as a run of its own would; after
// each part a line "--status N" (N its exit status) goes to standard output
// and to standard error, and the exit status is the worst.  A test's many
// short runs (a DICOM file written from each study) then pay for one start.
//
// With STUDYPROBE_TEST_FORMAT=1 in the environment the library's test format
// also takes the Interfile study type, for files that the real formats do not
// recognise (Interfile headers still open as Interfile studies).
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "DicomStdy.h"
#include "FDS.h"
#include "PtStdy.h"
#include "StudyFactory.h"
#include "StudyJson.h"
#include "StudyProbe.h"
#include "StudySaver.h"
#include "ToolParts.h"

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

bool g_testFormat = false;

// The real formats first; the test format only for what none of them takes.
bool Probe(CFDS &record)
{
    if (ProbeStudyFile(&record, false) || !g_testFormat)
        return record.m_Owner != nullptr;
    const char *real = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
    const bool found = ProbeStudyFile(&record, false);
    SetStudyClassName(STUDY_TYPE_IFILE, real);
    return found;
}

// Writes the study as one DICOM file at out.
int WriteDicom(CPtStdy &study, const std::string &out)
{
    const std::size_t slash = out.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : out.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
    try {
        CDicomStdy writer;
        if (writer.NewDCMFile(&study, 0, folder.c_str(), name.c_str()) != 0) {
            std::fprintf(stderr, "%s: context: studyprobe message: Writing failed category: File error\n", out.c_str());
            return kFailed;
        }
    } catch (CException *e) {
        ReportFailure(out, e);
        return kFailed;
    }
    return kOpened;
}

int ProbeOne(const std::string &file, const std::string &dicomOut)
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
    if (!Probe(record)) {
        std::fprintf(stderr, "%s: no format recognised the file\n", file.c_str());
        return kUnknown;
    }
    CPtStdy *study = record.m_Owner;  // deleted with the record
    try {
        std::string line = StudyJson(file, *study);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return dicomOut.empty() ? kOpened : WriteDicom(*study, dicomOut);
    } catch (CException *e) {
        ReportFailure(file, e);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", file.c_str());
    }
    return kFailed;
}
// The files as one folder: probed, then offered to the studies found so far.
int ProbeSeries(const std::vector<std::string> &files, const std::string &dicomOut)
{
    int status = kOpened;
    std::vector<std::unique_ptr<CFDS>> records;  // each owns the study it made, unless taken over
    std::vector<std::pair<std::string, CPtStdy *>> studies;
    for (const std::string &file : files) {
        auto record = std::make_unique<CFDS>();
        struct stat st;
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !record->InitFromPath(file.c_str())) {
            std::fprintf(stderr, "%s: context: studyprobe message: No such file category: File error\n", file.c_str());
            status = std::max(status, kFailed);
            continue;
        }
        if (!Probe(*record)) {
            std::fprintf(stderr, "%s: no format recognised the file\n", file.c_str());
            status = std::max(status, kUnknown);
            continue;
        }
        CPtStdy *candidate = record->m_Owner;
        bool joined = false;
        try {
            for (auto &known : studies) {
                if (known.second->CanHaveAuxStudy() && known.second->IsMyAuxStudy(record.get())) {
                    joined = true;
                    break;
                }
            }
        } catch (CException *e) {
            ReportFailure(file, e);
            status = std::max(status, kFailed);
            continue;
        }
        if (!joined)
            studies.emplace_back(file, candidate);
        records.push_back(std::move(record));
    }
    for (std::size_t i = 0; i < studies.size(); ++i) {
        try {
            std::printf("%s\n", StudyJson(studies[i].first, *studies[i].second).c_str());
            std::fflush(stdout);
            if (i == 0 && !dicomOut.empty())
                status = std::max(status, WriteDicom(*studies[i].second, dicomOut));
        } catch (CException *e) {
            ReportFailure(studies[i].first, e);
            status = std::max(status, kFailed);
        }
    }
    return status;
}

// The file opened by the named class: its header, then as ProbeOne.
int OpenAs(const std::string &file, const std::string &className, const std::string &dicomOut)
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
    return dicomOut.empty() ? kOpened : WriteDicom(*study, dicomOut);
}
}  // namespace

namespace {
// One run's options and files.
int RunPart(const std::vector<std::string> &args)
{
    std::vector<std::string> files;
    std::string dicomOut, asClass;
    bool series = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--series")
            series = true;
        else if (arg == "--write-dicom" && i + 1 < args.size())
            dicomOut = args[++i];
        else if (arg == "--as" && i + 1 < args.size())
            asClass = args[++i];
        else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "studyprobe: unknown option %s\n", arg.c_str());
            return kUsage;
        } else
            files.push_back(arg);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: studyprobe [--series] [--as CLASS] [--write-dicom OUT.dcm] FILE... "
                             "[--then ...]\n");
        return kUsage;
    }
    if (series) {
        try {
            return ProbeSeries(files, dicomOut);
        } catch (CException *e) {
            ReportFailure(files[0], e);
            return kFailed;
        }
    }
    int status = kOpened;
    bool written = false;
    for (const std::string &file : files) {
        int result = kFailed;
        try {
            const std::string out = written ? std::string() : dicomOut;
            result = asClass.empty() ? ProbeOne(file, out) : OpenAs(file, asClass, out);
            written = true;
        } catch (CException *e) {
            ReportFailure(file, e);
        }
        if (result > status)
            status = result;
    }
    return status;
}
}  // namespace

int main(int argc, char **argv)
{
    const char *testFormat = std::getenv("STUDYPROBE_TEST_FORMAT");
    g_testFormat = testFormat && std::strcmp(testFormat, "1") == 0;
    return RunToolParts(argc, argv, RunPart);
}
