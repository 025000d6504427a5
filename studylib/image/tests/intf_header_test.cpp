// Interfile headers written by hand for what converters do not write: the
// study kinds and their image counts, offsets, byte orders, sections out of
// order, and every error the parse reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "CommaLocale.h"
#include "../../core/tests/support/TextFiles.h"
#include "IntfHeader.h"
#include "../../core/tests/support/BrondiFailure.h"
#include "../../core/tests/support/TempFolder.h"

namespace {
// The record of a header parse, released at the end.
struct Parsed {
    // Zeroed before the parse, so the destructor can tell by null what intf_open never opened or
    // allocated.
    IntfHeader h{};
    std::int16_t result = 0;
    explicit Parsed(const std::string &path)
    {
        std::memset(&h, 0, sizeof h);
        // A heap copy, because the destructor gives it to free(); a pointer into the caller's
        // string would break there.
        h.headerPath = strdup(path.c_str());
        result = intf_open(&h);
    }
    // The record may hold one file or one path under two names, so aliases are sorted out before
    // anything is released. The files go first, then the header path, and intf_free_header gets
    // the record last.
    ~Parsed()
    {
        // Where header and data share one FILE, it is left to the next step; closing it twice is
        // undefined behaviour.
        if (h.dataFile && h.dataFile != h.headerFile)
            std::fclose(h.dataFile);
        if (h.headerFile)
            std::fclose(h.headerFile);
        // When both members point at the same string, one is dropped, so that the free below does
        // not leave dataPath dangling for intf_free_header.
        if (h.dataPath == h.headerPath)
            h.dataPath = nullptr;
        std::free(h.headerPath);
        // Nulled so that intf_free_header does not meet a pointer that was just freed.
        h.headerPath = nullptr;
        intf_free_header(&h);
    }
};

// These lines end in CR LF while the keys of the cases end in a bare LF, so the files of the table
// mix both line ends.
const std::string kStart = "!INTERFILE :=\r\n!imaging modality := nucmed\r\n!version of keys := 3.3\r\n";

// One header and its data file, with what intf_open must make of them.
struct Case {
    // Becomes part of the gtest name, so it must be unique in the table and hold letters, digits
    // and underscores alone.
    const char *name;
    std::string keys;  // after the signature lines; "name of data file := d.img" unless given
    // Size of the d.img written beside the header. The parse measures the file against the image
    // size, so this can cut the count or fail the case.
    std::size_t dataBytes;
    // What intf_open returns: 0 for a usable header, -1 for an error found in its keys or data.
    int result;
    // Compared when result is 0; the failing cases leave it at 0.
    int images;
};

// 4 x 4 pixels of 1 byte unless a case says otherwise.
const std::string kMatrix = "matrix size [1] := 4\nmatrix size [2] := 4\nnumber of bytes per pixel := 1\n";
// Kept apart from kMatrix so that a case can name another file, as missing_data_file does.
const std::string kData = "name of data file := d.img\n";

// With kMatrix an image takes 4 * 4 * 1 = 16 bytes, so data sizes are written as count * 16.
// Without a total the count is a product: 2 time windows of 8 images give 16, and 2 energy windows
// of 64 projections give 128. A given total wins over the projections, 20 against 64. Short data
// lower the count: 64 * 64 * 2 = 8192 bytes per image, and 1000000 / 8192 leaves 122 whole images
// of the 200 announced. If not even one image fits, as with 15 bytes for 16, the parse fails.
const Case kCases[] = {
    {"gated", kData + "!GENERAL DATA :=\n!GENERAL IMAGE DATA :=\ntype of data := Gated\n!GATED STUDY (General) :=\n"
                      "number of time windows := 2\nnumber of images/window := 8\n" + kMatrix,
     16 * 16, 0, 16},
    {"tomo_acquired_no_total",
     kData + "!GENERAL DATA :=\n!GENERAL IMAGE DATA :=\ntype of data := Tomographic\nnumber of energy windows := 2\n"
             "!SPECT STUDY (General) :=\n!SPECT STUDY (acquired data) :=\nnumber of projections := 64\n" + kMatrix,
     128 * 16, 0, 128},
    {"tomo_reconstructed_no_total",
     kData + "!GENERAL DATA :=\n!GENERAL IMAGE DATA :=\ntype of data := tomo\n!SPECT STUDY (General) :=\n"
             "process status := reconstructed\n!SPECT STUDY (reconstructed data) :=\nnumber of slices := 10\n" + kMatrix,
     10 * 16, 0, 10},
    {"tomo_with_total",
     kData + "!GENERAL DATA :=\n!GENERAL IMAGE DATA :=\ntype of data := tomo\n!total number of images := 20\n"
             "!SPECT STUDY (General) :=\nnumber of projections := 64\n" + kMatrix,
     20 * 16, 0, 20},
    {"tomo_without_process_or_total",
     kData + "!GENERAL DATA :=\n!GENERAL IMAGE DATA :=\ntype of data := tomo\n!SPECT STUDY (General) :=\n"
             "number of projections := 64\n" + kMatrix,
     64 * 16, -1, 0},
    {"reconstructed_without_spect_general",
     kData + "!GENERAL DATA :=\n!GENERAL IMAGE DATA :=\ntype of data := tomo\ntotal number of images := 2\n"
             "!SPECT STUDY (reconstructed data) :=\n" + kMatrix,
     2 * 16, -1, 0},
    {"static_section_of_dynamic_kind",
     kData + "type of data := dynamic\n!STATIC STUDY (General) :=\ntotal number of images := 1\n" + kMatrix, 16, -1, 0},
    {"dynamic_section_of_static_kind_out_of_order",
     kData + "type of data := static\n!DYNAMIC STUDY (general) :=\nnumber of images/energy window := 3\n"
             "number of energy windows := 1\n" + kMatrix,
     3 * 16, 0, 3},
    {"images_per_window_without_windows", kData + "number of images/energy window := 3\n" + kMatrix, 3 * 16, -1, 0},
    {"largest_image_number", kData + "image number := 1\nimage number := 5\nimage number := 2\n" + kMatrix, 5 * 16, 0, 5},
    {"data_too_short_cuts_count", kData + "total number of images := 200\nmatrix size [1] := 64\nmatrix size [2] := 64\n"
                                          "number of bytes per pixel := 2\n",
     1000000, 0, 122},
    {"data_too_short_for_one", kData + "total number of images := 2\n" + kMatrix, 15, -1, 0},
    {"missing_data_file", "name of data file := nothere.img\ntotal number of images := 1\n" + kMatrix, 16, -1, 0},
    {"conflicting_matrix", kData + "total number of images := 1\n" + kMatrix + "matrix size (x) := 8\n", 64, -1, 0},
    {"same_matrix_twice", kData + "total number of images := 1\n" + kMatrix + "matrix size (x) := 4\n", 16, 0, 1},
    {"only_rows", kData + "total number of images := 1\nmatrix size [2] := 4\n", 16, 0, 1},
    {"no_pixels", kData + "total number of images := 1\n", 16, -1, 0},
    {"unknown_byte_order", kData + "total number of images := 1\nimagedata byte order := middleendian\n" + kMatrix,
     16, -1, 0},
    {"unknown_compression", kData + "total number of images := 1\ndata compression := lzw\n" + kMatrix, 16, -1, 0},
    {"unknown_encoding", kData + "total number of images := 1\ndata encode := uuencode\n" + kMatrix, 16, -1, 0},
    {"bit_number_format", kData + "total number of images := 1\nnumber format := bit\n" + kMatrix, 16, -1, 0},
    {"three_bytes_per_pixel", kData + "total number of images := 1\nmatrix size [1] := 4\nmatrix size [2] := 4\n"
                                      "number of bytes per pixel := 3\n",
     48, -1, 0},
    {"warnings_change_nothing", kData + "total number of images := 1\ntype of data := ultrasound\n"
                                        "process status := acquired\nacquisition mode := wobbly\n"
                                        "version of keys := 2.0\ncenter of rotation := for_every_angle\n" + kMatrix,
     16, 0, 1},
    {"key_of_300_characters", kData + std::string(300, 'k') + " := 1\ntotal number of images := 1\n" + kMatrix, 16, 0, 1},
    {"line_of_5000_characters",
     kData + "total number of images := 1\npatient name := " + std::string(5000, 'x') + "\n" + kMatrix, 16, -1, 0},
    {"truncated_before_matrix", kData + "!GENERAL DATA :=\n!GENERAL IMAGE DATA :=\ntype of data := Sta", 16, -1, 0},
    {"truncated_mid_value", kData + "total number of images := 1\n" + kMatrix + "number format := unsigned int", 16, -1, 0},
};

// Runs once for each entry of kCases, so a new header needs no more than a new table entry.
class IntfCases : public ::testing::TestWithParam<Case> {};

TEST_P(IntfCases, ResultAndImageCount)
{
    const Case &c = GetParam();
    TempFolder folder("intf_case");
    WriteText(folder.file("s.hdr"), kStart + c.keys + (c.keys.find("truncated") == std::string::npos ? "" : ""));
    // The content does not matter here, the length does: it is what the image count is checked
    // against.
    WriteText(folder.file("d.img"), std::string(c.dataBytes, '\x01'));
    Parsed p(folder.file("s.hdr"));
    EXPECT_EQ(p.result, c.result);
    // The count and the open data file mean something after a success alone. After an error the
    // header file must already be closed and its pointer cleared, or a caller that gives up on the
    // record would leak it.
    if (c.result == 0) {
        EXPECT_EQ(p.h.numImages, c.images);
        EXPECT_NE(p.h.dataFile, nullptr);
    } else {
        EXPECT_EQ(p.h.headerFile, nullptr);
    }
}

// Names each test after its case instead of a running index, so a failure points straight at the
// table entry.
INSTANTIATE_TEST_SUITE_P(Headers, IntfCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// One header that exercises how values are normalised: spacing and case of keys, comments behind
// values, dates, defaults, and a key after the end line that must have no effect.
TEST(IntfOpen, FieldsOfAHeader)
{
    TempFolder folder("intf_fields");
    WriteText(folder.file("s.hdr"),
               "!INTERFILE :=\r\n  Matrix   Size [1] := 64\r\nmatrix size [2] := 32\r\n!name of data file := d.img\r\n"
               "patient name := Doe ; comment\r\n!patient ID :=   A  12 \r\npatient dob := 1950:07:04\r\n"
               "study date := 1999:12:31\r\nimaging modality := PETscan\r\ndata starting block := 2\r\n"
               "data offset in bytes := 10\r\nnumber format := signed integer\r\nnumber of bytes per pixel := 2\r\n"
               "zero at bottom := 1\r\nnumber of detector heads := 2\r\nextent of rotation := 90\r\n"
               "_ri_slope := 2\r\n_ri_intercept := 10\r\ntotal number of images := 1\r\n"
               "scaling factor (mm/pixel) [1] := 4.5\r\n!END OF INTERFILE :=\r\nignored := after the end\r\n");
    // Exactly the offset plus one image, 10 + 64 * 32 * 2 = 4106 bytes, so a larger offset or
    // image size would make the data too short.
    WriteText(folder.file("d.img"), std::string(10 + 64 * 32 * 2, '\0'));
    Parsed p(folder.file("s.hdr"));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.h.columns, 64);
    EXPECT_EQ(p.h.rows, 32);
    EXPECT_EQ(p.h.imageSize, 64 * 32 * 2);
    // The value stops at the semicolon, and the blank before it is trimmed.
    EXPECT_STREQ(p.h.patientName, "Doe");
    // Outer blanks go and the inner run shrinks to one: "  A  12 " becomes "A 12".
    EXPECT_STREQ(p.h.patientId, "A 12");
    // Dates are stored as day, month, year, the reverse of the header's order: 1950:07:04 becomes
    // 4, 7, 1950.
    EXPECT_EQ(p.h.birthDate[0], 4);
    EXPECT_EQ(p.h.birthDate[1], 7);
    EXPECT_EQ(p.h.birthDate[2], 1950);
    EXPECT_EQ(p.h.studyDate[2], 1999);
    EXPECT_STREQ(p.h.modality, "PT");
    // The byte offset stands although a starting block of 2 was given before it; that block alone
    // would mean 4096, as StartingBlockAndSignature shows.
    EXPECT_EQ(p.h.dataOffset, 10);
    EXPECT_EQ(p.h.numberFormat, 1);
    EXPECT_EQ(p.h.byteOrder, 2);  // big-endian when not given
    // The key's 1 is stored as 0; its 2 is stored as 1 in the next test.
    EXPECT_EQ(p.h.zeroAtBottom, 0);
    // With two detector heads 90 degrees are stored as 180; without a head count the same 90
    // become 360 in the next test.
    EXPECT_EQ(p.h.rotationExtent, 180);
    EXPECT_FLOAT_EQ(p.h.rescaleSlope, 2.0f);
    EXPECT_FLOAT_EQ(p.h.rescaleIntercept, 10.0f);
    EXPECT_FLOAT_EQ(p.h.pixelSizeX, 4.5f);
    // No "type of data" key was given, so the kind stays 0.
    EXPECT_EQ(p.h.studyKind, 0);
    EXPECT_EQ(std::string(p.h.dataPath), folder.file("d.img"));
}

// The signature must be the very first line. The return code tells the failures apart: 1 for a
// header that cannot be opened, 2 for one that is too short, 3 for one without the signature in
// front.
TEST(IntfOpen, StartingBlockAndSignature)
{
    TempFolder folder("intf_sig");
    // Shared by the headers below, so that they differ in their first lines alone. Neither rows
    // nor bytes per pixel are given, which the parse has to fill in itself.
    const std::string tail = "total number of images := 1\nmatrix size [1] := 4\nname of data file := d.img\n"
                             "extent of rotation := 90\nimagedata byte order := LITTLEENDIAN\nzero at bottom := 2\n"
                             "data starting block := 2\n;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;\n";
    // Room for the starting block, 2 * 2048 = 4096 bytes, and for 16 bytes of pixels behind it.
    WriteText(folder.file("d.img"), std::string(4096 + 16, '\0'));
    WriteText(folder.file("ok.hdr"), "!INTERFILE :=\n" + tail);
    Parsed ok(folder.file("ok.hdr"));
    ASSERT_EQ(ok.result, 0);
    EXPECT_EQ(ok.h.dataOffset, 4096);
    EXPECT_EQ(ok.h.rotationExtent, 360);
    EXPECT_EQ(ok.h.byteOrder, 1);
    EXPECT_EQ(ok.h.zeroAtBottom, 1);
    WriteText(folder.file("blank.hdr"), "\n!INTERFILE :=\n" + tail);
    // The temporary record lives to the end of this statement, so its files are closed before the
    // next header is written.
    EXPECT_EQ(Parsed(folder.file("blank.hdr")).result, 3);
    WriteText(folder.file("comment.hdr"), "; a comment\n!INTERFILE :=\n" + tail);
    EXPECT_EQ(Parsed(folder.file("comment.hdr")).result, 3);
    WriteText(folder.file("short.hdr"), "!INTERFILE :=\nmatrix size [1] := 4\n");
    EXPECT_EQ(Parsed(folder.file("short.hdr")).result, 2);
    EXPECT_EQ(Parsed(folder.file("absent.hdr")).result, 1);
}

// Under a locale with a decimal comma, strtod stops at the point and would read 3.25 as 3. The
// same file is therefore parsed before and after the locale changes, and must give the same
// numbers.
TEST(IntfOpen, RealKeysAreReadWithAPointUnderACommaLocale)
{
    TempFolder folder("intf_reals");
    WriteText(folder.file("s.hdr"),
              kStart + kData + "total number of images := 1\n" + kMatrix
                  + "scaling factor (mm/pixel) [1] := 3.25\ny scaling factor (mm/pixel) := 4.75\n"
                    "_ri_slope := 0.5\n_ri_intercept := -10.5\nimage duration (sec) := 2.5e1\n"
                    "study duration (elapsed) sec := 1.25\n");
    WriteText(folder.file("d.img"), std::string(16, '\0'));
    // Parses afresh on each call, so the second comparison cannot pass on values kept from the
    // first.
    auto values = [&] {
        Parsed p(folder.file("s.hdr"));
        EXPECT_EQ(p.result, 0);
        return std::vector<float>{p.h.pixelSizeX,     p.h.pixelSizeY,    p.h.rescaleSlope,
                                  p.h.rescaleIntercept, p.h.frameDuration, p.h.studyDuration};
    };
    // Each of these is exact in binary, so the vectors can be compared with == and need no
    // tolerance.
    const std::vector<float> expected{3.25f, 4.75f, 0.5f, -10.5f, 25.0f, 1.25f};
    EXPECT_EQ(values(), expected);
    IN_COMMA_LOCALE(comma);
    EXPECT_EQ(values(), expected);
}

// About 23 KB of filler come before the keys that matter, so those are found only if the reader
// keeps refilling its window without losing a line at a boundary.
TEST(IntfOpen, LongHeaderIsReadAcrossWindows)
{
    TempFolder folder("intf_long");
    std::string text = "!INTERFILE :=\n";
    for (int i = 0; i < 400; ++i)
        text += "conversion program := some text that fills the window " + std::to_string(i) + "\n";
    // These keys stand last on purpose. The value of the final line is ended by the end of the
    // file and must still be stored.
    text += "name of data file := d.img\nmatrix size [1] := 4\ntotal number of images := 3\npatient name := Last";
    WriteText(folder.file("s.hdr"), text);  // the last line has no line end
    // Three images of 16 bytes, enough that the announced count of 3 is not cut.
    WriteText(folder.file("d.img"), std::string(48, '\0'));
    Parsed p(folder.file("s.hdr"));
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.h.numImages, 3);
    EXPECT_STREQ(p.h.patientName, "Last");
}

