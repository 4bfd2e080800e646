// SPDX-License-Identifier: GPL-3.0-or-later
// An interactive shell with job control in a tmux pane (bash unless told): the trainer runs as
// its job, and the shell's own modes are saved beside it to be compared after its end.
#pragma once

#include <filesystem>
#include <string>

#include "support/tmux.hpp"

namespace zk::testing {

class JobShell {
  public:
    explicit JobShell(int width = 80, const std::string& shell = "bash --norc --noprofile -i");
    ~JobShell();
    JobShell(const JobShell&) = delete;
    JobShell& operator=(const JobShell&) = delete;

    TmuxPane& pane() { return pane_; }

    void run(const std::string& command);  // typed at the prompt, then Enter

    // Starts the trainer in the foreground, with the shell's modes saved beside it.
    int startTrainer();
    // Starts it as a job in the background (`&`), where it stops itself; 0 where it did not stop.
    int startTrainerInBackground();

    // Whether the pane's terminal is in raw modes (no echo, no line editing) now.
    bool rawModes() const;

    // The shell's one child, the trainer: 0 once it has gone.
    int trainer() const;

    // Whether the terminal's modes, as the shell gives them to its jobs, are as before the start.
    bool modesAsBefore();

    bool shows(const std::string& text) const;

  private:
    std::string file(const std::string& name) const;
    void waitForFile(const std::string& name) const;
    void waitForPrompt() const;
    int shellPid() const;

    static inline int counter_ = 0;
    std::filesystem::path dir_;
    TmuxPane pane_;
};

}  // namespace zk::testing
