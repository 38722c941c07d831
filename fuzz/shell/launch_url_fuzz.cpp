// The protocol handler's URL and open-command parsing: the input is an open
// command, a NUL and a URL (both UTF-16 little-endian). The command is
// stored as the URL's scheme's, and Handler_LaunchUrl runs with a recording
// start: whatever the texts, a program is started only with the URL as its
// one argument, with no double quote in it and never cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/registry_store.h"
#include "shell/qiro_handler/launch_url.h"

namespace {

std::u16string g_url;

ErrorCode RecordingSpawn(const std::string& program, const std::vector<std::string>& arguments) {
  if (program.empty() || arguments.size() != 1) std::abort();
  const std::string& argument = arguments[0];
  if (argument.empty() || argument.find('"') != std::string::npos) std::abort();
  // Every quote became three characters, nothing else changed in length.
  size_t quotes = 0;
  for (char16_t c : g_url) quotes += c == u'"';
  if (g_url.size() + 2 * quotes > HANDLER_URL_MAX) std::abort();
  return ERR_NONE;
}

std::u16string Units(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (!c) break;
    text += c;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/velmora-launch-url-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  setenv("VELMORA_DATA_DIR", folder, 1);
  setenv("VELMORA_REGISTRY", (std::string(folder) + "/registry.txt").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  size_t split = 0;
  while (split + 1 < size && (data[split] || data[split + 1])) split += 2;
  const std::u16string command = Units(data, split);
  g_url = split + 2 <= size ? Units(data + split + 2, size - split - 2) : std::u16string();

  std::u16string program = Handler_Program(command);
  if (program.find(u'"') != std::u16string::npos) std::abort();
  std::u16string scheme;
  if (Handler_Scheme(g_url.c_str(), &scheme)) {
    PlatRegKey key;
    if (PlatReg_OpenClassesKey((scheme + u"\\shell\\open\\command").c_str(), true, &key) == ERR_NONE)
      (void)PlatReg_WriteString(&key, u"", command.c_str());
  }
  (void)Handler_LaunchUrl(g_url.c_str(), RecordingSpawn);
  return 0;
}
