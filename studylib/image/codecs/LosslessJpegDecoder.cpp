/*
 * Decodes lossless Huffman-coded JPEG (SOF3) into rows of 16-bit samples handed to a sink. Decode
 * walks the segments up to the frame header, lets the sink accept or refuse the frame, reads the
 * scan header and then decodes the scan. Each sample is a prediction from its decoded neighbours
 * plus a Huffman-coded difference, taken from a 64-bit buffer that FillBits tops up. A frame
 * spread over several scans is first gathered in a FrameAssembler. The tables, restart interval
 * and bit buffer are members shared by these steps, so one decoder handles one stream at a time.
 */
#include "LosslessJpegDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {
constexpr int kSOI = 0xD8;
constexpr int kEOI = 0xD9;
constexpr int kSOS = 0xDA;
constexpr int kDQT = 0xDB;
constexpr int kDRI = 0xDD;
constexpr int kDHT = 0xC4;
constexpr int kSOF3 = 0xC3;
constexpr int kTEM = 0x01;
constexpr int kRST0 = 0xD0;

bool IsRestart(int marker) { return marker >= kRST0 && marker <= kRST0 + 7; }
bool IsFrameMarker(int marker)
{
    // The three excluded codes lie within the range of the frame markers but start no frame: 0xC4
    // brings Huffman tables, 0xC8 is reserved and 0xCC sets arithmetic coding conditions.
    return marker >= 0xC0 && marker <= 0xCF && marker != kDHT && marker != 0xC8 && marker != 0xCC;
}
}  // namespace

// A null buffer counts as zero bytes, so PutRow then copies nothing. Depths above 8 take two bytes
// per sample.
LosslessJpegFrameSink::LosslessJpegFrameSink(void *buffer, std::size_t bytes, int depth)
    : m_buffer(static_cast<std::uint8_t *>(buffer)), m_bytes(buffer ? bytes : 0), m_bytesPerSample(depth > 8 ? 2 : 1)
{
}

// Appends the row after the bytes already written; the row number is ignored, so rows must come in
// order from the top. What does not fit in the buffer is dropped without an error.
void LosslessJpegFrameSink::PutRow(int /*row*/, const std::uint16_t *samples, int width, int components)
{
    ++m_rows;
    std::size_t count = static_cast<std::size_t>(width) * components;
    // Counted in whole samples: with 5 bytes left and 2 bytes per sample, 2 samples are still
    // written.
    count = std::min(count, (m_bytes - m_written) / m_bytesPerSample);
    std::uint8_t *out = m_buffer + m_written;
    if (m_bytesPerSample == 2) {
        std::memcpy(out, samples, count * 2);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(samples[i]);
    }
    m_written += count * m_bytesPerSample;
}

// Puts the decoder back to its starting state, so that one object can decode several streams in
// turn. For the Huffman tables dropping the defined flag is enough, as DecodeScanRows refuses a
// table without it.
void LosslessJpegDecoder::Clear()
{
    m_precision = m_width = m_height = m_frameComponentCount = 0;
    m_frameComponents.clear();
    m_scanComponentCount = 0;
    m_predictor = m_pointTransform = 0;
    for (HuffmanTable &table : m_tables)
        table.defined = false;
    std::fill(std::begin(m_componentTable), std::end(m_componentTable), nullptr);
    m_restartInterval = m_restartRows = m_rowsToRestart = m_nextRestart = 0;
    m_bitBuffer = 0;
    m_bitCount = m_padBits = 0;
    m_atMarker = m_badCode = false;
    m_rowsPut = 0;
}

// Skips to a 0xFF byte, over fill bytes, and returns the next non-zero byte
// (-1 at the end of the stream).
int LosslessJpegDecoder::ReadMarker(LosslessJpegByteSource &source)
{
    for (;;) {
        int c = source.NextByte();
        if (c < 0)
            return -1;
        if (c != 0xFF)
            continue;
        do
            c = source.NextByte();
        while (c == 0xFF);
        if (c < 0)
            return -1;
        // 0xFF followed by 0x00 is a data byte 0xFF with its stuffed zero, not a marker, so the
        // search goes on. This lets the search run over leftover coded data too.
        if (c != 0)
            return c;
    }
}

