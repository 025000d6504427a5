/*
 * Reads a study kept as a text header and a raw data file beside it, and can write such pairs for
 * tests. ReadHead parses the header into the study's fields, and the summary, the companion file
 * name and the image readers all draw on those fields, so the header has to be read before they
 * mean anything. InitReader passes an image number and the data path to a reader, which works out
 * where that image starts. The reader opens the data file at the first frame asked for and keeps
 * it open between frames.
 */
#include "CompanionTestStdy.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "BrondiException.h"
#include "FDS.h"
#include "ImageBuffers.h"
#include "PathUtils.h"

IMPLEMENT_SERIAL(CCompanionTestStdy, CPtStdy, 100)
IMPLEMENT_DYNCREATE(CCompanionTestImage, CImage)

const char *CCompanionTestStdy::s_typeCode = "intf";

CCompanionTestStdy::CCompanionTestStdy(const CCompanionTestStdy &other)
    : CFormatStdy<CCompanionTestStdy>(other), m_name(other.m_name), m_id(other.m_id), m_desc(other.m_desc),
      m_date(other.m_date), m_dataPath(other.m_dataPath), m_width(other.m_width), m_height(other.m_height),
      m_images(other.m_images), m_slots(other.m_slots), m_bits(other.m_bits)
{
}

// The data bytes are written as given, without comparing them with the sizes in the header, so a
// test can pair a header with data that is too short.
void CCompanionTestStdy::WriteFiles(const std::string &headerPath, const std::string &dataName,
                                    const std::string &name, const std::string &id, const std::string &desc,
                                    int images, int slots, const std::string &data, int width, int height, int bits)
{
    std::ofstream header(headerPath, std::ios::binary);
    header << "CTH1\nname=" << name << "\nid=" << id << "\ndesc=" << desc << "\ndate=20260314\nwidth=" << width
           << "\nheight=" << height << "\nimages=" << images << "\nslots=" << slots << "\nbits=" << bits
           << "\ndata=" << dataName << "\n";
    std::string folder;
    SplitPath(headerPath, &folder, nullptr, nullptr, nullptr);
    // The folder and the name are joined with nothing between them, so the folder from SplitPath
    // has to end in its separator; ReadHead relies on the same.
    std::ofstream(folder + dataName, std::ios::binary) << data;
}

CCompanionTestStdy *CCompanionTestStdy::MakeWithSaver(const std::string &folder, const std::string &base,
                                                      const char *name, int images, int slots)
{
    std::string header = folder + "/" + base + ".cth";
    // The data is a short text: for base "a" it is 11 bytes, where one 64 x 64 frame of 16 bits
    // needs 8192. That suits tests of file handling, not of pixel reading.
    WriteFiles(header, base + ".raw", name, "ID1", "Stress " + base, images, slots, "pixels of " + base);
    auto *study = new CCompanionTestStdy(header.c_str(), 0);
    study->GetHead();
    study->GetFDSList();
    study->MakeSaver(folder.c_str(), nullptr);
    return study;
}

// Gives 0 for a match, 1 for a file shorter than the signature and 2 for other contents.
int CCompanionTestStdy::ProbeSignature(CFile &file)
{
    char magic[4] = {};
    if (file.Read(magic, 4) < 4)
        return 1;
    return std::memcmp(magic, "CTH1", 4) == 0 ? 0 : 2;
}

// Gives 0 when the header is usable, 1 when the first line is not the signature and 3 when the
// values fail the checks; a file that cannot be opened throws instead.
std::int16_t CCompanionTestStdy::ReadHead()
{
    std::ifstream in(m_Path.str(), std::ios::binary);
    // A stream that fails to open need not set errno, so a zero there is reported as a missing
    // file.
    if (!in)
        ThrowWindowsError("CCompanionTestStdy::GetHead", __LINE__, errno ? errno : ENOENT, "reading study data");
    std::string line;
    if (!std::getline(in, line) || line != "CTH1")
        return 1;
    std::string folder;
    SplitPath(m_Path.str(), &folder, nullptr, nullptr, nullptr);
    // Sizes and data path start afresh, so a key absent from the file cannot leave a value from an
    // earlier read to pass the checks below.
    m_width = m_height = m_images = 0;
    m_slots = 1;
    m_bits = 16;
    m_dataPath.clear();
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Only the first equals sign divides the line: "desc=a=b" gives the value "a=b". Unknown
        // keys are skipped, and a number that is not numeric becomes 0, which the checks refuse
        // for slots and bits.
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "name") m_name = value;
        else if (key == "id") m_id = value;
        else if (key == "desc") m_desc = value;
        else if (key == "date") m_date = value;
        else if (key == "width") m_width = std::atoi(value.c_str());
        else if (key == "height") m_height = std::atoi(value.c_str());
        else if (key == "images") m_images = std::atoi(value.c_str());
        else if (key == "slots") m_slots = std::atoi(value.c_str());
        else if (key == "bits") m_bits = std::atoi(value.c_str());
        else if (key == "data") m_dataPath = folder + value;
    }
    // A header cut short or with sizes no image can have is not usable.
    if (m_dataPath.empty() || m_images < 0 || m_images > kMaxStudyImages || m_slots < 1
        || (m_bits != 8 && m_bits != 16 && m_bits != 32) || !SizeFits(m_width, m_height, m_bits, m_slots))
        return 3;
    // The base class fields are set only after the checks, so a refused header does not change
    // them.
    m_MatrixWidth = m_width;
    m_MatrixHeight = m_height;
    m_BitsPerPixel = m_bits;
    return 0;
}

