/*
 * Holds the start values of a contrast preset and loads presets from disk, singly or a folder at a
 * time. A folder read lists the matching files and gives each one a fresh preset. That preset
 * resets itself, binds itself to a CContrastPredefSaver and lets the saver fill its members key by
 * key.
 */
#include "ContrastPredef.h"

#include "ContrastPredefSaver.h"
#include "ModulePath.h"
#include "SettingsFolder.h"

const enumLookUpStruct rangetype_def[] = {
    {RANGE_ABSOLUTE, "absolute"},
    {RANGE_PERCENT, "percent"},
    {RANGE_PERCENTILE, "percentile"},
    {KVF_KEY_TABLE_END, ""},
};

IMPLEMENT_SERIAL(CContrastPredef, CObject, 100)

CContrastPredef::CContrastPredef() { Reset(); }

void CContrastPredef::Reset()
{
    m_strName.Empty();
    m_bFactoryTemplate = false;
    m_strFileName.Empty();
    m_bSetRange = false;
    m_rangeType.m_value = RANGE_PERCENT;
    m_fLow = 0.0f;
    m_fUp = 1.0f;
    m_bSetGamma = false;
    m_fGamma = 1.0f;
    m_bSetUseStudyMinMax = false;
    m_bUseStudyMinMax = true;
    m_bSetColorTable = false;
    m_strColorTableName.Empty();
    m_bSetInvertColorTable = false;
    m_bInvertColorTable = false;
}

bool CContrastPredef::ReadFromFile(const CString &path)
{
    // Clears what an earlier read left, so a key absent from the file leaves its default, such as
    // gamma 1.0.
    Reset();
    CContrastPredefSaver saver;
    saver.SetFileName(path);
    saver.SetObject(this);
    bool ok = saver.ReadAll() != FALSE;
    m_strFileName = path;
    return ok;
}

void ReadContrastPredefFolder(CContrastPredefArray &presets, const CString &folder)
{
    presets.RemoveAll();
    // File names are appended to dir as they are, so it has to end with a separator.
    const std::string dir = TheModulePath().MakeAbsDir(folder).str();
    for (const std::string &name : ListSettingsFiles(dir, kContrastPredefExtension)) {
        CContrastPredef preset;
        if (preset.ReadFromFile(CString(dir + name)))
            presets.Add(preset);
    }
}
