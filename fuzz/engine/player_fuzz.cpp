// The fuzz bytes opened as a memory file through the whole player: every
// built-in class registered (so every reader registered by the program is
// rated and driven through the real graph), the null outputs chosen, the
// worker threads running, the benchmark's speed 0/1 once the item is open,
// until playback stops at the end of the list. The first byte also picks
// the file's extension among those the readers list, so readers rated by
// extension get their turn.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/output/null_output.h"
#include "engine/player/player.h"
#include "fuzz/engine/program_input.h"
#include "tests/support/player_harness.h"

namespace {

constexpr int kPlayMs = 3000;

struct Fixture {
  testsupport::PlayerHarness* Harness;
  std::vector<std::u16string> Extensions;
};

Fixture& Get() {
  static Fixture fixture = [] {
    testsupport::PlayerHarness::Options options;
    options.Registrar = programfuzz::RegisterProgram;
    auto* h = new testsupport::PlayerHarness(options);
    if (!h->ok()) __builtin_trap();
    (void)h->SetInt(PLAYER_AOUT, static_cast<int32_t>(NULL_AUDIO_CLASS));
    (void)h->SetInt(PLAYER_VOUT, static_cast<int32_t>(NULL_VIDEO_CLASS));
    (void)h->SetInt(PLAYER_REPEAT, 0);
    h->Attach();
    return Fixture{h, programfuzz::Extensions(h->ctx())};
  }();
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = Get();
  testsupport::PlayerHarness* h = f.Harness;
  h->SetList({programfuzz::SetInput(data, size, f.Extensions)});
  if (h->SetInt(PLAYER_LIST_CURR, 0) == ERR_NONE && h->GetInt(PLAYER_LOADING)) {
    (void)h->SetInt(PLAYER_BENCHMARK, 1);
    (void)h->WaitForStop(kPlayMs);
  }
  (void)h->SetInt(PLAYER_LIST_CURR, -1);  // closes the media: nothing reads the input any more
  (void)h->Pump();
  h->ClearErrors();
  programfuzz::ClearInput();
  return 0;
}
