/*
 * Reads the header of ADAC study files and answers the study's questions from it. ReadHead checks
 * the signature, walks a directory of keyed entries into member fields, and derives from them the
 * data offset, the number of time slots and images, and the pixel size. FillStdyInfo turns those
 * fields into display texts, and InitReader hands the same layout to a CImageADAC, which
 * ReaderClass names as the reader type. The geometry and kind queries call GetHead before they
 * look at a field, while FillStdyInfo and InitReader use the fields as they stand and so need a
 * header read before them.
 */
#include "ADACStdy.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "HeaderBytes.h"
#include "ImageADAC.h"
#include "ImageBuffers.h"
#include "NumberText.h"
#include "StudySaver.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

bool StartsNoCase(const std::string &text, const char *lead)
{
    const size_t n = std::strlen(lead);
    return text.size() >= n && strncasecmp(text.c_str(), lead, n) == 0;
}

// Tells a field padded with blanks from one with content. The cast matters because isspace is
// undefined for negative char values.
bool HasNonSpace(const std::string &text)
{
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            return true;
    return false;
}
}  // namespace

// Returns 0 on success, 3 for a file shorter than its header, 4 for a bad signature, directory or
// pixel depth, 5 for an unknown kind and 6 for unusable sizes or counts. A nonzero code from the
// first ReadStudyBytes is passed on.
std::int16_t CADACStdy::ReadHead()
{
    std::vector<std::uint8_t> bytes;
    int result = ReadStudyBytes(0, 1024, bytes);
    if (result != 0)
        return static_cast<std::int16_t>(result);
    if (bytes.size() < 1024)
        return 3;
    if (std::memcmp(bytes.data(), "adac01", 6) != 0 && std::memcmp(bytes.data(), "adim02", 6) != 0)
        return 4;
    // Byte 8 gives the header length in units of 1024 bytes, with 0 and 1 both meaning one unit. A
    // value of 3 makes the header 3072 bytes, which are then read again from the start.
    const int units = bytes[8] < 2 ? 1 : bytes[8];
    const size_t headerSize = static_cast<size_t>(units) * 1024;
    if (units > 1) {
        ReadStudyBytes(0, headerSize, bytes);
        if (bytes.size() < headerSize)
            return 3;
    }
    CHeaderBytes h(bytes, true);
    // The directory holds just the keys a file has, so a key that is absent leaves the default set
    // here, such as clockwise rotation or a zoom of 0.
    m_PatientName = m_PatientId = m_Date = m_StudyText = m_StudyIdText = m_FurtherText = m_Kind = m_SeriesText =
        m_Radiopharmaceutical = m_SiteText = m_ReconText = m_GatedText = "";
    m_Sex = m_Position = m_ReconMark = 0;
    m_MatrixWidth = m_MatrixHeight = m_Key41 = m_Key86 = m_Arc = m_StartAngle = 0;
    m_BitsPerPixel = 0;
    m_Clockwise = true;
    m_Calibration = m_Zoom = 0;
    const int entries = h.U16(6);
    for (int i = 0; i < entries && result == 0; ++i) {
        // Entries are 6 bytes each from offset 10, so entry 2 starts at 22. The key is in the
        // first two bytes and the value's offset from the header start in the last two.
        const size_t entry = 10 + 6 * static_cast<size_t>(i);
        if (!h.Has(entry, 6))
            return 4;  // the directory runs past the header
        const int key = h.U16(entry);
        const size_t at = h.U16(entry + 4);
        // Width of each key's value; every value must lie inside the header.
        size_t width = 0;
        switch (key) {
        case 1: case 14: width = 20; break;
        case 2: width = 11; break;
        case 3: case 59: case 66: case 110: width = 1; break;
        case 7: width = 9; break;
        case 10: case 13: width = 36; break;
        case 17: width = 2; break;
        case 18: case 23: case 70: width = 16; break;
        case 36: width = 6; break;
        case 37: case 38: case 44: width = 4; break;
        case 39: case 40: case 41: case 42: case 57: case 58: case 86: width = 2; break;
        case 73: width = 15; break;
        case 114: width = 1; break;  // a list up to 800 bytes, cut to the header
        default: break;
        }
        // Unknown keys are skipped. A key handled in the switch below also needs a width above, or
        // its case is never reached.
        if (width == 0)
            continue;
        if (!h.Has(at, width))
            return 4;
        switch (key) {
        case 1: m_PatientName = h.Text(at, 20); break;
        case 2: m_PatientId = h.Text(at, 11); break;
        case 3: {
            const char c = static_cast<char>(std::toupper(h.U8(at)));
            m_Sex = c == 'M' || c == 'F' ? c : 0;
            break;
        }
        case 7: m_Date = h.Text(at, 9); break;
        case 10: m_StudyText = h.Text(at, 36); break;
        case 13: m_StudyIdText = h.Text(at, 36); break;
        case 14: m_FurtherText = h.Text(at, 20); break;
        case 17:
            m_Kind = h.Text(at, 2);
            // A nonzero result ends the loop through its condition, and the code is returned after
            // it.
            if (m_Kind != "DP" && m_Kind != "GE" && m_Kind != "SP")
                result = 5;
            break;
        case 18: m_SeriesText = h.Text(at, 16); break;
        case 23: m_Radiopharmaceutical = h.Text(at, 16); break;
        case 36: m_SiteText = h.Text(at, 6); break;
        case 37: m_Further1 = h.F32(at); break;
        case 38: m_Further2 = h.F32(at); break;
        case 39: m_MatrixWidth = h.U16(at); break;
        case 40: m_MatrixHeight = h.U16(at); break;
        case 41: m_Key41 = h.U16(at); break;
        case 42:
            // Stored depths are widened to whole 8, 16 or 32 bit pixels: 20 becomes 16, and 24 and
            // 36 become 32.
            switch (h.U16(at)) {
            case 8: m_BitsPerPixel = 8; break;
            case 16: case 20: m_BitsPerPixel = 16; break;
            case 24: case 32: case 36: m_BitsPerPixel = 32; break;
            default: result = 4; break;
            }
            break;
        case 44: m_Zoom = h.F32(at); break;
        case 57: m_StartAngle = h.S16(at); break;
        case 58: m_Arc = h.S16(at); break;
        case 59: m_Clockwise = h.U8(at) == '+'; break;
        case 66: m_ReconMark = static_cast<char>(h.U8(at)); break;
        case 70: m_ReconText = h.Text(at, 16); break;
        case 73: m_GatedText = h.Text(at, 15); break;
        case 86: m_Key86 = h.U16(at); break;
        case 110: {
            const char c = static_cast<char>(std::toupper(h.U8(at)));
            m_Position = c == 'H' || c == 'F' ? c : 0;
            break;
        }
        case 114: {
            // Walks consecutive texts, stepping over one separator byte after each, until an empty
            // text or the end. The number is read from index 5, after CALB and one more character,
            // hence the length test.
            const size_t end = std::min(at + 800, h.Size());
            for (size_t p = at; p < end;) {
                const std::string text = h.Text(p, end - p);
                if (text.empty())
                    break;
                if (StartsNoCase(text, "CALB") && text.size() > 5)
                    m_Calibration = static_cast<float>(LeadingReal(text.c_str() + 5));
                p += text.size() + 1;
            }
            break;
        }
        default: break;
        }
    }
    if (result != 0)
        return static_cast<std::int16_t>(result);
    // Sizes of 0 would divide the image count by zero.
    if (m_MatrixWidth <= 0 || m_MatrixHeight <= 0 || m_Key41 <= 0 || m_BitsPerPixel == 0
        || !SizeFits(m_MatrixWidth, m_MatrixHeight, m_BitsPerPixel, 1))
        return 6;
    // Bytes in one image: 64 x 64 at 16 bits gives 8192.
    const long long frame = static_cast<long long>(m_MatrixHeight) * m_BitsPerPixel * m_MatrixWidth / 8;
    m_DataOffset = static_cast<long long>(headerSize);
    m_NumTimeSlots = 1;
    m_ProjectionLayout = false;
    // For GE the pixel data starts after an extra block whose size depends on the layout. With
    // m_Key86 = 8 and m_Key41 = 32, a gated text gives 8 slots and 8 * 32 * 128 = 32768 extra
    // bytes; without it there are 32 slots and 8 * 1664 = 13312 bytes.
    if (m_Kind == "GE") {
        long long extra;
        if (!m_GatedText.empty()) {
            m_NumTimeSlots = m_Key86;
            extra = static_cast<long long>(m_Key86) * m_Key41 * 128;
        } else {
            m_NumTimeSlots = m_Key41;
            m_ProjectionLayout = true;
            extra = static_cast<long long>(m_Key86) * 1664;
        }
        if (m_NumTimeSlots < 1)
            return 6;
        m_DataOffset = static_cast<long long>(headerSize) + extra;
        const long long size = m_FileSize;
        // The image count comes from the file size, not from a key. Integer division drops an
        // incomplete image, and a file that ends before its data gives 0, which is refused below.
        m_Images = static_cast<int>(std::max(size - m_DataOffset, 0LL) / m_NumTimeSlots / frame);
    } else {
        // Both keys are 16-bit: their product can pass an int.
        const long long claimed = static_cast<long long>(m_Key86) * m_Key41;
        if (claimed < 1 || claimed > 9999)
            return 6;
        m_Images = ImagesInFile(static_cast<int>(claimed), m_DataOffset, frame);
    }
    if (m_Images < 1 || m_Images > 9999)
        return 6;
    if (m_Calibration <= 0)
        m_Calibration = 0.597f;
    // With the default 0.597 and a width of 64 the pixel size is 9.552; a zoom of 2 halves it to
    // 4.776.
    m_PixelSize = m_Calibration * 1024 / m_MatrixWidth;
    if (m_Zoom > 0)
        m_PixelSize /= m_Zoom;
    return 0;
}

