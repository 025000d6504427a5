// Test stand-ins for outside programs (a mail or open program, a send
// queue, a user's button program), written as Python programs so that no
// shell runs: the library starts one and the test reads what it recorded.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace proc_testing {

// A Python expression that gives text back byte for byte, whatever it holds
// (quotes, spaces, "$(...)", bytes that are not UTF-8).  The program
// imports os, as WritePythonProgram's do.
inline std::string PythonText(const std::string &text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out = "os.fsdecode(b'";
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + "')";
}

// Writes an executable Python program at path: os and sys imported, then body.
inline void WritePythonProgram(const std::string &path, const std::string &body)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/usr/bin/python3\nimport os, sys\n" << body;
    }
    ::chmod(path.c_str(), 0755);
}

enum class RecordWrite {
    Replace,  // the record holds the last run's arguments
    Append,   // each run adds its arguments in one write, so runs at once do not mix
    Whole,    // written under record + ".part" and renamed into place: a reader never sees half
};

// Python lines that write each argument followed by separator to record.
inline std::string RecordArgumentsBody(const std::string &record, const std::string &separator, RecordWrite how)
{
    const std::string data = "data = b''.join(os.fsencode(a) + os.fsencode(" + PythonText(separator)
                             + ") for a in sys.argv[1:])\n";
    switch (how) {
    case RecordWrite::Replace:
        return data + "with open(" + PythonText(record) + ", 'wb') as f:\n    f.write(data)\n";
    case RecordWrite::Append:
        return data + "fd = os.open(" + PythonText(record) + ", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)\n"
               + "os.write(fd, data)\nos.close(fd)\n";
    case RecordWrite::Whole:
        break;
    }
    return data + "with open(" + PythonText(record + ".part") + ", 'wb') as f:\n    f.write(data)\n"
           + "os.replace(" + PythonText(record + ".part") + ", " + PythonText(record) + ")\n";
}

// A stand-in that records its arguments and exits with 0.
inline void WriteArgumentRecorder(const std::string &path, const std::string &record, const std::string &separator,
                                  RecordWrite how)
{
    WritePythonProgram(path, RecordArgumentsBody(record, separator, how));
}

}  // namespace proc_testing
