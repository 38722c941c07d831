// Sample descriptions (stsd): the stream format of a track from its first
// sample entry (audio, video with its palette, or text), the decoder
// configurations inside an entry (esds, avcC, SMI), and the refusal of
// tracks whose entries are of several types.
#include <algorithm>
#include <climits>
#include <cstring>

#include "base/clamp.h"
#include "engine/readers/format_helpers.h"
#include "formats/mp4/mp4_internal.h"
#include "formats/wav.h"
#include "framework/object/error.h"

namespace mp4 {

namespace {

constexpr int32_t kDefaultAudioFlags = AF_FRAMED;
constexpr int32_t kSwappedAudioFlags = AF_FRAMED | AF_BYTE_SWAPPED;
constexpr int32_t kIma4FramesPerPacket = 64;
constexpr int32_t kIma4BytesPerChannel = 34;
constexpr int kEntryPrefixBytes = 8;         // 6 reserved bytes and the data reference index
constexpr int kSoundDescriptionBytes = 20;   // version to sample rate
constexpr int kSoundVersion1Bytes = 16;
constexpr int kSoundVersion2Bytes = 48;
constexpr int kVideoDescriptionBytes = 70;   // up to the colour-table id
constexpr int32_t kGreyDepth = 0x20;         // depth flag of grey pictures
constexpr int32_t kDepthBits = 0x1F;
constexpr int32_t kDefaultTable = 8;         // colour-table id bit: the built-in palette
constexpr int kPaletteRecordBytes = 8;       // index, red, green, blue (16 bits each)
constexpr FourCC kMp4v = FOURCC("mp4v");

enum class Kind : uint8_t { kAudio, kVideo, kSubtitle };
enum class Packing : uint8_t { kNone, kPcm, kLaw };

struct EntryRow {
  FourCC Type;
  Kind What;
  uint32_t Codec;       // audio: format tag; video and text: FOURCC
  bool ChunkMode;
  bool IntraOnly;
  int32_t Flags;        // audio flags
  int32_t Bits;         // audio bits before the description
  Packing Pack;         // what the packing of uncompressed sound follows
  int32_t FixedRate;    // speech codecs without a sound description: their rate
};

constexpr EntryRow Audio(FourCC type, uint32_t tag, bool chunk, int32_t flags = kDefaultAudioFlags, int32_t bits = 16,
                         Packing pack = Packing::kNone, int32_t rate = 0) {
  return {type, Kind::kAudio, tag, chunk, false, flags, bits, pack, rate};
}
constexpr EntryRow Video(FourCC type, uint32_t fourcc, bool intra = false) {
  return {type, Kind::kVideo, fourcc, false, intra, 0, 0, Packing::kNone, 0};
}
constexpr EntryRow Text(FourCC type, uint32_t fourcc) {
  return {type, Kind::kSubtitle, fourcc, false, false, 0, 0, Packing::kNone, 0};
}

const EntryRow kEntries[] = {
    Audio(FOURCC("raw "), WAVE_FORMAT_PCM, true, kSwappedAudioFlags, 8, Packing::kPcm),
    Audio(FOURCC("NONE"), WAVE_FORMAT_PCM, true, kSwappedAudioFlags, 8, Packing::kPcm),
    Audio(FOURCC("twos"), WAVE_FORMAT_PCM, true, kSwappedAudioFlags, 16, Packing::kPcm),
    Audio(FOURCC("sowt"), WAVE_FORMAT_PCM, true, kDefaultAudioFlags, 16, Packing::kPcm),
    Audio(FOURCC("QDM2"), WAVE_FORMAT_QDM2, true),
    Audio(FOURCC(".mp3"), 0x0055, true),
    Audio(FOURCC("ima4"), WAVE_FORMAT_QT_IMA4, true),
    Audio(FOURCC("mp4a"), WAVE_FORMAT_AAC, false),
    Audio(FOURCC("alaw"), 0x0006, true, kDefaultAudioFlags, 16, Packing::kLaw),
    Audio(FOURCC("ulaw"), 0x0007, true, kDefaultAudioFlags, 16, Packing::kLaw),
    Audio(FOURCC("sawb"), 0x0058, false, kDefaultAudioFlags, 16, Packing::kNone, 16000),
    Audio(FOURCC("samr"), 0x0057, false, kDefaultAudioFlags, 16, Packing::kNone, 8000),
    // Codings the program has no decoder for: the track stays, its format
    // tag the entry type, so that the player names the codec it cannot
    // play (a file of nothing else is refused with that name).
    Audio(FOURCC("alac"), FOURCC("alac"), false),
    Audio(FOURCC("in24"), FOURCC("in24"), true),
    Audio(FOURCC("in32"), FOURCC("in32"), true),
    Audio(FOURCC("fl32"), FOURCC("fl32"), true),
    Audio(FOURCC("fl64"), FOURCC("fl64"), true),
    Video(FOURCC("VP31"), FOURCC("VP31")),
    Video(FOURCC("SVQ1"), FOURCC("SVQ1")),
    Video(FOURCC("3IV1"), FOURCC("3IV1")),
    Video(FOURCC("avc1"), FOURCC("avc1")),
    Video(FOURCC("3IV2"), FOURCC("3IV2")),
    Video(FOURCC("hdv2"), FOURCC("hdv2")),
    Video(FOURCC("h263"), FOURCC("h263")),
    Video(FOURCC("s263"), FOURCC("s263")),
    Video(FOURCC("SVQ3"), FOURCC("SVQ3")),
    Video(FOURCC("hdv3"), FOURCC("hdv3")),
    Video(FOURCC("dvh5"), FOURCC("dvh5")),
    Video(FOURCC("DIVX"), FOURCC("DIVX")),
    Video(FOURCC("cvid"), FOURCC("cvid")),
    Video(FOURCC("mx5p"), FOURCC("mx5p")),
    Video(kMp4v, kMp4v),
    Video(FOURCC("png "), FOURCC("PNG_"), true),
    Video(FOURCC("AVDJ"), FOURCC("jpeg"), true),
    Video(FOURCC("mjp2"), FOURCC("mjp2"), true),
    Video(FOURCC("mjpa"), FOURCC("mjpa"), true),
    Video(FOURCC("mjpb"), FOURCC("mjpb"), true),
    Video(FOURCC("tiff"), FOURCC("tiff"), true),
    Video(FOURCC("jpeg"), FOURCC("jpeg"), true),
    Text(FOURCC("tx3g"), FOURCC("TX3G")),
    Text(FOURCC("text"), FOURCC("TEXT")),
};

// The Microsoft codecs in QuickTime files: 'm', 's', 0 and the format tag
// (or the four bytes reversed).
const EntryRow kMsAdpcm = Audio(0, 0x0002, true);
const EntryRow kMsImaAdpcm = Audio(0, 0x0011, true);
const EntryRow kMsMpegAudio = Audio(0, 0x0055, true);

const EntryRow* FindEntry(FourCC type) {
  for (const EntryRow& row : kEntries)
    if (row.Type == type) return &row;
  const uint32_t ms = 'm' | 's' << 8;
  uint32_t tag = 0;
  if ((type & 0xFFFFFF) == ms) tag = type >> 24;
  else if ((type & 0xFFFFFF00) == ('s' << 16 | static_cast<uint32_t>('m') << 24)) tag = type & 0xFF;
  switch (tag) {
    case 0x02: return &kMsAdpcm;
    case 0x11: return &kMsImaAdpcm;
    case 0x55: return &kMsMpegAudio;
    default: return nullptr;
  }
}

int32_t ClampCount(uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)); }

