// SPDX-License-Identifier: GPL-3.0-or-later
#include "drills/drill.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "support/kinds.hpp"
#include "support/scripted_console.hpp"
#include "support/text.hpp"

namespace zk {
namespace {

using testing::PinnedClock;
using testing::ScriptedDraws;

// Halving rounds towards zero, which the odd and negative cases pin down: 3 gives 1, and -1 gives
// 0 where an arithmetic right shift would give -1.
TEST(Addition, BoundsAreHalfTheLimit) {
    const std::map<std::int32_t, std::int32_t> cases = {
        {0, 0}, {1, 0}, {-1, 0}, {2, 1}, {3, 1}, {20, 10}, {-10, -5}, {2147483647, 1073741823}};
    for (const auto& [typed, limit] : cases) {
        EXPECT_EQ(prepareBounds(DrillKind::Addition, typed).limit, limit) << typed;
    }
}

TEST(Addition, SeedsOnceThenDrawsTwoOperandsBelowTheBound) {
    auto pinned = std::make_shared<PinnedClock>();
    auto draws = std::make_shared<ScriptedDraws>();
    draws->values = {17, 5};
    RandomSource random = testing::scriptedRandom(draws, testing::pinnedClock(pinned));

    // 140000 halves to 70000, too large for the 16-bit bound a draw takes. What remains is 70000 -
    // 65536 = 4464, and both draws must be asked with it.
    const Problem p =
        makeProblem(DrillKind::Addition, prepareBounds(DrillKind::Addition, 140000), random);
    EXPECT_EQ(p.operandA, 17);
    EXPECT_EQ(p.operandB, 5);
    EXPECT_EQ(p.expected, 22);
    EXPECT_EQ(p.operatorGlyph, '+');
    EXPECT_EQ(p.suffix, "");
    // One entry for two draws: the pinned time seeds the generator once per problem, not once per
    // operand.
    EXPECT_EQ(draws->seedings, (std::vector<TimeOfDay>{pinned->now}));
    EXPECT_EQ(draws->bounds, (std::vector<std::uint16_t>{4464, 4464}));  // limit 70000
}

TEST(Addition, OperandsStayWithinTheirRangeForEveryLimit) {
    auto pinned = std::make_shared<PinnedClock>();
    RandomSource random = makeRandomSource(testing::pinnedClock(pinned));
    struct Range {
        std::int32_t typed;
        std::int32_t maxOperand;
    };
    // The largest operand is the low 16 bits of half the typed limit, less one. So 131072 halves
    // to 65536, whose low bits are 0, and leaves only the operand 0; -10 halves to -5, which wraps
    // to 65531 and allows operands up to 65530.
    for (const Range r :
         {Range{0, 0}, Range{1, 0}, Range{-1, 0}, Range{3, 0}, Range{5, 1}, Range{20, 9},
          Range{140000, 4463}, Range{131072, 0}, Range{-10, 65530}, Range{2147483647, 65534}}) {
        const DrillBounds bounds = prepareBounds(DrillKind::Addition, r.typed);
        std::int32_t largest = 0;
        for (int h = 0; h < 3000; ++h) {
            // Each round moves the pinned time on by a hundredth of a second, from 12:00:00.00 to
            // 12:00:29.99. As the time seeds the draws, the rounds start from 3000 different
            // times.
            pinned->now = {12, h / 6000, (h / 100) % 60, h % 100};
            const Problem p = makeProblem(DrillKind::Addition, bounds, random);
            ASSERT_GE(p.operandA, 0);
            ASSERT_GE(p.operandB, 0);
            ASSERT_LE(std::max(p.operandA, p.operandB), r.maxOperand) << r.typed;
            ASSERT_EQ(p.expected, p.operandA + p.operandB);
            largest = std::max({largest, p.operandA, p.operandB});
        }
        // The upper check alone would pass if every operand were 0. Integer division sets the
        // mark: 4463 asks for at least 4016, while a maximum of 0 or 1 asks for nothing more than
        // 0.
        EXPECT_GE(largest, r.maxOperand * 9 / 10) << "operands reach the top of the range";
    }
}

// The two scales run in opposite directions: a German grade falls from 6 to 1 as a Swiss one rises
// from 1 to 6. The index into the table is the number of right answers, and a sixth one must not
// push either grade past its end.
TEST(Grading, EachRightAnswerMovesBothScalesOneStep) {
    const std::array<std::pair<int, int>, 7> shown = {
        {{6, 1}, {5, 2}, {4, 3}, {3, 4}, {2, 5}, {1, 6}, {1, 6}}};  // six right stay at the best
    for (int right = 0; right <= 6; ++right) {
        GradeTally tally;
        for (int i = 0; i < right; ++i) recordRightAnswer(tally);
        EXPECT_EQ(tally.germanGrade, shown[static_cast<std::size_t>(right)].first) << right;
        EXPECT_EQ(tally.swissGrade, shown[static_cast<std::size_t>(right)].second) << right;
    }
}

// Runs one drill over lines from a pipe, with draws given in advance.
struct DrillRun {
    // Null until run() makes it. It is kept in the struct so that a test can still read the output
    // when the drill ends the program and run() never returns its string.
    std::shared_ptr<testing::Script> script;
    std::shared_ptr<PinnedClock> pinned = std::make_shared<PinnedClock>();
    std::shared_ptr<ScriptedDraws> draws = std::make_shared<ScriptedDraws>();
    GradeTally tally;

