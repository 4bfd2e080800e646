// SPDX-License-Identifier: GPL-3.0-or-later
// Brings the trainer in a tmux pane to each kind of prompt it reads at, for the tests that do
// the same there: a signal, a hang-up, a resize at every prompt.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/screens.hpp"
#include "support/tmux.hpp"

namespace zk::testing {

enum class Prompt { Menu, Limit, Answer, Closing, MultiplicationWait };

inline const char* name(Prompt p) {
    switch (p) {
        case Prompt::Menu:
            return "menu";
        case Prompt::Limit:
            return "limit";
        case Prompt::Answer:
            return "answer";
        case Prompt::Closing:
            return "closing prompt";
        case Prompt::MultiplicationWait:
            return "multiplication wait";
    }
    return "";
}

// Brings the trainer in the pane to the prompt, waiting until it reads there.
inline void reach(TmuxPane& pane, Prompt prompt) {
    auto await = [&](int row, const std::string& text) {
        ASSERT_TRUE(pane.waitFor([&](const Screen& s) { return rowStarts(s, row, text); }))
            << pane.dump();
    };
    ASSERT_NO_FATAL_FAILURE(await(menuPromptRow(), "Deine Wahl:"));
    if (prompt == Prompt::Menu) return;
    pane.type(choiceOf(prompt == Prompt::MultiplicationWait ? DrillKind::Multiplication
                                                            : DrillKind::Addition));
    pane.press({"Enter"});
    ASSERT_NO_FATAL_FAILURE(await(4, "Wie hoch willst du rechnen:"));
    if (prompt == Prompt::Limit) return;
    // Limit 327675 keeps a multiplication waiting; limit 0 makes every addition 0+0.
    pane.type(prompt == Prompt::MultiplicationWait ? "327675" : "0");
    pane.press({"Enter"});
    if (prompt == Prompt::MultiplicationWait) {
        ASSERT_TRUE(pane.waitFor([&](const Screen&) { return pane.cursor().row == 6; }))
            << pane.dump();
        return;
    }
    ASSERT_NO_FATAL_FAILURE(await(5, "Was gibt 0+0"));
    if (prompt == Prompt::Answer) return;
    for (int i = 0; i < 6; ++i) {
        pane.type("0");
        pane.press({"Enter"});
    }
    ASSERT_NO_FATAL_FAILURE(await(8, "((ENTER))"));
}

}  // namespace zk::testing
