// The cipher of the FTP study store's archive and index files: DES as a plain
// 64-bit block cipher in electronic-codebook mode.  A block's 8 bytes are read
// as one little-endian number whose most significant bit is DES input bit 1
// (the bytes reversed); bytes after the last complete block stay plain.
// The rounds run on combined S-box and permutation tables kept in the
// expanded (48-bit) form of the half blocks, so a round is four lookups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CFileCipher {
public:
    enum { Encipher = 0, Decipher = 1 };

    // The store's key: the "Study Store Key" setting, else the default.
    CFileCipher();
    // Key bytes: word 0 from its least to its most significant byte, then word 1.
    CFileCipher(std::uint32_t keyWord0, std::uint32_t keyWord1);
    ~CFileCipher();
    CFileCipher(const CFileCipher &) = delete;
    CFileCipher &operator=(const CFileCipher &) = delete;

    // mode 0 enciphers, any other value deciphers.
    void CryptBlock(unsigned char block[8], int mode);
    // The count / 8 complete blocks in place; later bytes untouched.
    void CryptBuffer(void *data, int count, int mode);
    // The file in place, in 16384-byte chunks; its last length mod 8 bytes
    // stay plain.  A file that cannot be opened raises CFileException.
    void CryptFile(const char *path, int mode);

    // The key words of a 16-hex-digit text (key byte 0 first); false when the
    // text is not exactly that.
    static bool ParseKeyText(const std::string &text, std::uint32_t &word0, std::uint32_t &word1);
    // The "Study Store Key" setting under the library's "Network" key, or the
    // default when it is missing or malformed.
    static void StoreKey(std::uint32_t &word0, std::uint32_t &word1);

    struct Tables;

private:
    void Construct(std::uint32_t keyWord0, std::uint32_t keyWord1);
    void BuildTables();
    void SetSalt(const char salt[2]);
    void SetKey(const unsigned char keyValues[8]);
    void SetDirection(int mode);
    void CryptBlocks(unsigned char *data, std::size_t blocks);

    std::unique_ptr<Tables> m_tables;
    char m_salt[2];
    std::uint64_t m_saltBits = 0;
    bool m_bTablesBuilt = false;
    int m_nDirection = Encipher;
};
