/*
 * Reads a DICOM data set element by element into study fields, then derives how many images there
 * are and where their pixels lie. OpenStdyFile probes the file and sets m_DataStart; GetHead runs
 * ReadDataSet, which loops over ReadElementHeader and TakeElement and ends with Derive. InitImage
 * hands the derived offsets or fragment tables to CImageDicom objects, and IsMyAuxStudy joins
 * single-image files into one study. Stream position, byte order, VR form and sequence depth are
 * members shared by these steps, so a helper that looks elsewhere in the stream has to put the
 * position back.
 */
#include "DicomStdy.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "EncapsulatedFrames.h"
#include "FrameDecoder.h"
#include "FDS.h"
#include "DicomCharset.h"
#include "ImageDicom.h"
#include "InflatedDataSet.h"
#include "NumberText.h"
#include "TextUtils.h"
#include "Utf8Text.h"

IMPLEMENT_SERIAL(CDicomStdy, CPtStdy, 100)

namespace {
// TakeElement and TakePixelData compare the transfer syntax with these texts exactly, which works
// because trailing padding is trimmed before it is stored.
const char *const kImplicitLE = "1.2.840.10008.1.2";
const char *const kExplicitLE = "1.2.840.10008.1.2.1";
const char *const kExplicitBE = "1.2.840.10008.1.2.2";
const char *const kDeflated = "1.2.840.10008.1.2.1.99";
const char *const kStoredPrintClass = "1.2.840.10008.5.1.1.27";

bool IEquals(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// VRs whose explicit form has 2 reserved bytes and a 32-bit length (PS3.5 7.1.2).
bool HasLongLength(const char *vr)
{
    // A VR missing here would be read with a 16-bit length, leaving the reader in the middle of
    // the element. InstanceUIDIn keeps the same list, so a change belongs in both places.
    static const char *const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char *l : kLong)
        if (vr[0] == l[0] && vr[1] == l[1])
            return true;
    return false;
}

// A bare data set written with explicit VRs: a VR where implicit VR has its length.
bool LooksExplicit(const unsigned char *head)
{
    // Bytes 4 and 5 follow the first tag. An explicit (0008,0005) has the letters CS there; an
    // implicit one with a ten-byte value has 0A 00, the low half of its length, which matches no
    // VR.
    static const char *const kVRs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD",
                                       "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI",
                                       "UL", "UN", "UR", "US", "UT", "UV"};
    for (const char *vr : kVRs)
        if (head[4] == vr[0] && head[5] == vr[1])
            return true;
    return false;
}

// A fixed-width text holds width - 1 bytes, never part of a character.
std::string Cut(const std::string &s, size_t width) { return CutUtf8(s, width - 1); }

// The texts whose bytes follow (0008,0005): person names, long and short
// strings and texts among the elements the study keeps.
bool IsCharacterSetText(std::uint32_t tag)
{
    // TakeElement decodes just these tags to UTF-8. A name or free text newly kept there needs its
    // tag here too, or its non-ASCII characters stay in the file's own encoding.
    switch (tag) {
    case 0x00080070: case 0x00080080: case 0x00080081: case 0x00080090: case 0x00081030: case 0x0008103E:
    case 0x00100010: case 0x00100020: case 0x00180030: case 0x00180031: case 0x00200010: case 0x00204000:
        return true;
    default:
        return false;
    }
}

bool IsPersonName(std::uint32_t tag) { return tag == 0x00080090 || tag == 0x00100010; }

std::string TrimRight(std::string s)
{
    // DICOM pads values to an even length, UIDs with a zero byte and most texts with a space;
    // untrimmed, a padded UID would not equal the constants above.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// Scans number runs of text (at most 7), like the reader has always done.
template <class T, class Convert>
void ScanNumbers(const std::string &text, const char *numberChars, T *values, int &count, Convert convert)
{
    // A run ends at the first character outside numberChars, and the space added to the text ends
    // the last one. Runs that do not convert are dropped without being counted, so the values stay
    // contiguous.
    count = 0;
    std::string run;
    const std::string padded = text + " ";
    for (char c : padded) {
        // strchr also finds the terminating zero of numberChars, so a zero byte in the text has to
        // be ruled out first or it would join a run.
        if (c && std::strchr(numberChars, c)) {
            run += c;
            continue;
        }
        // Callers pass arrays of seven values; further numbers are ignored rather than written
        // past the end.
        if (!run.empty() && count < 7) {
            T v;
            if (convert(run, v))
                values[count++] = v;
        }
        run.clear();
    }
}
}  // namespace

// ---- construction and copies

CDicomStdy::CDicomStdy() = default;

CDicomStdy::CDicomStdy(const char *path, int fileSize) { InitForFile(path, fileSize); }

// The bases start out default-constructed and CopyMe does all the copying, so that the studies
// owned by the file list are duplicated rather than shared.
CDicomStdy::CDicomStdy(const CDicomStdy &other) : CFormatStdy<CDicomStdy>(), DicomStudyFields() { CopyMe(other); }

CDicomStdy::~CDicomStdy()
{
    // GetHead and OpenStdyFile close the stream themselves; this catches one left open after a
    // direct call of Probe.
    if (m_Stream)
        std::fclose(m_Stream);
    CloseStdyFile();
}

void CDicomStdy::CopyMe(const CDicomStdy &other)
{
    if (&other == this)
        return;
    CFormatStdy<CDicomStdy>::CopyMe(other);
    static_cast<DicomStudyFields &>(*this) = other;
    // Each study owns its palette, hence a new object instead of a shared pointer.
    m_Palette.reset(other.m_Palette ? new CDicomPalette(*other.m_Palette) : nullptr);
    m_BaseUID = other.m_BaseUID;
    m_StudyUID = other.m_StudyUID;
    m_SeriesUID = other.m_SeriesUID;
    m_InstanceUID3 = other.m_InstanceUID3;
    m_WriterImageType = other.m_WriterImageType;
    // Each further file of a joined series keeps a study of its own.
    if (m_Files && other.m_Files) {
        // Pairs the entries of both lists. An entry without an owner, or owned by the other study
        // itself, needs no copy: the first then belongs to this study, and later ones keep a null
        // owner, which StudyOfFile also reads as this study.
        for (INT_PTR i = 0; i < m_Files->GetSize() && i < other.m_Files->GetSize(); ++i) {
            CPtStdy *source = other.m_Files->GetAt(i)->m_Owner;
            CFDS *mine = m_Files->GetAt(i);
            if (!source || source == &other) {
                mine->m_Owner = i == 0 ? this : nullptr;
                continue;
            }
            auto *aux = dynamic_cast<CDicomStdy *>(source);
            // IsMyAuxStudy gives kind 4 to the first file of a joined series and 5 to the rest. A
            // later entry that has a study of its own but neither kind cannot come from a join, so
            // the copy stops.
            if (!aux || (i > 0 && other.m_Files->GetAt(i)->m_Kind != 5 && other.m_Files->GetAt(i)->m_Kind != 4))
                ThrowBrondiException("CDicomStdy::CopyMe", __LINE__, "Bad auxiliary study.", "Sanity check");
            // Runs CopyMe again for the joined study. Joining took that study's own file list
            // away, so normally the recursion goes no deeper.
            mine->m_Owner = new CDicomStdy(*aux);
        }
    }
}

// ---- the element reader

bool CDicomStdy::ReadBytes(void *to, size_t n) { return m_Stream && std::fread(to, 1, n, m_Stream) == n; }

