// Transfer-file descriptions: every key lands in its record, named values
// are looked up without letter case, and "STFimage" lines become entries.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "StfFile.h"
#include "support/TempFolder.h"

namespace {

// True when work throws the library exception (which is then freed).
template <class Work>
bool ThrowsLibraryError(Work work)
{
    try {
        work();
    } catch (CBrondiException *e) {
        // The exception arrives as a pointer, so it is caught by pointer and released with Delete
        // before returning. An exception of another type is not caught here and fails the calling
        // test.
        e->Delete();
        return true;
    }
    return false;
}

// A line of the key/value format: the key right-aligned in 32 columns.
std::string Line(const std::string &key, const std::string &value)
{
    // The size check guards an unsigned subtraction: a key longer than 32 characters would wrap it
    // to a huge count, so such a key is written unpadded. "hdrsize" has 7 characters and gets 25
    // spaces in front.
    std::string padded = key.size() < 32 ? std::string(32 - key.size(), ' ') + key : key;
    return padded + " := " + value + "\r\n";
}

std::string Write(const TempFolder &folder, const std::string &name, const std::string &body)
{
    std::string path = folder.file(name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test reads it. Binary mode keeps the "\r\n" of each line as written.
    std::ofstream(path, std::ios::binary) << body;
    return path;
}

// Besides the known keys this holds one unknown key, a key in mixed case, image lines of nine,
// eight, seven and ten numbers, and a second patient name after the end line, which must not
// replace the first.
const char *const kFull =
    "brondi transfer file|\n"
    "stfversion|2.1\n"
    "number of bytes per pixel|2\n"
    "imagedata byte order|BigEndian\n"
    "data compression|JFIF\n"
    "data description|Stress SPECT\n"
    "type of data|tomographic\n"
    "exam type|cardiac\n"
    "filesize|123456\n"
    "STFformat|3\n"
    "hdrsize|2048\n"
    "image format|raw\n"
    "Matrix Size [1]|64\n"
    "matrix size [2]|32\n"
    "modality|NM\n"
    "number format|unsigned integer\n"
    "number of images|3\n"
    "original institution|General Hospital\n"
    "originating system|Camera 4\n"
    "patient id|12345\n"
    "patient name|SMITH^JOHN\n"
    "print|no\n"
    "conversion program|conv 1.0\n"
    "patient sex|M\n"
    "_RI_sort-criteria|4\n"
    "study date|08-DEC-2005\n"
    "study id|S1\n"
    "centre-centre slice separation|6.4\n"
    "series number|2\n"
    "slice thickness|3.2\n"
    "a key nobody knows|whatever\n"
    "STFimage|1 2 0 4 5 6 7 8 9\n"
    "STFimage|1 2 4096 4 5 6 7 8\n"
    "STFimage|1 2 8192 4 5 6 7\n"
    "STFimage|11 12 8192 14 15 16 17 18 19 20\n"
    "end of brondi header|\n"
    "patient name|after the end\n";

// kFull as key/value lines ("key|value" per line).
std::string Description(const std::string &spec)
{
    std::string out, line;
    for (char c : spec) {
        if (c != '\n') {
            line += c;
            continue;
        }
        // The split is at the first bar. A spec line without one would become both key and value,
        // because npos + 1 wraps to 0. Text after the last newline is dropped, so each spec line
        // must end with one.
        size_t bar = line.find('|');
        out += Line(line.substr(0, bar), line.substr(bar + 1));
        line.clear();
    }
    return out;
}

TEST(StfFile, ReadsEveryKeyIntoItsRecord)
{
    TempFolder folder("stf");
    std::string path = Write(folder, "study.stf", Description(kFull));
    CStfFile stf;
    ASSERT_TRUE(stf.ReadFromFile(path.c_str()));

    EXPECT_EQ(std::string(stf.GetPatientName()), "SMITH^JOHN");
    EXPECT_EQ(std::string(stf.GetPatientId()), "12345");
    EXPECT_EQ(std::string(stf.GetPatientSex()), "M");
    EXPECT_EQ(std::string(stf.GetStudyId()), "S1");
    EXPECT_EQ(std::string(stf.GetOriginalInstitution()), "General Hospital");
    EXPECT_EQ(std::string(stf.GetDataDescription()), "Stress SPECT");
    EXPECT_EQ(std::string(stf.GetModality()), "NM");
    EXPECT_EQ(std::string(stf.GetTypeOfData()), "tomographic");
    EXPECT_EQ(std::string(stf.GetStudyDate()), "08-DEC-2005");
    EXPECT_EQ(std::string(stf.GetOriginatingSystem()), "Camera 4");
    EXPECT_FLOAT_EQ(stf.GetSliceSeparation(), 6.4f);
    EXPECT_FLOAT_EQ(stf.GetSliceThickness(), 3.2f);
    EXPECT_TRUE(stf.IsBigEndian());
    EXPECT_EQ(stf.GetCompression(), 1);
    EXPECT_EQ(stf.GetBytesPerPixel(), 2);
    EXPECT_EQ(stf.GetHeaderSize(), 2048);
    EXPECT_EQ(stf.GetMatrixSize1(), 64);
    EXPECT_EQ(stf.GetMatrixSize2(), 32);
    EXPECT_EQ(stf.GetNumImages(), 3);

    // Seven numbers: no entry; eight: the ninth is 0; ten: the first nine.
    ASSERT_EQ(stf.GetNumEntries(), 3);
    // Values are indexed from 0, so index 8 is the ninth number on the line.
    EXPECT_EQ(stf.GetEntry(0).GetValue(8), 9);
    EXPECT_EQ(stf.GetEntry(1).GetOffset(), 4096);
    EXPECT_EQ(stf.GetEntry(1).GetValue(8), 0);
    // The dropped seven-number line has the same third number, 8192, so the offset alone could not
    // tell which line became this entry. Comparing all nine values does.
    const std::int32_t tenth[9] = {11, 12, 8192, 14, 15, 16, 17, 18, 19};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(stf.GetEntry(2).GetValue(i), tenth[i]);
    EXPECT_EQ(stf.GetUsableImageCount(), 3);
    // An image's offset is the header size plus the third number of its entry: 2048 + 0 here, 2048
    // + 4096 for the next.
    EXPECT_EQ(stf.GetImageDataOffset(0), 2048);
    EXPECT_EQ(stf.GetImageDataOffset(1), 2048 + 4096);
    EXPECT_EQ(stf.GetImageDataOffset(2), 2048 + 8192);
    EXPECT_TRUE(ThrowsLibraryError([&] { stf.GetEntry(3); }));
}

TEST(StfFile, NamedValuesIgnoreLetterCase)
{
    // The last row holds names that match no known value: the byte order then reads as not
    // big-endian, and the compression as -253 rather than as 0, which is what "none" gives.
    struct Case {
        const char *order, *compression;
        bool bigEndian;
        std::int32_t compressionValue;
    } cases[] = {
        {"BigEndian", "JFIF", true, 1},
        {"littleendian", "none", false, 0},
        {"BIGENDIAN", "Jpeg", true, 1},
        {"middle", "lzw", false, -253},
    };
    TempFolder folder("stf_named");
    for (const Case &c : cases) {
        std::string body = Line("brondi transfer file", "") + Line("imagedata byte order", c.order) +
                           Line("data compression", c.compression) + Line("end of brondi header", "");
        std::string path = Write(folder, "named.stf", body);
        // Each round rewrites the same file but reads it into a new object, so a value left by the
        // previous row cannot make this one pass.
        CStfFile stf;
        ASSERT_TRUE(stf.ReadFromFile(path.c_str()));
        EXPECT_EQ(stf.IsBigEndian(), c.bigEndian) << c.order;
        EXPECT_EQ(stf.GetCompression(), c.compressionValue) << c.compression;
    }
}

TEST(StfFile, ASecondReadAppendsEntriesAndCopiesAppendToo)
{
    TempFolder folder("stf_twice");
    // One image line separates its numbers with commas and the other with spaces; both must give
    // an entry.
    std::string path = Write(folder, "a.stf",
                             Line("brondi transfer file", "") + Line("number of images", "5") +
                                 Line("STFimage", "0,0,100,0,0,0,0,0,0") + Line("STFimage", "0 0 200 0 0 0 0 0 0") +
                                 Line("end of brondi header", ""));
    CStfFile stf;
    // Here the name is set first and ReadAll then reads that file, so the same object can be read
    // twice: two entries per read make four.
    stf.SetFileName(path.c_str());
    ASSERT_TRUE(stf.ReadAll());
    ASSERT_TRUE(stf.ReadAll());
    ASSERT_EQ(stf.GetNumEntries(), 4);
    EXPECT_EQ(stf.GetEntry(3).GetOffset(), 200);
    EXPECT_EQ(stf.GetUsableImageCount(), 4);  // fewer entries than images

    CStfFile copy;
    copy.CopyFrom(stf);
    copy.CopyFrom(stf);
    // Entries add up, 4 + 4 = 8, while single values such as the image count are replaced and stay
    // 5.
    EXPECT_EQ(copy.GetNumEntries(), 8);
    EXPECT_EQ(copy.GetNumImages(), 5);
    EXPECT_EQ(copy.GetEntry(7).GetOffset(), 200);
}

TEST(StfFile, IsCreatableByName)
{
    // The caller owns the created object, so the unique_ptr frees it even when an assertion ends
    // the test early.
    std::unique_ptr<CObject> object(CRuntimeClass::CreateObject("CStfFile"));
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CKeyValueFile)));
    EXPECT_EQ(object->GetRuntimeClass()->m_wSchema, 100u);
}

TEST(StfFile, BadFilesReadAsFalse)
{
    TempFolder folder("stf_bad");
    CStfFile stf;
    EXPECT_FALSE(stf.ReadFromFile(folder.file("missing.stf").c_str()));
    std::string other = Write(folder, "other.stf", Line("brondi study saver", "") + Line("patient name", "X"));
    EXPECT_FALSE(stf.ReadFromFile(other.c_str()));
    // The file is refused for its first key, so the patient name on its second line must not reach
    // the record.
    EXPECT_EQ(std::string(stf.GetPatientName()), "");

    // Offsets that point before the data file's start are refused.
    std::string negative = Write(folder, "negative.stf",
                                 Line("brondi transfer file", "") + Line("hdrsize", "100") +
                                     Line("STFimage", "0 0 -200 0 0 0 0 0 0") + Line("end of brondi header", ""));
    CStfFile bad;
    // Reading accepts the negative offset as it stands. It is refused when the image's position is
    // asked for, where 100 - 200 gives -100.
    ASSERT_TRUE(bad.ReadFromFile(negative.c_str()));
    EXPECT_TRUE(ThrowsLibraryError([&] { bad.GetImageDataOffset(0); }));
}

}  // namespace
