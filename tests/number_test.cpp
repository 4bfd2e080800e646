// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/number.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zk {
namespace {

// Runs a table of input lines through scanNumber, one test per row, and checks how each line is
// classified and, for a number, which 32-bit value comes out. Each row carries the line and the
// expected kind and value; the suite at the end feeds the rows to the single test body, so a new
// case needs only a new row.
struct NumberCase {
    std::string line;
    NumberScanKind kind;
    std::int32_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NumberCase; without it a failing row would be shown as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.line << '"';
}

class NumberSyntax : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberSyntax, ScansTheFirstNumberOfTheLine) {
    const NumberCase& c = GetParam();
    const NumberScan scan = scanNumber(c.line);
    EXPECT_EQ(scan.kind, c.kind) << "line: \"" << c.line << "\"";
    // Bad and Blank rows hold 0 only to fill the field; what the scan leaves in value for them is
    // not checked.
    if (c.kind == NumberScanKind::Number) {
        EXPECT_EQ(scan.value, c.value) << c.line;
    }
}

constexpr auto N = NumberScanKind::Number;
constexpr auto Bad = NumberScanKind::Bad;
constexpr auto Blank = NumberScanKind::Blank;

// The sign works on the 32-bit pattern: $80000000 is already -2147483648 and negating it wraps to
// itself, while decimal 2147483648 is out of range with either sign.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberSyntax,
    ::testing::Values(
        // decimal, signs, leading zeros, the largest value
        NumberCase{"0", N, 0}, NumberCase{"17", N, 17}, NumberCase{"+17", N, 17},
        NumberCase{"-17", N, -17}, NumberCase{"007", N, 7}, NumberCase{"2147483647", N, 2147483647},
        NumberCase{"-2147483647", N, -2147483647}, NumberCase{"+0", N, 0}, NumberCase{"-0", N, 0},
        // blanks and control characters around the number; the first of two numbers counts
        NumberCase{"   42", N, 42}, NumberCase{"\t42\t", N, 42}, NumberCase{"12 34", N, 12},
        NumberCase{"20 bitte", N, 20}, NumberCase{"7 apples", N, 7},
        // only the first 14 characters of the run count
        NumberCase{"000000000000007", N, 0}, NumberCase{"00000000000007", N, 7},
        NumberCase{"00000000000001x", N, 1}, NumberCase{"0000000000000x", Bad, 0},
        NumberCase{"123456789012345", Bad, 0},
        // hexadecimal: the bits of the 32-bit value
        NumberCase{"$1f", N, 31}, NumberCase{"$1F", N, 31}, NumberCase{"$FFFFFFFF", N, -1},
        NumberCase{"$ffffffff", N, -1}, NumberCase{"$80000000", N, -2147483647 - 1},
        NumberCase{"$7FFFFFFF", N, 2147483647}, NumberCase{"$000000000FF", N, 255},
        NumberCase{"-$1", N, -1}, NumberCase{"+$10", N, 16},
        NumberCase{"-$80000000", N, -2147483647 - 1}, NumberCase{"$100000000", Bad, 0},
        NumberCase{"$", Bad, 0}, NumberCase{"$g", Bad, 0}, NumberCase{"$-1", Bad, 0},
        NumberCase{"$1g", Bad, 0},
        // not numbers
        NumberCase{"2147483648", Bad, 0}, NumberCase{"-2147483648", Bad, 0},
        NumberCase{"99999999999", Bad, 0}, NumberCase{"+", Bad, 0}, NumberCase{"-", Bad, 0},
        NumberCase{"12a", Bad, 0}, NumberCase{"a12", Bad, 0}, NumberCase{"1.5", Bad, 0},
        NumberCase{"--1", Bad, 0}, NumberCase{"+-1", Bad, 0}, NumberCase{"1,000", Bad, 0},
        NumberCase{"\x94", Bad, 0},
        // nothing to read on this line
        NumberCase{"", Blank, 0}, NumberCase{"    ", Blank, 0}, NumberCase{"\t \x01", Blank, 0}),
    [](const ::testing::TestParamInfo<NumberCase>& info) {
        // Test names allow no characters such as $ or blanks, so the row's zero-based position
        // serves; inserting a row renumbers those after it.
        return "Line" + std::to_string(info.index);
    });

}  // namespace
}  // namespace zk
