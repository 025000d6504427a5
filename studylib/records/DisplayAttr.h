// Cine and display settings of a template series or view, and the rule that
// lays a more specific setting over a general one.
#pragma once

#include <cstdint>

#include "EnumWrapper.h"
#include "Geometry.h"
#include "TriState.h"

enum cinetype_def_enum : std::int32_t {
    CINE_FORWARD = 0,
    CINE_BACK = 1,
    CINE_OSCILLATE = 2,
    CINE_ROCK = 3,
};
extern const enumLookUpStruct cinetype_def_table[];
using CCineType = CEnumWrapper<cinetype_def_enum, cinetype_def_table>;

class CDisplayAttr {
public:
    CDisplayAttr() = default;
    CDisplayAttr(const CDisplayAttr &) = default;
    CDisplayAttr &operator=(const CDisplayAttr &) = default;

    // Takes other's values except where other says "not set": tri-states not
    // set, negative cine types, negative temporal and spatial ticks.
    void Merge(const CDisplayAttr &other);

    CTriState m_TemporalCine;
    CTriState m_SpatialCine;
    CCineType m_TemporalCineType;
    CCineType m_SpatialCineType;
    CTriState m_StartCine;
    std::int32_t m_nNumSpatialImages = 0;
    std::int32_t m_nNumTemporalImages = 0;
    std::int32_t m_nNumCineImages = 0;
    CSize m_CineFrameScreenDim;
    std::int32_t m_nCurSpatialImage = 0;
    std::int32_t m_nCurTemporalImage = 0;
    std::int32_t m_nNumTicksTemporal = 0;
    std::int32_t m_nNumTicksSpatial = 0;
    std::int32_t m_nNumTicksRock = 0;
};