// Both folders hold a d.img large enough for the image, so the parse would succeed with either
// one; the path it stores shows which it chose.
TEST(IntfOpen, DataFileBesideTheHeaderBeforeTheCurrentFolder)
{
    TempFolder study("intf_beside"), elsewhere("intf_cwd");
    WriteText(study.file("s.hdr"), kStart + kData + "total number of images := 1\n" + kMatrix);
    WriteText(study.file("d.img"), std::string(16, '\1'));
    WriteText(elsewhere.file("d.img"), std::string(64, '\2'));
    // The current folder belongs to the whole process, so it is remembered here and put back for
    // the tests that follow.
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
    Parsed p(study.file("s.hdr"));
    // Restored before the parse result is checked: a failed ASSERT_EQ returns at once and would
    // leave the process inside a temporary folder.
    ASSERT_EQ(::chdir(before), 0);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(std::string(p.h.dataPath), study.file("d.img"));
}

// intf_get_key takes its input from the global intf_state, so the window, position and valid count
// must all be set before a call. It returns the key's number, 0 for an unknown key, -1 where there
// is no further key and -2 when the text ends before the line does. The key text is left in
// intf_state.key: lower case, without the leading mark, runs of blanks reduced to one.
TEST(IntfGetKey, KeysAsRead)
{
    struct Line {
        const char *text;
        int key;
        const char *keyText;
    } lines[] = {
        {"!INTERFILE :=\n", IK_INTERFILE, "interfile"},
        {"  Matrix   Size [1] := 64\n", IK_MATRIX_X, "matrix size [1]"},
        {"x := 1\n", 38, "x"},
        {"unknown key := 5\n", 0, "unknown key"},
        {"a:b := 1\n", 0, "a:b"},
        {"\x16", -1, ""},
        {"number of slices := 7", -2, "number of slices"},
    };
    for (const Line &l : lines) {
        // A writable copy, since the window is passed as a plain char pointer; it has to outlive
        // the call.
        std::string window = l.text;
        intf_state.window = window.data();
        intf_state.position = 0;
        intf_state.valid = static_cast<int>(window.size());
        char value[256] = {};
        EXPECT_EQ(intf_get_key(window.data(), value), l.key) << l.text;
        // With -1 no key was read, so the key text is not looked at.
        if (l.key != -1) {
            EXPECT_STREQ(intf_state.key, l.keyText);
        }
    }
    // The 300 characters exceed the key buffer: 255 are kept, plus the terminator, and the rest is
    // dropped.
    std::string window = std::string(300, 'K') + " := 1\nmatrix size [2] := 9 ; rows\n";
    intf_state.window = window.data();
    intf_state.position = 0;
    intf_state.valid = static_cast<int>(window.size());
    char value[256] = {};
    EXPECT_EQ(intf_get_key(window.data(), value), 0);
    EXPECT_EQ(std::strlen(intf_state.key), 255u);
    // The position is not reset between the two calls. Finding this key shows that the overlong
    // line was consumed to its end and not just to the cut.
    EXPECT_EQ(intf_get_key(window.data(), value), IK_MATRIX_Y);
    // Numeric values arrive as the bytes of an integer, not as text. Copying them out avoids a
    // misaligned read from the char buffer.
    std::int32_t rows;
    std::memcpy(&rows, value, sizeof rows);
    EXPECT_EQ(rows, 9);
}

