// Diagnostic log of the host layer: one line to standard error. For
// developers only; users see errors through the language table.
#pragma once

#if defined(__GNUC__)
#define VELMORA_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define VELMORA_PRINTF(a, b)
#endif

void Plat_Log(const char* format, ...) VELMORA_PRINTF(1, 2);
