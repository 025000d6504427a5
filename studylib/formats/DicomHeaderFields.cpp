/*
 * Fills a table of header texts from a study, by fixed index, ready for writing a DICOM file. The
 * common answers of CPtStdy come first and serve a source of whatever format; a DICOM source then
 * adds the texts that CDicomStdy alone keeps. Indexes not set here keep what they held, so Clear
 * has to come first when the table is reused.
 */
#include "DicomHeaderFields.h"

#include <cstring>

#include "DicomStdy.h"
#include "NumberText.h"

void DicomHeaderFields::Clear()
{
    for (std::string &f : m_Fields)
        f.clear();
}

void DicomHeaderFields::FillHeaderFields(CPtStdy *source)
{
    if (!source)
        return;
    StudyInfo info;
    source->GetStdyInfo(&info);
    // Stays null for other formats, which skips the last block.
    auto *dicom = std::strcmp(info.typeCode, "dicm") == 0 ? dynamic_cast<CDicomStdy *>(source) : nullptr;
    const bool arc180 = source->IsArc180();
    // At least 1, so the division below is defined: a half turn of 60 images gives "3.0000".
    const int images = info.numImages > 0 ? info.numImages : 1;
    m_Fields[1] = FormatFixed((arc180 ? 180.0 : 360.0) / images, 4);
    m_Fields[11] = source->GetModality().GetString();
    m_Fields[12] = source->GetPatientPosition() == 1 ? "HFS" : "FFS";
    m_Fields[14] = info.patientName;
    m_Fields[15] = info.patientId;
    float x = 0, y = 0, z = 0;
    source->GetVoxelSize(&x, &y, &z);
    m_Fields[16] = FormatFixed(x, 3);
    const std::string pharmaceutical = source->GetRadiopharmaceutical().GetString();
    // The radionuclide stands in when no radiopharmaceutical is named.
    m_Fields[18] = pharmaceutical.empty() ? source->GetRadionuclide().GetString() : pharmaceutical;
    m_Fields[20] = source->IsClockwise() ? "CW" : "CCW";
    m_Fields[21] = arc180 ? "180" : "360";
    m_Fields[28] = std::string(1, source->GetPatientSex());
    m_Fields[29] = FormatFixed(z, 3);
    m_Fields[31] = FormatFixed(source->GetStartAngle(), 3);
    m_Fields[33] = info.date;
    m_Fields[34] = info.description;
    if (dicom) {
        m_Fields[0] = dicom->m_AccessionNumber;
        m_Fields[5] = dicom->m_ImageOrientationText;
        m_Fields[10] = dicom->m_Manufacturer;
        m_Fields[13] = dicom->m_PatientPosition;
        m_Fields[27] = dicom->m_SeriesUID;
        m_Fields[30] = dicom->m_SOPInstanceUID;
        m_Fields[32] = dicom->m_ImageType;
        m_Fields[37] = dicom->m_StudyUID;
    }
}
