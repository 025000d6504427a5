/*
 * Presents a JPEG file as a study of one image. ReadHead measures the file and lets a temporary
 * CImageJPEG take the picture's size and depth from its header; the summary and the real reader
 * then work from the members it sets.
 */
#include "JPEGStdy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "ImageJPEG.h"
#include "ImageBuffers.h"
#include "PictureStudyInfo.h"
#include "StudySaver.h"

int CJPEGStdy::ProbeSignature(CFile &)
{
    CloseStdyFile();
    return GetHead();
}

std::int16_t CJPEGStdy::ReadHead()
{
    m_FileDate = FileDateText(m_Path.GetString());
    std::FILE *file = std::fopen(m_Path.GetString(), "rb");
    if (!file)
        ThrowWindowsError("CJPEGStdy::GetHead", __LINE__, errno, "reading image info");
    std::fseek(file, 0, SEEK_END);
    m_FileBytes = std::ftell(file);
    std::fclose(file);
    // Refuses oversized and empty files, and a failed ftell (-1), before the decoder is asked.
    if (m_FileBytes > kMaxFileSize || m_FileBytes <= 0)
        return 1;
    CImageJPEG probe;
    probe.ICImageJPEG(0, m_Path.GetString(), this, 0, 0, 0);
    JpegHeaderInfo header;
    if (probe.Getcinfo(&header) != 0)
        return 1;
    // One 12-bit component is held in 16 bits; three give 36 and stay so.
    int bits = header.components * header.precision;
    if (bits == 12)
        bits = 16;
    // The depth is rounded up to whole bytes for this check: 36 becomes 40.
    if (!SizeFits(header.width, header.height, (bits + 7) / 8 * 8, 1))
        return 1;
    m_MatrixWidth = header.width;
    m_MatrixHeight = header.height;
    m_BitsPerPixel = bits;
    // Widened before multiplying, so a large picture cannot overflow an int. A 512 x 512 picture
    // at 8 bits gives 262144 bytes, which the summary compares with the file size.
    m_RawSize = static_cast<long long>(header.width) * header.height * bits / 8;
    return 0;
}

int CJPEGStdy::GetPhotometric()
{
    if (m_BitsPerPixel == 0)
        GetHead();
    switch (m_BitsPerPixel) {
    case 8:
    case 12:
    case 16: return 1;
    case 24:
    case 36: return 2;
    default: return -1;
    }
}

void CJPEGStdy::FillStdyInfo(StudyInfo &info)
{
    // A saver that already has a patient name suppresses the file-based name and the "512x512"
    // style id.
    if (!(m_Saver && !m_Saver->m_strPatientName.IsEmpty())) {
        NameFromFile(info, m_Path.GetString());
        std::snprintf(info.patientId, sizeof info.patientId, "%dx%d", m_MatrixWidth, m_MatrixHeight);
    }
    SetInfoText(info.date, m_FileDate.c_str());
    FillPictureSummary(info, {1, m_MatrixWidth, m_MatrixHeight, m_BitsPerPixel, true, RatioOf(m_RawSize, m_FileBytes),
                              "JPEG"});
}

const CRuntimeClass *CJPEGStdy::ReaderClass() { return RUNTIME_CLASS(CImageJPEG); }

void CJPEGStdy::InitReader(CImage &image, int n)
{
    static_cast<CImageJPEG &>(image).ICImageJPEG(n, m_Path.GetString(), this, m_MatrixWidth, m_MatrixHeight,
                                                 m_BitsPerPixel);
}
