// Builds without the machine's media framework: no decoder libraries.
#include "platform/media/system_decoders.h"

int PlatSystemDecoders_Register() { return 0; }
int PlatSystemDecoders_RegisterForRun() { return 0; }
void PlatSystemDecoders_Unregister() {}
bool PlatSystemDecoders_Built() { return false; }
