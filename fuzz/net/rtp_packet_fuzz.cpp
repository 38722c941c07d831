// The RTP stream's receive path over hostile datagrams: header parsing,
// sender reports, reordering and delivery into the payload the table or the
// URL chooses. The first byte picks the URL's encoding name (bits 0-2),
// holds the first packets for a PLAY reply (bit 3) and gives an MPEG-4
// generic payload the AAC-hbr layout (bit 4); the rest is a list of
// datagrams, each a 16-bit big-endian length and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/text/wcs.h"
#include "net/sockets/network_settings.h"
#include "net/rtp/payload.h"
#include "net/rtp/rtp_stream.h"
#include "net/sockets/tcp_stream.h"

namespace {

void Register(Context* c) {
  Net_Startup(c);
  Class_Register(c, g_NetworkSettingsClasses, nullptr);
  Class_Register(c, g_TcpStreamClasses, nullptr);
  Class_Register(c, g_RtpPayloadClasses, nullptr);
  Class_Register(c, g_Mpeg4PayloadClass, nullptr);
  Class_Register(c, g_RtpStreamClass, nullptr);
}

Context* FuzzContext() {
  static Context* context = [] {
    Context* c = Context_Create(nullptr, App_SetIdentity);
    if (c && Context_Start(c, Register) != ERR_NONE) __builtin_trap();
    return c;
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char16_t* const kUrls[8] = {
      u"rtp://@127.0.0.1:9",      u"rtp://@127.0.0.1:9/h264", u"rtp://@127.0.0.1:9/mpeg4-generic",
      u"rtp://@127.0.0.1:9/mp4a-latm", u"rtp://@127.0.0.1:9/mpa", u"rtp://@127.0.0.1:9/x-none",
      u"rtp://@127.0.0.1:9/pcmu", u"rtp://@127.0.0.1:9/MPEG4-GENERIC"};
  Context* context = FuzzContext();
  Node* node = Node_Create(context, RTP_STREAM_CLASS);
  if (!node) return 0;
  RtpStream* s = reinterpret_cast<RtpStream*>(node);
  Wcs_Copy(s->Url, MAXPATH, kUrls[data[0] & 7]);
  RtpTrack* t = Rtp_AddTrack(s);
  if (!t) __builtin_trap();
  if (data[0] & 8) t->NextSequence = RTP_SEQ_HOLD;
  bool layoutSet = false;
  size_t pos = 1;
  for (int n = 0; pos + 2 <= size; ++n) {
    size_t length = static_cast<size_t>(data[pos] << 8 | data[pos + 1]);
    pos += 2;
    if (length > size - pos) length = size - pos;
    if (length > static_cast<size_t>(RTP_MAX_DATAGRAM)) length = RTP_MAX_DATAGRAM;
    // A copy of the exact size, so that reads past the datagram are caught.
    uint8_t* datagram = new uint8_t[length ? length : 1];
    if (length) std::memcpy(datagram, data + pos, length);
    pos += length;
    (void)Rtp_ParseSenderReport(t, datagram, static_cast<int32_t>(length));
    RtpPacket packet;
    if (Rtp_ParseHeader(datagram, static_cast<int32_t>(length), &packet)) {
      if (packet.PayloadOffset < 0 || packet.PayloadLength < 0 ||
          packet.PayloadOffset + packet.PayloadLength > static_cast<int32_t>(length))
        __builtin_trap();
      (void)Rtp_Reorder(s, t, &packet);
    }
    delete[] datagram;
    if (!layoutSet && (data[0] & 16) && t->Payload && Node_ClassId(t->Payload) == MPEG4_PAYLOAD_CLASS) {
      for (const char16_t* item : {u"sizelength=13", u"indexlength=3", u"indexdeltalength=3"})
        (void)Payload_SetFmtp(t->Payload, &t->Format, item);
      layoutSet = true;
    }
    if (n % 16 == 15 && s->Output.Block) Buffer_Clear(&s->Output);
  }
  uint8_t report[512];
  (void)Rtp_BuildReceiverReport(s, t, 1, report, sizeof report);
  Node_Release(node);
  return 0;
}