struct EntryHeader {
  filepos_t End;
  FourCC Type;
};

// Size and type of a sample entry; false when it does not end after its
// header and inside the description.
bool ReadEntryHeader(FormatReader* r, filepos_t parentEnd, EntryHeader* h) {
  const filepos_t start = r->Position;
  if (Rest(r, parentEnd) < 8) return false;
  const uint32_t size = ReadU32(r);
  h->Type = ReadType(r);
  if (size < 8 || size > parentEnd - start) return false;
  h->End = start + size;
  return true;
}

// The entry's child atoms (esds, wave, avcC ...), at once. False when the
// track went away meanwhile.
bool WalkEntryChildren(Mp4Reader* m, FormatReader* r, const Mp4Track* t, filepos_t end, int32_t depth) {
  ++m->EntryDepth;
  WalkNow(m, r, end, depth + 1);
  --m->EntryDepth;
  return m->CurrentTrack == t;
}

double ReadDouble(FormatReader* r) {
  const uint64_t bits = ReadU64(r);
  double v;
  std::memcpy(&v, &bits, sizeof(v));
  return v;
}

bool Mp4_ReadAudioEntry(Mp4Reader* m, FormatReader* r, Mp4Track* t, const EntryRow& row, filepos_t end,
                        int32_t depth) {
  PacketFormat& f = t->Base.Format;
  Packet_FormatClear(&f);
  f.Type = PACKET_AUDIO;
  AudioFormat& a = f.Audio;
  a.FormatTag = static_cast<int32_t>(row.Codec);
  a.Channels = 1;
  a.Flags = row.Flags;
  a.Bits = row.Bits;
  t->ChunkMode = row.ChunkMode;
  t->SamplesPerPacket = t->BytesPerPacket = 0;
  if (row.FixedRate) {  // no sound description is read
    a.SampleRate = row.FixedRate;
    Packet_FormatNormalize(&f);
    return true;
  }
  int version = -1;
  if (Rest(r, end) >= kSoundDescriptionBytes) {
    version = r->ReadBE16(r);
    r->Skip(r, 6);  // revision, vendor
    if (version == 2) {
      if (Rest(r, end) >= kSoundVersion2Bytes - 8) {
        r->Skip(r, 16);
        const double rate = ReadDouble(r);
        a.SampleRate = rate >= 0 && rate < INT32_MAX ? static_cast<int32_t>(rate) : 0;
        a.Channels = ClampCount(ReadU32(r));
        r->Skip(r, 4);
        a.Bits = ClampCount(ReadU32(r));
        r->Skip(r, 4);
        t->BytesPerPacket = ClampCount(ReadU32(r));
        t->SamplesPerPacket = ClampCount(ReadU32(r));
      }
    } else if (version == 0 || version == 1) {
      a.Channels = r->ReadBE16(r);
      a.Bits = r->ReadBE16(r);
      r->Skip(r, 4);  // compression id, packet size
      a.SampleRate = r->ReadBE16(r);  // the integer half of a 16.16 number
      r->Skip(r, 2);
      if (version == 1 && Rest(r, end) >= kSoundVersion1Bytes) {
        t->SamplesPerPacket = ClampCount(ReadU32(r));
        r->Skip(r, 4);  // bytes per packet
        t->BytesPerPacket = ClampCount(ReadU32(r));  // bytes per frame
        r->Skip(r, 4);
      }
    }
  }
  if ((a.FormatTag == 0x0002 || a.FormatTag == 0x0011) && (version == 1 || version == 2)) a.BlockAlign = t->BytesPerPacket;
  // Uncompressed sound below version 2 counts single sample frames.
  const int32_t packing = row.Pack == Packing::kPcm ? a.Bits : row.Pack == Packing::kLaw ? 8 : 0;
  if (version < 2 && packing > 0) {
    t->SamplesPerPacket = 1;
    t->BytesPerPacket = ClampToNonNegativeInt32(static_cast<int64_t>(packing) * a.Channels / 8);
  }
  if (a.FormatTag == WAVE_FORMAT_QT_IMA4 && version < 1) {
    t->SamplesPerPacket = kIma4FramesPerPacket;
    t->BytesPerPacket = ClampToNonNegativeInt32(static_cast<int64_t>(kIma4BytesPerChannel) * a.Channels);
  }
  if (!WalkEntryChildren(m, r, t, end, depth)) return false;
  Packet_FormatNormalize(&f);
  return true;
}

