/*
 * Exercises the CryptoAPI calls end to end: containers and RSA pairs on disk, a session key
 * wrapped and imported again, and block encryption with padding. Each test gets an emptied
 * settings folder, so what one stores is not met by the next. Handles build on each other from
 * provider to key, and are given back at the end.
 */
#include "cryptoapi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace crypto;

namespace {

class CryptoApi : public testing::Test {
 protected:
  // The process id keeps test processes running at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("cryptoapi-" + std::to_string(getpid()));
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Must precede the first container call: settings_root() looks at this variable before
    // XDG_CONFIG_HOME and HOME, so the user's own keys stay out of reach.
    setenv("QTX_SETTINGS_DIR", dir.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(CryptoApi, ContainersAndKeyPairs) {
  HCRYPTPROV prov = nullptr;
  EXPECT_FALSE(CryptAcquireContext(&prov, "box", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  // The slash makes container_path() return an empty path.
  EXPECT_FALSE(CryptAcquireContext(&prov, "../escape", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_FALSE(CryptAcquireContext(&prov, "box", nullptr, 13, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_BAD_PROV_TYPE);
  // Succeeds only if the refused calls above left no "box" behind.
  ASSERT_TRUE(CryptAcquireContext(&prov, "box", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTPROV again = nullptr;
  EXPECT_FALSE(CryptAcquireContext(&again, "box", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);

  HCRYPTKEY pair = nullptr, other = nullptr;
  // A new container is an empty file, so load_pair() finds no PEM block in it.
  EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &pair));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &pair));
  EXPECT_FALSE(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &other));
  EXPECT_EQ(GetLastError(), NTE_EXISTS);

  HCRYPTKEY session = nullptr, fixed = nullptr;
  ASSERT_TRUE(CryptGenKey(prov, CALG_RC2, CRYPT_EXPORTABLE, &session));
  uint32_t length = 0;
  ASSERT_TRUE(CryptExportKey(session, pair, SIMPLEBLOB, 0, nullptr, &length));
  std::vector<uint8_t> blob(length);
  // A separate variable, so that length still holds the full size for the export that follows.
  uint32_t small = length - 1;
  EXPECT_FALSE(CryptExportKey(session, pair, SIMPLEBLOB, 0, blob.data(), &small));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  ASSERT_TRUE(CryptExportKey(session, pair, SIMPLEBLOB, 0, blob.data(), &length));
  ASSERT_TRUE(CryptImportKey(prov, blob.data(), length, nullptr, 0, &fixed));
  // Past the 8-byte header and 4-byte algorithm id, so the damage falls in the encrypted key.
  blob[20] ^= 1;
  HCRYPTKEY broken = nullptr;
  EXPECT_FALSE(CryptImportKey(prov, blob.data(), length, nullptr, 0, &broken));

  // The imported key decrypts what the generated one encrypted; state
  // carries across non-final calls.
  std::vector<uint8_t> data(40), original;
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  original = data;
  data.resize(64);
  uint32_t n = 16;
  ASSERT_TRUE(CryptEncrypt(session, nullptr, false, 0, data.data(), &n, 64));
  n = 24;
  // 24 bytes are already whole 8-byte blocks, so padding adds a full block: 32.
  ASSERT_TRUE(CryptEncrypt(session, nullptr, true, 0, data.data() + 16, &n, 48));
  EXPECT_EQ(n, 32u);
  n = 3;
  EXPECT_FALSE(CryptEncrypt(session, nullptr, false, 0, data.data(), &n, 64));  // not whole blocks
  // Split as 8 + 40 where encryption used 16 + 32; the last 40 lose 8 bytes of padding.
  n = 8;
  ASSERT_TRUE(CryptDecrypt(fixed, nullptr, false, 0, data.data(), &n));
  n = 40;
  ASSERT_TRUE(CryptDecrypt(fixed, nullptr, true, 0, data.data() + 8, &n));
  EXPECT_EQ(n, 32u);
  data.resize(40);
  EXPECT_EQ(data, original);

  for (HCRYPTKEY k : {pair, session, fixed}) EXPECT_TRUE(CryptDestroyKey(k));
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(CryptoApi, BadPaddingIsBadData) {
  HCRYPTPROV prov = nullptr;
  // A null name makes container_path() fall back to the user's name.
  ASSERT_TRUE(CryptAcquireContext(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  HCRYPTHASH hash = nullptr;
  HCRYPTKEY key = nullptr;
  ASSERT_TRUE(CryptCreateHash(prov, CALG_MD5, nullptr, 0, &hash));
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const uint8_t *>("pw"), 2, 0));
  ASSERT_TRUE(CryptDeriveKey(prov, CALG_RC2, hash, 0, &key));
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t n = 0;
  EXPECT_FALSE(CryptDecrypt(key, nullptr, true, 0, block, &n));  // nothing to decrypt
  n = 8;
  // Plain text 8 x 0x09 encrypted would decrypt to a pad byte of 9.
  uint8_t nine[16];
  std::fill(nine, nine + 8, 9);
  n = 8;
  // Not final, so no padding is added and the 9s stay the last block; a pad byte cannot exceed the
  // block size of 8.
  ASSERT_TRUE(CryptEncrypt(key, nullptr, false, 0, nine, &n, 16));
  EXPECT_FALSE(CryptDecrypt(key, nullptr, true, 0, nine, &n));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  CryptDestroyKey(key);
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
}

}  // namespace
