#include "UiThread.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

void EnsureUiApplication()
{
    if (QCoreApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "QTXInterface";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the process, as the host's would
}

bool HasUiApplication() { return QCoreApplication::instance() != nullptr; }

bool IsUiThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void RunOnUiThread(const std::function<void()> &work)
{
    if (!QCoreApplication::instance() || IsUiThread()) {
        if (!QCoreApplication::instance())
            EnsureUiApplication();
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            work();
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            done.notify_one();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished; });
}

void ServeUiRequests(int maxMilliseconds)
{
    if (!QCoreApplication::instance())
        return;
    // Waits for events (a worker's request may not have arrived yet).
    QEventLoop loop;
    QTimer::singleShot(maxMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}
