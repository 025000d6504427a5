// Page builder: text primitives, navigation, phrase operations and the pages
// of the first level (findings summary, one area, impression, certainty
// factors).
#include "page_builder.h"

#include <charconv>

#include "rule_keys.h"
#include "word_tables.h"

namespace reportview {

namespace w = words;

// Each %s takes the next argument; one without an argument vanishes, and surplus arguments are
// ignored. Arguments are copied without being scanned, so a %s inside a patient's name comes out
// as it stands.
std::string fmt(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      if (next != args.end()) out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Pads on the left to at least width characters, so 0.799 with 5 and 2 gives 0.80 after one blank.
// A number too long for the buffer becomes "?".
std::string fixed(double value, int width, int precision) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  std::string digits = ec == std::errc() ? std::string(buffer, end) : std::string("?");
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  return digits;
}

// ---- Text primitives ------------------------------------------------------

void PageBuilder::Eval(std::initializer_list<std::string_view> words) {
  // The words go to Tcl as separate objects, not as a script, so brackets, dollar signs and blanks
  // in patient or rule text are inserted literally. A single command string would have Tcl
  // substitute them.
  std::vector<Tcl_Obj *> objv;
  objv.reserve(words.size());
  for (std::string_view word : words) {
    Tcl_Obj *obj = Tcl_NewStringObj(word.data(), static_cast<int>(word.size()));
    Tcl_IncrRefCount(obj);
    objv.push_back(obj);
  }
  // A failure of the widget leaves the page incomplete; there is no one to report it to.
  Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj *obj : objv) Tcl_DecrRefCount(obj);
}

void PageBuilder::InsertText(std::string_view text, bool line_end) {
  Eval({".tx", "insert", "end", text});
  if (line_end) Eval({".tx", "insert", "end", "\n"});
}

void PageBuilder::InsertMark(int kind) {
  switch (kind) {
    case 0: InsertText("", true); break;
    case 1: InsertText("\n"); break;
    case 2: InsertText(" "); break;
    case 3: InsertText(","); break;
    case 4: InsertText("."); break;
    default: break;
  }
}

// Number n ties a link together: the tag on its text, the UITEXT command bound to that tag, and
// the record that FollowChoice looks up. Numbers restart on each page, and binding the same tag
// again replaces its former script.
void PageBuilder::InsertChoice(std::string_view text, bool line_end, int page, int index, int argument) {
  const int n = next_choice_++;
  const std::string tag = "choice" + std::to_string(n);
  const std::string command = "UITEXT " + std::to_string(n);
  Eval({".tx", "insert", "end", text, tag + " choice"});
  Eval({".tx", "tag", "bind", tag, "<ButtonRelease-1>", command});
  choices_.push_back({n, page, index, argument});
  if (line_end) InsertText("", true);
}

void PageBuilder::InsertRule(const char *key, bool blank_line) {
  if (!key) return;
  if (const RuleRecord *rule = model_.FindRule(key)) {
    std::string text;
    for (size_t i = 0; i < rule->lines.size(); ++i) {
      if (i) text += ' ';
      text += rule->lines[i];
    }
    InsertText(text);
  } else {
    InsertText(std::string(key) + ": Rule search Error. Not present in file: transrules.", true);
  }
  if (blank_line) InsertText("", true);
}

// ---- Navigation -----------------------------------------------------------

void PageBuilder::ResetNavigation() {
  navigation_.assign(1, {1, 0, 0});
  choices_.clear();
  next_choice_ = 1;
}

