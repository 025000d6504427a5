// The study directory on real folders of test-format studies: served from a
// hand-made index, listed with archives, hidden and empty files, sub-folders
// and a stale saver, sorted, and looked up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "CompanionTestStdy.h"
#include "FDS.h"
#include "PtDirBase.h"
#include "RunProgram.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "UserConfig.h"
#include "support/BrondiFailure.h"
#include "support/DirectoryNames.h"
#include "support/TextFiles.h"
#include "support/TempFolder.h"
#include "support/ZipFiles.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> FilesWithExtension(const fs::path &folder, const std::string &extension)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == extension)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}


class StudyDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        cwd = fs::current_path();
    }
    void TearDown() override
    {
        SetStudyClassName(STUDY_TYPE_IFILE, saved);
        EXPECT_EQ(fs::current_path(), cwd) << "the process's current folder moved";
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    // A test study: header <base>.cth naming its companion <base>.raw.
    void Study(const fs::path &folder, const std::string &base, const std::string &patient,
               const std::string &desc = "Stress")
    {
        CCompanionTestStdy::WriteFiles((folder / (base + ".cth")).string(), base + ".raw", patient, "ID-" + patient,
                                       desc, 3, 1, "pixels of " + base);
    }

    TempFolder settings{"dir_settings"};
    TempFolder folder{"study_dir"};
    const char *saved = nullptr;
    fs::path cwd;
};

}  // namespace

TEST_F(StudyDirectory, ListsStudiesFromFilesAndThenFromTheirSavers)
{
    Study(folder.path(), "beta", "Beta");
    Study(folder.path(), "alpha1", "Alpha");
    Study(folder.path(), "alpha2", "Alpha");  // same patient and description: taken in by alpha1

    CPtDirBase dir;
    EXPECT_EQ(dir.ScanDir(folder.path().c_str(), "", 1), 0);
    EXPECT_EQ(DirectoryNames(dir), "Alpha;Beta;");
    EXPECT_EQ(dir.GetNumFiles(), 6);
    EXPECT_EQ(FilesWithExtension(folder.path(), ".qvm").size(), 2u);
    CPtStdy *alpha = dir.GetStudyAt(0);
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(alpha->m_Files, nullptr);
    EXPECT_EQ(alpha->m_Files->GetSize(), 2);
    delete alpha;

    // The second scan makes the same studies from their savers and writes none.
    std::vector<std::string> savers = FilesWithExtension(folder.path(), ".qvm");
    CPtDirBase again;
    EXPECT_EQ(again.ScanDir(folder.path().c_str(), "", 1), 0);
    EXPECT_EQ(DirectoryNames(again), "Alpha;Beta;");
    EXPECT_EQ(FilesWithExtension(folder.path(), ".qvm"), savers);
    CPtStdy *beta = again.GetStudyAt(1);
    ASSERT_NE(beta, nullptr);
    ASSERT_NE(beta->m_Saver, nullptr);
    EXPECT_EQ(fs::path(beta->m_Path.str()).filename(), "beta.cth");
    delete beta;
    EXPECT_EQ(again.GetStudyAt(2), nullptr);
    EXPECT_EQ(again.GetStudyAt(-1), nullptr);
}

