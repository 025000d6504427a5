// The location dialogs driven with QTest on the offscreen platform: Edit
// Location with its pages, Select Location, Testing Location, and the
// interface's choice of locations, on a fresh settings root.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "BrondiException.h"
#include "DialogOperations.h"
#include "InterfaceTestSupport.h"
#include "LibraryApp.h"
#include "ModulePath.h"
#include "LibraryDialogs.h"
#include "LocationEditDlg.h"
#include "LocationSelectDlg.h"
#include "LocationTestDlg.h"
#include "PythonStandIn.h"
#include "QTXInterface_Private.h"
#include "Selector.h"
#include "SettingsEditSeams.h"
#include "StartThread.h"
#include "UiThread.h"

namespace {
using namespace std::chrono_literals;

// Runs act once a modal dialog other than previous is up (polled by a timer).
void WhenModal(std::function<void(QWidget *)> act, QPointer<QWidget> previous = nullptr)
{
    // The timer has no parent because it must outlive this call: callers arm it first and then
    // enter DoModal, which blocks until the dialog ends. Everything act captures by reference must
    // therefore still exist while that dialog runs.
    auto *timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, act, previous] {
        QWidget *modal = QApplication::activeModalWidget();
        // Without previous, a call made from inside an open dialog would pick up that same dialog
        // again. Once previous has been destroyed the QPointer reads as null, and whichever modal
        // dialog is up is accepted.
        if (!modal || modal == previous.data())
            return;
        // Stopped before act runs, because act may spin its own event loop through qWait or a
        // nested dialog, and a live timer would then run act a second time. deleteLater keeps this
        // lambda, and the act it holds, alive until control is back in the outer loop.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start(10);
}

// The control with that id that the user sees (page controls share ids).
QWidget *Visible(QWidget *dialog, int id)
{
    // A control's object name is its id in decimal. isVisibleTo asks whether the control would
    // show if the dialog did, so controls on a hidden page are passed over and the one on the
    // current page is found.
    for (QWidget *c : dialog->findChildren<QWidget *>(QString::number(id)))
        if (c->isVisibleTo(dialog))
            return c;
    return nullptr;
}
QString TextOf(QWidget *dialog, int id)
{
    QWidget *c = Visible(dialog, id);
    if (auto *e = qobject_cast<QLineEdit *>(c))
        return e->text();
    if (auto *b = qobject_cast<QComboBox *>(c))
        return b->currentText();
    if (auto *l = qobject_cast<QLabel *>(c))
        return l->text();
    // A missing control gives a readable marker instead of a crash, so the failing comparison
    // names the id.
    return QString("<no control %1>").arg(id);
}
void SetText(QWidget *dialog, int id, const char *text)
{
    auto *e = qobject_cast<QLineEdit *>(Visible(dialog, id));
    // A failed ASSERT leaves only this helper; the test that called it goes on with the failure
    // recorded. The same holds for Choose and Click.
    ASSERT_NE(e, nullptr) << id;
    e->setText(text);
}
// A user's choice in a combo box (the selection-change notification fires).
void Choose(QWidget *dialog, int id, const char *entry)
{
    auto *combo = qobject_cast<QComboBox *>(Visible(dialog, id));
    ASSERT_NE(combo, nullptr) << id;
    // findText matches the whole entry, case included, by default and gives -1 when there is none,
    // which the next check catches.
    int index = combo->findText(entry);
    ASSERT_GE(index, 0) << entry;
    combo->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, which Qt keeps for user actions. It is
    // emitted by hand after the index is set, so a handler already reads the new entry.
    emit combo->activated(index);
}
void Click(QWidget *dialog, int id)
{
    auto *b = qobject_cast<QAbstractButton *>(Visible(dialog, id));
    ASSERT_NE(b, nullptr) << id;
    // click runs the button's handlers before it returns, so when they open a modal dialog this
    // call comes back only after that dialog has closed. On a disabled button it does nothing.
    b->click();
}
// Id 1175 is the list only in Select Location. In Testing Location the same id is a label, for
// which this cast gives null.
QTreeWidget *List(QWidget *dialog) { return qobject_cast<QTreeWidget *>(Visible(dialog, 1175)); }
std::vector<std::string> Rows(QWidget *dialog)
{
    std::vector<std::string> rows;
    for (int i = 0; i < List(dialog)->topLevelItemCount(); ++i)
        rows.push_back(List(dialog)->topLevelItem(i)->text(0).toStdString());
    return rows;
}
std::vector<std::string> SelectedRows(QWidget *dialog)
{
    std::vector<std::string> rows;
    for (int i = 0; i < List(dialog)->topLevelItemCount(); ++i)
        if (List(dialog)->topLevelItem(i)->isSelected())
            rows.push_back(List(dialog)->topLevelItem(i)->text(0).toStdString());
    return rows;
}
void SelectRows(QWidget *dialog, std::vector<std::string> names)
{
    // The old selection is dropped first, so afterwards only rows named in names are selected. A
    // name without a row is skipped silently.
    QTreeWidget *list = List(dialog);
    list->clearSelection();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        for (const std::string &name : names)
            if (list->topLevelItem(i)->text(0).toStdString() == name)
                list->topLevelItem(i)->setSelected(true);
}

CLocation Location(const std::string &name, int type)
{
    // Fields not set here keep what the CLocation constructor gives them; several tests rely on
    // those defaults.
    CLocation l;
    l.m_strName = name;
    l.m_ConnectionType.m_value = type;
    return l;
}

// Shared setup for the dialog tests: a temporary settings root, an interface object that has read
// it, and recorders that take the place of message boxes and the error dialog so that no test
// waits for a person.
class LocationDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt reads the platform name when the application object is built, so this has to come
        // before EnsureUiApplication. With offscreen no display is needed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ::setenv("QTX_SETTINGS_DIR", root.path().c_str(), 1);
        EnsureUiApplication();
        InstallLibraryDialogs();
        boxes = std::make_unique<MessageBoxRecorder>();
        // The handler stores the message and its details joined by a bar, so tests can search both
        // in one string. It captures this, which is why TearDown has to put the old handler back
        // before the fixture goes away.
        m_oldError = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *details, CWnd *) {
            errors.push_back(std::string(message) + "|" + details);
        });
        // Written before ReadPrefs, so that the interface reads a BrondiDir pointing into this
        // test's own folder.
        LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "BrondiDir", root.path().c_str());
        qtx.ReadPrefs();
        // Put writes its location files here, and tests count the entries of this folder to see
        // which files exist.
        connections = MakeFolder(root.path().string(), "Connections", 0700);
    }
    void TearDown() override
    {
        SetErrorDialog(m_oldError);
        boxes.reset();
        ::unsetenv("QTX_SETTINGS_DIR");
    }
    // Runs the Edit Location dialog on location; act runs inside it.
    int RunEdit(const CLocation &location, std::function<void(QWidget *, CLocationEditDlg &)> act, CLocation *result = nullptr)
    {
        // act receives both the widget, for working the controls as a user would, and the dialog
        // object, for its state and EndDialog. Capturing them by reference is sound because
        // DoModal returns before this function does.
        CLocationEditDlg dialog(&qtx, location, nullptr);
        dialog.m_nSlideStepMs = 0;
        WhenModal([&](QWidget *w) { act(w, dialog); });
        int answer = static_cast<int>(dialog.DoModal());
        // The location is copied out whatever the answer was, so a caller that looks only at
        // result should also check the returned answer.
        if (result)
            *result = dialog.m_Location;
        return answer;
    }
    void Put(const CLocation &l)
    {
        // Write is called on a copy, which leaves the caller's location untouched. Only the file
        // is made: qtx.m_locations does not show it until ReadLocations has run.
        CLocation copy = l;
        copy.Write(connections);
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const CLocation &l : qtx.m_locations)
            names.push_back(l.GetName());
        return names;
    }
    // The four locations of the list tests; "Xfer" is read-only.
    void PutFour()
    {
        Put(Location("Alpha", CONTYPE_FTP_SERVER));
        Put(Location("Xfer", CONTYPE_BRONDI_SERVER));
        Put(Location("Beta", CONTYPE_DISK_DIRECTORY));
        Put(Location("Gamma", CONTYPE_DICOM_QR));
        // One read after all four files are written. The order of the resulting list is not
        // assumed anywhere: tests compare with Names() or sort first.
        qtx.ReadLocations("");
    }
    std::vector<std::string> WithoutXfer() const
    {
        std::vector<std::string> names = Names();
        // "Xfer" must be in the list, since erasing at end() is undefined. Call this only after
        // PutFour, and not once Xfer has been removed.
        names.erase(std::find(names.begin(), names.end(), "Xfer"));
        return names;
    }
    int CountBoxes(const std::string &caption) const
    {
        return static_cast<int>(std::count_if(boxes->boxes.begin(), boxes->boxes.end(),
                                               [&](const RecordedBox &b) { return b.caption == caption; }));
    }

    // Declared before qtx, and members are destroyed in reverse order, so the folder outlives the
    // interface object that works in it.
    TempFolder root{"location_dialogs"};
    std::string connections;
    std::unique_ptr<MessageBoxRecorder> boxes;
    std::vector<std::string> errors;
    CQTXInterface_Private qtx;

