/*
 * Keeps a DICOM element's tag, VR code, length and value, and turns them into explicit-VR
 * little-endian bytes. The constructors and setters fill m_Text, m_Value or m_pData along with
 * m_Length. WriteElement picks the source from KindOf, the length and, for integer strings,
 * whether m_Text is empty. It then builds header and value in memory, checks them against the
 * length and hands them to WriteBytes; only data behind m_pData goes out straight from the
 * caller's memory.
 */
#include "DicomElement.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "BrondiException.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dctagkey.h>

namespace {

const char *const kWriteWhere = "CDicomElement::WriteElement";
const char *const kMakeWhere = "CDicomElement::CDicomElement";
const char *const kDecodeCategory = "Decoding data element for write";
constexpr std::size_t kPiece = 16384;  // binary values go out in pieces of at most this

// The table is indexed by the DCM_VR_ codes, so its order must follow the enum. VRs without a
// value form here, such as AS (2), are named "UN"; the writer's own codes borrow a real name, as
// 30 gives "UL".
const char *VRNameOf(int vr)
{
    static const char *const kNames[] = {
        "",   "AE", "UN", "AT", "CS", "DA", "DS", "UN", "UN", "UN", "IS", "LO", "LT", "OB", "OW", "PN", "SH",
        "UN", "SQ", "UN", "ST", "TM", "UI", "UL", "UN", "US", "UN", "DA", "TM", "UN", "UL", "CS", "OB",
    };
    if (vr < 0 || vr >= static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return "UN";
    return kNames[vr];
}

enum class ValueKind { Refused, Text, UniqueId, Number, Binary };

// Decides by code because names are shared: DCM_VR_PIXEL_DATA is named "OB" yet refused, while
// DCM_VR_UN_TEXT is named "UN" and written as text. A code added to the enum is refused until it
// is listed here.
ValueKind KindOf(int vr)
{
    switch (vr) {
    case DCM_VR_CS: case DCM_VR_DA: case DCM_VR_DS: case DCM_VR_IS: case DCM_VR_LO: case DCM_VR_LT:
    case DCM_VR_PN: case DCM_VR_SH: case DCM_VR_ST: case DCM_VR_TM: case DCM_VR_DATE_NOW:
    case DCM_VR_TIME_NOW: case DCM_VR_UN_TEXT: case DCM_VR_CS_WRITER:
        return ValueKind::Text;
    case DCM_VR_UI:
        return ValueKind::UniqueId;
    case DCM_VR_UL: case DCM_VR_GROUP_LENGTH: case DCM_VR_US:
        return ValueKind::Number;
    case DCM_VR_AT: case DCM_VR_OB: case DCM_VR_OW:
        return ValueKind::Binary;
    default:
        // No VR at all, sequences, the writer's pixel data and list end, and
        // the dictionary VRs the writer has no value form for.
        return ValueKind::Refused;
    }
}

// VRs whose explicit-VR form has two reserved bytes and a 4-byte length.
bool HasLongLength(const std::string &name)
{
    // Of the names a writable code can have, only OB, OW and UN are listed; their header takes 12
    // bytes, the others' 8.
    static const char *const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char *n : kLong)
        if (name == n)
            return true;
    return false;
}

// DCMTK's dictionary-only VRs for ambiguous tags, such as EVR_ox and EVR_xs, have no case and
// become DCM_VR_OTHER, which WriteElement refuses.
int CodeOfDictionaryVR(DcmEVR evr)
{
    switch (evr) {
    case EVR_AE: return DCM_VR_AE;
    case EVR_AS: return DCM_VR_AS;
    case EVR_AT: return DCM_VR_AT;
    case EVR_CS: return DCM_VR_CS;
    case EVR_DA: return DCM_VR_DA;
    case EVR_DS: return DCM_VR_DS;
    case EVR_DT: return DCM_VR_DT;
    case EVR_FL: return DCM_VR_FL;
    case EVR_FD: return DCM_VR_FD;
    case EVR_IS: return DCM_VR_IS;
    case EVR_LO: return DCM_VR_LO;
    case EVR_LT: return DCM_VR_LT;
    case EVR_OB: return DCM_VR_OB;
    case EVR_OW: return DCM_VR_OW;
    case EVR_PN: return DCM_VR_PN;
    case EVR_SH: return DCM_VR_SH;
    case EVR_SL: return DCM_VR_SL;
    case EVR_SQ: return DCM_VR_SQ;
    case EVR_SS: return DCM_VR_SS;
    case EVR_ST: return DCM_VR_ST;
    case EVR_TM: return DCM_VR_TM;
    case EVR_UI: return DCM_VR_UI;
    case EVR_UL: return DCM_VR_UL;
    case EVR_US: return DCM_VR_US;
    case EVR_UT: return DCM_VR_UT;
    default: return DCM_VR_OTHER;
    }
}

// Drops what lies above the requested width: 512 in 2 bytes gives 00 02, 0x12345678 gives 78 56.
void PutLE(std::string &out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

// Absent bytes count as zero: 34 12 with 4 wanted gives 0x1234. With nothing available the pointer
// is not read, so it may be null.
std::uint32_t GetLE(const unsigned char *bytes, std::uint32_t available, int wanted)
{
    std::uint32_t value = 0;
    for (int i = 0; i < wanted && static_cast<std::uint32_t>(i) < available; ++i)
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return value;
}

// Throws unless all bytes are accepted. stdio buffers, so a full disk may only show when the
// caller flushes or closes the file.
void WriteBytes(std::FILE *file, const void *data, std::size_t size, const char *category)
{
    if (size == 0)
        return;
    // fwrite need not set errno, so an old value is cleared first and EIO stands in when none was
    // given.
    errno = 0;
    if (std::fwrite(data, 1, size, file) != size) {
        int error = errno ? errno : EIO;
        CString message;
        message.Format("Error writing dicom element: %s", std::strerror(error));
        ThrowBrondiException(kWriteWhere, __LINE__, message, category);
    }
}

}  // namespace

CDicomElement::CDicomElement(std::uint16_t group, std::uint16_t element, std::int32_t length, int vr,
                             std::int32_t number)
    : m_Group(group), m_Element(element), m_Length(length), m_VR(vr), m_Value(static_cast<std::uint32_t>(number))
{
}

CDicomElement::CDicomElement(std::uint16_t group, std::uint16_t element, std::int32_t length, int vr,
                             const std::string &text)
    : m_Group(group), m_Element(element), m_Length(length), m_VR(vr), m_Text(text)
{
    // One less than the maximum leaves room to raise an odd size to even.
    if (m_Text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 1))
        ThrowBrondiException(kMakeWhere, __LINE__, "Text too long for a data element.", "Parameter check");
    if (m_Length == -1)
        m_Length = static_cast<std::int32_t>(m_Text.size());
    // With length -1, "ABC" becomes 4 bytes with one NUL; with length 5, "AB" is filled up to 6. A
    // text longer than its length is not cut here; WriteElement refuses it if the even sizes
    // differ.
    if (m_Length > 0 && (m_Length & 1)) {
        if (m_Length == std::numeric_limits<std::int32_t>::max())
            ThrowBrondiException(kMakeWhere, __LINE__, "Invalid length for data type", "Parameter check");
        ++m_Length;
        m_Text += '\0';
    }
    if (m_Length > 0 && m_Text.size() < static_cast<std::size_t>(m_Length))
        m_Text.resize(static_cast<std::size_t>(m_Length), '\0');
}

