// RTSP replies from a hostile server: status lines, headers (CSeq, Session,
// Transport, RTP-Info, Public, Location, lengths), SDP bodies, requests from
// the server and interleaved '$' packets, served by a scripted control
// connection (scripted_transport.h) a few bytes at a time. The client
// answers whatever it reads; pause, resume and seek sets come between the
// reads. The first byte chooses the mode; the rest is the script of
// answers, one per connection. No UDP class exists here: nothing touches
// the network.
#include <algorithm>

#include "fuzz/net/scripted_transport.h"
#include "net/rtp/rtsp.h"

namespace {

Context* RtspContext() {
  static Context* context = [] {
    Context* c = fuzz_http::FuzzContext();
    Class_Register(c, g_RtpPayloadClasses, nullptr);
    Class_Register(c, g_Mpeg4PayloadClass, nullptr);
    Class_Register(c, g_RtpStreamClass, nullptr);
    Class_Register(c, g_RtspStreamClass, nullptr);
    Rtsp_SetRetryPause(0);
    return c;
  }();
  return context;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_http;
  Context* context = RtspContext();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  LoadWithMode(mode, data + 1, size - 1);

  Stream* s = Stream_Create(context, u"rtsp://fuzz.invalid/av", SFLAG_SILENT | SFLAG_NONBLOCKING);
  if (!s) return 0;
  MetaHook hook{WalkTagText, nullptr, 0};
  (void)Node_Set(&s->Base, STREAM_META, &hook, sizeof(hook));
  const uint32_t flags = SFLAG_READ | SFLAG_SILENT | ((mode & 0x80) ? RTSP_FLAG_NO_RETRY : 0);
  ErrorCode e = Stream_Vmt(s)->Open(s, u"rtsp://user:pw@127.0.0.1:8554/av", flags);
  static uint8_t buffer[70000];
  for (int i = 0; i < 400 && (e == ERR_NONE || e == ERR_NEED_MORE_DATA); ++i) {
    size_t got = 0;
    e = Stream_Read(s, buffer, sizeof buffer, &got);
    if (got > sizeof(buffer)) __builtin_trap();
    if (mode & 0x40) {
      if (i % 7 == 3) (void)Node_SetBool(&s->Base, STREAM_PAUSE, (i / 7) & 1);
      if (i % 11 == 5) {
        const Tick time = i * 100;
        (void)Node_Set(&s->Base, STREAM_SEEK_TIME, &time, sizeof time);
      }
    }
  }
  Stream_Close(s);
  return 0;
}