private:
    ErrorDialog m_oldError;
};
}  // namespace

// --- Edit Location ---------------------------------------------------------

TEST_F(LocationDialogs, EachConnectionTypeShowsItsPageWithAHiddenPassword)
{
    const struct {
        // Type 0 has no page and is expected as 0. Types 2 and 5 share page 1546, and page 1000 is
        // the one without a password field.
        int type, page;
    } cases[] = {{0, 0}, {1, 1545}, {2, 1546}, {3, 1547}, {4, 1000}, {5, 1546}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        CLocation l = Location("L", c.type);
        l.m_strPassword = "pw-secret";
        RunEdit(l, [&](QWidget *w, CLocationEditDlg &d) {
            CPageEntry *shown = d.GetShownPage();
            // GetShownPage may give null when no page is up, which counts as 0 here to match the
            // first case.
            EXPECT_EQ(shown ? shown->m_nTemplateId : 0, c.page);
            auto *password = qobject_cast<QLineEdit *>(Visible(w, 1192));
            if (c.page == 1545 || c.page == 1546 || c.page == 1547) {
                ASSERT_NE(password, nullptr);
                EXPECT_EQ(password->echoMode(), QLineEdit::Password);
                EXPECT_EQ(password->text().toStdString(), "pw-secret");
            } else {
                EXPECT_EQ(password, nullptr);
            }
            // Each act has to end its dialog one way or another, because RunEdit is blocked in
            // DoModal until then.
            d.EndDialog(IDCANCEL);
        });
    }
}

