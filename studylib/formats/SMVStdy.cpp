/*
 * Reads a study whose fixed-size header holds patient texts, organ and view codes, matrix and
 * pixel type, followed by raw images or an embedded TIFF. ReadHead decodes the header and settles
 * how many time slots and images per slot there are; the summary, the reader layout and the
 * getters all draw on those fields. When the view code marks a TIFF, a CTiffStdy owned by this
 * study supplies the matrix, the compression details and the images. The getters call GetHead
 * first, so they can be used before anything else has been read.
 */
#include "SMVStdy.h"

#include <sys/stat.h>

#include "HeaderBytes.h"
#include "ImageBuffers.h"
#include "ImageSMV.h"

namespace {
const char *const kOrgans[] = {"General", "Bone",  "Brain", "Cardiac", "Gastric", "GI",      "Liver",    "Lung",
                               "Plots",   "Renal", "Report", "ROI",    "System",  "Thyroid", "Wholebody"};
const char *const kViews[] = {"General",  "Continuous", "Coronal",  "CoronalFA",  "Dynamic",      "Gated",
                              "HorzLong", "ScreenSave", "Planar",   "Plots",      "Projection",   "Reprojection",
                              "Rest",     "ROI",        "Sagittal", "SagittalFA", "Short",        "Spot",
                              "Stress",   "Target",     "Transverse", "TransverseFA", "VertLong", "3D",
                              "Sinogram", "Annotation", "MultiDim", "ListMode"};
// Both are view codes. 7 is the index of "ScreenSave" in kViews, while 28 lies one past the last
// name, so ViewName gives an empty text for it.
constexpr int kScreenSave = 7, kEmbeddedTiff = 28;
}  // namespace

CSMVStdy::CSMVStdy(const CSMVStdy &other) : CFormatStdy(other)
{
    // A field added to the class must be added to this list too, or a copy would silently hold its
    // default value.
    m_BigEndian = true;
    m_PatientName = other.m_PatientName;
    m_PatientId = other.m_PatientId;
    m_Date = other.m_Date;
    m_StudyText = other.m_StudyText;
    m_ShortText = other.m_ShortText;
    m_DescriptionText = other.m_DescriptionText;
    m_SeriesText = other.m_SeriesText;
    m_Radiopharmaceutical = other.m_Radiopharmaceutical;
    m_Sex = other.m_Sex;
    m_ImagesPerSlot = other.m_ImagesPerSlot;
    m_ImagesRead = other.m_ImagesRead;
    m_ColourPlanes = other.m_ColourPlanes;
    m_PixelType = other.m_PixelType;
    m_Organ = other.m_Organ;
    m_View = other.m_View;
    m_Unsigned = other.m_Unsigned;
    m_Real = other.m_Real;
    m_SliceThickness = other.m_SliceThickness;
    m_PixelSize = other.m_PixelSize;
    m_NumTimeSlots = other.m_NumTimeSlots;
    // The embedded TIFF study is duplicated, not shared, because each study owns and destroys its
    // own.
    if (other.m_Tiff)
        m_Tiff = std::make_unique<CTiffStdy>(*other.m_Tiff);
}

const char *CSMVStdy::OrganName(int organ)
{
    // An unknown code gives an empty text and not null, so callers can build strings from it or
    // test its first character.
    return organ >= 0 && organ < static_cast<int>(std::size(kOrgans)) ? kOrgans[organ] : "";
}

const char *CSMVStdy::ViewName(int view)
{
    return view >= 0 && view < static_cast<int>(std::size(kViews)) ? kViews[view] : "";
}

std::string CSMVStdy::OrganAndView() const { return std::string(OrganName(m_Organ)) + ":" + ViewName(m_View); }

