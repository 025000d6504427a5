// Printing: the class library's print dialog and a printer device context
// over Qt's printer.  The dialog's answer can be installed (a host's script,
// tests): it names the PDF file the pages go to, or cancels.  Without one the
// Qt print dialog asks the user.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "DC.h"

class QPainter;
class QPrinter;

// Print dialog flags (Win32 values).
constexpr DWORD PD_NOSELECTION = 0x00000004u;
constexpr DWORD PD_NOPAGENUMS = 0x00000008u;
constexpr DWORD PD_RETURNDC = 0x00000100u;
constexpr DWORD PD_USEDEVMODECOPIES = 0x00040000u;
constexpr DWORD PD_HIDEPRINTTOFILE = 0x00100000u;

// The answer to a print dialog: the PDF file to print to, or empty for Cancel.
using PrintDialogAnswer = std::function<std::string(DWORD flags)>;
// Installs the answer and returns the one it replaces (empty: ask the user).
// Exported: a host that answers for its user (the test host) installs it.
__attribute__((visibility("default"))) PrintDialogAnswer SetPrintDialogAnswer(PrintDialogAnswer answer);

// A printer context: StartDoc, StartPage, EndPage and EndDoc make the
// document; the file appears whole at EndDoc (written beside it under a
// work name, synced, then renamed), so an unfinished document never
// replaces a good file and a killed writer's is cleared by the next one.
class CPrinterDC : public CDC {
public:
    explicit CPrinterDC(std::unique_ptr<QPrinter> printer);
    ~CPrinterDC() override;
    int StartDoc(const char *name) override;
    int StartPage() override;
    int EndPage() override;
    int EndDoc() override;

protected:
    // Texts are measured for the printer whether or not a document started.
    const QPaintDevice *MeasureDevice() const override;

private:
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<QPainter> m_painter;
    std::string m_target;  // the file the finished document becomes ("" when Qt's own printer)
    std::string m_part;    // the work file beside it that the document is written to, until named
    int m_pages = 0;
};

class CPrintDialog {
public:
    CPrintDialog(BOOL printSetupOnly, DWORD flags = 0, CWnd *parent = nullptr);
    ~CPrintDialog();
    // IDOK with a printer chosen, IDCANCEL otherwise.
    INT_PTR DoModal();
    // The chosen printer's context after IDOK (the caller releases it); null otherwise.
    std::unique_ptr<CDC> GetPrinterDC();

private:
    DWORD m_flags;
    CWnd *m_pParent;
    std::unique_ptr<QPrinter> m_printer;
};