TEST_F(LocationDialogs, CombosListTheirNamesSorted)
{
    RunEdit(Location("L", CONTYPE_BRONDI_SERVER), [&](QWidget *w, CLocationEditDlg &d) {
        // All five ids are looked up on the page of one type, since Visible would not find combos
        // of a page that is hidden.
        for (int id : {1186, 1194, 1189, 1195, 1197}) {
            auto *combo = qobject_cast<QComboBox *>(Visible(w, id));
            ASSERT_NE(combo, nullptr) << id;
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i);
            QStringList sorted = items;
            // The expected order ignores case. A plain comparison would put all capitals before
            // small letters and disagree with the combo on mixed names.
            std::sort(sorted.begin(), sorted.end(),
                      [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
            EXPECT_EQ(items, sorted) << id;
        }
        EXPECT_EQ(TextOf(w, 1186).toStdString(), "Brondi Server");
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(LocationDialogs, FtpToTransferServiceTakesItsDefaultsAndKeepsTheLogin)
{
    CLocation l = Location("Lab", CONTYPE_FTP_SERVER);
    l.m_strHostName = "ftp.lab";
    l.m_strUser = "u1";
    l.m_strPassword = "pw1";
    l.m_nPort = 2121;
    l.m_strPath = "/in";
    CLocation out;
    int answer = RunEdit(l, [&](QWidget *w, CLocationEditDlg &) {
        // The new host exists only in the control at this point. The switch of type must read the
        // old page into the location before it fills the new one, or "ftp.lab" would come back.
        SetText(w, 1190, "ftp2.lab");  // typed, not yet read
        Choose(w, 1186, "Brondi Server");
        // Port 2121 and path "/in" belong to the old type and give way to the new type's 80 and
        // "/cgi-bin/qtxp", while host, user and password carry over.
        EXPECT_EQ(TextOf(w, 1200).toStdString(), "80");
        EXPECT_EQ(TextOf(w, 1199).toStdString(), "/cgi-bin/qtxp");
        EXPECT_EQ(TextOf(w, 1190).toStdString(), "ftp2.lab");
        EXPECT_EQ(TextOf(w, 1191).toStdString(), "u1");
        EXPECT_EQ(TextOf(w, 1192).toStdString(), "pw1");
        EXPECT_EQ(TextOf(w, 1197).toStdString(), "Max-Slow");
        Click(w, IDOK);
    }, &out);
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(out.m_ConnectionType.m_value, CONTYPE_BRONDI_SERVER);
    EXPECT_EQ(out.m_nPort, 80);
    EXPECT_EQ(out.m_strPath, "/cgi-bin/qtxp");
    EXPECT_EQ(out.m_strHostName, "ftp2.lab");
    EXPECT_EQ(out.m_strUser, "u1");
    EXPECT_EQ(out.m_strPassword, "pw1");
    // The combo's "Max-Slow" has to come back as the matching enum value, which checks the mapping
    // from text to value on the way out.
    EXPECT_EQ(out.m_LosslessFactor.m_value, LOSSLESS_MAX_SLOW);
}

TEST_F(LocationDialogs, DicomAndDiskDefaultsAndWhatEachTypeEmpties)
{
    CLocation l = Location("Node", CONTYPE_FTP_SERVER);
    l.m_strHostName = "pacs";
    l.m_strUser = "u1";
    l.m_strPassword = "pw1";
    CLocation out;
    RunEdit(l, [&](QWidget *w, CLocationEditDlg &) {
        Choose(w, 1186, "DICOM Q/R Server");
        // The location starts as FTP with none of these values set, so the port, both titles and
        // the query root come from the choice of type.
        EXPECT_EQ(TextOf(w, 1200).toStdString(), "104");
        EXPECT_EQ(TextOf(w, 1004).toStdString(), "BRONDI");
        EXPECT_EQ(TextOf(w, 1005).toStdString(), "ANYSCP");
        EXPECT_EQ(TextOf(w, 1003).toStdString(), "Study Root");
        Click(w, IDOK);
    }, &out);
    EXPECT_EQ(out.m_ConnectionType.m_value, CONTYPE_DICOM_QR);
    EXPECT_EQ(out.m_strHostName, "pacs");
    // The host survives the change to DICOM, but the login is emptied in the stored location, so
    // no password stays behind in a type that does not show one.
    EXPECT_EQ(out.m_strUser, "");
    EXPECT_EQ(out.m_strPassword, "");
    EXPECT_EQ(out.m_QueryRoot.m_value, QRROOT_STUDY);

    // A disk folder is edited on the FTP page: its folder is the Remote Path.
    RunEdit(Location("Disk", CONTYPE_FTP_SERVER), [&](QWidget *w, CLocationEditDlg &) {
        Choose(w, 1186, "Disk Directory or CD Drive");
        // The default folder appears as soon as the type is chosen; the typed path then replaces
        // it and is the one returned.
        EXPECT_EQ(TextOf(w, 1199).toStdString(), "e:\\");
        SetText(w, 1199, "/data/studies");
        Click(w, IDOK);
    }, &out);
    EXPECT_EQ(out.m_ConnectionType.m_value, CONTYPE_DISK_DIRECTORY);
    EXPECT_EQ(out.m_strPath, "/data/studies");
}

TEST_F(LocationDialogs, OkChecksNameAndTypeInOneBoxAndFocusesTheFirst)
{
    // Each row gives the typed name, the starting type, the full text of the single box and the
    // control that must get the focus. With both values missing, both lines appear in one box and
    // the name field, 1185, wins the focus.
    const struct {
        const char *name;
        int type;
        const char *text;
        int focus;
    } cases[] = {
        {"", CONTYPE_UNKNOWN, "A Connection Name must be specified\nA Connection Type must be selected\n", 1185},
        {"Lab", CONTYPE_UNKNOWN, "A Connection Type must be selected\n", 1186},
        {"", CONTYPE_FTP_SERVER, "A Connection Name must be specified\n", 1185},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The fixture lives across all rows of the loop, so boxes from the previous row would
        // spoil the count of one.
        boxes->boxes.clear();
        bool stayed = false;
        // The location starts with the name "Before", so the complaint about an empty name can
        // only come from what is typed in the dialog.
        int answer = RunEdit(Location("Before", c.type), [&](QWidget *w, CLocationEditDlg &d) {
            SetText(w, 1185, c.name);
            Click(w, IDOK);
            ASSERT_EQ(boxes->boxes.size(), 1u);
            EXPECT_EQ(boxes->boxes[0].caption, "Location Errror");
            EXPECT_EQ(boxes->boxes[0].text, c.text);
            // Bits 4 to 7 of a message box type hold the icon, so the mask leaves the button
            // choice out of the comparison.
            EXPECT_EQ(boxes->boxes[0].type & 0xF0u, MB_ICONERROR);
            EXPECT_EQ(w->focusWidget(), Visible(w, c.focus));
            // Recorded before EndDialog and false at the start, so the check after the loop body
            // also fails if act stopped early.
            stayed = w->isVisible();
            d.EndDialog(IDCANCEL);
        });
        EXPECT_TRUE(stayed);
        EXPECT_EQ(answer, IDCANCEL);
    }
}

TEST_F(LocationDialogs, APortThatIsNoNumberKeepsTheDialogOpen)
{
    RunEdit(Location("Lab", CONTYPE_FTP_SERVER), [&](QWidget *w, CLocationEditDlg &d) {
        // The text begins with digits, so a conversion that stops at the first bad character would
        // accept it as 21. The whole text has to be a number.
        SetText(w, 1200, "21x");
        Click(w, IDOK);
        ASSERT_EQ(boxes->boxes.size(), 1u);
        EXPECT_EQ(boxes->boxes[0].text, "Please enter an integer.");
        EXPECT_TRUE(w->isVisible());
        d.EndDialog(IDCANCEL);
    });
}

TEST_F(LocationDialogs, AgeingOfTheStudyStore)
{
    // (days, MB) stored -> what the page shows; then the user's edits -> what is stored.
    const struct {
        // A stored 0 means the limit is off: the page then shows 5 days or 50 MB in a disabled
        // field. In the first row, typing 10 without ticking the box still stores 0. In the
        // second, ticking 1011 and typing 70 stores 70. In the third, unticking 1010 stores 0 days
        // and leaves the 900 MB alone.
        int days, megabytes;
        const char *daysText, *mbText;
        bool daysOn, mbOn;
        std::function<void(QWidget *)> edit;
        int storedDays, storedMB;
    } cases[] = {
        {0, 0, "5", "50", false, false, [](QWidget *w) { SetText(w, 1191, "10"); }, 0, 0},
        {7, 0, "7", "50", true, false,
         [](QWidget *w) {
             Click(w, 1011);
             SetText(w, 1193, "70");
         },
         7, 70},
        {3, 900, "3", "900", true, true, [](QWidget *w) { Click(w, 1010); }, 0, 900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.daysText);
        CLocation l = Location("Store", CONTYPE_BRONDI_FTP_SERVER);
        l.m_nAgeDays = c.days;
        l.m_nAgeMBytes = c.megabytes;
        CLocation out;
        RunEdit(l, [&](QWidget *w, CLocationEditDlg &) {
            // On this page 1191 is the number of days, while on the FTP page the same id is the
            // user name; Visible picks the one on the page being shown.
            EXPECT_EQ(TextOf(w, 1191).toStdString(), c.daysText);
            EXPECT_EQ(TextOf(w, 1193).toStdString(), c.mbText);
            EXPECT_EQ(Visible(w, 1191)->isEnabled(), c.daysOn);
            EXPECT_EQ(Visible(w, 1193)->isEnabled(), c.mbOn);
            c.edit(w);
            // Checked again after the edit, so the field must follow its box while the dialog is
            // open and not only when it is first filled.
            EXPECT_EQ(Visible(w, 1193)->isEnabled(), qobject_cast<QCheckBox *>(Visible(w, 1011))->isChecked());
            Click(w, IDOK);
        }, &out);
        EXPECT_EQ(out.m_nAgeDays, c.storedDays);
        EXPECT_EQ(out.m_nAgeMBytes, c.storedMB);
    }
}

TEST_F(LocationDialogs, CompressionQualityOneIsHighQualBothWays)
{
    CLocation l = Location("Xfer", CONTYPE_BRONDI_SERVER);
    l.m_CompressionQuality.m_value = COMPQUAL_HIGH;
    l.m_Compression.m_value = COMPTYPE_WAVELET;
    CLocation out;
    RunEdit(l, [&](QWidget *w, CLocationEditDlg &) {
        // The value goes from enum to text here and back to the enum through OK, so a table that
        // is off by one in either direction shows up.
        EXPECT_EQ(TextOf(w, 1195).toStdString(), "High Qual");
        EXPECT_EQ(TextOf(w, 1189).toStdString(), "Wavelet");
        Click(w, IDOK);
    }, &out);
    EXPECT_EQ(out.m_CompressionQuality.m_value, COMPQUAL_HIGH);
    EXPECT_EQ(out.m_Compression.m_value, COMPTYPE_WAVELET);
}

TEST_F(LocationDialogs, AFailedWriteShowsTheErrorAndCancelKeepsTheOldFile)
{
    // A quality name that matches no row reads as a value that cannot be written.
    CLocation l = Location("Lab", CONTYPE_BRONDI_SERVER);
    l.m_strHostName = "old-host";
    l.m_strPassword = "pw-secret";
    Put(l);
    qtx.ReadLocations("");
    // at() throws when the read found nothing, which ends the test here instead of indexing an
    // empty list.
    const std::string file = qtx.m_locations.at(0).GetFilePath();
    // The file is changed on disk and read again, so the bad quality reaches m_locations the way
    // it would from a damaged file.
    WriteBytes(file, Replaced(ReadBytes(file), "Med-High Qual", "No Such Qual"));
    qtx.ReadLocations("");
    // Taken after the damage, because the promise under test is that the failed edit leaves the
    // file exactly as it was when the dialog opened.
    const std::string before = ReadBytes(file);

    QPointer<QWidget> first;
    std::string secondName, secondHost;
    WhenModal([&](QWidget *w) {
        first = w;
        SetText(w, 1185, "Edited");
        SetText(w, 1190, "new-host");
        // Armed before OK is clicked, since EditLocation opens the dialog again after the failed
        // write and this function gets no further turn. Passing first stops the timer from taking
        // the dialog that is just closing for the new one.
        WhenModal(
            [&](QWidget *again) {
                secondName = TextOf(again, 1185).toStdString();
                secondHost = TextOf(again, 1190).toStdString();
                Click(again, IDCANCEL);
            },
            first);
        Click(w, IDOK);
    });
    qtx.EditLocation(0);
    ASSERT_EQ(errors.size(), 1u);
    // The error text must describe the failure without giving away the location's password.
    EXPECT_EQ(errors[0].find("pw-secret"), std::string::npos);
    // The second dialog has to start from what was typed, not from the stored location, or the
    // user would lose the edits.
    EXPECT_EQ(secondName, "Edited");
    EXPECT_EQ(secondHost, "new-host");
    EXPECT_EQ(ReadBytes(file), before);
    // One entry means that the failed write left no partial or extra file next to the old one.
    EXPECT_EQ(FolderNames(connections).size(), 1u);
    EXPECT_EQ(Names(), std::vector<std::string>{"Lab"});
}

TEST_F(LocationDialogs, NewLocationThroughTheDialogWritesTheTypedValues)
{
    WhenModal([&](QWidget *w) {
        EXPECT_EQ(TextOf(w, 1185).toStdString(), "New Location");
        SetText(w, 1185, "Scanner");
        Choose(w, 1186, "DICOM Q/R Server");
        SetText(w, 1190, "127.0.0.1");
        SetText(w, 1200, "11112");
        SetText(w, 1005, "SCANNER");
        Click(w, IDOK);
    });
    // Blocks until the act above has clicked OK, and the new location is in m_locations when it
    // returns.
    qtx.NewLocation();
    ASSERT_EQ(Names(), std::vector<std::string>{"Scanner"});
    const CLocation &l = qtx.m_locations[0];
    EXPECT_EQ(l.m_nPort, 11112);
    EXPECT_EQ(l.m_strTheirAET, "SCANNER");
    // This title was not typed: it is the default that came with choosing the DICOM type.
    EXPECT_EQ(l.m_strMyAET, "BRONDI");
    // The mask drops the file type bits and leaves the permissions: only the owner may read or
    // write a location file.
    EXPECT_EQ(FileMode(l.GetFilePath()) & 0777u, 0600u);
}

TEST_F(LocationDialogs, ThePageTestButtonTestsTheValuesTypedSoFar)
{
    std::string name, report;
    int answer = RunEdit(Location("Disk", CONTYPE_DISK_DIRECTORY), [&](QWidget *w, CLocationEditDlg &d) {
        SetText(w, 1185, "Typed Name");
        WhenModal(
            [&](QWidget *test) {
                auto *ok = Visible(test, IDOK);
                // Waits up to 300 times 10 ms, about 3 s. qWait keeps events running, which the
                // testing dialog needs for the timer that enables OK.
                for (int i = 0; i < 300 && !ok->isEnabled(); ++i)
                    QTest::qWait(10);
                name = qobject_cast<QLabel *>(Visible(test, 1175))->text().toStdString();
                report = qobject_cast<QPlainTextEdit *>(Visible(test, 1221))->toPlainText().toStdString();
                Click(test, IDOK);
            },
            w);
        // Id 3 is the page's test button. The click returns only after the nested testing dialog
        // has been closed, so name and report are filled by then. Passing w above makes the timer
        // skip the Edit dialog, which is still modal when it first polls.
        Click(w, 3);
        EXPECT_EQ(d.m_Location.m_strName, "Typed Name");  // read before the test
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(name, "Typed Name");
    EXPECT_NE(report.find("Location Check:"), std::string::npos) << report;
}

// --- Select Location -------------------------------------------------------

TEST_F(LocationDialogs, ReadOnlyFilterAndStalePreselection)
{
    PutFour();
    // "Gone" matches no stored location. The dialog must then fall back to selecting the first row
    // instead of leaving none selected.
    CLocationSelectDlg dialog(&qtx, {"Gone"}, false, false, false, false, nullptr);
    WhenModal([&](QWidget *w) {
        EXPECT_EQ(Rows(w), WithoutXfer());
        EXPECT_EQ(SelectedRows(w), std::vector<std::string>{WithoutXfer()[0]});
        EXPECT_FALSE(Visible(w, 1122));  // no Open outside open mode
        EXPECT_EQ(List(w)->selectionMode(), QAbstractItemView::SingleSelection);
        // Button 1000 toggles the read-only locations: the first click brings Xfer in and the
        // second takes it out again.
        Click(w, 1000);
        EXPECT_EQ(Rows(w), Names());
        Click(w, 1000);
        EXPECT_EQ(Rows(w), WithoutXfer());
        dialog.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(LocationDialogs, MultiSelectReturnsEveryChosenNameInRowOrder)
{
    PutFour();
    CLocationSelectDlg dialog(&qtx, {"Gamma", "Beta"}, true, false, false, true, nullptr);
    WhenModal([&](QWidget *w) {
        EXPECT_EQ(List(w)->selectionMode(), QAbstractItemView::ExtendedSelection);
        // Built by walking the rows, so the test does not depend on the list order. The names were
        // handed over as Gamma, Beta, and the selection must not care about that order.
        std::vector<std::string> expected;
        for (const std::string &name : Rows(w))
            if (name == "Gamma" || name == "Beta")
                expected.push_back(name);
        EXPECT_EQ(SelectedRows(w), expected);
        SelectRows(w, {"Alpha", "Gamma"});
        Click(w, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    std::vector<std::string> expected;
    for (const std::string &name : WithoutXfer())
        if (name == "Alpha" || name == "Gamma")
            expected.push_back(name);
    // The result follows the rows and replaces the preselection: Beta was chosen at the start but
    // deselected, so it must be gone.
    EXPECT_EQ(dialog.m_Names, expected);
}

TEST_F(LocationDialogs, OkWithoutARowAsksForOne)
{
    // PutFour is not called here, so the list is empty and no row can be selected by default.
    CLocationSelectDlg dialog(&qtx, {}, false, false, true, false, nullptr);
    WhenModal([&](QWidget *w) {
        EXPECT_TRUE(Rows(w).empty());
        Click(w, IDOK);
        ASSERT_EQ(boxes->boxes.size(), 1u);
        EXPECT_EQ(boxes->boxes[0].text, "You must select a location before pressing OK");
        EXPECT_EQ(boxes->boxes[0].caption, "Location Select Error");
        EXPECT_TRUE(w->isVisible());
        dialog.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(LocationDialogs, DeleteRemovesExactlyTheNamedRowsWhateverTheFilterHides)
{
    PutFour();
    CLocationSelectDlg dialog(&qtx, {}, true, false, false, true, nullptr);
    WhenModal([&](QWidget *w) {
        SelectRows(w, {"Alpha", "Gamma"});
        Click(w, 1024);
        // With Xfer hidden, a row's number can differ from its position in m_locations. Deleting
        // by row number could remove the wrong location, so the hidden Xfer must still be there
        // afterwards.
        EXPECT_EQ(Rows(w), std::vector<std::string>{"Beta"});
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    std::vector<std::string> left = Names();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Beta", "Xfer"}));
    // Two of the four files are left, so the deletion reached the disk and not just the list in
    // memory.
    EXPECT_EQ(FolderNames(connections).size(), 2u);
    EXPECT_TRUE(boxes->boxes.empty());  // no question is asked
}

TEST_F(LocationDialogs, OpenAndDoubleClick)
{
    PutFour();
    const struct {
        bool openMode;
        bool doubleClick;
        // Double-click accepts the row in both modes but counts as opening only in open mode. The
        // Open button is tried only there, as it is not shown otherwise.
        bool opened;
    } cases[] = {{true, false, true}, {true, true, true}, {false, true, false}};
    for (const auto &c : cases) {
        CLocationSelectDlg dialog(&qtx, {"Beta"}, false, c.openMode, true, false, nullptr);
        WhenModal([&](QWidget *w) {
            if (!c.doubleClick) {
                Click(w, 1122);
                return;
            }
            QTreeWidget *list = List(w);
            // Item views take mouse events on their viewport, and visualItemRect is given in
            // viewport coordinates, so the click has to be sent there and not to the list itself.
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                               list->visualItemRect(list->topLevelItem(0)).center());
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_bOpened, c.opened);
        EXPECT_EQ(dialog.m_Names.size(), 1u);
    }
}

TEST_F(LocationDialogs, ChooseLocationReadAndSend)
{
    PutFour();
    // Read: the chosen row becomes the current read location.
    std::vector<std::string> names = {"Beta"};
    bool open = true;
    // The three parts of this test build on each other: the read location set here is what the
    // cancelled call below must restore.
    WhenModal([&](QWidget *w) {
        EXPECT_EQ(Rows(w), Names());  // read-only locations are listed
        SelectRows(w, {"Gamma"});
        Click(w, 1122);
    });
    EXPECT_EQ(qtx.ChooseLocation(true, true, &open, &names), 1);
    EXPECT_TRUE(open);
    EXPECT_EQ(names, std::vector<std::string>{"Gamma"});
    // The choice is also kept as an index into the interface's own list, not just returned in
    // names.
    EXPECT_EQ(qtx.m_nCurReadLocation, qtx.LocationIndexFromName("Gamma"));

    // Cancel: the names are the current read location's again.
    names = {"Alpha"};
    WhenModal([&](QWidget *w) { Click(w, IDCANCEL); });
    // names goes in as "Alpha" and comes out as "Gamma", the location chosen in the first part.
    // open is still true from that part, so the false shows that the call writes it on cancel too.
    EXPECT_EQ(qtx.ChooseLocation(false, true, &open, &names), 0);
    EXPECT_FALSE(open);
    EXPECT_EQ(names, std::vector<std::string>{"Gamma"});

    // Send: several rows, no open flag.
    names.clear();
    WhenModal([&](QWidget *w) {
        EXPECT_EQ(Rows(w), WithoutXfer());
        SelectRows(w, {"Alpha", "Beta"});
        Click(w, IDOK);
    });
    EXPECT_EQ(qtx.ChooseLocation(false, false, nullptr, &names), 1);
    // A sorted copy is compared, because only the set of names matters here. The unsorted names
    // must still equal the stored send names, order included.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(qtx.m_curSendLocationNames, names);
}

TEST_F(LocationDialogs, HelpOpensTheDialogsTopicOrSaysTheFileIsMissing)
{
    const std::string old = TheModulePath().GetFileName();
    // Help is looked up next to the module, so moving the module's path into the test root makes
    // root/help/index.html the expected file. The old path is put back at the end for later tests.
    TheModulePath().SetFileName(root.file("libQTXInterface.so"));
    const std::string record = root.file("opened.txt"), opener = root.file("open.py");
    // The recorder stands in for the program that opens files. It appends its arguments followed
    // by a bar, so being started twice would leave two records and fail the comparison below.
    proc_testing::WriteArgumentRecorder(opener, record, "|", proc_testing::RecordWrite::Append);
    ::setenv("QTX_OPEN_PROGRAM", opener.c_str(), 1);
    auto clickHelp = [&] {
        CLocationSelectDlg dialog(&qtx, {}, false, false, true, false, nullptr);
        WhenModal([&](QWidget *w) {
            Click(w, IDHELP);
            dialog.EndDialog(IDCANCEL);
        });
        dialog.DoModal();
    };
    clickHelp();
    // The help folder does not exist yet, so the first click must produce a box that names the
    // file it looked for.
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_NE(boxes->boxes[0].text.find("help/index.html"), std::string::npos);
    MakeFolder(root.path().string(), "help");
    WriteBytes(root.file("help/index.html"), "<html></html>");
    clickHelp();
    // The opener is a separate process and may write after the dialog has closed, so the record is
    // polled for up to 2000 times 10 ms, about 20 s.
    for (int i = 0; i < 2000 && ReadBytes(record).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    // The part after the # selects this dialog's own topic within the single help file.
    EXPECT_EQ(ReadBytes(record), "file://" + root.file("help/index.html") + "#0x200A3|");
    ::unsetenv("QTX_OPEN_PROGRAM");
    TheModulePath().SetFileName(old);
}

// --- Testing Location ------------------------------------------------------

TEST(LocationTestTexts, ElapsedTime)
{
    const struct {
        // Hours appear only from 3600 s on, and 0 gives an empty text. The last row, 25 hours and
        // 5 seconds, shows as 1:00:05, so whole days are dropped.
        int seconds;
        const char *text;
    } cases[] = {{0, ""}, {1, "00:01"}, {59, "00:59"}, {60, "01:00"}, {3599, "59:59"}, {3600, "1:00:00"},
                 {3661, "1:01:01"}, {25 * 3600 + 5, "1:00:05"}};
    for (const auto &c : cases)
        EXPECT_EQ(FormatElapsed(c.seconds).str(), c.text) << c.seconds;
}

TEST(LocationTestTexts, PasswordIsMaskedEverywhereInAText)
{
    // The mask has five stars whatever the password's length, so it does not reveal how long it
    // is. An empty password must leave the text as it is, since an empty string would match
    // everywhere.
    EXPECT_EQ(WithoutSecret("login u#pw#pw", "pw"), "login u#*****#*****");
    EXPECT_EQ(WithoutSecret("nothing", ""), "nothing");
}

namespace {
class TestDialog : public LocationDialogs {
protected:
    // A Testing Location dialog on a disk-folder location whose test is routine.
    std::unique_ptr<CLocationTestDlg> Make(CLocationTestDlg::TestRoutine routine, const std::string &password = "")
    {
        // A disk directory is a type that has a location class, so the constructor can build the
        // selector that the routine later receives.
        CLocation l = Location("Disk", CONTYPE_DISK_DIRECTORY);
        l.m_strPassword = password;
        auto dialog = std::make_unique<CLocationTestDlg>(&qtx, l, nullptr);
        // Set after construction and before DoModal, which starts the worker that runs it. The
        // routine runs on that worker's thread, so it may touch only data that is fit for sharing.
        dialog->m_TestRoutine = std::move(routine);
        return dialog;
    }
    static void WaitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        // qWait lets the dialog's timer tick while waiting; a plain sleep would block the very
        // thread that has to change the state. A timeout is not reported, so callers check the
        // result themselves.
        while (!done() && std::chrono::steady_clock::now() < end)
            QTest::qWait(20);
    }
};
}  // namespace

TEST_F(TestDialog, ATestThatEndsBeforeTheFirstTickEnablesOkAtIt)
{
    auto dialog = Make([](CSelector &s) { s.m_OperationStatus.AddStatusText("Test PASSED.\n"); });
    WhenModal([&](QWidget *w) {
        // Even if the worker has already finished, OK stays disabled until a timer tick notices
        // it. The test relies on getting in before that first tick.
        EXPECT_FALSE(Visible(w, IDOK)->isEnabled());
        EXPECT_TRUE(dialog->m_bTimerRunning);
        WaitFor([&] { return !dialog->m_bTimerRunning; });
        EXPECT_TRUE(Visible(w, IDOK)->isEnabled());
        EXPECT_EQ(qobject_cast<QPlainTextEdit *>(Visible(w, 1221))->toPlainText().toStdString().find("Test PASSED."), 0u);
        EXPECT_EQ(TextOf(w, 1175).toStdString(), "Disk");
        // The routine added to the report but set no status text, so the status line stays empty.
        EXPECT_EQ(TextOf(w, 104).toStdString(), "");
        Click(w, IDOK);
    });
    EXPECT_EQ(dialog->DoModal(), IDOK);
    EXPECT_EQ(dialog->m_strName.str(), "Disk");
}

// The worker ends while the timer's refresh is showing its middle line: the
// handler of that change (on the dialog's thread, between the snapshot and
// anything after it) lets the worker write its verdict and waits until it
// has finished.  The timer must go on to show that verdict, not stop.
TEST_F(TestDialog, ATestEndingDuringARefreshStillShowsItsVerdict)
{
    // The flags are shared pointers copied into the routine, so the worker can still read them if
    // it outlives this function.
    auto watching = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto dialog = Make([watching, release](CSelector &s) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        // The worker holds back "middle" until the handler below is connected, or the change could
        // pass unseen. The 60 s limit lets the thread end even when the test goes wrong.
        while (!*watching && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        s.m_OperationStatus.AddStatusText("middle\n");
        while (!*release && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        s.m_OperationStatus.AddStatusText("last line\n");
        s.m_OperationStatus.SetStatusText("Test PASSED.\n");
    });
    bool endedInRefresh = false;
    WhenModal([&](QWidget *w) {
        auto *report = qobject_cast<QPlainTextEdit *>(Visible(w, 1221));
        // textChanged is delivered inside the call that sets the report, so the refresh is held at
        // exactly this point for as long as the handler runs.
        QObject::connect(report, &QPlainTextEdit::textChanged, report, [&] {
            // release doubles as a guard: once it is set, later changes of the report, including
            // the one with the final lines, pass straight through.
            if (*release || !report->toPlainText().contains("middle"))
                return;
            *release = true;
            const COperationStatus &status = dialog->m_pSelector->m_OperationStatus;
            const auto limit = std::chrono::steady_clock::now() + 20s;
            // A plain sleep is intended here. qWait would run events and let another tick in, and
            // the refresh would no longer be caught halfway.
            while (!status.IsFinished() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(1ms);
            endedInRefresh = status.IsFinished();
        });
        *watching = true;
        WaitFor([&] { return !dialog->m_bTimerRunning; }, 30s);
        // Confirms that the worker really did end inside the refresh; otherwise the remaining
        // checks could pass without testing this order of events.
        EXPECT_TRUE(endedInRefresh);
        EXPECT_FALSE(dialog->m_bTimerRunning);
        EXPECT_TRUE(Visible(w, IDOK)->isEnabled());
        EXPECT_TRUE(report->toPlainText().contains("last line")) << report->toPlainText().toStdString();
        EXPECT_NE(TextOf(w, 104).toStdString().find("Test PASSED."), std::string::npos);
        Click(w, IDOK);
    });
    EXPECT_EQ(dialog->DoModal(), IDOK);
}

TEST_F(TestDialog, TheReportStaysScrolledToItsEndAndCancelStopsTheTest)
{
    auto dialog = Make([](CSelector &s) {
        // Two hundred lines are more than the report can show at once, so there is something to
        // scroll.
        for (int i = 0; i < 200; ++i)
            s.m_OperationStatus.AddStatusText(("line " + std::to_string(i) + "\n").c_str());
        s.m_OperationStatus.SetStatusText("Waiting");
        // Runs up to 6000 times 10 ms, about a minute, unless a stop is requested. A quick end
        // therefore proves that Cancel asked for one.
        for (int i = 0; i < 6000 && !s.m_OperationStatus.IsStopRequested(); ++i)
            std::this_thread::sleep_for(10ms);
    });
    std::chrono::steady_clock::time_point cancelled;
    WhenModal([&](QWidget *w) {
        auto *report = qobject_cast<QPlainTextEdit *>(Visible(w, 1221));
        WaitFor([&] { return report->toPlainText().contains("line 199"); });
        QScrollBar *bar = report->verticalScrollBar();
        // Needed for the next check to mean anything: with no scroll range, 0 would equal 0
        // wherever the view stood.
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum());
        QTest::qWait(600);  // another tick with the same report keeps the place
        EXPECT_EQ(bar->value(), bar->maximum());
        cancelled = std::chrono::steady_clock::now();
        Click(w, IDCANCEL);
    });
    EXPECT_EQ(dialog->DoModal(), IDCANCEL);
    // Cancel polls every 500 ms and would ask after 30 s; the test itself
    // would run on for a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 15s);
    EXPECT_EQ(CountBoxes("Test Hung"), 0);
}

TEST_F(TestDialog, RetryWaitsAgainAndIgnoreLeavesTheWorkerOwningTheSelector)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // Watches the selector's lifetime without extending it; a shared pointer here would keep it
    // alive and hide a missing owner.
    std::weak_ptr<CSelector> selector;
    {
        // Copies of the flags are captured because this worker goes on running after the dialog of
        // the inner scope is destroyed.
        auto dialog = Make([release, ended](CSelector &s) {
            while (!*release)
                std::this_thread::sleep_for(5ms);
            // After Ignore the dialog is gone: the worker still writes its record.
            s.m_OperationStatus.SetStatusText("still here");
            s.m_OperationStatus.AddStatusText(s.m_Location.m_strName.c_str());
            *ended = true;
        });
        selector = dialog->m_pSelector;
        // Three polls of 10 ms make the hung question come up after about 30 ms instead of the
        // usual long wait.
        dialog->m_nPollMs = 10;
        dialog->m_nPollLimit = 3;
        // Answers are used in order: Retry starts another round of polls, which ends in the second
        // box, and Ignore then closes the dialog with the worker still running. That makes two
        // boxes.
        boxes->answers = {IDRETRY, IDIGNORE};
        WhenModal([&](QWidget *w) { Click(w, IDCANCEL); });
        EXPECT_EQ(dialog->DoModal(), IDCANCEL);
        EXPECT_EQ(CountBoxes("Test Hung"), 2);
        const RecordedBox &box = boxes->boxes.back();
        // The low four bits of the type hold the set of buttons.
        EXPECT_EQ(box.type & 0x0Fu, MB_ABORTRETRYIGNORE);
        EXPECT_EQ(box.text.rfind("The test of the location 'Disk' appears to have hung.\r\n", 0), 0u);
    }
    EXPECT_FALSE(selector.expired()) << "the worker owns the selector once the dialog is gone";
    *release = true;
    // The worker's last step is letting go of the selector; the test ends
    // only after it, however slowly the worker gets there.
    auto end = std::chrono::steady_clock::now() + 20s;
    while (!selector.expired() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    // The selector is let go only after the routine returns, so by now the worker has also
    // finished writing to its status and reading the location.
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(selector.expired());
}

TEST_F(TestDialog, AbortLeavesTheDialogOpenUntilTheTestEnds)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto dialog = Make([release](CSelector &) {
        while (!*release)
            std::this_thread::sleep_for(5ms);
    });
    dialog->m_nPollMs = 10;
    dialog->m_nPollLimit = 2;
    // One answer for one box: a second hung question would show up in the count at the end.
    boxes->answers = {IDABORT};
    WhenModal([&](QWidget *w) {
        Click(w, IDCANCEL);
        EXPECT_EQ(CountBoxes("Test Hung"), 1);
        EXPECT_TRUE(w->isVisible());
        *release = true;
        // The second Cancel is clicked only after the worker has finished, so it has nothing to
        // wait for and must close the dialog without asking again.
        WaitFor([&] { return dialog->m_pSelector->m_OperationStatus.IsFinished(); }, 3s);
        Click(w, IDCANCEL);
    });
    EXPECT_EQ(dialog->DoModal(), IDCANCEL);
    EXPECT_EQ(CountBoxes("Test Hung"), 1);
}

TEST_F(TestDialog, AnyFailureOfTheTestIsReportedAndEndsIt)
{
    // One row for each kind of exception: the library's own, one derived from std::exception, and
    // an int that only a catch-all can take. None may escape the worker's thread, as that would
    // end the process. The password inside the first two texts has to come out as five stars.
    const struct {
        const char *name;
        CLocationTestDlg::TestRoutine routine;
        const char *shown;
    } cases[] = {
        {"library", [](CSelector &) { ThrowBrondiException("CProbe::Run", 7, "Refused by pw-secret", "Test"); },
         "CProbe::Run::7--Refused by *****--"},
        {"standard", [](CSelector &) { throw std::runtime_error("bad pw-secret"); }, "The test failed: bad *****"},
        {"other", [](CSelector &) { throw 42; }, "The test failed: unknown problem."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes->boxes.clear();
        auto dialog = Make(c.routine, "pw-secret");
        WhenModal([&](QWidget *w) {
            // A test that throws must end like any other, with OK enabled, or the user could only
            // cancel.
            WaitFor([&] { return Visible(w, IDOK)->isEnabled(); }, 3s);
            Click(w, IDOK);
        });
        EXPECT_EQ(dialog->DoModal(), IDOK);
        ASSERT_EQ(boxes->boxes.size(), 1u);
        EXPECT_EQ(boxes->boxes[0].text, c.shown);
        EXPECT_EQ(boxes->boxes[0].type & 0xF0u, MB_ICONEXCLAMATION);
    }
}

// At the process's thread limit the test cannot run: its report says why,
// the verdict is "Test failed." and OK is enabled at once.
TEST_F(TestDialog, ATestThatCannotStartFailsAtOnceWithOkEnabled)
{
    std::atomic<bool> ran{false};
    auto dialog = Make([&ran](CSelector &) { ran = true; });
    // Put in place after the dialog is built and before DoModal, so the start that fails is the
    // worker's. The guard is a local object and lasts to the end of the test.
    threads::testing::FailingThreadStarts failing(1);
    WhenModal([&](QWidget *w) {
        EXPECT_TRUE(Visible(w, IDOK)->isEnabled());
        // With no timer running nothing would enable OK later, so it has to be enabled from the
        // start.
        EXPECT_FALSE(dialog->m_bTimerRunning);
        const std::string report = qobject_cast<QPlainTextEdit *>(Visible(w, 1221))->toPlainText().toStdString();
        EXPECT_NE(report.find(CStoppableWorker::kNotStartedText), std::string::npos) << report;
        EXPECT_EQ(TextOf(w, 104).toStdString().rfind("Test failed.", 0), 0u) << TextOf(w, 104).toStdString();
        Click(w, IDOK);
    });
    EXPECT_EQ(dialog->DoModal(), IDOK);
    // Shows that a start was really attempted; without it the test would also pass if the dialog
    // never tried to run a worker.
    EXPECT_GE(threads::testing::ThreadStartsSeen(), 1);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(boxes->boxes.empty());
}

TEST_F(TestDialog, TheReportNeverShowsThePassword)
{
    auto dialog = Make([](CSelector &s) { s.m_OperationStatus.AddStatusText("login u with pw-secret\nTest PASSED.\n"); },
                       "pw-secret");
    std::string shown;
    WhenModal([&](QWidget *w) {
        WaitFor([&] { return Visible(w, IDOK)->isEnabled(); }, 3s);
        shown = qobject_cast<QPlainTextEdit *>(Visible(w, 1221))->toPlainText().toStdString();
        Click(w, IDOK);
    });
    dialog->DoModal();
    // The text around the password is still there, so only the secret is replaced and not the
    // whole line.
    EXPECT_NE(shown.find("login u with *****"), std::string::npos);
    EXPECT_EQ(shown.find("pw-secret"), std::string::npos);
}

TEST_F(TestDialog, AKindWithoutALocationClassFailsAtConstructionAndOpensWithOk)
{
    std::unique_ptr<CLocationTestDlg> dialog;
    CLocation l = Location("Nothing", CONTYPE_UNKNOWN);
    // No routine is set, because the constructor already fails to create a selector for this type.
    // It reports the error and leaves a dialog that can still be shown.
    dialog = std::make_unique<CLocationTestDlg>(&qtx, l, nullptr);
    EXPECT_EQ(dialog->m_pSelector, nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Study Test Error\nInitial Connection failed--Location specfies unknown server type--", 0), 0u)
        << errors[0];
    // The dialog keeps its report with \r\n line ends, while toPlainText gives plain \n, so the
    // check on the control below compares the first line only.
    EXPECT_EQ(dialog->m_strReport.str().rfind("Initial Connection failed\r\nLocation specfies unknown server type", 0), 0u);
    WhenModal([&](QWidget *w) {
        // There is no selector and so no test to wait for: OK must be usable as soon as the dialog
        // opens.
        EXPECT_TRUE(Visible(w, IDOK)->isEnabled());
        EXPECT_EQ(qobject_cast<QPlainTextEdit *>(Visible(w, 1221))->toPlainText().toStdString().rfind("Initial Connection failed", 0), 0u);
        Click(w, IDOK);
    });
    EXPECT_EQ(dialog->DoModal(), IDOK);
}
