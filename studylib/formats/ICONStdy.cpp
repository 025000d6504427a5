/*
 * Reads ACR-NEMA files as a stream of tagged elements and turns them into a study whose images are
 * found through a list of file positions. The probe checks the opening elements; the full pass
 * then hands each element to UseElement, and the matrix, image size, slot count and image count
 * are settled only after the stream ends. InitReader later works out which positions belong to an
 * image, one for each time slot, by a rule that depends on the acquisition type.
 */
#include "ICONStdy.h"

#include <algorithm>
#include <memory>
#include <strings.h>

#include "ImageBuffers.h"
#include "ImageICON.h"

namespace {

bool IsOneOf(int value, std::initializer_list<int> values)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Both ends of a range are included, so {65, 65} stands for the single value 65.
bool InRanges(int value, std::initializer_list<std::pair<int, int>> ranges)
{
    for (const auto &r : ranges)
        if (value >= r.first && value <= r.second)
            return true;
    return false;
}

// Limits both the stored list and the count a file may claim to 1048576, so a damaged file can't
// make them grow without bound.
constexpr int kMaxPointers = 1 << 20;
}  // namespace

// In group 0x0008 elements above 0x4000 are refused; for the other listed groups the element
// number doesn't matter.
bool CICONStdy::AcceptedElement(int group, int element)
{
    if (group == 0x0008)
        return element <= 0x4000;
    return IsOneOf(group, {0x0009, 0x0010, 0x0011, 0x0018, 0x0019, 0x0020, 0x0021, 0x0028, 0x0031, 0x0041, 0x0051,
                           0x0053, 0x0055, 0x0057, 0x4000, 0x5001, 0x6000, 0x7001, 0x7003, 0x7005, 0x7FE0, 0x7FE1,
                           0x7FE3, 0xFFFF});
}

int CICONStdy::ProbeSignature(CFile &)
{
    CloseStdyFile();
    CElementFile f(std::fopen(m_Path.GetString(), "rb"));
    if (!f)
        return -1;
    CElementStream stream(f.get(), false);
    CElementRecord e;
    bool recognised = false;
    // All 25 elements must be readable and accepted, so a file with fewer is refused. The ACR-NEMA
    // code may stand anywhere among them, in upper or lower case.
    for (int i = 0; i < 25; ++i) {
        if (stream.Next(e) != CElementStream::kRead || !AcceptedElement(e.group, e.element))
            return -1;
        if (e.group == 0x0008 && e.element == 0x0010) {
            const std::string code = e.Text(255);
            recognised = recognised || strcasecmp(code.c_str(), "acr-nema 2.0") == 0
                         || strcasecmp(code.c_str(), "acr-nema 1.0") == 0;
        }
    }
    if (!recognised)
        return -1;
    // ReadElements seeks to this offset, so an accepted file is read from its first byte.
    m_StartOffset = 0;
    return 0;
}

// The query methods further down call this before they use a field, so callers needn't read the
// head themselves.
std::int16_t CICONStdy::GetHead() { return ReadElementHeadOnce(*this); }

