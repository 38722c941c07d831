// ASF reader (RASF): the header objects (file and stream properties,
// bitrates, text tags, markers) and the members of the file form. Every
// object size is checked against its parent, every text length against
// its object.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "base/clamp.h"
#include "engine/tags/tag.h"
#include "formats/asf/asf_internal.h"
#include "framework/object/class.h"
#include "framework/runtime/muldiv.h"

namespace asf {

namespace {

// Takes the fields as a GUID is written out. The first three are stored low byte first and the
// last two high byte first, the layout of Guid::Bytes, so Equal can compare plain bytes. For
// kHeader, 0x75B22630 becomes 30 26 B2 75, while 0xA6D9 stays A6 D9.
constexpr Guid MakeGuid(uint32_t a, uint16_t b, uint16_t c, uint16_t d, uint64_t e) {
  return Guid{{static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
               static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8),
               static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(d >> 8),
               static_cast<uint8_t>(d), static_cast<uint8_t>(e >> 40), static_cast<uint8_t>(e >> 32),
               static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e >> 8),
               static_cast<uint8_t>(e)}};
}

constexpr Guid kHeader = MakeGuid(0x75B22630, 0x668E, 0x11CF, 0xA6D9, 0x00AA0062CE6C);
constexpr Guid kFileProperties = MakeGuid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE4, 0x00C00C205365);
constexpr Guid kStreamProperties = MakeGuid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE6, 0x00C00C205365);
constexpr Guid kAudioMedia = MakeGuid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD, 0x00805F5C442B);
constexpr Guid kVideoMedia = MakeGuid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD, 0x00805F5C442B);
constexpr Guid kContentDescription = MakeGuid(0x75B22633, 0x668E, 0x11CF, 0xA6D9, 0x00AA0062CE6C);
constexpr Guid kData = MakeGuid(0x75B22636, 0x668E, 0x11CF, 0xA6D9, 0x00AA0062CE6C);
constexpr Guid kHeaderExtension = MakeGuid(0x5FBF03B5, 0xA92E, 0x11CF, 0x8EE3, 0x00C00C205365);
constexpr Guid kAudioSpread = MakeGuid(0xBFC3CD50, 0x618F, 0x11CF, 0x8BB2, 0x00AA00B4E220);
constexpr Guid kExtendedContent = MakeGuid(0xD2D0A440, 0xE307, 0x11D2, 0x97F0, 0x00A0C95EA850);
constexpr Guid kMarker = MakeGuid(0xF487CD01, 0xA951, 0x11CF, 0x8EE6, 0x00C00C205365);
constexpr Guid kStreamBitrates = MakeGuid(0x7BF875CE, 0x468D, 0x11D1, 0x8D82, 0x006097C9A2B2);
constexpr Guid kExtendedStreamProperties = MakeGuid(0x14E6A5CB, 0xC672, 0x4332, 0x8399, 0xA96952065B5A);

constexpr int64_t kObjectHeader = 24;  // GUID and 64-bit size
constexpr int32_t kTextMax = 255;      // characters of a text tag kept

bool Equal(const Guid& a, const Guid& b) { return std::memcmp(a.Bytes, b.Bytes, sizeof(a.Bytes)) == 0; }

bool ReadGuid(FormatReader* r, Guid* g) { return r->Read(r, g->Bytes, sizeof(g->Bytes)) == sizeof(g->Bytes); }


// Bytes left in the object: none once the input has ended (an object may
// claim more than the file holds, and reads past the end do not move).
int64_t Left(FormatReader* r, filepos_t end) { return r->Position < 0 || r->Eof(r) ? 0 : end - r->Position; }

// Skips n bytes, not beyond the object's end.
void SkipInside(FormatReader* r, filepos_t end, int64_t n) { r->Skip(r, std::min(n, Left(r, end))); }

// The mask holds the result to 0 to 65535 whatever ReadLE16 returns, so a length or count taken
// from it is never negative.
uint32_t U16(FormatReader* r) { return static_cast<uint32_t>(r->ReadLE16(r)) & 0xFFFF; }
// Unsigned, so a value with the top bit set widens to a large positive int64_t instead of a
// negative length.
uint32_t U32(FormatReader* r) { return static_cast<uint32_t>(r->ReadLE32(r)); }

