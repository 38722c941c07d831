// The fuzz bytes opened as a memory file by the media information reader,
// with every built-in class registered (so every reader and codec of the
// program is rated and chained): processing calls until the Loaded event or
// 1,000 calls, then the URL is cleared, which releases every node the
// reader made (a node left behind is a leak LeakSanitizer reports) and
// forgets every tag. The first byte picks the file's extension among those
// the readers list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/engine/program_input.h"
#include "library/media_info.h"
#include "tests/support/player_harness.h"

namespace {

constexpr int kMaxCalls = 1000;

struct Fixture {
  testsupport::PlayerHarness* Harness;
  Node* Reader;
  std::vector<std::u16string> Extensions;
};

int OnLoaded(void* data) {
  *static_cast<bool*>(data) = true;
  return 0;
}

bool g_Loaded = false;

Fixture& Get() {
  static Fixture fixture = [] {
    testsupport::PlayerHarness::Options options;
    options.Registrar = programfuzz::RegisterProgram;
    auto* h = new testsupport::PlayerHarness(options);
    if (!h->ok()) __builtin_trap();
    Node* reader = Node_Create(h->ctx(), MEDIA_INFO_CLASS);
    if (!reader) __builtin_trap();
    Node_AddListener(reader, MEDIA_INFO_LOADED, OnLoaded, &g_Loaded);
    return Fixture{h, reader, programfuzz::Extensions(h->ctx())};
  }();
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = Get();
  g_Loaded = false;
  const std::u16string url = programfuzz::SetInput(data, size, f.Extensions);
  if (Node_SetString(f.Reader, MEDIA_INFO_URL, url.c_str()) == ERR_NONE) {
    for (int i = 0; i < kMaxCalls && !g_Loaded; ++i)
      if (MediaInfo_ProcessLoop(f.Reader) == MEDIA_INFO_IDLE) break;
  }
  (void)Node_SetString(f.Reader, MEDIA_INFO_URL, u"");
  char16_t text[16];
  if (FormatManager_ReadTag(f.Reader, MEDIA_TAG_STREAMS, -1, text, 16)) __builtin_trap();
  (void)f.Harness->Pump();
  f.Harness->ClearErrors();
  programfuzz::ClearInput();
  return 0;
}
