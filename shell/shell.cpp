// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/shell.hpp"

#include <algorithm>

#include "console/codepage.hpp"

namespace zk {

// The texts as string_view literals: their lengths are known when compiling, so showing the
// menu asks the C library for none.
using namespace std::string_view_literals;

namespace {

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
    writeLine(console, "1. +"sv);
    writeLine(console, "2. -"sv);
    writeLine(console, "3. :"sv);
    writeLine(console, "4. X"sv);
    writeLine(console, "5. alles"sv);
    writeLine(console, "6. Ende"sv);
    endLine(console);
    writeLine(console, "Deine Wahl:"sv);
}

}  // namespace

void ShowHeader(Console& console) {
    clearScreen(console);
    writeLine(console, "Zifferkauz 1.0"sv);
    std::string rule(kScreenColumns, '-');
    for (std::size_t i = 1; i < rule.size(); i += 2) rule[i] = '_';
    // The rule fills its row, so the console is already on the next one: the header takes 3 rows.
    writeLine(console, rule);
}

void RunMenuLoop(DrillContext& context, MenuChoice& menuChoice) {
    for (;;) {
        resetGrades(context.tally);
        ShowHeader(context.console);
        showMenu(context.console);
        menuChoice = readLine(context.console, {ReadSite::MenuChoice, 0});
        if (menuChoice.size() > kMenuChoiceCapacity) menuChoice.resize(kMenuChoiceCapacity);

        // Five separate tests: each looks at the choice as it stands after the drill before it.
        if (menuChoice == "1"sv) RunDrill(context, DrillKind::Addition);
        if (menuChoice == "2"sv) RunDrill(context, DrillKind::Subtraction);
        if (menuChoice == "3"sv) RunDrill(context, DrillKind::Division);
        if (menuChoice == "4"sv) RunDrill(context, DrillKind::Multiplication);
        if (menuChoice == "5"sv) RunAllDrill(context);
        if (menuChoice == "6"sv) return;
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
