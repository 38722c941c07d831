// Any host name must come back byte for byte from the program's form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string host(reinterpret_cast<const char*>(data), size);
  host = host.c_str();  // host paths end at the first zero byte
  char16_t path[MAXPATH];
  if (PlatPath_FromHost(host.c_str(), path, MAXPATH) != ERR_NONE) return 0;
  char back[PLAT_HOST_PATH_MAX];
  if (PlatPath_ToHost(path, back, sizeof(back)) != ERR_NONE || host != back) abort();
  return 0;
}