// Returns 1 with h filled, or 0 at the end of the data; m_Damaged tells a cut file from a proper
// end. Values of 1 to 255 bytes are read into h.value, longer ones are skipped, and both leave the
// stream behind the value. With an undefined length the stream stays at the start of the value, so
// the next call reads its first item. Callers needing a long value go back to h.position.
std::int16_t CDicomStdy::ReadElementHeader(DicomElementHeader &h)
{
    h = DicomElementHeader();
    unsigned char tag[4];
    const size_t tagBytes = m_Stream ? std::fread(tag, 1, 4, m_Stream) : 0;
    if (tagBytes != 4) {
        // Nothing left is the end of the data set; part of a tag is a file cut short.
        m_Damaged = m_Damaged || tagBytes != 0;
        return 0;
    }
    // From here on, data that end early mean a damaged file.
    auto cut = [this] {
        m_Damaged = true;
        return static_cast<std::int16_t>(0);
    };
    // Read as little endian on purpose, since the meta group has that order whatever syntax it
    // names. Group 0008 of a big-endian data set appears here as 0x0800, which is neither form of
    // group 0002, so the byte order switches before the tag is decoded below.
    const unsigned storedGroup = tag[0] | tag[1] << 8;
    if (storedGroup != 0x0002 && storedGroup != 0x0200 && m_ByteOrderSwitchPending) {
        m_BigEndian = m_DataSetBigEndian;
        m_ByteOrderSwitchPending = false;
    }
    auto u16 = [&](const unsigned char *b) {
        return static_cast<std::uint16_t>(m_BigEndian ? (b[0] << 8 | b[1]) : (b[0] | b[1] << 8));
    };
    auto u32 = [&](const unsigned char *b) {
        return m_BigEndian ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3])
                           : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]);
    };
    h.group = u16(tag);
    h.element = u16(tag + 2);
    // The meta group is in explicit VR even when it announces implicit VR, so the switch waits for
    // the first higher group.
    if (h.group > 0x0002 && m_ImplicitSwitchPending) {
        m_ExplicitVR = false;
        m_ImplicitSwitchPending = false;
    }
    unsigned char b[4];
    std::uint32_t length;
    // Items and delimiters have no VR in either form; their 32-bit length follows the tag
    // directly.
    if (h.group == 0xFFFE && (h.element == 0xE000 || h.element == 0xE00D || h.element == 0xE0DD)) {
        if (!ReadBytes(b, 4))
            return cut();
        length = u32(b);
    } else if (m_ExplicitVR) {
        // Holds the VR and two more bytes, which are the whole length in the short form and
        // reserved in the long one.
        unsigned char vr[4];
        if (!ReadBytes(vr, 4))
            return cut();
        h.vr[0] = static_cast<char>(vr[0]);
        h.vr[1] = static_cast<char>(vr[1]);
        if (HasLongLength(h.vr)) {
            if (!ReadBytes(b, 4))
                return cut();
            length = u32(b);
        } else {
            length = u16(vr + 2);  // unsigned: short values reach 65535
        }
    } else {
        if (!ReadBytes(b, 4))
            return cut();
        length = u32(b);
    }
    // Kept in a signed 64-bit number, so lengths up to 0xFFFFFFFE stay positive and -1 is free to
    // mark an undefined one.
    h.length = length == 0xFFFFFFFFu ? -1 : static_cast<std::int64_t>(length);
    // The offset of the value's first byte: a short-form element at 200 has an 8-byte header, so
    // its position is 208. Pixel offsets and fragment places are taken from this number.
    h.position = std::ftell(m_Stream);
    // A deflated data set that does not inflate whole is read up to its pixel
    // data, whose length is not checked: the image loads tell what went wrong.
    if (!m_InflateError.empty() && h.group == 0x7FE0 && h.element == 0x0010 && m_SequenceDepth == 0)
        return 1;
    // The value is followed by a zero byte, so h.value needs 256 bytes for the longest one kept.
    if (h.length >= 1 && h.length <= 255) {
        if (!ReadBytes(h.value, static_cast<size_t>(h.length)))
            return cut();
        h.value[h.length] = 0;
    } else if (h.length >= 256) {
        // A value running past the end of the data: the file is damaged (cut short).
        if (h.position + h.length > m_StreamSize)
            return cut();
        // Seeking beyond the end of a file succeeds, so the size test before this is what catches
        // a value cut short.
        if (std::fseek(m_Stream, static_cast<long>(h.length), SEEK_CUR) != 0)
            return cut();
    }
    return 1;
}

// Reads the value from the stream, as h.value holds short values alone, and assembles
// little-endian words from the last byte down to the first. A trailing part of a word is dropped:
// 20 bytes give two words. An empty list means there was nothing to read or the read failed. The
// stream position is restored because the main loop goes on from it.
std::vector<std::uint64_t> CDicomStdy::ReadWords64(const DicomElementHeader &header)
{
    std::vector<std::uint64_t> words;
    const std::int64_t count = header.length > 0 ? std::min<std::int64_t>(header.length / 8, kMaxStudyImages) : 0;
    if (count <= 0)
        return words;
    const long back = std::ftell(m_Stream);
    std::vector<unsigned char> raw(static_cast<size_t>(count) * 8);
    if (std::fseek(m_Stream, static_cast<long>(header.position), SEEK_SET) == 0
        && std::fread(raw.data(), 1, raw.size(), m_Stream) == raw.size())
        for (std::int64_t k = 0; k < count; ++k) {
            std::uint64_t w = 0;
            for (int b = 7; b >= 0; --b)
                w = w << 8 | raw[static_cast<size_t>(8 * k + b)];
            words.push_back(w);
        }
    std::fseek(m_Stream, back, SEEK_SET);
    return words;
}

// Goes back to the start of a sequence and gathers the elements nested in it into one flat list;
// items and inner sequences are walked but leave no trace of their nesting. The headers come from
// ReadElementHeader, so data cut short in here mark the whole study as damaged. The result is the
// size of the list, which may hold earlier elements.
std::int16_t CDicomStdy::ReadElements(std::list<CDicomElement> &list, const DicomElementHeader &start)
{
    const long endMark = std::ftell(m_Stream);
    if (std::fseek(m_Stream, static_cast<long>(start.position), SEEK_SET) != 0)
        return static_cast<std::int16_t>(list.size());
    const bool defined = start.length >= 0;
    const std::int64_t end = start.position + (defined ? start.length : 0);
    int depth = 0;  // nested undefined-length sequences and items
    DicomElementHeader h;
    long after = endMark;
    // A value of defined length stops at its end offset; one of undefined length has no such
    // offset and runs until its own delimiter takes the depth below zero.
    while ((!defined || std::ftell(m_Stream) < end) && ReadElementHeader(h) == 1) {
        after = std::ftell(m_Stream);
        if (h.group == 0xFFFE) {
            // Raises the depth for undefined-length items alone, as they bring a delimiter that
            // lowers it again. In an undefined-length sequence with one such item the depth goes 1
            // at the item, 0 at (FFFE,E00D) and -1 at (FFFE,E0DD), which ends the walk.
            if (h.element == 0xE000 && h.length < 0)
                ++depth;
            else if (h.element == 0xE000 && h.length > 0)
                std::fseek(m_Stream, static_cast<long>(h.position), SEEK_SET);  // walk the item's elements
            else if ((h.element == 0xE00D || h.element == 0xE0DD) && --depth < 0)
                break;  // the end of the undefined-length value we were asked for
            continue;
        }
        // Counted before private groups are dropped, because a private sequence of undefined
        // length brings a delimiter as well and would otherwise end the walk too early.
        if (h.length < 0)
            ++depth;  // an undefined-length sequence: its items follow
        // Private (odd) groups are dropped before any dictionary look-up.
        if (h.group & 1)
            continue;
        DicomRawElement raw;
        raw.group = h.group;
        raw.element = h.element;
        raw.value = h.HasValue() ? h.value : nullptr;
        raw.length = h.HasValue() ? static_cast<std::uint32_t>(h.length) : 0;
        // When the CDicomElement constructor throws, emplace_back leaves the list as it was, so
        // the walk can simply go on with the next element.
        try {
            list.emplace_back(raw);
            // A sequence of defined length: its items follow in the walk.
            if (h.length > 0 && strcasecmp(list.back().GetVRName().c_str(), "SQ") == 0)
                std::fseek(m_Stream, static_cast<long>(h.position), SEEK_SET);
        } catch (CException *e) {
            e->Delete();  // a tag the dictionary lacks is left out
        }
    }
    // Defined lengths end at their end; undefined ones right after their delimiter.
    std::fseek(m_Stream, defined ? std::max<long>(endMark, static_cast<long>(end)) : after, SEEK_SET);
    return static_cast<std::int16_t>(list.size());
}

// Works on m_Current, not on a parameter, so the element has to be stored there first. strtol
// reports overflow through errno alone, hence the reset; such a number is dropped. A backslash
// ends a run, so 512\256 gives two values, and so does a decimal point: 40.5 gives 40 and 5.
void CDicomStdy::GetElementInts(long *values, int &count) const
{
    ScanNumbers(m_Current.Text(), "0123456789-+", values, count, [](const std::string &run, long &v) {
        char *end = nullptr;
        errno = 0;
        v = std::strtol(run.c_str(), &end, 10);
        return end != run.c_str() && errno == 0;
    });
}

// Infinities and NaN are dropped, so neither can reach the spacings, angles or rescale values
// taken from here.
void CDicomStdy::GetElementFloats(double *values, int &count) const
{
    ScanNumbers(m_Current.Text(), "0123456789-+.eE", values, count, [](const std::string &run, double &v) {
        return ParseReal(run.c_str(), v) && std::isfinite(v);
    });
}

// Takes the first value in the byte order now in force. An element shorter than two bytes gives 0,
// so empty Rows or Columns lead to a frame size of 0 in Derive unless m_ImageDimensions steps in.
std::uint16_t CDicomStdy::U16(const DicomElementHeader &h) const
{
    if (h.length < 2)
        return 0;
    return static_cast<std::uint16_t>(m_BigEndian ? (h.value[0] << 8 | h.value[1]) : (h.value[0] | h.value[1] << 8));
}

// Splits the element number into a kind and a channel: 0x1102 is kind 0x1100 and digit 2, the
// green descriptor, and 0x1203 is kind 0x1200 and digit 3, the blue table. The kinds ending in 10
// are handled like their neighbours.
void CDicomStdy::DoPaletteElement(const DicomElementHeader &h)
{
    if (!m_Palette)
        m_Palette.reset(new CDicomPalette);
    const int last = h.element & 0xF;
    const char channel = last == 1 ? 'r' : last == 2 ? 'g' : last == 3 ? 'b' : '?';
    const int kind = h.element & 0xFFF0;
    if (kind == 0x1100 || kind == 0x1110) {
        // A descriptor has three 16-bit values, so fewer than six bytes cannot be used and the
        // channel keeps what it had.
        if (h.length < 6)
            return;
        // (0028,0103) sorts before the palette elements, so m_PixelRepresentation is already known
        // here. The stored value 0xFFF6 means -10 for signed pixels and 65526 for unsigned ones.
        std::uint16_t v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = static_cast<std::uint16_t>(m_BigEndian ? (h.value[2 * i] << 8 | h.value[2 * i + 1])
                                                          : (h.value[2 * i] | h.value[2 * i + 1] << 8));
        // The first mapped value is US or SS by the pixel representation.
        const int first = m_PixelRepresentation ? static_cast<std::int16_t>(v[1]) : v[1];
        m_Palette->SetDescriptor(channel, first, v[2]);
    } else if (kind == 0x1200 || kind == 0x1210) {
        if (h.length <= 0)
            return;
        // A table has at most 65536 entries of two bytes, which is the limit of 131072.
        const long length = static_cast<long>(std::min<std::int64_t>(h.length, 131072));
        const long back = std::ftell(m_Stream);
        // The extra word makes room for an odd last byte: 5 bytes need 5 / 2 + 1 = 3 words.
        std::vector<std::uint16_t> values(static_cast<size_t>(length / 2 + 1));
        if (std::fseek(m_Stream, static_cast<long>(h.position), SEEK_SET) == 0
            && std::fread(values.data(), 1, static_cast<size_t>(length), m_Stream) == static_cast<size_t>(length)) {
            if (m_BigEndian)
                for (auto &v : values)
                    v = static_cast<std::uint16_t>(v >> 8 | v << 8);
            m_Palette->SetLUTData(channel, values.data(), static_cast<int>(length));
        }
        // The main loop continues from here, so the position is restored whether or not the table
        // could be read.
        std::fseek(m_Stream, back, SEEK_SET);
    }
}

