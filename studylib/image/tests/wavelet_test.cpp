// The wavelet codec without an encoder of ours: the integer codes and models
// on the documented examples, hand-built streams, the filter catalogue's
// properties and the refusal of streams outside the format's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ArithmeticDecoder.h"
#include "BitReader.h"
#include "BrondiException.h"
#include "FrameDecoder.h"
#include "FrequencyModel.h"
#include "LayerContextModels.h"
#include "SubbandPyramid.h"
#include "SubbandQuantizer.h"
#include "WaveletCodec.h"
#include "WaveletFilterBank.h"
#include "WaveletTestStream.h"

namespace {
// Checks wavelet decoding from its smallest parts upward: integer codes, frequency models and
// arithmetic decoding, then the quantizer, the subband layout and the filters, and whole streams
// at the end. Streams come from the bit writer and the test encoder, and results are compared with
// values worked out by hand or recomputed in the test. CodecFailure turns a thrown exception into
// text, while DecodeFrame gets its text from the frame decoder. A writer must be complete before
// ReaderOf takes its pointer and size, since further bits can move the buffer.
BitReader ReaderOf(const TestBitWriter &w) { return BitReader(w.Bytes().data(), w.Bytes().size()); }

// Runs `work` and returns the message of the exception it throws, or an empty string when it
// throws none. Exceptions of other kinds pass through and fail the calling test.
std::string CodecFailure(const std::function<void()> &work)
{
    try {
        work();
    } catch (CBrondiException *e) {
        // The text is copied before Delete, which may free the exception object along with its
        // messages.
        std::string m = e->GetMessageList()[0].GetString();
        e->Delete();
        return m;
    } catch (CException *e) {
        e->Delete();
        return "class-library exception";
    }
    return "";
}

// The wavelet decoder of the codec table on `coded`, into `out` as a grey
// frame of `columns` x `rows` at `bits` bits allocated.
std::string DecodeFrame(const std::vector<std::uint8_t> &coded, int columns, int rows, int bits,
                        std::vector<std::uint16_t> &out)
{
    FrameLayout layout;
    layout.columns = columns;
    layout.rows = rows;
    layout.bitsAllocated = bits;
    // `out` holds 16-bit values while the frame is measured in bytes, hence the factor 2.
    EXPECT_LE(layout.FrameBytes(), out.size() * 2);
    return MakeFrameDecoder(kCodingWavelet)
        ->Decode(coded.data(), coded.size(), layout, reinterpret_cast<std::uint8_t *>(out.data()));
}
}  // namespace

TEST(WaveletIntegerCodes, DocumentedExamples)
{
    struct Case {
        const char *bits;
        char kind;  // p positive, n non-negative, s signed
        int value;
    };
    // A positive value has as many leading zeros as there are bits after its top 1. The
    // non-negative code is that of value + 1. A signed code starts with a sign bit, then uses the
    // non-negative code for 0 and up and the positive code of the magnitude below 0: 0010 is sign
    // 0 and 010, so 2 - 1 = 1, while 1010 is -2.
    const Case cases[] = {{"1", 'p', 1}, {"010", 'p', 2}, {"011", 'p', 3}, {"00100", 'p', 4}, {"1", 'n', 0},
                          {"01", 's', 0}, {"11", 's', -1}, {"0010", 's', 1}, {"1010", 's', -2}};
    for (const Case &c : cases) {
        TestBitWriter w;
        w.Bits(c.bits);
        w.Bits("1");  // the next code must start right after
        BitReader r = ReaderOf(w);
        int v = c.kind == 'p' ? ReadPositiveInteger(r) : c.kind == 'n' ? ReadNonNegativeInteger(r) : ReadSignedInteger(r);
        EXPECT_EQ(v, c.value) << c.bits;
        EXPECT_EQ(r.BitsRead(), std::string(c.bits).size()) << c.bits;
        EXPECT_EQ(r.NextBit(), 1);
    }
    // Bits past the end read as 0; a code longer than a 32-bit value is refused.
    std::uint8_t one = 0x80;
    BitReader past(&one, 1);
    // Eight reads use up the single byte, so the next one is the first past the end.
    for (int i = 0; i < 8; ++i)
        past.NextBit();
    EXPECT_EQ(past.NextBit(), 0);
    // With no data at all the reader delivers zeros without end, so the run of leading zeros never
    // meets its 1 and the length limit has to stop it.
    BitReader zeros(nullptr, 0);
    EXPECT_EQ(CodecFailure([&] { ReadPositiveInteger(zeros); }), "Integer code too long");
}

