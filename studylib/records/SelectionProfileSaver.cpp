/*
 * Turns a CSelectionProfile into a flat run of keys and back. Nesting is carried by the "begin
 * ..." markers: on reading they move cursors (level, cap, rule, entry, and a flag for the nonterm
 * list) and grow the vectors, and the field keys that follow are stored in the element the cursors
 * point at. BeginRead has to reset the cursors before the first key arrives, and a profile must be
 * bound before reading or writing. Writing walks the same tree and puts out the markers in an
 * order the reader accepts.
 */
#include "SelectionProfileSaver.h"

namespace {

// A code ties together its row in kKeys, its case in a DoItem handler and its write call; a new
// key needs all three.
enum : int {
    kBeginCapEntry = 2,
    kCapFieldName = 3,
    kCapFieldNum = 4,
    kCapFieldVisible = 5,
    kBeginLevel = 6,
    kBeginNonTermRules = 7,
    kBeginRuleEntry = 8,
    kBeginRule = 9,
    kMatchFieldNum = 10,
    kMatchLevel = 11,
    kMatchLevelName = 12,
    kMatchString = 13,
    kStudyId = 14,
    kTemplateName = 15,
    kProfileName = 16,
};

// The type in a row has to agree with the handler holding the case for that code: NULL rows are
// the markers of DoItemNull, INT rows belong to DoItemInt, and so on. The Check methods quote
// several of these marker texts in their messages, so a renamed marker must be changed there too.
const KeyTableRow kKeys[] = {
    {KVF_KEY_UNDEFINED, KVF_TYPE_UNKNOWN, "Undefined key"},
    {kBeginCapEntry, KVF_TYPE_NULL, "begin cap entry"},
    {kBeginLevel, KVF_TYPE_NULL, "begin level"},
    {kBeginNonTermRules, KVF_TYPE_NULL, "begin nonterm rules"},
    {kBeginRule, KVF_TYPE_NULL, "begin rule"},
    {kBeginRuleEntry, KVF_TYPE_NULL, "begin rule entry"},
    {kCapFieldName, KVF_TYPE_TEXT, "cap field name"},
    {kCapFieldNum, KVF_TYPE_INT, "cap field num"},
    {kCapFieldVisible, KVF_TYPE_BOOL, "cap field visible"},
    {kMatchLevel, KVF_TYPE_INT, "match level"},
    {kMatchLevelName, KVF_TYPE_TEXT, "match level name"},
    {kMatchFieldNum, KVF_TYPE_INT, "match field num"},
    {kMatchString, KVF_TYPE_TEXT, "match string"},
    {kStudyId, KVF_TYPE_TEXT, "mp study id"},
    {kTemplateName, KVF_TYPE_TEXT, "mp template name"},
    {kProfileName, KVF_TYPE_TEXT, "profile name"},
    {KVF_KEY_HEADER, KVF_TYPE_NULL, "Selection Profile Saver file"},
    {kVersionOfKeysCode, KVF_TYPE_INT, "version of keys"},
    {KVF_KEY_END, KVF_TYPE_NULL, "end of Selection Profile file"},
    {KVF_KEY_TABLE_END, KVF_TYPE_NULL, "None"},
};

}  // namespace

IMPLEMENT_SERIAL(CSelectionProfileSaver, CKeyValueFile, 100)

CSelectionProfileSaver::CSelectionProfileSaver()
{
    ClearObject();
    SetKeyTable(kKeys);
}

void CSelectionProfileSaver::ClearObject()
{
    CRecordSaver::ClearObject();
    m_nCap = -1;
    m_nRule = -1;
    m_nEntry = -1;
}

// An index of -1 means that no such element has been opened yet. Without this reset a second read
// with the same saver would go on counting from where the last one stopped.
void CSelectionProfileSaver::BeginRead()
{
    m_nLevel = -1;
    m_nCap = -1;
    m_nRule = -1;
    m_nEntry = -1;
    m_bNonTerm = false;
}

void CSelectionProfileSaver::SetSelectionProfile(CSelectionProfile *profile)
{
    BindObject(profile, "CSelectionProfileSaver::SetSelectionProfile", "Programming error", "Programming error",
               "SetSelectionProfile called more than once ", "SetSelectionProfile called with null connection ");
}

