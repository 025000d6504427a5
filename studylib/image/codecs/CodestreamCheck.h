// The checks every decoder makes of a codestream's picture against the data
// set's before any sample is written: a clear reason, or empty.
#pragma once

#include <string>

#include "FrameDecoder.h"

inline std::string CheckPicture(const FrameLayout &layout, long long width, long long height, int components,
                                int precision)
{
    if (width != layout.columns || height != layout.rows)
        return "the codestream is " + std::to_string(width) + "x" + std::to_string(height) + ", the data set says "
               + std::to_string(layout.columns) + "x" + std::to_string(layout.rows);
    if (components != layout.samples)
        return "the codestream has " + std::to_string(components) + " components, the data set says "
               + std::to_string(layout.samples) + " samples per pixel";
    if (precision < 1 || precision > layout.bitsAllocated || precision > 16)
        return "the codestream's precision is " + std::to_string(precision) + " bits, the data set allocates "
               + std::to_string(layout.bitsAllocated);
    return {};
}
