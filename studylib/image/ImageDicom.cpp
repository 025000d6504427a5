/*
 * Delivers the frames of a DICOM image as grey samples or interleaved RGB, from plain or
 * encapsulated pixel data. GetRawImage and GetImageRGB both go through ReadFrame, which either
 * seeks by stride or gathers a frame's fragments and decodes them. Where a decoder takes several
 * frames per call, DecodeAhead also decodes the frames that follow and leaves them in m_Ahead for
 * later ReadFrame calls. ICImageDicom must set geometry and coding first, and the file stays open
 * only while a frame is being read.
 */
#include "ImageDicom.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "BrondiException.h"
#include "FDS.h"
#include "FrameDecoder.h"
#include "FramesReadTogether.h"
#include "ImageBuffers.h"
#include "InflatedDataSet.h"

IMPLEMENT_DYNCREATE(CImageDicom, CImage)

namespace {
// Coded frames bigger than this are refused before anything is allocated.
constexpr long long kMaxCodedFrame = 1LL << 30;
// The most a batch's frames are read in one piece (a batch holds about 1 MB
// of decoded frames; coded ones are smaller).
constexpr std::size_t kMaxReadTogether = 16u << 20;
}  // namespace

CImageDicom::CImageDicom() { m_File = nullptr; }

CImageDicom::~CImageDicom() { CheckFileClosed("CImageDicom::~CImageDicom"); }

int CImageDicom::ICImageDicom(int index, CFDS *file, int columns, int rows, int bitsAllocated, std::int16_t byteOrder,
                              PixelCoding coding, int dataOffset, int dataLength, int stride, int timeSlots,
                              double intercept, double slope, int samples, CDicomPalette *palette,
                              int pixelRepresentation, bool planar)
{
    ClearFields();
    m_File = nullptr;
    InitGeometry(index, file ? file->GetPath() : nullptr, nullptr, columns, rows, bitsAllocated, samples, timeSlots,
                 byteOrder != 0, dataOffset);
    m_BitsAllocated = bitsAllocated;
    // A rescale may widen the pixels and change m_FrameSize, so the stored size is kept for a
    // fresh load to start from.
    m_StoredFrameSize = m_FrameSize;
    // SizeFits guards the int product; dimensions that do not fit leave a count of 0.
    m_PixelCount = SizeFits(columns, rows, bitsAllocated, 1) ? columns * rows : 0;
    // Encapsulated data is always decoded, whatever its length.
    const bool coded = IsCodedPixels(coding);
    m_Coded = coded ? 1 : 0;
    m_CodedLength = coded ? dataLength : 0;
    m_Coding = coded ? coding : kCodingNone;
    m_ByteOrder = byteOrder;
    m_Stride = stride;
    m_Intercept = intercept;
    // A slope of 0 would turn every pixel into the intercept; values up to 0.0001 are replaced
    // with 1.0.
    m_Slope = slope <= 0.0001 ? 1.0 : slope;
    m_Palette = palette;
    m_PixelRepresentation = pixelRepresentation;
    m_Planar = planar;
    return 0;
}

// Size of one decoded frame as stored, hence m_BitsAllocated and not m_Depth, which a rescale can
// raise. 512 x 512 pixels of 16 bits and one sample give 524288. The leading cast makes the whole
// product 64-bit.
long long CImageDicom::DataFrameBytes() const
{
    return static_cast<long long>(m_Width) * m_Height * (m_BitsAllocated / 8) * (m_SamplesPerPixel < 1 ? 1 : m_SamplesPerPixel);
}

void CImageDicom::CloseFile()
{
    if (m_File) {
        std::fclose(m_File);
        m_File = nullptr;
    }
}

