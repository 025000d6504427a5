/*
 * Reads a fixed-size binary header, keeps its bytes in m_Header and answers queries by looking up
 * offsets in them. GetHead guards the read and remembers the outcome, so getters that need the
 * header call it first. A lightbox image (kind 16) is described by an extra block after the
 * header, while kinds 1 and 4 take their layout from two different sets of header fields. Gated
 * studies with one file per time slot are joined by IsMyAuxStudy in slot order, and InitReader
 * hands the files to the reader in that order.
 */
#include "PickerStdy.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CameraFrame.h"
#include "ImageBuffers.h"
#include "ImagePicker.h"
#include "NumberText.h"
#include "StudySaver.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// Each text field and the offset of the field after it.
struct TextField {
    std::size_t at, end;
};
constexpr TextField kTexts[] = {{26, 48},   {48, 74},   {124, 182}, {296, 308}, {308, 320}, {328, 358},
                                {532, 574}, {594, 606}, {606, 618}, {718, 721}, {734, 746}, {746, 758},
                                {758, 770}, {772, 788}, {788, 800}, {800, 812}};

// The index is the bit number in the flag byte; a null entry is a bit that KindText passes over.
const char *const kFlags1[] = {"STEP acquisition, ", nullptr, "injector synchronized scan, ", "ekg-gated scan, ",
                               "respiratory-gated scan, "};
const char *const kFlags2[] = {"scatter-correction acquisition, ", "step-and-shoot, ", "continuous, ", "Flood, ",
                               "Planar, ", "Dynamic, ", "Whole Body, ", "Xenon lung probe, "};
const char *const kIsotopes[] = {"Tc-99m ", "Co-57 ", "Tl-201 ", "Ga-67 ", "Xe-133 ", "I-123 ", "I-131 ", "In-111 "};

// Appends as far as limit characters reach (the kind texts stop two short of
// their 31-character field).
void AppendCut(std::string &text, const char *more, size_t limit = 29)
{
    // The inner min keeps the unsigned subtraction from wrapping: a 20-character text takes 9
    // more, one of 31 takes none.
    text += std::string(more).substr(0, limit - std::min(text.size(), limit));
}
}  // namespace

// The fields are copied by name, so a member added to the class has to be added here as well.
CPickerStdy::CPickerStdy(const CPickerStdy &other) : CFormatStdy(other)
{
    m_Header = other.m_Header;
    m_Lightbox = other.m_Lightbox;
    m_DataOffset = other.m_DataOffset;
    m_Images = other.m_Images;
    m_Sex = other.m_Sex;
    m_PixelSizeX = other.m_PixelSizeX;
    m_PixelSizeY = other.m_PixelSizeY;
    m_NumTimeSlots = other.m_NumTimeSlots;
}

// A field is named by its start offset and its length comes from the table: 26 gives 48 - 26 = 22
// characters. An offset that is not in kTexts yields an empty text, so a new field needs an entry
// there first.
std::string CPickerStdy::HeaderText(std::size_t at) const
{
    for (const TextField &f : kTexts)
        if (f.at == at)
            return m_Header.Text(at, f.end - f.at);
    return {};
}

// The probe is the full header read, and its result code is the answer: 0 means the file is
// accepted.
int CPickerStdy::ProbeSignature(CFile &)
{
    CloseStdyFile();
    return GetHead();
}

// Success and codes above 3, which reject the content, are remembered and returned at once from
// then on. Codes 1 to 3 mean that too little could be read: the caller gets the code, but -1 is
// stored so that the next call tries again. The file is closed on both the normal and the
// exception path.
std::int16_t CPickerStdy::GetHead()
{
    if (m_HeadRead || m_HeadResult > 3)
        return m_HeadResult;
    std::int16_t result;
    try {
        result = ReadPickerHead();
    } catch (...) {
        CloseStdyFile();
        throw;
    }
    CloseStdyFile();
    m_HeadResult = result;
    m_HeadRead = result == 0;
    if (result >= 1 && result <= 3)
        m_HeadResult = -1;  // not read: a later call reads again
    return result;
}