// Turns a link number into a page change. The stack is updated before ShowPage, which uses its
// depth to decide on the BACK link; a number not on the current page does nothing.
void PageBuilder::FollowChoice(int n) {
  for (const ChoiceRecord &choice : choices_) {
    if (choice.number != n) continue;
    const ChoiceRecord picked = choice;  // ShowPage empties the choice list
    if (picked.target == kBackTarget) {
      if (navigation_.size() < 2) return;
      navigation_.pop_back();
      const NavEntry top = navigation_.back();
      ShowPage(top.page, top.index, top.argument);
    } else {
      // A full stack forgets its oldest page above the first one, so the
      // way back stays open as far as the stack reaches.
      if (navigation_.size() >= kNavigationDepth) navigation_.erase(navigation_.begin() + 1);
      navigation_.push_back({picked.target, picked.index, picked.argument});
      ShowPage(picked.target, picked.index, picked.argument);
    }
    // The loop must end here: ShowPage has cleared and refilled choices_, so the loop's iterators
    // are no longer valid.
    return;
  }
}

namespace {

// Reduces a page number to the first of its range, so that BuildGroup can switch on one value: 57
// gives 10 and 655 gives 650. A page outside the ranges, such as 658, stands for itself.
int page_group(int p) {
  struct Range {
    int first, last;
  };
  static constexpr Range kGroups[] = {{10, 97},   {300, 325}, {370, 390}, {400, 420}, {550, 555},
                                      {560, 565}, {600, 607}, {650, 657}, {700, 731}, {750, 757},
                                      {800, 807}, {850, 857}, {900, 931}, {950, 957}};
  for (const Range &r : kGroups)
    if (p >= r.first && p <= r.last) return r.first;
  return p;
}

}  // namespace

void PageBuilder::ShowPage(int page, int index, int argument) {
  // A disabled Tk text widget ignores insert and delete even from the program, so it is enabled
  // for the rebuild and disabled again at the end to keep the user from typing.
  Eval({".tx", "configure", "-state", "normal"});
  Eval({".tx", "delete", "1.0", "end"});
  choices_.clear();
  next_choice_ = 1;
  const PatientHeader &p = model_.patient;
  InsertText(fmt("Name: %s  ID: %s   Sex: %s   Age: %s\n\n", {p.name, p.id, p.sex, p.age}));
  BuildGroup(page, index, argument);
  if (navigation_.size() > 1) {
    InsertText("\n");
    InsertText("<");
    InsertChoice("BACK", false, kBackTarget, index, argument);
    InsertText(">");
  }
  Eval({".tx", "configure", "-state", "disabled"});
}

void PageBuilder::ClearPage() {
  Eval({".tx", "configure", "-state", "normal"});
  Eval({".tx", "delete", "1.0", "end"});
  Eval({".tx", "configure", "-state", "disabled"});
  choices_.clear();
  next_choice_ = 1;
}

void PageBuilder::BuildGroup(int page, int index, int argument) {
  // Territory links count in tens: page 522 is territory (522 - 502) / 10 = 2. Territories 3 and 4
  // fall on 530 to 544, which have handlers of their own. An unknown number shows the findings.
  const int group = page_group(page);
  switch (group) {
    case 1: FindingsPage(index, argument); return;
    case 2: AreaPage(index, argument); return;
    case 5: ImpressionPage(index, argument); return;
    case 10: CertaintyPage(page, index, argument); return;
    case 200: InsertRule(keys::kExplainCertainty, true); return;
    case 300: ShapePage(page, index, argument); return;
    case 370: ArtefactAllPage(page, argument); return;
    case 400: ArtefactPage(page, index, argument); return;
    case 500: case 510: case 520: TerritoryPage((page - 500) / 10, false, argument); return;
    case 502: case 512: case 522: TerritoryPage((page - 502) / 10, true, argument); return;
    case 504: case 514: case 524: InfarctionPage((page - 504) / 10); return;
    case 530: case 532: case 540: case 542: UndecidedPage(page, argument); return;
    case 534: UndecidedFixedPage(0); return;
    case 544: UndecidedFixedPage(1); return;
    case 550: case 560: NotKeyPage(page); return;
    case 600: HalfWallPage(page - 600, false, index, argument); return;
    case 800: HalfWallPage(page - 800, true, index, argument); return;
    case 650: WallPage(page - 650, false, index, argument); return;
    case 850: WallPage(page - 850, true, index, argument); return;
    case 658: ApicalLevelPage(false, index, argument); return;
    case 858: ApicalLevelPage(true, index, argument); return;
    case 700: SegmentPage(page - 700, false, index, argument); return;
    case 900: SegmentPage(page - 900, true, index, argument); return;
    case 750: ApicalWallPage(page - 750, false, index, argument); return;
    case 950: ApicalWallPage(page - 950, true, index, argument); return;
    default: FindingsPage(index, argument); return;
  }
}