// Fills out, which must have room for DataFrameBytes() bytes. Once the file is open, each way out
// closes it, exceptions included, because the destructor checks for a file left open.
void CImageDicom::ReadFrame(int frame, std::uint8_t *out, const char *context, const char *category)
{
    const long long frameBytes = DataFrameBytes();
    if (frame < 0 || frame >= m_Frames)
        ThrowBrondiException(context, __LINE__, "Invalid interval requested", category);
    // An inflated data set takes precedence over the file at m_Path.
    if (!m_File && m_Inflated) {
        std::string error;
        m_File = m_Inflated->Open(error);
        if (!m_File)
            ThrowBrondiExceptionStr(context, __LINE__, error, category);
    }
    if (!m_File) {
        m_File = std::fopen(m_Path ? m_Path : "", "rb");
        if (!m_File)
            ThrowWindowsError(context, __LINE__, errno ? errno : ENOENT, category);
    }
    try {
        if (m_Coded) {
            std::unique_ptr<FrameDecoder> decoder = MakeFrameDecoder(m_Coding);
            const bool missing = frame >= static_cast<int>(m_CodedFrames.size()) || m_CodedFrames[frame].empty();
            // Without coded bytes DecodeFrame always throws, so control does not come back from
            // this call. A problem with the frame table fails the frame even when it has
            // fragments.
            if (decoder && (missing || !m_FrameTableProblem.empty()))
                DecodeFrame(*decoder, frame, nullptr, out, context, category);  // names the table's problem
            if (missing)
                ThrowBrondiException(context, __LINE__, "Decompression error", category);
            // An earlier batch may already hold this frame. The key is the data-set frame number,
            // not the number within this image.
            if (decoder && m_Ahead && m_Ahead->Take(DataSetFrame(frame), out)) {
                CloseFile();
                return;
            }
            const std::size_t perCall = decoder ? decoder->FramesPerCall(static_cast<std::size_t>(frameBytes)) : 1;
            std::vector<std::uint8_t> coded = ReadCodedFrame(frame, context, category);
            m_CodedLength = static_cast<int>(coded.size());
            // A frame that failed inside a batch is not batched again: it is decoded alone below,
            // so that the error raised is its own.
            if (decoder && perCall > 1 && m_Ahead && !m_Ahead->Failed(DataSetFrame(frame))
                && decoder->TakesBitsAllocated(m_BitsAllocated)) {
                DecodeAhead(*decoder, perCall, frame, std::move(coded), out, context, category);
                CloseFile();
                return;
            }
            if (decoder) {
                DecodeFrame(*decoder, frame, coded.data(), out, context, category);
                CloseFile();
                return;
            }
            // A coding without a decoder here.
            ThrowBrondiException(context, __LINE__, "Decompression error", category);
        } else {
            // With data at 1000 and a stride of 524288, frame 2 starts at 1049576.
            const long long offset = static_cast<long long>(m_DataOffset) + static_cast<long long>(frame) * m_Stride;
            if (m_DataEnd > 0 && offset + frameBytes > m_DataEnd)
                ThrowBrondiException(context, __LINE__, "End of file while reading image data", category);
            if (std::fseek(m_File, static_cast<long>(offset), SEEK_SET) != 0)
                ThrowWindowsError(context, __LINE__, errno, category);
            const size_t got = std::fread(out, 1, static_cast<size_t>(frameBytes), m_File);
            if (got != static_cast<size_t>(frameBytes)) {
                // A short read is either a device error or the plain end of the file; ferror tells
                // them apart.
                if (std::ferror(m_File))
                    ThrowWindowsError(context, __LINE__, errno ? errno : EIO, category);
                ThrowBrondiException(context, __LINE__, "End of file while reading image data", category);
            }
            // The count is in samples, not pixels, so frames with several samples per pixel are
            // swapped whole. Decoded frames do not pass through here.
            if (m_BitsAllocated == 16 || m_BitsAllocated == 32)
                SwapBuf(out, static_cast<int>(frameBytes / (m_BitsAllocated / 8)), m_BitsAllocated);
        }
    } catch (...) {
        CloseFile();
        throw;
    }
    CloseFile();
}