// UTF-16 text of bytes (bounded by the object's end), the first kTextMax
// characters kept; the reader ends after the whole text.
std::u16string ReadText(FormatReader* r, filepos_t end, int64_t bytes) {
  bytes = std::clamp<int64_t>(bytes, 0, Left(r, end));
  std::u16string text;
  // An odd last byte is no character and goes with the final skip. For 601 bytes, 255 characters
  // (510 bytes) are read and the other 91 bytes skipped.
  const int64_t kept = std::min<int64_t>(bytes / 2, kTextMax);
  for (int64_t i = 0; i < kept; ++i) {
    const char16_t c = static_cast<char16_t>(U16(r));
    if (c == 0) {
      // A zero character ends the text, but the field still takes its full length. With 20 bytes
      // and the zero at i = 3, 8 bytes are read and 12 skipped, so the next field starts in the
      // right place.
      r->Skip(r, bytes - 2 * (i + 1));
      return text;
    }
    text.push_back(c);
  }
  r->Skip(r, bytes - 2 * kept);
  return text;
}

// The list lets bitrates and streams come in either order: ReadStreamProperties looks up rates
// stored earlier, and ReadBitrates also fills in streams that already exist.
void AddBitrate(AsfReader* a, int32_t number, int32_t bps) {
  const Bitrate b{number, bps};
  (void)Array_Append(&a->Bitrates, &b, sizeof(b), 0);  // a rate lost to memory only leaves a rate unknown
}

// With duplicate numbers the first entry wins; 0 means the rate is unknown.
int32_t BitrateOf(AsfReader* a, int32_t number) {
  for (size_t i = 0; i < Array_Count<Bitrate>(&a->Bitrates); ++i)
    if (Array_Data<Bitrate>(&a->Bitrates)[i].Number == number) return Array_Data<Bitrate>(&a->Bitrates)[i].BitsPerSecond;
  return 0;
}

// Sets Preroll, which ReadStreamProperties and ReadMarkers subtract from their times, so it has to
// be read before those objects for their results to include it.
void ReadFileProperties(AsfReader* a, FormatReader* r) {
  Demuxer* d = Base(a);
  r->Skip(r, 16 + 8 + 8);  // file id, file size, creation date
  a->PacketCount = Reader_ReadLE64Full(r);
  a->PlayDuration = Reader_ReadLE64Full(r);
  r->Skip(r, 8);  // send duration
  a->Preroll = r->ReadLE64(r);
  a->FileFlags = static_cast<int32_t>(U32(r));
  a->MinPacket = static_cast<int32_t>(U32(r));
  a->MaxPacket = static_cast<int32_t>(U32(r));
  const uint32_t maxBitrate = U32(r);
  if (maxBitrate / 8 > 0) d->SumByteRate = static_cast<int32_t>(std::min<uint32_t>(maxBitrate / 8, INT32_MAX));
  a->Broadcast = a->FileFlags & 1;
  if (a->Broadcast) {
    // These were cast from unsigned values, so a size with the top bit set is negative here and is
    // replaced like a zero. The fallback maximum is 4 MiB.
    if (a->MinPacket < 1) a->MinPacket = 0;
    if (a->MaxPacket < 1) a->MaxPacket = 0x400000;
    d->Duration = -1;
    a->LiveStart = 1;
  } else {
    int64_t play;
    // PlayDuration counts 100 ns units and includes the preroll, which is in milliseconds, hence
    // the factor 10000. A duration of 630000000 with a preroll of 3000 leaves 600000000, which is
    // 60 seconds in ticks. An overflow or a negative difference gives 0.
    if (__builtin_sub_overflow(a->PlayDuration, static_cast<int64_t>(a->Preroll) * 10000, &play)) play = 0;
    d->Duration = ClampToNonNegativeInt32(MulDiv64(std::max<int64_t>(play, 0), TICKSPERSEC, 10000000));
  }
}

