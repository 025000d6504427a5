// Wall and segment explanation pages: why a half-wall, a wall or the apical
// level counts as defective or reversible, down to single segment values.
#include "page_builder.h"
#include "rule_keys.h"
#include "word_tables.h"

namespace reportview {

namespace w = words;

namespace {

// Index into w::side for sector 0 to 7. The sectors of one side lie in two neighbouring oblique
// walls, so the pairs are shifted by one: sectors 7 and 0 both give 3 (anterior), 1 and 2 give 0
// (lateral). Adding 7 instead of subtracting 1 keeps sector 0 from going negative.
int sector_side(int s) { return ((s + 7) % 8) / 2; }
// Here the pairs start at even sectors: 0 and 1 are anterolateral, 6 and 7 anteroseptal.
int sector_oblique(int s) { return s / 2; }

// The two sectors of wall w: joining walls 0-3, oblique walls 4-7.
int first_sector(int wall) { return wall < 4 ? (2 * wall + 1) % 8 : 2 * (wall - 4); }
// The modulo closes the ring for wall 3, whose sectors are 7 and 8 % 8 = 0. An oblique wall never
// wraps: wall 5 has sectors 2 and 3.
int second_sector(int wall) { return wall < 4 ? (2 * wall + 2) % 8 : 2 * (wall - 4) + 1; }

// Sector 3, for example, reads "inferior side of the inferolateral myocardial wall".
std::string side_of(int s) {
  return fmt("%s side of the %s myocardial wall", {w::side(sector_side(s)), w::oblique(sector_oblique(s))});
}

// Names levels 0 to 2 only. The apical level, index 3, is kept apart because the pages below treat
// a finding there alone as equivocal.
std::string levels_text() { return fmt("%s, %s or %s", {w::level(0), w::level(1), w::level(2)}); }

// "sides of ..." phrase of a wall; tail ends it.
std::string wall_sides(int wall, std::string_view tail) {
  // An oblique wall has two different sides, named in the order of its sectors: wall 4 (o = 0)
  // gives sides 3 and 0, anterior and lateral, which are sectors 0 and 1.
  if (wall >= 4) {
    const int o = wall - 4;
    return fmt("%s and %s sides of the %s myocardial wall", {w::side((o + 3) % 4), w::side(o), w::oblique(o)}) +
           std::string(tail);
  }
  // A joining wall is the same side of two neighbouring oblique walls. Wall 3 names anteroseptal
  // and then anterolateral, the order of its sectors 7 and 0, so values listed first and second on
  // a page match the words.
  return fmt("%s sides of the %s and %s myocardial walls", {w::side(wall), w::oblique(wall), w::oblique((wall + 1) % 4)}) +
         std::string(tail);
}

}  // namespace

// Writes which of the three non-apical levels of sector s have a finding for defect d, each as a
// clickable choice. The caller supplies the words before it and the full stop after it. A kind of
// 0 means count reductions and any other value normalizations.
void PageBuilder::SectorLevels(int s, int d, int c, int kind) {
  const bool virtue = kind != 0;
  // A choice number is base + 4 * sector + level, so sector 3 at level 1 is 713 for a reduction
  // and 913 for a normalization. The apical choices 703 and 903 on the other pages follow the same
  // scheme with level 3.
  const int base = virtue ? 900 : 700;
  int found[3];
  int n = 0;
  for (int level = 0; level < 3; ++level)
    if (model_.HasFinding(d, keys::sector_level(s, level, virtue))) found[n++] = level;
  const std::string where = side_of(s);
  // A single level is handled apart because the sentence then needs the singular "region" and no
  // list joining.
  if (n == 1) {
    InsertText(" ");
    InsertChoice(w::level(found[0]), false, base + 4 * s + found[0], d, c);
    InsertText(" region of the " + where);
    return;
  }
  int f = 0;
  for (int i = 0; i < n; ++i) {
    // f carries the joining state from one item to the next, so ListJoin has to run before each
    // item's text.
    f = ListJoin(f, n);
    InsertText(" ");
    InsertChoice(w::level(found[i]), false, base + 4 * s + found[i], d, c);
  }
  InsertText(" regions of the " + where);
}

// Explains the verdict on one half-wall, sector s. A class c other than 0 states the rule and then
// the levels that met it; class 0 is the equivocal case, where the apical level alone shows the
// change.
void PageBuilder::HalfWallPage(int s, bool rev, int d, int c) {
  if (c != 0) {
    if (!rev) {
      InsertText(fmt("If there is a reduction of counts in the %s", {levels_text()}));
      InsertText(" regions of the " + side_of(s));
      InsertText(", then there is evidence of a perfusion defect in the");
    } else {
      InsertText(fmt("If there is a normalization of counts in the %s, %s or", {w::level(0), w::level(1)}));
      InsertText(fmt(" %s regions of the ", {w::level(2)}) + side_of(s));
      InsertText(", then there is evidence of a reversible ");
      InsertText("perfusion defect in the");
    }
    InsertText(" " + side_of(s) + ".", true);
    InsertText("\n");
    ThereIsChange(c, d, rev);
    // The rule above names all three levels in general; this lists the ones found for this defect.
    SectorLevels(s, d, c, rev ? 2 : 0);
    InsertText(".");
    InsertMark(0);
    return;
  }
  if (!rev) {
    InsertText(fmt("If there is no reduction of counts in the %s", {levels_text()}));
    InsertText(" regions of the " + side_of(s));
    InsertText(", but there is a reduction of counts in the ");
    // Level 3 of the sector: s = 2 gives 703 + 8 = 711. The class passed is the literal 0, which
    // is also the value of c on this path.
    InsertChoice("apical", false, 703 + 4 * s, d, 0);
    InsertText(" region of the " + side_of(s));
    InsertText(", then it is equivocal whether or not there is a ");
    InsertText("perfusion defect in the " + side_of(s) + ".", true);
  } else {
    InsertText("If there is no normalization of counts in the");
    InsertText(fmt(" %s regions of", {levels_text()}));
    InsertText(" the " + side_of(s));
    InsertText(", but there is a normalization of counts in the ");
    InsertChoice("apical", false, 903 + 4 * s, d, 0);
    InsertText(" region of the " + side_of(s) + ", then ");
    InsertText("it is equivocal whether or not there is a reversible perfusion");
    InsertText(" defect in the " + side_of(s) + ".", true);
  }
}

// The same two cases as HalfWallPage for a whole wall, 0 to 3 joining and 4 to 7 oblique, whose
// evidence comes from two sectors.
void PageBuilder::WallPage(int wall, bool rev, int d, int c) {
  const int first = first_sector(wall);
  const int second = second_sector(wall);
  const bool oblique = wall >= 4;
  if (c != 0) {
    InsertText(rev ? "If there is a normalization of counts in the " : "If there is a reduction of counts in the ");
    InsertText(fmt("%s regions of the ", {levels_text()}));
    if (!rev) {
      InsertText(wall_sides(wall, ", then "));
      InsertText(fmt("there is evidence of a perfusion defect in the %s",
                     {oblique ? w::oblique(wall - 4) : w::side(wall)}));
      InsertText(" myocardial wall");
      InsertText(".");
      InsertMark(0);
      InsertText("\n");
    } else {
      // wall_sides ends with a different tail in each branch, and the next text continues that
      // very sentence, so tail and continuation have to be changed together.
      if (oblique) {
        InsertText(wall_sides(wall, ", then there"));
        InsertText(fmt(" is evidence of a perfusion defect in the %s myocardial wall.", {w::oblique(wall - 4)}));
      } else {
        InsertText(wall_sides(wall, ","));
        InsertText(" then there is evidence of a reversible perfusion");
        InsertText(fmt(" defect in the %s myocardial wall.", {w::side(wall)}));
      }
      InsertText("", true);
      InsertText("\n");
    }
    ThereIsChange(c, d, rev);
    // Each sector gets its own list, because the two halves of a wall may show the change at
    // different levels.
    SectorLevels(first, d, c, rev ? 2 : 0);
    InsertText(", and in the");
    SectorLevels(second, d, c, rev ? 2 : 0);
    InsertText(".");
    InsertMark(0);
    return;
  }
  InsertText(rev ? "If there is no normalization of counts in the " : "If there is no reduction of counts in the ");
  InsertText(fmt("%s regions of the ", {levels_text()}));
  InsertText(wall_sides(wall, ","));
  InsertText(rev ? " but there is a normalization of counts in the " : " but there is a reduction of counts in the ");
  // The link and the closing words use the wall's first sector: wall 1 has first sector 3, which
  // gives 703 + 12 = 715, or 915 for a normalization.
  InsertChoice("apical", false, (rev ? 903 : 703) + 4 * first, d, 0);
  InsertText(" region of the " + side_of(first) + ", then ");
  InsertText(rev ? "it is equivocal whether or not there is a reversible "
                 : "it is equivocal whether or not there is a perfusion ");
  InsertText((rev ? "perfusion defect in the " : "defect in the ") + side_of(first) + ".", true);
}

// Explains a finding at the apical level across all eight sectors, with neighbouring sectors
// grouped into walls where GroupWalls does so.
void PageBuilder::ApicalLevelPage(bool rev, int d, int c) {
  InsertRule(rev ? keys::kApicalVirtue : keys::kApicalDefect, true);
  // cls_ is indexed by half-wall position, sector + 1, so slot 0 belongs to no sector and is
  // cleared. The grouping calls below are given no sector list, so the loop must fill cls_ before
  // they run.
  cls_[0] = 0;
  int n = 0;
  for (int s = 0; s < 8; ++s) {
    const bool has = model_.HasFinding(d, keys::sector_level(s, 3, rev));
    cls_[s + 1] = has ? c : -1;
    n += has;
  }
  InsertText("\n");
  const int named = GroupWalls(c);
  const char *pattern;
  // Each wall named by the grouping lowers the number of regions to mention by one: two sectors
  // with one named wall leave 2 - 1 = 1, which takes the singular wording.
  if (n - named == 1)
    pattern = rev ? "There %s%s evidence of a normalization in the %s region of the"
                  : "There %s%s evidence of a reduction in the %s region of the";
  else
    pattern = rev ? "There %s%s evidence of normalizations in the %s regions of the"
                  : "There %s%s evidence of reductions in the %s regions of the";
  // The pattern has no space between its first two %s because w::verb brings its own: class 1
  // reads "possibly is", class 3 just "is".
  InsertText(fmt(pattern, {w::adverb(c), w::verb(c), "apical"}));
  WallPhrase(named, n - named, c, d, rev ? 3 : 1);
  InsertText(".");
  InsertMark(0);
}

// Explains a single segment. The slot is 4 * sector + level, 0 to 31: slot 13 is sector 3 at level
// 1, the mid-basal region of the inferior side of the inferolateral wall.
void PageBuilder::SegmentPage(int slot, bool rev, int d, int c) {
  const int s = slot / 4;
  const int level = slot % 4;
  InsertText("There ");
  AdverbChoice(c, rev ? 22 : 18, d);
  InsertText(fmt(rev ? "%s a count normalization found in the" : "%s a count reduction found in the", {w::verb(c)}));
  InsertText(fmt(" %s region of the ", {w::level(level)}));
  InsertText(side_of(s) + ".");
  if (!rev) {
    InsertText(" The certainty value that this count reduction ");
    InsertText("represents a perfusion defect is : ");
  } else {
    InsertText(" The certainty value that this count normalization ");
    InsertText("represents a perfusion defect which is reversed is : ");
  }
  // A segment row keeps the 32 reduction values first and the 32 normalization values after them,
  // so slot 13 is read at 13 or at 45.
  InsertChoice(fixed(model_.segment_row(d)[(rev ? 32 : 0) + slot], 4, 2), false, 200, d, c);
  InsertText("", true);
}

// The apical counterpart of SegmentPage for a whole wall, quoting the certainty of both its
// sectors.
void PageBuilder::ApicalWallPage(int wall, bool rev, int d, int c) {
  const int first = first_sector(wall);
  const int second = second_sector(wall);
  InsertText("There ");
  AdverbChoice(c, rev ? 22 : 18, d);
  InsertText(fmt(rev ? "%s a count normalization found in the" : "%s a count reduction found in the", {w::verb(c)}));
  InsertText(fmt(" %s regions of the ", {"apical"}));
  InsertText(wall_sides(wall, "."));
  if (!rev) {
    InsertText(" The certainty values that these count reductions ");
    InsertText("represent a perfusion defect are respectively : ");
  } else {
    InsertText(" The certainty values that these count normalizations ");
    InsertText("represent a perfusion defect which is reversed is : ");
  }
  const SegmentRow &row = model_.segment_row(d);
  const int base = rev ? 32 : 0;
  // Offset 3 is the apical level of the sector. Wall 3, with sectors 7 and 0, reads entries 31 and
  // 3, or 63 and 35 for normalizations, in the order in which wall_sides names the walls.
  InsertChoice(fixed(row[base + 4 * first + 3], 4, 2), false, 200, d, c);
  InsertText(" and ");
  InsertChoice(fixed(row[base + 4 * second + 3], 4, 2), false, 200, d, c);
  InsertText("", true);
}

}  // namespace reportview