// ---- Phrase operations ----------------------------------------------------

int PageBuilder::ListJoin(int f, int n) {
  // f items are already written and n is the total, so with n = 3 the result reads "a, b and c".
  // The caller carries the returned count into the next call.
  if (f != 0 && n == f + 1)
    InsertText(" and");
  else if (f != 0)
    InsertText(",");
  return f + 1;
}

void PageBuilder::RegionClasses(int first, int defect) {
  // Model order la, al, li, il, apex, is, si, sa, as into region positions.
  static constexpr int kRegionPos[9] = {2, 1, 3, 4, 0, 5, 6, 7, 8};
  // Afterwards position 0 is the apex and 1 to 8 run round the wall, each odd position forming an
  // oblique wall with the next. GroupWalls uses up cls_, so it must be filled again before another
  // pass.
  const DefectRow &row = model_.defect_row(defect);
  for (int v = 0; v < 9; ++v) cls_[kRegionPos[v]] = ClassifyCertainty(row[first + v]);
}

int PageBuilder::CountClass(int cls) const {
  // Called after GroupWalls, this counts only the regions not yet taken into a named wall, as
  // those have been set to -1.
  int k = 0;
  for (int v : cls_) k += v == cls;
  return k;
}

// Collects regions of class c into whole walls and sets each one used to -1, so that it is not
// named twice. Flag 0 is the apex, 1 to 4 are walls across the join of two obliques, 5 to 8 the
// obliques. Regions that fit no wall keep their class, and WallPhrase names them as sides.
int PageBuilder::GroupWalls(int c) {
  wall_.fill(false);
  int count = 0;
  // Runs of class c across the joins of the oblique walls.
  for (int i = 1; i <= 7; i += 2) {
    // A run starts where only the second half of an oblique wall has class c. With c at positions
    // 2 to 5 only, i = 1 moves n past the full wall 3-4 to 5, and flags 1 and 2 take all four
    // regions. Naming the oblique 3-4 first would leave two loose halves, so this pass comes
    // first.
    if (cls_[i] == c || cls_[i + 1] != c) continue;
    // The search stops at wall i at the latest, since its first half is not of class c.
    int n = (i + 2) % 8;
    while (cls_[n] == c && cls_[n + 1] == c) n = (n + 2) % 8;
    // A run counts only if it ends in a first half. With c at 2, 3 and 4 nothing is flagged here;
    // the next pass names 3-4 and leaves 2 over.
    if (cls_[n] == c && cls_[n + 1] != c) {
      for (int j = i; j != n; j = (j + 2) % 8) {
        wall_[j / 2 + 1] = true;
        ++count;
        cls_[j + 1] = -1;
        cls_[(j + 2) % 8] = -1;
      }
    }
  }
  // Whole oblique walls.
  for (int k = 1; k <= 4; ++k) {
    if (cls_[2 * k - 1] == c && cls_[2 * k] == c) {
      wall_[4 + k] = true;
      ++count;
      cls_[2 * k - 1] = -1;
      cls_[2 * k] = -1;
    }
  }
  if (cls_[0] == c) {
    wall_[0] = true;
    ++count;
    cls_[0] = -1;
  }
  return count;
}

