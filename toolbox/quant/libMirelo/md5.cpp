/*
 * Computes a 16-byte MD5 digest of a message handed over in pieces of any length. update() counts
 * the bits, completes a part-filled 64-byte block, runs transform() on whole blocks and keeps the
 * rest in buffer_ for the next call. transform() mixes one block into the four words of state_, so
 * the pieces have to arrive in message order. final() sends the padding and the length through the
 * same update() and then writes state_ out; init() has to run before the object takes another
 * message.
 */
#include "md5.h"

#include <cstring>

namespace mirelo {
namespace {

// s must lie in 1 to 31, since shifting a 32-bit value by 32 is undefined; transform uses amounts
// from 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The four round functions in the forms with fewest operations.
inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Picks x where z has a one bit and y where it has a zero; step<g> writes the same choice as a
// sum.
inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Only a changes; b, c and d are read. The sums wrap modulo 2^32, which the algorithm relies on.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
  a = b + rotl(a + Fn(b, c, d) + x + t, s);
}

// Round 2: g's two terms share no bits, so the one without b is added first
// and only (b & d) waits for the previous step.
template <>
inline void step<g>(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
  a = b + rotl(a + x + t + (c & ~d) + (b & d), s);
}

// Built from single bytes, so the result does not depend on the host's byte order and p needs no
// alignment: bytes 01 02 03 04 give 0x04030201.
inline uint32_t load_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

// buffer_ needs no clearing, because buffered_ says how many of its bytes count.
void Md5::init() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bit_count_ = 0;
  buffered_ = 0;
}