std::int16_t CPickerStdy::ReadPickerHead()
{
    std::vector<std::uint8_t> bytes;
    // Asks for the lightbox block along with the header. A file too short for the block is still
    // accepted unless its kind turns out to be 16.
    if (ReadStudyBytes(0, kHeaderSize + 88, bytes) != 0)
        return 1;
    if (bytes.size() < kHeaderSize)
        return 2;
    // A zero in this byte selects big-endian. It has to be settled before m_Header is built,
    // because the 16 and 32-bit reads below depend on it.
    const bool big = bytes[938] == 0;
    m_BigEndian = big;
    std::vector<std::uint8_t> block;
    // Taken out now, since the resize below cuts these bytes off.
    if (bytes.size() >= kHeaderSize + 88)
        block.assign(bytes.begin() + kHeaderSize, bytes.begin() + kHeaderSize + 88);
    bytes.resize(kHeaderSize);
    m_Header = CHeaderBytes(bytes, big);
    // The content checks note a code and go on, so if several fail the last one is returned. Code
    // 7 is set only where none of them has failed.
    std::int16_t result = 0;
    if (bytes[0] != 1)
        result = 4;
    if (bytes[1] > 2)
        result = 5;
    const int kind = ImageKind();
    if (kind != 1 && kind != 4 && kind != 16)
        result = 6;
    m_NumTimeSlots = 1;
    if (kind == 16) {
        if (block.size() < 88)
            return 3;
        const CHeaderBytes b(block, big);
        m_Lightbox.clear();
        for (int i = 0; i < 22; ++i)
            m_Lightbox.push_back(b.U32(4 * static_cast<size_t>(i)));
        // Capping the unsigned values before the cast keeps a huge one from turning into a
        // negative int.
        m_MatrixWidth = static_cast<int>(std::min<std::uint32_t>(m_Lightbox[0], 65535));
        m_MatrixHeight = static_cast<int>(std::min<std::uint32_t>(m_Lightbox[1], 65535));
        m_BitsPerPixel = static_cast<int>(std::min<std::uint32_t>(m_Lightbox[11], 64));
        m_Images = 1;
        const int tables = m_Header.U16(392);
        // The bounds of at most five tables lie in the header.
        if (tables > kMaxColourTables)
            ThrowBrondiException("CPickerStdy::GetHead", __LINE__, "Impossible IIB",
                                 "Says it's a lightbox with colortables bigger than IIB");
        m_ClipMin = m_Header.U16(230);
        m_ClipMax = m_Header.U16(240);
        // With several tables the clip range becomes 0 up to the widest table: bounds 0 to 100 and
        // 300 to 700 give 0 and 400. The lower bounds start at 230 and the upper ones at 240, two
        // bytes each, so a sixth lower bound would run into the upper ones.
        if (tables > 1) {
            m_ClipMin = 0;
            m_ClipMax = 0;
            for (int t = 0; t < tables; ++t)
                m_ClipMax = std::max(m_ClipMax, m_Header.U16(240 + 2 * static_cast<size_t>(t))
                                                    - m_Header.U16(230 + 2 * static_cast<size_t>(t)));
        }
        m_DataOffset = kHeaderSize + 88;
    } else if (kind == 1 || kind == 4) {
        const bool tomo = kind == 1;
        m_MatrixWidth = static_cast<int>(std::min<std::uint32_t>(m_Header.U32(tomo ? 320 : 620), 65535));
        m_MatrixHeight = static_cast<int>(std::min<std::uint32_t>(m_Header.U32(tomo ? 324 : 624), 65535));
        m_Images = m_Header.U16(tomo ? 226 : 586);
        m_PixelSizeX = static_cast<float>(LeadingReal(HeaderText(tomo ? 296 : 594).c_str()));
        m_PixelSizeY = static_cast<float>(LeadingReal(HeaderText(tomo ? 308 : 606).c_str()));
        // The slot count is read only when the bit that KindText shows as "ekg-gated scan" is set;
        // otherwise the study keeps one slot.
        if (m_Header.U8(210) & 0x08)
            m_NumTimeSlots = std::max(HeaderTimeSlots(), 1);
        switch (m_Header.U16(216)) {
        case 0: case 2: m_BitsPerPixel = 16; break;
        case 1: m_BitsPerPixel = 8; break;
        default: if (result == 0) result = 7; break;
        }
        const char sex = static_cast<char>(std::toupper(m_Header.U8(74)));
        // Letters other than M, F and O are stored as 0.
        m_Sex = sex == 'M' || sex == 'F' || sex == 'O' ? sex : 0;
        m_DataOffset = kHeaderSize;
    }
    if (result == 0 && (m_Images < 1 || !SizeFits(m_MatrixWidth, m_MatrixHeight, m_BitsPerPixel, m_NumTimeSlots)))
        result = 7;  // no image of a size this library holds
    // The header's count is passed through ImagesInFile with the bytes of one image, 128 x 128 at
    // 16 bits being 32768. The size check above comes first so that only plausible dimensions are
    // multiplied. A lightbox keeps its single image.
    if (result == 0 && kind != 16)
        m_Images = ImagesInFile(m_Images, m_DataOffset,
                                static_cast<long long>(m_MatrixWidth) * m_MatrixHeight * (m_BitsPerPixel / 8));
    return result;
}