// (0, 1, 1) sorts to positions holding symbols 2, 1, 0; (1, 1, 1) stays. The
// cumulative order is the in-order walk: positions 1, 0, 2.
TEST(FrequencyModel, StartingOrderAndFind)
{
    struct Case {
        int counts[3];
        int symbolAt[3];
        int found[3];  // symbol for the targets 0, 1, 2 (-1: past the total)
        int lowCount[3];
    };
    // In the first row the walk meets symbol 1 (count 1), symbol 2 (count 1) and symbol 0 (count
    // 0). Target 0 therefore finds 1, target 1 finds 2, and target 2 is already past the total of
    // 2. The low counts are 0 for symbol 1, 1 for symbol 2 and 2 for symbol 0.
    const Case cases[] = {
        {{0, 1, 1}, {2, 1, 0}, {1, 2, -1}, {2, 0, 1}},
        {{1, 1, 1}, {0, 1, 2}, {1, 0, 2}, {1, 0, 2}},
    };
    for (const Case &c : cases) {
        FrequencyModel model(3, 512);
        model.SetFrequencies(c.counts);
        // One index serves as position, as target and as symbol, since each of them runs from 0 to
        // 2 here.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(model.SymbolAt(i), c.symbolAt[i]) << "position " << i;
            EXPECT_EQ(model.Find(i), c.found[i]) << "target " << i;
            EXPECT_EQ(model.LowCount(i), c.lowCount[i]) << "symbol " << i;
            EXPECT_EQ(model.Frequency(i), c.counts[i]);
        }
    }
}

TEST(FrequencyModel, UpdateKeepsTheOrderAndHalvesAtCapacity)
{
    FrequencyModel model(3, 512);
    const int c111[] = {1, 1, 1};
    model.SetFrequencies(c111);
    model.Update(2);  // symbol 2 takes position 0, the first of the run of 1s
    EXPECT_EQ(model.SymbolAt(0), 2);
    EXPECT_EQ(model.Frequency(2), 2);
    EXPECT_EQ(model.Total(), 4);
    std::mt19937 random(5);
    for (int i = 0; i < 2000; ++i) {
        model.Update(static_cast<int>(random() % 3));
        // Positions must stay sorted by falling frequency after each update, including the updates
        // that halve the counts.
        for (int p = 0; p + 1 < 3; ++p)
            ASSERT_GE(model.Frequency(model.SymbolAt(p)), model.Frequency(model.SymbolAt(p + 1)));
        int sum = 0;
        for (int s = 0; s < 3; ++s) {
            // The expected low count is rebuilt from SymbolAt and Frequency alone, so it checks
            // LowCount independently. A symbol found at no position gives -1, which fails the
            // comparison.
            EXPECT_EQ(model.LowCount(s), [&] {
                int low = 0;  // cumulative order: position 1, 0, 2
                for (int p : {1, 0, 2}) {
                    if (model.SymbolAt(p) == s)
                        return low;
                    low += model.Frequency(model.SymbolAt(p));
                }
                return -1;
            }());
            sum += model.Frequency(s);
        }
        ASSERT_EQ(sum, model.Total());
        ASSERT_LT(model.Total(), 512);
    }

    // Halving happens when the total reaches the capacity, not after.
    FrequencyModel small(3, 8);
    small.SetFrequencies(c111);
    // Counts start at (1, 1, 1), total 3; four updates of symbol 1 give (1, 5, 1), total 7, one
    // below the capacity.
    for (int i = 0; i < 4; ++i)
        small.Update(1);
    EXPECT_EQ(small.Total(), 7);
    small.Update(1);  // total 8: (6, 1, 1) halves to (3, 1, 1); a 1 stays 1
    EXPECT_EQ(small.Total(), 5);
    EXPECT_EQ(small.Frequency(1), 3);
    EXPECT_EQ(small.Frequency(0), 1);
}

