/*
 * Implements CryptoAPI-style contexts, MD5 hashes, RC2 session keys, RSA pairs and simple key
 * blobs on OpenSSL. A provider handle carries only the container path; hashes and keys are
 * separate heap objects that the caller destroys. A session key comes from a finished hash, from
 * random bytes or from an imported blob, and then goes through run(), which keeps the CBC state
 * between calls. One private OpenSSL context serves the whole process, while the last error is
 * kept per thread.
 */
#include "cryptoapi.h"

#include <openssl/core_names.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "crypto_internal.h"

namespace crypto {
namespace {
constexpr size_t kRc2KeyBytes = 16;  // 128-bit keys, effective length 128
constexpr uint32_t kBlock = 8;
constexpr int kRsaBits = 2048;
}  // namespace

namespace detail {
namespace {

// Written only by fail(); a successful call leaves the old code in place, so read it only after a
// call returned false.
thread_local uint32_t last_error = 0;

struct Library {
  OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
  // Loading any provider explicitly turns off OpenSSL's automatic fallback to the default one, so
  // both are loaded by name: legacy for RC2, default for MD5, RSA and random bytes.
  OSSL_PROVIDER *base = ctx ? OSSL_PROVIDER_load(ctx, "default") : nullptr;
  OSSL_PROVIDER *legacy = ctx ? OSSL_PROVIDER_load(ctx, "legacy") : nullptr;
  EVP_CIPHER *rc2 = ctx ? EVP_CIPHER_fetch(ctx, "RC2-CBC", nullptr) : nullptr;
  // Releases in reverse order: the fetched cipher, then the providers, then the context they all
  // belong to.
  ~Library() {
    EVP_CIPHER_free(rc2);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (base) OSSL_PROVIDER_unload(base);
    OSSL_LIB_CTX_free(ctx);
  }
};

Library &library() {
  // Built on first use, and the language makes that initialisation thread-safe. A failed step
  // leaves null members, which CryptAcquireContext detects through rc2.
  static Library lib;
  return lib;
}

}  // namespace

bool fail(uint32_t code) {
  last_error = code;
  return false;
}

OSSL_LIB_CTX *libctx() { return library().ctx; }

}  // namespace detail

using detail::fail;

uint32_t GetLastError() { return detail::last_error; }

// --- Context ------------------------------------------------------------------

bool CryptAcquireContext(HCRYPTPROV *prov, const char *container, const char *provider, uint32_t type,
                         uint32_t flags) {
  // The output is nulled before the other checks, so a failed call never leaves a stale handle in
  // it.
  if (!prov) return fail(NTE_FAIL);
  *prov = nullptr;
  if (type != PROV_RSA_FULL) return fail(NTE_BAD_PROV_TYPE);
  if (provider && *provider) return fail(NTE_KEYSET_NOT_DEF);
  if (flags & ~CRYPT_NEWKEYSET) return fail(NTE_BAD_FLAGS);
  // A null rc2 also covers a context or legacy provider that could not be created, so no handle is
  // given out without a working cipher.
  if (!detail::library().rc2) return fail(NTE_FAIL);
  std::string path = detail::container_path(container);
  if (path.empty()) return fail(NTE_BAD_KEYSET);
  detail::clear_dead_writers(path);
  // With CRYPT_NEWKEYSET the container must not exist yet and is created; without it the container
  // must already exist.
  if (flags & CRYPT_NEWKEYSET) {
    if (detail::container_exists(path)) return fail(NTE_EXISTS);
    if (!detail::create_container(path)) return fail(NTE_FAIL);
  } else if (!detail::container_exists(path)) {
    return fail(NTE_BAD_KEYSET);
  }
  *prov = new Provider{path};
  return true;
}

bool CryptReleaseContext(HCRYPTPROV prov, uint32_t) {
  if (!prov) return fail(NTE_BAD_KEYSET);
  delete prov;
  return true;
}

// --- Hashes -------------------------------------------------------------------

bool CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY key, uint32_t flags, HCRYPTHASH *hash) {
  if (!prov || !hash) return fail(NTE_FAIL);
  if (alg != CALG_MD5) return fail(NTE_BAD_ALGID);
  if (key || flags) return fail(NTE_BAD_FLAGS);
  EVP_MD *md5 = EVP_MD_fetch(detail::libctx(), "MD5", nullptr);
  auto *h = new Hash;
  h->md = EVP_MD_CTX_new();
  const bool ok = md5 && h->md && EVP_DigestInit_ex(h->md, md5, nullptr);
  // The digest context holds its own reference to the algorithm, so the fetched one is dropped on
  // success and failure alike.
  EVP_MD_free(md5);
  if (!ok) {
    // Also works when EVP_MD_CTX_new failed, since EVP_MD_CTX_free accepts null.
    CryptDestroyHash(h);
    return fail(NTE_FAIL);
  }
  *hash = h;
  return true;
}

