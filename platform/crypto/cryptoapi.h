// The CryptoAPI operations the toolbox uses, on OpenSSL's libcrypto.
//
// One provider type (PROV_RSA_FULL) with the defaults of the strong RSA
// provider: RC2 keys of 128 bits (effective length 128), CBC with a zero IV,
// PKCS#5 padding; MD5 hashes; RSA key pairs in the user's key container.
// Key from a hash (CryptDeriveKey): the first 16 bytes of the hash value.
// Simple key blobs keep CryptoAPI's published layout: BLOBHEADER (type 1,
// version 2, reserved 0, key algorithm), the wrapping algorithm
// (CALG_RSA_KEYX), then the PKCS#1 v1.5 encrypted key in little-endian order.
//
// The key container is a PEM file (mode 0600) under the settings root
// ($QTX_SETTINGS_DIR, else ${XDG_CONFIG_HOME:-~/.config}/Tolvane-registry),
// in "CryptoKeys/<container>.pem"; the default container is named after the
// user.  An existing key pair is never replaced: CryptGenKey for a pair the
// container holds fails with NTE_EXISTS.
//
// Failures return false and leave the reason for GetLastError (per thread).
#pragma once

#include <cstdint>

namespace crypto {

using ALG_ID = uint32_t;
inline constexpr ALG_ID CALG_MD5 = 0x8003;
inline constexpr ALG_ID CALG_RC2 = 0x6602;
inline constexpr ALG_ID CALG_RSA_KEYX = 0xa400;
inline constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
inline constexpr ALG_ID AT_KEYEXCHANGE = 1;
inline constexpr ALG_ID AT_SIGNATURE = 2;

inline constexpr uint32_t PROV_RSA_FULL = 1;
inline constexpr uint32_t CRYPT_NEWKEYSET = 0x8;
inline constexpr uint32_t CRYPT_EXPORTABLE = 0x1;
inline constexpr uint32_t SIMPLEBLOB = 0x1;

inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t NTE_BAD_KEY = 0x80090003;
inline constexpr uint32_t NTE_BAD_LEN = 0x80090004;
inline constexpr uint32_t NTE_BAD_DATA = 0x80090005;
inline constexpr uint32_t NTE_BAD_ALGID = 0x80090008;
inline constexpr uint32_t NTE_BAD_FLAGS = 0x80090009;
inline constexpr uint32_t NTE_BAD_TYPE = 0x8009000A;
inline constexpr uint32_t NTE_BAD_KEY_STATE = 0x8009000B;
inline constexpr uint32_t NTE_NO_KEY = 0x8009000D;
inline constexpr uint32_t NTE_EXISTS = 0x8009000F;
inline constexpr uint32_t NTE_BAD_PROV_TYPE = 0x80090014;
inline constexpr uint32_t NTE_BAD_KEYSET = 0x80090016;
inline constexpr uint32_t NTE_KEYSET_NOT_DEF = 0x80090019;
inline constexpr uint32_t NTE_FAIL = 0x80090020;

struct Provider;
struct Key;
struct Hash;
using HCRYPTPROV = Provider *;
using HCRYPTKEY = Key *;
using HCRYPTHASH = Hash *;

uint32_t GetLastError();

// container null: the user's default container.  provider null or empty: the
// default provider of the type (no other provider exists here).
bool CryptAcquireContext(HCRYPTPROV *prov, const char *container, const char *provider, uint32_t type,
                         uint32_t flags);
bool CryptReleaseContext(HCRYPTPROV prov, uint32_t flags);

bool CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, uint32_t flags, HCRYPTHASH *hash);
bool CryptHashData(HCRYPTHASH hash, const uint8_t *data, uint32_t length, uint32_t flags);
bool CryptDestroyHash(HCRYPTHASH hash);

bool CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH hash, uint32_t flags, HCRYPTKEY *key);
// alg CALG_RC2: a random session key; AT_KEYEXCHANGE / AT_SIGNATURE: a new
// RSA key pair stored in the container.
bool CryptGenKey(HCRYPTPROV prov, ALG_ID alg, uint32_t flags, HCRYPTKEY *key);
bool CryptGetUserKey(HCRYPTPROV prov, uint32_t spec, HCRYPTKEY *key);
// data null asks for the length.  A too small buffer gives ERROR_MORE_DATA.
bool CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchange, uint32_t blob_type, uint32_t flags, uint8_t *data,
                    uint32_t *length);
// exchange null: the container's key-exchange pair unwraps the blob.
bool CryptImportKey(HCRYPTPROV prov, const uint8_t *data, uint32_t length, HCRYPTKEY exchange, uint32_t flags,
                    HCRYPTKEY *key);
bool CryptDestroyKey(HCRYPTKEY key);

// In place.  Without final, length must be a multiple of 8 and the chaining
// state carries over to the next call; final adds the padding (encrypt, up to
// capacity) or checks and strips it (decrypt) and resets the key's state.
bool CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t flags, uint8_t *data, uint32_t *length,
                  uint32_t capacity);
bool CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t flags, uint8_t *data, uint32_t *length);

}  // namespace crypto
