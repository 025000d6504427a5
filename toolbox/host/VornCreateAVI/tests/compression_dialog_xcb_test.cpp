// Smoke test on a real X server (Xvfb, xcb): with no Qt application in the
// process the module makes one, shows the compression options dialog on the
// display, and Motion JPEG chosen there makes the movie.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_answered{false};
std::atomic<bool> g_callReturned{false};
std::string g_platform;  // written and read on the UI thread

// On the UI thread: waits for the dialog, chooses Motion JPEG with the keys
// as a user would, and presses Return.
void AnswerWhenShown()
{
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible() || dialog->windowTitle() != "Video Compression") {
        QTimer::singleShot(20, qApp, AnswerWhenShown);
        return;
    }
    g_platform = QGuiApplication::platformName().toStdString();
    auto *list = dialog->findChild<QComboBox *>("1000");
    if (list)
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(list, Qt::Key_Down);
    g_answered = list && list->currentText() == "Motion JPEG";
    QTest::keyClick(dialog, Qt::Key_Return);
}

}  // namespace

TEST(CompressionDialogXcb, ModuleMadeApplicationShowsTheDialogOnTheDisplay)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    callext::Module module(VORNCREATEAVI_PATH);
    callext::Routine routine = module.routine("vorn_create_avi");
    const fs::path file = fs::temp_directory_path() / ("avi-xcb-" + std::to_string(getpid()) + ".avi");
    std::vector<uint8_t> rgb(16 * 16 * 3, 0x80);

    // The application appears inside the call; once it runs, the answer is
    // queued to it (posting to it is safe from here).
    std::thread answer([] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!g_callReturned && std::chrono::steady_clock::now() < limit) {
            if (QCoreApplication::instance() && !QCoreApplication::startingUp()) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), AnswerWhenShown, Qt::QueuedConnection);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    callext::Args first;
    first.string(file.string()).array(rgb).value(int16_t{16}).value(int16_t{16}).value(int16_t{0}).string("")
        .value(int16_t{40}).value(int16_t{1});
    const int32_t result = routine(first.argc(), first.argv());
    g_callReturned = true;
    answer.join();
    EXPECT_EQ(result, 1) << idl_recorder::text();
    EXPECT_TRUE(g_answered);
    EXPECT_EQ(g_platform, "xcb");
    callext::Args last;
    last.string(file.string()).array(rgb).value(int16_t{16}).value(int16_t{16}).value(int16_t{-999}).string("")
        .value(int16_t{40}).value(int16_t{0});
    EXPECT_EQ(routine(last.argc(), last.argv()), 1);
    // The stored format names the chosen compressor.
    std::FILE *f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string bytes(4096, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    EXPECT_NE(bytes.find("MJPG"), std::string::npos);
    fs::remove(file);
}
