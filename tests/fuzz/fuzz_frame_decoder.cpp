// One frame decoder of studylib/image/codecs (FUZZ_CODING names its coding)
// on any coded frame: the first byte gives the data set's picture (bit 0
// colour, bit 1 16 bits allocated, bit 2 signed, bit 3 planar), the next two
// its columns and rows (1 to 256); the rest is the codestream.  The decoder
// gives a reason or writes the exact-size output, never more (the sanitizer
// watches it).
//
// JPEG 2000 and HTJ2K frames go where the library sends them, but all in
// this process: a frame the library decodes here through its in-process
// decoder, a frame it sends to the decoder program through the program's
// own frame handling (ProgramFrames.h), the shared memory a buffer.  The
// program exists because OpenJPEG asserts on some damaged HTJ2K code-blocks;
// there that assertion is the frame's refusal (the program ends, the library
// reports the frame).  So an OpenJPEG assertion on a frame the library sends
// to the program is an expected refusal here too: __assert_fail below jumps
// back to the target instead of aborting.  The same assertion on a frame the
// library decodes in its own process would take the host down: that one
// still aborts, and the fuzzer reports it.  What was allocated during such a
// decode and not yet freed when the assertion jumps back is freed then, as
// the program's end frees it: left, it would grow the process by megabytes
// a run and make libFuzzer scan the whole heap for leaks after every run.
#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FrameDecoder.h"
#include "HtBlocks.h"
#include "Jpeg2000Decoder.h"
#include "ProgramFrames.h"
#include "fuzz_input.h"

#ifdef FUZZ_WAVELET_PICTURES
#include "BitReader.h"
#include "library_calls.h"

namespace {
// The wavelet codec decodes the picture its stream's header gives, whatever
// the frame's size: pictures over 48 x 48 take the same paths (the pyramid
// has the same subbands at any size) and only cost time and memory.
bool PictureTooLarge(const std::uint8_t *coded, std::size_t length)
{
    std::int32_t width = 0, height = 0;
    const bool read = fuzz::CallAsLibraryCaller([&] {
        BitReader bits(coded, length);
        width = ReadPositiveInteger(bits);
        height = ReadPositiveInteger(bits);
    });
    return read && width > 0 && height > 0 && static_cast<std::int64_t>(width) * height > 48 * 48;
}
}  // namespace
#endif

namespace {

// Set while a frame the library sends to the program is decoded.
bool g_inProgram = false;
sigjmp_buf g_refused;

// The blocks allocated on this thread during such a decode and not freed
// since (the sanitizer's hooks, which must not allocate: a fixed table).
constexpr std::size_t kMostLive = 1 << 16;
void *g_live[kMostLive];
std::size_t g_liveCount = 0;
thread_local bool t_recording = false;

void OnMalloc(const volatile void *block, std::size_t)
{
    if (t_recording && g_liveCount < kMostLive)
        g_live[g_liveCount++] = const_cast<void *>(block);
}

void OnFree(const volatile void *block)
{
    if (!t_recording)
        return;
    for (std::size_t i = g_liveCount; i-- > 0;)
        if (g_live[i] == block) {
            g_live[i] = g_live[--g_liveCount];
            return;
        }
}

[[maybe_unused]] const int g_hooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

// Frees what the interrupted decode left (a table that overflowed leaves the
// rest to the leak check's silence below).
void FreeWhatTheDecodeLeft()
{
    const std::size_t count = g_liveCount;
    g_liveCount = 0;
    for (std::size_t i = 0; i < count; ++i)
        std::free(g_live[i]);
}

bool IsOpenJpegSource(const char *file) { return file && std::strstr(file, "openjp") != nullptr; }

std::string DecodeAsTheProgramDoes(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                   std::uint8_t *out)
{
    decoder_protocol::FrameRequest request;
    request.coding = FUZZ_CODING;
    request.layout = layout;
    request.codedOffset = layout.FrameBytes();
    request.codedLength = length;
    std::vector<std::uint8_t> region(request.codedOffset + length);
    if (length)
        std::memcpy(region.data() + request.codedOffset, coded, length);
    __lsan_disable();
    g_inProgram = true;
    std::string reason;
    g_liveCount = 0;
    t_recording = true;
    if (sigsetjmp(g_refused, 0) == 0) {
        const decoder_protocol::FrameAnswer answer = DecodeFrameRequest(request, region.data(), region.size());
        t_recording = false;
        FUZZ_CHECK(answer.decoded == answer.reason.empty());
        reason = answer.reason;
    } else {
        t_recording = false;
        FreeWhatTheDecodeLeft();
        reason = "the decoder stopped on the damaged codestream";
    }
    g_liveCount = 0;
    g_inProgram = false;
    __lsan_enable();
    if (reason.empty())
        std::memcpy(out, region.data(), layout.FrameBytes());
    return reason;
}

}  // namespace

// The blocks freed after an interrupted decode may have come from operator
// new (a message our decoder was building): free() takes them all, so the
// programs that take such decodes do not ask which call made a block.
extern "C" const char *__asan_default_options()
{
    return FUZZ_CODING == kCodingJpeg2000 || FUZZ_CODING == kCodingHtj2k ? "alloc_dealloc_mismatch=0" : "";
}

// In place of glibc's (exported, so OpenJPEG's calls reach it): as the
// decoder program meets an assertion, for frames sent there.
extern "C" [[noreturn]] __attribute__((visibility("default"))) void __assert_fail(const char *assertion, const char *file, unsigned line,
                                           const char *function) noexcept
{
    if (g_inProgram && IsOpenJpegSource(file))
        siglongjmp(g_refused, 1);
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file ? file : "?", line, function ? function : "?",
                 assertion ? assertion : "?");
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    FrameLayout layout;
    layout.samples = data[0] & 1 ? 3 : 1;
    layout.bitsAllocated = data[0] & 2 ? 16 : 8;
    layout.isSigned = (data[0] & 4) != 0;
    layout.planar = (data[0] & 8) != 0;
    layout.columns = data[1] + 1;
    layout.rows = data[2] + 1;
#ifdef FUZZ_WAVELET_PICTURES
    if (PictureTooLarge(data + 3, size - 3))
        return 0;
#endif
    const std::uint8_t *coded = data + 3;
    const std::size_t length = size - 3;
    std::vector<std::uint8_t> output(layout.FrameBytes());
    std::string reason;
    if (ProgramDecodes(FUZZ_CODING)) {
        // As Jpeg2000FrameDecoder and the codec table route them.
        if (FUZZ_CODING == kCodingHtj2k || MayHoldHtBlocks(coded, length))
            reason = DecodeAsTheProgramDoes(coded, length, layout, output.data());
        else
            reason = Jpeg2000Decoder(false).Decode(coded, length, layout, output.data());
    } else {
        std::unique_ptr<FrameDecoder> decoder = MakeFrameDecoder(FUZZ_CODING);
        FUZZ_CHECK(decoder != nullptr);
        reason = decoder->Decode(coded, length, layout, output.data());
    }
    FUZZ_CHECK(reason.size() < 4096);
    return 0;
}
