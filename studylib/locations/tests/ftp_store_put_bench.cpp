// A put of one large DICOM study through locprobe into an FTP study store on
// the test peer, beside zip, OpenSSL's DES and curl doing the same bytes.
// Prints one line per program with its time and the peak memory of it and
// its children, and fails when the put's peak passes 64 MB: the put stays
// flat in memory however large the study.  Times are reported, not judged.
//
//   ftp_store_put_bench [--mb N] [--put-only]
//     --mb N        the study's pixel data, N million bytes (default 262)
//     --put-only    the put and its memory bound alone, as the test runs it:
//                   the other programs' times are only reported, and mean
//                   nothing beside other tests, so they are not run
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "FtpServer.h"
#include "LibraryApp.h"
#include "process.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace {

const char kPassword[] = "Sesame 0pen";
const char kKeyHex[] = "0123456789ABCDEF";
constexpr long kPeakLimitKb = 64 * 1024;

struct Measured {
    int exit = -1;
    double seconds = 0;
    long peakKb = 0;  // the largest of the program and its children
};

// Runs the program with its output into logFile, timing it and taking its
// peak resident memory from the kernel's account of it (which counts this
// program's few megabytes too: the child starts as its copy).
Measured Run(const std::vector<std::string> &args, const std::string &logFile)
{
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Measured m;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return m;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.peakKb = usage.ru_maxrss;
    return m;
}

std::string Key(const std::string &name, const std::string &value)
{
    return std::string(32 - name.size(), ' ') + name + " := " + value + "\r\n";
}

// pydicom writes the header; the pixel data follow in chunks of 12-bit noise.
const char kMakeDicom[] = R"(
import sys, numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid, SecondaryCaptureImageStorage
path, frames = sys.argv[1], int(sys.argv[2])
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = SecondaryCaptureImageStorage
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
ds.PatientName, ds.PatientID, ds.StudyDate, ds.Modality = "Bench^Large", "BENCH-1", "20250611", "NM"
ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.StudyID = generate_uid(), generate_uid(), "1"
ds.StudyDescription = "Rest"
ds.Rows, ds.Columns, ds.NumberOfFrames = 512, 512, frames
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(path, write_like_original=False)
frame = 512 * 512 * 2
with open(path, "ab") as f:
    f.write(b"\xe0\x7f\x10\x00OW\x00\x00" + (frames * frame).to_bytes(4, "little"))
    rng = np.random.default_rng(7)
    for _ in range(frames):
        f.write(rng.integers(0, 4096, size=frame // 2, dtype=np.uint16).tobytes())
)";

void Line(const char *what, const Measured &m)
{
    std::printf("%-34s %8.2f s  peak %7.1f MB  exit %d\n", what, m.seconds, m.peakKb / 1024.0, m.exit);
}

// The same bytes through programs nobody here wrote: zip, OpenSSL's DES and
// curl's upload, timed beside the put.
void RunReferences(const std::string &study, int port, const Measured &put, const TempFolder &temp,
                   const std::string &log)
{
    const std::string zipped = temp.file("ref.zip"), enciphered = temp.file("ref.enc");
    const Measured zip = Run({proc::find_in_path("zip"), "-q", zipped, study}, log);
    Line("zip", zip);
    const Measured cipher = Run({proc::find_in_path("openssl"), "enc", "-des-ecb", "-provider", "legacy", "-provider",
                                 "default", "-K", kKeyHex, "-in", zipped, "-out", enciphered},
                                log);
    Line("openssl enc -des-ecb", cipher);
    const Measured upload =
        Run({proc::find_in_path("curl"), "-s", "-S", "-P", "-", "-T", enciphered, "-u", std::string("carol:") + kPassword,
             "ftp://127.0.0.1:" + std::to_string(port) + "/studies/ref.enc"},
            log);
    Line("curl upload (active)", upload);
    const double together = zip.seconds + cipher.seconds + upload.seconds;
    std::printf("put / (zip + openssl + curl) = %.2f / %.2f = %.2f\n", put.seconds, together,
                together > 0 ? put.seconds / together : 0.0);
    if (zip.exit != 0 || cipher.exit != 0 || upload.exit != 0)
        std::printf("note: a reference program failed; its time means nothing\n");
}

}  // namespace

int main(int argc, char **argv)
{
    long mb = 262;
    bool putOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) {
            mb = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--put-only") == 0) {
            putOnly = true;
        } else {
            std::fprintf(stderr, "usage: ftp_store_put_bench [--mb N] [--put-only]\n");
            return 2;
        }
    }
    if (mb < 1)
        mb = 1;
    const long frames = std::max(1L, (mb * 1000000 + 262143) / 524288);

    TempFolder temp("ftp_store_put_bench");
    const fs::path root = temp.path() / "root", work = temp.path() / "work";
    fs::create_directories(root / "studies" / "brondi_srvr");
    fs::create_directories(work);
    WriteText((root / "studies" / "brondi_srvr" / "Brondi.cookie").string(), "Brondi\n\r");
    ::setenv("QTX_SETTINGS_DIR", temp.file("settings").c_str(), 1);
    if (!LibraryApp().WriteProfileString("Network", "Study Store Key", kKeyHex)
        || !LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "TempDir", work.c_str())) {
        std::fprintf(stderr, "cannot write the settings\n");
        return 1;
    }
    const std::string study = temp.file("study.dcm"), log = temp.file("log.txt");
    Measured made = Run({"/usr/bin/python3", "-c", kMakeDicom, study, std::to_string(frames)}, log);
    if (made.exit != 0) {
        std::fprintf(stderr, "the study could not be made:\n%s\n", ReadText(log).c_str());
        return 1;
    }
    std::printf("study: %ld frames of 512x512x16, %.1f MB\n", frames, fs::file_size(study) / 1e6);

    FtpServerProcess server(root.string(), "carol", kPassword, FTPD_PEER_SCRIPT);
    WriteText(temp.file("store.loc"),
              Key("location saver", "") + Key("location name", "bench store")
                  + Key("connection type", "Brondi FTP Server") + Key("host name", "127.0.0.1")
                  + Key("port number", std::to_string(server.port())) + Key("user", "carol")
                  + Key("password", kPassword) + Key("path", "studies") + Key("end of location saver", ""));

    const Measured put = Run({LOCPROBE_PATH, temp.file("store.loc"), "put", study}, log);
    Line("locprobe put (zip, cipher, upload)", put);
    const fs::path stored = root / "studies" / "brondi_srvr" / "Brondi_0000.qvz";
    if (put.exit != 0 || !fs::exists(stored)) {
        std::fprintf(stderr, "the put failed:\n%s\n", ReadText(log).c_str());
        return 1;
    }

    if (!putOnly)
        RunReferences(study, server.port(), put, temp, log);

    if (put.peakKb > kPeakLimitKb) {
        std::printf("FAIL: the put's peak memory %.1f MB is above %ld MB\n", put.peakKb / 1024.0, kPeakLimitKb / 1024);
        return 1;
    }
    return 0;
}
