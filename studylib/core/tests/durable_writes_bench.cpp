// What durability costs the library's writers of many files: each is timed
// with the file layer's syncs and with them off (the same build, the same
// run), and the ratio printed:
//   - the first scan of a folder of new single-image studies, which gives
//     every study a saver;
//   - the copy of a DICOM study of many 8 KB images into an empty folder, also
//     beside `cp` followed by a sync of every copied file and the folder (the
//     same durability by plain tools);
//   - the unpacking of a study archive of as many images.
// The disk is flushed before each timed run; each figure is the median of
// the runs.  The results are checked (every scan lists each study with its
// saver on disk; the last copies and unpacked members equal their sources): the program
// fails on a wrong result, never on a time, which depends on the machine.
//
// durable_writes_bench [--studies N] [--images N] [--runs N] [--large N]
//   --large N also times the first scan of N new studies, both ways, and
//   prints its time per study against that of --studies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "CompanionTestStdy.h"
#include "FileSteps.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "UnpackStudyArchive.h"
#include "process.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

int g_wrong = 0;

void Wrong(const std::string &what)
{
    std::fprintf(stderr, "WRONG: %s\n", what.c_str());
    ++g_wrong;
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Seconds op takes, the disk flushed first; with the file layer's syncs off
// when asked.
double Timed(bool syncsOff, const std::function<void()> &prepare, const std::function<void()> &op)
{
    prepare();
    ::sync();
    fileio::testing::SetSyncsOff(syncsOff);
    const auto start = std::chrono::steady_clock::now();
    op();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fileio::testing::SetSyncsOff(false);
    return seconds;
}

// The median times of op with syncs and without, runs alternating.
std::pair<double, double> TimedBothWays(int runs, const std::function<void()> &prepare,
                                        const std::function<void()> &op)
{
    std::vector<double> on, off;
    for (int run = 0; run < runs; ++run) {
        on.push_back(Timed(false, prepare, op));
        off.push_back(Timed(true, prepare, op));
    }
    return {Median(on), Median(off)};
}

void Report(const std::string &what, std::pair<double, double> times)
{
    std::printf("%s: %.3f s with syncs, %.3f s without (%.2fx)\n", what.c_str(), times.first, times.second,
                times.second > 0 ? times.first / times.second : 0.0);
}

std::vector<std::string> FilesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void EmptyFolder(const fs::path &folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// ---- the first scan

// A folder of new single-image studies, one patient each.
void WriteNewStudies(const fs::path &folder, int count)
{
    EmptyFolder(folder);
    for (int i = 0; i < count; ++i) {
        char base[16];
        std::snprintf(base, sizeof base, "n%05d", i);
        CCompanionTestStdy::WriteFiles((folder / (std::string(base) + ".cth")).string(), std::string(base) + ".raw",
                                       std::string("P") + base, std::string("ID") + base, "Rest", 1, 1,
                                       std::string(8192, 'p'));
    }
}

// Takes the scan's savers away again (and any work file a run left).
void RemoveSavers(const fs::path &folder)
{
    std::vector<fs::path> savers;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".qvm" || entry.path().filename().string().front() == '.')
            savers.push_back(entry.path());
    for (const fs::path &saver : savers)
        fs::remove(saver);
}

// Scans the folder: every study listed, each with its saver on disk.
void FirstScan(const fs::path &folder, int count)
{
    CPtDirBase dir;
    if (dir.ScanDir(folder.c_str(), "", 1) != 0)
        Wrong("the scan of " + folder.string() + " was interrupted");
    if (dir.GetNumStudies() != count)
        Wrong("the scan listed " + std::to_string(dir.GetNumStudies()) + " studies of " + std::to_string(count));
    int withSaver = 0;
    for (int i = 0; i < dir.GetNumStudies(); ++i) {
        std::unique_ptr<CPtStdy> study(dir.GetStudyAt(i));
        struct stat st;
        withSaver += study && study->GetSaverName() && ::stat(study->GetSaverName(), &st) == 0;
    }
    if (withSaver != count)
        Wrong(std::to_string(count - withSaver) + " studies listed without a saver on disk");
}

// ---- the copy

// A study of single-image DICOM files of 64 x 64 16-bit pixels (8 KB each)
// in the folder: their paths.
std::vector<std::string> WriteImageStudy(const fs::path &folder, int images)
{
    EmptyFolder(folder);
    const std::string study = "1.2.826.0.1.3680043.2.1143.71", series = study + ".1";
    std::vector<std::string> paths;
    std::vector<Uint16> pixels(64 * 64);
    for (int i = 0; i < images; ++i) {
        DcmFileFormat file;
        DcmDataset *ds = file.getDataset();
        const std::string instance = series + "." + std::to_string(i + 1);
        ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, instance.c_str());
        ds->putAndInsertString(DCM_Modality, "NM");
        ds->putAndInsertString(DCM_PatientName, "Doe^Jane");
        ds->putAndInsertString(DCM_PatientID, "ID71");
        ds->putAndInsertString(DCM_StudyDate, "20261214");
        ds->putAndInsertString(DCM_StudyInstanceUID, study.c_str());
        ds->putAndInsertString(DCM_SeriesInstanceUID, series.c_str());
        ds->putAndInsertString(DCM_SeriesNumber, "1");
        ds->putAndInsertString(DCM_InstanceNumber, std::to_string(i + 1).c_str());
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        ds->putAndInsertUint16(DCM_Rows, 64);
        ds->putAndInsertUint16(DCM_Columns, 64);
        ds->putAndInsertUint16(DCM_BitsAllocated, 16);
        ds->putAndInsertUint16(DCM_BitsStored, 16);
        ds->putAndInsertUint16(DCM_HighBit, 15);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        std::fill(pixels.begin(), pixels.end(), static_cast<Uint16>(i));
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
        char name[32];
        std::snprintf(name, sizeof name, "img%04d.dcm", i);
        paths.push_back((folder / name).string());
        if (file.saveFile(paths.back().c_str(), EXS_LittleEndianExplicit).bad())
            Wrong("cannot write " + paths.back());
    }
    return paths;
}

