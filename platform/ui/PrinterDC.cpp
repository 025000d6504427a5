/*
 * CPrintDialog::DoModal prepares a QPrinter, set to PDF by an installed answer or set up by the
 * user in Qt's dialog, and GetPrinterDC passes it on to a CPrinterDC. For PDF output the
 * constructor points the printer at a work file, which EndDoc publishes under the wanted name.
 * StartDoc must succeed first: the page calls and EndDoc return SP_ERROR while no painter is
 * active.
 */
#include "PrinterDC.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "FileSteps.h"
#include "PublishWritten.h"
#include "StagedFiles.h"
#include "UiThread.h"

namespace {
std::mutex g_answerMutex;
// Callers hold g_answerMutex while they use the returned reference.
PrintDialogAnswer &Answer()
{
    static PrintDialogAnswer answer;
    return answer;
}
}  // namespace

PrintDialogAnswer SetPrintDialogAnswer(PrintDialogAnswer answer)
{
    std::lock_guard<std::mutex> lock(g_answerMutex);
    PrintDialogAnswer old = std::move(Answer());
    Answer() = std::move(answer);
    return old;
}

CPrinterDC::CPrinterDC(std::unique_ptr<QPrinter> printer) : m_printer(std::move(printer))
{
    if (m_printer->outputFormat() == QPrinter::PdfFormat) {
        m_target = m_printer->outputFileName().toStdString();
        // The document is written under a work name beside the file (a
        // killed writer's is cleared by the next one there), reserved now.
        fileio::RecoverFolder(fileio::FolderPart(m_target));
        // The descriptor only serves to create the file; Qt opens it again by name.
        const int fd = fileio::CreateTemporaryBeside(m_target, 0644, &m_part);
        if (fd >= 0)
            ::close(fd);
        else
            m_part = fileio::TemporaryName(m_target, 0);  // Qt then fails to write there, as it would here
        m_printer->setOutputFileName(QString::fromStdString(m_part));
    }
}

CPrinterDC::~CPrinterDC()
{
    // A document that was never ended is dropped, not left half-written.
    if (m_painter && m_painter->isActive()) {
        m_painter->end();
        SetPainter(nullptr);
    }
    // EndDoc empties m_part after publishing, so a finished document has nothing to remove here.
    if (!m_part.empty())
        std::remove(m_part.c_str());
}

int CPrinterDC::StartDoc(const char *name)
{
    if (m_painter && m_painter->isActive())
        return SP_ERROR;
    m_printer->setDocName(QString::fromUtf8(name ? name : ""));
    m_painter = std::make_unique<QPainter>();
    // If this fails the painter stays inactive, and later page calls report SP_ERROR.
    if (!m_painter->begin(m_printer.get()))
        return SP_ERROR;
    SetPainter(m_painter.get());
    // The first StartPage finds 0 and uses the page Qt already opened; the second finds 1 and
    // calls newPage.
    m_pages = 0;
    return 1;
}

int CPrinterDC::StartPage()
{
    if (!m_painter || !m_painter->isActive())
        return SP_ERROR;
    // Qt's first page begins with the document; every further one is new.
    if (m_pages++ > 0 && !m_printer->newPage())
        return SP_ERROR;
    return 1;
}

// The page break waits for the next StartPage, so the last page is not followed by a blank one.
int CPrinterDC::EndPage() { return m_painter && m_painter->isActive() ? 1 : SP_ERROR; }

int CPrinterDC::EndDoc()
{
    if (!m_painter || !m_painter->isActive())
        return SP_ERROR;
    // Painting has to end before publishing, because Qt writes the closing part of the PDF at this
    // point.
    const bool written = m_painter->end();
    SetPainter(nullptr);
    if (m_target.empty())
        return written ? 1 : SP_ERROR;
    // Its bytes reach the disk before it takes the name.
    if (!written || fileio::PublishWrittenFile(m_part, m_target) != 0) {
        std::remove(m_part.c_str());
        m_part.clear();
        return SP_ERROR;
    }
    m_part.clear();
    return 1;
}

const QPaintDevice *CPrinterDC::MeasureDevice() const { return m_printer.get(); }

CPrintDialog::CPrintDialog(BOOL, DWORD flags, CWnd *parent) : m_flags(flags), m_pParent(parent) {}

CPrintDialog::~CPrintDialog() = default;

INT_PTR CPrintDialog::DoModal()
{
    PrintDialogAnswer answer;
    {
        // The answer is copied under the lock and called after it is released, so it may itself
        // call SetPrintDialogAnswer without a deadlock.
        std::lock_guard<std::mutex> lock(g_answerMutex);
        answer = Answer();
    }
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setResolution(600);
    if (answer) {
        const std::string file = answer(m_flags);
        if (file.empty())
            return IDCANCEL;
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(file));
        m_printer = std::move(printer);
        return IDOK;
    }
    bool accepted = false;
    // The lambda uses locals by reference, so RunOnUiThread must not return before it has run.
    RunOnUiThread([&] {
        EnsureUiApplication();
        QPrintDialog dialog(printer.get(), m_pParent ? m_pParent->GetSafeWidget() : nullptr);
        // Three of the flags take options away: with flags 0 the dialog offers selection, page
        // range and print to file, but not collating.
        QAbstractPrintDialog::PrintDialogOptions options = QAbstractPrintDialog::PrintShowPageSize;
        if (!(m_flags & PD_NOSELECTION))
            options |= QAbstractPrintDialog::PrintSelection;
        if (!(m_flags & PD_NOPAGENUMS))
            options |= QAbstractPrintDialog::PrintPageRange;
        if (!(m_flags & PD_HIDEPRINTTOFILE))
            options |= QAbstractPrintDialog::PrintToFile;
        if (m_flags & PD_USEDEVMODECOPIES)
            options |= QAbstractPrintDialog::PrintCollateCopies;
        dialog.setOptions(options);
        accepted = dialog.exec() == QDialog::Accepted;
    });
    if (!accepted)
        return IDCANCEL;
    m_printer = std::move(printer);
    return IDOK;
}

std::unique_ptr<CDC> CPrintDialog::GetPrinterDC()
{
    if (!m_printer)
        return nullptr;
    // The printer is moved out, so a second call returns null until DoModal succeeds again.
    return std::make_unique<CPrinterDC>(std::move(m_printer));
}
