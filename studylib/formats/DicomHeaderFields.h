// The header values a DICOM file is written with: 40 texts filled from the
// source study (FillHeaderFields) or by the converter program.
#pragma once

#include <string>

class CPtStdy;

class DicomHeaderFields {
public:
    static constexpr int kCount = 40;
    DicomHeaderFields() = default;
    ~DicomHeaderFields() = default;
    void Clear();
    void FillHeaderFields(CPtStdy *source);
    std::string m_Fields[kCount];
};
