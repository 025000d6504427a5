/*
 * Implements the interface object's lifetime, host window and preference loading.
 */
#include "QTXInterface_Private.h"

#include "PtDirBase.h"

CQTXInterface_Private::CQTXInterface_Private() = default;

// Defined here because destroying m_pStudyDir needs the complete CPtDirBase, which the header only
// declares.
CQTXInterface_Private::~CQTXInterface_Private() { AFX_MANAGE_STATE(AfxGetStaticModuleState()); }

CWnd *CQTXInterface_Private::SetMainWnd(CWnd *wnd)
{
    CWnd *old = m_pMainWnd;
    m_pMainWnd = wnd;
    return old;
}

std::string CQTXInterface_Private::GetRegStateProgramName() const { return m_strRegStateProgramName; }

void CQTXInterface_Private::SetRegStateProgramName(const std::string &name) { m_strRegStateProgramName = name; }

void CQTXInterface_Private::ReadPrefs()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Defaults go first so that they cannot overwrite values read from the registry.
    m_userConfig.SetDefaultsFromBaseDir();
    m_userConfig.LoadFromRegistry();
}