// ---- the probe

int CDicomStdy::OpenStdyFile(const char *path)
{
    // Probes the file and closes it again on each way out, a thrown exception included, so a long
    // list of studies holds no open files. GetHead opens the file anew when the header is wanted.
    int result = CPtStdy::OpenStdyFile(path);
    if (result != 0)
        return result;
    CloseStdyFile();
    try {
        result = Probe();
    } catch (...) {
        if (m_Stream) {
            std::fclose(m_Stream);
            m_Stream = nullptr;
        }
        throw;
    }
    if (m_Stream) {
        std::fclose(m_Stream);
        m_Stream = nullptr;
    }
    return result;
}

// Decides whether the file looks like DICOM and sets m_HasPreamble, m_ExplicitVR and m_DataStart
// for ReadDataSet. Returns 0 if so, errno when the file does not open, -2 when it is shorter than
// 256 bytes and -1 when its elements do not fit. The stream stays open after a successful fopen,
// and closing it is the caller's task.
int CDicomStdy::Probe()
{
    if (m_Stream)
        std::fclose(m_Stream);
    m_Stream = std::fopen(m_Path, "rb");
    if (!m_Stream)
        return errno ? errno : -1;
    if (std::fseek(m_Stream, 0, SEEK_END) == 0)
        m_StreamSize = std::ftell(m_Stream);
    std::rewind(m_Stream);
    unsigned char head[256];
    if (std::fread(head, 1, sizeof head, m_Stream) < sizeof head)
        return -2;
    // The mark stands behind a 128-byte preamble, so the elements start at 128 + 4 = 132, and the
    // meta group found there is in explicit VR.
    if (strncasecmp(reinterpret_cast<const char *>(head + 128), "dicm", 4) == 0) {
        m_HasPreamble = true;
        m_ExplicitVR = true;
        m_DataStart = 132;
        return 0;
    }
    m_HasPreamble = false;
    m_DataStart = 0;
    m_ExplicitVR = LooksExplicit(head);
    std::fseek(m_Stream, 0, SEEK_SET);
    // Without the mark, the first eight elements have to speak for the file. Known ones describe
    // pixels or print objects, foreign ones are unexpected at the start, and the usual identifying
    // elements of group 0008 count as neither.
    int known = 0, foreign = 0;
    bool print = false;
    DicomElementHeader h;
    for (int i = 0; i < 8; ++i) {
        // A file that ends within eight elements, or whose lengths run past its end, is not taken
        // for DICOM.
        if (ReadElementHeader(h) != 1)
            return -1;
        const unsigned e = h.element;
        switch (h.group) {
        case 0x0008: {
            static const unsigned kNeutral[] = {0x0000, 0x0001, 0x0005, 0x0008, 0x0010, 0x0012, 0x0013, 0x0014, 0x0016,
                                                0x0018, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0030, 0x0031,
                                                0x0032, 0x0033, 0x0034, 0x0035, 0x0040, 0x0041, 0x0042, 0x0050, 0x0052,
                                                0x0054, 0x0058, 0x0060, 0x0064, 0x0070, 0x0080, 0x0081, 0x0082, 0x0090,
                                                0x0092, 0x0094, 0x2204, 0x2208};
            if (std::find(std::begin(kNeutral), std::end(kNeutral), e) == std::end(kNeutral))
                ++foreign;
            break;
        }
        case 0x0028: {
            static const unsigned kKnown[] = {0x0002, 0x0004, 0x0006, 0x0008, 0x0010, 0x0011, 0x0013, 0x0014};
            if (std::find(std::begin(kKnown), std::end(kKnown), e) != std::end(kKnown))
                ++known;
            else
                ++foreign;
            break;
        }
        case 0x2020:
            print = true;
            (e == 0x0010 || e == 0x0110) ? ++known : ++foreign;
            break;
        case 0x7FE0: (e == 0x0010) ? ++known : ++foreign; break;
        case 0xFFFE: (e == 0xE000) ? ++known : ++foreign; break;
        default: ++foreign; break;
        }
    }
    // A print object is judged by majority. Elsewhere one foreign element is tolerated: seven
    // neutral elements and one of group 0010 pass, while two of group 0010 fail.
    if (print ? foreign > known : foreign > 1)
        return -1;
    return 0;
}

// ---- the header

std::int16_t CDicomStdy::GetHead()
{
    // The outcome is kept, failures included, so repeated calls cost nothing.
    if (m_HeadRead)
        return m_HeadResult;
    std::int16_t result = 0;
    // An m_DataStart of -1 means the file has not been probed, so that is made up for here; 2
    // reports that the probe failed.
    if (m_DataStart == -1 && m_Path.GetLength() > 2) {
        if (OpenStdyFile(m_Path) != 0)
            result = 2;
    }
    if (result == 0 && m_DataStart >= 0) {
        m_Stream = std::fopen(m_Path, "rb");
        if (!m_Stream)
            return result;
        // An exception closes the stream and passes on with m_HeadRead still false, so a later
        // call reads the header again.
        try {
            result = ReadDataSet();
        } catch (...) {
            std::fclose(m_Stream);
            m_Stream = nullptr;
            m_ReadingInflated = false;
            throw;
        }
        // For a deflated file m_Stream is the inflated temporary file by now, SwitchToInflated
        // having closed the original.
        std::fclose(m_Stream);
        m_Stream = nullptr;
        m_ReadingInflated = false;
    }
    m_HeadRead = true;
    m_HeadResult = result;
    return result;
}

// Walks the whole data set and gives TakeElement the elements of the top level. Returns 2 when a
// seek fails, 5 for damaged data, and otherwise the result of Derive. The reading state is reset
// first because Probe uses the same element reader and can leave flags such as m_Damaged behind.
std::int16_t CDicomStdy::ReadDataSet()
{
    // A preamble is followed by the explicit meta group whatever the data set uses; without one
    // the guess made by Probe stands.
    m_ExplicitVR = m_HasPreamble || m_ExplicitVR;
    m_BigEndian = false;
    m_ByteOrderSwitchPending = m_ImplicitSwitchPending = false;
    m_InFragments = false;
    m_SequenceDepth = 0;
    m_FragmentItems = 0;
    m_Damaged = m_Deflated = m_Unreadable = m_UndecodablePixels = m_ReadingInflated = false;
    m_InflateError.clear();
    m_InflatedData.reset();
    m_MetaEnd = -1;
    if (std::fseek(m_Stream, 0, SEEK_END) != 0)
        return 2;
    m_StreamSize = std::ftell(m_Stream);
    if (std::fseek(m_Stream, static_cast<long>(m_DataStart), SEEK_SET) != 0)
        return 2;
    DicomElementHeader h;
    while (!m_Unreadable) {
        // The meta group itself is not deflated, so the switch waits until that group has ended,
        // and m_ReadingInflated keeps it from happening twice.
        if (m_Deflated && !m_ReadingInflated && !StillInMetaGroup() && !SwitchToInflated())
            break;
        if (ReadElementHeader(h) != 1)
            break;
        // GetElementInts and GetElementFloats read m_Current, so it has to be set before
        // TakeElement runs.
        m_Current = h;
        // The group length counts from the end of its own 4-byte value. Behind a preamble the
        // value starts at 132 + 8 = 140, so a length of 190 puts the end of the group at 140 + 4 +
        // 190 = 334.
        if (h.group == 0x0002 && h.element == 0x0000 && h.length == 4)
            m_MetaEnd = h.position + 4 + (h.value[0] | h.value[1] << 8 | h.value[2] << 16 | std::int64_t(h.value[3]) << 24);
        // Items are of interest inside encapsulated pixel data. Elsewhere just the sequence
        // delimiter counts, because m_SequenceDepth was raised per undefined-length sequence and
        // not per item.
        if (h.group == 0xFFFE) {
            if (m_InFragments) {
                TakeElement(h);
            } else if (h.element == 0xE0DD && m_SequenceDepth > 0) {
                --m_SequenceDepth;
            }
            continue;
        }
        m_InFragments = false;
        // An undefined-length sequence is entered rather than skipped, and the raised depth keeps
        // its elements away from the study's fields. Print sequences do not raise it, since
        // ReadElements leaves the stream behind their delimiter.
        if (h.length < 0) {
            if (h.group == 0x7FE0 && h.element == 0x0010 && m_SequenceDepth == 0)
                TakePixelData(h);  // encapsulated: its items follow
            else if (h.group == 0x2130 && m_SequenceDepth == 0)
                TakeElement(h);  // read whole, up to its delimiter
            else
                ++m_SequenceDepth;
            continue;
        }
        // Only the top level of the data set describes the image.
        if (m_SequenceDepth == 0)
            TakeElement(h);
    }
    // A file cut short (an element, or the items of encapsulated pixel data
    // without their delimiter) never passes for a smaller data set; nor does
    // a deflated one that stops inflating before its pixel data.
    if (!m_InflateError.empty() && !m_Unreadable)
        m_Damaged = true;
    if (m_Damaged || m_InFragments)
        return 5;
    return Derive();
}