TEST_F(StudyDirectory, ArchiveHiddenEmptySubFoldersAndAStaleSaver)
{
    Study(folder.path(), "beta", "Beta");
    Study(folder.path(), "alpha1", "Alpha");
    Study(folder.path(), "alpha2", "Alpha");
    {
        CPtDirBase first;
        ASSERT_EQ(first.ScanDir(folder.path().c_str(), "", 1), 0);
        ASSERT_EQ(DirectoryNames(first), "Alpha;Beta;");
    }
    const std::vector<std::string> firstSavers = FilesWithExtension(folder.path(), ".qvm");
    std::vector<std::string> firstContents;
    for (const std::string &s : firstSavers)
        firstContents.push_back(ReadText(folder.file(s)));

    // The Alpha saver names alpha1.cth and alpha2.cth; one of them goes.
    fs::remove(folder.path() / "alpha2.cth");
    // A study zip archive made by the zip program.
    TempFolder staging("dir_staging");
    Study(staging.path(), "gamma", "Gamma");
    ASSERT_TRUE(ZipFiles(folder.file("pack.qvz"), {staging.file("gamma.cth"), staging.file("gamma.raw")}));
    Study(folder.path(), ".hidden", "Hidden");
    WriteText(folder.file("empty.cth"), "");
    fs::create_directory(folder.path() / "sub1");
    fs::create_directory(folder.path() / "Sub0");

    CPtDirBase dir;
    EXPECT_EQ(dir.ScanDir(folder.path().c_str(), "", 1), 0);
    EXPECT_EQ(DirectoryNames(dir), "Alpha;Beta;Gamma;");
    // The archive was unpacked and deleted; nothing was overwritten.
    EXPECT_FALSE(fs::exists(folder.path() / "pack.qvz"));
    EXPECT_TRUE(fs::exists(folder.path() / "gamma.raw"));
    EXPECT_TRUE(dir.GetScanNotes().IsEmpty());
    // The stale saver is gone; alpha1 is a study of its own with a new saver.
    std::vector<std::string> savers = FilesWithExtension(folder.path(), ".qvm");
    EXPECT_EQ(savers.size(), 3u);
    // A saver counts as kept when its file is still there with the same text:
    // the new Alpha saver may take the free name of the stale one (names come
    // from the clock), but it lists other files.
    int kept = 0;
    for (size_t i = 0; i < firstSavers.size(); ++i)
        if (std::count(savers.begin(), savers.end(), firstSavers[i]) && ReadText(folder.file(firstSavers[i])) == firstContents[i])
            ++kept;
    EXPECT_EQ(kept, 1);  // Beta's
    CPtStdy *alpha = dir.GetStudyAt(0);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(fs::path(alpha->m_Path.str()).filename(), "alpha1.cth");
    ASSERT_NE(alpha->m_Files, nullptr);
    EXPECT_EQ(alpha->m_Files->GetSize(), 1);
    delete alpha;

    std::string base = folder.path().string();
    ASSERT_EQ(dir.GetNumDirectories(), 3);
    CString path;
    dir.GetDirectoryAt(0, path);
    EXPECT_STREQ(path, (base.substr(0, base.rfind('/') + 1)).c_str());
    dir.GetDirectoryAt(1, path);
    EXPECT_STREQ(path, (base + "/Sub0").c_str());
    dir.GetDirectoryAt(2, path);
    EXPECT_STREQ(path, (base + "/sub1").c_str());
    EXPECT_EQ(Failure([&] { dir.GetDirectoryAt(3, path); }), "Invalid directory number");
    EXPECT_EQ(Failure([&] { dir.GetDirectoryAt(-1, path); }), "Invalid directory number");

    // Sort keys: by date (all equal), then name; by image count.
    dir.SortStudies(4);
    EXPECT_EQ(dir.GetSortKey(), 4);
    EXPECT_EQ(DirectoryNames(dir), "Alpha;Beta;Gamma;");
    CString line;
    dir.GetIndexLine(2, line);
    EXPECT_NE(line.str().find("Gamma"), std::string::npos) << line.str();
    EXPECT_EQ(Failure([&] { dir.GetIndexLine(3, line); }), "Invalid study number.");
}

