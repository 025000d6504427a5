// locprobe LOCATION-FILE COMMAND ...: opens the location of a ".loc" file
// through a selector and runs one command on it, printing one JSON line per
// row or file.  Exit 0 on success, 1 when the command is refused or fails
// (the library's context, message and category on standard error).
//
//   search [LEVEL] [--repeat N] [N=TEXT...]
//   transfer ROW... --to DIR [--level L] [--copy] [N=TEXT...]
//   put FILE...
//   delete ROW... [--level L] [N=TEXT...]
//   test
//
// Parts joined by --then (LOCATION-FILE COMMAND ... --then LOCATION-FILE
// COMMAND ...) run one after another in this one process, each as a run of
// its own would (its location file read and opened afresh); after each part a
// line "--status N" (N its exit status) goes to standard output and to
// standard error, and the exit status is the worst.  A test's many short runs
// then pay for one start of the program.
//
// With LOCPROBE_TEST_FORMAT=1 in the environment the small test study format
// stands in for Interfile studies.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "BrondiDir.h"
#include "BrondiException.h"
#include "CompanionTestStdy.h"
#include "EnumWrapper.h"
#include "FDS.h"
#include "JsonLine.h"
#include "Location.h"
#include "PathUtils.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "Selector.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "ToolParts.h"

namespace {

struct Usage {
    std::string text;
};

bool IsNumber(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

int ToInt(const std::string &text, const char *what)
{
    if (!IsNumber(text) || text.size() > 9)
        throw Usage{std::string("not a number for ") + what + ": " + text};
    return std::atoi(text.c_str());
}

// The rows, level and keys of a command that works on search results.
struct RowRequest {
    int level = 1;
    std::vector<int> rows;
    std::vector<std::pair<int, std::string>> keys;  // N=TEXT
    std::string to;
    bool copy = false;
    int repeat = 0;  // search passes on the one open location; 0: one, rows without "pass"
};

bool ParseKey(const std::string &arg, RowRequest &request)
{
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos || !IsNumber(arg.substr(0, eq)))
        return false;
    request.keys.emplace_back(ToInt(arg.substr(0, eq), "field"), arg.substr(eq + 1));
    return true;
}

// search [LEVEL] [--repeat N] [N=TEXT...]
RowRequest ParseSearch(const std::vector<std::string> &args)
{
    RowRequest request;
    std::size_t i = 0;
    if (i < args.size() && IsNumber(args[i]))
        request.level = ToInt(args[i++], "level");
    for (; i < args.size(); ++i) {
        if (args[i] == "--repeat" && i + 1 < args.size()) {
            request.repeat = ToInt(args[++i], "--repeat");
            if (request.repeat < 1)
                throw Usage{"--repeat needs at least 1"};
        } else if (!ParseKey(args[i], request)) {
            throw Usage{"unexpected argument: " + args[i]};
        }
    }
    return request;
}

// ROW... [--to DIR] [--level L] [--copy] [N=TEXT...]
RowRequest ParseRows(const std::vector<std::string> &args, bool transfer)
{
    RowRequest request;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--to" && transfer && i + 1 < args.size())
            request.to = args[++i];
        else if (a == "--level" && i + 1 < args.size())
            request.level = ToInt(args[++i], "--level");
        else if (a == "--copy" && transfer)
            request.copy = true;
        else if (IsNumber(a))
            request.rows.push_back(ToInt(a, "row"));
        else if (!ParseKey(a, request))
            throw Usage{"unexpected argument: " + a};
    }
    if (request.rows.empty())
        throw Usage{"no rows given"};
    if (transfer && request.to.empty())
        throw Usage{"transfer needs --to DIR"};
    return request;
}

// The rows of the level: level 0 and 1 are searched with the one key row,
// each deeper level with every row of the level above.
std::vector<CMatch> SearchLevel(CSelector &selector, const RowRequest &request)
{
    CMatch key = selector.CreateMatch();
    for (const auto &[field, text] : request.keys) {
        if (field < 0 || field >= key.GetNumFields())
            throw Usage{"no field " + std::to_string(field) + " at this location"};
        CMatchValue value = key.GetField(field);
        if (value.SetFromText(text) != 0)
            throw Usage{"field " + std::to_string(field) + " does not take the value " + text};
        key.SetField(field, value);
    }
    std::vector<CMatch> keys{key}, rows;
    selector.Search(request.level <= 1 ? request.level : 1, keys, rows);
    for (int level = 2; level <= request.level; ++level) {
        // Search appends to its out list: each level starts from an empty one.
        keys.swap(rows);
        rows.clear();
        selector.Search(level, keys, rows);
    }
    return rows;
}