void ReadPalette(FormatReader* r, filepos_t end, int bits, int32_t depth, int32_t tableId, PacketFormat* f) {
  const int entries = 1 << bits;
  if (!Packet_FormatSetExtra(f, entries * PALETTE_ENTRY_SIZE)) return;
  auto* palette = static_cast<uint8_t*>(f->Extra);
  std::memset(palette, 0, static_cast<size_t>(entries) * PALETTE_ENTRY_SIZE);
  if (depth & kGreyDepth) {
    for (int i = 0; i < entries; ++i) {
      const uint8_t v = static_cast<uint8_t>(255 - i * 255 / (entries - 1));  // white to black
      palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = v;
    }
  } else if (tableId & kDefaultTable) {
    (void)DefaultPalette(bits, palette);
  } else if (Rest(r, end) >= 8) {
    // The entry's own table: entries first to last - 1 from the records
    // that follow; first (a signed 32-bit value) and last come from the
    // file and are kept inside the palette.
    const int64_t first = std::clamp<int64_t>(static_cast<int32_t>(ReadU32(r)), 0, entries);
    r->Skip(r, 2);
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(r->ReadBE16(r)) + 1, entries);
    for (int64_t i = first; i < last && Rest(r, end) >= kPaletteRecordBytes; ++i) {
      r->Skip(r, 2);  // index
      for (int c = 0; c < 3; ++c) palette[i * 4 + c] = static_cast<uint8_t>(r->ReadBE16(r) >> 8);
    }
  }
  f->Video.Palette = palette;
}