CDicomElement::CDicomElement(const DicomRawElement &raw) : m_Group(raw.group), m_Element(raw.element)
{
    bool found = false;
    DcmEVR evr = EVR_UNKNOWN;
    {
        // The entry belongs to the dictionary, so its VR is copied out under the read lock. The
        // throw for an unknown tag waits until after the unlock, or the dictionary would stay
        // locked.
        const DcmDataDictionary &dictionary = dcmDataDict.rdlock();
        const DcmDictEntry *entry = dictionary.findEntry(DcmTagKey(raw.group, raw.element), nullptr);
        if (entry) {
            found = true;
            evr = entry->getEVR();
        }
        dcmDataDict.rdunlock();
    }
    if (!found)
        ThrowBrondiException(kMakeWhere, __LINE__, "Dictionary lookup failed.",
                             "Can't convert data element to dicom element");
    m_VR = CodeOfDictionaryVR(evr);
    const std::uint32_t available = raw.value ? raw.length : 0;
    switch (m_VR) {
    case DCM_VR_AE: case DCM_VR_AS: case DCM_VR_AT: case DCM_VR_CS: case DCM_VR_DA: case DCM_VR_DS:
    case DCM_VR_DT: case DCM_VR_IS: case DCM_VR_LO: case DCM_VR_LT: case DCM_VR_PN: case DCM_VR_SH:
    case DCM_VR_ST: case DCM_VR_TM: case DCM_VR_UI: case DCM_VR_UT:
        if (available)
            m_Text.assign(reinterpret_cast<const char *>(raw.value), available);
        m_Length = -1;  // the text's length
        break;
    case DCM_VR_SL: case DCM_VR_UL:
        m_Value = GetLE(raw.value, available, 4);
        m_Length = 4;
        break;
    case DCM_VR_SS:
        m_Value = GetLE(raw.value, available, 2);
        m_Length = 2;
        break;
    default:
        m_Length = 0;  // no value is taken
        break;
    }
}