int LosslessJpegDecoder::Read16(LosslessJpegByteSource &source)
{
    int high = source.NextByte();
    int low = source.NextByte();
    if (high < 0 || low < 0)
        return -1;
    return (high << 8) | low;
}

// The segment length counts its own two bytes, hence the start at 2 and the refusal of anything
// smaller.
bool LosslessJpegDecoder::SkipSegment(LosslessJpegByteSource &source)
{
    int length = Read16(source);
    if (length < 2)
        return false;
    for (int i = 2; i < length; ++i)
        if (source.NextByte() < 0)
            return false;
    return true;
}

bool LosslessJpegDecoder::ReadRestartInterval(LosslessJpegByteSource &source)
{
    // The segment is always 4 bytes long: its length and the interval. An interval of 0 switches
    // restarts off.
    if (Read16(source) != 4)
        return false;
    int interval = Read16(source);
    if (interval < 0)
        return false;
    m_restartInterval = interval;
    return true;
}

// Reads one or more tables from a segment and builds their decoding forms. A later table with the
// same number replaces the earlier one, which lets tables change between scans. A false return may
// leave a table half filled, and the callers then give up the stream.
bool LosslessJpegDecoder::ReadHuffmanTables(LosslessJpegByteSource &source)
{
    int left = Read16(source);
    if (left < 2)
        return false;
    left -= 2;
    while (left > 0) {
        int classAndNumber = source.NextByte();
        // Bit 0x10 marks an AC table, which lossless coding does not use. Table numbers run from 0
        // to 3, and 17 bytes are the table's number and its 16 counts.
        if (classAndNumber < 0 || (classAndNumber & 0x10) || (classAndNumber & 0x0F) > 3 || left < 17)
            return false;
        HuffmanTable &table = m_tables[classAndNumber & 0x0F];
        int total = 0;
        table.counts[0] = 0;
        for (int l = 1; l <= 16; ++l) {
            int count = source.NextByte();
            if (count < 0)
                return false;
            table.counts[l] = static_cast<std::uint8_t>(count);
            total += count;
        }
        left -= 17;
        // The symbols array is filled without further checks, so the total is bounded here, both
        // by 256 and by what remains of the segment.
        if (total > 256 || total > left)
            return false;
        for (int i = 0; i < total; ++i) {
            int symbol = source.NextByte();
            if (symbol < 0)
                return false;
            table.symbols[i] = static_cast<std::uint8_t>(symbol);
        }
        left -= total;

        // Derived tables (T.81 Annex C and F.2.2.3); a table whose codes do
        // not fit their lengths is refused.
        std::fill(std::begin(table.look), std::end(table.look), std::uint32_t{0});
        int code = 0;
        int k = 0;
        // Codes of one length are consecutive numbers, and the first of the next length is the
        // following number doubled. Two codes of length 2 are 00 and 01; code is then 2, and
        // length 3 starts at 4, that is 100.
        for (int l = 1; l <= 16; ++l) {
            table.firstSymbol[l] = k;
            table.minCode[l] = code;
            for (int i = 0; i < table.counts[l]; ++i, ++k, ++code) {
                if (code >= (1 << l))
                    return false;  // more codes than this length holds
                if (l <= kLookBits) {
                    const int symbol = table.symbols[k];
                    const int spread = 1 << (kLookBits - l);
                    // A code shorter than the look-ahead fills an entry for each possible
                    // continuation, so that a peek finds it whatever bits follow.
                    for (int j = 0; j < spread; ++j) {
                        // The low five bits of an entry hold the bits to consume and bits 8 to 15
                        // the symbol. As a length is at least 1, an entry of 0 is free to mean
                        // that no short code matches.
                        std::uint32_t entry = static_cast<std::uint32_t>(l) | static_cast<std::uint32_t>(symbol) << 8;
                        if (symbol < 16 && l + symbol <= kLookBits) {
                            // The extra bits follow the code inside the look-ahead.
                            int diff = 0;
                            if (symbol > 0) {
                                diff = (j >> (kLookBits - l - symbol)) & ((1 << symbol) - 1);
                                // Extra bits with a leading 0 stand for negative differences. With
                                // symbol 3, the bits 101 give 5, while 010 gives 2 + 1 - 8 = -5.
                                if (diff < (1 << (symbol - 1)))
                                    diff += 1 - (1 << symbol);
                            }
                            // A resolved entry carries the finished difference in its upper 16
                            // bits, and its length covers the code and the extra bits together.
                            entry = static_cast<std::uint32_t>(l + symbol) | kResolved |
                                    static_cast<std::uint32_t>(static_cast<std::uint16_t>(diff)) << 16;
                        }
                        table.look[(code << (kLookBits - l)) + j] = entry;
                    }
                }
            }
            if (code > (1 << l))
                return false;
            // A length without codes gets -1, below every possible code, so the bitwise search in
            // DecodeDifference moves on to the next length.
            table.maxCode[l] = table.counts[l] ? code - 1 : -1;
            code <<= 1;
        }
        table.maxCode[17] = 0xFFFFF;
        table.defined = true;
    }
    // The tables must fill the segment exactly.
    return left == 0;
}