TEST_F(StudyDirectory, ArchiveThatWouldReplaceAFileGoesWholeIntoTheLibrarysFolder)
{
    Study(folder.path(), "gamma", "Gamma");
    TempFolder staging("dir_staging");
    Study(staging.path(), "gamma", "Other");
    ASSERT_TRUE(ZipFiles(folder.file("pack.qvz"), {staging.file("gamma.cth"), staging.file("gamma.raw")}));
    for (int scan = 1; scan <= 2; ++scan) {
        SCOPED_TRACE(scan);
        CPtDirBase dir;
        EXPECT_EQ(dir.ScanDir(folder.path().c_str(), "", 1), 0);
        // The header clashes (the companion holds the same bytes): nothing of
        // the archive is put in the folder, which keeps its own study; the
        // archive's study is listed from the library's folder, with its own
        // companion there and its saver beside it.
        EXPECT_EQ(DirectoryNames(dir), "Gamma;Other;");
        EXPECT_TRUE(fs::exists(folder.path() / "pack.qvz"));
        EXPECT_EQ(FilesWithExtension(folder.path(), ".qvm").size(), 1u);
        EXPECT_EQ(FilesWithExtension(folder.path(), ".cth"), std::vector<std::string>{"gamma.cth"});
        ASSERT_EQ(dir.GetScanNotes().GetSize(), 2);
        EXPECT_NE(dir.GetScanNotes()[0].str().find("member gamma.cth was not unpacked"), std::string::npos);
        EXPECT_NE(dir.GetScanNotes()[1].str().find("unpacked whole into the library's own folder"), std::string::npos);
        EXPECT_NE(ReadText(folder.file("gamma.cth")).find("name=Gamma"), std::string::npos);
        std::unique_ptr<CPtStdy> other(dir.GetStudyAt(1));
        ASSERT_NE(other, nullptr);
        const std::vector<std::string> files = other->GetFilenameList();
        ASSERT_FALSE(files.empty());
        for (const std::string &file : files)
            EXPECT_EQ(file.rfind(settings.path().string(), 0), 0u) << file;
    }
}

TEST_F(StudyDirectory, ServedFromAHandMadeIndexOnlyWhenOpenedAnew)
{
    Study(folder.path(), "a", "Able");
    Study(folder.path(), "b", "Baker");
    fs::create_directory(folder.path() / "child");
    {
        CPtDirBase first;
        ASSERT_EQ(first.ScanDir(folder.path().c_str(), "", 1), 0);
    }
    std::vector<std::string> savers = FilesWithExtension(folder.path(), ".qvm");
    ASSERT_EQ(savers.size(), 2u);
    // Which saver belongs to which study: the saver of "a" names a.cth.
    auto names = [&](const std::string &saver, const char *file) {
        return ReadText(folder.file(saver)).find(file) != std::string::npos;
    };
    std::string saverA = names(savers[0], "a.cth") ? savers[0] : savers[1];
    std::string saverB = saverA == savers[0] ? savers[1] : savers[0];

    WriteText(folder.file("Brondi.qvi"), "0\n"
                                         "Zed|2|Rest|20050101|intf|" + folder.file(saverB) + "|3|12|64|64|16|\n"
                                         "Index Able|1|Stress|20040101|intf|" + folder.file(saverA) + "|3|1|64|64|16|\n"
                                         "Ghost|9|Rest|20030101|intf|" + folder.file("ghost.qvm") + "|1|1|8|8|8|\n");
    CPtDirBase dir;
    EXPECT_EQ(dir.ScanDir(folder.path().c_str(), "", 1), 0);
    EXPECT_EQ(dir.GetNumStudies(), 3);
    EXPECT_EQ(DirectoryNames(dir), "Zed;Index Able;Ghost;");
    EXPECT_EQ(dir.GetNumDirectories(), 2);
    CString line;
    dir.GetIndexLine(0, line);
    EXPECT_STREQ(line, "Zed\t2\tRest\t  3/12\t20050101 \tintf");

    // Sorting the records by name reorders every look-up through the permutation.
    dir.SortStudies(1);
    EXPECT_EQ(dir.GetSortKey(), 1);  // unchanged in the indexed state
    EXPECT_EQ(DirectoryNames(dir), "Ghost;Index Able;Zed;");
    CPtStdy *able = dir.GetStudyAt(1);
    ASSERT_NE(able, nullptr);
    EXPECT_EQ(fs::path(able->m_Path.str()).filename(), "a.cth");
    EXPECT_NE(able->m_Saver, nullptr);
    delete able;
    // A record whose study cannot be made gives no study but keeps its place
    // (noted once), so the positions after it keep theirs.
    EXPECT_EQ(dir.GetStudyAt(0), nullptr);
    EXPECT_EQ(dir.GetStudyAt(0), nullptr);
    EXPECT_EQ(dir.GetNumStudies(), 3);
    EXPECT_EQ(DirectoryNames(dir), "Ghost;Index Able;Zed;");
    EXPECT_EQ(dir.GetScanNotes().GetSize(), 1);
    CPtStdy *zed = dir.GetStudyAt(2);
    ASSERT_NE(zed, nullptr);
    EXPECT_EQ(fs::path(zed->m_Path.str()).filename(), "b.cth");
    delete zed;
    EXPECT_EQ(Failure([&] { StudyInfo info; dir.GetStudyIndexInfoAt(3, info); }), "Invalid study number.");

    // The same folder again: the files are listed.
    EXPECT_EQ(dir.ScanDir(folder.path().c_str(), "", 1), 0);
    EXPECT_EQ(DirectoryNames(dir), "Able;Baker;");
    EXPECT_EQ(dir.GetNumFiles(), 7);  // two headers, two companions, two savers and the index
}