bool CryptHashData(HCRYPTHASH hash, const uint8_t *data, uint32_t length, uint32_t) {
  // Null data is accepted when length is 0.
  if (!hash || (!data && length)) return fail(NTE_FAIL);
  if (hash->done) return fail(NTE_BAD_DATA);  // value already taken
  return EVP_DigestUpdate(hash->md, data, length) ? true : fail(NTE_FAIL);
}

bool CryptDestroyHash(HCRYPTHASH hash) {
  if (!hash) return fail(NTE_FAIL);
  EVP_MD_CTX_free(hash->md);
  delete hash;
  return true;
}

// --- Keys ---------------------------------------------------------------------

namespace {

// Takes over the secret and gives the key an empty cipher context; start() sets that up on first
// use because direction is still -1. Returns null without setting the last error, so callers do
// that.
Key *make_session_key(Provider *prov, std::vector<uint8_t> secret, bool exportable) {
  auto *k = new Key;
  k->provider = prov;
  k->alg = CALG_RC2;
  k->exportable = exportable;
  k->secret = std::move(secret);
  k->cipher = EVP_CIPHER_CTX_new();
  if (!k->cipher) {
    delete k;
    return nullptr;
  }
  return k;
}

// (Re)starts the chaining state with the zero IV.
bool start(Key *key, int direction) {
  const unsigned char iv[kBlock] = {};
  OSSL_PARAM params[] = {OSSL_PARAM_END, OSSL_PARAM_END};
  unsigned int bits = static_cast<unsigned int>(key->secret.size() * 8);
  params[0] = OSSL_PARAM_construct_uint(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits);
  // The order matters: the first init picks RC2 without a key, so that the key length and
  // effective bits (16 bytes * 8 = 128) are in place when the second init expands the key. Padding
  // is turned off because CryptEncrypt and CryptDecrypt handle it themselves; with it on, a
  // decrypting update would hold back the last block and fail the length check in run().
  if (!EVP_CIPHER_CTX_reset(key->cipher) ||
      !EVP_CipherInit_ex2(key->cipher, detail::library().rc2, nullptr, nullptr, direction, nullptr) ||
      !EVP_CIPHER_CTX_set_key_length(key->cipher, static_cast<int>(key->secret.size())) ||
      !EVP_CIPHER_CTX_set_params(key->cipher, params) ||
      !EVP_CipherInit_ex2(key->cipher, nullptr, key->secret.data(), iv, direction, nullptr) ||
      !EVP_CIPHER_CTX_set_padding(key->cipher, 0))
    return false;
  key->direction = direction;
  return true;
}

// Processes whole blocks in place. The same direction as last time continues the CBC chain; an
// idle key or a change of direction starts again from the zero IV. Length 0 succeeds without
// calling the cipher update, so data may then be null.
bool run(Key *key, int direction, uint8_t *data, uint32_t length) {
  if (key->direction != direction && !start(key, direction)) return false;
  int out = 0;
  return length == 0 || (EVP_CipherUpdate(key->cipher, data, &out, data, static_cast<int>(length)) &&
                         out == static_cast<int>(length));
}

}  // namespace

bool CryptDeriveKey(HCRYPTPROV prov, ALG_ID alg, HCRYPTHASH hash, uint32_t flags, HCRYPTKEY *key) {
  if (!prov || !hash || !key) return fail(NTE_FAIL);
  if (alg != CALG_RC2) return fail(NTE_BAD_ALGID);
  if (flags & ~CRYPT_EXPORTABLE) return fail(NTE_BAD_FLAGS);
  // A digest can be finalised only once, so its value is kept: a second derivation from the same
  // hash gives the same key, and CryptHashData refuses more input from here on.
  if (!hash->done) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_DigestFinal_ex(hash->md, value, &n)) return fail(NTE_FAIL);
    hash->value.assign(value, value + n);
    hash->done = true;
  }
  // An MD5 value is exactly 16 bytes, so the whole of it becomes the key.
  if (hash->value.size() < kRc2KeyBytes) return fail(NTE_BAD_LEN);
  Key *k = make_session_key(prov, {hash->value.begin(), hash->value.begin() + kRc2KeyBytes},
                            (flags & CRYPT_EXPORTABLE) != 0);
  if (!k) return fail(NTE_FAIL);
  *key = k;
  return true;
}

