// The study file cipher: the published DES vector in the store's block
// layout, the file rules for short and odd lengths, and agreement with
// OpenSSL's DES-ECB (bytes reversed per block) in both directions, with the
// default key and with a key from the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ArrivingArchive.h"
#include "FileCipher.h"
#include "LibraryApp.h"
#include "process.h"
#include "support/BrondiFailure.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits at a time, so "0123" gives the bytes 0x01 and 0x23. A last digit without a
// partner is dropped by the loop's bound.
Bytes Hex(const std::string &hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

// Every complete 8-byte block reversed; the tail as it is.
Bytes ReversedPerBlock(Bytes b)
{
    // The bound lets a block in only when all eight bytes are there: with 12 bytes, i = 0 passes
    // and i = 8 fails (16 > 12), so bytes 8 to 11 keep their order.
    for (size_t i = 0; i + 8 <= b.size(); i += 8)
        std::reverse(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i) + 8);
    return b;
}

// EXPECT_TRUE is used because googletest's fatal ASSERT forms cannot stand in a function that
// returns a value. A refused text is therefore recorded as a failure and the test goes on with
// whatever the two words hold.
CFileCipher KeyFromText(const std::string &text)
{
    std::uint32_t w0 = 0, w1 = 0;
    EXPECT_TRUE(CFileCipher::ParseKeyText(text, w0, w1)) << text;
    return CFileCipher(w0, w1);
}

// The generator is seeded by the caller, so the same n and seed give the same bytes on each run
// and a failure can be repeated.
Bytes RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &c : b)
        c = static_cast<unsigned char>(gen());
    return b;
}

void WriteFile(const std::string &path, const Bytes &data)
{
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the cipher or OpenSSL opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
}

Bytes ReadFile(const std::string &path)
{
    // A file that cannot be opened reads as no bytes at all, so a missing result shows up in the
    // caller's comparison.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// OpenSSL's DES-ECB without padding over a file of whole blocks.
Bytes OpenSslDes(const std::string &keyHex, const Bytes &data, bool decipher, const TempFolder &dir)
{
    // Both names are fixed, so a second call in the same folder overwrites the first call's files.
    // The result is returned in memory and does not depend on them afterwards.
    std::string in = dir.file("openssl_in"), out = dir.file("openssl_out");
    WriteFile(in, data);
    // OpenSSL 3 keeps single DES in its legacy provider, and naming one provider stops the default
    // one from loading by itself, so both are named. With -nopad the input has to be whole blocks,
    // and the output has the same length as the input.
    std::vector<std::string> args = {"openssl", "enc", "-des-ecb", "-provider", "legacy", "-provider", "default",
                                     "-K", keyHex, "-nopad", "-in", in, "-out", out};
    if (decipher)
        args.push_back("-d");
    proc::Options options;
    options.timeout_ms = 30000;
    proc::Result r = proc::run(proc::find_in_path("openssl"), args, options);
    EXPECT_EQ(r.exit_code, 0);
    return ReadFile(out);
}

// The default CFileCipher constructor takes its key from the settings. An empty settings folder
// for each test gives the default key, and a key written by one test cannot reach the next.
class SettingsRoot : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("QTX_SETTINGS_DIR", m_root.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }
    TempFolder m_root{"cipher_settings"};
    TempFolder m_work{"cipher_files"};
};

}  // namespace

TEST(FileCipher, PublishedVectorInTheReversedLayout)
{
    // DES numbers a block from its most significant byte, while the store keeps that byte last:
    // the plain block 01 23 ... EF lies in memory as EF ... 23 01. Reversing input and expected
    // output turns the published pair into the store's layout.
    CFileCipher cipher = KeyFromText("133457799BBCDFF1");
    Bytes block = Reversed(Hex("0123456789ABCDEF"));
    cipher.CryptBlock(block.data(), 0);
    EXPECT_EQ(block, Reversed(Hex("85E813540F0AB405")));
    cipher.CryptBlock(block.data(), 1);
    EXPECT_EQ(block, Reversed(Hex("0123456789ABCDEF")));
    // Any non-zero mode deciphers.
    cipher.CryptBlock(block.data(), 0);
    cipher.CryptBlock(block.data(), -3);
    EXPECT_EQ(block, Reversed(Hex("0123456789ABCDEF")));
}