TEST_F(StudyDirectory, WalkOverTheIndexMeetsEveryStudyWhenOneSaverIsBroken)
{
    const char *patients[] = {"Able", "Baker", "Charlie", "Dog"};
    for (const char *patient : patients)
        Study(folder.path(), std::string(patient) + "_study", patient);
    {
        CPtDirBase first;
        ASSERT_EQ(first.ScanDir(folder.path().c_str(), "", 1), 0);
    }
    // The index lists the savers in patient order; Baker's saver is broken.
    std::string index = "0\n";
    for (const char *patient : patients) {
        std::string saver;
        for (const std::string &name : FilesWithExtension(folder.path(), ".qvm"))
            if (ReadText(folder.file(name)).find(std::string(patient) + "_study.cth") != std::string::npos)
                saver = folder.file(name);
        ASSERT_FALSE(saver.empty()) << patient;
        if (std::string(patient) == "Baker")
            WriteText(saver, std::string(200, '#'));
        index += std::string(patient) + "|ID-" + patient + "|Stress|20050101|intf|" + saver + "|3|1|64|64|16|\n";
    }
    WriteText(folder.file("Brondi.qvi"), index);

    CPtDirBase dir;
    ASSERT_EQ(dir.ScanDir(folder.path().c_str(), "", 1), 0);
    ASSERT_EQ(dir.GetNumStudies(), 4);
    std::string walked;
    for (int i = 0; i < dir.GetNumStudies(); ++i) {
        CPtStdy *study = dir.GetStudyAt(i);
        walked += study ? fs::path(study->m_Path.str()).filename().string() + ";" : std::string("none;");
        delete study;
    }
    EXPECT_EQ(walked, "Able_study.cth;none;Charlie_study.cth;Dog_study.cth;");
    EXPECT_EQ(dir.GetNumStudies(), 4);
    EXPECT_EQ(DirectoryNames(dir), "Able;Baker;Charlie;Dog;");
    ASSERT_EQ(dir.GetScanNotes().GetSize(), 1);
    EXPECT_NE(std::string(dir.GetScanNotes()[0]).find("names no study"), std::string::npos);
}

TEST_F(StudyDirectory, NewFilesGoToTheFirstListedStudyThatTakesThemIn)
{
    Study(folder.path(), "m1", "Mike");
    Study(folder.path(), "z1", "Zulu");
    {
        CPtDirBase first;
        ASSERT_EQ(first.ScanDir(folder.path().c_str(), "", 1), 0);
        ASSERT_EQ(DirectoryNames(first), "Mike;Zulu;");
    }
    // New files: two more of Mike's study (one with another description,
    // which makes a study of its own) and one of Zulu's.  The studies made
    // from savers take in theirs.
    Study(folder.path(), "m2", "Mike");
    Study(folder.path(), "m3", "Mike", "Rest");
    Study(folder.path(), "z2", "Zulu");
    CPtDirBase dir;
    ASSERT_EQ(dir.ScanDir(folder.path().c_str(), "", 1), 0);
    ASSERT_EQ(dir.GetNumStudies(), 3);
    std::string files;
    for (int i = 0; i < dir.GetNumStudies(); ++i) {
        CPtStdy *study = dir.GetStudyAt(i);
        ASSERT_NE(study, nullptr);
        ASSERT_NE(study->m_Files, nullptr);
        for (CFDS *file : *study->m_Files)
            files += fs::path(file->m_Path).filename().string() + ",";
        files += ";";
        delete study;
    }
    EXPECT_EQ(files, "m3.cth,;m1.cth,m2.cth,;z1.cth,z2.cth,;");  // "Rest" sorts before "Stress"
}