std::int16_t CSMVStdy::ReadHead()
{
    // The size is looked up when it was not given, since the embedded TIFF study needs it. It is
    // held in an int, so larger files are capped at INT_MAX.
    if (m_FileSize == 0) {
        struct stat st;
        if (::stat(m_Path.GetString(), &st) != 0)
            return 9;
        m_FileSize = static_cast<int>(std::min<long long>(st.st_size, INT_MAX));
    }
    std::vector<std::uint8_t> bytes;
    const int opened = ReadStudyBytes(0, kHeaderSize, bytes);
    if (opened != 0)
        return static_cast<std::int16_t>(opened);
    if (bytes.size() < kHeaderSize)
        return 3;
    const CHeaderBytes h(bytes, true);
    if (h.S32(12) != 2 || h.S32(408) != 2 || h.S32(2152) != 2)
        return 4;
    char date[16];
    // The remainders keep the year to four digits and month and day to two, so even a damaged
    // header gives eight characters: 1998, 3 and 7 become "19980307".
    std::snprintf(date, sizeof date, "%4d%02d%02d", h.U16(970) % 10000, h.U8(968) % 100, h.U8(969) % 100);
    m_Date = std::string(date).substr(0, 8);
    m_PatientName = h.Text(16, 20);
    m_PatientId = h.Text(56, 11);
    const char sex = static_cast<char>(h.U8(104));
    m_Sex = sex == 'M' || sex == 'F' ? sex : 0;
    m_Radiopharmaceutical = h.Text(456, 64);
    m_StudyText = h.Text(600, 36);
    m_ShortText = h.Text(992, 4);
    m_DescriptionText = h.Text(1000, 16);
    m_SeriesText = h.Text(2168, 16);
    m_Organ = h.S32(2156);
    m_View = h.S32(2160);
    m_PixelType = h.S32(2228);
    // Cleared before the switch, as most cases set neither flag and a second read must not inherit
    // them. Types 2, 4 and 6 thus stay signed integers, and type 7 alone is real.
    m_Unsigned = m_Real = false;
    switch (m_PixelType) {
    case 1: case 8: m_BitsPerPixel = 8; m_Unsigned = true; break;
    case 2: m_BitsPerPixel = 16; break;
    case 3: m_BitsPerPixel = 16; m_Unsigned = true; break;
    case 4: case 6: m_BitsPerPixel = 32; break;
    case 5: m_BitsPerPixel = 32; m_Unsigned = true; break;
    case 7: m_BitsPerPixel = 32; m_Real = true; break;
    default: return 8;
    }
    m_PixelSize = h.F32(2204);
    m_SliceThickness = static_cast<float>(h.S32(2292));
    int slots = h.S32(1736);
    const int headerSlots = h.S32(2560);
    // The second count can lower the first but not raise it: 16 and 8 give 8 slots, 8 and 16 also
    // give 8. A result outside 2 to 31 then means an ungated study with one slot.
    if (headerSlots > 0 && headerSlots < slots)
        slots = headerSlots;
    if (slots < 2 || slots >= 32)
        slots = 1;
    m_MatrixWidth = h.S32(2200);
    m_MatrixHeight = h.S32(2196);
    // A missing row count is taken to mean a square matrix.
    if (m_MatrixHeight == 0)
        m_MatrixHeight = m_MatrixWidth;
    m_ImagesRead = h.S32(2184);
    // Gating needs more images than slots. With 8 slots and 8 images the study becomes one slot of
    // 8 images.
    if (slots >= m_ImagesRead)
        slots = 1;
    m_ColourPlanes = 1;
    if (m_View == kScreenSave) {
        // A screen save is not gated; its planes are colour planes, and a count outside 1 to 4
        // falls back to one.
        slots = 1;
        const int planes = h.U8(2368);
        m_ColourPlanes = planes >= 1 && planes <= 4 ? planes : 1;
    }
    // Drops the TIFF study of an earlier read, because InitImage and FillStdyInfo choose their
    // path by whether this pointer is set.
    m_Tiff.reset();
    int images = m_ImagesRead;
    if (m_View == kEmbeddedTiff) {
        m_Tiff = std::make_unique<CTiffStdy>(m_Path.GetString(), m_FileSize, kHeaderSize);
        const int tiff = m_Tiff->GetHead();
        // Adding 10 sets the TIFF reader's codes apart from the codes 3 to 9 returned here: its 2
        // arrives as 12.
        if (tiff != 0)
            return static_cast<std::int16_t>(10 + tiff);
        slots = 1;
        m_MatrixWidth = m_Tiff->m_MatrixWidth;
        m_MatrixHeight = m_Tiff->m_MatrixHeight;
        images = 1;
    }
    m_NumTimeSlots = slots;
    // 64 images in 8 slots give 8 per slot. A header that counts no images still yields one, and
    // slots is at least 1 here, so the division can't fail.
    m_ImagesPerSlot = std::max(images / slots, 1);
    if (m_ImagesPerSlot > 9999)
        return 6;
    // The matrix and depth of this header describe raw pixels, so the check is left out for an
    // embedded TIFF, which has its own depth.
    if (!m_Tiff && !SizeFits(m_MatrixWidth, m_MatrixHeight, m_BitsPerPixel, slots))
        return 6;
    return 0;
}

