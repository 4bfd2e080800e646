// SPDX-License-Identifier: GPL-3.0-or-later
// Random keys and a random signal at a random moment, on real pseudo-terminals. Every run must
// end with a status the README documents, within 5 s of its last input, and leave the terminal's
// modes as it found them. Each run is replayed by its seed:
//   ZK_CHAOS_RUNS=10000 (how many runs; 200 unless set), ZK_CHAOS_SEED=n (that run alone).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "support/kinds.hpp"
#include "support/pty.hpp"

namespace zk::testing {
namespace {

using namespace std::chrono_literals;

// What a run does at its random moment: the signals it sends back to back, or a hang-up, and
// the statuses that may end the run besides those the keys alone can bring (choice 6, a bad
// number, Ctrl-C).
struct Action {
    const char* name;
    std::vector<int> signals;
    std::set<int> ends;
    bool hangUp = false;
    // A job-control shell's kill %1 on the stopped program: the stop from outside, the shell
    // takes the terminal back, then TERM and CONT.
    bool shellKill = false;
};

const std::vector<Action>& actions() {
    static const std::vector<Action> kActions = {
        {"none", {}, {}},
        {"TSTP+CONT", {SIGTSTP, SIGCONT}, {}},
        {"INT+CONT", {SIGINT, SIGCONT}, {}},
        {"QUIT+CONT", {SIGQUIT, SIGCONT}, {128 + SIGQUIT}},
        {"HUP+TSTP", {SIGHUP, SIGTSTP}, {128 + SIGHUP}},
        {"USR1", {SIGUSR1}, {128 + SIGUSR1}},
        {"ALRM", {SIGALRM}, {128 + SIGALRM}},
        {"TERM", {SIGTERM}, {128 + SIGTERM}},
        {"WINCH", {SIGWINCH}, {}},
        {"hang-up", {}, {100, 128 + SIGHUP}, true},
        {"kill %1", {SIGTERM, SIGCONT}, {128 + SIGTERM}, false, true},
    };
    return kActions;
}

std::string randomKeys(std::mt19937& rng) {
    static const std::vector<std::string> kPieces = {"0",
                                                     "1",
                                                     "2",
                                                     "5",
                                                     "7",
                                                     "9",
                                                     "x",
                                                     "+",
                                                     "-",
                                                     "$",
                                                     " ",
                                                     "\r",
                                                     "\n",
                                                     "\r\n",
                                                     "\x7f",
                                                     "\x08",
                                                     "\x01",
                                                     "\x04",
                                                     "\x06",
                                                     "\x13",
                                                     "\x1a",
                                                     std::string(1, '\0'),
                                                     "\xc3\xa4",
                                                     "\xc3\xb6",
                                                     "\xc3\xbc",
                                                     "\xe2\x82\xac",
                                                     "\xff",
                                                     "\x1b",
                                                     "\x1b[",
                                                     "\x1b[A",
                                                     "\x1b[1;5C",
                                                     "\x1bOP",
                                                     "\x1b[[A",
                                                     "\x1b]0;Titel\x07",
                                                     "\x1bP1$r\x1b\\",
                                                     "\x1b[2 q",
                                                     "\x1b(B",
                                                     "\x1b"
                                                     "3",
                                                     "1\r",
                                                     "2\r",
                                                     "3\r",
                                                     "4\r",
                                                     "5\r",
                                                     "20\r",
                                                     "327675\r",
                                                     "70000\r",
                                                     "-7\r",
                                                     "abc\r"};
    std::string keys;
    const int count = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int i = 0; i < count; ++i) {
        if (std::uniform_int_distribution<int>(0, 40)(rng) == 0) {
            keys += std::string(std::uniform_int_distribution<std::size_t>(200, 3000)(rng), '8');
        } else {
            keys += kPieces[std::uniform_int_distribution<std::size_t>(0, kPieces.size() - 1)(rng)];
        }
    }
    // The end's choice ends the run early now and then, as a child would.
    if (std::uniform_int_distribution<int>(0, 60)(rng) == 0) keys += "\r" + endChoice() + "\r";
    return keys;
}

void act(PtyRun& run, const Action& action) {
    if (action.shellKill) {
        run.signal(SIGTSTP);
        eventually([&] { return run.state() == 'T' || run.state() == 0; }, 2s);
    }
    for (int sig : action.signals) run.signal(sig);
    if (action.hangUp) run.hangUp();
}

// How the run is set up: mostly as a shell starts a program, now and then with standard input
// closed, or with the screen piped on through cat to a narrower terminal.
struct Setup {
    std::string name;
    PtyOptions options;
};

Setup setupFor(std::mt19937& rng, const Action& action) {
    Setup setup{"terminal", {}};
    setup.options.shellTakesStops = action.shellKill;
    const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
    if (pick == 0) {
        setup.name = "input closed";
        setup.options.closedInput = true;
    } else if (pick == 1) {
        setup.options.throughCat = true;
        setup.options.width = std::uniform_int_distribution<int>(20, 79)(rng);
        setup.name = "through cat, " + std::to_string(setup.options.width) + " columns";
    }
    return setup;
}

// Waits up to 5 s for the end. A Ctrl-Z among the keys that reached the terminal while the
// program had given the shell its modes, around a stop from outside, stops it as it stops any
// program; the line discipline echoes it as "^Z". The user would type fg then: so does this.
std::optional<int> waitForEnd(PtyRun& run) {
    std::optional<int> status;
    eventually(
        [&] {
            status = run.waitForExit(0ms);
            if (!status && run.state() == 'T' && run.output().find("^Z") != std::string::npos)
                run.signal(SIGCONT);
            return status.has_value();
        },
        5s);
    return status;
}

bool allowed(const Action& action, const Setup& setup, int status) {
    // The menu's read meets the end at once, unless the signal comes first.
    if (setup.options.closedInput)
        return status == 100 || status == 255 || action.ends.count(status) != 0;
    return status == 0 || status == 106 || status == 255 || action.ends.count(status) != 0;
}

struct Outcome {
    std::string failure;  // empty: the run ended as documented
    int status = -1;
    std::chrono::milliseconds endTime{0};
};

Outcome runOnce(unsigned seed) {
    std::mt19937 rng(seed);
    const Action& action =
        actions()[std::uniform_int_distribution<std::size_t>(0, actions().size() - 1)(rng)];
    const int steps = std::uniform_int_distribution<int>(1, 12)(rng);
    const int actAt = std::uniform_int_distribution<int>(0, steps)(rng);
    const Setup setup = setupFor(rng, action);
    Outcome outcome;
    PtyRun run(setup.options);
    if (!run.waitForOutput("Deine Wahl:", 10s)) {
        return {"no menu (seed " + std::to_string(seed) + ", state " +
                    std::string(1, run.state() ? run.state() : '-') + ", output " +
                    std::to_string(run.output().size()) + " bytes)",
                -1,
                {}};
    }
    for (int step = 0; step <= steps; ++step) {
        if (step == actAt) act(run, action);
        if (run.waitForExit(0ms)) break;
        if (action.hangUp && step >= actAt) break;
        run.send(randomKeys(rng));
        // A random pause, not a wait: when the keys come is part of what a run varies.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 30)(rng)));
    }
    if (!action.hangUp) run.send("\x03");
    const auto start = std::chrono::steady_clock::now();
    const auto status = waitForEnd(run);
    outcome.endTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const std::string what =
        std::string(action.name) + ", " + setup.name + ", seed " + std::to_string(seed);
    if (!status) {
        const char state = run.state();
        return {"did not end within 5 s (" + what + ", state " +
                    std::string(1, state ? state : '-') + ")",
                -1, outcome.endTime};
    }
    outcome.status = *status;
    if (!allowed(action, setup, *status)) {
        outcome.failure = "status " + std::to_string(*status) + " (" + what + ")";
    } else if (!action.hangUp && !run.modesAsFound()) {
        outcome.failure = "terminal modes changed (" + what + ", status " +
                          std::to_string(*status) + (run.rawModes() ? ", raw" : "") + ")";
    }
    return outcome;
}

TEST(Chaos, EveryRunEndsAsDocumentedWithTheTerminalAsFound) {
    const char* single = std::getenv("ZK_CHAOS_SEED");
    const char* count = std::getenv("ZK_CHAOS_RUNS");
    const unsigned first = single ? static_cast<unsigned>(std::stoul(single)) : 1;
    const unsigned runs = single ? 1 : (count ? static_cast<unsigned>(std::stoul(count)) : 200);

    std::mutex lock;
    std::map<int, int> statuses;
    std::vector<std::string> failures;
    std::chrono::milliseconds worst{0};
    std::atomic<unsigned> next{first};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (unsigned seed; (seed = next++) < first + runs;) {
                const Outcome o = runOnce(seed);
                std::lock_guard<std::mutex> guard(lock);
                ++statuses[o.status];
                worst = std::max(worst, o.endTime);
                if (!o.failure.empty()) failures.push_back(o.failure);
            }
        });
    }
    for (auto& worker : workers) worker.join();

    std::string summary = std::to_string(runs) + " runs; statuses:";
    for (const auto& [status, n] : statuses)
        summary += " " + std::to_string(status) + "x" + std::to_string(n);
    summary += "; worst end " + std::to_string(worst.count()) + " ms; failures " +
               std::to_string(failures.size());
    std::printf("%s\n", summary.c_str());
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace zk::testing
