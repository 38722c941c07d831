// The console: the diagnostic log (one line to standard error, for
// developers only; users see errors through the language table) and the
// text a command-line run writes for its user.
#pragma once

#if defined(__GNUC__)
#define VELMORA_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define VELMORA_PRINTF(a, b)
#endif

void Plat_Log(const char* format, ...) VELMORA_PRINTF(1, 2);

// Text for the user of the command line, written as it stands (no prefix,
// no line end added, no length limit): to standard output, or to standard
// error.
void Plat_WriteOutput(const char* text);
void Plat_WriteError(const char* text);
