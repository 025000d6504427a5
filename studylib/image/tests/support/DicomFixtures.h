// Test helpers over DCMTK: the coded frames of an encapsulated DICOM file,
// its native pixels, and the pixels DCMTK's own decoders make of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// pydicom's own test files, some of them coded pictures.
inline const std::filesystem::path kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

struct DicomPicture {
    int rows = 0;
    int columns = 0;
    int frames = 1;
    int samples = 1;
    int bitsAllocated = 0;
    Bytes pixels;  // all frames, as stored (16-bit values little-endian)
    std::size_t FrameBytes() const
    {
        return static_cast<std::size_t>(rows) * columns * samples * (bitsAllocated / 8);
    }
};

// One byte stream per frame, fragments joined; frames found through the
// offset table, else one fragment per frame, else by the SOI at a fragment's start.
std::vector<Bytes> EncapsulatedFrames(const std::string &path);
// The native pixel data of an uncompressed file.
DicomPicture NativePicture(const std::string &path);
// The file decompressed by DCMTK's registered JPEG decoders (as dcmdjpeg
// does, colour converted only when the photometric interpretation says YCbCr).
DicomPicture DcmtkDecodedPicture(const std::string &path);
// The file's bytes.
Bytes ReadFileBytes(const std::string &path);
// Where `needle` first occurs in `hay` (npos when it does not).
std::size_t FindBytes(const Bytes &hay, const Bytes &needle);