TEST_F(StudyDirectory, StudyWhoseFileNamesASaverCannotHoldIsListedFromItsFilesAtEveryScan)
{
    Study(folder.path(), "abc09;xyz", "Semi");
    Study(folder.path(), "plain", "Plain");
    std::vector<std::string> savers;
    std::string plainSaver;
    for (int scan = 0; scan < 3; ++scan) {
        CPtDirBase dir;
        ASSERT_EQ(dir.ScanDir(folder.path().c_str(), "", 1), 0) << scan;
        EXPECT_EQ(DirectoryNames(dir), "Plain;Semi;") << scan;
        // The plain study keeps the one saver it got at the first scan.
        std::vector<std::string> now = FilesWithExtension(folder.path(), ".qvm");
        ASSERT_EQ(now.size(), 1u) << scan;
        if (scan == 0) {
            savers = now;
            plainSaver = ReadText(folder.file(now[0]));
        }
        EXPECT_EQ(now, savers) << scan;
        EXPECT_EQ(ReadText(folder.file(now[0])), plainSaver) << scan;
        // The other is made from its two files, without a saver, noted once.
        CPtStdy *semi = dir.GetStudyAt(1);
        ASSERT_NE(semi, nullptr);
        EXPECT_EQ(fs::path(semi->m_Path.str()).filename(), "abc09;xyz.cth");
        EXPECT_EQ(semi->m_Saver, nullptr);
        delete semi;
        ASSERT_EQ(dir.GetScanNotes().GetSize(), 1) << scan;
        EXPECT_NE(std::string(dir.GetScanNotes()[0]).find("abc09?xyz"), std::string::npos) << dir.GetScanNotes()[0];
        // A rescan of the same directory object lists the same again.
        ASSERT_EQ(dir.ScanDir(folder.path().c_str(), "", 1), 0);
        EXPECT_EQ(DirectoryNames(dir), "Plain;Semi;");
        EXPECT_EQ(dir.GetScanNotes().GetSize(), 1);
    }
    EXPECT_TRUE(fs::exists(folder.path() / "abc09;xyz.cth"));
    EXPECT_TRUE(fs::exists(folder.path() / "abc09;xyz.raw"));
}

TEST_F(StudyDirectory, SaverCannotCarryNamesThatEndAValue)
{
    for (const char *name : {"a;b.dcm", "a\rb", "a\nb", "a\x16" "b"})
        EXPECT_FALSE(CStudySaver::CanCarryName(name)) << name;
    for (const char *name : {"ab.dcm", "a b,c.dcm", "/x/y z/ab"})
        EXPECT_TRUE(CStudySaver::CanCarryName(name)) << name;
}

TEST(StudyDirectoryFolder, EmptyFolderNameIsRefused)
{
    CPtDirBase dir;
    EXPECT_EQ(dir.ScanDir("", "", 1), 1);
    EXPECT_EQ(dir.GetNumStudies(), 0);
    ASSERT_EQ(dir.GetScanNotes().GetSize(), 1);
    EXPECT_EQ(dir.GetScanNotes()[0], CString("No study folder given."));
}