// Compares the position with the end given by the group length. Without that element it peeks at
// the next two bytes, 02 00 for group 0002, and goes back, so the caller finds the stream unmoved.
bool CDicomStdy::StillInMetaGroup()
{
    const std::int64_t at = std::ftell(m_Stream);
    if (m_MetaEnd >= 0)
        return at < m_MetaEnd;
    unsigned char group[2] = {0, 0};
    const bool meta = std::fread(group, 1, 2, m_Stream) == 2 && group[0] == 0x02 && group[1] == 0x00;
    std::fseek(m_Stream, static_cast<long>(at), SEEK_SET);
    return meta;
}

// Replaces m_Stream by a temporary file with the inflated data set. From then on element positions
// are offsets into the inflated data and not into the file at m_Path, which is why the images are
// given m_InflatedData.
bool CDicomStdy::SwitchToInflated()
{
    if (m_MetaEnd >= 0 && std::fseek(m_Stream, static_cast<long>(m_MetaEnd), SEEK_SET) != 0)
        return false;
    const std::int64_t start = std::ftell(m_Stream);
    // Every element is read, after the pixel data too: the whole data set is
    // inflated, into a file (a large one never stays in memory).
    std::FILE *inflated = InflateToTemporaryFile(m_Stream, kMaxInflatedDataSet, m_InflateError);
    // A null result means nothing can be read on. Data that inflate in part still give a file,
    // with the reason in m_InflateError, and are read up to their pixel data.
    if (!inflated) {
        m_Damaged = true;
        return false;
    }
    // The original is closed once its replacement exists, so on failure GetHead still has a valid
    // stream to close.
    std::fclose(m_Stream);
    m_Stream = inflated;
    m_ReadingInflated = true;
    // ReadElementHeader checks long values against this size, so it has to be that of the inflated
    // file.
    m_StreamSize = std::fseek(m_Stream, 0, SEEK_END) == 0 ? std::ftell(m_Stream) : 0;
    std::rewind(m_Stream);
    // The images inflate it again when first loaded: a listed study keeps no file.
    m_InflatedData = std::make_shared<InflatedDataSet>(m_Path.GetString(), start);
    m_ExplicitVR = true;
    m_BigEndian = false;
    return true;
}

// Stores one top-level element, or one item of the pixel data, in its field. Correct results lean
// on the ascending tag order of DICOM: the character set comes before the texts, the pixel
// representation before the palette, and the transfer syntax before the pixel data. The number
// helpers below read m_Current, which therefore has to be the same element as h.
void CDicomStdy::TakeElement(const DicomElementHeader &h)
{
    const std::uint32_t tag = static_cast<std::uint32_t>(h.group) << 16 | h.element;
    const std::string raw = h.Text();
    // Descriptive texts are kept in UTF-8, decoded by the set declared before them.
    const std::string text = IsCharacterSetText(tag) ? DicomTextToUtf8(raw, m_CharacterSet, IsPersonName(tag)) : raw;
    auto compact = [](std::string t) {
        CompactSpaces(t);
        return t;
    };
    // Both helpers leave the field alone when the text holds no number, so a default survives an
    // empty element. This one takes the first number, lastInt the last.
    auto firstReal = [&](double &into) {
        double v[7];
        int n = 0;
        GetElementFloats(v, n);
        if (n > 0)
            into = v[0];
        return n;
    };
    auto lastInt = [&](int &into) {
        long v[7];
        int n = 0;
        GetElementInts(v, n);
        if (n > 0)
            into = static_cast<int>(v[n - 1]);
        return n;
    };
    switch (tag) {
    case 0x00020010:
        if (!text.empty()) {
            m_TransferSyntax = Cut(TrimRight(text), 64);
            // The rest of the meta group still follows in explicit little endian, so the changes
            // are only marked as pending here; ReadElementHeader carries them out at the first
            // element beyond the group.
            if (m_TransferSyntax == kImplicitLE) {
                m_ImplicitSwitchPending = true;
                m_DataSetBigEndian = false;
            } else if (m_TransferSyntax == kExplicitLE) {
                m_DataSetBigEndian = false;
            } else if (m_TransferSyntax == kExplicitBE) {
                m_DataSetBigEndian = true;
            } else if (m_TransferSyntax == kDeflated) {
                m_Deflated = true;  // explicit VR little endian once inflated
                return;
            } else {
                // Other syntaxes leave m_PixelCoding alone; TakePixelData picks their coding from
                // m_TransferSyntax.
                return;
            }
            m_ByteOrderSwitchPending = true;
            m_PixelCoding = kCodingNative;
        }
        break;
    case 0x00080005: m_CharacterSet = TrimRight(text); break;
    case 0x00080008: m_ImageType = text; break;
    case 0x00080016: m_SOPClassUID = TrimRight(text); break;
    case 0x00080018: m_SOPInstanceUID = TrimRight(text); break;
    case 0x00080020: if (!text.empty()) m_StudyDate = text; break;
    // Series date and acquisition date share a field. The acquisition date comes later in the
    // file, so it wins unless it is empty.
    case 0x00080021:
    case 0x00080022: if (!text.empty()) m_SeriesDate = text; break;
    case 0x00080030: m_StudyTime = text; break;
    case 0x00080031:
    case 0x00080032: m_SeriesTime = text; break;
    case 0x00080042: m_NMSeriesType = Cut(text, 16); break;
    case 0x00080050: m_AccessionNumber = text; break;
    case 0x00080060: m_Modality = TrimRight(text); break;
    case 0x00080070: m_Manufacturer = Cut(text, 16); break;
    case 0x00080080: m_Institution = text; break;
    case 0x00080081: m_InstitutionAddress = Cut(text, 16); break;
    case 0x00080090: m_ReferringPhysician = text; break;
    case 0x00081030: m_StudyDescription = text; break;
    case 0x0008103E: m_SeriesDescription = text; break;
    case 0x00100010: m_PatientName = Cut(text, 32); break;
    case 0x00100020: m_PatientID = Cut(text, 32); break;
    case 0x00100030: m_BirthDate = text; break;
    case 0x00100040: m_PatientSex = text.empty() ? '\0' : text[0]; break;
    case 0x00180015: m_BodyPart = Cut(text, 32); break;
    case 0x00180030: m_Radionuclide = text; break;
    case 0x00180031: m_Radiopharmaceutical = text; break;
    case 0x00180050: firstReal(m_SliceThickness); break;
    // A test for the beginning of the text: "CW" gives true, while "CCW" begins with "CC" and
    // gives false.
    case 0x00181140: m_Clockwise = text.rfind("CW", 0) == 0; break;
    case 0x00181143: firstReal(m_ScanArc); break;
    case 0x00181144: firstReal(m_AngularStep); break;
    case 0x00181164: firstReal(m_ImagerPixelSpacing); break;
    case 0x00185100: m_PatientPosition = compact(text); break;
    case 0x0020000E: m_SeriesInstanceUID = TrimRight(text); break;
    case 0x00200010: m_StudyID = text; break;
    case 0x00200013: lastInt(m_InstanceNumber); break;
    case 0x00200020: m_PatientOrientation = compact(text); break;
    case 0x00200032: {
        m_ImagePositionText = Cut(text, 32);
        double v[7];
        int n = 0;
        GetElementFloats(v, n);
        // Taken over with exactly three numbers, so an incomplete position never mixes with the
        // old one. The numbers come from the full element, not from the shortened text above.
        if (n == 3)
            std::copy(v, v + 3, m_ImagePosition);
        break;
    }
    case 0x00200037: {
        m_ImageOrientationText = compact(text);
        double v[7];
        int n = 0;
        GetElementFloats(v, n);
        if (n == 6)
            std::copy(v, v + 6, m_ImageOrientation);
        break;
    }
    case 0x00201002: lastInt(m_ImagesInAcquisition); break;
    case 0x00201041: firstReal(m_SliceLocation); break;
    case 0x00204000: m_ImageComments = Cut(text, 32); break;
    case 0x00280002: m_SamplesPerPixel = U16(h); break;
    // Keeps two separate facts: how the pixels are shown (m_Photometric) and which colours a JPEG
    // stream holds (m_JpegColours). For ybr_full only the second is set here; Derive makes the
    // first 2 when there are three samples.
    case 0x00280004: {
        const std::string v = TrimRight(text);
        if (IEquals(v, "monochrome1")) m_Photometric = 0;
        else if (IEquals(v, "monochrome2")) m_Photometric = 1;
        else if (IEquals(v, "palette color")) m_Photometric = 3;
        else if (IEquals(v, "rgb") || IEquals(v, "ybr_full_422")) m_Photometric = 2;
        m_JpegColours = kJpegColoursUnknown;
        if (IEquals(v, "rgb")) m_JpegColours = kJpegColoursRGB;
        else if (IEquals(v, "ybr_full") || IEquals(v, "ybr_full_422")) m_JpegColours = kJpegColoursYCbCr;
        break;
    }
    case 0x00280005: m_ImageDimensions = U16(h); break;
    case 0x00280006: m_PlanarConfig = U16(h) == 1 ? 1 : 0; break;
    // A missing, non-positive or excessive count becomes 0, which Derive and BuildFrameTable take
    // as unknown and replace by a count from the pixel data.
    case 0x00280008: {
        long v[7];
        int n = 0;
        GetElementInts(v, n);
        m_NumberOfFrames = n > 0 && v[n - 1] > 0 && v[n - 1] <= kMaxStudyImages ? static_cast<int>(v[n - 1]) : 0;
        break;
    }
    case 0x00280010: m_Rows = U16(h); break;
    case 0x00280011: m_Columns = U16(h); break;
    case 0x00280030: {
        double v[7];
        int n = 0;
        GetElementFloats(v, n);
        // The first number is the distance between rows, thus the height of a pixel, and the
        // second its width; a single number serves for both.
        if (n == 1) m_RowSpacing = m_ColumnSpacing = v[0];
        else if (n >= 2) { m_RowSpacing = v[0]; m_ColumnSpacing = v[1]; }
        break;
    }
    case 0x00280034: {
        double v[7];
        int n = 0;
        GetElementFloats(v, n);
        if (n == 2 && v[1] > 0)
            m_AspectRatio = v[0] / v[1];
        break;
    }
    case 0x00280100: m_BitsAllocated = U16(h); break;
    case 0x00280101: m_BitsStored = U16(h); break;
    case 0x00280102: m_HighBit = U16(h); break;
    case 0x00280103: m_PixelRepresentation = U16(h); break;
    case 0x00281040: m_PixelIntensityRelationship = Cut(text, 32); break;
    // Several windows may be listed; the centre and the width both come from the first.
    case 0x00281050: { long v[7]; int n = 0; GetElementInts(v, n); if (n) m_WindowCentre = static_cast<int>(v[0]); break; }
    case 0x00281051: { long v[7]; int n = 0; GetElementInts(v, n); if (n) m_WindowWidth = static_cast<int>(v[0]); break; }
    case 0x00281052: firstReal(m_RescaleIntercept); break;
    case 0x00281053: firstReal(m_RescaleSlope); break;
    case 0x00281101: case 0x00281102: case 0x00281103:
    case 0x00281111: case 0x00281112: case 0x00281113:
    case 0x00281201: case 0x00281202: case 0x00281203:
    case 0x00281211: case 0x00281212: case 0x00281213:
        DoPaletteElement(h);
        break;
    // Makes TakePixelData accept the value as wavelet data even though the transfer syntax is not
    // one of the native ones.
    case 0x00296608: m_WaveletMarker = text == "RI_WAVELET"; break;
    case 0x00540021: m_EnergyWindows = U16(h); break;
    case 0x00540061: m_RRIntervals = U16(h); break;
    case 0x00540071: m_TimeSlots = U16(h); break;
    case 0x00540200: firstReal(m_StartAngle); break;
    case 0x00540400: m_ImageID = text; break;
    // Each print sequence has a list of its own. TakeFilmBox reads the third as soon as it is
    // filled, and IsMyAuxStudy searches the fourth for the images a print refers to.
    case 0x21300010: ReadElements(m_PrintLists[0], h); break;
    case 0x21300015: ReadElements(m_PrintLists[1], h); break;
    case 0x21300030: ReadElements(m_PrintLists[2], h); TakeFilmBox(); break;
    case 0x21300040: ReadElements(m_PrintLists[3], h); break;
    case 0x21300080: ReadElements(m_PrintLists[4], h); break;
    case 0x7FE00001: m_ExtendedOffsets = ReadWords64(h); break;
    case 0x7FE00002: m_ExtendedLengths = ReadWords64(h); break;
    case 0x7FE00010: TakePixelData(h); break;
    case 0xFFFEE000: {
        if (!m_InFragments)
            break;
        // The first item of encapsulated pixel data is the offset table even when it is empty, so
        // it never counts as a fragment. Its entries have 32 bits: 40 bytes give ten offsets.
        if (m_FragmentItems++ == 0) {
            // The basic offset table.
            m_Fragments.clear();
            m_FragmentStartsJpeg.clear();
            m_OffsetTable.clear();
            const long back = std::ftell(m_Stream);
            const std::int64_t entries = h.length > 0 ? std::min<std::int64_t>(h.length / 4, kMaxStudyImages) : 0;
            if (entries > 0 && std::fseek(m_Stream, static_cast<long>(h.position), SEEK_SET) == 0) {
                std::vector<unsigned char> raw(static_cast<size_t>(entries) * 4);
                if (std::fread(raw.data(), 1, raw.size(), m_Stream) == raw.size())
                    for (std::int64_t k = 0; k < entries; ++k)
                        m_OffsetTable.push_back(std::uint32_t(raw[4 * k]) | std::uint32_t(raw[4 * k + 1]) << 8
                                                | std::uint32_t(raw[4 * k + 2]) << 16
                                                | std::uint32_t(raw[4 * k + 3]) << 24);
            }
            std::fseek(m_Stream, back, SEEK_SET);
            break;
        }
        // Pieces hold 32-bit offsets and lengths, so an item beyond that range is left out, as are
        // items past the limit of 1048576 fragments.
        if (h.length > INT32_MAX || h.position > INT32_MAX || m_Fragments.size() >= 1u << 20)
            break;
        m_Fragments.push_back({static_cast<std::int32_t>(h.position), static_cast<std::int32_t>(h.length)});
        // Whether the fragment starts a JPEG stream (or the codestream of a newer coding).
        bool jpeg = false;
        // Looks at up to eight bytes of the fragment, where FF D8 is the marker that opens a JPEG
        // stream, and returns to the place where the item walk goes on. An item shorter than two
        // bytes cannot be a start.
        if (h.length >= 2) {
            const long back = std::ftell(m_Stream);
            unsigned char head[8] = {};
            const size_t want = static_cast<size_t>(std::min<std::int64_t>(h.length, sizeof head));
            if (std::fseek(m_Stream, static_cast<long>(h.position), SEEK_SET) == 0
                && std::fread(head, 1, want, m_Stream) == want)
                jpeg = IsNewerCoding(m_PixelCoding) ? StartsCodestream(m_PixelCoding, head, want)
                                                      : head[0] == 0xFF && head[1] == 0xD8;
            std::fseek(m_Stream, back, SEEK_SET);
        }
        // Added in step with m_Fragments: BuildFrameTable uses the same index for both lists.
        m_FragmentStartsJpeg.push_back(jpeg);
        break;
    }
    // Still being in fragments when the data end means that this delimiter was missing, which
    // ReadDataSet reports as damage.
    case 0xFFFEE0DD: m_InFragments = false; break;
    default: break;
    }
}

