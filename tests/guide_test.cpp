// SPDX-License-Identifier: GPL-3.0-or-later
// Every example of the guide for parents and teachers, typed into the real program: each problem
// that comes lies where the guide says, and the answers worked out as the guide says (a quotient
// rounded, halves upwards: tests/support/kinds.hpp) are all taken as right.
#include "support/guide.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "support/kinds.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

// Each example's drill is typed this many times over.
constexpr int kDrillsPerExample = 4;

using Hundredths = std::chrono::duration<long, std::centi>;

// The trainer with both ends of its standard streams in pipes, as a script would talk to it.
class PipedTrainer {
  public:
    PipedTrainer() {
        std::signal(SIGPIPE, SIG_IGN);  // a trainer that ended fails the test, not the process
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            const std::string trainer = trainerPath();
            execl(trainer.c_str(), trainer.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toTrainer_ = in[1];
        fromTrainer_ = out[0];
    }
    ~PipedTrainer() {
        if (toTrainer_ >= 0) close(toTrainer_);
        if (fromTrainer_ >= 0) close(fromTrainer_);
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PipedTrainer(const PipedTrainer&) = delete;
    PipedTrainer& operator=(const PipedTrainer&) = delete;

    void typeLine(const std::string& line) {
        const std::string bytes = line + "\n";
        ASSERT_EQ(write(toTrainer_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // What the trainer wrote from the last match up to and including the next `text`; empty if
    // it did not come within the deadline (a multiplication problem waits for the clock).
    std::string readUntil(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            if (const auto at = output_.find(text, consumed_); at != std::string::npos) {
                std::string part = output_.substr(consumed_, at + text.size() - consumed_);
                consumed_ = at + text.size();
                return part;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd ready{fromTrainer_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1)
                return {};
            char buffer[4096];
            const ssize_t n = read(fromTrainer_, buffer, sizeof buffer);
            if (n <= 0) return {};
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int waitForExit() {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(10ms);
        }
        ended_ = true;
        return exitCodeOf(status);
    }

  private:
    pid_t pid_ = -1;
    int toTrainer_ = -1;
    int fromTrainer_ = -1;
    bool ended_ = false;
    std::string output_;
    std::size_t consumed_ = 0;
};

class Guide : public ::testing::TestWithParam<GuideExample> {};

TEST_P(Guide, EveryProblemLiesWhereTheGuideSays) {
    const GuideExample& example = GetParam();
    // Every kind's sign, a "-" first in the class, where it stands for itself.
    std::string signs = everyGlyph();
    std::stable_partition(signs.begin(), signs.end(), [](char g) { return g == '-'; });
    const std::regex problemLine("Was gibt (\\d+)([" + signs +
                                 "])(\\d+)( \\(Ergebniss bitte runden\\))?\n");
    PipedTrainer trainer;
    for (int drill = 1; drill <= kDrillsPerExample; ++drill) {
        SCOPED_TRACE("drill " + std::to_string(drill));
        ASSERT_NE(trainer.readUntil("Deine Wahl:\n"), "");
        ASSERT_NO_FATAL_FAILURE(trainer.typeLine(example.choice));
        ASSERT_NE(trainer.readUntil("Wie hoch willst du rechnen:\n"), "");
        ASSERT_NO_FATAL_FAILURE(trainer.typeLine(std::to_string(example.limit)));
        std::set<char> kinds;
        for (int number = 1; number <= 6; ++number) {
            ASSERT_NE(trainer.readUntil("Was gibt "), "");
            const std::string screen = "Was gibt " + trainer.readUntil("\n");
            std::smatch m;
            ASSERT_TRUE(std::regex_match(screen, m, problemLine)) << screen;
            const char glyph = m[2].str()[0];
            const std::int32_t a = std::stoi(m[1]);
            const std::int32_t b = std::stoi(m[3]);
            const KindRow* row = kindShowing(glyph);
            EXPECT_EQ(m[4].matched, row != nullptr && row->suffix[0] != '\0') << screen;
            const std::optional<std::int64_t> worked = answerOf(a, glyph, b);
            ASSERT_TRUE(worked) << screen;
            const auto answer = static_cast<std::int32_t>(*worked);
            const std::string shown = m[0].str();
            kinds.insert(glyph);
            bool promised = false;
            for (const Promise& p : example.promises) {
                if (p.glyph != glyph) continue;
                promised = true;
                EXPECT_TRUE(p.first.holds(a)) << shown;
                EXPECT_TRUE(p.second.holds(b)) << shown;
                EXPECT_TRUE(p.result.holds(answer)) << shown << " = " << answer;
            }
            EXPECT_TRUE(promised) << "a kind the guide does not name: " << shown;
            if (glyph == '-' || glyph == ':') {
                EXPECT_LE(b, a) << shown;
            }
            // Each problem seeds from the time of day: a later hundredth, another problem. The
            // one shown was drawn before it was read, so the next hundredth from now on is later.
            std::this_thread::sleep_until(
                std::chrono::floor<Hundredths>(std::chrono::system_clock::now()) + Hundredths(1));
            ASSERT_NO_FATAL_FAILURE(trainer.typeLine(std::to_string(answer)));
        }
        // "Every kind at least once" for the mix; the one kind otherwise.
        EXPECT_EQ(kinds.size(), example.promises.size());
        const std::string result = trainer.readUntil("((ENTER))\n");
        EXPECT_NE(
            result.find("Du hast die Noten: 1 in Deutschland oder die Note\n6 in der Schweiz!"),
            std::string::npos)
            << result;
        ASSERT_NO_FATAL_FAILURE(trainer.typeLine(""));
    }
    ASSERT_NE(trainer.readUntil("Deine Wahl:\n"), "");
    ASSERT_NO_FATAL_FAILURE(trainer.typeLine(endChoice()));
    EXPECT_EQ(trainer.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Examples, Guide, ::testing::ValuesIn(guideExamples()),
                         [](const auto& info) { return info.param.id; });

}  // namespace
}  // namespace zk::testing
