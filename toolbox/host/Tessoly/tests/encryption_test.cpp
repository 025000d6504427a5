#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Encryption.h"
#include "RunCapture.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes pattern(size_t n, unsigned seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 3)) & 0xff);
  return b;
}

Bytes read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path &p, const Bytes &b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// What a program printed, standard error included.
std::string run(const std::vector<std::string> &argv) { return proc_testing::RunCapture(argv).output; }

// MD5 of the password as hex: the RC2 key that the password derives.
std::string md5_key(const std::string &password, const fs::path &folder) {
  const fs::path file = folder / "password.txt";
  std::ofstream(file, std::ios::binary) << password;
  const std::string out = run({"openssl", "dgst", "-md5", "-r", file.string()});
  fs::remove(file);
  return out.substr(0, 32);
}

std::vector<std::string> openssl_rc2(const std::string &hex_key, bool decrypt, const fs::path &in,
                                     const fs::path &out) {
  std::vector<std::string> argv{"openssl", "enc"};
  if (decrypt) argv.push_back("-d");
  argv.insert(argv.end(), {"-rc2-cbc", "-provider", "legacy", "-provider", "default", "-K", hex_key, "-iv",
                           "0000000000000000", "-in", in.string(), "-out", out.string()});
  return argv;
}

uint32_t rounded(uint32_t n) { return (n / 8 + 1) * 8; }

class EncryptionTest : public testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tessoly-" + std::to_string(getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "settings");
    setenv("QTX_SETTINGS_DIR", (dir / "settings").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
};

const uint32_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 120, 127, 128, 129, 248, 255, 256, 257, 1000};

TEST_F(EncryptionTest, PasswordCiphertextMatchesOpensslBothWays) {
  const std::string password = "normals-2009";
  const std::string key = md5_key(password, dir);
  ASSERT_EQ(key.size(), 32u);
  for (uint32_t n : kLengths) {
    SCOPED_TRACE(n);
    const Bytes plain = pattern(n);
    Encryption e(password.c_str(), nullptr, 1);
    Bytes cipher(n + 16);
    uint32_t length = 0;
    ASSERT_TRUE(e.encryptBuffer2Buffer(plain.data(), n, cipher.data(), &length));
    EXPECT_EQ(length, rounded(n));  // the ciphertext length rule
    cipher.resize(length);
    write_file(dir / "ours.bin", cipher);
    EXPECT_EQ(run(openssl_rc2(key, true, dir / "ours.bin", dir / "theirs.txt")), "");
    EXPECT_EQ(read_file(dir / "theirs.txt"), plain);

    write_file(dir / "plain.bin", plain);
    EXPECT_EQ(run(openssl_rc2(key, false, dir / "plain.bin", dir / "openssl.bin")), "");
    const Bytes theirs = read_file(dir / "openssl.bin");
    EXPECT_EQ(theirs, cipher);
    Bytes back(theirs.size());
    ASSERT_TRUE(e.decryptBuffer2Buffer(theirs.data(), static_cast<uint32_t>(theirs.size()), back.data(), &length));
    back.resize(length);
    EXPECT_EQ(back, plain);
  }
}

TEST_F(EncryptionTest, WrongPasswordOrDamagedCiphertextFails) {
  const Bytes plain = pattern(300);
  Encryption right("right", nullptr, 1), wrong("wrong", nullptr, 1);
  ASSERT_TRUE(right.encryptBuffer2File(plain.data(), 300, (dir / "n.enc").c_str()));
  Bytes out(400);
  uint32_t length = 0;
  EXPECT_FALSE(wrong.decryptFile2Buffer((dir / "n.enc").c_str(), out.data(), &length));
  Bytes cipher = read_file(dir / "n.enc");
  cipher.pop_back();  // no longer whole blocks
  EXPECT_FALSE(right.decryptBuffer2Buffer(cipher.data(), static_cast<uint32_t>(cipher.size()), out.data(), &length));
  EXPECT_FALSE(right.decryptBuffer2Buffer(nullptr, 0, out.data(), &length));  // empty is no ciphertext
}

TEST_F(EncryptionTest, FileVariantsNeverLeaveAHalfWrittenDestination) {
  Encryption e("pw", nullptr, 1);
  EXPECT_FALSE(e.encryptFile2File((dir / "missing").c_str(), (dir / "out.enc").c_str()));
  EXPECT_FALSE(fs::exists(dir / "out.enc"));

  write_file(dir / "good.txt", {'k', 'e', 'e', 'p'});
  write_file(dir / "bad.enc", pattern(64));
  Encryption other("other", nullptr, 1);
  EXPECT_FALSE(other.decryptFile2File((dir / "bad.enc").c_str(), (dir / "good.txt").c_str()));
  EXPECT_EQ(read_file(dir / "good.txt"), (Bytes{'k', 'e', 'e', 'p'}));

  const Bytes plain = pattern(500);
  write_file(dir / "plain", plain);
  ASSERT_TRUE(e.encryptFile2File((dir / "plain").c_str(), (dir / "plain.enc").c_str()));
  ASSERT_TRUE(e.decryptFile2File((dir / "plain.enc").c_str(), (dir / "plain.out").c_str()));
  EXPECT_EQ(read_file(dir / "plain.out"), plain);
  // No temporary files stay behind.
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"bad.enc", "good.txt", "plain", "plain.enc", "plain.out", "settings"}));
}

