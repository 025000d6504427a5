// The printer context: the print dialog's answer, pages, fonts, tab stops
// and lines in a PDF that Ghostscript reads back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileSteps.h"
#include "PrinterDC.h"
#include "RunCapture.h"
#include "UiThread.h"

namespace fs = std::filesystem;

namespace {
// True when no work file of a writer (the document's, until it is named) is left in folder.
bool NoWorkFileIn(const fs::path &folder)
{
    // Looks at the folder's direct entries, not at subfolders.
    for (const auto &entry : fs::directory_iterator(folder))
        if (fileio::IsWritersWorkFile(entry.path().filename().string()))
            return false;
    return true;
}

// What a program printed on its standard output.
std::string Output(const std::vector<std::string> &argv)
{
    return proc_testing::RunCapture(argv, proc_testing::Errors::Dropped).output;
}

// Gives each test an offscreen Qt application and a scratch folder, removed afterwards together
// with the installed dialog answer.
class Printer : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        EnsureUiApplication();
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        m_root = fs::temp_directory_path() / ("printer_test_" + std::to_string(::getpid()));
        fs::create_directories(m_root);
    }
    void TearDown() override
    {
        // The answers capture locals of the test body by reference, so none may stay installed
        // once the test has ended.
        SetPrintDialogAnswer(nullptr);
        fs::remove_all(m_root);
    }
    fs::path m_root;
};
}  // namespace

// An empty path from the answer routine stands for Cancel: DoModal reports IDCANCEL and there is
// no context. The routine must also receive the constructor's flags unchanged.
TEST_F(Printer, CancelledDialogGivesNoContext)
{
    DWORD seen = 0;
    SetPrintDialogAnswer([&](DWORD flags) {
        seen = flags;
        return std::string();
    });
    const DWORD flags = PD_NOSELECTION | PD_NOPAGENUMS | PD_USEDEVMODECOPIES | PD_HIDEPRINTTOFILE;
    CPrintDialog dialog(FALSE, flags);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.GetPrinterDC(), nullptr);
    EXPECT_EQ(seen, flags);
}

TEST_F(Printer, PagesWithTabbedTextReachThePdf)
{
    // Ghostscript is needed to read the PDF back, so the test is skipped without it.
    if (!proc_testing::Installed("gs"))
        GTEST_SKIP() << "Ghostscript missing";
    const fs::path pdf = m_root / "list.pdf";
    SetPrintDialogAnswer([&](DWORD) { return pdf.string(); });
    CPrintDialog dialog(FALSE, PD_NOSELECTION);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    std::unique_ptr<CDC> dc = dialog.GetPrinterDC();
    ASSERT_NE(dc, nullptr);

    // Measured before the document starts, at the printer's resolution.
    const int width = dc->GetDeviceCaps(HORZRES), height = dc->GetDeviceCaps(VERTRES);
    EXPECT_GT(width, 3000);  // a page at 600 dots per inch
    EXPECT_GT(height, width);
    CFont font;
    font.CreateFont(100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    // The old font is kept to be selected again before the end: font is declared after dc and is
    // therefore destroyed first.
    CFont *old = dc->SelectObject(&font);
    const CSize plain = dc->GetTextExtent("PATIENT");
    // Two explicit stops for two tabs: ID goes to 1500 and STUDY to 3000, so the measured width
    // cannot be below 3000.
    const int stops[] = {1500, 3000};
    const CSize tabbed = dc->GetTabbedTextExtent("PATIENT\tID\tSTUDY", 2, stops);
    EXPECT_GT(plain.cx, 0);
    EXPECT_GE(tabbed.cx, 3000);  // the third text starts at the second stop
    EXPECT_EQ(tabbed.cy, plain.cy);

    ASSERT_EQ(dc->StartDoc("Brondi - Study List"), 1);
    EXPECT_FALSE(fs::exists(pdf));  // only a finished document appears
    for (int page = 1; page <= 2; ++page) {
        ASSERT_EQ(dc->StartPage(), 1);
        // The last argument is the origin the stops count from. It equals the text's x of 300, so
        // the columns fall at 1800 and 3300 on the page.
        dc->TabbedTextOut(300, 300, ("Page" + std::to_string(page) + "\tSmith\tRest").c_str(), 2, stops, 300);
        // Selecting returns the previous pen, which goes back before the page ends.
        CGdiObject *pen = dc->SelectStockObject(BLACK_PEN);
        dc->MoveTo(300, 500);
        EXPECT_TRUE(dc->LineTo(width - 300, 500));
        dc->SelectObject(static_cast<CPen *>(pen));
        ASSERT_EQ(dc->EndPage(), 1);
    }
    dc->SelectObject(old);
    ASSERT_EQ(dc->EndDoc(), 1);
    // The document is already closed, so a second EndDoc has to report an error.
    EXPECT_EQ(dc->EndDoc(), SP_ERROR);
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_TRUE(NoWorkFileIn(m_root));

    // The script opens the file itself, which -dNOSAFER permits, and -q keeps the banner out of
    // the output, so it can be compared exactly with the page count.
    const std::string pages =
        Output({"gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-c", "(" + pdf.string() + ") (r) file runpdfbegin pdfpagecount = quit"});
    EXPECT_EQ(pages, "2\n");
    const std::string text = Output({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=txtwrite", "-sOutputFile=-", pdf.string()});
    EXPECT_NE(text.find("Page1"), std::string::npos) << text;
    EXPECT_NE(text.find("Page2"), std::string::npos) << text;
    EXPECT_NE(text.find("Smith"), std::string::npos) << text;
}

// Dropping a context in the middle of a page, without EndPage or EndDoc, must leave an existing
// file at the target path as it was and no work file beside it.
TEST_F(Printer, AnUnfinishedDocumentLeavesTheOldFile)
{
    const fs::path pdf = m_root / "kept.pdf";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // printer context is made.
    std::ofstream(pdf) << "the good file\n";
    SetPrintDialogAnswer([&](DWORD) { return pdf.string(); });
    {
        CPrintDialog dialog(FALSE);
        ASSERT_EQ(dialog.DoModal(), IDOK);
        // Owned by the inner block, so the context is destroyed before the file is read back
        // below.
        std::unique_ptr<CDC> dc = dialog.GetPrinterDC();
        ASSERT_EQ(dc->StartDoc("x"), 1);
        dc->StartPage();
        dc->TextOut(10, 10, "never finished");
    }
    std::ifstream in(pdf);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "the good file\n");
    EXPECT_TRUE(NoWorkFileIn(m_root));
}
