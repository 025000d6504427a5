/*
 * Deciphers an archive in place as it comes in and writes it out in whole blocks. Each chunk is
 * read to Space and then reported to Arrived; Finish follows the last one.
 */
#include "ArrivingArchive.h"

#include <cstring>

#include "FileCipher.h"
#include "FileSteps.h"

namespace {
constexpr std::size_t kBlock = 8;
}

// The extra block leaves room for held bytes ahead of a full chunk.
CArrivingArchive::CArrivingArchive(int fd, CFileCipher &cipher)
    : m_fd(fd), m_cipher(cipher), m_buffer(kChunk + kBlock)
{
}

int CArrivingArchive::WriteOut(std::size_t count)
{
    if (count == 0)
        return 0;
    if (const int err = fileio::WriteAll(m_fd, m_buffer.data(), count))
        return err;
    m_written += count;
    m_writeback.Wrote(m_fd, m_written);
    return 0;
}

int CArrivingArchive::Arrived(std::size_t count)
{
    const std::size_t have = m_held + count;
    // With 3 bytes held and 10 new, 8 go out and 5 move to the front.
    const std::size_t whole = have - have % kBlock;
    m_cipher.CryptBuffer(m_buffer.data(), static_cast<int>(whole), CFileCipher::Decipher);
    const int err = WriteOut(whole);
    m_held = have - whole;
    std::memmove(m_buffer.data(), m_buffer.data() + whole, m_held);
    return err;
}

int CArrivingArchive::Finish()
{
    const int err = WriteOut(m_held);
    m_held = 0;
    return err;
}