// Reads the frame's size, precision and components. A header that is cut short or has an
// inconsistent length gives kBadStream; one that is readable but has values this decoder does not
// take gives kBadFrameHeader.
std::int16_t LosslessJpegDecoder::ReadFrameHeader(LosslessJpegByteSource &source)
{
    int length = Read16(source);
    int precision = source.NextByte();
    int height = Read16(source);
    int width = Read16(source);
    int count = source.NextByte();
    if (length < 0 || precision < 0 || height < 0 || width < 0 || count < 0)
        return kBadStream;
    if (length != 8 + 3 * count)
        return kBadStream;
    m_precision = precision;
    m_height = height;
    m_width = width;
    m_frameComponentCount = count;
    m_frameComponents.resize(count);
    for (FrameComponent &component : m_frameComponents) {
        int id = source.NextByte();
        int sampling = source.NextByte();
        if (id < 0 || sampling < 0 || source.NextByte() < 0)
            return kBadStream;
        component.id = id;
        component.h = sampling >> 4;
        component.v = sampling & 0x0F;
    }
    if (width == 0 || height == 0 || count == 0 || precision < 2 || precision > 16)
        return kBadFrameHeader;
    // With sampling factors of 1 throughout, each component has one sample per pixel, which the
    // row layout and the restart arithmetic depend on.
    for (const FrameComponent &component : m_frameComponents)
        if (component.h != 1 || component.v != 1)
            return kBadFrameHeader;
    return kDecoded;
}

