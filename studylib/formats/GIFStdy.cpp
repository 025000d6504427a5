/*
 * Presents a GIF file as a study of one 8-bit image. Reading the head measures the file and lets a
 * temporary CImageGIF find the picture size; the summary and the real reader then use the stored
 * matrix.
 */
#include "GIFStdy.h"

#include <cerrno>
#include <cstdio>

#include "ImageGIF.h"
#include "ImageBuffers.h"
#include "PictureStudyInfo.h"
#include "StudySaver.h"

// A file that can't be opened or measured throws, while a picture that can't be read or has an
// unsuitable size returns 1.
std::int16_t CGIFStdy::ReadHead()
{
    std::FILE *file = std::fopen(m_Path.GetString(), "rb");
    if (!file)
        ThrowWindowsError("CGIFStdy::GetHead", __LINE__, errno, "Opening image file");
    if (std::fseek(file, 0, SEEK_END) != 0) {
        // fclose may change errno, so the code is saved first.
        const int error = errno;
        std::fclose(file);
        ThrowWindowsError("CGIFStdy::GetHead", __LINE__, error, "Reading image data");
    }
    m_FileBytes = std::ftell(file);
    std::fclose(file);
    if (m_FileBytes < 0)
        ThrowBrondiException("CGIFStdy::GetHead", __LINE__, "Can't get file size", "Reading image data");
    CImageGIF probe;
    probe.ICImageGIF(0, m_Path.GetString(), this, 0, 0);
    GifPicture picture;
    if (probe.Getcinfo(&picture) != 0 || !SizeFits(picture.width, picture.height, 8, 1))
        return 1;
    m_MatrixWidth = picture.width;
    m_MatrixHeight = picture.height;
    m_BitsPerPixel = 8;
    // Widened before multiplying; 640 by 480 gives 307200 bytes, which the summary sets against
    // the file size.
    m_RawSize = static_cast<long long>(picture.width) * picture.height;
    return 0;
}

void CGIFStdy::FillStdyInfo(StudyInfo &info)
{
    NameFromFile(info, m_Path.GetString());
    std::snprintf(info.patientId, sizeof info.patientId, "%dx%d %d bits", m_MatrixWidth, m_MatrixHeight,
                  m_BitsPerPixel);
    FillPictureSummary(info, {1, m_MatrixWidth, m_MatrixHeight, m_BitsPerPixel, false, RatioOf(m_RawSize, m_FileBytes),
                              "GIF"});
}

const CRuntimeClass *CGIFStdy::ReaderClass() { return RUNTIME_CLASS(CImageGIF); }

void CGIFStdy::InitReader(CImage &image, int n)
{
    static_cast<CImageGIF &>(image).ICImageGIF(n, m_Path.GetString(), this, m_MatrixWidth, m_MatrixHeight);
}
