// A small host built against QTXInterface.h alone and linked with
// libQTXInterface.so, as an outside host is: on a fresh settings root the
// facade's OpenLocation asks for a location (Select Location, cancelled here)
// and then says none is selected; the host's list comes back empty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QTXInterface.h"

namespace fs = std::filesystem;

TEST(FacadeHost, OpenLocationOnAFreshRootAsksForALocationThenSaysNoneIsSelected)
{
    const fs::path root = fs::temp_directory_path() / ("facade_host_" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The data root inside the settings root (its default is the library's folder).
    const fs::path key = root / "HKCU/Software/Tolvane/Shared/Directories";
    fs::create_directories(key);
    std::ofstream(key / ".values") << "BrondiDir\t1\t" << (root / "Brondi").string() << "\n";
    ::setenv("QTX_SETTINGS_DIR", root.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The host's application lives for the process, as a host's would.
    static int argc = 1;
    static char name[] = "facade_host_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    ASSERT_NE(app, nullptr);

    // The host's side: every modal window the library shows is noted, then
    // Select Location is cancelled and a message box confirmed (Create's
    // warnings about the empty root among them).
    std::vector<std::string> seen;
    QPointer<QWidget> handled;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == handled || !modal->isVisible())
            return;
        handled = modal;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen.push_back("box " + box->windowTitle().toStdString() + ": " + box->text().toStdString());
            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
        } else {
            seen.push_back("dialog " + modal->windowTitle().toStdString());
            // Cancel is control 2, as in every dialog of the library.
            QTimer::singleShot(0, modal, [modal] {
                if (auto *cancel = modal->findChild<QAbstractButton *>("2"))
                    cancel->click();
                else if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
            });
        }
    });
    watch.start(20);

    CQTXInterface facade;
    ASSERT_EQ(facade.Create(nullptr), 0);
    seen.clear();  // only what OpenLocation shows

    CStringArray files;
    files.Add("left from before");
    bool mayDelete = true;
    facade.OpenLocation(true, &files, &mayDelete);
    watch.stop();
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "dialog Select Location",
                        "box No Location Selected: A valid location must be first created/selected"}));
    EXPECT_EQ(files.GetSize(), 0);
    ::unsetenv("QTX_SETTINGS_DIR");
    fs::remove_all(root);
}
