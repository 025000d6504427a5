// vorn_nml_text: encrypts a normal file into another file, or decrypts one
// into the caller's byte array.
#include <string>

#include "Encryption.h"
#include "guarded_routine.h"
#include "idl_runtime.h"

namespace {

constexpr int32_t kArgumentCount = 6;


}  // namespace

// Arguments: password, source file, destination file, mode (INT; 1
// encrypts into the destination file, else decrypts into argument 4), byte
// array, LONG decrypted length.  The byte array must hold at least the
// source file's size: a plaintext is always shorter than its ciphertext.
GUARDED_CALL_EXTERNAL(vorn_nml_text, 0, idl::message)(int32_t argc, void *argv[]) {
  if (argc < kArgumentCount || !argv) {
    idl::message("Not enough arguments sent to vorn_nml_text.");
    return 0;
  }
  const std::string password = idl::text_of(argv[0]);
  const std::string source = idl::text_of(argv[1]);
  const std::string destination = idl::text_of(argv[2]);
  if (password.empty()) {
    idl::message("Normal file Argument 1 is missing.");
    return 0;
  }
  if (source.empty()) {
    idl::message("Input filename is missing.");
    return 0;
  }
  if (destination.empty()) {
    idl::message("Output filename is missing.");
    return 0;
  }
  const int16_t mode = *static_cast<const int16_t *>(argv[3]);
  Encryption crypt(password.c_str(), nullptr, 1);
  if (mode == 1) {
    if (!crypt.encryptFile2File(source.c_str(), destination.c_str())) {
      idl::message(("Unable to encrypt " + source + " into " + destination + ".").c_str());
      return 0;
    }
    return 1;
  }
  uint32_t length = 0;
  const bool ok = crypt.decryptFile2Buffer(source.c_str(), static_cast<uint8_t *>(argv[4]), &length);
  *static_cast<int32_t *>(argv[5]) = static_cast<int32_t>(length);
  if (!ok) {
    idl::message(("Unable to decrypt " + source + " (wrong password or damaged file).").c_str());
    return 0;
  }
  return 1;
}