TEST_F(EncryptionTest, StreamsAndCopies) {
  Encryption a("one", nullptr, 1), b("two", nullptr, 1);
  b = a;
  const Bytes plain = pattern(77);
  std::stringstream in(std::string(plain.begin(), plain.end())), mid, out;
  ASSERT_TRUE(a.encrypt(in, mid));
  ASSERT_TRUE(b.decrypt(mid, out));
  EXPECT_EQ(out.str(), std::string(plain.begin(), plain.end()));
  EXPECT_EQ(Encryption::READ_BLOCK_SIZE, 128);
  EXPECT_EQ(Encryption::READ_BLOCK_PADDING, 16);
  Encryption typo("x", nullptr, 24);  // only the full RSA provider type exists
  std::stringstream in2("abc"), out2;
  EXPECT_FALSE(typo.encrypt(in2, out2));
}

// Without a password: 4-byte length, simple key blob, ciphertext.  The blob
// is checked with openssl: the container's exchange key unwraps it and the
// unwrapped key decrypts the ciphertext.
TEST_F(EncryptionTest, KeyBlobFileHasTheLayoutAndOpensslCanUnwrapIt) {
  Encryption e(nullptr, nullptr, 1);
  const Bytes plain = pattern(200);
  Bytes out(1024);
  uint32_t length = 0;
  EXPECT_FALSE(e.encryptBuffer2Buffer(plain.data(), 200, out.data(), &length));  // no exchange key yet
  ASSERT_TRUE(e.cryptCreateKeys());

  ASSERT_TRUE(e.encryptBuffer2File(plain.data(), 200, (dir / "n.enc").c_str()));
  const Bytes file = read_file(dir / "n.enc");
  ASSERT_GE(file.size(), 16u);
  const uint32_t blob = file[0] | file[1] << 8 | file[2] << 16 | file[3] << 24;
  EXPECT_EQ(blob, 12u + 256u);
  ASSERT_EQ(file.size(), 4 + blob + rounded(200));
  const Bytes header(file.begin() + 4, file.begin() + 16);
  EXPECT_EQ(header, (Bytes{0x01, 0x02, 0x00, 0x00, 0x02, 0x66, 0x00, 0x00, 0x00, 0xa4, 0x00, 0x00}));

  // The container: one PEM file, owner-only.
  fs::path container;
  for (const auto &entry : fs::directory_iterator(dir / "settings" / "CryptoKeys"))
    if (entry.path().extension() == ".pem") container = entry.path();
  ASSERT_FALSE(container.empty());
  struct stat st;
  ASSERT_EQ(stat(container.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream pem(container);
  std::string text((std::istreambuf_iterator<char>(pem)), {}), exchange;
  const auto begin = text.find("-----BEGIN EXCHANGE PRIVATE KEY-----");
  const auto end = text.find("-----END EXCHANGE PRIVATE KEY-----");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  exchange = "-----BEGIN RSA PRIVATE KEY-----" + text.substr(begin + 36, end - begin - 36) +
             "-----END RSA PRIVATE KEY-----\n";
  std::ofstream(dir / "exchange.pem") << exchange;
  Bytes wrapped(file.begin() + 16, file.begin() + 4 + blob);
  std::reverse(wrapped.begin(), wrapped.end());
  write_file(dir / "wrapped.bin", wrapped);
  run({"openssl", "pkeyutl", "-decrypt", "-inkey", (dir / "exchange.pem").string(), "-in",
       (dir / "wrapped.bin").string(), "-out", (dir / "key.bin").string()});
  const Bytes key = read_file(dir / "key.bin");
  ASSERT_EQ(key.size(), 16u);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
  write_file(dir / "cipher.bin", Bytes(file.begin() + 4 + blob, file.end()));
  EXPECT_EQ(run(openssl_rc2(hex, true, dir / "cipher.bin", dir / "plain.out")), "");
  EXPECT_EQ(read_file(dir / "plain.out"), plain);

  // Round trip for the same user.
  ASSERT_TRUE(e.decryptFile2Buffer((dir / "n.enc").c_str(), out.data(), &length));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + length), plain);
}

TEST_F(EncryptionTest, CreatingKeysNeverReplacesAnExistingPair) {
  Encryption e(nullptr, nullptr, 1);
  ASSERT_TRUE(e.cryptCreateKeys());
  const Bytes plain = pattern(50);
  ASSERT_TRUE(e.encryptBuffer2File(plain.data(), 50, (dir / "n.enc").c_str()));
  fs::path container;
  for (const auto &entry : fs::directory_iterator(dir / "settings" / "CryptoKeys"))
    if (entry.path().extension() == ".pem") container = entry.path();
  const Bytes before = read_file(container);
  EXPECT_FALSE(e.cryptCreateKeys());
  EXPECT_EQ(read_file(container), before);
  Bytes out(100);
  uint32_t length = 0;
  ASSERT_TRUE(e.decryptFile2Buffer((dir / "n.enc").c_str(), out.data(), &length));
  EXPECT_EQ(length, 50u);

  // Another user (another container) cannot read it.
  fs::create_directories(dir / "other");
  setenv("QTX_SETTINGS_DIR", (dir / "other").c_str(), 1);
  ASSERT_TRUE(e.cryptCreateKeys());
  EXPECT_FALSE(e.decryptFile2Buffer((dir / "n.enc").c_str(), out.data(), &length));
}

TEST_F(EncryptionTest, DamagedKeyBlobIsRefused) {
  Encryption e(nullptr, nullptr, 1);
  ASSERT_TRUE(e.cryptCreateKeys());
  Bytes out(100);
  uint32_t length = 0;
  const Bytes cases[] = {
      {0x01, 0x02},                                  // short length field
      {0xff, 0xff, 0xff, 0x7f, 1, 2, 3},             // absurd blob length
      {0x20, 0x00, 0x00, 0x00, 1, 2, 3, 4},          // blob cut short
  };
  for (const Bytes &c : cases)
    EXPECT_FALSE(e.decryptBuffer2Buffer(c.data(), static_cast<uint32_t>(c.size()), out.data(), &length));
}

}  // namespace
