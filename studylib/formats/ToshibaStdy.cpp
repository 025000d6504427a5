/*
 * Recognises a file by its preamble and first eight elements, then walks the element stream to
 * learn the geometry and where the pixels lie. ProbeSignature must succeed first, because it sets
 * the m_StartOffset from which ReadElements starts. ReadElements hands the records one by one to
 * UseElement, which stores their values, and works out image size and count once the stream ends.
 * InitReader places an image from those results.
 */
#include "ToshibaStdy.h"

#include <algorithm>
#include <memory>

#include "ImageBuffers.h"
#include "ImageToshiba.h"

namespace {

// Element numbers of group 8 that the probe lets pass. 0x0013 passes by range and 0x0016 by the
// list; 0x0015 is in neither, so it makes ProbeElements answer -1.
bool AcceptedGroup8(int element)
{
    static const int kSingles[] = {0x0000, 0x0001, 0x0005, 0x0008, 0x0010, 0x0016, 0x0018, 0x0050, 0x0052,
                                   0x0054, 0x0058, 0x0060, 0x0064, 0x0070, 0x0090, 0x0092, 0x0094, 0x2204, 0x2208};
    if (std::find(std::begin(kSingles), std::end(kSingles), element) != std::end(kSingles))
        return true;
    return (element >= 0x0012 && element <= 0x0014) || (element >= 0x0020 && element <= 0x0025)
           || (element >= 0x0030 && element <= 0x0035) || (element >= 0x0040 && element <= 0x0042)
           || (element >= 0x0080 && element <= 0x0082);
}
}  // namespace

// Results: 0 accepted, -2 file shorter than 128 bytes, 3 wrong bytes at 64 to 71, -3 file not
// reopened or elements not readable, -1 an element that does not belong.
int CToshibaStdy::ProbeSignature(CFile &file)
{
    m_BigEndian = true;
    std::uint8_t head[128];
    if (file.Read(head, sizeof head) < sizeof head)
        return -2;
    // Seven zero bytes and then a 4 are, in big-endian order, the tag (0000,0000) followed by a
    // length of 4.
    for (int i = 64; i < 71; ++i)
        if (head[i] != 0)
            return 3;
    if (head[71] != 4)
        return 3;
    // Bytes 6 and 7 count blocks of 1024 bytes: 00 04 gives offset 4096. A pixel data element met
    // by UseElement replaces this value.
    m_DataOffset = static_cast<long long>(head[6] << 8 | head[7]) * 1024;
    // The element stream works on a C FILE, so the path is opened a second time and must already
    // be set.
    CElementFile f(std::fopen(m_Path.GetString(), "rb"));
    if (!f || std::fseek(f.get(), 64, SEEK_SET) != 0)
        return -3;
    const int result = ProbeElements(f.get());
    if (result == 0)
        m_StartOffset = 64;
    return result;
}

int CToshibaStdy::ProbeElements(std::FILE *file)
{
    CElementStream stream(file, true);
    CElementRecord e;
    // Eight readable elements are required; a stream that ends sooner gives -3.
    for (int i = 0; i < 8; ++i) {
        if (stream.Next(e) != CElementStream::kRead)
            return -3;
        if (e.group == 0x0000 || e.group == 0x0009 || (e.group == 0x0008 && AcceptedGroup8(e.element)))
            continue;
        return -1;
    }
    return 0;
}

std::int16_t CToshibaStdy::GetHead() { return ReadElementHeadOnce(*this); }