bool Mp4_ReadVideoEntry(Mp4Reader* m, FormatReader* r, Mp4Track* t, const EntryRow& row, filepos_t end,
                        int32_t depth) {
  PacketFormat& f = t->Base.Format;
  Packet_FormatClear(&f);
  f.Type = PACKET_VIDEO;
  t->IntraOnly = row.IntraOnly;
  if (Rest(r, end) >= kVideoDescriptionBytes) {
    r->Skip(r, 16);  // version, revision, vendor, qualities
    int32_t width = r->ReadBE16(r);
    int32_t height = r->ReadBE16(r);
    if (row.Codec == kMp4v) width = height = 0;  // the decoder reads them from its configuration
    f.Video.Width = width;
    f.Video.Height = height;
    r->Skip(r, 46);  // resolutions, data size, frame count, compressor name
    const int32_t depth16 = r->ReadBE16(r);
    const int32_t tableId = static_cast<int16_t>(r->ReadBE16(r));
    const int bits = depth16 & kDepthBits;
    f.Video.Pixel.BitCount = bits;
    if (bits == 2 || bits == 4 || bits == 8) ReadPalette(r, end, bits, depth16, tableId, &f);
  }
  f.Video.Aspect = ASPECT_ONE;
  f.Video.Pixel.FourCC = row.Codec;
  if (!WalkEntryChildren(m, r, t, end, depth)) return false;
  Packet_FormatNormalize(&f);
  return true;
}

// A descriptor length: up to four 7-bit groups, continued while the top
// bit is set; no byte is read past the atom.
int64_t ReadDescriptorLength(FormatReader* r, filepos_t end) {
  int64_t length = 0;
  for (int i = 0; i < 4 && Rest(r, end) > 0; ++i) {
    const int32_t b = r->Read8(r);
    length = length << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return length;
}

// The extra data becomes n bytes read from the reader; a palette in the
// old extra data goes with it.
void ReplaceExtra(FormatReader* r, PacketFormat* f, int64_t n) {
  if (f->Type == PACKET_VIDEO) f->Video.Palette = nullptr;
  const int32_t size = static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX - FORMAT_PACKET_SPARE));
  if (!Packet_FormatSetExtra(f, size) || size == 0) return;
  const int32_t got = r->Read(r, f->Extra, size);
  if (got < size) (void)Packet_FormatSetExtra(f, std::max(got, 0));
}

