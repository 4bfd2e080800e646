// SPDX-License-Identifier: GPL-3.0-or-later
// How long a child waits for each multiplication problem, at the limits the guide names: over
// every hundredth of a day at which a problem can start, with the trainer's own drawing code. A
// problem that starts at a hundredth shows the pair of the first hundredth from there on whose
// pair passes, so the wait is the distance to it; the table gives the median, the ninetieth
// percentile and the longest of these waits over the day. A sample of starts is run through the
// drill's own making of a problem on a stepped clock, which must wait exactly as long.
// Built and run by bench/multiplication-waits.
//   waits [--check FILE ...]      the table; with --check, each file (README.md, the manual
//                                 pages) must show its rows, or the run fails
//   waits --foresee LIMIT HH:MM:SS.CC   the problem and the wait, in hundredths from then, for a
//                                 start then and for one a hundredth later
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drills/problems.hpp"

namespace {

using zk::kHundredthsPerDay;

// The limits the guide's table shows: 100 is also the mixed drill's multiplication at 100.
constexpr std::int32_t kLimits[] = {100, 500, 1000, 5000, 10000, 20000, 70000, 327675};

struct Waits {
    std::int32_t limit = 0;
    double median = 0;  // seconds
    double ninetieth = 0;
    double longest = 0;
    double mean = 0;
    std::uint32_t passing = 0;  // hundredths of the day whose pair passes
};

std::vector<std::uint8_t> passingHundredths(std::int32_t typed) {
    const zk::DrillBounds bounds = zk::prepareBounds(zk::DrillKind::Multiplication, typed);
    const zk::RandomSource random = zk::makeRandomSource({});
    const std::uint16_t bound = zk::boundOf(bounds.limit);
    std::vector<std::uint8_t> passes(kHundredthsPerDay);
    for (std::uint32_t h = 0; h < kHundredthsPerDay; ++h) {
        const zk::DrawnPair pair = random.foresee(h, bound);
        passes[h] = std::int64_t{pair[0]} * pair[1] <= bounds.limit ? 1 : 0;
    }
    return passes;
}

// For each start, the hundredths until the first passing one from there on, round midnight.
std::vector<std::uint32_t> waitsFrom(const std::vector<std::uint8_t>& passes) {
    std::vector<std::uint32_t> waits(kHundredthsPerDay);
    std::uint32_t first = 0;
    while (passes[first] == 0) ++first;
    std::uint32_t next = first + kHundredthsPerDay;
    for (std::uint32_t h = kHundredthsPerDay; h-- > 0;) {
        if (passes[h] != 0) next = h;
        waits[h] = next - h;
    }
    return waits;
}

// The drill's own making of a problem, on a clock that stands at `start` and moves on only to
// the hundredth its wait sleeps towards: the hundredths it waited.
std::uint32_t drillWait(std::int32_t typed, std::uint32_t start, zk::Problem* shown = nullptr) {
    std::uint32_t now = start;
    zk::RandomSource random = zk::makeRandomSource(
        {.now = [&] { return zk::timeOfDayAt(now); },
         .sleepTowards = [&](zk::TimeOfDay, zk::TimeOfDay due) { now = zk::hundredthsOfDay(due); },
         .glance = [] {}});
    const zk::DrillBounds bounds = zk::prepareBounds(zk::DrillKind::Multiplication, typed);
    const zk::Problem problem = zk::makeProblem(zk::DrillKind::Multiplication, bounds, random);
    if (shown != nullptr) *shown = problem;
    return zk::hundredthsFrom(start, now);
}

bool sampleAgrees(std::int32_t typed, const std::vector<std::uint32_t>& waits) {
    for (std::uint32_t i = 0; i < 300; ++i) {
        const std::uint32_t start = (i * 2879993U + 12345U) % kHundredthsPerDay;
        const std::uint32_t made = drillWait(typed, start);
        if (made != waits[start] % kHundredthsPerDay) {
            std::fprintf(stderr, "limit %d, start %u: the drill waited %u hundredths, not %u\n",
                         typed, start, made, waits[start]);
            return false;
        }
    }
    return true;
}

Waits measure(std::int32_t typed, bool* agrees) {
    const std::vector<std::uint8_t> passes = passingHundredths(typed);
    std::vector<std::uint32_t> waits = waitsFrom(passes);
    *agrees = sampleAgrees(typed, waits);
    Waits w;
    w.limit = typed;
    w.passing = static_cast<std::uint32_t>(std::count(passes.begin(), passes.end(), 1));
    double sum = 0;
    for (std::uint32_t x : waits) sum += x;
    std::sort(waits.begin(), waits.end());
    w.median = waits[waits.size() / 2] / 100.0;
    w.ninetieth = waits[waits.size() * 9 / 10] / 100.0;
    w.longest = waits.back() / 100.0;
    w.mean = sum / static_cast<double>(waits.size()) / 100.0;
    return w;
}

// Two significant figures, in seconds below a minute and in minutes from there, with the
// decimal mark of the language.
std::string figure(double seconds, char mark) {
    char text[32];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%.2g s", seconds);
    else
        std::snprintf(text, sizeof text, "%.2g min", seconds / 60);
    std::string out = text;
    std::replace(out.begin(), out.end(), '.', mark);
    return out;
}

// The figures of one limit as a document shows them, in order.
std::vector<std::string> figures(const Waits& w, char mark) {
    return {std::to_string(w.limit), figure(w.median, mark), figure(w.ninetieth, mark),
            figure(w.longest, mark)};
}

// Whether some line of the document holds the figures in order, each a word of its own.
bool shows(const std::string& document, const std::vector<std::string>& wanted) {
    std::istringstream lines(document);
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = 0;
        bool all = true;
        for (const std::string& word : wanted) {
            for (;;) {
                at = line.find(word, at);
                if (at == std::string::npos) break;
                const bool starts = at == 0 || std::strchr(" |", line[at - 1]) != nullptr;
                const std::size_t end = at + word.size();
                const bool ends = end == line.size() || std::strchr(" |", line[end]) != nullptr;
                if (starts && ends) break;
                ++at;
            }
            if (at == std::string::npos) {
                all = false;
                break;
            }
            at += word.size();
        }
        if (all) return true;
    }
    return false;
}

