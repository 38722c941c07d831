// The payload table (static RTP payload types and the formats of encodings
// without a depacketiser class) and the creation of a track's payload.
#include <iterator>

#include "framework/object/class.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"
#include "net/rtp/rtp_stream.h"

namespace {

// Turns a payload type number or an encoding name into a row of a fixed table, and gives a track
// the payload node that will unpack its packets. Rtp_CreatePayload takes the name from the row
// when there is one, then looks for a class registered for "payload/" plus that name. Only when no
// class is found does the row fill the track's format itself, with the generic PAYLOAD_CLASS as
// the node. The clock picked on the way goes into the track, where packet times are later computed
// from it.
constexpr int32_t kVideoClock = 90000;
constexpr int32_t kNarrowClock = 8000;
constexpr int32_t kL16Clock = 44100;
constexpr uint32_t kRtpPixelFlags = 0x81;
constexpr int32_t kAspectOne = 0x10000;
constexpr size_t kNameChars = 64;

// A row with type -1 can be found by name only. The first match wins, so the order of rows that
// share a name matters.
constexpr RtpPayloadRow kRows[] = {
    {0, u"pcmu", PACKET_AUDIO, 0x7, 0},
    {3, u"gsm", PACKET_AUDIO, 0x10031, 0},
    {8, u"pcma", PACKET_AUDIO, 0x6, 0},
    {10, u"l16", PACKET_AUDIO, 0x1, 0},
    {11, u"l16", PACKET_AUDIO, 0x1, 0},
    {12, u"qcelp", PACKET_AUDIO, 0xCC00, 0},
    {14, u"mpa", PACKET_AUDIO, 0x50, 0},
    {-1, u"amr-wb", PACKET_AUDIO, 0x58, 0},
    {-1, u"amr", PACKET_AUDIO, 0x57, 0},
    {-1, u"x-qdm", PACKET_AUDIO, 0x450, 0},
    {-1, u"mpeg4-generic", 0, 0, 0},
    {-1, u"g726-16", PACKET_AUDIO, 0x45, 2},
    {-1, u"g726-24", PACKET_AUDIO, 0x45, 3},
    {-1, u"g726-32", PACKET_AUDIO, 0x45, 4},
    {-1, u"g726-40", PACKET_AUDIO, 0x45, 5},
    {-1, u"x-pn-realaudio", PACKET_AUDIO, 0xCF10, 0},
    {26, u"jpeg", PACKET_VIDEO, FOURCC("MJPG"), 0},
    {32, u"mpv", PACKET_VIDEO, FOURCC("MPEG"), 0},
    {33, u"mp2t", PACKET_VIDEO, 0, 0},  // a transport stream, passed on raw
    {31, u"h261", PACKET_VIDEO, FOURCC("H261"), 0},
    {34, u"h263", PACKET_VIDEO, FOURCC("H263"), 0},
    {-1, u"h263-1998", PACKET_VIDEO, FOURCC("H263"), 0},
    {-1, u"h263-2000", PACKET_VIDEO, FOURCC("H263"), 0},
    {-1, u"h264", PACKET_VIDEO, FOURCC("H264"), 0},
    {-1, u"mp4v-es", PACKET_VIDEO, FOURCC("MP4V"), 0},
    {-1, u"x-sv3v-es", PACKET_VIDEO, FOURCC("SVQ3"), 0},
    {-1, u"x-SorensonVideo", PACKET_VIDEO, FOURCC("SVQ3"), 0},
};
static_assert(std::size(kRows) == 27);

// The format the table gives an encoding without a class; answers the clock.
int32_t FormatFromRow(RtpStream* stream, const RtpPayloadRow* row, PacketFormat* format) {
  format->Type = row->Kind;
  if (row->Kind == PACKET_VIDEO) {
    format->Video.Aspect = kAspectOne;
    format->Video.Pixel.Flags = kRtpPixelFlags;
    format->Video.Pixel.FourCC = row->Codec;
    // The mp2t row is the one video row with codec 0; it switches the whole stream to raw output.
    if (row->Codec == 0) stream->RawTs = 1;
    return kVideoClock;
  }
  if (row->Kind != PACKET_AUDIO) return kVideoClock;
  AudioFormat* a = &format->Audio;
  a->FormatTag = static_cast<int32_t>(row->Codec);
  switch (row->Codec) {
    case 0x6: case 0x7: case 0x45: case 0x10031:
      a->SampleRate = kNarrowClock;
      a->Channels = 1;
      a->Bits = row->Bits;
      return kNarrowClock;
    case 0x1:
      a->SampleRate = kL16Clock;
      a->Bits = 16;
      a->Flags |= AF_BYTE_SWAPPED;
      // Only the type number tells the two l16 rows apart. A lookup by name alone stops at the
      // type 10 row and so gives two channels.
      a->Channels = row->Type == 10 ? 2 : 1;
      return kL16Clock;
    default:
      return kVideoClock;
  }
}

}  // namespace

const RtpPayloadRow* Rtp_FindPayloadRow(int32_t type, const char16_t* name) {
  // The number has precedence over the name: type 0 finds pcmu whatever name comes with it. The
  // type >= 0 test keeps a caller's -1 from matching the first row that has no number.
  for (const RtpPayloadRow& row : kRows)
    if (type >= 0 && row.Type == type) return &row;
  if (!name) return nullptr;
  for (const RtpPayloadRow& row : kRows)
    if (Wcs_AsciiIEqual(row.Name, name)) return &row;
  return nullptr;
}

ErrorCode Rtp_CreatePayload(RtpStream* stream, RtpTrack* track, PacketFormat* format, int32_t type,
                            const char16_t* name) {
  Context* context = Node_Context(&stream->Base.Base);
  const RtpPayloadRow* row = Rtp_FindPayloadRow(type, name);
  if (row) name = row->Name;
  if (type >= 0) track->PayloadType = static_cast<uint8_t>(type);
  // Success here, and below when neither class nor row exists, does not mean a payload was made;
  // callers must test track->Payload.
  if (!name || !*name) return ERR_NONE;

  char16_t contentType[kNameChars];
  Fmt_Print(contentType, kNameChars, u"payload/%s", name);
  FourCC classId = Class_FindByText(context, nullptr, PAYLOAD_CLASS, CTEXT_CONTENT_TYPES, contentType);
  int32_t clock = kVideoClock;
  if (!classId) {
    if (!row) return ERR_NONE;
    clock = FormatFromRow(stream, row, format);
    classId = PAYLOAD_CLASS;
  }
  // A node of the right class is kept and only initialised again; one of another class must go
  // first.
  if (track->Payload && Node_ClassId(track->Payload) != classId) {
    Node_Release(track->Payload);
    track->Payload = nullptr;
  }
  if (!track->Payload) {
    track->Payload = Node_Create(&stream->Base.Base, classId);
    if (!track->Payload) return ERR_OUT_OF_MEMORY;
  }
  // The clock is stored before the call because Payload_InitFormat gets a pointer to it.
  track->Clock = clock;
  return Payload_InitFormat(track->Payload, format, &track->Clock);
}
