// How a DICOM study's pixel data is stored; set by the study, read by its images.
#pragma once

enum PixelCoding : int {
    kCodingNone = 0,      // no usable pixel data
    kCodingNative = 1,    // uncompressed
    kCodingJPEG = 2,      // baseline / extended JPEG
    kCodingLossless = 3,  // lossless JPEG
    kCodingRLE = 4,       // DICOM RLE
    kCodingWavelet = 5,   // the wavelet codec
};
