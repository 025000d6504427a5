// The network client against dcmqrscp loaded with generated patients: at
// every level of both information models qrprobe must list the answers that
// findscu gets for the same keys, in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/qr_test_support.h"

namespace {

using Row = std::map<std::string, std::string>;

// Values are kept as text because they go unchanged into DICOM attributes and are compared with
// printed text. An empty frames or imageId means that SetUpTestSuite leaves the attribute out of
// the file.
struct Image {
    std::string sop, number, rows, columns, frames, imageId;
};
struct Series {
    std::string uid, number, modality, description;
    std::vector<Image> images;
};
struct Study {
    std::string uid, date, time, accession, id;
    std::vector<Series> series;
};
// Owns its studies by value, as these own their series and images, so a reference taken into the
// tree stays good while s_patients is unchanged.
struct Patient {
    std::string name, id;
    std::vector<Study> studies;
};

// Random but repeatable data; patients "12" and "123" share a prefix.
std::vector<Patient> MakePatients()
{
    // The engine gives the same sequence everywhere, but how uniform_int_distribution maps it is
    // up to the standard library, so the data repeat per library. Any added, removed or reordered
    // pick call shifts the values drawn after it.
    std::mt19937 rng(20261212);
    // Both bounds are included, and the engine is captured by reference so that each call moves it
    // on.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Seven names, matched by pick(0, 6) below; none starts with "Twelve", so a search for that
    // name finds just the two fixed patients.
    const char *surnames[] = {"Abel", "Brandt", "Costa", "Dahl", "Eng", "Faro", "Gil"};
    std::vector<Patient> patients = {{"Twelve^Ann", "12", {}}, {"Twelve^Bob", "123", {}}};
    // The number behind ^P keeps the four names distinct even when a surname is drawn twice. The
    // six-digit IDs can equal neither "12" nor "123".
    for (int i = 0; i < 4; ++i)
        patients.push_back({std::string(surnames[pick(0, 6)]) + "^P" + std::to_string(i),
                            std::to_string(pick(100000, 999999)), {}});
    // One counter serves studies, series and images, so no UID occurs twice: the first study ends
    // in 1, its first series in 2 and that series' images in 3 and on.
    int uid = 0;
    const std::string root = "1.2.826.0.1.3680043.9.7281.";
    for (Patient &p : patients) {
        const int studies = pick(1, 3);
        for (int s = 0; s < studies; ++s) {
            // Months from 10 to 12 and days from 10 to 28 need no zero padding and exist in every
            // month: 11 and 17 give "20251117".
            Study st{root + std::to_string(++uid), "2025" + std::to_string(pick(10, 12)) + std::to_string(pick(10, 28)),
                     std::to_string(pick(100000, 235959)), "ACC" + std::to_string(pick(1000, 9999)),
                     "S" + std::to_string(pick(1, 99)), {}};
            const int seriesCount = pick(1, 2);
            for (int k = 0; k < seriesCount; ++k) {
                // Series numbers start again at 1 in each study, as image numbers do in each
                // series; only the UIDs tell such entries apart.
                Series se{root + std::to_string(++uid), std::to_string(k + 1), pick(0, 1) ? "NM" : "CT",
                          "Series " + std::to_string(pick(1, 9)), {}};
                const int images = pick(1, 3);
                for (int m = 0; m < images; ++m) {
                    // Rows and columns are multiples of 64 from 64 to 512. About half of the
                    // images get no frame count and about half no image ID, so the queries also
                    // meet attributes that a file lacks.
                    se.images.push_back({root + std::to_string(++uid), std::to_string(m + 1),
                                         std::to_string(64 * pick(1, 8)), std::to_string(64 * pick(1, 8)),
                                         pick(0, 1) ? std::to_string(pick(2, 32)) : "", pick(0, 1) ? "IMG" : ""});
                }
                // push_back stores a copy, so the series has to be complete here; images added to
                // se afterwards would not reach the study. The same holds for st below.
                st.series.push_back(se);
            }
            p.studies.push_back(st);
        }
    }
    return patients;
}

// Starting and loading the node is slow, so one node serves the whole suite through static
// members. The tests only query it, which keeps them independent of their order.
class QrNodeTest : public ::testing::Test {
protected:
    // Writes one file per generated image, then starts the node and loads the files. The outcome
    // goes into s_loaded, and SetUp turns a failure into a failed assertion in each test.
    static void SetUpTestSuite()
    {
        s_dir = new qrtest::TempDir;
        s_patients = MakePatients();
        std::vector<std::string> files;
        for (const Patient &p : s_patients)
            for (const Study &st : p.studies)
                for (const Series &se : st.series)
                    for (const Image &im : se.images) {
                        // DICOM has no separate patient or study files: each image repeats the
                        // values of the levels above it, and the node answers queries at those
                        // levels from these copies.
                        qrtest::Attributes a = {
                            {"0008,0018", im.sop},        {"0008,0020", st.date},   {"0008,0030", st.time},
                            {"0008,0050", st.accession},  {"0008,0060", se.modality}, {"0008,103e", se.description},
                            {"0010,0010", p.name},        {"0010,0020", p.id},      {"0020,000d", st.uid},
                            {"0020,000e", se.uid},        {"0020,0010", st.id},     {"0020,0011", se.number},
                            {"0020,0013", im.number},     {"0028,0010", im.rows},   {"0028,0011", im.columns}};
                        // An empty value leaves the attribute out altogether instead of writing it
                        // with zero length.
                        if (!im.frames.empty())
                            a["0028,0008"] = im.frames;
                        if (!im.imageId.empty())
                            a["0054,0400"] = im.imageId;
                        const std::string path = s_dir->sub("data") + "/" + im.sop + ".dcm";
                        // A file that could not be written is not loaded. The image counts
                        // compared with s_patients in the study-root test then differ.
                        if (qrtest::WriteDicom(path, a))
                            files.push_back(path);
                    }
        s_node = new qrtest::QrNode(s_dir->sub("node"));
        // Load is reached only when the node reports ok; otherwise s_loaded becomes false without
        // a load attempt.
        s_loaded = s_node->ok() && s_node->Load(files);
    }
    static void TearDownTestSuite()
    {
        // The node goes first because it was given a folder inside s_dir.
        delete s_node;
        delete s_dir;
        // Cleared so that no dangling pointer is left if the suite is set up again in the same
        // process, as with --gtest_repeat.
        s_node = nullptr;
        s_dir = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use s_node
    // without checking it.
    void SetUp() override { ASSERT_TRUE(s_loaded) << "dcmqrscp could not be started and loaded"; }

    static qrtest::RunResult Probe(const std::vector<std::string> &options, const std::string &command,
                                   const std::vector<std::string> &fields = {}, int timeoutMs = 60000)
    {
        std::vector<std::string> args = {QRPROBE_PATH};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"127.0.0.1", std::to_string(s_node->port()), "STORAGE", "QRTEST", command});
        args.insert(args.end(), fields.begin(), fields.end());
        return qrtest::Run(args, timeoutMs);
    }

