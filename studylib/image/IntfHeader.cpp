/*
 * Reads the text header of an Interfile image into an IntfHeader record and writes such headers
 * one key at a time. intf_open loads the file window by window, intf_get_key cuts one line into
 * key and value, and Parse::Apply stores the value in the record or in wider counts. After the
 * last line Parse::Finish derives image size, image count and data offset from those counts and
 * checks them against the data file. Scanner and parser share the global intf_state, so one header
 * can be parsed at a time. Failures are collected in a flag and reported when the parse is over.
 */
#include "IntfHeader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BrondiException.h"
#include "NumberText.h"

// Window, read position, current key and value, and section of the running parse. A second
// intf_open overwrites it all, so parses must not overlap, in threads or nested.
IntfReaderState intf_state;

namespace {
// Refill puts this after a last line that has no line end, so that the scan of its value stops
// there. Met while a key is being read, it ends the parse.
constexpr char kEndMarker = 0x16;

// Ties a spelling of a key to its number and value type. Several spellings may share a number, but
// they must then share the type too, because intf_key_type takes it from the first row with that
// number. Names must be lower case with single blanks, the form intf_get_key makes before it
// compares.
struct KeyRow {
    int key;
    IntfValueType type;
    const char *name;
};

// Searched from its second row; the first row is never matched.
const KeyRow kKeys[] = {
    {IK_UNDEFINED, INTF_NONE, "Undefined key"},
    {IK_INTERFILE, INTF_NONE, "interfile"},
    {IK_GENERAL_DATA, INTF_NONE, "general data"},
    {IK_GENERAL_IMAGE_DATA, INTF_NONE, "general image data"},
    {IK_STATIC_GENERAL, INTF_NONE, "static study (general)"},
    {IK_DYNAMIC_GENERAL, INTF_NONE, "dynamic study (general)"},
    {IK_GATED_GENERAL, INTF_NONE, "gated study (general)"},
    {IK_SPECT_GENERAL, INTF_NONE, "spect study (general)"},
    {IK_SPECT_ACQUIRED, INTF_NONE, "spect study (acquired data)"},
    {IK_SPECT_RECONSTRUCTED, INTF_NONE, "spect study (reconstructed data)"},
    {IK_END_OF_INTERFILE, INTF_NONE, "end of interfile"},
    {IK_STATIC_EACH_FRAME, INTF_NONE, "static study (each frame)"},
    {IK_MODALITY, INTF_TEXT, "imaging modality"},
    {IK_DATA_STARTING_BLOCK, INTF_INTEGER, "data starting block"},
    {IK_DATA_OFFSET_BYTES, INTF_INTEGER, "data offset in bytes"},
    {IK_MATRIX_X, INTF_INTEGER, "matrix size (x)"},
    {IK_MATRIX_X, INTF_INTEGER, "matrix size [1]"},
    {IK_MATRIX_X, INTF_INTEGER, "matrix size[1]"},
    {IK_MATRIX_Y, INTF_INTEGER, "matrix size (y)"},
    {IK_MATRIX_Y, INTF_INTEGER, "matrix size [2]"},
    {IK_MATRIX_Y, INTF_INTEGER, "matrix size[2]"},
    {IK_BYTES_PER_PIXEL, INTF_INTEGER, "number of bytes per pixel"},
    {IK_ENERGY_WINDOWS, INTF_INTEGER, "number of windows"},
    {IK_ENERGY_WINDOWS, INTF_INTEGER, "number of energy windows"},
    {IK_IMAGES_PER_WINDOW, INTF_INTEGER, "number of images/window"},
    {IK_IMAGES_PER_WINDOW, INTF_INTEGER, "number of images/energy window"},
    {IK_IMAGES_PER_WINDOW, INTF_INTEGER, "number of images in window"},
    {IK_TIME_WINDOWS, INTF_INTEGER, "number of time windows"},
    {IK_TOTAL_IMAGES, INTF_INTEGER, "total number of images"},
    {IK_TOTAL_IMAGES, INTF_INTEGER, "total number of images in study"},
    {IK_IMAGE_NUMBER, INTF_INTEGER, "image number"},
    {IK_PROJECTIONS, INTF_INTEGER, "number of projections"},
    {IK_SLICES, INTF_INTEGER, "number of slices"},
    {IK_DETECTOR_HEADS, INTF_INTEGER, "number of detector heads"},
    {IK_MAX_PIXEL_COUNT, INTF_INTEGER, "maximum pixel count"},
    {IK_MAX_PIXEL_COUNT, INTF_INTEGER, "maximum pixel count in group"},
    {IK_CYCLES_OBSERVED, INTF_INTEGER, "number of cardiac cycles (observed)"},
    {IK_CYCLES_ACQUIRED, INTF_INTEGER, "number of cardiac cycles (acquired)"},
    {IK_FIRST_ANGLE, INTF_INTEGER, "first projection angle in data set"},
    {IK_START_ANGLE, INTF_INTEGER, "start angle"},
    {IK_EXTENT_OF_ROTATION, INTF_INTEGER, "extent of rotation"},
    {IK_ZERO_AT_BOTTOM, INTF_INTEGER, "zero at bottom"},
    {IK_TOTAL_COUNTS, INTF_INTEGER, "total counts"},
    {IK_BYTE_ORDER, INTF_TEXT, "imagedata byte order"},
    {IK_DATA_FILE, INTF_TEXT, "name of data file"},
    {IK_DATA_COMPRESSION, INTF_TEXT, "data compression"},
    {IK_DATA_ENCODE, INTF_TEXT, "data encode"},
    {IK_NUMBER_FORMAT, INTF_TEXT, "number format"},
    {IK_TYPE_OF_DATA, INTF_TEXT, "type of data"},
    {IK_PROCESS_STATUS, INTF_TEXT, "process status"},
    {IK_SLICE_ORIENTATION, INTF_TEXT, "slice orientation"},
    {IK_OBLIQUE_RECON, INTF_TEXT, "oblique reconstruction"},
    {IK_PATIENT_NAME, INTF_TEXT, "patient name"},
    {IK_PATIENT_ID, INTF_TEXT, "patient id"},
    {IK_PATIENT_SEX, INTF_TEXT, "patient sex"},
    {IK_STUDY_ID, INTF_TEXT, "study id"},
    {IK_DATA_DESCRIPTION, INTF_TEXT, "data description"},
    {IK_EXAM_TYPE, INTF_TEXT, "exam type"},
    {IK_ORGAN, INTF_TEXT, "organ"},
    {IK_PATIENT_DOB, INTF_TEXT, "patient dob"},
    {IK_STUDY_DATE, INTF_TEXT, "study date"},
    {IK_PATIENT_ORIENTATION, INTF_TEXT, "patient orientation"},
    {IK_PATIENT_ROTATION, INTF_TEXT, "patient rotation"},
    {IK_ROTATION_DIRECTION, INTF_TEXT, "direction of rotation"},
    {IK_ACQUISITION_MODE, INTF_TEXT, "acquisition mode"},
    {IK_ORBIT, INTF_TEXT, "orbit"},
    {IK_IGNORED_TEXT, INTF_TEXT, "originating system"},
    {IK_IGNORED_TEXT, INTF_TEXT, "date of keys"},
    {IK_IGNORED_TEXT, INTF_TEXT, "conversion program"},
    {IK_IGNORED_TEXT, INTF_TEXT, "program author"},
    {IK_IGNORED_TEXT, INTF_TEXT, "program version"},
    {IK_IGNORED_TEXT, INTF_TEXT, "original institution"},
    {IK_IGNORED_TEXT, INTF_TEXT, "study time"},
    {IK_IGNORED_TEXT, INTF_TEXT, "program date"},
    {IK_IGNORED_TEXT, INTF_TEXT, "label"},
    {IK_VERSION_OF_KEYS, INTF_REAL, "version of keys"},
    {IK_CENTRE_OF_ROTATION, INTF_REAL, "center_of_rotation"},
    {IK_CENTRE_OF_ROTATION, INTF_REAL, "centre_of_rotation"},
    {IK_CENTRE_OF_ROTATION, INTF_REAL, "center of rotation"},
    {IK_X_OFFSET, INTF_REAL, "x_offset"},
    {IK_Y_OFFSET, INTF_REAL, "y_offset"},
    {IK_PIXEL_SIZE_X, INTF_REAL, "scaling factor (mm/pixel) [1]"},
    {IK_PIXEL_SIZE_X, INTF_REAL, "x scaling factor (mm/pixel)"},
    {IK_PIXEL_SIZE_Y, INTF_REAL, "scaling factor (mm/pixel) [2]"},
    {IK_PIXEL_SIZE_Y, INTF_REAL, "y scaling factor (mm/pixel)"},
    {IK_FRAME_DURATION, INTF_REAL, "image duration (sec)"},
    {IK_FRAME_DURATION, INTF_REAL, "time per projection (sec)"},
    {IK_STUDY_DURATION, INTF_REAL, "study duration (elapsed) sec"},
    {IK_IMAGE_START_TIME, INTF_REAL, "image start time"},
    {IK_RI_SLOPE, INTF_REAL, "_ri_slope"},
    {IK_RI_INTERCEPT, INTF_REAL, "_ri_intercept"},
    {0, INTF_NONE, nullptr},
};

// The message table ends with its empty entry; the accepted range follows it.
const char *const kMessages[] = {
    " 1.(main) can't open input image file",
    " 2.(DecodeCommand) - Invalid switch format.",
    " 3.(DecodeCommand) - Too many file names specified.",
    " 4.(DecodeCommand) - No filename specified.",
    " 5.(DecodeCommand) - Unknown switch specified.",
    " 6.(ImageOpen) - Error opening input image file.",
    " 7.(ImageOpen) - Error reading input file header.",
    " 8.(ImageOpen) - Bad file type specified in header.",
    " 9.(various) - Can't allocate a buffer (malloc/calloc)",
    "10.(get_image) - positioning or read error",
    "11.(get_image) - buffer allocation error (decompress).",
    "12.(get_image) - decompression error.",
    "13.(get_image) - error reading image.",
    "14.(put_image) - error writing image",
    "15.(comprs) - can only decompress Siemens files on a Vax.",
    "16.(Intf_Open) - not an Interfile.",
    "17.(Intf_Open) - no pixel size specified.",
    "18.(Intf_Open) - data file (separate header/data) specified does not exist.",
    "19.(Intf_Open) - Not a nucmed file.",
    "20.(Intf_Open) - Version of keys in file is unknown",
    "21.(Intf_Open)\t- Unknown type of data compression",
    "22.(Intf_Open) - Unknown type of data encoding",
    "23.(Intf_Open) - Unknown byte ordering scheme",
    "24.(Intf_Open) - Unprocessed key",
    "25.(*_Open) - Type of data is currently unsupported",
    "26.(Intf_Open) - This is probably not an Interfile file.",
    "27.(Intf_Open) - Multiple image sizes in one file not implemented.",
    "28.(Intf_Open) - Header is not consistent.",
    "29.(New*) - Can't create output file.",
    "30.(Intf_Open) - Unexpected key, or out of order",
    "31. Warning interfile has feature not possible in microDelta",
    "32. (CORCorrect - Center of rotation error > 10 pixels??",
    "33. (ICON_Open) - Invalid parameter cannot continue",
    "34. (get/put image) - File requested is not open.",
    "35. (intf_siem) - set Macintosh file/type creator failed.",
    "36. (NewInterfile) - Error creating interfile or writing keys.",
    "37. (NewICONfile) - Error creating ICON file or writing data elements.",
    "38. (?) - Sanity check failed.",
    "39. Feature not implemented yet.",
    "",
};

// Where the parse stands in the header, held as an int in intf_state.section. Parse::Section moves
// it; process status and oblique reconstruction depend on it.
enum Section { S_START, S_GENERAL, S_GENERAL_IMAGE, S_STATIC, S_DYNAMIC, S_GATED, S_SPECT, S_SPECT_ACQ, S_SPECT_RECON };
// Chooses whether Finish counts a tomographic study by its projections or by its slices.
enum Process { P_NONE, P_ACQUIRED, P_RECONSTRUCTED };

// The match is exact, so the key must already be folded and lower-cased. Null means an unknown
// key, whose line is skipped.
const KeyRow *FindKey(const char *key)
{
    for (const KeyRow *row = kKeys + 1; row->name; ++row)
        if (std::strcmp(row->name, key) == 0)
            return row;
    return nullptr;
}

// NUL counts as a line end, so zero padding in a header reads as empty lines. The two characters
// of a CR LF pair each count as well; the empty line between them is passed over as too short a
// key.
bool IsLineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// Leading and trailing white space removed, inner runs folded to one blank.
std::string Normalise(const char *text)
{
    std::string out;
    bool blank = false;
    for (const char *p = text; *p; ++p) {
        if (std::isspace(static_cast<unsigned char>(*p))) {
            // A blank is only remembered here and written before the next visible character.
            // Leading and trailing ones thus vanish: "  a \t b " becomes "a b".
            blank = !out.empty();
        } else {
            if (blank)
                out += ' ';
            blank = false;
            out += *p;
        }
    }
    return out;
}

// Normalised and lower-cased, so the literals it is compared with must be lower case with single
// blanks.
std::string Word(const char *text)
{
    std::string w = Normalise(text);
    for (char &c : w)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return w;
}

// Allocates with malloc because the record's texts are released with free. Null stands both for an
// empty text and for a failed allocation.
char *CopyText(const std::string &text)
{
    if (text.empty())
        return nullptr;
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A repeated key replaces the earlier text, and a blank value leaves the field null. The old
// pointer is freed first, so the field must come in either null or owned by malloc.
void SetText(char *&field, const char *value)
{
    std::free(field);
    field = CopyText(Normalise(value));
}

// Year, month and day from three runs of digits, each followed by one separator.
void ParseDate(const char *text, std::int16_t date[3])
{
    std::string t = Normalise(text);
    std::size_t p = 0;
    // -1 marks a part that was not read; its field in the record then keeps what it had.
    int parts[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (p >= t.size() || !std::isdigit(static_cast<unsigned char>(t[p])))
            break;
        long v = 0;
        while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) {
            // Holding the value at 32767 keeps long digit runs from overflowing and lets it fit
            // the 16-bit field.
            v = std::min(v * 10 + (t[p] - '0'), 32767L);
            ++p;
        }
        parts[i] = static_cast<int>(v);
        // Skips exactly one separator. In "1996: 3:25" the blank after the colon is not a digit,
        // so only the year is taken.
        ++p;
    }
    // Stored in reverse of the reading order: "1996:03:25" gives date[0] = 25, date[1] = 3 and
    // date[2] = 1996.
    if (parts[2] >= 0) date[0] = static_cast<std::int16_t>(parts[2]);
    if (parts[1] >= 0) date[1] = static_cast<std::int16_t>(parts[1]);
    if (parts[0] >= 0) date[2] = static_cast<std::int16_t>(parts[0]);
}

// Clears the field first, so an unrecognised modality leaves it empty rather than keeping an
// earlier one. Apart from "nucmed", which must match whole, only the beginning is compared: "ct
// scan" gives CT.
void SetModality(char modality[4], const char *value)
{
    std::string v = Word(value);
    std::memset(modality, 0, 4);
    if (v == "nucmed") {
        std::strcpy(modality, "NM");
        return;
    }
    static const char *const kTwo[][2] = {{"mr", "MR"}, {"ct", "CT"}, {"us", "US"}, {"pt", "PT"}};
    for (const auto &m : kTwo)
        if (v.size() >= 2 && v.compare(0, 2, m[0]) == 0) {
            std::strcpy(modality, m[1]);
            return;
        }
    // Needs its own test because the table compares two letters, and "pe" is not among them.
    if (v.size() >= 3 && v.compare(0, 3, "pet") == 0)
        std::strcpy(modality, "PT");
}

// Out-of-range values are held at the nearest limit instead of wrapping: 40000 becomes 32767.
std::int16_t Clamp16(long v) { return static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L)); }