// Reads exactly 64 bytes. Instead of moving the four words along after each operation, the calls
// rotate their argument order, so each one updates a variable the next one reads; the calls must
// keep their order.
void Md5::transform(const uint8_t *block) {
  uint32_t x[16];
  for (int k = 0; k < 16; ++k) x[k] = load_le32(block + 4 * k);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  step<f>(a, b, c, d, x[0], 0xd76aa478, 7);
  step<f>(d, a, b, c, x[1], 0xe8c7b756, 12);
  step<f>(c, d, a, b, x[2], 0x242070db, 17);
  step<f>(b, c, d, a, x[3], 0xc1bdceee, 22);
  step<f>(a, b, c, d, x[4], 0xf57c0faf, 7);
  step<f>(d, a, b, c, x[5], 0x4787c62a, 12);
  step<f>(c, d, a, b, x[6], 0xa8304613, 17);
  step<f>(b, c, d, a, x[7], 0xfd469501, 22);
  step<f>(a, b, c, d, x[8], 0x698098d8, 7);
  step<f>(d, a, b, c, x[9], 0x8b44f7af, 12);
  step<f>(c, d, a, b, x[10], 0xffff5bb1, 17);
  step<f>(b, c, d, a, x[11], 0x895cd7be, 22);
  step<f>(a, b, c, d, x[12], 0x6b901122, 7);
  step<f>(d, a, b, c, x[13], 0xfd987193, 12);
  step<f>(c, d, a, b, x[14], 0xa679438e, 17);
  step<f>(b, c, d, a, x[15], 0x49b40821, 22);

  // The word index now advances by 5 from 1, modulo 16: 1, 6, 11, 0.
  step<g>(a, b, c, d, x[1], 0xf61e2562, 5);
  step<g>(d, a, b, c, x[6], 0xc040b340, 9);
  step<g>(c, d, a, b, x[11], 0x265e5a51, 14);
  step<g>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  step<g>(a, b, c, d, x[5], 0xd62f105d, 5);
  step<g>(d, a, b, c, x[10], 0x02441453, 9);
  step<g>(c, d, a, b, x[15], 0xd8a1e681, 14);
  step<g>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  step<g>(a, b, c, d, x[9], 0x21e1cde6, 5);
  step<g>(d, a, b, c, x[14], 0xc33707d6, 9);
  step<g>(c, d, a, b, x[3], 0xf4d50d87, 14);
  step<g>(b, c, d, a, x[8], 0x455a14ed, 20);
  step<g>(a, b, c, d, x[13], 0xa9e3e905, 5);
  step<g>(d, a, b, c, x[2], 0xfcefa3f8, 9);
  step<g>(c, d, a, b, x[7], 0x676f02d9, 14);
  step<g>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Here the index advances by 3 from 5, modulo 16: 5, 8, 11, 14, 1.
  step<h>(a, b, c, d, x[5], 0xfffa3942, 4);
  step<h>(d, a, b, c, x[8], 0x8771f681, 11);
  step<h>(c, d, a, b, x[11], 0x6d9d6122, 16);
  step<h>(b, c, d, a, x[14], 0xfde5380c, 23);
  step<h>(a, b, c, d, x[1], 0xa4beea44, 4);
  step<h>(d, a, b, c, x[4], 0x4bdecfa9, 11);
  step<h>(c, d, a, b, x[7], 0xf6bb4b60, 16);
  step<h>(b, c, d, a, x[10], 0xbebfbc70, 23);
  step<h>(a, b, c, d, x[13], 0x289b7ec6, 4);
  step<h>(d, a, b, c, x[0], 0xeaa127fa, 11);
  step<h>(c, d, a, b, x[3], 0xd4ef3085, 16);
  step<h>(b, c, d, a, x[6], 0x04881d05, 23);
  step<h>(a, b, c, d, x[9], 0xd9d4d039, 4);
  step<h>(d, a, b, c, x[12], 0xe6db99e5, 11);
  step<h>(c, d, a, b, x[15], 0x1fa27cf8, 16);
  step<h>(b, c, d, a, x[2], 0xc4ac5665, 23);

  // Here it advances by 7 from 0, modulo 16: 0, 7, 14, 5.
  step<i>(a, b, c, d, x[0], 0xf4292244, 6);
  step<i>(d, a, b, c, x[7], 0x432aff97, 10);
  step<i>(c, d, a, b, x[14], 0xab9423a7, 15);
  step<i>(b, c, d, a, x[5], 0xfc93a039, 21);
  step<i>(a, b, c, d, x[12], 0x655b59c3, 6);
  step<i>(d, a, b, c, x[3], 0x8f0ccc92, 10);
  step<i>(c, d, a, b, x[10], 0xffeff47d, 15);
  step<i>(b, c, d, a, x[1], 0x85845dd1, 21);
  step<i>(a, b, c, d, x[8], 0x6fa87e4f, 6);
  step<i>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  step<i>(c, d, a, b, x[6], 0xa3014314, 15);
  step<i>(b, c, d, a, x[13], 0x4e0811a1, 21);
  step<i>(a, b, c, d, x[4], 0xf7537e82, 6);
  step<i>(d, a, b, c, x[11], 0xbd3af235, 10);
  step<i>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  step<i>(b, c, d, a, x[9], 0xeb86d391, 21);

  // Adds to the state the block started from; plain assignment would give different digests.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::update(const uint8_t *data, size_t length) {
  // Counted before length is reduced below. The count wraps modulo 2^64, as MD5 defines it.
  bit_count_ += uint64_t(length) * 8;
  if (buffered_ > 0) {
    // With 60 bytes buffered and 10 given, 4 complete the block and the other 6 end up at the
    // start of buffer_.
    const size_t take = length < 64 - buffered_ ? length : 64 - buffered_;
    std::memcpy(buffer_ + buffered_, data, take);
    buffered_ += take;
    data += take;
    length -= take;
    if (buffered_ < 64) return;
    transform(buffer_);
    buffered_ = 0;
  }
  // Whole blocks straight from the caller's bytes.
  for (; length >= 64; data += 64, length -= 64) transform(data);
  // buffered_ is 0 here and 1 to 63 bytes remain, so it stays below 64 between calls.
  if (length > 0) {
    std::memcpy(buffer_, data, length);
    buffered_ = length;
  }
}

void Md5::final(uint8_t digest[16]) {
  // 0x80 is the one bit that must follow the message. With 55 bytes buffered one pad byte is
  // enough; with 56 the length no longer fits and the pad takes 64 bytes, the longest case.
  uint8_t tail[72] = {0x80};
  // Pad to 56 bytes modulo 64, then the bit count, least significant byte first.
  const size_t pad = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
  // Saved first, because the padding update adds to bit_count_.
  const uint64_t bits = bit_count_;
  update(tail, pad);
  uint8_t count[8];
  for (int k = 0; k < 8; ++k) count[k] = uint8_t(bits >> (8 * k));
  // These 8 bytes fill the block from 56 to 64, so this call runs the last transform; state_ must
  // not be read before it.
  update(count, 8);
  for (int k = 0; k < 4; ++k) store_le32(digest + 4 * k, state_[k]);
}

}  // namespace mirelo
