// One DICOM data element as the library's own DICOM code holds it: tag,
// value representation as a small code, value length, and the value as
// text, as a 16- or 32-bit number, or as the address of binary data.
// WriteElement writes it in explicit-VR little-endian form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Value representation codes.  Codes 27 to 33 are only given by the writer.
enum : int {
    DCM_VR_NONE = 0,
    DCM_VR_AE = 1,
    DCM_VR_AS = 2,
    DCM_VR_AT = 3,
    DCM_VR_CS = 4,
    DCM_VR_DA = 5,
    DCM_VR_DS = 6,
    DCM_VR_DT = 7,
    DCM_VR_FD = 8,
    DCM_VR_FL = 9,
    DCM_VR_IS = 10,
    DCM_VR_LO = 11,
    DCM_VR_LT = 12,
    DCM_VR_OB = 13,
    DCM_VR_OW = 14,
    DCM_VR_PN = 15,
    DCM_VR_SH = 16,
    DCM_VR_SL = 17,
    DCM_VR_SQ = 18,
    DCM_VR_SS = 19,
    DCM_VR_ST = 20,
    DCM_VR_TM = 21,
    DCM_VR_UI = 22,
    DCM_VR_UL = 23,
    DCM_VR_OTHER = 24,         // any other dictionary VR
    DCM_VR_US = 25,
    DCM_VR_UT = 26,
    DCM_VR_DATE_NOW = 27,      // a date the writer fills in
    DCM_VR_TIME_NOW = 28,      // a time the writer fills in
    DCM_VR_UN_TEXT = 29,
    DCM_VR_GROUP_LENGTH = 30,  // the writer's group lengths
    DCM_VR_CS_WRITER = 31,
    DCM_VR_PIXEL_DATA = 32,    // the writer writes pixel data itself
    DCM_VR_LIST_END = 33,      // ends the writer's element lists
};

// A raw element as the DICOM file reader hands it over: the tag and the
// value's bytes as read (little endian).
struct DicomRawElement {
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    const unsigned char *value = nullptr;
    std::uint32_t length = 0;  // bytes at value
};

class CDicomElement {
public:
    CDicomElement() = default;
    CDicomElement(std::uint16_t group, std::uint16_t element, std::int32_t length, int vr, std::int32_t number);
    // A length of -1 stands for the text's length; an odd length is raised
    // by one; the text is padded with NULs to the length.
    CDicomElement(std::uint16_t group, std::uint16_t element, std::int32_t length, int vr, const std::string &text);
    CDicomElement(std::uint16_t group, std::uint16_t element, std::int32_t length, int vr, const char *text)
        : CDicomElement(group, element, length, vr, std::string(text ? text : ""))
    {
    }
    // Takes the value representation from DCMTK's data dictionary; a tag it
    // lacks throws "Dictionary lookup failed.".
    explicit CDicomElement(const DicomRawElement &raw);
    CDicomElement(const CDicomElement &other) = default;
    virtual CDicomElement &operator=(const CDicomElement &other);
    virtual ~CDicomElement() = default;

    std::uint16_t GetGroup() const { return m_Group; }
    std::uint16_t GetElement() const { return m_Element; }
    int GetVR() const { return m_VR; }
    void SetVR(int vr) { m_VR = vr; }
    // The value length; -1 is first replaced by the text's length.
    std::int32_t GetLength();

    void SetValue(std::uint16_t number);  // length 2
    void SetValue(std::int16_t number) { SetValue(static_cast<std::uint16_t>(number)); }
    void SetValue(std::uint32_t number);  // length 4
    void SetValue(std::int32_t number) { SetValue(static_cast<std::uint32_t>(number)); }
    // Binary data of OB, OW or AT values that are not 2 or 4 bytes long; the
    // caller keeps it alive until the element is written.
    void SetData(const void *data) { m_pData = data; }
    // The length becomes the text's, raised to even with a NUL.
    void SetText(const std::string &text);
    std::string GetValue() const { return m_Text; }
    std::uint32_t GetNumber() const { return m_Value; }

    // Two letters by the code; empty for code 0.
    std::string GetVRName() const;

    // Writes the element.  Everything is checked before the first byte goes
    // out: a refused element leaves the file as it was.  Returns 0.
    int WriteElement(std::FILE *file);

private:
    std::uint16_t m_Group = 0;
    std::uint16_t m_Element = 0;
    std::int32_t m_Length = 0;
    int m_VR = DCM_VR_NONE;
    std::string m_Text;
    std::uint32_t m_Value = 0;
    const void *m_pData = nullptr;
};
