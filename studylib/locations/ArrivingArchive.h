// A study-store archive arriving over the network in chunks of any size:
// each whole cipher block is deciphered and written to the archive's work
// file as it comes (the bytes after the last whole block stay plain, as
// CFileCipher::CryptFile leaves them), and the file's write-back starts on
// the way, so that the sync before it takes its name has little left to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "PublishWritten.h"

class CFileCipher;

class CArrivingArchive {
public:
    // The largest chunk Space() takes.
    static constexpr std::size_t kChunk = 16384;

    // fd: the work file, written from its start; the caller closes it.
    CArrivingArchive(int fd, CFileCipher &cipher);

    // Where the next chunk of up to kChunk bytes is read to.
    char *Space() { return m_buffer.data() + m_held; }
    // count bytes were read to Space(): 0, or the errno of the write.
    int Arrived(std::size_t count);
    // The last bytes (fewer than a cipher block) written as they are: 0 or errno.
    int Finish();

private:
    int WriteOut(std::size_t count);

    int m_fd;
    CFileCipher &m_cipher;
    std::vector<char> m_buffer;
    std::size_t m_held = 0;  // bytes at the buffer's start short of a whole block
    std::uint64_t m_written = 0;
    fileio::WritebackStarter m_writeback;
};
