// A fetch from a DICOM node (dcmqrscp, C-MOVE into our store receiver) into
// a folder that ends part way (the disk fills, the user stops it, the
// process is killed) leaves no study that lists with fewer images than it
// has and no work file past the next listing; fetched again with room, the
// study comes whole and once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include "BrondiException.h"
#include "DicomSetting.h"
#include "Location.h"
#include "PartialFetchChecks.h"
#include "Selector.h"
#include "support/qr_test_support.h"

namespace fs = std::filesystem;

namespace {

const char kPatient[] = "PF70";
// A study of the node: its UID, study ID, series and images in each.
struct NodeStudy {
    const char *uid;
    const char *id;
    int series;
    int imagesPerSeries;
};
constexpr int kSeriesCount = 2;
constexpr int kImagesPerSeries = 20;
constexpr int kImages = kSeriesCount * kImagesPerSeries;
// The study every fault is tried on, and a small one of the same patient.
constexpr NodeStudy kMain{"1.2.826.0.1.3680043.2.1143.70.1", "S70", kSeriesCount, kImagesPerSeries};
constexpr NodeStudy kSmall{"1.2.826.0.1.3680043.2.1143.70.3", "T70", 1, 3};
// 128 x 256 pixels of 16 bits: 64 KB an image.
constexpr Uint16 kRows = 128, kColumns = 256;
constexpr std::size_t kImageBytes = std::size_t{kRows} * kColumns * 2;

// One large multi-frame object, a study of its own.
const char kLargeStudy[] = "1.2.826.0.1.3680043.2.1143.70.2";
const char kLargePatient[] = "LF70";
constexpr int kLargeFrames = 300;  // 39 MB

std::string Series(const NodeStudy &study, int series) { return std::string(study.uid) + "." + std::to_string(series + 1); }
std::string Sop(const NodeStudy &study, int series, int image)
{
    return Series(study, series) + "." + std::to_string(image + 1);
}

// An NM image whose pixels depend on its place.
bool WriteImage(const std::string &path, const NodeStudy &study, int series, int image)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_NuclearMedicineImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, Sop(study, series, image).c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, study.uid);
    ds->putAndInsertString(DCM_SeriesInstanceUID, Series(study, series).c_str());
    ds->putAndInsertString(DCM_Modality, "NM");
    ds->putAndInsertString(DCM_PatientName, "Partial^Fetch");
    ds->putAndInsertString(DCM_PatientID, kPatient);
    ds->putAndInsertString(DCM_StudyID, study.id);
    ds->putAndInsertString(DCM_SeriesNumber, std::to_string(series + 1).c_str());
    ds->putAndInsertString(DCM_InstanceNumber, std::to_string(image + 1).c_str());
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, kRows);
    ds->putAndInsertUint16(DCM_Columns, kColumns);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(kImageBytes / 2);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<Uint16>(series * 4096 + image * 64 + i);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(pixels.size()));
    return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// The SOP Instance UIDs of the fetched files in folder: the receiver names
// them "NM.<instance>" (a listing adds savers beside them).
std::multiset<std::string> FetchedInstances(const std::string &folder)
{
    std::multiset<std::string> uids;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("NM.", 0) != 0)
            continue;
        DcmFileFormat file;
        OFString uid;
        if (file.loadFile(entry.path().c_str()).good())
            file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
        uids.insert(uid.empty() ? "unreadable " + name : std::string(uid.c_str()));
    }
    return uids;
}

// The instances of the studies on the node.
std::multiset<std::string> NodeInstances(const std::vector<NodeStudy> &studies = {kMain})
{
    std::multiset<std::string> uids;
    for (const NodeStudy &study : studies)
        for (int s = 0; s < study.series; ++s)
            for (int i = 0; i < study.imagesPerSeries; ++i)
                uids.insert(Sop(study, s, i));
    return uids;
}

// The largest work file in folder, in bytes.
std::uintmax_t LargestWorkFile(const std::string &folder)
{
    std::uintmax_t largest = 0;
    for (const std::string &name : WorkFilesIn(folder)) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(folder + "/" + name, ec);
        if (!ec)
            largest = std::max(largest, size);
    }
    return largest;
}

