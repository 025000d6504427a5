// A folder scan lists each DICOM SOP instance once: a study listed from its
// files or saver and the same instances arriving again (the same names
// fetched twice, other names from a copy, other bytes of one instance, or a
// saver of an older scan naming both files, a multi-frame file copied) stay
// one study of its own images; the second files stay on disk untouched, unnamed by any saver, and
// are noted once per scan.  Fixtures: dicom_scan_once_files.py (pydicom).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FDS.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "RunCapture.h"
#include "StudyProbe.h"
#include "StudySaver.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kImages = 6;

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Fixture(const std::vector<std::string> &arguments)
{
    std::vector<std::string> argv = {"/usr/bin/python3", FIXTURE_SCRIPT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const proc_testing::Ran made = proc_testing::RunCapture(argv);
    ASSERT_EQ(made.exit_code, 0) << testing::PrintToString(argv) << "\n" << made.output;
}

std::string Original(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "im%03d.dcm", i);
    return name;
}

enum class Arrival { kFetchedTwice, kCopyOtherNames, kOtherBytes, kOldSaverNamesPair, kMultiFrameCopy };

// The files of the listed study.
std::vector<std::string> Originals(Arrival arrival)
{
    if (arrival == Arrival::kMultiFrameCopy)
        return {"mf.dcm"};
    std::vector<std::string> names;
    for (int i = 1; i <= kImages; ++i)
        names.push_back(Original(i));
    return names;
}

struct Row {
    const char *name;
    Arrival arrival;
};

// The second files of the row's instances: (second file, the original it repeats).
std::vector<std::pair<std::string, std::string>> SecondFiles(Arrival arrival)
{
    std::vector<std::pair<std::string, std::string>> files;
    switch (arrival) {
    case Arrival::kFetchedTwice:
    case Arrival::kOldSaverNamesPair:
        for (int i = 1; i <= kImages; ++i)
            files.emplace_back(Original(i).substr(0, 5) + "_0000.dcm", Original(i));
        break;
    case Arrival::kCopyOtherNames:
        // Names that sort before the originals: the listed files still win.
        for (int i = 1; i <= kImages; ++i)
            files.emplace_back("a_copy_" + std::to_string(i), Original(i));
        break;
    case Arrival::kOtherBytes: files.emplace_back("im003_again.dcm", Original(3)); break;
    case Arrival::kMultiFrameCopy: files.emplace_back("MF_COPY", "mf.dcm"); break;
    }
    return files;
}

void PutSecondFiles(const TempFolder &folder, Arrival arrival)
{
    for (const auto &[second, original] : SecondFiles(arrival)) {
        if (arrival == Arrival::kOtherBytes)
            Fixture({"other-bytes", folder.file(original), folder.file(second)});
        else
            fs::copy_file(folder.file(original), folder.file(second));
    }
}

// The saver an older scan wrote: every file joined, second copies too.
void WriteSaverNamingEveryFile(const TempFolder &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::unique_ptr<CFDS> first(new CFDS);
    ASSERT_TRUE(first->InitFromPath(folder.file(names[0]).c_str()));
    ASSERT_TRUE(ProbeStudyFile(first.get(), false));
    std::unique_ptr<CPtStdy> study(first->m_Owner);
    first->m_Owner = nullptr;
    for (size_t i = 1; i < names.size(); ++i) {
        CFDS file;
        ASSERT_TRUE(file.InitFromPath(folder.file(names[i]).c_str()));
        ASSERT_TRUE(ProbeStudyFile(&file, false));
        ASSERT_TRUE(study->IsMyAuxStudy(&file)) << names[i];
    }
    ASSERT_EQ(study->m_Files->GetSize(), 2 * kImages);
    study->MakeSaver(folder.path().string().c_str(), "");
}

