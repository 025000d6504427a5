// The DICOM element: construction rules, the explicit-VR little-endian bytes
// it writes, refusals that leave the stream untouched, write failures,
// dictionary look-ups, and a whole file that dcmdump and pydicom read back
// with the values written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "DicomElement.h"
#include "process.h"
#include "support/TempFolder.h"

namespace {

// An unbuffered stream that records every write it receives.
class Sink {
public:
    // The stream keeps this object's address as its cookie, so a Sink has to stay where it was
    // built and must not be copied.
    Sink()
    {
        cookie_io_functions_t io{};
        // A lambda without captures converts to the C function pointer that fopencookie needs; the
        // Sink therefore comes in through the cookie. Returning the full size tells stdio that
        // everything was accepted.
        io.write = [](void *cookie, const char *data, size_t size) -> ssize_t {
            auto *self = static_cast<Sink *>(cookie);
            self->writes.push_back(size);
            self->bytes.append(data, size);
            return static_cast<ssize_t>(size);
        };
        file = fopencookie(this, "w", io);
        // Without buffering each write reaches the callback at once. With a buffer, separate
        // writes could merge and bytes would still be missing when a test reads them before the
        // close.
        setvbuf(file, nullptr, _IONBF, 0);
    }
    // The members are still alive while this body runs, so the callback could still append to them
    // during the close.
    ~Sink() { std::fclose(file); }
    std::FILE *file;
    std::vector<size_t> writes;
    std::string bytes;
};

// The loop variable is unsigned because a negative char would be widened with its sign: 0xAA would
// format as ffffffaa and be cut off by the four-byte buffer.
std::string Hex(const std::string &bytes)
{
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// "ascii" parts of an expected byte string are given as text.
std::string Bytes(std::initializer_list<std::string> parts)
{
    // Parts are std::string so that they can hold zero bytes. A part containing one needs an
    // explicit length, as in std::string("\x08\x00", 2), since a bare literal ends at its first
    // zero.
    std::string out;
    for (const std::string &p : parts)
        out += p;
    return out;
}

// Takes the element by value, so entries of the const case tables can be passed and the caller's
// object is not the one being written.
std::string Written(CDicomElement element)
{
    Sink sink;
    element.WriteElement(sink.file);
    return sink.bytes;
}

// "context|message|category" of a thrown library exception (freed here), with
// the bytes the stream received before it.
struct Refusal {
    std::string error;
    std::string written;
};

// Turns the outcome of a write into plain strings, so one table can state the expected error and
// the test can check separately that no bytes went out.
Refusal Refuse(CDicomElement element)
{
    Sink sink;
    Refusal r;
    try {
        element.WriteElement(sink.file);
        // Reached only when WriteElement returns normally; the marker matches no expected error,
        // so a missing exception fails the comparison.
        r.error = "(nothing thrown)";
    } catch (CBrondiException *e) {
        // Index 0 is the level where the exception was thrown, not one added by a caller.
        std::string context = std::string(e->GetContextList()[0]);
        // The context ends in "::" and a line number. Cutting at the last "::" leaves
        // "CDicomElement::WriteElement", so expected texts do not depend on where the throw stands
        // in the source.
        r.error = context.substr(0, context.rfind("::")) + "|" + std::string(e->GetMessageList()[0]) + "|" +
                  std::string(e->GetCategoryList()[0]);
        e->Delete();
    }
    // Read on both paths, because bytes sent before a refusal matter as much as the error itself.
    r.written = sink.bytes;
    return r;
}

// The result points into value and owns nothing. A temporary string lives until the end of the
// full expression, which is long enough for CDicomElement(Raw(...)) but not for a raw element kept
// in a variable.
DicomRawElement Raw(std::uint16_t group, std::uint16_t element, const std::string &value)
{
    DicomRawElement raw;
    raw.group = group;
    raw.element = element;
    raw.value = reinterpret_cast<const unsigned char *>(value.data());
    raw.length = static_cast<std::uint32_t>(value.size());
    return raw;
}

// Two zero bytes serve as the reserved field of the long header form and as a 16-bit length of
// zero. The count is needed because the literal alone would give an empty string.
const std::string Z2("\0\0", 2);

TEST(DicomElement, TextConstructorPadsToTheLength)
{
    // A length of -1 means "take it from the text", rounded up to an even number: three characters
    // give 4, and the gap is filled with a zero byte.
    CDicomElement resolved(0x0010, 0x0010, -1, DCM_VR_PN, "ABC");
    EXPECT_EQ(resolved.GetLength(), 4);
    EXPECT_EQ(resolved.GetValue(), std::string("ABC\0", 4));

    // A given length larger than the text is kept, and the value is filled with zero bytes up to
    // it.
    CDicomElement explicitLength(0x0010, 0x0010, 8, DCM_VR_PN, "ABC");
    EXPECT_EQ(explicitLength.GetLength(), 8);
    EXPECT_EQ(explicitLength.GetValue(), std::string("ABC\0\0\0\0\0", 8));

    // An odd length is raised to the next even one, so 5 becomes 6 and the four characters get two
    // zero bytes.
    CDicomElement oddLength(0x0010, 0x0010, 5, DCM_VR_PN, "ABCD");
    EXPECT_EQ(oddLength.GetLength(), 6);
    EXPECT_EQ(oddLength.GetValue(), std::string("ABCD\0\0", 6));

    CDicomElement text;
    // SetText replaces the length as well as the text: five characters give 6.
    text.SetText("12345");
    EXPECT_EQ(text.GetLength(), 6);
    EXPECT_EQ(text.GetValue(), std::string("12345\0", 6));

    // A length of -1 is resolved from the text when first asked, and kept.
    CDicomElement raw(Raw(0x0008, 0x0060, "NM"));
    EXPECT_EQ(raw.GetLength(), 2);
    EXPECT_EQ(raw.GetLength(), 2);

    CDicomElement number(0x0028, 0x0010, 0, DCM_VR_US, 0);
    // The overload chosen by the argument type sets the length, 2 for a 16-bit and 4 for a 32-bit
    // number, so the casts matter. 70000 would not fit in 16 bits.
    number.SetValue(static_cast<std::uint16_t>(512));
    EXPECT_EQ(number.GetLength(), 2);
    number.SetValue(static_cast<std::uint32_t>(70000));
    EXPECT_EQ(number.GetLength(), 4);
    EXPECT_EQ(number.GetNumber(), 70000u);
}

TEST(DicomElement, CopiesAndSelfAssignment)
{
    // Static storage keeps the bytes valid for as long as any element or copy could refer to them.
    static const unsigned char data[3] = {1, 2, 3};
    CDicomElement a(0x0009, 0x1002, 3, DCM_VR_OB, 0);
    a.SetData(data);
    CDicomElement b;
    b = a;
    // Comparing the written form covers tag, value representation, length and data in one step.
    EXPECT_EQ(Hex(Written(b)), Hex(Written(a)));
    // Going through a reference gives a real self-assignment, where an operator that emptied its
    // target before copying would lose the value.
    CDicomElement &self = a;
    a = self;
    EXPECT_EQ(a.GetLength(), 3);
    CDicomElement empty(0x0008, 0x0050, 0, DCM_VR_SH, "");
    CDicomElement copy(empty);
    EXPECT_EQ(copy.GetValue(), "");
    EXPECT_EQ(copy.GetVRName(), "SH");
}

TEST(DicomElement, WrittenBytes)
{
    struct Case {
        const char *what;
        CDicomElement element;
        std::string bytes;
    };
    // The text has six characters and is already even, yet its final blank must not be written: a
    // UID is padded with a zero byte, so the blank is replaced by one and the length stays 6.
    CDicomElement uidWithBlank(0x0008, 0x0018, 0, DCM_VR_UI, 0);
    uidWithBlank.SetText("1.2.3 ");
    static const unsigned char odd[3] = {0xAA, 0xBB, 0xCC};
    CDicomElement oddData(0x0009, 0x1002, 3, DCM_VR_OB, 0);
    oddData.SetData(odd);
    // Two tags, (0054,0010) and (0028,0009), each stored as two little-endian 16-bit words.
    static const unsigned char tags[8] = {0x54, 0x00, 0x10, 0x00, 0x28, 0x00, 0x09, 0x00};
    CDicomElement atData(0x0028, 0x0009, 8, DCM_VR_AT, 0);
    atData.SetData(tags);

    // The short header is the tag, two letters and a 16-bit length. OB, OW and UN use the long
    // one: two zero bytes follow the letters, then a 32-bit length. For IS the length passed in
    // describes the binary number, not the output: -123456 is passed as 4 bytes but becomes seven
    // characters plus a blank, so 8 is written. Text is padded with a blank, UI and binary data
    // with a zero byte.
    const Case cases[] = {
        {"IS from a 16-bit number", CDicomElement(0x0020, 0x0011, 2, DCM_VR_IS, 7),
         Bytes({"\x20", std::string(1, '\0'), "\x11", std::string(1, '\0'), "IS", "\x02", std::string(1, '\0'), "7 "})},
        {"IS from a 32-bit number", CDicomElement(0x0020, 0x0013, 4, DCM_VR_IS, -123456),
         Bytes({std::string("\x20\x00\x13\x00", 4), "IS", std::string("\x08\x00", 2), "-123456 "})},
        {"UI with an odd number of characters", CDicomElement(Raw(0x0008, 0x0018, "1.2.3")),
         Bytes({std::string("\x08\x00\x18\x00", 4), "UI", std::string("\x06\x00", 2), std::string("1.2.3\0", 6)})},
        {"UI ending in a blank", uidWithBlank,
         Bytes({std::string("\x08\x00\x18\x00", 4), "UI", std::string("\x06\x00", 2), std::string("1.2.3\0", 6)})},
        {"odd text gets one blank", CDicomElement(Raw(0x0008, 0x1030, "ABC")),
         Bytes({std::string("\x08\x00\x30\x10", 4), "LO", std::string("\x04\x00", 2), "ABC "})},
        {"UN in the long form", CDicomElement(0x0009, 0x1001, -1, DCM_VR_UN_TEXT, "AB"),
         Bytes({std::string("\x09\x00\x01\x10", 4), "UN", Z2, std::string("\x02\x00\x00\x00", 4), "AB"})},
        {"US", CDicomElement(0x0028, 0x0010, 2, DCM_VR_US, 512),
         Bytes({std::string("\x28\x00\x10\x00", 4), "US", std::string("\x02\x00\x00\x02", 4)})},
        {"group length", CDicomElement(0x0002, 0x0000, 4, DCM_VR_GROUP_LENGTH, 0x01020304),
         Bytes({std::string("\x02\x00\x00\x00", 4), "UL", std::string("\x04\x00\x04\x03\x02\x01", 6)})},
        {"OB from a number", CDicomElement(0x0002, 0x0001, 2, DCM_VR_OB, 0x0100),
         Bytes({std::string("\x02\x00\x01\x00", 4), "OB", Z2, std::string("\x02\x00\x00\x00\x00\x01", 6)})},
        {"OW from a number", CDicomElement(0x0009, 0x1003, 4, DCM_VR_OW, 0x12345678),
         Bytes({std::string("\x09\x00\x03\x10", 4), "OW", Z2, std::string("\x04\x00\x00\x00\x78\x56\x34\x12", 8)})},
        {"odd OB data gets one zero byte", oddData,
         Bytes({std::string("\x09\x00\x02\x10", 4), "OB", Z2, std::string("\x04\x00\x00\x00\xAA\xBB\xCC\x00", 8)})},
        {"AT data", atData,
         Bytes({std::string("\x28\x00\x09\x00", 4), "AT", std::string("\x08\x00", 2),
                std::string(reinterpret_cast<const char *>(tags), 8)})},
        {"empty text", CDicomElement(0x0008, 0x0050, 0, DCM_VR_SH, ""),
         Bytes({std::string("\x08\x00\x50\x00", 4), "SH", Z2})},
    };
    // Comparing in hex keeps zero bytes and padding visible in a failure message.
    for (const Case &c : cases)
        EXPECT_EQ(Hex(Written(c.element)), Hex(c.bytes)) << c.what;
}

TEST(DicomElement, LargeBinaryValuesGoOutInPieces)
{
    std::vector<unsigned char> data(40000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    CDicomElement element(0x0009, 0x1004, 40000, DCM_VR_OB, 0);
    element.SetData(data.data());
    Sink sink;
    EXPECT_EQ(element.WriteElement(sink.file), 0);
    // The header goes out as one write of 4 + 2 + 2 + 4 = 12 bytes. The value follows in pieces of
    // at most 16384 bytes, and 40000 - 2 * 16384 leaves 7232 for the last.
    EXPECT_EQ(sink.writes, (std::vector<size_t>{12, 16384, 16384, 7232}));
    // 40000 is 0x9C40, so the 32-bit length field reads 40 9c 00 00.
    EXPECT_EQ(Hex(sink.bytes.substr(0, 12)), Hex(Bytes({std::string("\x09\x00\x04\x10", 4), "OB", Z2,
                                                         std::string("\x40\x9c\x00\x00", 4)})));
    EXPECT_EQ(sink.bytes.substr(12), std::string(data.begin(), data.end()));
}

TEST(DicomElement, RefusalsWriteNothing)
{
    struct Case {
        const char *what;
        CDicomElement element;
        const char *error;
    };
    // LT has a 16-bit length field, which ends at 65535, so 70000 characters cannot be described
    // in the header.
    CDicomElement tooLong;
    tooLong.SetText(std::string(70000, 'x'));
    tooLong.SetVR(DCM_VR_LT);
    // The length starts as 4, from the text, and SetValue with a 16-bit number changes it to 2.
    // The write then finds that length and value disagree.
    CDicomElement retyped(0x0008, 0x0050, -1, DCM_VR_SH, "ABCD");
    retyped.SetValue(static_cast<std::uint16_t>(5));  // the text no longer fills the length

    // The expected strings have the "context|message|category" form that Refuse builds. The same
    // method reports all of them, so message and category tell the checks apart.
    const char *kType = "CDicomElement::WriteElement|Invalid type|Decoding VR of element";
    const char *kLength = "CDicomElement::WriteElement|Invalid length for data type|Decoding data element for write";
    const char *kMismatch =
        "CDicomElement::WriteElement|Element length does not match its value.|Decoding data element for write";
    // The first group holds codes that the writer has no encoding for, even where an element can
    // be constructed with them. Next come lengths that no header can express; -1 has a meaning,
    // but -6 has none. The rest have a usable code and length that contradict the value, such as a
    // US of 4 bytes where the number takes 2.
    const Case cases[] = {
        {"no VR", CDicomElement(0x0008, 0x0050, 0, DCM_VR_NONE, 0), kType},
        {"AE", CDicomElement(0x0008, 0x0054, -1, DCM_VR_AE, "STORE_SCP"), kType},
        {"AS", CDicomElement(0x0010, 0x1010, -1, DCM_VR_AS, "045Y"), kType},
        {"SQ", CDicomElement(0x0008, 0x1140, 0, DCM_VR_SQ, 0), kType},
        {"SS", CDicomElement(0x0018, 0x9219, 2, DCM_VR_SS, 3), kType},
        {"other dictionary VR", CDicomElement(0x0028, 0x0106, 2, DCM_VR_OTHER, 3), kType},
        {"UT", CDicomElement(0x0008, 0x030E, -1, DCM_VR_UT, "text"), kType},
        {"pixel data", CDicomElement(0x7FE0, 0x0010, 0, DCM_VR_PIXEL_DATA, 0), kType},
        {"list end", CDicomElement(0xFFFF, 0xFFFF, 0, DCM_VR_LIST_END, 0), kType},
        {"negative code", CDicomElement(0x0008, 0x0050, 0, -1, 0), kType},
        {"text above 65535 bytes", tooLong, kLength},
        {"negative length", CDicomElement(0x0008, 0x0050, -6, DCM_VR_SH, 0), kLength},
        {"length without text", CDicomElement(0x0008, 0x0050, 10, DCM_VR_SH, 0), kMismatch},
        {"text longer than the length", CDicomElement(0x0008, 0x0050, 2, DCM_VR_SH, "ABCDEF"), kMismatch},
        {"number of the wrong size", CDicomElement(0x0028, 0x0010, 4, DCM_VR_US, 1), kMismatch},
        {"retyped text", retyped, kMismatch},
        {"binary without data", CDicomElement(0x0009, 0x1002, 100, DCM_VR_OB, 0),
         "CDicomElement::WriteElement|No data for the element's value.|Decoding data element for write"},
    };
    for (const Case &c : cases) {
        Refusal r = Refuse(c.element);
        EXPECT_EQ(r.error, c.error) << c.what;
        // The checks have to run before the header is sent; otherwise a refused element would
        // leave half a header in the stream and spoil everything written after it.
        EXPECT_EQ(r.written, "") << c.what;
    }
}

TEST(DicomElement, WriteFailuresAreReported)
{
    // On Linux every write to this device fails with ENOSPC, which gives a repeatable disk-full
    // error.
    std::FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without this the bytes would wait in the stdio buffer, and the failure would first appear at
    // a later flush or close instead of inside WriteElement.
    setvbuf(full, nullptr, _IONBF, 0);
    static const unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        int vr;
        const char *category;
    } cases[] = {{DCM_VR_OB, "File write of element"}, {DCM_VR_OW, "File write"}, {DCM_VR_LO, "File write"}};
    for (const Case &c : cases) {
        // The element carries both a six-character text and six data bytes, so its length of 6 is
        // valid for the text type LO as well as for the binary types. The write itself is then the
        // step that fails.
        CDicomElement element(0x0009, 0x1010, 6, c.vr, "ABCDEF");
        element.SetData(data);
        try {
            element.WriteElement(full);
            ADD_FAILURE() << "no exception for VR " << c.vr;
        } catch (CBrondiException *e) {
            // The system's reason is part of the message, so errno must survive from the failed
            // write until the text is built.
            EXPECT_EQ(std::string(e->GetMessageList()[0]),
                      std::string("Error writing dicom element: ") + std::strerror(ENOSPC));
            // The category separates the paths: OB names the element, while OW and LO share the
            // shorter wording.
            EXPECT_EQ(std::string(e->GetCategoryList()[0]), c.category);
            e->Delete();
        }
    }
    std::fclose(full);
}

TEST(DicomElement, DictionaryGivesTheValueRepresentation)
{
    // Each row gives a tag with its raw bytes and the state expected after construction. Text
    // types fill only the text. UL, SL and SS fill only the number, read as little-endian: 78 56
    // 34 12 becomes 0x12345678. The signed types keep their bit pattern without sign extension, so
    // 05 80 is 0x8005. US and FL leave the number at 0 although their bytes are not zero.
    struct Case {
        std::uint16_t group, element;
        std::string value;
        int vr;
        // The name can differ from the code: AS, DT, UT, SL, SS and FL keep their own codes but
        // are named UN, while SQ keeps its name.
        const char *name;
        std::string text;
        std::uint32_t number;
    } cases[] = {
        {0x0010, 0x0010, "SMITH^JOHN", DCM_VR_PN, "PN", "SMITH^JOHN", 0},
        {0x0010, 0x1010, "045Y", DCM_VR_AS, "UN", "045Y", 0},
        {0x0008, 0x0015, "20051208101500", DCM_VR_DT, "UN", "20051208101500", 0},
        {0x0008, 0x030E, "long text", DCM_VR_UT, "UN", "long text", 0},
        {0x0018, 0x6016, std::string("\x78\x56\x34\x12", 4), DCM_VR_UL, "UL", "", 0x12345678},
        {0x0018, 0x6020, std::string("\xFE\xFF\xFF\xFF", 4), DCM_VR_SL, "UN", "", 0xFFFFFFFE},
        {0x0018, 0x9219, std::string("\x05\x80", 2), DCM_VR_SS, "UN", "", 0x8005},
        {0x0028, 0x0010, std::string("\x00\x02", 2), DCM_VR_US, "US", "", 0},  // US keeps no value
        {0x0008, 0x9459, std::string("\x00\x00\x80\x3f", 4), DCM_VR_FL, "UN", "", 0},
        {0x0028, 0x0106, std::string("\x01\x00", 2), DCM_VR_OTHER, "UN", "", 0},  // US or SS
        {0x7FE0, 0x0010, std::string("\x01\x00", 2), DCM_VR_OTHER, "UN", "", 0},
        {0x6002, 0x3000, std::string("\x01\x00", 2), DCM_VR_OTHER, "UN", "", 0},  // repeating group: ox
        {0x0008, 0x1140, "", DCM_VR_SQ, "SQ", "", 0},
    };
    for (const Case &c : cases) {
        // The raw element holds no value representation, so the code has to come from the
        // dictionary look-up of the tag.
        CDicomElement element(Raw(c.group, c.element, c.value));
        EXPECT_EQ(element.GetGroup(), c.group);
        EXPECT_EQ(element.GetElement(), c.element);
        EXPECT_EQ(element.GetVR(), c.vr) << std::hex << c.group << "," << c.element;
        EXPECT_EQ(element.GetVRName(), c.name);
        EXPECT_EQ(element.GetValue(), c.text);
        EXPECT_EQ(element.GetNumber(), c.number);
    }
}

TEST(DicomElement, TagsTheDictionaryLacksAreRefused)
{
    // Both tags lie in an odd-numbered group, which DICOM leaves to private use, so the standard
    // gives them no meaning to look up.
    for (std::uint16_t element : {0x1001, 0x0777}) {
        try {
            // The constructor itself throws, so no element exists afterwards and there is nothing
            // to clean up but the exception.
            CDicomElement unknown(Raw(0x0009, element, "x"));
            ADD_FAILURE() << "no exception";
        } catch (CBrondiException *e) {
            std::string context = std::string(e->GetContextList()[0]);
            EXPECT_EQ(context.substr(0, context.rfind("::")), "CDicomElement::CDicomElement");
            EXPECT_EQ(std::string(e->GetMessageList()[0]), "Dictionary lookup failed.");
            EXPECT_EQ(std::string(e->GetCategoryList()[0]), "Can't convert data element to dicom element");
            e->Delete();
        }
    }
}

// ---- A whole file read back by DCMTK's dcmdump and by pydicom.

struct Expected {
    std::string tag;    // "gggg,eeee", lower case
    std::string vr;
    std::string dump;   // the value as dcmdump prints it
    std::string py;     // the value as dicom_values.py prints it
    // The length stored in the header, padding included, and not the length of the unpadded value.
    unsigned length;
};

// Collects the elements of a file together with what each reader should report for them. Elements
// are appended in call order without sorting, and DICOM requires ascending tags, so callers must
// add them in that order.
class DicomFile {
public:
    void Add(CDicomElement element, const std::string &dump, const std::string &py)
    {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%04x,%04x", element.GetGroup(), element.GetElement());
        std::string bytes = Written(element);
        // The length is read back from the written header, at byte 8 in the long form and byte 6
        // in the short one. Three bytes are combined for the long form, enough for values below 16
        // MB: 40 9c 00 gives 40000. The casts stop a byte such as 9c from turning negative before
        // the shift.
        unsigned length = element.GetVRName() == "OB" || element.GetVRName() == "OW" || element.GetVRName() == "UN"
                              ? static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8 |
                                    static_cast<unsigned char>(bytes[10]) << 16
                              : static_cast<unsigned char>(bytes[6]) | static_cast<unsigned char>(bytes[7]) << 8;
        (element.GetGroup() == 2 ? m_meta : m_data) += bytes;
        // The expected name comes from the element, so the readers later confirm that the name it
        // reports is the one in the file.
        expected.push_back({tag, element.GetVRName(), dump, py, length});
    }
    // Preamble, "DICM", the meta group with its group length, the data set.
    void Save(const std::string &path)
    {
        // The group length counts the bytes that follow it up to the end of group 0002. It can
        // therefore be built only after the last meta element has been added.
        CDicomElement groupLength(0x0002, 0x0000, 4, DCM_VR_GROUP_LENGTH, static_cast<std::int32_t>(m_meta.size()));
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(std::string(128, '\0').data(), 1, 128, f);
        std::fwrite("DICM", 1, 4, f);
        groupLength.WriteElement(f);
        std::fwrite(m_meta.data(), 1, m_meta.size(), f);
        std::fwrite(m_data.data(), 1, m_data.size(), f);
        // Buffered data may reach the disk only at the close, so a failed write can show up here
        // first.
        ASSERT_EQ(std::fclose(f), 0);
        // The group length is the first element in the file and was not passed to Add, so its row
        // is put in front here. Each call inserts one, so a second Save would upset the element
        // counts compared later.
        expected.insert(expected.begin(), {"0002,0000", "UL", std::to_string(m_meta.size()),
                                           std::to_string(m_meta.size()), 4});
    }
    std::vector<Expected> expected;

private:
    // Kept apart because the group length needs the size of the meta group alone.
    std::string m_meta, m_data;
};

// The argument list includes the program's own name as its first entry. Output is captured into
// the returned string and the exit code goes to the caller, who has to check it before parsing.
std::string RunTool(const std::string &program, const std::vector<std::string> &args, int *exitCode)
{
    std::string out;
    proc::Options options;
    options.capture = &out;
    // A tool that hangs is given up after a minute instead of blocking the whole test run.
    options.timeout_ms = 60000;
    proc::Result r = proc::run(program, args, options);
    *exitCode = r.exit_code;
    return out;
}

// Prints the bytes of each group in reverse, which shows little-endian words as numbers: 34 12
// with a group of 2 gives "1234", and with a group of 1 the bytes stay in order. The size must be
// a multiple of group, or the inner loop reads past the end.
std::string HexOf(const unsigned char *data, size_t size, const char *separator, size_t group)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < size; i += group) {
        if (i)
            out += separator;
        // The test happens before the decrement takes effect in the body, so the unsigned index
        // runs from group - 1 down to 0 without wrapping.
        for (size_t j = group; j-- > 0;) {
            std::snprintf(b, sizeof b, "%02x", data[i + j]);
            out += b;
        }
    }
    return out;
}

