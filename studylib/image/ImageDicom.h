// The image reader of a DICOM study: one image with one frame per time slot,
// read from the study's file (or an auxiliary file of the study).  Native
// pixel data is read at the data offset plus the time slot's stride; coded
// data (one or more fragments per frame) goes through its decoder.  Colour
// data (interleaved or planar RGB, palette colour) comes out as interleaved RGB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DicomPalette.h"
#include "FrameDecoder.h"
#include "FramesAhead.h"
#include "Image.h"
#include "PixelCoding.h"
#include "PtStdy.h"
#include "jpeglibs.h"

class CFDS;
class InflatedDataSet;

class CImageDicom : public CImage {
    DECLARE_DYNCREATE(CImageDicom)
public:
    using Fragments = std::vector<CPtStdy::Piece>;

    CImageDicom();
    ~CImageDicom() override;

    // Called by the study; the study sets itself as owner afterwards.
    // Coded data needs its fragments per time slot (SetCodedFrames).
    int ICImageDicom(int index, CFDS *file, int columns, int rows, int bitsAllocated, std::int16_t byteOrder,
                     PixelCoding coding, int dataOffset, int dataLength, int stride, int timeSlots, double intercept,
                     double slope, int samples, CDicomPalette *palette, int pixelRepresentation, bool planar);
    // The coded fragments of each time slot (frame) of this image.
    void SetCodedFrames(std::vector<Fragments> frames) { m_CodedFrames = std::move(frames); }
    // The data set's number of each of this image's frames, and why its frame
    // table is refused (empty: it is not); both go into the message of a
    // frame that fails to decode.
    void SetFrameNames(std::vector<int> dataSetFrames, std::string tableProblem)
    {
        m_DataSetFrames = std::move(dataSetFrames);
        m_FrameTableProblem = std::move(tableProblem);
    }
    // Native data: where the pixel data end in the file; a frame reaching
    // past it fails to load (the data set holds fewer frames than it says).
    void SetDataEnd(long long end) { m_DataEnd = end; }
    // JPEG data: the colours the data set's Photometric Interpretation gives a
    // colour stream that does not say them itself (FrameLayout::colours).
    void SetJpegColours(JpegColours colours) { m_JpegColours = colours; }
    // The coded frames of the data set, shared with its other images: a
    // decoder that takes frames in batches decodes the next ones ahead.
    void SetFramesAhead(std::shared_ptr<FramesAhead> ahead) { m_Ahead = std::move(ahead); }
    // A deflated data set: offsets are in its inflated bytes, read from here.
    void SetInflatedDataSet(std::shared_ptr<InflatedDataSet> data) { m_Inflated = std::move(data); }

    // Loads as CImage does, then applies the rescale slope and intercept once
    // per load (which may widen the pixels).
    void *GetImage(std::int16_t frame) override;
    // One frame as stored, not rescaled.
    void GetRawImage(int frame, void *destination) override;
    std::uint8_t *GetImageRGB(int frame) override;
    bool IsColor() override;
    bool IsUnsigned() override;

    // One coded frame through its coding's FrameDecoder (codecs/CodecTable.cpp):
    // throws naming the file, the frame and the codec's reason.
    void DecodeFrame(FrameDecoder &decoder, int frame, const std::uint8_t *coded, std::uint8_t *output,
                     const char *context, const char *category);

    std::int16_t m_ByteOrder = 0;
    int m_Coded = 0;
    int m_CodedLength = 0;
    PixelCoding m_Coding = kCodingNone;
    int m_Stride = 0;
    double m_Intercept = 0;
    double m_Slope = 1;
    CDicomPalette *m_Palette = nullptr;  // the study's
    int m_PixelRepresentation = 0;

private:
    // Bytes of one frame as stored (all samples, bits allocated).
    long long DataFrameBytes() const;
    // Reads frame `frame` as stored into `out` (DataFrameBytes bytes): native
    // bytes in machine order, or the decoded frame.  Leaves the file closed.
    void ReadFrame(int frame, std::uint8_t *out, const char *context, const char *category);
    // Reads a frame's coded bytes from the open file: 0 when it did, else
    // why not (as ReadCodedFrame throws it; `error` an errno).
    int ReadCodedBytes(const Fragments &pieces, std::vector<std::uint8_t> &coded, int &error);
    std::vector<std::uint8_t> ReadCodedFrame(int frame, const char *context, const char *category);
    // The data-set frame of this image's frame `frame`.
    int DataSetFrame(int frame) const;
    // Decodes frame `frame` (read as `coded`) into `out` and, in the same
    // call, the whole coded frames a load asks next (this image's next
    // frames, or the next images' of a one-frame image) into m_Ahead;
    // throws as DecodeFrame when frame `frame` fails.
    void DecodeAhead(FrameDecoder &decoder, std::size_t perCall, int frame, std::vector<std::uint8_t> coded,
                     std::uint8_t *out, const char *context, const char *category);
    FrameLayout Layout() const;
    [[noreturn]] void FrameFailed(FrameDecoder &decoder, int frame, const std::string &reason, const char *context,
                                  const char *category);
    void CloseFile();

    int m_BitsAllocated = 0;
    int m_StoredFrameSize = 0;
    long long m_DataEnd = 0;  // 0: not known
    bool m_Planar = false;
    JpegColours m_JpegColours = kJpegColoursUnknown;
    std::vector<Fragments> m_CodedFrames;
    std::vector<int> m_DataSetFrames;
    std::string m_FrameTableProblem;
    std::shared_ptr<InflatedDataSet> m_Inflated;
    std::shared_ptr<FramesAhead> m_Ahead;  // the study's; null: no frame decoded ahead
};
