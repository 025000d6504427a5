// vorn_md5: MD5 digest of a byte buffer for the analysis application.
#include <cstdint>

#include "guarded_routine.h"
#include "idl_runtime.h"
#include "md5.h"

// Checks the three addresses and the 16-bit length, then hashes the message in one pass straight
// into the caller's digest buffer, which needs room for 16 bytes.
GUARDED_CALL_EXTERNAL(vorn_md5, -1, idl::message)(int32_t argc, void *argv[]) {
  if (argc < 3) {
    idl::message("Not enough arguments sent to vorn_md5.");
    return -1;
  }
  const auto *message = static_cast<const uint8_t *>(argv[0]);
  const auto *length = static_cast<const int16_t *>(argv[1]);
  auto *digest = static_cast<uint8_t *>(argv[2]);
  if (!length || !digest || (*length > 0 && !message)) {
    idl::message("vorn_md5: missing argument.");
    return -1;
  }
  // Must come before the cast to size_t, which would turn -1 into a huge byte count.
  if (*length < 0) {
    idl::message("vorn_md5: message length must not be negative.");
    return -1;
  }
  mirelo::Md5 md5;
  md5.update(message, static_cast<size_t>(*length));
  md5.final(digest);
  return 1;
}
