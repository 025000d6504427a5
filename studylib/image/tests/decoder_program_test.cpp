// The decoder program: one program for many frames and threads, a program
// that dies or hangs in a frame costs that frame only, no zombie whatever the
// host does with SIGCHLD, and its end when the library ends (at unload, at
// the host's exit, during a decode).  The frames are the fuzz programs' seeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "DecoderProgram.h"
#include "Jpeg2000Decoder.h"
#include "frame_seed.h"
#include "process.h"

namespace {

// A seed with its pixels as OpenJPEG decodes it in this process.
struct Seed : FrameSeed {
    std::vector<std::uint8_t> pixels;
};

Seed ReadSeed(const std::string &name)
{
    Seed seed;
    static_cast<FrameSeed &>(seed) = ReadFrameSeed("frame_htj2k", name);
    seed.pixels.resize(seed.layout.FrameBytes());
    if (!Jpeg2000Decoder(true).Decode(seed.codestream.data(), seed.codestream.size(), seed.layout,
                                      seed.pixels.data()).empty())
        seed.codestream.clear();
    return seed;
}

std::string DecodeSeed(const Seed &seed, std::vector<std::uint8_t> &out)
{
    out.assign(seed.layout.FrameBytes(), 0x5A);
    return decoder_program::Decode(kCodingHtj2k, seed.codestream.data(), seed.codestream.size(), seed.layout,
                                   out.data());
}

// Whether a process of that pid exists, zombie or not (a zombie keeps its
// /proc entry until it is collected).
bool Exists(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Waits (bounded) for a process to be gone.
bool Gone(int pid)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Exists(pid))
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

// The pids of this process's children (each thread's, keepers included).
std::string Children()
{
    std::string all;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        all += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return all;
}

class Fault {
public:
    explicit Fault(const char *text) { ::setenv("CORVANE_FRAME_DECODER_FAULT", text, 1); }
    ~Fault() { ::unsetenv("CORVANE_FRAME_DECODER_FAULT"); }
};

class DecoderProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        seed = ReadSeed("grey8.j2c");
        ASSERT_FALSE(seed.codestream.empty());
        decoder_program::End();
    }
    void TearDown() override
    {
        decoder_program::SetLimitMs(decoder_program::kDefaultLimitMs);
        decoder_program::End();
    }
    Seed seed;
};

TEST_F(DecoderProgram, OneProgramDecodesFramesFromManyThreads)
{
    const int startsBefore = decoder_program::Starts();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            std::vector<std::uint8_t> out;
            for (int f = 0; f < 25; ++f)
                if (!DecodeSeed(seed, out).empty() || out != seed.pixels)
                    ++wrong;
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(decoder_program::Starts(), startsBefore + 1);
    EXPECT_GT(decoder_program::RunningPid(), 0);
}

// A program that dies in a frame, or stays past the limit, fails that frame
// with the reason; the next frame is decoded by a fresh program.
TEST_F(DecoderProgram, AFrameThatKillsOrHangsTheProgramCostsThatFrameOnly)
{
    const struct {
        const char *fault;
        const char *reason;
    } cases[] = {{"abort 2", "the decoder stopped on the damaged codestream (signal 6)"},
                 {"hang 2", "the decoder did not end within 1500 ms"}};
    decoder_program::SetLimitMs(1500);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        decoder_program::End();  // the next program starts with the fault
        std::vector<std::uint8_t> out;
        int pid = -1;
        {
            const Fault fault(c.fault);
            ASSERT_EQ(DecodeSeed(seed, out), "");
            pid = decoder_program::RunningPid();
        }
        EXPECT_EQ(DecodeSeed(seed, out), c.reason);
        EXPECT_TRUE(Gone(pid));
        const int starts = decoder_program::Starts();
        EXPECT_EQ(DecodeSeed(seed, out), "");
        EXPECT_EQ(out, seed.pixels);
        EXPECT_EQ(decoder_program::Starts(), starts + 1);
    }
}

