// The SDP parser over arbitrary text. The first byte picks the mode (bit 0:
// file, else RTSP) and whether a content base is given (bit 1); the rest,
// one character per byte, is the session description.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/context/app_hooks.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/text/wcs.h"
#include "net/rtp/sdp.h"

namespace {

Context* FuzzContext() {
  static Context* context = [] {
    auto* c = new Context{};
    Context_Init(c, nullptr, nullptr, nullptr);
    App_RegisterClasses(c);
    Class_Register(c, g_RtpPayloadClasses, nullptr);
    Class_Register(c, g_Mpeg4PayloadClass, nullptr);
    Class_Register(c, g_RtpStreamClass, nullptr);
    return c;
  }();
  return context;
}

void OnTag(void*, FourCC, int32_t, const char16_t* text) {
  volatile size_t n = Wcs_Len(text);
  (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Node* node = Node_Create(FuzzContext(), RTP_STREAM_CLASS);
  if (!node) return 0;
  auto* s = reinterpret_cast<RtpStream*>(node);
  Wcs_Copy(s->Url, MAXPATH, u"rtsp://127.0.0.1/fuzz");
  s->Meta = MetaHook{OnTag, nullptr, 0};
  std::vector<char16_t> text(data + 1, data + size);
  text.push_back(0);
  const SdpMode mode = (data[0] & 1) ? SdpMode::File : SdpMode::Rtsp;
  (void)Sdp_Parse(s, text.data(), mode, (data[0] & 2) ? u"rtsp://127.0.0.1/base" : nullptr);
  Node_Release(node);
  return 0;
}
