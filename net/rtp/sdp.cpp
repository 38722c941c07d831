// The SDP parser and SdpStream (RTSS).
#include "net/rtp/sdp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/object/class.h"
#include "framework/text/charset.h"
#include "framework/text/format.h"
#include "framework/text/text_cursor.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "net/sockets/tcp_stream.h"
#include "platform/os/clock.h"
#include "platform/os/net.h"

namespace {

// Step, in bytes, by which the Probe buffer grows.
constexpr size_t kGrowBlock = 1024;
// TTL for multicast sockets when the "c=" line of an SDP file gives no valid one.
constexpr int32_t kFileTtl = 4;
// Room for an rtpmap encoding name: 32 characters and the terminator.
constexpr size_t kEncodingChars = 33;
// Units per second of X-initpredecbufperiod values.
constexpr int64_t kPrerollClock = 90000;

// The text after prefix when line starts with it (ASCII case ignored).
const char16_t* After(const char16_t* line, const char16_t* prefix) {
  const size_t n = Wcs_Len(prefix);
  return Wcs_AsciiICompareN(line, prefix, n) == 0 ? line + n : nullptr;
}

// Moves past the rest of the word at the cursor and the blanks after it.
void SkipWord(const char16_t** cursor) {
  const char16_t* at = *cursor;
  while (*at && !Wcs_IsSpace(*at)) ++at;
  while (Wcs_IsSpace(*at)) ++at;
  *cursor = at;
}

// DEL (0x7F) counts as a control character as well, and so do tab and line breaks; an empty text
// has none.
bool HasControlChars(const char16_t* text) {
  for (; *text; ++text)
    if (*text < 0x20 || *text == 0x7F) return true;
  return false;
}

// Makes url fit for appending a relative name. An empty url becomes "/", and one that already ends
// in a slash is left alone.
void AppendSlash(char16_t* url, size_t size) {
  const size_t n = Wcs_Len(url);
  if (n == 0 || url[n - 1] != u'/') Wcs_Cat(url, size, u"/");
}

bool IsMulticastAddress(const char16_t* address) {
  char bytes[64];
  Charset_FromWide(0, bytes, sizeof bytes, address);
  uint32_t ip = 0;
  if (!PlatNet_ParseDotted(bytes, &ip)) return false;
  const uint32_t first = PlatNet_HostAddr(PlatSockAddr{PLAT_AF_INET, 0, ip, {}}) >> 24;
  return first >= 224 && first <= 239;
}

// Hands a text tag to the metadata callback, if one is set. During a parse the text points into
// the parser's line copy, which Sdp_Parse frees, so a callback that wants to keep it must copy it.
void ReportTag(RtpStream* s, FourCC key, const char16_t* text) {
  if (s->Meta.Fn) s->Meta.Fn(s->Meta.Data, key, s->Meta.Stream, text);
}

// "config=" hex digit pairs into the format's extra data.
bool SetConfig(PacketFormat* f, const char16_t* hex) {
  // The first character that is no hex digit ends the value, so a following ";" needs no special
  // handling. An odd last digit is dropped: "12108" gives the two bytes 0x12 and 0x10.
  size_t digits = 0;
  while (Wcs_HexDigitValue(hex[digits]) >= 0) ++digits;
  const size_t n = digits / 2;
  auto* bytes = static_cast<uint8_t*>(n ? std::malloc(n) : nullptr);
  if (n && !bytes) return false;
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<uint8_t>(Wcs_HexDigitValue(hex[2 * i]) << 4 | Wcs_HexDigitValue(hex[2 * i + 1]));
  // A negative ExtraLength marks an Extra that must not be freed here. The old data go only after
  // the new block has been allocated, so running out of memory leaves the format as it was.
  if (f->ExtraLength >= 0) std::free(f->Extra);
  f->Extra = bytes;
  f->ExtraLength = static_cast<int32_t>(n);
  return true;
}

// State carried from line to line. It starts zeroed, which means session level: no track, no kind
// and no "m=" line yet. Base is the URL that relative control values are appended to; a
// session-level "control:" line may replace it.
struct Parser {
  RtpStream* S;
  SdpMode Mode;
  RtpTrack* Track;  // the media section being read (already in the track list), or NULL
  int32_t Kind;     // its PACKET_* kind; 0: the section is skipped
  bool InMedia;     // an "m=" line was seen
  char16_t Base[MAXPATH];
};

// Keeps the current track when it is usable, else drops it from the list.
void FinishTrack(Parser* p) {
  RtpTrack* t = p->Track;
  p->Track = nullptr;
  if (!t) return;
  RtpStream* s = p->S;
  // A track needs somewhere to get its media from: over RTSP a control URL for SETUP, in a file a
  // port other than 0.
  const bool placed = p->Mode == SdpMode::Rtsp ? t->ControlUrl[0] != 0 : t->Port != 0;
  if (t->Payload && p->Kind && placed) {
    Rtp_WriteFormatRecord(s, t);
    return;
  }
  // The track is the list's last entry.
  Array_Shrink(&s->Tracks, sizeof(RtpTrack*));
  Node_Release(t->Payload);
  Packet_FormatClear(&t->Format);
  std::free(t);
}

// Reads "video 49170/2 RTP/AVP 31" as port 49170 and payload type 31. Only the first type in the
// list is used. Sections other than video and audio get Kind 0 and no track, which makes ParseLine
// pass over their attributes.
ErrorCode MediaLine(Parser* p, const char16_t* at) {
  FinishTrack(p);
  p->InMedia = true;
  p->Kind = After(at, u"video") ? PACKET_VIDEO : After(at, u"audio") ? PACKET_AUDIO : 0;
  if (!p->Kind) return ERR_NONE;
  // The track joins the list at once, after FinishTrack has settled the previous one. That order
  // keeps the current track last, which FinishTrack relies on when it shrinks the list.
  RtpTrack* t = Rtp_AddTrack(p->S);
  if (!t) return ERR_OUT_OF_MEMORY;
  p->Track = t;
  t->Format.Type = p->Kind;
  SkipWord(&at);  // the media word
  int32_t port = 0, type = -1;
  if (Text_ReadInt(&at, &port)) t->Port = std::clamp(port, 0, 65535);
  // With no "/count" the cursor already stands on a blank, so this call skips just the blanks and
  // the next one still meets the protocol.
  SkipWord(&at);  // "/count" (if any)
  SkipWord(&at);  // the protocol
  if (Text_ReadInt(&at, &type) && type >= 0 && type < 128) {
    const ErrorCode e = Rtp_CreatePayload(p->S, t, &t->Format, type, nullptr);
    // Other failures are ignored, since an rtpmap line may still name the encoding. If none does,
    // the track has no payload and FinishTrack drops it.
    if (e == ERR_OUT_OF_MEMORY) return e;
  }
  return ERR_NONE;
}

// Reads "10-40" as a start of 10 s and a duration of 30 s. A start that is no number changes
// nothing; an open end as in "10-" sets the start alone and leaves Duration not set.
void RangeLine(Parser* p, const char16_t* at) {
  RtpStream* s = p->S;
  Fraction start{};
  if (!Text_ReadDecimal(&at, &start) || start.Den <= 0) return;
  s->RangeKnown = 1;
  // The product is formed in 64 bits and clamped before it is narrowed to a Tick.
  s->RangeStart = static_cast<Tick>(std::clamp<int64_t>(int64_t{start.Num} * TICKSPERSEC / start.Den, 0, INT32_MAX));
  Fraction end{};
  if (*at != u'-') return;
  ++at;
  if (!Text_ReadDecimal(&at, &end) || end.Den <= 0) return;
  const int64_t endTicks = std::clamp<int64_t>(int64_t{end.Num} * TICKSPERSEC / end.Den, 0, INT32_MAX);
  // An end before the start gives a duration of 0, not a negative one.
  s->Duration = static_cast<Tick>(std::max<int64_t>(endTicks - s->RangeStart, 0));
  Rtp_WriteDurationRecord(s, s->Duration);
}

// Walks the items between semicolons. "config=" is stored in the format here, and every item that
// is not empty also goes to the payload, if there is one.
ErrorCode FmtpLine(Parser* p, const char16_t* at) {
  RtpTrack* t = p->Track;
  int32_t number = 0;
  if (!Text_ReadInt(&at, &number)) return ERR_NONE;
  while (*at) {
    while (*at == u' ' || *at == u'\t') ++at;
    const char16_t* item = at;
    if (const char16_t* hex = After(item, u"config="))
      if (!SetConfig(&t->Format, hex)) return ERR_OUT_OF_MEMORY;
    // The item is not cut off at its semicolon: the text passed on runs to the end of the line.
    if (t->Payload && *item && *item != u';') (void)Payload_SetFmtp(t->Payload, &t->Format, item);
    while (*at && *at != u';') ++at;
    if (*at == u';') ++at;
  }
  return ERR_NONE;
}

// Reads "96 mpeg4-generic/44100/2" as encoding name, clock rate and channel count. The payload is
// made from the name even if no valid rate follows; the track then keeps the clock it has.
ErrorCode RtpmapLine(Parser* p, const char16_t* at) {
  RtpTrack* t = p->Track;
  int32_t number = 0;
  if (!Text_ReadInt(&at, &number)) return ERR_NONE;
  Text_SkipSpaces(&at);
  char16_t name[kEncodingChars];
  size_t n = 0;
  while (at[n] && at[n] != u'/' && n + 1 < kEncodingChars) ++n;
  // Longer names are cut to 32 characters; the loop below then skips what is left, up to the slash
  // before the rate.
  Wcs_CopyN(name, kEncodingChars, at, n);
  at += n;
  while (*at && *at != u'/') ++at;
  const ErrorCode e = Rtp_CreatePayload(p->S, t, &t->Format, -1, name);
  if (e == ERR_OUT_OF_MEMORY) return e;
  int32_t rate = 0;
  if (*at != u'/' || (++at, !Text_ReadInt(&at, &rate)) || rate <= 0) return ERR_NONE;
  if (p->Kind == PACKET_AUDIO) {
    // Compared with the clock the track had before this line, so this must come before Clock is
    // overwritten below.
    if (rate != t->Clock) t->Format.Audio.SampleRate = rate;
    int32_t channels = 0;
    if (*at == u'/' && (++at, Text_ReadInt(&at, &channels)) && channels > 0) t->Format.Audio.Channels = channels;
  }
  t->Clock = rate;
  return ERR_NONE;
}

// Takes the picture size from either of two attributes: "cliprect:0,0,240,320" and "framesize:96
// 320-240" both give 320 by 240. Other attributes leave the format alone.
void VideoSizeLine(Parser* p, const char16_t* at) {
  VideoFormat* v = &p->Track->Format.Video;
  int32_t top = 0, left = 0, bottom = 0, right = 0, id = 0, width = 0, height = 0;
  const char16_t* c = at;
  if (Text_Scan(&c, u"cliprect:%d,%d,%d,%d", &top, &left, &bottom, &right)) {
    v->Height = bottom - top;
    v->Width = right - left;
  } else if (c = at; Text_Scan(&c, u"framesize:%d %d-%d", &id, &width, &height)) {
    v->Width = width;
    v->Height = height;
  }
}

ErrorCode ControlLine(Parser* p, const char16_t* value) {
  if (HasControlChars(value)) return ERR_INVALID_DATA;
  if (!p->InMedia) {
    if (Wcs_Compare(value, u"*") != 0) Wcs_Copy(p->Base, MAXPATH, value);
    return ERR_NONE;
  }
  if (!p->Track) return ERR_NONE;
  char16_t* url = p->Track->ControlUrl;
  if (After(value, u"rtsp://")) {
    Wcs_Copy(url, MAXPATH, value);
  } else {
    Wcs_Copy(url, MAXPATH, p->Base);
    AppendSlash(url, MAXPATH);
    Wcs_Cat(url, MAXPATH, value);
  }
  return ERR_NONE;
}

ErrorCode AttributeLine(Parser* p, const char16_t* a) {
  RtpStream* s = p->S;
  static const struct {
    const char16_t* Prefix;
    FourCC Key;
  } kTags[] = {{u"x-qt-text-an\u00a9:", FOURCC("TIT2")},
               {u"x-qt-text-pc\u00a9:", FOURCC("TCOP")},
               {u"x-qt-text-ua\u00a9:", FOURCC("TPE1")},
               {u"x-qt-text-ni\u00a9:", FOURCC("COMM")}};
  for (const auto& tag : kTags)
    if (const char16_t* text = After(a, tag.Prefix)) {
      ReportTag(s, tag.Key, text);
      return ERR_NONE;
    }
  if (const char16_t* v = After(a, u"control:")) return ControlLine(p, v);
  if (const char16_t* v = After(a, u"range:npt=")) {
    RangeLine(p, v);
    return ERR_NONE;
  }
  // Everything above may stand at session level; everything below writes to the track and needs
  // one.
  RtpTrack* t = p->Track;
  if (!t) return ERR_NONE;
  int32_t value = 0;
  if (const char16_t* v = After(a, u"X-initpredecbufperiod:")) {
    // The value counts in 90000ths of a second and is stored negated: 45000 becomes minus half a
    // second. It never replaces a preroll already set, whereas the Preroll attribute below, in
    // milliseconds, does.
    if (t->Preroll == 0 && Text_ReadInt(&v, &value))
      t->Preroll = static_cast<Tick>(-(int64_t{value} * TICKSPERSEC / kPrerollClock));
    return ERR_NONE;
  }
  if (const char16_t* v = After(a, u"Preroll:integer;")) {
    if (Text_ReadInt(&v, &value)) t->Preroll = static_cast<Tick>(int64_t{value} * TICKSPERSEC / 1000);
    return ERR_NONE;
  }
  if (const char16_t* v = After(a, u"fmtp:")) return FmtpLine(p, v);
  if (const char16_t* v = After(a, u"rtpmap:")) return RtpmapLine(p, v);
  // Writes Format.Video, so it must not run for an audio track.
  if (p->Kind == PACKET_VIDEO) VideoSizeLine(p, a);
  return ERR_NONE;
}

void ConnectionLine(Parser* p, const char16_t* at) {
  RtpStream* s = p->S;
  char16_t address[MAXPATH];
  size_t n = 0;
  while (at[n] && at[n] != u'/' && !Wcs_IsSpace(at[n]) && n + 1 < MAXPATH) ++n;
  Wcs_CopyN(address, MAXPATH, at, n);
  if (p->Mode == SdpMode::File) {
    Fmt_Print(s->Url, MAXPATH, u"rtp://%s", static_cast<const char16_t*>(address));
    const char16_t* ttl = at + n;
    int32_t value = 0;
    if (*ttl == u'/' && (++ttl, Text_ReadInt(&ttl, &value)) && value > 0 && value < 256) s->Ttl = value;
  }
  if (IsMulticastAddress(address)) s->Multicast = 1;
}

ErrorCode ParseLine(Parser* p, const char16_t* line) {
  if (const char16_t* v = After(line, u"c=IN IP4 ")) {
    ConnectionLine(p, v);
  } else if (const char16_t* v = After(line, u"i=")) {
    ReportTag(p->S, FOURCC("TIT2"), v);
  } else if (const char16_t* v = After(line, u"m=")) {
    return MediaLine(p, v);
  } else if (const char16_t* v = After(line, u"a=")) {
    // Without this check the attributes of a skipped section would be handled as if they belonged
    // to the session.
    if (p->InMedia && !p->Kind) return ERR_NONE;  // a section of another kind
    return AttributeLine(p, v);
  }
  return ERR_NONE;
}

}  // namespace

