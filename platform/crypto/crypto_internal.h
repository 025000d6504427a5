// Objects behind the CryptoAPI handles.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cryptoapi.h"

namespace crypto {

struct Provider {
  std::string container;  // path of the key container file
};

struct Key {
  Provider *provider = nullptr;
  ALG_ID alg = 0;                // CALG_RC2 or AT_KEYEXCHANGE / AT_SIGNATURE
  bool exportable = false;
  std::vector<uint8_t> secret;   // RC2 key bytes
  EVP_CIPHER_CTX *cipher = nullptr;
  int direction = -1;            // 1 encrypting, 0 decrypting, -1 idle
  EVP_PKEY *pair = nullptr;      // RSA key pair
};

struct Hash {
  EVP_MD_CTX *md = nullptr;
  bool done = false;
  std::vector<uint8_t> value;
};

namespace detail {

// Sets the thread's last error and returns false.
bool fail(uint32_t code);
// Our own library context with the default and legacy (RC2) providers, so
// the host process's OpenSSL set-up is left alone.
OSSL_LIB_CTX *libctx();

// The container file of a name (null: the user's default container); empty
// when the name cannot be a file name.
std::string container_path(const char *name);
// Clears what killed writers left beside the container (their work files).
void clear_dead_writers(const std::string &path);
bool container_exists(const std::string &path);
bool create_container(const std::string &path);
// The stored pair of a kind, or nullptr.
EVP_PKEY *load_pair(const std::string &path, ALG_ID spec);
// Adds a pair; fails with NTE_EXISTS when the container holds one already.
bool store_pair(const std::string &path, ALG_ID spec, EVP_PKEY *pair);

}  // namespace detail
}  // namespace crypto