// Results: 0 read, 3 file not opened or positioned, 5 no images, 6 image size or count out of
// range.
std::int16_t CToshibaStdy::ReadElements()
{
    CElementFile f(std::fopen(m_Path.GetString(), "rb"));
    if (!f)
        return 3;
    // Without a successful probe m_StartOffset is still -1, so the seek fails and the result is 3.
    if (std::fseek(f.get(), static_cast<long>(m_StartOffset), SEEK_SET) != 0)
        return 3;
    // Items are appended while reading, so a second read would otherwise count the earlier ones
    // again.
    m_Items.clear();
    m_Coding = 0;
    m_DataLength = 0;
    m_Frames = 0;
    CElementStream stream(f.get(), true);
    CElementRecord e;
    bool encapsulated = false, firstItem = false;
    while (stream.Next(e) == CElementStream::kRead)
        UseElement(e, encapsulated, firstItem);
    // Small or missing rows and columns give way to m_Dimensions: 0 x 0 with 64 becomes 64 x 64.
    if (m_Rows < 50 && m_Columns < 50 && m_Dimensions > 50)
        m_Rows = m_Columns = m_Dimensions;
    // 16 bits at 64 x 64 make 8192 bytes. The cast makes the whole product 64 bits wide.
    m_ImageSize = static_cast<long long>(m_BitsAllocated) * m_Columns * m_Rows / 8;
    if (m_ImageSize < 1)
        return 6;
    // The stated frame count goes first, then data length over image size: 81920 / 8192 gives 10.
    // A differing number of items overrides both.
    long long images = m_Frames;
    if (images <= 0)
        images = m_DataLength > 0 ? m_DataLength / m_ImageSize : 0;
    if (!m_Items.empty() && static_cast<long long>(m_Items.size()) != images)
        images = static_cast<long long>(m_Items.size());
    // From here on the count is per time slot: 120 images in 4 slots leave 30. A slot number that
    // is not below the image count is dropped to 1.
    if (m_NumTimeSlots > 1 && m_NumTimeSlots < images)
        images /= m_NumTimeSlots;
    else
        m_NumTimeSlots = 1;
    if (images < 1)
        return 5;
    // Must come before the count is narrowed to int.
    if (images > kMaxStudyImages || !SizeFits(m_Columns, m_Rows, m_BitsAllocated, m_NumTimeSlots))
        return 6;
    m_Images = static_cast<int>(images);
    // One time slot: image n lies at the data offset + n images, so a count
    // past the file's end makes no readers.  (With more slots the count also
    // places every later slot's frames: it stays as read.)
    if (m_NumTimeSlots == 1)
        m_Images = ImagesInFile(m_Images, m_DataOffset, m_ImageSize);
    m_MatrixWidth = m_Columns;
    m_MatrixHeight = m_Rows;
    m_BitsPerPixel = m_BitsAllocated;
    return 0;
}

// The two flags belong to ReadElements because they carry state from one element to the next.
void CToshibaStdy::UseElement(const CElementRecord &e, bool &encapsulated, bool &firstItem)
{
    const std::uint32_t tag = static_cast<std::uint32_t>(e.group) << 16 | e.element;
    // An element of another group ends the item run even when no closing delimiter was met.
    if (encapsulated && e.group != 0x7FE0 && e.group != 0xFFFE)
        encapsulated = false;
    switch (tag) {
    case 0x00020010: m_TransferSyntax = e.Text(63); break;
    case 0x00080008: m_ImageType = e.Text(47); break;
    case 0x00080020: case 0x00080021: case 0x00080022:
        // Three date tags share one member; the last one that is not empty wins.
        if (!e.Text(11).empty())
            m_StudyDate = e.Text(11);
        break;
    case 0x00080030: case 0x00080031: case 0x00080032: m_StudyTime = e.Text(4); break;
    case 0x00080042: m_SeriesType = e.Text(15); break;
    case 0x00080060: m_Modality = e.Text(15); break;
    case 0x00080070: m_Manufacturer = e.Text(15); break;
    case 0x00080080: m_Institution = e.Text(15); break;
    case 0x00080081: m_InstitutionAddress = e.Text(15); break;
    case 0x00081030: m_StudyDescription = e.Text(31); break;
    case 0x0008103E: m_SeriesDescription = e.Text(31); break;
    case 0x00100010: m_PatientName = e.Text(31); break;
    case 0x00100020: m_PatientId = e.Text(31); break;
    case 0x00180015: m_BodyPart = e.Text(31); break;
    case 0x00184000: case 0x00204000: m_Comments = e.Text(31); break;
    case 0x00191304: m_NumTimeSlots = e.length >= 2 ? e.U16() : 1; break;
    case 0x00200020: m_PatientOrientation = e.Text(31); break;
    case 0x00200032: m_ImagePosition = e.Text(31); break;
    case 0x00200037: m_ImageOrientation = e.Text(31); break;
    case 0x00201002: m_ImagesInAcquisition = static_cast<int>(e.LastNumber()); break;
    case 0x00280002: m_Samples = e.U16(); break;
    case 0x00280005: m_Dimensions = e.U16(); break;
    case 0x00280008: m_Frames = static_cast<int>(e.LastNumber()); break;
    case 0x00280010: m_Rows = e.U16(); break;
    case 0x00280011: m_Columns = e.U16(); break;
    case 0x00280100: m_BitsAllocated = e.U16(); break;
    case 0x00280101: m_BitsStored = e.U16(); break;
    case 0x00280102: m_HighBit = e.U16(); break;
    case 0x00280103: m_PixelRepresentation = e.U16(); break;
    case 0x00281040: m_IntensityRelationship = e.Text(31); break;
    case 0x00281050: m_WindowCentre = static_cast<int>(e.LastNumber()); break;
    case 0x00281051: m_WindowWidth = static_cast<int>(e.LastNumber()); break;
    // Writes the same member as 0x00280008, so the later element counts. The limit keeps the value
    // positive in an int.
    case 0x6B011001: m_Frames = static_cast<int>(std::min<std::uint32_t>(e.U32(), 1u << 30)); break;
    case 0x7FE00010: {
        // The transfer syntax has to be met before the pixel data; otherwise the text is empty and
        // the value's length decides.
        const std::string &ts = m_TransferSyntax;
        m_Coding = 0;
        if (ts == "1.2.840.10008.1.2.1") {
            m_Coding = 1;
        } else if (ts == "1.2.840.10008.1.2.4.70") {
            // The range test below compares as text: an ending of .57 lies between .50 and .69,
            // whereas .70 sorts after it and has its own code.
            m_Coding = 3;
        } else if (ts >= "1.2.840.10008.1.2.4.50" && ts <= "1.2.840.10008.1.2.4.69") {
            m_Coding = 2;
        } else if (ts == "1.2.840.10008.1.2.5") {
            m_Coding = 4;
        } else if (e.length > 100) {
            m_Coding = 1;
        }
        if (m_Coding == 1) {
            m_DataOffset = e.valuePosition;
            m_DataLength = e.length;
        } else if (m_Coding == 0) {
            m_DataOffset = m_DataLength = 0;
        } else {
            // Encapsulated data are read as raw from the value on.
            m_DataOffset = e.valuePosition;
            encapsulated = true;
            firstItem = true;
        }
        break;
    }
    case 0xFFFEE000:
        if (encapsulated) {
            // The first item after the pixel element is skipped, so that m_Items.size() can stand
            // for the number of images.
            if (firstItem)
                firstItem = false;  // the offset table
            else if (m_Items.size() < static_cast<size_t>(kMaxStudyImages))
                m_Items.push_back({e.valuePosition, e.length});
        }
        break;
    case 0xFFFEE0DD: encapsulated = false; break;
    default: break;
    }
}

