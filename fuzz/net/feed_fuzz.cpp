// Feeds and entries of the video service: the input is an XML document read
// as a feed (the channel's entries and total) or, when the first byte is
// odd, as one entry (as the entry stream reads it), with the rest of the
// bytes. Stand-in reader and decoder classes make every format playable,
// so that the format choice runs in full.
#include <cstdint>
#include <cstring>

#include "engine/demux/demux.h"
#include "engine/graph/packet.h"
#include "framework/context/app_hooks.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/xml.h"
#include "net/channels/channel.h"
#include "net/channels/video_channel.h"

namespace {

const MetaEntry kStandIns[] = {
    MetaClass(FLOW_CLASS), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true),
    MetaClass(FORMAT_CLASS), MetaFlags(CFLAG_ABSTRACT), MetaEnd(FOURCC("NODE"), true),
    MetaClass(FOURCC("TRDR")), MetaText(CTEXT_EXTENSIONS, u"flv:V;mov:V"), MetaEnd(FORMAT_CLASS, true),
    MetaClass(FOURCC("TRTS")), MetaText(CTEXT_SCHEMES, u"rtsp"), MetaEnd(FOURCC("STRM"), true),
    MetaClass(FOURCC("TDEC")),
    MetaText(CTEXT_CONTENT_TYPES,
             u"vcodec/h263,vcodec/h264,vcodec/mp4v,acodec/0xAAC0,acodec/0x0050,acodec/0x0057"),
    MetaEnd(FLOW_CLASS),
};

Context* FuzzContext() {
  static Context* context = [] {
    auto* c = new Context{};
    Context_Init(c, nullptr, nullptr, nullptr);
    App_RegisterClasses(c);
    Class_Register(c, kStandIns, nullptr);
    Class_Register(c, g_ChannelClasses, nullptr);
    Class_Register(c, g_VideoChannelClasses, nullptr);
    return c;
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  Context* context = FuzzContext();
  Stream* s = reinterpret_cast<Stream*>(Node_Create(context, FOURCC("MEMS")));
  if (!s) return 0;
  (void)Node_Set(&s->Base, STREAM_BLOCK, data + 1, size - 1);
  if (data[0] & 1) {
    TextReader r{};
    Xml_SkipBom(&r);
    if (Xml_Open(&r, s, context, u"ENTRY", true))
      if (VideoEntry* e = Video_ParseEntry(context, &r, data[0] >> 1)) Node_Release(&e->Base.Base);
    Text_Open(&r, nullptr, nullptr);
  } else if (Node* channel = Node_Create(context, VIDEO_CHANNEL_CLASS)) {
    auto* c = reinterpret_cast<VideoChannel*>(channel);
    Video_ReadFeed(c, s);
    for (int32_t i = 0; ChannelEntry* e = Channel_Vmt(&c->Base)->GetEntry(&c->Base, i); ++i) {
      char16_t url[MAXPATH];
      (void)reinterpret_cast<const ChannelEntryVmt*>(e->Base.Vmt)->GetUrl(e, url, MAXPATH);
    }
    Node_Release(channel);
  }
  Stream_Close(s);
  return 0;
}
