// Tracks of the Matroska parser: each TrackEntry becomes one MkvTrackInfo
// record allocated in one piece with its CodecPrivate (inflated when the
// file compressed it), compression settings, Name and CodecID. Tracks that
// cannot be played as stored (encrypted, several encodings, an unknown
// compression) and repeated TrackUIDs are left out without an error.
#include <zlib.h>

#include <algorithm>

#include "formats/mkv/mkv_internal.h"

namespace {

void FreeScratch(MkvParser* p) {
  MkvTrackScratch& s = p->Scratch;
  Mkv_Free(p, s.CodecPrivate);
  Mkv_Free(p, s.CompSettings);
  Mkv_Free(p, s.Name);
  Mkv_Free(p, s.CodecID);
  s = {};
}

// A value that must fit in 32 bits.
uint32_t ReadUInt32(MkvParser* p, const MkvElement& e, const char* error) {
  const uint64_t v = readUInt(p, e.Size);
  if (v > UINT32_MAX) Mkv_Fail(p, error);
  return static_cast<uint32_t>(v);
}

void SetFlag(uint32_t& flags, uint32_t flag, bool on) { flags = on ? flags | flag : flags & ~flag; }

// Reads size bytes into a new allocation stored in *slot.
void ReadBinary(MkvParser* p, uint64_t size, uint8_t** slot) {
  auto* bytes = static_cast<uint8_t*>(Mkv_Alloc(p, std::max<size_t>(static_cast<size_t>(size), 1)));
  if (bytes == nullptr) Mkv_Fail(p, "Out of memory");
  *slot = bytes;
  Mkv_ReadBytes(p, bytes, static_cast<uint32_t>(size));
}

void Mkv_ParseVideo(MkvParser* p, const MkvElement& element, MkvVideoInfo& v) {
  bool displayWidth = false, displayHeight = false;
  MkvChildren children = Mkv_Children(p, element);
  MkvElement e;
  while (children.Step(e)) {
    switch (e.Id) {
      case mkv_id::FlagInterlaced: v.Interlaced = readUInt(p, e.Size) & 1; break;
      case mkv_id::StereoMode: {
        const uint64_t mode = readUInt(p, e.Size);
        if (mode > 3) Mkv_Fail(p, "Invalid stereo mode");
        v.StereoMode = static_cast<uint8_t>(mode);
        break;
      }
      case mkv_id::DisplayUnit: {
        const uint64_t unit = readUInt(p, e.Size);
        // 3: the display size is an aspect ratio (as written for pixels
        // that are not square); the aspect is the same ratio of sizes.
        if (unit > 3) Mkv_Fail(p, "Invalid DisplayUnit: %d", unit);
        v.DisplayUnit = static_cast<uint8_t>(unit);
        break;
      }
      case mkv_id::AspectRatioType: {
        const uint64_t type = readUInt(p, e.Size);
        if (type > 2) Mkv_Fail(p, "Invalid AspectRatioType: %d", type);
        v.AspectRatioType = static_cast<uint8_t>(type);
        break;
      }
      case mkv_id::PixelWidth: v.PixelWidth = ReadUInt32(p, e, "PixelWidth is too large"); break;
      case mkv_id::PixelHeight: v.PixelHeight = ReadUInt32(p, e, "PixelHeight is too large"); break;
      case mkv_id::DisplayWidth:
        v.DisplayWidth = ReadUInt32(p, e, "DisplayWidth is too large");
        displayWidth = true;
        break;
      case mkv_id::DisplayHeight:
        v.DisplayHeight = ReadUInt32(p, e, "DisplayHeight is too large");
        displayHeight = true;
        break;
      case mkv_id::PixelCropLeft: v.PixelCropLeft = ReadUInt32(p, e, "PixelCropLeft is too large"); break;
      case mkv_id::PixelCropTop: v.PixelCropTop = ReadUInt32(p, e, "PixelCropTop is too large"); break;
      case mkv_id::PixelCropRight: v.PixelCropRight = ReadUInt32(p, e, "PixelCropRight is too large"); break;
      case mkv_id::PixelCropBottom: v.PixelCropBottom = ReadUInt32(p, e, "PixelCropBottom is too large"); break;
      case mkv_id::ColourSpace: {
        uint8_t bytes[4];
        Mkv_ReadBytes(p, bytes, static_cast<uint32_t>(std::min<uint64_t>(e.Size, sizeof bytes)));
        v.ColourSpace = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
        break;
      }
      case mkv_id::GammaValue: v.GammaValue = readFloat(p, e.Size); break;
      default: break;
    }
  }
  if (!displayWidth) v.DisplayWidth = v.PixelWidth;
  if (!displayHeight) v.DisplayHeight = v.PixelHeight;
}

void Mkv_ParseAudio(MkvParser* p, const MkvElement& element, MkvAudioInfo& a) {
  MkvChildren children = Mkv_Children(p, element);
  MkvElement e;
  while (children.Step(e)) {
    switch (e.Id) {
      case mkv_id::Channels: {
        const uint64_t channels = readUInt(p, e.Size);
        if (channels == 0 || channels > 255) Mkv_Fail(p, "Invalid Channels value");
        a.Channels = static_cast<uint8_t>(channels);
        break;
      }
      case mkv_id::SamplingFrequency: a.SamplingFrequency = readFloat(p, e.Size); break;
      case mkv_id::OutputSamplingFrequency: a.OutputSamplingFrequency = readFloat(p, e.Size); break;
      case mkv_id::BitDepth: a.BitDepth = static_cast<uint8_t>(readUInt(p, e.Size)); break;
      default: break;
    }
  }
  // Only the integer part is looked at.
  if (a.Channels == 0) a.Channels = 1;
  if (a.SamplingFrequency >> 32 == 0) a.SamplingFrequency = int64_t{8000} << 32;
  if (a.OutputSamplingFrequency >> 32 == 0) a.OutputSamplingFrequency = a.SamplingFrequency;
}

// What a track's ContentEncodings ask for.
struct Encoding {
  bool Compressed;
  bool Dropped;  // the track cannot be delivered as the reader expects
  uint32_t Method;
  uint32_t Scope;
  uint64_t SettingsSize;
};

void ParseContentEncodings(MkvParser* p, const MkvElement& element, Encoding& enc) {
  int count = 0;
  MkvChildren encodings = Mkv_Children(p, element);
  MkvElement e;
  while (encodings.Step(e)) {
    if (enc.Dropped || e.Id != mkv_id::ContentEncoding) continue;
    if (++count > 1) {
      enc.Dropped = true;
      continue;
    }
    enc.Compressed = true;
    MkvChildren fields = Mkv_Children(p, e);
    MkvElement f;
    while (fields.Step(f)) {
      if (enc.Dropped) continue;
      switch (f.Id) {
        case mkv_id::ContentEncodingOrder: readUInt(p, f.Size); break;
        case mkv_id::ContentEncodingScope: enc.Scope = static_cast<uint32_t>(readUInt(p, f.Size)); break;
        case mkv_id::ContentEncodingType:
          if (readUInt(p, f.Size) != 0) enc.Dropped = true;  // encrypted
          break;
        case mkv_id::ContentCompression: {
          MkvChildren compression = Mkv_Children(p, f);
          MkvElement c;
          while (compression.Step(c)) {
            if (enc.Dropped) continue;
            if (c.Id == mkv_id::ContentCompAlgo) {
              const uint64_t algo = readUInt(p, c.Size);
              if (algo != MKV_COMP_ZLIB && algo != MKV_COMP_HEADER_STRIPPING) enc.Dropped = true;
              enc.Method = algo == MKV_COMP_HEADER_STRIPPING ? MKV_COMP_HEADER_STRIPPING : MKV_COMP_ZLIB;
            } else if (c.Id == mkv_id::ContentCompSettings) {
              if (c.Size > MKV_MAX_COMP_SETTINGS) {
                enc.Dropped = true;
              } else {
                Mkv_Free(p, p->Scratch.CompSettings);
                p->Scratch.CompSettings = nullptr;
                ReadBinary(p, c.Size, &p->Scratch.CompSettings);
                enc.SettingsSize = c.Size;
              }
            }
          }
          break;
        }
        default: break;
      }
    }
  }
}

// --- CodecPrivate inflation -------------------------------------------------------

// zlib allocates through the parser's input.
voidpf ZAlloc(voidpf opaque, uInt items, uInt size) {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return Mkv_Alloc(static_cast<MkvParser*>(opaque), size_t{items} * size);
}
void ZFree(voidpf opaque, voidpf address) { Mkv_Free(static_cast<MkvParser*>(opaque), address); }

// START_FAILED: zlib could not start; INVALID: the data is no complete
// stream or inflates beyond the limit; FAILED: zlib ran out of memory on
// the way, or the second pass went wrong.
enum class Inflated { OK, START_FAILED, INVALID, FAILED };

bool Start(MkvParser* p, z_stream& z, const uint8_t* data, uint32_t size) {
  z = {};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  z.opaque = p;
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = size;
  return true;
}

// Inflates data into a new allocation (*output, *outputSize). The first
// pass measures the output through a small buffer and gives up beyond
// MKV_MAX_INFLATED_PRIVATE; the second inflates into a buffer of that size.
Inflated InflatePrivate(MkvParser* p, const uint8_t* data, uint32_t size, uint8_t** output, uint32_t* outputSize) {
  z_stream z;
  if (!Start(p, z, data, size)) return Inflated::START_FAILED;
  size_t total = 0;
  int result;
  do {
    uint8_t scratch[64];
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    result = inflate(&z, Z_NO_FLUSH);
    total += sizeof scratch - z.avail_out;
  } while (result == Z_OK && total <= MKV_MAX_INFLATED_PRIVATE);
  inflateEnd(&z);
  if (result == Z_MEM_ERROR) return Inflated::FAILED;
  if (result != Z_STREAM_END || total > MKV_MAX_INFLATED_PRIVATE) return Inflated::INVALID;

  auto* buffer = static_cast<uint8_t*>(Mkv_Alloc(p, std::max<size_t>(total, 1)));
  if (buffer == nullptr) return Inflated::FAILED;
  if (!Start(p, z, data, size)) {
    Mkv_Free(p, buffer);
    return Inflated::FAILED;
  }
  z.next_out = buffer;
  z.avail_out = static_cast<uInt>(total);
  result = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (result != Z_STREAM_END) {
    Mkv_Free(p, buffer);
    return Inflated::FAILED;
  }
  *output = buffer;
  *outputSize = static_cast<uint32_t>(total);
  return Inflated::OK;
}

// --- track entries ----------------------------------------------------------------

bool UIDPresent(const MkvParser* p, uint64_t uid) {
  for (uint32_t i = 0; i < p->Tracks.Count; ++i)
    if (p->Tracks.Items[i]->UID == uid) return true;
  return false;
}

// Builds the record of t with the parts in Scratch, in one allocation, and
// appends it.
void AppendTrack(MkvParser* p, const MkvTrackInfo& t, uint32_t privateSize, uint32_t settingsSize) {
  MkvTrackScratch& s = p->Scratch;
  const size_t nameLength = s.Name ? strlen(s.Name) + 1 : 0;
  const size_t codecLength = strlen(s.CodecID) + 1;
  const size_t bytes = sizeof(MkvTrackInfo) + privateSize + settingsSize + nameLength + codecLength;
  MkvTrackInfo** slot = ArrayAlloc(p, p->Tracks);
  auto* record = static_cast<MkvTrackInfo*>(Mkv_Alloc(p, bytes));
  if (record == nullptr) {
    --p->Tracks.Count;
    Mkv_Fail(p, "Out of memory");
  }
  *record = t;
  uint8_t* next = reinterpret_cast<uint8_t*>(record + 1);
  auto place = [&next](const void* from, size_t length) {
    uint8_t* at = next;
    memcpy(at, from, length);
    next += length;
    return at;
  };
  record->CodecPrivate = privateSize ? place(s.CodecPrivate, privateSize) : nullptr;
  record->CodecPrivateSize = privateSize;
  record->CompMethodPrivate = settingsSize ? place(s.CompSettings, settingsSize) : nullptr;
  record->CompMethodPrivateSize = settingsSize;
  record->Name = s.Name ? reinterpret_cast<char*>(place(s.Name, nameLength)) : nullptr;
  record->CodecID = reinterpret_cast<char*>(place(s.CodecID, codecLength));
  if (record->Language[0] == 0) memcpy(record->Language, "eng", 4);
  *slot = record;
}

void Mkv_ParseTrackEntry(MkvParser* p, const MkvElement& entry) {
  if (p->Tracks.Count >= MKV_MAX_TRACKS) Mkv_Fail(p, "Too many tracks.");
  FreeScratch(p);
  MkvTrackScratch& s = p->Scratch;
  MkvTrackInfo t{};
  t.Flags = MKV_TRACK_ENABLED | MKV_TRACK_DEFAULT | MKV_TRACK_LACING | MKV_TRACK_DECODE_ALL;
  t.TimecodeScale = MKV_FIXED_ONE;
  bool hasPrivate = false;
  uint64_t privateSize = 0;
  Encoding enc{false, false, MKV_COMP_ZLIB, 1, 0};

  MkvChildren children = Mkv_Children(p, entry);
  MkvElement e;
  // Once the track is dropped the rest of the entry is only skipped.
  while (children.Step(e)) {
    if (enc.Dropped) continue;
    switch (e.Id) {
      case mkv_id::TrackNumber: {
        const uint64_t number = readUInt(p, e.Size);
        if (number > 255) Mkv_Fail(p, "Track number is >255 (%d)", number);
        t.Number = static_cast<uint8_t>(number);
        break;
      }
      case mkv_id::TrackType: {
        const uint64_t type = readUInt(p, e.Size);
        if (type == 0 || type > 254) Mkv_Fail(p, "Invalid track type: %d", type);
        t.Type = static_cast<uint8_t>(type);
        break;
      }
      case mkv_id::FlagEnabled: SetFlag(t.Flags, MKV_TRACK_ENABLED, readUInt(p, e.Size) != 0); break;
      case mkv_id::FlagDefault: SetFlag(t.Flags, MKV_TRACK_DEFAULT, readUInt(p, e.Size) != 0); break;
      case mkv_id::FlagLacing: SetFlag(t.Flags, MKV_TRACK_LACING, readUInt(p, e.Size) != 0); break;
      case mkv_id::CodecDecodeAll: SetFlag(t.Flags, MKV_TRACK_DECODE_ALL, readUInt(p, e.Size) != 0); break;
      case mkv_id::MinCache:
        t.MinCache = readUInt(p, e.Size);
        if (t.MinCache > UINT32_MAX) Mkv_Fail(p, "MinCache is too large");
        break;
      case mkv_id::MaxCache:
        t.MaxCache = readUInt(p, e.Size);
        if (t.MaxCache > UINT32_MAX) Mkv_Fail(p, "MaxCache is too large");
        break;
      case mkv_id::DefaultDuration: t.DefaultDuration = readUInt(p, e.Size); break;
      case mkv_id::TrackTimecodeScale: t.TimecodeScale = readFloat(p, e.Size); break;
      case mkv_id::MaxBlockAdditionID: t.MaxBlockAdditionID = static_cast<uint32_t>(readUInt(p, e.Size)); break;
      case mkv_id::Name:
        if (s.Name) Mkv_Fail(p, "Duplicate Track Name");
        Mkv_ReadText(p, e.Size, &s.Name, true);
        break;
      case mkv_id::Language: Ebml_ReadLanguage(p, e.Size, t.Language); break;
      case mkv_id::CodecID:
        if (s.CodecID) Mkv_Fail(p, "Duplicate CodecID");
        Mkv_ReadText(p, e.Size, &s.CodecID, true);
        break;
      case mkv_id::CodecPrivate:
        if (hasPrivate) Mkv_Fail(p, "Duplicate CodecPrivate");
        if (e.Size > MKV_MAX_CODEC_PRIVATE) Mkv_Fail(p, "CodecPrivate is too large: %d", e.Size);
        ReadBinary(p, e.Size, &s.CodecPrivate);
        hasPrivate = true;
        privateSize = e.Size;
        break;
      case mkv_id::TrackOverlay: {
        const uint64_t overlay = readUInt(p, e.Size);
        if (overlay > 255) Mkv_Fail(p, "Track number in TrackOverlay is too large: %d", overlay);
        t.Overlay = static_cast<uint8_t>(overlay);
        break;
      }
      case mkv_id::TrackUID: t.UID = readUInt(p, e.Size); break;
      case mkv_id::Video: Mkv_ParseVideo(p, e, t.Video); break;
      case mkv_id::Audio: Mkv_ParseAudio(p, e, t.Audio); break;
      case mkv_id::ContentEncodings: ParseContentEncodings(p, e, enc); break;
      default: break;
    }
  }
  if (enc.Dropped) return;
  if (s.CodecID == nullptr) Mkv_Fail(p, "Track has no Codec ID");
  if (t.UID != 0 && UIDPresent(p, t.UID)) return;

  if (enc.Compressed) {
    t.Flags |= MKV_TRACK_COMPRESSED;
    t.CompMethod = enc.Method;
  }
  if (enc.Compressed && enc.Method == MKV_COMP_ZLIB && (enc.Scope & 0x2) && hasPrivate) {
    uint8_t* inflated = nullptr;
    uint32_t inflatedSize = 0;
    switch (InflatePrivate(p, s.CodecPrivate, static_cast<uint32_t>(privateSize), &inflated, &inflatedSize)) {
      case Inflated::OK: break;
      case Inflated::START_FAILED: Mkv_Fail(p, "inflateInit failed");
      case Inflated::INVALID: Mkv_Fail(p, "invalid compressed data in CodecPrivate");
      case Inflated::FAILED: Mkv_Fail(p, "inflate failed");
    }
    Mkv_Free(p, s.CodecPrivate);
    s.CodecPrivate = inflated;
    privateSize = inflatedSize;
  }
  uint64_t settingsSize = enc.SettingsSize;
  if (enc.Compressed && !(enc.Scope & 0x1)) {
    // Only the private data was compressed: the frames are plain.
    t.Flags &= ~MKV_TRACK_COMPRESSED;
    settingsSize = 0;
  }
  AppendTrack(p, t, static_cast<uint32_t>(privateSize), static_cast<uint32_t>(settingsSize));
  FreeScratch(p);
}

}  // namespace

void Mkv_ParseTracks(MkvParser* p, uint64_t size) {
  p->Seen |= MKV_SEEN_TRACKS;
  Mkv_EachChild(Mkv_Children(p, size), mkv_id::TrackEntry, [p](const MkvElement& e) { Mkv_ParseTrackEntry(p, e); });
}

void Mkv_FreeTracks(MkvParser* p) {
  ArrayFree(p, p->Tracks, [p](MkvTrackInfo* t) { Mkv_Free(p, t); });
  FreeScratch(p);
}