// The folder's one study, with its saver.
std::unique_ptr<CPtStdy> TheStudyOf(const fs::path &folder, int images)
{
    CPtDirBase dir;
    dir.ScanDir(folder.c_str(), "", 1);
    std::unique_ptr<CPtStdy> study(dir.GetNumStudies() == 1 ? dir.GetStudyAt(0) : nullptr);
    if (!study || !study->m_Saver || study->GetFDSList()->GetSize() != images) {
        Wrong("the source folder does not hold one study of " + std::to_string(images) + " images with a saver");
        return nullptr;
    }
    return study;
}

// The destination holds the named files of the source folder, and nothing
// else, each with its bytes.
void ExpectCopies(const std::vector<std::string> &names, const fs::path &source, const fs::path &destination)
{
    if (FilesIn(destination) != names) {
        std::string listed;
        for (const std::string &name : FilesIn(destination))
            listed += " " + name;
        Wrong(destination.string() + " holds other names than its source:" + listed);
        return;
    }
    for (const std::string &name : names)
        if (ReadAll((source / name).string()) != ReadAll((destination / name).string()))
            Wrong("the copy of " + name + " differs from its source");
}

int SyncPath(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// cp of every file, then an fsync of each copy and of the folder.
void PlainCopy(const std::vector<std::string> &files, const fs::path &destination)
{
    static const std::string cp = proc::find_in_path("cp");
    std::vector<std::string> args = {"cp", "-p"};
    args.insert(args.end(), files.begin(), files.end());
    args.push_back(destination.string() + "/");
    const proc::Result result = proc::run(cp, args);
    if (result.exit_code != 0)
        Wrong("cp failed");
    for (const std::string &file : files)
        if (SyncPath((destination / fs::path(file).filename()).string()) != 0)
            Wrong("cannot sync the copy of " + file);
    if (SyncPath(destination.string()) != 0)
        Wrong("cannot sync " + destination.string());
}

// ---- the archive

// A study archive of the files, made by zip.
void MakeArchive(const std::vector<std::string> &files, const std::string &archive)
{
    std::vector<std::string> args = {"zip", "-j", "-q", archive};
    args.insert(args.end(), files.begin(), files.end());
    if (proc::run(proc::find_in_path("zip"), args).exit_code != 0)
        Wrong("zip could not make " + archive);
}

struct Options {
    int studies = 1000;
    int images = 300;
    int runs = 5;
    int large = 0;
};

[[noreturn]] void Usage(const char *program)
{
    std::fprintf(stderr, "usage: %s [--studies N] [--images N] [--runs N] [--large N] (N > 0)\n", program);
    std::exit(2);
}

Options ParseOptions(int argc, char **argv)
{
    Options options;
    if (argc % 2 == 0)
        Usage(argv[0]);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        int *option = name == "--studies" ? &options.studies
                      : name == "--images" ? &options.images
                      : name == "--runs"   ? &options.runs
                      : name == "--large"  ? &options.large
                                           : nullptr;
        if (!option || value <= 0)
            Usage(argv[0]);
        *option = value;
    }
    return options;
}

}  // namespace

