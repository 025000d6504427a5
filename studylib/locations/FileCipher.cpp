/*
 * Enciphers and deciphers blocks of 8 bytes with DES, each block on its own, in buffers and in
 * files in place. Construct builds the tables once, applies the neutral salt and derives sixteen
 * round keys; CryptBlocks then runs the rounds by lookups and XOR. Block halves, round keys and
 * S-box results share one 64-bit layout, the expanded form, so a round needs no bit permutation.
 * SetSalt and SetDirection change tables and keys in place, so both have to be called before
 * CryptBlocks, as CryptBlock and CryptBuffer do.
 */
#include "FileCipher.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "BrondiException.h"
#include "File.h"
#include "NetworkSettings.h"

namespace {

// The tables of the Data Encryption Standard; bit numbers count from 1 at
// the most significant end.
constexpr unsigned char kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                   62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                   57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                   61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr unsigned char kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                   38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                   36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                   34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr unsigned char kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                  12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                  22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr unsigned char kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr unsigned char kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr unsigned char kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr unsigned char kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7, 0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11, 9,  5,  3,  8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0, 15, 12, 8, 2,  4,  9,  1,  7,  5,  11, 3, 14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4, 7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15, 13, 8,  10, 1, 3,  15, 4,  2,  11, 6, 7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3,  4,  6,  10, 2,  8, 5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,  1,  10, 13, 0, 6,  9,  8,  7,  4,  15, 14, 3, 11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15, 0,  3,  4,  7,  2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,  3,  15, 0,  6, 10, 1,  13, 8,  9,  4,  5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4, 7,  13, 1,  5, 0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8, 15, 9,  12, 5,  6,  3, 0,  14, 11, 8,  12, 7,  1, 14, 2,  13, 6, 15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2, 7,  12, 9,  5,  6,  1,  13, 14, 0, 11, 3, 8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,  4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6, 0,  8, 13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1, 13, 0,  11, 7,  4, 9,  1,  10, 14, 3, 5,  12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2, 6,  11, 13, 8,  1, 4,  10, 7,  9,  5, 0,  15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3, 7,  4,  12, 5,  6, 11, 0, 14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9, 0,  3, 5,  6,  11}};

// The default key of every build, key byte 0 first.
constexpr char kDefaultKeyText[] = "5D1E39A4C7820F6B";
// Both characters have the value 0, which exchanges no bits and leaves plain DES.
constexpr char kNeutralSalt[2] = {'.', '.'};

// Output bit i (from 1 at the top of outBits) = input bit table[i-1] (of inBits).
std::uint64_t Permute(std::uint64_t in, int inBits, const unsigned char *table, int outBits)
{
    std::uint64_t out = 0;
    // Table entries count from the top, hence inBits - table[i]: entry 58 of a 64-bit input is the
    // bit 6 places above the bottom.
    for (int i = 0; i < outBits; ++i)
        out = (out << 1) | ((in >> (inBits - table[i])) & 1);
    return out;
}

// Where the 6-bit S-box input k sits in the expanded form: the two inputs of
// one pair of S-boxes share a 16-bit lane (the first in the upper six of its
// twelve bits), so one shift and mask give a pair's table index.
constexpr int GroupShift(int k) { return 16 * (k / 2) + (k % 2 == 0 ? 6 : 0); }

// 48 bits (bit 1 at the top) in the expanded form.
std::uint64_t Spread48(std::uint64_t v)
{
    std::uint64_t out = 0;
    // Group 0, the top six bits of v, lands at bits 6 to 11 and group 1 at bits 0 to 5; groups 2
    // and 3 fill the next lane from bit 16.
    for (int k = 0; k < 8; ++k)
        out |= ((v >> (42 - 6 * k)) & 63) << GroupShift(k);
    return out;
}

std::uint64_t Expand(std::uint32_t half) { return Spread48(Permute(half, 32, kE, 48)); }

// The 32-bit half back out of its expanded form: the middle four bits of
// each group are the half's bits once each.
inline std::uint32_t Contract(std::uint64_t e)
{
    std::uint32_t h = 0;
    // The outer two bits of a group repeat bits of its neighbours; the extra shift of 1 and the
    // mask 15 drop them. Salted input must have its exchange undone first.
    for (int m = 0; m < 8; ++m)
        h |= static_cast<std::uint32_t>((e >> (GroupShift(m) + 1)) & 15) << (28 - 4 * m);
    return h;
}

