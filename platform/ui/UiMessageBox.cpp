/*
 * Routes the dialog layer's message boxes. UiMessageBox passes a request to the installed routine,
 * or to ShowQtMessageBox while none is installed. The routine is shared by the whole process and
 * guarded by a mutex. ShowQtMessageBox builds its box on the UI thread, blocks until it is
 * answered and turns Qt's button into a Win32 id.
 */
#include "UiMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <mutex>

#include "UiThread.h"
#include "Wnd.h"

namespace {
std::mutex g_routineMutex;
UiMessageBoxRoutine &Routine()
{
    static UiMessageBoxRoutine routine;
    return routine;
}
}  // namespace

int UiMessageBox(CWnd *owner, const char *text, const char *caption, UINT type)
{
    // Copied under the lock and called outside it: a box can stay open for long, and a routine
    // that calls SetUiMessageBoxRoutine would otherwise block on the mutex its own caller holds.
    UiMessageBoxRoutine routine;
    {
        std::lock_guard<std::mutex> lock(g_routineMutex);
        routine = Routine();
    }
    return routine ? routine(owner, text, caption, type) : ShowQtMessageBox(owner, text, caption, type);
}

// An empty routine brings the Qt box back.
void SetUiMessageBoxRoutine(UiMessageBoxRoutine routine)
{
    std::lock_guard<std::mutex> lock(g_routineMutex);
    Routine() = std::move(routine);
}

int ShowQtMessageBox(CWnd *owner, const char *text, const char *caption, UINT type)
{
    int answer = IDCANCEL;
    // Capturing by reference works because RunOnUiThread returns after the work is done, so answer
    // and the arguments outlive it.
    RunOnUiThread([&] {
        EnsureUiApplication();
        QWidget *parent = owner ? owner->GetSafeWidget() : nullptr;
        QMessageBox box(parent);
        box.setObjectName("msgbox");
        box.setWindowTitle(QString::fromUtf8(caption && *caption ? caption : "QTXInterface"));
        box.setText(QString::fromUtf8(text ? text : ""));
        // Icon and buttons share one number: 0x22 splits into icon bits 0x20 and button value
        // 0x02, which is MB_ABORTRETRYIGNORE.
        switch (type & 0xF0u) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
        }
        switch (type & 0x0Fu) {
        case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); box.setEscapeButton(QMessageBox::Cancel); break;
        case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); box.setEscapeButton(QMessageBox::No); break;
        case MB_ABORTRETRYIGNORE: box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore); break;
        default: box.setStandardButtons(QMessageBox::Ok); box.setEscapeButton(QMessageBox::Ok); break;
        }
        switch (box.exec()) {
        case QMessageBox::Ok: answer = IDOK; break;
        case QMessageBox::Yes: answer = IDYES; break;
        case QMessageBox::No: answer = IDNO; break;
        case QMessageBox::Abort: answer = IDABORT; break;
        case QMessageBox::Retry: answer = IDRETRY; break;
        case QMessageBox::Ignore: answer = IDIGNORE; break;
        default:
            answer = (type & 0x0Fu) == MB_YESNO ? IDNO
                     : (type & 0x0Fu) == MB_OK  ? IDOK
                     : (type & 0x0Fu) == MB_ABORTRETRYIGNORE ? IDRETRY  // closing the box keeps waiting
                                                              : IDCANCEL;
            break;
        }
    });
    return answer;
}