// Returns 0 on success, 3 when the file can't be opened or positioned, 5 when no images remain,
// and 6 for an acquisition type, matrix or depth that isn't handled.
std::int16_t CICONStdy::ReadElements()
{
    CElementFile f(std::fopen(m_Path.GetString(), "rb"));
    if (!f || std::fseek(f.get(), static_cast<long>(m_StartOffset), SEEK_SET) != 0)
        return 3;
    // The pass appends to the list and counts from it, so results of an earlier pass must go
    // first.
    m_Pointers.clear();
    m_PointerCount = 0;
    m_PointerCountGiven = false;
    CElementStream stream(f.get(), false);
    CElementRecord e;
    while (stream.Next(e) == CElementStream::kRead)
        UseElement(e);
    // When rows and columns are both below 50, a larger m_Dimensions is taken as the side of a
    // square matrix: 0, 0 and 64 give 64 by 64.
    if (m_Rows < 50 && m_Columns < 50 && m_Dimensions > 50)
        m_Rows = m_Columns = m_Dimensions;
    m_BitsPerPixel = std::max(m_BitsAllocated, m_BitsStored);
    m_ImageSize = static_cast<long long>(m_Rows) * m_Columns * m_BitsPerPixel / 8;
    // Sizes are filled in here because the pointers are stored with size 0 while the matrix and
    // depth may still change.
    for (Pointer &p : m_Pointers)
        p.size = static_cast<std::int32_t>(std::min<long long>(m_ImageSize, INT32_MAX));
    const int type = m_AcquisitionType;
    // These types have one slot whatever the file says, the next set keeps the file's count with a
    // minimum of 1, and others, such as 7 or 14, are refused.
    if (InRanges(type, {{1, 4}, {8, 13}, {20, 25}, {48, 50}}))
        m_NumTimeSlots = 1;
    else if (InRanges(type, {{5, 6}, {16, 19}, {65, 65}}))
        m_NumTimeSlots = std::max(m_NumTimeSlots, 1);
    else
        return 6;
    // Turns the number of pointers into images per slot, counting an extra slot if there is one:
    // 144 pointers with 8 slots and an extra one give 144 / 9 = 16.
    if (m_NumTimeSlots > 1)
        m_PointerCount /= m_NumTimeSlots + (m_ExtraSlot > 0 ? 1 : 0);
    if (m_PointerCount < 1)
        return 5;
    if (!SizeFits(m_Columns, m_Rows, m_BitsPerPixel, m_NumTimeSlots) || (m_BitsPerPixel != 8 && m_BitsPerPixel != 16
                                                                        && m_BitsPerPixel != 32))
        return 6;
    m_MatrixWidth = m_Columns;
    m_MatrixHeight = m_Rows;
    return 0;
}

