/*
 * Checks the library's vorn_md5 routine against three independent sources: fixed digests, a
 * fixture file of hashlib results and OpenSSL. The fixture class's digest() packs a message, its
 * 16-bit length and a 16-byte output into one call and returns the result as hex, so most tests
 * are plain string comparisons. The last two tests call the routine directly, to vary the argument
 * count and to look at the output bytes after a refusal.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"

namespace {

std::string hex(const uint8_t *d, size_t n) {
  std::string s;
  // Two hex digits and the terminating zero.
  char b[3];
  for (size_t k = 0; k < n; ++k) {
    std::snprintf(b, sizeof b, "%02x", d[k]);
    s += b;
  }
  return s;
}

std::string openssl_md5(const uint8_t *data, size_t n) {
  // Sized for the longest digest OpenSSL offers; EVP_Digest sets len to the 16 bytes that MD5
  // uses.
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, n, d, &len, EVP_md5(), nullptr);
  return hex(d, len);
}

class VornMd5 : public testing::Test {
 protected:
  callext::Module mirelo{MIRELO_PATH};
  callext::Routine md5 = mirelo.routine("vorn_md5");
  void SetUp() override { idl_recorder::clear(); }

  // Digest of the first `length` bytes of `message`, or "" when refused.
  std::string digest(const uint8_t *message, int16_t length, int32_t *result = nullptr) {
    std::array<uint8_t, 16> out;
    out.fill(0xAA);
    void *argv[] = {const_cast<uint8_t *>(message), &length, out.data()};
    const int32_t r = md5(3, argv);
    if (result) *result = r;
    // Success is exactly 1. An empty string can never equal a 32-digit digest, so a refused call
    // fails the comparison.
    return r == 1 ? hex(out.data(), 16) : "";
  }
};

TEST_F(VornMd5, PublishedVectors) {
  const std::string abc = "abc";
  // A length of 0 is valid even with a null message, and gives the digest of the empty message.
  EXPECT_EQ(digest(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(digest(reinterpret_cast<const uint8_t *>(abc.data()), 3), "900150983cd24fb0d6963f7d28e17f72");
  const std::string alpha = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  // 80 bytes make one full 64-byte block and 16 bytes over, so state must carry from one block to
  // the next.
  EXPECT_EQ(digest(reinterpret_cast<const uint8_t *>(alpha.data()), 80), "57edf4a22be3c955ac49da2e2107b67a");
  EXPECT_TRUE(idl_recorder::messages().empty());
}

// Digests made by Python's hashlib (fixtures/make_md5_vectors.py) for lengths
// around the 56- and 64-byte boundaries, where the message ends in one or two
// final blocks.
TEST_F(VornMd5, AgreesWithHashlibAroundBlockBoundaries) {
  // 32767 is the largest length a 16-bit word can pass. The fixture's digests belong to exactly
  // these bytes (17, 148, 23, ...), so the formula and the file must change together.
  std::vector<uint8_t> pattern(32767);
  for (size_t k = 0; k < pattern.size(); ++k) pattern[k] = static_cast<uint8_t>((k * 131 + 17) % 256);
  std::ifstream in(std::filesystem::path(MD5_FIXTURES) / "md5_vectors.txt");
  ASSERT_TRUE(in.good());
  int length = 0, count = 0;
  std::string expected;
  while (in >> length >> expected) {
    // A copy of exactly `length` bytes, so reading past the length shows up.
    std::vector<uint8_t> message(pattern.begin(), pattern.begin() + length);
    EXPECT_EQ(digest(message.data(), static_cast<int16_t>(length)), expected) << "length " << length;
    ++count;
  }
  // The loop ends at the first line it cannot parse, so a short or damaged file would otherwise
  // pass unnoticed.
  EXPECT_GT(count, 30);
}

TEST_F(VornMd5, AgreesWithOpenSslForEveryShortLengthAndOffset) {
  // A fixed seed gives the same bytes on every run, so a failing offset and length can be
  // reproduced.
  std::mt19937 rng(1321);
  std::vector<uint8_t> bytes(400);
  for (auto &b : bytes) b = static_cast<uint8_t>(rng());
  // Four consecutive start addresses cover every alignment of a 32-bit word.
  for (int offset = 0; offset < 4; ++offset)
    for (int n = 0; n <= 300; ++n)
      ASSERT_EQ(digest(bytes.data() + offset, static_cast<int16_t>(n)), openssl_md5(bytes.data() + offset, n))
          << "offset " << offset << " length " << n;

  std::vector<uint8_t> big(32767);
  for (auto &b : big) b = static_cast<uint8_t>(rng());
  // 512 is eight whole blocks, tested with its neighbours. MD5 appends the length in bits, and the
  // last two need more than 16 bits for it: 20000 * 8 = 160000.
  for (int n : {511, 512, 513, 20000, 32767})
    EXPECT_EQ(digest(big.data(), static_cast<int16_t>(n)), openssl_md5(big.data(), n)) << n;
}

TEST_F(VornMd5, ExtraArgumentsAreIgnored) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  int16_t length = 3;
  int16_t extra = 99;
  std::array<uint8_t, 16> out{};
  void *argv[] = {const_cast<uint8_t *>(abc), &length, out.data(), &extra};
  EXPECT_EQ(md5(4, argv), 1);
  EXPECT_EQ(hex(out.data(), 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(VornMd5, RefusedCallsWriteNothing) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  std::array<uint8_t, 16> out;
  out.fill(0xAA);

  int16_t length = 3;
  void *two[] = {const_cast<uint8_t *>(abc), &length};
  EXPECT_EQ(md5(2, two), -1);
  EXPECT_EQ(idl_recorder::text(), "Not enough arguments sent to vorn_md5.\n");

  // The negative length nearest zero and the lowest one; the recorder is cleared each time so that
  // each refusal is seen to leave its own message.
  for (int16_t bad : {int16_t(-1), int16_t(-32768)}) {
    idl_recorder::clear();
    length = bad;
    void *argv[] = {const_cast<uint8_t *>(abc), &length, out.data()};
    EXPECT_EQ(md5(3, argv), -1) << bad;
    EXPECT_EQ(idl_recorder::messages().size(), 1u);
  }
  // The buffer is never refilled between calls, so one check at the end covers both negative
  // lengths.
  for (auto b : out) EXPECT_EQ(b, 0xAA);
}

}  // namespace
