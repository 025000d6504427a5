/*
 * Builds a DICOM file from a study's images in memory and an array of header texts. The header is
 * first copied into the study's members and identifiers are made for whatever it lacks; then a
 * template list of elements is chosen and filled tag by tag, and the result is handed to the file
 * writer. Character texts are collected during the filling and encoded together afterwards.
 * Unsuitable input raises an exception before anything is written, while a failure of the writer
 * itself comes back as a return code with a stored message.
 */
#include "DicomizeStdy.h"

#include <cstdlib>
#include <list>
#include <memory>

#include "BrondiException.h"
#include "DicomTextElements.h"
#include "Image.h"
#include "ImageAd.h"
#include "StudyInfo.h"
#include "Utf8Text.h"

namespace {
constexpr const char *kWhere = "CDicomStdy::NewDCMFile";
constexpr const char *kVerification = "DICOM standard verification";
// Placeholders the element list gives its UID elements.
constexpr std::int32_t kStudyUid = -3, kSeriesUid = -4, kInstanceUid = -5;

// DICOM values have an even length, so "MONOCHROME2" with 11 characters gets a space. UIDs are
// passed on unchanged because the standard pads them with a null byte, not a space.
std::string Padded(int vr, std::string text)
{
    if (vr != DCM_VR_UI && (text.size() & 1))
        text += ' ';
    return text;
}
// Fixed-width fields end at a character boundary.
std::string Cut(const std::string &text, size_t n) { return CutUtf8(UndeclaredTextToUtf8(text), n); }
// The leading integer of a text, 0 when there is none (wide: no wrap).
long long LeadingInteger(const std::string &text) { return std::strtoll(text.c_str(), nullptr, 10); }
}  // namespace

// Generates the missing identifiers first and then lets the header replace them. From a base B the
// study becomes B.1, the series B.1.2 and the instance B.1.2.2. Identifiers already held by the
// object are kept, so a second call with an empty header reuses them.
void CDicomizeStdy::FillUidsAndImageType(DicomHeaderFields header)
{
    const auto *f = header.m_Fields;
    if (m_BaseUID.empty())
        m_BaseUID = MakeUID();
    if (m_StudyUID.empty())
        m_StudyUID = m_BaseUID + ".1";
    if (m_SeriesUID.empty())
        m_SeriesUID = m_StudyUID + ".2";
    if (m_InstanceUID.empty())
        m_InstanceUID = m_SeriesUID + ".2";
    // Each header UID replaces only its own level. A series UID derived above keeps the generated
    // prefix even when the header brings another study UID.
    if (!f[37].empty())
        m_StudyUID = f[37];
    if (!f[27].empty())
        m_SeriesUID = f[27];
    if (!f[30].empty())
        m_InstanceUID = f[30];
    // Unlike the UIDs, these are copied even when empty, so values from an earlier call do not
    // linger.
    m_ImageType = f[32];
    m_StudyDate = f[33];
    m_SeriesDate = f[23];
    m_StudyTime = f[36];
    m_SeriesTime = f[26];
    m_AccessionNumber = f[0];
    m_Institution = f[9];
    m_ReferringPhysician = f[19];
    m_Modality = f[11];
    m_BirthDate = f[2];
    m_StudyDescription = f[34];
    m_SeriesDescription = f[24];
    m_StudyID = f[35];
    m_PatientName = Cut(f[14], 31);
    m_PatientID = Cut(f[15], 31);
    m_ImageComments = Cut(f[4], 31);
    // Indexing the first character needs the text to be non-empty; otherwise the previous value
    // stays.
    if (!f[28].empty())
        m_PatientSex = f[28][0];
    m_PatientOrientation = f[12];
}

