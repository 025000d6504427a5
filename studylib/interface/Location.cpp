/*
 * Gives a location its starting values. The constructor goes through Reset, so a new record and a
 * reset one agree in these fields; add any new field's default there.
 */
#include "Location.h"

CLocation::CLocation() { Reset(); }

void CLocation::Reset()
{
    m_strName = kNewLocationName;
    m_ConnectionType.m_value = 0;
    m_strFilePath.clear();
    m_strHostName.clear();
    m_strUser.clear();
    m_strPassword.clear();
    m_strDBName.clear();
    m_Compression.m_value = 0;
    m_CompressionQuality.m_value = 0;
    m_LosslessFactor.m_value = 0;
    m_QueryRoot.m_value = 0;
    m_strPath.clear();
    m_strMyAET.clear();
    m_strTheirAET.clear();
    m_nPort = 0;
    m_strLevelStatus = kDefaultLevelStatus;
    m_nAgeDays = 0;
    m_nAgeMBytes = 0;
}
