// locprobe on a disk folder of DICOM files made by dump2dcm (random patients
// and studies, corrupt files mixed in; fixtures/make_dicom_folder.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "DicomFolderFixture.h"
#include "LocprobeRun.h"
#include "process.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace {

// Runs locprobe against a generated folder of DICOM files and compares its JSON lines with the
// studies the folder builder returned. SetUp builds the folder and the location file pointing at
// it, so a test body starts with a searchable location. The patient name links a printed row to
// its study.
class LocprobeDicom : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, while TearDown still runs and clears
    // the environment variable.
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
        studies = MakeDicomFolder(data.path().string(), 11);
        ASSERT_EQ(studies.size(), 4u);
        for (const DicomStudy &s : studies) {
            ASSERT_FALSE(s.files.empty()) << s.name;
            for (const std::string &file : s.files)
                ASSERT_TRUE(fs::exists(data.path() / file)) << file;
        }
        WriteDiskLocation(loc, data.path().string());
    }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    // The pointer refers into studies, so it holds only while that vector is left unchanged. Null
    // means locprobe printed a name no generated study has; callers check for it before use.
    const DicomStudy *StudyNamed(const std::string &name) const
    {
        for (const DicomStudy &s : studies)
            if (s.name == name)
                return &s;
        return nullptr;
    }

    TempFolder settings{"dicomloc_settings"};
    TempFolder data{"dicomloc_data"};
    // Declared before loc, whose initializer calls work.file: members are initialised in
    // declaration order, so swapping the two would use an unconstructed folder.
    TempFolder work{"dicomloc_work"};
    std::string loc = work.file("disk.loc");
    std::vector<DicomStudy> studies;
};

}  // namespace

TEST_F(LocprobeDicom, ListsEveryGoodStudyOnceBesideCorruptFiles)
{
    LocprobeResult r = RunLocprobe(loc, {"search"});
    ASSERT_EQ(r.exitCode, 0) << r.all;
    // Corrupt files must add no row: one extra line breaks this count, and a line with an unknown
    // name fails the lookup below.
    ASSERT_EQ(r.lines.size(), studies.size());
    for (const std::string &line : r.lines) {
        const DicomStudy *s = StudyNamed(JsonField(line, "Pt Name"));
        ASSERT_NE(s, nullptr) << line;
        EXPECT_EQ(JsonField(line, "Pt ID"), s->id);
        EXPECT_EQ(JsonField(line, "File"), std::to_string(s->files.size())) << line;
    }
}

TEST_F(LocprobeDicom, KeysFilterByNamePrefixAndExactId)
{
    // Every study's three searches, all in one run of locprobe.
    std::vector<std::string> prefixes;
    std::vector<LocprobeCall> calls;
    for (const DicomStudy &s : studies) {
        // Two letters with their case flipped: "Sm" is searched as "sM" and finds its study only
        // if matching ignores case.
        std::string prefix = s.name.substr(0, 2);
        // The parameter is unsigned char because islower and toupper are undefined for negative
        // char values.
        std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) {
            return static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
        });
        prefixes.push_back(prefix);
        // Three calls per study, in this order: name prefix at 3 * i, exact id at 3 * i + 1,
        // shortened id at 3 * i + 2. For i = 2 these are results 6, 7 and 8.
        calls.push_back({loc, {"search", "0=" + prefix}});
        calls.push_back({loc, {"search", "1=" + s.id}});
        calls.push_back({loc, {"search", "1=" + s.id.substr(1)}});
    }
    const std::vector<LocprobeResult> runs = RunLocprobeParts(calls);
    for (std::size_t i = 0; i < studies.size(); ++i) {
        const DicomStudy &s = studies[i];
        const std::string &prefix = prefixes[i];
        std::vector<std::string> expected;
        // Another study's name may begin with the same two letters, so the expected names come
        // from the whole list.
        for (const DicomStudy &o : studies)
            if (strncasecmp(o.name.c_str(), prefix.c_str(), prefix.size()) == 0)
                expected.push_back(o.name);
        std::sort(expected.begin(), expected.end());
        const LocprobeResult &byName = runs[3 * i];
        std::vector<std::string> names;
        for (const std::string &line : byName.lines)
            names.push_back(JsonField(line, "Pt Name"));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << prefix;

        const LocprobeResult &byId = runs[3 * i + 1];
        ASSERT_EQ(byId.lines.size(), 1u) << s.id;
        EXPECT_EQ(JsonField(byId.lines[0], "Pt Name"), s.name);
        // The id without its first character must find nothing: an id key matches the whole value,
        // not its tail.
        EXPECT_TRUE(runs[3 * i + 2].lines.empty());
    }
}