TEST(FileCipher, ParityBitsHaveNoEffect)
{
    Bytes a = RandomBytes(64, 1), b = a;
    // DES leaves the lowest bit of each key byte out of its key schedule. The second key differs
    // in just those bits (13 becomes 12, 34 becomes 35), so both buffers must come out alike.
    KeyFromText("133457799BBCDFF1").CryptBuffer(a.data(), 64, 0);
    KeyFromText("123556789ABDDEF0").CryptBuffer(b.data(), 64, 0);  // every low bit flipped
    EXPECT_EQ(a, b);
}

TEST(FileCipher, BufferTouchesCompleteBlocksOnly)
{
    // Twelve bytes are one complete block and four bytes over: the first eight have to change and
    // the last four have to stay.
    Bytes data = RandomBytes(12, 2), original = data;
    CFileCipher cipher = KeyFromText("0E329232EA6D0D73");
    cipher.CryptBuffer(data.data(), 12, 0);
    EXPECT_NE(Bytes(data.begin(), data.begin() + 8), Bytes(original.begin(), original.begin() + 8));
    EXPECT_EQ(Bytes(data.begin() + 8, data.end()), Bytes(original.begin() + 8, original.end()));
    // Alternating modes on one object in any order.
    cipher.CryptBuffer(data.data(), 12, 1);
    EXPECT_EQ(data, original);
    // Deciphering plain bytes first is just as reversible, since each mode undoes the other. A
    // cipher that kept state from the previous call would fail here.
    cipher.CryptBuffer(data.data(), 12, 1);
    cipher.CryptBuffer(data.data(), 12, 0);
    EXPECT_EQ(data, original);
    // Seven bytes hold no complete block, and a negative length has to count as nothing to do, not
    // as a huge unsigned size.
    cipher.CryptBuffer(data.data(), 7, 0);
    cipher.CryptBuffer(data.data(), -8, 0);
    EXPECT_EQ(data, original);
}

TEST_F(SettingsRoot, FilesOfEveryLengthClassRoundTrip)
{
    CFileCipher cipher;
    // The sizes cover an empty file, less than a block, exact blocks and blocks with a tail. For
    // 9, whole is 9 / 8 * 8 = 8, which leaves one tail byte; 16385 leaves one as well.
    for (size_t size : {0, 1, 7, 8, 9, 16384, 16385, 40000}) {
        std::string path = m_work.file("f" + std::to_string(size));
        Bytes plain = RandomBytes(size, static_cast<unsigned>(size));
        WriteFile(path, plain);
        cipher.CryptFile(path.c_str(), 0);
        Bytes ciphered = ReadFile(path);
        // This has to stop the test on a mismatch, because the iterators below reach up to size in
        // both vectors.
        ASSERT_EQ(ciphered.size(), size);
        size_t whole = size / 8 * 8;
        EXPECT_TRUE(std::equal(ciphered.begin() + static_cast<long>(whole), ciphered.end(),
                               plain.begin() + static_cast<long>(whole)))
            << size;
        // Comparing block by block finds a single block left plain, which one comparison of the
        // whole file would miss.
        for (size_t i = 0; i < whole; i += 8)
            ASSERT_NE(Bytes(ciphered.begin() + static_cast<long>(i), ciphered.begin() + static_cast<long>(i) + 8),
                      Bytes(plain.begin() + static_cast<long>(i), plain.begin() + static_cast<long>(i) + 8))
                << size << " block " << i / 8;
        cipher.CryptFile(path.c_str(), 1);
        EXPECT_EQ(ReadFile(path), plain) << size;
    }
}

TEST_F(SettingsRoot, MissingFileRaisesTheFileException)
{
    CFileCipher cipher;
    std::string path = m_work.file("absent");
    // The exception is thrown as a pointer in the MFC manner, so whoever catches it frees it with
    // Delete, and m_cause has to be read before that.
    try {
        cipher.CryptFile(path.c_str(), 0);
        FAIL() << "no exception";
    } catch (CFileException *e) {
        EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
        e->Delete();
    }
}