// Reached from the top-level header walk and from the object embedded in extended stream
// properties. It may return with the reader anywhere in the object; both callers seek to an object
// end afterwards.
void ReadStreamProperties(AsfReader* a, FormatReader* r, filepos_t end) {
  Demuxer* d = Base(a);
  Guid type, correction;
  if (!ReadGuid(r, &type) || !ReadGuid(r, &correction)) return;
  const int64_t timeOffset = Reader_ReadLE64Full(r) / 10000;
  const int64_t typeLength = U32(r);
  const int64_t correctionLength = U32(r);
  // Only the low 7 bits are the stream number: 0x8002 is stream 2.
  const int32_t number = static_cast<int32_t>(U16(r) & 0x7F);
  r->Skip(r, 4);
  // The first object for a number wins, which keeps numbers unique for FindStream. The two lengths
  // are added in 64 bits, so their sum cannot wrap past the check.
  if (r->Eof(r) || FindStream(a, number) || typeLength + correctionLength > Left(r, end)) return;
  auto* s = reinterpret_cast<AsfStream*>(Format_AddStream(d, sizeof(AsfStream)));
  if (!s) return;
  s->Number = number;
  s->StartOffset = static_cast<int32_t>(std::clamp<int64_t>(timeOffset - a->Preroll, INT32_MIN, INT32_MAX));
  const filepos_t typeEnd = r->Position + typeLength;
  PacketFormat& f = s->Base.Format;
  if (Equal(type, kAudioMedia)) {
    // A format that cannot be read is cleared, yet the stream is still added. The seek to typeEnd
    // puts the reader at the correction data however much of the format was consumed.
    if (!Format_ReadWaveFormat(r, &f, static_cast<int32_t>(typeLength))) Packet_FormatClear(&f);
    (void)r->Seek(r, typeEnd, SEEK_ORIGIN_START);
    if (Equal(correction, kAudioSpread) && correctionLength >= 5) {
      s->Span = r->Read8(r);
      s->VirtualPacketLength = static_cast<int32_t>(U16(r));
      s->VirtualChunkLength = static_cast<int32_t>(U16(r));
      // Spreading needs at least two chunks in a virtual packet; otherwise Span 0 turns
      // descrambling off. The zero test comes first because it guards the division. A packet
      // length and chunk length of 1024 each give 1, so Span is dropped.
      if (s->Span > 1 && (s->VirtualChunkLength == 0 || s->VirtualPacketLength / s->VirtualChunkLength <= 1))
        s->Span = 0;
    }
  } else if (Equal(type, kVideoMedia) && typeLength >= 11) {
    // These 9 bytes and the 2-byte size that follows are the 11 bytes required above.
    r->Skip(r, 9);  // encoded width and height, reserved flags
    int32_t formatSize = static_cast<int32_t>(U16(r));
    // A size too small for the data present is replaced by all that follows the 11 bytes: a stored
    // 40 with typeLength 80 becomes 69. The next line still keeps it within the type data.
    if (formatSize < 41 && typeLength > 51) formatSize = static_cast<int32_t>(typeLength - 11);
    formatSize = static_cast<int32_t>(std::min<int64_t>(formatSize, typeEnd - r->Position));
    if (!Format_ReadBitmapInfo(r, &f, formatSize)) Packet_FormatClear(&f);
    if (f.Type == PACKET_VIDEO && f.Video.Aspect == 0) f.Video.Aspect = ASPECT_ONE;
  }
  // Bits to bytes: 128000 bits per second gives 16000. An unknown rate leaves 0, which a later
  // ReadBitrates can still fill.
  if (f.ByteRate <= 0) f.ByteRate = BitrateOf(a, number) / 8;
  Format_CommitStream(d, &s->Base);
}

void ReadBitrates(AsfReader* a, FormatReader* r, filepos_t end) {
  Demuxer* d = Base(a);
  const uint32_t count = U16(r);
  // The count is only a claim. The loop also stops when less than one 6-byte entry (16-bit number,
  // 32-bit rate) is left.
  for (uint32_t i = 0; i < count && Left(r, end) >= 6; ++i) {
    const int32_t flags = static_cast<int32_t>(U16(r));
    const int32_t bps = static_cast<int32_t>(std::min<uint32_t>(U32(r), INT32_MAX));
    AddBitrate(a, flags, bps);
    for (int k = 0; k < d->StreamCount; ++k) {
      auto* s = reinterpret_cast<AsfStream*>(d->Streams[k]);
      if (s->Number == flags && s->Base.Format.ByteRate <= 0) s->Base.Format.ByteRate = bps / 8;
    }
  }
}