// Later parts lose out when the text is full. A gated, step-and-shoot study gives "ekg-gated scan,
// step-and-shoo", cut at 29 characters.
std::string CPickerStdy::KindText() const
{
    std::string text;
    const int flags1 = m_Header.U8(210), flags2 = m_Header.U8(211);
    for (int bit = 0; bit < 5; ++bit)
        if ((flags1 >> bit & 1) && kFlags1[bit])
            AppendCut(text, kFlags1[bit]);
    for (int bit = 0; bit < 8; ++bit)
        if (flags2 >> bit & 1)
            AppendCut(text, kFlags2[bit]);
    if (ImageKind() == 16)
        AppendCut(text, "Lightbox image.");
    return text;
}

void CPickerStdy::FillStdyInfo(StudyInfo &info)
{
    std::string description;
    const std::string first = HeaderText(734).substr(0, 5);
    if (!first.empty())
        description += first + " ";
    // Shortening each part to 8 characters leaves room for the others within the final 31.
    for (std::size_t at : {532, 758, 746}) {
        const std::string text = HeaderText(at).substr(0, 8);
        if (!text.empty())
            description += text + " ";
    }
    description += HeaderText(788) + " " + HeaderText(800);
    // The mark is appended before the final cut, so it shows only as far as the parts leave space.
    if (ImageKind() == 16)
        AppendCut(description, "LtBox.", 31);
    description = description.substr(0, 31);
    // Tests for blanks because the separator added above means the text is never empty, even when
    // the header fields are.
    if (description.find_first_not_of(' ') == std::string::npos)
        description = "--No study id--";
    if (!info.patientName[0])
        SetInfoText(info.patientName, HeaderText(26).c_str());
    if (!info.patientId[0])
        SetInfoText(info.patientId, HeaderText(48).c_str());
    if (!info.description[0])
        SetInfoText(info.description, description.c_str());
    // The remainders hold each number to its printed width, so the date is always eight digits:
    // 1998, 3, 7 gives "19980307".
    std::snprintf(info.date, sizeof info.date, "%04d%02d%02d", m_Header.U16(184) % 10000, m_Header.U8(182) % 100,
                  m_Header.U8(183) % 100);
    SetInfoText(info.acquisition, KindText().c_str());
    info.width = m_MatrixWidth;
    info.height = m_MatrixHeight;
    info.numImages = m_Images;
    info.bitsPerPixel = m_BitsPerPixel;
    info.numTimeSlots = GetNumTimeSlots();
    SetInfoText(info.formatText, HeaderText(124).c_str());
}

const CRuntimeClass *CPickerStdy::ReaderClass() { return RUNTIME_CLASS(CImagePicker); }