// A null value still writes the key and the separator, an empty key writes nothing, and a comment
// follows the value behind a semicolon. Lines end in CR LF.
TEST(IntfPutKey, Lines)
{
    std::FILE *f = std::tmpfile();
    intf_put_key(f, "patient name", "Doe", nullptr);
    intf_put_key(f, "", "ignored", nullptr);
    intf_put_key(f, "end of interfile", nullptr, nullptr);
    intf_put_key(f, "a", "1", "c");
    // A stream open for both needs a reposition between writing and reading.
    std::rewind(f);
    char text[256] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, n), "patient name  := Doe\r\nend of interfile  := \r\na  := 1 ;c\r\n");
    // On Linux this device accepts the open and fails every write as if the disk were full.
    std::FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without a buffer the write fails inside intf_put_key; with one, the error would not show
    // before the flush in fclose. It has to be set before the first write.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(Failure([&] { intf_put_key(full, "k", "v", nullptr); }),
              "\nERROR: 10.(get_image) - positioning or read error [0]\n  --> Writing key itself\n");
    std::fclose(full);
}

TEST(IntfError, Messages)
{
    // Messages are numbered from 1, so 39 is the last valid number and 40 gives null.
    EXPECT_EQ(intf_message_count(), 39);
    EXPECT_STREQ(intf_message(21), "21.(Intf_Open)\t- Unknown type of data compression");
    EXPECT_STREQ(intf_message(39), "39. Feature not implemented yet.");
    EXPECT_EQ(intf_message(40), nullptr);
    // A negative code raises no exception, unlike the positive 28 below.
    EXPECT_EQ(Failure([] { intf_error(-23, 0, nullptr); }), "no failure");
    CBrondiException *e = Caught([] { intf_error(28, 3, nullptr); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e->GetCategoryText().GetString()).find("Interfile error"), std::string::npos);
    // The second argument ends up in the brackets, here 3.
    EXPECT_EQ(MessageOf(e), "\nERROR: 28.(Intf_Open) - Header is not consistent. [3]\n");
    // A code outside the table is still reported, with the code and the info value in the text.
    EXPECT_EQ(Failure([] { intf_error(40, 1, nullptr); }),
              "\nOur error message routine has been called with an unknown code [40], info - [1]\n");
}
}  // namespace
