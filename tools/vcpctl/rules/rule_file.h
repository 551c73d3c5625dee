// The rule file, $XDG_CONFIG_HOME/vcpbridge/rules.toml (docs/rules.md): read
// with the limits of the tool's other files (a regular file, at most
// kLargestRuleFile bytes, lines of at most kLongestLine bytes, nested at
// most kDeepestRuleNesting levels, no key twice) and checked whole: a file
// with any problem gives no rules at all, and every problem is told with
// its line and what was expected there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_set.h"

namespace vcpctl::rules {

constexpr std::size_t kLargestRuleFile = 1 << 20;
constexpr std::size_t kLongestRuleLine = 4096;
constexpr std::size_t kDeepestRuleNesting = 8;
// Bounds on the parts of one file, far above any hand-written one.
constexpr std::size_t kMostRules = 256;      // schedule steps, application rules, curves, monitors, groups each
constexpr std::size_t kMostListItems = 64;   // globs of a rule, curve points, members, targets
constexpr std::size_t kProblemsTold = 50;    // the rest are counted

struct Problem {
    int line = 0;    // 0: the file as a whole
    int column = 0;
    std::string message;
};

struct Reading {
    std::optional<RuleSet> rules;   // only when there is no problem
    std::vector<Problem> problems;  // in the order of the file
    std::size_t more_problems = 0;  // beyond kProblemsTold
    std::vector<Problem> notes;     // worth saying, not wrong (a sun event that never happens here)
};

// Reads text as the file named `file` (for messages).
Reading parse_rules(std::string_view text, const std::string &file);
// Reads the file from disk: refused unless a regular file within the size
// bound.
Reading read_rules(const std::string &file);

// "rules.toml:12:5: ..." for people, one problem a line.
std::string describe(const Reading &reading, const std::string &file);

}  // namespace vcpctl::rules