void CADACStdy::FillStdyInfo(StudyInfo &info)
{
    // At most 8 characters of the study text, a space if there are at least two, then the series
    // text: "STRESS01X" and "Short" give "STRESS01 Short".
    std::string description = m_StudyText.substr(0, 8);
    if (description.size() > 1)
        description += ' ';
    description += m_SeriesText;
    description = description.substr(0, 47);
    if (description.empty())
        description = "--No study id--";
    SetInfoText(info.patientName, m_PatientName.c_str());
    SetInfoText(info.patientId, m_PatientId.c_str());
    SetInfoText(info.description, description.c_str(), 32);
    SetInfoText(info.date, m_Date.c_str());
    std::string kind = "Unknown";
    if (m_Kind == "DP")
        kind = "Dynamic";
    else if (m_Kind == "GE")
        kind = m_ProjectionLayout ? "Gated SPECT [proj]" : "Gated SPECT [recon]";
    else if (m_Kind == "SP")
        kind = "Static";
    SetInfoText(info.acquisition, kind.c_str());
    info.width = m_MatrixWidth;
    info.height = m_MatrixHeight;
    info.numImages = m_Images;
    info.numTimeSlots = m_NumTimeSlots;
    info.bitsPerPixel = m_BitsPerPixel;
    info.floatPixels = m_BitsPerPixel == 32 ? 1 : 0;
    // A study spread over several files reports its file count as the number of images.
    if (info.numFiles > 1)
        info.numImages = info.numFiles;
    SetInfoText(info.formatText, m_SiteText.c_str(), 30);
}