BOOL CSelectionProfileSaver::ReadAll()
{
    // Reading must start from an emptied profile, because the markers resize the vectors rather
    // than replace their elements. With three old levels, the first "begin level" would resize to
    // 1 and keep the old level 0, its cap entries and rules included.
    if (GetObject())
        GetObject()->Clear();
    return CKeyValueFile::ReadAll();
}

bool CSelectionProfileSaver::ReadProfile(std::string *error, bool *threw)
{
    return ReadAllCatching(error, true, threw);
}

// The checks form a chain: an entry needs a rule, and a rule or cap entry needs a level. The outer
// check runs first, so the exception names the outermost marker that is absent.
void CSelectionProfileSaver::CheckLevel()
{
    if (m_nLevel < 0)
        ThrowBrondiException("CSelectionProfileSaver::CheckLevel", __LINE__,
                             "Level fields must be preceded by 'begin level'", "Format check");
}

void CSelectionProfileSaver::CheckCap()
{
    CheckLevel();
    if (m_nCap < 0)
        ThrowBrondiException("CSelectionProfileSaver::CheckCap", __LINE__,
                             "Capabilities fields must be preceded by 'begin cap entry'", "Format check");
}

void CSelectionProfileSaver::CheckRule()
{
    CheckLevel();
    if (m_nRule < 0)
        ThrowBrondiException("CSelectionProfileSaver::CheckRule", __LINE__,
                             "Rule fields must be preceded by 'begin rule'", "Format check");
}

void CSelectionProfileSaver::CheckMatchEntry()
{
    CheckRule();
    if (m_nEntry < 0)
        ThrowBrondiException("CSelectionProfileSaver::CheckMatchEntry", __LINE__,
                             "Rule entry fields must be preceded by 'begin rule entry'", "Format check");
}

// Checking before indexing gives a format message; otherwise -1 cast to size_t would become a huge
// index and at() would throw a plain range error. The reference holds only until the next marker
// resizes m_Levels, so fetch it anew for each field.
CSelectionLevel &CSelectionProfileSaver::Level()
{
    CheckLevel();
    return BoundObject("CSelectionProfileSaver::Level").m_Levels.at(static_cast<size_t>(m_nLevel));
}

CSelectionCapEntry &CSelectionProfileSaver::Cap()
{
    CheckCap();
    return Level().m_CapEntries.at(static_cast<size_t>(m_nCap));
}

// m_nRule counts within whichever list m_bNonTerm selects, so the flag and the index must change
// together.
std::vector<CSelectionRule> &CSelectionProfileSaver::Rules()
{
    CSelectionLevel &level = Level();
    return m_bNonTerm ? level.m_NonTermRules : level.m_TermRules;
}

CSelectionRule &CSelectionProfileSaver::Rule()
{
    CheckRule();
    return Rules().at(static_cast<size_t>(m_nRule));
}

CSelectionRuleEntry &CSelectionProfileSaver::Entry()
{
    CheckMatchEntry();
    return Rule().m_Entries.at(static_cast<size_t>(m_nEntry));
}

void CSelectionProfileSaver::DoItemNull(int code, const char *name)
{
    CSelectionProfile &profile = BoundObject("CSelectionProfileSaver::DoItemNull");
    switch (code) {
    case kBeginLevel:
        ++m_nLevel;
        profile.m_Levels.resize(static_cast<size_t>(m_nLevel) + 1);
        // The inner cursors restart with each level, and rules go to the term list until a nonterm
        // marker comes. Otherwise a cap field right after this marker would pass CheckCap with an
        // index from the previous level.
        m_nCap = m_nRule = m_nEntry = -1;
        m_bNonTerm = false;
        break;
    case kBeginCapEntry:
        ++m_nCap;
        // The index has just been raised to 0 or more, so what this call can still catch is a
        // missing level.
        CheckCap();
        Level().m_CapEntries.resize(static_cast<size_t>(m_nCap) + 1);
        break;
    case kBeginNonTermRules:
        // Numbering restarts because the next rule is the first of the other list: after two term
        // rules m_nRule is 1, and the next "begin rule" must open m_NonTermRules[0], not [2].
        m_nRule = m_nEntry = -1;
        m_bNonTerm = true;
        break;
    case kBeginRule:
        ++m_nRule;
        // Entries are counted per rule. A match field that follows "begin rule" without its own
        // "begin rule entry" is thus refused.
        m_nEntry = -1;
        CheckRule();
        Rules().resize(static_cast<size_t>(m_nRule) + 1);
        break;
    case kBeginRuleEntry:
        ++m_nEntry;
        CheckMatchEntry();
        Rule().m_Entries.resize(static_cast<size_t>(m_nEntry) + 1);
        break;
    default: CRecordSaver::DoItemNull(code, name);
    }
}

