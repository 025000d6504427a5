/*
 * Decides which rows a profile selects, keeps its levels in step with a CDirCapability, and loads
 * and stores the profile. A row goes from the profile to the level at the given index, then to the
 * terminal or non-terminal rules, where the entries of a rule must all match. Levels come from
 * SyncWithCapabilities, from the first AddRule or from a file, and have to exist before a row is
 * looked up. m_strFilePath ties the object to its file: reading and writing set it, Clear and
 * RemoveFile empty it.
 */
#include "SelectionProfile.h"

#include <cstdio>
#include <utility>

#include "BrondiException.h"
#include "FileSteps.h"
#include "Match.h"
#include "ModulePath.h"
#include "SelectionProfileSaver.h"
#include "SettingsFolder.h"
#include "TextRoutines.h"
#include "TextUtils.h"

bool CSelectionRuleEntry::Matches(const CMatch &row) const
{
    // The unsigned comparison catches negative numbers as well: -1 becomes 4294967295 and fails
    // like a field past the end, so GetField gets only a valid number.
    if (static_cast<std::uint32_t>(m_nField) >= static_cast<std::uint32_t>(row.GetNumFields()))
        return false;
    return row.GetField(m_nField).GetText() == m_strMatch;
}

bool CSelectionRule::Matches(const CMatch &row) const
{
    // The first entry that fails decides. A rule without entries matches every row.
    for (const CSelectionRuleEntry &entry : m_Entries)
        if (!entry.Matches(row))
            return false;
    return true;
}

int CSelectionRule::FindEntry(std::int32_t field) const
{
    for (size_t i = 0; i < m_Entries.size(); ++i)
        if (m_Entries[i].m_nField == field)
            return static_cast<int>(i);
    return -1;
}

bool CSelectionRule::AddEntry(std::int32_t field, const std::string &match)
{
    // True means "already there", not success; the match text of the existing entry is kept.
    if (FindEntry(field) >= 0)
        return true;
    // The new entry is added last and then moved forward: fields 2, 5 and a new 3 stand as 2, 5,
    // 3, and one swap gives 2, 3, 5. The comparison is unsigned, so a negative field would sort
    // behind the others.
    m_Entries.push_back({field, match});
    // Adjacent swaps until a pass swaps nothing: equal numbers keep their order.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (size_t i = 1; i < m_Entries.size(); ++i)
            if (static_cast<std::uint32_t>(m_Entries[i].m_nField) <
                static_cast<std::uint32_t>(m_Entries[i - 1].m_nField)) {
                std::swap(m_Entries[i], m_Entries[i - 1]);
                swapped = true;
            }
    }
    return false;
}

int CSelectionLevel::FindCapField(std::int32_t field) const
{
    for (size_t i = 0; i < m_CapEntries.size(); ++i)
        if (m_CapEntries[i].m_nField == field)
            return static_cast<int>(i);
    return -1;
}

int CSelectionLevel::FindRule(const CMatch &row, bool &terminal, int &index) const
{
    // Both results are set first, so without a match the caller gets -1 and false, even for a
    // terminal row.
    index = -1;
    terminal = false;
    const bool isTerminal = row.GetTerm() == MATCH_TERMINAL;
    const std::vector<CSelectionRule> &rules = isTerminal ? m_TermRules : m_NonTermRules;
    // The search stops at the first match, so the order of the rules is their priority.
    for (size_t i = 0; i < rules.size(); ++i)
        if (rules[i].Matches(row)) {
            index = static_cast<int>(i);
            terminal = isTerminal;
            break;
        }
    return index;
}

const char *CSelectionLevel::GetRuleStudyId(int level, const CMatch &row) const
{
    if (level != m_nLevel)
        return "";
    bool terminal = false;
    int index = -1;
    if (FindRule(row, terminal, index) < 0)
        return "";
    // The pointer leads into the rule's own string, so it holds only while the rules of this level
    // stay unchanged.
    return terminal ? m_TermRules[static_cast<size_t>(index)].m_strStudyId.c_str() : "*";
}

bool CSelectionLevel::AddRule(bool terminal, const CSelectionRule &rule, std::string &error)
{
    (terminal ? m_TermRules : m_NonTermRules).push_back(rule);
    // Must follow the push, so that the fields of the new rule are counted. The false returned
    // below means success, the reverse of Validate.
    RecomputeUsed();
    error.clear();
    return false;
}