TEST(ArithmeticDecoder, DecodesWhatTheEncoderWrote)
{
    std::mt19937 random(11);
    std::vector<int> symbols(5000);
    // About four in five symbols are 1, so the model becomes strongly skewed. With 5000 updates
    // the total also reaches 512 many times, which brings the halving into the round trip.
    for (int &s : symbols)
        s = random() % 7 < 5 ? 1 : static_cast<int>(random() % 3);
    const int c111[] = {1, 1, 1};
    TestBitWriter w;
    w.Bits("101");  // integer codes before: the coded data starts unaligned
    FrequencyModel encoding(3, 512);
    encoding.SetFrequencies(c111);
    TestArithmeticEncoder encoder(w);
    for (int s : symbols) {
        encoder.Encode(s, encoding);
        // The model changes after the symbol is coded, because the decoder learns the symbol just
        // then. Updating first would make the two models drift apart.
        encoding.Update(s);
    }
    encoder.Finish();

    BitReader r = ReaderOf(w);
    // The three prefix bits are taken before the decoder is built, so that its data starts at the
    // fourth bit.
    for (int i = 0; i < 3; ++i)
        r.NextBit();
    FrequencyModel decoding(3, 512);
    decoding.SetFrequencies(c111);
    ArithmeticDecoder decoder(r);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        int s = decoder.Decode(decoding);
        ASSERT_EQ(s, symbols[i]) << i;
        decoding.Update(s);
    }
}

// Layered reconstruction of one coefficient, following its symbols by hand.
TEST(SubbandQuantizer, LayersRefineTheCoefficient)
{
    struct Case {
        bool zeroMean;
        std::vector<int> header;  // layer count, A, (B)
        std::vector<int> symbols;
        double expected;
    };
    // Symbols 0, 1 and 2 mean negative, zero and positive until a zero-mean coefficient becomes
    // significant; from then on 1 moves it down and 2 up. Without zero mean, 1 and 2 pick the
    // lower or upper half from the first layer. The header values count in sixteenths here: 128 is
    // 8, and 160 with 32 gives the range 2..10.
    const Case cases[] = {
        // max 8, T 4: -1.5T, then +T/4, then -T/8: -6 + 1 - 0.5.
        {true, {3, 128}, {0, 2, 1}, -5.5},
        // never significant: stays 0
        {true, {2, 128}, {1, 1}, 0.0},
        // range 2..10, midpoint 6, T 4: +T/2, then -T/4.
        {false, {2, 160, 32}, {2, 1}, 7.0},
        {false, {1, 160, 32}, {1}, 4.0},
    };
    for (const Case &c : cases) {
        TestBitWriter w;
        w.NonNegative(static_cast<std::uint32_t>(c.header[0]));
        w.Signed(c.header[1]);
        if (!c.zeroMean)
            w.Signed(c.header[2]);
        const std::size_t headerBits = w.Count();
        LayerContextModels encoding(10, c.zeroMean, 512);
        encoding.Reset(c.header[0]);
        TestArithmeticEncoder encoder(w);
        int context = 0;
        for (std::size_t l = 0; l < c.symbols.size(); ++l) {
            int count = encoding.ModelsInLayer(static_cast<int>(l));
            // Zero-mean contexts are signed and centred on the middle model, so half the count is
            // added to reach an index: in layer 1, with 7 models, context -1 uses model 2. Low-low
            // contexts start at 0 and need no shift.
            FrequencyModel &m = encoding.Model(static_cast<int>(l), c.zeroMean ? context + count / 2 : context);
            encoder.Encode(c.symbols[l], m);
            m.Update(c.symbols[l]);
            int v = c.symbols[l] - 1;
            // The context records the path of earlier symbols and must match the one the quantizer
            // follows. For symbols 0, 2, 1 with zero mean, v is -1, 1, 0 and the context goes 0,
            // -1, -3, -6: after a negative start, v is subtracted so that the context keeps its
            // sign. Low-low paths are plain binary numbers.
            context = !c.zeroMean ? 2 * context + v : context == 0 ? v : context < 0 ? 2 * context - v : 2 * context + v;
        }
        encoder.Finish();

        BitReader r = ReaderOf(w);
        SubbandQuantizer quantizer(c.zeroMean, 1);
        quantizer.ReadHeader(r);
        EXPECT_EQ(r.BitsRead(), headerBits);
        LayerContextModels models(10, c.zeroMean, 512);
        std::optional<ArithmeticDecoder> decoder;
        // A value no case expects, so a coefficient that is left alone or merely added to shows
        // up, even where the result is 0.
        double coefficient = 99;
        // The decoder is built on first request, after ReadHeader has consumed the header, so it
        // starts at the coded data.
        quantizer.Reconstruct(&coefficient, models, [&]() -> ArithmeticDecoder & {
            if (!decoder)
                decoder.emplace(r);
            return *decoder;
        });
        EXPECT_DOUBLE_EQ(coefficient, c.expected);
        EXPECT_EQ(quantizer.CurrentLayer(), c.header[0] - 1);
    }
}