// Stores one element's value in its field. Group 0x7FE3 is handled first because its elements are
// matched by bit pattern, which a switch on the full tag can't do; tags that match nothing are
// ignored.
void CICONStdy::UseElement(const CElementRecord &e)
{
    const std::uint32_t tag = static_cast<std::uint32_t>(e.group) << 16 | e.element;
    // Leaves the field as it was when the file says "UNKNOWN", in any case.
    auto keepUnlessUnknown = [&e](std::string &field, size_t size) {
        const std::string text = e.Text(size);
        if (strcasecmp(text.c_str(), "UNKNOWN") != 0)
            field = text;
    };
    if (e.group == 0x7FE3 && e.element > 0x1000) {
        // Elements whose low six bits are set, such as 0x103F and 0x107F, carry pixel data; only
        // the position of the value is kept.
        if ((e.element & 0x3F) == 0x3F) {
            if (m_Pointers.size() < static_cast<size_t>(kMaxPointers)) {
                m_Pointers.push_back({e.valuePosition, 0});
                // The running count serves only until the file states its own in element 0x1001,
                // which then stands.
                if (!m_PointerCountGiven)
                    m_PointerCount = static_cast<int>(m_Pointers.size());
            }
            return;
        }
        if (e.element == 0x1001) {
            m_PointerCount = static_cast<int>(std::min<std::uint32_t>(e.U32(), kMaxPointers));
            m_PointerCountGiven = true;
            return;
        }
        // The maximum can come from 0x1003 or from elements such as 0x1015 and 0x1055; the largest
        // one seen is kept.
        if (e.element == 0x1003 || (e.element & 0x3F) == 0x15) {
            m_MaxPixelValue = std::max(m_MaxPixelValue, static_cast<std::int32_t>(e.U32()));
            return;
        }
    }
    switch (tag) {
    case 0x00080020:
        // An empty date doesn't wipe out one read earlier.
        if (!e.Text(11).empty())
            m_StudyDate = e.Text(11);
        break;
    case 0x00080030: m_StudyTime = e.Text(4); break;
    case 0x00080040: m_DataSetType = e.Text(15); break;
    case 0x00080041: m_DataSetSubtype = e.Text(15); break;
    case 0x00080060: m_ModalityText = e.Text(15); break;
    case 0x00080070: m_Manufacturer = e.Text(15); break;
    case 0x00080080: keepUnlessUnknown(m_Institution, 15); break;
    case 0x00080090: keepUnlessUnknown(m_ReferringPhysician, 15); break;
    case 0x00081030:
        m_StudyDescription = e.Text(255);
        if (strcasecmp(m_StudyDescription.c_str(), "unknown") == 0)
            m_StudyDescription.clear();
        break;
    case 0x00091080: m_PrivateId = e.Text(31); break;
    case 0x00100010: m_PatientName = e.Text(31); break;
    case 0x00100020: m_PatientId = e.Text(31); break;
    case 0x00100040: {
        const std::string text = e.Text(31);
        // Starts from 'U', so a missing or unexpected text leaves that; otherwise the first letter
        // decides, and "male" gives 'M'.
        m_Sex = 'U';
        if (!text.empty() && strcasecmp(text.c_str(), "UNKNOWN") != 0) {
            const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
            if (c == 'M' || c == 'F')
                m_Sex = c;
        }
        break;
    }
    case 0x00180015: m_BodyPart = e.Text(31); break;
    case 0x00180030: m_Radionuclide = e.Text(255); break;
    case 0x0019100F: m_AcquisitionType = static_cast<int>(e.U32()); break;
    case 0x00191016: m_Interleave = e.U16(); break;
    case 0x00191080: m_NumTimeSlots = e.U16(); break;
    case 0x00200010: m_StudyId = e.Text(255); break;
    case 0x00200020: m_PatientOrientation = e.Text(31); break;
    case 0x00201002: m_ImagesInAcquisition = static_cast<int>(e.LastNumber()); break;
    case 0x00204000: m_ImageComments = e.Text(31); break;
    case 0x00280005: m_Dimensions = e.U16(); break;
    case 0x00280008: m_Frames = static_cast<int>(e.LastNumber()); break;
    case 0x00280010: m_Rows = e.U16(); break;
    case 0x00280011: m_Columns = e.U16(); break;
    case 0x00280030: {
        float values[2];
        const int n = e.Reals(values);
        // A single value serves for both directions; any other count than 1 or 2 leaves the
        // spacing unchanged.
        if (n == 1)
            m_PixelSpacing[0] = m_PixelSpacing[1] = values[0];
        else if (n == 2)
            m_PixelSpacing[0] = values[0], m_PixelSpacing[1] = values[1];
        break;
    }
    case 0x00280100: m_BitsAllocated = e.U16(); break;
    case 0x00280101: m_BitsStored = e.U16(); break;
    case 0x00280102: m_HighBit = e.U16(); break;
    case 0x00280103: m_PixelRepresentation = e.U16(); break;
    case 0x00281040: m_IntensityRelationship = e.Text(31); break;
    case 0x00281050: m_WindowCentre = static_cast<int>(e.LastNumber()); break;
    case 0x00281051: m_WindowWidth = static_cast<int>(e.LastNumber()); break;
    case 0x00311001: m_PrivateLabel = e.Text(31); break;
    case 0x00311002: m_DetectorCode = e.U16(); break;
    // Read as signed, so 0xFFFF becomes -1 and fails the tests for an extra slot.
    case 0x0031101C: case 0x0051101C: m_ExtraSlot = static_cast<std::int16_t>(e.U16()); break;
    default: break;
    }
}

void CICONStdy::FillStdyInfo(StudyInfo &info)
{
    SetInfoText(info.patientName, NameWithBlanks(m_PatientName).c_str());
    SetInfoText(info.patientId, m_PatientId.c_str());
    std::string description;
    for (const std::string *text : {&m_StudyId, &m_DataSetType, &m_DataSetSubtype, &m_BodyPart, &m_ModalityText}) {
        description += *text;
        if (!text->empty())
            description += ":";
    }
    description += m_PrivateId + m_PatientOrientation;
    SetInfoText(info.description, description.substr(0, 127).c_str(), 32);
    std::string date = m_StudyDate;
    // Dropping the dots turns "1998.03.07" into "19980307".
    date.erase(std::remove(date.begin(), date.end(), '.'), date.end());
    SetInfoText(info.date, date.c_str());
    SetInfoText(info.formatText, m_Manufacturer.c_str());
    SetInfoText(info.formatText2, m_Institution.c_str());
    info.width = m_Columns;
    info.height = m_Rows;
    info.numImages = m_PointerCount;
    info.numTimeSlots = GetNumTimeSlots();
    info.bitsPerPixel = m_BitsPerPixel;
    // info.numFiles is read, not set, here, so it must be filled beforehand; with several files
    // their number replaces the pointer count.
    if (info.numFiles > 1)
        info.numImages = info.numFiles;
}

