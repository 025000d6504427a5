// Enumerated settings of the template and page-template files.
#pragma once

#include <cstdint>

#include "EnumWrapper.h"

// Page files carry the word from modality_def_table, not the number, so a new enumerator also
// needs a row there before a page that uses it can be written.
enum modality_def_enum : std::int32_t {
    MODALITY_ANY = 0,
    MODALITY_NUCLEAR = 1,
    MODALITY_MR = 2,
    MODALITY_CT = 3,
    MODALITY_US = 4,
    MODALITY_OTHER = 5,
};

enum tiletype_def_enum : std::int32_t {
    TILE_VERTICAL = 0,
    TILE_HORIZONTAL = 1,
    TILE_SMART = 2,
};

enum patorient_def_enum : std::int32_t {
    PATORIENT_UNKNOWN = 0,
    PATORIENT_HEADFIRST = 1,
    PATORIENT_FEETFIRST = 2,
};

enum orthoorient_def_enum : std::int32_t {
    ORTHOORIENT_CARDIAC = 0,
    ORTHOORIENT_BODY = 1,
};

// A const array at namespace scope is local to its source file by default; these extern
// declarations give the tables the linkage that other sources need.
extern const enumLookUpStruct modality_def_table[];
extern const enumLookUpStruct tiletype_def_table[];
extern const enumLookUpStruct patorient_def_table[];
extern const enumLookUpStruct orthoorient_def_table[];

using CModalityEnum = CEnumWrapper<modality_def_enum, modality_def_table>;
using CTileTypeEnum = CEnumWrapper<tiletype_def_enum, tiletype_def_table>;