void CDicomStdy::TakeFilmBox()
{
    // The list is flat, so film box elements are picked out by group 2010 wherever they were
    // nested; when one occurs twice, the later value stays.
    for (CDicomElement &e : m_PrintLists[2]) {
        if (e.GetGroup() != 0x2010)
            continue;
        const std::string v = TrimRight(e.GetValue().c_str());
        switch (e.GetElement()) {
        case 0x0010: {
            // Splits a display format such as STANDARD\2,3 into the text STANDARD and the numbers
            // 2 and 3; atoi stops at the comma by itself. Without a backslash all three are
            // cleared, and without a comma the second number is 0.
            const size_t slash = v.find('\\');
            if (slash == std::string::npos) {
                m_Header.m_strText1 = "";
                m_Header.m_nValue1 = m_Header.m_nValue2 = 0;
            } else {
                m_Header.m_strText1 = v.substr(0, slash).c_str();
                const std::string rest = v.substr(slash + 1);
                m_Header.m_nValue1 = std::atoi(rest.c_str());
                const size_t comma = rest.find(',');
                m_Header.m_nValue2 = comma == std::string::npos ? 0 : std::atoi(rest.c_str() + comma + 1);
            }
            break;
        }
        case 0x0040: m_Header.m_strText2 = v.c_str(); break;
        case 0x0050: m_Header.m_strText3 = v.c_str(); break;
        case 0x0060: m_Header.m_strText4 = v.c_str(); break;
        case 0x0100: m_Header.m_strText5 = v.c_str(); break;
        case 0x0110: m_Header.m_strText6 = v.c_str(); break;
        case 0x0140: m_Header.m_strText7 = v.c_str(); break;
        case 0x0130: m_Header.m_nValue3 = static_cast<std::int32_t>(e.GetNumber()); break;
        default: break;
        }
    }
}

// Decides from the length and the transfer syntax how the pixels are stored. Native data get an
// offset and a length. Encapsulated data start a fragment run, which the following items fill
// through TakeElement.
void CDicomStdy::TakePixelData(const DicomElementHeader &h)
{
    const std::string &ts = m_TransferSyntax;
    // Clears what an earlier pixel data element may have left, and the zero item count makes the
    // next item the offset table.
    auto startFragments = [&](PixelCoding coding) {
        m_PixelCoding = coding;
        m_InFragments = true;
        m_FragmentItems = 0;
        m_Fragments.clear();
        m_FragmentStartsJpeg.clear();
        m_OffsetTable.clear();
    };
    const bool encapsulated = h.length < 0;
    // A deflated data set that stops inflating: nothing after its pixel data
    // is read, and their loads fail with the reason.
    if (!m_InflateError.empty())
        m_Unreadable = true;
    if (encapsulated) {
        if (FrameDecoderCoding(ts) != kCodingNone) startFragments(FrameDecoderCoding(ts));
        else {
            // A coding no decoder here knows (multi-component JPEG 2000, MPEG): its
            // items are walked (a cut file is seen) but not decoded.
            startFragments(kCodingNone);
            m_PixelDataOffset = m_PixelDataLength = 0;
            m_UndecodablePixels = true;
        }
        return;
    }
    const bool native = ts.empty() || ts == kImplicitLE || ts == kExplicitLE || ts == kExplicitBE || ts == kDeflated;
    // Refused are values under 101 bytes, a defined length under a syntax that is not native
    // (unless marked as wavelet), and places beyond 32 bits, since the image objects receive
    // offsets as int. The coding kCodingNone then makes InitImage throw.
    if (h.length < 101 || (!native && !m_WaveletMarker) || h.position > INT32_MAX || h.length > INT32_MAX) {
        m_PixelCoding = kCodingNone;
        m_PixelDataOffset = m_PixelDataLength = 0;
        return;
    }
    m_PixelDataOffset = h.position;
    m_PixelDataLength = h.length;
    if (m_WaveletMarker) {
        m_PixelCoding = kCodingWavelet;
        // The whole value becomes one fragment, the shape that BuildFrameTable works on.
        m_Fragments.assign(1, {static_cast<std::int32_t>(h.position), static_cast<std::int32_t>(h.length)});
        m_FragmentStartsJpeg.assign(1, false);
    } else {
        m_PixelCoding = kCodingNative;
    }
}

