// The DICOM study's own reader and writer on small hand-built data sets:
// the probe, element lengths, the top-level tag table, frames of coded data,
// image counts, undecodable codings, deflated and cut files, the SOP instance
// an unread file gives and the writer's values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include <zlib.h>

#include "support/BrondiFailure.h"
#include "DicomStdy.h"
#include "FDS.h"
#include "Image.h"
#include "ImageDicom.h"
#include "support/TempFolder.h"

namespace {

// Low byte first, bits above 16 dropped. The braces build the string from two characters, so a
// zero byte is kept and not taken for an end of text.
std::string LE16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
// The low half goes first: 70000 (0x11170) becomes 70 11 01 00.
std::string LE32(std::uint32_t v) { return LE16(v & 0xFFFF) + LE16(v >> 16); }

// Builds data sets element by element.
struct DataSet {
    // Chooses the element layout in Add. It must be set before the first element, as bytes already
    // appended are not rewritten.
    bool explicitVR = true;
    std::string bytes;
    // Appends one element and returns the set, so that calls can be chained. Elements stay in call
    // order, nothing is sorted or checked for duplicates, so a test can write any order or a
    // repeated tag.
    DataSet &Add(unsigned group, unsigned element, const char *vr, std::string value, bool pad = true)
    {
        // DICOM values have even length. An odd UI or OB value gets a zero byte, others a space:
        // the UID "1.2.3" is stored as six bytes. The padding comes before the length is written,
        // so the length counts it.
        if (pad && (value.size() & 1))
            value += std::strcmp(vr, "UI") == 0 || std::strcmp(vr, "OB") == 0 ? '\0' : ' ';
        bytes += LE16(group) + LE16(element);
        // Implicit VR: the tag is followed directly by a 32-bit length, and the VR passed in
        // decides nothing but the padding.
        if (!explicitVR) {
            bytes += LE32(static_cast<std::uint32_t>(value.size()));
        } else {
            bytes += vr;
            // In explicit VR these types carry two reserved bytes and a 32-bit length. The rest
            // have a 16-bit length, so a value of 65536 bytes or more would be written with a
            // length that has wrapped.
            static const std::set<std::string> kLong = {"OB", "OW", "SQ", "UN", "UT", "OF", "UC", "UR"};
            if (kLong.count(vr))
                bytes += LE16(0) + LE32(static_cast<std::uint32_t>(value.size()));
            else
                bytes += LE16(static_cast<unsigned>(value.size()));
        }
        bytes += value;
        return *this;
    }
    DataSet &US(unsigned group, unsigned element, unsigned v) { return Add(group, element, "US", LE16(v)); }
    // Takes bytes as they are, without header or padding. It serves for what Add cannot write,
    // such as sequences and pixel data of undefined length.
    DataSet &Raw(const std::string &b)
    {
        bytes += b;
        return *this;
    }
};

std::string Part10(const std::string &syntax, const std::string &dataSet)
{
    // The meta group is explicit VR little endian whatever the syntax says, and holds the transfer
    // syntax alone, without a group length. The data set is not converted: the caller must have
    // encoded it as the syntax demands.
    DataSet meta;
    meta.Add(0x0002, 0x0010, "UI", syntax);
    std::string file(128, '\0');
    file.append("DICM").append(meta.bytes).append(dataSet);
    return file;
}

// An image description of rows x columns 16-bit monochrome.
DataSet Image16(int rows, int columns)
{
    // Pixel data and a frame count are left out, so that each test can append its own. Added after
    // these, (0028,0008) stands out of tag order in the file.
    DataSet d;
    d.Add(0x0008, 0x0060, "CS", "NM").Add(0x0010, 0x0010, "PN", "Test^Pat").Add(0x0010, 0x0020, "LO", "ID7");
    d.US(0x0028, 0x0002, 1).Add(0x0028, 0x0004, "CS", "MONOCHROME2");
    d.US(0x0028, 0x0010, static_cast<unsigned>(rows)).US(0x0028, 0x0011, static_cast<unsigned>(columns));
    d.US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 16).US(0x0028, 0x0102, 15).US(0x0028, 0x0103, 0);
    return d;
}

// Sample i holds base + i, so the first sample of a frame tells which frame was read: with 100
// pixels a frame, frame 2 starts at base + 200. Values wrap at 65536.
std::string Pixels16(int count, int base = 0)
{
    std::string p;
    for (int i = 0; i < count; ++i)
        p += LE16(static_cast<unsigned>(base + i));
    return p;
}