    // The lines must cover every read of the drill in order: the limit, six answers, then the
    // closing prompt. The tally is the struct's own, so a test can set it before the call and look
    // at it afterwards.
    std::string run(DrillKind kind, const std::vector<std::string>& lines) {
        script = testing::linesScript(lines);
        Console console = testing::scriptedConsole(script, InputMode::Lines);
        RandomSource random = testing::scriptedRandom(draws, testing::pinnedClock(pinned));
        DrillContext context{console, tally, random, [] { return 7u; }};
        RunDrill(context, kind);
        return script->output;
    }
};

TEST(DrillFrame, AsksTheLimitPosesSixProblemsAndShowsTheGrades) {
    DrillRun drill;
    // Taken in pairs these give 1+2, 3+4, 5+6, 7+8, 9+9 and 0+0. The answers 3, 11, 15 and 0 are
    // right, 8 and -18 are wrong.
    drill.draws->values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 0, 0};
    // Right, wrong, right with text after it, right, wrong (negative), right after empty lines.
    const std::string out = drill.run(DrillKind::Addition,
                                      {"20 bitte", "3", "8", "11 Äpfel", "15", "-18", "", "0", ""});
    // Four right answers from the starting grades 6 and 1 give 6 - 4 = 2 and 1 + 4 = 5.
    EXPECT_EQ(drill.tally.germanGrade, 2);
    EXPECT_EQ(drill.tally.swissGrade, 5);
    // The limit is read as 20 despite the word after it, so each of the twelve draws has the bound
    // 10.
    EXPECT_EQ(drill.draws->bounds, std::vector<std::uint16_t>(12, 10));
    EXPECT_EQ(drill.draws->seedings.size(), 6u);