std::int16_t Clamp16(std::int32_t v) { return Clamp16(static_cast<long>(v)); }

// The parse of one header: the record, the counts that make the image
// number, and whether an error was found.
struct Parse {
    IntfHeader *h;
    bool error = false;
    // Set by the end-of-interfile key; intf_open then reads no further lines.
    bool ended = false;
    // Once a read has brought nothing, Refill does not read the file again.
    bool eof = false;
    bool tooLong = false;
    int process = P_NONE;
    // Kept wider than the record's 16-bit fields until Finish has multiplied and checked them.
    // rawEnergyWindows stays as the header gave it, while energyWindows is raised to at least 1.
    long imagesPerWindow = 0, timeWindows = 0, totalImages = 0, maxImageNumber = 0, rawEnergyWindows = 0;
    // Tells a total that was given as 0 from one that was not given at all.
    bool totalGiven = false;
    // 64 bits, because a starting block is multiplied by 2048 before the range is checked in
    // Finish.
    long long dataOffset = 0;
    long columns = 0, rows = 0, bytesPerPixel = 0, energyWindows = 0;

    // The negated code makes intf_error return quietly, so the parse continues and the header can
    // still be accepted.
    void Warn(int code) { intf_error(-code, 0, nullptr); }
    // Only marks the header as bad. The remaining lines are still read, and intf_open returns -1
    // after Finish.
    void Fail() { error = true; }
    void Section(int key);
    void Apply(int key, const char *text, std::int32_t integer, float real);
    void DataFile(const char *raw);
    bool Refill();
    void Finish();
};

