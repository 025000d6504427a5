/*
 * Presents a transfer file as a study by leaving the parsing to a CStfFile, m_Description, and
 * turning its answers into study information and image readers. The description is read by
 * OpenStdyFile, or on demand by GetHead, and m_DescriptionRead records that it succeeded. GetHead
 * then sets m_Images, which FillStdyInfo reports and InitReader checks against, so the head has to
 * be read before either of them is of use.
 */
#include "BrondiTransferStudy.h"

#include <strings.h>

#include "ImageSTF.h"
#include "NumberText.h"

// Takes over the description, its flag and the image count together, so the copy can answer
// without reading the file again.
CBrondiTransferStudy::CBrondiTransferStudy(const CBrondiTransferStudy &other) : CFormatStdy(other)
{
    m_Description.CopyFrom(other.m_Description);
    m_DescriptionRead = other.m_DescriptionRead;
    m_Images = other.m_Images;
}

int CBrondiTransferStudy::OpenStdyFile(const char *path)
{
    if (!path)
        return -1;
    // Image counting is left to GetHead; m_Images does not change here.
    m_DescriptionRead = m_Description.ReadFromFile(path) != FALSE;
    return m_DescriptionRead ? 0 : -1;
}

std::int16_t CBrondiTransferStudy::GetHead()
{
    // Failures are remembered as well: after -1 or -2 the file is not tried again.
    if (m_HeadRead)
        return m_HeadResult;
    std::int16_t result = 0;
    if (!m_DescriptionRead)
        m_DescriptionRead = m_Description.ReadFromFile(m_Path.GetString()) != FALSE;
    if (!m_DescriptionRead) {
        result = -1;
    } else {
        // -1 stands for an unreadable description, -2 for a readable one without a usable image.
        m_Images = m_Description.GetUsableImageCount();
        result = m_Images < 1 ? -2 : 0;
    }
    m_HeadRead = true;
    m_HeadResult = result;
    return result;
}

const char *CBrondiTransferStudy::StudyKind(const char *typeOfData)
{
    static const char *const kKinds[][2] = {{"ax", "Axial"},      {"sag", "Sagittal"},  {"cor", "Coronal"},
                                            {"obl", "Oblique"},   {"sct", "Scout"},     {"ref", "Reference"},
                                            {"prj", "Projection"}, {"mix", "Mixture"}};
    // Case does not matter, so "AX" and "ax" both give "Axial"; a null or unlisted text gives
    // "Unknown".
    for (const auto &kind : kKinds)
        if (typeOfData && strcasecmp(typeOfData, kind[0]) == 0)
            return kind[1];
    return "Unknown";
}

void CBrondiTransferStudy::FillStdyInfo(StudyInfo &info)
{
    const CStfFile &d = m_Description;
    const std::string description = (std::string(d.GetDataDescription().GetString()) + ":"
                                     + d.GetStudyId().GetString() + ":" + d.GetModality().GetString())
                                        .substr(0, 47);
    SetInfoText(info.description, description.c_str());
    SetInfoText(info.patientName, d.GetPatientName().GetString());
    SetInfoText(info.patientId, d.GetPatientId().GetString());
    SetInfoText(info.acquisition, StudyKind(d.GetTypeOfData().GetString()));
    SetInfoText(info.date, d.GetStudyDate().GetString());
    SetInfoText(info.formatText2, d.GetOriginalInstitution().GetString());
    SetInfoText(info.notes, d.GetOriginatingSystem().GetString());
    info.width = d.GetMatrixSize1();
    info.height = d.GetMatrixSize2();
    info.numImages = m_Images;
    info.bitsPerPixel = d.GetBitsPerPixel();
    if (d.GetCompression() == CStfFile::COMPRESSION_JPEG) {
        double stored = 0;
        for (int i = 0; i < d.GetNumEntries(); ++i) {
            const CStfImageEntry &e = d.GetEntry(i);
            stored += static_cast<double>(e.GetValue(1)) - e.GetValue(2) + e.GetValue(3);
        }
        const double raw = static_cast<double>(d.GetMatrixSize1()) * d.GetMatrixSize2() * m_Images
                           * d.GetBytesPerPixel();
        info.compressionRatio = raw != 0 ? static_cast<float>(stored / raw) : 0.0f;
        std::snprintf(info.formatText, sizeof info.formatText, "JPEG %s:1",
                      FormatFixed(info.compressionRatio, 1).c_str());
        info.compressed = 1;
        info.lossy = 1;
    } else {
        info.compressed = info.lossy = 0;
    }
}

const CRuntimeClass *CBrondiTransferStudy::ReaderClass() { return RUNTIME_CLASS(CImageSTF); }

void CBrondiTransferStudy::InitReader(CImage &image, int n)
{
    // The usable count and the number of entries are separate figures, so n has to lie below both
    // before GetEntry is asked.
    if (n < 0 || n >= m_Images || n >= m_Description.GetNumEntries())
        ThrowBrondiException("CBrondiTransferStudy::InitImage", __LINE__,
                             "Asked to create an image object for non existant image", "Sanity check");
    const CStfImageEntry entry = m_Description.GetEntry(n);
    // The cast holds because ReaderClass names CImageSTF as the class to create.
    static_cast<CImageSTF &>(image).ICImageSTF(n, entry, m_Description, m_Path.GetString());
    image.SetOwner(this);
}
