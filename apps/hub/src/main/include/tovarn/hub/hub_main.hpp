#pragma once
// tovarn-hub's whole start, from the process entry to the end of its event loop: the command
// line, the folders, one hub per user (the browser socket is the lock; a second start is handed to
// the running hub on the session bus), the move of the old data layout, the vault window's state,
// the hub's state and the toolkit's run.

namespace tovarn::hub {

// The exit status: 0, or 1 after "error: ..." (or the hand-over's complaint) on standard error.
int hub_main(int argc, char** argv);

}  // namespace tovarn::hub