TEST(LayerContextModels, ModelCountsPerLayer)
{
    // Zero-mean layers hold 2^(l+2) - 1 models, an odd number with one for the zero context in the
    // middle; low-low layers hold 2^(l+1).
    LayerContextModels zeroMean(10, true, 512), lowLow(10, false, 512);
    EXPECT_EQ(zeroMean.ModelsInLayer(0), 3);
    EXPECT_EQ(zeroMean.ModelsInLayer(1), 7);
    EXPECT_EQ(zeroMean.ModelsInLayer(9), 2047);
    EXPECT_EQ(lowLow.ModelsInLayer(0), 2);
    EXPECT_EQ(lowLow.ModelsInLayer(9), 1024);
    zeroMean.Reset(2);
    EXPECT_EQ(zeroMean.Model(1, 3).Total(), 3);  // the middle model: (1, 1, 1)
    // Beside the middle the coefficient is already significant, so symbol 0 gets count 0 and just
    // two symbols remain possible.
    EXPECT_EQ(zeroMean.Model(1, 2).Total(), 2);
    EXPECT_EQ(zeroMean.Model(1, 2).Frequency(0), 0);
}

TEST(SubbandPyramid, SizesAndPlaces)
{
    // Both sides are odd at some stage of this size, which tests the rule that the low part takes
    // the extra sample: 37 splits into 19 and 18. Stage 4 is the outermost split and stage 0 the
    // innermost.
    SubbandPyramid p(37, 20);
    EXPECT_EQ(p.LowWidth(4), 19);
    EXPECT_EQ(p.HighWidth(4), 18);
    EXPECT_EQ(p.LowWidth(0), 2);  // 37 -> 19 -> 10 -> 5 -> 3 -> 2
    EXPECT_EQ(p.HighWidth(0), 1);
    EXPECT_EQ(p.LowHeight(0), 1);  // 20 -> 10 -> 5 -> 3 -> 2 -> 1
    EXPECT_EQ(p.HighHeight(0), 1);
    std::size_t total = 0;
    // The low-low subband and three for each of the five stages make 16; together they must cover
    // all 740 samples.
    for (int b = 0; b < 16; ++b)
        total += p.SubbandSize(b);
    EXPECT_EQ(total, 37u * 20u);
    // The outermost stage puts subband 13 to the right of the low part, 14 below it and 15 in the
    // far corner, 18 x 10 in size.
    EXPECT_EQ(p.SubbandColumn(13), 19);  // subband 3s+1 of stage 4
    EXPECT_EQ(p.SubbandRow(13), 0);
    EXPECT_EQ(p.SubbandRow(14), 10);
    EXPECT_EQ(p.SubbandColumn(14), 0);
    EXPECT_EQ(p.SubbandWidth(15), 18);
    EXPECT_EQ(p.SubbandHeight(15), 10);
}

