// What the readers of the camera study formats share: one frame read from a
// byte offset of a file (opened and closed around the read), the frame
// numbers they accept, and the 8-bit lookups of two of the formats.
#pragma once

#include <cstddef>
#include <cstdint>

class CImage;

// Texts of a failed read: each message is its lead text, the path when
// withPath is set, then the system's text for the error.
struct CameraFrameTexts {
    const char *context;
    const char *category;
    const char *open;
    const char *seek;
    const char *read;
    bool withPath;
};

// Reads bytes at offset of path into destination through the image's stream
// (opened when closed); the stream is closed in every case.
void ReadCameraFrame(CImage &image, const char *path, long long offset, void *destination, std::size_t bytes,
                     const CameraFrameTexts &texts);

// The offset of frame k: dataOffset for k = 0 (and the summed frame),
// dataOffset + k x stride for the others; a frame at or beyond the frame
// count is refused.
long long CameraFrameOffset(int k, int frames, long long dataOffset, long long stride, const char *context);

// The lightbox lookup: the identity, then each table's bounds [low, high]
// spread onto 0..255 ("+ 0.5", truncated); entries outside 0..255 are not
// written and a table with equal bounds changes nothing.
void MakeLightboxLookup(std::uint8_t table[256], const std::uint16_t *low, const std::uint16_t *high, int tables);

// Screen saves of several colour planes: each plane's 8-bit values folded
// onto its band (planes 2, 3 or 4; others leave the table the identity).
void MakeColourPlaneLookup(std::uint8_t table[256], int planes);

void ApplyLookup(std::uint8_t *pixels, std::size_t count, const std::uint8_t table[256]);
