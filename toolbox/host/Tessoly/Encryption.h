// Encryption of normal-database files.  With a password the key is derived
// from its MD5 hash; without one a random key is made and stored in the file,
// wrapped with the user's key-exchange key.
#pragma once

#include <cstdint>
#include <iosfwd>

class __attribute__((visibility("default"))) Encryption {
 public:
  static const int READ_BLOCK_SIZE;     // source bytes per step
  static const int READ_BLOCK_PADDING;  // room for the cipher's padding

  // The object keeps the pointers; the caller keeps the texts alive.
  Encryption(const char *password, const char *provider_name, uint32_t provider_type);
  ~Encryption();
  Encryption(const Encryption &) = default;
  Encryption &operator=(const Encryption &other);

  // Makes a signature and a key-exchange key pair in the default container.
  // False when the container already holds either (none is replaced).
  bool cryptCreateKeys();

  bool encrypt(std::iostream &source, std::iostream &destination);
  bool decrypt(std::iostream &source, std::iostream &destination);

  // The destination file is replaced only by a complete result.
  bool encryptFile2File(const char *source, const char *destination);
  bool decryptFile2File(const char *source, const char *destination);

  // The caller provides room for the whole result (see the file layout).
  bool encryptBuffer2Buffer(const uint8_t *source, uint32_t length, uint8_t *destination, uint32_t *result_length);
  bool decryptBuffer2Buffer(const uint8_t *source, uint32_t length, uint8_t *destination, uint32_t *result_length);
  bool encryptFile2Buffer(const char *source, uint8_t *destination, uint32_t *result_length);
  bool decryptFile2Buffer(const char *source, uint8_t *destination, uint32_t *result_length);
  bool encryptBuffer2File(const uint8_t *source, uint32_t length, const char *destination);
  bool decryptBuffer2File(const uint8_t *source, uint32_t length, const char *destination);

 private:
  bool internalEncrypt(std::iostream &source, std::iostream &destination);
  bool internalDecrypt(std::iostream &source, std::iostream &destination);

  const char *password_;
  const char *provider_name_;
  uint32_t provider_type_;
};