void ReadContentDescription(AsfReader* a, FormatReader* r, filepos_t end) {
  static constexpr FourCC kKeys[5] = {TAG_TITLE, TAG_ARTIST, TAG_COPYRIGHT, TAG_COMMENT, FOURCC("POPM")};
  uint32_t lengths[5];
  // All five lengths come before the first text, and the texts follow in the same order, so kKeys
  // must keep this order.
  for (uint32_t& n : lengths) n = U16(r);
  for (int i = 0; i < 5; ++i) {
    const std::u16string text = ReadText(r, end, lengths[i]);
    Format_ReportComment(Base(a), kKeys[i], nullptr, text.c_str());
  }
}

void ReadExtendedContent(AsfReader* a, FormatReader* r, filepos_t end) {
  const uint32_t count = U16(r);
  for (uint32_t i = 0; i < count && Left(r, end) >= 6; ++i) {
    const uint32_t nameLength = U16(r);
    const std::u16string name = ReadText(r, end, nameLength);
    const uint32_t type = U16(r);
    const uint32_t length = U16(r);
    // Only type 0 is read as text. Other values are skipped by their length so the next entry is
    // still found.
    if (type != 0) {
      SkipInside(r, end, length);
      continue;
    }
    const std::u16string value = ReadText(r, end, length);
    if (const FourCC key = Tag_IdFromName(name.c_str())) Format_ReportComment(Base(a), key, nullptr, value.c_str());
  }
}

void ReadMarkers(AsfReader* a, FormatReader* r, filepos_t end) {
  r->Skip(r, 16);
  const uint32_t count = U32(r);
  r->Skip(r, 2);
  const uint32_t nameLength = U16(r);
  SkipInside(r, end, nameLength);  // the name
  // The 18 bytes are the fixed start of an entry: offset, time and entry length.
  for (uint32_t n = 1; n <= count && Left(r, end) >= 18; ++n) {
    r->Skip(r, 8);  // offset
    // Marker times count the preroll, as presentation times do.
    int64_t time;
    if (__builtin_sub_overflow(Reader_ReadLE64Full(r), static_cast<int64_t>(a->Preroll) * 10000, &time)) time = -1;
    const int64_t entryLength = U16(r);
    // The entry length counts from here. Capping it at the object's end keeps both the name and
    // the closing seek inside the object.
    const filepos_t entryEnd = std::min<filepos_t>(r->Position + entryLength, end);
    r->Skip(r, 8);  // send time, flags
    const int64_t characters = U32(r);
    const std::u16string name = ReadText(r, entryEnd, characters * 2);
    // Markers from the 255th on all report under chapter number 255.
    const auto number = static_cast<int32_t>(std::min<uint32_t>(n, 255));
    Format_ReportComment(Base(a), Tag_ChapterId(TAG_CHAPTER_NAME, number), nullptr, name.c_str());
    char16_t at[32];
    Tag_FormatChapterTime(at, 32, time, 10000);
    Format_ReportComment(Base(a), Tag_ChapterId(TAG_CHAPTER_TIME, number), nullptr, at);
    if (r->Eof(r) || r->Seek(r, entryEnd, SEEK_ORIGIN_START) != ERR_NONE) return;
  }
}

// Walks the objects nested in the extension, using only extended stream properties for the stream
// object they may embed. A bad nested size is an error that ends the whole header read; a tail
// shorter than an object header is ignored.
ErrorCode ReadHeaderExtension(AsfReader* a, FormatReader* r, filepos_t end) {
  r->Skip(r, 16 + 2);
  const int64_t extSize = U32(r);
  const filepos_t extEnd = std::min<filepos_t>(r->Position + extSize, end);
  while (Left(r, extEnd) >= kObjectHeader) {
    const filepos_t start = r->Position;
    Guid g;
    ReadGuid(r, &g);
    const int64_t size = Reader_ReadLE64Full(r);
    if (r->Eof(r)) return ERR_INVALID_DATA;
    // The minimum also guarantees progress, since a size of 0 would seek back to the same object
    // forever. Comparing with the remaining distance avoids adding an unchecked size to start.
    if (size < kObjectHeader || size > extEnd - start) return ERR_INVALID_DATA;
    const filepos_t objectEnd = start + size;
    if (Equal(g, kExtendedStreamProperties)) {
      // Two variable lists, names and payload systems, follow the fixed fields and must be stepped
      // over to reach the embedded object.
      r->Skip(r, 60);
      const uint32_t names = U16(r);
      const uint32_t systems = U16(r);
      for (uint32_t i = 0; i < names && Left(r, objectEnd) >= 4; ++i) {
        r->Skip(r, 2);
        const uint32_t length = U16(r);
        SkipInside(r, objectEnd, length);
      }
      for (uint32_t i = 0; i < systems && Left(r, objectEnd) >= 22; ++i) {
        r->Skip(r, 16 + 2);
        const uint32_t length = U32(r);
        SkipInside(r, objectEnd, length);
      }
      if (Left(r, objectEnd) >= kObjectHeader) {
        const filepos_t inner = r->Position;
        Guid sp;
        ReadGuid(r, &sp);
        const int64_t innerSize = Reader_ReadLE64Full(r);
        // The embedded object must be of the right kind and fit its parent; otherwise it is passed
        // over without an error. Its own header is already read, as ReadStreamProperties expects.
        if (Equal(sp, kStreamProperties) && innerSize >= kObjectHeader && innerSize <= objectEnd - inner)
          ReadStreamProperties(a, r, inner + innerSize);
      }
    }
    if (r->Eof(r) || r->Seek(r, objectEnd, SEEK_ORIGIN_START) != ERR_NONE) return ERR_INVALID_DATA;
  }
  return ERR_NONE;
}

}  // namespace