// Our files decipher with OpenSSL, and OpenSSL's with us.
void CheckAgainstOpenSsl(const std::string &keyHex, const TempFolder &work)
{
    // 16389 is 2048 blocks and 5 bytes, so one file checks both the blocks and the plain tail.
    const size_t size = 16389;
    Bytes plain = RandomBytes(size, 7);
    size_t whole = size / 8 * 8;
    Bytes plainBlocks(plain.begin(), plain.begin() + static_cast<long>(whole));
    Bytes tail(plain.begin() + static_cast<long>(whole), plain.end());

    std::string ours = work.file("ours");
    WriteFile(ours, plain);
    CFileCipher().CryptFile(ours.c_str(), 0);
    Bytes ciphered = ReadFile(ours);
    Bytes cipheredBlocks(ciphered.begin(), ciphered.begin() + static_cast<long>(whole));
    // OpenSSL expects the usual byte order within a block, so each block is reversed on the way in
    // and again on the way out. The tail is left out, as it is no whole block.
    Bytes byOpenSsl = OpenSslDes(keyHex, ReversedPerBlock(cipheredBlocks), true, work);
    EXPECT_EQ(ReversedPerBlock(byOpenSsl), plainBlocks);
    EXPECT_EQ(Bytes(ciphered.begin() + static_cast<long>(whole), ciphered.end()), tail);

    Bytes theirs = ReversedPerBlock(OpenSslDes(keyHex, ReversedPerBlock(plainBlocks), false, work));
    theirs.insert(theirs.end(), tail.begin(), tail.end());
    std::string path = work.file("theirs");
    WriteFile(path, theirs);
    CFileCipher().CryptFile(path.c_str(), 1);
    EXPECT_EQ(ReadFile(path), plain);
}

// Nothing has been written to this test's settings, so agreement here pins the built-in key: a
// changed default would leave existing files unreadable.
TEST_F(SettingsRoot, AgreesWithOpenSslUnderTheDefaultKey) { CheckAgainstOpenSsl("5D1E39A4C7820F6B", m_work); }

TEST_F(SettingsRoot, AgreesWithOpenSslUnderAKeyFromTheSettings)
{
    // The setting is in lower case and OpenSSL's key in upper case, so this also shows that the
    // case of the digits does not matter. It is written before the ciphers are constructed, since
    // they read it then.
    ASSERT_TRUE(LibraryApp().WriteProfileString("Network", "Study Store Key", "0123456789abcdef"));
    CheckAgainstOpenSsl("0123456789ABCDEF", m_work);
}

// An archive OpenSSL enciphered, arriving in chunks of every size and split
// across cipher blocks anywhere, lands deciphered whole (its tail plain).
TEST_F(SettingsRoot, ArchiveDecipheredAsItArrivesIsTheOriginal)
{
    for (size_t size : {1, 8, 16389, 70001}) {
        SCOPED_TRACE(size);
        const Bytes plain = RandomBytes(size, static_cast<unsigned>(size) + 3);
        const size_t whole = size / 8 * 8;
        Bytes arriving = ReversedPerBlock(OpenSslDes(
            "5D1E39A4C7820F6B", ReversedPerBlock(Bytes(plain.begin(), plain.begin() + static_cast<long>(whole))), false,
            m_work));
        arriving.insert(arriving.end(), plain.begin() + static_cast<long>(whole), plain.end());
        ASSERT_EQ(arriving.size(), size);

        const std::string path = m_work.file("arrived");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        CFileCipher cipher;
        CArrivingArchive archive(fd, cipher);
        // The sizes are used in turn. After 1, 7 and 13 bytes the archive stands at 21, five bytes
        // into the third block, so blocks get split between chunks.
        const size_t chunks[] = {1, 7, 13, 8, CArrivingArchive::kChunk, 5000, 3};
        for (size_t at = 0, n = 0; at < size; ++n) {
            const size_t count = std::min(chunks[n % std::size(chunks)], size - at);
            std::copy_n(arriving.begin() + static_cast<long>(at), count, archive.Space());
            ASSERT_EQ(archive.Arrived(count), 0);
            at += count;
        }
        // Until the end is announced, a partial block could still be completed by the next chunk.
        // Finish has to come before the close, while the descriptor can still be written to.
        ASSERT_EQ(archive.Finish(), 0);
        ASSERT_EQ(::close(fd), 0);
        EXPECT_EQ(ReadFile(path), plain);
    }
}

TEST_F(SettingsRoot, MalformedKeySettingIsRefused)
{
    // One text is too short, one has a letter beyond F as its sixteenth digit, and one is a digit
    // too long. Each is refused in the constructor, before a file could be enciphered under a
    // wrong key.
    for (const char *text : {"0123", "0123456789ABCDEG", "0123456789ABCDEF0"}) {
        ASSERT_TRUE(LibraryApp().WriteProfileString("Network", "Study Store Key", text));
        EXPECT_EQ(Failure([] { CFileCipher c; }), "The \"Study Store Key\" setting is not 16 hexadecimal digits")
            << text;
    }
}
