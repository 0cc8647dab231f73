#pragma once

#include <QStringList>

#include <functional>

// Starts command (the program, then its arguments; no shell is involved, so no argument is ever
// interpreted) with the editor's environment and working directory, its output going where the
// editor's goes and no input, and waits until it ends. After every wait of at most 100 ms, and after
// the last one too, whileWaiting runs (the editor repaints there); no event is handled meanwhile.
// Returns the program's exit code; ProgramNotStarted when it cannot be started, -1 when it did not
// exit normally.
inline constexpr int ProgramNotStarted = -2;
int RunAndWait(const QStringList &command, const std::function<void()> &whileWaiting);
