#include "UiThread.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <array>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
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

namespace {
// Work handed from workers to the UI thread, and back when it is done.  Each
// request travels through Qt's event queue, whose lock lives inside Qt, where
// a race checker (ThreadSanitizer) cannot see it: the order is real, but
// nothing of ours would show it, and every write a worker made before asking
// (the dialog it built, the call Qt allocates for it) would read as a race
// with the work.  So the requests pass through a lock of ours as well: a
// worker queues its request and posts the call while it holds the lock, the
// UI thread takes the request from under the same lock before it runs it, and
// marks it finished under the lock for the worker that waits.
class UiRequests {
public:
    // The one queue of the process; made on first use (a guarded static,
    // whose making the checker sees too).
    static UiRequests &Get()
    {
        static UiRequests requests;
        return requests;
    }

    // On a worker: runs work on the UI thread and returns when it is done.
    // What the work throws is thrown here, on the worker that asked for it.
    void RunAndWait(const std::function<void()> &work)
    {
        Request request{&work, false, nullptr};
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_pending.push_back(&request);
            // The posted call carries nothing: the UI thread finds the request
            // in the queue, under the lock.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { Get().RunNext(); }, Qt::QueuedConnection);
            m_done.wait(lock, [&request] { return request.finished; });
        }
        if (request.failure)
            std::rethrow_exception(request.failure);
    }

private:
    struct Request {
        const std::function<void()> *work;
        bool finished = false;
        // What the work threw: it must not cross Qt's event loop, which cannot
        // carry it, and the worker would wait for ever for a request that
        // never finished.
        std::exception_ptr failure;
    };

    // On the UI thread: one posted call runs one request, in the order posted
    // (a request may run inside the event loop of an earlier one's dialog).
    void RunNext()
    {
        Request *request;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            request = m_pending.front();
            m_pending.pop_front();
        }
        std::exception_ptr failure;
        try {
            (*request->work)();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        request->failure = failure;
        request->finished = true;
        m_done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<Request *> m_pending;
};
}  // namespace

void RunOnUiThread(const std::function<void()> &work)
{
    if (!QCoreApplication::instance() || IsUiThread()) {
        if (!QCoreApplication::instance())
            EnsureUiApplication();
        work();
        return;
    }
    UiRequests::Get().RunAndWait(work);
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