// Every low-pass sums to the square root of 2; the banks reconstruct
// perfectly: their analysis filters, then our synthesis.
TEST(WaveletFilterBank, CatalogueProperties)
{
    const double r2 = std::sqrt(2.0);
    for (int n = 1; n <= 16; ++n) {
        const WaveletFilterBank &bank = WaveletFilterBank::Get(n);
        double a = 0, s = 0;
        for (double t : bank.analysisLow.taps)
            a += t;
        for (double t : bank.synthesisLow.taps)
            s += t;
        EXPECT_NEAR(a, r2, 1e-12) << "bank " << n;
        EXPECT_NEAR(s, r2, 1e-12) << "bank " << n;
    }
    EXPECT_EQ(WaveletFilterBank::Get(5).Padding(), 9);
    EXPECT_EQ(WaveletFilterBank::Get(5).synthesisHigh.first, -3);
    EXPECT_EQ(WaveletFilterBank::Get(5).synthesisHigh.Size(), 9);
    struct Shape {
        // `taps` and `first` describe the analysis low-pass, the last two fields the synthesis
        // low-pass; `first` is the index of the first tap relative to the centre.
        int bank, taps, first, synthesisTaps, synthesisFirst;
    };
    for (const Shape &s : {Shape{6, 10, -4, 18, -8}, Shape{9, 10, -4, 10, -4}, Shape{11, 13, -6, 11, -5},
                           Shape{12, 6, -2, 10, -4}, Shape{16, 9, -4, 7, -3}, Shape{7, 9, -4, 9, -4}}) {
        const WaveletFilterBank &bank = WaveletFilterBank::Get(s.bank);
        EXPECT_EQ(bank.analysisLow.Size(), s.taps) << s.bank;
        EXPECT_EQ(bank.analysisLow.first, s.first) << s.bank;
        EXPECT_EQ(bank.synthesisLow.Size(), s.synthesisTaps) << s.bank;
        EXPECT_EQ(bank.synthesisLow.first, s.synthesisFirst) << s.bank;
    }

    std::mt19937 random(3);
    std::uniform_real_distribution<double> value(-100, 100);
    std::vector<double> work;
    for (int n : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16}) {  // 7 is not a reconstructing pair
        const WaveletFilterBank &bank = WaveletFilterBank::Get(n);
        // The tap count decides how a symmetric bank mirrors the signal: around the end sample for
        // odd filters, between the end sample and its copy for even ones.
        const bool odd = bank.analysisLow.Size() % 2 == 1;
        // Lengths start at 2, because the odd mirror period 2 * length - 2 would be 0 for a single
        // sample.
        for (int length = 2; length <= 40; ++length) {
            if (!bank.symmetric && length % 2 == 1)
                continue;  // periodic banks split even lengths only
            std::vector<double> x(static_cast<std::size_t>(length));
            for (double &v : x)
                v = value(random);
            // The signal extended the way the bank's symmetry expects.
            auto at = [&](int t) {
                if (!bank.symmetric)
                    return x[static_cast<std::size_t>(((t % length) + length) % length)];
                // With length 4, position -1 lands on sample 1 for odd filters (period 6, k = 5, 6
                // - 5) and on sample 0 for even ones (period 8, k = 7, 8 - 1 - 7).
                const int period = odd ? 2 * length - 2 : 2 * length;
                int k = ((t % period) + period) % period;
                if (k >= length)
                    k = odd ? period - k : period - 1 - k;
                return x[static_cast<std::size_t>(k)];
            };
            std::vector<double> coded(static_cast<std::size_t>(length));
            // The low half comes first and takes the extra sample of an odd length: 5 samples give
            // 3 low and 2 high values. Synthesize expects this order.
            const int lowLength = (length + 1) / 2;
            for (int j = 0; j < lowLength; ++j) {
                double sum = 0;
                for (int m = bank.analysisLow.first; m <= bank.analysisLow.Last(); ++m)
                    sum += bank.analysisLow.At(m) * at(2 * j + m);
                coded[static_cast<std::size_t>(j)] = sum;
            }
            // Both filters step from even positions, so any shift between low and high samples is
            // carried by the filters' own `first`.
            for (int k = 0; k < length / 2; ++k) {
                double sum = 0;
                for (int m = bank.analysisHigh.first; m <= bank.analysisHigh.Last(); ++m)
                    sum += bank.analysisHigh.At(m) * at(2 * k + m);
                coded[static_cast<std::size_t>(lowLength + k)] = sum;
            }
            // Synthesis works in place, so `coded` holds the signal itself afterwards and can be
            // compared with x directly.
            bank.Synthesize(coded.data(), length, work);
            for (int t = 0; t < length; ++t)
                ASSERT_NEAR(coded[static_cast<std::size_t>(t)], x[static_cast<std::size_t>(t)], 1e-9)
                    << "bank " << n << " length " << length << " t " << t;
        }
    }
}