void CToshibaStdy::FillStdyInfo(StudyInfo &info)
{
    SetInfoText(info.patientName, NameWithBlanks(m_PatientName).c_str());
    SetInfoText(info.patientId, m_PatientId.c_str());
    std::string description;
    auto add = [&description](const std::string &text, bool colon) {
        description += text;
        if (colon && !text.empty())
            description += ":";
    };
    add(m_SeriesDescription, true);
    add(m_SeriesType, true);
    add(m_BodyPart, true);
    add(m_Modality, true);
    // The colon appears when comments follow. Series "BONE", modality "NM" and study "HIP" without
    // comments give "BONE:NM:HIP".
    add(m_StudyDescription, !m_Comments.empty());
    add(m_Comments, false);
    add(m_PatientOrientation, false);
    add(m_ImageType, false);
    SetInfoText(info.description, description.c_str(), 32);
    SetInfoText(info.date, m_StudyDate.c_str());
    SetInfoText(info.formatText, m_Manufacturer.c_str());
    SetInfoText(info.formatText2, m_Institution.c_str());
    SetInfoText(info.notes, m_InstitutionAddress.c_str());
    info.width = m_Columns;
    info.height = m_Rows;
    info.numImages = m_Images;
    info.numTimeSlots = m_NumTimeSlots;
    info.bitsPerPixel = m_BitsAllocated;
    info.floatPixels = m_BitsAllocated == 32 ? 1 : 0;
    // For a gathered study the number of files replaces the image count.
    if (info.numFiles > 1)
        info.numImages = info.numFiles;
}

const CRuntimeClass *CToshibaStdy::ReaderClass() { return RUNTIME_CLASS(CImageToshiba); }

void CToshibaStdy::InitReader(CImage &image, int n)
{
    if (n < 0 || n >= m_Images)
        ThrowBrondiException("CToshibaStdy::InitImage", __LINE__,
                             "Asked to create an image object for non existant image", "Sanity check");
    if (!GetFDSList())
        ThrowBrondiException("CToshibaStdy::InitImage", __LINE__, "Study has no file list", "Sanity check");
    // Image 2 with data offset 4096 and 8192 bytes per image starts at 20480. Slot and image
    // counts go along so that the reader can place the frames of further time slots.
    static_cast<CImageToshiba &>(image).ICImageToshiba(n, GetFDSList()->GetAt(0)->m_Path.c_str(), m_Columns, m_Rows,
                                                       m_BitsAllocated, m_BigEndian, m_DataOffset + n * m_ImageSize,
                                                       m_NumTimeSlots, m_Images);
    image.SetOwner(this);
}
