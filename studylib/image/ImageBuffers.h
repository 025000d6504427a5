// Sizes, allocation and value conversions shared by the image classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Bytes of frames x pixels at depth bits per pixel (depth 24: three bytes).
inline size_t RawBytes(int frames, int pixels, int depth)
{
    if (frames <= 0 || pixels <= 0 || depth <= 0)
        return 0;
    return static_cast<size_t>(frames) * static_cast<size_t>(pixels) * static_cast<size_t>(depth / 8);
}

// True when every frame of the image fits the library's pixel indices, one
// block of memory and 16-bit rectangles (sizes read from files are checked
// before use).
bool SizeFits(int width, int height, int depth, int frames);

// A zero-filled block; a failed allocation raises the out-of-memory exception.
std::uint8_t *AllocPixels(size_t bytes);

// Sample index of a pixel buffer, read or written whatever the buffer's alignment.
template <class T>
T LoadSample(const void *buffer, int index)
{
    T v;
    std::memcpy(&v, static_cast<const std::uint8_t *>(buffer) + static_cast<size_t>(index) * sizeof(T), sizeof(T));
    return v;
}

template <class T>
void StoreSample(void *buffer, int index, T v)
{
    std::memcpy(static_cast<std::uint8_t *>(buffer) + static_cast<size_t>(index) * sizeof(T), &v, sizeof(T));
}

// Real to integer, toward zero, clamped to the integer range.
int TruncToInt(double v);
// value + 0.5 for positive values, value - 0.5 otherwise, then toward zero.
std::int64_t RoundHalfAway(double v);

// A fault found where it cannot be thrown (an image being destroyed): one line
// on the error stream, and kept for TakeImageFaultReports.
void ReportImageFault(const char *context, const char *message, const char *category);
// The faults reported since the last call, "context: message (category)".
std::vector<std::string> TakeImageFaultReports();
