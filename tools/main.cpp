// Program entry. Until the player exists it only proves that the runtime
// library starts: it prints the program's identity line.
#include <cstdio>

#include "framework/format.h"

int main() {
  char16_t line[64];
  Fmt_Print(line, 64, u"Velmora %d.%d", 0, 1);
  for (const char16_t* p = line; *p; ++p) std::putchar(static_cast<char>(*p));
  std::putchar('\n');
  return 0;
}