AsfStream* FindStream(AsfReader* a, int32_t number) {
  Demuxer* d = Base(a);
  for (int i = 0; i < d->StreamCount; ++i) {
    auto* s = reinterpret_cast<AsfStream*>(d->Streams[i]);
    if (s->Number == number) return s;
  }
  return nullptr;
}

// Succeeds only on reaching the data object, and then leaves the reader just past its fixed
// fields, where Asf_MmsInit takes DataStart. Input that ends sooner is ERR_INVALID_DATA.
ErrorCode ReadHeader(AsfReader* a, FormatReader* r) {
  const bool tags = Base(a)->MetaHook.Fn != nullptr;
  Guid g;
  const filepos_t headerStart = r->Position;
  if (headerStart < 0 || !ReadGuid(r, &g) || !Equal(g, kHeader)) return ERR_INVALID_DATA;
  const int64_t headerSize = Reader_ReadLE64Full(r);
  r->Skip(r, 4 + 2);  // object count, reserved
  if (r->Eof(r) || headerSize < kObjectHeader + 6) return ERR_INVALID_DATA;
  const filepos_t headerEnd = headerStart + headerSize;
  for (;;) {
    const filepos_t start = r->Position;
    if (!ReadGuid(r, &g)) return ERR_INVALID_DATA;
    const int64_t size = Reader_ReadLE64Full(r);
    if (r->Eof(r) || size < kObjectHeader) return ERR_INVALID_DATA;
    // Tested before the bounds below, so the data object's size is held only to the 24-byte
    // minimum.
    if (Equal(g, kData)) {
      r->Skip(r, 16 + 8 + 2);  // file id, total packets, reserved
      return r->Eof(r) ? ERR_INVALID_DATA : ERR_NONE;
    }
    // Objects inside the header must end inside it.
    const bool inside = start < headerEnd;
    if (inside && size > headerEnd - start) return ERR_INVALID_DATA;
    // Objects past the header's end have no parent to bound them, so this check is what keeps
    // start + size from overflowing.
    if (INT64_MAX - start < size) return ERR_INVALID_DATA;
    const filepos_t end = start + size;
    if (!inside) {
      // Top-level objects before the data: passed over.
    } else if (Equal(g, kFileProperties)) {
      ReadFileProperties(a, r);
    } else if (Equal(g, kStreamProperties)) {
      ReadStreamProperties(a, r, end);
    } else if (Equal(g, kHeaderExtension)) {
      if (const ErrorCode e = ReadHeaderExtension(a, r, end); e != ERR_NONE) return e;
    } else if (Equal(g, kStreamBitrates)) {
      ReadBitrates(a, r, end);
    } else if (Equal(g, kContentDescription) && tags) {
      ReadContentDescription(a, r, end);
    } else if (Equal(g, kExtendedContent) && tags) {
      ReadExtendedContent(a, r, end);
    } else if (Equal(g, kMarker) && tags) {
      ReadMarkers(a, r, end);
    }
    // Moves to the next object whatever the handler consumed. Over HTTP the reader is the framed
    // one, whose seek only goes forward, so a handler that read past end makes the header fail
    // here.
    if (r->Seek(r, end, SEEK_ORIGIN_START) != ERR_NONE) return ERR_INVALID_DATA;
  }
}

}  // namespace asf