TEST(WaveletCodec, RoundingOfDecodedValues)
{
    // ToSample adds 0.5, cuts toward zero and keeps the low 16 bits. Thus -1.6 becomes -1.1 and
    // then -1, while -1.2 becomes -0.7 and then 0; 65536 wraps to 0 rather than being clamped.
    EXPECT_EQ(WaveletCodec::ToSample(2.5), 3);
    EXPECT_EQ(WaveletCodec::ToSample(-0.7), 0);
    EXPECT_EQ(WaveletCodec::ToSample(-1.6), 65535);  // -1 in the low 16 bits
    EXPECT_EQ(WaveletCodec::ToSample(-1.2), 0);
    EXPECT_EQ(WaveletCodec::ToSample(65536), 0);
    EXPECT_EQ(WaveletCodec::ToSample(65535.4), 65535);
}

// All layer counts 0 with A = 5120: 10 everywhere, and no bit read after the
// headers.
TEST(WaveletCodec, ConstantImageFromHeadersAlone)
{
    for (auto [w, h, a, expected] : {// -10 + 0.5 truncates toward zero to -9.
                                     std::tuple{37, 20, 5120, 10}, std::tuple{17, 64, -5120, 65527},
                                     std::tuple{5, 3, 5120, 10}}) {
        TestBitWriter stream = ConstantStream(w, h, a);
        WaveletCodec codec;
        codec.Decode(stream.Bytes().data(), stream.Bytes().size());
        // Both counts must equal the bits written: with no layers there is nothing to decode
        // arithmetically, and starting a decoder anyway would read beyond the headers.
        EXPECT_EQ(codec.BitsRead(), stream.Count());
        EXPECT_EQ(codec.HeaderBits(), stream.Count());
        ASSERT_EQ(codec.Image().size(), static_cast<std::size_t>(w * h));
        for (double v : codec.Image())
            ASSERT_EQ(WaveletCodec::ToSample(v), expected) << w << "x" << h;
    }
}

// The frame holds the samples it has room for (16 bits each, whatever the
// bits allocated), the image's when it is larger, the rest left as it was.
TEST(WaveletDecoder, FrameSmallerAndLargerThanTheImage)
{
    TestBitWriter stream = ConstantStream(20, 18, 5120);
    // The 7s mark untouched places. As each image sample is 10, the counts show how many samples
    // were written and that nothing beyond them changed.
    std::vector<std::uint16_t> out(400, 7);
    EXPECT_EQ(DecodeFrame(stream.Bytes(), 10, 10, 16, out), "");
    EXPECT_EQ(std::count(out.begin(), out.begin() + 100, 10), 100);
    EXPECT_EQ(std::count(out.begin() + 100, out.end(), 7), 300);

    // The 20 x 20 frame has room for 400 samples but the image has 360, so the last 40 keep their
    // 7.
    std::fill(out.begin(), out.end(), 7);
    EXPECT_EQ(DecodeFrame(stream.Bytes(), 20, 20, 16, out), "");
    EXPECT_EQ(std::count(out.begin(), out.begin() + 360, 10), 360);
    EXPECT_EQ(std::count(out.begin() + 360, out.end(), 7), 40);

    std::fill(out.begin(), out.end(), 7);
    EXPECT_EQ(DecodeFrame(stream.Bytes(), 20, 18, 8, out), "");  // 360 bytes: 180 samples
    EXPECT_EQ(std::count(out.begin(), out.begin() + 180, 10), 180);
    EXPECT_EQ(std::count(out.begin() + 180, out.end(), 7), 220);
}

// A zero-mean subband with layers but no significant coefficient takes its
// bits and adds nothing; one of layer count 0 takes none.
TEST(WaveletCodec, ZeroMeanSubbandsWithAndWithoutLayers)
{
    TestBitWriter w = ZeroMeanLayeredStream();
    WaveletCodec codec;
    codec.Decode(w.Bytes().data(), w.Bytes().size());
    for (double v : codec.Image())
        ASSERT_EQ(WaveletCodec::ToSample(v), 10);
    // The values alone could not tell whether the layers were read, since they add nothing; the
    // bit count does.
    EXPECT_GT(codec.BitsRead(), codec.HeaderBits());
}

