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

#include "app/builtin_classes.h"
#include "engine/demux.h"
#include "engine/null_output.h"
#include "engine/player.h"
#include "framework/class.h"
#include "framework/context.h"
#include "framework/stream.h"
#include "tests/support/player_harness.h"

namespace {

constexpr FourCC kFuzzStream = FOURCC("PFZS");
constexpr int kPlayMs = 3000;

const uint8_t* g_Data = nullptr;
size_t g_Size = 0;

// A memory stream ("memfuzz://...", a local scheme) over the current input.
ErrorCode FuzzOpen(Stream* stream, const char16_t* url, uint32_t) {
  return Node_Set(&stream->Base, STREAM_BLOCK, url ? g_Data : nullptr, url ? g_Size : 0);
}

const MetaEntry kFuzzStreamClass[] = {
    MetaClass(kFuzzStream),
    MetaText(CTEXT_SCHEMES, u"memfuzz"),
    META_METHOD(StreamVmt, Open, FuzzOpen),
    MetaEnd(FOURCC("MEMS")),
};

void Register(Context* context) {
  App_RegisterBuiltInClasses(context);
  Class_Register(context, kFuzzStreamClass, nullptr);
}

// The extensions of every media class ("ext:L" items joined by ';').
std::vector<std::u16string> Extensions(Context* context) {
  std::vector<std::u16string> list{u""};
  Array text;
  Array_InitOn(&text, nullptr);
  if (Class_ListExtensions(context, &text, MEDIA_CLASS, nullptr)) {
    std::u16string all(Array_Data<char16_t>(&text));
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find(u';', at);
      if (end == std::u16string::npos) end = all.size();
      const std::u16string item = all.substr(at, end - at);
      const size_t colon = item.find(u':');
      if (colon != std::u16string::npos && colon > 0) list.push_back(u"." + item.substr(0, colon));
      at = end + 1;
    }
  }
  Array_Free(&text);
  return list;
}

struct Fixture {
  testsupport::PlayerHarness* Harness;
  std::vector<std::u16string> Extensions;
};

Fixture& Get() {
  static Fixture fixture = [] {
    testsupport::PlayerHarness::Options options;
    options.Registrar = Register;
    auto* h = new testsupport::PlayerHarness(options);
    if (!h->ok()) __builtin_trap();
    (void)h->SetInt(PLAYER_AOUT, static_cast<int32_t>(NULL_AUDIO_CLASS));
    (void)h->SetInt(PLAYER_VOUT, static_cast<int32_t>(NULL_VIDEO_CLASS));
    (void)h->SetInt(PLAYER_REPEAT, 0);
    h->Attach();
    return Fixture{h, Extensions(h->ctx())};
  }();
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = Get();
  testsupport::PlayerHarness* h = f.Harness;
  g_Data = data;
  g_Size = size;
  const std::u16string ext = size ? f.Extensions[data[0] % f.Extensions.size()] : u"";
  h->SetList({u"memfuzz://input" + ext});
  if (h->SetInt(PLAYER_LIST_CURR, 0) == ERR_NONE && h->GetInt(PLAYER_LOADING)) {
    (void)h->SetInt(PLAYER_BENCHMARK, 1);
    (void)h->WaitForStop(kPlayMs);
  }
  (void)h->SetInt(PLAYER_LIST_CURR, -1);  // closes the media: nothing reads the input any more
  (void)h->Pump();
  h->ClearErrors();
  g_Data = nullptr;
  g_Size = 0;
  return 0;
}