// Waits (bounded) until event holds.
bool WaitFor(const std::function<bool()> &event, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!event()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

const auto *const kSmallDisks = ::testing::AddGlobalTestEnvironment(new SmallDisksMountable);

// Every level's message and category of a library exception (freed).
std::string TextOf(CBrondiException *e)
{
    const std::string text =
        std::string(e->GetMessageText().GetString()) + "\n" + e->GetCategoryText().GetString();
    e->Delete();
    return text;
}

// The node every case fetches from: the study of 40 images and the large
// object, loaded once.
struct LoadedNode {
    qrtest::TempDir dir;
    int receivePort = qrtest::FreeLoopbackPort();
    std::unique_ptr<qrtest::QrNode> node;
    bool loaded = false;

    LoadedNode()
    {
        std::vector<std::string> files;
        for (const NodeStudy &study : {kMain, kSmall})
            for (int s = 0; s < study.series; ++s)
                for (int i = 0; i < study.imagesPerSeries; ++i) {
                    const std::string path = dir.sub("data") + "/" + Sop(study, s, i) + ".dcm";
                    if (WriteImage(path, study, s, i))
                        files.push_back(path);
                }
        const std::string large = dir.sub("data") + "/large.dcm";
        if (qrtest::WriteMultiFrameNM(large, kLargeFrames,
                                      {{"0008,0018", std::string(kLargeStudy) + ".1.1"}, {"0010,0020", kLargePatient},
                                       {"0020,000d", kLargeStudy}, {"0020,000e", std::string(kLargeStudy) + ".1"}}))
            files.push_back(large);
        node = std::make_unique<qrtest::QrNode>(dir.sub("node"), std::vector<qrtest::MoveDestination>{
                                                                     {"QRTEST", receivePort}});
        loaded = files.size() == NodeInstances({kMain, kSmall}).size() + 1 && node->ok() && node->Load(files);
        fs::remove_all(dir.path() + "/data");
    }
};

class PartialFetchDicomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_node = std::make_unique<LoadedNode>(); }
    static void TearDownTestSuite() { s_node.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(s_node->loaded) << "dcmqrscp could not be started and loaded";
        m_settings = std::make_unique<qrtest::TempDir>();
        setenv("QTX_SETTINGS_DIR", m_settings->path().c_str(), 1);
        ASSERT_TRUE(SetDicomSetting("ReceivePort", s_node->receivePort));
        ASSERT_TRUE(SetDicomSetting("TimeoutSeconds", 20));
        m_location = m_settings->path() + "/node.loc";
        WriteDicomLocation(m_location, s_node->node->port(), "QRTEST", "STORAGE", "Study Root");
    }
    void TearDown() override { unsetenv("QTX_SETTINGS_DIR"); }

    // locprobe's arguments for fetching rows of a level (study root: 1
    // studies, 2 series) into folder; keys pick the studies searched (by
    // default the main study).
    static std::vector<std::string> FetchArgs(const std::string &folder, int level, const std::vector<int> &rows,
                                              const std::vector<std::string> &keys = {std::string("1=") + kPatient,
                                                                                      std::string("3=") + kMain.id})
    {
        std::vector<std::string> args = {"transfer"};
        for (int r : rows)
            args.push_back(std::to_string(r));
        args.insert(args.end(), {"--copy", "--level", std::to_string(level), "--to", folder});
        args.insert(args.end(), keys.begin(), keys.end());
        return args;
    }

    // What the next look at the folder shows: only whole studies, of these
    // image counts (none: a part of a study is no study), and no work file
    // left after that listing.
    void ExpectListed(const std::string &folder, const std::vector<int> &wholeStudies = {})
    {
        std::string failure;
        const std::vector<ListedStudy> studies = ListStudies(folder, m_settings->path(), &failure);
        ASSERT_TRUE(failure.empty()) << failure;
        std::vector<int> images;
        std::string lines;
        for (const ListedStudy &study : studies) {
            images.push_back(std::atoi(study.images.c_str()));
            lines += study.line + "\n";
        }
        EXPECT_EQ(images, wholeStudies) << lines;
        const std::vector<std::string> left = WorkFilesIn(folder);
        EXPECT_TRUE(left.empty()) << left.size() << " work files outlived the listing, the first " << left.front();
    }

    // The fetch again, with room: every image of the studies once, listed whole.
    void ExpectFetchAgainWhole(const std::string &folder, const std::vector<std::string> &fetchArgs,
                               const std::vector<NodeStudy> &studies = {kMain})
    {
        const LocprobeResult again = RunLocprobe(m_location, fetchArgs);
        ASSERT_EQ(again.exitCode, 0) << again.all;
        EXPECT_EQ(FetchedInstances(folder), NodeInstances(studies));
        std::string failure;
        const std::vector<ListedStudy> listing = ListStudies(folder, m_settings->path(), &failure);
        ASSERT_TRUE(failure.empty()) << failure;
        std::size_t listed = 0;
        for (const ListedStudy &study : listing)
            listed += static_cast<std::size_t>(std::atoi(study.images.c_str()));
        EXPECT_EQ(listed, NodeInstances(studies).size());
        EXPECT_TRUE(WorkFilesIn(folder).empty());
    }

    // The location's transfer on a thread of this process, stopped through
    // its transfer status once some objects wait in work files: what it
    // threw, or "" when it returned.
    std::string TransferStoppedPartWay(const std::string &folder, int level, const std::vector<int> &rows)
    {
        CLocation location;
        EXPECT_TRUE(location.Read(m_location));
        CSelector selector(location, false);
        CMatch key = selector.CreateMatch();
        CMatchValue patient = key.GetField(1), studyId = key.GetField(3);
        patient.SetFromText(kPatient);
        studyId.SetFromText(kMain.id);
        key.SetField(1, patient);
        key.SetField(3, studyId);
        std::vector<CMatch> keys{key}, found;
        selector.Search(1, keys, found);
        for (int l = 2; l <= level; ++l) {
            keys.swap(found);
            found.clear();
            selector.Search(l, keys, found);
        }
        std::vector<CMatch> chosen;
        for (int r : rows)
            chosen.push_back(found.at(static_cast<std::size_t>(r)));
        std::string thrown;
        std::atomic<bool> ended{false};
        std::thread transfer([&] {
            try {
                selector.Transfer(chosen, folder.c_str());
            } catch (CBrondiException *e) {
                thrown = TextOf(e);
            }
            ended = true;
        });
        const bool started = WaitFor([&] { return WorkFilesIn(folder).size() >= 5 || ended; });
        selector.m_TransferStatus.RequestStop();
        transfer.join();
        EXPECT_TRUE(started) << "no object arrived";
        return thrown;
    }

    static std::unique_ptr<LoadedNode> s_node;
    std::unique_ptr<qrtest::TempDir> m_settings;
    std::string m_location;
};

