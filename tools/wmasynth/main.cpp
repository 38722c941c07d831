// wmasynth: writes one of the synthetic WMA test streams of
// devsupport/wma_writer.h as a WAV file, for tools/fixtures/wma_fixtures.sh.
//   wmasynth --list          the names, one a line
//   wmasynth NAME out.wav
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "devsupport/wma_writer.h"

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "--list")) {
    for (const WmaSynthRecipe& recipe : WmaSynth_Catalogue()) std::printf("%s\n", recipe.Name);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: wmasynth --list | wmasynth NAME out.wav\n");
    return 2;
  }
  const std::string wav = WmaSynth_Wav(argv[1]);
  if (wav.empty()) {
    std::fprintf(stderr, "wmasynth: no stream named %s\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
  if (!out) {
    std::fprintf(stderr, "wmasynth: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
