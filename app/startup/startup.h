// Start-up of the player program: the command line as one text, the hand-over
// to a player that already runs, the one-player lock and the application
// main (the Context, the skin's run loop, the tear-down, under the crash
// report).
#pragma once

#include <string>

#include "framework/context/app_hooks.h"

struct Context;

using AppRegistrar = void (*)(Context* context);

// The arguments (argv[1..]) as the text the player receives: each word as
// PlayerCmd_Quote writes it, a blank between them, so no byte of a word can
// split it or make an option of it. Options ("--" words) come first; the
// first other argument starts the files and every argument after it is a
// file. Path words (the files and the file after --skin) are made
// absolute and take the program's path form; URLs stay as they are. A path
// longer than 260 units or a word that is no UTF-8 is refused: false, with
// the reason in *error.
bool App_CommandLine(int argc, char** argv, std::u16string* out, std::string* error);

// Hands the command line to a player of this user that already runs: it
// comes to the front (its dialog, when one is open) and receives the text.
// 1 when a running player was found and served, 0 when none runs.
int App_ForwardToRunningInstance(const char16_t* commandLine);

// The program after the runtime's start: the hand-over to a running player,
// else the one-player lock and App_Main. A start that meets another start
// still on its way (the lock is held, no window yet) tries the hand-over
// again for up to 5 s. Answers the exit status: 0, or 1 when the running
// player could not be reached.
int WinMain(const char16_t* commandLine, AppRegistrar registrar);

// Creates the Context with the identity, stores the command line, starts it
// (the built-in classes and registrar's), runs the skin until the user
// leaves, and destroys everything again, all under the crash report.
// Answers the exit status.
int App_Main(const char16_t* commandLine, AppIdentityFn identity, AppRegistrar registrar);

// The program entry without --play: App_CommandLine, then WinMain.
int App_Start(int argc, char** argv, AppRegistrar registrar);

// The name of the instance lock in the runtime folder (apart from the data
// folder's player.lock).
inline constexpr const char16_t* APP_INSTANCE_LOCK = u"instance";
// How long a start waits for a player that is starting to show its window.
inline constexpr int APP_FORWARD_WAIT_MS = 5000;
