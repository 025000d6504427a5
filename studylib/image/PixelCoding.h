// How a DICOM study's pixel data is stored; set by the study, read by its images.
#pragma once

enum PixelCoding : int {
    kCodingNone = 0,      // no usable pixel data
    kCodingNative = 1,    // uncompressed
    kCodingJPEG = 2,      // baseline / extended JPEG
    kCodingLossless = 3,  // lossless JPEG
    kCodingRLE = 4,       // DICOM RLE
    kCodingWavelet = 5,   // the wavelet codec
    kCodingJpegLs = 6,    // JPEG-LS, lossless and near-lossless
    kCodingJpeg2000 = 7,  // JPEG 2000, lossless and lossy
    kCodingHtj2k = 8,     // High-Throughput JPEG 2000
    kCodingJpegXl = 9,    // JPEG XL
};

// Codings whose frames go through a decoder (every one but native).
inline bool IsCodedPixels(PixelCoding coding) { return coding >= kCodingJPEG && coding <= kCodingJpegXl; }
// The codings added beside those the DICOM reader has always known: their
// frames are found by the strict rules (a frame table that does not fit is
// refused), a fragment starts a frame where it starts a codestream, and a
// failed frame names the table's fault.  The older codings keep their
// lenient rules.
inline bool IsNewerCoding(PixelCoding coding) { return coding >= kCodingJpegLs && coding <= kCodingJpegXl; }
