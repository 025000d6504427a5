#include "NetworkLog.h"

#include <mutex>

#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/spi/logevent.h>

namespace {

// The store keeps at most this much: a caller that never collects must not
// make it grow without end; the newest text is the useful part.
constexpr size_t kMaxLogChars = 64 * 1024;

std::mutex &LogMutex()
{
    static std::mutex m;
    return m;
}

std::string &LogText()
{
    // Never destroyed: work still running while the process exits uses it.
    static std::string &text = *new std::string;
    return text;
}

void AppendLocked(const std::string &line)
{
    std::string &text = LogText();
    text += line;
    if (line.empty() || line.back() != '\n')
        text += '\n';
    if (text.size() > kMaxLogChars)
        text.erase(0, text.size() - kMaxLogChars);
}

class CNetworkLogAppender : public dcmtk::log4cplus::Appender {
public:
    ~CNetworkLogAppender() override { destructorImpl(); }
    void close() override { closed = true; }

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent &event) override
    {
        const char *prefix = "I: ";
        const auto level = event.getLogLevel();
        if (level >= dcmtk::log4cplus::FATAL_LOG_LEVEL)
            prefix = "F: ";
        else if (level >= dcmtk::log4cplus::ERROR_LOG_LEVEL)
            prefix = "E: ";
        else if (level >= dcmtk::log4cplus::WARN_LOG_LEVEL)
            prefix = "W: ";
        else
            return;  // debug and info output of the toolkit is not diagnostics
        std::lock_guard<std::mutex> hold(LogMutex());
        AppendLocked(prefix + std::string(event.getMessage().c_str()));
    }
};

}  // namespace

void InstallNetworkLogCapture()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Every DCMTK logger is named "dcmtk.<module>": an appender on their
        // common parent sees all of them and survives a reconfiguration of the
        // root logger.
        (void)OFLog::getLogger("dcmtk.dcmnet");
        dcmtk::log4cplus::Logger parent = dcmtk::log4cplus::Logger::getInstance("dcmtk");
        dcmtk::log4cplus::SharedAppenderPtr appender(new CNetworkLogAppender);
        appender->setName("corvane-network-log");
        parent.addAppender(appender);
    });
}

void WriteNetworkLog(const std::string &line)
{
    std::lock_guard<std::mutex> hold(LogMutex());
    AppendLocked(line);
}

void CollectNetworkLog(std::string &text, T_ASC_Network **network, T_ASC_Association **association)
{
    if (association && *association) {
        ASC_destroyAssociation(association);
        *association = nullptr;
    }
    if (network && *network) {
        ASC_dropNetwork(network);
        *network = nullptr;
    }
    std::lock_guard<std::mutex> hold(LogMutex());
    text.swap(LogText());
    LogText().clear();
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
}
