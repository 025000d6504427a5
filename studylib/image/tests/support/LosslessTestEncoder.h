// A small lossless JPEG writer for hand-built test streams: one Huffman table
// in which every category 0 to 16 has a 5-bit code, restart markers after a
// whole number of rows, and switches for the segments a test wants to break.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

// Turns a description of a picture into a lossless JPEG stream whose contents a test knows
// exactly. Encode writes the marker segments in order, then WriteScan predicts each sample from
// its neighbours and appends the Huffman-coded difference, once for each scan. The caller sets the
// fields first: samples needs width x height x components values, and nothing here checks the
// settings against each other. Encode is const, yet it clears and refills restartAt, so those
// positions belong to the latest call.
struct LosslessTestStream {
    int precision = 8;
    int width = 0;
    int height = 0;
    int components = 1;
    int predictor = 1;
    int pointTransform = 0;
    // Restart interval in rows; 0 writes neither the DRI segment nor an RST marker.
    int restartRows = 0;
    // Horizontal factor in the high four bits, vertical in the low four, written for each
    // component alike; WriteScan does not look at it.
    int sampling = 0x11;
    bool withTable = true;
    bool withQuantTable = false;
    // Component indices of each scan; empty: one scan of every component in order.
    std::vector<std::vector<int>> scans;
    std::vector<std::uint16_t> samples;  // interleaved, before the point transform
    // Byte positions of the RST markers written (filled by Encode).
    mutable std::vector<std::size_t> restartAt;

    std::vector<std::uint8_t> Encode() const
    {
        std::vector<std::uint8_t> out{0xFF, 0xD8};
        auto put16 = [&out](int v) {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
        };
        if (withQuantTable) {
            out.insert(out.end(), {0xFF, 0xDB});
            put16(67);
            out.push_back(0);
            for (int i = 0; i < 64; ++i)
                out.push_back(1);
        }
        if (withTable) {
            out.insert(out.end(), {0xFF, 0xC4});
            // The length counts itself (2), the table id with its 16 code counts (17) and the 17
            // category symbols.
            put16(2 + 17 + 17);
            out.push_back(0x00);
            for (int l = 1; l <= 16; ++l)
                out.push_back(l == 5 ? 17 : 0);
            // Codes of equal length are numbered upward from zero, so listing the categories in
            // order makes the code of category s the number s itself. WriteScan relies on this:
            // category 3 goes out as 00011.
            for (int s = 0; s <= 16; ++s)
                out.push_back(static_cast<std::uint8_t>(s));
        }
        if (restartRows > 0) {
            out.insert(out.end(), {0xFF, 0xDD});
            put16(4);
            // DRI counts MCUs, not rows; with one sample per component in an MCU, a row holds
            // width of them.
            put16(restartRows * width);
        }
        out.insert(out.end(), {0xFF, 0xC3});
        put16(8 + 3 * components);
        out.push_back(static_cast<std::uint8_t>(precision));
        put16(height);
        put16(width);
        out.push_back(static_cast<std::uint8_t>(components));
        for (int c = 0; c < components; ++c)
            out.insert(out.end(), {static_cast<std::uint8_t>(c + 1), static_cast<std::uint8_t>(sampling), 0});
        restartAt.clear();
        std::vector<std::vector<int>> plan = scans;
        if (plan.empty()) {
            plan.emplace_back();
            for (int c = 0; c < components; ++c)
                plan.back().push_back(c);
        }
        for (const std::vector<int> &scan : plan)
            WriteScan(out, scan);
        out.insert(out.end(), {0xFF, 0xD9});
        return out;
    }

private:
    // The bit buffer and the restart counter are local, so each scan starts on a byte boundary,
    // with fresh prediction and with RST0 as its first marker.
    void WriteScan(std::vector<std::uint8_t> &out, const std::vector<int> &scan) const
    {
        auto put16 = [&out](int v) {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
        };
        out.insert(out.end(), {0xFF, 0xDA});
        const int ns = static_cast<int>(scan.size());
        put16(6 + 2 * ns);
        out.push_back(static_cast<std::uint8_t>(ns));
        for (int c : scan)
            out.insert(out.end(), {static_cast<std::uint8_t>(c + 1), 0x00});
        out.push_back(static_cast<std::uint8_t>(predictor));
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(pointTransform));

        std::uint32_t acc = 0;
        int nbits = 0;
        auto bits = [&](std::uint32_t value, int n) {
            for (int i = n - 1; i >= 0; --i) {
                acc = (acc << 1) | ((value >> i) & 1);
                if (++nbits == 8) {
                    out.push_back(static_cast<std::uint8_t>(acc));
                    // A coded 0xFF is followed by a zero byte, or a reader would take it for the
                    // start of a marker.
                    if ((acc & 0xFF) == 0xFF)
                        out.push_back(0);
                    acc = 0;
                    nbits = 0;
                }
            }
        };
        const int nc = components;
        auto at = [&](int x, int y, int c) { return static_cast<int>(samples[(y * width + x) * nc + c]); };
        int nextRestart = 0;
        int rowInInterval = 0;
        for (int y = 0; y < height; ++y) {
            if (restartRows > 0 && y > 0 && y % restartRows == 0) {
                // Fill the open byte with 1 bits, because a marker must start on a byte boundary:
                // after 3 bits, five 1s follow.
                if (nbits)
                    bits((1u << (8 - nbits)) - 1, 8 - nbits);
                restartAt.push_back(out.size());
                out.push_back(0xFF);
                out.push_back(static_cast<std::uint8_t>(0xD0 + nextRestart));
                nextRestart = (nextRestart + 1) & 7;
                rowInInterval = 0;
            }
            bool first = rowInInterval == 0;
            for (int x = 0; x < width; ++x) {
                for (int c : scan) {
                    int prediction;
                    if (x == 0)
                        prediction = first ? 1 << (precision - pointTransform - 1) : at(0, y - 1, c);
                    else if (first)
                        prediction = at(x - 1, y, c);
                    else {
                        int ra = at(x - 1, y, c), rb = at(x, y - 1, c), rc = at(x - 1, y - 1, c);
                        switch (predictor) {
                        case 1: prediction = ra; break;
                        case 2: prediction = rb; break;
                        case 3: prediction = rc; break;
                        case 4: prediction = ra + rb - rc; break;
                        case 5: prediction = ra + ((rb - rc) >> 1); break;
                        case 6: prediction = rb + ((ra - rc) >> 1); break;
                        case 7: prediction = (ra + rb) >> 1; break;
                        default: prediction = 0;
                        }
                    }
                    // Differences count modulo 65536 and are brought into -32767..32768: sample
                    // 65535 against prediction 0 becomes -1.
                    int diff = (at(x, y, c) - prediction) & 0xFFFF;
                    if (diff > 32768)
                        diff -= 65536;
                    int category = 0;
                    while ((std::abs(diff) >> category) != 0)
                        ++category;
                    bits(static_cast<std::uint32_t>(category), 5);
                    // Category 16 stands for the single difference 32768, so no extra bits follow
                    // it.
                    if (category > 0 && category < 16) {
                        // A negative difference is sent with 2^category - 1 added: 5 has category
                        // 3 and goes out as 101, -5 as 2, that is 010.
                        std::uint32_t extra = diff > 0 ? diff : diff + (1 << category) - 1;
                        bits(extra, category);
                    }
                }
            }
            ++rowInInterval;
            if (restartRows > 0 && rowInInterval == restartRows)
                rowInInterval = 0;
        }
        if (nbits)
            bits((1u << (8 - nbits)) - 1, 8 - nbits);
    }
};
