// Servers on loopback for the fuzz programs of network clients: a listening
// socket at a port of the system's choice, whole sends, and one thread that
// runs one serving job per input while the client under test runs on the
// fuzzer's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace fuzz {

// A listening socket on 127.0.0.1; port receives its number.
int ListenOnLoopback(int &port);

// Sends every byte unless the peer stops taking them.
void SendAll(int fd, const std::string &bytes);

// The thread lives as long as the program (a thread per input would cost
// more than the client's work): Offer hands it the job of one input, Wait
// returns once that job is done.
class CServingThread {
public:
    CServingThread();
    void Offer(std::function<void()> job);
    void Wait();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    bool m_pending = false;
    bool m_done = false;
};

}  // namespace fuzz
