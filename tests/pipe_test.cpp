// SPDX-License-Identifier: GPL-3.0-or-later
// The trainer fed through a pipe: no terminal, each input line a typed line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

struct PipeRun {
    std::string output;
    int exitCode = -1;
};

// Feeds `input` to the trainer's standard input; `timeout` ends a run that hangs.
PipeRun runPiped(const std::string& input) {
    const std::string file = inputFile("pipe", input);
    int status = 0;
    PipeRun run;
    run.output = runCommand(
        {"sh", "-c", "cat \"$1\" | timeout 10 \"$2\"", "sh", file, trainerPath()}, &status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::remove(file.c_str());
    return run;
}

TEST(Pipe, AWholeSessionEndsWithTheClosingScreen) {
    const PipeRun run = runPiped("\n7\n1\n20\n1\n2\n3\n4\n5\n6\n\n6\n");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(count(run.output, "Deine Wahl:\n"), 4u);
    EXPECT_EQ(count(run.output, "Was gibt "), 6u);
    EXPECT_EQ(count(run.output, "in der Schweiz!"), 1u);
    const std::string end = "Programm entstanden sind oder sein k\xc3\xb6nnten.\n";
    ASSERT_GE(run.output.size(), end.size());
    EXPECT_EQ(run.output.substr(run.output.size() - end.size()), end);
    EXPECT_EQ(run.output.find("\x1b[H\x1b[2J"), 0u);
}

TEST(Pipe, CrLfLinesAndALastLineWithoutALineEnd) {
    const PipeRun run = runPiped("1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n\r\n6");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(
        run.output.find("Du hast die Noten: 1 in Deutschland oder die Note\n6 in der Schweiz!"),
        std::string::npos);
}

TEST(Pipe, InputThatEndsEarlyIsError100AndNeverHangs) {
    struct Case {
        std::string input;
        std::string message;
    };
    for (const Case& c :
         {Case{"", "Laufzeitfehler 100 bei 0001:0000\n"},
          Case{"7\n", "Laufzeitfehler 100 bei 0001:0000\n"},
          Case{"1\n\n\n", "Laufzeitfehler 100 bei 0002:0000\n"},
          Case{"1\n20\n1\n2\n", "Laufzeitfehler 100 bei 0003:0003\n"},
          Case{"1\n20\n1\n2\n3\n4\n5\n6\n", "Laufzeitfehler 100 bei 0004:0000\n"}}) {
        const PipeRun run = runPiped(c.input);
        EXPECT_EQ(run.exitCode, 100) << c.input;
        ASSERT_GE(run.output.size(), c.message.size());
        EXPECT_EQ(run.output.substr(run.output.size() - c.message.size()), c.message) << c.input;
    }
}

TEST(Pipe, ANonNumberIsError106) {
    const PipeRun run = runPiped("1\n20\n1\nx\n");
    EXPECT_EQ(run.exitCode, 106);
    EXPECT_EQ(run.output.substr(run.output.size() - 33), "Laufzeitfehler 106 bei 0003:0002\n");
}

// Escape sequences and control strings through a pipe: each is swallowed whole, wherever it ends,
// and an Esc before a key that begins none is dropped while the key counts.
TEST(Pipe, EscapesAndControlStringsEndWhereTheyEnd) {
    const std::string limitPrompt = "Wie hoch willst du rechnen:";
    struct Case {
        const char* name;
        std::string input;
        int exitCode;
        bool drillStarts;
    };
    for (const Case& c : {
             Case{"a control string ended by a line end", "\x1b]0;x\n6\n", 0, false},
             Case{"a control string ended by CR", "\x1b]0;x\r6\n", 0, false},
             Case{"ESC inside a control string", "\x1b]0;x\x1b[A6\n", 0, false},
             Case{"CSI with an intermediate byte", "\x1b[2 q6\n", 0, false},
             Case{"a charset designation", "\x1b(B6\n", 0, false},
             Case{"Esc before a digit",
                  "\x1b"
                  "1\n6\n",
                  100, true},
         }) {
        SCOPED_TRACE(c.name);
        const PipeRun run = runPiped(c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(run.output.find(limitPrompt) != std::string::npos, c.drillStarts) << run.output;
    }
}

// A pipe has no Esc wait: what follows an Esc, however late, still belongs to its sequence.
TEST(Pipe, AnEscWaitsForTheRestOfItsSequenceHoweverLate) {
    int status = 0;
    const std::string out =
        runCommand({"sh", "-c", "(printf '\\033'; sleep 0.3; printf '[A6\\n') | timeout 10 \"$0\"",
                    trainerPath()},
                   &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("Programm entstanden"), std::string::npos) << out;
}

// A last line without a line end counts as a line, whatever control bytes it holds.
TEST(Pipe, ALastLineOfControlBytesCountsLikeAnyLastLine) {
    const std::string session = "1\n0\n0\n0\n0\n0\n0\n0\n";
    const PipeRun withCtrlA = runPiped(session + "\x01");
    const PipeRun withNul = runPiped(session + std::string(1, '\0'));
    const PipeRun withEmpty = runPiped(session + "\x1b[A");
    EXPECT_EQ(withCtrlA.exitCode, 100);
    EXPECT_EQ(withNul.exitCode, 100);
    EXPECT_EQ(withNul.output, withCtrlA.output);
    EXPECT_EQ(withEmpty.output, withCtrlA.output);
    // The empty last line ends the closing prompt; the menu comes back and the input has ended.
    EXPECT_EQ(count(withNul.output, "Deine Wahl:"), 2u) << withNul.output;
    EXPECT_NE(withNul.output.find("Laufzeitfehler 100 bei 0001:0000"), std::string::npos);
}

}  // namespace
}  // namespace zk::testing
