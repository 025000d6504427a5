/*
 * Runs DICOM command-line programs as child processes and makes and reads the files they exchange.
 * Spawn starts each process, either for Child, which keeps a server running until it is stopped,
 * or for Run, which waits for the end and gathers output, time and peak memory. QrNode writes a
 * configuration, starts dcmqrscp through Child and waits for its port, after which Load and
 * FindscuAnswers can reach it through Run. WriteDicom and ReadDicom share one form of data, a map
 * from tag text to value text, so what was stored and what was answered can be compared directly.
 */
#include "qr_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

// POSIX leaves this declaration to the program; Spawn passes it on so that children inherit the
// environment.
extern char **environ;

namespace qrtest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TempDir::TempDir()
{
    // mkdtemp overwrites the six X in place, so it needs a writable buffer. If it fails, m_path is
    // not set here.
    std::string pattern = (fs::temp_directory_path() / "qrtestXXXXXX").string();
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error_code, remove_all reports a file system error there instead of throwing, which
    // in a destructor would end the program.
    std::error_code ec;
    if (!m_path.empty())
        fs::remove_all(m_path, ec);
}

std::string TempDir::sub(const std::string &name) const
{
    // A folder that exists already is no error, so asking for the same name twice gives the same
    // folder.
    const std::string p = m_path + "/" + name;
    fs::create_directories(p);
    return p;
}

namespace {

// The first port of the kernel's range for the local ends of outgoing
// connections (32768 unless the machine says otherwise).
int FirstEphemeralPort()
{
    // The file holds the low and the high end of the range and only the low one is read. If it
    // cannot be opened or parsed, the extraction fails and the fallback is used.
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > 0 ? low : 32768;
}

// An IPv4 address (host in host byte order) and port.
sockaddr_in Address(std::uint32_t host, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // INADDR_ANY and INADDR_LOOPBACK are constants in host byte order, so they can be passed in as
    // they are and are turned round here.
    addr.sin_addr.s_addr = htonl(host);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// True when a listener could bind the port on every address now (no
// address reuse: a port another socket holds in any state is refused).
bool Bindable(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in addr = Address(INADDR_ANY, port);
    const bool ok = bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    // The probe has to let go of the port, or the receiver it is meant for could not bind it.
    close(s);
    return ok;
}

// A port the kernel picks: free now, but from the range that outgoing
// connections draw their local ports from.
int KernelPickedPort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 asks the kernel to choose, and getsockname then tells which port it chose. If bind
    // fails, the result is 0.
    sockaddr_in addr = Address(INADDR_LOOPBACK, 0);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    close(s);
    return port;
}

}  // namespace

int FreeLoopbackPort()
{
    // Below the kernel's ephemeral range: a receive port is written into a
    // setting and bound again and again for a while, and a port of that range
    // may meanwhile become the local end of any outgoing connection on the
    // machine, which then makes the receiver's listen fail.  A random start
    // keeps tests running at once apart.
    const int low = 10000, high = FirstEphemeralPort() - 1;
    // With the usual start of 32768, high is 32767 and there is ample room. A range starting at
    // 1024 gives high 1023, nothing is left above low, and the kernel has to pick.
    if (high - low < 1000)
        return KernelPickedPort();
    // Static, so that later calls go on with the sequence. The process id is mixed in to part
    // processes even where random_device gives them equal values.
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random);
        if (Bindable(port))
            return port;
    }
    return KernelPickedPort();
}

