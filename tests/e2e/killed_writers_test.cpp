// Every writer that keeps a work file or a scratch folder in a user's folder
// (a study folder, the settings, beside a user's output), killed while that
// work exists, then one read of the folder by its next reader: the work is
// gone, nothing else in the folder changed (a user's file whose name merely
// looks like the library's included), and the output is the old one whole or
// the new one whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Encryption.h"
#include "FaultWalk.h"
#include "FileSteps.h"
#include "PtDirBase.h"
#include "Registry.h"
#include "TestFolder.h"
#include "WriterNames.h"
#include "avifile.h"
#include "cryptoapi.h"
#include "support/ZipFiles.h"

namespace {

using fileio::testing::FileText;
using fileio::testing::NamesIn;
using fileio::testing::TestFolder;
using fileio::testing::WriteText;

// Every name in a folder and its sub-folders with what it holds: a file's
// bytes, a link's target, "/" for a folder.
using Snapshot = std::map<std::string, std::string>;

// varying: a name ending that marks files whose bytes differ run to run
// (fresh keys); only their presence counts.
Snapshot Take(const std::string &folder, const char *varying)
{
    Snapshot snapshot;
    for (const std::string &name : NamesIn(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (name.back() == '/' || ::lstat(path.c_str(), &st) != 0) {
            snapshot[name] = "/";
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
            snapshot[name] = "-> " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        } else if (varying && name.size() >= std::strlen(varying)
                   && name.compare(name.size() - std::strlen(varying), std::string::npos, varying) == 0) {
            snapshot[name] = "(varies)";
        } else {
            snapshot[name] = FileText(path);
        }
    }
    return snapshot;
}

bool HoldsWork(const std::string &folder)
{
    for (const std::string &name : NamesIn(folder)) {
        const std::string bare = fileio::FileNameOf(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
        if (fileio::IsWritersWorkFile(bare))
            return true;
    }
    return false;
}

// Waits (for file events, up to a minute) until the library's work shows in folder.
bool WaitForWork(const std::string &folder)
{
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool seen = false;
    while (!(seen = HoldsWork(folder)) && std::chrono::steady_clock::now() < deadline) {
        pollfd events{watch, POLLIN, 0};
        if (::poll(&events, 1, 1000) > 0) {
            char buffer[4096];
            while (::read(watch, buffer, sizeof buffer) > 0) {
            }
        }
    }
    ::close(watch);
    return seen;
}

// A writer's table row.  Its folder is where the writer's work lies; prepare
// puts the old output there (and a user's files named like the library's
// work), write is the writer, read the folder's next reader (what it saw).
struct WriterRow {
    const char *writer;
    std::function<void(const std::string &folder)> prepare, write;
    std::function<std::string(const std::string &folder)> read;
    // Stops the writer part way while its work exists, as a kill would;
    // empty: a kill at each of its file steps in turn (the fault seam).
    std::function<void(const std::string &folder)> killMidWrite;
    const char *varying;
};

// A small movie through the AVIFile calls.
void WriteMovie(const std::string &path, int frames)
{
    avi::PAVIFILE file = nullptr;
    avi::PAVISTREAM video = nullptr;
    ASSERT_EQ(avi::AVIFileOpen(&file, path.c_str(), avi::OF_WRITE | avi::OF_CREATE), 0);
    avi::AVISTREAMINFO info{};
    info.fccType = avi::streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 10;
    ASSERT_EQ(avi::AVIFileCreateStream(file, &video, &info), 0);
    avi::BITMAPINFOHEADER format{40, 4, 2, 1, 24, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(avi::AVIStreamSetFormat(video, 0, &format, sizeof format), 0);
    std::vector<uint8_t> rows(4 * 2 * 3);
    for (int i = 0; i < frames; ++i) {
        rows.assign(rows.size(), static_cast<uint8_t>(i * 40));
        ASSERT_EQ(avi::AVIStreamWrite(video, i, 1, rows.data(), static_cast<int32_t>(rows.size()), avi::AVIIF_KEYFRAME),
                  0);
    }
    avi::AVIStreamRelease(video);
    avi::AVIFileRelease(file);
}

void SetValue(const char *value)
{
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_CURRENT_USER, "Software\\Tolvane\\Killed", 0, &key), win::ERROR_SUCCESS);
    EXPECT_EQ(win::RegSetValueEx(key, "Value", win::REG_SZ, reinterpret_cast<const win::BYTE *>(value),
                                 static_cast<win::DWORD>(std::strlen(value) + 1)),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
}

void AddKeyPair(crypto::ALG_ID spec)
{
    crypto::HCRYPTPROV provider = nullptr;
    crypto::HCRYPTKEY pair = nullptr;
    ASSERT_TRUE(crypto::CryptAcquireContext(&provider, nullptr, nullptr, crypto::PROV_RSA_FULL, 0)
                || crypto::CryptAcquireContext(&provider, nullptr, nullptr, crypto::PROV_RSA_FULL,
                                               crypto::CRYPT_NEWKEYSET));
    if (crypto::CryptGenKey(provider, spec, 0, &pair))
        crypto::CryptDestroyKey(pair);
    crypto::CryptReleaseContext(provider, 0);
}

// Which key pairs the user's container holds.
std::string KeyPairsFound()
{
    crypto::HCRYPTPROV provider = nullptr;
    if (!crypto::CryptAcquireContext(&provider, nullptr, nullptr, crypto::PROV_RSA_FULL, 0))
        return "no container";
    std::string found;
    for (const crypto::ALG_ID spec : {crypto::AT_SIGNATURE, crypto::AT_KEYEXCHANGE}) {
        crypto::HCRYPTKEY pair = nullptr;
        const bool held = crypto::CryptGetUserKey(provider, spec, &pair);
        if (held)
            crypto::CryptDestroyKey(pair);
        found += held ? "held " : "none ";
    }
    crypto::CryptReleaseContext(provider, 0);
    return found;
}

class KilledWriters : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("QTX_SETTINGS_DIR", settings.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    TestFolder settings, fixtures, pipes;
};

}  // namespace

TEST_F(KilledWriters, TheNextReaderClearsTheWorkAndTheOutputIsWhole)
{
    // One archive for every unpacking, zipped once.
    WriteText(fixtures / "a.txt", "first member");
    WriteText(fixtures / "b.txt", "second member");
    const std::string archive = fixtures / "x.qvz";
    ASSERT_TRUE(ZipFiles(archive, {fixtures / "a.txt", fixtures / "b.txt"}));
    const std::string archiveBytes = FileText(archive);
    const std::string settingsRoot = settings.Path();
    const std::string fifo = pipes / "source";

    const WriterRow rows[] = {
        {"a scan unpacking a study archive",
         [&](const std::string &folder) {
             WriteText(folder + "/x.qvz", archiveBytes);
             // Named like scratch folders, but no writer of ours made them.
             ASSERT_EQ(::mkdir((folder + "/.qvz-unpack-Ab12Cd").c_str(), 0700), 0);
             WriteText(folder + "/.qvz-unpack-Ab12Cd/a.txt", "the user's");
             WriteText(folder + "/.x.qvz~qtx.scratch", "the user's");
         },
         [](const std::string &folder) {
             CPtDirBase dir;
             dir.ScanDir(folder.c_str(), "", 1);
         },
         [](const std::string &folder) {
             CPtDirBase dir;
             EXPECT_EQ(dir.ScanDir(folder.c_str(), "", 1), 0);
             return std::to_string(dir.GetNumStudies()) + " studies";
         },
         {}, nullptr},
        {"the AVI writer",
         [](const std::string &folder) {
             WriteText(folder + "/movie.avi", "the old movie");
             WriteText(folder + "/.movie.avi.partial-Ab12Cd", "the user's");
             WriteText(folder + "/.movie.avi~qtx.tmp", "the user's");
         },
         [](const std::string &folder) { WriteMovie(folder + "/movie.avi", 3); },
         [](const std::string &folder) {
             WriteMovie(folder + "/next.avi", 1);
             return std::string();
         },
         {}, nullptr},
        {"a registry value write",
         [](const std::string &folder) {
             SetValue("old");
             WriteText(folder + "/Software/Tolvane/Killed/.values.Ab12Cd", "the user's");
         },
         [](const std::string &) { SetValue("new"); },
         [](const std::string &) {
             win::HKEY key = nullptr;
             if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "Software\\Tolvane\\Killed", 0, 0, &key)
                 != win::ERROR_SUCCESS)
                 return std::string("no key");
             char text[16] = {};
             win::DWORD size = sizeof text;
             EXPECT_EQ(win::RegQueryValueEx(key, "Value", nullptr, reinterpret_cast<win::BYTE *>(text), &size),
                       win::ERROR_SUCCESS);
             win::RegCloseKey(key);
             return std::string(text);
         },
         {}, nullptr},
        {"the encryption writer",
         [](const std::string &folder) {
             WriteText(folder + "/data.enc", "the old cipher text");
             WriteText(folder + "/data.enc.Ab12Cd", "the user's");
         },
         [&](const std::string &folder) {
             Encryption e("pw", nullptr, 1);
             const std::string plain(1000, 'p');
             EXPECT_TRUE(e.encryptBuffer2File(reinterpret_cast<const uint8_t *>(plain.data()),
                                              static_cast<uint32_t>(plain.size()), (folder + "/data.enc").c_str()));
         },
         [](const std::string &folder) {
             Encryption e("pw", nullptr, 1);
             EXPECT_TRUE(e.encryptBuffer2File(reinterpret_cast<const uint8_t *>("next"), 4,
                                              (folder + "/next.enc").c_str()));
             return std::string();
         },
         // Its code lies in a module of its own, out of the test's fault seam:
         // it is killed for real while it waits for its source's bytes.
         [&](const std::string &folder) {
             ::unlink(fifo.c_str());
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             const pid_t child = ::fork();
             if (child == 0) {
                 Encryption e("pw", nullptr, 1);
                 e.encryptFile2File(fifo.c_str(), (folder + "/data.enc").c_str());
                 ::_exit(0);
             }
             const int source = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
             EXPECT_EQ(::write(source, "some", 4), 4);
             EXPECT_TRUE(WaitForWork(folder));
             ::kill(child, SIGKILL);
             int status = 0;
             ::waitpid(child, &status, 0);
             ::close(source);
         },
         nullptr},
        {"the key container's writer",
         [](const std::string &folder) {
             AddKeyPair(crypto::AT_SIGNATURE);
             for (const std::string &name : NamesIn(folder + "/CryptoKeys"))
                 WriteText(folder + "/CryptoKeys/" + name + ".new", "the user's");
         },
         [](const std::string &) { AddKeyPair(crypto::AT_KEYEXCHANGE); },
         [](const std::string &) { return KeyPairsFound(); }, {}, ".pem"},
    };