// Handles the segments before the next scan header and then reads that header. Tables and restart
// intervals met on the way take effect for the coming scan. It also serves between the scans of a
// frame, where ReadMarker first runs over what is left of the previous scan's data.
std::int16_t LosslessJpegDecoder::ReadScanHeader(LosslessJpegByteSource &source, bool &found)
{
    found = false;
    for (;;) {
        int marker = ReadMarker(source);
        if (marker == kSOS)
            break;
        bool ok;
        if (marker == kDHT)
            ok = ReadHuffmanTables(source);
        else if (marker == kDRI)
            ok = ReadRestartInterval(source);
        else if (marker < 0 || marker == kEOI || marker == kDQT || marker == kTEM || marker == kSOI ||
                 IsRestart(marker) || IsFrameMarker(marker))
            ok = false;
        else
            ok = SkipSegment(source);
        if (!ok)
            return kNoScanHeader;
    }
    int length = Read16(source);
    int count = source.NextByte();
    if (length < 0 || count < 0)
        return kNoScanHeader;
    if (count > 4)
        return kTooManyScanComponents;
    if (count == 0 || length != 6 + 2 * count)
        return kNoScanHeader;
    m_scanComponentCount = count;
    for (int i = 0; i < count; ++i) {
        int id = source.NextByte();
        int tables = source.NextByte();
        if (id < 0 || tables < 0)
            return kNoScanHeader;
        // Scans name components by id; the position in the frame header is kept instead, as
        // DecodeScan uses it to place the samples.
        auto it = std::find_if(m_frameComponents.begin(), m_frameComponents.end(),
                               [id](const FrameComponent &c) { return c.id == id; });
        if (it == m_frameComponents.end() || (tables >> 4) > 3)
            return kNoScanHeader;
        m_scanComponentIndex[i] = static_cast<int>(it - m_frameComponents.begin());
        m_scanTable[i] = tables >> 4;
    }
    int predictor = source.NextByte();
    int end = source.NextByte();
    int approximation = source.NextByte();
    if (predictor < 0 || end < 0 || approximation < 0)
        return kNoScanHeader;
    m_predictor = predictor;
    m_pointTransform = approximation & 0x0F;
    // Keeps the shift for the initial prediction in DecodeRow from going negative: it is precision
    // - point transform - 1, at least 0.
    if (m_pointTransform >= m_precision)
        return kNoScanHeader;
    found = true;
    return kDecoded;
}

