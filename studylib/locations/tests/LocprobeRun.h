// Running locprobe on a location file in tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RunApart.h"
#include "process.h"

struct LocprobeResult {
    int exitCode = -1;
    std::vector<std::string> lines;  // standard output, one JSON line each
    std::string all;                 // standard output, then standard error
};

// Runs locprobe LOCATION-FILE args... once, its standard output (its lines)
// and error each read through a pipe of its own: a failing run's messages
// come from the same run, not from running it again.
inline LocprobeResult RunLocprobe(const std::string &locationFile, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"locprobe", locationFile};
    argv.insert(argv.end(), args.begin(), args.end());
    LocprobeResult result;
    const proc_testing::RanApart ran = proc_testing::RunApart(LOCPROBE_PATH, argv, 60000);
    result.exitCode = ran.exit_code;
    std::istringstream lines(ran.output);
    for (std::string line; std::getline(lines, line);)
        result.lines.push_back(line);
    result.all = ran.output + ran.errors;
    return result;
}

// The locprobe a benchmark times: LOCPROBE_BENCH_PATH in the environment
// names another (an older build's, to compare before and after in one sitting).
inline std::string BenchLocprobe()
{
    const char *other = std::getenv("LOCPROBE_BENCH_PATH");
    return other && *other ? other : LOCPROBE_PATH;
}

// One part of a batched run: a location file and a command with its arguments.
struct LocprobeCall {
    std::string locationFile;
    std::vector<std::string> args;
};

// Runs the calls as the parts of one locprobe run (--then): each opens its
// location afresh as a run of its own would, and answers as that run would
// (its lines, its messages, its exit status), for the price of one start of
// the program (a sanitized start costs more than a short search).
inline std::vector<LocprobeResult> RunLocprobeParts(const std::vector<LocprobeCall> &calls)
{
    if (calls.size() == 1)  // a run of one part prints no status lines
        return {RunLocprobe(calls[0].locationFile, calls[0].args)};
    std::vector<std::string> argv = {"locprobe"};
    for (const LocprobeCall &call : calls) {
        if (argv.size() > 1)
            argv.push_back("--then");
        argv.push_back(call.locationFile);
        argv.insert(argv.end(), call.args.begin(), call.args.end());
    }
    const proc_testing::RanApart ran = proc_testing::RunApart(LOCPROBE_PATH, argv, 60000 * static_cast<int>(calls.size()));
    std::vector<LocprobeResult> results(calls.size());
    std::vector<std::string> outputs(calls.size()), errors(calls.size());
    // Each part's lines end with a line "--status N" on both outputs.
    auto split = [&](const std::string &text, std::vector<std::string> &into, bool statuses) {
        std::istringstream lines(text);
        std::size_t part = 0;
        for (std::string line; std::getline(lines, line) && part < calls.size();) {
            if (line.rfind("--status ", 0) == 0) {
                if (statuses)
                    results[part].exitCode = std::atoi(line.c_str() + 9);
                ++part;
            } else {
                into[part] += line + "\n";
                if (statuses)
                    results[part].lines.push_back(line);
            }
        }
    };
    split(ran.output, outputs, true);
    split(ran.errors, errors, false);
    for (std::size_t i = 0; i < calls.size(); ++i)
        results[i].all = outputs[i] + errors[i];
    return results;
}

// A location file for a disk folder, written as the location record writes
// it (CR LF lines), or with bare LF lines.
inline void WriteDiskLocation(const std::string &path, const std::string &folder, bool crlf = true,
                              const std::string &connectionType = "Disk Directory or CD Drive",
                              const std::string &extraLine = "")
{
    const std::string eol = crlf ? "\r\n" : "\n";
    auto line = [&](const std::string &key, const std::string &value) {
        std::string padded = key.size() < 32 ? std::string(32 - key.size(), ' ') + key : key;
        return padded + " := " + value + eol;
    };
    std::ofstream out(path, std::ios::binary);
    out << line("location saver", "") << line("version of keys", "1") << line("location name", "Local studies")
        << line("comment", "") << line("db name", "") << line("dest path", "") << line("use dest path", "false")
        << line("host name", "") << line("level status", "QQBBX") << line("user", "") << line("password", "")
        << line("path", folder) << line("my aet", "") << line("their aet", "") << line("port number", "0")
        << line("selection profile name", "") << line("age Days", "0") << line("age MBytes", "0")
        << line("connection speed class", "fast") << line("connection type", connectionType)
        << line("compression quality", "Med-High Qual") << line("compression type", "unknown")
        << line("trasmit comp level", "None-Fast") << line("query root", "Patient Root") << extraLine
        << line("end of location saver", "");
}

// A location file for a DICOM node on this host: our AE title and the
// node's, its port and the query root ("Patient Root" or "Study Root").
inline void WriteDicomLocation(const std::string &path, int port, const std::string &ownAE,
                               const std::string &calledAE, const std::string &root)
{
    WriteDiskLocation(path, "", true, "DICOM Q/R Server", "");
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    auto set = [&text](const std::string &key, const std::string &value) {
        const std::size_t at = text.find(key + " := ");
        const std::size_t end = text.find("\r\n", at);
        text.replace(at, end - at, key + " := " + value);
    };
    set("host name", "127.0.0.1");
    set("level status", "QQBBT");
    set("my aet", ownAE);
    set("their aet", calledAE);
    set("port number", std::to_string(port));
    set("query root", root);
    std::ofstream(path, std::ios::binary) << text;
}

// The text value of "name" in a flat JSON line, "null" for null, or "" when absent.
inline std::string JsonField(const std::string &line, const std::string &name)
{
    const std::string key = "\"" + name + "\": ";
    std::size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    if (line.compare(at, 4, "null") == 0)
        return "null";
    if (line[at] != '"') {
        std::size_t end = line.find_first_of(",}", at);
        return line.substr(at, end - at);
    }
    std::string value;
    for (std::size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    return value;
}