class DicomStudyTest : public ::testing::Test {
protected:
    // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the path is returned. A name used twice in one test replaces the earlier file.
    std::string Write(const std::string &name, const std::string &bytes)
    {
        const std::string path = folder.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A study of the file as the probe chain makes it (record list included).
    std::unique_ptr<CDicomStdy> Open(const std::string &path, int *probe = nullptr, int *head = nullptr)
    {
        // The probe and the header read run in this order, and their results go out through the
        // optional pointers. The study is returned even if either refused the file, so a test
        // about a bad file must ask for the result.
        auto study = std::make_unique<CDicomStdy>(path.c_str(), 0);
        const int p = study->OpenStdyFile(path.c_str());
        if (probe)
            *probe = p;
        const int h = study->GetHead();
        if (head)
            *head = h;
        // The record points back at the study before it is added. That pointer stays good after
        // the return, since moving the unique_ptr does not move the study itself.
        auto *record = new CFDS;
        record->InitFromPath(path.c_str());
        record->m_Owner = study.get();
        study->AddFile(record);
        return study;
    }
    TempFolder folder{"dicom_study"};
};

TEST_F(DicomStudyTest, ProbeRecognisesPreambleAndBareDataSets)
{
    // A data set with no preamble, so the probe has just its first elements to go by. This one
    // begins with a SOP class and describes an image.
    DataSet known;
    known.explicitVR = false;
    known.Add(0x0008, 0x0016, "UI", "1.2.3").Add(0x0008, 0x0060, "CS", "NM").US(0x0028, 0x0002, 1);
    known.Add(0x0028, 0x0004, "CS", "MONOCHROME2").US(0x0028, 0x0010, 8).US(0x0028, 0x0011, 8);
    known.US(0x0028, 0x0100, 16).Add(0x7FE0, 0x0010, "OW", Pixels16(128));
    // Patient and modality but no image description: the probe answers -1. The zero bytes bring
    // the file to 332 bytes, clear of the too-short case, which has a code of its own, -2.
    DataSet patient;
    patient.explicitVR = false;
    patient.Add(0x0008, 0x0060, "CS", "NM").Add(0x0010, 0x0010, "PN", "A^B").Add(0x0010, 0x0020, "LO", "1");
    patient.Raw(std::string(300, '\0'));
    std::string mixedCase = Part10("1.2.840.10008.1.2.1", Image16(8, 8).bytes + std::string(200, '\0'));
    // Offset 128 is where the magic word follows the preamble. The probe must take it in any
    // mixture of case such as this.
    mixedCase.replace(128, 4, "dIcM");
    struct Case {
        const char *name;
        std::string bytes;
        int probe;
    } cases[] = {
        {"bare_known.dcm", known.bytes, 0},
        {"bare_patient.dcm", patient.bytes, -1},
        {"mixed_case.dcm", mixedCase, 0},
        {"short.dcm", std::string(255, '\0'), -2},
    };
    for (const Case &c : cases) {
        // A fresh study for each case, so no state carries over. The probe is called by itself
        // here, without the header read that Open adds.
        CDicomStdy study(Write(c.name, c.bytes).c_str(), 0);
        EXPECT_EQ(study.OpenStdyFile(folder.file(c.name).c_str()), c.probe) << c.name;
    }
}

TEST_F(DicomStudyTest, LongAndUnsignedShortLengthsAreRead)
{
    // A UT value of 70000 bytes (32-bit length) and an LO of 0x9000 bytes
    // (short form, above 0x7FFF) are skipped; the rows after them are read.
    DataSet d;
    // 0x9000 is 36864, which a signed 16-bit length would turn into -28672.
    d.Add(0x0008, 0x0060, "CS", "NM").Add(0x0008, 0x1030, "LO", std::string(0x9000, 'x'));
    // 70000 does not fit in 16 bits. Cut to them it would be 4464, and the reader would go on
    // parsing in the middle of the text.
    d.Add(0x0018, 0x9999, "UT", std::string(70000, 'y'));
    // The image description comes after both long values, so rows and columns come out right only
    // if both were skipped exactly.
    DataSet rest = Image16(10, 12);
    d.Raw(rest.bytes).Add(0x7FE0, 0x0010, "OW", Pixels16(120));
    auto study = Open(Write("lengths.dcm", Part10("1.2.840.10008.1.2.1", d.bytes)));
    // Open has already read the header; a second call must give the same answer.
    EXPECT_EQ(study->GetHead(), 0);
    EXPECT_EQ(study->m_Rows, 10);
    EXPECT_EQ(study->m_Columns, 12);
    EXPECT_EQ(study->m_StudyDescription, "");  // too long to keep
    EXPECT_EQ(study->m_PixelCoding, kCodingNative);
}

TEST_F(DicomStudyTest, NestedSequencesDoNotOverwriteTheImage)
{
    // An icon image sequence of undefined length holds rows and columns of its own.
    DataSet d = Image16(16, 16);
    // Tags the outer data set has too, with other values: a reader that ignored nesting would end
    // with 4 x 4 and the icon's name.
    DataSet icon;
    icon.US(0x0028, 0x0010, 4).US(0x0028, 0x0011, 4).Add(0x0010, 0x0010, "PN", "Icon^Name");
    // Sequence and item both have undefined length, so their ends can be found only by walking the
    // elements to the delimiters: first the item's (FFFE,E00D), then the sequence's (FFFE,E0DD).
    std::string sequence = LE16(0x0088) + LE16(0x0200) + "SQ" + LE16(0) + LE32(0xFFFFFFFF);
    sequence += LE16(0xFFFE) + LE16(0xE000) + LE32(0xFFFFFFFF) + icon.bytes;
    sequence += LE16(0xFFFE) + LE16(0xE00D) + LE32(0) + LE16(0xFFFE) + LE16(0xE0DD) + LE32(0);
    d.Raw(sequence);
    // A private element before the pixels.
    d.Add(0x0009, 0x0010, "LO", "PRIVATE CREATOR").Add(0x0009, 0x1001, "OB", std::string(300, 'p'));
    d.Add(0x7FE0, 0x0010, "OW", Pixels16(256));
    auto study = Open(Write("icon.dcm", Part10("1.2.840.10008.1.2.1", d.bytes)));
    ASSERT_EQ(study->GetHead(), 0);
    EXPECT_EQ(study->m_Rows, 16);
    EXPECT_EQ(study->m_Columns, 16);
    EXPECT_EQ(study->m_PatientName, "Test^Pat");
    StudyInfo info;
    study->GetStdyInfo(&info);
    // The study keeps the name as stored, while the info shows the component separator ^ as a
    // space.
    EXPECT_STREQ(info.patientName, "Test Pat");
    EXPECT_EQ(info.numImages, 1);
}

TEST_F(DicomStudyTest, ImageIndexAtTheCountIsRefused)
{
    DataSet d = Image16(10, 10);
    // 300 samples make three frames of 10 x 10, so the valid indices are 0 to 2.
    d.Add(0x0028, 0x0008, "IS", "3").Add(0x7FE0, 0x0010, "OW", Pixels16(300));
    auto study = Open(Write("three.dcm", Part10("1.2.840.10008.1.2.1", d.bytes)));
    CImage *image = nullptr;
    // The index equal to the count is the first bad one. It is answered with 1 and the pointer is
    // left null; nothing is thrown.
    EXPECT_EQ(study->InitImage(3, &image), 1);
    EXPECT_EQ(image, nullptr);
    ASSERT_EQ(study->InitImage(2, &image), 0);
    // InitImage hands the image over to its caller, who must delete it.
    std::unique_ptr<CImage> owned(image);
    std::vector<std::uint16_t> frame(100);
    image->GetRawImage(0, frame.data());
    EXPECT_EQ(frame[0], 200);
    // Each image of this ungated file has a single frame, so frame 1 is out of range even though
    // the file holds three.
    EXPECT_EQ(Failure([&] { image->GetRawImage(1, frame.data()); }), "Invalid interval requested");
}

TEST_F(DicomStudyTest, UndecodableCodingsAreListedAndShortPixelDataGivesNoImages)
{
    // Multi-component JPEG 2000 (Part 2) data, which no decoder here takes:
    // listed with its (0028,0008) images, each failing to load.
    std::string encapsulated = LE16(0x7FE0) + LE16(0x0010) + "OB" + LE16(0) + LE32(0xFFFFFFFF);
    // The first item is the offset table, left empty here; the coded bytes are in the second.
    encapsulated += LE16(0xFFFE) + LE16(0xE000) + LE32(0);
    encapsulated += LE16(0xFFFE) + LE16(0xE000) + LE32(200) + std::string(200, 'j');
    encapsulated += LE16(0xFFFE) + LE16(0xE0DD) + LE32(0);
    // An empty string stands for a file without (0028,0008), which counts as one image.
    for (const char *frames : {"", "2"}) {
        DataSet d = Image16(10, 10);
        if (*frames)
            d.Add(0x0028, 0x0008, "IS", frames);
        int head = -1;
        auto jls = Open(Write("j2kmc.dcm", Part10("1.2.840.10008.1.2.4.92", d.bytes + encapsulated)), nullptr, &head);
        // The header read succeeds although the coding is unknown, so the study can still be
        // listed. The failure comes when an image is made.
        EXPECT_EQ(head, 0);
        EXPECT_EQ(jls->m_PixelCoding, kCodingNone);
        EXPECT_EQ(jls->m_ImagesPerSlot, *frames ? 2 : 1);
        CImage *image = nullptr;
        EXPECT_EQ(Failure([&] { jls->InitImage(0, &image); }), "Unknown image coding");
    }
    // 100 bytes of native data are no pixel data: no image.
    DataSet small = Image16(5, 10);
    // 50 samples are exactly what 5 x 10 pixels need, so it is the small size that rules the data
    // out and not a mismatch with the header.
    small.Add(0x7FE0, 0x0010, "OW", Pixels16(50));
    int head = -1;
    auto tiny = Open(Write("tiny.dcm", Part10("1.2.840.10008.1.2.1", small.bytes)), nullptr, &head);
    EXPECT_EQ(tiny->m_PixelCoding, kCodingNone);
    EXPECT_EQ(head, 5);  // no image: the probe chain refuses the file
}

// A deflated data set: its header and pixels are read from the inflated bytes
// (more in dicom_deflated_test.cpp).
TEST_F(DicomStudyTest, DeflatedDataSetsShowTheirHeaderAndPixels)
{
    DataSet d = Image16(12, 10);
    d.Add(0x0028, 0x0008, "IS", "3").Add(0x7FE0, 0x0010, "OW", Pixels16(360));
    // The spare 1024 bytes cover data that deflate cannot shrink, so one call with Z_FINISH can
    // complete the stream.
    std::string deflated(d.bytes.size() + 1024, '\0');
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib header or checksum, the form
    // this transfer syntax uses.
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef *>(d.bytes.data());
    z.avail_in = static_cast<uInt>(d.bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(deflated.data());
    z.avail_out = static_cast<uInt>(deflated.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Drops the unused tail, which would otherwise follow the stream in the file as zero bytes.
    deflated.resize(z.total_out);
    deflateEnd(&z);
    // With the meta group's length and without it (the group's end is then found by looking).
    DataSet meta;
    // The group length counts the bytes after its own element: here 8 of header and 22 of UID, so
    // 30.
    meta.Add(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1.99");
    const std::string withLength = std::string(128, '\0') + "DICM" + LE16(2) + LE16(0) + "UL" + LE16(4)
                                   + LE32(static_cast<std::uint32_t>(meta.bytes.size())) + meta.bytes + deflated;
    for (const std::string &file : {Part10("1.2.840.10008.1.2.1.99", deflated), withLength}) {
        int head = -1;
        auto study = Open(Write("deflated.dcm", file), nullptr, &head);
        ASSERT_EQ(head, 0);
        StudyInfo info;
        study->GetStdyInfo(&info);
        EXPECT_STREQ(info.patientId, "ID7");
        EXPECT_EQ(info.width, 10);
        EXPECT_EQ(info.height, 12);
        EXPECT_EQ(info.numImages, 3);
        CImage *image = nullptr;
        ASSERT_EQ(study->InitImage(2, &image), 0);
        std::unique_ptr<CImage> owned(image);
        std::vector<std::uint16_t> frame(120);
        image->GetRawImage(0, frame.data());
        // Frame 2 of 120 pixels covers samples 240 to 359; checking both ends shows that the
        // offset and the length are right in the inflated data.
        EXPECT_EQ(frame[0], 240);
        EXPECT_EQ(frame[119], 359);
    }
}

// A file cut short is damaged: it never passes for a study of fewer images.
TEST_F(DicomStudyTest, CutFilesAreRefusedAndShortPixelDataFailsItsLoad)
{
    // The pixel data is the last element and takes 600 bytes, which the cuts below count back
    // from.
    DataSet d = Image16(10, 10);
    d.Add(0x0028, 0x0008, "IS", "3").Add(0x7FE0, 0x0010, "OW", Pixels16(300));
    const std::string whole = Part10("1.2.840.10008.1.2.1", d.bytes);
    std::string rle = LE16(0x7FE0) + LE16(0x0010) + "OB" + LE16(0) + LE32(0xFFFFFFFF) + LE16(0xFFFE) + LE16(0xE000)
                      + LE32(0);
    // Each item takes 208 bytes, 8 of header and 200 of filler. The filler is never decoded here,
    // as the test goes no further than the header read.
    for (int f = 0; f < 3; ++f)
        rle += LE16(0xFFFE) + LE16(0xE000) + LE32(200) + std::string(200, char(f));
    const std::string rleWhole = Part10("1.2.840.10008.1.2.5", Image16(10, 10).Add(0x0028, 0x0008, "IS", "3").bytes + rle
                                                                   + LE16(0xFFFE) + LE16(0xE0DD) + LE32(0));
    // Counted from the end: 8 bytes of delimiter and two items of 208, which leads to the header
    // of the second fragment.
    const std::size_t secondItem = rleWhole.size() - 8 - 2 * 208;
    struct Cut {
        const char *what;
        std::string bytes;
    };
    // The first cut leaves 450 of 600 pixel bytes, two whole frames and a part, which must not
    // pass for two images. The second leaves 7 of the 12 bytes of the pixel element's header. The
    // third keeps 92 bytes of its fragment. The last ends on an item boundary, so the absent
    // delimiter is the sole sign of the cut.
    const Cut cuts[] = {
        {"inside native pixel data", whole.substr(0, whole.size() - 150)},
        {"inside an element header", whole.substr(0, whole.size() - 600 - 5)},
        {"inside the second fragment", rleWhole.substr(0, secondItem + 100)},
        {"between fragments, no delimiter", rleWhole.substr(0, secondItem)},
    };
    for (const Cut &c : cuts) {
        int head = -1;
        Open(Write("cut.dcm", c.bytes), nullptr, &head);
        EXPECT_EQ(head, 5) << c.what;
    }
    // The uncut file passes, so the refusals above come from the cuts and not from the filler.
    int head = -1;
    Open(Write("rle.dcm", rleWhole), nullptr, &head);
    EXPECT_EQ(head, 0);
    // Whole elements, but pixel data of two frames where three are declared.
    DataSet shortData = Image16(10, 10);
    // This file is whole and its lengths agree, so the header is accepted with the declared count.
    // The shortage shows when image 2 is read, not when it is made.
    shortData.Add(0x0028, 0x0008, "IS", "3").Add(0x7FE0, 0x0010, "OW", Pixels16(200));
    auto study = Open(Write("short.dcm", Part10("1.2.840.10008.1.2.1", shortData.bytes)), nullptr, &head);
    ASSERT_EQ(head, 0);
    EXPECT_EQ(study->m_ImagesPerSlot, 3);
    CImage *image = nullptr;
    ASSERT_EQ(study->InitImage(2, &image), 0);
    std::unique_ptr<CImage> owned(image);
    EXPECT_EQ(Failure([&] { image->GetImage(0); }), "End of file while reading image data");
}

TEST_F(DicomStudyTest, GatedFramesAndSpacing)
{
    DataSet d = Image16(10, 10);
    // The doubled backslash is one character in the file, the separator of values. Spacing is
    // stored between rows first, then between columns, hence y is 2.5 and x is 3.0.
    d.Add(0x0028, 0x0008, "IS", "64").Add(0x0028, 0x0030, "DS", "2.5\\3.0");
    // An intercept of 5 and a slope of 2 are in the file, yet the study is expected to report 0
    // and 1.
    d.Add(0x0028, 0x1052, "DS", "5").Add(0x0028, 0x1053, "DS", "2");
    // 64 frames in 8 time slots leave 8 images per slot.
    d.US(0x0054, 0x0071, 8);
    std::string pixels;
    // The largest sample is 63099, so none wraps and the thousands name the frame.
    for (int f = 0; f < 64; ++f)
        pixels += Pixels16(100, f * 1000);
    d.Add(0x7FE0, 0x0010, "OW", pixels);
    auto study = Open(Write("gated.dcm", Part10("1.2.840.10008.1.2.1", d.bytes)));
    ASSERT_EQ(study->GetHead(), 0);
    EXPECT_EQ(study->m_ImagesPerSlot, 8);
    EXPECT_EQ(study->GetNumTimeSlots(), 8);
    EXPECT_EQ(study->m_RescaleSlope, 1.0);
    EXPECT_EQ(study->m_RescaleIntercept, 0.0);
    float x = 0, y = 0;
    study->GetPixelSize(&x, &y);
    EXPECT_FLOAT_EQ(x, 3.0f);
    EXPECT_FLOAT_EQ(y, 2.5f);
    // Frame t of image i is data-set frame t x 8 + i.
    CImage *image = nullptr;
    ASSERT_EQ(study->InitImage(3, &image), 0);
    std::unique_ptr<CImage> owned(image);
    EXPECT_EQ(image->GetNumFrames(), 8);
    std::vector<std::uint16_t> frame(100);
    image->GetRawImage(5, frame.data());
    // Frame 5 of image 3 is data-set frame 43. With slot and image exchanged it would be 29, so
    // the two orders cannot be confused although both counts are 8.
    EXPECT_EQ(frame[0], (5 * 8 + 3) * 1000);
}

TEST_F(DicomStudyTest, BigEndianValuesAreSwapped)
{
    // Meta group little endian, the data set big endian.
    std::string be;
    auto be16 = [](unsigned v) { return std::string{char(v >> 8 & 0xFF), char(v & 0xFF)}; };
    auto us = [&](unsigned g, unsigned e, unsigned v) { return be16(g) + be16(e) + "US" + be16(2) + be16(v); };
    be += us(0x0028, 0x0002, 1) + us(0x0028, 0x0010, 10) + us(0x0028, 0x0011, 11) + us(0x0028, 0x0100, 16);
    std::string pixels;
    for (int i = 0; i < 110; ++i)
        pixels += be16(static_cast<unsigned>(i * 3));
    // The 32-bit length is written as a zero high half and a low half, which holds because the
    // pixels take just 220 bytes.
    be += be16(0x7FE0) + be16(0x0010) + "OW" + be16(0) + be16(0) + be16(static_cast<unsigned>(pixels.size())) + pixels;
    auto study = Open(Write("be.dcm", Part10("1.2.840.10008.1.2.2", be)));
    ASSERT_EQ(study->GetHead(), 0);
    EXPECT_EQ(study->m_Rows, 10);
    EXPECT_EQ(study->m_Columns, 11);
    CImage *image = nullptr;
    ASSERT_EQ(study->InitImage(0, &image), 0);
    std::unique_ptr<CImage> owned(image);
    std::vector<std::uint16_t> frame(110);
    image->GetRawImage(0, frame.data());
    // Sample 7 is 21, or 0x0015; without the swap it would read as 0x1500, 5376.
    EXPECT_EQ(frame[7], 21);
}

TEST_F(DicomStudyTest, FragmentsAreGroupedIntoFrames)
{
    // Three frames of RLE data in five fragments; the offset table says
    // where each frame starts.  Each frame: one segment of a run of its value.
    auto rleFrame = [](std::uint8_t value) {
        // The RLE header is always 64 bytes: the segment count, the first segment's offset and
        // fourteen unused offsets. The segment therefore starts at 64.
        std::string header = LE32(1) + LE32(64) + std::string(56, '\0');
        // In this coding a negative count n repeats the next byte 1 - n times, so -109 fills all
        // 11 x 10 pixels.
        return header + std::string{char(-109), char(value)};  // 110 copies
    };
    // A coded frame is 66 bytes. The first is split at 30, inside the header, and the third at 40,
    // so a decoder given single fragments would fail on them.
    std::vector<std::string> fragments = {rleFrame(7).substr(0, 30), rleFrame(7).substr(30), rleFrame(8),
                                          rleFrame(9).substr(0, 40), rleFrame(9).substr(40)};
    std::string items;
    std::vector<std::uint32_t> starts;
    std::uint32_t at = 0;
    for (std::size_t k = 0; k < fragments.size(); ++k) {
        // Offsets count from the first item after the table and include the item headers: 0, then
        // 38 + 44 = 82, then 82 + 74 = 156.
        if (k == 0 || k == 2 || k == 3)
            starts.push_back(at);
        std::string f = fragments[k];
        if (f.size() & 1)
            f += '\0';
        items += LE16(0xFFFE) + LE16(0xE000) + LE32(static_cast<std::uint32_t>(f.size())) + f;
        at += static_cast<std::uint32_t>(8 + f.size());
    }
    std::string table;
    for (std::uint32_t s : starts)
        table += LE32(s);
    DataSet d;
    d.US(0x0028, 0x0002, 1).US(0x0028, 0x0010, 11).US(0x0028, 0x0011, 10).US(0x0028, 0x0100, 8);
    d.Add(0x0028, 0x0008, "IS", "3");
    d.Raw(LE16(0x7FE0) + LE16(0x0010) + "OB" + LE16(0) + LE32(0xFFFFFFFF));
    d.Raw(LE16(0xFFFE) + LE16(0xE000) + LE32(static_cast<std::uint32_t>(table.size())) + table + items);
    d.Raw(LE16(0xFFFE) + LE16(0xE0DD) + LE32(0));
    auto study = Open(Write("rle3.dcm", Part10("1.2.840.10008.1.2.5", d.bytes)));
    ASSERT_EQ(study->GetHead(), 0);
    ASSERT_EQ(study->m_ImagesPerSlot, 3);
    for (int i = 0; i < 3; ++i) {
        CImage *image = nullptr;
        ASSERT_EQ(study->InitImage(i, &image), 0);
        std::unique_ptr<CImage> owned(image);
        std::vector<std::uint8_t> frame(110);
        image->GetRawImage(0, frame.data());
        EXPECT_EQ(frame[0], 7 + i) << i;
        // The last pixel shows that the run filled the whole frame.
        EXPECT_EQ(frame[109], 7 + i) << i;
    }
}

TEST_F(DicomStudyTest, EveryUidIsNew)
{
    std::set<std::string> uids;
    for (int i = 0; i < 50; ++i) {
        // A new writer each time, so the UIDs cannot owe their difference to a counter kept in one
        // object.
        CDicomStdy writer;
        const std::string uid = writer.MakeUID();
        // A UID may have 64 characters; this leaves room for two more.
        EXPECT_LE(uid.size() + 2, 64u) << uid;
        // No component but "0" itself starts with a zero.
        for (std::size_t at = uid.find('.'); at != std::string::npos; at = uid.find('.', at + 1))
            EXPECT_FALSE(uid[at + 1] == '0' && at + 2 < uid.size() && uid[at + 2] != '.') << uid;
        uids.insert(uid);
    }
    EXPECT_EQ(uids.size(), 50u);
}

TEST_F(DicomStudyTest, TemplatesHoldTheirElements)
{
    for (int t = 1; t <= 4; ++t) {
        std::list<CDicomElement> list;
        ASSERT_TRUE(CDicomStdy::BuildElementList(list, t));
        EXPECT_EQ(list.back().GetGroup(), 0x7FE0);
        unsigned previous = 0;
        for (const CDicomElement &e : list) {
            // Group and element joined into one number. Each must exceed the one before, which
            // rules out duplicates as well as wrong order.
            const unsigned tag = static_cast<unsigned>(e.GetGroup()) << 16 | e.GetElement();
            EXPECT_GT(tag, previous) << t;
            previous = tag;
        }
    }
    std::list<CDicomElement> none;
    EXPECT_FALSE(CDicomStdy::BuildElementList(none, 5));
}

}  // namespace

#include "WaveletTestStream.h"

namespace {
TEST_F(DicomStudyTest, WaveletMarkedPixelDataGoesThroughTheWaveletDecoder)
{
    // A constant picture: 20 x 18, every sample 10 (subband 0 holds 5120).
    TestBitWriter w;
    // Width comes before height in the stream, while Image16 takes rows first.
    w.Positive(20);
    w.Positive(18);
    w.NonNegative(0);
    w.Signed(5120);
    // The other fifteen subbands have no layers, so the picture comes from subband 0 alone.
    for (int b = 1; b < 16; ++b)
        w.NonNegative(0);
    std::string coded(w.Bytes().begin(), w.Bytes().end());
    // Very short pixel data counts as none, as the 100-byte file above shows, so zeros bring the
    // stream to 128 bytes.
    coded.resize(128, '\0');
    DataSet d = Image16(18, 20);
    // The private element marks the coding; the transfer syntax still says plain explicit little
    // endian.
    d.Add(0x0029, 0x6608, "LO", "RI_WAVELET").Add(0x7FE0, 0x0010, "OW", coded);
    auto study = Open(Write("wavelet.dcm", Part10("1.2.840.10008.1.2.1", d.bytes)));
    ASSERT_EQ(study->GetHead(), 0);
    EXPECT_EQ(study->m_PixelCoding, kCodingWavelet);
    StudyInfo info;
    study->GetStdyInfo(&info);
    EXPECT_EQ(info.compressed, 1);
    EXPECT_EQ(info.lossy, 1);
    EXPECT_EQ(std::string(info.formatText).rfind("Wavelet ", 0), 0u) << info.formatText;
    CImage *image = nullptr;
    ASSERT_EQ(study->InitImage(0, &image), 0);
    std::unique_ptr<CImage> owned(image);
    // Filled with 7 beforehand, so a sample the decoder left unwritten would not count as a 10.
    std::vector<std::uint16_t> frame(360, 7);
    image->GetRawImage(0, frame.data());
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 10), 360);

    // A stream the codec refuses fails the frame with the codec's reason.
    TestBitWriter bad;
    bad.Positive(20);
    bad.Positive(18);
    bad.NonNegative(11);  // more layers than a subband may have
    std::string refused(bad.Bytes().begin(), bad.Bytes().end());
    refused.resize(128, '\0');
    DataSet b = Image16(18, 20);
    b.Add(0x0029, 0x6608, "LO", "RI_WAVELET").Add(0x7FE0, 0x0010, "OW", refused);
    const std::string path = Write("badwavelet.dcm", Part10("1.2.840.10008.1.2.1", b.bytes));
    auto damaged = Open(path);
    CImage *failing = nullptr;
    // Making the image does not decode it, so the bad stream is found at the first read. The
    // message counts frames from 1 where the call counts from 0.
    ASSERT_EQ(damaged->InitImage(0, &failing), 0);
    std::unique_ptr<CImage> ownedFailing(failing);
    EXPECT_EQ(Failure([&] { failing->GetRawImage(0, frame.data()); }),
              path + ": frame 1: wavelet: Subband layer count above 10");
}
}  // namespace

#include "StudyProbe.h"

namespace {
// The SOP Instance UID a folder scan asks of a file named by a saver (its
// header unread, read only up to the UID) is the one its header gives.
TEST_F(DicomStudyTest, UnreadFileAnswersItsInstanceAsItsHeaderDoes)
{
    const std::string uid = "1.2.826.0.1.3680043.2.1143.77";
    // Builds an image whose elements follow the bytes given in before, which moves the UID further
    // into the file.
    auto image = [&](bool explicitVR, const std::string &before) {
        DataSet d;
        d.explicitVR = explicitVR;
        d.Raw(before).Add(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.20").Add(0x0008, 0x0018, "UI", uid);
        d.Add(0x0008, 0x0060, "CS", "NM").US(0x0028, 0x0002, 1).Add(0x0028, 0x0004, "CS", "MONOCHROME2");
        d.US(0x0028, 0x0010, 8).US(0x0028, 0x0011, 8).US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 16);
        d.US(0x0028, 0x0102, 15).US(0x0028, 0x0103, 0).Add(0x7FE0, 0x0010, "OW", Pixels16(64));
        return d.bytes;
    };
    // An undefined-length sequence before the UID, holding a UID element of its own.
    std::string language = LE16(0x0008) + LE16(0x0006) + "SQ" + LE16(0) + LE32(0xFFFFFFFF);
    language += LE16(0xFFFE) + LE16(0xE000) + LE32(0xFFFFFFFF);
    // A reader that searched for the tag without following the nesting would answer 9.9.9.
    language += DataSet().Add(0x0008, 0x0018, "UI", "9.9.9").bytes;
    language += LE16(0xFFFE) + LE16(0xE00D) + LE32(0) + LE16(0xFFFE) + LE16(0xE0DD) + LE32(0);
    // 6000 bytes of value push the UID well away from the start of the file.
    const std::string longType = DataSet().Add(0x0008, 0x0008, "CS", std::string(6000, 'T')).bytes;
    DataSet noUid = Image16(8, 8);
    noUid.Add(0x7FE0, 0x0010, "OW", Pixels16(64));
    struct Case {
        const char *name;
        std::string bytes;
        std::string uid;
    } cases[] = {
        {"explicit.dcm", Part10("1.2.840.10008.1.2.1", image(true, "")), uid},
        {"implicit.dcm", Part10("1.2.840.10008.1.2", image(false, "")), uid},
        {"sequence_first.dcm", Part10("1.2.840.10008.1.2.1", image(true, language)), uid},
        {"past_first_bytes.dcm", Part10("1.2.840.10008.1.2.1", image(true, longType)), uid},
        {"bare.dcm", image(false, ""), uid},
        {"no_uid.dcm", Part10("1.2.840.10008.1.2.1", noUid.bytes), ""},
    };
    for (const Case &c : cases) {
        const std::string path = Write(c.name, c.bytes);
        // Neither the probe nor the header read is called here. The m_HeadRead check after the key
        // shows that asking for it did not set off a full read.
        CDicomStdy unread(path.c_str(), 0);
        EXPECT_EQ(unread.GetInstanceKey(0), c.uid) << c.name;
        EXPECT_FALSE(unread.m_HeadRead) << c.name;
        auto read = Open(path);
        EXPECT_EQ(read->GetHead(), 0) << c.name;
        EXPECT_EQ(read->GetInstanceKey(0), c.uid) << c.name;
    }
}

TEST_F(DicomStudyTest, JoinedSeriesCopiesKeepEveryFile)
{
    // Three slices given top first; they join in ascending position, and a copy reads the same pixels.
    std::vector<std::unique_ptr<CFDS>> records;
    for (int k = 0; k < 3; ++k) {
        DataSet d = Image16(10, 11);
        d.Add(0x0020, 0x000E, "UI", "1.2.3.4.5").Add(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
        // Slice k lies at 30, 20 and 10 while its samples start at 0, 1000 and 2000, so position
        // and pixel values run in opposite directions.
        d.Add(0x0020, 0x0032, "DS", "0\\0\\" + std::to_string(30 - 10 * k));
        d.Add(0x7FE0, 0x0010, "OW", Pixels16(110, 1000 * k));
        auto record = std::make_unique<CFDS>();
        ASSERT_TRUE(record->InitFromPath(Write("s" + std::to_string(k) + ".dcm",
                                               Part10("1.2.840.10008.1.2.1", d.bytes)).c_str()));
        ASSERT_TRUE(ProbeStudyFile(record.get(), false));
        records.push_back(std::move(record));
    }
    CPtStdy *first = records[0]->m_Owner;
    // The call does more than ask: a slice that belongs is joined to the first study, which
    // afterwards counts three images.
    EXPECT_TRUE(first->IsMyAuxStudy(records[1].get()));
    EXPECT_TRUE(first->IsMyAuxStudy(records[2].get()));
    auto expectOrder = [](CPtStdy *study) {
        StudyInfo info;
        study->GetStdyInfo(&info);
        ASSERT_EQ(info.numImages, 3);
        for (int i = 0; i < 3; ++i) {
            std::vector<std::uint16_t> frame(110);
            study->GetImageByIndex(i)->GetRawImage(0, frame.data());
            // Image 0 must be the slice at 10, given last, whose samples start at 2000.
            EXPECT_EQ(frame[0], 1000 * (2 - i)) << i;
        }
    };
    expectOrder(first);
    std::unique_ptr<CPtStdy> copy(first->DuplicateMe());
    expectOrder(copy.get());
}
}  // namespace

namespace {
TEST_F(DicomStudyTest, StoredPrintTakesInItsHardcopyImage)
{
    // The UID that ties the two files together: the print refers to it and the hardcopy image
    // bears it.
    const std::string referenced = "1.2.3.99.1";
    DataSet print;
    print.Add(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.1.27").Add(0x0008, 0x0060, "CS", "STORED_PRINT");
    print.Add(0x0010, 0x0010, "PN", "Print^Pat");
    DataSet inner;
    inner.Add(0x0008, 0x1150, "UI", "1.2.840.10008.5.1.1.29").Add(0x0008, 0x1155, "UI", referenced);
    // Two sequences are nested: (2130,0040) holds an item with (0008,1140), whose item holds the
    // reference. The innermost item has a stated length and so needs no delimiter; the other
    // levels are closed in reverse order of opening.
    print.Raw(LE16(0x2130) + LE16(0x0040) + "SQ" + LE16(0) + LE32(0xFFFFFFFF));
    print.Raw(LE16(0xFFFE) + LE16(0xE000) + LE32(0xFFFFFFFF));
    print.Raw(LE16(0x0008) + LE16(0x1140) + "SQ" + LE16(0) + LE32(0xFFFFFFFF));
    print.Raw(LE16(0xFFFE) + LE16(0xE000) + LE32(static_cast<std::uint32_t>(inner.bytes.size())) + inner.bytes);
    print.Raw(LE16(0xFFFE) + LE16(0xE0DD) + LE32(0));
    print.Raw(LE16(0xFFFE) + LE16(0xE00D) + LE32(0) + LE16(0xFFFE) + LE16(0xE0DD) + LE32(0));
    print.Add(0x2130, 0x0010, "SQ", "");
    auto printRecord = std::make_unique<CFDS>();
    ASSERT_TRUE(printRecord->InitFromPath(Write("print.dcm", Part10("1.2.840.10008.1.2.1", print.bytes)).c_str()));
    ASSERT_TRUE(ProbeStudyFile(printRecord.get(), false));
    CPtStdy *study = printRecord->m_Owner;
    EXPECT_FALSE(study->IsUsableStudy());  // a print without its images

    DataSet hc = Image16(10, 11);
    hc.Add(0x0008, 0x0018, "UI", referenced);
    // The modality is the first element, so the first match is its value. The new text is of the
    // same length, which keeps the element's length right.
    hc.bytes.replace(hc.bytes.find("NM"), 2, "HC");
    hc.Add(0x7FE0, 0x0010, "OW", Pixels16(110, 500));
    auto hcRecord = std::make_unique<CFDS>();
    ASSERT_TRUE(hcRecord->InitFromPath(Write("hc.dcm", Part10("1.2.840.10008.1.2.1", hc.bytes)).c_str()));
    ASSERT_TRUE(ProbeStudyFile(hcRecord.get(), false));
    // The matching UID makes the print take the image in, and that turns it from unusable to
    // usable.
    ASSERT_TRUE(study->IsMyAuxStudy(hcRecord.get()));
    EXPECT_TRUE(study->IsUsableStudy());
    StudyInfo info;
    study->GetStdyInfo(&info);
    EXPECT_EQ(info.numImages, 1);
    std::vector<std::uint16_t> frame(110);
    study->GetImageByIndex(0)->GetRawImage(0, frame.data());
    EXPECT_EQ(frame[3], 503);
}
}  // namespace
