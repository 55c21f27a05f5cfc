#pragma once
// What a core holding network rights may not do: start another program. The
// rights pass to every program it would start (as ambient capabilities), so
// the core's process is barred from executing anything but the one checked
// file. Linux only; called in the core's process just before it is executed.

namespace omra::launcher {

// Sets no_new_privs and a seccomp filter under which every execve fails with
// EPERM and execveat only runs `coreFd` (the descriptor of the checked core).
// The filter stays on the core and everything it forks. False when the
// kernel refused the filter.
bool allowNoProgramBut(int coreFd);

}  // namespace omra::launcher