// a is the number of named walls and b that number plus the loose regions; the two lists need them
// to place "and". Each link carries d as its index and c as its argument.
void PageBuilder::WallPhrase(int a, int b, int c, int d, int kind) {
  struct Targets {
    int wall, apex, half_wall, half_wall_step;
  };
  // Wall and half-wall bases lie one below the first page of their range, because flags and
  // positions start at 1: flag 5 with kind 0 leads to 649 + 5 = 654, position 2 with kind 1 to 699
  // + 4 * 2 = 707.
  static constexpr Targets kTargets[4] = {{649, 658, 599, 1}, {749, 858, 699, 4}, {849, 858, 799, 1},
                                          {949, 858, 899, 4}};
  const Targets &t = kTargets[kind >= 0 && kind < 4 ? kind : 0];
  int f = 0;
  static constexpr int kOrder[9] = {5, 6, 7, 8, 1, 2, 3, 4, 0};
  for (int flag : kOrder) {
    if (!wall_[flag]) continue;
    f = ListJoin(f, a);
    InsertText(" ");
    if (flag == 0)
      InsertChoice("apical", false, t.apex, d, c);
    else if (flag >= 5)
      InsertChoice(w::oblique(flag - 5), false, t.wall + flag, d, c);
    else
      InsertChoice(w::side(flag - 1), false, t.wall + flag, d, c);
  }
  if (f == 1) InsertText(" wall");
  if (f > 1) InsertText(" walls");
  for (int p = 1; p <= 8; ++p) {
    if (cls_[p] != c) continue;
    f = ListJoin(f, b);
    // The caller's text already ends in "the", so the article is written only when another item
    // comes before this one.
    if (f != 1) InsertText(" the");
    InsertText(" ");
    InsertChoice(fmt("%s side of the %s", {w::side(w::half_wall_side(p)), w::oblique(w::half_wall_oblique(p))}),
                 false, t.half_wall + t.half_wall_step * p, d, c);
    InsertText(" wall");
  }
}

void PageBuilder::CountPhrase(int n) {
  const int count = model_.defect_count;
  if (n == 0)
    InsertText("no blackout area.");
  else if (n == count)
    InsertText(count == 1 ? "the found blackout area." : "all blackout areas.");
  else
    InsertText(fmt("%s of %s blackout areas.", {w::cardinal(n), w::cardinal(count)}));
}

void PageBuilder::AdverbChoice(int cls, int page, int index) { InsertChoice(w::adverb(cls), false, page, index, cls); }

void PageBuilder::AreaChoice(int d, int a, bool capital) {
  if (model_.defect_count == 1) {
    InsertChoice(capital ? "This area" : "this area", false, 2, d, a);
  } else {
    InsertText(capital ? "The " : "the ");
    InsertChoice(fmt("%s area", {w::ordinal(d)}), false, 2, d, a);
  }
}

void PageBuilder::ThereIsChange(int c, int d, bool normalization) {
  InsertText("There ");
  AdverbChoice(c, 10, d);
  InsertText(fmt(normalization ? "%s a normalization in the" : "%s a reduction in the", {w::verb(c)}));
}

// ---- Page 1: findings summary ---------------------------------------------