TEST_F(LocprobeDicom, TransferHandsOutSaversAndCopyCopiesEveryFileOnce)
{
    LocprobeResult rows = RunLocprobe(loc, {"search"});
    ASSERT_EQ(rows.lines.size(), studies.size());
    const std::string temp = work.file("temp");
    fs::create_directory(temp);
    // Without --copy the answer names the saver already shown as #15 in the search row, and the
    // folder given with --to stays empty.
    LocprobeResult opened = RunLocprobe(loc, {"transfer", "0", "1", "--to", temp});
    ASSERT_EQ(opened.exitCode, 0) << opened.all;
    ASSERT_EQ(opened.lines.size(), 2u);
    EXPECT_EQ(opened.lines[0], "{\"row\": 0, \"savers\": [\"" + JsonField(rows.lines[0], "#15") + "\"]}");
    EXPECT_TRUE(fs::is_empty(temp));

    // Each row copied, then the first again, as the parts of one run of locprobe.
    const std::string dest = work.file("dest");
    fs::create_directory(dest);
    std::vector<LocprobeCall> calls;
    for (std::size_t row = 0; row < rows.lines.size(); ++row)
        calls.push_back({loc, {"transfer", std::to_string(row), "--copy", "--to", dest}});
    // Must stay last: with four rows this is call 4, and it has to meet the files that call 0 put
    // in dest.
    calls.push_back({loc, {"transfer", "0", "--copy", "--to", dest}});
    const std::vector<LocprobeResult> copies = RunLocprobeParts(calls);
    for (std::size_t row = 0; row < rows.lines.size(); ++row) {
        const LocprobeResult &copied = copies[row];
        ASSERT_EQ(copied.exitCode, 0) << copied.all;
        const DicomStudy *s = StudyNamed(JsonField(rows.lines[row], "Pt Name"));
        ASSERT_NE(s, nullptr);
        for (const std::string &file : s->files)
            EXPECT_EQ(ReadText(dest + "/" + file), ReadText(data.file(file))) << file;
    }
    const LocprobeResult &again = copies.back();
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.all.find("Pre copy check"), std::string::npos) << again.all;
}

TEST_F(LocprobeDicom, PutCopiesADicomFileInAndDeleteIsRefused)
{
    TempFolder more("dicomloc_more");
    std::vector<DicomStudy> extra = MakeDicomFolder(more.path().string(), 12);
    ASSERT_FALSE(extra.empty());
    // The fixture names its files alike in every folder: names of their own, so that the put is no duplicate.
    for (const std::string &name : extra[0].files)
        fs::rename(more.file(name), more.file("more_" + name));
    fs::rename(more.file("corrupt_noise.dcm"), more.file("more_corrupt_noise.dcm"));
    const std::string file = more.file("more_" + extra[0].files[0]);
    // A readable DICOM file is reported as a study; the corrupt one is still taken, but as a plain
    // file. The lines come in argument order.
    LocprobeResult put = RunLocprobe(loc, {"put", file, more.file("more_corrupt_noise.dcm")});
    ASSERT_EQ(put.exitCode, 0) << put.all;
    EXPECT_EQ(put.lines, (std::vector<std::string>{"{\"file\": \"" + file + "\", \"as\": \"study\"}",
                                                   "{\"file\": \"" + more.file("more_corrupt_noise.dcm") + "\", \"as\": \"file\"}"}));
    // A new search must find the added study, and its id must match none of the four studies
    // already there.
    LocprobeResult after = RunLocprobe(loc, {"search", "1=" + extra[0].id});
    ASSERT_EQ(after.lines.size(), 1u);
    EXPECT_EQ(JsonField(after.lines[0], "Pt Name"), extra[0].name);

    LocprobeResult del = RunLocprobe(loc, {"delete", "0"});
    EXPECT_EQ(del.exitCode, 1);
    EXPECT_NE(del.all.find("This location does not have this function."), std::string::npos) << del.all;
}
