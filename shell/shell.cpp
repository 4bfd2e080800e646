// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/shell.hpp"

#include "console/codepage.hpp"

namespace zk {
namespace {

void writeLine(Console& console, std::string_view utf8) {
    writeText(console, cp437Text(utf8));
    endLine(console);
}

void showMenu(Console& console) {
    endLine(console);
    writeLine(console, "Was möchtest Du trainieren?");
    endLine(console);
    writeLine(console, "1. +");
    writeLine(console, "2. -");
    writeLine(console, "3. :");
    writeLine(console, "4. X");
    writeLine(console, "5. alles");
    writeLine(console, "6. Ende");
    endLine(console);
    writeLine(console, "Deine Wahl:");
}

}  // namespace

void ShowHeader(Console& console) {
    clearScreen(console);
    writeLine(console, "Zifferkauz 1.0");
    std::string rule;
    for (int i = 0; i < kScreenColumns / 2; ++i) rule += "-_";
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
        if (menuChoice == "1") RunDrill(context, DrillKind::Addition);
        if (menuChoice == "2") RunDrill(context, DrillKind::Subtraction);
        if (menuChoice == "3") RunDrill(context, DrillKind::Division);
        if (menuChoice == "4") RunDrill(context, DrillKind::Multiplication);
        if (menuChoice == "5") RunAllDrill(context);
        if (menuChoice == "6") return;
    }
}

void ShowFarewell(Console& console) {
    ShowHeader(console);
    endLine(console);
    endLine(console);
    writeLine(console,
              "Der Autor übernimmt keine haftung für entstandene Schäden die durch dieses");
    writeLine(console, "Programm entstanden sind oder sein könnten.");
}

void runTrainer(DrillContext& context, MenuChoice& menuChoice) {
    RunMenuLoop(context, menuChoice);
    ShowFarewell(context.console);
    endProgram(context.console, 0);
}

}  // namespace zk
