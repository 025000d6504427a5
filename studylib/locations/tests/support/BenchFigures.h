// What the side-by-side benchmarks keep of a program's repeated runs (times,
// peak memory, whether every run worked), and the byte comparison they check
// a transfer's result with.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qr_test_support.h"

namespace qrtest {

struct BenchFigures {
    std::vector<double> seconds;
    long peakKb = 0;  // highest of the runs
    bool ok = true;

    double Median() const
    {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : (s[(s.size() - 1) / 2] + s[s.size() / 2]) / 2;
    }
    double Best() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }

    // A run that failed, or whose result is wrong (problem says how), is
    // printed and spoils the figures; one that worked adds its time.
    void Add(const RunResult &r, const std::string &problem)
    {
        if (r.exitCode != 0 || !problem.empty()) {
            std::fprintf(stderr, "failed (exit %d, %s): %.2000s\n%.2000s\n", r.exitCode, problem.c_str(),
                         r.out.c_str(), r.err.c_str());
            ok = false;
            return;
        }
        seconds.push_back(r.seconds);
        peakKb = std::max(peakKb, r.peakKb);
    }
};

// The two files are equal byte for byte from the given offsets to their ends.
inline bool SameBytesFrom(const std::string &a, long fromA, const std::string &b, long fromB)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb || fromA < 0 || fromB < 0)
        return false;
    fa.seekg(fromA);
    fb.seekg(fromB);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
            return false;
        if (fa.gcount() == 0)
            return true;
    }
}

}  // namespace qrtest