bool CryptGenKey(HCRYPTPROV prov, ALG_ID alg, uint32_t flags, HCRYPTKEY *key) {
  if (!prov || !key) return fail(NTE_FAIL);
  if (flags & ~CRYPT_EXPORTABLE) return fail(NTE_BAD_FLAGS);
  if (alg == CALG_RC2) {
    std::vector<uint8_t> secret(kRc2KeyBytes);
    if (RAND_bytes_ex(detail::libctx(), secret.data(), secret.size(), 0) != 1) return fail(NTE_FAIL);
    Key *k = make_session_key(prov, std::move(secret), (flags & CRYPT_EXPORTABLE) != 0);
    if (!k) return fail(NTE_FAIL);
    *key = k;
    return true;
  }
  if (alg != AT_KEYEXCHANGE && alg != AT_SIGNATURE) return fail(NTE_BAD_ALGID);
  EVP_PKEY *pair = EVP_PKEY_Q_keygen(detail::libctx(), nullptr, "RSA", static_cast<size_t>(kRsaBits));
  if (!pair) return fail(NTE_FAIL);
  // The pair is stored before a handle exists. On failure it is freed here and store_pair's error
  // code is kept; on success the new Key owns it.
  if (!detail::store_pair(prov->container, alg, pair)) {
    EVP_PKEY_free(pair);
    return false;  // NTE_EXISTS: an existing pair stays as it is
  }
  auto *k = new Key;
  k->provider = prov;
  k->alg = alg;
  k->pair = pair;
  *key = k;
  return true;
}

bool CryptGetUserKey(HCRYPTPROV prov, uint32_t spec, HCRYPTKEY *key) {
  if (!prov || !key) return fail(NTE_FAIL);
  if (spec != AT_KEYEXCHANGE && spec != AT_SIGNATURE) return fail(NTE_BAD_KEY);
  // The loaded pair belongs to the new key handle, and CryptDestroyKey frees it.
  EVP_PKEY *pair = detail::load_pair(prov->container, spec);
  if (!pair) return fail(NTE_NO_KEY);
  auto *k = new Key;
  k->provider = prov;
  k->alg = spec;
  k->pair = pair;
  *key = k;
  return true;
}

bool CryptDestroyKey(HCRYPTKEY key) {
  if (!key) return fail(NTE_BAD_KEY);
  // A session key has a cipher and no pair, an RSA key the reverse; both OpenSSL free functions
  // accept null. The secret is wiped before its memory is released.
  EVP_CIPHER_CTX_free(key->cipher);
  EVP_PKEY_free(key->pair);
  OPENSSL_cleanse(key->secret.data(), key->secret.size());
  delete key;
  return true;
}

// --- Simple key blobs ---------------------------------------------------------

namespace {

constexpr uint32_t kBlobHeader = 12;  // BLOBHEADER (8) + wrapping ALG_ID (4)

// Least significant byte first whatever the host order: CALG_RC2, 0x6602, is stored as 02 66 00
// 00.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  // The top byte is widened to unsigned first, as shifting a value of 128 or more by 24 would
  // overflow int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchange, uint32_t blob_type, uint32_t flags, uint8_t *data,
                    uint32_t *length) {
  if (!key || !length) return fail(NTE_FAIL);
  if (blob_type != SIMPLEBLOB) return fail(NTE_BAD_TYPE);
  if (flags) return fail(NTE_BAD_FLAGS);
  // Only a session key can be exported, and only under a handle that holds an RSA pair.
  if (key->alg != CALG_RC2 || !exchange || !exchange->pair) return fail(NTE_BAD_KEY);
  if (!key->exportable) return fail(NTE_BAD_KEY_STATE);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(detail::libctx(), exchange->pair, nullptr);
  size_t wrapped = 0;
  // Encrypting with a null output only asks for the size; nothing is wrapped yet.
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_encrypt(ctx, nullptr, &wrapped, key->secret.data(), key->secret.size()) > 0;
  if (!ok) {
    EVP_PKEY_CTX_free(ctx);
    return fail(NTE_FAIL);
  }
  // For a 2048-bit pair this is 12 + 256 = 268 bytes.
  const uint32_t needed = kBlobHeader + static_cast<uint32_t>(wrapped);
  if (!data) {
    EVP_PKEY_CTX_free(ctx);
    *length = needed;
    return true;
  }
  // As with the size query, the needed length is returned, so the caller can allocate and call
  // again.
  if (*length < needed) {
    EVP_PKEY_CTX_free(ctx);
    *length = needed;
    return fail(ERROR_MORE_DATA);
  }
  std::vector<uint8_t> out(wrapped);
  ok = EVP_PKEY_encrypt(ctx, out.data(), &wrapped, key->secret.data(), key->secret.size()) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return fail(NTE_FAIL);
  data[0] = SIMPLEBLOB;
  data[1] = 2;  // CUR_BLOB_VERSION
  data[2] = data[3] = 0;
  put32(data + 4, CALG_RC2);
  put32(data + 8, CALG_RSA_KEYX);
  // CryptoAPI stores the wrapped key least significant byte first.
  std::reverse_copy(out.begin(), out.begin() + wrapped, data + kBlobHeader);
  *length = kBlobHeader + static_cast<uint32_t>(wrapped);
  return true;
}