TEST(DicomElement, DcmtkAndPydicomReadEveryVR)
{
    const std::string sopClass = "1.2.840.10008.5.1.4.1.1.20";
    const std::string sopInstance = "1.2.826.0.1.3680043.10.543.7";
    static const unsigned char oddBytes[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    // The pattern repeats every 251 bytes, which does not divide the 16384-byte pieces: the second
    // piece starts with 69, not 0. A repeated or swapped piece would therefore change the value
    // read back.
    static std::vector<unsigned char> big(40000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i % 251);
    static const unsigned char frameTags[8] = {0x54, 0x00, 0x10, 0x00, 0x54, 0x00, 0x20, 0x00};
    static const unsigned char pixels[8] = {1, 0, 2, 0, 3, 0, 0x04, 0x01};

    DicomFile file;
    // Each call gives the dcmdump form first and the pydicom form second. The number 0x0100 is
    // stored low byte first, hence 00 before 01 in both.
    file.Add(CDicomElement(0x0002, 0x0001, 2, DCM_VR_OB, 0x0100), "00\\01", "0001");
    file.Add(CDicomElement(0x0002, 0x0002, -1, DCM_VR_UI, sopClass), "[" + sopClass + "]", sopClass);
    file.Add(CDicomElement(0x0002, 0x0003, -1, DCM_VR_UI, sopInstance), "[" + sopInstance + "]", sopInstance);
    // This UID has 19 characters, so a zero byte is added. dcmdump shows it as \000, while the
    // script's output is without it.
    file.Add(CDicomElement(0x0002, 0x0010, -1, DCM_VR_UI, "1.2.840.10008.1.2.1"), "[1.2.840.10008.1.2.1\\000]",
             "1.2.840.10008.1.2.1");
    file.Add(CDicomElement(0x0002, 0x0012, -1, DCM_VR_UI, "1.2.826.0.1.3680043.10.543"),
             "[1.2.826.0.1.3680043.10.543]", "1.2.826.0.1.3680043.10.543");
    file.Add(CDicomElement(0x0002, 0x0013, -1, DCM_VR_SH, "QTX_DICOM_0300"), "[QTX_DICOM_0300]", "QTX_DICOM_0300");

    file.Add(CDicomElement(0x0008, 0x0005, -1, DCM_VR_CS_WRITER, "ISO_IR 100"), "[ISO_IR 100]", "ISO_IR 100");
    file.Add(CDicomElement(0x0008, 0x0008, -1, DCM_VR_CS, "ORIGINAL\\PRIMARY"), "[ORIGINAL\\PRIMARY]",
             "ORIGINAL\\PRIMARY");
    file.Add(CDicomElement(0x0008, 0x0016, -1, DCM_VR_UI, sopClass), "[" + sopClass + "]", sopClass);
    // With the blank the UID has 29 characters; the blank is dropped on writing and the remaining
    // 28 need no padding, so neither reader shows any.
    file.Add(CDicomElement(Raw(0x0008, 0x0018, sopInstance + " ")), "[" + sopInstance + "]", sopInstance);
    file.Add(CDicomElement(0x0008, 0x0020, -1, DCM_VR_DA, "20051208"), "[20051208]", "20051208");
    // The given date is written as it stands; this code does not replace a supplied text with the
    // current date. The same holds for the time code two lines below.
    file.Add(CDicomElement(0x0008, 0x0021, -1, DCM_VR_DATE_NOW, "20051209"), "[20051209]", "20051209");
    file.Add(CDicomElement(0x0008, 0x0030, -1, DCM_VR_TM, "101530"), "[101530]", "101530");
    file.Add(CDicomElement(0x0008, 0x0031, -1, DCM_VR_TIME_NOW, "101531.5"), "[101531.5]", "101531.5");
    // Five characters get one blank, which dcmdump shows inside the brackets and the pydicom
    // output leaves out.
    file.Add(CDicomElement(Raw(0x0008, 0x0050, "ACC12")), "[ACC12 ]", "ACC12");
    file.Add(CDicomElement(0x0008, 0x0060, -1, DCM_VR_CS, "NM"), "[NM]", "NM");
    file.Add(CDicomElement(0x0008, 0x0081, -1, DCM_VR_ST, "1 Main Street, Springfield"),
             "[1 Main Street, Springfield]", "1 Main Street, Springfield");
    file.Add(CDicomElement(0x0008, 0x1030, -1, DCM_VR_LO, "Stress Perfusion"), "[Stress Perfusion]",
             "Stress Perfusion");
    file.Add(CDicomElement(0x0009, 0x1001, -1, DCM_VR_UN_TEXT, "ABCD"), "41\\42\\43\\44", "41424344");
    // Nine bytes are written as ten, so both expected forms end in an extra 00.
    CDicomElement oddOb(0x0009, 0x1002, 9, DCM_VR_OB, 0);
    oddOb.SetData(oddBytes);
    file.Add(oddOb, "09\\08\\07\\06\\05\\04\\03\\02\\01\\00", "09080706050403020100");
    // dcmdump prints OW as 16-bit words and shows 1234, whereas the script prints the stored bytes
    // in order, 34 12.
    file.Add(CDicomElement(0x0009, 0x1003, 2, DCM_VR_OW, 0x1234), "1234", "3412");
    CDicomElement bigOb(0x0009, 0x1004, 40000, DCM_VR_OB, 0);
    bigOb.SetData(big.data());
    file.Add(bigOb, HexOf(big.data(), big.size(), "\\", 1), HexOf(big.data(), big.size(), "", 1));
    // The 32-bit number is stored as 78 56 34 12. Read as 16-bit words, that puts the low half
    // first: 5678, then 1234.
    file.Add(CDicomElement(0x0009, 0x1005, 4, DCM_VR_OW, 0x12345678), "5678\\1234", "78563412");
    file.Add(CDicomElement(0x0009, 0x1006, 4, DCM_VR_OB, 0x0A0B0C0D), "0d\\0c\\0b\\0a", "0d0c0b0a");
    file.Add(CDicomElement(0x0010, 0x0010, -1, DCM_VR_PN, "SMITH^JOHN"), "[SMITH^JOHN]", "SMITH^JOHN");
    file.Add(CDicomElement(Raw(0x0010, 0x0020, "12345")), "[12345 ]", "12345");
    file.Add(CDicomElement(0x0018, 0x0050, -1, DCM_VR_DS, "3.25"), "[3.25]", "3.25");
    // 305419896 is 0x12345678, so a wrong byte order would give a different number.
    file.Add(CDicomElement(0x0018, 0x6016, 4, DCM_VR_UL, 305419896), "305419896", "305419896");
    file.Add(CDicomElement(0x0020, 0x0011, 2, DCM_VR_IS, 7), "[7 ]", "7");
    file.Add(CDicomElement(0x0020, 0x0013, 4, DCM_VR_IS, 123456), "[123456]", "123456");
    file.Add(CDicomElement(0x0020, 0x4000, -1, DCM_VR_LT, "Comment text"), "[Comment text]", "Comment text");
    file.Add(CDicomElement(0x0028, 0x0002, 2, DCM_VR_US, 1), "1", "1");
    file.Add(CDicomElement(Raw(0x0028, 0x0004, "MONOCHROME2")), "[MONOCHROME2 ]", "MONOCHROME2");
    file.Add(CDicomElement(0x0028, 0x0008, -1, DCM_VR_IS, "1 "), "[1 ]", "1");
    CDicomElement frameIncrement(0x0028, 0x0009, 8, DCM_VR_AT, 0);
    frameIncrement.SetData(frameTags);
    file.Add(frameIncrement, "(0054,0010)\\(0054,0020)", "0054,0010\\0054,0020");
    file.Add(CDicomElement(0x0028, 0x0010, 2, DCM_VR_US, 2), "2", "2");
    file.Add(CDicomElement(0x0028, 0x0011, 2, DCM_VR_US, 2), "2", "2");
    file.Add(CDicomElement(0x0028, 0x0100, 2, DCM_VR_US, 16), "16", "16");
    file.Add(CDicomElement(0x0028, 0x0101, 2, DCM_VR_US, 16), "16", "16");
    file.Add(CDicomElement(0x0028, 0x0102, 2, DCM_VR_US, 15), "15", "15");
    file.Add(CDicomElement(0x0028, 0x0103, 2, DCM_VR_US, 0), "0", "0");
    // OW is named explicitly because the writer refuses DCM_VR_PIXEL_DATA. Eight bytes fit the
    // values added above: 2 rows of 2 columns, one frame, 16 bits each.
    CDicomElement pixelData(0x7FE0, 0x0010, 8, DCM_VR_OW, 0);
    pixelData.SetData(pixels);
    file.Add(pixelData, "0001\\0002\\0003\\0104", "0100020003000401");

    // The folder object stays in scope until both readers have opened the file.
    TempFolder folder("dicom");
    const std::string path = folder.file("all_vrs.dcm");
    file.Save(path);

    // dcmdump: every line is "(gggg,eeee) VR value # length, ...".
    int rc = -1;
    // The options make the output comparable: long values are printed in full, which the
    // 40000-byte element needs, automatic correction is off so that padding stays visible, and
    // UIDs appear as numbers instead of names.
    std::string dump = RunTool("/usr/bin/dcmdump", {"dcmdump", "+L", "-dc", "-Un", "+Qo", path}, &rc);
    ASSERT_EQ(rc, 0) << dump;
    std::map<std::string, Expected> seen;
    std::istringstream lines(dump);
    for (std::string l; std::getline(lines, l);) {
        // A file that can be read but draws an error or warning from dcmdump counts as a failure.
        ASSERT_EQ(l.rfind("E:", 0), std::string::npos) << l;
        ASSERT_EQ(l.rfind("W:", 0), std::string::npos) << l;
        // Searched from the end because a value may itself contain a '#'.
        size_t hash = l.rfind('#');
        // In an element line the tag fills columns 1 to 9, the value representation 12 and 13, and
        // the value starts at 15. Headings and blank lines do not fit this layout and are skipped.
        if (l.size() < 16 || l[0] != '(' || l[10] != ')' || hash == std::string::npos || hash < 15)
            continue;
        std::string value = l.substr(15, hash - 15);
        // Removes the filler blanks before the '#'. Padding that belongs to a text is protected by
        // its closing bracket, as in "[ACC12 ]". For an all-blank value the search gives npos, and
        // npos + 1 is 0, so everything is erased.
        value.erase(value.find_last_not_of(' ') + 1);
        std::string tag = l.substr(1, 9);
        // stoul skips the blank after the '#' and stops at the comma, leaving just the length.
        seen[tag] = {tag, l.substr(12, 2), value, "", static_cast<unsigned>(std::stoul(l.substr(hash + 1)))};
    }
    // Equal counts, together with finding every expected tag below, rule out additional elements
    // in the file.
    ASSERT_EQ(seen.size(), file.expected.size()) << dump;
    for (const Expected &e : file.expected) {
        // Checked first because operator[] would silently insert an empty entry for a missing tag.
        ASSERT_TRUE(seen.count(e.tag)) << e.tag;
        const Expected &got = seen[e.tag];
        EXPECT_EQ(got.vr, e.vr) << e.tag;
        EXPECT_EQ(got.length, e.length) << e.tag;
        EXPECT_EQ(got.dump, e.dump) << e.tag;
    }

    // pydicom, an independent reader.
    std::string py = RunTool("/usr/bin/python3", {"python3", DICOM_VALUES_SCRIPT, path}, &rc);
    ASSERT_EQ(rc, 0) << py;
    std::map<std::string, std::pair<std::string, std::string>> read;
    std::istringstream pyLines(py);
    for (std::string l; std::getline(pyLines, l);) {
        // Only the first two blanks separate fields; later ones belong to the value, as in "1 Main
        // Street, Springfield".
        size_t a = l.find(' '), b = l.find(' ', a + 1);
        ASSERT_NE(b, std::string::npos) << l;
        read[l.substr(0, a)] = {l.substr(a + 1, b - a - 1), l.substr(b + 1)};
    }
    ASSERT_EQ(read.size(), file.expected.size()) << py;
    for (const Expected &e : file.expected) {
        ASSERT_TRUE(read.count(e.tag)) << e.tag;
        EXPECT_EQ(read[e.tag].first, e.vr) << e.tag;
        EXPECT_EQ(read[e.tag].second, e.py) << e.tag;
    }
}

}  // namespace
