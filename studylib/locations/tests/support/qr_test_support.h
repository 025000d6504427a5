// Helpers of the network client's tests: temporary folders, free loopback
// ports, child programs started and stopped by process id, a dcmqrscp node
// with a configuration written by the test, and DICOM files made with DCMTK.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qrtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return m_path; }
    std::string sub(const std::string &name) const;  // made when missing

private:
    std::string m_path;
};

// A port free on every address, outside the range the kernel gives the local
// ends of outgoing connections.
int FreeLoopbackPort();
// True once something accepts TCP connections on the loopback port.
bool WaitForPort(int port, int timeoutMs);
// How long a peer or node program may take to listen: a sanitized program
// starting on a busy machine may take over 10 s.
constexpr int kServerStartMs = 60000;

// A program running in the background until Stop (or destruction).
class Child {
public:
    Child() = default;
    ~Child() { Stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // args[0] is the program path; output goes to logFile (or /dev/null).
    bool Start(const std::vector<std::string> &args, const std::string &logFile = "");
    void Stop();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

struct RunResult {
    int exitCode = -1;  // -1: did not exit normally (killed after the time limit)
    std::string out;
    std::string err;
    double seconds = 0;
    long peakKb = 0;  // the program's peak resident memory
};
RunResult Run(const std::vector<std::string> &args, int timeoutMs = 60000);

// Path of a program in PATH, or empty.
std::string FindProgram(const std::string &name);

// A C-MOVE destination of the node: AE title and loopback port.
struct MoveDestination {
    std::string aeTitle;
    int port = 0;
};

// dcmqrscp in its default forking mode, one storage area under AE "STORAGE".
class QrNode {
public:
    // port 0: a free loopback port; options go to dcmqrscp before the port.
    explicit QrNode(const std::string &folder, const std::vector<MoveDestination> &destinations = {},
                    int port = 0, const std::vector<std::string> &options = {});
    ~QrNode() { m_child.Stop(); }
    bool ok() const { return m_ok; }
    int port() const { return m_port; }
    pid_t pid() const { return m_child.pid(); }
    void Stop() { m_child.Stop(); }
    // Stores the files with storescu; true when it succeeded.
    bool Load(const std::vector<std::string> &files);

private:
    Child m_child;
    int m_port = 0;
    bool m_ok = false;
};

// One DICOM object: tag "gggg,eeee" -> value text (dictionary VR).
using Attributes = std::map<std::string, std::string>;
// Writes a Part 10 file (secondary capture unless (0008,0016) is given).
bool WriteDicom(const std::string &path, const Attributes &attributes);
// A multi-frame NM object of frames x 256 x 256 16-bit pixels whose values
// depend on their place, with the given attributes; the pixel data are
// streamed to the file, so that an object of hundreds of MB costs no memory.
bool WriteMultiFrameNM(const std::string &path, int frames, const Attributes &attributes);
// Reads the top-level elements' text values of a file.
Attributes ReadDicom(const std::string &path);

// findscu's answers, in order, for the given model ("-P" or "-S") and keys
// ("gggg,eeee" or "gggg,eeee=value").
std::vector<Attributes> FindscuAnswers(int port, const std::string &model, const std::vector<std::string> &keys,
                                       const std::string &workFolder);

// The lines qrprobe printed, each a flat JSON object of texts, as maps.
// qrprobe's output of commands joined by --then: each command's answers, in
// order (the lines between its "--then" separators).
std::vector<std::string> SplitAnswers(const std::string &out);

std::vector<std::map<std::string, std::string>> ParseJsonLines(const std::string &text);

}  // namespace qrtest
