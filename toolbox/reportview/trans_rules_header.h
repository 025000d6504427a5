// The four header lines of "trans_rules"; the shipped file begins with exactly
// these lines and the reader matches them.
#pragma once

namespace reportview {

inline constexpr const char *kTransRulesHeader[4] = {
    "KALDOR translation rules, Corvane edition of 12 December 2026\n",
    "Written by the Corvane report viewer developers\n",
    "May be copied and changed together with the Corvane toolbox\n",
    "Changes: first edition of this wording\n",
};

}  // namespace reportview
