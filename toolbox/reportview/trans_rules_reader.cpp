// Reader of the translation rules ("trans_rules"): the English text of each
// rule key.
#include <cstdio>

#include "findings_model.h"
#include "text_scanner.h"
#include "trans_rules_header.h"

namespace reportview {

int ReportModel::ReadTransRules() {
  using R = TextScanner::Result;
  std::string contents;
  const FileRead read = read_small_file(path_of("trans_rules"), &contents);
  if (read == FileRead::CannotOpen) {
    std::printf("Couldn't open trans_rules\n");
    return -1;
  }
  if (read == FileRead::CloseError) {
    std::printf("Error in closing trans_rules\n");
    return -1;
  }

  TextScanner in(contents);
  auto body = [&]() -> bool {
    if (read != FileRead::Ok) return false;
    // A header line that differs is passed over; only the end of the file fails.
    for (const char *line : kTransRulesHeader)
      if (in.literal(line) == R::End) return false;
    std::string key, line;
    for (;;) {
      if (in.word(&key) != R::Ok) return false;
      in.skip_space();
      if (key == "END") return true;
      RuleRecord &rule = rules.emplace_back();
      rule.key = bounded(key, kKeyLimit);
      for (;;) {
        if (in.line(&line) != R::Ok) return false;
        if (line.empty()) break;
        rule.lines.push_back(bounded(line, kRuleLineLimit));
      }
    }
  };
  if (!body()) {
    std::printf("Something is wrong with the format of trans_rules\n");
    return -1;
  }
  return 0;
}

}  // namespace reportview
