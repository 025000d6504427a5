// MD5 message digest (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirelo {

class Md5 {
 public:
  Md5() { init(); }
  void init();
  void update(const uint8_t *data, size_t length);
  // Completes the message and writes the 16 digest bytes.
  void final(uint8_t digest[16]);

 private:
  void transform(const uint8_t *block);
  uint32_t state_[4];
  uint64_t bit_count_;
  uint8_t buffer_[64];
  size_t buffered_;
};

}  // namespace mirelo
