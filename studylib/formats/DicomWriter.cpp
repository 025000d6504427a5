// The DICOM file writer of CDicomStdy: element templates, the values taken
// from a source study, pixel data of every image and time slot, and the
// Part 10 file (preamble, "DICM", explicit VR little endian).
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "DicomHeaderFields.h"
#include "DicomStdy.h"
#include "DicomTextElements.h"
#include "DicomValueFit.h"
#include "FDS.h"
#include "FileSteps.h"
#include "ImageAd.h"
#include "NumberText.h"
#include "PathUtils.h"
#include "PublishWritten.h"
#include "RegistryStore.h"

namespace {
enum class Value { GroupLength, Text, Number, Empty, Uid, SopClass, Root, Pixel, Tag };

// In a Number row number is the value; in a Uid row it is a UID placeholder, with 0 meaning that
// the template decides. The other kinds ignore it.
struct TemplateRow {
    std::uint16_t group, element;
    int vr;
    unsigned templates;  // bit n-1: in template n
    Value kind;
    const char *text;
    std::int32_t number;
};

constexpr unsigned T1 = 1, T2 = 2, T3 = 4, T4 = 8, ALL = 15;
// UID placeholders: base, study, series, instance 3.
constexpr std::int32_t kBaseUid = -2, kStudyUid = -3, kSeriesUid = -4, kInstanceUid = -5;

// Row order is file order, and DICOM wants tags ascending. A group length row must come first in
// its group, because WriteDCMFile adds up just the elements that follow it.
const TemplateRow kRows[] = {
    {0x0002, 0x0000, DCM_VR_GROUP_LENGTH, ALL, Value::GroupLength, nullptr, 0},
    {0x0002, 0x0001, DCM_VR_OB, ALL, Value::Number, nullptr, 0x0100},
    {0x0002, 0x0002, DCM_VR_UI, ALL, Value::SopClass, nullptr, 0},
    {0x0002, 0x0003, DCM_VR_UI, ALL, Value::Uid, nullptr, 0},
    {0x0002, 0x0010, DCM_VR_UI, ALL, Value::Text, "1.2.840.10008.1.2.1", 0},
    {0x0002, 0x0012, DCM_VR_UI, ALL, Value::Root, nullptr, 0},
    {0x0002, 0x0013, DCM_VR_SH, ALL, Value::Text, "QTX_DICOM_0100", 0},
    {0x0008, 0x0000, DCM_VR_GROUP_LENGTH, T1, Value::GroupLength, nullptr, 0},
    {0x0008, 0x0005, DCM_VR_CS, ALL, Value::Text, "ISO_IR 100", 0},
    {0x0008, 0x0008, DCM_VR_CS, ALL, Value::Text, "ORIGINAL\\SECONDARY", 0},
    {0x0008, 0x0016, DCM_VR_UI, ALL, Value::SopClass, nullptr, 0},
    {0x0008, 0x0018, DCM_VR_UI, ALL, Value::Uid, nullptr, 0},
    {0x0008, 0x0020, DCM_VR_DA, ALL, Value::Empty, nullptr, 0},
    {0x0008, 0x0021, DCM_VR_DA, T2 | T3 | T4, Value::Empty, nullptr, 0},
    {0x0008, 0x0023, DCM_VR_DA, T2 | T3 | T4, Value::Empty, nullptr, 0},
    {0x0008, 0x0030, DCM_VR_TM, ALL, Value::Empty, nullptr, 0},
    {0x0008, 0x0031, DCM_VR_TM, T2 | T3 | T4, Value::Empty, nullptr, 0},
    {0x0008, 0x0033, DCM_VR_TM, T2 | T3 | T4, Value::Empty, nullptr, 0},
    {0x0008, 0x0050, DCM_VR_SH, ALL, Value::Empty, nullptr, 0},
    {0x0008, 0x0060, DCM_VR_CS, ALL, Value::Text, "SC", 0},
    {0x0008, 0x0064, DCM_VR_CS, ALL, Value::Text, "WSD", 0},
    {0x0008, 0x0070, DCM_VR_LO, ALL, Value::Text, "Tolvane Videdozavo Ltd.", 0},
    {0x0008, 0x0080, DCM_VR_LO, ALL, Value::Empty, nullptr, 0},
    {0x0008, 0x0090, DCM_VR_PN, ALL, Value::Empty, nullptr, 0},
    {0x0008, 0x1030, DCM_VR_LO, ALL, Value::Empty, nullptr, 0},
    {0x0008, 0x103E, DCM_VR_LO, ALL, Value::Empty, nullptr, 0},
    {0x0010, 0x0000, DCM_VR_GROUP_LENGTH, T1, Value::GroupLength, nullptr, 0},
    {0x0010, 0x0010, DCM_VR_PN, ALL, Value::Empty, nullptr, 0},
    {0x0010, 0x0020, DCM_VR_LO, ALL, Value::Empty, nullptr, 0},
    {0x0010, 0x0030, DCM_VR_DA, ALL, Value::Empty, nullptr, 0},
    {0x0010, 0x0040, DCM_VR_CS, ALL, Value::Empty, nullptr, 0},
    {0x0018, 0x0000, DCM_VR_GROUP_LENGTH, ALL, Value::GroupLength, nullptr, 0},
    {0x0018, 0x0031, DCM_VR_LO, T1, Value::Empty, nullptr, 0},
    {0x0018, 0x0050, DCM_VR_DS, T1, Value::Empty, nullptr, 0},
    {0x0018, 0x1010, DCM_VR_LO, T2 | T3 | T4, Value::Empty, nullptr, 0},
    {0x0018, 0x1030, DCM_VR_LO, T2 | T3 | T4, Value::Empty, nullptr, 0},
    {0x0018, 0x1140, DCM_VR_CS, T1, Value::Empty, nullptr, 0},
    {0x0018, 0x1143, DCM_VR_DS, T1, Value::Empty, nullptr, 0},
    {0x0018, 0x1144, DCM_VR_DS, T1, Value::Empty, nullptr, 0},
    {0x0018, 0x1145, DCM_VR_DS, T1, Value::Empty, nullptr, 0},
    {0x0018, 0x2001, DCM_VR_IS, T3 | T4, Value::Text, "1", 0},
    {0x0020, 0x0000, DCM_VR_GROUP_LENGTH, T1, Value::GroupLength, nullptr, 0},
    {0x0020, 0x000D, DCM_VR_UI, ALL, Value::Uid, nullptr, kStudyUid},
    {0x0020, 0x000E, DCM_VR_UI, ALL, Value::Uid, nullptr, kSeriesUid},
    {0x0020, 0x0010, DCM_VR_SH, ALL, Value::Empty, nullptr, 0},
    {0x0020, 0x0011, DCM_VR_IS, ALL, Value::Text, "1", 0},
    {0x0020, 0x0013, DCM_VR_IS, ALL, Value::Text, "1", 0},
    {0x0020, 0x0020, DCM_VR_CS, ALL, Value::Empty, nullptr, 0},
    {0x0020, 0x4000, DCM_VR_LT, T2 | T3 | T4, Value::Empty, nullptr, 0},
    {0x0028, 0x0000, DCM_VR_GROUP_LENGTH, T1, Value::GroupLength, nullptr, 0},
    {0x0028, 0x0002, DCM_VR_US, ALL, Value::Number, nullptr, 1},
    {0x0028, 0x0004, DCM_VR_CS, ALL, Value::Text, "MONOCHROME2", 0},
    {0x0028, 0x0006, DCM_VR_US, T1 | T2 | T4, Value::Number, nullptr, 0},
    {0x0028, 0x0008, DCM_VR_IS, T1 | T3 | T4, Value::Text, "0", 0},
    {0x0028, 0x0009, DCM_VR_AT, T3 | T4, Value::Tag, nullptr, 0},
    {0x0028, 0x0010, DCM_VR_US, ALL, Value::Number, nullptr, 0},
    {0x0028, 0x0011, DCM_VR_US, ALL, Value::Number, nullptr, 0},
    {0x0028, 0x0030, DCM_VR_DS, T1, Value::Empty, nullptr, 0},
    {0x0028, 0x0100, DCM_VR_US, ALL, Value::Number, nullptr, 16},
    {0x0028, 0x0101, DCM_VR_US, ALL, Value::Number, nullptr, 16},
    {0x0028, 0x0102, DCM_VR_US, ALL, Value::Number, nullptr, 15},
    {0x0028, 0x0103, DCM_VR_US, ALL, Value::Number, nullptr, 0},
    {0x0028, 0x0301, DCM_VR_CS, T3 | T4, Value::Text, "NO", 0},
    {0x0028, 0x1050, DCM_VR_DS, T2 | T3, Value::Empty, nullptr, 0},
    {0x0028, 0x1051, DCM_VR_DS, T2 | T3, Value::Empty, nullptr, 0},
    {0x0028, 0x1052, DCM_VR_DS, T3, Value::Text, "0", 0},
    {0x0028, 0x1053, DCM_VR_DS, T3, Value::Text, "1", 0},
    {0x0028, 0x1054, DCM_VR_LO, T3, Value::Text, "US", 0},
    {0x0054, 0x0000, DCM_VR_GROUP_LENGTH, T1, Value::GroupLength, nullptr, 0},
    {0x0054, 0x0071, DCM_VR_US, T1, Value::Number, nullptr, 0},
    {0x0054, 0x0200, DCM_VR_DS, T1, Value::Empty, nullptr, 0},
    {0x2050, 0x0020, DCM_VR_CS, T3 | T4, Value::Text, "IDENTITY", 0},
    {0x7FE0, 0x0000, DCM_VR_GROUP_LENGTH, T1, Value::GroupLength, nullptr, 0},
    {0x7FE0, 0x0010, DCM_VR_OB, ALL, Value::Pixel, nullptr, 0},
};

const char *const kSopClasses[] = {"1.2.840.10008.5.1.4.1.1.20", "1.2.840.10008.5.1.4.1.1.7",
                                   "1.2.840.10008.5.1.4.1.1.7.2", "1.2.840.10008.5.1.4.1.1.7.4"};

// The organisation's UID root and the site number: settings, with defaults.
std::string UidRoot()
{
    return ReadSettingString("", "DICOM", "", "UID root", "1.2.826.0.1.3680043.9.7434");
}
int SiteNumber() { return ReadSettingDword("", "DICOM", "", "Site number", 1); }

// The bytes one element takes in the file.
std::int64_t WrittenSize(CDicomElement &e)
{
    // Long binary values are sized by arithmetic, which spares a second copy of the pixel data: 12
    // header bytes (tag 4, VR 2, reserved 2, length 4), the value and a pad byte if it is odd, so
    // 9 bytes take 22.
    if ((e.GetVR() == DCM_VR_OB || e.GetVR() == DCM_VR_OW) && e.GetLength() != 2 && e.GetLength() != 4)
        return 12 + e.GetLength() + (e.GetLength() & 1);
    char *buffer = nullptr;
    size_t size = 0;
    std::FILE *memory = open_memstream(&buffer, &size);
    if (!memory)
        return 0;
    try {
        e.WriteElement(memory);
    } catch (...) {
        std::fclose(memory);
        std::free(buffer);
        throw;
    }
    // Closing comes before size is used: open_memstream brings buffer and size up to date on a
    // flush or close. The buffer is the caller's to free.
    std::fclose(memory);
    std::free(buffer);
    return static_cast<std::int64_t>(size);
}

// Texts of odd length are padded with a blank (UIDs with a zero byte, by the element).
std::string Padded(int vr, std::string text)
{
    if (vr != DCM_VR_UI && (text.size() & 1))
        text += ' ';
    return text;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, where a plain cast would cut them to 2
// and -2.
long RoundHalfAway(double v) { return static_cast<long>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

// The grey pixels of the source as loaded: a rescale may have widened some
// images past the study info's bits (then every image goes out at the widest
// depth) or made them signed.
struct LoadedPixels {
    int depth = 0;
    bool anySigned = false;
};

// Keeps the greatest depth met, starting from the study info's: 8 bits there and one image at 16
// give 16. NewDCMFile and GetImageElement both call it, so that the header's bit fields match the
// pixels written.
LoadedPixels LoadedGreyPixels(CPtStdy *source, const StudyInfo &info)
{
    LoadedPixels loaded{info.bitsPerPixel, false};
    const int slots = info.numTimeSlots > 0 ? info.numTimeSlots : 1;
    for (int t = 0; t < slots; ++t) {
        for (int n = 0; n < info.numImages; ++n) {
            CImage *image = source->GetImage(CImageAd(-1, 0, n, t));
            if (!image)
                continue;
            image->GetFrameBuffer(static_cast<std::int16_t>(t));
            loaded.depth = std::max(loaded.depth, image->GetCurDepth());
            loaded.anySigned = loaded.anySigned || !image->IsUnsigned();
        }
    }
    return loaded;
}
}  // namespace

// Appends the rows of one template to list in table order. UIDs, group lengths and pixel data are
// still placeholders, so the list must be filled before it is written.
bool CDicomStdy::BuildElementList(std::list<CDicomElement> &list, int templateNumber)
{
    // Also guards the shift and the kSopClasses index below. Outside 1 to 4 nothing is added, and
    // the result just describes the list as it came.
    if (templateNumber < 1 || templateNumber > 4)
        return list.size() > 1;
    const unsigned bit = 1u << (templateNumber - 1);
    const char *sopClass = kSopClasses[templateNumber - 1];
    for (const TemplateRow &row : kRows) {
        if (!(row.templates & bit))
            continue;
        switch (row.kind) {
        case Value::GroupLength:
            list.emplace_back(row.group, row.element, 4, DCM_VR_GROUP_LENGTH, 0);
            break;
        case Value::Number: {
            std::int32_t number = row.number;
            if (templateNumber == 4 && row.group == 0x0028 && row.element == 0x0002)
                number = 3;
            list.emplace_back(row.group, row.element, row.vr == DCM_VR_UL ? 4 : 2, row.vr, number);
            break;
        }
        case Value::Text: {
            const char *text = row.text;
            if (templateNumber == 4 && row.group == 0x0028 && row.element == 0x0004)
                text = "RGB";
            list.emplace_back(row.group, row.element, -1, row.vr, Padded(row.vr, text));
            break;
        }
        case Value::Empty:
            list.emplace_back(row.group, row.element, 0, row.vr, std::string());
            break;
        case Value::Uid: {
            std::int32_t placeholder = row.number;
            // Rows with 0 are the two instance UIDs, (0002,0003) and (0008,0018). They get the
            // same placeholder and so the same UID, as Part 10 requires: the base UID in template
            // 1, instance 3 in the others.
            if (placeholder == 0)
                placeholder = templateNumber == 1 ? kBaseUid : kInstanceUid;
            // The placeholder travels in the length argument. It lies from -5 to -2, clear of the
            // -1 given with texts, and NewDCMFile recognises it by that range.
            list.emplace_back(row.group, row.element, placeholder, row.vr, 0);
            break;
        }
        case Value::SopClass:
            list.emplace_back(row.group, row.element, -1, row.vr, sopClass);
            break;
        case Value::Root:
            list.emplace_back(row.group, row.element, -1, row.vr, UidRoot() + ".1");
            break;
        case Value::Tag:
            // Tag (0018,2001), a row of templates 3 and 4, with the group in the low half: as a
            // little-endian word it is the bytes 18 00 01 20, group before element as AT values
            // are stored.
            list.emplace_back(row.group, row.element, 4, row.vr, static_cast<std::int32_t>(0x20010018));
            break;
        case Value::Pixel:
            list.emplace_back(row.group, row.element, 0, DCM_VR_OB, 0);
            break;
        }
    }
    return list.size() > 1;
}

std::string CDicomStdy::MakeUID()
{
    // Root, site and the time in seconds as always; the last component makes
    // every call unique: process, microseconds and a counter.
    static std::atomic<unsigned> counter{0};
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    char unique[48];
    // Fixed widths of 6 and 3 digits keep the parts from running together: microsecond 12 and
    // counter 3 give 000012003. The atomic counter gives concurrent calls different numbers until
    // it wraps at 1000.
    std::snprintf(unique, sizeof unique, "%ld%06ld%03u", static_cast<long>(::getpid()), static_cast<long>(now.tv_usec),
                  counter++ % 1000);
    std::string uid = UidRoot() + "." + std::to_string(SiteNumber()) + "." + std::to_string(now.tv_sec) + ".";
    // Room for ".1" to ".3" within the 64 characters of a UID.
    std::string tail = unique;
    // 62 is 64 less the two characters of a suffix. A long tail loses digits at its front, so the
    // process number goes first: a 50-character start leaves 12 digits, 3 of them from the
    // process.
    const size_t room = uid.size() < 62 ? 62 - uid.size() : 1;
    if (tail.size() > room)
        tail = tail.substr(tail.size() - room);
    // A UID component must not start with 0 unless it is 0 itself, and the cut above can expose
    // zeros: 0042 becomes 42, while a lone 0 stays.
    while (tail.size() > 1 && tail[0] == '0')
        tail.erase(0, 1);
    return uid + tail;
}

// Builds one block with the frames of the whole study and hands it to the caller. *data stays null
// until the block is complete, so after an exception there is nothing to free.
void CDicomStdy::GetImageElement(CPtStdy *source, CDicomElement &element, std::uint8_t **data)
{
    *data = nullptr;
    StudyInfo info;
    source->GetStdyInfo(&info);
    CImage *first = source->GetImage(CImageAd(-1, 0, 0, 0));
    const bool colour = first && first->IsColor();
    int depthIn = info.bitsPerPixel;
    if (!colour)
        depthIn = LoadedGreyPixels(source, info).depth;
    if (colour)
        depthIn = 24;
    int depthOut;
    // The VR follows the sample size: OB for bytes, OW for 16-bit words. Grey of 32 bits is
    // brought down to 16, the same rule that NewDCMFile uses for Bits Allocated.
    switch (depthIn) {
    case 8: depthOut = 8; element.SetVR(DCM_VR_OB); break;
    case 16: depthOut = 16; element.SetVR(DCM_VR_OW); break;
    case 32: depthOut = 16; element.SetVR(DCM_VR_OW); break;
    case 24:
        if (colour) {  // RGB, 3 samples of 8 bits
            depthOut = 24;
            element.SetVR(DCM_VR_OB);
            break;
        }
        [[fallthrough]];  // 24-bit grey samples: no colour buffer to copy, no layout to write
    default: {
        char text[96];
        std::snprintf(text, sizeof text, "Unsupported Pixel Depth: %d bits %s", depthIn,
                      info.floatPixels ? "float" : "integer");
        ThrowBrondiException("CDicomStdy::GetImageElement", __LINE__, text, "");
    }
    }
    const int slots = info.numTimeSlots > 0 ? info.numTimeSlots : 1;
    const long long values = static_cast<long long>(info.width) * info.height;
    const long long perImage = values * depthOut / 8;
    const long long total = perImage * slots * info.numImages;
    // The length goes into a signed 32-bit field. At 1024 by 1024 and 16 bits a frame takes
    // 2,097,152 bytes, so 1023 frames pass and 1024 are refused. A study without images gives 0
    // and is refused too.
    if (total <= 0 || total > INT32_MAX - 1)
        ThrowBrondiException("CDicomStdy::GetImageElement", __LINE__, "Impossible image size", "");
    int lo = 0, hi = 0;
    if (depthIn == 32)
        source->GetSubStdyMinMax(0, &lo, &hi);
    const double range = static_cast<double>(hi) - lo;
    // 32-bit values are mapped to 0 to 10000 when their range is too narrow for whole numbers or
    // too wide for signed 16 bits. With lo 0 and hi 50000 a pixel of 25000 becomes 5000; a range
    // between the two limits is kept unscaled.
    const bool scale = depthIn == 32 && (range < 100 || range > 32767);
    // Zeroed, with one byte to spare: an odd total, such as 9 pixels of 8 bits, has a zero byte
    // after it for the padding to even length that DICOM requires.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[static_cast<size_t>(total + 1)]());
    std::uint8_t *out = buffer.get();
    for (int t = 0; t < slots; ++t) {
        // Frames are stored slot by slot, with the images of a slot together. Advancing out in the
        // loop header keeps it right for the continue statements below as well.
        for (int n = 0; n < info.numImages; ++n, out += perImage) {
            CImage *image = source->GetImage(CImageAd(-1, 0, n, t));
            // The copies below take perImage bytes per frame, so a frame of another size would be
            // read past its end or cut short.
            if (!image || image->GetWidth() != info.width || image->GetHeight() != info.height)
                ThrowBrondiException("CDicomStdy::GetImageElement", __LINE__, "Image size differs from the study's",
                                     "");
            if (depthOut == 24) {
                const std::uint8_t *rgb = image->GetImageRGB(t);
                std::memcpy(out, rgb, static_cast<size_t>(perImage));
                continue;
            }
            const void *pixels = image->GetFrameBuffer(static_cast<std::int16_t>(t));
            // Both tests are needed. In a 32-bit study an image loaded at 16 bits already has the
            // output depth, yet it must take the long way to get the same scaling as its
            // neighbours.
            if (image->GetCurDepth() == depthOut && depthIn == depthOut) {
                std::memcpy(out, pixels, static_cast<size_t>(perImage));
                continue;
            }
            // Narrower images of a widened series, and 32-bit pixels: value by value.
            auto *o = reinterpret_cast<std::uint16_t *>(out);
            const bool real = image->IsFloat();
            for (long long i = 0; i < values; ++i) {
                const int at = static_cast<int>(i);
                const double v = real ? static_cast<double>(image->GetPixelValueF(at)) : image->GetPixelValue(at);
                std::uint16_t w;
                // Scaled values are measured from lo, so the smallest becomes 0 and the largest
                // 10000. Unscaled integers keep their low 16 bits: -1 goes out as 0xFFFF, which
                // reads back as -1 when (0028,0103) is 1.
                if (scale)
                    // A range of 0 has no scale: every value is written as 0.
                    w = range == 0 ? 0 : static_cast<std::uint16_t>(RoundHalfAway((v - lo) * 10000.0 / range));
                else if (real)
                    w = static_cast<std::uint16_t>(RoundHalfAway(v));
                else
                    w = static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v)) & 0xFFFF);
                o[i] = w;
            }
        }
    }
    // A fresh element carries the byte count as its length, with the tag and the VR chosen above.
    // It replaces the old one whole, so the data is attached afterwards.
    element = CDicomElement(element.GetGroup(), element.GetElement(), static_cast<std::int32_t>(total),
                            element.GetVR(), 0);
    // The block is released to the caller after this call, so an exception here still frees it.
    // NewDCMFile keeps it until the file is written.
    element.SetData(buffer.get());
    *data = buffer.release();
}