void CSMVStdy::FillStdyInfo(StudyInfo &info)
{
    std::string description;
    // Organ and view are shortened to leave room for the study texts. "Cardiac", "Transverse" and
    // the study text "STRESS TEST" start the description as "Card:Trans:STRESS T ". A study text
    // of a single character is left out.
    if (*OrganName(m_Organ))
        description += std::string(OrganName(m_Organ)).substr(0, 4) + ":";
    if (*ViewName(m_View))
        description += std::string(ViewName(m_View)).substr(0, 5) + ":";
    const std::string study = m_StudyText.substr(0, 8);
    if (study.size() > 1)
        description += study + " ";
    description += m_DescriptionText + m_SeriesText;
    description = description.substr(0, 47);
    if (description.empty())
        description = "--No study id--";
    SetInfoText(info.patientName, m_PatientName.c_str());
    SetInfoText(info.patientId, m_PatientId.c_str());
    SetInfoText(info.description, description.c_str(), 32);
    SetInfoText(info.date, m_Date.c_str());
    SetInfoText(info.acquisition, "Unknown");
    info.width = m_MatrixWidth;
    info.height = m_MatrixHeight;
    info.numImages = m_ImagesPerSlot;
    // m_BitsPerPixel still holds the depth of this header's pixel type, so the TIFF's own depth is
    // shown when there is one.
    info.bitsPerPixel = m_Tiff ? m_Tiff->m_BitsPerPixel : m_BitsPerPixel;
    info.numTimeSlots = m_NumTimeSlots;
    info.floatPixels = m_PixelType == 7 && !m_Tiff ? 1 : 0;
    // For a study of several files the number of files replaces the count from the header.
    if (info.numFiles > 1)
        info.numImages = info.numFiles;
    if (m_Tiff) {
        StudyInfo tiff{};
        m_Tiff->GetStdyInfo(&tiff);
        info.compressed = tiff.compressed;
        info.compressionRatio = tiff.compressionRatio;
        SetInfoText(info.formatText, tiff.formatText);
    }
}

std::int16_t CSMVStdy::InitImage(int n, CImage **out)
{
    // The header has to be read first, because that is what creates m_Tiff; testing the pointer
    // earlier would send a TIFF study to the raw reader.
    GetHead();
    if (m_Tiff && m_HeadRead) {
        const std::int16_t result = m_Tiff->InitImage(n, out);
        // The image was made by the inner TIFF study, so it is given this study as its owner, the
        // one the caller knows.
        if (out && *out)
            (*out)->SetOwner(this);
        return result;
    }
    return CFormatStdy::InitImage(n, out);
}

const CRuntimeClass *CSMVStdy::ReaderClass() { return RUNTIME_CLASS(CImageSMV); }

void CSMVStdy::InitReader(CImage &image, int n)
{
    // The layout carries the values ReadHead settled, after slots and colour planes were
    // corrected, not the raw header counts. The cast below is unchecked and relies on the image
    // being of the class ReaderClass names.
    CImageSMV::Layout layout;
    layout.columns = m_MatrixWidth;
    layout.rows = m_MatrixHeight;
    layout.bits = m_BitsPerPixel;
    layout.timeSlots = m_NumTimeSlots;
    layout.imagesPerSlot = m_ImagesPerSlot;
    layout.colourPlanes = m_ColourPlanes;
    layout.real = m_Real;
    layout.isUnsigned = m_Unsigned;
    static_cast<CImageSMV &>(image).ICImageSMV(n, m_Path.GetString(), this, layout);
}

void CSMVStdy::GetPixelSize(float *x, float *y)
{
    GetHead();
    if (x)
        *x = m_PixelSize;
    if (y)
        *y = m_PixelSize;
}

float CSMVStdy::GetSliceThickness()
{
    GetHead();
    // Values below 2, including 0 and negative ones, are reported as 1; a stored 4 is returned as
    // 4.
    return m_SliceThickness < 2 ? 1.0f : m_SliceThickness;
}

bool CSMVStdy::IsTomo()
{
    GetHead();
    // The numbers index kViews: the slice views such as "Coronal" and "Transverse", plus 10 and
    // 11, "Projection" and "Reprojection". A change to the order of that table must be carried
    // over here and in IsRecon.
    for (int v : {2, 3, 6, 10, 11, 14, 15, 16, 20, 21, 22})
        if (m_View == v)
            return true;
    return false;
}

bool CSMVStdy::IsRecon()
{
    GetHead();
    // The list of IsTomo without 10 and 11: a projection study is tomographic but not yet
    // reconstructed.
    for (int v : {2, 3, 6, 14, 15, 16, 20, 21, 22})
        if (m_View == v)
            return true;
    return false;
}
