// Hand-made page-template and template files for the template tests, line by
// line in their writers' orders.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "RecordTestSupport.h"

using SettingsLineList = std::vector<std::pair<std::string, std::string>>;

// Builds settings files as ordered lists of key and value pairs, from the inside out: views go
// into slots and slots into a page template, while series and pages with their overrides go into a
// template. AddLines joins the pieces, so the order of the calls is the order of the lines in the
// file. Only PageTemplateFile and TemplateFile turn a finished list into text, through
// SettingsLines. The two arguments must be different lists, because insert may not take a range of
// the vector it changes.
inline void AddLines(SettingsLineList &to, const SettingsLineList &lines) { to.insert(to.end(), lines.begin(), lines.end()); }

// One view of a page-template slot; preset names the view's contrast preset
// (set contrast on when it is not empty).
inline SettingsLineList PageViewLines(int view, const std::string &preset = "")
{
    // Serves both as the group number below and in the label, so view 2 is labelled "View 2".
    const std::string v = std::to_string(view);
    // Only view 1 has an arrangement of its own, "2, 3"; views 0 and 2 write "-1, -1" with the
    // flag false.
    SettingsLineList lines = {{"ortho series view start", ""},
                              {"rect index", "0"},
                              {"is cine", "false"},
                              {"set row col", view == 1 ? "true" : "false"},
                              {"row col arrangement", view == 1 ? "2, 3" : "-1, -1"},
                              {"force row col", "false"},
                              {"set image clip", "false"},
                              {"clip rect", "-1, -1, -1, -1"},
                              {"set contrast", preset.empty() ? "false" : "true"},
                              {"contrast template", preset}};
    // Eight lines share one key, so only their order tells them apart. View 2 gives 0, 2, 0, 2, 0,
    // 0, 0, 0; view 0 gives eight zeros.
    for (int g = 0; g < 8; ++g)
        lines.push_back({"multi-group", g == 1 || g == 3 ? v : "0"});
    AddLines(lines, {{"temporal cine", "true"},
                     {"spatial cine", "false"},
                     {"spatial cine type", "forward"},
                     {"temporal cine type", "rock"},
                     {"cine frame screen dimension", "64, 48"},
                     {"start cine", "false"},
                     {"number of spatial images", "0"},
                     {"number of temporal images", "8"},
                     {"number of cine images", "0"},
                     {"current spatial image", "0"},
                     {"current temporal image", "0"},
                     {"number of ticks temporal", "4"},
                     {"number of ticks spatial", "0"},
                     {"number of ticks rock", "0"},
                     {"label string", "View " + v},
                     {"label font name", "Arial"},
                     {"label font pointsize", "12"},
                     {"label forground color", "0, 255, 0"},
                     {"label background color", "0, 0, 0"},
                     {"label is transparent", "true"},
                     {"label is horizontal", "true"},
                     {"label position", "10, -20"}});
    return lines;
}

// A slot is 5 lines of its own and three views of 40 lines, 125 in all. It has no closing line: it
// runs on until the next "multi series start" or the end line of the file.
inline SettingsLineList PageSlotLines(const std::string &name, const std::string &preset = "")
{
    SettingsLineList lines = {{"multi series start", ""},
                              {"ortho series name", name},
                              {"is orthogonal series", "false"},
                              {"patient orientation", "headfirst"},
                              {"ortho orientation", "cardiac"}};
    // Views 1 and 2 get an empty preset and so write "set contrast" as false, whatever the caller
    // passed.
    for (int view = 0; view < 3; ++view)
        AddLines(lines, PageViewLines(view, view == 0 ? preset : ""));
    return lines;
}

// A page template with the named slots (the first slot's view 0 naming preset).
inline std::string PageTemplateFile(const std::string &name, const std::vector<std::string> &slots,
                                    bool factory = false, const std::string &preset = "")
{
    // "series rectangle" and "tile type" each appear twice, as repeated keys. The two rectangles
    // are fixed and do not follow the number of slots: a file with one slot still holds both.
    SettingsLineList lines = {{"template page saver", ""},
                              {"version of keys", "1"},
                              {"template name", name},
                              {"factory template", factory ? "true" : "false"},
                              {"modality", "Nuclear"},
                              {"series rectangle", "0, 50, 0, 100"},
                              {"series rectangle", "50, 100, 0, 100"},
                              {"tile type", "vertical"},
                              {"tile type", "smart"},
                              {"min series", "1"},
                              {"max series", "0"},
                              {"apply many", "false"},
                              {"set color table", "true"},
                              {"color table name", "Hot Iron"}};
    // The preset reaches a single view of the whole file: two slots make six views, and only the
    // first of them sets contrast. An empty slot list is allowed and puts the end line straight
    // after the header lines.
    for (size_t i = 0; i < slots.size(); ++i)
        AddLines(lines, PageSlotLines(slots[i], i == 0 ? preset : ""));
    // The end line has the same wording as in TemplateFile, although the opening lines of the two
    // kinds of file differ.
    lines.push_back({"end of template saver", ""});
    return SettingsLines(lines);
}

