// qrprobe [--study-root] [--templates DIR] [--timeout S] [--parallel N] [--receive-port P]
//         HOST PORT CALLED-AET CALLING-AET COMMAND [FIELD=VALUE...] [--then COMMAND [FIELD=VALUE...]]...
// COMMAND: echo [COUNT] | patients | studies | srstudies | series | srseries | images
//          | move DIR FIELD=VALUE... | store FILE...
// Prints one JSON object per answer record in arrival order ({"echo": result}
// for echo; {"files": n, "seconds": s} for move; {"file", "result",
// "message"} per file for store, which fails unless every result is 0).
// A move with StudyInstanceUID (and PatientID) alone moves the study, with
// any series or image field the named series or image.  --parallel N runs the command on N threads, each with its own
// client, prints thread 0's answers and fails unless every thread got the
// same.  Commands joined by --then (COMMAND ... --then COMMAND ...) run one
// after the other, each on an association of its own as in a run of its own,
// with a line "--then" between their answers (a test's many queries in one
// start of the program); the first that fails ends the run.  Exit 0; 1 on
// failure (context, message and category on stderr); 2 on a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <filesystem>

#include "BrondiException.h"
#include "DicomStoreSend.h"
#include "JsonLine.h"
#include "SDQueryRetrieve.h"