    // Position 0, not merely found: nothing may be written before the first clear.
    EXPECT_EQ(out.find("\x1b[H\x1b[2JZifferkauz 1.0\r\n"), 0u);
    EXPECT_NE(out.find("\r\n\r\nWie hoch willst du rechnen:\r\n"), std::string::npos);
    for (const char* line :
         {"Was gibt 1+2\r\n", "Was gibt 3+4\r\n", "Was gibt 9+9\r\n", "Was gibt 0+0\r\n"}) {
        EXPECT_NE(out.find(std::string("\r\n\r\n\r\n") + line), std::string::npos) << line;
    }
    EXPECT_NE(out.find("\r\n\r\n\r\nDu hast die Noten: 2 in Deutschland oder die Note\r\n"
                       "5 in der Schweiz!\r\n\r\n((ENTER))\r\n"),
              std::string::npos);
    // A clear is two escape sequences, cursor home and erase, hence the factor 2. The screens are
    // the limit's, six problems and the grades.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\x1b'), 2 * 8);  // eight screens, one clear each
}

TEST(DrillFrame, MovesTheTallyFromWhereItStands) {
    DrillRun drill;
    drill.tally = {2, 5};
    // The first 0 is the limit, so every problem is 0+0: three right answers, then three wrong
    // ones. The first right answer reaches 1 and 6, the next two stay there, and the wrong ones
    // take nothing back. The x only meets the closing prompt, which does not need a number.
    drill.run(DrillKind::Addition, {"0", "0", "0", "0", "1", "1", "1", "x"});
    EXPECT_EQ(drill.tally.germanGrade, 1);
    EXPECT_EQ(drill.tally.swissGrade, 6);
}

TEST(DrillFrame, ANonNumberEndsTheProgramWithError106) {
    DrillRun drill;
    const auto exit = testing::runUntilEnd([&] {
        // The 3 is a wrong answer but a number, so the drill goes on. The second answer fails,
        // which is the 0002 in the error's place.
        drill.run(DrillKind::Addition, {"20", "3", "drei"});
    });
    if (!exit) FAIL() << "the drill went on";
    EXPECT_EQ(*exit, 106);
    EXPECT_NE(drill.script->output.find("Laufzeitfehler 106 bei 0003:0002\r\n"), std::string::npos);
}

// A terminal that hangs up while the third problem of a multiplication drill is drawn: the
// wait ends the program as the answer's read would, and names that answer.
TEST(DrillFrame, AHangUpDuringAWaitNamesTheAnswerToTheProblemBeingDrawn) {
    auto script = std::make_shared<testing::Script>();
    script->chunks = {"1000\r", "0\r", "0\r"};  // then the terminal hangs up
    Console console = testing::scriptedConsole(script, InputMode::Editing);
    auto pinned = std::make_shared<PinnedClock>();
    Clock clock = testing::pinnedClock(pinned);
    // The capture copies the old function before the assignment replaces it, so the wrapper calls
    // the original and not itself. Looking at the keys first lets the wait meet the hang-up before
    // the pinned time moves on.
    clock.sleepTowards = [&console, next = clock.sleepTowards](TimeOfDay seen, TimeOfDay due) {
        glanceAtKeys(console);
        next(seen, due);
    };
    auto draws = std::make_shared<ScriptedDraws>();
    draws->values = {0, 0, 0, 0};  // the first two problems pass at once: 0X0
    // With the limit 1000 a product of 199 times 199, 39601, is refused each time, so the third
    // problem is never posed and the drill keeps drawing and waiting.
    draws->values.insert(draws->values.end(), 100, 199);  // then 199X199, never below 200
    RandomSource random = testing::scriptedRandom(draws, clock);
    GradeTally tally;
    DrillContext context{console, tally, random, [] { return 7u; }};
    const auto exit = testing::runUntilEnd([&] { RunDrill(context, DrillKind::Multiplication); });
    if (!exit) FAIL() << "the drill went on";
    EXPECT_EQ(*exit, 100);
    EXPECT_NE(script->output.find("Laufzeitfehler 100 bei 0003:0003\r\n"), std::string::npos)
        << script->output;
}

// A terminal that hangs up where SIGHUP was ignored at start: error 100 names the read that met
// it, the limit's and the closing prompt's too, never the read before.
TEST(DrillFrame, AHangUpNamesTheReadItMeets) {
    struct Case {
        std::string typed;  // then the terminal hangs up
        std::string place;
    };
    // The first 0 answers the limit and each further one an answer. Six entries therefore leave
    // the sixth answer unread, and seven leave only the closing prompt.
    for (const Case& k :
         {Case{"", "0002:0000"}, Case{"0\r", "0003:0001"}, Case{"0\r0\r0\r0\r0\r0\r", "0003:0006"},
          Case{"0\r0\r0\r0\r0\r0\r0\r", "0004:0000"}}) {
        SCOPED_TRACE("hung up at " + k.place);
        auto script = std::make_shared<testing::Script>();
        if (!k.typed.empty()) script->chunks = {k.typed};
        Console console = testing::scriptedConsole(script, InputMode::Editing);
        auto pinned = std::make_shared<PinnedClock>();
        auto draws = std::make_shared<ScriptedDraws>();  // every problem 0+0
        RandomSource random = testing::scriptedRandom(draws, testing::pinnedClock(pinned));
        GradeTally tally;
        DrillContext context{console, tally, random, [] { return 7u; }};
        EXPECT_EQ(testing::endCodeOf([&] { RunDrill(context, DrillKind::Addition); }), 100);
        const std::string& out = script->output;
        // Comparing from the last message to the end of the output also proves that nothing is
        // written after it.
        const std::size_t at = out.rfind("Laufzeitfehler");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at), "Laufzeitfehler 100 bei " + k.place + "\r\n");
    }
}

// The answer to the last problem on the screen, and what kind of problem it was.
struct Shown {
    // Stays 0 when the output holds no problem yet.
    char glyph = 0;
    long a = 0, b = 0;
};

Shown lastProblem(const std::string& output) {
    // Any sign between the operands, so that a kind this test does not know is named, not missed.
    static const std::regex line("Was gibt (-?\\d+)([^\\d\\s])(-?\\d+)");
    Shown shown;
    // The output keeps all earlier screens, so each match overwrites the one before and the last
    // stands.
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it) {
        shown = {(*it)[2].str()[0], std::stol((*it)[1].str()), std::stol((*it)[3].str())};
    }
    return shown;
}