// Works on a copy because each line is ended in place with a zero. A CR LF pair yields an extra
// empty line, which matches nothing. The first error stops the loop, but the section being read is
// still finished and both blocks are freed; tracks already added stay in the list for the caller
// to clean up.
ErrorCode Sdp_Parse(RtpStream* s, const char16_t* text, SdpMode mode, const char16_t* base) {
  if (!text) return ERR_NONE;
  auto* p = static_cast<Parser*>(std::calloc(1, sizeof(Parser)));
  const size_t length = Wcs_Len(text);
  auto* copy = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
  if (!p || !copy) {
    std::free(p);
    std::free(copy);
    return ERR_OUT_OF_MEMORY;
  }
  std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
  p->S = s;
  p->Mode = mode;
  Wcs_Copy(p->Base, MAXPATH, base && *base ? base : s->Url);
  AppendSlash(p->Base, MAXPATH);
  // Reset first, so that a description without a complete range leaves the duration unknown.
  s->Duration = TICK_NOT_SET;
  ErrorCode result = ERR_NONE;
  for (char16_t* line = copy; line && result == ERR_NONE;) {
    char16_t* next = line;
    while (*next && *next != u'\n' && *next != u'\r') ++next;
    char16_t* rest = *next ? next + 1 : nullptr;
    *next = 0;
    result = ParseLine(p, line);
    line = rest;
  }
  FinishTrack(p);
  if (s->RawTs) Buffer_Clear(&s->Output);
  std::free(copy);
  std::free(p);
  return result;
}

