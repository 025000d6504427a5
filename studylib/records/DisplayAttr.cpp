/*
 * Names the cine types and lays one set of display settings over another.
 */
#include "DisplayAttr.h"

const enumLookUpStruct cinetype_def_table[] = {
    {CINE_FORWARD, "forward"},
    {CINE_BACK, "back"},
    {CINE_OSCILLATE, "oscillate"},
    {CINE_ROCK, "rock"},
    {KVF_KEY_TABLE_END, "None"},
};

void CDisplayAttr::Merge(const CDisplayAttr &other)
{
    // Saved first because the assignment below overwrites every member; those without a test
    // further down, such as m_nNumTicksRock, come from other.
    const CDisplayAttr kept = *this;
    *this = other;
    if (!m_TemporalCine.IsSet())
        m_TemporalCine = kept.m_TemporalCine;
    if (!m_SpatialCine.IsSet())
        m_SpatialCine = kept.m_SpatialCine;
    if (!m_StartCine.IsSet())
        m_StartCine = kept.m_StartCine;
    // Only a negative type counts as not set: CINE_ROCK merged with a default 0 becomes
    // CINE_FORWARD.
    if (m_TemporalCineType.m_value < 0)
        m_TemporalCineType = kept.m_TemporalCineType;
    if (m_SpatialCineType.m_value < 0)
        m_SpatialCineType = kept.m_SpatialCineType;
    if (m_nNumTicksTemporal < 0)
        m_nNumTicksTemporal = kept.m_nNumTicksTemporal;
    if (m_nNumTicksSpatial < 0)
        m_nNumTicksSpatial = kept.m_nNumTicksSpatial;
}