// Follows the section headings and checks them against the study kind, which the type-of-data key
// must therefore have set earlier. The state moves on even after a mismatch, so later keys are
// judged by the newest heading. A dynamic heading with another kind only warns, while static,
// gated and tomographic ones fail.
void Parse::Section(int key)
{
    int &state = intf_state.section;
    const char kind = h->studyKind;
    switch (key) {
    case IK_GENERAL_DATA:
        // Advances only from the start, so a repeated heading further down does not throw the
        // state back.
        if (state == S_START) state = S_GENERAL;
        break;
    case IK_GENERAL_IMAGE_DATA:
        if (state == S_GENERAL) state = S_GENERAL_IMAGE;
        break;
    case IK_STATIC_GENERAL:
        state = S_STATIC;
        if (kind != 'S') Fail();
        break;
    case IK_DYNAMIC_GENERAL:
        if (state != S_GENERAL_IMAGE) Warn(30);
        state = S_DYNAMIC;
        if (kind != 'D') Warn(28);
        break;
    case IK_GATED_GENERAL:
        state = S_GATED;
        if (kind != 'G') Fail();
        break;
    case IK_SPECT_GENERAL:
        if (state != S_GENERAL_IMAGE) Warn(28);
        state = S_SPECT;
        if (kind != 'T') Fail();
        break;
    case IK_SPECT_ACQUIRED:
        if (state != S_SPECT && state != S_SPECT_ACQ) Warn(28);
        state = S_SPECT_ACQ;
        // The heading alone settles how Finish counts the images; a process status line is not
        // required.
        process = P_ACQUIRED;
        break;
    case IK_SPECT_RECONSTRUCTED:
        if (state != S_SPECT && state != S_SPECT_RECON) Fail();
        state = S_SPECT_RECON;
        process = P_RECONSTRUCTED;
        break;
    default:
        break;
    }
}

