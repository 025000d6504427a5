// planprobe: the multi-study plan outside the dialogs.
//
//   planprobe --scan DIR
//     scans DIR as the study directory does and prints one JSON line per
//     study: {"saver", "patient", "id", "description", "images", "date", "type"}.
//   planprobe --template FILE --rows FILE [--rows FILE ...] [--finalize]
//     reads the multi-page template (against the built-in page template) and
//     the rows {"fields": [names], "rows": [{"values", "study_id", "studies"}]}
//     (field i is number i, every field displayed), builds the plan, with
//     --finalize applies the same rows as the transferred ones and finalizes,
//     validates, and prints the plan as one JSON line.  Each further rows
//     file makes a plan of its own with the same template, one line each in
//     order (a test's many random plans in one start of the program); the
//     first that fails ends the run with its status.
//
// Exit status: 0 done, 2 bad input (usage, unreadable template or rows),
// 4 a library exception (its context and message on stderr).
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "BrondiException.h"
#include "JsonLine.h"
#include "MultiStudyPlan.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "TemplateData.h"

namespace {

constexpr int kDone = 0;
constexpr int kBadInput = 2;
constexpr int kFailed = 4;

int Usage()
{
    std::fprintf(stderr,
                 "usage: planprobe --scan DIR\n"
                 "       planprobe --template FILE --rows FILE [--rows FILE ...] [--finalize]\n");
    return kBadInput;
}

std::string RowJson(const CPlanStudyRow &row)
{
    std::string out = "[";
    for (std::size_t i = 0; i < row.m_Texts.size(); ++i)
        out += (i ? ", " : "") + JsonLine::Quote(row.m_Texts[i]);
    return out + "]";
}

std::string StudyLine(const CPlanStudyRow &row)
{
    using F = CPlanStudyRow;
    return JsonLine()
        .Text("saver", row.m_Texts[F::SAVER])
        .Text("patient", row.m_Texts[F::PATIENT])
        .Text("id", row.m_Texts[F::PATIENT_ID])
        .Text("description", row.m_Texts[F::DESCRIPTION])
        .Text("images", row.m_Texts[F::IMAGES])
        .Text("date", row.m_Texts[F::DATE])
        .Text("type", row.m_Texts[F::TYPE])
        .Str();
}

std::string SeriesJson(const CPlanSeries &series)
{
    std::string items = "[", rows = "[";
    for (std::size_t i = 0; i < series.m_Items.size(); ++i)
        items += (i ? ", " : "") + std::to_string(series.m_Items[i].m_nIndex);
    for (std::size_t i = 0; i < series.m_Rows.size(); ++i)
        rows += (i ? ", " : "") + RowJson(series.m_Rows[i]);
    return "{\"name\": " + JsonLine::Quote(series.m_strName) + ", \"min\": " + std::to_string(series.m_nMin) +
           ", \"max\": " + std::to_string(series.m_nMax) + ", \"items\": " + items + "], \"rows\": " + rows + "]}";
}

std::string MultiJson(const CPlanMultiStudy &multi)
{
    std::string series = "[";
    bool first = true;
    for (const auto &[name, one] : multi.m_Series) {
        series += (first ? "" : ", ") + SeriesJson(one);
        first = false;
    }
    return "{\"name\": " + JsonLine::Quote(multi.m_strName) + ", \"template\": " +
           JsonLine::Quote(multi.m_strTemplate) + ", \"patient\": " + JsonLine::Quote(multi.m_strPatient) +
           ", \"series\": " + series + "]}";
}

int Scan(const char *folder)
{
    CPtDirBase dir;
    dir.ScanDir(folder, folder);
    if (dir.GetListingError()) {
        // Not an empty folder: the scan could not look.
        std::fprintf(stderr, "planprobe: %s cannot be listed: %s\n", dir.GetUnlistedFolder().c_str(),
                     SystemErrorText(dir.GetListingError()).c_str());
        return kFailed;
    }
    for (int n = 0; n < dir.GetNumStudies(); ++n) {
        std::unique_ptr<CPtStdy> study(dir.GetStudyAt(n));
        if (!study)
            continue;
        std::printf("%s\n", StudyLine(CPlanStudyRow(*study)).c_str());
    }
    return kDone;
}

bool ReadRows(const char *path, CDirLevelCapability &level, std::vector<CMatch> &rows, std::string &error)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read the rows file";
        return false;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        error = "the rows file is not a JSON object";
        return false;
    }
    const QJsonArray fields = doc.object().value("fields").toArray();
    for (int i = 0; i < fields.size(); ++i)
        level.AddFieldWithFlags(i, false, false, true);
    for (const QJsonValue &value : doc.object().value("rows").toArray()) {
        const QJsonObject object = value.toObject();
        CMatch row;
        row.SetNumFields(static_cast<int>(fields.size()));
        const QJsonArray values = object.value("values").toArray();
        if (values.size() > fields.size()) {
            error = "a row has more values than fields";
            return false;
        }
        for (int i = 0; i < values.size(); ++i) {
            CMatchValue field;
            field.SetType(FIELD_TYPE_STRING);
            field.SetFromText(values[i].toString().toStdString());
            row.SetField(i, field);
        }
        row.SetText(object.value("study_id").toString().toStdString());
        for (const QJsonValue &study : object.value("studies").toArray())
            row.AddStdy(study.toString().toStdString());
        rows.push_back(row);
    }
    return true;
}

