// Line-oriented reading and writing over a connected stream socket, each
// through its own 4096-byte buffer.  Lines end with LF (a CR before it is
// dropped); the writer ends every line with CR LF.
#pragma once

#include <string>

#include "StreamSocket.h"

namespace net {

constexpr size_t kLineBufferSize = 4096;

class CLineReader {
public:
    // A line longer than maxLine characters fails rather than growing without end.
    explicit CLineReader(CStreamSocket &socket, size_t maxLine = 8192);

    // The next line without its end.  False when the stream ended before any
    // character of the line; a last line without its end is handed out.
    // Time-outs, receive failures and overlong lines throw CSocketError.
    bool ReadLine(std::string &line);

private:
    CStreamSocket &m_socket;
    size_t m_maxLine;
    char m_buffer[kLineBufferSize];
    size_t m_next = 0;
    size_t m_end = 0;
};

class CLineWriter {
public:
    explicit CLineWriter(CStreamSocket &socket) : m_socket(socket) {}

    // Buffers the text and CR LF.
    void WriteLine(const std::string &text);
    void Flush();

private:
    void Put(const char *data, size_t count);

    CStreamSocket &m_socket;
    char m_buffer[kLineBufferSize];
    size_t m_used = 0;
};

}  // namespace net
