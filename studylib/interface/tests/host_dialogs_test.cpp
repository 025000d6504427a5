// The interface's dialog operations run whatever the dialog library put
// behind the seams: without it they fail with the library's exception, with
// it they pass the host window, the values and the texts of an exception.
#include <gtest/gtest.h>

#include <functional>

#include "ErrorTexts.h"
#include "HostDialogSeams.h"
#include "QTXInterface_Private.h"
#include "SettingsEditSeams.h"
#include "support/BrondiFailure.h"

TEST(HostDialogs, WithoutTheDialogLibraryEachSaysWhatIsMissing)
{
    // The dialogs are installed through free functions and not on this object, so the messages
    // below appear only while no other test has left one installed.
    CQTXInterface_Private qtx;
    unsigned a = 1, b = 1;
    int flag = 0;
    const struct {
        std::function<void()> call;
        const char *message;
    } rows[] = {
        {[&] { qtx.ShowAboutBox(nullptr); }, "The About dialog is not available."},
        {[&] { qtx.SelectDim(&a, &b, &flag); }, "The Select Dimension dialog is not available."},
        {[&] { qtx.SelectDir("/data/", nullptr); }, "The Select A Directory dialog is not available."},
        {[&] { qtx.GetTargetPath95("x"); }, "The Select Target Directory dialog is not available."},
    };
    // The whole text is compared, so a call that returned quietly would fail here as well as one
    // with another message.
    for (const auto &row : rows)
        EXPECT_EQ(Failure(row.call), row.message);
}

TEST(HostDialogs, InstalledDialogsGetTheHostWindowAndTheirValues)
{
    CQTXInterface_Private qtx;
    CWnd *host = reinterpret_cast<CWnd *>(0x1000);  // only compared, never used
    qtx.m_pMainWnd = host;
    CWnd *seenParent = nullptr, *seenHost = nullptr;
    // The dialog receives two windows: the parent the caller passed, here null, and the host's
    // main window. A null parent reaches it unchanged and is not replaced by the host.
    SetSelectDirDialog([&](const CString &start, CWnd *parent, CWnd *hostWnd) {
        seenParent = parent;
        seenHost = hostWnd;
        return CString((start.str() + "Sub/").c_str());
    });
    SetSelectDimDialog([](unsigned *first, unsigned *second, int *) {
        *first = 3;
        *second = 2;
        return 1;
    });
    unsigned a = 1, b = 1;
    int flag = 1;
    EXPECT_EQ(qtx.SelectDir("/data/", nullptr).str(), "/data/Sub/");
    EXPECT_EQ(seenParent, nullptr);
    EXPECT_EQ(seenHost, host);
    EXPECT_EQ(qtx.SelectDim(&a, &b, &flag), 1);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 2u);
    // The directory dialog holds references to this test's locals, so it has to be taken out
    // before they go.
    SetSelectDirDialog(nullptr);
    SetSelectDimDialog(nullptr);
}

TEST(HostDialogs, AnExceptionReachesTheErrorDialogAsItsTwoTexts)
{
    CQTXInterface_Private qtx;
    std::string shown;
    SetErrorDialog([&](CQTXInterface_Private &, const char *message, const char *details, CWnd *) {
        shown = std::string(message) + "|" + details;
    });
    // The caught exception belongs to the test, which must call Delete on it once both texts have
    // been checked.
    CBrondiException *e = Caught([] { ThrowBrondiException("CReader::Open", 7, "File missing", "IO"); });
    ASSERT_NE(e, nullptr);
    // The added context becomes the outer level, so it comes first in both texts.
    e->AddContext("CLoader::Load", "Cannot load", "Load");
    qtx.ShowErrorDlg("Error opening location:", e);
    // Each level ends in "--": the messages go below the heading, the places into the details. The
    // number 7 follows its place, while "IO" and "Load" appear in neither text.
    EXPECT_EQ(shown, "Error opening location:\nCannot load--File missing--\n|Occurs at:\n"
                     "CLoader::Load--CReader::Open::7--");
    // Caught as a class-library exception it keeps its levels.
    qtx.ShowErrorDlg("", static_cast<CException *>(e));
    // With an empty heading its line end is left out too, so the text starts at the outermost
    // message.
    EXPECT_EQ(shown, "Cannot load--File missing--\n|Occurs at:\nCLoader::Load--CReader::Open::7--");
    e->Delete();
    SetErrorDialog(nullptr);
}