TEST(WaveletCodec, StreamsOutsideTheBoundsAreRefused)
{
    auto decode = [](const TestBitWriter &w) {
        return CodecFailure([&] {
            WaveletCodec codec;
            codec.Decode(w.Bytes().data(), w.Bytes().size());
        });
    };
    TestBitWriter wide;
    wide.Positive(65536);
    wide.Positive(4);
    EXPECT_EQ(decode(wide), "Image size out of range");
    TestBitWriter tall;
    tall.Positive(4);
    tall.Positive(70000);
    EXPECT_EQ(decode(tall), "Image size out of range");
    // The size is valid here, so the refusal comes from the first subband's layer count, one above
    // the limit of 10.
    TestBitWriter layers;
    layers.Positive(32);
    layers.Positive(32);
    layers.NonNegative(11);
    EXPECT_EQ(decode(layers), "Subband layer count above 10");
    // An empty stream reads as zeros, so it already fails in the first integer code, that of the
    // image size.
    TestBitWriter empty;
    EXPECT_EQ(decode(empty), "Integer code too long");

    // Through the decoder the codec's reason comes back, nothing thrown; and
    // a stream cut short or absent is refused.
    std::vector<std::uint16_t> out(400, 7);
    EXPECT_EQ(DecodeFrame(layers.Bytes(), 20, 20, 16, out), "Subband layer count above 10");
    EXPECT_EQ(DecodeFrame(wide.Bytes(), 20, 20, 16, out), "Image size out of range");
    TestBitWriter stream = ConstantStream(20, 18, 5120);
    // Three bytes end inside the headers; the test asks for some refusal, not for a particular
    // message.
    std::vector<std::uint8_t> cut(stream.Bytes().begin(), stream.Bytes().begin() + 3);
    EXPECT_NE(DecodeFrame(cut, 20, 20, 16, out), "");
    EXPECT_EQ(DecodeFrame({}, 20, 20, 16, out), "End of file while reading image data");
    // None of the refused decodes above may have written to the frame, so all 400 marks are still
    // there.
    EXPECT_EQ(std::count(out.begin(), out.end(), 7), 400);
}

// Small images with random headers and random coded data: decoded or
// refused with the library's exception, never a crash.
TEST(WaveletCodec, RandomStreamsAreDecodedOrRefused)
{
    std::mt19937 random(99);
    int refused = 0;
    int decoded = 0;
    for (int round = 0; round < 300; ++round) {
        TestBitWriter w;
        w.Positive(1 + random() % 40);
        w.Positive(1 + random() % 40);
        for (int b = 0; b < 16; ++b) {
            // Each of the 16 subbands has a 1 in 60 chance of 11 layers, one too many, so roughly
            // a quarter of the streams should be refused; the others have 0 to 5.
            const int layers = random() % 60 == 0 ? 11 : static_cast<int>(random() % 6);
            w.NonNegative(static_cast<std::uint32_t>(layers));
            // The header values must match what the decoder reads, or later fields would shift.
            // The low-low subband has two values with layers and one without; the others have one
            // with layers and none without.
            const int values = b == 0 ? (layers ? 2 : 1) : (layers ? 1 : 0);
            for (int v = 0; v < values; ++v)
                w.Signed(static_cast<std::int32_t>(random() % 4000) - 2000);
        }
        // Random coded data after the headers; should a stream need more than these 2000 bits, the
        // reader supplies zeros.
        for (int i = 0; i < 2000; ++i)
            w.Bit(static_cast<int>(random() & 1));
        std::string failure = CodecFailure([&] {
            WaveletCodec codec;
            codec.Decode(w.Bytes().data(), w.Bytes().size());
            // Converting each value also puts ToSample through whatever extremes the random
            // headers produce.
            for (double v : codec.Image())
                WaveletCodec::ToSample(v);
        });
        (failure.empty() ? decoded : refused) += 1;
    }
    // The fixed seed makes the mix repeatable, and both outcomes must occur, or the loop would
    // have tested just one of the two paths.
    EXPECT_GT(refused, 0);  // layer counts of 11 turn up
    EXPECT_GT(decoded, 0);
}
