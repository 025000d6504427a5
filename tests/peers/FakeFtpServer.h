// A scripted FTP peer on loopback for tests: it accepts one control
// connection, sends the greeting and then runs its script, recording every
// command line it reads.  Every wait ends after a few seconds.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LineStream.h"
#include "StreamSocket.h"

class FakeFtpServer {
public:
    using Step = std::function<void(FakeFtpServer &)>;

    explicit FakeFtpServer(std::string greeting = "220 fake ready", int timeoutMs = 5000)
        : m_listener(timeoutMs), m_greeting(std::move(greeting))
    {
        m_listener.Listen("127.0.0.1", 0, 5);
    }
    ~FakeFtpServer() { Join(); }

    int port() const { return m_listener.LocalAddress().port; }

    // Runs the script on its own thread.
    void Run(std::vector<Step> script)
    {
        m_thread = std::thread([this, script = std::move(script)] {
            try {
                m_control = m_listener.Accept();
                m_reader = std::make_unique<net::CLineReader>(*m_control);
                if (!m_greeting.empty())
                    Send(m_greeting);
                for (const Step &step : script)
                    step(*this);
            } catch (const std::exception &e) {
                m_error = e.what();
            }
        });
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // Script helpers.
    std::string Read()
    {
        std::string line;
        if (!m_reader->ReadLine(line))
            throw std::runtime_error("client closed the connection");
        m_lines.push_back(line);
        return line;
    }
    // Takes the next control connection (a client that connects anew) and greets it.
    void AcceptNext()
    {
        m_reader.reset();
        m_control = m_listener.Accept();
        m_reader = std::make_unique<net::CLineReader>(*m_control);
        if (!m_greeting.empty())
            Send(m_greeting);
    }
    void Send(const std::string &lines) { m_control->SendAll((lines + "\r\n").data(), lines.size() + 2); }
    // Reads one command and answers it.
    static Step Answer(std::string reply)
    {
        return [reply](FakeFtpServer &f) {
            f.Read();
            f.Send(reply);
        };
    }
    net::CStreamSocket &control() { return *m_control; }

    const std::vector<std::string> &lines() const { return m_lines; }
    const std::string &error() const { return m_error; }

private:
    net::CStreamSocket m_listener;
    std::string m_greeting;
    std::unique_ptr<net::CStreamSocket> m_control;
    std::unique_ptr<net::CLineReader> m_reader;
    std::vector<std::string> m_lines;
    std::string m_error;
    std::thread m_thread;
};