// Exchanges the bits of x selected by mask with the bits 32 places above them.
inline std::uint64_t SwapHalves(std::uint64_t x, std::uint64_t mask)
{
    // t has a 1 where the two bits differ, and flipping both there exchanges them. A second call
    // with the same mask restores x. The mask may use only the lower 32 bits.
    std::uint64_t t = ((x >> 32) ^ x) & mask;
    return x ^ t ^ (t << 32);
}

// Maps the 64 characters of a crypt salt to 0 to 63, so '.' is 0, 'A' is 12 and 'z' is 63; other
// characters count as 0.
int SaltValue(char c)
{
    if (c == '.')
        return 0;
    if (c == '/')
        return 1;
    if (c >= '0' && c <= '9')
        return c - '0' + 2;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 12;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 38;
    return 0;
}

inline std::uint64_t LoadLE(const unsigned char *p)
{
    // The byte at p[7] becomes the most significant one, so bytes 1 to 8 load as
    // 0x0807060504030201. StoreLE has to mirror this order.
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline void StoreLE(unsigned char *p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

}  // namespace

struct CFileCipher::Tables {
    // In the expanded form, first round first when enciphering and last round first when
    // deciphering; m_nDirection tells which.
    std::uint64_t keys[16];
    // One per pair of S-boxes: both outputs through the round permutation, expanded.
    std::uint64_t sp[4][4096];
    // Initial permutation and expansion per input byte: left and right halves.
    std::uint64_t ipe[8][256][2];
    // Final permutation per byte of the pre-output.
    std::uint64_t fp[8][256];
    // Permuted choice 1 per 7-bit key value, and 2 per 7 bits of C and D.
    std::uint64_t pc1[8][128];
    std::uint64_t pc2[8][128];
};

CFileCipher::CFileCipher()
{
    std::uint32_t w0 = 0, w1 = 0;
    StoreKey(w0, w1);
    Construct(w0, w1);
}

// The words hold key byte 0 in the lowest eight bits of keyWord0 and key byte 4 in the lowest
// eight of keyWord1.
CFileCipher::CFileCipher(std::uint32_t keyWord0, std::uint32_t keyWord1) { Construct(keyWord0, keyWord1); }

CFileCipher::~CFileCipher() = default;

// BuildTables has to come first, because SetSalt and SetKey work on its results.
void CFileCipher::Construct(std::uint32_t keyWord0, std::uint32_t keyWord1)
{
    m_tables = std::make_unique<Tables>();
    std::memset(m_tables.get(), 0, sizeof(Tables));
    // Unset, so that the first SetSalt always runs.
    m_salt[0] = m_salt[1] = '\0';
    m_saltBits = 0;
    m_bTablesBuilt = false;
    BuildTables();
    SetSalt(kNeutralSalt);
    unsigned char values[8];
    for (int i = 0; i < 8; ++i) {
        std::uint32_t word = i < 4 ? keyWord0 : keyWord1;
        // DES ignores the lowest bit of a key byte, its parity bit; shifting it out leaves 7 bits,
        // so 0x81 becomes 0x40.
        values[i] = static_cast<unsigned char>(((word >> (8 * (i % 4))) & 0xFF) >> 1);
    }
    SetKey(values);
}

// Fills the tables in their unsalted state, so m_saltBits must be 0 when it runs; SetSalt works
// from there by differences.
void CFileCipher::BuildTables()
{
    Tables &t = *m_tables;
    for (int pair = 0; pair < 4; ++pair)
        for (int index = 0; index < 4096; ++index) {
            std::uint32_t f = 0;
            for (int half = 0; half < 2; ++half) {
                int box = 2 * pair + half;
                int in = half == 0 ? index >> 6 : index & 63;
                // The outer two bits of the 6-bit input choose the row and the middle four the
                // column: for box 0, input 27 (011011) gives row 1, column 13 and the value 5,
                // placed in the top four bits of f.
                int row = ((in >> 4) & 2) | (in & 1);
                int column = (in >> 1) & 15;
                f |= static_cast<std::uint32_t>(kS[box][16 * row + column]) << (28 - 4 * box);
            }
            // The round permutation and the next round's expansion are folded in here. Both only
            // move or copy bits, so the four pair results can be joined by XOR later.
            t.sp[pair][index] = Expand(static_cast<std::uint32_t>(Permute(f, 32, kP, 32)));
        }
    for (int p = 0; p < 8; ++p)
        for (int v = 0; v < 256; ++v) {
            // Each input byte is permuted alone in its place within the block, and XOR of the
            // eight entries gives the permutation of the whole.
            std::uint64_t bits = static_cast<std::uint64_t>(v) << (56 - 8 * p);
            std::uint64_t y = Permute(bits, 64, kIP, 64);
            t.ipe[p][v][0] = Expand(static_cast<std::uint32_t>(y >> 32));
            t.ipe[p][v][1] = Expand(static_cast<std::uint32_t>(y));
            t.fp[p][v] = Permute(bits, 64, kFP, 64);
        }
    for (int j = 0; j < 8; ++j)
        for (int v = 0; v < 128; ++v) {
            // The 7-bit value is the key byte without its parity bit.
            std::uint64_t key = static_cast<std::uint64_t>(v << 1) << (56 - 8 * j);
            t.pc1[j][v] = Permute(key, 64, kPC1, 56);
            std::uint64_t cd = static_cast<std::uint64_t>(v) << (49 - 7 * j);
            t.pc2[j][v] = Spread48(Permute(cd, 56, kPC2, 48));
        }
    m_bTablesBuilt = true;
}

void CFileCipher::SetSalt(const char salt[2])
{
    if (!m_bTablesBuilt)
        BuildTables();
    if (salt[0] == m_salt[0] && salt[1] == m_salt[1])
        return;
    // Salt bit i exchanges expansion output bits i+1 and i+25: in the
    // expanded form the second lies 32 places above the first.
    std::uint64_t bits = 0;
    for (int i = 0; i < 12; ++i)
        if ((SaltValue(salt[i / 6]) >> (i % 6)) & 1) {
            int k = i / 6, within = i % 6;
            // Salt bit 0 gives bit 11 (paired with 43), and salt bit 7 gives bit 4 (paired with
            // 36).
            bits |= std::uint64_t(1) << (GroupShift(k) + 5 - within);
        }
    // Only bits that differ from the applied salt are exchanged, because a second exchange undoes
    // the first. The round keys stay as they are: they are XORed in after the expansion that the
    // salt alters.
    std::uint64_t diff = bits ^ m_saltBits;
    if (diff) {
        Tables &t = *m_tables;
        for (auto &table : t.sp)
            for (auto &entry : table)
                entry = SwapHalves(entry, diff);
        for (auto &position : t.ipe)
            for (auto &entry : position) {
                entry[0] = SwapHalves(entry[0], diff);
                entry[1] = SwapHalves(entry[1], diff);
            }
    }
    m_saltBits = bits;
    m_salt[0] = salt[0];
    m_salt[1] = salt[1];
}

void CFileCipher::SetKey(const unsigned char keyValues[8])
{
    Tables &t = *m_tables;
    std::uint64_t cd = 0;
    for (int j = 0; j < 8; ++j)
        cd |= t.pc1[j][keyValues[j] & 127];
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0xFFFFFFF;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0xFFFFFFF;
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < kShifts[r]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
        }
        std::uint64_t both = (static_cast<std::uint64_t>(c) << 28) | d;
        std::uint64_t k = 0;
        for (int j = 0; j < 8; ++j)
            k |= t.pc2[j][(both >> (49 - 7 * j)) & 127];
        t.keys[r] = k;
    }
    // The loop has just written the keys in enciphering order, so a direction set earlier no
    // longer holds.
    m_nDirection = Encipher;
}

