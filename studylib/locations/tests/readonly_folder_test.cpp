// A disk folder location on a folder that cannot be written (a disc): its
// DICOM studies, which have no savers, and its study archives list, copy
// whole and open, and nothing is ever written in the folder.  The folder is
// made read-only by a read-only bind mount in a mount namespace of this test
// process (as root, or through a user namespace), else by taking its write
// permission away (not root).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "BrondiDir_DiskPath.h"
#include "BrondiException.h"
#include "LocationTestSupport.h"
#include "DicomFolderFixture.h"
#include "LocprobeRun.h"
#include "PtStdy.h"
#include "StudySaver.h"
#include "WriterNames.h"
#include "process.h"
#include "support/OwnMountNamespace.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace {

// This process in a mount namespace of its own, once: its mounts vanish
// with it, whatever way it ends.  Empty, or why it is impossible here.
std::string EnterMountNamespace()
{
    static std::string why = [] {
        // Root needs only the mount namespace; another user enters a user
        // namespace in which it may mount too.
        if (::unshare(CLONE_NEWNS) != 0)
            return ownmount::Enter(::geteuid(), ::getegid());
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
        return std::string();
    }();
    return why;
}

// Makes a folder read-only for as long as the object lives.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string &path) : m_path(path)
    {
        const std::string why = EnterMountNamespace();
        if (why.empty() && ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            m_mounted = true;
            if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
                return;
            m_reason = std::string("read-only remount failed: ") + std::strerror(errno);
        } else {
            m_reason = why.empty() ? std::string("bind mount failed: ") + std::strerror(errno) : why;
        }
        if (::geteuid() != 0 && ::chmod(path.c_str(), 0555) == 0) {
            m_chmodded = true;
            m_reason.clear();
        }
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
        if (m_chmodded)
            ::chmod(m_path.c_str(), 0755);
    }
    // Empty when the folder is read-only now, else why it could not be made so.
    const std::string &Failure() const { return m_reason; }

private:
    std::string m_path, m_reason;
    bool m_mounted = false, m_chmodded = false;
};

// Every name below the folder with its inode, size and times: what a write
// of any kind would change.
std::map<std::string, std::string> Snapshot(const fs::path &folder)
{
    std::map<std::string, std::string> entries;
    auto add = [&](const fs::path &path) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return;
        std::ostringstream line;
        line << st.st_ino << ' ' << st.st_size << ' ' << st.st_mode << ' ' << st.st_mtim.tv_sec << '.'
             << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
        entries[path.string()] = line.str();
    };
    add(folder);
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        add(entry.path());
    return entries;
}

// locprobe's standard output and error together.
std::string RunWithNotes(const std::string &loc, const std::vector<std::string> &args, int *exitCode)
{
    std::vector<std::string> argv = {"locprobe", loc};
    argv.insert(argv.end(), args.begin(), args.end());
    const proc_testing::RanApart ran =
        proc_testing::RunApart(LOCPROBE_PATH, argv, 60000, proc_testing::ErrorsTo::Output);
    *exitCode = ran.exit_code;
    return ran.output;
}