bool CryptImportKey(HCRYPTPROV prov, const uint8_t *data, uint32_t length, HCRYPTKEY exchange, uint32_t flags,
                    HCRYPTKEY *key) {
  if (!prov || !key || !data) return fail(NTE_FAIL);
  if (flags & ~CRYPT_EXPORTABLE) return fail(NTE_BAD_FLAGS);
  // At least one byte must follow the 12-byte header, which also makes the fixed-offset reads
  // below valid.
  if (length <= kBlobHeader || data[0] != SIMPLEBLOB || data[1] != 2) return fail(NTE_BAD_DATA);
  if (get32(data + 4) != CALG_RC2) return fail(NTE_BAD_ALGID);
  if (get32(data + 8) != CALG_RSA_KEYX) return fail(NTE_BAD_ALGID);
  // A pair taken from exchange stays the caller's; one loaded from the container is owned here and
  // freed after the decryption.
  EVP_PKEY *pair = exchange ? exchange->pair : detail::load_pair(prov->container, AT_KEYEXCHANGE);
  if (!pair) return fail(NTE_NO_KEY);
  std::vector<uint8_t> wrapped(data + kBlobHeader, data + length);
  // Undoes the byte reversal made by CryptExportKey, since OpenSSL expects the most significant
  // byte first.
  std::reverse(wrapped.begin(), wrapped.end());
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(detail::libctx(), pair, nullptr);
  std::vector<uint8_t> secret(wrapped.size());
  // Goes in as the buffer size and comes back as the length of the unwrapped key, which must be
  // 16.
  size_t n = secret.size();
  const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_decrypt(ctx, secret.data(), &n, wrapped.data(), wrapped.size()) > 0;
  EVP_PKEY_CTX_free(ctx);
  if (!exchange) EVP_PKEY_free(pair);
  if (!ok || n != kRc2KeyBytes) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return fail(NTE_BAD_DATA);
  }
  secret.resize(n);
  Key *k = make_session_key(prov, std::move(secret), (flags & CRYPT_EXPORTABLE) != 0);
  if (!k) return fail(NTE_FAIL);
  *key = k;
  return true;
}

// --- Encryption ---------------------------------------------------------------

bool CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t, uint8_t *data, uint32_t *length,
                  uint32_t capacity) {
  if (!key || !length || (!data && *length) || key->alg != CALG_RC2 || hash) return fail(NTE_BAD_KEY);
  uint32_t n = *length;
  if (!final) {
    if (n % kBlock) return fail(NTE_BAD_DATA);
    return run(key, 1, data, n) ? true : fail(NTE_FAIL);
  }
  // For example, 13 bytes get 3 bytes of value 3, making 16; 16 bytes get a full block of 8,
  // making 24.
  const uint32_t pad = kBlock - n % kBlock;  // PKCS#5: always 1 to 8 bytes
  // Checked before anything is written or encrypted, so the data and the chaining state are intact
  // for a retry with a larger buffer.
  if (capacity < n + pad || !data) {
    *length = n + pad;
    return fail(ERROR_MORE_DATA);
  }
  std::memset(data + n, static_cast<int>(pad), pad);
  const bool ok = run(key, 1, data, n + pad);
  key->direction = -1;  // the next message starts again from the zero IV
  if (!ok) return fail(NTE_FAIL);
  *length = n + pad;
  return true;
}

bool CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, bool final, uint32_t, uint8_t *data, uint32_t *length) {
  if (!key || !length || (!data && *length) || key->alg != CALG_RC2 || hash) return fail(NTE_BAD_KEY);
  const uint32_t n = *length;
  // Padding adds at least one byte, so the end of a message can never be empty.
  if (n % kBlock || (final && n == 0)) {
    key->direction = -1;
    return fail(NTE_BAD_DATA);
  }
  if (!run(key, 0, data, n)) return fail(NTE_FAIL);
  if (!final) return true;
  key->direction = -1;
  const uint32_t pad = data[n - 1];
  // With n at least 8 and pad at most 8, n - pad below cannot wrap.
  if (pad == 0 || pad > kBlock) return fail(NTE_BAD_DATA);
  // Every padding byte must equal the count: 16 bytes ending in 3, 3, 3 leave a length of 13.
  for (uint32_t i = n - pad; i < n; ++i)
    if (data[i] != pad) return fail(NTE_BAD_DATA);
  *length = n - pad;
  return true;
}

}  // namespace crypto
