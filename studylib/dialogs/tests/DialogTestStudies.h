// Test support of the dialog tests: DICOM studies written by pydicom into a
// folder (make_dicom_studies.py), and a program's standard output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Writes spec (the JSON list make_dicom_studies.py takes) beside folder and
// the studies into folder; true when the script succeeded.
inline bool MakeDicomStudies(const std::string &folder, const std::string &spec)
{
    const std::string specFile = folder + ".spec.json";
    {
        std::ofstream out(specFile);
        out << spec;
    }
    const int status = std::system(("/usr/bin/python3 " MAKE_STUDIES " '" + folder + "' '" + specFile + "'").c_str());
    std::remove(specFile.c_str());
    return status == 0;
}

inline std::string CommandOutput(const std::string &command)
{
    std::string out;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

#include <vector>

#include "LibraryMessageBox.h"

// While it lives, the library's message boxes are recorded (caption, text)
// and answered from answers in order (IDOK once they run out).
class AnsweredBoxes {
public:
    struct Box {
        std::string caption, text;
    };
    AnsweredBoxes()
    {
        m_previous = SetLibraryMessageBoxHandler([this](CWnd *, const char *text, const char *caption, UINT) {
            seen.push_back({caption ? caption : "", text ? text : ""});
            if (answers.empty())
                return IDOK;
            const int answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
    }
    ~AnsweredBoxes() { SetLibraryMessageBoxHandler(m_previous); }
    AnsweredBoxes(const AnsweredBoxes &) = delete;
    AnsweredBoxes &operator=(const AnsweredBoxes &) = delete;

    std::vector<Box> seen;
    std::vector<int> answers;

private:
    MessageBoxHandler m_previous;
};
