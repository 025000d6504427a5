// The inflating reader of deflated DICOM data sets.  The input is the data
// set's raw deflate stream; a fixed preamble and file meta group naming the
// deflated syntax go before it.  The file is opened as the study directory
// opens it (header, summary, every frame of every image); then the data set
// is inflated through InflatedDataSet, whose bytes must be zlib's own
// inflation of the stream (all of it, or its failure told by the file's name).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "DicomStdy.h"
#include "InflatedDataSet.h"
#include "study_probe_checks.h"

namespace {
std::string LE16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }

std::string MetaGroup()
{
    const std::string syntax = std::string("1.2.840.10008.1.2.1.99") + '\0';
    const std::string element = LE16(0x0002) + LE16(0x0010) + "UI" + LE16(static_cast<unsigned>(syntax.size())) + syntax;
    const std::string length = LE16(0x0002) + LE16(0x0000) + "UL" + LE16(4) + LE16(static_cast<unsigned>(element.size())) + LE16(0);
    return std::string(128, '\0') + "DICM" + length + element;
}

// zlib's inflation of the whole input in memory (the fuzzer's inputs are small);
// false when it does not end as a stream should.
bool Reference(const std::uint8_t *data, std::size_t size, std::string &out)
{
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    while (status == Z_OK) {
        char chunk[1 << 16];
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string meta = MetaGroup();
    std::string file = meta;
    file.append(reinterpret_cast<const char *>(data), size);
    const std::string path =
        fuzz::WriteScratchFile("deflated.dcm", reinterpret_cast<const std::uint8_t *>(file.data()), file.size());
    fuzz::ProbeAndReadStudy(path);

    std::string expected;
    const bool whole = Reference(data, size, expected);
    InflatedDataSet dataSet(path, static_cast<std::int64_t>(meta.size()));
    for (int pass = 0; pass < 2; ++pass) {
        std::string error;
        std::FILE *stream = dataSet.Open(error);
        FUZZ_CHECK((stream != nullptr) == whole);
        if (!stream) {
            FUZZ_CHECK(error.rfind(path + ": the ", 0) == 0);
            continue;
        }
        std::string got;
        char chunk[1 << 16];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stream)) > 0;)
            got.append(chunk, n);
        std::fclose(stream);
        FUZZ_CHECK(got == expected);
    }
    return 0;
}