// ---------------------------------------------------------------------------
// SdpStream

namespace {

SdpStream* AsSdp(Node* n) { return reinterpret_cast<SdpStream*>(n); }

// Reads the rest of the input after the probe bytes; ERR_INVALID_DATA when
// the text exceeds SDP_MAX_TEXT.
ErrorCode ReadInput(SdpStream* d, Stream* input) {
  (void)Stream_Vmt(input)->SetBlocking(input, true);
  uint8_t piece[1024];
  for (;;) {
    size_t got = 0;
    const ErrorCode e = Stream_Read(input, piece, sizeof piece, &got);
    if (got && !Buffer_Write(&d->Probe, piece, got, kGrowBlock)) return ERR_OUT_OF_MEMORY;
    // Counts the probe bytes too. Checking after each piece keeps the buffer at no more than one
    // piece over the limit.
    if (static_cast<size_t>(d->Probe.Write - d->Probe.Read) > SDP_MAX_TEXT) return ERR_INVALID_DATA;
    // A read error ends the text just as the end of input does; what arrived until then is parsed.
    if (e != ERR_NONE || got == 0) break;
  }
  // Adds the terminating zero that the conversion to wide characters needs.
  return Buffer_Write(&d->Probe, "", 1, kGrowBlock) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

// Opens the RTP socket on the track's port and the RTCP socket on the next one, for example 5004
// and 5005. A socket that fails to open is stored as NULL and does not fail the open.
void OpenSockets(RtpStream* s, RtpTrack* t) {
  char16_t host[MAXPATH], url[MAXPATH];
  Url_SplitHost(s->Url, nullptr, 0, host, MAXPATH, nullptr, nullptr, 0);
  for (int i = 0; i < 2; ++i) {
    const int32_t port = t->Port + i;
    if (s->Multicast)
      Fmt_Print(url, MAXPATH, u"udp://%s:%d@:%d", static_cast<const char16_t*>(host), port, port);
    else
      Fmt_Print(url, MAXPATH, u"udp://@:%d", port);
    Stream* socket = Rtp_OpenTransport(s, url);
    if (socket && s->Multicast) {
      (void)Node_SetInt(&socket->Base, STREAM_MULTICAST_TTL, s->Ttl);
      const char16_t* join[2] = {u"", host};
      (void)Node_Set(&socket->Base, STREAM_MULTICAST_JOIN, join, sizeof join);
    }
    (i == 0 ? t->RtpSocket : t->RtcpSocket) = socket;
  }
}

// Ends any earlier session, then reads, converts and parses the text, opens the sockets and enters
// the playing state. The probe bytes must have been set beforehand; they outlive the first
// Rtp_Close and are freed once used. NULL only closes.
ErrorCode Sdp_Open(SdpStream* d, Stream* input) {
  RtpStream* s = &d->Base;
  Rtp_Close(s);
  s->Input = input;
  if (!input) {
    Buffer_Free(&d->Probe);
    return ERR_NONE;
  }
  // The filter works in the mode its input was opened in: a player reading
  // without blocking waits on the sockets and ends the session by silence.
  const bool nonBlocking = (Node_GetInt(&input->Base, STREAM_FLAGS) & SFLAG_NONBLOCKING) != 0;
  // Must come after the flag is read, because ReadInput switches the input to blocking.
  ErrorCode e = ReadInput(d, input);
  // Holds SDP_MAX_TEXT characters and a terminator. That is enough, as UTF-8 never decodes to more
  // UTF-16 units than it has bytes.
  auto* text = static_cast<char16_t*>(e == ERR_NONE ? std::malloc(SDP_MAX_TEXT * sizeof(char16_t) + 2) : nullptr);
  if (e == ERR_NONE && !text) e = ERR_OUT_OF_MEMORY;
  if (e == ERR_NONE) {
    Charset_ToWide(Charset_Make(CODE_PAGE_UTF8, 0), text, SDP_MAX_TEXT + 1, reinterpret_cast<const char*>(d->Probe.Read));
    s->Ttl = kFileTtl;
    s->SeekTime = 0;
    s->FirstRead = 1;
    e = Sdp_Parse(s, text, SdpMode::File, nullptr);
    // A text that parses but leaves no usable track is refused.
    if (e == ERR_NONE && Rtp_TrackCount(s) == 0) e = ERR_NOT_SUPPORTED;
  }
  std::free(text);
  Buffer_Free(&d->Probe);
  if (e != ERR_NONE) {
    Rtp_Close(s);
    s->Input = nullptr;
    return e;
  }
  for (size_t i = 0, n = Rtp_TrackCount(s); i < n; ++i) {
    RtpTrack* t = Rtp_Track(s, i);
    t->NextSequence = RTP_SEQ_FIRST;
    t->FirstTimestampSet = 0;
    t->LastTime = TICK_NOT_SET;
    // SeekTime is 0 here, so a preroll of 2 s gives an offset of minus 2 s.
    t->TimeOffset = s->SeekTime - t->Preroll;
    // No priming datagram: a unicast socket has no peer yet, and on a
    // multicast group it would come back to the session as a packet.
    OpenSockets(s, t);
  }
  s->LockSource = !s->Multicast;
  s->NonBlocking = nonBlocking ? 1 : 0;
  Rtp_WriteReadyRecord(s);
  s->DataReceived = 1;
  // Silence is counted from the open, not from a time left by an earlier session.
  s->LastDataMs = PlatClock_Ticks();
  s->State = RTP_STATE_PLAYING;
  return ERR_NONE;
}

const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, SDP_STREAM_CLASS); }