// The channel count an AAC decoder configuration (AudioSpecificConfig)
// states: its channel configuration 1 to 7 (7 is 7.1); 0 when it names none
// (a program configuration, or too few bytes) or when parametric stereo
// makes more of it than it says.
int32_t AacConfigChannels(const uint8_t* config, int32_t length) {
  uint64_t bits = 0;  // the first bytes, left-aligned
  const int32_t n = std::min(length, 8);
  for (int32_t i = 0; i < 8; ++i) bits = bits << 8 | (i < n ? config[i] : 0);
  int used = 0;
  auto take = [&](int count) {
    const uint32_t v = static_cast<uint32_t>(bits >> (64 - used - count)) & ((1u << count) - 1);
    used += count;
    return v;
  };
  uint32_t objectType = take(5);
  if (objectType == 31) objectType = 32 + take(6);
  if (take(4) == 15) take(24);  // a sample rate of its own
  const uint32_t channelConfig = take(4);
  constexpr uint32_t kParametricStereo = 29;
  if (used > n * 8 || objectType == kParametricStereo || channelConfig == 0) return 0;
  return channelConfig == 7 ? 8 : static_cast<int32_t>(channelConfig);
}

}  // namespace

bool DefaultPalette(int bits, uint8_t* palette) {
  static constexpr uint32_t k2[] = {0x93655E, 0xFFFFFF, 0xDFD0AB, 0x000000};
  static constexpr uint32_t k4[] = {0xFFFBFF, 0xEFD9BB, 0xE8C9B1, 0x93655E, 0xFCDEE8, 0x9D8891, 0xFFFFFF, 0xFFFFFF,
                                    0xFFFFFF, 0x474837, 0x7A5E55, 0xDFD0AB, 0xFFFBF9, 0xE8CAC5, 0x8A7C77, 0x000000};
  auto put = [palette](int i, uint32_t rgb) {
    palette[i * 4] = static_cast<uint8_t>(rgb >> 16);
    palette[i * 4 + 1] = static_cast<uint8_t>(rgb >> 8);
    palette[i * 4 + 2] = static_cast<uint8_t>(rgb);
    palette[i * 4 + 3] = 0;
  };
  if (bits == 2 || bits == 4) {
    const uint32_t* table = bits == 2 ? k2 : k4;
    for (int i = 0; i < 1 << bits; ++i) put(i, table[i]);
    return true;
  }
  if (bits != 8) return false;
  // The cube of FF, CC, 99, 66, 33, 00 (red slowest, black left out), then
  // ramps of red, green, blue and grey, then black.
  static constexpr uint8_t kCube[] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
  static constexpr uint8_t kRamp[] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
  int i = 0;
  for (uint8_t red : kCube)
    for (uint8_t green : kCube)
      for (uint8_t blue : kCube)
        if (red || green || blue) put(i++, static_cast<uint32_t>(red) << 16 | green << 8 | blue);
  for (int shift : {16, 8, 0})
    for (uint8_t level : kRamp) put(i++, static_cast<uint32_t>(level) << shift);
  for (uint8_t level : kRamp) put(i++, static_cast<uint32_t>(level) * 0x010101u);
  put(i, 0);
  return true;
}