// Opens the separate pixel file the header names. When neither path gives a regular file, the
// header fails. On success the record owns both the stream and a malloc copy of the path that
// worked.
void Parse::DataFile(const char *raw)
{
    // A repeated key drops the earlier data file. Path and stream may be the header's own, and
    // those must not be freed or closed here.
    if (h->dataPath && h->dataPath != h->headerPath)
        std::free(h->dataPath);
    if (h->dataFile && h->dataFile != h->headerFile)
        std::fclose(h->dataFile);
    h->dataPath = nullptr;
    h->dataFile = nullptr;
    // Both data fields stay null in this case, and Finish then fills them with the header's own
    // path and stream.
    if (std::strcmp(raw, h->headerPath) == 0)
        return;  // the pixels follow the header in its own file
    std::string name = Normalise(raw);
    if (name.empty()) {
        Fail();
        return;
    }
    // Beside the header first: a file of that name in the current folder must
    // not stand in for the study's own.
    std::string header = h->headerPath;
    // The other separators are tried only while none has been found, so a slash wins over a
    // backslash, bracket or colon.
    std::size_t cut = header.rfind('/');
    for (char sep : {'\\', ']', ':'})
        if (cut == std::string::npos)
            cut = header.rfind(sep);
    std::string tries[2];
    int count = 0;
    // For header "/d/s1.hdr" and name "s1.img" this tries "/d/s1.img", then "s1.img". An absolute
    // name is tried only as it stands.
    if (cut != std::string::npos && name[0] != '/')
        tries[count++] = header.substr(0, cut + 1) + name;
    tries[count++] = name;
    for (int i = 0; i < count; ++i) {
        if (std::FILE *f = std::fopen(tries[i].c_str(), "rb")) {
            struct stat st;
            // Opening can succeed on something that is not a regular file, such as a directory;
            // that is passed over and the next candidate tried.
            if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
                h->dataFile = f;
                h->dataPath = CopyText(tries[i]);
                if (!h->dataPath) {
                    std::fclose(f);
                    h->dataFile = nullptr;
                    break;
                }
                return;
            }
            std::fclose(f);
        }
    }
    Fail();  // error 18: the data file does not exist
}