void CPickerStdy::InitReader(CImage &image, int n)
{
    CImagePicker::Layout layout;
    layout.columns = m_MatrixWidth;
    layout.rows = m_MatrixHeight;
    layout.bits = m_BitsPerPixel;
    layout.images = m_Images;
    layout.dataOffset = m_DataOffset;
    layout.bigEndian = m_Header.U8(938) == 0;
    const int slots = GetNumTimeSlots();
    CFDSList *files = GetFDSList();
    // One file per slot, in list order, which IsMyAuxStudy keeps sorted by slot number.
    for (int k = 0; k < slots && k < files->GetSize(); ++k)
        layout.slotFiles.push_back(files->GetAt(k)->m_Path);
    if (layout.slotFiles.empty())
        layout.slotFiles.push_back(m_Path.GetString());
    // -1 tells the reader that no single slot is selected, either because there is just one or
    // because the study's own slot number lies beyond those joined.
    layout.sequence = slots > 1 && SlotNumber() < slots ? SlotNumber() : -1;
    std::uint8_t lookup[256];
    const int tables = m_Header.U16(392);
    // The lookup has 256 entries, one per 8-bit value, so deeper lightbox images go without it.
    if (ImageKind() == 16 && tables >= 1 && m_BitsPerPixel == 8) {
        std::uint16_t low[kMaxColourTables], high[kMaxColourTables];
        for (int t = 0; t < tables && t < kMaxColourTables; ++t) {
            low[t] = m_Header.U16(230 + 2 * static_cast<size_t>(t));
            high[t] = m_Header.U16(240 + 2 * static_cast<size_t>(t));
        }
        MakeLightboxLookup(lookup, low, high, std::min(tables, kMaxColourTables));
        // This points into the current stack frame and is valid only during the ICImagePicker
        // call.
        layout.lookup = lookup;
    }
    static_cast<CImagePicker &>(image).ICImagePicker(n, this, layout);
}

bool CPickerStdy::CanHaveAuxStudy()
{
    GetHead();
    // Uses the header's count, since GetNumTimeSlots reports 1 until further files have been
    // joined.
    return HeaderTimeSlots() > 1;
}

// Counts the slots at hand, not those promised: 3 files of an 8-slot study give 3. A result equal
// to the number of images is reported as 1.
int CPickerStdy::GetNumTimeSlots()
{
    const int files = m_Files ? static_cast<int>(m_Files->GetSize()) : 1;
    const int slots = std::min(files, m_NumTimeSlots);
    return slots <= 1 || slots == m_Images ? 1 : slots;
}

// Accepts another study of the same gated series and puts its file in slot order. The comparisons
// must stay the same as the values in GetAuxClaimKey, so a change to one belongs in the other too.
bool CPickerStdy::IsMyAuxStudy(CFDS *file)
{
    if (!file || file->m_Kind != kPickerFile)
        return false;
    auto *other = dynamic_cast<CPickerStdy *>(file->m_Owner);
    if (!other || other == this || GetHead() != 0 || other->GetHead() != 0)
        return false;
    StudyInfo mine, theirs;
    GetStdyInfo(&mine);
    other->GetStdyInfo(&theirs);
    if (m_NumTimeSlots < 2 || m_NumTimeSlots != other->m_NumTimeSlots || mine.width != theirs.width
        || mine.height != theirs.height || std::strcmp(mine.patientName, theirs.patientName) != 0
        || std::strcmp(mine.patientId, theirs.patientId) != 0 || std::strcmp(mine.description, theirs.description) != 0
        || std::strcmp(mine.acquisition, theirs.acquisition) != 0 || HeaderText(772) != other->HeaderText(772)
        || HeaderText(718) != other->HeaderText(718))
        return false;
    m_ClipMax = std::max(m_ClipMax, static_cast<int>(other->m_Header.U16(574)));
    m_ClipMin = std::min(m_ClipMin, static_cast<int>(other->m_Header.U16(576)));
    CFDSList *files = GetFDSList();
    // The default is the end of the list; otherwise the file goes before the first one with a
    // higher slot. With slots 0, 2 and 3 present, slot 1 lands at index 1. A record without an
    // owner stands for this study itself.
    INT_PTR at = files->GetSize();
    for (INT_PTR i = 0; i < files->GetSize(); ++i) {
        CPtStdy *owner = files->GetAt(i)->m_Owner;
        auto *study = owner ? dynamic_cast<CPickerStdy *>(owner) : this;
        if (study && study->SlotNumber() > other->SlotNumber()) {
            at = i;
            break;
        }
    }
    JoinAuxFile(file, other, kGatheredPickerFile, at);
    // An insertion at the front pushes this study's former first record to index 1, so the two
    // kinds are set again to keep the primary kind on entry 0.
    if (at == 0) {
        files->GetAt(0)->m_Kind = kPickerFile;
        files->GetAt(1)->m_Kind = kGatheredPickerFile;
    }
    return true;
}

