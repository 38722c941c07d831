// Requests to end a run from outside: Ctrl-C (SIGINT), termination
// (SIGTERM) and the loss of the terminal (SIGHUP). A run notes them and
// winds down in order, writing what it has, instead of dying mid-write (the
// headless player stops, the player window closes as if the user closed
// it), then exits with 128 + the signal's number. A
// second request while the first is being served ends the process at once,
// as the signal's default does.
#pragma once

// Installs the handlers (again after Uninstall); they only note the signal.
void PlatInterrupt_Install();
// Puts back the handlers that were there before Install.
void PlatInterrupt_Uninstall();
// The number of the first signal noted since Install, 0 when none.
int PlatInterrupt_Requested();