// Stores one decoded value. Of integer and real only the one matching the key's type is filled,
// the other being 0; text is the value as read. Some keys use what earlier lines have set, so the
// order of lines in the header matters.
void Parse::Apply(int key, const char *text, std::int32_t integer, float real)
{
    IntfHeader &r = *h;
    // Only text keys get their lower-cased word here. Centre of rotation is a real key that also
    // accepts words, so its case makes its own.
    const std::string w = intf_key_type(key) == INTF_TEXT ? Word(text) : std::string();
    switch (key) {
    case IK_GENERAL_DATA: case IK_GENERAL_IMAGE_DATA: case IK_STATIC_GENERAL: case IK_DYNAMIC_GENERAL:
    case IK_GATED_GENERAL: case IK_SPECT_GENERAL: case IK_SPECT_ACQUIRED: case IK_SPECT_RECONSTRUCTED:
        Section(key);
        break;
    case IK_END_OF_INTERFILE: ended = true; break;
    case IK_MODALITY: SetModality(r.modality, text); break;
    // Block 2 gives offset 4096. This key and the byte offset write the same variable, so the
    // later line wins.
    case IK_DATA_STARTING_BLOCK: dataOffset = static_cast<long long>(integer) * 2048; break;
    case IK_DATA_OFFSET_BYTES: dataOffset = integer; break;
    case IK_MATRIX_X:
    case IK_MATRIX_Y: {
        long &size = key == IK_MATRIX_X ? columns : rows;
        // One image size holds for the whole file: a repeated equal size is accepted, a different
        // one fails, and a 0 is ignored.
        if (integer != 0 && size != 0 && size != integer)
            Fail();  // error 27
        else if (integer != 0)
            size = integer;
        break;
    }
    case IK_BYTES_PER_PIXEL: bytesPerPixel = integer; break;
    case IK_ENERGY_WINDOWS: energyWindows = rawEnergyWindows = integer; break;
    case IK_IMAGES_PER_WINDOW: imagesPerWindow = integer; break;
    case IK_TIME_WINDOWS: timeWindows = integer; break;
    case IK_TOTAL_IMAGES: totalImages = integer; totalGiven = true; break;
    // Image numbers may come in any order; the highest one serves as a lower bound for the count
    // in Finish.
    case IK_IMAGE_NUMBER: maxImageNumber = std::max<long>(maxImageNumber, integer); break;
    case IK_PROJECTIONS: r.projections = Clamp16(integer); break;
    case IK_SLICES: r.slices = Clamp16(integer); break;
    case IK_DETECTOR_HEADS: r.detectorHeads = Clamp16(integer); break;
    case IK_MAX_PIXEL_COUNT: r.maxPixelCount = integer; break;
    case IK_CYCLES_OBSERVED: r.cardiacCyclesObserved = integer; break;
    case IK_CYCLES_ACQUIRED: r.cardiacCyclesAcquired = integer; break;
    case IK_FIRST_ANGLE: r.firstProjectionAngle = Clamp16(integer); break;
    case IK_START_ANGLE: r.startAngle = Clamp16(integer); break;
    case IK_EXTENT_OF_ROTATION:
        // An extent given per head is multiplied up if the number of heads came earlier: 2 heads
        // with 90 give 180, 3 with 120 give 360. Any other extent becomes 360.
        if (integer == 180 || integer == 360)
            r.rotationExtent = static_cast<std::int16_t>(integer);
        else if (r.detectorHeads > 1 && (integer * r.detectorHeads == 180 || integer * r.detectorHeads == 360))
            r.rotationExtent = static_cast<std::int16_t>(integer * r.detectorHeads);
        else
            r.rotationExtent = 360;
        break;
    case IK_ZERO_AT_BOTTOM: r.zeroAtBottom = integer > 1 ? 1 : 0; break;
    case IK_BYTE_ORDER:
        // 1 is little-endian and 2 big-endian; 0 means the key was absent, which Finish turns into
        // 2.
        if (w == "bigendian") r.byteOrder = 2;
        else if (w == "littleendian") r.byteOrder = 1;
        else Fail();  // error 23
        break;
    case IK_DATA_FILE: DataFile(text); break;
    case IK_DATA_COMPRESSION:
        // A set compressed flag also switches off the file length check in Finish, since the
        // stored size then says nothing about the image count.
        if (w == "jpeg" || w == "jfif" || w == "jp12") r.compressed = 1, r.compressionKind = 1;
        else if (w == "wvlt" || w == "wave") r.compressed = 1, r.compressionKind = 2;
        else if (!(w == "no" || w == "none" || w.empty())) Fail();  // error 21
        break;
    case IK_DATA_ENCODE:
        if (!(w == "no" || w == "none" || w.empty())) Fail();  // error 22
        break;
    case IK_NUMBER_FORMAT:
        if (w == "unsigned integer") r.numberFormat = 0;
        else if (w == "signed integer") r.numberFormat = 1;
        else if (w == "float") r.numberFormat = 2;
        else Fail();  // error 25
        break;
    case IK_TYPE_OF_DATA:
        // An unknown type only warns and leaves studyKind as it was. "transverse" settles the
        // study kind and the view at once.
        if (w == "static" || w == "static study") r.studyKind = 'S';
        else if (w == "dynamic" || w == "dynamic study") r.studyKind = 'D';
        else if (w == "gated" || w == "gated study") r.studyKind = 'G';
        else if (w == "tomo" || w == "tomo study" || w == "tomographic" || w == "tomographic study") r.studyKind = 'T';
        else if (w == "transverse") r.studyKind = 'T', r.view = 2;
        else Warn(25);
        break;
    case IK_PROCESS_STATUS: {
        const int s = intf_state.section;
        // Outside the tomographic sections the status is ignored with a warning.
        if (s != S_SPECT && s != S_SPECT_ACQ && s != S_SPECT_RECON) {
            Warn(30);
            break;
        }
        // This also resets the view, so a slice orientation has an effect only when it comes after
        // this line.
        if (w == "acquired") process = P_ACQUIRED, r.acquiredData = 1, r.view = 1;
        else if (w == "reconstructed") process = P_RECONSTRUCTED, r.acquiredData = 0, r.view = 0;
        break;
    }
    case IK_SLICE_ORIENTATION:
        if (w == "transverse" || w == "transv") r.view = 2;
        else if (w == "oblique") r.view = 3;
        else if (w == "sagittal" || w == "sagit") r.view = 4;
        else if (w == "coronal" || w == "coron") r.view = 5;
        else if (w == "other") r.view = 0;
        break;
    case IK_OBLIQUE_RECON:
        if (w == "n" || w == "no" || intf_state.section != S_SPECT_RECON)
            break;
        // Turns the orientation read so far into its oblique counterpart: 2 becomes 3, 4 becomes
        // 6, 5 becomes 7, and the rest end as 3. The orientation line must come first.
        r.view = r.view == 2 ? 3 : r.view == 3 ? 3 : r.view == 4 ? 6 : r.view == 5 ? 7 : 3;
        break;
    case IK_PATIENT_NAME: SetText(r.patientName, text); break;
    case IK_PATIENT_ID: SetText(r.patientId, text); break;
    case IK_PATIENT_SEX: SetText(r.patientSex, text); break;
    case IK_STUDY_ID: SetText(r.studyId, text); break;
    case IK_DATA_DESCRIPTION: SetText(r.dataDescription, text); break;
    case IK_EXAM_TYPE: SetText(r.examType, text); break;
    case IK_ORGAN: SetText(r.organ, text); break;
    case IK_PATIENT_DOB: ParseDate(text, r.birthDate); break;
    case IK_STUDY_DATE: ParseDate(text, r.studyDate); break;
    case IK_PATIENT_ORIENTATION:
        // Everything but the two feet-in spellings, an empty value included, counts as 1.
        r.patientOrientation = (w == "feet in" || w == "feet_in") ? 2 : 1;
        break;
    case IK_PATIENT_ROTATION:
        if (w == "prone") r.patientRotation = 1;
        else if (w == "supine") r.patientRotation = 2;
        break;
    case IK_ROTATION_DIRECTION: r.rotationDirection = w == "ccw" ? 2 : 1; break;
    case IK_ACQUISITION_MODE:
        if (w == "stepped") r.acquisitionMode = 1;
        else if (w == "continuous") r.acquisitionMode = 2;
        else Warn(24);
        break;
    case IK_ORBIT:
        if (w == "circular") r.orbit = 1;
        else if (w == "non-circular") r.orbit = 2;
        break;
    case IK_VERSION_OF_KEYS:
        // The tolerance absorbs float rounding around 3.3, while 3.31 already warns. Another
        // version is still read.
        if (std::fabs(real - 3.3f) > 0.009f) Warn(20);
        break;
    case IK_CENTRE_OF_ROTATION: {
        std::string v = Word(text);
        // "corrected" stores 0, "single_value" leaves the centre unchanged, and other text stores
        // the number read from it, which is 0 if there was none.
        if (v == "for_every_angle") Warn(25);
        else if (v == "corrected") r.centreOfRotation = 0;
        else if (v != "single_value") r.centreOfRotation = real;
        break;
    }
    case IK_X_OFFSET:
        // Turns the offset into a column position, so pixel size and matrix size must come
        // earlier. With offset 8, pixel size 4 and 64 columns it is 8 / 4 + 32 = 34, which Finish
        // reduces to 2.
        if (std::fabs(real) > 0.001f && r.pixelSizeX > 0.001f)
            r.centreOfRotation = real / r.pixelSizeX + static_cast<float>(columns) / 2;
        break;
    case IK_PIXEL_SIZE_X: r.pixelSizeX = real; break;
    case IK_PIXEL_SIZE_Y: r.pixelSizeY = real; break;
    case IK_FRAME_DURATION: r.frameDuration = real; break;
    case IK_STUDY_DURATION: r.studyDuration = real; break;
    case IK_RI_SLOPE: r.rescaleSlope = real; break;
    case IK_RI_INTERCEPT: r.rescaleIntercept = real; break;
    default: break;  // recognised but ignored, or unknown
    }
}

