/*
 * Feeds a deflate stream to zlib in pieces of up to 64 KB and collects the output until the stream
 * ends, input runs out, zlib fails or the limit is reached. Whatever was inflated by then is
 * returned.
 */
#include "InflatedDataSet.h"

#include <zlib.h>

#include <algorithm>

std::vector<unsigned char> InflateDataSet(std::FILE *stream, std::size_t limit)
{
    std::vector<unsigned char> out;
    z_stream z{};
    // Negative window bits: a raw deflate stream, without zlib's header.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return out;
    unsigned char in[1 << 16];
    int status = Z_OK;
    while (status == Z_OK && out.size() < limit) {
        if (z.avail_in == 0) {
            const std::size_t got = std::fread(in, 1, sizeof in, stream);
            if (got == 0)
                break;
            z.next_in = in;
            z.avail_in = static_cast<uInt>(got);
        }
        const std::size_t before = out.size();
        // Output grows by at most 65536 bytes a round: with a limit of 100000, the second round
        // has room for 34464.
        const std::size_t room = std::min<std::size_t>(limit - before, 1 << 16);
        out.resize(before + room);
        z.next_out = out.data() + before;
        z.avail_out = static_cast<uInt>(room);
        status = inflate(&z, Z_NO_FLUSH);
        out.resize(before + room - z.avail_out);
        if (status == Z_BUF_ERROR && z.avail_in == 0)
            status = Z_OK;  // needs more input
    }
    inflateEnd(&z);
    return out;
}