// Sorts the fragments into frames, so that m_FrameTable[f] lists the pieces of frame f in file
// order. The newer codings use BuildStrictFrameTable and keep its problem text for the images. For
// the others four rules are tried in turn, and the first that fits decides.
void CDicomStdy::BuildFrameTable()
{
    // The read-ahead object was made from the old table, so it goes together with it;
    // InitImageFrom makes a new one.
    m_FramesAhead.reset();
    m_FrameTable.clear();
    m_FrameTableProblem.clear();
    if (IsNewerCoding(m_PixelCoding)) {
        const EncapsulatedPixelData data{m_Fragments, m_FragmentStartsJpeg, m_OffsetTable, m_ExtendedOffsets,
                                         m_ExtendedLengths};
        m_FrameTableProblem = BuildStrictFrameTable(data, std::max(1, m_NumberOfFrames), m_FrameTable);
        return;
    }
    if (m_Fragments.empty())
        return;
    const int count = static_cast<int>(m_Fragments.size());
    // The header's count has priority, then the number of offsets, then the number of JPEG starts
    // (at least one), and last the number of fragments.
    int frames = m_NumberOfFrames;
    if (frames <= 0) {
        if (!m_OffsetTable.empty())
            frames = static_cast<int>(m_OffsetTable.size());
        else if (m_PixelCoding == kCodingJPEG || m_PixelCoding == kCodingLossless)
            frames = std::max<int>(1, static_cast<int>(std::count(m_FragmentStartsJpeg.begin(),
                                                                   m_FragmentStartsJpeg.end(), true)));
        else
            frames = count;
    }
    // 1. The basic offset table: offsets from the first fragment's item header.
    if (static_cast<int>(m_OffsetTable.size()) == frames && m_OffsetTable[0] == 0
        && std::is_sorted(m_OffsetTable.begin(), m_OffsetTable.end())) {
        // Offsets in the table count from the first fragment's 8-byte item header. With pieces at
        // 5008 and 6016 the base is 5000, and the second piece lies at 6016 - 8 - 5000 = 1008; a
        // table of 0 and 1008 thus puts it into frame 1.
        const std::int64_t base = static_cast<std::int64_t>(m_Fragments[0].offset) - 8;
        m_FrameTable.assign(static_cast<size_t>(frames), {});
        int frame = 0;
        for (const Piece &p : m_Fragments) {
            const std::int64_t at = static_cast<std::int64_t>(p.offset) - 8 - base;
            while (frame + 1 < frames && at >= static_cast<std::int64_t>(m_OffsetTable[frame + 1]))
                ++frame;
            m_FrameTable[frame].push_back(p);
        }
        // A frame left without a piece shows that the offsets do not match the fragments, so the
        // attempt is thrown away and the next rule tried.
        if (std::none_of(m_FrameTable.begin(), m_FrameTable.end(), [](const auto &f) { return f.empty(); }))
            return;
        m_FrameTable.clear();
    }
    // 2. One fragment per frame.
    if (count == frames) {
        for (const Piece &p : m_Fragments)
            m_FrameTable.push_back({p});
        return;
    }
    // 3. A frame starts at each fragment that starts a JPEG stream.
    const bool jpegStarts = m_FragmentStartsJpeg[0]
                            && std::count(m_FragmentStartsJpeg.begin(), m_FragmentStartsJpeg.end(), true) == frames;
    if (jpegStarts) {
        // Since jpegStarts includes the first fragment, a frame exists before back() is used.
        // Starts at pieces 0 and 2 of five give frames of two and three pieces.
        for (int i = 0; i < count; ++i) {
            if (m_FragmentStartsJpeg[i])
                m_FrameTable.emplace_back();
            m_FrameTable.back().push_back(m_Fragments[i]);
        }
        return;
    }
    // 4. One frame takes them all.
    m_FrameTable.assign(1, m_Fragments);
}

// Turns the collected fields into frame size, image count and slots, and returns 0 or, for a study
// that cannot be shown, 5. It runs after the last element because its decisions combine several of
// them.
std::int16_t CDicomStdy::Derive()
{
    // With both sizes below 50 and m_ImageDimensions above it, the image is taken as square: 256
    // gives 256 x 256.
    if (m_Rows < 50 && m_Columns < 50 && m_ImageDimensions > 50)
        m_Rows = m_Columns = m_ImageDimensions;
    if (m_SamplesPerPixel != 3)
        m_SamplesPerPixel = 1;
    // Three samples are colour whatever the interpretation says (YBR_FULL and
    // the like are shown as their bytes, as YBR_FULL_422 always was).
    if (m_SamplesPerPixel == 3 && m_Photometric != 2)
        m_Photometric = 2;
    // The cast comes first so that the product is formed in 64 bits. 512 x 512 at 16 bits and one
    // sample gives 524288 bytes.
    m_FrameSize = static_cast<long long>(m_Rows) * m_Columns * m_BitsAllocated / 8 * m_SamplesPerPixel;
    std::int16_t result = 0;
    const bool coded = IsCodedPixels(m_PixelCoding);
    // Has to come before the count below, which for coded pixels is the size of the frame table.
    if (coded)
        BuildFrameTable();
    // A stored print has no images of its own and still ends with result 0; its images arrive as
    // further files through IsMyAuxStudy.
    if (m_SOPClassUID == kStoredPrintClass) {
        m_NumberOfFrames = m_ImagesPerSlot = 0;
        m_NumIntervals = 0;
    } else if (m_FrameSize >= 1) {
        // For native data without a frame count the size decides, rounded down: 1050000 bytes at
        // 524288 a frame give 2 images.
        long long images;
        if (coded)
            images = static_cast<long long>(m_FrameTable.size());
        else if (m_UndecodablePixels)
            images = std::max(1, m_NumberOfFrames);
        else if (m_NumberOfFrames > 0 && m_PixelCoding == kCodingNative)
            // Frames the pixel data lack fail when their image is loaded.
            images = m_NumberOfFrames;
        else
            images = m_PixelDataLength / m_FrameSize;
        if (images == 0 && (m_PixelCoding == kCodingJPEG || m_PixelCoding == kCodingWavelet))
            images = 1;
        // Frames are spread over the slots, so 480 frames in 16 slots make 30 images per slot. A
        // remainder is dropped, and fewer frames than slots leave 0 images, which makes the study
        // unusable.
        const int slots = std::max(1, std::max(m_RRIntervals, m_TimeSlots));
        m_NumIntervals = slots;
        images /= slots;
        m_ImagesPerSlot = static_cast<int>(std::min<long long>(images, kMaxStudyImages));
        if (m_ImagesPerSlot < 1)
            result = 5;
    } else {
        m_ImagesPerSlot = 0;
        result = 5;
    }
    // Sizes no reader can handle make the file unusable rather than a trap later.
    if (result == 0 && m_SOPClassUID != kStoredPrintClass
        && ((m_BitsAllocated != 8 && m_BitsAllocated != 16 && m_BitsAllocated != 32) || m_FrameSize > INT32_MAX
            || static_cast<long long>(m_ImagesPerSlot) * GetNumTimeSlots() > kMaxStudyImages))
        result = 5;
    // The order of colour planes means nothing for a single sample.
    if (m_SamplesPerPixel == 1)
        m_PlanarConfig = 0;
    // With several slots the header's rescaling is dropped, so InitImageFrom hands out slope 1 and
    // intercept 0.
    if (GetNumTimeSlots() > 1) {
        m_RescaleSlope = 1.0;
        m_RescaleIntercept = 0;
    }
    m_Tomographic = m_ImageType.find("TOMO") != std::string::npos || m_ImageType.find("tomo") != std::string::npos;
    m_Reconstructed =
        m_ImageType.find("RECON") != std::string::npos || m_ImageType.find("recon") != std::string::npos;
    return result;
}

// ---- what the study reports

int CDicomStdy::GetNumTimeSlots()
{
    // The larger of the two counts is used, not their product: 1 R-R interval and 16 time slots
    // give 16. Missing counts give 1, so callers can multiply by the result.
    const int slots = std::max(m_RRIntervals, m_TimeSlots);
    return slots < 2 ? 1 : slots;
}

bool CDicomStdy::IsUsableStudy()
{
    // A stored print is of use once at least one image file has joined it; its own file is the
    // first of the list.
    return !(IEquals(m_Modality, "STORED_PRINT") && (!m_Files || m_Files->GetSize() < 2));
}

// Allows for rounding in the header: 179.5 still counts as a half turn, 179 does not.
bool CDicomStdy::IsArc180() { return std::fabs(m_ScanArc - 180.0) < 1.0; }