// Moves the incomplete last line to the front and fills the rest of the
// window from the header file; false when the header has nothing left or
// the line does not fit the window.
bool Parse::Refill()
{
    char *win = intf_state.window;
    int valid = intf_state.valid;
    int lineStart = 0;
    // Called when the scanner ran out inside a line, so whatever follows the last line end is the
    // part to keep. If the window ends with a line end, nothing is kept.
    for (int i = valid - 1; i >= 0; --i)
        if (IsLineEnd(win[i])) {
            lineStart = i + 1;
            break;
        }
    const int kept = valid - lineStart;
    if (kept >= IntfReaderState::kWindowSize) {
        // No room is left to read the rest of the line. Finish turns the flag into a failure, so a
        // header cut off here is not taken as complete.
        tooLong = true;  // one line fills the whole window
        return false;
    }
    std::memmove(win, win + lineStart, static_cast<std::size_t>(kept));
    std::memset(win + kept, 0, static_cast<std::size_t>(IntfReaderState::kWindowSize - kept));
    std::size_t got = 0;
    if (!eof)
        got = std::fread(win + kept, 1, static_cast<std::size_t>(IntfReaderState::kWindowSize - kept), h->headerFile);
    // The kept line is scanned again from its first character, which is why the scanner need not
    // remember how far it got.
    intf_state.position = 0;
    intf_state.valid = kept + static_cast<int>(got);
    if (got == 0) {
        eof = true;
        if (kept == 0)
            return false;
        // kept is below the window size here, so the marker still fits.
        win[kept] = kEndMarker;
        intf_state.valid = kept + 1;
    }
    return true;
}

// Runs once after the last line. The order matters: the image size must be set before the centre
// of rotation and the length check use it, and the data file must be settled before its size is
// asked for.
void Parse::Finish()
{
    IntfHeader &r = *h;
    if (tooLong)
        Fail();  // error 38: a line longer than the reader's window
    // One given side makes a square image: 64 and 0 become 64 by 64. With both missing the sizes
    // stay 0 and fail below.
    if (columns == 0 || rows == 0)
        columns = rows = std::max(columns, rows);
    if (bytesPerPixel == 0) {
        bytesPerPixel = 1;
        Warn(16);
    }
    // Pixel sizes the image object cannot hold are refused with the sanity check.
    // (The sizes are checked before they are multiplied: huge ones would overflow.)
    const bool sizesFit = columns > 0 && rows > 0 && columns <= 32767 && rows <= 32767
                          && (bytesPerPixel == 1 || bytesPerPixel == 2 || bytesPerPixel == 4);
    // Needs 64 bits: 32767 x 32767 pixels of 4 bytes are 4294705156 bytes, beyond INT_MAX, whereas
    // the pixel count alone still fits 32 bits.
    const long long pixels = sizesFit ? static_cast<long long>(columns) * rows : 0;
    const long long imageSize = pixels * bytesPerPixel;
    if (!sizesFit || imageSize > INT_MAX) {
        Fail();  // error 38
    } else {
        r.columns = static_cast<std::int16_t>(columns);
        r.rows = static_cast<std::int16_t>(rows);
        r.pixelsPerImage = static_cast<std::int32_t>(pixels);
        r.bytesPerPixel = static_cast<std::int16_t>(bytesPerPixel);
        r.imageSize = static_cast<std::int32_t>(imageSize);
    }
    if (energyWindows < 1)
        energyWindows = 1;
    r.energyWindows = Clamp16(energyWindows);

    long long images = 0;
    if (totalGiven) {
        // A total of 10 with an image number 12 gives 12 images.
        images = std::max(totalImages, maxImageNumber);
    } else if (r.studyKind == 'G') {
        images = static_cast<long long>(timeWindows) * imagesPerWindow;
    } else if (r.studyKind == 'T') {
        // 64 projections with 2 energy windows give 128 images; a reconstructed study multiplies
        // its slices instead.
        if (process == P_ACQUIRED) images = static_cast<long long>(r.projections) * energyWindows;
        else if (process == P_RECONSTRUCTED) images = static_cast<long long>(r.slices) * energyWindows;
        else Fail();  // error 28: neither process status nor total
    } else {
        // Uses the window count as given: without that key the product is 0 and the highest image
        // number decides.
        images = std::max(static_cast<long long>(imagesPerWindow) * rawEnergyWindows,
                          static_cast<long long>(maxImageNumber));
    }
    // A centre beyond a quarter of the width is taken as a column and made relative to the middle;
    // a smaller one is kept as already relative. With 64 columns c is 32, so 34 becomes 2 and 10
    // stays 10.
    const int c = (r.columns + 1) / 2;
    if (r.centreOfRotation > c / 2.0f)
        r.centreOfRotation -= static_cast<float>(c);
    if (images <= 0) {
        // The record still gets a count of 1, though the open fails.
        images = 1;
        Fail();  // error 28
    }
    if (images > 32767) {
        images = 1;
        Fail();  // error 28: more images than the record counts
    }
    r.numImages = static_cast<std::int16_t>(images);
    if (dataOffset < 0 || dataOffset > INT_MAX)
        Fail();  // error 28
    else
        r.dataOffset = static_cast<std::int32_t>(dataOffset);
    if (!r.dataFile) {
        if (r.dataPath && r.dataPath != r.headerPath)
            std::free(r.dataPath);
        // Path and stream are now shared, not copied. CloseFiles and intf_free_header compare the
        // pointers so as not to release them twice.
        r.dataPath = r.headerPath;
        r.dataFile = r.headerFile;
    }
    struct stat st;
    if (::fstat(fileno(r.dataFile), &st) != 0 || st.st_size <= 0) {
        Fail();  // error 28
    } else if (!r.compressed && !error && r.imageSize > 0
               && st.st_size < r.dataOffset + static_cast<long long>(r.numImages) * r.imageSize) {
        // A file that is cut short yields the whole images it holds. With offset 2048, images of
        // 4096 bytes and 10 announced, a file of 30000 bytes gives 27952 / 4096 = 6.
        long long fit = (st.st_size - r.dataOffset) / r.imageSize;
        if (fit <= 0)
            Fail();  // error 28: not one image
        else
            r.numImages = static_cast<std::int16_t>(fit);
    }
    if (r.byteOrder == 0)
        r.byteOrder = 2;
}