namespace {

// What the command line asks for. main fills the connection part once and then replaces command
// and args for each command of a --then chain, so the options apply to the whole chain.
// receivePort stays 0 and templates empty when their options are absent.
struct Options {
    bool studyRoot = false;
    std::string templates;
    int timeout = CSDQueryRetrieve::kDefaultTimeoutSeconds;
    int parallel = 1;
    int receivePort = 0;
    std::string host;
    int port = 0;
    std::string calledAE;
    std::string callingAE;
    std::string command;
    std::vector<std::string> args;  // FIELD=VALUE, or the echo count
};

// What one run of a command produced. RunCommand fills it without printing, so that several
// threads can run at once and RunOne can print and compare afterwards. Equality covers the answer
// lines, their order and the failed flag; the error text is left out, so two runs that failed with
// different messages still count as the same.
struct Outcome {
    std::vector<std::string> lines;
    bool failed = false;
    std::string error;  // context, message, category, one a line
    bool operator==(const Outcome &o) const { return lines == o.lines && failed == o.failed; }
};

// A table of field names, each with a pointer to the string member it stands for. The same table
// serves both ways: SetFields looks up a FIELD=VALUE name in it, and RecordJson walks it to print.
// A field added to a table is therefore accepted in requests and shown in answers wherever that
// table is used, and the table order is the order of the JSON keys.
template <class R>
using Fields = std::vector<std::pair<const char *, std::string R::*>>;

const Fields<CQRPatient> kPatientFields = {{"PatientName", &CQRPatient::PatientName},
                                           {"PatientID", &CQRPatient::PatientID}};
// A template, because CQRStudy and CQRSrStudy need tables of different member pointer types
// although the field names are the same.
template <class R>
Fields<R> StudyFields()
{
    return {{"PatientName", &R::PatientName},   {"PatientID", &R::PatientID},
            {"AccessionNumber", &R::AccessionNumber}, {"StudyInstanceUID", &R::StudyInstanceUID},
            {"StudyDate", &R::StudyDate},       {"StudyTime", &R::StudyTime},
            {"StudyID", &R::StudyID}};
}
// Names the request fields of images and the answer fields of srseries.
const Fields<CQRSeries> kSeriesFields = {
    {"PatientName", &CQRSeries::PatientName},       {"PatientID", &CQRSeries::PatientID},
    {"StudyInstanceUID", &CQRSeries::StudyInstanceUID}, {"StudyDate", &CQRSeries::StudyDate},
    {"StudyTime", &CQRSeries::StudyTime},           {"StudyID", &CQRSeries::StudyID},
    {"SeriesInstanceUID", &CQRSeries::SeriesInstanceUID}, {"Modality", &CQRSeries::Modality},
    {"SeriesNumber", &CQRSeries::SeriesNumber},     {"SeriesDescription", &CQRSeries::SeriesDescription},
    {"SOPInstanceUID", &CQRSeries::SOPInstanceUID}};
// Serves the answers of both series and images, since the records the series query leaves in the
// study are of type CQRImage too. It also names the request fields of move, which adds PatientID
// to a copy of its own.
const Fields<CQRImage> kImageFields = {
    {"SeriesInstanceUID", &CQRImage::SeriesInstanceUID}, {"SOPInstanceUID", &CQRImage::SOPInstanceUID},
    {"StudyInstanceUID", &CQRImage::StudyInstanceUID},   {"Modality", &CQRImage::Modality},
    {"SeriesNumber", &CQRImage::SeriesNumber},           {"SeriesDescription", &CQRImage::SeriesDescription},
    {"ImageID", &CQRImage::ImageID},                     {"NumberOfFrames", &CQRImage::NumberOfFrames},
    {"Rows", &CQRImage::Rows},                           {"Columns", &CQRImage::Columns},
    {"InstanceNumber", &CQRImage::InstanceNumber}};

// Both parameters take part in deducing R, so a record and a table of different types do not
// compile unless the caller names R, as the study commands do.
template <class R>
std::string RecordJson(const R &record, const Fields<R> &fields)
{
    JsonLine line;
    for (const auto &[name, field] : fields)
        line.Text(name, record.*field);
    return line.Str();
}

// A mistake in the command line, as opposed to a failed request. RunCommand lets it pass and
// RunOne turns it into exit status 2, while a CBrondiException becomes a failed Outcome and status
// 1.
struct UsageError {
    std::string text;
};

// Fills the request record from FIELD=VALUE arguments.
template <class R>
void SetFields(R &record, const Fields<R> &fields, const std::vector<std::string> &args)
{
    // Arguments are applied in order, so a field given twice keeps its last value. Fields not
    // named keep what the record held before.
    for (const std::string &arg : args) {
        // Only the first equals sign separates, so the value may contain more of them: StudyID=a=b
        // sets StudyID to "a=b", and StudyID= sets it to the empty string.
        const size_t eq = arg.find('=');
        if (eq == std::string::npos)
            throw UsageError{"expected FIELD=VALUE, got " + arg};
        const std::string name = arg.substr(0, eq);
        bool known = false;
        for (const auto &f : fields) {
            if (name == f.first) {
                record.*(f.second) = arg.substr(eq + 1);
                known = true;
            }
        }
        if (!known)
            throw UsageError{"unknown field " + name};
    }
}

// Runs one command on a client of its own and collects its answers. Nothing is shared with other
// threads but the options, which are only read; that is what lets RunOne call it from many threads
// at once. Bad arguments leave as UsageError, library exceptions end up in the returned Outcome.
Outcome RunCommand(const Options &o)
{
    Outcome out;
    try {
        CSDQueryRetrieve client;
        client.SetPeer(o.host.c_str(), o.port);
        client.SetPeerAETitle(o.calledAE.c_str());
        client.SetOwnAETitle(o.callingAE.c_str());
        // The setter takes the opposite of the option: without --study-root it gets true.
        client.SetQueryRoot(!o.studyRoot);
        client.SetTimeout(o.timeout);
        client.SetReceivePort(o.receivePort);
        if (!o.templates.empty())
            client.SetTemplateFolder(o.templates.c_str());
        float seconds = 0;
        if (o.command == "echo") {
            // Without a count one echo is sent. The two times are not printed, so that threads
            // whose echoes took different times still give equal lines.
            const int count = o.args.empty() ? 1 : std::atoi(o.args[0].c_str());
            float perEcho = 0;
            const int result = client.Echo(count, seconds, perEcho);
            out.lines.push_back(JsonLine().Number("echo", result).Str());
            // Echo reports failure by its result here, so the error text is put together by hand
            // in the same order as for an exception: context, message, category.
            if (result != 0) {
                out.failed = true;
                out.error = "qrprobe echo\nEcho SCU Failed\nChecking connection (result " + std::to_string(result) +
                            ")";
            }
        } else if (o.command == "patients") {
            std::string name, id;
            // An absent field and an empty one are told apart: no PatientName argument passes a
            // null pointer, while PatientName= passes an empty string. The record alone cannot
            // show this, as its string is empty in both cases, so the arguments are searched again
            // for the name at their start.
            bool haveName = false, haveId = false;
            CQRPatient keys;
            SetFields(keys, kPatientFields, o.args);
            for (const std::string &arg : o.args) {
                haveName = haveName || arg.rfind("PatientName=", 0) == 0;
                haveId = haveId || arg.rfind("PatientID=", 0) == 0;
            }
            client.ReqPtList(haveName ? keys.PatientName.c_str() : nullptr, haveId ? keys.PatientID.c_str() : nullptr,
                             seconds);
            for (int i = 0; i < client.GetPatientCount(); ++i)
                out.lines.push_back(RecordJson(*client.GetPatient(i), kPatientFields));
        } else if (o.command == "studies") {
            // This record is both the request and the holder of the answers: the studies found are
            // read back from it. The study and series records of the series, srseries and images
            // commands work in the same way, whereas patients and srstudies read their answers
            // from the client.
            CQRPatient patient;
            SetFields(patient, kPatientFields, o.args);
            client.ReqStdyList(&patient, seconds);
            for (int i = 0; i < patient.GetStudyCount(); ++i)
                out.lines.push_back(RecordJson<CQRStudy>(*patient.GetStudy(i), StudyFields<CQRStudy>()));
        } else if (o.command == "srstudies") {
            CQRSrStudy keys;
            SetFields(keys, StudyFields<CQRSrStudy>(), o.args);
            client.ReqsrStdyList(&keys, seconds);
            for (int i = 0; i < client.GetSrStudyCount(); ++i)
                out.lines.push_back(RecordJson<CQRSrStudy>(*client.GetSrStudy(i), StudyFields<CQRSrStudy>()));
        } else if (o.command == "series") {
            CQRStudy study;
            SetFields(study, StudyFields<CQRStudy>(), o.args);
            client.ReqSeriesList(&study, seconds);
            for (int i = 0; i < study.GetSeriesCount(); ++i)
                out.lines.push_back(RecordJson(*study.GetSeries(i), kImageFields));
        } else if (o.command == "srseries") {
            CQRSrStudy study;
            SetFields(study, StudyFields<CQRSrStudy>(), o.args);
            client.Req_srSeriesList(&study, seconds);
            for (int i = 0; i < study.GetSeriesCount(); ++i)
                out.lines.push_back(RecordJson(*study.GetSeries(i), kSeriesFields));
        } else if (o.command == "images") {
            CQRSeries series;
            SetFields(series, kSeriesFields, o.args);
            client.Req_srImgList(&series, seconds);
            for (int i = 0; i < series.GetImageCount(); ++i)
                out.lines.push_back(RecordJson(*series.GetImage(i), kImageFields));
        } else if (o.command == "move") {
            if (o.args.empty())
                throw UsageError{"move needs a folder"};
            // The folder is handed to the client with a slash at its end, added if needed: "out"
            // becomes "out/". The count of files below uses the argument as it was given.
            std::string folder = o.args[0];
            if (folder.empty() || folder.back() != '/')
                folder += '/';
            const std::vector<std::string> keys(o.args.begin() + 1, o.args.end());
            CQRImage image;
            // A copy, because PatientID is wanted as a key here but must not appear in the printed
            // lines of series and images.
            Fields<CQRImage> imageFields = kImageFields;
            imageFields.emplace_back("PatientID", &CQRImage::PatientID);
            SetFields(image, imageFields, keys);
            // Any key besides StudyInstanceUID and PatientID selects the image form.
            // StudyInstanceUID=1.2 alone moves the study; with Modality=CT added, the same call
            // goes out with the image record. The test looks at the names given, so even an empty
            // value such as Modality= selects the image form.
            bool imageForm = false;
            for (const std::string &k : keys)
                imageForm = imageForm || (k.rfind("StudyInstanceUID=", 0) != 0 && k.rfind("PatientID=", 0) != 0);
            if (imageForm) {
                client.MoveImage(&image, seconds, folder.c_str());
            } else {
                // The keys were read into an image record whatever the form, so the two that
                // matter for a study are carried over to a study record.
                CQRStudy study;
                study.StudyInstanceUID = image.StudyInstanceUID;
                study.PatientID = image.PatientID;
                client.MoveImage(&study, seconds, folder.c_str());
            }
            // Counts the regular files directly in the folder, not those in subfolders. Files that
            // were there before the move count as well, so the number means received files only if
            // the folder started empty.
            int files = 0;
            for (const auto &entry : std::filesystem::directory_iterator(o.args[0]))
                files += entry.is_regular_file() ? 1 : 0;
            JsonLine line;
            line.Number("files", files);
            line.Real("seconds", seconds);
            out.lines.push_back(line.Str());
        } else if (o.command == "store") {
            // Each file is sent by a DicomStoreSend call of its own, not by the client above; of
            // the options only the peer, the titles and the timeout reach it. A failed file does
            // not stop the rest: every file gets its line, and the error text is that of the last
            // one that failed.
            for (const std::string &file : o.args) {
                std::string message;
                const int result = DicomStoreSend(o.host.c_str(), o.port, o.calledAE.c_str(), o.callingAE.c_str(),
                                                  file.c_str(), NetworkSyntaxChoice::Default, message, o.timeout);
                out.lines.push_back(
                    JsonLine().Text("file", file).Number("result", result).Text("message", message).Str());
                if (result != 0) {
                    out.failed = true;
                    out.error = "DicomStoreSend\n" + file + "\nresult " + std::to_string(result) + "\n" + message;
                }
            }
        } else {
            throw UsageError{"unknown command " + o.command};
        }
    } catch (CBrondiException *e) {
        out.failed = true;
        // The exception is thrown as a pointer and has to be released with Delete, so its texts
        // are copied out first. Lines collected before it was thrown stay in the outcome and are
        // still printed.
        out.error = e->GetContextText().str() + "\n" + e->GetMessageText().str() + "\n" + e->GetCategoryText().str();
        e->Delete();
    }
    return out;
}

// Returns the exit status 2, so callers can report and leave in one statement.
int Usage(const std::string &why)
{
    std::cerr << "qrprobe: " << why << "\n"
              << "usage: qrprobe [--study-root] [--templates DIR] [--timeout S] [--parallel N] [--receive-port P] "
                 "HOST PORT CALLED-AET CALLING-AET COMMAND [FIELD=VALUE...] [--then COMMAND ...]\n";
    return 2;
}

// One command as the options name it: its answers on stdout, its status.
int RunOne(const Options &o)
{
    // One slot per thread, made before any thread starts. Each thread writes only its own element
    // and the vector is never resized meanwhile, so no lock is needed.
    std::vector<Outcome> outcomes(static_cast<size_t>(o.parallel));
    try {
        if (o.parallel == 1) {
            outcomes[0] = RunCommand(o);
        } else {
            // An exception that leaves a thread's function ends the whole program, so the usage
            // text is parked here and reported after the join.
            std::vector<std::string> usage(outcomes.size());
            std::vector<std::thread> threads;
            for (size_t t = 0; t < outcomes.size(); ++t)
                threads.emplace_back([&, t] {
                    try {
                        outcomes[t] = RunCommand(o);
                    } catch (const UsageError &u) {
                        usage[t] = u.text;
                    }
                });
            // All threads must be joined before the results are read, and before the thread
            // objects are destroyed. The threads get the same options and so the same usage
            // mistakes, which is why looking at the first text is enough.
            for (std::thread &t : threads)
                t.join();
            if (!usage[0].empty())
                return Usage(usage[0]);
        }
    } catch (const UsageError &u) {
        return Usage(u.text);
    }

    // Answers go out even when the command failed, and are flushed before anything is written to
    // stderr.
    for (const std::string &line : outcomes[0].lines)
        std::cout << line << "\n";
    std::cout.flush();
    if (outcomes[0].failed) {
        std::cerr << outcomes[0].error << "\n";
        return 1;
    }
    // Reached only when thread 0 succeeded, so a thread that failed always differs and its error
    // is shown. With --parallel 1 the loop has nothing to do.
    for (size_t t = 1; t < outcomes.size(); ++t) {
        if (!(outcomes[t] == outcomes[0])) {
            std::cerr << "qrprobe\nthread " << t << " got other answers than thread 0 ("
                      << outcomes[t].lines.size() << " against " << outcomes[0].lines.size() << ")\n"
                      << (outcomes[t].failed ? outcomes[t].error : std::string()) << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    std::vector<std::string> positional;
    // Options are recognised anywhere on the line, also after the command; all other words keep
    // their order as positional arguments.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--study-root") {
            o.studyRoot = true;
        } else if ((a == "--templates" || a == "--timeout" || a == "--parallel" || a == "--receive-port") &&
                   i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--receive-port")
                o.receivePort = std::atoi(v.c_str());
            else if (a == "--templates")
                o.templates = v;
            else if (a == "--timeout")
                o.timeout = std::atoi(v.c_str());
            else
                o.parallel = std::atoi(v.c_str());
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() < 5)
        return Usage("missing arguments");
    // Text that is not a number gives 0 from atoi and is refused here too. RunOne relies on at
    // least one outcome being there.
    if (o.parallel < 1 || o.parallel > 64)
        return Usage("--parallel takes 1 to 64");
    o.host = positional[0];
    o.port = std::atoi(positional[1].c_str());
    o.calledAE = positional[2];
    o.callingAE = positional[3];
    // Splits the words from the fifth on at each --then: "echo --then studies PatientID=7" gives
    // {echo} and {studies, PatientID=7}. A --then at the start or end, or two in a row, leaves an
    // empty list.
    std::vector<std::vector<std::string>> commands(1);
    for (size_t i = 4; i < positional.size(); ++i) {
        if (positional[i] == "--then")
            commands.emplace_back();
        else
            commands.back().push_back(positional[i]);
    }
    // Checked for the whole chain before the first command runs, so an empty one causes no
    // traffic. An unknown command name is noticed only when its turn comes.
    for (const std::vector<std::string> &command : commands)
        if (command.empty())
            return Usage("an empty command");
    for (size_t c = 0; c < commands.size(); ++c) {
        if (c > 0)
            std::cout << "--then\n";
        o.command = commands[c][0];
        o.args.assign(commands[c].begin() + 1, commands[c].end());
        const int status = RunOne(o);
        if (status != 0)
            return status;
    }
    return 0;
}
