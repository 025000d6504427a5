// Frame compressors from libavcodec, fed with 24-bit bottom-up DIB rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "avifile.h"

namespace avi::detail {

// What AVIInstalledCompressors lists.
std::vector<CompressorChoice> installed_compressors();

class Compressor {
 public:
  // The compressor for a handler code, or nullptr (AVIERR_NOCOMPRESSOR).
  static std::unique_ptr<Compressor> for_handler(uint32_t handler);
  virtual ~Compressor() = default;
  // Prepares for frames of the input format; an error code on failure.
  virtual HRESULT start(const BITMAPINFOHEADER &input, uint32_t quality, uint32_t scale, uint32_t rate) = 0;
  // The format stored in the file.
  virtual BITMAPINFOHEADER stored_format() const = 0;
  virtual HRESULT compress(const uint8_t *dib, std::vector<uint8_t> &out, bool &key) = 0;
};

}  // namespace avi::detail
