#include "DicomValueFit.h"

#include <vector>

#include "DicomCharset.h"
#include "Utf8Text.h"

namespace {
struct VrLimit {
    const char *vr;
    DicomValueLimit limit;
};

// The lengths of values of the DICOM standard's VR table, held in bytes: a
// text under a multi-byte set ("ISO_IR 192") is cut at a character boundary
// within them, so that it fits both the peers that count characters and the
// many (validators among them) that count bytes.
constexpr VrLimit kLimits[] = {
    {"AE", {16}}, {"AS", {4}},  {"CS", {16}}, {"DA", {8}},     {"DS", {16}},   {"DT", {26}},
    {"IS", {12}}, {"LO", {64}}, {"LT", {10240}}, {"PN", {64}}, {"SH", {16}},   {"ST", {1024}},
    {"TM", {14}}, {"UI", {64}}, {"UT", {0xFFFFFFFEu}},
};

// VRs whose backslash is a character of the text, not a value delimiter.
bool IsSingleValued(std::string_view vr) { return vr == "LT" || vr == "ST" || vr == "UT" || vr == "UR"; }

bool IsUtf8Set(std::string_view characterSet) { return characterSet.find(kDicomUtf8) != std::string_view::npos; }

std::vector<std::string_view> Split(std::string_view text, char delimiter)
{
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find(delimiter, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            return parts;
        from = at + 1;
    }
}

class ValueFitter {
public:
    ValueFitter(std::string_view vr, DicomValueLimit limit, bool utf8) : m_Vr(vr), m_Limit(limit), m_Utf8(utf8) {}

    // One value or name component group, cut when it is too long.
    std::string Fit(std::string_view value)
    {
        if (value.size() <= m_Limit.most)
            return std::string(value);
        m_Cut = true;
        const std::size_t keep = m_Utf8 ? Utf8CutLength(value, m_Limit.most) : m_Limit.most;
        std::string cut(value.substr(0, keep));
        // Trailing blanks carry nothing in these VRs; a UID does not end in a dot.
        const char *trailing = m_Vr == "UI" ? ". " : " ";
        const std::size_t end = cut.find_last_not_of(trailing);
        cut.erase(end == std::string::npos ? 0 : end + 1);
        return cut;
    }
    bool Cut() const { return m_Cut; }

private:
    std::string_view m_Vr;
    DicomValueLimit m_Limit;
    bool m_Utf8;
    bool m_Cut = false;
};
}  // namespace

DicomValueLimit DicomValueLimitOf(std::string_view vr)
{
    for (const VrLimit &row : kLimits)
        if (vr == row.vr)
            return row.limit;
    return {};
}

std::string FitDicomValue(std::string_view vr, std::string_view text, std::string_view characterSet)
{
    const DicomValueLimit limit = DicomValueLimitOf(vr);
    if (limit.most == 0)
        return std::string(text);
    // The blank (a UID's zero byte) that pads an odd text is no part of its value.
    std::string_view body = text;
    if (!body.empty() && (body.back() == ' ' || (vr == "UI" && body.back() == '\0')))
        body.remove_suffix(1);
    ValueFitter fitter(vr, limit, IsUtf8Set(characterSet));
    std::string fitted;
    const std::vector<std::string_view> values =
        IsSingleValued(vr) ? std::vector<std::string_view>{body} : Split(body, '\\');
    for (std::size_t v = 0; v < values.size(); ++v) {
        if (v)
            fitted += '\\';
        if (vr != "PN") {
            fitted += fitter.Fit(values[v]);
            continue;
        }
        const std::vector<std::string_view> groups = Split(values[v], '=');
        for (std::size_t g = 0; g < groups.size(); ++g)
            fitted += (g ? "=" : "") + fitter.Fit(groups[g]);
    }
    return fitter.Cut() ? fitted : std::string(text);
}

void FitDicomTexts(std::list<CDicomElement> &list)
{
    std::string characterSet;
    for (const CDicomElement &e : list)
        if (e.GetGroup() == 0x0008 && e.GetElement() == 0x0005)
            characterSet = e.GetValue();
    for (CDicomElement &e : list) {
        if (e.GetVR() == DCM_VR_LIST_END)
            break;
        // Texts only: an empty IS is a number the element formats itself.
        const std::string text = e.GetValue();
        if (text.empty() || e.GetVR() == DCM_VR_UN_TEXT)
            continue;
        const std::string fitted = FitDicomValue(e.GetVRName(), text, characterSet);
        if (fitted != text)
            e.SetText(fitted);
    }
}