// Sizes the groups, writes the file and then turns this study into the study of that file. Failure
// is reported by exception. The texts are fitted first because a cut changes the group lengths.
int CDicomStdy::WriteDCMFile(std::list<CDicomElement> &list, const char *path)
{
    // Every text goes out within its VR's length, whoever filled the list.
    FitDicomTexts(list);
    for (auto it = list.begin(); it != list.end() && it->GetVR() != DCM_VR_LIST_END; ++it) {
        if (it->GetVR() != DCM_VR_GROUP_LENGTH)
            continue;
        // Counts from the element after the group length to the end of its group, so the elements
        // of a group must stand together. A 6-byte SH text adds 14: tag 4, VR 2, length 2, value
        // 6.
        std::int64_t sum = 0;
        for (auto next = std::next(it); next != list.end() && next->GetVR() != DCM_VR_LIST_END
                                        && next->GetGroup() == it->GetGroup();
             ++next)
            sum += WrittenSize(*next);
        it->SetValue(static_cast<std::uint32_t>(sum));
    }
    // Written under a work name beside its final name and put in place once
    // on disk: never half a file there, and a power cut keeps the old output
    // or the new one.
    const std::string final = path ? path : "";
    std::string temp;
    const int fd = fileio::CreateTemporaryBeside(final, 0666, &temp);
    std::FILE *file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!file) {
        // Saved at once, since close and remove may change errno. When fdopen fails the descriptor
        // is open and the empty work file exists, so both are cleared away.
        const int err = errno;
        if (fd >= 0) {
            ::close(fd);
            std::remove(temp.c_str());
        }
        ThrowBrondiExceptionStr("CDicomStdy::WriteDCMFile", __LINE__,
                                "Can't open dicom output file for writing [" + final + "] " + std::strerror(err), "");
    }
    try {
        static const char preamble[128] = {};
        if (std::fwrite(preamble, 1, 128, file) != 128 || std::fwrite("DICM", 1, 4, file) != 4)
            ThrowWindowsError("CDicomStdy::WriteDCMFile", __LINE__, errno ? errno : EIO, "File write");
        for (CDicomElement &e : list) {
            if (e.GetVR() == DCM_VR_LIST_END)
                break;
            e.WriteElement(file);
        }
        // stdio buffers its output, so a full disk may show up as late as this flush. ferror also
        // catches a write that failed in WriteElement above.
        if (std::fflush(file) != 0 || std::ferror(file))
            ThrowWindowsError("CDicomStdy::WriteDCMFile", __LINE__, errno ? errno : EIO, "File write");
    } catch (...) {
        std::fclose(file);
        std::remove(temp.c_str());
        throw;
    }
    // fclose can report a late write error, so its result decides whether the work file may take
    // the final name.
    int err = std::fclose(file) != 0 ? errno : 0;
    if (!err)
        err = fileio::PublishWrittenFile(temp, final);
    if (err) {
        std::remove(temp.c_str());
        ThrowWindowsError("CDicomStdy::WriteDCMFile", __LINE__, err, "File write");
    }
    m_Path = final.c_str();
    if (m_Files) {
        FreeFileList(m_Files);
        delete m_Files;
        m_Files = nullptr;
    }
    auto *record = new CFDS;
    record->InitFromPath(final.c_str());
    record->m_Owner = this;
    AddFile(record);
    // What was read from an earlier file no longer holds: head, data position, images and study
    // info are reset, so that none of it is taken for the new file's.
    m_HeadRead = false;
    m_DataStart = -1;
    FreeImageList();
    m_Info.valid = 0;
    return 0;
}

