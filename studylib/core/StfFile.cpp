/*
 * Turns the items of a key/value description into the fields and image entries of a CStfFile. The
 * constructor hands the key table to the base class; the table gives each key text a code and a
 * value type, and the DoItem override for that type stores the value by its code. Entries gather
 * in an owning array in the order they arrive, and the image getters combine them with the header
 * size and the stated number of images.
 */
#include "StfFile.h"

#include <memory>

#include "BrondiException.h"

IMPLEMENT_SERIAL(CStfFile, CKeyValueFile, 100)

namespace {

// These codes tie the key table to the switches in the DoItem methods. A new key needs a code
// here, a row in kStfKeys and a case in the method for its type; without the case it falls through
// to the base class. They count up from 1, so kSliceThickness is 30.
enum : std::int32_t {
    kStfVersion = 1,
    kBytesPerPixel,
    kByteOrder,
    kCompression,
    kDataDescription,
    kTypeOfData,
    kExamType,
    kFileSize,
    kStfFormat,
    kHeaderSize,
    kStfImage,
    kImageFormat,
    kMatrixSize1,
    kMatrixSize2,
    kModality,
    kNumberFormat,
    kNumberOfImages,
    kOriginalInstitution,
    kOriginatingSystem,
    kPatientId,
    kPatientName,
    kPrint,
    kConversionProgram,
    kPatientSex,
    kSortCriteria,
    kStudyDate,
    kStudyId,
    kSliceSeparation,
    kSeriesNumber,
    kSliceThickness,
};

// Each row holds a code, the value type and the key text as it stands in the description. The type
// must agree with the DoItem method that has the case: "hdrsize" is KVF_TYPE_INT and so is handled
// in DoItemInt. The KVF_KEY_TABLE_END row has to stay last.
const KeyTableRow kStfKeys[] = {
    {0, -100, "Undefined key"},
    {KVF_KEY_HEADER, KVF_TYPE_NULL, "brondi transfer file"},
    {KVF_KEY_END, KVF_TYPE_NULL, "end of brondi header"},
    {kStfVersion, KVF_TYPE_TEXT, "stfversion"},
    {kBytesPerPixel, KVF_TYPE_INT, "number of bytes per pixel"},
    {kByteOrder, KVF_TYPE_TEXT, "imagedata byte order"},
    {kCompression, KVF_TYPE_TEXT, "data compression"},
    {kDataDescription, KVF_TYPE_TEXT, "data description"},
    {kTypeOfData, KVF_TYPE_TEXT, "type of data"},
    {kExamType, KVF_TYPE_TEXT, "exam type"},
    {kFileSize, KVF_TYPE_INT, "filesize"},
    {kStfFormat, KVF_TYPE_TEXT, "STFformat"},
    {kHeaderSize, KVF_TYPE_INT, "hdrsize"},
    {kStfImage, KVF_TYPE_ILIST, "STFimage"},
    {kImageFormat, KVF_TYPE_TEXT, "image format"},
    {kMatrixSize1, KVF_TYPE_INT, "matrix size [1]"},
    {kMatrixSize2, KVF_TYPE_INT, "matrix size [2]"},
    {kModality, KVF_TYPE_TEXT, "modality"},
    {kNumberFormat, KVF_TYPE_TEXT, "number format"},
    {kNumberOfImages, KVF_TYPE_INT, "number of images"},
    {kOriginalInstitution, KVF_TYPE_TEXT, "original institution"},
    {kOriginatingSystem, KVF_TYPE_TEXT, "originating system"},
    {kPatientId, KVF_TYPE_TEXT, "patient id"},
    {kPatientName, KVF_TYPE_TEXT, "patient name"},
    {kPrint, KVF_TYPE_TEXT, "print"},
    {kConversionProgram, KVF_TYPE_TEXT, "conversion program"},
    {kPatientSex, KVF_TYPE_TEXT, "patient sex"},
    {kSortCriteria, KVF_TYPE_INT, "_RI_sort-criteria"},
    {kStudyDate, KVF_TYPE_TEXT, "study date"},
    {kStudyId, KVF_TYPE_TEXT, "study id"},
    {kSliceSeparation, KVF_TYPE_FLOAT, "centre-centre slice separation"},
    {kSeriesNumber, KVF_TYPE_INT, "series number"},
    {kSliceThickness, KVF_TYPE_FLOAT, "slice thickness"},
    {KVF_KEY_TABLE_END, 0, "None"},
};

const enumLookUpStruct kByteOrders[] = {{1, "bigendian"}, {2, "littleendian"}, {KVF_KEY_TABLE_END, nullptr}};
// Two names share one code, so "jfif" and "jpeg" cannot be told apart after reading.
const enumLookUpStruct kCompressions[] = {
    {CStfFile::COMPRESSION_JPEG, "jpeg"},
    {CStfFile::COMPRESSION_JPEG, "jfif"},
    {CStfFile::COMPRESSION_NONE, "none"},
    {KVF_KEY_TABLE_END, nullptr},
};
const enumLookUpStruct kNumberFormats[] = {{1, "unsigned integer"}, {KVF_KEY_TABLE_END, nullptr}};

}  // namespace

