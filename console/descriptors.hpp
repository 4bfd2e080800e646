// SPDX-License-Identifier: GPL-3.0-or-later
// The standard descriptors the program starts with: one closed at start is opened on /dev/null.
#pragma once

namespace zk {

// A standard descriptor closed at start is opened on /dev/null before anything else is opened,
// so that no descriptor of the program's own takes its number and is taken for it: a closed
// input is then an input that has ended, a closed output one that takes everything. The first
// two are known closed from the look at their modes the start makes anyway.
void openClosedStandardDescriptors(bool inputClosed, bool outputClosed);

}  // namespace zk
