#include "UiThread.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <array>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {
// The categories a host's locale is made of.  QApplication's constructor sets
// them all from the environment (setlocale(LC_ALL, "")), and may move
// LC_CTYPE to a UTF-8 locale; a host that never asked for that keeps its own.
constexpr std::array kLocaleCategories{LC_CTYPE,    LC_NUMERIC, LC_TIME,    LC_COLLATE,
                                       LC_MONETARY, LC_MESSAGES, LC_PAPER,  LC_NAME,
                                       LC_ADDRESS,  LC_TELEPHONE, LC_MEASUREMENT, LC_IDENTIFICATION};

class KeepProcessLocale {
public:
    KeepProcessLocale()
    {
        for (std::size_t i = 0; i < kLocaleCategories.size(); ++i)
            m_names[i] = std::setlocale(kLocaleCategories[i], nullptr);
    }
    ~KeepProcessLocale()
    {
        for (std::size_t i = 0; i < kLocaleCategories.size(); ++i)
            if (m_names[i] != std::setlocale(kLocaleCategories[i], nullptr))
                std::setlocale(kLocaleCategories[i], m_names[i].c_str());
    }
    KeepProcessLocale(const KeepProcessLocale &) = delete;
    KeepProcessLocale &operator=(const KeepProcessLocale &) = delete;

private:
    std::array<std::string, kLocaleCategories.size()> m_names;
};
}  // namespace

void EnsureUiApplication()
{
    if (QCoreApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "QTXInterface";
    static char *argv[] = {name, nullptr};
    KeepProcessLocale keep;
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