// Fills template 1 from the source study and has WriteDCMFile write it. Missing UIDs are made
// first, as the default file name needs the study UID.
int CDicomStdy::NewDCMFile(CPtStdy *source, int, const char *folder, const char *name)
{
    if (!source)
        ThrowBrondiException("CDicomStdy::NewDCMFile", __LINE__, "No study to write", "Parameter check");
    source->GetImage(CImageAd(-1, 0, 0, 0));
    // UIDs that are set already are kept, so a caller decides the study or series by setting them
    // first. Otherwise one base X gives X.1 for the study and X.2 for the series, and X itself
    // names the instance.
    if (m_BaseUID.empty())
        m_BaseUID = MakeUID();
    if (m_StudyUID.empty())
        m_StudyUID = m_BaseUID + ".1";
    if (m_SeriesUID.empty())
        m_SeriesUID = m_BaseUID + ".2";
    const std::string path = PathInFolder(folder ? folder : "", name ? name : m_StudyUID + ".dcm");
    StudyInfo info;
    source->GetStdyInfo(&info);
    // A DICOM study of a single file is copied as a file and keeps its own UIDs; one made of
    // several files goes on to be written as one multi-frame file.
    if (std::strcmp(info.typeCode, "dicm") == 0 && info.numFiles == 1) {
        const CFDSList *files = source->m_Files;
        const std::string from = files && files->GetSize() ? files->GetAt(0)->GetPath() : source->m_Path.GetString();
        CFDS::CopyAFile(from.c_str(), path.c_str(), "Dicom File Copy");
        return 0;
    }
    CImage *first = source->GetImage(CImageAd(-1, 0, 0, 0));
    const bool colour = first && first->IsColor();
    // Colour goes out as unsigned 8-bit RGB samples; grey at the depth of
    // the loaded images (32 bits as 16) and signed when any image is.
    const LoadedPixels loaded = colour ? LoadedPixels{8, false} : LoadedGreyPixels(source, info);
    // Must agree with depthOut in GetImageElement, which works out the depth again from the same
    // images.
    const int bits = loaded.depth == 32 ? 16 : loaded.depth;
    DicomHeaderFields header;
    header.FillHeaderFields(source);
    if (!header.m_Fields[32].empty())
        m_WriterImageType = header.m_Fields[32];
    std::list<CDicomElement> list;
    if (!BuildElementList(list, 1))
        ThrowBrondiException("CDicomStdy::NewDCMFile", __LINE__, "Problem getting element list", "");
    std::unique_ptr<std::uint8_t[]> pixels;
    auto text = [](CDicomElement &e, const std::string &value) { e.SetText(Padded(e.GetVR(), value)); };
    // Texts of the character set, kept in UTF-8 until the set is chosen.
    DicomTextElements texts;
    auto charText = [&texts](CDicomElement &e, const std::string &value) { texts.Add(e, value); };
    const std::string modality = source->GetModality().GetString();
    for (CDicomElement &e : list) {
        // (0028,0010) becomes 0x00280010, the form of the cases below. An element without a case
        // keeps its template value: the study time (0008,0030) stays empty.
        const std::uint32_t tag = static_cast<std::uint32_t>(e.GetGroup()) << 16 | e.GetElement();
        if (e.GetVR() == DCM_VR_UI && e.GetLength() <= kBaseUid && e.GetLength() >= kInstanceUid) {
            switch (e.GetLength()) {
            case kBaseUid: text(e, m_BaseUID); break;
            case kStudyUid: text(e, m_StudyUID); break;
            case kSeriesUid: text(e, m_SeriesUID); break;
            default: text(e, m_InstanceUID3.empty() ? m_BaseUID + ".3" : m_InstanceUID3); break;
            }
            continue;
        }
        float x = 0, y = 0;
        switch (tag) {
        case 0x00080008:
            // Without a type from the source, an NM study gets one from its traits: a
            // reconstructed, gated tomographic one yields ORIGINAL\PRIMARY\RECON GATED
            // TOMO\EMISSION. Other modalities keep the template's ORIGINAL\SECONDARY.
            if (modality == "NM" && m_WriterImageType.empty()) {
                const bool gated = info.numTimeSlots > 1;
                std::string kind;
                if (source->IsTomo())
                    kind = gated ? (source->IsRecon() ? "RECON GATED TOMO\\" : "GATED TOMO\\")
                                 : (source->IsRecon() ? "RECON TOMO\\" : "TOMO\\");
                else if (gated)
                    kind = "GATED\\";
                else
                    kind = info.numImages == 1 ? "STATIC\\" : "DYNAMIC\\";
                text(e, "ORIGINAL\\PRIMARY\\" + kind + "EMISSION");
            } else if (!m_WriterImageType.empty()) {
                text(e, m_WriterImageType);
            }
            break;
        case 0x00080020: text(e, info.date); break;
        case 0x00080060: text(e, modality); break;
        case 0x00080070: charText(e, std::string(info.typeName) + " - QTX conversion"); break;
        case 0x00081030: charText(e, source->GetStudyDesc().GetString()); break;
        case 0x0008103E: charText(e, source->GetSeriesDesc().GetString()); break;
        case 0x00100010: charText(e, info.patientName); break;
        case 0x00100020: charText(e, info.patientId); break;
        case 0x00100040: {
            const char sex = source->GetPatientSex();
            if (sex == 'M' || sex == 'F')
                text(e, std::string(1, sex));
            break;
        }
        case 0x00180030: charText(e, source->GetRadionuclide().GetString()); break;
        case 0x00180031: charText(e, source->GetRadiopharmaceutical().GetString()); break;
        case 0x00180050: {
            const float t = source->GetSliceThickness();
            source->GetPixelSize(&x, &y);
            // A thickness above 1 is taken as a number of pixels: 2 at a pixel size of 4.8 gives
            // 9.600. Otherwise one pixel size is written, or 0 when that is not positive.
            text(e, t > 1 && x > 0 ? FormatFixed(t * x, 3) : x > 0 ? FormatFixed(x, 3) : "0");
            break;
        }
        case 0x00181140: text(e, header.m_Fields[20]); break;
        case 0x00181143: text(e, header.m_Fields[21]); break;
        case 0x00181144: text(e, header.m_Fields[1]); break;
        case 0x00200010: charText(e, source->GetStudyID().GetString()); break;
        case 0x00280002: if (colour) e.SetValue(static_cast<std::uint16_t>(3)); break;
        case 0x00280004: {
            // Palette colour goes out as RGB (the tables are not written).
            const int photometric = source->GetPhotometric();
            text(e, colour ? "RGB" : photometric == 0 ? "MONOCHROME1" : "MONOCHROME2");
            break;
        }
        case 0x00280008:
            // Must equal the number of frames that GetImageElement lays out: 64 images in 8 slots
            // give 512.
            text(e, std::to_string(info.numImages * (info.numTimeSlots > 0 ? info.numTimeSlots : 1)));
            break;
        case 0x00280010: e.SetValue(static_cast<std::uint16_t>(info.height)); break;
        case 0x00280011: e.SetValue(static_cast<std::uint16_t>(info.width)); break;
        case 0x00280030:
            source->GetPixelSize(&x, &y);
            text(e, x > 0 && y > 0 ? FormatFixed(x, 3) + "\\" + FormatFixed(y, 3) : "0\\0");
            break;
        case 0x00280100:
        case 0x00280101: e.SetValue(static_cast<std::uint16_t>(bits)); break;
        case 0x00280102: e.SetValue(static_cast<std::uint16_t>(bits - 1)); break;
        case 0x00280103: e.SetValue(static_cast<std::uint16_t>(loaded.anySigned ? 1 : 0)); break;
        case 0x00540071: e.SetValue(static_cast<std::uint16_t>(source->GetNumTimeSlots())); break;
        case 0x00540200: text(e, header.m_Fields[31]); break;
        case 0x7FE00010: {
            std::uint8_t *data = nullptr;
            // Replaces e inside the list and may throw; such an exception leaves NewDCMFile, as
            // the catch below covers the writing alone.
            GetImageElement(source, e, &data);
            pixels.reset(data);
            break;
        }
        default: break;
        }
    }
    // Comes after the loop, since the character set depends on the texts together, and before
    // WriteDCMFile, whose fitting reads the declared set to cut at character boundaries.
    texts.Encode(list);
    list.emplace_back(0xFFFF, 0xFFFF, 0, DCM_VR_LIST_END, 0);
    try {
        WriteDCMFile(list, path.c_str());
    } catch (CException *e) {
        // MFC exceptions are thrown by pointer, and whoever ends their handling deletes them.
        // Exceptions of other types pass through.
        e->Delete();
        return 102;
    }
    return 0;
}