// pass: 0 for a single search, else the row's "pass" number.
void PrintRows(CSelector &selector, int level, const std::vector<CMatch> &rows, int pass = 0)
{
    CDirCapability caps;
    selector.GetCapabilities(caps);
    const CDirLevelCapability levelCap = caps.GetLevelCap(level);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const CMatch &row = rows[r];
        JsonLine line;
        for (int d = 0; d < levelCap.GetNumDisplayFields(); ++d) {
            const int field = levelCap.GetDisplayFNum(d);
            const std::string name = caps.GetField(field).GetName();
            if (field < row.GetNumFields() && row.GetField(field).IsSet())
                line.Text(name, row.GetField(field).GetText());
            else
                line.Null(name);
        }
        for (int field = 0; field < row.GetNumFields(); ++field)
            if (row.GetField(field).IsSet())
                line.Text("#" + std::to_string(field), row.GetField(field).GetText());
        line.Number("row", static_cast<long long>(r)).Number("term", row.GetTerm());
        if (pass > 0)
            line.Number("pass", pass);
        std::cout << line.Str() << std::endl;
    }
}

std::vector<CMatch> ChosenRows(const std::vector<CMatch> &rows, const std::vector<int> &chosen)
{
    std::vector<CMatch> picked;
    for (int r : chosen) {
        if (r < 0 || r >= static_cast<int>(rows.size()))
            throw Usage{"no row " + std::to_string(r) + " (the search found " + std::to_string(rows.size()) + ")"};
        picked.push_back(rows[static_cast<std::size_t>(r)]);
    }
    return picked;
}

int Transfer(CSelector &selector, const RowRequest &request)
{
    std::vector<CMatch> rows = ChosenRows(SearchLevel(selector, request), request.rows);
    if (request.copy) {
        // A failed call names no row: what it fetched went with it, or (a
        // kind that names each whole study at once) the folder lists it.
        selector.Transfer(rows, request.to.c_str());
        const int handled = rows.empty() ? 0 : selector.m_TransferStatus.GetCurrentFile() + 1;
        for (int i = 0; i < handled; ++i)
            std::cout << JsonLine().Number("row", request.rows[static_cast<std::size_t>(i)]).Str() << std::endl;
        return 0;
    }
    // As the transfer dialog's worker: Open, then the finished flag.
    try {
        selector.Open(rows, request.to.c_str());
    } catch (...) {
        selector.m_TransferStatus.SetFinished();
        throw;
    }
    selector.m_TransferStatus.SetFinished();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> savers;
        for (int s = 0; s < rows[i].GetNumStdys(); ++s)
            savers.push_back(rows[i].GetStdyAt(s));
        std::cout << JsonLine().Number("row", request.rows[i]).Texts("savers", savers).Str() << std::endl;
    }
    return 0;
}

// Exposes the study directory's probe of one file by the study formats.
class CFileProbe : public CPtDirBase {
public:
    // The study the formats make of the file (the caller owns it), or null.
    CPtStdy *Probe(const std::string &path)
    {
        CFDS file;
        if (!file.InitFromPath(path.c_str()) || !ClassifyFile(&file))
            return nullptr;
        CPtStdy *study = file.m_Owner;
        file.m_Owner = nullptr;
        return study;
    }
};

// A study saver file gives its whole study; else the study formats probe the file.
CPtStdy *OpenAsStudy(const std::string &path)
{
    // Only a file that may be a saver is read as one: any other (a large
    // image among them) goes to the probe unread.
    if (CStudySaver::MayBeSaverFile(path)) {
        std::string folder;
        SplitPath(path, &folder, nullptr, nullptr, nullptr);
        auto *saver = new CStudySaver;
        CPtStdy *study = nullptr;
        try {
            study = saver->MakeStudy(path.c_str(), folder.c_str());
        } catch (CBrondiException *e) {
            e->Delete();
        }
        if (study)
            return study;
        delete saver;
    }
    CFileProbe probe;
    probe.SetAcceptSMV(TRUE);
    return probe.Probe(path);
}

// The study store sends a study's saver with it, as the study list gives
// every study one: a probed file gets a saver beside it for the put, which
// is removed again afterwards, so the file's folder is left as found.
class CPutSaver {
public:
    CPutSaver(CPtStdy *study, const std::string &file, bool wanted) : m_study(study)
    {
        if (!study || study->m_Saver || !wanted)
            return;
        std::string folder;
        SplitPath(file, &folder, nullptr, nullptr, nullptr);
        study->MakeSaver(folder.empty() ? "." : folder.c_str(), "");
        m_made = study->m_Saver != nullptr;
    }
    ~CPutSaver()
    {
        if (m_made && m_study->m_Saver)
            m_study->m_Saver->DeleteSaverFile();
    }
    CPutSaver(const CPutSaver &) = delete;
    CPutSaver &operator=(const CPutSaver &) = delete;

private:
    CPtStdy *m_study;
    bool m_made = false;
};

