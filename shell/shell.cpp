// SPDX-License-Identifier: GPL-3.0-or-later
// The shell: the menu, its loop and its tests of the choice, the closing screen, the whole run.
#include "shell/shell.hpp"

#include <algorithm>

#include "console/codepage.hpp"

namespace zk {

// The texts as string_view literals: their lengths are known when compiling, so showing the
// menu asks the C library for none.
using namespace std::string_view_literals;

namespace {

// The menu's last two entries follow the kinds.
constexpr char kAllDigit = static_cast<char>('1' + kDrillKindCount);
constexpr char kEndDigit = static_cast<char>('2' + kDrillKindCount);

// Whole strings compared: a line selects an entry only if it is exactly its one digit.
bool chose(std::string_view choice, char digit) {
    return choice.size() == 1 && choice.front() == digit;
}

void writeLine(Console& console, std::string_view utf8) {
    // Plain ASCII is the same in the code page: most lines need no conversion.
    const bool plain = std::all_of(utf8.begin(), utf8.end(), isPlainAscii);
    writeText(console, plain ? utf8 : std::string_view(cp437Text(utf8)));
    endLine(console);
}

void showMenu(Console& console) {
    endLine(console);
    writeLine(console, "Was möchtest Du trainieren?"sv);
    endLine(console);
    for (const KindRow& row : kDrillKinds) {
        const char line[] = {row.menuDigit, '.', ' ', row.operatorGlyph};
        writeLine(console, std::string_view(line, sizeof line));
    }
    writeLine(console, std::string(1, kAllDigit) + ". alles");
    writeLine(console, std::string(1, kEndDigit) + ". Ende");
    endLine(console);
    writeLine(console, "Deine Wahl:"sv);
}

}  // namespace

void RunMenuLoop(DrillContext& context, MenuChoice& menuChoice) {
    for (;;) {
        resetGrades(context.tally);
        ShowHeader(context.console);
        showMenu(context.console);
        menuChoice = readLine(context.console, {ReadSite::MenuChoice, 0});

        // Separate tests, one for each kind and one for "alles": each looks at the choice as it
        // stands after the drill before it.
        for (const KindRow& row : kDrillKinds)
            if (chose(menuChoice, row.menuDigit)) RunDrill(context, row.kind);
        if (chose(menuChoice, kAllDigit)) RunAllDrill(context);
        if (chose(menuChoice, kEndDigit)) return;
    }
}

void ShowFarewell(Console& console) {
    ShowHeader(console);
    endLine(console);
    endLine(console);
    writeLine(console,
              "Der Autor übernimmt keine haftung für entstandene Schäden die durch dieses"sv);
    writeLine(console, "Programm entstanden sind oder sein könnten."sv);
}

void runTrainer(DrillContext& context, MenuChoice& menuChoice) {
    RunMenuLoop(context, menuChoice);
    ShowFarewell(context.console);
    endProgram(context.console, 0);
}

}  // namespace zk
