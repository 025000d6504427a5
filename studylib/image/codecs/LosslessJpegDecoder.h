// Decoder of JPEG lossless streams (ITU-T T.81, Huffman-coded lossless
// process: DICOM "1.2.840.10008.1.2.4.70" and "1.2.840.10008.1.2.4.57"), its
// components interleaved in one scan or in separate scans.
// The stream comes from a byte source held in memory; decoded rows go to a
// row sink. All working state lives in the decoder object, so decoders in
// different threads do not meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The coded bytes: next byte (0 to 255, -1 once the bytes are used up) and a
// step back of one byte (never before the first byte).
class LosslessJpegByteSource {
public:
    LosslessJpegByteSource(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    int NextByte()
    {
        std::size_t at = m_pos++;
        return at < m_size ? m_data[at] : -1;
    }
    void StepBack()
    {
        if (m_pos > 0)
            --m_pos;
    }
    std::size_t Position() const { return m_pos; }
    // The bytes not yet read (none once past the end), and a skip over them.
    std::size_t Remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }
    const std::uint8_t *Current() const { return m_data + m_pos; }
    void Skip(std::size_t n) { m_pos += n; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    // May run past m_size, so that stepping back after -1 stays symmetric.
    std::size_t m_pos = 0;
};

// Receives each decoded row: width x components samples, the components of a
// column side by side, already shifted by the point transform.
class LosslessJpegRowSink {
public:
    virtual ~LosslessJpegRowSink() = default;
    // Called once the frame header is read; false refuses the frame
    // (kUnsupportedDepth) before any row is decoded.
    virtual bool AcceptFrame(int /*precision*/, int /*width*/, int /*height*/, int /*components*/) { return true; }
    virtual void PutRow(int row, const std::uint16_t *samples, int width, int components) = 0;
};

// Writes the rows one after another into a caller's buffer at the image's
// depth: one byte per sample for 8 bits, 16-bit elements in machine order for
// 16 bits. Nothing is written at or past the buffer's size.
class LosslessJpegFrameSink : public LosslessJpegRowSink {
public:
    LosslessJpegFrameSink(void *buffer, std::size_t bytes, int depth);
    // Samples of more than 8 bits do not fit an 8-bit image.
    bool AcceptFrame(int precision, int, int, int) override { return precision <= 8 * m_bytesPerSample; }
    void PutRow(int row, const std::uint16_t *samples, int width, int components) override;
    int RowsPut() const { return m_rows; }

private:
    std::uint8_t *m_buffer;
    std::size_t m_bytes;
    std::size_t m_written = 0;
    int m_bytesPerSample;
    int m_rows = 0;
};

class LosslessJpegDecoder {
public:
    enum Result : std::int16_t {
        kDecoded = 0,
        kNoScanHeader = 1,         // no usable scan header (or a bad segment after the frame header)
        kBadFrameHeader = 2,       // zero size, precision outside 2..16, sampling other than 1 x 1
        kTooManyScanComponents = 3,
        kOutOfMemory = 4,
        kBadStream = 6,            // no SOI, bad frame length, DQT or bad segment first, missing RST
        kEmptyStream = 7,
        kMissingHuffmanTable = 8,
        kCorruptData = 9,          // a code longer than 16 bits, data ending before the last row
        kUnsupportedRestart = 10,  // a restart interval that is not a whole number of rows
        kPartialScan = 11,         // scans that leave frame components out (or repeat one)
        kUnsupportedDepth = 12,    // an output depth other than 8 or 16 bits, or below the precision
    };

    std::int16_t Decode(LosslessJpegByteSource &source, LosslessJpegRowSink &sink);

    // What the last decode found in the frame header (0 until read).
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Components() const { return m_frameComponentCount; }
    int Precision() const { return m_precision; }
    int RowsPut() const { return m_rowsPut; }

    struct HuffmanTable {
        bool defined = false;
        std::uint8_t counts[17] = {};  // counts[l]: codes of length l (1..16)
        std::uint8_t symbols[256] = {};
        std::int32_t maxCode[18] = {};  // per length; maxCode[17] is the sentinel
        std::int32_t minCode[17] = {};
        std::int32_t firstSymbol[17] = {};
        // Look-ahead of kLookBits, 0 for longer codes; otherwise the code
        // length (bits 0-4) and symbol (bits 8-15), or, when the extra bits
        // fit as well (kResolved), the total length and the difference
        // itself in the high 16 bits.
        std::uint32_t look[1 << 13] = {};
    };
    static constexpr int kLookBits = 13;
    static constexpr std::uint32_t kResolved = 1u << 5;

private:
    struct FrameComponent {
        int id = 0;
        int h = 0;
        int v = 0;
    };

    void Clear();
    int ReadMarker(LosslessJpegByteSource &source);
    int Read16(LosslessJpegByteSource &source);
    bool ReadHuffmanTables(LosslessJpegByteSource &source);
    bool ReadRestartInterval(LosslessJpegByteSource &source);
    bool SkipSegment(LosslessJpegByteSource &source);
    std::int16_t ReadFrameHeader(LosslessJpegByteSource &source);
    std::int16_t ReadScanHeader(LosslessJpegByteSource &source, bool &found);
    std::int16_t DecodeScan(LosslessJpegByteSource &source, LosslessJpegRowSink &sink);
    std::int16_t DecodeScanRows(LosslessJpegByteSource &source, LosslessJpegRowSink &sink);
    bool ProcessRestart(LosslessJpegByteSource &source);

    template <int Predictor, int Components>
    void DecodeRow(LosslessJpegByteSource &source, bool firstRow);
    template <int Predictor>
    void DecodeRowOf(LosslessJpegByteSource &source, bool firstRow);

    void FillBits(LosslessJpegByteSource &source);
    int DecodeDifference(LosslessJpegByteSource &source, const HuffmanTable &table);

    int m_precision = 0;
    int m_width = 0;
    int m_height = 0;
    int m_frameComponentCount = 0;
    std::vector<FrameComponent> m_frameComponents;

    int m_scanComponentCount = 0;
    int m_scanTable[4] = {};
    int m_scanComponentIndex[4] = {};
    int m_predictor = 0;
    int m_pointTransform = 0;

    HuffmanTable m_tables[4];
    const HuffmanTable *m_componentTable[4] = {};

    int m_restartInterval = 0;
    int m_restartRows = 0;
    int m_rowsToRestart = 0;
    int m_nextRestart = 0;

    // Bit reader: the low m_bitCount bits of m_bitBuffer are valid, of which
    // the last m_padBits are zero bits put in after the data ended.
    std::uint64_t m_bitBuffer = 0;
    int m_bitCount = 0;
    int m_padBits = 0;
    bool m_atMarker = false;
    bool m_badCode = false;

    std::vector<std::uint16_t> m_previousRow;
    std::vector<std::uint16_t> m_currentRow;
    std::vector<std::uint16_t> m_shiftedRow;
    int m_rowsPut = 0;
};

// Decodes one lossless JPEG frame of `coded` into `output` (at most
// outputBytes bytes) at the image depth (8: bytes, 16: 16-bit elements).
// 0 when every row of the frame was decoded; otherwise the decoder's result,
// kCorruptData when rows are missing, kUnsupportedDepth for other depths.
std::int16_t DecompLosslessJPEG(const std::uint8_t *coded, std::size_t codedLength, void *output,
                                std::size_t outputBytes, int depth);