std::unique_ptr<LoadedNode> PartialFetchDicomTest::s_node;

enum class Fault { DiskFull, Stop, Kill };

struct FaultCase {
    const char *name;
    Fault fault;
    int level;  // 1 the study row, 2 its series rows
    std::vector<int> rows;
};

TEST_F(PartialFetchDicomTest, AFetchEndedPartWayLeavesNoStudyAndTheFetchAgainBringsItWholeAndOnce)
{
    const FaultCase cases[] = {
        {"disk full, study row", Fault::DiskFull, 1, {0}},
        {"disk full, series rows", Fault::DiskFull, 2, {0, 1}},
        {"stopped, study row", Fault::Stop, 1, {0}},
        {"stopped, series rows", Fault::Stop, 2, {0, 1}},
        {"killed, study row", Fault::Kill, 1, {0}},
        // The first series is whole when the process dies: a series row
        // waits for the whole call, so it is no more listed than the rest.
        {"killed after the first series row", Fault::Kill, 2, {0, 1}},
    };
    std::string notChecked, refused;
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        qrtest::TempDir scratch;
        std::unique_ptr<SmallFileSystem> disk;
        std::string folder = scratch.sub("dest");
        if (c.fault == Fault::DiskFull) {
            // Room for fewer than half of the images.
            disk = std::make_unique<SmallFileSystem>(kImages * kImageBytes * 2 / 5);
            if (disk->MountingRefused()) {
                notChecked += std::string(notChecked.empty() ? "" : ", ") + c.name;
                refused = disk->Why();
                continue;
            }
            ASSERT_TRUE(disk->Mounted()) << disk->Why();
            folder = disk->Path();
        }
        if (c.fault == Fault::DiskFull) {
            const LocprobeResult r = RunLocprobe(m_location, FetchArgs(folder, c.level, c.rows));
            EXPECT_EQ(r.exitCode, 1) << r.all;
            EXPECT_NE(r.all.find("Cannot write image file: " + folder + "/NM."), std::string::npos) << r.all;
            EXPECT_NE(r.all.find("No space left on device"), std::string::npos) << r.all;
        } else if (c.fault == Fault::Stop) {
            const std::string thrown = TransferStoppedPartWay(folder, c.level, c.rows);
            EXPECT_NE(thrown.find("The move was stopped before every object arrived"), std::string::npos) << thrown;
        } else {
            const std::string dest = folder;
            const KilledRun run = RunLocprobeKilledWhen(m_location, FetchArgs(folder, c.level, c.rows), [&] {
                return WorkFilesIn(dest).size() >= (c.level == 1 ? 5u : kImagesPerSeries + 3u);
            });
            EXPECT_TRUE(run.killed) << "locprobe ended on its own with " << run.exitCode;
        }
        ExpectListed(folder);
        if (disk) {
            ASSERT_TRUE(disk->Grow(kImages * kImageBytes * 3)) << std::strerror(errno);
        }
        ExpectFetchAgainWhole(folder, FetchArgs(folder, c.level, c.rows));
    }
    if (!notChecked.empty())
        GTEST_SKIP() << "not checked: " << notChecked << " (" << refused << ")";
}

