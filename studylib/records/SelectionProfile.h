// A selection profile: for each search level of a location, rules that say
// which rows belong to a multi-page template and as which of its series a
// terminal row is shown.  Stored in ".selprofile" files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TemplateData.h"

class CDirCapability;
class CMatch;

inline constexpr char kNoSelectionProfileName[] = "*None*";
inline constexpr char kSelectionProfileExtension[] = "selprofile";
inline constexpr char kSelectionProfilePattern[] = "*.selprofile";

class CSelectionCapEntry {
public:
    std::string m_strName;
    std::int32_t m_nField = 0;
    bool m_bVisible = false;
    bool m_bUsed = false;
};

class CSelectionRuleEntry {
public:
    // The row's value of the field, as text, equals the match text exactly.
    bool Matches(const CMatch &row) const;

    std::int32_t m_nField = 0;
    std::string m_strMatch;
};

class CSelectionRule {
public:
    bool Matches(const CMatch &row) const;
    int FindEntry(std::int32_t field) const;
    // True (and nothing changes) when the rule already has an entry for the
    // field; else adds it in ascending field order and returns false.
    bool AddEntry(std::int32_t field, const std::string &match);

    std::string m_strStudyId;
    std::vector<CSelectionRuleEntry> m_Entries;
};

class CSelectionLevel {
public:
    int FindCapField(std::int32_t field) const;
    // Position of the first matching rule (terminal rows against the
    // terminal rules, others against the non-terminal ones), or -1.
    int FindRule(const CMatch &row, bool &terminal, int &index) const;
    // The terminal rule's study id, "*" for a non-terminal rule, else empty;
    // empty too when level is not this level's number.
    const char *GetRuleStudyId(int level, const CMatch &row) const;
    bool AddRule(bool terminal, const CSelectionRule &rule, std::string &error);
    void SyncWithCapability(const CDirCapability &caps);

    std::int32_t m_nLevel = 0;
    std::string m_strName;
    std::vector<CSelectionCapEntry> m_CapEntries;
    std::vector<CSelectionRule> m_TermRules;
    std::vector<CSelectionRule> m_NonTermRules;

private:
    void RecomputeUsed();
};

class CSelectionProfile {
public:
    int FindRule(int level, const CMatch &row, bool &terminal, int &index) const;
    const char *GetRuleStudyId(int level, const CMatch &row) const;
    bool LevelHasRules(int level) const;
    bool IsCompatible(const CDirCapability &caps) const;

    void SyncWithCapabilities(const CDirCapability &caps);
    bool AddRule(bool terminal, const CDirCapability &caps, int level, const CSelectionRule &rule,
                 std::string &error);
    bool ReplaceRule(bool terminal, int level, int ruleIndex, const CSelectionRule &rule, std::string &error);
    // True when valid; else false with the reasons, one a line.
    bool Validate(std::string &error) const;
    void Clear();

    // False with the reason (empty when the file lacks the header).
    bool ReadProfile(const std::string &path, std::string &error);
    // Writes a new numbered file "<base>_NN.selprofile"; returns 0.
    // replaces: the profile files the new one takes the place of
    // (WriteNumberedRecord).
    int WriteProfile(const std::string &base, const std::vector<std::string> &replaces = {});
    void WriteToFolder(const std::string &folder, const std::vector<std::string> &replaces = {});
    void RemoveFile();

    std::string m_strName;
    std::string m_strTemplateName;
    std::vector<CSelectionLevel> m_Levels;
    std::string m_strFilePath;
    CTemplateData m_Template;
};
