// Builds the report pages into the text widget .tx of one Tcl interpreter and
// keeps the navigation between them.  Every text goes to the widget as a
// separate command word, so no text from a file is ever parsed as Tcl.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <tcl.h>

#include "findings_model.h"

namespace reportview {

struct ChoiceRecord {
  int number;
  int target;  // page code, -1 for BACK
  int index;
  int argument;
};

struct NavEntry {
  int page;
  int index;
  int argument;
};

constexpr int kBackTarget = -1;
constexpr size_t kNavigationDepth = 30;

class PageBuilder {
 public:
  PageBuilder(Tcl_Interp *interp, const ReportModel &model) : interp_(interp), model_(model) {}

  void ResetNavigation();
  void ShowPage(int page, int index, int argument);
  // Empties the text widget (after a failed load, so no earlier report stays).
  void ClearPage();
  // Follows choice n of the current page; a number the page does not have does nothing.
  void FollowChoice(int n);

  const std::vector<ChoiceRecord> &choices() const { return choices_; }
  const std::vector<NavEntry> &navigation() const { return navigation_; }

 private:
  // Text primitives.
  void InsertText(std::string_view text, bool line_end = false);
  void InsertMark(int kind);
  void InsertChoice(std::string_view text, bool line_end, int page, int index, int argument);
  void InsertRule(const char *key, bool blank_line);
  void Eval(std::initializer_list<std::string_view> words);

  // Phrase operations.
  int ListJoin(int f, int n);
  void RegionClasses(int first, int defect);
  int GroupWalls(int cls);
  int CountClass(int cls) const;
  void WallPhrase(int named, int items, int cls, int defect, int kind);
  void CountPhrase(int n);
  void AdverbChoice(int cls, int page, int index);
  // "This area" with one defect, else "The" and the choice "<ordinal> area"; both lead to page 2.
  void AreaChoice(int defect, int argument, bool capital);
  // "There <adverb> <verb> a reduction (normalization) in the".
  void ThereIsChange(int cls, int defect, bool normalization);

  // Pages of the first level.
  void FindingsPage(int index, int argument);
  void AreaPage(int defect, int argument);
  void ImpressionPage(int index, int argument);
  void CertaintyPage(int page, int index, int argument);
  // Territory, artefact and shape pages.
  void ShapePage(int page, int defect, int argument);
  void ArtefactAllPage(int page, int argument);
  void ArtefactPage(int page, int defect, int argument);
  void TerritoryPage(int t, bool ischemia, int argument);
  void InfarctionPage(int t);
  void UndecidedPage(int page, int argument);
  void UndecidedFixedPage(int u);
  void NotKeyPage(int page);
  // Wall and segment explanation pages.
  void SectorLevels(int s, int defect, int cls, int kind);
  void HalfWallPage(int s, bool reversibility, int defect, int cls);
  void WallPage(int w, bool reversibility, int defect, int cls);
  void ApicalLevelPage(bool reversibility, int defect, int cls);
  void SegmentPage(int slot, bool reversibility, int defect, int cls);
  void ApicalWallPage(int w, bool reversibility, int defect, int cls);

  void BuildGroup(int page, int index, int argument);

  Tcl_Interp *interp_;
  const ReportModel &model_;
  std::vector<ChoiceRecord> choices_;
  int next_choice_ = 1;
  std::vector<NavEntry> navigation_{{1, 0, 0}};
  std::array<int, 9> cls_{};
  std::array<bool, 9> wall_{};
};

// "%s" in pattern replaced by the arguments in order.
std::string fmt(std::string_view pattern, std::initializer_list<std::string_view> args);
// A value as printf's "%<width>.<precision>f" writes it, in the C locale.
std::string fixed(double value, int width, int precision);

}  // namespace reportview
