// A test tool's arguments as parts joined by --then, run one after another in
// one process, each as a run of its own would: a test's many short runs pay
// for one start of the program (under the sanitizers a start and an exit
// cost more than a short run's work).  After each part a line "--status N"
// (N its exit status) goes to standard output and to standard error; the
// exit status is the worst.  Without --then, the one part's own status.
#pragma once

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

template <typename RunPart>
int RunToolParts(int argc, char **argv, RunPart runPart)
{
    std::vector<std::vector<std::string>> parts(1);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--then") == 0)
            parts.emplace_back();
        else
            parts.back().emplace_back(argv[i]);
    }
    if (parts.size() == 1)
        return runPart(parts[0]);
    int worst = 0;
    for (const std::vector<std::string> &part : parts) {
        const int status = runPart(part);
        worst = std::max(worst, status);
        // Standard output and error stay in step with what the part printed
        // through C's streams (synchronised with these by default).
        std::cout << "--status " << status << std::endl;
        std::cerr << "--status " << status << std::endl;
    }
    return worst;
}