int CCompanionTestStdy::GetNumTimeSlots()
{
    GetHead();
    return m_slots;
}

void CCompanionTestStdy::FillStdyInfo(StudyInfo &info)
{
    SetInfoText(info.typeCode, s_typeCode);
    SetInfoText(info.patientName, m_name.c_str());
    SetInfoText(info.patientId, m_id.c_str());
    SetInfoText(info.description, m_desc.c_str());
    SetInfoText(info.date, m_date.c_str());
    info.width = m_width;
    info.height = m_height;
    info.numImages = m_images;
    info.numTimeSlots = m_slots;
    info.bitsPerPixel = m_bits;
}

const CRuntimeClass *CCompanionTestStdy::ReaderClass() { return RUNTIME_CLASS(CCompanionTestImage); }

void CCompanionTestStdy::InitReader(CImage &image, int n)
{
    // The cast is unchecked: the image must be of the class ReaderClass names.
    static_cast<CCompanionTestImage &>(image).ICCompanionTestImage(n, m_dataPath.c_str(), this);
}

const char *CCompanionTestStdy::GetAuxFileName()
{
    // An unreadable header names no companion; its failure is reported where the file is used.
    try {
        GetHead();
    } catch (CException *e) {
        e->Delete();
    }
    // The pointer is into m_dataPath, so it holds only until that string changes, as when ReadHead
    // runs again.
    return m_dataPath.empty() ? nullptr : m_dataPath.c_str();
}

// ---- the image reader

CCompanionTestImage::~CCompanionTestImage() { CheckFileClosed("CCompanionTestImage::~CCompanionTestImage"); }

void CCompanionTestImage::ICCompanionTestImage(int index, const char *dataPath, CCompanionTestStdy *study)
{
    // The null test comes first because the others read the study. With 3 images, numbers 0 to 2
    // pass.
    if (!study || index < 0 || index >= study->m_images)
        ThrowBrondiException("CCompanionTestImage::ICCompanionTestImage", __LINE__,
                             "Asked to create an image object for non existant image", "Sanity check");
    const long long frameBytes = static_cast<long long>(study->m_width) * study->m_height * (study->m_bits / 8);
    // An image's slots lie together, so image 2 of a 64 x 64, 16-bit study with 3 slots starts at
    // 2 * 3 * 8192 = 49152. The product is 64-bit so that the range test sees the true value
    // before it is narrowed to int.
    const long long offset = index * static_cast<long long>(study->m_slots) * frameBytes;
    // The offsets of a data file are 32-bit: a header whose images lie beyond them is refused.
    if (offset > INT_MAX)
        ThrowBrondiException("CCompanionTestImage::ICCompanionTestImage", __LINE__, "Image data offset out of range",
                             "Sanity check");
    InitGeometry(index, dataPath, study, study->m_width, study->m_height, study->m_bits, 1, study->m_slots, false,
                 static_cast<int>(offset));
}

void CCompanionTestImage::GetRawImage(int frame, void *destination)
{
    const char *context = "CCompanionTestImage::GetRawImage";
    if (!m_File) {
        m_File = std::fopen(m_Path, "rb");
        if (!m_File)
            ThrowWindowsError(context, __LINE__, errno, "Opening image file");
    }
    // The frame number is the time slot within this image, counted from the image's own start.
    const long offset = static_cast<long>(m_DataOffset) + static_cast<long>(frame) * m_FrameSize;
    const bool ok = std::fseek(m_File, offset, SEEK_SET) == 0
                    && std::fread(destination, 1, static_cast<size_t>(m_FrameSize), m_File)
                           == static_cast<size_t>(m_FrameSize);
    // The file is closed after the last slot, and also on failure before the throw, which would
    // otherwise leave it open.
    if (!ok || frame == m_Frames - 1) {
        std::fclose(m_File);
        m_File = nullptr;
    }
    if (!ok)
        ThrowBrondiException(context, __LINE__, "Unexpected end of image data", "Reading image data");
    // The count is in samples, not bytes, and this runs only once a whole frame has been read.
    SwapBuf(destination, m_Width * m_Height, m_Depth);
}