const CRuntimeClass *CICONStdy::ReaderClass() { return RUNTIME_CLASS(CImageICON); }

void CICONStdy::InitReader(CImage &image, int n)
{
    const char *context = "CICONStdy::InitImage";
    if (!GetFDSList())
        ThrowBrondiException(context, __LINE__, "Study has no file list", "Sanity check");
    const int pointers = static_cast<int>(m_Pointers.size());
    if (n < 0 || n >= m_PointerCount || n >= pointers)
        ThrowBrondiException(context, __LINE__, "Asked to create an image object for non existant image",
                             "Sanity checking");
    const int slots = GetNumTimeSlots();
    const int total = m_PointerCount;
    // This leaves types 5, 6, 8, 9, 20 and 25, whose pointers are ordered differently from the
    // rest.
    const bool projections = IsTomo() && !IsRecon();
    int first = n;
    if (projections) {
        const int detectors = m_DetectorCode == 6 ? 3 : m_DetectorCode == 2 ? 2 : 1;
        // Also guards the division below: total is at least 1 here, because n has passed the range
        // check.
        if (m_Interleave <= 0 || m_Interleave > total)
            m_Interleave = total;
        // Undoes the interleaving of the detectors. With 2 detectors, 120 images and an interleave
        // of 60, images 0, 1 and 59 map to 0, 2 and 118, and image 60 maps to (120 + 1) % 120 = 1.
        first = static_cast<int>((static_cast<long long>(n) * detectors + n / m_Interleave) % total);
        // The slots of a projection lie side by side, so the step includes the extra slot: with 8
        // slots and an extra one, position 3 starts at 27, uses 27 to 34 and passes over 35.
        if (slots > 1)
            first *= slots + (m_ExtraSlot >= 1 ? 1 : 0);
    }
    std::vector<std::int32_t> offsets, sizes;
    for (int i = 0; i < slots; ++i) {
        // For other types each slot holds a full run of images: with 16 images, image 2 uses
        // pointers 2, 18, 34 and so on.
        const long long index = projections ? static_cast<long long>(first) + i
                                            : static_cast<long long>(first) + static_cast<long long>(i) * total;
        // Every slot's pointer must be one the file holds.
        if (index >= pointers || m_Pointers[static_cast<size_t>(index)].position > INT32_MAX)
            ThrowBrondiException(context, __LINE__, "Asked to create an image object for non existant image",
                                 "Sanity checking");
        offsets.push_back(static_cast<std::int32_t>(m_Pointers[static_cast<size_t>(index)].position));
        sizes.push_back(m_Pointers[static_cast<size_t>(index)].size);
    }
    static_cast<CImageICON &>(image).ICImageICON(n, GetFDSList()->GetAt(0)->m_Path.c_str(), m_Columns, m_Rows,
                                                 m_BitsPerPixel, m_BigEndian, offsets, sizes);
    image.SetOwner(this);
}

// The first 'F' or 'H' decides, so "HF" gives 1 and "FH" gives 2; with neither letter the result
// is 0.
int CICONStdy::GetPatientPosition()
{
    GetHead();
    for (char c : m_PatientOrientation) {
        if (c == 'F')
            return 2;
        if (c == 'H')
            return 1;
    }
    return 0;
}

// Either pointer may be null. Unless both spacings are positive, both results are 0, so a caller
// never gets half a size.
void CICONStdy::GetPixelSize(float *x, float *y)
{
    GetHead();
    const bool both = m_PixelSpacing[0] > 0 && m_PixelSpacing[1] > 0;
    if (x)
        *x = both ? m_PixelSpacing[0] : 0;
    if (y)
        *y = both ? m_PixelSpacing[1] : 0;
}

bool CICONStdy::IsTomo()
{
    GetHead();
    return IsOneOf(m_AcquisitionType, {5, 6, 8, 9}) || InRanges(m_AcquisitionType, {{16, 25}});
}

// Types 16 to 19 and 21 to 24 also count as tomographic in IsTomo, so InitReader needs both
// answers to single out the projections.
bool CICONStdy::IsRecon()
{
    GetHead();
    return InRanges(m_AcquisitionType, {{16, 19}, {21, 24}});
}
