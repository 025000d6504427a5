// Territory, artefact and shape pages.
#include "page_builder.h"
#include "rule_keys.h"
#include "word_tables.h"

namespace reportview {

namespace w = words;

// Pages 300 to 325 in steps of 5 select shape j, so page 310 gives j = 2 and reads row[45] for
// stress and row[51] for rest. The second rule appears only if this area has that finding.
void PageBuilder::ShapePage(int page, int d, int a) {
  const int j = (page - 300) / 5;
  const DefectRow &row = model_.defect_row(d);
  if (const char *key = keys::shape(j)) {
    InsertRule(key, true);
    InsertText("\n");
  }
  const char *second = keys::shape_second(j);
  if (second && model_.HasFinding(d, second)) {
    InsertRule(second, true);
    InsertText("\n");
  }
  const int c = a;
  if (j < 5) {
    InsertText("The certainty values for stress and rest scans that ");
    InsertText(fmt("the %s area has %s%s shape, are ", {w::ordinal(d), w::shape_article(j), w::shape_name(j)}));
    InsertChoice(fixed(row[43 + j], 4, 2), false, 200, d, c);
    InsertText(" and ");
    InsertChoice(fixed(row[49 + j], 4, 2), false, 200, d, c);
    InsertText("", true);
  } else {
    // Shape 5 has one certainty value, in row[48], between the stress columns 43-47 and the rest
    // columns 49-53.
    InsertText(fmt("The certainty value that the %s area has %s%s shape, is ",
                   {w::ordinal(d), w::shape_article(j), w::shape_name(j)}));
    InsertChoice(fixed(row[48], 4, 2), false, 200, d, c);
    InsertText("", true);
  }
}

// Shows one artefact across all areas, with page 370 + 5 * j selecting artefact j. The page must
// lead to j from 0 to 4, because the key is used without a null test.
void PageBuilder::ArtefactAllPage(int page, int a) {
  const int j = (page - 370) / 5;
  const char *key = keys::artefact(j);
  InsertRule(key, true);
  InsertText("\n");
  int n = 0;
  // HasFinding counts as 0 or 1 here, so n is the number of areas with the artefact, needed before
  // the list of areas starts.
  for (int d = 0; d < model_.defect_count; ++d) n += model_.HasFinding(d, key);
  InsertText(fmt("Evidence of %s%s is shown in ", {w::artefact_article(j), w::artefact_name(j)}));
  CountPhrase(n);
  InsertText("", true);
  for (int d = 0; d < model_.defect_count; ++d) {
    if (model_.HasFinding(d, key)) {
      InsertText(fmt("The certainty value that the %s area is %s%s, is ",
                     {w::ordinal(d), w::artefact_article(j), w::artefact_name(j)}));
      InsertChoice(fixed(model_.defect_row(d)[37 + j], 4, 2), false, 200, d, a);
      InsertText("", true);
    } else {
      InsertText(fmt("The %s area shows no evidence of %s%s.",
                     {w::ordinal(d), w::artefact_article(j), w::artefact_name(j)}),
                 true);
    }
  }
}

// The single-area counterpart of ArtefactAllPage, based at 400: page 410 gives j = 2 and the
// certainty in row[39]. The second rule is added only where the table has one and the area shows
// it.
void PageBuilder::ArtefactPage(int page, int d, int c) {
  const int j = (page - 400) / 5;
  InsertRule(keys::artefact(j), true);
  InsertText("\n");
  const char *second = keys::artefact_second(j);
  if (second && model_.HasFinding(d, second)) {
    InsertRule(second, true);
    InsertText("\n");
  }
  InsertText(fmt("The certainty value that the %s area is %s%s, is ",
                 {w::ordinal(d), w::artefact_article(j), w::artefact_name(j)}));
  InsertChoice(fixed(model_.defect_row(d)[37 + j], 4, 2), false, 200, d, c);
  InsertText("", true);
}

// Works in two passes: the first grades the nine positions of each area and counts the areas with
// evidence for the heading, the second writes a line per area from those grades.
void PageBuilder::TerritoryPage(int t, bool ischemia, int a) {
  const keys::TerritoryKeys &k = keys::territory(t, ischemia);
  const std::string_view name = w::territory(t);
  const char *what = ischemia ? "ischemia" : "disease";
  const int count = model_.defect_count;

  std::array<std::array<int, 9>, kMaxDefects> strength{};
  int n = 0;
  for (int d = 0; d < count; ++d) {
    // With a == 0 the strength2 keys give grade 2 (strong) and the strength1 keys grade 1 (some).
    // Any other a puts both at grade 1, so no position is left for the strong sentence.
    for (const keys::PositionKey &key : k.strength2)
      if (model_.HasFinding(d, key.key)) strength[d][key.position] = a == 0 ? 2 : 1;
    for (const keys::PositionKey &key : k.strength1)
      if (model_.HasFinding(d, key.key)) strength[d][key.position] = 1;
    // Stops at the first graded position, so an area with three of them still counts once.
    for (int v : strength[d])
      if (v > 0) {
        ++n;
        break;
      }
  }
  InsertText(fmt("Evidence of %s %s is shown in ", {name, what}));
  CountPhrase(n);
  InsertText("", true);

  // The other two territories, in table order.
  static constexpr int kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  // Each territory owns two consecutive pages, one per not_key: t = 2 with ischemia gives 564 and
  // 565. NotKeyPage reverses this sum, so both must change together.
  const int not_page = (ischemia ? 560 : 550) + 2 * t;
  for (int d = 0; d < count; ++d) {
    bool shown = false;
    for (int v : strength[d]) shown = shown || v > 0;
    const std::string area = count == 1 ? std::string("This area ") : fmt("The %s area ", {w::ordinal(d)});
    if (!shown) {
      InsertText(fmt("The %s area shows no evidence of %s %s.", {w::ordinal(d), name, what}));
    } else {
      // GroupWalls and CountClass receive only a class number, so the grades of this area have to
      // be in cls_ before they run.
      for (int p = 0; p < 9; ++p) cls_[p] = strength[d][p];
      // GroupWalls is not const and keeps its own statement, since the operands of a single sum
      // have no fixed evaluation order.
      const int named = GroupWalls(2);
      const int k2 = named + CountClass(2);
      const int link = ischemia ? 2 : 0;
      if (k2 > 0) {
        InsertText(area);
        InsertText(fmt("shows strong evidence of %s %s in the", {name, what}));
        WallPhrase(named, k2, 2, d, link);
        InsertText(".");
      }
      const int named1 = GroupWalls(1);
      const int k1 = named1 + CountClass(1);
      if (k1 > 0) {
        // After a strong sentence the area is already named, so this one only continues it;
        // otherwise it has to name area, territory and kind itself.
        if (k2 > 0) {
          InsertText(" Some evidence is further shown in the");
        } else {
          InsertText(area);
          InsertText("shows some evidence of ");
          InsertText(fmt("%s %s in the", {name, what}));
        }
        WallPhrase(named1, k1, 1, d, link);
        InsertText(".");
      }
    }
    // Tested for areas without evidence too, so the exclusion can follow the "no evidence"
    // sentence.
    const bool first = model_.HasFinding(d, k.not_keys[0]);
    const bool second = model_.HasFinding(d, k.not_keys[1]);
    if (first || second) {
      InsertText(" There is evidence that this area is ");
      if (first) InsertChoice(fmt("not %s", {w::territory(kOthers[t][0])}), false, not_page, d, a);
      if (second) {
        if (first) InsertText(" ");
        // "nor" is used only after a preceding "not"; when the second key stands alone it gets
        // "not" itself.
        InsertChoice(fmt(first ? "nor %s" : "not %s", {w::territory(kOthers[t][1])}), false, not_page + 1, d, a);
      }
      InsertText(" ");
      InsertText(ischemia ? "reversibility." : "disease.");
    }
    InsertText("", true);
  }
}

// Shows up to three rules for the whole patient. With three areas, a "negative" key found in two
// of them is left out, while the fixed-lesion key is shown if a single area has it. The count > 0
// test matters because with no areas 0 == 0 would otherwise show both negative rules.
void PageBuilder::InfarctionPage(int t) {
  const keys::TerritoryKeys &k = keys::territory(t, false);
  const int count = model_.defect_count;
  bool shown = false;
  for (int n = 0; n < 3; ++n) {
    const char *key = k.infarction[n].c_str();
    int with = 0;
    for (int d = 0; d < count; ++d) with += model_.HasFinding(d, key);
    // The "negative" keys speak for the patient only when every area has them.
    const bool show = n < 2 ? count > 0 && with == count : with > 0;
    if (!show) continue;
    // The separating newline goes in only between rules that are shown, so a skipped key leaves no
    // gap.
    if (shown) InsertText("\n");
    InsertRule(key, true);
    shown = true;
  }
}

// Here one area with the finding is enough for either key, unlike the "negative" keys in
// InfarctionPage.
void PageBuilder::UndecidedFixedPage(int u) {
  const char *const *fixed_keys = keys::undecided_fixed(u);
  bool shown = false;
  for (int n = 0; n < 2; ++n) {
    bool any = false;
    for (int d = 0; d < model_.defect_count; ++d) any = any || model_.HasFinding(d, fixed_keys[n]);
    if (!any) continue;
    if (shown) InsertText("\n");
    InsertRule(fixed_keys[n], true);
    shown = true;
  }
}

// Serves pages 530 and 532 for LAD-or-LCX and 540 and 542 for RCA-or-LCX, where the page ending in
// 2 is the reversibility one. Areas are marked first, because the rule and the count come before
// the lines per area.
void PageBuilder::UndecidedPage(int page, int a) {
  const int count = model_.defect_count;
  const bool lad_or_lcx = page < 540;
  const bool reversibility = page == 532 || page == 542;
  const std::string_view name = w::territory(lad_or_lcx ? 3 : 4);
  const std::string_view wall = lad_or_lcx ? "anterolateral" : "inferolateral";

  std::array<int, kMaxDefects> mark{};  // 0 unmarked, 1 marked, 2 marked by the _2 key
  int marked = 0;
  const char *key = nullptr;
  if (page == 530) {
    int plain = 0;
    for (int d = 0; d < count; ++d) {
      // The _2 key is tested first and wins when an area has both; only areas with the plain key
      // alone raise plain.
      if (model_.HasFinding(d, keys::kLadOrLcxDefect2)) {
        mark[d] = 2;
        ++marked;
      } else if (model_.HasFinding(d, keys::kLadOrLcxDefect)) {
        mark[d] = 1;
        ++marked;
        ++plain;
      }
    }
    // One plain area is enough to select the plain rule. With one area marked 2 and one marked 1,
    // plain is 1 and the plain rule is shown, yet the first area's line still names the apical
    // wall.
    key = plain == 0 ? keys::kLadOrLcxDefect2 : keys::kLadOrLcxDefect;
  } else {
    key = page == 532 ? keys::kLadOrLcxVirtue : page == 540 ? keys::kRcaOrLcxDefect : keys::kRcaOrLcxVirtue;
    for (int d = 0; d < count; ++d)
      if (model_.HasFinding(d, key)) {
        mark[d] = 1;
        ++marked;
      }
  }
  InsertRule(key, true);
  InsertText("\n");
  const char *what = reversibility ? "reversibility" : "disease";
  InsertText(fmt("Evidence of %s %s is shown in ", {name, what}));
  CountPhrase(marked);
  InsertText("", true);
  for (int d = 0; d < count; ++d) {
    if (mark[d] == 0) {
      InsertText(fmt("The %s area shows no evidence of %s %s.", {w::ordinal(d), name, what}));
    } else {
      AreaChoice(d, a, true);
      if (page == 530) {
        InsertText(fmt(" shows evidence of %s disease in the ", {name}));
        InsertText(wall);
        InsertText(mark[d] == 2 ? fmt(" and %s walls.", {"apical"}) : std::string(" wall."));
      } else if (reversibility) {
        InsertText(fmt(" shows evidence of %s reversibility in ", {name}));
        InsertText(fmt("the %s wall.", {wall}));
      } else {
        InsertText(fmt(" shows evidence of %s disease in the ", {name}));
        InsertText(fmt("%s wall.", {wall}));
      }
    }
    InsertMark(0);
  }
}

void PageBuilder::NotKeyPage(int page) {
  const bool virtue = page >= 560;
  // Page 553 gives offset 3, hence territory 1 and its second key; page 565 gives offset 5,
  // territory 2 and its second virtue key. Offsets must stay within 0-5.
  const int offset = page - (virtue ? 560 : 550);
  InsertRule(keys::territory(offset / 2, virtue).not_keys[offset % 2].c_str(), true);
}

}  // namespace reportview