// Joins a frame's fragments into one block. Returns 0 when done, 1 when the total length is zero
// or too large, 2 when a seek fails (error then holds errno) and 3 when a read comes up short. It
// does not throw for these, because DecodeAhead takes a failure simply as the end of its batch.
int CImageDicom::ReadCodedBytes(const Fragments &pieces, std::vector<std::uint8_t> &coded, int &error)
{
    error = 0;
    long long total = 0;
    for (const auto &p : pieces)
        total += p.length > 0 ? p.length : 0;
    // Tested before the resize, so that wrong lengths in a file cannot ask for a huge block.
    if (total <= 0 || total > kMaxCodedFrame)
        return 1;
    coded.resize(static_cast<size_t>(total));
    long long at = 0;
    for (const auto &p : pieces) {
        if (p.length <= 0)
            continue;
        if (std::fseek(m_File, p.offset, SEEK_SET) != 0) {
            error = errno;
            return 2;
        }
        if (std::fread(coded.data() + at, 1, static_cast<size_t>(p.length), m_File) != static_cast<size_t>(p.length))
            return 3;
        // Fragments of 100 and 60 bytes land at 0 and 100 of a 160-byte block.
        at += p.length;
    }
    return 0;
}

std::vector<std::uint8_t> CImageDicom::ReadCodedFrame(int frame, const char *context, const char *category)
{
    std::vector<std::uint8_t> coded;
    int error = 0;
    const bool missing = frame >= static_cast<int>(m_CodedFrames.size());
    // A frame beyond the table counts as status 1. Each status other than 0 ends in an exception,
    // so the cases do not run into each other.
    switch (missing ? 1 : ReadCodedBytes(m_CodedFrames[frame], coded, error)) {
    case 0: return coded;
    case 2: ThrowWindowsError(context, __LINE__, error, category);
    case 3: ThrowBrondiException(context, __LINE__, "End of file while reading image data", category);
    default: ThrowBrondiException(context, __LINE__, "Decompression error", category);
    }
}

// Translates a frame number of this image to its number in the whole data set, which m_Ahead and
// its table use. A frame without an entry keeps its own number.
int CImageDicom::DataSetFrame(int frame) const
{
    return frame < static_cast<int>(m_DataSetFrames.size()) ? m_DataSetFrames[frame] : frame;
}

// Decodes frame into out together with up to perCall - 1 following frames, which go to m_Ahead.
// Needs m_File open and m_Ahead set. Entry 0 of the parallel lists is the requested frame, whose
// coded bytes arrive already read; a decoding failure reported for another entry is only recorded.
void CImageDicom::DecodeAhead(FrameDecoder &decoder, std::size_t perCall, int frame, std::vector<std::uint8_t> coded,
                              std::uint8_t *out, const char *context, const char *category)
{
    // The frames a load asks next: this image's next frames, or, one frame
    // an image, the next data-set frames (the next images).  The batch ends
    // at a frame that is not whole or cannot be read (asked for, it fails
    // alone).
    const std::vector<Fragments> &table = m_Ahead->Table();
    std::vector<int> numbers{DataSetFrame(frame)};
    std::vector<const Fragments *> next;
    for (int n = 1; numbers.size() < perCall; ++n) {
        // With perCall 4 and no renumbering, frame 8 of a 10-frame image is batched with 9 only,
        // while a one-frame image at data-set frame 5 brings in 6, 7 and 8.
        const int number = m_Frames > 1 ? (frame + n < m_Frames ? DataSetFrame(frame + n) : -1) : numbers[0] + n;
        if (number < 0 || number >= static_cast<int>(table.size()) || table[number].empty())
            break;
        numbers.push_back(number);
        next.push_back(&table[number]);
    }
    std::vector<CodedFrame> frames{{coded.data(), coded.size()}};
    // The buffers leave m_Ahead here and go back through Hold below.
    FramesAhead::Buffers buffers = m_Ahead->Release();
    FramesReadTogether together;
    std::vector<std::vector<std::uint8_t>> apart;  // when they do not lie together
    if (together.Read(m_File, next, kMaxReadTogether, buffers.coded)) {
        for (std::size_t i = 0; i < next.size(); ++i)
            frames.push_back({together.Coded(i), together.Length(i)});
    } else {
        apart.reserve(next.size());
        for (const Fragments *pieces : next) {
            int error = 0;
            // A failed read adds nothing to frames, so the batch is just shorter and no error is
            // raised.
            if (ReadCodedBytes(*pieces, apart.emplace_back(), error) != 0)
                break;
            frames.push_back({apart.back().data(), apart.back().size()});
        }
    }
    // A frame that is empty, too large or not in the file ends the batch.
    std::size_t count = 1;
    while (count < frames.size() && frames[count].length > 0
           && static_cast<long long>(frames[count].length) <= kMaxCodedFrame)
        ++count;
    // Keeps the numbers in step with the frames that are left.
    numbers.resize(count);
    const FrameLayout layout = Layout();
    const std::size_t frameBytes = layout.FrameBytes();
    // The requested frame is decoded straight into out, so the block holds only the others: with
    // count 4, they start at 0, 1 and 2 times frameBytes.
    std::uint8_t *const block = buffers.decoded.Get((count - 1) * frameBytes);
    std::vector<std::uint8_t *> outs(count, out);
    for (std::size_t i = 1; i < count; ++i)
        outs[i] = block + (i - 1) * frameBytes;
    std::vector<std::string> reasons(count);
    decoder.DecodeMany(frames.data(), count, layout, outs.data(), reasons.data());
    // Frame `frame` itself is handed out now, never held.
    std::vector<bool> failed(count - 1);
    for (std::size_t i = 1; i < count; ++i)
        failed[i - 1] = !reasons[i].empty();
    numbers.erase(numbers.begin());
    // Done before a failure of the requested frame is thrown, so that the other frames of the
    // batch are not lost with it.
    m_Ahead->Hold(numbers, std::move(buffers), frameBytes, failed);
    if (!reasons[0].empty())
        FrameFailed(decoder, frame, reasons[0], context, category);
}