// A stream shared by header and data is closed once. Paths and texts remain for intf_free_header.
void CloseFiles(IntfHeader *h)
{
    if (h->dataFile && h->dataFile != h->headerFile)
        std::fclose(h->dataFile);
    if (h->headerFile)
        std::fclose(h->headerFile);
    h->dataFile = h->headerFile = nullptr;
}
}  // namespace

// The first row with this number decides. A number not in the table gives INTF_NONE, the same as a
// heading.
IntfValueType intf_key_type(int key)
{
    for (const KeyRow *row = kKeys + 1; row->name; ++row)
        if (row->key == key)
            return row->type;
    return INTF_NONE;
}

// Reads one line and returns its key number, 0 for an unknown key, 38 for a key under two
// characters, -1 at the end marker, or -2 when the window ends inside the line. After -2 the
// caller must refill and call again, as nothing of that line counts yet. The value goes out as
// int32, float or text by the key's type, so the buffer must be aligned for numbers and large
// enough for the whole text.
int intf_get_key(char *window, void *value)
{
    IntfReaderState &s = intf_state;
    std::memset(s.key, 0, sizeof s.key);
    int keyLength = 0;
    bool lineEnded = false;
    // 1-2: the key, lower-cased, blanks folded, cut at 255 characters.
    for (;;) {
        if (s.position >= s.valid)
            return -2;
        const char c = window[s.position++];
        if (IsLineEnd(c)) {
            lineEnded = true;
            break;
        }
        if (c == kEndMarker)
            return -1;
        // A colon alone belongs to the key. If it is the last character in the window it is taken
        // as text for now, but the call then returns -2 and the line is read afresh.
        if (c == ':' && s.position < s.valid && window[s.position] == '=') {
            ++s.position;
            break;
        }
        char kept = c;
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (keyLength == 0 || s.key[keyLength - 1] == ' ')
                continue;
            kept = ' ';
        } else if (c == '!' && keyLength == 0) {
            // A leading exclamation mark is dropped, so "!matrix size [1]" finds the same row as
            // the plain spelling.
            continue;
        } else if (c >= 1 && c <= 126) {
            kept = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Further characters are scanned but dropped; the last byte stays 0 from the clearing
        // above and ends the text.
        if (keyLength < IntfReaderState::kTextSize - 1)
            s.key[keyLength++] = kept;
    }
    // 3.
    if (s.position >= s.valid && !lineEnded)
        return -2;
    // Folding leaves one blank before ":=", as in "patient name :=", and it would spoil the exact
    // comparison.
    if (keyLength > 0 && s.key[keyLength - 1] == ' ')
        s.key[--keyLength] = '\0';
    if (keyLength < 2) {
        if (!lineEnded) {
            while (s.position < s.valid && !IsLineEnd(window[s.position]) && window[s.position] != kEndMarker)
                ++s.position;
        }
        return 38;
    }
    // 4.
    const KeyRow *row = FindKey(s.key);
    // Clearing removes the previous line's value and also supplies the terminating zero for the
    // characters copied below.
    std::memset(s.value, 0, sizeof s.value);
    // 5. The value of a known key with a value.
    if (row && row->type != INTF_NONE && !lineEnded) {
        int n = 0;
        for (;;) {
            if (s.position >= s.valid)
                return -2;  // the line goes on past the window
            const char c = window[s.position];
            // A semicolon starts a comment, so a value cannot contain one.
            if (c == ';' || c == kEndMarker || IsLineEnd(c))
                break;
            if (n < IntfReaderState::kTextSize - 1)
                s.value[n++] = c;
            ++s.position;
        }
        if (IsLineEnd(window[s.position])) {
            // Takes the whole run of line ends, CR LF and empty lines included. Marking the line
            // as ended keeps the last step from swallowing the next one.
            while (s.position < s.valid && IsLineEnd(window[s.position]))
                ++s.position;
            lineEnded = true;
        }
        if (row->type == INTF_INTEGER) {
            long v = 0;
            // Text without a leading number counts as 0, and what follows the digits is ignored:
            // "64.5" gives 64.
            if (std::sscanf(s.value, "%ld", &v) != 1)
                v = 0;
            *static_cast<std::int32_t *>(value) = static_cast<std::int32_t>(std::clamp(v, long{INT32_MIN}, long{INT32_MAX}));
        } else if (row->type == INTF_REAL) {
            float v = 0;
            // Unreadable numbers, infinities and NaN become 0, so later arithmetic gets a finite
            // value.
            if (!ParseReal(s.value, v) || !std::isfinite(v))
                v = 0;
            *static_cast<float *>(value) = v;
        } else {
            std::memcpy(value, s.value, sizeof s.value);
        }
    }
    // 6. The rest of the line, a comment included.
    if (!lineEnded) {
        for (;;) {
            // The key is handed out only once its whole line has been seen. Otherwise Refill would
            // keep the line and it would be applied a second time.
            if (s.position >= s.valid)
                return -2;
            const char c = window[s.position++];
            if (IsLineEnd(c) || c == kEndMarker)
                break;
        }
    }
    return row ? row->key : 0;
}