    // The answers of several commands from one run of qrprobe, in order: each
    // still asks on an association of its own, as in a run of its own, and a
    // start of the program costs more than a query.
    static std::vector<std::string> ProbeMany(const std::vector<std::string> &options,
                                              const std::vector<std::vector<std::string>> &commands)
    {
        // The commands become one flat list with "--then" between them: {patients} and {patients,
        // PatientID=12} give patients --then patients PatientID=12.
        std::vector<std::string> joined;
        for (const std::vector<std::string> &command : commands) {
            if (!joined.empty())
                joined.push_back("--then");
            joined.insert(joined.end(), command.begin(), command.end());
        }
        // Probe puts the command directly before its fields, so splitting off the first word
        // passes the list on unchanged. The time limit grows by 60 seconds per command. An empty
        // list of commands makes at(0) throw.
        const auto r = Probe(options, joined.at(0), {joined.begin() + 1, joined.end()},
                             60000 * static_cast<int>(commands.size()));
        // ASSERT macros need a void function, so these checks do not stop the run; callers follow
        // up with ASSERT_FALSE(HasFailure()).
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> answers = qrtest::SplitAnswers(r.out);
        EXPECT_EQ(answers.size(), commands.size()) << r.out;
        // Whatever arrived, the result has one entry per command, so callers can index it by
        // position; missing answers are empty strings.
        answers.resize(commands.size());
        return answers;
    }