ErrorCode Mp4_OnSampleDescription(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  Mp4Track* t = m->CurrentTrack;
  // A description inside a sample entry describes nothing of the track.
  if (!t || m->EntryDepth > 0) return ERR_NONE;
  uint32_t count = 0;
  if (Rest(r, a.End) >= 8) {
    r->Skip(r, 4);  // version and flags
    count = ReadU32(r);
  }
  EntryHeader first;
  if (count > 0 && ReadEntryHeader(r, a.End, &first)) {
    t->ChunkMode = false;
    const EntryRow* row = FindEntry(first.Type);
    if (row && Rest(r, first.End) >= kEntryPrefixBytes) {
      r->Skip(r, kEntryPrefixBytes);
      bool kept = true;
      switch (row->What) {
        case Kind::kAudio: kept = Mp4_ReadAudioEntry(m, r, t, *row, first.End, a.Depth); break;
        case Kind::kVideo: kept = Mp4_ReadVideoEntry(m, r, t, *row, first.End, a.Depth); break;
        case Kind::kSubtitle:
          Packet_FormatClear(&t->Base.Format);
          t->Base.Format.Type = PACKET_SUBTITLE;
          t->Base.Format.Subtitle.FourCC = row->Codec;
          break;
      }
      if (!kept) return ERR_NONE;
    }
    // One format per track: entries of another type drop it.
    filepos_t previousEnd = first.End;
    for (uint32_t k = 1; k < count; ++k) {
      EntryHeader next;
      if (r->Seek(r, previousEnd, SEEK_ORIGIN_START) != ERR_NONE || !ReadEntryHeader(r, a.End, &next)) break;
      if (next.Type != first.Type) {
        if (!m->FormatErrorReported) {
          m->FormatErrorReported = true;
          Error_Report(&m->Base, &m->Base.Base, MP4_CLASS, MP4_ERROR_MULTIPLE_FORMATS);
        }
        DropTrack(m);
        return ERR_NONE;
      }
      previousEnd = next.End;
    }
  }
  if (t->Base.Format.Type == PACKET_NONE) DropTrack(m);  // nothing it could be read as
  return ERR_NONE;
}

ErrorCode Mp4_OnEsds(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  Mp4Track* t = m->CurrentTrack;
  if (!t) return ERR_NONE;
  auto has = [&](int64_t n) { return Rest(r, a.End) >= n; };
  // Version and flags; the ES descriptor (its length not used), its id and
  // (tag 3) its flags.
  if (!has(5)) return ERR_NONE;
  r->Skip(r, 4);
  const int32_t esTag = r->Read8(r);
  (void)ReadDescriptorLength(r, a.End);
  if (!has(esTag == 3 ? 3 : 2)) return ERR_NONE;
  r->Skip(r, esTag == 3 ? 3 : 2);
  // The decoder configuration.
  if (!has(1) || r->Read8(r) != 4) return ERR_NONE;
  (void)ReadDescriptorLength(r, a.End);
  if (!has(1)) return ERR_NONE;
  const Mp4ObjectType* object = Format_FindMp4ObjectType(static_cast<uint32_t>(r->Read8(r)));
  PacketFormat& f = t->Base.Format;
  if (has(12 + 1)) {
    r->Skip(r, 12);  // stream type, buffer size, bit rates
    const int32_t tag = r->Read8(r);
    const int64_t length = ReadDescriptorLength(r, a.End);
    // The decoder-specific information, at most what the atom holds.
    if (tag == 5) ReplaceExtra(r, &f, std::min(length, Rest(r, a.End)));
  }
  if (object && object->Type == f.Type) {
    if (f.Type == PACKET_VIDEO) {
      f.Video.Pixel.FourCC = object->CodecId;
      t->IntraOnly = object->IntraOnly;
    } else if (f.Type == PACKET_AUDIO) {
      f.Audio.FormatTag = static_cast<int32_t>(object->CodecId);
    }
  }
  // The decoder configuration knows the channels; writers often leave the
  // sample entry's count at 2 whatever the stream holds.
  if (f.Type == PACKET_AUDIO && f.Audio.FormatTag == WAVE_FORMAT_AAC && f.Extra) {
    const int32_t channels = AacConfigChannels(static_cast<const uint8_t*>(f.Extra), f.ExtraLength);
    if (channels > 0) f.Audio.Channels = channels;
  }
  return ERR_NONE;
}

ErrorCode Mp4_OnCodecConfig(Mp4Reader* m, FormatReader* r, const AtomArgs& a) {
  if (m->CurrentTrack) ReplaceExtra(r, &m->CurrentTrack->Base.Format, Rest(r, a.End));
  return ERR_NONE;
}

}  // namespace mp4