int main(int argc, char **argv)
{
    const Options options = ParseOptions(argc, argv);
    TempFolder root("durable_bench");
    ::setenv("QTX_SETTINGS_DIR", (root.path() / "settings").c_str(), 1);
    fs::create_directories(root.path() / "settings");
    SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
    std::printf("medians of %d runs each, the disk flushed before every run\n", options.runs);

    // The first scan of new studies.
    const fs::path scanned = root.path() / "scan";
    WriteNewStudies(scanned, options.studies);
    const auto scan = TimedBothWays(options.runs, [&] { RemoveSavers(scanned); },
                                    [&] { FirstScan(scanned, options.studies); });
    const double scanPerStudy = scan.first / options.studies;
    Report("first scan of " + std::to_string(options.studies) + " new studies", scan);

    // The copy of a study of many images, and cp with a sync of each file.
    const fs::path source = root.path() / "source", copied = root.path() / "copy";
    const std::vector<std::string> files = WriteImageStudy(source, options.images);
    if (std::unique_ptr<CPtStdy> study = TheStudyOf(source, options.images)) {
        const auto copy = TimedBothWays(options.runs, [&] { EmptyFolder(copied); }, [&] {
            try {
                if (study->CopyStudy(copied.c_str()) != 0)
                    Wrong("the copy failed");
            } catch (CException *e) {
                e->Delete();
                Wrong("the copy failed");
            }
        });
        ExpectCopies(FilesIn(source), source, copied);
        std::vector<std::string> all;
        for (const std::string &name : FilesIn(source))
            all.push_back((source / name).string());
        std::vector<double> plain;
        for (int run = 0; run < options.runs; ++run)
            plain.push_back(Timed(false, [&] { EmptyFolder(copied); }, [&] { PlainCopy(all, copied); }));
        ExpectCopies(FilesIn(source), source, copied);
        const std::string what = "copy of a study of " + std::to_string(options.images) + " images";
        Report(what, copy);
        std::printf("%s: cp and a sync of every file %.3f s (the copy takes %.2fx)\n", what.c_str(), Median(plain),
                    Median(plain) > 0 ? copy.first / Median(plain) : 0.0);
    }

    // The unpacking of a study archive of as many images.
    const fs::path unpacked = root.path() / "unpacked";
    const std::string archive = (root.path() / "study.qvz").string();
    MakeArchive(files, archive);
    const std::string inFolder = (unpacked / "study.qvz").string();
    const auto unpack = TimedBothWays(
        options.runs,
        [&] {
            EmptyFolder(unpacked);
            fs::copy_file(archive, inFolder);
        },
        [&] {
            CStringArray notes;
            if (UnpackStudyArchive(inFolder, "", &notes) != 0)
                Wrong("the archive was not unpacked whole");
        });
    fs::remove(inFolder);
    std::vector<std::string> members;
    for (const std::string &file : files)
        members.push_back(fs::path(file).filename().string());
    std::sort(members.begin(), members.end());
    ExpectCopies(members, source, unpacked);
    Report("unpacking an archive of " + std::to_string(options.images) + " images", unpack);

    // The first scan of a larger folder, per study.
    if (options.large > 0) {
        const fs::path large = root.path() / "large";
        WriteNewStudies(large, options.large);
        const auto times = TimedBothWays(std::max(1, options.runs / 2), [&] { RemoveSavers(large); },
                                         [&] { FirstScan(large, options.large); });
        fs::remove_all(large);
        Report("first scan of " + std::to_string(options.large) + " new studies", times);
        std::printf("first scan of %d new studies, per study: %.3f ms with syncs (%.2fx that of %d), %.3f ms "
                    "without (%.2fx)\n",
                    options.large, times.first / options.large * 1000, times.first / options.large / scanPerStudy,
                    options.studies, times.second / options.large * 1000,
                    times.second / options.large / (scan.second / options.studies));
    }
    ::unsetenv("QTX_SETTINGS_DIR");
    if (g_wrong)
        std::printf("%d results were wrong\n", g_wrong);
    return g_wrong ? 1 : 0;
}