    // findscu's answers made into the rows qrprobe prints: each field from
    // its tag ("" when the node did not send it), fixed fields as given,
    // answers without a value for the qualifying tag dropped.
    static std::vector<Row> Expected(const std::string &model, const std::vector<std::string> &keys,
                                     const std::vector<std::pair<std::string, std::string>> &fieldTags,
                                     const std::vector<std::string> &allFields, const std::string &qualifier,
                                     const Row &fixed = {})
    {
        std::vector<Row> rows;
        // Rows keep the order in which findscu got the answers. The tests compare whole vectors,
        // so a different order fails just as a missing row does.
        for (const qrtest::Attributes &a : qrtest::FindscuAnswers(s_node->port(), model, keys, s_dir->path())) {
            auto q = a.find(qualifier);
            if (q == a.end() || q->second.empty())
                continue;
            // Comparing two maps compares their keys too, so the row first gets every expected
            // field as "". Fields without a tag in fieldTags or a value in fixed stay that way.
            Row row;
            for (const std::string &f : allFields)
                row[f] = "";
            for (const auto &[field, tag] : fieldTags) {
                auto v = a.find(tag);
                row[field] = v == a.end() ? "" : v->second;
            }
            // Applied last, so a given value wins over what the node sent for the same field.
            for (const auto &[field, value] : fixed)
                row[field] = value;
            rows.push_back(row);
        }
        return rows;
    }

    // Returns a reference into s_patients. An unknown ID throws, which GoogleTest reports as a
    // failure of the running test.
    static const Patient &FindPatient(const std::string &id)
    {
        for (const Patient &p : s_patients)
            if (p.id == id)
                return p;
        throw std::runtime_error("no patient " + id);
    }

    static qrtest::TempDir *s_dir;
    static qrtest::QrNode *s_node;
    static std::vector<Patient> s_patients;
    static bool s_loaded;
};

qrtest::TempDir *QrNodeTest::s_dir = nullptr;
qrtest::QrNode *QrNodeTest::s_node = nullptr;
std::vector<Patient> QrNodeTest::s_patients;
bool QrNodeTest::s_loaded = false;

// Used for studies in both models, so a field that one model does not fill must still be printed,
// as "".
const std::vector<std::string> kStudyFields = {"PatientName", "PatientID", "AccessionNumber", "StudyInstanceUID",
                                               "StudyDate",   "StudyTime", "StudyID"};
// Also the row layout of the patient-root series search, not just of image searches.
const std::vector<std::string> kImageFields = {"SeriesInstanceUID", "SOPInstanceUID", "StudyInstanceUID",
                                               "Modality",          "SeriesNumber",   "SeriesDescription",
                                               "ImageID",           "NumberOfFrames", "Rows",
                                               "Columns",           "InstanceNumber"};
// Row layout of the study-root series search. That test maps no tags for the patient's name and ID
// or the study's date, time and ID, so these are expected empty.
const std::vector<std::string> kSeriesFields = {
    "PatientName", "PatientID",         "StudyInstanceUID", "StudyDate",    "StudyTime",        "StudyID",
    "SeriesInstanceUID", "Modality",    "SeriesNumber",     "SeriesDescription", "SOPInstanceUID"};
// The series template's keys (built-in tables).
const std::vector<std::string> kSeriesTemplate = {
    "0008,0050", "0008,0052=SERIES", "0008,0060", "0008,103E", "0020,0011", "0020,000E", "0008,0021",
    "0008,0031", "0008,0061",        "0008,0090", "0008,1030", "0008,1032", "0008,1070", "0018,0015",
    "0018,5100", "0020,1209"};