// Polls by connecting, so success means that something really accepts connections there. The
// server sees each successful probe as a connection closed at once. A timeout of 0 returns false
// without a try.
bool WaitForPort(int port, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        // A new socket for each try, because the state of a socket is unspecified after a failed
        // connect.
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = Address(INADDR_LOOPBACK, port);
        const bool up = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(s);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

namespace {

// The pointers lead into the strings of args, which must outlive the result. The closing null is
// what ends the list for posix_spawn.
std::vector<char *> Argv(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Returns the process id, or -1 if the start failed. args must begin with the program's path,
// since posix_spawn does not search PATH; FindProgram supplies it. Standard input is /dev/null, so
// a program that reads it meets the end of file instead of waiting. An empty file name discards
// that output.
pid_t Spawn(const std::vector<std::string> &args, const std::string &outFile, const std::string &errFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    std::vector<char *> argv = Argv(args);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string ReadWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// An earlier child is stopped first, so one Child holds at most one process. Errors go to a file
// of their own, as two separate openings of one log would write over each other. True means only
// that the process was started; readiness needs WaitForPort.
bool Child::Start(const std::vector<std::string> &args, const std::string &logFile)
{
    Stop();
    m_pid = Spawn(args, logFile, logFile.empty() ? "" : logFile + ".err");
    return m_pid > 0;
}

void Child::Stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    // waitpid gives 0 only while the child still runs. Its end, or an error, leaves the loop.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            kill(m_pid, SIGKILL);
            // SIGKILL cannot be ignored, so this wait may block; it also clears the zombie away.
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Forgetting the id keeps a second Stop from signalling a process that has since been given
    // the same number.
    m_pid = -1;
}

// Output goes to files rather than pipes, so a program that prints a lot cannot block on a full
// pipe while this loop only waits. A program that does not start, is ended by a signal or runs out
// of time keeps the exitCode a RunResult begins with.
RunResult Run(const std::vector<std::string> &args, int timeoutMs)
{
    RunResult r;
    TempDir io;
    const std::string out = io.path() + "/out", err = io.path() + "/err";
    const auto start = Clock::now();
    const pid_t pid = Spawn(args, out, err);
    if (pid <= 0)
        return r;
    int status = 0;
    const auto end = start + std::chrono::milliseconds(timeoutMs);
    bool done = false;
    struct rusage usage {};
    while (!done) {
        // wait4 also hands back the resource use of this one child; getrusage would mix in the
        // other children already waited for.
        const pid_t w = wait4(pid, &status, WNOHANG, &usage);
        if (w == pid) {
            done = true;
        } else if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // Marks the timeout, so that no exit code is read from the status below.
            status = -1;
            done = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The end is noticed by polling, so the time can be longer than the real run by about one
    // pause of 5 ms.
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peakKb = usage.ru_maxrss;
    if (status != -1 && WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    // Both files must be read before io goes out of scope and removes its folder.
    r.out = ReadWhole(out);
    r.err = ReadWhole(err);
    return r;
}

// Returns the first executable match in the order of PATH, or an empty string if there is none.
std::string FindProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

QrNode::QrNode(const std::string &folder, const std::vector<MoveDestination> &destinations, int port,
               const std::vector<std::string> &options)
{
    const std::string db = folder + "/db";
    fs::create_directories(db);
    // A port of 0 or less asks for a free one; the choice is kept in m_port for the configuration,
    // the command line and Load.
    m_port = port > 0 ? port : FreeLoopbackPort();
    const std::string config = folder + "/dcmqrscp.cfg";
    std::ofstream cfg(config);
    cfg << "NetworkTCPPort  = " << m_port << "\n"
        << "MaxPDUSize      = 16384\n"
        << "MaxAssociations = 32\n"
        << "HostTable BEGIN\n";
    // The destinations become dest0, dest1 and so on, all on the loopback address, so a move can
    // only be sent to receivers on this machine.
    for (size_t i = 0; i < destinations.size(); ++i)
        cfg << "dest" << i << " = (" << destinations[i].aeTitle << ", 127.0.0.1, " << destinations[i].port << ")\n";
    cfg << "HostTable END\n"
        << "VendorTable BEGIN\nVendorTable END\n"
        << "AETable BEGIN\n"
        << "STORAGE " << db << " RW (500, 1024mb) ANY\n"
        << "AETable END\n";
    // Closing flushes the text to disk; the server must not start on a half-written configuration.
    cfg.close();
    const std::string program = FindProgram("dcmqrscp");
    if (program.empty())
        return;
    std::vector<std::string> args = {program, "-c", config};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(std::to_string(m_port));
    // The node counts as started only once its port answers, so a server that exits at once over a
    // bad option gives false after the wait.
    m_ok = m_child.Start(args, folder + "/dcmqrscp.log") &&
           WaitForPort(m_port, kServerStartMs);
}

bool QrNode::Load(const std::vector<std::string> &files)
{
    // All files go in one storescu run, and the result is true only if it ends with 0 within a
    // minute.
    std::vector<std::string> args = {FindProgram("storescu"), "-aec", "STORAGE", "127.0.0.1",
                                     std::to_string(m_port)};
    args.insert(args.end(), files.begin(), files.end());
    return Run(args, 60000).exitCode == 0;
}

namespace {

DcmTagKey ParseTag(const std::string &text)
{
    unsigned g = 0, e = 0;
    // Both halves are hexadecimal: "0008,0016" gives group 0x0008 and element 0x0016. Text that
    // does not match leaves 0 in the half not read.
    std::sscanf(text.c_str(), "%x,%x", &g, &e);
    return DcmTagKey(static_cast<Uint16>(g), static_cast<Uint16>(e));
}

std::string TagText(const DcmTagKey &key)
{
    char text[16];
    // The digits come out in lower case, so a map from ReadDicom must be asked for "7fe0,0010",
    // not "7FE0,0010".
    std::snprintf(text, sizeof text, "%04x,%04x", key.getGroup(), key.getElement());
    return text;
}

}  // namespace

bool WriteDicom(const std::string &path, const Attributes &attributes)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    // A class given by the caller wins. Some class has to be there, because the file's meta header
    // takes it from the data set on saving.
    if (!attributes.count("0008,0016"))
        ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    for (const auto &[tag, value] : attributes) {
        const DcmTagKey key = ParseTag(tag);
        if (key == DCM_Rows || key == DCM_Columns)
            ds->putAndInsertUint16(key, static_cast<Uint16>(std::atoi(value.c_str())));
        else
            ds->putAndInsertString(key, value.c_str());
    }
    return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// DCMTK writes only the header and the pixel data are appended by hand, so a file of gigabytes
// needs no more memory than one frame.
bool WriteMultiFrameNM(const std::string &path, int frames, const Attributes &attributes)
{
    constexpr unsigned kSide = 256;
    constexpr std::uint32_t kFrameBytes = kSide * kSide * 2;
    // A frame is 131072 bytes. 32767 frames make 4294836224 and fit the 32-bit length; 32768 make
    // exactly 2^32 and are refused. The product is taken in 64 bits, as in 32 it would wrap to 0
    // and pass.
    if (frames < 1 || static_cast<std::uint64_t>(frames) * kFrameBytes >= 0xFFFFFFFFull)
        return false;
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_NuclearMedicineImageStorage);
    ds->putAndInsertString(DCM_Modality, "NM");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    ds->putAndInsertUint16(DCM_Rows, kSide);
    ds->putAndInsertUint16(DCM_Columns, kSide);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // Set after the defaults, so a caller can replace the modality, for one. Rows, columns and
    // frame count must stay as they are to match the appended bytes, and no tag may sort after the
    // pixel data.
    for (const auto &[tag, value] : attributes)
        ds->putAndInsertString(ParseTag(tag), value.c_str());
    // Explicit little endian has to match the element header written below, and without padding
    // nothing stands between the data set and the append.
    if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_withoutGL, EPD_withoutPadding)
            .bad())
        return false;
    // The pixel data come last in the data set: appended frame by frame.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const std::uint32_t length = static_cast<std::uint32_t>(frames) * kFrameBytes;
    // OW takes two reserved bytes and then a 32-bit length, low byte first: two frames are 262144
    // bytes, 0x00040000, written 00 00 04 00.
    const unsigned char head[12] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, static_cast<unsigned char>(length),
                                    static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length >> 16),
                                    static_cast<unsigned char>(length >> 24)};
    out.write(reinterpret_cast<const char *>(head), sizeof head);
    std::vector<char> frame(kFrameBytes);
    for (int f = 0; f < frames; ++f) {
        // A computed pattern gives the same bytes on each call, and the frame number shifts it so
        // that neighbouring frames differ. Frame 1 begins with 7, then (31 + 7) >> 3 = 4.
        for (std::uint32_t i = 0; i < kFrameBytes; ++i)
            frame[i] = static_cast<char>((i * 31 + static_cast<std::uint32_t>(f) * 7) >> (i & 1 ? 3 : 0));
        out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
    // Flushing first brings out write errors still held back by the buffer, such as a full disk.
    return static_cast<bool>(out.flush());
}

Attributes ReadDicom(const std::string &path)
{
    Attributes a;
    DcmFileFormat file;
    // A file that cannot be loaded gives an empty map.
    if (file.loadFile(path.c_str()).bad())
        return a;
    DcmDataset *ds = file.getDataset();
    // Only the top level is walked. A sequence is entered with an empty value, which shows that it
    // is present but not what it holds.
    for (unsigned long i = 0; i < ds->card(); ++i) {
        DcmElement *e = ds->getElement(i);
        OFString value;
        if (e->ident() == EVR_US) {
            Uint16 v = 0;
            // Only the first number is taken; an element without a value stays an empty string.
            if (e->getLength() > 0 && e->getUint16(v, 0).good())
                value = std::to_string(v).c_str();
        } else if (e->ident() != EVR_SQ) {
            // Several values come as one text, joined by backslashes.
            e->getOFStringArray(value);
        }
        a[TagText(e->getTag())] = value.c_str();
    }
    return a;
}

std::vector<Attributes> FindscuAnswers(int port, const std::string &model, const std::vector<std::string> &keys,
                                       const std::string &workFolder)
{
    const std::string out = workFolder + "/findscu";
    std::error_code ec;
    // Answers left by an earlier query in the same work folder would otherwise be counted again.
    fs::remove_all(out, ec);
    fs::create_directories(out);
    std::vector<std::string> args = {FindProgram("findscu"), model, "-aec", "STORAGE", "-X", "-od", out};
    for (const std::string &k : keys) {
        args.push_back("-k");
        args.push_back(k);
    }
    args.push_back("127.0.0.1");
    args.push_back(std::to_string(port));
    // The exit code is not looked at: the answers are whatever files findscu has written, and none
    // gives an empty list.
    Run(args, 60000);
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(out))
        files.push_back(entry.path().string());
    // directory_iterator promises no order, hence the sort.
    std::sort(files.begin(), files.end());  // rsp0001.dcm, rsp0002.dcm, ...: arrival order
    std::vector<Attributes> answers;
    for (const std::string &f : files)
        answers.push_back(ReadDicom(f));
    return answers;
}

