// Reader and writer of one ".selprofile" selection-profile file: the nested
// levels, capability entries and rules as a flat run of section markers.
#pragma once

#include <string>

#include "RecordSaver.h"
#include "SelectionProfile.h"

class CSelectionProfileSaver : public CRecordSaver<CSelectionProfile> {
    DECLARE_SERIAL(CSelectionProfileSaver)
public:
    CSelectionProfileSaver();

    void SetSelectionProfile(CSelectionProfile *profile);
    // ReadAll with a failure given back as "<category><message>" in error;
    // threw tells a failure from a file without the header.
    bool ReadProfile(std::string *error, bool *threw);

    BOOL ReadAll() override;
    void ClearObject() override;
    void BeginRead() override;
    void WriteUserData() override;
    void DoItemNull(int code, const char *name) override;
    void DoItemInt(int code, const char *name, std::int32_t value) override;
    void DoItemText(int code, const char *name, const char *text) override;
    void DoItemBool(int code, const char *name, bool value) override;
    void DoItemUnknown(int code, const char *key, const char *valueArea) override;

    void CheckLevel();
    void CheckCap();
    void CheckRule();
    void CheckMatchEntry();

private:
    CSelectionLevel &Level();
    CSelectionCapEntry &Cap();
    std::vector<CSelectionRule> &Rules();
    CSelectionRule &Rule();
    CSelectionRuleEntry &Entry();
    void WriteRules(const std::vector<CSelectionRule> &rules);

    int m_nLevel = -1;
    int m_nCap = -1;
    bool m_bNonTerm = false;
    int m_nRule = -1;
    int m_nEntry = -1;
};