void PageBuilder::FindingsPage(int i, int a) {
  const int count = model_.defect_count;
  InsertText("FINDINGS:", true);
  if (count == 0) {
    InsertText("No contiguous statistically significant count deficit");
    InsertText(" could be found in the ");
    InsertText("myocardial perfusion distribution.", true);
  } else {
    if (count == 1) {
      InsertText("One contiguous");
      InsertText(" count deficit was");
    } else {
      InsertText(fmt("There were %s contiguous", {w::cardinal(count)}));
      InsertText(" count deficits");
    }
    InsertText(" found in the myocardial perfusion distribution.");
    InsertText("  Count deficits not reported below ");
    InsertText("were deemed to be statistically insignificant ");
    InsertText("at the specified sensitivity/specificity.", true);
  }
  for (int d = 0; d < count; ++d) {
    RegionClasses(54, d);
    // s chooses the sentence while the classes go from the most certain down. It runs 1 or 3, then
    // 2 or 4, then 6, which writes nothing: with classes 3, 2 and 1 present, class 1 is left out.
    int s = count == 1 ? 1 : 3;
    for (int c = 3; c >= 0; --c) {
      // GroupWalls has to run before CountClass, or the regions it groups would be counted twice.
      const int named = GroupWalls(c);
      const int k = named + CountClass(c);
      if (k == 0) continue;
      // An odd s means that nothing stronger was written, so the area is called undetermined;
      // otherwise class 0 is passed over in silence.
      if (c == 0) s = s % 2 == 1 ? 5 : 6;
      switch (s) {
        case 1:
        case 3:
          AreaChoice(d, a, true);
          InsertText(", which ");
          AdverbChoice(c, 10, d);
          InsertText(fmt("%s diseased, is mainly located in the", {w::verb(c)}));
          WallPhrase(named, k, c, d, 0);
          InsertText(".");
          s = s == 1 ? 2 : 4;
          break;
        case 2:
        case 4:
          InsertText(s == 2 ? " It " : " This area ");
          AdverbChoice(c, 10, d);
          InsertText(fmt("%s extended to the", {w::verb(c)}));
          WallPhrase(named, k, c, d, 0);
          InsertText(".");
          s = 6;
          break;
        case 5:
          InsertText(" It remains ");
          InsertChoice("undetermined", false, 11, d, c);
          InsertText(" whether or not ");
          AreaChoice(d, a, false);
          InsertText(" is diseased.");
          s = 6;
          break;
        default:
          break;
      }
    }
    // The loop above has used up cls_, so it is filled afresh, now with reversibility. Only the
    // strongest class found is reported.
    RegionClasses(63, d);
    for (int c = 3; c >= 0; --c) {
      const int named = GroupWalls(c);
      if (named + CountClass(c) == 0) continue;
      InsertText(" ");
      InsertText("There is ");
      InsertChoice(w::reversibility_degree(c), false, 16, d, c);
      InsertText(" evidence of ");
      InsertChoice("reversibility", false, 2, d, a);
      InsertText(".");
      break;
    }
    InsertMark(0);
  }
  InsertText("", true);
  InsertChoice("IMPRESSION", false, 5, i, a);
  InsertText(":", true);
}

// ---- Page 2: one area -----------------------------------------------------

