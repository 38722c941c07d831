/*
 * Writes the program's console text through stdio, cutting a log message to 1023 bytes but passing
 * the other texts whole.
 */
#include "platform/os/log.h"

#include <cstdarg>
#include <cstdio>

void Plat_Log(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  fprintf(stderr, "velmora: %s\n", line);
}

void Plat_WriteOutput(const char* text) { fputs(text, stdout); }

void Plat_WriteError(const char* text) { fputs(text, stderr); }