// A batch whose frame 3 kills the program, or hangs it past the limit: that
// frame fails with the reason, the frames before it keep the pixels the dead
// program decoded, and the frames after it are decoded by a fresh one.
TEST_F(DecoderProgram, AFrameThatKillsOrHangsTheProgramCostsThatFrameOfItsBatchOnly)
{
    const struct {
        const char *fault;
        const char *reason;
    } cases[] = {{"abort 3", "the decoder stopped on the damaged codestream (signal 6)"},
                 {"hang 3", "the decoder did not end within 1500 ms"}};
    decoder_program::SetLimitMs(1500);
    // The fresh program sees the fault too: it gets fewer than 3 frames.
    constexpr std::size_t kBatch = 5, kStopper = 2;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        decoder_program::End();  // the next program starts with the fault
        std::vector<CodedFrame> frames(kBatch, CodedFrame{seed.codestream.data(), seed.codestream.size()});
        std::vector<std::vector<std::uint8_t>> outs(kBatch, std::vector<std::uint8_t>(seed.layout.FrameBytes(), 0x5A));
        std::vector<std::uint8_t *> at;
        for (auto &out : outs)
            at.push_back(out.data());
        std::vector<std::string> reasons(kBatch, "not set");
        const int starts = decoder_program::Starts();
        {
            const Fault fault(c.fault);
            decoder_program::DecodeMany(kCodingHtj2k, frames.data(), kBatch, seed.layout, at.data(), reasons.data());
        }
        EXPECT_EQ(decoder_program::Starts(), starts + 2);
        for (std::size_t i = 0; i < kBatch; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(reasons[i], i == kStopper ? c.reason : "");
            if (i != kStopper) {
                EXPECT_EQ(outs[i], seed.pixels);
            }
        }
    }
}

void ReapEveryChild(int)
{
    const int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// Neither a program the library ends nor one that died is left a zombie, nor
// its keeper, whether the host ignores SIGCHLD, reaps every child itself (a
// keeper it takes has told the program's end already), or leaves it at its
// default.
TEST_F(DecoderProgram, NoZombieWhateverTheHostDoesWithSigchld)
{
    for (void (*host)(int) : {SIG_IGN, ReapEveryChild, SIG_DFL}) {
        struct sigaction action {}, old{};
        sigemptyset(&action.sa_mask);
        action.sa_handler = host;
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGCHLD, &action, &old);
        decoder_program::End();
        std::vector<std::uint8_t> out;
        {
            const Fault fault("abort 2");
            EXPECT_EQ(DecodeSeed(seed, out), "");
        }
        const int died = decoder_program::RunningPid();
        EXPECT_NE(DecodeSeed(seed, out), "");
        EXPECT_TRUE(Gone(died));
        EXPECT_EQ(DecodeSeed(seed, out), "");
        const int ended = decoder_program::RunningPid();
        decoder_program::End();
        EXPECT_TRUE(Gone(ended));
        EXPECT_EQ(Children(), "");
        ::sigaction(SIGCHLD, &old, nullptr);
    }
}

// The host program: decodes a frame, prints the program's pid, and then
// returns from main (the library's end at unload and exit), calls exit(7)
// from another thread while a frame hangs in the program, or is killed then.
TEST(DecoderProgramHost, TheProgramEndsWithTheLibraryAndAnExitKeepsItsStatus)
{
    const struct {
        const char *mode;
        int exitCode;
        int signal;
    } cases[] = {{"return", 0, 0}, {"exit-during-decode", 7, 0}, {"killed-during-decode", -1, SIGKILL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        std::string output;
        proc::Options options;
        options.capture = &output;
        options.capture_errors = false;
        options.timeout_ms = 60000;
        const proc::Result run = proc::run(DECODER_PROGRAM_HOST, {"decoder_program_host", c.mode}, options);
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.term_signal, c.signal);
        EXPECT_EQ(run.exit_code, c.exitCode);
        const int pid = std::atoi(output.c_str());
        EXPECT_GT(pid, 0) << output;
        EXPECT_TRUE(Gone(pid));
    }
}

}  // namespace
