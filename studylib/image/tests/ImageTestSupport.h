// Test helpers for the image classes: a reader over frames held in memory,
// a colour reader, a study that owns a list of images, and the failure text
// of a piece of work.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "Image.h"
#include "ImageTemp.h"
#include "PtStdy.h"
#include "../../core/tests/support/BrondiFailure.h"

// Reads frames of any depth from bytes held in memory, counting its loads.
class CMemoryReader : public CImage {
public:
    CMemoryReader(int width, int height, int depth, int frames, std::vector<std::uint8_t> bytes,
                  bool isUnsigned = true, bool isFloat = false)
        : m_bytes(std::move(bytes)), m_unsigned(isUnsigned), m_float(isFloat)
    {
        InitGeometry(0, "memory", nullptr, width, height, depth, 1, frames, false, 0);
    }
    void GetRawImage(int frame, void *destination) override
    {
        ++loads;
        const size_t n = static_cast<size_t>(m_Width) * m_Height * (m_Depth / 8);
        if (m_bytes.size() < n * static_cast<size_t>(frame + 1))
            ThrowBrondiException("CMemoryReader::GetRawImage", __LINE__, "Short data", "Test");
        std::memcpy(destination, m_bytes.data() + n * frame, n);
    }
    bool IsUnsigned() override { return m_unsigned; }
    bool IsFloat() override { return m_float; }
    // Opens a file the way a reader does, to test the closing check.
    void OpenSomething() { m_File = std::tmpfile(); }
    ~CMemoryReader() override { CheckFileClosed("CMemoryReader::~CMemoryReader"); }

    int loads = 0;
    std::vector<std::uint8_t> m_bytes;
    bool m_unsigned, m_float;
};

template <class T>
std::vector<std::uint8_t> BytesOf(const std::vector<T> &values)
{
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

inline CMemoryReader *Image16(int width, int height, int frames, const std::vector<std::int16_t> &v)
{
    return new CMemoryReader(width, height, 16, frames, BytesOf(v), false);
}
inline CMemoryReader *ImageU16(int width, int height, int frames, const std::vector<std::uint16_t> &v)
{
    return new CMemoryReader(width, height, 16, frames, BytesOf(v), true);
}
inline CMemoryReader *Image8(int width, int height, int frames, const std::vector<std::uint8_t> &v)
{
    return new CMemoryReader(width, height, 8, frames, v, true);
}
inline CMemoryReader *ImageF(int width, int height, int frames, const std::vector<float> &v)
{
    return new CMemoryReader(width, height, 32, frames, BytesOf(v), false, true);
}

// A colour reader: three samples per pixel, interleaved, one RGB buffer per frame.
class CColourReader : public CImage {
public:
    CColourReader(int width, int height, int frames, std::vector<std::uint8_t> rgb) : m_rgb(std::move(rgb))
    {
        InitGeometry(0, "colour", nullptr, width, height, 8, 3, frames, false, 0);
    }
    std::uint8_t *GetImageRGB(int frame) override
    {
        const size_t n = static_cast<size_t>(m_Width) * m_Height * 3;
        if (!m_RGBBuf)
            m_RGBBuf = static_cast<std::uint8_t *>(std::calloc(n, 1));
        std::memcpy(m_RGBBuf, m_rgb.data() + n * frame, n);
        return m_RGBBuf;
    }
    std::vector<std::uint8_t> m_rgb;
};

// A study that owns the images it is given (its own view), with the time
// slots it reports.
class CImageOwnerStdy : public CPtStdy {
public:
    explicit CImageOwnerStdy(std::vector<CImage *> images, int slots = 1) : m_slots(slots)
    {
        CImageList list;
        for (CImage *image : images)
            list.Add(image);
        SetImageList(&list);
    }
    int GetNumTimeSlots() override { return m_slots; }
    int m_slots;
};

// Every pixel of the current buffer through the integer accessor.
inline std::vector<int> Pixels(CImage &image)
{
    std::vector<int> out;
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i)
        out.push_back(image.GetPixelValue(i));
    return out;
}