void *CImageDicom::GetImage(std::int16_t frame)
{
    return GetImageRescaled(frame, m_BitsAllocated, m_StoredFrameSize, static_cast<float>(m_Slope),
                            static_cast<float>(m_Intercept));
}

void CImageDicom::GetRawImage(int frame, void *destination)
{
    const char *context = "CImageDicom::GetRawImage";
    const char *category = "Reading Image data";
    const long long frameBytes = DataFrameBytes();
    if (frameBytes <= 100 || frameBytes > INT32_MAX)
        ThrowBrondiException(context, __LINE__, "Impossible image size", category);
    // Three-sample frames are refused here; they are served by GetImageRGB.
    if (m_SamplesPerPixel != 1 || (m_BitsAllocated != 8 && m_BitsAllocated != 16 && m_BitsAllocated != 32))
        ThrowBrondiException(context, __LINE__, "Unsupported pixel layout", category);
    ReadFrame(frame, static_cast<std::uint8_t *>(destination), context, category);
    // Reached only after a successful read; a failure leaves the earlier selection.
    m_SelectedFrame = static_cast<std::int16_t>(frame);
}

// Interleaved samples are read straight into m_RGBBuf; planar and palette frames pass through a
// work buffer first. The image keeps ownership of the returned buffer, and loading another frame
// frees it.
std::uint8_t *CImageDicom::GetImageRGB(int frame)
{
    const char *context = "CImageDicom::GetImageRGB";
    if (m_SamplesPerPixel != 3 && !m_Palette)
        ThrowBrondiException(context, __LINE__, "Attempt to read monochrome image as RGB", "Unimplemented conversion");
    if (m_RGBBuf && IsCurrentFrame(frame))
        return m_RGBBuf;
    if (m_BitsAllocated != 8)
        ThrowBrondiException(context, __LINE__, "Unsupported depth for color image", "RGB values not 8 bits(each)");
    FreePackBuf();
    const long long frameBytes = DataFrameBytes();
    if (frameBytes <= 0 || frameBytes > INT32_MAX)
        ThrowBrondiException(context, __LINE__, "Impossible image size", "Calculated image size was <= 0");
    const int pixels = m_Width * m_Height;
    std::free(m_RGBBuf);
    // Cleared at once: the allocation below may throw, and the handler frees this pointer again.
    m_RGBBuf = nullptr;
    try {
        m_RGBBuf = AllocPixels(static_cast<size_t>(pixels) * 3);
        const bool planar = m_SamplesPerPixel == 3 && m_Planar;
        const bool direct = !planar && m_SamplesPerPixel == 3;
        std::unique_ptr<std::uint8_t[]> work;
        if (!direct)
            work.reset(new std::uint8_t[static_cast<size_t>(frameBytes)]());
        std::uint8_t *target = direct ? m_RGBBuf : work.get();
        ReadFrame(frame, target, context, "Reading image data");
        // Planar frames hold all red, then all green, then all blue: with 4 pixels the planes
        // start at 0, 4 and 8.
        if (planar)
            InterleavePlanes(m_RGBBuf, work.get(), work.get() + pixels, work.get() + 2 * pixels, pixels);
        else if (m_SamplesPerPixel != 3)
            m_Palette->ToRGB(work.get(), m_RGBBuf, pixels);
    } catch (...) {
        // A partly filled buffer must not stay, since the test at the top could return it as a
        // finished frame.
        std::free(m_RGBBuf);
        m_RGBBuf = nullptr;
        throw;
    }
    m_SelectedFrame = static_cast<std::int16_t>(frame);
    return m_RGBBuf;
}