void PageBuilder::AreaPage(int d, int /*argument*/) {
  const int count = model_.defect_count;
  const DefectRow &row = model_.defect_row(d);
  RegionClasses(54, d);
  // Unlike page 1, this page names each class that occurs: a lone area with classes 3, 2, 1 and 0
  // takes s through 1, 2, 5 and 6, where 6 is kept for class 0.
  int s = count == 1 ? 1 : 3;
  for (int c = 3; c >= 0; --c) {
    const int named = GroupWalls(c);
    const int k = named + CountClass(c);
    if (k == 0) continue;
    if (c == 0) s = 6;
    switch (s) {
      case 1: InsertText("This area, which "); break;
      case 2: InsertText(" It "); break;
      case 3: InsertText(fmt("The %s area, which ", {w::ordinal(d)})); break;
      case 4: InsertText(" This area "); break;
      case 5: InsertText(" It "); break;
      default: InsertText(" It remains "); break;
    }
    if (s == 6) {
      InsertChoice(w::degree(c), false, 11, d, c);
      InsertText(" whether or not the area extends to the");
    } else {
      AdverbChoice(c, 10, d);
      if (s == 1 || s == 3)
        InsertText(fmt("%s diseased, is located in the", {w::verb(c)}));
      else if (s == 5)
        InsertText(fmt("%s further extended to the", {w::verb(c)}));
      else
        InsertText(fmt("%s extended to the", {w::verb(c)}));
    }
    WallPhrase(named, k, c, d, 0);
    InsertText(".");
    s = s == 1 ? 2 : s == 3 ? 4 : s == 2 || s == 4 ? 5 : 6;
  }

  RegionClasses(63, d);
  // t varies the opening from sentence to sentence, and class 0 forces 6, which leaves the
  // question open. Kind 2 in WallPhrase leads the links to pages from 800 on, not from 600.
  int t = 1;
  bool any = false;
  for (int c = 3; c >= 0; --c) {
    const int named = GroupWalls(c);
    const int k = named + CountClass(c);
    if (k == 0) continue;
    any = true;
    if (c == 0) t = 6;
    InsertText(" ");
    InsertText(t == 1 ? "There is " : t == 2 ? "There also is " : t == 3 ? "Further, " : "It remains ");
    InsertChoice(w::reversibility_degree(c), false, 16, d, c);
    if (t == 1 || t == 2)
      InsertText(" evidence of reversibility in the");
    else if (t == 3)
      InsertText(" evidence of reversibility is in the");
    else
      InsertText(" whether or not there is evidence of reversibility in the");
    WallPhrase(named, k, c, d, 2);
    InsertText(".");
    ++t;
  }
  // This happens when none of the nine values lies in a class, for instance after ClampCertainties
  // has set them all to -0.99.
  if (!any) {
    InsertText(" No evidence of reversibility ");
    InsertText("has been found in this area.");
  }

  for (int j = 0; j < w::kArtefacts; ++j) {
    if (!(double(row[37 + j]) > 0.199)) continue;
    const int c = ClassifyCertainty(row[37 + j]);
    InsertText(" There ");
    AdverbChoice(c, 54 + 4 * j, d);
    InsertText(fmt("%s evidence of %s", {w::verb(c), w::artefact_article(j)}));
    InsertChoice(w::artefact_name(j), false, 400 + 5 * j, d, c);
    InsertText(".");
  }
  for (int j = 0; j < w::kShapes; ++j) {
    if (!(double(row[43 + j]) > 0.199) || w::shape_name(j).empty()) continue;
    const int c = ClassifyCertainty(row[43 + j]);
    InsertText(" There ");
    AdverbChoice(c, 74 + 4 * j, d);
    InsertText(fmt("%s evidence of %s", {w::verb(c), w::shape_article(j)}));
    InsertChoice(w::shape_name(j), false, 300 + 5 * j, d, c);
    InsertText(" area shape.", true);
  }
  InsertMark(0);
}

// ---- Page 5: impression ---------------------------------------------------

void PageBuilder::ImpressionPage(int i, int a) {
  const int count = model_.defect_count;
  InsertChoice("FINDINGS", false, kBackTarget, i, a);
  InsertText(":\n\nIMPRESSION:\nThe tomographic scan ");
  const DefectRow &last = model_.defect_row(count - 1);
  // Study-wide values come from the last defect's row. The sign picks the wording and the size its
  // certainty: 0.3 in entry 36 against 0.7 in 35 gives -0.4, so abnormal with class 2. Without
  // defects, 0.99 gives normal with class 3.
  const float v = count > 0 ? last[36] - last[35] : 0.99f;
  if (v >= 0) {
    const int c = ClassifyCertainty(v);
    AdverbChoice(c, 26, i);
    InsertText(fmt("%s normal.", {w::verb(c)}), true);
    InsertRule(keys::kNormal, false);
  } else {
    const int c = ClassifyCertainty(-v);
    AdverbChoice(c, 30, i);
    InsertText(fmt("%s abnormal", {w::verb(c)}));
    InsertText(".");
  }
  InsertMark(0);

  if (count > 0) {
    // The class loop lies outside the territory loop, so the surest diseases come first and equal
    // ones keep table order. Each territory has seven entries; one whose disease value lies in no
    // class is not listed.
    for (int c = 3; c >= 0; --c) {
      for (int t = 0; t < 5; ++t) {
        if (ClassifyCertainty(last[4 + 7 * t]) != c) continue;
        InsertText("There ");
        AdverbChoice(c, 34, i);
        InsertText(fmt("%s disease in the ", {w::verb(c)}));
        InsertChoice(w::territory(t), false, 500 + 10 * t, i, a);
        InsertText(", with ");
        // Negative values are raised to 0 before the subtraction, or they would inflate the other
        // side: 0.5 against -0.99 must give 0.5, class 2, and not 1.49, class 3.
        const float g = last[5 + 7 * t] < 0 ? 0.0f : last[5 + 7 * t];
        const float f = last[6 + 7 * t] < 0 ? 0.0f : last[6 + 7 * t];
        const float diff = g - f;
        if (diff >= 0) {
          const int wc = ClassifyCertainty(diff);
          InsertChoice(w::degree(wc), false, 39, i, wc);
          InsertText(" evidence of ");
          InsertChoice("ischemia", false, 502 + 10 * t, i, wc);
        } else {
          const int wc = ClassifyCertainty(-diff);
          InsertChoice(w::degree(wc), false, 43, i, wc);
          InsertText(" evidence of ");
          InsertChoice("infarction", false, 504 + 10 * t, i, wc);
        }
        InsertText(".");
        InsertMark(0);
      }
    }
  }

  for (int j = 0; j < w::kArtefacts; ++j) {
    bool found = false;
    float highest = 0;
    for (int d = 0; d < count; ++d) {
      const float value = model_.defect_row(d)[37 + j];
      // The artefact is judged by its highest value over the defects, not by the last row as the
      // territories are.
      if (!found || value > highest) highest = value;
      found = true;
    }
    if (!found || !(double(highest) > 0.199)) continue;
    const int c = ClassifyCertainty(highest);
    if (j >= 2) {
      InsertText(fmt("There %s%s %s", {w::adverb(c), w::verb(c), w::artefact_article(j)}));
    } else {
      InsertText("Abnormalities in the study may be created or");
      InsertText(fmt(" augmented due to %s", {w::artefact_article(j)}));
    }
    InsertChoice(w::artefact_name(j), false, 370 + 5 * j, i, c);
    InsertText(".");
    InsertMark(0);
  }
}