void CSelectionProfileSaver::DoItemInt(int code, const char *name, std::int32_t value)
{
    switch (code) {
    case kMatchLevel: Level().m_nLevel = value; break;
    case kCapFieldNum: Cap().m_nField = value; break;
    case kMatchFieldNum: Entry().m_nField = value; break;
    // Codes without a case here, such as kVersionOfKeysCode, are left to the base class.
    default: CRecordSaver::DoItemInt(code, name, value);
    }
}

void CSelectionProfileSaver::DoItemText(int code, const char *name, const char *text)
{
    CSelectionProfile &profile = BoundObject("CSelectionProfileSaver::DoItemText");
    switch (code) {
    case kProfileName: profile.m_strName = text; break;
    case kTemplateName: profile.m_strTemplateName = text; break;
    case kMatchLevelName: Level().m_strName = text; break;
    case kCapFieldName: Cap().m_strName = text; break;
    case kStudyId: Rule().m_strStudyId = text; break;
    case kMatchString: Entry().m_strMatch = text; break;
    default: CRecordSaver::DoItemText(code, name, text);
    }
}

void CSelectionProfileSaver::DoItemBool(int code, const char *name, bool value)
{
    if (code == kCapFieldVisible)
        Cap().m_bVisible = value;
    else
        CRecordSaver::DoItemBool(code, name, value);
}

void CSelectionProfileSaver::DoItemUnknown(int, const char *key, const char *)
{
    ReportUnknownKey("CSelectionProfileSaver::DoItemUnknown", "Unknown key [%s] in Selection Profile Saver.", key,
                     "Sanity check");
}

// Serves both rule lists; nothing in its output tells them apart, so the caller must place the
// nonterm marker.
void CSelectionProfileSaver::WriteRules(const std::vector<CSelectionRule> &rules)
{
    for (const CSelectionRule &rule : rules) {
        NewKeyText(kBeginRule, nullptr);
        NewKeyText(kStudyId, rule.m_strStudyId.c_str());
        for (const CSelectionRuleEntry &entry : rule.m_Entries) {
            NewKeyText(kBeginRuleEntry, nullptr);
            NewKeyInt(kMatchFieldNum, entry.m_nField);
            NewKeyText(kMatchString, entry.m_strMatch.c_str());
        }
    }
}

void CSelectionProfileSaver::WriteUserData()
{
    const CSelectionProfile &p = BoundObject("CSelectionProfileSaver::WriteUserData", "No Profile set.");
    NewKeyInt(kVersionOfKeysCode, 1);
    NewKeyText(kProfileName, p.m_strName.c_str());
    NewKeyText(kTemplateName, p.m_strTemplateName.c_str());
    for (const CSelectionLevel &level : p.m_Levels) {
        NewKeyText(kBeginLevel, nullptr);
        NewKeyInt(kMatchLevel, level.m_nLevel);
        NewKeyText(kMatchLevelName, level.m_strName.c_str());
        for (const CSelectionCapEntry &cap : level.m_CapEntries) {
            NewKeyText(kBeginCapEntry, nullptr);
            NewKeyText(kCapFieldName, cap.m_strName.c_str());
            NewKeyInt(kCapFieldNum, cap.m_nField);
            NewKeyBool(kCapFieldVisible, cap.m_bVisible);
        }
        // Term rules have no marker of their own and must come first: once "begin nonterm rules"
        // is read, the rules up to the next level go to the other list.
        WriteRules(level.m_TermRules);
        if (!level.m_NonTermRules.empty()) {
            NewKeyText(kBeginNonTermRules, nullptr);
            WriteRules(level.m_NonTermRules);
        }
    }
    NewKeyText(KVF_KEY_END, nullptr);
}
