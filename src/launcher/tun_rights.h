#pragma once
// The network capabilities a core needs for TUN, handed from this launcher
// (which holds them as file capabilities, or runs as root) to the core it
// executes, as ambient capabilities. Linux only; the launcher's own thread.

namespace omra::launcher {

// Raises CAP_NET_ADMIN, CAP_NET_RAW and CAP_NET_BIND_SERVICE into the
// inheritable and ambient sets, so that the next exec keeps them. False when
// any of them is not permitted to this process (the rights are refused).
bool passTunRightsToNextExec();

// Drops every capability of this process (permitted, effective, inheritable,
// ambient; root only loses the ambient ones): a core without TUN, and the
// launcher itself once the core runs, need none.
void dropAllCapabilities();

}  // namespace omra::launcher
