// Interfile 3.3 headers: a text header of "key := value" lines parsed into
// one flat record, and header lines written back.  Plain routines over the
// record and one module-wide reader state (not re-entrant: one thread at a
// time, as the host's user-interface thread calls them).
#pragma once

#include <cstdint>
#include <cstdio>

// The caller clears the record to zeros and sets headerPath (a heap copy it
// owns) before intf_open; every other text is a heap copy owned by the record.
struct IntfHeader {
    char *headerPath;
    std::FILE *headerFile;
    char *dataPath;  // the headerPath pointer itself when the pixels follow the header
    std::FILE *dataFile;  // the headerFile stream itself in that case
    std::int32_t dataOffset;
    std::int32_t imageSize;  // bytes of one image
    std::int16_t numImages;
    std::int16_t columns;
    std::int16_t rows;
    std::int32_t pixelsPerImage;
    std::int16_t bytesPerPixel;
    std::int16_t compressed;  // 1 JPEG or wavelet coded
    std::int16_t compressionKind;  // 1 JPEG, 2 wavelet, 0 none
    std::int32_t compressedLength;  // filled by the study
    std::int16_t zeroAtBottom;
    char *patientName;
    char *patientId;
    std::int16_t birthDate[3];  // day, month, year
    char *patientSex;
    char *studyId;
    char *dataDescription;
    char *examType;
    char modality[4];
    std::int16_t byteOrder;  // 1 little-endian, 2 big-endian
    std::int32_t maxPixelCount;
    std::int16_t energyWindows;
    char studyKind;  // 'S', 'D', 'G', 'T' or 0
    std::int16_t studyDate[3];  // day, month, year
    char *organ;
    std::int16_t numberFormat;  // 0 unsigned, 1 signed, 2 float
    float frameDuration;
    float pixelSizeX, pixelSizeY;
    float rescaleSlope, rescaleIntercept;
    float studyDuration;
    std::int32_t cardiacCyclesObserved, cardiacCyclesAcquired;
    std::int16_t acquiredData;
    std::int16_t view;  // 0 other, 1 projection, 2 transverse, 3 oblique, 4 sagittal, 5 coronal, 6/7 oblique sag./cor.
    std::int16_t detectorHeads;
    std::int16_t acquisitionMode;
    std::int16_t rotationDirection;
    std::int16_t rotationExtent;
    std::int16_t patientRotation;
    std::int16_t patientOrientation;
    std::int16_t orbit;
    std::int16_t firstProjectionAngle;
    std::int16_t startAngle;
    std::int16_t projections;
    float centreOfRotation;
    std::int16_t slices;
};

// The reader window and its position, the last key and value read, and the
// section state of the header being parsed.
struct IntfReaderState {
    static constexpr int kWindowSize = 4096;
    static constexpr int kTextSize = 256;
    char *window;
    int position;
    int valid;
    char key[kTextSize];
    char value[kTextSize];
    int section;
};
extern IntfReaderState intf_state;

// Value types of the key table.
enum IntfValueType { INTF_NONE, INTF_INTEGER, INTF_TEXT, INTF_REAL };

// Key identities returned by intf_get_key (several names share one).
enum IntfKey : int {
    IK_UNDEFINED = 101,  // above the reader's own codes (38 the short key)
    IK_INTERFILE, IK_GENERAL_DATA, IK_GENERAL_IMAGE_DATA, IK_STATIC_GENERAL, IK_DYNAMIC_GENERAL, IK_GATED_GENERAL,
    IK_SPECT_GENERAL, IK_SPECT_ACQUIRED, IK_SPECT_RECONSTRUCTED, IK_END_OF_INTERFILE, IK_STATIC_EACH_FRAME,
    IK_MODALITY, IK_DATA_STARTING_BLOCK, IK_DATA_OFFSET_BYTES, IK_MATRIX_X, IK_MATRIX_Y, IK_BYTES_PER_PIXEL,
    IK_ENERGY_WINDOWS, IK_IMAGES_PER_WINDOW, IK_TIME_WINDOWS, IK_TOTAL_IMAGES, IK_IMAGE_NUMBER, IK_PROJECTIONS,
    IK_SLICES, IK_DETECTOR_HEADS, IK_MAX_PIXEL_COUNT, IK_CYCLES_OBSERVED, IK_CYCLES_ACQUIRED, IK_FIRST_ANGLE,
    IK_START_ANGLE, IK_EXTENT_OF_ROTATION, IK_ZERO_AT_BOTTOM, IK_TOTAL_COUNTS, IK_BYTE_ORDER, IK_DATA_FILE,
    IK_DATA_COMPRESSION, IK_DATA_ENCODE, IK_NUMBER_FORMAT, IK_TYPE_OF_DATA, IK_PROCESS_STATUS, IK_SLICE_ORIENTATION,
    IK_OBLIQUE_RECON, IK_PATIENT_NAME, IK_PATIENT_ID, IK_PATIENT_SEX, IK_STUDY_ID, IK_DATA_DESCRIPTION,
    IK_EXAM_TYPE, IK_ORGAN, IK_PATIENT_DOB, IK_STUDY_DATE, IK_PATIENT_ORIENTATION, IK_PATIENT_ROTATION,
    IK_ROTATION_DIRECTION, IK_ACQUISITION_MODE, IK_ORBIT, IK_IGNORED_TEXT, IK_VERSION_OF_KEYS, IK_CENTRE_OF_ROTATION,
    IK_X_OFFSET, IK_Y_OFFSET, IK_PIXEL_SIZE_X, IK_PIXEL_SIZE_Y, IK_FRAME_DURATION, IK_STUDY_DURATION,
    IK_IMAGE_START_TIME, IK_RI_SLOPE, IK_RI_INTERCEPT,
};

// Value type of a key identity (INTF_NONE for unknown identities).
IntfValueType intf_key_type(int key);

// Reads the next line of the window from intf_state.position: the key's
// identity (> 0), 0 an unknown key, 38 a key shorter than two characters,
// -1 the end marker 0x16, -2 the window ended before the line did.  Numbers
// go to value as int32_t or float, texts as up to 256 bytes with their NUL
// (value must hold 256 bytes).  The key as read is in intf_state.key, the
// value text in intf_state.value.
int intf_get_key(char *window, void *value);

// Parses the header at header->headerPath: 0 success (the two files open),
// -1 errors found, 1 the header cannot be opened, 2 fewer than 64 bytes,
// 3 not an Interfile header.  Only 0 leaves files open.
std::int16_t intf_open(IntfHeader *header);

// Writes "key  := value ;comment" and CR LF; an empty key writes nothing.
// A failed write throws the library's exception ("Interfile error").
void intf_put_key(std::FILE *out, const char *key, const char *value, const char *comment);

// Frees the data path and the descriptive texts and clears the record; the
// owner has released the header path and closed the files before.
void intf_free_header(IntfHeader *header);

// A negative code is a warning and returns; a positive one throws its message.
void intf_error(int code, int info, const char *detail);

// The message of a code (1..count), or null.
const char *intf_message(int code);
int intf_message_count();
