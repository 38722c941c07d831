// The machine's own decoders as the system's decoder libraries: each
// library name of the decoder bridge is registered as a built-in module
// (platform/media/modules.h). The modules make their objects through
// DllGetClassObject (one factory for every decoder class id) and tell
// DllCanUnloadNow. The machine's media framework is started and asked which
// of the libraries' media it decodes only when a class object is first
// wanted (a file needs a decoder the program does not have); a library
// whose media it cannot decode gives no class object, as if it were
// missing. Builds without the media framework register nothing.
#pragma once

// Registers the libraries (the media framework is not asked yet); answers
// how many were registered.
int PlatSystemDecoders_Register();
// The same for a run of the program, unless the run leaves them out
// (VELMORA_SYSTEM_DECODERS=0: the tests' default, where only the bridge's
// own tests want them).
int PlatSystemDecoders_RegisterForRun();
// Removes them again (loads already made keep theirs).
void PlatSystemDecoders_Unregister();
// Whether this build has the media framework behind the decoder libraries.
bool PlatSystemDecoders_Built();
