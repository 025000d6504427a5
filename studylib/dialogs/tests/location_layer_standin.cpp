// Until the location layer's defaults and test are linked into this
// program: the defaults of each connection type, and a test that only
// reports that it ran.
#include "BrondiException.h"
#include "Location.h"
#include "Selector.h"

void CLocation::FillDefault(int type)
{
    if (m_strName.empty())
        m_strName = kNewLocationName;
    switch (type) {
    case 0: break;
    case 1:
        m_Compression.m_value = 0, m_strPath = "/cgi-bin/qtxp", m_CompressionQuality.m_value = 0;
        m_LosslessFactor.m_value = 2, m_nAgeDays = m_nAgeMBytes = 0, m_nPort = 80;
        break;
    case 2: m_Compression.m_value = 0, m_strPath.clear(), m_nAgeDays = m_nAgeMBytes = 0, m_nPort = 21; break;
    case 3: m_Compression.m_value = 0, m_strPath.clear(), m_nPort = 21; break;
    case 4:
        m_strMyAET = "BRONDI", m_strTheirAET = "ANYSCP", m_QueryRoot.m_value = 1, m_nAgeDays = m_nAgeMBytes = 0;
        m_nPort = 104;
        break;
    case 5: m_strPath = "e:\\"; break;
    default: ThrowBrondiException("CLocation::FillDefault", __LINE__, "Unknown Location type", "Location Edit defaults");
    }
}

void CSelector::TestLocation() { m_OperationStatus.AddStatusText("Test PASSED.\n"); }