// Opens and parses the header at headerPath. Returns 0 on success, 1 if it is no readable regular
// file, 2 if under 64 bytes, 3 if the first line is not the interfile key, and -1 if the contents
// fail. On success the streams stay open in the record; on failure they are closed, but texts
// already read remain for intf_free_header. Nothing clears the record here, so it must come in
// zeroed apart from the path.
std::int16_t intf_open(IntfHeader *header)
{
    header->headerFile = std::fopen(header->headerPath, "rb");
    if (!header->headerFile)
        return 1;
    struct stat st;
    if (::fstat(fileno(header->headerFile), &st) != 0 || !S_ISREG(st.st_mode)) {
        CloseFiles(header);
        return 1;
    }
    // Static, so that the pointer kept in intf_state outlives the call; it is shared by all calls.
    static char window[IntfReaderState::kWindowSize];
    std::memset(window, 0, sizeof window);
    const std::size_t got = std::fread(window, 1, sizeof window, header->headerFile);
    if (got < 64) {
        CloseFiles(header);
        return 2;
    }
    intf_state.window = window;
    intf_state.position = 0;
    intf_state.valid = static_cast<int>(got);
    intf_state.section = S_START;
    Parse p;
    p.h = header;
    // Aligned because intf_get_key writes an int32 or a float straight into it.
    alignas(8) char value[IntfReaderState::kTextSize];
    if (intf_get_key(window, value) != IK_INTERFILE) {
        intf_error(-26, 0, nullptr);
        CloseFiles(header);
        return 3;
    }
    while (!p.ended) {
        std::memset(value, 0, sizeof value);
        const int key = intf_get_key(window, value);
        if (key == -1)
            break;
        if (key == -2) {
            // False means either that the header is used up or that a line is too long; Finish
            // tells the two apart by tooLong.
            if (!p.Refill())
                break;
            continue;
        }
        // Unknown and too short keys and a repeated interfile line are skipped. As 38 is a return
        // code here, no key constant may have that number.
        if (key <= 0 || key == 38 || key == IK_INTERFILE)
            continue;
        std::int32_t integer = 0;
        float real = 0;
        const IntfValueType type = intf_key_type(key);
        if (type == INTF_INTEGER) std::memcpy(&integer, value, sizeof integer);
        if (type == INTF_REAL) std::memcpy(&real, value, sizeof real);
        // Texts of real keys (centre of rotation) are read from the value as read.
        p.Apply(key, type == INTF_TEXT ? value : intf_state.value, integer, real);
    }
    p.Finish();
    if (p.error) {
        CloseFiles(header);
        return -1;
    }
    return 0;
}

// Writes one "key := value ;comment" line ending in CR LF. An empty key writes nothing, and an
// empty value or comment is left out. The key is cut at 255 characters, as the reader does; the
// value is written in full.
void intf_put_key(std::FILE *out, const char *key, const char *value, const char *comment)
{
    if (!key || !*key)
        return;
    const bool hasValue = value && *value, hasComment = comment && *comment;
    int written;
    if (hasValue && hasComment)
        written = std::fprintf(out, "%.255s  := %s ;%-.100s", key, value, comment);
    else if (hasValue)
        written = std::fprintf(out, "%.255s  := %s", key, value);
    else if (hasComment)
        written = std::fprintf(out, "%.255s  := %32s;%-.200s", key, "", comment);
    else
        written = std::fprintf(out, "%.255s  := ", key);
    if (written < 0 || std::fputs("\r\n", out) == EOF) {
        // The system's reason is printed here because the message built by intf_error does not
        // include it.
        std::fprintf(stderr, "Writing Interfile key: %s\n", std::strerror(errno));
        intf_error(10, 0, "Writing key itself");
    }
}

// Releases the texts and zeroes the record, so a second call finds only null pointers. It closes
// no stream, so the files must be closed first or their handles are lost. headerPath is not freed
// and stays the caller's to release.
void intf_free_header(IntfHeader *header)
{
    if (header->dataPath != header->headerPath)
        std::free(header->dataPath);
    for (char *text : {header->patientName, header->patientId, header->patientSex, header->studyId,
                       header->dataDescription, header->examType, header->organ})
        std::free(text);
    std::memset(header, 0, sizeof *header);
}

int intf_message_count()
{
    int n = 0;
    // Stops at the empty entry, so a new message belongs before it. Its position plus one is its
    // code.
    while (kMessages[n][0])
        ++n;
    return n;
}

// Code 1 is the first entry; a code outside the table gives null.
const char *intf_message(int code)
{
    return code >= 1 && code <= intf_message_count() ? kMessages[code - 1] : nullptr;
}

// The sign of the code carries the severity: negative is a warning and returns to the caller,
// while zero and positive codes go on to ThrowBrondiException. A magnitude outside the table gets
// a text of its own showing the number.
void intf_error(int code, int info, const char *detail)
{
    char text[1024];
    const int magnitude = code < 0 ? -code : code;
    int n;
    if (magnitude == 0 || magnitude > intf_message_count())
        n = std::snprintf(text, sizeof text, "\rOur error message routine has been called with an unknown code [%d], info - [%d]\r",
                          code, info);
    else
        n = std::snprintf(text, sizeof text, "\r%s: %s [%d]\r", code > 0 ? "ERROR" : "WARNING",
                          intf_message(magnitude), info);
    // snprintf returns the length it wanted, so the detail is appended only if the first part was
    // not cut.
    if (detail && n >= 0 && static_cast<std::size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "  --> %s\r", detail);
    for (char *p = text; *p; ++p)
        if (*p == '\r')
            *p = '\n';
    if (code < 0)
        return;  // warnings are not shown
    ThrowBrondiException("error", __LINE__, text, "Interfile error");
}