ErrorCode Sdp_Get(Node* node, uint32_t id, void* out, size_t size) {
  if (id == STREAM_INPUT) {
    if (!out || size != sizeof(Node*)) return ERR_INVALID_PARAM;
    std::memcpy(out, &AsSdp(node)->Base.Input, sizeof(Node*));
    return ERR_NONE;
  }
  return Inherited(node)->Get(node, id, out, size);
}

// SDP_STREAM_PROBE appends bytes already taken from the input, so they must be set before
// STREAM_INPUT, which opens at once. A NULL input closes the session, and a node that is not a
// stream is refused before the current session is touched.
ErrorCode Sdp_Set(Node* node, uint32_t id, const void* data, size_t size) {
  SdpStream* d = AsSdp(node);
  if (id == SDP_STREAM_PROBE) {
    if (!data || size == 0) return ERR_NONE;
    return Buffer_Write(&d->Probe, data, size, kGrowBlock) ? ERR_NONE : ERR_OUT_OF_MEMORY;
  }
  if (id == STREAM_INPUT) {
    Node* input = nullptr;
    if (data) {
      if (size != sizeof(Node*)) return ERR_INVALID_PARAM;
      std::memcpy(&input, data, sizeof(input));
    }
    if (input && !Node_IsA(input, FOURCC("STRM"))) return ERR_INVALID_PARAM;
    return Sdp_Open(d, reinterpret_cast<Stream*>(input));
  }
  return Inherited(node)->Set(node, id, data, size);
}