// The owner's photometric value decides when there is an owner; samples and palette count only
// without one.
bool CImageDicom::IsColor()
{
    if (m_Owner) {
        const int photometric = m_Owner->GetPhotometric();
        return photometric == 2 || photometric == 3;
    }
    return m_SamplesPerPixel == 3 || m_Palette;
}

bool CImageDicom::IsUnsigned()
{
    // Grey pixels widened by the rescale are signed.
    const bool widened = m_SamplesPerPixel == 1 && !m_Palette && m_Depth > m_BitsAllocated;
    // 8-bit grey widened to 16 has m_Depth 16 against 8 bits allocated, so it reports signed even
    // with pixel representation 0.
    return m_PixelRepresentation == 0 && !widened;
}

// Describes the frame as stored, before any rescale, for the decoders.
FrameLayout CImageDicom::Layout() const
{
    FrameLayout layout;
    layout.columns = m_Width;
    layout.rows = m_Height;
    layout.samples = m_SamplesPerPixel < 1 ? 1 : m_SamplesPerPixel;
    layout.bitsAllocated = m_BitsAllocated;
    layout.isSigned = m_PixelRepresentation != 0;
    layout.planar = m_Planar;
    layout.colours = m_JpegColours == kJpegColoursRGB     ? SampleColours::kRGB
                     : m_JpegColours == kJpegColoursYCbCr ? SampleColours::kYCbCr
                                                          : SampleColours::kUnknown;
    return layout;
}

// A null coded pointer stands for a frame that cannot be decoded and always ends in an exception.
// The length is taken from m_CodedLength, so the caller must set that first, as ReadFrame does.
void CImageDicom::DecodeFrame(FrameDecoder &decoder, int frame, const std::uint8_t *coded, std::uint8_t *output,
                              const char *context, const char *category)
{
    std::string reason;
    if (!coded)
        reason = m_FrameTableProblem.empty() ? "the frame has no fragments" : m_FrameTableProblem;
    else if (!decoder.TakesBitsAllocated(m_BitsAllocated))
        reason = "frames of " + std::to_string(m_BitsAllocated) + " bits allocated are not decoded";
    else
        reason = decoder.Decode(coded, static_cast<std::size_t>(m_CodedLength), Layout(), output);
    if (!reason.empty())
        FrameFailed(decoder, frame, reason, context, category);
}

// Does not return. The number in the message counts from 1 within the data set: data-set frame 4
// is reported as frame 5.
void CImageDicom::FrameFailed(FrameDecoder &decoder, int frame, const std::string &reason, const char *context,
                              const char *category)
{
    ThrowBrondiExceptionStr(context, __LINE__,
                            std::string(m_Path ? m_Path : "") + ": frame " + std::to_string(DataSetFrame(frame) + 1) + ": "
                                + decoder.Name() + ": " + reason,
                            category);
}
