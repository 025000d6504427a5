// Test support of the dialog tests: DICOM studies written by pydicom into a
// folder (make_dicom_studies.py), and a program's standard output.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "RunCapture.h"

// Writes spec (the JSON list make_dicom_studies.py takes) beside folder and
// the studies into folder; true when the script succeeded.
inline bool MakeDicomStudies(const std::string &folder, const std::string &spec)
{
    const std::string specFile = folder + ".spec.json";
    {
        std::ofstream out(specFile);
        out << spec;
    }
    const proc_testing::Ran made = proc_testing::RunCapture({"/usr/bin/python3", MAKE_STUDIES, folder, specFile});
    std::remove(specFile.c_str());
    if (made.exit_code != 0)
        std::fputs(made.output.c_str(), stderr);
    return made.exit_code == 0;
}

// What a program (argv[0], found in PATH) printed on its standard output.
inline std::string CommandOutput(const std::vector<std::string> &argv)
{
    return proc_testing::RunCapture(argv, proc_testing::Errors::Dropped).output;
}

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