TEST_F(StudyDirectory, AStudyFolderThatCannotBeListedIsNamedAndAMissingSaverFolderHoldsNoSavers)
{
    Study(folder.path(), "alpha", "Alpha");
    // No study folder: the scan stops and says so; it lists nothing.
    CPtDirBase dir;
    const std::string absent = folder.file("absent");
    EXPECT_EQ(dir.ScanDir(absent.c_str(), "", 1), 1);
    EXPECT_EQ(dir.GetListingError(), ENOENT);
    EXPECT_EQ(dir.GetUnlistedFolder(), absent);
    EXPECT_EQ(dir.UnlistedText(), "The folder " + absent + " cannot be listed (No such file or directory).");
    EXPECT_EQ(dir.GetNumStudies(), 0);
    ASSERT_EQ(dir.GetScanNotes().GetSize(), 1);
    EXPECT_EQ(dir.GetScanNotes()[0].str(), dir.UnlistedText());

    // A separate saver folder not made yet holds no savers: the studies list.
    EXPECT_EQ(dir.ScanDir(folder.path().c_str(), folder.file("no_savers_yet").c_str(), 1), 0);
    EXPECT_EQ(dir.GetListingError(), 0);
    EXPECT_EQ(DirectoryNames(dir), "Alpha;");
}

// A scan that looked at the folder while a copy was arriving (its look hid
// the copy's journal) wrote a saver naming the images it saw; the copy then
// published its own saver, naming all of them.  The copy's saver stays and
// the scan's goes, whatever their names' order in the folder: the folder
// ends with one saver, naming the whole study.
TEST_F(StudyDirectory, WhereTwoSaversNameTheSameImagesTheOneNamingAllStays)
{
    for (const char *copiedName : {"zz_copied.qvm", "aa_copied.qvm"}) {
        SCOPED_TRACE(copiedName);
        TempFolder writer{"dir_writer"};
        TempFolder into{"dir_into"};
        const char *bases[] = {"alpha1", "alpha2", "alpha3"};
        for (const char *base : bases)
            Study(writer.path(), base, "Alpha");
        {
            CPtDirBase scan;  // the copy's saver, made where it came from
            ASSERT_EQ(scan.ScanDir(writer.path().c_str(), "", 1), 0);
        }
        const std::vector<std::string> made = FilesWithExtension(writer.path(), ".qvm");
        ASSERT_EQ(made.size(), 1u);
        // The first two images have arrived when the other scan looks.
        for (const char *base : {"alpha1", "alpha2"})
            for (const char *extension : {".cth", ".raw"})
                fs::copy_file(writer.path() / (std::string(base) + extension),
                              into.path() / (std::string(base) + extension));
        {
            CPtDirBase early;
            ASSERT_EQ(early.ScanDir(into.path().c_str(), "", 1), 0);
            ASSERT_EQ(DirectoryNames(early), "Alpha;");
        }
        const std::vector<std::string> scanSavers = FilesWithExtension(into.path(), ".qvm");
        ASSERT_EQ(scanSavers.size(), 1u);
        // The copy ends: its last image and its saver.
        for (const char *extension : {".cth", ".raw"})
            fs::copy_file(writer.path() / (std::string("alpha3") + extension),
                          into.path() / (std::string("alpha3") + extension));
        const std::string copiedText = ReadText(writer.file(made[0]));
        WriteText(into.file(copiedName), copiedText);

        CPtDirBase dir;
        ASSERT_EQ(dir.ScanDir(into.path().c_str(), "", 1), 0);
        EXPECT_EQ(DirectoryNames(dir), "Alpha;");
        CPtStdy *alpha = dir.GetStudyAt(0);
        ASSERT_NE(alpha, nullptr);
        ASSERT_NE(alpha->m_Files, nullptr);
        EXPECT_EQ(alpha->m_Files->GetSize(), 3);
        ASSERT_NE(alpha->m_Saver, nullptr);
        EXPECT_EQ(fs::path(alpha->m_Saver->GetFileName().str()).filename(), copiedName);
        delete alpha;
        EXPECT_EQ(FilesWithExtension(into.path(), ".qvm"), std::vector<std::string>{copiedName});
        EXPECT_EQ(ReadText(into.file(copiedName)), copiedText);

        // The next scan lists the same study from the same saver.
        CPtDirBase again;
        ASSERT_EQ(again.ScanDir(into.path().c_str(), "", 1), 0);
        EXPECT_EQ(DirectoryNames(again), "Alpha;");
        EXPECT_EQ(FilesWithExtension(into.path(), ".qvm"), std::vector<std::string>{copiedName});
    }
}
