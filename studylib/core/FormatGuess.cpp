/*
 * Picks the format a scan tries first from the file name alone, and supplies the next one when a
 * format declines the file. The file is not opened here. A caller starts with GuessFormatFromName
 * and feeds its result into NextProbeType, whose cycle holds every number the guess can return.
 */
#include "FormatGuess.h"

#include <algorithm>
#include <cctype>

#include "PathUtils.h"
#include "TextUtils.h"

namespace {
bool AllDigits(const std::string &text, size_t from)
{
    // The min keeps the start inside the text; an empty rest counts as digits.
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}
}  // namespace

int GuessFormatFromName(const std::string &fileName)
{
    std::string name = fileName, extension, suffix;
    SplitFileName(fileName, &name, &extension, &suffix);
    // Only the length decides here: 15 characters give kPicker, 16 give kToshiba.
    if (extension.empty())
        return name.size() < 16 ? probe::kPicker : probe::kToshiba;
    // The first character is not tested, so "001", "i01" and "x" all pass.
    if (AllDigits(extension, 1))  // digits only, digits after the first, or one character
        return probe::kIfile;
    static const struct {
        const char *extension;
        int type;
    } byExtension[] = {
        {"avi", probe::kAVI},      {"ge", probe::kGE},        {"gif", probe::kGIF},       {"hdr", probe::kIfile},
        {"intf", probe::kIfile},   {"int", probe::kIfile},    {"ihd", probe::kIfile},     {"tif", probe::kTiff},
        {"tiff", probe::kTiff},    {"img", probe::kADAC},     {"idb", probe::kSMV},       {"jpg", probe::kJPEG},
        {"jpe", probe::kJPEG},     {"jfif", probe::kJPEG},    {"jpeg", probe::kJPEG},     {"brondi", probe::kTransfer},
        {"pxf", probe::kPicker},   {"dcm", probe::kDicom},    {"dic", probe::kDicom},     {"dicom", probe::kDicom},
    };
    for (const auto &e : byExtension) {
        if (StrCmpNoCase(extension.c_str(), e.extension) == 0)
            return e.type;
    }
    return probe::kIfile;
}

int NextProbeType(int type)
{
    static const int cycle[] = {probe::kIfile,   probe::kDicom, probe::kADAC, probe::kGE,   probe::kSMV,
                                probe::kTransfer, probe::kPicker, probe::kToshiba, probe::kICON, probe::kPict,
                                probe::kTiff,    probe::kAVI,   probe::kGIF,  probe::kJPEG};
    constexpr int n = static_cast<int>(sizeof cycle / sizeof cycle[0]);
    for (int i = 0; i < n; ++i) {
        if (cycle[i] == type)
            return cycle[(i + 1) % n];
    }
    return 0;
}
