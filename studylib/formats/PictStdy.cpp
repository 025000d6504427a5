/*
 * Recognises a PICT picture from the 14 bytes at offset 512 and presents the file as one 8-bit
 * image. ProbeSignature fills the bounds, the version words and the matrix size. FillStdyInfo and
 * InitReader pass that size on to the summary and to the CImagePict reader, so both need a header
 * that has been read.
 */
#include "PictStdy.h"

#include "ImagePict.h"
#include "ImageBuffers.h"
#include "PictureStudyInfo.h"
#include "StudySaver.h"

int CPictStdy::ProbeSignature(CFile &file)
{
    if (file.GetLength() <= 599)
        return 6;
    std::uint8_t head[14];
    file.Seek(512, CFile::begin);
    if (file.Read(head, sizeof head) < sizeof head)
        return 5;
    // Joins two bytes, high byte first, and keeps the sign because bounds may be negative: FF F0
    // gives -16, so a left of -16 and a right of 240 make a width of 256.
    const auto word = [&](int at) { return static_cast<std::int16_t>(head[at] << 8 | head[at + 1]); };
    m_Top = word(2);
    m_Left = word(4);
    m_Bottom = word(6);
    m_Right = word(8);
    m_VersionOp = static_cast<std::uint16_t>(word(10));
    m_Version = static_cast<std::uint16_t>(word(12));
    const int width = m_Right - m_Left, height = m_Bottom - m_Top;
    int result = 0;
    if (width < 16 || width > 2048)
        result = 3;
    else if (m_Version != 0x02FF)
        result = 2;
    else if (m_VersionOp != 0x0011)
        result = 1;
    // Tested apart from the chain above, so a bad height replaces an earlier code with 4. The size
    // is stored below whatever the result.
    if (height < 16 || height > 2048)
        result = 4;
    m_MatrixWidth = width;
    m_MatrixHeight = height;
    m_BitsPerPixel = 8;
    return result;
}

std::int16_t CPictStdy::ReadHead()
{
    try {
        return OpenStdyFile(m_Path.GetString()) == 0 ? 0 : 2;
    } catch (CException *e) {
        e->Delete();
        return 5;
    }
}

void CPictStdy::FillStdyInfo(StudyInfo &info)
{
    NameFromFile(info, m_Path.GetString());
    std::snprintf(info.patientId, sizeof info.patientId, "%dx%d", m_MatrixWidth, m_MatrixHeight);
    info.width = m_MatrixWidth;
    info.height = m_MatrixHeight;
    info.bitsPerPixel = 8;
    info.numImages = info.numFiles > 1 ? info.numFiles : 1;
}

const CRuntimeClass *CPictStdy::ReaderClass() { return RUNTIME_CLASS(CImagePict); }

void CPictStdy::InitReader(CImage &image, int n)
{
    auto &pict = static_cast<CImagePict &>(image);
    pict.ICImagePict(n, m_Path.GetString(), m_MatrixWidth, m_MatrixHeight, m_BitsPerPixel, m_BigEndianFile);
    pict.SetOwner(this);
}