// m_pData is copied as an address, so both elements then share the caller's memory. A new member
// must be added here by hand.
CDicomElement &CDicomElement::operator=(const CDicomElement &other)
{
    if (&other != this) {
        m_Group = other.m_Group;
        m_Element = other.m_Element;
        m_Length = other.m_Length;
        m_VR = other.m_VR;
        m_Text = other.m_Text;
        m_Value = other.m_Value;
        m_pData = other.m_pData;
    }
    return *this;
}

// Stores the resolved length, hence not const. It can be odd for a raw text; WriteElement does the
// rounding.
std::int32_t CDicomElement::GetLength()
{
    if (m_Length == -1)
        m_Length = static_cast<std::int32_t>(m_Text.size());
    return m_Length;
}

// A signed number arrives as its bit pattern, -5 as 65531; length 2 lets WriteElement restore the
// sign for integer strings.
void CDicomElement::SetValue(std::uint16_t number)
{
    m_Value = number;
    m_Length = 2;
}

void CDicomElement::SetValue(std::uint32_t number)
{
    m_Value = number;
    m_Length = 4;
}

void CDicomElement::SetText(const std::string &text)
{
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 1))
        ThrowBrondiException("CDicomElement::SetText", __LINE__, "Text too long for a data element.",
                             "Parameter check");
    m_Text = text;
    m_Length = static_cast<std::int32_t>(m_Text.size());
    if (m_Length & 1) {
        ++m_Length;
        m_Text += '\0';
    }
}

std::string CDicomElement::GetVRName() const { return VRNameOf(m_VR); }