// Returns 1 for head first, 2 for feet first and 0 when unknown. Without a listed position code,
// the first H or F in the patient orientation decides, so A\F gives 2.
int CDicomStdy::GetPatientPosition()
{
    for (const char *p : {"HFP", "HFS", "HFDR", "HFDL"})
        if (IEquals(m_PatientPosition, p))
            return 1;
    for (const char *p : {"FFP", "FFS", "FFDR", "FFDL"})
        if (IEquals(m_PatientPosition, p))
            return 2;
    for (char c : m_PatientOrientation) {
        if (c == 'H' || c == 'h')
            return 1;
        if (c == 'F' || c == 'f')
            return 2;
    }
    return 0;
}

void CDicomStdy::GetPixelSize(float *x, float *y)
{
    float px = 0, py = 0;
    // Both spacings have to be positive to be used, so x and y never come from different elements.
    // With neither source the size is 0, meaning unknown.
    if (m_ColumnSpacing > 0 && m_RowSpacing > 0) {
        px = static_cast<float>(m_ColumnSpacing);
        py = static_cast<float>(m_RowSpacing);
    } else if (m_ImagerPixelSpacing > 0) {
        px = py = static_cast<float>(m_ImagerPixelSpacing);
    }
    if (x) *x = px;
    if (y) *y = py;
}

float CDicomStdy::GetSliceThickness()
{
    // The result is in pixels, not millimetres: a slice of 5 mm with columns 2.5 mm apart gives 2.
    // Without usable values a slice counts as one pixel thick.
    if (m_SliceThickness > 0.01 && m_ColumnSpacing > 0.01)
        return static_cast<float>(m_SliceThickness / m_ColumnSpacing);
    return 1.0f;
}

// Fills m_Info once and again when the number of files has changed or a join has cleared its valid
// mark. A caller may pass null just to bring m_Info up to date, as InitImage does.
std::int16_t CDicomStdy::GetStdyInfo(StudyInfo *out)
{
    StudyInfo &info = m_Info;
    const int files = m_Files ? static_cast<int>(m_Files->GetSize()) : m_NumSourceFiles;
    if (!info.valid || info.numFiles != files) {
        CPtStdy::GetStdyInfo(&info);
        SetInfoText(info.typeName, kTypeName);
        SetInfoText(info.typeCode, kTypeCode);
        // DICOM separates the parts of a name with '^', shown here as spaces. Text already present
        // in m_Info is kept.
        if (!info.patientName[0]) {
            std::string name = m_PatientName;
            std::replace(name.begin(), name.end(), '^', ' ');
            SetInfoText(info.patientName, name.c_str());
        }
        if (!info.patientId[0])
            SetInfoText(info.patientId, m_PatientID.c_str());
        if (!info.description[0]) {
            // Joins the distinct, non-empty texts, comparing without regard to case: series
            // "Bone", body part "BONE" and modality "NM" give "Bone:NM". IsMyAuxStudy compares the
            // finished description, so a change to this list also changes which files are joined.
            std::vector<std::string> parts;
            for (const std::string *t : {&m_SeriesDescription, &m_NMSeriesType, &m_BodyPart, &m_Modality,
                                         &m_StudyDescription, &m_StudyID, &m_ImageID, &m_PatientOrientation}) {
                std::string c = *t;
                CompactSpaces(c);
                if (c.empty())
                    continue;
                if (std::none_of(parts.begin(), parts.end(), [&](const std::string &p) { return IEquals(p, c.c_str()); }))
                    parts.push_back(c);
            }
            std::string joined;
            for (const auto &p : parts)
                joined += (joined.empty() ? "" : ":") + p;
            SetInfoText(info.description, joined.c_str());
        }
        if (!info.patientName[0])
            SetInfoText(info.patientName, "N/A");
        if (!info.description[0]) {
            char d[64];
            std::snprintf(d, sizeof d, "%5d x%5d x%2d%s", m_Columns, m_Rows, m_BitsAllocated,
                          m_Photometric == 2 ? "-RGB" : m_Photometric == 3 ? "-PAL" : "");
            SetInfoText(info.description, d);
        }
        SetInfoText(info.date, Cut(m_StudyDate, 32).c_str());
        if (!m_Manufacturer.empty())
            SetInfoText(info.formatText, m_Manufacturer.c_str());
        if (!m_Institution.empty())
            SetInfoText(info.formatText2, (m_Institution + m_ImageType).c_str());
        float x = 0, y = 0;
        GetPixelSize(&x, &y);
        char text[64];
        if (x > 0 && x == y) {
            std::snprintf(text, sizeof text, "Pix size: %smm", FormatFixed(x, 1).c_str());
            SetInfoText(info.notes, text);
        } else if (x > 0 && y > 0) {
            std::snprintf(text, sizeof text, "Pix size: %s x %smm", FormatFixed(x, 1).c_str(), FormatFixed(y, 1).c_str());
            SetInfoText(info.notes, text);
        } else if (!m_InstitutionAddress.empty()) {
            SetInfoText(info.notes, m_InstitutionAddress.c_str());
        }
        info.width = m_Columns;
        info.height = m_Rows;
        info.bitsPerPixel = m_BitsAllocated;
        info.numImages = m_ImagesPerSlot;
        if (m_Images && m_Images->GetSize() > 0)
            info.floatPixels = m_Images->GetAt(0)->IsFloat() ? 1 : 0;
        // A joined series has one image per file, so the file count replaces the frame count.
        if (files > 1)
            info.numImages = files;
        // The first file of a stored print is the print object itself and carries no image, hence
        // one less.
        if (m_ImagesPerSlot == 0 && IEquals(m_Modality, "STORED_PRINT"))
            info.numImages = std::max(0, files - 1);
        if (m_PixelCoding != kCodingNone && m_PixelCoding != kCodingNative) {
            info.compressed = 1;
            info.compressionRatio = 0;
            std::string ratio = "unknown factor";
            // The ratio is an estimate from the first non-empty fragment: a frame of 524288 bytes
            // and a fragment of 65536 give "8.0:1". Without such a fragment the text says the
            // factor is unknown.
            for (const Piece &p : m_Fragments) {
                if (p.length > 0) {
                    info.compressionRatio = static_cast<float>(static_cast<double>(m_FrameSize) / p.length);
                    std::snprintf(text, sizeof text, "%s:1", FormatFixed(info.compressionRatio, 1).c_str());
                    ratio = text;
                    break;
                }
            }
            const char *kind = m_PixelCoding == kCodingJPEG       ? "JPEG "
                               : m_PixelCoding == kCodingLossless ? "JPEG LL "
                               : m_PixelCoding == kCodingRLE      ? "RLE "
                               : m_PixelCoding == kCodingJpegLs   ? "JPEG-LS "
                               : m_PixelCoding == kCodingJpeg2000 ? "JPEG 2000 "
                               : m_PixelCoding == kCodingHtj2k    ? "HTJ2K "
                               : m_PixelCoding == kCodingJpegXl   ? "JPEG XL "
                                                                  : "Wavelet ";
            SetInfoText(info.formatText, (kind + ratio).c_str());
            // The newer codings' syntaxes that allow loss: near-lossless JPEG-LS,
            // JPEG 2000, HTJ2K and JPEG XL, and JPEG recompressed as JPEG XL.
            const std::string &ts = m_TransferSyntax;
            const bool lossySyntax = ts == "1.2.840.10008.1.2.4.81" || ts == "1.2.840.10008.1.2.4.91"
                                     || ts == "1.2.840.10008.1.2.4.203" || ts == "1.2.840.10008.1.2.4.111"
                                     || ts == "1.2.840.10008.1.2.4.112";
            info.lossy = m_PixelCoding == kCodingJPEG || m_PixelCoding == kCodingWavelet
                         || (IsNewerCoding(m_PixelCoding) && lossySyntax);
        }
        info.valid = 1;
        for (char *t : {info.typeName, info.typeCode, info.patientName, info.patientId, info.acquisition, info.date,
                        info.formatText, info.formatText2, info.notes})
            CompactSpaces(t);
        CompactSpaces(info.description);
        CompactSpaces(info.fileName);
        CompactSpaces(info.folder);
    }
    // The caller may have passed m_Info itself, which needs no copy.
    if (out && out != &info)
        *out = info;
    return 0;
}

// ---- images

CDicomStdy *CDicomStdy::StudyOfFile(CFDS *file)
{
    // A null file, a null owner and this study as owner all lead to this study. Another owner has
    // to be a CDicomStdy, or the call throws.
    if (file && file->m_Owner && file->m_Owner != this) {
        if (auto *aux = dynamic_cast<CDicomStdy *>(file->m_Owner))
            return aux;
        ThrowBrondiException("CDicomStdy::InitImage", __LINE__, "Aux file not valid study", "Sanity check");
    }
    return this;
}