// Mode 0 enciphers and any other value deciphers. DES undoes itself when the round keys run
// backwards, so the keys are reversed, but only on a change: reversing twice would restore the old
// order.
void CFileCipher::SetDirection(int mode)
{
    int wanted = mode == 0 ? Encipher : Decipher;
    if (wanted != m_nDirection) {
        std::reverse(std::begin(m_tables->keys), std::end(m_tables->keys));
        m_nDirection = wanted;
    }
}

void CFileCipher::CryptBlocks(unsigned char *data, std::size_t blocks)
{
    const Tables &t = *m_tables;
    const std::uint64_t salt = m_saltBits;
    auto load = [&](const unsigned char *p, std::uint64_t &l, std::uint64_t &r) {
        std::uint64_t x = LoadLE(p);
        l = r = 0;
        for (int b = 0; b < 8; ++b) {
            const std::uint64_t *e = t.ipe[b][(x >> (56 - 8 * b)) & 0xFF];
            l ^= e[0];
            r ^= e[1];
        }
    };
    auto f = [&](std::uint64_t r, int round) {
        // The half is already expanded and salted, so XOR with the key gives the S-box inputs at
        // once. Each 16-bit lane holds one 12-bit index.
        std::uint64_t x = r ^ t.keys[round];
        return t.sp[0][x & 0xFFF] ^ t.sp[1][(x >> 16) & 0xFFF] ^ t.sp[2][(x >> 32) & 0xFFF]
               ^ t.sp[3][(x >> 48) & 0xFFF];
    };
    auto store = [&](unsigned char *p, std::uint64_t l, std::uint64_t r) {
        // The rounds leave the halves swapped once too often, so r goes on top. The salt exchange
        // is undone before Contract, which would otherwise pick up exchanged bits.
        std::uint64_t pre = (static_cast<std::uint64_t>(Contract(SwapHalves(r, salt))) << 32)
                            | Contract(SwapHalves(l, salt));
        std::uint64_t out = 0;
        for (int b = 0; b < 8; ++b)
            out ^= t.fp[b][(pre >> (56 - 8 * b)) & 0xFF];
        StoreLE(p, out);
    };
    // Two blocks at a time: their rounds are independent, so the table
    // lookups of one overlap those of the other.
    std::size_t i = 0;
    for (; i + 2 <= blocks; i += 2) {
        unsigned char *a = data + 8 * i, *b = a + 8;
        std::uint64_t la, ra, lb, rb;
        load(a, la, ra);
        load(b, lb, rb);
        for (int round = 0; round < 16; ++round) {
            la ^= f(ra, round);
            lb ^= f(rb, round);
            std::swap(la, ra);
            std::swap(lb, rb);
        }
        store(a, la, ra);
        store(b, lb, rb);
    }
    for (; i < blocks; ++i) {
        unsigned char *a = data + 8 * i;
        std::uint64_t l, r;
        load(a, l, r);
        for (int round = 0; round < 16; ++round) {
            l ^= f(r, round);
            std::swap(l, r);
        }
        store(a, l, r);
    }
}