class ReadOnlyDisc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
        studies = MakeDicomFolder(disc.path().string(), 11);
        ASSERT_EQ(studies.size(), 4u);
        // A study archive beside them, and one that is no archive at all.
        TempFolder packed("rodisc_packed");
        std::vector<DicomStudy> other = MakeDicomFolder(packed.path().string(), 12);
        for (const DicomStudy &s : other)
            if (s.files.size() == 2)
                archived = s;
        ASSERT_EQ(archived.files.size(), 2u);
        std::vector<std::string> zip = {"zip", "-jq", disc.file("pack.qvz")};
        for (std::string &file : archived.files) {
            // Names of their own: the disc's files take the fixture's.
            fs::rename(packed.file(file), packed.file("arch_" + file));
            file = "arch_" + file;
            zip.push_back(packed.file(file));
            archivedBytes[file] = ReadText(packed.file(file));
        }
        ASSERT_EQ(proc_testing::RunApart("/usr/bin/zip", zip, 60000, proc_testing::ErrorsTo::Output).exit_code, 0);
        std::ofstream(disc.file("broken.qvz")) << "not an archive";
        WriteDiskLocation(loc, disc.path().string());
        PrepareDisc();

        readOnly = std::make_unique<ReadOnlyFolder>(disc.path().string());
        if (!readOnly->Failure().empty())
            GTEST_SKIP() << "no read-only folder can be made here: " << readOnly->Failure();
        ASSERT_NE(::access(disc.path().c_str(), W_OK), 0);
        before = Snapshot(disc.path());
    }
    void TearDown() override
    {
        if (!before.empty()) {
            EXPECT_EQ(Snapshot(disc.path()), before) << "the read-only folder changed";
        }
        readOnly.reset();
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    // What the disc holds besides, put there while it can still be written.
    virtual void PrepareDisc() {}

    // The files the row's study lists, as the fixture made them.
    std::map<std::string, std::string> ExpectedFiles(const std::string &row) const
    {
        std::map<std::string, std::string> files;
        const std::string name = JsonField(row, "Pt Name");
        if (name == archived.name)
            return archivedBytes;
        for (const DicomStudy &s : studies)
            if (s.name == name)
                for (const std::string &file : s.files)
                    files[file] = ReadText(disc.file(file));
        return files;
    }

    // Copies each row into a folder of its own: there it is whole (each of
    // its files, byte for byte, and a saver), and lists as one study again.
    void ExpectEachRowCopiesWhole(const std::vector<std::string> &rows, bool withSaver)
    {
        for (std::size_t row = 0; row < rows.size(); ++row) {
            const std::string dest = work.file("copy" + std::to_string(row));
            fs::create_directory(dest);
            LocprobeResult copied = RunLocprobe(loc, {"transfer", JsonField(rows[row], "row"), "--copy", "--to", dest});
            ASSERT_EQ(copied.exitCode, 0) << rows[row] << "\n" << copied.all;
            const std::map<std::string, std::string> expected = ExpectedFiles(rows[row]);
            ASSERT_FALSE(expected.empty()) << rows[row];
            std::vector<std::string> names;
            for (const auto &[file, bytes] : expected) {
                EXPECT_EQ(ReadText(dest + "/" + file), bytes) << file;
                names.push_back(file);
            }
            std::vector<std::string> present = FilesIn(dest);
            const auto saver = std::find_if(present.begin(), present.end(),
                                            [](const std::string &n) { return CStudySaver::HasSaverExtension(n); });
            EXPECT_EQ(saver != present.end(), withSaver) << rows[row];
            if (saver != present.end())
                present.erase(saver);
            EXPECT_EQ(present, names) << rows[row];

            const std::string copyLoc = work.file("copy" + std::to_string(row) + ".loc");
            WriteDiskLocation(copyLoc, dest);
            LocprobeResult listed = RunLocprobe(copyLoc, {"search"});
            ASSERT_EQ(listed.lines.size(), 1u) << listed.all;
            EXPECT_EQ(JsonField(listed.lines[0], "Pt Name"), JsonField(rows[row], "Pt Name"));
            EXPECT_EQ(JsonField(listed.lines[0], "File"), std::to_string(expected.size()));
        }
    }

    TempFolder settings{"rodisc_settings"};
    TempFolder disc{"rodisc_disc"};
    TempFolder work{"rodisc_work"};
    std::string loc = work.file("disc.loc");
    std::vector<DicomStudy> studies;
    DicomStudy archived;
    std::map<std::string, std::string> archivedBytes;
    std::unique_ptr<ReadOnlyFolder> readOnly;
    std::map<std::string, std::string> before;
};

