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

}  // namespace
}  // namespace zk::testing
