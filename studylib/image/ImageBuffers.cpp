/*
 * Checks sizes, allocates pixel memory and converts numbers for the image classes, and collects
 * faults that cannot be thrown. The fault list is the only shared state, and a mutex guards each
 * access to it.
 */
#include "ImageBuffers.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Exceptions.h"

namespace {
std::mutex g_faultLock;
std::vector<std::string> g_faults;
}  // namespace

bool SizeFits(int width, int height, int depth, int frames)
{
    // Rectangles of an image (clip, scan) hold 16-bit rows and columns.
    if (width <= 0 || height <= 0 || depth <= 0 || frames <= 0 || width > 32767 || height > 32767)
        return false;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // Summed frames take 4 bytes a pixel whatever the depth.
    const std::uint64_t bytesPerPixel = depth / 8 > 4 ? depth / 8 : 4;
    // Computed in 64 bits: 20000 x 20000 pixels need 1.6 billion bytes, which fits for one frame
    // but not for two.
    return pixels <= INT_MAX && pixels * bytesPerPixel * static_cast<std::uint64_t>(frames) <= INT_MAX;
}

std::uint8_t *AllocPixels(size_t bytes)
{
    // calloc may return null for a size of zero, which would look like a failure, so at least one
    // byte is requested.
    void *p = std::calloc(bytes ? bytes : 1, 1);
    if (!p)
        AfxThrowMemoryException();
    return static_cast<std::uint8_t *>(p);
}

int TruncToInt(double v)
{
    // Only NaN differs from itself.
    if (!(v == v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

std::int64_t RoundHalfAway(double v)
{
    if (!(v == v))
        return 0;
    // Below 2^63, so the cast stays in range.
    const double limit = 9.0e18;
    if (v >= limit)
        return static_cast<std::int64_t>(limit);
    if (v <= -limit)
        return -static_cast<std::int64_t>(limit);
    // 2.5 gives 3 and -2.5 gives -3.
    return static_cast<std::int64_t>(v > 0 ? v + 0.5 : v - 0.5);
}

void ReportImageFault(const char *context, const char *message, const char *category)
{
    std::string line = std::string(context) + ": " + message + " (" + category + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
    std::lock_guard<std::mutex> hold(g_faultLock);
    g_faults.push_back(line);
}

std::vector<std::string> TakeImageFaultReports()
{
    std::lock_guard<std::mutex> hold(g_faultLock);
    std::vector<std::string> out;
    // Emptied under the lock, so each fault is handed out once.
    out.swap(g_faults);
    return out;
}
