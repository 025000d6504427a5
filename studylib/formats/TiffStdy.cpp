/*
 * Turns the first image directory of a TIFF header, at m_BaseOffset in its file, into study facts
 * and image readers. ReadHead has the signature probed first, because that fixes the byte order,
 * then opens the file again and lets GetIFD fill the members. TiffFile does the bounded reading
 * and throws on bad data, which ReadHead turns into result 4. IsMyAuxStudy and GetAuxClaimKey use
 * the same texts and matrix to gather files into one study. InitReader later copies the directory
 * fields of the right file into a layout for the reader.
 */
#include "TiffStdy.h"

#include <cerrno>
#include <cstring>

#include "ImageBuffers.h"
#include "ImageTiff.h"
#include "NumberText.h"
#include "PictureStudyInfo.h"
#include "StudySaver.h"

namespace {
constexpr const char *kIFD = "CTiffStdy::GetIFD";

// Bytes of one value of a TIFF field type (0: unknown type).
int TypeSize(int type)
{
    // Values accepts sizes 2 and 4, so types 1, 5 and 12, like unknown ones, end in its "Invalid
    // field type" exception.
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// One directory entry: its value bytes are in the entry when they fit in 4.
struct Entry {
    int tag = 0, type = 0;
    std::uint32_t count = 0;
    // Raw bytes in file order: either the values themselves or, when they need more than 4 bytes,
    // the offset where they lie.
    std::uint8_t value[4] = {};
};

// Reads numbers in the file's byte order at offsets counted from base. The FILE is borrowed:
// ReadHead opens and closes it.
class TiffFile {
public:
    TiffFile(std::FILE *f, long base, long long size, bool big) : f_(f), base_(base), size_(size), big_(big) {}
    // The bytes 01 00 give 256 in big-endian order and 1 in little-endian order.
    std::uint16_t U16(const std::uint8_t *p) const { return big_ ? p[0] << 8 | p[1] : p[1] << 8 | p[0]; }
    std::uint32_t U32(const std::uint8_t *p) const
    {
        // The cast comes before the shift because a top byte of 128 or more, moved up 24 bits,
        // would overflow a signed int.
        return big_ ? static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                    : static_cast<std::uint32_t>(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
    }
    // count bytes at offset (from the header); throws when they are not all there.
    void Read(std::uint32_t offset, void *out, size_t count, const char *context) const
    {
        // Summed in 64 bits, so an offset near 4 GB cannot wrap round and pass the size test.
        const long long at = static_cast<long long>(base_) + offset;
        if (at < 0 || at + static_cast<long long>(count) > size_ || std::fseek(f_, static_cast<long>(at), SEEK_SET) != 0
            || std::fread(out, 1, count, f_) != count)
            ThrowBrondiException(context, __LINE__, "End of file while reading study data", "reading study data");
    }
    bool Inside(std::uint32_t offset, size_t count) const
    {
        // Same bound as in Read but without the exception, which lets GetIFD stop at a cut-off
        // directory and keep the entries it has.
        return static_cast<long long>(base_) + offset + static_cast<long long>(count) <= size_;
    }
    // The entry's values as numbers (SHORT or LONG), from the entry or its data.
    std::vector<std::uint32_t> Values(const Entry &e, const char *context) const
    {
        const int size = TypeSize(e.type);
        if (e.count == 0)
            ThrowBrondiException("CTiffStdy::GetArVal", __LINE__, "Invalid count", "Reading file");
        if (size != 2 && size != 4)
            ThrowBrondiException(context, __LINE__, "Invalid field type", "reading study data");
        // Tested before the buffer is allocated: a count of 1,000,000,000 LONGs would ask for 4
        // GB, and a smaller file cannot hold that.
        if (static_cast<long long>(e.count) * size > size_)
            ThrowBrondiException(context, __LINE__, "Invalid count", "Reading file");
        std::vector<std::uint8_t> bytes(static_cast<size_t>(e.count) * size);
        // Two SHORTs fill 4 bytes and sit in the entry itself; two LONGs need 8, so the entry
        // holds their offset instead.
        if (bytes.size() <= 4)
            std::memcpy(bytes.data(), e.value, bytes.size());
        else
            Read(U32(e.value), bytes.data(), bytes.size(), context);
        std::vector<std::uint32_t> values(e.count);
        for (std::uint32_t i = 0; i < e.count; ++i)
            values[i] = size == 2 ? U16(bytes.data() + 2 * i) : U32(bytes.data() + 4 * i);
        return values;
    }
    // Element 0 exists because Values throws on a count of 0.
    std::uint32_t Value(const Entry &e) const { return Values(e, kIFD)[0]; }
    std::string Text(const Entry &e) const
    {
        // Longer texts are cut to 1023 bytes; up to 4 bytes are taken from the entry, as in
        // Values.
        const size_t n = std::min<std::uint32_t>(e.count, 1023);
        std::string text(n, '\0');
        if (n <= 4)
            std::memcpy(text.data(), e.value, n);
        else
            Read(U32(e.value), text.data(), n, "CTiffStdy::GetAVal");
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
            text.pop_back();
        // Going through c_str() ends the text at its first inner NUL, so of several NUL-separated
        // strings the first is kept.
        return text.c_str();
    }

private:
    std::FILE *f_;
    long base_;
    long long size_;
    bool big_;
};
}  // namespace

// Answers 0 for a TIFF header, 1 when fewer than 4 bytes are left and 2 for other bytes. It also
// sets m_BigEndianFile, on which the later number reads depend.
int CTiffStdy::ProbeSignature(CFile &file)
{
    std::uint8_t head[4];
    file.Seek(m_BaseOffset, CFile::begin);
    if (file.Read(head, 4) < 4)
        return 1;
    // The number 42 is stored in the order the letters announce, so letters and number must agree:
    // II with 42 0, MM with 0 42.
    if (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0)
        m_BigEndianFile = false;
    else if (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)
        m_BigEndianFile = true;
    else
        return 2;
    return 0;
}

// Results: 0 usable, 2 signature not accepted, 3 file not opened, 4 directory unusable or
// unreadable.
std::int16_t CTiffStdy::ReadHead()
{
    // The probe runs on the study's own file; it leaves it closed.
    if (CFormatStdy<CTiffStdy>::OpenStdyFile(m_Path.GetString()) != 0)
        return 2;
    m_FileDate = FileDateText(m_Path.GetString());
    std::FILE *file = std::fopen(m_Path.GetString(), "rb");
    if (!file)
        return 3;
    std::fseek(file, 0, SEEK_END);
    // Needed before the TiffFile is built, since its bounds tests compare against this size.
    m_FileBytes = std::ftell(file);
    int result = 4;
    try {
        std::uint8_t head[8];
        TiffFile tiff(file, m_BaseOffset, m_FileBytes, m_BigEndianFile);
        // Bytes 4 to 7 of the header hold the offset of the first directory.
        tiff.Read(0, head, 8, "CTiffStdy::GetULong");
        result = GetIFD(file, tiff.U32(head + 4));
    } catch (CException *e) {
        // Catching here lets control reach fclose after a failed read too. The exception is a heap
        // object, so it has to be deleted.
        e->Delete();
        result = 4;
    }
    std::fclose(file);
    // InitReader takes image numbers below this count from the study itself and the rest from
    // gathered files.
    if (result == 0)
        m_ImagesInFile = 1;
    return static_cast<std::int16_t>(result);
}

// Resets the directory fields, collects the known tags, then fills defaults and judges the result
// as a whole. The checks wait until after the loop because they combine several tags.
int CTiffStdy::GetIFD(std::FILE *file, std::uint32_t offset)
{
    TiffFile tiff(file, m_BaseOffset, m_FileBytes, m_BigEndianFile);
    std::uint8_t word[2];
    tiff.Read(offset, word, 2, "CTiffStdy::GetUShort");
    const int entries = tiff.U16(word);
    if (entries <= 0)
        ThrowBrondiException(kIFD, __LINE__, "Invalid # of entries in IFD", "reading study data");
    m_BitsPerSample = 0;
    m_SamplesPerPixel = 0;
    m_RowsPerStrip = 0;
    m_Compression = 1;
    // -1 marks a missing tag, as 0 is a valid photometric value; after the loop it becomes 1. A
    // samples count of 0 plays the same part.
    m_Photometric = -1;
    m_PlanarConfig = 1;
    m_StripOffsets.clear();
    m_StripByteCounts.clear();
    m_ColorMap.clear();
    bool badBits = false;
    Entry colorMap;
    bool hasColorMap = false;
    for (int d = 0; d < entries; ++d) {
        // Entries are 12 bytes long and follow the 2-byte count: with the directory at 8, entry 0
        // starts at 10 and entry 1 at 22.
        const std::uint32_t at = offset + 2 + 12 * static_cast<std::uint32_t>(d);
        if (!tiff.Inside(at, 12))
            break;  // entries beyond the file are not there
        std::uint8_t raw[12];
        tiff.Read(at, raw, 12, "CTiffStdy::GetEnt");
        Entry e;
        e.tag = tiff.U16(raw);
        e.type = tiff.U16(raw + 2);
        e.count = tiff.U32(raw + 4);
        std::memcpy(e.value, raw + 8, 4);
        switch (e.tag) {
        case 256: m_MatrixWidth = static_cast<int>(tiff.Value(e)); break;
        case 257: m_MatrixHeight = static_cast<int>(tiff.Value(e)); break;
        case 258: {
            // One value serves for the whole pixel. Three values must be 8,8,8; other counts or
            // depths set badBits and lead to result 4 after the loop.
            const auto bits = tiff.Values(e, kIFD);
            if (bits.size() == 1)
                m_BitsPerSample = static_cast<int>(bits[0]);
            else if (bits.size() == 3 && bits[0] == 8 && bits[1] == 8 && bits[2] == 8)
                m_BitsPerSample = 8;
            else
                badBits = true;  // only 8,8,8 colour is read
            break;
        }
        case 259:
            m_Compression = static_cast<int>(tiff.Value(e));
            // The exception ends the directory read at once, and ReadHead reports it as 4.
            if (m_Compression == 5)
                ThrowBrondiException(kIFD, __LINE__, "LZW compression not supported",
                                     "Patented compression not licensed");
            break;
        case 262:
            m_Photometric = static_cast<int>(tiff.Value(e));
            // RGB (2) implies three samples, other kinds one. A samples tag read earlier is kept,
            // and one read later overwrites this guess.
            if (m_SamplesPerPixel == 0)
                m_SamplesPerPixel = m_Photometric == 2 ? 3 : 1;
            break;
        case 263: m_Threshholding = static_cast<int>(tiff.Value(e)); break;
        case 269: m_DocumentName = tiff.Text(e); break;
        case 270: m_ImageDescription = tiff.Text(e); break;
        case 271: m_Make = tiff.Text(e); break;
        case 272: m_Model = tiff.Text(e); break;
        case 273: m_StripOffsets = tiff.Values(e, "CTiffStdy::GetArVal"); break;
        case 277: m_SamplesPerPixel = static_cast<int>(tiff.Value(e)); break;
        // The limit of 2^30 keeps the int positive when a file stores 0xFFFFFFFF for "one strip";
        // the value is cut to the matrix height below.
        case 278: m_RowsPerStrip = static_cast<int>(std::min<std::uint32_t>(tiff.Value(e), 1u << 30)); break;
        case 279: m_StripByteCounts = tiff.Values(e, "CTiffStdy::GetArVal"); break;
        case 284: m_PlanarConfig = static_cast<int>(tiff.Value(e)); break;
        case 305: m_Software = tiff.Text(e); break;
        case 306: m_DateTime = tiff.Text(e); break;
        case 315: m_Artist = tiff.Text(e); break;
        // Kept aside because the number of colours depends on the bit depth, which must be final
        // first.
        case 320: colorMap = e; hasColorMap = true; break;
        default: break;
        }
    }
    if (m_SamplesPerPixel == 0)
        m_SamplesPerPixel = 1;
    if (m_Photometric < 0)
        m_Photometric = 1;
    if (m_PlanarConfig == 0)
        m_PlanarConfig = 1;
    if (hasColorMap) {
        if (m_BitsPerSample == 0)
            m_BitsPerSample = 8;
        // A depth read from a huge value is negative: refused below.
        if (m_BitsPerSample > 0 && m_BitsPerSample <= 16) {
            // A depth of 8 gives 256 colours. The number of map values comes from the entry's own
            // count, so InitReader passes both figures on.
            m_ColorCount = 1 << m_BitsPerSample;
            const auto values = tiff.Values(colorMap, "CTiffStdy::GetArVal");
            m_ColorMap.assign(values.begin(), values.end());
        }
    }
    // Sample sizes the image reader hands out, strips that describe the image.
    const int bits = m_BitsPerSample;
    // More byte counts than offsets are accepted, fewer are not: the sum below looks up a byte
    // count for each offset.
    if (badBits || !((bits >= 1 && bits <= 8) || bits == 16 || bits == 32) || m_StripOffsets.empty()
        || m_StripByteCounts.size() < m_StripOffsets.size() || !SizeFits(m_MatrixWidth, m_MatrixHeight, 32, 1)
        || m_SamplesPerPixel < 1 || m_SamplesPerPixel > 8)
        return 4;
    // Without RowsPerStrip the image is one strip.
    if (m_RowsPerStrip <= 0 || m_RowsPerStrip > m_MatrixHeight)
        m_RowsPerStrip = m_MatrixHeight;
    m_TotalStripBytes = 0;
    for (size_t i = 0; i < m_StripOffsets.size(); ++i)
        m_TotalStripBytes += m_StripByteCounts[i];
    m_BitsPerPixel = bits * m_SamplesPerPixel;
    return 0;
}

int CTiffStdy::GetPhotometric()
{
    // Photometric values other than 1 to 3, among them 0, are reported as 0.
    switch (m_Photometric) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    default: return 0;
    }
}

void CTiffStdy::FillStdyInfo(StudyInfo &info)
{
    SetInfoText(info.date, m_FileDate.c_str());
    // When the saver carries a patient name, the name, ID and description already in info are left
    // alone.
    if (!(m_Saver && !m_Saver->m_strPatientName.IsEmpty())) {
        if (m_ImageDescription.empty()) {
            NameFromFile(info, m_Path.GetString());
        } else {
            SetInfoText(info.patientName, m_ImageDescription.c_str());
            SetInfoText(info.description, m_Make.substr(0, 31).c_str());
        }
        // Without a maker the matrix stands in as patient ID, for example "512x512".
        if (m_Make.empty())
            std::snprintf(info.patientId, sizeof info.patientId, "%dx%d", m_MatrixWidth, m_MatrixHeight);
        else
            SetInfoText(info.patientId, m_Model.c_str());
    }
    info.width = m_MatrixWidth;
    info.height = m_MatrixHeight;
    // Reads numFiles from info, so that field must be set before this call.
    info.numImages = info.numFiles > 1 ? info.numFiles : 1;
    info.bitsPerPixel = m_BitsPerSample * m_SamplesPerPixel;
    if (m_Compression != 1) {
        info.compressed = 1;
        info.lossy = m_Compression == 6 ? 1 : 0;
        // Uncompressed size over stored size: 512 x 512 at 8 bits is 262144 bytes, and strips of
        // 131072 bytes give 2.0. Starting in double keeps the product from overflowing an int. A
        // stored size of 0 gives ratio 0.
        info.compressionRatio = m_TotalStripBytes > 0 ? static_cast<float>(static_cast<double>(m_MatrixWidth)
                                                                             * m_MatrixHeight * info.bitsPerPixel / 8
                                                                             / static_cast<double>(m_TotalStripBytes))
                                                      : 0;
        const char *name = "";
        switch (m_Compression) {
        case 2: name = "Group 3"; break;
        case 3: name = "Group 3a"; break;
        case 4: name = "Group 4"; break;
        case 5: name = "LZW"; break;
        case 6: name = "JPEG"; break;
        case 32773: name = "PackBits"; break;
        default: break;
        }
        std::snprintf(info.formatText, sizeof info.formatText, "%.10s, %s : 1", name,
                      FormatFixed(info.compressionRatio, 1, 4).c_str());
    }
}

namespace {
// The texts that decide whether two TIFF files are one series.
bool SameSeriesTexts(const StudyInfo &a, const StudyInfo &b)
{
    // The limit of 32 stops the comparison even when a text fills its field without a closing NUL.
    return std::strncmp(a.patientName, b.patientName, 32) == 0 && std::strncmp(a.patientId, b.patientId, 32) == 0
           && std::strncmp(a.description, b.description, 32) == 0
           && std::strncmp(a.acquisition, b.acquisition, 32) == 0;
}

constexpr int kTiffFile = 27;
}  // namespace

// Kind, type and image count are tested before the two infos are filled. The file is joined after
// the last test, so a refusal leaves the file list as it was.
bool CTiffStdy::IsMyAuxStudy(CFDS *file)
{
    if (!file || file->m_Kind != kTiffFile)
        return false;
    auto *candidate = dynamic_cast<CTiffStdy *>(file->m_Owner);
    if (!candidate)
        ThrowBrondiException("CTiffStdy::IsMyAuxStudy", __LINE__, "Null pt study during classification.",
                             "Sanity check");
    if (candidate == this || m_ImagesInFile > 1)
        return false;
    StudyInfo mine, theirs;
    GetStdyInfo(&mine);
    candidate->GetStdyInfo(&theirs);
    if (theirs.numImages > 1 || mine.width != theirs.width || mine.height != theirs.height
        || !SameSeriesTexts(mine, theirs))
        return false;
    JoinAuxFile(file, candidate, kGatheredKind);
    return true;
}

// Builds the key from the same four texts, with the same limit of 32, and the same matrix that
// IsMyAuxStudy compares, so files that match there share a key. A change to one must be made in
// the other.
bool CTiffStdy::GetAuxClaimKey(std::string &key)
{
    StudyInfo info;
    GetStdyInfo(&info);
    key = "tiff";
    for (const char *text : {info.patientName, info.patientId, info.description, info.acquisition}) {
        // The NUL keeps neighbouring texts apart: "ab" with "c" and "a" with "bc" would otherwise
        // give the same key.
        key += '\0';
        key.append(text, strnlen(text, 32));
    }
    key += '\0' + std::to_string(info.width) + 'x' + std::to_string(info.height);
    return true;
}

const CRuntimeClass *CTiffStdy::ReaderClass() { return RUNTIME_CLASS(CImageTiff); }

// With one image in the file, image 0 comes from this study and image 1 from entry 1 of m_Files. A
// number beyond the list throws.
void CTiffStdy::InitReader(CImage &image, int n)
{
    CTiffStdy *source = this;
    if (n >= m_ImagesInFile) {
        if (!m_Files || n >= static_cast<int>(m_Files->GetSize()))
            ThrowBrondiException("CTiffStdy::InitImage", __LINE__,
                                 "Asked to create an image object for non existant image", "Sanity check");
        source = dynamic_cast<CTiffStdy *>(m_Files->GetAt(n)->m_Owner);
        if (!source)
            ThrowBrondiException("CTiffStdy::InitImage", __LINE__, "Missing an auxilliary study.", "Sanity check");
        // The gathered study's head must have been read before its fields are copied, or the
        // layout would describe an empty image.
        if (source->GetHead() != 0)
            ThrowBrondiException("CTiffStdy::InitImage", __LINE__, "Missing an auxilliary study.", "Sanity check");
    }
    TiffImageLayout layout;
    layout.width = source->m_MatrixWidth;
    layout.height = source->m_MatrixHeight;
    layout.bitsPerSample = source->m_BitsPerSample;
    layout.samplesPerPixel = source->m_SamplesPerPixel;
    layout.bigEndian = source->m_BigEndianFile;
    layout.compression = source->m_Compression;
    layout.stripOffsets = source->m_StripOffsets;
    layout.stripByteCounts = source->m_StripByteCounts;
    layout.rowsPerStrip = source->m_RowsPerStrip;
    layout.photometric = source->m_Photometric;
    layout.planarConfig = source->m_PlanarConfig;
    // Borrowed, not copied: the pointer holds as long as the source study exists and its colour
    // map is not refilled.
    layout.colorMap = source->m_ColorMap.empty() ? nullptr : source->m_ColorMap.data();
    layout.colorMapValues = static_cast<int>(source->m_ColorMap.size());
    layout.colorCount = source->m_ColorCount;
    layout.baseOffset = m_BaseOffset;
    static_cast<CImageTiff &>(image).ICImageTiff(n, source->m_Path.GetString(), source, layout);
}