    for (const WriterRow &row : rows) {
        SCOPED_TRACE(row.writer);
        TestFolder studies;
        // The registry's and the key container's folder is the settings root.
        const std::string writer = row.writer;
        const bool inSettings = writer.find("registry") != std::string::npos || writer.find("key") != std::string::npos;
        const std::string folder = inSettings ? settingsRoot : studies.Path();
        const auto fresh = [&] {
            fileio::testing::RemoveTree(folder);
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            row.prepare(folder);
        };
        // What the next reader finds when the writer did not run, and when it ran whole.
        const auto readAndTake = [&] {
            const std::string seen = row.read(folder);
            Snapshot snapshot = Take(folder, row.varying);
            snapshot["(the reader saw)"] = seen;
            return snapshot;
        };
        fresh();
        const Snapshot old = readAndTake();
        fresh();
        row.write(folder);
        const Snapshot written = readAndTake();
        ASSERT_FALSE(HoldsWork(folder));

        int killsWithWork = 0;
        const auto check = [&](long n) {
            SCOPED_TRACE("killed before step " + std::to_string(n));
            killsWithWork += HoldsWork(folder) ? 1 : 0;
            const Snapshot now = readAndTake();
            EXPECT_FALSE(HoldsWork(folder));
            EXPECT_TRUE(now == old || now == written);
        };
        if (row.killMidWrite) {
            fresh();
            row.killMidWrite(folder);
            check(0);
        } else {
            const long steps = fileio::testing::WalkKills(fresh, [&] { row.write(folder); },
                                                          [&](long n, bool killed) {
                                                              if (killed)
                                                                  check(n);
                                                          });
            EXPECT_GT(steps, 0);
        }
        EXPECT_GT(killsWithWork, 0) << "no kill met the writer's work";
    }
}
