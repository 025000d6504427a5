// The Error dialog answered by a test: what it would have shown is kept.
#pragma once

#include <vector>

#include "InterfaceTestSupport.h"
#include "SettingsEditSeams.h"

// Records the Error dialog's texts (the template warnings come that way).
class ErrorDialogRecorder {
public:
    ErrorDialogRecorder()
    {
        m_old = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *details, CWnd *) {
            shown.push_back({message ? message : "", details ? details : ""});
        });
    }
    ~ErrorDialogRecorder() { SetErrorDialog(m_old); }
    ErrorDialogRecorder(const ErrorDialogRecorder &) = delete;
    ErrorDialogRecorder &operator=(const ErrorDialogRecorder &) = delete;

    std::vector<ShownError> shown;

private:
    ErrorDialog m_old;
};