std::vector<std::string> SplitAnswers(const std::string &out)
{
    // There is one answer from the start, so text without a separator gives one, and empty text
    // one empty answer. "a", "--then", "b" on three lines give "a\n" and "b\n".
    std::vector<std::string> answers(1);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "--then")
            answers.emplace_back();
        else
            answers.back() += line + "\n";
    }
    return answers;
}

// Reads one flat object per line and keeps each value as text: {"a":"x","n":5} gives a = x and n =
// 5. Nested objects and arrays are not understood.
std::vector<std::map<std::string, std::string>> ParseJsonLines(const std::string &text)
{
    std::vector<std::map<std::string, std::string>> rows;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> row;
        size_t i = 0;
        // Works on the shared position i: finds the next quote from there, undoes the escapes and
        // leaves i just past the closing quote. False means the line has no more strings, which
        // ends the loop over keys.
        auto readString = [&](std::string &s) {
            s.clear();
            i = line.find('"', i);
            if (i == std::string::npos)
                return false;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                    const char c = line[i];
                    s += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
                } else {
                    s += line[i];
                }
            }
            ++i;
            return true;
        };
        std::string key, value;
        while (readString(key)) {
            const size_t colon = line.find(':', i);
            size_t j = colon + 1;
            while (j < line.size() && line[j] == ' ')
                ++j;
            if (j < line.size() && line[j] == '"') {
                i = j;
                readString(value);
            } else {
                // A number, true, false or null runs to the next comma or brace. If neither
                // follows, the rest of the line is taken and i becomes npos, so the next search
                // for a key fails.
                const size_t endv = line.find_first_of(",}", j);
                value = line.substr(j, endv - j);
                i = endv;
            }
            row[key] = value;
        }
        // Blank lines and empty objects add no row, so row numbers count only lines with at least
        // one key.
        if (!row.empty())
            rows.push_back(row);
    }
    return rows;
}

}  // namespace qrtest