// ---- Pages 10 to 97: certainty factors ------------------------------------

void PageBuilder::CertaintyPage(int page, int index, int argument) {
  // A page number packs statement and table as 10 + 4 * e + kind: page 16 gives e = 1 and kind 2,
  // page 39 gives e = 7 and kind 1.
  const int e = (page - 10) / 4;
  const int kind = (page - 10) % 4;
  InsertText("KALDOR uses ");
  InsertChoice("certainty factors", false, 200, index, argument);
  InsertText(" to calculate the probability of everything ");
  InsertText("it pronounces upon. In this case it is the ");
  InsertText(fmt("certainty factor of whether or not %s.", {w::certainty_statement(e)}), true);
  InsertText("The certainty factors are in this case being translated ");
  InsertText("to the following expressions:", true);
  InsertText("\n");
  struct Line {
    double from, to;
    const char *word, *tail;
  };
  // These bounds are only printed; ClassifyCertainty has its own, so a change there must be
  // repeated here. With two decimals, 0.799 shows as 0.80 and -0.201 as -0.20.
  static constexpr Line kAdverbs[4] = {
      {0.799, 1.0, "is", ""}, {0.399, 0.799, "probably", " is"}, {0.199, 0.399, "possibly", " is"},
      {-0.201, 0.199, "equivocally", " is"}};
  static constexpr Line kDegrees[2][4] = {
      {{1.0, 0.799, "major", ""}, {0.799, 0.399, "moderate", ""}, {0.399, 0.199, "minor", ""},
       {0.199, -0.201, "undetermined", ""}},
      {{1.0, 0.799, "major", ""}, {0.799, 0.399, "moderate", ""}, {0.399, 0.199, "some", ""},
       {0.199, -0.201, "undetermined", ""}}};
  const Line *lines = kind == 0 ? kAdverbs : kind == 1 ? kDegrees[0] : kind == 2 ? kDegrees[1] : nullptr;
  // Kind 3 has no table, so such a page ends after the introduction.
  if (!lines) return;
  for (int n = 0; n < 4; ++n) {
    const Line &l = lines[n];
    InsertText(fmt("  %s  -> %s :  %s%s.", {fixed(l.from, 5, 2), fixed(l.to, 5, 2), l.word, l.tail}), true);
  }
}

}  // namespace reportview