void CSelectionLevel::RecomputeUsed()
{
    // The flags are cleared first and then set from both rule lists. A rule field without a
    // capability entry is skipped.
    for (CSelectionCapEntry &cap : m_CapEntries)
        cap.m_bUsed = false;
    for (const std::vector<CSelectionRule> *rules : {&m_TermRules, &m_NonTermRules})
        for (const CSelectionRule &rule : *rules)
            for (const CSelectionRuleEntry &entry : rule.m_Entries) {
                int cap = FindCapField(entry.m_nField);
                if (cap >= 0)
                    m_CapEntries[static_cast<size_t>(cap)].m_bUsed = true;
            }
}

void CSelectionLevel::SyncWithCapability(const CDirCapability &caps)
{
    const CDirLevelCapability level = caps.GetLevelCap(m_nLevel);
    m_strName = level.GetName();
    const int count = level.GetNumFields();
    // A negative count is taken as 0, which empties the list and skips the loop.
    m_CapEntries.resize(static_cast<size_t>(count < 0 ? 0 : count));
    for (int j = 0; j < count; ++j) {
        // j is the position within the level, while f is the field number known to the whole
        // CDirCapability; rules and FindCapField use f.
        const std::int32_t f = level.GetFieldNum(j);
        const CDirField field = caps.GetField(f);
        CSelectionCapEntry &entry = m_CapEntries[static_cast<size_t>(j)];
        entry.m_strName = field.GetName();
        entry.m_nField = f;
        entry.m_bVisible = field.IsVisible();
    }
}

int CSelectionProfile::FindRule(int level, const CMatch &row, bool &terminal, int &index) const
{
    // The level is not checked here: it must be from 0 to below the size of m_Levels.
    return m_Levels[static_cast<size_t>(level)].FindRule(row, terminal, index);
}

const char *CSelectionProfile::GetRuleStudyId(int level, const CMatch &row) const
{
    // The level serves twice, as index here and as the number compared with m_nLevel, so a level
    // standing at another index gives an empty text.
    return m_Levels[static_cast<size_t>(level)].GetRuleStudyId(level, row);
}

bool CSelectionProfile::LevelHasRules(int level) const
{
    const CSelectionLevel &l = m_Levels[static_cast<size_t>(level)];
    return !l.m_TermRules.empty() || !l.m_NonTermRules.empty();
}

bool CSelectionProfile::IsCompatible(const CDirCapability &caps) const
{
    for (const CSelectionLevel &level : m_Levels) {
        // Level numbers count from 0: with 3 levels, number 2 passes and number 3 fails. A profile
        // without levels fits anything.
        if (caps.GetNumLevels() <= level.m_nLevel)
            return false;
        for (const CSelectionCapEntry &cap : level.m_CapEntries) {
            // Only fields that some rule uses can make the profile unfit; other differences are
            // let through.
            if (!cap.m_bUsed)
                continue;
            // The range test comes first, so GetField is not called with a bad number. The field
            // must still carry the same name under the same number.
            if (static_cast<std::uint32_t>(cap.m_nField) >= static_cast<std::uint32_t>(caps.GetNumFields()) ||
                caps.GetField(cap.m_nField).GetName() != cap.m_strName)
                return false;
        }
    }
    return true;
}

void CSelectionProfile::SyncWithCapabilities(const CDirCapability &caps)
{
    // Levels are created only for an empty profile, each numbered by its index as the lookups
    // expect. Otherwise their count stays and only their contents are refreshed.
    if (m_Levels.empty()) {
        m_Levels.resize(static_cast<size_t>(caps.GetNumLevels() < 0 ? 0 : caps.GetNumLevels()));
        for (size_t i = 0; i < m_Levels.size(); ++i)
            m_Levels[i].m_nLevel = static_cast<std::int32_t>(i);
    }
    for (CSelectionLevel &level : m_Levels)
        level.SyncWithCapability(caps);
}

bool CSelectionProfile::AddRule(bool terminal, const CDirCapability &caps, int level, const CSelectionRule &rule,
                                std::string &error)
{
    if (m_Levels.empty())
        for (int i = 0; i < caps.GetNumLevels(); ++i) {
            CSelectionLevel created;
            created.m_nLevel = i;
            // Comes before the rule is added, because RecomputeUsed can mark only capability
            // entries that already exist.
            created.SyncWithCapability(caps);
            m_Levels.push_back(std::move(created));
        }
    m_Levels[static_cast<size_t>(level)].AddRule(terminal, rule, error);
    error.clear();
    return false;
}

