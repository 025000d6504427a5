// Reader of the expert system's findings file (<study>.cfv).
#include <cstdio>

#include "findings_model.h"
#include "text_scanner.h"

namespace reportview {

namespace {

using R = TextScanner::Result;

// Reads "<pattern-before> %d <pattern-after>" where the number must equal k.
bool defect_marker(TextScanner &in, const char *before, const char *after, int k) {
  // A missing lead-in or a wrong number fails, but the text after the number may differ; only the
  // end of the input fails there.
  if (in.literal(before) != R::Ok) return false;
  int number = 0;
  if (in.integer(&number) != R::Ok || number != k) return false;
  return in.literal(after) != R::End;
}

// Defect certainty at most 0.2 with reversibility at least 0.2: reversibility
// cannot exceed the defect it reverses.
void fix_up_reversibility(DefectRow &row) {
  // Entries 54-62 are the defect certainties of nine regions and 63-71 the matching
  // reversibilities: 0.1 with 0.5 becomes 0.1 with 0.1.
  for (int i = 0; i < 9; ++i)
    if (double(row[54 + i]) <= 0.2 && double(row[63 + i]) >= 0.2) row[63 + i] = row[54 + i];
}

}  // namespace

// Clear must come first, because defects are appended while defect_values is written from row 0.
// The result is 0, or -1 with a message on standard error; what was read before a failure stays in
// the model.
int ReportModel::ReadFindingsFile() {
  const std::string name = study + ".cfv";
  std::string contents;
  const FileRead read = read_small_file(path_of(name), &contents);
  if (read == FileRead::CannotOpen) {
    std::fprintf(stderr, "Couldn't open %s\n", name.c_str());
    return -1;
  }
  if (read == FileRead::CloseError) {
    std::fprintf(stderr, "Error in closing %s\n", name.c_str());
    return -1;
  }

  TextScanner in(contents);
  std::string text;
  // A lambda, so that each early return on bad input reaches the one failure branch below.
  auto body = [&]() -> bool {
    if (read != FileRead::Ok) return false;
    for (int i = 0; i < 4; ++i)
      if (in.line(&text) != R::Ok) return false;

    if (in.line(&text) != R::Ok) return false;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    patient.name = bounded(text, kNameLimit);

    if (in.line(&text) != R::Ok) return false;

    // An optional part that does not match leaves the placeholder set by Clear; only the end of
    // the input fails.
    R r = in.literal("X-ray number is ");
    if (r == R::End) return false;
    if (r == R::Ok) {
      r = in.rest_of_line(&text);
      if (r == R::End) return false;
      if (r == R::Ok) {
        if (!text.empty() && text.back() == '.') text.pop_back();
        patient.id = bounded(text, kIdLimit);
        if (in.literal("\n") == R::End) return false;
      }
    }

    char letter = 0;
    if (in.character(&letter) != R::Ok) return false;
    if (letter == 'H') {
      patient.sex = "Male";
    } else if (letter == 'S') {
      patient.sex = "Female";
      // "He is" and "She is" share the ending "e is ", so for S the second letter is read away
      // first and one literal serves both.
      if (in.character(&letter) != R::Ok) return false;
    } else {
      return false;
    }

    r = in.literal("e is ");
    if (r == R::End) return false;
    if (r == R::Ok) {
      r = in.run_of("0123456789", &text);
      if (r == R::End) return false;
      if (r == R::Ok) {
        patient.age = bounded(text, kAgeLimit);
        if (in.literal(" years old.\n") == R::End) return false;
      }
    }

    r = in.literal("The Thallium Bullseye contains");
    if (r == R::End) return false;
    if (r == R::Ok) {
      int count = 0;
      // A count that is no number (or too large to be one) cannot be passed over.
      if (in.integer(&count) != R::Ok) return false;
      {
        // defect_values has kMaxDefects rows and is indexed by defect number below, so a larger
        // count must stop here.
        if (count < 0 || count > kMaxDefects) {
          std::fprintf(stderr, "%s gives %d defects; at most %d can be shown\n", name.c_str(), count, kMaxDefects);
          return false;
        }
        defect_count = count;
        if (in.literal(" defect(s).\n") == R::End) return false;
      }
    }

    for (int k = 1; k <= defect_count; ++k) {
      if (!defect_marker(in, "\n \n DEFECT:", " \n \n", k)) return false;
      DefectRecord &defect = defects.emplace_back();
      for (;;) {
        if (in.word(&text) != R::Ok) return false;
        if (text == "END") break;
        FindingRecord &finding = defect.findings.emplace_back();
        finding.name = bounded(text, kKeyLimit);
        for (float &v : finding.values)
          if (in.number(&v) != R::Ok) return false;
      }
      // The last finding's values stand for the whole defect. They are copied, so the fix-up below
      // leaves the finding itself unchanged.
      DefectRow &row = defect_values[k - 1];
      if (defect.findings.empty())
        row.fill(0.0f);
      else
        row = defect.findings.back().values;
      if (!defect_marker(in, " DEFECT:", "\n", k)) return false;
      fix_up_reversibility(row);
    }
    return true;
  };

  // A defect whose reading broke off midway still counts, because it is appended before its
  // findings are read.
  if (!body()) {
    // A defect count that was read stays; the defect list holds what was read.
    if (defect_count > static_cast<int>(defects.size())) defect_count = static_cast<int>(defects.size());
    std::fprintf(stderr, "Something is wrong with the format of %s\n", name.c_str());
    return -1;
  }
  return 0;
}

}  // namespace reportview
