// 12-bit JPEG through DCMTK's 12-bit IJG build, driven by its decompressor
// class (which returns its errors as conditions). Its warnings, which it would
// log and go past, are only counted: the class does not say which warning it
// was, and a stream cut short still ends in an error.
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg12.h>
#include <dcmtk/dcmjpeg/djutils.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "JpegFrames.h"
#include "jpeglibs.h"

namespace {
class QuietDecompressor : public DJDecompressIJG12Bit {
public:
    using DJDecompressIJG12Bit::DJDecompressIJG12Bit;
    void emitMessage(int level) const override
    {
        if (level < 0)
            ++m_warnings;
    }
    int Warnings() const { return m_warnings; }

private:
    mutable int m_warnings = 0;
};

// Decodes the stream in data (the library may write to it): 0 decoded,
// else 1 with the reason in `reason`.
int Decode12(std::uint8_t *data, std::size_t length, void *buffer, long size, std::string &reason)
{
    JpegFrameInfo info;
    if (!buffer || size < 0 || !data || !ReadJpegFrameInfo(data, length, info)) {
        reason = "the stream has no usable frame header";
        return 1;
    }
    // The whole picture must fit: the library writes every row it decodes.
    const std::size_t need = static_cast<std::size_t>(info.width) * info.height * info.components * 2;
    if (info.width == 0 || info.height == 0 || info.components == 0 || need > static_cast<std::size_t>(size) ||
        need > std::numeric_limits<Uint32>::max()) {
        reason = "the picture (" + std::to_string(info.width) + "x" + std::to_string(info.height) + ", "
                 + std::to_string(info.components) + " components) is larger than the frame";
        return 1;
    }
    if (length > std::numeric_limits<Uint32>::max())
        length = std::numeric_limits<Uint32>::max();

    DJCodecParameter parameters(ECC_lossyYCbCr, EDC_guess, EUC_never, EPC_colorByPixel);
    QuietDecompressor decompressor(parameters, OFFalse);
    OFCondition status = decompressor.init();
    if (status.good())
        status = decompressor.decode(data, static_cast<Uint32>(length), static_cast<Uint8 *>(buffer),
                                     static_cast<Uint32>(need), OFFalse);
    if (status.good())
        return 0;
    // The library waits for more data than the stream holds.
    if (status == EJ_Suspension)
        reason = "the stream ends before its last row";
    else
        reason = status.text() && *status.text() ? status.text() : "the stream cannot be decoded";
    return 1;
}
}  // namespace

int JPEG12_readFile(const char *path, long offset, void *buffer, long size)
{
    if (!buffer || size < 0)
        return 1;
    FileBytes file(path, offset, JpegStreamLength);
    if (file.Error())
        return UnreadableFile(file.Error());
    std::string reason;
    return Decode12(file.Data(), file.Size(), buffer, size, reason);
}

std::string DecodeJpeg12InMemory(const std::uint8_t *data, std::size_t length, void *buffer, long size)
{
    length = JpegStreamBytes(data, length);
    if (!data || length == 0)
        return "the frame is empty";
    std::vector<std::uint8_t> copy(data, data + length);  // the library takes a buffer it may write
    std::string reason;
    return Decode12(copy.data(), copy.size(), buffer, size, reason) == 0 ? std::string() : reason;
}