// A disc burnt from a folder the library had scanned: savers beside the
// studies, a stale saver, and a work file a killed writer left.
class ScannedDisc : public ReadOnlyDisc {
protected:
    void PrepareDisc() override
    {
        // One image of a two-image study was on the disc when it was scanned.
        TempFolder other("rodisc_other");
        const std::vector<DicomStudy> more = MakeDicomFolder(other.path().string(), 14);
        const auto pair = std::find_if(more.begin(), more.end(), [](const DicomStudy &s) { return s.files.size() == 2; });
        ASSERT_NE(pair, more.end());
        twin = *pair;
        fs::copy_file(other.path() / twin.files[1], disc.file("twin_b.dcm"));

        LocprobeResult rows = RunLocprobe(loc, {"search"});
        ASSERT_EQ(rows.lines.size(), studies.size() + 2) << rows.all;
        const std::string saver = JsonField(rows.lines[0], "#15");
        ASSERT_EQ(fs::path(saver).parent_path(), disc.path());
        std::string text = ReadText(saver);
        const std::string name = ExpectedFiles(rows.lines[0]).begin()->first;
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
            text.replace(at, name.size(), "gone.dcm");
        std::ofstream(disc.file("stale.qvm"), std::ios::binary) << text;
        const fileio::WorkFileWriter dead{fileio::ThisHost(), 4194000, 1};
        std::ofstream(disc.file(fileio::WorkFileName(name, 0, ".tmp", dead))) << "half a file";
        scanned = rows.lines;

        // Then the whole study came in an archive, the image on the disc in
        // it again under the same name.
        fs::copy_file(other.path() / twin.files[0], other.file("twin_a.dcm"));
        fs::copy_file(other.path() / twin.files[1], other.file("twin_b.dcm"));
        ASSERT_EQ(proc_testing::RunApart("/usr/bin/zip",
                                         {"zip", "-jq", disc.file("twin.qvz"), other.file("twin_a.dcm"),
                                          other.file("twin_b.dcm")},
                                         60000, proc_testing::ErrorsTo::Output)
                      .exit_code,
                  0);
    }
    std::vector<std::string> scanned;
    DicomStudy twin;
};

}  // namespace

TEST_F(ScannedDisc, ItsOwnSaversServeAndNothingIsClearedOrRewritten)
{
    // The scanned studies keep their savers; the study the archive makes
    // whole lists once with both images, the disc's saver of its first
    // image left where it is; no image is listed twice, scan after scan.
    for (int scan = 1; scan <= 2; ++scan) {
        LocprobeResult rows = RunLocprobe(loc, {"search"});
        ASSERT_EQ(rows.lines.size(), scanned.size()) << rows.all;
        std::vector<std::string> others;
        for (std::size_t i = 0; i < rows.lines.size(); ++i) {
            const std::string &row = rows.lines[i];
            if (JsonField(row, "Pt Name") == twin.name) {
                EXPECT_EQ(JsonField(row, "File"), "2") << scan;
            } else {
                EXPECT_EQ(JsonField(row, "#15"), JsonField(scanned[i], "#15")) << scan;
                others.push_back(row);
            }
        }
        EXPECT_EQ(others.size(), studies.size() + 1);
        if (scan == 2)
            ExpectEachRowCopiesWhole(others, true);
    }
}

