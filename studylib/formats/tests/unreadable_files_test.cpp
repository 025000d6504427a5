// A file that lists, looks well and opens, but whose reads fail: through
// KDE's share mount (kio-fuse) a file another station moved away does so
// for some 30 s.  On the tests' FUSE disk serving a folder as kio-fuse does,
// with reads of chosen names answering EIO, the JPEG readers answer that
// they cannot read it (never a signal: a mapped file would end the process
// with SIGBUS), an image of it throws the system's reason, and a scan of the
// folder names the file with that reason and lists the rest.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ImageJPEG.h"
#include "PtDirBase.h"
#include "RunCapture.h"
#include "StudyInfo.h"
#include "SystemErrorText.h"
#include "jpeglibs.h"
#include "BrondiFailure.h"
#include "OnRefusingDisk.h"

namespace fs = std::filesystem;

namespace unreadable_files_test {

struct KioWithAMovedFile {
    static std::vector<std::string> Words() { return {"kio", "eio=moved.jpg"}; }
};

class AFileThatCannotBeRead : public OnRefusingDisk<KioWithAMovedFile> {
protected:
    void SetUp() override
    {
        OnRefusingDisk::SetUp();
        if (IsSkipped())
            return;
        // Written on the served folder: the disk shows them as they are.
        for (const char *name : {"kept.jpg", "moved.jpg"}) {
            const proc_testing::Ran made = proc_testing::RunCapture(
                {"convert", "-size", "40x30", "gradient:", "-colorspace", "Gray", s_disk->Served() + "/" + name});
            ASSERT_EQ(made.exit_code, 0) << made.output;
        }
        moved = s_disk->Folder() + "/moved.jpg";
    }
    void TearDown() override
    {
        if (s_disk->Mounted())
            for (const auto &entry : fs::directory_iterator(s_disk->Served()))
                fs::remove_all(entry.path());
    }

    std::string moved;
};

TEST_F(AFileThatCannotBeRead, IsAnErrorOfTheReadersNeverASignal)
{
    ASSERT_TRUE(fs::is_regular_file(moved));
    std::vector<std::uint8_t> pixels(40 * 30 * 2);
    int width = 0, height = 0, bits = 0, components = 0;
    using Reader = std::function<int(const std::string &)>;
    const std::vector<std::pair<const char *, Reader>> readers = {
        {"JPEG8_GetInfoFile",
         [&](const std::string &path) {
             return JPEG8_GetInfoFile(path.c_str(), 0, &width, &height, &bits, &components);
         }},
        {"JPEG8_readFile",
         [&](const std::string &path) {
             return JPEG8_readFile(path.c_str(), 0, pixels.data(), static_cast<long>(pixels.size()));
         }},
        {"JPEG12_readFile",
         [&](const std::string &path) {
             return JPEG12_readFile(path.c_str(), 0, pixels.data(), static_cast<long>(pixels.size()));
         }},
    };
    for (const auto &[name, read] : readers) {
        SCOPED_TRACE(name);
        errno = 0;
        EXPECT_EQ(read(moved), 2);
        EXPECT_EQ(errno, EIO);
    }
    // The disk serves the other file's bytes as they are.
    EXPECT_EQ(readers[0].second(s_disk->Folder() + "/kept.jpg"), 0);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(readers[1].second(s_disk->Folder() + "/kept.jpg"), 0);

    // An image of it throws the system's reason.
    CImageJPEG image;
    image.ICImageJPEG(0, moved.c_str(), nullptr, 40, 30, 8);
    EXPECT_EQ(Failure([&] { image.GetRawImage(0, pixels.data()); }), SystemErrorText(EIO));
}

TEST_F(AFileThatCannotBeRead, IsNamedByTheScanWhichListsTheRest)
{
    CPtDirBase dir;
    ASSERT_EQ(dir.ScanDir(s_disk->Folder().c_str(), s_disk->Folder().c_str()), 0);
    std::string notes;
    for (const CString &note : dir.GetScanNotes())
        notes += std::string(note.GetString()) + "\n";
    ASSERT_EQ(dir.GetNumStudies(), 1) << notes;
    StudyInfo info{};
    dir.GetStudyIndexInfoAt(0, info);
    EXPECT_EQ(info.numImages, 1);
    EXPECT_NE(notes.find(moved + " cannot be read (" + SystemErrorText(EIO) + ")"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("kept.jpg"), std::string::npos) << notes;
}

}  // namespace unreadable_files_test
