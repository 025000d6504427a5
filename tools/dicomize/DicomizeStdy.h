// The converter's DICOM study: the library's DICOM study written from the
// spec file's header texts, every image one frame of a Secondary Capture
// object (multi-frame when there is more than one image).
#pragma once

#include <string>

#include "DicomHeaderFields.h"
#include "DicomStdy.h"

class CDicomizeStdy : public CDicomStdy {
public:
    // Writes the study to prefix + name (no name: the study UID and ".dcm").
    // Returns 0, or 102 when the file could not be written (reason in
    // m_WriteError).  Refused data throws CBrondiException.
    int NewDCMFile(DicomHeaderFields header, bool compress, const std::string &prefix, const std::string &name,
                   const std::string &kind);
    void FillUidsAndImageType(DicomHeaderFields header);

    std::string m_InstanceUID;
    std::string m_WriteError;
};
