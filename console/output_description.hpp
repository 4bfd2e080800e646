// SPDX-License-Identifier: GPL-3.0-or-later
// The description the screen goes out through: a non-blocking one of the program's own where the
// output is a terminal or a pipe, so that a write to a terminal that reads nothing can give way
// to a signal; the shell's description stays as it was.
#pragma once

namespace zk {

// Opens the output's own description, where it can be one; standard output is used otherwise.
void openOutputDescription(bool outputIsTerminal);

// The descriptor the writes go to.
int outputDescriptor();

}  // namespace zk