// Builds one text from the values that IsMyAuxStudy compares, so studies that would match get
// equal keys. The zero characters keep neighbours apart: "AB" and "C" must not look like "A" and
// "BC".
bool CPickerStdy::GetAuxClaimKey(std::string &key)
{
    if (GetHead() != 0)
        return false;
    StudyInfo info;
    GetStdyInfo(&info);
    key = "pckr";
    for (const std::string &text : {std::string(info.patientName), std::string(info.patientId),
                                     std::string(info.description), std::string(info.acquisition), HeaderText(772),
                                     HeaderText(718)})
        key += '\0' + text;
    key += '\0' + std::to_string(info.width) + 'x' + std::to_string(info.height) + ' '
           + std::to_string(m_NumTimeSlots);
    return true;
}

int CPickerStdy::GetPatientPosition()
{
    GetHead();
    const int letter = m_Header.U8(374);
    return letter == 'H' ? 1 : letter == 'F' ? 2 : 0;
}

void CPickerStdy::GetPixelSize(float *x, float *y)
{
    GetHead();
    if (x)
        *x = m_PixelSizeX;
    if (y)
        *y = m_PixelSizeY;
}

float CPickerStdy::GetSliceThickness()
{
    GetHead();
    // Values of 0 and 1 both give 1.0, so the result is never zero; 5 gives 5.0.
    const int thickness = m_Header.U16(582);
    return thickness < 2 ? 1.0f : static_cast<float>(thickness);
}

float CPickerStdy::GetStartAngle()
{
    GetHead();
    return static_cast<float>(m_Header.S16(222)) * 10;
}

void CPickerStdy::GetProjAngles(bool *arc180, bool *clockwise, float *start, float *step)
{
    GetHead();
    if (arc180)
        *arc180 = false;
    if (clockwise)
        *clockwise = IsClockwise();
    if (start)
        *start = static_cast<float>(m_Header.S16(222) * 0.1 / 180);
    // The images are spread over a full circle in radians: 64 images give about 0.098. The guard
    // avoids dividing by zero.
    if (step)
        *step = m_Images > 0 ? static_cast<float>(2 * kPi / m_Images) : 0.0f;
}

bool CPickerStdy::IsClockwise()
{
    GetHead();
    return (m_Header.U8(218) & 1) != 0;
}

bool CPickerStdy::IsRecon()
{
    GetHead();
    return (m_Header.U16(528) & 0x1FF) != 0;
}

// Of the accepted kinds 1, 4 and 16 only 1 has the low bit set, so this holds for kind 1 and for
// reconstructed studies.
bool CPickerStdy::IsTomo()
{
    GetHead();
    return IsRecon() || (ImageKind() & 1) != 0;
}

// More than one bit may be set, and the names are then joined: 0x05 gives "Tc-99m Tl-201 ". F-18
// has its flag in the next byte, outside the eight-entry table.
CString CPickerStdy::GetRadionuclide()
{
    GetHead();
    std::string text;
    const int flags = m_Header.U8(358);
    for (int bit = 0; bit < 8; ++bit)
        if (flags >> bit & 1)
            text += kIsotopes[bit];
    if (m_Header.U8(359) & 1)
        text += "F-18 ";
    return text.c_str();
}

CString CPickerStdy::GetRadiopharmaceutical()
{
    GetHead();
    return HeaderText(328).c_str();
}

CString CPickerStdy::GetSeriesDesc()
{
    GetHead();
    return HeaderText(532).c_str();
}

CString CPickerStdy::GetStudyDesc()
{
    GetHead();
    // The returned CString is built from the temporary string before that string is destroyed at
    // the end of the statement.
    return (HeaderText(734) + HeaderText(758)).c_str();
}

CString CPickerStdy::GetStudyID()
{
    GetHead();
    return (HeaderText(734) + HeaderText(758) + HeaderText(532)).c_str();
}