int RunPlan(const char *templatePath, const char *rowsPath, bool finalize)
{
    CTemplatePageDataArray pages;
    CTemplatePageData builtIn;
    builtIn.SetInternalDefault();
    pages.Add(builtIn);
    CTemplateData templ;
    std::string error;
    if (templ.Read(templatePath, pages, CContrastPredefArray(), &error) != 0) {
        std::fprintf(stderr, "%s: %s\n", templatePath, error.c_str());
        return kBadInput;
    }
    CDirLevelCapability level;
    std::vector<CMatch> rows;
    if (!ReadRows(rowsPath, level, rows, error)) {
        std::fprintf(stderr, "%s: %s\n", rowsPath, error.c_str());
        return kBadInput;
    }
    if (!rows.empty() && level.GetNumDisplayFields() == 0) {
        std::fprintf(stderr, "%s: rows without fields\n", rowsPath);
        return kBadInput;
    }
    CMultiStudyPlan plan;
    plan.Build(templ, level, rows);
    if (finalize) {
        plan.ApplyTransfer(rows);
        plan.Finalize();
    }
    std::string report;
    const bool valid = plan.Validate(report);
    std::string multis = "[";
    for (std::size_t k = 0; k < plan.m_MultiStudies.size(); ++k)
        multis += (k ? ", " : "") + MultiJson(plan.m_MultiStudies[k]);
    std::printf("{\"finalized\": %s, \"multistudies\": %s], \"singles\": %s, \"valid\": %s, \"report\": %s}\n",
                plan.m_bFinalized ? "true" : "false", multis.c_str(), MultiJson(plan.m_Singles).c_str(),
                valid ? "true" : "false", JsonLine::Quote(report).c_str());
    return kDone;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "--scan")
            return Scan(args[1].c_str());
        const char *templatePath = nullptr;
        std::vector<const char *> rowsPaths;
        bool finalize = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--template" && i + 1 < args.size())
                templatePath = argv[1 + ++i];
            else if (args[i] == "--rows" && i + 1 < args.size())
                rowsPaths.push_back(argv[1 + ++i]);
            else if (args[i] == "--finalize")
                finalize = true;
            else
                return Usage();
        }
        if (!templatePath || rowsPaths.empty())
            return Usage();
        for (const char *rowsPath : rowsPaths) {
            const int status = RunPlan(templatePath, rowsPath, finalize);
            if (status != kDone)
                return status;
            std::fflush(stdout);
        }
        return kDone;
    } catch (CException *e) {
        char message[1024] = "";
        e->GetErrorMessage(message, sizeof message);
        std::fprintf(stderr, "planprobe: %s\n", message);
        e->Delete();
        return kFailed;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "planprobe: %s\n", e.what());
        return kFailed;
    }
}
