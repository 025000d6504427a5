// The printed study list, on Qt's printer to a PDF file read back by
// Ghostscript; the studies are DICOM files written by pydicom.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "PrinterDC.h"
#include "PtDirBase.h"
#include "StudyListPrint.h"
#include "DialogTestStudies.h"
#include "UiThread.h"

namespace fs = std::filesystem;

namespace {

// Counts matches by searching again one character after each hit, so overlapping ones count too:
// "aa" is found twice in "aaa".
int Occurrences(const std::string &text, const std::string &what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Adding 1000 gives every number used here four digits (PAT1000ANNE to PAT1089ANNE), so no name
// occurs inside another and counting one never picks up its neighbour.
std::string PatientName(int n) { return "PAT" + std::to_string(1000 + n) + "ANNE"; }

}  // namespace

TEST(StudyListPrint, EveryStudyUnderTitleAndHeaderOnEveryPage)
{
    // Qt reads the platform name when the application object is made, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureUiApplication();
    const fs::path root = fs::temp_directory_path() / ("study_list_print_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "studies");
    // Enough rows to need a second page; the page count check below fails if they ever fit on one.
    const int studies = 90;
    std::string spec = "[";
    for (int n = 0; n < studies; ++n) {
        const std::string k = std::to_string(n);
        // Only study 0 has time slots, 30 frames in 3; the others have 2 frames and none, so the
        // images text with a slash looked for at the end can come from one row only.
        spec += std::string(n ? "," : "") + "{\"file\": \"s" + k + ".dcm\", \"patient\": \"" + PatientName(n) +
                "\", \"id\": \"ID" + k + "\", \"description\": \"Rest\", \"frames\": " + (n == 0 ? "30" : "2") +
                ", \"slots\": " + (n == 0 ? "3" : "0") + "}";
    }
    spec += "]";
    ASSERT_TRUE(MakeDicomStudies((root / "studies").string(), spec));
    CPtDirBase dir;
    dir.ScanDir((root / "studies").c_str(), (root / "studies").c_str());
    ASSERT_EQ(dir.GetNumStudies(), studies);

    const fs::path pdf = root / "list.pdf";
    // Stands in for the user naming the output file. It refers to the local path, so it must stay
    // in place through DoModal and be taken out before the test ends.
    SetPrintDialogAnswer([&](DWORD) { return pdf.string(); });
    CPrintDialog dialog(FALSE, PD_NOSELECTION | PD_NOPAGENUMS | PD_USEDEVMODECOPIES | PD_HIDEPRINTTOFILE);
    ASSERT_EQ(dialog.DoModal(), IDOK);
    std::unique_ptr<CDC> dc = dialog.GetPrinterDC();
    ASSERT_NE(dc, nullptr);
    PrintStudyList(dc.get(), dir);
    // The device context is destroyed before the file is examined, so that the PDF is read only
    // after printing has let go of it.
    dc.reset();
    SetPrintDialogAnswer(nullptr);
    ASSERT_TRUE(fs::exists(pdf));

    const std::string pages =
        CommandOutput({"gs", "-q", "-dNODISPLAY", "-dNOSAFER", "-c",
                       "(" + pdf.string() + ") (r) file runpdfbegin pdfpagecount = quit"});
    // Output that is not a number becomes 0 and fails the next check, which then shows what
    // Ghostscript printed.
    const int pageCount = std::atoi(pages.c_str());
    EXPECT_GE(pageCount, 2) << pages;
    // The document name is the file's title, in UTF-16 as Qt writes it.
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The two leading bytes are the big-endian UTF-16 mark. Each ASCII letter then follows a zero
    // byte, so "B" becomes 00 42; the zero is built as a one-character string because a "\0"
    // literal would append nothing.
    std::string title = "/Title (\xfe\xff";
    for (char c : std::string("Brondi - Study List"))
        title += std::string(1, '\0') + c;
    EXPECT_NE(bytes.find(title + ")"), std::string::npos);
    // The txtwrite device extracts the text of all pages to standard output, so the counts below
    // run over the whole document at once.
    const std::string text = CommandOutput({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=txtwrite", "-sOutputFile=-", pdf.string()});
    for (int n = 0; n < studies; ++n) {
        const std::string shown = PatientName(n);

        // Exactly one hit per name shows that a page break neither drops a row nor prints it
        // twice.
        EXPECT_EQ(Occurrences(text, shown), 1) << shown;
    }
    // The title and header texts must occur as often as there are pages, which catches both a page
    // without them and a repeat within a page.
    EXPECT_EQ(Occurrences(text, "Directory:"), pageCount) << text;
    EXPECT_EQ(Occurrences(text, (root / "studies").string()), pageCount);
    EXPECT_EQ(Occurrences(text, "PATIENT"), pageCount);
    EXPECT_EQ(Occurrences(text, "FMT"), pageCount);
    // 30 frames in 3 time slots: the study counts 10 images a slot.
    EXPECT_NE(text.find("10/3"), std::string::npos);
    if (!::testing::Test::HasFailure())
        fs::remove_all(root);
}
