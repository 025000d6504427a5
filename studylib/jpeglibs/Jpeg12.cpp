// 12-bit JPEG through DCMTK's 12-bit IJG build, driven by its decompressor
// class (which returns its errors as conditions). Its warnings, which it would
// log and go past, are only counted: the class does not say which warning it
// was, and a stream cut short still ends in an error.
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg12.h>

#include <cstdint>
#include <limits>

#include "FileBytes.h"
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
}  // namespace

int JPEG12_readFile(const char *path, long offset, void *buffer, long size)
{
    if (!buffer || size < 0)
        return 1;
    FileBytes file(path, offset, JpegStreamLength);
    if (file.Error())
        return UnreadableFile(file.Error());
    std::uint8_t *data = file.Data();
    std::size_t length = file.Size();
    JpegFrameInfo info;
    if (!data || !ReadJpegFrameInfo(data, length, info))
        return 1;
    // The whole picture must fit: the library writes every row it decodes.
    const std::size_t need = static_cast<std::size_t>(info.width) * info.height * info.components * 2;
    if (info.width == 0 || info.height == 0 || info.components == 0 || need > static_cast<std::size_t>(size) ||
        need > std::numeric_limits<Uint32>::max())
        return 1;
    if (length > std::numeric_limits<Uint32>::max())
        length = std::numeric_limits<Uint32>::max();

    DJCodecParameter parameters(ECC_lossyYCbCr, EDC_guess, EUC_never, EPC_colorByPixel);
    QuietDecompressor decompressor(parameters, OFFalse);
    if (decompressor.init().bad())
        return 1;
    OFCondition status = decompressor.decode(data, static_cast<Uint32>(length), static_cast<Uint8 *>(buffer),
                                             static_cast<Uint32>(need), OFFalse);
    return status.good() ? 0 : 1;
}