// ---- CStfImageEntry

CStfImageEntry &CStfImageEntry::operator=(const CStfImageEntry &other)
{
    // The copy constructor runs through here as well, so a field added to the entry must be copied
    // here or both kinds of copy lose it.
    for (int i = 0; i < kValues; ++i)
        m_aValues[i] = other.m_aValues[i];
    return *this;
}

std::int32_t CStfImageEntry::GetValue(int index) const
{
    // Valid indexes are 0 to 8; anything else throws before the array is touched.
    if (index < 0 || index >= kValues)
        ThrowBrondiException("CStfImageEntry::GetValue", __LINE__, "Invalid value index.", "Parameter check");
    return m_aValues[index];
}

void CStfImageEntry::SetValue(int index, std::int32_t value)
{
    if (index < 0 || index >= kValues)
        ThrowBrondiException("CStfImageEntry::SetValue", __LINE__, "Invalid value index.", "Parameter check");
    m_aValues[index] = value;
}

// ---- CStfFile

CStfFile::CStfFile() { SetKeyTable(kStfKeys); }

CStfFile::~CStfFile() = default;

void CStfFile::CopyFrom(const CStfFile &other)
{
    // Without this check the loop below would append to the very array it is walking through.
    if (&other == this)
        return;
    m_strPatientName = other.m_strPatientName;
    m_strPatientId = other.m_strPatientId;
    m_strPatientSex = other.m_strPatientSex;
    m_strStudyId = other.m_strStudyId;
    m_strOriginalInstitution = other.m_strOriginalInstitution;
    m_strDataDescription = other.m_strDataDescription;
    m_strModality = other.m_strModality;
    m_strTypeOfData = other.m_strTypeOfData;
    m_strStudyDate = other.m_strStudyDate;
    m_strOriginatingSystem = other.m_strOriginatingSystem;
    m_fSliceSeparation = other.m_fSliceSeparation;
    m_fSliceThickness = other.m_fSliceThickness;
    m_bBigEndian = other.m_bBigEndian;
    m_nCompression = other.m_nCompression;
    m_nNumImages = other.m_nNumImages;
    m_nBytesPerPixel = other.m_nBytesPerPixel;
    m_nMatrixSize1 = other.m_nMatrixSize1;
    m_nMatrixSize2 = other.m_nMatrixSize2;
    m_nHeaderSize = other.m_nHeaderSize;
    // Entries are cloned, not shared, because each array deletes its own. With 3 entries here and
    // 2 in other, the result is 5, the old ones first.
    for (const CStfImageEntry *entry : other.m_aEntries) {
        // The unique_ptr keeps hold of the copy until Add has returned, so an exception from Add
        // frees it instead of leaking it.
        auto copy = std::make_unique<CStfImageEntry>(*entry);
        m_aEntries.Add(copy.get());
        copy.release();  // the array owns it now
    }
}

const CStfImageEntry &CStfFile::GetEntry(int n) const
{
    if (n < 0 || n >= GetNumEntries())
        ThrowBrondiException("CStfFile::GetEntry", __LINE__, "Invalid image entry.", "Parameter check");
    // The reference points into the array's own object and is good only as long as this file keeps
    // that entry.
    return *m_aEntries.GetAt(n);
}

int CStfFile::GetUsableImageCount() const
{
    // The smaller count wins: 10 stated images with 8 entries give 8, and 10 stated with 12
    // entries give 10. A negative number in the description becomes 0, so callers can loop up to
    // the result.
    int count = GetNumEntries() < m_nNumImages ? GetNumEntries() : m_nNumImages;
    return count < 0 ? 0 : count;
}

