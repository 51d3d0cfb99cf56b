#pragma once
// tovarn-notes' whole start, from the process entry to the end of its event loop: the command
// line, the folders and server profiles, the state, the window icon and the toolkit's run as one
// instance per user session (a second start is handed to the running one and ends with 0).

namespace tovarn::notes_app {

// The exit status: 0, or 1 after "error: ..." on standard error.
int notes_main(int argc, char** argv);

}  // namespace tovarn::notes_app
