// SPDX-License-Identifier: GPL-3.0-or-later
// The examples of the guide for parents and teachers (README.md and both manual pages): what to
// choose and type for a common aim, and what the guide promises of every problem that then comes.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zk::testing {

struct Span {
    std::int32_t low = 0;
    std::int32_t high = 0;
    bool holds(std::int32_t v) const { return v >= low && v <= high; }
};

// A problem as the screen shows it, with the answer that counts as right.
struct ShownProblem {
    char glyph = '+';
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t result = 0;
};

// What every problem of one kind holds: each of the three numbers anywhere in its span, and both
// ends of each span do come.
struct Promise {
    char glyph;
    Span first, second, result;
};

// A share of the problems that the guide names ("more than half have a factor 0 or 1").
struct Share {
    std::string what;
    bool (*counts)(const ShownProblem&);
    double low;
    double high;
};

struct GuideExample {
    std::string id;       // a name for the test
    std::string german;   // the aim, as the German guide names it
    std::string english;  // and as the English one does
    std::string choice;   // the menu choice
    std::int32_t limit;   // typed at "Wie hoch willst du rechnen:"
    std::vector<Promise> promises;
    std::vector<Share> shares;
};

// gtest names a failing example by its id.
inline void PrintTo(const GuideExample& example, std::ostream* out) {
    *out << example.id;
}

inline bool hasFactorZeroOrOne(const ShownProblem& p) {
    return p.first <= 1 || p.second <= 1;
}
inline bool isSmallTimesTable(const ShownProblem& p) {
    return p.first >= 2 && p.first <= 10 && p.second >= 2 && p.second <= 10;
}
inline bool dividesByThree(const ShownProblem& p) {
    return p.second == 3;
}

inline const std::vector<GuideExample>& guideExamples() {
    static const std::vector<GuideExample> examples = {
        {"SumsUpTo10",
         "Plus bis 10",
         "Sums up to 10",
         "1",
         12,
         {{'+', {0, 5}, {0, 5}, {0, 10}}},
         {}},
        {"SumsUpTo20",
         "Plus bis 20",
         "Sums up to 20",
         "1",
         22,
         {{'+', {0, 10}, {0, 10}, {0, 20}}},
         {}},
        {"SumsUpTo100",
         "Plus bis 100",
         "Sums up to 100",
         "1",
         102,
         {{'+', {0, 50}, {0, 50}, {0, 100}}},
         {}},
        {"TakeAwaysUpTo20",
         "Minus bis 20",
         "Take-aways up to 20",
         "2",
         21,
         {{'-', {0, 20}, {0, 20}, {0, 20}}},
         {}},
        {"TakeAwaysUpTo100",
         "Minus bis 100",
         "Take-aways up to 100",
         "2",
         101,
         {{'-', {0, 100}, {0, 100}, {0, 100}}},
         {}},
        {"DivisionWithRounding",
         "Geteilt bis 20",
         "Division up to 20",
         "3",
         20,
         {{':', {3, 20}, {1, 9}, {1, 20}}},
         {{"the divisor 3", dividesByThree, 0.35, 0.47}}},
        {"TimesUpTo100",
         "Mal bis 100",
         "Times up to 100",
         "4",
         500,
         {{'X', {0, 99}, {0, 99}, {0, 100}}},
         {{"a factor 0 or 1", hasFactorZeroOrOne, 0.5, 0.66},
          {"both factors from 2 to 10", isSmallTimesTable, 0.09, 0.16}}},
        {"AllFourMixed",
         "Gemischt",
         "All four mixed",
         "5",
         100,
         {{'+', {0, 49}, {0, 49}, {0, 98}},
          {'-', {0, 99}, {0, 99}, {0, 99}},
          {':', {3, 100}, {1, 49}, {1, 100}},
          {'X', {0, 19}, {0, 19}, {0, 20}}},
         {}},
    };
    return examples;
}

}  // namespace zk::testing