// Returns kDecoded or the code of the first failure. Rows already passed to the sink before a
// failure stay there, and RowsPut tells how many there were.
std::int16_t LosslessJpegDecoder::Decode(LosslessJpegByteSource &source, LosslessJpegRowSink &sink)
{
    Clear();
    try {
        int first = source.NextByte();
        if (first < 0)
            return kEmptyStream;
        if (first != 0xFF || source.NextByte() != kSOI)
            return kBadStream;

        // Tables and other segments up to the frame header.
        bool haveFrame = false;
        for (;;) {
            int marker = ReadMarker(source);
            if (marker == kSOF3) {
                std::int16_t result = ReadFrameHeader(source);
                if (result != kDecoded)
                    return result;
                haveFrame = true;
                break;
            }
            if (marker < 0 || marker == kTEM || IsRestart(marker) || marker == kSOI || marker == kEOI ||
                marker == kSOS || IsFrameMarker(marker))
                break;  // the DCT processes (SOF0, SOF1, ...) are not ours to decode
            bool ok;
            if (marker == kDHT)
                ok = ReadHuffmanTables(source);
            else if (marker == kDRI)
                ok = ReadRestartInterval(source);
            else if (marker == kDQT)
                ok = false;
            else
                ok = SkipSegment(source);
            if (!ok)
                return kBadStream;
        }
        if (!haveFrame)
            return kBadFrameHeader;

        // The sink can refuse the frame here, before any sample is decoded or any row buffer
        // allocated.
        if (!sink.AcceptFrame(m_precision, m_width, m_height, m_frameComponentCount))
            return kUnsupportedDepth;
        bool found = false;
        std::int16_t result = ReadScanHeader(source, found);
        if (result != kDecoded)
            return result;
        return DecodeScan(source, sink);
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
}

namespace {
// Collects the rows of scans that each hold some of the frame's components
// into the whole frame, in frame component order.
class FrameAssembler : public LosslessJpegRowSink {
public:
    FrameAssembler(int width, int height, int components)
        : m_width(width), m_components(components),
          m_samples(static_cast<std::size_t>(width) * height * components, 0)
    {
    }
    // Must be called before the rows of each scan: entry c of the list is the frame component that
    // the scan's component c goes to.
    void SetScan(const int *frameIndex, int count)
    {
        m_scanIndex.assign(frameIndex, frameIndex + count);
    }
    void PutRow(int row, const std::uint16_t *samples, int width, int components) override
    {
        std::uint16_t *out = m_samples.data() + static_cast<std::size_t>(row) * m_width * m_components;
        // If a scan holds only component 2 of a three-component frame, its sample x goes to 3x +
        // 2, and the samples from other scans stay untouched.
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                out[x * m_components + m_scanIndex[static_cast<std::size_t>(c)]] = samples[x * components + c];
    }
    const std::uint16_t *Row(int row) const
    {
        return m_samples.data() + static_cast<std::size_t>(row) * m_width * m_components;
    }

private:
    int m_width;
    int m_components;
    std::vector<int> m_scanIndex;
    std::vector<std::uint16_t> m_samples;
};
}  // namespace

// Passes a scan holding the whole frame in order straight to the sink, row by row. Otherwise it
// decodes scan after scan until each component has come once, and only then passes rows on.
std::int16_t LosslessJpegDecoder::DecodeScan(LosslessJpegByteSource &source, LosslessJpegRowSink &sink)
{
    bool inFrameOrder = m_scanComponentCount == m_frameComponentCount;
    for (int i = 0; i < m_scanComponentCount && inFrameOrder; ++i)
        inFrameOrder = m_scanComponentIndex[i] == i;
    if (inFrameOrder)
        return DecodeScanRows(source, sink);

    // The components come in several scans (or out of frame order): gather
    // the whole frame, then hand its rows on. Every sample takes at least
    // one bit, which bounds the frame a stream of this size can hold.
    if (m_frameComponentCount > 4)
        return kPartialScan;
    const std::size_t samples = static_cast<std::size_t>(m_width) * m_height * m_frameComponentCount;
    // The frame is allocated in full below, so a header claiming a huge picture over little data
    // is refused first. With 1000 bytes left, a component may have at most 8000 samples.
    if (samples / m_frameComponentCount > source.Remaining() * 8)
        return kCorruptData;
    FrameAssembler frame(m_width, m_height, m_frameComponentCount);
    // Rows gathered so far are not the caller's: a failure reports none put.
    auto fail = [this](std::int16_t result) {
        m_rowsPut = 0;
        return result;
    };
    bool covered[4] = {};
    int coveredCount = 0;
    for (;;) {
        for (int i = 0; i < m_scanComponentCount; ++i) {
            const int index = m_scanComponentIndex[i];
            // A component coming twice, in one scan or in two, is refused. As the indexes are
            // below the component count, this also stops a scan that lists more components than
            // the frame has.
            if (covered[index])
                return fail(kPartialScan);
            covered[index] = true;
            ++coveredCount;
        }
        frame.SetScan(m_scanComponentIndex, m_scanComponentCount);
        std::int16_t result = DecodeScanRows(source, frame);
        if (result != kDecoded)
            return fail(result);
        if (coveredCount == m_frameComponentCount)
            break;
        bool found = false;
        result = ReadScanHeader(source, found);
        // If no further scan header is found, the frame lacks components, which is reported as a
        // partial scan.
        if (result != kDecoded)
            return fail(result == kNoScanHeader ? static_cast<std::int16_t>(kPartialScan) : result);
    }
    // DecodeScanRows counted the rows put into the assembler; from here the count is of the
    // caller's rows.
    m_rowsPut = 0;
    for (int row = 0; row < m_height; ++row) {
        sink.PutRow(row, frame.Row(row), m_width, m_frameComponentCount);
        ++m_rowsPut;
    }
    return kDecoded;
}

// Decodes the rows of the current scan into the sink.
std::int16_t LosslessJpegDecoder::DecodeScanRows(LosslessJpegByteSource &source, LosslessJpegRowSink &sink)
{
    // The bit state starts afresh for each scan, since coded data begins on a byte boundary after
    // the scan header.
    m_bitBuffer = 0;
    m_bitCount = m_padBits = 0;
    m_atMarker = m_badCode = false;
    m_rowsPut = 0;
    m_restartRows = 0;
    for (int i = 0; i < m_scanComponentCount; ++i) {
        if (!m_tables[m_scanTable[i]].defined)
            return kMissingHuffmanTable;
        m_componentTable[i] = &m_tables[m_scanTable[i]];
    }
    if (m_restartInterval > 0) {
        // Restarts are handled only between rows. With a width of 512, an interval of 1024 means a
        // restart every 2 rows, while 700 is refused.
        if (m_restartInterval % m_width != 0)
            return kUnsupportedRestart;
        m_restartRows = m_restartInterval / m_width;
    }
    m_rowsToRestart = m_restartRows;
    m_nextRestart = 0;

    const std::size_t rowSamples = static_cast<std::size_t>(m_width) * m_scanComponentCount;
    m_previousRow.assign(rowSamples, 0);
    m_currentRow.assign(rowSamples, 0);
    if (m_pointTransform > 0)
        m_shiftedRow.assign(rowSamples, 0);

    for (int row = 0; row < m_height; ++row) {
        bool firstRow = row == 0;
        if (m_restartRows > 0 && row > 0 && m_rowsToRestart == 0) {
            if (!ProcessRestart(source))
                return kBadStream;
            // After a restart nothing is predicted from the row above, so the row is decoded like
            // the first of the scan.
            firstRow = true;
        }
        // The first row has no row above it, so it uses the left neighbour whatever predictor the
        // scan selects.
        if (firstRow) {
            DecodeRowOf<1>(source, true);
        } else {
            switch (m_predictor) {
            case 1: DecodeRowOf<1>(source, false); break;
            case 2: DecodeRowOf<2>(source, false); break;
            case 3: DecodeRowOf<3>(source, false); break;
            case 4: DecodeRowOf<4>(source, false); break;
            case 5: DecodeRowOf<5>(source, false); break;
            case 6: DecodeRowOf<6>(source, false); break;
            case 7: DecodeRowOf<7>(source, false); break;
            default: DecodeRowOf<0>(source, false); break;  // any other selection value predicts 0
            }
        }
        // A bad code, or bits taken from past the end of the data.
        if (m_badCode || m_bitCount < m_padBits)
            return kCorruptData;

        const std::uint16_t *out = m_currentRow.data();
        // The shifted samples go into a row of their own because the next row is predicted from
        // the unshifted ones.
        if (m_pointTransform > 0) {
            for (std::size_t i = 0; i < rowSamples; ++i)
                m_shiftedRow[i] = static_cast<std::uint16_t>(m_currentRow[i] << m_pointTransform);
            out = m_shiftedRow.data();
        }
        sink.PutRow(row, out, m_width, m_scanComponentCount);
        ++m_rowsPut;
        // The swap makes this row the one above for the next; the old buffer is overwritten.
        m_previousRow.swap(m_currentRow);
        if (m_restartRows > 0)
            --m_rowsToRestart;
    }
    return kDecoded;
}

// Drops the bits left from the last interval and expects the next restart marker in the cycle of
// eight. FillBits never reads past a marker, so the marker is still ahead in the source.
bool LosslessJpegDecoder::ProcessRestart(LosslessJpegByteSource &source)
{
    m_bitBuffer = 0;
    m_bitCount = m_padBits = 0;
    m_atMarker = false;
    int marker = ReadMarker(source);
    if (marker != kRST0 + m_nextRestart)
        return false;
    m_nextRestart = (m_nextRestart + 1) & 7;
    m_rowsToRestart = m_restartRows;
    return true;
}

// Tops the buffer up to at least 57 bits. The newest bits are lowest, and used bits remain above
// m_bitCount, so readers must mask. Callers must leave room for a whole byte; DecodeDifference
// calls it with fewer than 31 bits, so at least 4 bytes fit.
void LosslessJpegDecoder::FillBits(LosslessJpegByteSource &source)
{
    // Fast path: the next whole bytes that fit hold no 0xFF.
    const int want = (64 - m_bitCount) >> 3;
    if (!m_atMarker && source.Remaining() >= 8) {
        std::uint64_t word;
        std::memcpy(&word, source.Current(), 8);
        word = __builtin_bswap64(word);  // first byte highest
        const std::uint64_t inverted = ~word;
        // A byte of `inverted` is zero where the stream has 0xFF.
        const std::uint64_t zeroBytes = (inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull;
        // Looks only at the bytes about to be taken: with 30 bits held, want is 4 and the mask
        // covers the first 4 bytes.
        const std::uint64_t taken = want == 8 ? ~0ull : ~(~0ull >> (want * 8));
        if ((zeroBytes & taken) == 0) {
            m_bitBuffer = want == 8 ? word : (m_bitBuffer << (want * 8)) | (word >> (64 - want * 8));
            m_bitCount += want * 8;
            source.Skip(static_cast<std::size_t>(want));
            return;
        }
    }
    while (m_bitCount <= 56) {
        int byte = 0;
        if (!m_atMarker) {
            byte = source.NextByte();
            if (byte == 0xFF) {
                int next = source.NextByte();
                // 0xFF 0x00 yields one data byte 0xFF. Anything else after 0xFF ends the data, and
                // both bytes are put back for ReadMarker.
                if (next != 0) {
                    // A marker: leave it for the restart or the end.
                    source.StepBack();
                    source.StepBack();
                    m_atMarker = true;
                }
            } else if (byte < 0) {
                m_atMarker = true;
            }
        }
        if (m_atMarker) {
            // Past the marker or the end, zeros keep the buffer full so that the last real codes
            // can still be peeked at. m_padBits counts them, and DecodeScanRows detects their use
            // after the row.
            byte = 0;
            m_padBits += 8;
        }
        m_bitBuffer = (m_bitBuffer << 8) | static_cast<unsigned>(byte);
        m_bitCount += 8;
    }
}

// Returns the next difference by one of three ways: a resolved entry gives it at once, a plain
// entry gives the category, and an empty one starts the search for longer codes. A bad code sets
// m_badCode, which is checked once per row.
inline int LosslessJpegDecoder::DecodeDifference(LosslessJpegByteSource &source, const HuffmanTable &table)
{
    // Enough bits for the longest code (16) and its extra bits (15).
    if (m_bitCount < 31)
        FillBits(source);
    unsigned peek = static_cast<unsigned>(m_bitBuffer >> (m_bitCount - kLookBits)) & ((1u << kLookBits) - 1);
    const std::uint32_t entry = table.look[peek];
    if (entry & kResolved) {
        m_bitCount -= static_cast<int>(entry & 0x1F);
        return static_cast<std::int16_t>(entry >> 16);
    }
    int category;
    if (entry != 0) {
        m_bitCount -= static_cast<int>(entry & 0x1F);
        category = static_cast<int>((entry >> 8) & 0xFF);
    } else {
        // Codes longer than the look-ahead, a bit at a time up to 16 bits.
        int length = kLookBits;
        std::int32_t code;
        // The search starts one bit past the look-ahead. A code no greater than the largest of its
        // length is complete, and its distance from minCode gives its symbol's place.
        do {
            if (++length > 16) {
                m_badCode = true;
                return 0;
            }
            code = static_cast<std::int32_t>(m_bitBuffer >> (m_bitCount - length)) & ((1 << length) - 1);
        } while (code > table.maxCode[length]);
        m_bitCount -= length;
        category = table.symbols[(table.firstSymbol[length] + code - table.minCode[length]) & 0xFF];
    }
    if (category == 0)
        return 0;
    if (category >= 16) {
        // 16 stands for 32768 with no further bits; above 16 is not a lossless category.
        if (category > 16)
            m_badCode = true;
        return 32768;
    }
    int value = static_cast<int>(m_bitBuffer >> (m_bitCount - category)) & ((1 << category) - 1);
    m_bitCount -= category;
    if (value < (1 << (category - 1)))
        value += 1 - (1 << category);
    return value;
}

// Decodes one row into m_currentRow. Predictor and Components are fixed at compile time, so the
// inner loop does not branch on them; Components of 0 takes the count from the scan.
template <int Predictor, int Components>
void LosslessJpegDecoder::DecodeRow(LosslessJpegByteSource &source, bool firstRow)
{
    const int nc = Components ? Components : m_scanComponentCount;
    std::uint16_t *cur = m_currentRow.data();
    const std::uint16_t *prev = m_previousRow.data();
    const HuffmanTable *const *tables = m_componentTable;

    // The middle of the sample range: 2048 for 12 bits without a point transform.
    const int initial = 1 << (m_precision - m_pointTransform - 1);
    for (int c = 0; c < nc; ++c) {
        // The first pixel of later rows has no left neighbour and is predicted from the pixel
        // above, whatever the predictor.
        int prediction = firstRow ? initial : prev[c];
        cur[c] = static_cast<std::uint16_t>(prediction + DecodeDifference(source, *tables[c]));
    }
    const int count = m_width * nc;
    for (int i = nc; i < count; i += nc) {
        for (int c = 0; c < nc; ++c) {
            const int at = i + c;
            // ra is the sample to the left, rb the one above and rc the one above left, each of
            // the same component. Predictor 4 with 100, 110 and 105 gives 105.
            int ra = cur[at - nc];
            int prediction;
            if constexpr (Predictor == 1) {
                prediction = ra;
            } else {
                int rb = prev[at];
                int rc = prev[at - nc];
                if constexpr (Predictor == 2)
                    prediction = rb;
                else if constexpr (Predictor == 3)
                    prediction = rc;
                else if constexpr (Predictor == 4)
                    prediction = ra + rb - rc;
                else if constexpr (Predictor == 5)
                    prediction = ra + ((rb - rc) >> 1);
                else if constexpr (Predictor == 6)
                    prediction = rb + ((ra - rc) >> 1);
                else if constexpr (Predictor == 7)
                    prediction = (ra + rb) >> 1;
                else
                    prediction = 0;
            }
            // The sum is kept modulo 65536, as lossless JPEG defines it: 65535 plus a difference
            // of 2 gives 1. This is also why a difference of 32768 needs no sign.
            cur[at] = static_cast<std::uint16_t>(prediction + DecodeDifference(source, *tables[c]));
        }
    }
}

// The row decoder for the scan's component count (1 and 3 unrolled).
template <int Predictor>
void LosslessJpegDecoder::DecodeRowOf(LosslessJpegByteSource &source, bool firstRow)
{
    if (m_scanComponentCount == 1)
        DecodeRow<Predictor, 1>(source, firstRow);
    else if (m_scanComponentCount == 3)
        DecodeRow<Predictor, 3>(source, firstRow);
    else
        DecodeRow<Predictor, 0>(source, firstRow);
}

// Decodes a whole stream into a plain buffer with samples of 8 or 16 bits. A null stream is
// treated as one of length 0.
std::int16_t DecompLosslessJPEG(const std::uint8_t *coded, std::size_t codedLength, void *output,
                                std::size_t outputBytes, int depth)
{
    if (depth != 8 && depth != 16)
        return LosslessJpegDecoder::kUnsupportedDepth;
    LosslessJpegByteSource source(coded, coded ? codedLength : 0);
    LosslessJpegFrameSink sink(output, outputBytes, depth);
    try {
        auto decoder = std::make_unique<LosslessJpegDecoder>();
        std::int16_t result = decoder->Decode(source, sink);
        if (result != LosslessJpegDecoder::kDecoded)
            return result;
        if (decoder->RowsPut() != decoder->Height())
            return LosslessJpegDecoder::kCorruptData;
        return LosslessJpegDecoder::kDecoded;
    } catch (const std::bad_alloc &) {
        return LosslessJpegDecoder::kOutOfMemory;
    }
}