int CDicomElement::WriteElement(std::FILE *file)
{
    // Everything is decided before the first byte is written, so that a
    // refused element leaves the stream as it was.
    const ValueKind kind = KindOf(m_VR);
    if (kind == ValueKind::Refused)
        ThrowBrondiException(kWriteWhere, __LINE__, "Invalid type", "Decoding VR of element");
    if (!file)
        ThrowBrondiException(kWriteWhere, __LINE__, "No file to write to.", "Parameter check");
    const std::int64_t length = GetLength();
    if (length < 0)
        ThrowBrondiException(kWriteWhere, __LINE__, "Invalid length for data type", kDecodeCategory);
    // 64 bits keep the rounding from overflowing: 2147483647 becomes 2147483648.
    const std::int64_t evenLength = length + (length & 1);

    std::string value;                    // the value with its padding, or
    const unsigned char *data = nullptr;  // binary data of length bytes, one zero byte after an odd length
    std::int64_t declared = evenLength;
    const std::int64_t evenText = static_cast<std::int64_t>(m_Text.size() + (m_Text.size() & 1));
    switch (kind) {
    case ValueKind::Text:
        // A number counts only while m_Text is empty, and length 2 or 4 is then its width, not the
        // size of the output: 65531 with length 2 becomes "-5", 100000 with length 4 declares 6
        // bytes.
        if (m_VR == DCM_VR_IS && m_Text.empty() && (length == 2 || length == 4)) {
            // An integer string kept as a number is formatted now; its text
            // gives the length.
            long number = length == 2 ? static_cast<std::int16_t>(m_Value) : static_cast<std::int32_t>(m_Value);
            value = std::to_string(number);
        } else {
            if (evenLength != evenText)
                ThrowBrondiException(kWriteWhere, __LINE__, "Element length does not match its value.",
                                     kDecodeCategory);
            value = m_Text;
        }
        // Raw texts and formatted integers can still be odd here, so "123" gets a blank; the text
        // constructor and SetText have already padded with a NUL.
        if (value.size() & 1)
            value += ' ';
        declared = static_cast<std::int64_t>(value.size());
        break;
    case ValueKind::UniqueId:
        if (evenLength != evenText)
            ThrowBrondiException(kWriteWhere, __LINE__, "Element length does not match its value.", kDecodeCategory);
        // A trailing blank gives way to the NUL padding of unique identifiers.
        value = m_Text;
        // At most one blank is removed. The length is taken anew from the result, since a raw
        // "1.23 " of 5 bytes shrinks to 4.
        if (!value.empty() && value.back() == ' ')
            value.pop_back();
        if (value.size() & 1)
            value += '\0';
        declared = static_cast<std::int64_t>(value.size());
        break;
    case ValueKind::Number:
        // The code sets the width, so the length must agree: 2 for US, 4 for UL and group lengths.
        PutLE(value, m_Value, m_VR == DCM_VR_US ? 2 : 4);
        if (static_cast<std::int64_t>(value.size()) != declared)
            ThrowBrondiException(kWriteWhere, __LINE__, "Element length does not match its value.", kDecodeCategory);
        break;
    case ValueKind::Binary:
        // Lengths 2 and 4 come from m_Value even after SetData; other lengths need that many bytes
        // at m_pData. Length 0 writes the header alone.
        if (length == 2 || length == 4) {
            PutLE(value, m_Value, static_cast<int>(length));
        } else if (length > 0) {
            data = static_cast<const unsigned char *>(m_pData);
            if (!data)
                ThrowBrondiException(kWriteWhere, __LINE__, "No data for the element's value.", kDecodeCategory);
        }
        break;
    case ValueKind::Refused:
        break;
    }

    // For US, tag (0028,0010) and value 512 the output is 28 00 10 00, the letters US, 02 00, then
    // 00 02.
    const std::string name = GetVRName();
    std::string header;
    PutLE(header, m_Group, 2);
    PutLE(header, m_Element, 2);
    header += name;
    if (HasLongLength(name)) {
        // 0xFFFFFFFF is kept out because DICOM uses it for an undefined length.
        if (declared > 0xFFFFFFFEll)
            ThrowBrondiException(kWriteWhere, __LINE__, "Invalid length for data type", kDecodeCategory);
        PutLE(header, 0, 2);
        PutLE(header, static_cast<std::uint32_t>(declared), 4);
    } else {
        // The length field has 16 bits; as declared is even, 65534 is the largest that passes.
        if (declared > 65535)
            ThrowBrondiException(kWriteWhere, __LINE__, "Invalid length for data type", kDecodeCategory);
        PutLE(header, static_cast<std::uint32_t>(declared), 2);
    }

    const char *category = m_VR == DCM_VR_OB ? "File write of element" : "File write";
    WriteBytes(file, header.data(), header.size(), category);
    if (data) {
        // 40000 bytes go out as 16384, 16384 and 7232. The loop runs to length, not declared,
        // because the caller's memory does not hold the pad byte.
        for (std::int64_t done = 0; done < length;) {
            std::size_t piece = static_cast<std::size_t>(length - done) < kPiece ? static_cast<std::size_t>(length - done)
                                                                                 : kPiece;
            WriteBytes(file, data + done, piece, category);
            done += static_cast<std::int64_t>(piece);
        }
        if (length & 1)
            WriteBytes(file, "", 1, category);
    } else {
        WriteBytes(file, value.data(), value.size(), category);
    }
    return 0;
}