std::string SaverTexts(const TempFolder &folder)
{
    std::string texts;
    for (const auto &entry : fs::directory_iterator(folder.path()))
        if (CStudySaver::HasSaverExtension(entry.path().string()))
            texts += ReadAll(entry.path().string());
    return texts;
}

// One study of the originals; every second file as it was, named by no
// saver and by exactly one note.
void ExpectListedOnce(const TempFolder &folder, Arrival arrival, const std::vector<std::string> &secondBytes,
                      const char *scan)
{
    SCOPED_TRACE(scan);
    CPtDirBase dir;
    ASSERT_EQ(dir.ScanDir(folder.path().string().c_str(), folder.path().string().c_str()), 0);
    ASSERT_EQ(dir.GetNumStudies(), 1);
    StudyInfo info{};
    dir.GetStudyIndexInfoAt(0, info);
    EXPECT_EQ(info.numImages, kImages);
    std::unique_ptr<CPtStdy> study(dir.GetStudyAt(0));
    ASSERT_TRUE(study);
    std::vector<std::string> files;
    ASSERT_TRUE(study->m_Files);
    for (const CFDS *file : *study->m_Files)
        files.push_back(fs::path(file->m_Path).filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, Originals(arrival));

    const std::string savers = SaverTexts(folder);
    const CStringArray &notes = dir.GetScanNotes();
    const auto seconds = SecondFiles(arrival);
    for (size_t i = 0; i < seconds.size(); ++i) {
        const std::string &second = seconds[i].first;
        EXPECT_EQ(ReadAll(folder.file(second)), secondBytes[i]) << second;
        EXPECT_EQ(savers.find(second), std::string::npos) << second << " named by a saver";
        int naming = 0;
        for (INT_PTR n = 0; n < notes.GetSize(); ++n)
            if (std::string(notes[n].GetString()).find(folder.file(second)) != std::string::npos)
                ++naming;
        EXPECT_EQ(naming, 1) << second;
    }
    EXPECT_EQ(notes.GetSize(), static_cast<INT_PTR>(seconds.size()));
}

class ScanListsEachInstanceOnce : public testing::TestWithParam<Row> {};

TEST_P(ScanListsEachInstanceOnce, SecondFilesStayOnDiskUnlisted)
{
    const Row row = GetParam();
    TempFolder folder("scan_once");
    Fixture({row.arrival == Arrival::kMultiFrameCopy ? "multi-frame" : "series", folder.path().string(),
             std::to_string(kImages)});
    if (HasFatalFailure())
        return;
    if (row.arrival == Arrival::kOldSaverNamesPair) {
        PutSecondFiles(folder, row.arrival);
        WriteSaverNamingEveryFile(folder);
    } else {
        // Listed first, then the instances arrive again.
        CPtDirBase first;
        ASSERT_EQ(first.ScanDir(folder.path().string().c_str(), folder.path().string().c_str()), 0);
        ASSERT_EQ(first.GetNumStudies(), 1);
        PutSecondFiles(folder, row.arrival);
    }
    if (HasFatalFailure())
        return;
    std::vector<std::string> secondBytes;
    for (const auto &second : SecondFiles(row.arrival))
        secondBytes.push_back(ReadAll(folder.file(second.first)));
    ExpectListedOnce(folder, row.arrival, secondBytes, "first scan after the arrival");
    ExpectListedOnce(folder, row.arrival, secondBytes, "next scan");
}

INSTANTIATE_TEST_SUITE_P(Arrivals, ScanListsEachInstanceOnce,
                         testing::Values(Row{"FetchedTwiceUnderNNNNNames", Arrival::kFetchedTwice},
                                         Row{"CopyUnderOtherNames", Arrival::kCopyOtherNames},
                                         Row{"OneInstanceOtherBytes", Arrival::kOtherBytes},
                                         Row{"OlderSaverNamesBoth", Arrival::kOldSaverNamesPair},
                                         Row{"MultiFrameFileCopied", Arrival::kMultiFrameCopy}),
                         [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