bool CSelectionProfile::ReplaceRule(bool terminal, int level, int ruleIndex, const CSelectionRule &rule,
                                    std::string &error)
{
    CSelectionLevel &l = m_Levels[static_cast<size_t>(level)];
    // The rule is overwritten in place and so keeps its priority. Both indexes must be valid, as
    // neither is checked.
    CSelectionRule &target = (terminal ? l.m_TermRules : l.m_NonTermRules)[static_cast<size_t>(ruleIndex)];
    target.m_strStudyId = rule.m_strStudyId;
    target.m_Entries = rule.m_Entries;
    error.clear();
    return false;
}

bool CSelectionProfile::Validate(std::string &error) const
{
    error.clear();
    bool valid = true;
    // Collects the reasons instead of stopping at the first, joined by line breaks with none at
    // the end.
    auto fail = [&](const CString &message) {
        valid = false;
        if (!error.empty())
            error += "\n";
        error += message.str();
    };
    CString text;
    // Letter case is ignored, so "*NONE*" is refused as well.
    if (StrCmpNoCase(m_strName, kNoSelectionProfileName) == 0) {
        text.Format("A Selection Profile may NOT use the name '%s'.  It is reserved for specifying an empty "
                    "profile'.",
                    kNoSelectionProfileName);
        fail(text);
    }
    if (m_strName.empty())
        fail("A Selection Profile must have a name.");
    // Only terminal rules are checked, since a non-terminal match yields "*" and no study id.
    // m_Template must already hold the display template; two rules with the same unknown name give
    // two lines.
    for (const CSelectionLevel &level : m_Levels)
        for (const CSelectionRule &rule : level.m_TermRules)
            if (m_Template.SeriesIndexFromName(CString(rule.m_strStudyId)) < 0) {
                text.Format("Selection profile uses study name '%s' which is not a member of the specified "
                            "display template '%s'.",
                            rule.m_strStudyId.c_str(), m_strTemplateName.c_str());
                fail(text);
            }
    return valid;
}

void CSelectionProfile::Clear()
{
    // m_Template is not reset here.
    m_strName.clear();
    m_strTemplateName.clear();
    m_strFilePath.clear();
    m_Levels.clear();
}

bool CSelectionProfile::ReadProfile(const std::string &path, std::string &error)
{
    error.clear();
    // Empties the profile first, so that no old levels mix with those of the file.
    Clear();
    CSelectionProfileSaver saver;
    saver.SetFileName(path.c_str());
    saver.SetSelectionProfile(this);
    bool threw = false;
    const bool ok = saver.ReadProfile(&error, &threw);
    // The path is kept whenever nothing was thrown, even if the result is false; after an
    // exception it stays empty.
    if (!threw)
        m_strFilePath = path;
    return ok;
}

int CSelectionProfile::WriteProfile(const std::string &base, const std::vector<std::string> &replaces)
{
    CSelectionProfileSaver saver;
    saver.SetSelectionProfile(this);
    std::string written;
    try {
        written = WriteNumberedRecord(saver, base, kSelectionProfileExtension, nullptr, replaces);
    } catch (CBrondiException *e) {
        // Adds the profile file to the error and passes the same exception on, so it must not be
        // deleted here. Failures leave as exceptions, never as a return value.
        CString where, message;
        where.Format("CSelectionProfile::WriteProfile::%d", __LINE__);
        message.Format("Error writing Selection Profile '%s'", saver.GetFileName().GetString());
        e->AddContext(where, message, "");
        throw;
    }
    // Reached only after a successful write, so a failed one leaves the former path in place.
    m_strFilePath = written;
    return 0;
}

void CSelectionProfile::WriteToFolder(const std::string &folder, const std::vector<std::string> &replaces)
{
    const std::string dir = TheModulePath().MakeAbsDir(CString(folder)).str();
    MakeSettingsFolder(dir, "CSelectionProfile::WriteToFolder");
    // No separator is added between folder and name, so dir has to end with one.
    WriteProfile(dir + CleanName(CString(m_strName)).str(), replaces);
}

void CSelectionProfile::RemoveFile()
{
    if (m_strFilePath.empty())
        return;
    fileio::Unlink(m_strFilePath.c_str());
    // With the path forgotten, a second call returns at once.
    m_strFilePath.clear();
}