char markOf(const std::string& path) {
    // The English page writes 8.2 s; README.md's guide and the German page 8,2 s.
    const std::string english = "/zifferkauz.6";
    return path.size() >= english.size() &&
                   path.compare(path.size() - english.size(), english.size(), english) == 0
               ? '.'
               : ',';
}

// The problem and the wait for a start at a time of day, and for one a hundredth later.
int foresee(const char* limit, const char* at) {
    int h = 0, m = 0, s = 0, c = 0;
    if (std::sscanf(at, "%d:%d:%d.%d", &h, &m, &s, &c) != 4) return 2;
    for (std::uint32_t later = 0; later < 2; ++later) {
        zk::Problem p;
        const std::uint32_t start = (zk::hundredthsOfDay({h, m, s, c}) + later) % kHundredthsPerDay;
        const std::uint32_t waited = drillWait(std::atoi(limit), start, &p);
        std::printf("%dX%d %u\n", p.operandA, p.operandB, waited + later);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--foresee") == 0) return foresee(argv[2], argv[3]);
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") != 0) documents.emplace_back(argv[i]);
    }

    std::vector<Waits> table(std::size(kLimits));
    std::vector<char> agreed(std::size(kLimits));
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < std::size(kLimits); ++i) {
        workers.emplace_back([&, i] {
            bool agrees = false;
            table[i] = measure(kLimits[i], &agrees);
            agreed[i] = agrees ? 1 : 0;
        });
    }
    for (std::thread& t : workers) t.join();

    std::printf(
        "multiplication: the wait for a problem, over every hundredth of a day it can start at\n");
    std::printf("%8s  %8s  %8s  %8s  %8s  %s\n", "limit", "median", "9 in 10", "longest", "mean",
                "passing pairs");
    bool ok = true;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Waits& w = table[i];
        std::printf("%8d  %8s  %8s  %8s  %8s  1 hundredth in %.0f%s\n", w.limit,
                    figure(w.median, '.').c_str(), figure(w.ninetieth, '.').c_str(),
                    figure(w.longest, '.').c_str(), figure(w.mean, '.').c_str(),
                    static_cast<double>(kHundredthsPerDay) / w.passing,
                    agreed[i] != 0 ? "" : "  (the drill's own waits differ!)");
        ok = ok && agreed[i] != 0;
    }
    std::printf("(300 starts a limit run through the drill's own making of a problem: %s)\n",
                ok ? "the same waits" : "DIFFERENT waits");
    std::fflush(stdout);  // the table before any word on a document
    for (const std::string& path : documents) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        for (const Waits& w : table) {
            const std::vector<std::string> wanted = figures(w, markOf(path));
            if (shows(text.str(), wanted)) continue;
            std::string row;
            for (const std::string& word : wanted) row += (row.empty() ? "" : " | ") + word;
            std::fprintf(stderr, "%s does not show the row %s\n", path.c_str(), row.c_str());
            ok = false;
        }
    }
    if (!documents.empty() && ok)
        std::printf("the guide shows these figures: %zu documents\n", documents.size());
    return ok ? 0 : 1;
}