std::int64_t CStfFile::GetImageDataOffset(int n) const
{
    // Widening before the addition keeps two large 32-bit values from overflowing: 2000000000 +
    // 2000000000 gives 4000000000. A header of 1024 and an offset of 512 give 1536. A negative
    // offset passes as long as the sum is not below 0.
    std::int64_t offset = static_cast<std::int64_t>(m_nHeaderSize) + GetEntry(n).GetOffset();
    if (offset < 0)
        ThrowBrondiException("CStfFile::GetImageDataOffset", __LINE__, "Invalid image offset.", "Data validation");
    return offset;
}

// Entries of an earlier read stay: a second read appends after them.
void CStfFile::ClearObject() {}

// As ClearObject changes nothing, a value whose key is absent from the next text keeps what an
// earlier read stored.
void CStfFile::BeginRead() { ClearObject(); }

void CStfFile::DoItemInt(int code, const char *name, std::int32_t value)
{
    switch (code) {
    case kBytesPerPixel: m_nBytesPerPixel = value; break;
    case kHeaderSize: m_nHeaderSize = value; break;
    case kMatrixSize1: m_nMatrixSize1 = value; break;
    case kMatrixSize2: m_nMatrixSize2 = value; break;
    case kNumberOfImages: m_nNumImages = value; break;
    // Keys the table knows but this class does not keep end here, so that they do not reach the
    // base class as unhandled items.
    case kFileSize:
    case kSortCriteria:
    case kSeriesNumber: break;
    default: CKeyValueFile::DoItemInt(code, name, value);
    }
}

void CStfFile::DoItemFloat(int code, const char *name, float value)
{
    switch (code) {
    case kSliceSeparation: m_fSliceSeparation = value; break;
    case kSliceThickness: m_fSliceThickness = value; break;
    // Both float keys of the table are stored above; other codes go to the base class.
    default: CKeyValueFile::DoItemFloat(code, name, value);
    }
}

void CStfFile::DoItemText(int code, const char *name, const char *text)
{
    switch (code) {
    case kPatientName: m_strPatientName = text; break;
    case kPatientId: m_strPatientId = text; break;
    case kPatientSex: m_strPatientSex = text; break;
    case kStudyId: m_strStudyId = text; break;
    case kOriginalInstitution: m_strOriginalInstitution = text; break;
    case kDataDescription: m_strDataDescription = text; break;
    case kModality: m_strModality = text; break;
    case kTypeOfData: m_strTypeOfData = text; break;
    case kStudyDate: m_strStudyDate = text; break;
    case kOriginatingSystem: m_strOriginatingSystem = text; break;
    // Only "bigendian" has code 1; "littleendian" and a name the table lacks both give false.
    case kByteOrder: m_bBigEndian = FindKeyCode(kByteOrders, text) == 1; break;
    // An unknown name is stored as the lookup's failure code, not as COMPRESSION_NONE, so a reader
    // can tell it from uncompressed data.
    case kCompression: m_nCompression = FindKeyCode(kCompressions, text); break;
    case kNumberFormat: FindKeyCode(kNumberFormats, text); break;  // only "unsigned integer" is known
    // Known but not kept, as with the integer keys above.
    case kStfVersion:
    case kExamType:
    case kStfFormat:
    case kImageFormat:
    case kPrint:
    case kConversionProgram: break;
    default: CKeyValueFile::DoItemText(code, name, text);
    }
}

void CStfFile::DoItemIList(int code, const char *name, const std::int32_t *values, int count)
{
    if (code != kStfImage) {
        CKeyValueFile::DoItemIList(code, name, values, count);
        return;
    }
    // A line of fewer than eight numbers is no entry; a missing ninth is 0.
    if (count < 8)
        return;
    auto entry = std::make_unique<CStfImageEntry>();
    // The test against count keeps the loop from reading past the given values: with 8 numbers,
    // slot 8 gets 0. Numbers after the ninth are ignored.
    for (int i = 0; i < CStfImageEntry::kValues; ++i)
        entry->SetValue(i, i < count ? values[i] : 0);
    // Entries are appended in the order of their lines, and that position is the index n of
    // GetEntry and GetImageDataOffset.
    m_aEntries.Add(entry.get());
    entry.release();  // the array owns it now
}