// Runs on the study that holds the file, which in a joined series may differ from the one that was
// asked. The index is the image's number in the joined study, while imageInFile counts within this
// file's own pixel data.
void CDicomStdy::InitImageFrom(CImageDicom &image, int index, CFDS *file, int imageInFile)
{
    const int slots = GetNumTimeSlots();
    const bool coded = IsCodedPixels(m_PixelCoding);
    // Frame f of image i is data-set frame f x images-per-slot + i.
    const long long offset = m_PixelDataOffset + static_cast<long long>(imageInFile) * m_FrameSize;
    // The distance in bytes from an image in one slot to the same image in the next: 30 images of
    // 8192 bytes give 245760. With a single slot there is nothing to step over.
    const long long stride = slots < 2 ? 0 : m_FrameSize * m_ImagesPerSlot;
    image.ICImageDicom(index, file, m_Columns, m_Rows, m_BitsAllocated, m_BigEndian ? 1 : 0, m_PixelCoding,
                       coded ? 0 : static_cast<int>(offset), coded ? 0 : static_cast<int>(m_FrameSize),
                       static_cast<int>(stride), slots, m_RescaleIntercept, m_RescaleSlope, m_SamplesPerPixel,
                       m_Palette.get(), m_PixelRepresentation, m_PlanarConfig == 1);
    // Derive trusts the header's frame count, so a frame may lie beyond the data; the end given
    // here is what a load can be checked against.
    if (!coded)
        image.SetDataEnd(m_PixelDataOffset + m_PixelDataLength);
    image.SetInflatedDataSet(m_InflatedData);
    if (coded) {
        image.SetJpegColours(m_JpegColours);
        std::vector<CImageDicom::Fragments> frames;
        for (int t = 0; t < slots; ++t) {
            // Slot 2 of a study with 30 images per slot finds image 4 at frame 2 x 30 + 4 = 64. A
            // frame missing from the table gets an empty list, so the slots keep their places.
            const size_t f = static_cast<size_t>(t) * m_ImagesPerSlot + imageInFile;
            frames.push_back(f < m_FrameTable.size() ? m_FrameTable[f] : CImageDicom::Fragments{});
        }
        image.SetCodedFrames(std::move(frames));
        std::vector<int> numbers;
        for (int t = 0; t < slots; ++t)
            numbers.push_back(t * m_ImagesPerSlot + imageInFile);
        image.SetFrameNames(std::move(numbers), m_FrameTableProblem);
        // Made for the first coded image and then shared by the later ones of this study.
        if (!m_FramesAhead)
            m_FramesAhead = std::make_shared<FramesAhead>(m_FrameTable);
        image.SetFramesAhead(m_FramesAhead);
    }
}

// Makes the reader object for image n and hands its ownership to the caller. An n outside the
// range gives 1 and a null pointer, while a study that cannot deliver images throws.
std::int16_t CDicomStdy::InitImage(int n, CImage **out)
{
    const char *context = "CDicomStdy::InitImage";
    if (!out)
        ThrowBrondiException(context, __LINE__, "No place for the image object.", "Parameter check");
    *out = nullptr;
    GetStdyInfo(nullptr);
    if (n < 0 || n >= m_Info.numImages)
        return 1;
    // With several files the coding is not tested here, since a stored print has none of its own;
    // the study holding the chosen file is tested below.
    if (m_PixelCoding == kCodingNone && !(m_Files && m_Files->GetSize() > 1))
        ThrowBrondiException(context, __LINE__, "Unknown image coding", "Not all syntaxes are supported");
    if (!m_Files || m_Files->GetSize() == 0)
        ThrowBrondiException(context, __LINE__, "Study has no file list", "Sanity Check");
    // Held by a unique_ptr until the end, because several steps below can throw.
    auto image = std::make_unique<CImageDicom>();
    if (m_Files->GetSize() == 1) {
        InitImageFrom(*image, n, m_Files->GetAt(0), n);
    } else {
        // A joined series or a stored print: one image per file.
        const int fileNumber = n + (IEquals(m_Modality, "STORED_PRINT") ? 1 : 0);
        // Image 0 of a print is file 1, as file 0 is the print object, so the shifted number needs
        // its own range check.
        if (fileNumber >= m_Files->GetSize())
            ThrowBrondiException(context, __LINE__, "Asked to create an image object for non existant image",
                                 "Sanity check");
        CFDS *file = m_Files->GetAt(fileNumber);
        CDicomStdy *holder = StudyOfFile(file);
        // A joined file may still have its header unread; GetHead reads it now or returns the kept
        // result.
        if (holder != this && holder->GetHead() != 0)
            ThrowBrondiException(context, __LINE__, "Aux file not valid study", "Sanity check");
        if (holder->m_PixelCoding == kCodingNone)
            ThrowBrondiException(context, __LINE__, "Unknown image coding", "Not all syntaxes are supported");
        // Each joined file contributes its first image, so the place within the file is 0 whatever
        // n is.
        holder->InitImageFrom(*image, n, file, 0);
    }
    *out = image.release();
    return 0;
}

// ---- joining files

double CDicomStdy::SliceKey(const double normal[3]) const
{
    // The position projected on the slice normal, which orders parallel slices: with normal (0, 0,
    // 1) the position (-120, -120, 35) gives 35.
    return normal[0] * m_ImagePosition[0] + normal[1] * m_ImagePosition[1] + normal[2] * m_ImagePosition[2];
}

// Tries to take another file into this study. On true, the candidate study belongs to a new entry
// in m_Files and the caller's entry has lost its owner and become kind 5. On false, the entry and
// both file lists are left as they were.
bool CDicomStdy::IsMyAuxStudy(CFDS *file)
{
    if (!file || file->m_Kind != 4)
        return false;
    if (!file->m_Owner)
        ThrowBrondiException("CDicomStdy::IsMyAuxStudy", __LINE__, "Null pt study during classification.",
                             "Sanity check");
    auto *candidate = dynamic_cast<CDicomStdy *>(file->m_Owner);
    if (!candidate || candidate == this)
        return false;
    StudyInfo mine, theirs;
    GetStdyInfo(&mine);
    candidate->GetStdyInfo(&theirs);
    // Joining counts one image per file, so multi-image studies, and candidates that have already
    // collected files, stay apart.
    if (theirs.numImages > 1 || m_ImagesPerSlot > 1)
        return false;
    const bool print = IEquals(m_Modality, "STORED_PRINT");
    if (!print) {
        // Each of these has to agree, as the joined files are shown as one series with one set of
        // sizes and descriptions.
        if (mine.width != theirs.width || mine.height != theirs.height
            || std::strcmp(mine.patientName, theirs.patientName) != 0
            || std::strcmp(mine.patientId, theirs.patientId) != 0
            || std::strcmp(mine.description, theirs.description) != 0
            || std::strcmp(mine.acquisition, theirs.acquisition) != 0
            || m_SeriesInstanceUID != candidate->m_SeriesInstanceUID || m_Photometric != candidate->m_Photometric
            || m_PlanarConfig != candidate->m_PlanarConfig || m_BitsAllocated != candidate->m_BitsAllocated
            || GetNumTimeSlots() != candidate->GetNumTimeSlots())
            return false;
    } else {
        // A print takes in hardcopy images alone, and of those just the ones its fourth list names
        // by SOP instance UID in (0008,1155).
        if (!IEquals(candidate->m_Modality, "HC"))
            return false;
        bool referenced = false;
        for (CDicomElement &e : m_PrintLists[3])
            if (e.GetGroup() == 0x0008 && e.GetElement() == 0x1155
                && TrimRight(e.GetValue().c_str()) == candidate->m_SOPInstanceUID)
                referenced = true;
        if (!referenced)
            return false;
    }
    // Called for its effect: m_Files has to exist before the entries are used below.
    GetFDSList();
    file->m_Kind = 5;
    // The candidate moves from the caller's entry to the copy, and the old pointer is cleared so
    // that two entries never own one study.
    CFDS *copy = new CFDS(*file);
    copy->m_Owner = candidate;
    file->m_Owner = nullptr;
    INT_PTR at = m_Files->GetSize();
    if (!print) {
        const double *r = candidate->m_ImageOrientation;
        // The cross product of the row and column directions: (1, 0, 0) and (0, 1, 0) give the
        // normal (0, 0, 1).
        const double normal[3] = {r[1] * r[5] - r[2] * r[4], r[2] * r[3] - r[0] * r[5], r[0] * r[4] - r[1] * r[3]};
        const double key = candidate->SliceKey(normal);
        // Finds the first entry that belongs behind the candidate; with none, the candidate goes
        // to the end. Keys 10, 20 and 30 and a candidate at 25 give place 2. Prints skip this and
        // keep the order in which their files are offered.
        for (INT_PTR i = 0; i < m_Files->GetSize(); ++i) {
            CDicomStdy *other = StudyOfFile(m_Files->GetAt(i));
            double theirs = other->SliceKey(normal), ours = key;
            // Two keys close to zero say nothing about the order, as when positions are absent, so
            // the slice locations are compared instead. Equal values are settled by the instance
            // number.
            if (std::fabs(ours) < 0.001 && std::fabs(theirs) < 0.001) {
                ours = candidate->m_SliceLocation;
                theirs = other->m_SliceLocation;
            }
            if (theirs > ours || (theirs == ours && other->m_InstanceNumber > candidate->m_InstanceNumber)) {
                at = i;
                break;
            }
        }
    }
    m_Files->InsertAt(at, copy);
    if (!m_Files->GetAt(0)->m_Owner)
        m_Files->GetAt(0)->m_Owner = this;
    // The candidate has become the first file, so it takes over kind 4, the former first one
    // becomes 5, and m_Path follows the new head of the list.
    if (at == 0) {
        copy->m_Kind = 4;
        if (m_Files->GetSize() > 1)
            m_Files->GetAt(1)->m_Kind = 5;
        m_Path = copy->m_Path.c_str();
    }
    // The candidate is now reached through this study's list, so its own list is freed.
    if (candidate->m_Files) {
        candidate->FreeFileList(candidate->m_Files);
        delete candidate->m_Files;
        candidate->m_Files = nullptr;
    }
    ++m_NumSourceFiles;
    // Makes the next GetStdyInfo rebuild its data with the new file counted.
    m_Info.valid = 0;
    return true;
}
