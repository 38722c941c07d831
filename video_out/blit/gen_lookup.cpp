/*
 * Turns down every routine, reading nothing from it and emitting no code.
 */
#include "video_out/blit/generators.h"
bool BlitGen_Yuv420Lookup(BlitRoutine*) { return false; }