const CRuntimeClass *CADACStdy::ReaderClass() { return RUNTIME_CLASS(CImageADAC); }

void CADACStdy::InitReader(CImage &image, int n)
{
    CImageADAC::Layout layout;
    layout.columns = m_MatrixWidth;
    layout.rows = m_MatrixHeight;
    layout.bits = m_BitsPerPixel;
    layout.timeSlots = m_NumTimeSlots;
    layout.images = m_Images;
    layout.dataOffset = m_DataOffset;
    layout.projectionLayout = m_ProjectionLayout;
    // The cast is unchecked, so image must be an object of the class that ReaderClass returns.
    static_cast<CImageADAC &>(image).ICImageADAC(n, m_Path.GetString(), this, layout);
}

int CADACStdy::GetPatientPosition()
{
    GetHead();
    return m_Position == 'F' ? 2 : m_Position == 'H' ? 1 : 0;
}

void CADACStdy::GetPixelSize(float *x, float *y)
{
    GetHead();
    if (x)
        *x = m_PixelSize;
    if (y)
        *y = m_PixelSize;
}

void CADACStdy::GetProjAngles(bool *arc180, bool *clockwise, float *start, float *step)
{
    GetHead();
    if (arc180)
        *arc180 = m_Arc == 180;
    if (clockwise)
        *clockwise = m_Clockwise;
    if (start)
        *start = static_cast<float>(kPi * m_StartAngle / 180);
    // Angles are in radians. An arc of 180 with 60 images gives pi / 60, about 0.052; every other
    // arc value is taken as a full circle. The test for images avoids a division by zero.
    if (step)
        *step = m_Images > 0 ? static_cast<float>((m_Arc == 180 ? kPi : 2 * kPi) / m_Images) : 0.0f;
}

float CADACStdy::GetStartAngle()
{
    GetHead();
    return static_cast<float>(kPi * m_StartAngle / 180);
}

bool CADACStdy::IsTomo()
{
    GetHead();
    // An arc above 0 is enough for any kind; a GE study without one needs m_Key86 above 1.
    return ((m_Kind == "GE" || m_Kind == "PD") && m_Key86 > 1) || m_Arc > 0;
}

bool CADACStdy::IsRecon()
{
    GetHead();
    // The mark is compared as stored, so a lower case 'y' does not count. For DP any non-blank
    // reconstruction text is enough.
    return (m_Kind == "GE" && m_Key86 > 1 && m_ReconMark == 'Y') || (m_Kind == "DP" && HasNonSpace(m_ReconText));
}
