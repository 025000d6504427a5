// Shared pieces of the interface tests: a fresh settings root, the message
// boxes recorded and answered, and the record tests' file helpers.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "LibraryMessageBox.h"
#include "RecordTestSupport.h"

// An Error dialog's texts as a test recorded them.
struct ShownError {
    std::string message, details;
};

struct RecordedBox {
    std::string caption;
    std::string text;
    UINT type;
};

// Records every message box; answers from the queue, else OK / No / Cancel.
class MessageBoxRecorder {
public:
    MessageBoxRecorder()
    {
        m_old = SetLibraryMessageBoxHandler([this](CWnd *, const char *text, const char *caption, UINT type) {
            boxes.push_back({caption ? caption : "", text ? text : "", type});
            if (!answers.empty()) {
                int a = answers.front();
                answers.pop_front();
                return a;
            }
            return (type & 0x0F) == MB_YESNO ? IDNO : (type & 0x0F) == MB_OK ? IDOK : IDCANCEL;
        });
    }
    ~MessageBoxRecorder() { SetLibraryMessageBoxHandler(m_old); }
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;

    std::vector<RecordedBox> boxes;
    std::deque<int> answers;

private:
    MessageBoxHandler m_old;
};