TEST_F(ReadOnlyDisc, SaverlessStudiesAndAnArchiveListCopyWholeAndOpen)
{
    int exitCode = -1;
    const std::string all = RunWithNotes(loc, {"search"}, &exitCode);
    ASSERT_EQ(exitCode, 0) << all;
    // The archive that cannot be unpacked is named where the user sees it.
    EXPECT_NE(all.find("note: Unpacking " + disc.file("broken.qvz") + " failed"), std::string::npos) << all;

    LocprobeResult rows = RunLocprobe(loc, {"search"});
    ASSERT_EQ(rows.lines.size(), studies.size() + 1) << all;
    for (const std::string &row : rows.lines)
        EXPECT_FALSE(JsonField(row, "#15").empty()) << row;
    ExpectEachRowCopiesWhole(rows.lines, true);

    // Opened where they lie: each row hands out a saver of the library's
    // own that names the study's files, and nothing is copied.
    const std::string temp = work.file("temp");
    fs::create_directory(temp);
    std::vector<std::string> args = {"transfer"};
    for (std::size_t row = 0; row < rows.lines.size(); ++row)
        args.push_back(std::to_string(row));
    args.insert(args.end(), {"--to", temp});
    LocprobeResult opened = RunLocprobe(loc, args);
    ASSERT_EQ(opened.exitCode, 0) << opened.all;
    ASSERT_EQ(opened.lines.size(), rows.lines.size());
    EXPECT_TRUE(fs::is_empty(temp));
    for (std::size_t row = 0; row < rows.lines.size(); ++row) {
        const std::string saverPath = JsonField(rows.lines[row], "#15");
        EXPECT_EQ(opened.lines[row], "{\"row\": " + std::to_string(row) + ", \"savers\": [\"" + saverPath + "\"]}");
        EXPECT_EQ(saverPath.rfind(settings.path().string(), 0), 0u) << saverPath;
        CStudySaver *saver = new CStudySaver;
        CPtStdy *made = nullptr;
        try {
            made = saver->MakeStudy(saverPath.c_str(), disc.path().c_str());
        } catch (CBrondiException *e) {
            ADD_FAILURE() << saverPath << ": " << e->GetMessageText().GetString() << " / "
                          << e->GetContextText().GetString();
            e->Delete();
        }
        if (!made)
            delete saver;
        ASSERT_NE(made, nullptr) << saverPath;
        std::unique_ptr<CPtStdy> study(made);
        std::vector<std::string> names;
        for (const std::string &path : study->GetFilenameList())
            if (path != saverPath)
                names.push_back(fs::path(path).filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected;
        for (const auto &[file, bytes] : ExpectedFiles(rows.lines[row]))
            expected.push_back(file);
        EXPECT_EQ(names, expected) << saverPath;
    }

    // A second search finds the savers and members of the first.
    LocprobeResult again = RunLocprobe(loc, {"search"});
    EXPECT_EQ(again.lines, rows.lines);
}

TEST_F(ReadOnlyDisc, WithoutAFolderOfItsOwnTheLibraryStillCopiesEachStudy)
{
    // The library's temporary folder cannot be made: the studies are listed
    // without savers, and a copy takes the files the study knows.
    std::ofstream(settings.file("BrondiTmp")) << "in the way";
    LocprobeResult rows = RunLocprobe(loc, {"search"});
    ASSERT_EQ(rows.lines.size(), studies.size()) << rows.all;
    for (const std::string &row : rows.lines)
        EXPECT_TRUE(JsonField(row, "#15").empty()) << row;
    ExpectEachRowCopiesWhole(rows.lines, false);

    // Opening needs a saver somewhere: the failure says why, not that the
    // row names no study.
    LocprobeResult opened = RunLocprobe(loc, {"transfer", "0", "--to", work.path().string()});
    EXPECT_EQ(opened.exitCode, 1);
    EXPECT_EQ(opened.all.find("no saver"), std::string::npos) << opened.all;
    EXPECT_NE(opened.all.find("Making a folder for the study's saver"), std::string::npos) << opened.all;
}

TEST_F(ReadOnlyDisc, ARowListedWithoutSaverCopiesWithASaverOnceTheLibraryHasAFolder)
{
    // Listed while the library had no folder of its own; copied and opened
    // once it has one again: the copy carries a saver naming its copies.
    std::ofstream(settings.file("BrondiTmp")) << "in the way";
    CLocation location;
    location.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
    location.m_strPath = disc.path().string();
    CTransferStatus status;
    CBrondiDir_DiskPath dir(location, &status, false);
    std::vector<CMatch> keys, rows;
    dir.Search(1, keys, rows);
    ASSERT_EQ(rows.size(), studies.size());
    fs::remove(settings.file("BrondiTmp"));

    const CMatch &row = rows[0];
    EXPECT_FALSE(row.GetField(CBrondiDir_DiskPath::kSaver).IsSet());
    const std::string dest = work.file("dest");
    fs::create_directory(dest);
    ASSERT_EQ(dir.TransferOne(row, dest.c_str()), 0);
    std::vector<std::string> names = FilesIn(dest);
    const auto saver = std::find_if(names.begin(), names.end(),
                                    [](const std::string &n) { return CStudySaver::HasSaverExtension(n); });
    ASSERT_NE(saver, names.end());
    const std::string copied = ReadText(dest + "/" + *saver);
    EXPECT_EQ(copied.find(disc.path().string()), std::string::npos) << copied;
    EXPECT_EQ(names.size(), 1 + std::stoul(row.GetField(CBrondiDir_DiskPath::kFiles).GetText()));

    CMatch opened = row;
    CString folder;
    ASSERT_EQ(dir.OpenOne(opened, work.path().c_str(), folder), 0);
    ASSERT_EQ(opened.GetNumStdys(), 1);
    EXPECT_EQ(opened.GetStdyAt(0).rfind(settings.path().string(), 0), 0u) << opened.GetStdyAt(0);

    // A row whose study is no longer at its place names no study.
    CMatch moved = rows[1];
    moved.SetField(CBrondiDir_DiskPath::kIndex, rows[0].GetField(CBrondiDir_DiskPath::kIndex));
    try {
        dir.TransferOne(moved, dest.c_str());
        ADD_FAILURE() << "a row naming no study was copied";
    } catch (CBrondiException *e) {
        EXPECT_EQ(std::string(e->GetMessageText().GetString()).find("Attempt to transfer match with no saver"), 0u);
        e->Delete();
    }
}
