/*
 * Always answers false, leaving the routine untouched and no code emitted.
 */
#include "video_out/blit/generators.h"
bool BlitGen_PlanarToPacked422(BlitRoutine*) { return false; }