// The two flags are independent: overrideContrast fills "ovr set set contrast" and setContrast
// fills "ovr set contrast". Passing true and false thus gives an override that turns contrast off.
inline SettingsLineList OverrideSeriesLines(bool overrideContrast, bool setContrast, const std::string &preset)
{
    return {{"begin ortho override series", ""},
            {"ovr set set rowcol", "false"},
            {"ovr set rowcol", "false"},
            {"ovr row col arrangement", "3, 3"},
            {"ovr force row col", "false"},
            {"ovr set set clip", "false"},
            {"ovr set clip", "false"},
            {"ovr clip", "0, 10000, 0, 10000"},
            {"ovr set set contrast", overrideContrast ? "true" : "false"},
            {"ovr set contrast", setContrast ? "true" : "false"},
            {"ovr cntr predef", preset},
            {"ovr set label", "false"},
            {"ovr label string", ""},
            {"ovr label font name", "Arial"},
            {"ovr label font pointsize", "12"},
            {"ovr label forground color", "255, 0, 0"},
            {"ovr label background color", "0, 0, 0"},
            {"ovr label is transparent", "true"},
            {"ovr label is horizontal", "true"},
            {"ovr label position", "0, 0"}};
}

// One override block is 7 lines of its own and three series of 20, 67 in all. Of its own settings
// only the patient orientation has its "ovr set" flag on.
inline SettingsLineList OverrideLines(const std::string &preset = "")
{
    SettingsLineList lines = {{"begin ortho override", ""},
                              {"ovr set isortho", "false"},
                              {"ovr isortho", "false"},
                              {"ovr set orthoorient", "false"},
                              {"ovr orthoorient", "cardiac"},
                              {"ovr set patorient", "true"},
                              {"ovr patient orientation", "feetfirst"}};
    // A preset turns on both contrast flags, for view 0 only. With "Bone Scan" view 0 gets true,
    // true and the name; views 1 and 2 get false, false and an empty name.
    for (int view = 0; view < 3; ++view)
        AddLines(lines, OverrideSeriesLines(view == 0 && !preset.empty(), view == 0 && !preset.empty(),
                                            view == 0 ? preset : ""));
    return lines;
}

// Ties a slot of the page template to a series of the template: slot becomes "page studyname",
// series "multi page studyname" and order "study order".
struct PageItem {
    std::string slot, series;
    int order;
};

// The limits are written as plain numbers, so a max of -1 appears in the file as "-1". The
// "automatch NOT" value is left empty.
inline SettingsLineList SeriesLines(const std::string &name, const std::string &match, int min, int max)
{
    return {{"begin series", ""},
            {"user studyname", name},
            {"automatch", match},
            {"automatch NOT", ""},
            {"min series", std::to_string(min)},
            {"max series", std::to_string(max)}};
}

// Writes all items first and then one override block for each, in the same order. Two items give 3
// + 6 + 134 = 143 lines.
inline SettingsLineList PageLines(const std::string &userName, const std::string &pageTemplate,
                                  const std::vector<PageItem> &items, const std::string &preset = "")
{
    SettingsLineList lines = {{"begin page", ""}, {"user page name", userName}, {"single page name", pageTemplate}};
    for (const PageItem &item : items)
        AddLines(lines, {{"page studyname", item.slot},
                         {"multi page studyname", item.series},
                         {"study order", std::to_string(item.order)}});
    // An override block names no slot, so its position is all that links it to an item. The preset
    // goes to the block of the first item.
    for (size_t k = 0; k < items.size(); ++k)
        AddLines(lines, OverrideLines(k == 0 ? preset : ""));
    return lines;
}

// A template of two series, Stress and Rest, shown on one page of the page
// template "Two Up".
inline std::string TemplateFile(const std::string &name, const std::string &pageTemplate = "Two Up",
                                bool factory = false)
{
    SettingsLineList lines = {{"template saver", ""},       {"version of keys", "1"},
                              {"template name", name},      {"factory template", factory ? "true" : "false"},
                              {"modality", "Nuclear"},      {"apply many", "false"},
                              {"initial page", "0"}};
    AddLines(lines, SeriesLines("Stress", "*STRESS*", 1, 1));
    AddLines(lines, SeriesLines("Rest", "*REST*", 0, -1));
    // The items stand against their study order: Bottom has order 1 but comes first, and so its
    // override block gets "Bone Scan". The series names must equal those given to SeriesLines
    // above, and the slot names must exist in the page template that a test pairs with this file.
    AddLines(lines, PageLines("Perfusion", pageTemplate, {{"Bottom", "Rest", 1}, {"Top", "Stress", 0}}, "Bone Scan"));
    lines.push_back({"end of template saver", ""});
    return SettingsLines(lines);
}