int Put(CSelector &selector, const CLocation &location, const std::vector<std::string> &files)
{
    if (files.empty())
        throw Usage{"put needs files"};
    CBrondiDir *dir = selector.GetBrondiDir();
    const bool storeWantsSaver = location.GetConnectionType().m_value == CONTYPE_BRONDI_FTP_SERVER;
    for (const std::string &file : files) {
        std::unique_ptr<CPtStdy> study(OpenAsStudy(file));
        CPutSaver saver(study.get(), file, storeWantsSaver);
        if (study)
            dir->PutStudy(study.get());
        else
            dir->PutFile(file.c_str());
        std::cout << JsonLine().Text("file", file).Text("as", study ? "study" : "file").Str() << std::endl;
    }
    return 0;
}

int Run(const std::string &locationFile, const std::string &command, const std::vector<std::string> &args)
{
    CLocation location;
    if (!location.Read(locationFile))
        ThrowBrondiExceptionStr("locprobe", __LINE__, locationFile + " is not a location file",
                                "Format check");

    if (command == "test") {
        if (!args.empty())
            throw Usage{"test takes no arguments"};
        CSelector selector(location, true);
        selector.TestLocation();
        const std::string step = selector.m_OperationStatus.GetStatusText().GetString();
        std::cout << selector.m_OperationStatus.GetReportText().GetString() << step << std::flush;
        return step == "Test failed.\n" ? 1 : 0;
    }
    CSelector selector(location, false);
    if (command == "search") {
        const RowRequest request = ParseSearch(args);
        for (int pass = 1; pass <= std::max(request.repeat, 1); ++pass) {
            PrintRows(selector, request.level, SearchLevel(selector, request), request.repeat > 0 ? pass : 0);
            // What the search could not do goes beside the rows, as the
            // library says it.
            for (const std::string &note : selector.GetBrondiDir()->GetSearchNotes())
                std::cerr << "note: " << note << std::endl;
        }
        return 0;
    }
    if (command == "transfer")
        return Transfer(selector, ParseRows(args, true));
    if (command == "put")
        return Put(selector, location, args);
    if (command == "init") {
        selector.GetBrondiDir()->Initialize();
        return 0;
    }
    if (command == "age") {
        selector.GetBrondiDir()->Age(location.m_nAgeDays, location.m_nAgeMBytes);
        return 0;
    }
    if (command == "delete") {
        const RowRequest request = ParseRows(args, false);
        std::vector<CMatch> rows = ChosenRows(SearchLevel(selector, request), request.rows);
        selector.Delete(rows);
        for (int r : request.rows)
            std::cout << JsonLine().Number("row", r).Str() << std::endl;
        return 0;
    }
    throw Usage{"unknown command: " + command};
}

// One part: its location file, its command and the command's arguments.
int RunPart(const std::vector<std::string> &part)
{
    if (part.size() < 2) {
        std::cerr << "locprobe: a part needs a location file and a command" << std::endl;
        return 1;
    }
    try {
        return Run(part[0], part[1], std::vector<std::string>(part.begin() + 2, part.end()));
    } catch (const Usage &u) {
        std::cerr << "locprobe: " << u.text << std::endl;
    } catch (CBrondiException *e) {
        std::cerr << "context: " << e->GetContextText().GetString() << "\nmessage: " << e->GetMessageText().GetString()
                  << "\ncategory: " << e->GetCategoryText().GetString() << std::endl;
        e->Delete();
    } catch (CException *e) {
        char text[512] = {};
        e->GetErrorMessage(text, sizeof text);
        std::cerr << "message: " << text << std::endl;
        e->Delete();
    } catch (const std::exception &e) {
        std::cerr << "message: " << e.what() << std::endl;
    }
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::cerr << "usage: locprobe LOCATION-FILE search|transfer|put|delete|init|age|test ... "
                     "[--then LOCATION-FILE COMMAND ...]"
                  << std::endl;
        return 1;
    }
    if (const char *test = std::getenv("LOCPROBE_TEST_FORMAT"); test && std::strcmp(test, "1") == 0)
        SetStudyClassName(STUDY_TYPE_IFILE, RUNTIME_CLASS(CCompanionTestStdy)->m_lpszClassName);
    return RunToolParts(argc, argv, RunPart);
}