// One large multi-frame object killed while it arrives leaves nothing
// listed, and its work file goes with the next listing.
TEST_F(PartialFetchDicomTest, ALargeObjectKilledWhileItArrivesLeavesNothing)
{
    qrtest::TempDir scratch;
    const std::string folder = scratch.sub("dest");
    const KilledRun run =
        RunLocprobeKilledWhen(m_location, FetchArgs(folder, 1, {0}, {std::string("1=") + kLargePatient}),
                              [&] { return LargestWorkFile(folder) >= 8u << 20; });
    EXPECT_TRUE(run.killed) << "locprobe ended on its own with " << run.exitCode;
    ExpectListed(folder);
}

// A study row is a whole study, named as soon as it is in: a fetch of the
// patient's two studies that ends in the second keeps the first whole and
// listed, nothing of the second; fetched again, each comes once.
TEST_F(PartialFetchDicomTest, AStudyRowIsNamedWholeBeforeALaterOneFails)
{
    const std::vector<std::string> keys = {std::string("1=") + kPatient};
    const LocprobeResult found = RunLocprobe(m_location, {"search", "1", keys[0]});
    ASSERT_EQ(found.lines.size(), 2u) << found.all;
    const int small = JsonField(found.lines[0], "#9") == kSmall.uid ? 0 : 1;
    const std::vector<int> rows = {small, 1 - small};
    std::string notChecked;
    for (const Fault fault : {Fault::DiskFull, Fault::Kill}) {
        SCOPED_TRACE(fault == Fault::DiskFull ? "disk full" : "killed");
        qrtest::TempDir scratch;
        std::string folder = scratch.sub("dest");
        std::unique_ptr<SmallFileSystem> disk;
        if (fault == Fault::DiskFull) {
            disk = std::make_unique<SmallFileSystem>(kImages * kImageBytes * 2 / 5);
            if (disk->MountingRefused()) {
                notChecked = "a fetch of two studies into a disk that fills (" + disk->Why() + ")";
                continue;
            }
            ASSERT_TRUE(disk->Mounted()) << disk->Why();
            folder = disk->Path();
            const LocprobeResult r = RunLocprobe(m_location, FetchArgs(folder, 1, rows, keys));
            EXPECT_EQ(r.exitCode, 1) << r.all;
            EXPECT_NE(r.all.find("No space left on device"), std::string::npos) << r.all;
        } else {
            // Five objects waiting can only be the large study's.
            const KilledRun run = RunLocprobeKilledWhen(m_location, FetchArgs(folder, 1, rows, keys),
                                                        [&] { return WorkFilesIn(folder).size() >= 5; });
            EXPECT_TRUE(run.killed) << "locprobe ended on its own with " << run.exitCode;
        }
        ExpectListed(folder, {kSmall.imagesPerSeries});
        if (disk) {
            ASSERT_TRUE(disk->Grow(kImages * kImageBytes * 3)) << std::strerror(errno);
        }
        ExpectFetchAgainWhole(folder, FetchArgs(folder, 1, rows, keys), {kMain, kSmall});
    }
    if (!notChecked.empty())
        GTEST_SKIP() << "not checked: " << notChecked;
}

}  // namespace
