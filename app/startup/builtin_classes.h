// The built-in classes of the program beyond the framework's own: the
// playback engine, readers, codecs, outputs and the rest of the player.
// The program passes App_RegisterBuiltInClasses to Context_Start, which runs
// it right after the framework's classes (App_RegisterClasses).
#pragma once

#include <vector>

#include "base/types.h"

struct Context;

// Registers every built-in class block in the fixed list order; a singleton
// is constructed as its class registers.
void App_RegisterBuiltInClasses(Context* context);

// The same without the UI toolkit and the player's windows and views:
// playback on the command line (--play), which shows no window, starts
// sooner without them.
void App_RegisterPlaybackClasses(Context* context);

// The first class of each block in registration order; 0 marks where the
// socket layer starts.
std::vector<FourCC> App_BuiltInClassOrder();
