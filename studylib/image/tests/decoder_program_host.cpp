// A host of the decoder program for decoder_program_test.
// usage: decoder_program_host return|exit-during-decode|killed-during-decode
//   return: decodes a frame, prints the program's pid and returns from main;
//   exit-during-decode: prints the pid of a program that hangs on the frame
//   another thread decodes, and calls exit(7) during that decode;
//   killed-during-decode: the same, but the host is killed (SIGKILL).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "DecoderProgram.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    std::ifstream in(std::string(FUZZ_CORPUS_DIR) + "/frame_htj2k/grey8.j2c", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 3)
        return 2;
    FrameLayout layout;
    layout.columns = bytes[1] + 1;
    layout.rows = bytes[2] + 1;
    std::vector<std::uint8_t> out(layout.FrameBytes());
    auto decode = [&] {
        return decoder_program::Decode(kCodingHtj2k, bytes.data() + 3, bytes.size() - 3, layout, out.data());
    };
    if (std::strcmp(argv[1], "return") == 0) {
        if (!decode().empty())
            return 3;
        std::printf("%d\n", decoder_program::RunningPid());
        return 0;
    }
    ::setenv("CORVANE_FRAME_DECODER_FAULT", "hang 1", 1);
    std::thread([&] { decode(); }).detach();
    while (decoder_program::RunningPid() <= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("%d\n", decoder_program::RunningPid());
    std::fflush(stdout);
    if (std::strcmp(argv[1], "killed-during-decode") == 0)
        ::raise(SIGKILL);
    std::exit(7);
}
