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

#include "app/builtin_classes.h"
#include "engine/demux.h"
#include "framework/class.h"
#include "framework/context.h"
#include "framework/stream.h"
#include "library/media_info.h"
#include "tests/support/player_harness.h"

namespace {

constexpr FourCC kFuzzStream = FOURCC("MFZS");
constexpr int kMaxCalls = 1000;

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
    options.Registrar = Register;
    auto* h = new testsupport::PlayerHarness(options);
    if (!h->ok()) __builtin_trap();
    Node* reader = Node_Create(h->ctx(), MEDIA_INFO_CLASS);
    if (!reader) __builtin_trap();
    Node_AddListener(reader, MEDIA_INFO_LOADED, OnLoaded, &g_Loaded);
    return Fixture{h, reader, Extensions(h->ctx())};
  }();
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = Get();
  g_Data = data;
  g_Size = size;
  g_Loaded = false;
  const std::u16string ext = size ? f.Extensions[data[0] % f.Extensions.size()] : u"";
  const std::u16string url = u"memfuzz://input" + ext;
  if (Node_SetString(f.Reader, MEDIA_INFO_URL, url.c_str()) == ERR_NONE) {
    for (int i = 0; i < kMaxCalls && !g_Loaded; ++i)
      if (MediaInfo_ProcessLoop(f.Reader) == MEDIA_INFO_IDLE) break;
  }
  (void)Node_SetString(f.Reader, MEDIA_INFO_URL, u"");
  char16_t text[16];
  if (FormatManager_ReadTag(f.Reader, MEDIA_TAG_STREAMS, -1, text, 16)) __builtin_trap();
  (void)f.Harness->Pump();
  f.Harness->ClearErrors();
  g_Data = nullptr;
  g_Size = 0;
  return 0;
}