// Returns the writer's result, or 102 when the writer throws. The checks before the write throw to
// the caller instead, and by then the geometry and header members have already been overwritten.
int CDicomizeStdy::NewDCMFile(DicomHeaderFields header, bool compress, const std::string &prefix,
                              const std::string &name, const std::string &kind)
{
    // A missing image list counts as zero images and ends in the same exception as an empty one.
    const int images = m_Images ? static_cast<int>(m_Images->GetSize()) : 0;
    if (images < 1)
        ThrowBrondiException(kWhere, __LINE__, "Study has no images", "Parameter check");
    CImage *first = m_Images->GetAt(0);
    // The study's geometry from its first image (there is no file to read it from).
    m_Rows = first->GetHeight();
    m_Columns = first->GetWidth();
    m_BitsAllocated = m_BitsStored = first->GetDepth();
    m_HighBit = m_BitsAllocated - 1;
    // Anything other than three samples is treated as grey.
    m_SamplesPerPixel = first->m_SamplesPerPixel == 3 ? 3 : 1;
    // An index into the photometric names further down: 1 is MONOCHROME2, 2 is RGB.
    m_Photometric = m_SamplesPerPixel == 3 ? 2 : 1;
    m_RescaleIntercept = 0.0;
    m_RescaleSlope = 1.0;
    // Bytes per frame; the cast comes first so that the whole product is computed in 64 bits. 512
    // x 512 pixels of 16 bits and one sample give 524288.
    m_FrameSize = static_cast<long long>(m_Columns) * m_Rows * m_BitsAllocated / 8 * m_SamplesPerPixel;
    // Starts from a fresh structure so that fields not set below hold no values of an earlier
    // study.
    m_Info = StudyInfo{};
    m_Info.valid = 1;
    m_Info.numFiles = m_Files ? static_cast<int>(m_Files->GetSize()) : m_NumSourceFiles;
    m_Info.width = m_Columns;
    m_Info.height = m_Rows;
    m_Info.numImages = images;
    m_Info.bitsPerPixel = m_BitsAllocated;
    m_Info.numTimeSlots = GetNumTimeSlots();

    // Has to come before the path is formed, since an unnamed file is called after the study UID.
    FillUidsAndImageType(header);
    // The prefix is joined as it stands, so a folder must come with its separator.
    const std::string path = prefix + (name.empty() ? m_StudyUID + ".dcm" : name);
    if (compress)
        ThrowBrondiException(kWhere, __LINE__, "Compressing of output files not implemented", "");

    // Selects the element template. A kind beginning with "SC" in either case means secondary
    // capture: 2 for one image, 3 for several grey ones, 4 for several colour ones. Any other kind
    // uses 1.
    int listKind = 1;
    if (kind.size() >= 2 && (kind[0] == 'S' || kind[0] == 's') && (kind[1] == 'C' || kind[1] == 'c'))
        listKind = images == 1 ? 2 : m_Photometric == 1 ? 3 : 4;
    std::list<CDicomElement> list;
    if (!BuildElementList(list, listKind))
        ThrowBrondiException(kWhere, __LINE__, "Problem getting element list", "");
    // The depth declared in the file: 32-bit images are declared as 16, other depths as they are.
    // m_BitsAllocated itself keeps 32.
    const int depth = m_BitsAllocated == 32 ? 16 : m_BitsAllocated;
    std::string sopClass;
    // Only the multi-frame kinds choose a SOP class here, by colour and depth. For kinds 1 and 2
    // sopClass stays empty and the template's own value is left alone.
    if (listKind == 3 || listKind == 4) {
        switch (m_Photometric) {
        case 0:
            ThrowBrondiException(kWhere, __LINE__, "MultiFrame Secondary Capture can't have MONOCHROME1 PhotoMetric",
                                 kVerification);
        case 1:
            if (depth == 8)
                sopClass = "1.2.840.10008.5.1.4.1.1.7.2";
            else if (depth == 16)
                sopClass = "1.2.840.10008.5.1.4.1.1.7.3";
            else
                ThrowBrondiException(kWhere, __LINE__, "MultiFrameSecondary Capture can't support this depth",
                                     kVerification);
            break;
        case 2: sopClass = "1.2.840.10008.5.1.4.1.1.7.4"; break;
        default:
            ThrowBrondiException(kWhere, __LINE__,
                                 "MultiFrame Secondary Capture can't have Paletized Color PhotoMetric", kVerification);
        }
    }

    // The pixel writer keeps colour as 8-bit samples only.
    if (m_Photometric == 2 && depth != 8)
        ThrowBrondiException(kWhere, __LINE__, "Colour images must have 8 bits per sample", kVerification);
    const std::string *f = header.m_Fields;
    auto text = [](CDicomElement &e, const std::string &value) { e.SetText(Padded(e.GetVR(), value)); };
    // Texts of the character set, kept in UTF-8 until the set is chosen.
    DicomTextElements texts;
    auto charText = [&texts](CDicomElement &e, const std::string &value) { texts.Add(e, value); };
    // Declared outside the loop so that the pixel buffer lives until the file has been written. It
    // is released with delete[], so the buffer has to come from new[].
    std::unique_ptr<std::uint8_t[]> pixels;
    for (CDicomElement &e : list) {
        if (e.GetVR() == DCM_VR_LIST_END)
            break;
        const std::uint32_t tag = static_cast<std::uint32_t>(e.GetGroup()) << 16 | e.GetElement();
        // A negative length on a UID element is a marker, not a size: -3 asks for the study UID,
        // -4 for the series and -5 for the instance. These elements are finished here and never
        // reach the switch.
        if (e.GetVR() == DCM_VR_UI && e.GetLength() < 0 && e.GetLength() >= kInstanceUid) {
            text(e, e.GetLength() == kStudyUid ? m_StudyUID : e.GetLength() == kSeriesUid ? m_SeriesUID : m_InstanceUID);
            continue;
        }
        switch (tag) {
        // The file meta information and the data set must name the same SOP class, so both tags
        // share one value.
        case 0x00020002:
        case 0x00080016: if (!sopClass.empty()) text(e, sopClass); break;
        case 0x00080008: if (!m_ImageType.empty()) text(e, m_ImageType); break;
        // Written even when empty, which replaces whatever text the template had; only cases with
        // a test of their own keep the template's value.
        case 0x00080020: text(e, m_StudyDate); break;
        case 0x00080021: text(e, m_SeriesDate); break;
        case 0x00080030: text(e, m_StudyTime); break;
        case 0x00080031: text(e, m_SeriesTime); break;
        case 0x00080023: text(e, f[6]); break;
        case 0x00080033: text(e, f[7]); break;
        case 0x00080050: text(e, m_AccessionNumber); break;
        case 0x00080060: text(e, m_Modality); break;
        case 0x00080080: charText(e, m_Institution); break;
        case 0x00080090: charText(e, m_ReferringPhysician); break;
        case 0x00081030: charText(e, m_StudyDescription); break;
        case 0x0008103E: charText(e, m_SeriesDescription); break;
        case 0x00100010: charText(e, m_PatientName); break;
        case 0x00100020: charText(e, m_PatientID); break;
        case 0x00100030: text(e, m_BirthDate); break;
        // Any other letter leaves the element as the template has it.
        case 0x00100040: if (m_PatientSex == 'M' || m_PatientSex == 'F') text(e, std::string(1, m_PatientSex)); break;
        case 0x00181010: charText(e, f[22]); break;
        case 0x00181030: charText(e, f[17]); break;
        // Frame numbers separated by backslashes, so three images give "1\2\3". The limit is
        // reached between 12773 images, 65531 bytes, and 12774, 65537 bytes. As the limit is even,
        // the padding added afterwards cannot exceed it.
        case 0x00182001: {
            std::string pages = "1";
            for (int i = 2; i <= images; ++i)
                pages += "\\" + std::to_string(i);
            // Explicit VR gives IS values at most 65534 bytes, and the frame
            // increment pointer (0028,0009) names this vector: a study with
            // more frames cannot be written as a valid file.
            if (pages.size() > 65534)
                ThrowBrondiException(kWhere, __LINE__, "Too many frames for the Page Number Vector", kVerification);
            text(e, pages);
            break;
        }
        case 0x00200010: charText(e, m_StudyID); break;
        // Going through a number makes the value a valid integer string whatever the header holds:
        // "12a" becomes 12 and an empty text 0.
        case 0x00200011: text(e, std::to_string(LeadingInteger(f[25]))); break;
        case 0x00200013: text(e, std::to_string(LeadingInteger(f[8]))); break;
        case 0x00200020: text(e, f[12]); break;
        case 0x00204000: charText(e, m_ImageComments); break;
        // Grey images keep the sample count of the template.
        case 0x00280002: if (m_Photometric == 2) e.SetValue(static_cast<std::uint16_t>(3)); break;
        case 0x00280004: {
            static const char *const names[] = {"MONOCHROME1", "MONOCHROME2", "RGB", "PALETTE COLOR"};
            text(e, names[m_Photometric & 3]);
            break;
        }
        case 0x00280008:
            // Each image counts once per time slot: 10 images with 4 slots give 40 frames. The
            // cast keeps the product from overflowing an int.
            text(e, std::to_string(static_cast<long long>(images) * GetNumTimeSlots()));
            break;
        case 0x00280010: e.SetValue(static_cast<std::uint16_t>(m_Rows)); break;
        case 0x00280011: e.SetValue(static_cast<std::uint16_t>(m_Columns)); break;
        case 0x00280100:
        case 0x00280101: e.SetValue(static_cast<std::uint16_t>(depth)); break;
        // The high bit is counted from 0, so a depth of 16 gives 15. It uses the declared depth
        // and not m_HighBit, which would be 31 for a 32-bit image.
        case 0x00280102: e.SetValue(static_cast<std::uint16_t>(depth - 1)); break;
        // 0 means unsigned and 1 two's complement; the first image decides for all frames.
        case 0x00280103: e.SetValue(static_cast<std::uint16_t>(first->IsUnsigned() ? 0 : 1)); break;
        case 0x00281050: text(e, f[38]); break;
        case 0x00281051: text(e, f[39]); break;
        case 0x7FE00010: {
            std::uint8_t *data = nullptr;
            GetImageElement(this, e, &data);
            // Ownership is taken at once, so the buffer is freed on every way out from here. The
            // short values below are assembled low byte first: bytes 34 12 in hexadecimal become
            // 1234.
            pixels.reset(data);
            // The element writes a 2 or 4 byte OB/OW from its number value.
            if (e.GetLength() == 2)
                e.SetValue(static_cast<std::uint16_t>(data[0] | data[1] << 8));
            else if (e.GetLength() == 4)
                e.SetValue(static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16
                                                      | static_cast<std::uint32_t>(data[3]) << 24));
            break;
        }
        default: break;
        }
    }
    // Runs after the loop because one character set has to suit all collected texts, and before
    // the write because until then the elements lack their final bytes.
    texts.Encode(list);
    list.emplace_back(0xFFFF, 0xFFFF, 0, DCM_VR_LIST_END, 0);
    try {
        return WriteDCMFile(list, path.c_str());
    } catch (CException *e) {
        // The message is copied before the exception is deleted, since it belongs to that object.
        // Exceptions of another class leave m_WriteError as it was, so the code 102 is the signal
        // to rely on.
        if (auto *b = dynamic_cast<CBrondiException *>(e))
            m_WriteError = b->GetMessageText().GetString();
        e->Delete();
        return 102;
    }
}