void CFileCipher::CryptBlock(unsigned char block[8], int mode)
{
    SetSalt(kNeutralSalt);
    SetDirection(mode);
    CryptBlocks(block, 1);
}

void CFileCipher::CryptBuffer(void *data, int count, int mode)
{
    SetSalt(kNeutralSalt);
    SetDirection(mode);
    // Whole blocks only: of 20 bytes, 16 are ciphered and the last 4 stay as they are in both
    // directions, so the length never changes. A count below 8 changes nothing.
    if (count >= 8)
        CryptBlocks(static_cast<unsigned char *>(data), static_cast<std::size_t>(count / 8));
}

void CFileCipher::CryptFile(const char *path, int mode)
{
    CFile file(path, CFile::modeReadWrite | CFile::typeBinary | CFile::shareExclusive);
    std::uint64_t remaining = file.GetLength();
    // 16384 is a multiple of 8, so no block straddles two chunks; a file of 20000 bytes goes as
    // 16384 and 3616.
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[16384]);
    while (remaining > 0) {
        std::uint64_t at = file.GetPosition();
        UINT size = static_cast<UINT>(std::min<std::uint64_t>(remaining, 16384));
        UINT got = file.Read(chunk.get(), size);
        if (got != size)
            AfxThrowFileException(CFileException::endOfFile, 0, path);
        CryptBuffer(chunk.get(), static_cast<int>(size), mode);
        // The read moved the position on; going back to the chunk's start makes the write replace
        // the same bytes.
        file.Seek(static_cast<std::int64_t>(at), CFile::begin);
        file.Write(chunk.get(), size);
        remaining -= size;
    }
    file.Close();
}

// Takes exactly 16 hexadecimal digits in either case, two per key byte, and sets the outputs only
// on success. "0102030405060708" gives word0 0x04030201 and word1 0x08070605.
bool CFileCipher::ParseKeyText(const std::string &text, std::uint32_t &word0, std::uint32_t &word1)
{
    if (text.size() != 16)
        return false;
    std::uint32_t words[2] = {0, 0};
    for (int i = 0; i < 8; ++i) {
        int byte = 0;
        for (int j = 0; j < 2; ++j) {
            char c = text[static_cast<size_t>(2 * i + j)];
            int v = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (v < 0)
                return false;
            byte = byte * 16 + v;
        }
        words[i / 4] |= static_cast<std::uint32_t>(byte) << (8 * (i % 4));
    }
    word0 = words[0];
    word1 = words[1];
    return true;
}

void CFileCipher::StoreKey(std::uint32_t &word0, std::uint32_t &word1)
{
    std::string text = NetworkSettingText("Study Store Key", kDefaultKeyText);
    if (!ParseKeyText(text, word0, word1))
        // A wrong key would turn every stored study into noise: say so rather than guess.
        ThrowBrondiException("CFileCipher::StoreKey", __LINE__,
                             "The \"Study Store Key\" setting is not 16 hexadecimal digits", "Settings");
}