TEST(MixedDrill, EveryKindComesAmongTheSixInAnyOrder) {
    std::map<std::vector<DrillKind>, int> orders;
    for (std::uint32_t seed = 0; seed < 3000; ++seed) {
        const auto kinds = pickMixedKinds(seed);
        std::map<DrillKind, int> counts;
        for (DrillKind k : kinds) ++counts[k];
        ASSERT_EQ(counts.size(), kDrillKindCount) << seed;
        ++orders[std::vector<DrillKind>(kinds.begin(), kinds.end())];
    }
    // Shuffled: many different orders come, and each kind stands first about as often.
    EXPECT_GT(orders.size(), 500u);
    std::map<DrillKind, int> first;
    for (const auto& [order, n] : orders) first[order.front()] += n;
    // With four kinds each should stand first about 750 times in 3000, give or take 120.
    for (const auto& [kind, n] : first) EXPECT_NEAR(n, 3000.0 / kDrillKindCount, 120);
}

TEST(MixedDrill, PosesEveryKindByItsOwnRulesFromOneLimit) {
    auto pinned = std::make_shared<PinnedClock>();
    RandomSource random = makeRandomSource(testing::pinnedClock(pinned));
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        auto script = testing::linesScript({"100"});
        std::vector<Shown> problems;
        // Answers are worked out from the screen, as the draws here are not scripted. The sixth
        // problem fills the list, so the next call can only be for the closing prompt.
        script->respond = [&](const std::string& output) -> std::string {
            if (problems.size() == 6) return "\n";  // the closing prompt
            const Shown p = lastProblem(output);
            problems.push_back(p);
            ++pinned->now.seconds;  // the next problem sees another time of day
            // A sign that has no known answer is answered with 0, so the drill still runs on to
            // the switch below, which names it.
            return std::to_string(testing::answerOf(p.a, p.glyph, p.b).value_or(0)) + "\n";
        };
        Console console = testing::scriptedConsole(script, InputMode::Lines);
        GradeTally tally;
        DrillContext context{console, tally, random, [seed] { return seed; }};
        RunAllDrill(context);

        ASSERT_EQ(problems.size(), 6u);
        std::set<char> glyphs;
        for (const Shown& p : problems) {
            glyphs.insert(p.glyph);
            switch (p.glyph) {
                case '+':
                    EXPECT_TRUE(p.a < 50 && p.b < 50) << p.a << "+" << p.b;
                    break;
                case '-':
                    EXPECT_TRUE(p.a >= p.b && p.a < 100) << p.a << "-" << p.b;
                    break;
                case 'X':
                    EXPECT_LE(p.a * p.b, 20) << p.a << "X" << p.b;
                    break;
                case ':':
                    EXPECT_TRUE(p.a >= 3 && p.a <= 100 && p.b >= 1 && p.b < 50 && p.b <= p.a)
                        << p.a << ":" << p.b;
                    break;
                default:
                    ADD_FAILURE() << "the problem " << p.a << p.glyph << p.b
                                  << " is of a kind whose bounds at limit 100 this test lacks";
            }
        }
        EXPECT_EQ(glyphs.size(), kDrillKindCount);
        // Every run contains a division, so the request to round must appear each time.
        EXPECT_NE(script->output.find(" (Ergebniss bitte runden)\r\n"), std::string::npos);
        EXPECT_EQ(tally.germanGrade, 1);  // six right answers
        EXPECT_EQ(tally.swissGrade, 6);
        // Through a pipe the console writes no sequence but the clears of its eight screens.
        EXPECT_EQ(testing::count(script->output, "\x1b[H\x1b[2J"), 8u);
        std::string rest = script->output;
        // The clear is 3 + 4 = 7 bytes long. Once all are cut out, an escape character left over
        // belongs to some other sequence.
        for (auto at = rest.find("\x1b[H\x1b[2J"); at != std::string::npos;
             at = rest.find("\x1b[H\x1b[2J"))
            rest.erase(at, 7);
        const std::size_t other = rest.find('\x1b');
        // The message is built only on failure. With nothing found, substr would be given npos and
        // throw.
        EXPECT_EQ(other, std::string::npos)
            << "a sequence besides the clears: " << testing::visible(rest.substr(other, 12));
    }
}

}  // namespace
}  // namespace zk