ErrorCode Sdp_GetUrl(SdpStream* d, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  Wcs_Copy(static_cast<char16_t*>(out), size / sizeof(char16_t), d->Base.Url);
  return ERR_NONE;
}

ErrorCode Sdp_ContentType(SdpStream* d, uint32_t id, void* out, size_t size) {
  return Rtp_GetContentType(&d->Base, id, out, size);
}

// Runs Rtp_Close on a node that has never been opened, so that function must cope with this.
ErrorCode Sdp_Create(SdpStream* d) {
  Rtp_Close(&d->Base);
  return ERR_NONE;
}

// Probe is freed separately because it belongs to SdpStream and may still hold bytes if no input
// was ever set.
void Sdp_Delete(SdpStream* d) {
  Rtp_Close(&d->Base);
  Buffer_Free(&d->Probe);
}

}  // namespace

// Reading, blocking mode and waiting go straight to the RtpStream functions. Only Get and Set are
// this class's own, and they pass other ids on to the inherited table.
const MetaEntry g_SdpStreamClass[] = {
    MetaClass(SDP_STREAM_CLASS),
    MetaSize<SdpStream>(),
    MetaText(CTEXT_NAME, u"Session Description Protocol (SDP)"),
    MetaText(CTEXT_CONTENT_TYPES, u"application/sdp"),
    MetaText(CTEXT_EXTENSIONS, u"sdp:V"),
    MetaText(CTEXT_PROBE,
             u"and(text,scan(4096,stri('c=IN'),0,fwd),scan(4096,stri('a=rtpmap'),0,fwd),scan(4096,stri('m='),0,fwd))=70:0"),
    MetaCreate<Sdp_Create>(),
    MetaDelete<Sdp_Delete>(),
    META_METHOD(NodeVmt, Get, Sdp_Get),
    META_METHOD(NodeVmt, Set, Sdp_Set),
    META_METHOD(StreamVmt, Read, Rtp_Read),
    META_METHOD(StreamVmt, ReadSome, Rtp_Read),
    META_METHOD(StreamVmt, SetBlocking, Rtp_SetBlocking),
    META_METHOD(StreamVmt, PrepareWait, Rtp_PrepareWait),
    MetaType(STREAM_URL, TYPE_STRING | TFLAG_READONLY),
    MetaGet<Sdp_GetUrl>(STREAM_URL),
    MetaType(STREAM_CONTENT_TYPE, TYPE_STRING | TFLAG_READONLY),
    MetaGet<Sdp_ContentType>(STREAM_CONTENT_TYPE),
    META_STORE(STREAM_META, TYPE_META, RtpStream, Meta),
    MetaEnd(FOURCC("STRP")),
};
