// The saver writers and the folder scan under a full disk (ENOSPC), a failing
// disk (EIO) and a process killed before any of its file steps.  One table
// of cases; each is walked through every step at which its writing can stop,
// and after each the folder must hold whole files only (the old ones or the
// new ones, never a part), never fewer savers than before, the template name
// of a rewritten saver, and a scan must list every study and clear what a
// killed writer left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "BrondiException.h"
#include "ClaimedNames.h"
#include "CompanionTestStdy.h"
#include "FDS.h"
#include "FaultWalk.h"
#include "JournalText.h"
#include "FileSteps.h"
#include "MultiStdy.h"
#include "PtDirBase.h"
#include "StudyFactory.h"
#include "StudyIndexFile.h"
#include "StudyIndexTable.h"
#include "StagedFiles.h"
#include "StudySaver.h"
#include "TestFolder.h"
#include "WriterNames.h"
#include "support/DirectoryNames.h"

namespace saver_faults {

using fileio::testing::FileText;
using fileio::testing::NamesIn;
using fileio::testing::TestFolder;
using fileio::testing::WriteText;

const char kTemplate[] = "Cardiac";

bool IsSaverName(const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    return !fileio::IsWritersWorkFile(name) && (extension == ".qvm" || extension == ".qvt");
}

bool EndsWith(const std::string &name, const std::string &suffix)
{
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsJournal(const std::string &name) { return fileio::IsWritersWorkFile(name) && EndsWith(name, ".journal"); }

bool IsClaimJournal(const std::string &name)
{
    return fileio::IsWritersWorkFile(name) && EndsWith(name, fileio::kClaimSuffix);
}

// True for an entry of NamesIn that is a writer's work file or lies in one's
// folder (a name's lock folder "lock/" and its owner file "lock/owner").
bool IsWorkEntry(const std::string &entry)
{
    for (std::size_t start = 0; start < entry.size();) {
        const std::size_t end = std::min(entry.find('/', start), entry.size());
        if (fileio::IsWritersWorkFile(entry.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

// The finished files of the folder: name -> bytes (writers' work files left out).
std::map<std::string, std::string> FinishedFiles(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const std::string &name : NamesIn(folder))
        if (!IsWorkEntry(name))
            files[name] = FileText(folder + "/" + name);
    return files;
}

// The final names the journals in folder name (bare): a writer killed
// between a claim and its rename leaves the claim empty until the next
// reader takes it away.  A claim's journal names it first; a set's journal
// names each final path, with its work file.
std::set<std::string> ClaimedNames(const std::string &folder)
{
    std::set<std::string> names;
    for (const std::string &name : NamesIn(folder)) {
        const std::vector<std::string> fields = fileio::ReadJournalFields(folder + "/" + name);
        if (IsClaimJournal(name) && !fields.empty())
            names.insert(fields.front());
        else if (IsJournal(name))
            for (const auto &pair : fileio::ReadJournalAt(folder + "/" + name).pairs)
                names.insert(fileio::FileNameOf(pair.first));
    }
    return names;
}

std::multiset<std::string> Contents(const std::map<std::string, std::string> &files)
{
    std::multiset<std::string> contents;
    for (const auto &[name, bytes] : files)
        contents.insert(bytes);
    return contents;
}

std::string SaverIn(const std::string &folder, const std::string &extension)
{
    for (const std::string &name : NamesIn(folder))
        if (IsSaverName(name) && name.size() > extension.size()
            && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            return folder + "/" + name;
    return {};
}

// The template names of the folder's saver files that read as savers.
std::multiset<std::string> TemplatesIn(const std::string &folder)
{
    std::multiset<std::string> names;
    for (const std::string &name : NamesIn(folder)) {
        if (!IsSaverName(name))
            continue;
        CStudySaver saver;
        saver.SetFileName((folder + "/" + name).c_str());
        try {
            if (saver.ReadSaver())
                names.insert(saver.m_strTemplateName.str());
        } catch (CException *e) {
            e->Delete();
        }
    }
    return names;
}

// Runs a library call: true when it threw the library's (or the class
// library's) exception, which is freed.
template <class Work>
bool Threw(Work work)
{
    try {
        work();
    } catch (CException *e) {
        e->Delete();
        return true;
    }
    return false;
}

// A test study's two files, <base>.cth and <base>.raw, in folder.
void StudyFiles(const std::string &folder, const std::string &base, const std::string &patient)
{
    CCompanionTestStdy::WriteFiles(folder + "/" + base + ".cth", base + ".raw", patient, "ID-" + patient, "Stress", 3,
                                   1, "pixels of " + base);
}

// A test study of two files with a saver carrying the template name.
void StudyWithSaver(const std::string &folder, const std::string &base, const std::string &patient)
{
    StudyFiles(folder, base, patient);
    auto *study = new CCompanionTestStdy((folder + "/" + base + ".cth").c_str(), 0);
    study->GetHead();
    study->GetFDSList();
    study->MakeSaver(folder.c_str(), kTemplate);
    delete study;
}

// The study of the saver file (null when it makes none); the caller deletes it.
CPtStdy *StudyOfSaver(const std::string &saverPath)
{
    auto *saver = new CStudySaver;
    CPtStdy *study = saver->MakeStudy(saverPath.c_str(), nullptr);
    if (!study)
        delete saver;
    return study;
}

// The study takes in a further file of the same series, as a scan does.
void GainFile(CPtStdy *study, const std::string &header)
{
    CFDS record;
    ASSERT_TRUE(record.InitFromPath(header.c_str()));
    auto *own = new CCompanionTestStdy(header.c_str(), 0);
    own->GetHead();
    record.m_Owner = own;  // the record frees it unless the study takes it over
    ASSERT_TRUE(study->IsMyAuxStudy(&record));
}


// Every listed study's saver names a file that exists; the template names
// that the listed savers carry.
std::multiset<std::string> ListedTemplates(CPtDirBase &dir)
{
    std::multiset<std::string> names;
    for (int i = 0; i < dir.GetNumStudies(); ++i) {
        CPtStdy *study = dir.GetStudyAt(i);
        if (!study)
            continue;
        if (const char *saver = study->GetSaverName()) {
            struct stat st;
            EXPECT_EQ(::stat(saver, &st), 0) << "listed saver " << saver << " is not on disk";
            names.insert(study->m_Saver->m_strTemplateName.str());
        }
        delete study;
    }
    return names;
}

// Every listed study that has no saver is named in a note of the scan (a
// full or failing disk kept its saver from being written).
void ExpectUnsavedNoted(CPtDirBase &dir)
{
    for (int i = 0; i < dir.GetNumStudies(); ++i) {
        CPtStdy *study = dir.GetStudyAt(i);
        if (!study)
            continue;
        if (!study->m_Saver) {
            bool noted = false;
            for (const CString &note : dir.GetScanNotes())
                noted = noted || note.str().find(study->m_Path.str()) != std::string::npos;
            EXPECT_TRUE(noted) << study->m_Path.str() << " is listed without a saver and no note says why";
        }
        delete study;
    }
}

// After a saver rewrite that may have failed (threw): the study still has
// its saver, with the template name and under its name, and the old saver
// object itself when the write failed.  False when it has no saver at all.
bool SaverKept(CPtStdy *study, const std::string &path, const CStudySaver *before, bool threw)
{
    if (!study->m_Saver) {
        ADD_FAILURE() << "the study lost its saver";
        return false;
    }
    EXPECT_EQ(study->m_Saver->m_strTemplateName, kTemplate);
    EXPECT_EQ(study->GetSaverName(), path);
    if (threw) {
        EXPECT_EQ(study->m_Saver, before) << "the study keeps its old saver object";
    }
    return true;
}

// One writer: the folder it starts from, and the operation with the checks
// of what its objects hold afterwards (made only where check is true: not in
// a child that may be ended half-way).
struct WriterCase {
    const char *name;
    std::function<void(const std::string &folder)> seed;
    std::function<void(const std::string &folder, bool check)> run;
    // One writer's all or nothing: the folder is as before or as after, whole.
    bool allOrNothing;
    // A saver with the template name is there before and must stay.
    bool keepsTemplate;
};

const WriterCase kCases[] = {
    {"saver made for a new study",
     [](const std::string &folder) { StudyFiles(folder, "new", "Newman"); },
     [](const std::string &folder, bool check) {
         auto *study = new CCompanionTestStdy((folder + "/new.cth").c_str(), 0);
         study->GetHead();
         study->GetFDSList();
         const bool threw = Threw([&] { study->MakeSaver(folder.c_str(), kTemplate); });
         if (check) {
             if (threw) {
                 EXPECT_EQ(study->m_Saver, nullptr) << "a saver whose file was never written";
             } else {
                 ASSERT_NE(study->GetSaverName(), nullptr);
                 EXPECT_EQ(FileText(study->GetSaverName()).empty(), false);
                 EXPECT_EQ(study->m_Saver->m_strTemplateName, kTemplate);
             }
         }
         delete study;
     },
     true, false},
    {"saver rewritten when a series gains images",
     [](const std::string &folder) {
         StudyWithSaver(folder, "a1", "Able");
         StudyFiles(folder, "a2", "Able");
     },
     [](const std::string &folder, bool check) {
         const std::string path = SaverIn(folder, ".qvm");
         CPtStdy *study = StudyOfSaver(path);
         ASSERT_NE(study, nullptr);
         GainFile(study, folder + "/a2.cth");
         CStudySaver *before = study->m_Saver;
         const bool threw = Threw([&] { study->MakeSaver(folder.c_str(), nullptr); });
         if (check && SaverKept(study, path, before, threw)) {
             EXPECT_EQ(study->m_Saver->m_nNumImageFiles, threw ? 1 : 2);
         }
         delete study;
     },
     true, true},
    {"combined study's saver rewritten when a series gains images",
     [](const std::string &folder) {
         CCompanionTestStdy *rest = CCompanionTestStdy::MakeWithSaver(folder, "rest", "Doe John", 3);
         CCompanionTestStdy *stress = CCompanionTestStdy::MakeWithSaver(folder, "stress", "Roe Jane", 3);
         CMultiStdy *multi = MakeMulti(rest, kTemplate, nullptr);
         multi->InsertStudy(stress, -1);
         delete multi;
         CCompanionTestStdy::WriteFiles(folder + "/rest2.cth", "rest2.raw", "Doe John", "ID1", "Stress rest", 3, 1,
                                        "pixels of rest2");
     },
     [](const std::string &folder, bool check) {
         const std::string path = SaverIn(folder, ".qvt");
         CPtStdy *multi = StudyOfSaver(path);
         ASSERT_NE(multi, nullptr);
         ASSERT_TRUE(multi->IsMultiStdy());
         ASSERT_NE(multi->m_Files, nullptr);
         CFDS *gained = new CFDS;
         ASSERT_TRUE(gained->InitFromPath((folder + "/rest2.cth").c_str()));
         multi->m_Files->Add(gained);
         CStudySaver *before = multi->m_Saver;
         const bool threw = Threw([&] { multi->MakeSaver(folder.c_str(), kTemplate); });
         if (check && SaverKept(multi, path, before, threw)) {
             EXPECT_EQ(multi->m_Saver->m_nNumImageFiles, threw ? 2 : 3);
         }
         delete multi;
     },
     true, true},
    {"stale saver remade",
     [](const std::string &folder) {
         StudyWithSaver(folder, "r", "Remy");
         std::string header = FileText(folder + "/r.cth");
         WriteText(folder + "/r.cth", header + "# changed\n");
     },
     [](const std::string &folder, bool check) {
         const std::string path = SaverIn(folder, ".qvm");
         CPtStdy *study = StudyOfSaver(path);
         ASSERT_NE(study, nullptr);
         CStudySaver *before = study->m_Saver;
         const bool threw = Threw([&] { study->ReMakeSaver(); });
         if (check && SaverKept(study, path, before, threw)) {
             EXPECT_EQ(study->m_Saver->IsUpToDate(), !threw);
         }
         delete study;
     },
     true, true},
    {"index file written from a scan",
     [](const std::string &folder) {
         StudyWithSaver(folder, "a", "Able");
         StudyWithSaver(folder, "b", "Baker");
         // An older index of the same studies.
         CPtDirBase dir;
         dir.ScanDir(folder.c_str(), "", 1);
         std::string older = StudyIndexText(dir);
         for (std::size_t at = older.find("Stress"); at != std::string::npos; at = older.find("Stress", at))
             older.replace(at, 6, "Older");
         WriteText(folder + "/" + CStudyIndexTable::kFileName, older);
     },
     [](const std::string &folder, bool check) {
         const std::string index = folder + "/" + CStudyIndexTable::kFileName;
         const std::string before = FileText(index);
         CPtDirBase dir;
         dir.ScanDir(folder.c_str(), "", 1);  // served from the index
         dir.ScanDir(folder.c_str(), "", 1);  // the same folder again: its files
         const bool threw = Threw([&] { WriteStudyIndexFile(dir, folder); });
         if (check) {
             EXPECT_EQ(DirectoryNames(dir), "Able;Baker;") << "the listing is kept";
             if (threw) {
                 EXPECT_EQ(FileText(index), before);
             } else {
                 EXPECT_EQ(FileText(index), StudyIndexText(dir));
             }
         }
     },
     true, false},
    {"scan of a folder with new studies and a study that gained images",
     [](const std::string &folder) {
         StudyWithSaver(folder, "a1", "Able");
         StudyFiles(folder, "a2", "Able");
         StudyFiles(folder, "b", "Baker");
         StudyFiles(folder, "c", "Charlie");
     },
     [](const std::string &folder, bool check) {
         CPtDirBase dir;
         const int result = dir.ScanDir(folder.c_str(), "", 1);
         if (check) {
             // Every study is listed, whatever could not be written.
             EXPECT_EQ(result, 0);
             EXPECT_EQ(DirectoryNames(dir), "Able;Baker;Charlie;");
             EXPECT_EQ(ListedTemplates(dir).count(kTemplate), 1u);
             ExpectUnsavedNoted(dir);
         }
     },
     false, true},
    {"first scan of new studies whose savers go in by sets",
     [](const std::string &folder) {
         for (const char *patient : {"Able", "Baker", "Charlie", "Dog", "Easy"})
             StudyFiles(folder, patient, patient);
     },
     [](const std::string &folder, bool check) {
         CPtDirBase dir;
         dir.SetSaverSetSize(2);  // three sets: two full, one not
         const int result = dir.ScanDir(folder.c_str(), "", 1);
         if (check) {
             EXPECT_EQ(result, 0);
             EXPECT_EQ(DirectoryNames(dir), "Able;Baker;Charlie;Dog;Easy;");
             ListedTemplates(dir);
             ExpectUnsavedNoted(dir);
         }
     },
     false, false},
};

// A writer case, and how its folder names files (the file system's
// no-replace rename, the link-and-unlink fallback, or claim and rename).
class SaverFaults : public ::testing::TestWithParam<std::tuple<int, fileio::testing::RenameWay>> {
protected:
    void SetUp() override
    {
        renames = std::make_unique<fileio::testing::RenameWayScope>(std::get<1>(GetParam()));
        ::setenv("QTX_SETTINGS_DIR", settings.Path().c_str(), 1);
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        const WriterCase &c = Case();
        c.seed(seed.Path());
        // The folder before and after a run without faults.
        Prepare();
        before = FinishedFiles(work.Path());
        c.run(work.Path(), true);
        after = FinishedFiles(work.Path());
        ASSERT_NE(Contents(before), Contents(after)) << "the operation writes nothing";
        savers = 0;
        for (const auto &[name, bytes] : before)
            savers += IsSaverName(name);
        {
            CPtDirBase dir;
            dir.ScanDir(work.Path().c_str(), "", 1);
            listedAfter = DirectoryNames(dir);
        }
        Prepare();
        {
            CPtDirBase dir;
            dir.ScanDir(work.Path().c_str(), "", 1);
            listedBefore = DirectoryNames(dir);
        }
    }
    void TearDown() override
    {
        fileio::testing::Disarm();
        renames.reset();
        SetStudyClassName(STUDY_TYPE_IFILE, saved);
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    const WriterCase &Case() const { return kCases[std::get<0>(GetParam())]; }

    // The work folder as seeded: the same names and bytes each time.
    void Prepare()
    {
        work.Clear();
        for (const std::string &name : NamesIn(seed.Path()))
            WriteText(work / name, FileText(seed / name));
    }

    // What every stop must leave: whole files only, the old ones or the new
    // ones; no fewer savers; the template name.  Before the next reader has
    // looked (killed: true), a claim still empty is no file yet.
    void ExpectWholeFiles(long n, bool killed = false)
    {
        std::map<std::string, std::string> now = FinishedFiles(work.Path());
        if (killed)
            for (const std::string &name : ClaimedNames(work.Path()))
                if (now.count(name) && now.at(name).empty())
                    now.erase(name);
        std::set<std::string> allowed;
        for (const auto &[name, bytes] : before)
            allowed.insert(bytes);
        for (const auto &[name, bytes] : after)
            allowed.insert(bytes);
        int saversNow = 0;
        for (const auto &[name, bytes] : now) {
            EXPECT_TRUE(allowed.count(bytes)) << "step " << n << ": " << name << " holds neither old nor new bytes";
            saversNow += IsSaverName(name);
        }
        EXPECT_GE(saversNow, savers) << "step " << n << ": a saver is gone";
        if (Case().allOrNothing) {
            const std::multiset<std::string> contents = Contents(now);
            EXPECT_TRUE(contents == Contents(before) || contents == Contents(after))
                << "step " << n << ": the folder is neither as before nor as after";
        }
        if (Case().keepsTemplate) {
            EXPECT_GE(TemplatesIn(work.Path()).count(kTemplate), 1u) << "step " << n << ": the template name is lost";
        }
    }

    // The next scan clears what a killed writer left and lists every study.
    void ExpectScanRecovers(long n)
    {
        CPtDirBase dir;
        EXPECT_EQ(dir.ScanDir(work.Path().c_str(), "", 1), 0) << "step " << n;
        const std::string listed = DirectoryNames(dir);
        EXPECT_TRUE(listed == listedBefore || listed == listedAfter) << "step " << n << ": " << listed;
        for (const std::string &name : NamesIn(work.Path())) {
            EXPECT_FALSE(IsWorkEntry(name)) << "step " << n << ": " << name << " left after the scan";
        }
        for (int i = 0; i < dir.GetNumStudies(); ++i) {
            CPtStdy *study = dir.GetStudyAt(i);
            EXPECT_TRUE(study && study->m_Saver) << "step " << n << ": study " << i << " is listed without a saver";
            delete study;
        }
        const std::multiset<std::string> templates = ListedTemplates(dir);
        if (Case().keepsTemplate) {
            EXPECT_GE(templates.count(kTemplate), 1u) << "step " << n << ": the listed saver lost its template name";
        }
    }

    void WalkFailures(int error)
    {
        std::string firedAt;
        const long steps = fileio::testing::WalkFailures(
            error, [&] { Prepare(); },
            [&] {
                Case().run(work.Path(), true);
                firedAt = fileio::testing::FiredKind();
            },
            [&](long n, bool) {
                ExpectWholeFiles(n);
                for (const std::string &name : NamesIn(work.Path())) {
                    // A published set whose journal would not go leaves it
                    // reading as finished, for a recovery to clear once this
                    // process is gone (as this one does now): nothing else
                    // may stay.
                    // So may a claim's journal whose folder sync or removal
                    // failed once its file had the name.
                    const bool claimDone = (firedAt == "unlink" || firedAt == "sync folder") && IsClaimJournal(name);
                    if (((firedAt == "unlink" && IsJournal(name)) || claimDone)
                        && fileio::FilesInFlight(work.Path()).empty()) {
                        ::unlink((work / name).c_str());
                        continue;
                    }
                    EXPECT_FALSE(fileio::IsWritersWorkFile(name)) << "step " << n << ": " << name << " left behind";
                }
                ExpectScanRecovers(n);
            });
        EXPECT_GT(steps, 0);
    }

    std::unique_ptr<fileio::testing::RenameWayScope> renames;
    TestFolder settings, seed, work;
    const char *saved = nullptr;
    std::map<std::string, std::string> before, after;
    int savers = 0;
    std::string listedBefore, listedAfter;
    // A sample of each walk's steps under the sanitizers (WalkSample.h); every
    // step in the normal build.
    const fileio::testing::SampledWalks sampled;
};

TEST_P(SaverFaults, FullDiskLeavesOldOrNewFilesWhole) { WalkFailures(ENOSPC); }

TEST_P(SaverFaults, FailingDiskLeavesOldOrNewFilesWhole) { WalkFailures(EIO); }

TEST_P(SaverFaults, KilledWriterLeavesOldOrNewFilesAndTheScanClearsTheRest)
{
    int leftTemporaries = 0;
    const long steps = fileio::testing::WalkKills(
        [&] { Prepare(); }, [&] { Case().run(work.Path(), false); },
        [&](long n, bool) {
            ExpectWholeFiles(n, true);
            for (const std::string &name : NamesIn(work.Path()))
                leftTemporaries += fileio::IsDeadWritersTemporary(std::string(work.Path()) + "/" + name);
            ExpectScanRecovers(n);
            // The scan took every empty claim away.
            for (const auto &[name, bytes] : FinishedFiles(work.Path())) {
                EXPECT_TRUE(!bytes.empty() || (before.count(name) && before.at(name).empty()))
                    << "step " << n << ": " << name << " left empty";
            }
        });
    EXPECT_GT(steps, 0);
    // A writer killed just before its rename leaves its whole temporary file.
    EXPECT_GT(leftTemporaries, 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, SaverFaults,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kCases))),
                                            ::testing::ValuesIn(fileio::testing::kRenameWays)),
                         [](const ::testing::TestParamInfo<std::tuple<int, fileio::testing::RenameWay>> &info) {
                             std::string name;
                             for (const char *p = kCases[std::get<0>(info.param)].name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             switch (std::get<1>(info.param)) {
                             case fileio::testing::RenameWay::LinkAndUnlink: return name + "_by_link_and_unlink";
                             case fileio::testing::RenameWay::ClaimAndRename: return name + "_by_claim_and_rename";
                             default: return name;
                             }
                         });

}  // namespace saver_faults