// Takes the first list by value, so the shared templates stay unchanged when a test adds its own
// keys behind them.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(QrNodeTest, EchoTwiceOnOneAssociation)
{
    const auto r = Probe({}, "echo", {"2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole output is compared: two echoes are asked for, yet one line is expected.
    EXPECT_EQ(r.out, "{\"echo\": 0}\n");
}

TEST_F(QrNodeTest, PatientRootLevelsMatchFindscu)
{
    // Every query of this case from one run of qrprobe.
    std::vector<std::vector<std::string>> commands = {
        {"patients"}, {"patients", "PatientName=Twelve"}, {"patients", "PatientID=12"}};
    // The answers are read back by position, so this loop and the checking loop below must go
    // through patients and studies in the same order. After the three patient searches, a first
    // patient with two studies takes answers 3 (studies), 4 and 5 (series), and the next patient
    // starts at 6.
    for (const Patient &p : s_patients) {
        commands.push_back({"studies", "PatientName=" + p.name, "PatientID=" + p.id});
        for (const Study &st : p.studies)
            commands.push_back({"series", "PatientID=" + p.id, "StudyInstanceUID=" + st.uid});
    }
    const std::vector<std::string> answers = ProbeMany({}, commands);
    // Stops here if the run failed, before each missing answer is reported as a mismatch of its
    // own.
    ASSERT_FALSE(HasFailure());
    size_t next = 0;

    // Patients, all of them.
    auto patients = Expected("-P",
                             {"0008,0052=PATIENT", "0010,0010", "0010,0020", "0020,1200", "0020,1202", "0020,1204"},
                             {{"PatientName", "0010,0010"}, {"PatientID", "0010,0020"}},
                             {"PatientName", "PatientID"}, "0010,0020");
    // Checks findscu against the generated data first; otherwise two equally incomplete lists
    // would pass the comparison that follows.
    EXPECT_EQ(patients.size(), s_patients.size());
    EXPECT_EQ(qrtest::ParseJsonLines(answers[next++]), patients);

    // Patients by name (wildcard appended) and by exact ID.
    EXPECT_EQ(qrtest::ParseJsonLines(answers[next++]).size(), 2U);
    // "123" also begins with 12, so this single row shows that no wildcard is added to the ID
    // here.
    EXPECT_EQ(qrtest::ParseJsonLines(answers[next++]),
              (std::vector<Row>{{{"PatientName", "Twelve^Ann"}, {"PatientID", "12"}}}));

    // Studies and series of every patient.
    const std::vector<std::string> studyTemplate = {"0008,0020", "0008,0030", "0008,0050", "0008,0052=STUDY",
                                                    "0020,000D", "0020,0010", "0008,0090", "0008,1030",
                                                    "0008,1032", "0008,1080"};
    for (const Patient &p : s_patients) {
        // The name goes out with a wildcard and the ID without. The rows carry the plain name and
        // ID through the fixed fields, whatever the node returns for them.
        const auto studies = Expected(
            "-P", Join(studyTemplate, {"0010,0010=" + p.name + "*", "0010,0020=" + p.id}),
            {{"AccessionNumber", "0008,0050"}, {"StudyInstanceUID", "0020,000d"}, {"StudyDate", "0008,0020"},
             {"StudyTime", "0008,0030"}, {"StudyID", "0020,0010"}},
            kStudyFields, "0020,000d", {{"PatientName", p.name}, {"PatientID", p.id}});
        EXPECT_EQ(studies.size(), p.studies.size()) << p.id;
        EXPECT_EQ(qrtest::ParseJsonLines(answers[next++]), studies) << p.id;

        for (const Study &st : p.studies) {
            // The ID has a wildcard at this level, so "12*" fits patient 123 as well; the Study
            // Instance UID is what limits the answer to one study's series.
            const auto series = Expected(
                "-P",
                Join(kSeriesTemplate, {"0010,0010=*", "0010,0020=" + p.id + "*", "0008,0020", "0008,0030",
                                       "0020,000D=" + st.uid}),
                {{"SOPInstanceUID", "0008,0018"}, {"Modality", "0008,0060"}, {"SeriesDescription", "0008,103e"},
                 {"StudyInstanceUID", "0020,000d"}, {"SeriesInstanceUID", "0020,000e"},
                 {"SeriesNumber", "0020,0011"}, {"InstanceNumber", "0020,0013"}},
                kImageFields, "0020,000e");
            EXPECT_EQ(series.size(), st.series.size());
            EXPECT_EQ(qrtest::ParseJsonLines(answers[next++]), series);
        }
    }
}

TEST_F(QrNodeTest, PatientsTwelveAndOneTwentyThreeKeepTheirStudiesApart)
{
    for (const char *id : {"12", "123"}) {
        const Patient &p = FindPatient(id);
        const auto r = Probe({}, "studies", {"PatientName=" + p.name, std::string("PatientID=") + id});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Sets, because this test compares with the generated data and not with findscu, so order
        // does not matter. Equality catches both a missing study and one of the other patient.
        std::set<std::string> got, want;
        for (const Row &row : qrtest::ParseJsonLines(r.out)) {
            got.insert(row.at("StudyInstanceUID"));
            EXPECT_EQ(row.at("PatientID"), id);
        }
        for (const Study &st : p.studies)
            want.insert(st.uid);
        EXPECT_EQ(got, want) << id;
    }
    // The same with a name that matches both patients: the ID alone decides.
    const auto r = Probe({}, "studies", {"PatientName=Twelve", "PatientID=12"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Both patients have at least one study, so a study of "123" among the complete answers would
    // make the count too high.
    EXPECT_EQ(qrtest::ParseJsonLines(r.out).size(), FindPatient("12").studies.size());
}

TEST_F(QrNodeTest, StudyRootLevelsMatchFindscu)
{
    const std::vector<std::string> srTemplate = {"0008,0020", "0008,0030", "0008,0050", "0008,0052=STUDY",
                                                 "0020,000D", "0020,0010", "0008,0061", "0008,0090",
                                                 "0008,1030", "0008,1032", "0008,1080", "0020,1206",
                                                 "0020,1209"};
    // AccessionNumber has no entry although 0008,0050 is among the keys, so its expected value is
    // "" in these rows.
    const std::vector<std::pair<std::string, std::string>> studyTags = {
        {"StudyDate", "0008,0020"},        {"StudyTime", "0008,0030"}, {"PatientName", "0010,0010"},
        {"PatientID", "0010,0020"},        {"StudyInstanceUID", "0020,000d"}, {"StudyID", "0020,0010"}};
    size_t total = 0;
    for (const Patient &p : s_patients)
        total += p.studies.size();

    // Every query of this case from one run of qrprobe.
    std::vector<std::vector<std::string>> commands = {{"srstudies"}, {"srstudies", "PatientID=12"}};
    for (const Patient &p : s_patients)
        for (const Study &st : p.studies) {
            // Order of the answers for each study: its series list, then one image list per
            // series. The checking loop below has to follow the same nesting.
            commands.push_back({"srseries", "StudyInstanceUID=" + st.uid});
            for (const Series &se : st.series)
                commands.push_back({"images", "PatientID=" + p.id, "StudyInstanceUID=" + st.uid,
                                    "SeriesInstanceUID=" + se.uid});
        }
    const std::vector<std::string> answers = ProbeMany({"--study-root"}, commands);
    ASSERT_FALSE(HasFailure());
    size_t next = 0;

    auto studies = Expected("-S", Join(srTemplate, {"0010,0010=*", "0010,0020=*"}), studyTags, kStudyFields,
                            "0020,000d");
    EXPECT_EQ(studies.size(), total);
    EXPECT_EQ(qrtest::ParseJsonLines(answers[next++]), studies);

    // The study-root study search keeps its wildcard on the ID: 12 finds 123 too.
    studies = Expected("-S", Join(srTemplate, {"0010,0010=*", "0010,0020=12*"}), studyTags, kStudyFields, "0020,000d");
    // The sum holds as long as no random patient ID begins with 12. A changed seed or another pick
    // call could draw one, such as 120457, and its studies would then be found too.
    EXPECT_EQ(studies.size(), FindPatient("12").studies.size() + FindPatient("123").studies.size());
    EXPECT_EQ(qrtest::ParseJsonLines(answers[next++]), studies);

    for (const Patient &p : s_patients) {
        for (const Study &st : p.studies) {
            const auto series = Expected(
                "-S", Join(kSeriesTemplate, {"0020,000D=" + st.uid}),
                {{"SOPInstanceUID", "0008,0018"}, {"Modality", "0008,0060"}, {"SeriesDescription", "0008,103e"},
                 {"StudyInstanceUID", "0020,000d"}, {"SeriesInstanceUID", "0020,000e"},
                 {"SeriesNumber", "0020,0011"}},
                kSeriesFields, "0020,000e");
            EXPECT_EQ(series.size(), st.series.size());
            EXPECT_EQ(qrtest::ParseJsonLines(answers[next++]), series);

            for (const Series &se : st.series) {
                // The qualifying tag is the Series Instance UID at image level too. Rows, Columns
                // and NumberOfFrames are mapped but not among the keys, unlike in the template
                // file test below.
                const auto images = Expected(
                    "-S",
                    {"0008,0018", "0008,0052=IMAGE", "0020,0013", "0054,0400", "0010,0020=" + p.id,
                     "0020,000D=" + st.uid, "0020,000E=" + se.uid},
                    {{"SOPInstanceUID", "0008,0018"}, {"Modality", "0008,0060"}, {"StudyInstanceUID", "0020,000d"},
                     {"SeriesInstanceUID", "0020,000e"}, {"SeriesNumber", "0020,0011"},
                     {"InstanceNumber", "0020,0013"}, {"NumberOfFrames", "0028,0008"}, {"Rows", "0028,0010"},
                     {"Columns", "0028,0011"}, {"ImageID", "0054,0400"}},
                    kImageFields, "0020,000e");
                EXPECT_EQ(images.size(), se.images.size());
                EXPECT_EQ(qrtest::ParseJsonLines(answers[next++]), images);
            }
        }
    }
}

TEST_F(QrNodeTest, TemplateFileReplacesTheBuiltInKeys)
{
    // An image template that also asks for the image's geometry and frames.
    qrtest::TempDir templates;
    // The attributes in the file are the keys of the query: an empty value asks for the attribute,
    // a filled one such as IMAGE is sent as it stands. The patient ID and the two UIDs come from
    // the command line, and the findscu call below adds the same three.
    ASSERT_TRUE(qrtest::WriteDicom(templates.path() + "/srImg_int.dcm",
                                   {{"0008,0016", ""}, {"0008,0018", ""}, {"0008,0052", "IMAGE"}, {"0020,0013", ""},
                                    {"0028,0008", ""}, {"0028,0010", ""}, {"0028,0011", ""}}));
    const Patient &p = s_patients.front();
    // front() is valid on each level because MakePatients creates at least one study, series and
    // image.
    const Study &st = p.studies.front();
    const Series &se = st.series.front();
    const auto r = Probe({"--study-root", "--templates", templates.path()}, "images",
                         {"PatientID=" + p.id, "StudyInstanceUID=" + st.uid, "SeriesInstanceUID=" + se.uid});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto images = Expected(
        "-S",
        {"0008,0016", "0008,0018", "0008,0052=IMAGE", "0020,0013", "0028,0008", "0028,0010", "0028,0011",
         "0010,0020=" + p.id, "0020,000D=" + st.uid, "0020,000E=" + se.uid},
        {{"SOPInstanceUID", "0008,0018"}, {"StudyInstanceUID", "0020,000d"}, {"SeriesInstanceUID", "0020,000e"},
         {"InstanceNumber", "0020,0013"}, {"NumberOfFrames", "0028,0008"}, {"Rows", "0028,0010"},
         {"Columns", "0028,0011"}},
        kImageFields, "0020,000e");
    EXPECT_EQ(images.size(), se.images.size());
    EXPECT_EQ(qrtest::ParseJsonLines(r.out), images);
    // The built-in table asks for the Image ID; this template does not.
    for (const Row &row : qrtest::ParseJsonLines(r.out))
        EXPECT_EQ(row.at("ImageID"), "");
}

TEST_F(QrNodeTest, RefusedTemplateLevelFailsInsteadOfAnsweringNothing)
{
    qrtest::TempDir templates;
    // NOLEVEL is no query level that DICOM defines, so the node refuses the search. This must
    // differ from a search without matches: exit code 1, no output, and an error naming the
    // request and the status.
    ASSERT_TRUE(qrtest::WriteDicom(templates.path() + "/ptRoot_int.dcm",
                                   {{"0008,0016", ""}, {"0008,0052", "NOLEVEL"}, {"0010,0010", ""}, {"0010,0020", ""}}));
    const auto r = Probe({"--templates", templates.path()}, "patients");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("CSDQueryRetrieve::ReqPtList"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("C-FIND failed with status 0x"), std::string::npos) << r.err;
}

TEST_F(QrNodeTest, EightParallelFindsAllGetTheFullAnswers)
{
    // One list per information model: all studies in study root, all patients in patient root. The
    // options come first in each pair.
    for (const auto &[options, command] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--study-root"}, "srstudies"}, {{}, "patients"}}) {
        const auto single = Probe(options, command);
        ASSERT_EQ(single.exitCode, 0) << single.err;
        // Without this, two empty outputs would count as equal below.
        ASSERT_FALSE(single.out.empty());
        std::vector<std::string> parallel = options;
        // Added to the options because Probe places these before the host and the command.
        parallel.insert(parallel.end(), {"--parallel", "8"});
        const auto r = Probe(parallel, command);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The output must equal that of a single search byte for byte, so the answers are expected
        // once and not eight times.
        EXPECT_EQ(r.out, single.out);
    }
}

}  // namespace
