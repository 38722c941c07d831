/*
 * Joins media nodes pin to pin and looks after the format records they exchange: copying,
 * normalising, comparing, naming and matching them to codec classes. A connection carries the
 * format from the output to the input and then the packet function back, all through Node_Get and
 * Node_Set. The sign of ExtraLength decides who frees the extra data. A video palette may point
 * into that block, so code that replaces the block must re-aim the palette too. Codec lookup works
 * on the text built by Packet_ContentType, so the FOURCC or wave tag in a record decides which
 * classes are found.
 */
#include "engine/graph/packet.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/clamp.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"

namespace {

// A packet at most this far ahead of the clock is taken (dropped) by an
// unconnected pin: 655 ticks = 40 ms.
constexpr Tick kAheadLimit = 655;

// Language number of the format names, under a FOURCC key ("XVID4400").
constexpr int32_t kFormatNameNumber = 0x4400;


bool SamePin(const Pin& a, const Pin& b) { return a.Node_ == b.Node_ && a.Id == b.Id; }

// Points a pin at (peer, peerId) unless it already holds that; answers the
// Set's result.
ErrorCode SetPeer(Node* node, uint32_t id, Node* peer, uint32_t peerId) {
  Pin current{};
  const Pin want{peer, peerId};
  // A failed Get counts as a different peer, so the Set is still tried. A NULL peer with id 0 is
  // the empty pin, and a pin that is already empty is not Set again.
  if (Node_Get(node, id, &current, sizeof(current)) == ERR_NONE && SamePin(current, want)) return ERR_NONE;
  return Node_Set(node, id, &want, sizeof(want));
}

// Byte offset of the palette inside the owned extra data, -1 when the
// format is no video format or its palette lies elsewhere.
ptrdiff_t PaletteOffset(const PacketFormat* fmt) {
  // Borrowed extra data has a negative length and so gives -1: its block is never moved, and a
  // palette inside it needs no re-aiming.
  if (fmt->Type != PACKET_VIDEO || !fmt->Video.Palette || !fmt->Extra || fmt->ExtraLength <= 0) return -1;
  const uintptr_t p = reinterpret_cast<uintptr_t>(fmt->Video.Palette);
  const uintptr_t start = reinterpret_cast<uintptr_t>(fmt->Extra);
  // With a block of 40 bytes, offset 39 is still inside and offset 40 is not.
  if (p < start || p - start >= static_cast<uintptr_t>(fmt->ExtraLength)) return -1;
  return static_cast<ptrdiff_t>(p - start);
}

// What the 22-byte extension of an extensible wave format says of the real
// coding. Its Extra holds the bytes after the size word: valid bits (16),
// speaker mask (32), sub-format GUID (16 bytes).
enum class SubFormat { kAbsent, kTag, kForeign };

// Writes tag only when it answers kTag; in the other cases the caller's value stays.
SubFormat ExtensibleSubFormat(const PacketFormat* fmt, int32_t* tag) {
  // The GUID of a wave format tag t is t-0000-0010-8000-00AA00389B71; the
  // bytes after its first word:
  static constexpr uint8_t kTagGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                               0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  constexpr int32_t kExtensionSize = 22;
  // A borrowed block fails this test as well, its length being negative.
  if (!fmt->Extra || fmt->ExtraLength < kExtensionSize) return SubFormat::kAbsent;
  const uint8_t* e = static_cast<const uint8_t*>(fmt->Extra);
  // The GUID starts at byte 6, after the valid bits (0-1) and the speaker mask (2-5), and its
  // first word is little-endian: 03 00 00 00 reads as 3. The cast keeps the top byte from being
  // shifted into an int's sign bit.
  const uint32_t first = e[6] | e[7] << 8 | e[8] << 16 | static_cast<uint32_t>(e[9]) << 24;
  if (std::memcmp(e + 10, kTagGuidTail, sizeof(kTagGuidTail)) != 0 || first > 0xFFFF) return SubFormat::kForeign;
  *tag = static_cast<int32_t>(first);
  return SubFormat::kTag;
}

void NormalizeVideo(VideoFormat* v) {
  PixelFormat* p = &v->Pixel;
  switch (p->FourCC) {
    case 0:  // bitmap RGB
      // A 16-bit bitmap without bit fields is 5-5-5. Bit counts not named here, such as 12, leave
      // the pixel format as it came.
      if (p->BitCount == 16)
        PixFmt_SetRgb(p, 16, 5, 5, 5, 0, 0, 0);
      else if (p->BitCount == 24 || p->BitCount == 32)
        PixFmt_SetRgb(p, p->BitCount, 8, 8, 8, 0, 0, 0);
      else if (p->BitCount <= 8)
        p->Flags = PF_PALETTE;
      // Bitmap rows are stored bottom-up when Height is positive; a negative Height flips this
      // again below.
      v->Direction = DIR_MIRRORY;
      break;
    case 3:  // bit-field RGB
      p->Flags = PF_RGB;
      v->Direction = DIR_MIRRORY;
      break;
    default:
      // 1 and 2 are the bitmap header's numbers for run-length coding, not character codes, so
      // they get a readable FOURCC.
      if (p->FourCC == 1)
        p->FourCC = FOURCC("RLE8");
      else if (p->FourCC == 2)
        p->FourCC = FOURCC("RLE4");
      else
        p->FourCC = PixFmt_UpperFourCC(p->FourCC);
      p->Flags = PF_FOURCC;
      v->Direction = 0;
      break;
  }
  PixFmt_ComputePitch(v);
  // A negative Height means top-down rows: a bit-field bitmap of -480 becomes 480 with DIR_MIRRORY
  // taken off again. The sign is used up here, so a second pass over that record would take it for
  // bottom-up.
  if (v->Height < 0) {
    // INT32_MIN has no positive counterpart, and negating it would overflow.
    v->Height = v->Height == INT32_MIN ? INT32_MAX : -v->Height;
    v->Direction ^= DIR_MIRRORY;
  }
}

// The order matters: the extension settles the tag first, then a tag whose numbers describe plain
// PCM becomes PCM, and only then are the PCM sizes derived. The speaker mask is guessed last, when
// neither the record nor the extension gave one.
void NormalizeAudio(PacketFormat* fmt) {
  AudioFormat* a = &fmt->Audio;
  // An extensible format names its real coding in its extension: a float
  // or other coding keeps it (read as integer PCM it would play as noise),
  // and a coding that no tag names stays extensible.
  bool mayBePcm = true;
  if (a->FormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // Its speakers, in the order of the channels.
    if (!a->ChannelMask && fmt->Extra && fmt->ExtraLength >= 6) {
      const uint8_t* e = static_cast<const uint8_t*>(fmt->Extra);
      // Bit 31 is dropped so that the signed field stays non-negative. A mask of 0 leaves the
      // choice to the channel count below.
      a->ChannelMask = static_cast<int32_t>((e[2] | e[3] << 8 | e[4] << 16 | static_cast<uint32_t>(e[5]) << 24) &
                                            0x7FFFFFFF);
    }
    int32_t tag = 0;
    switch (ExtensibleSubFormat(fmt, &tag)) {
      case SubFormat::kAbsent: break;
      case SubFormat::kTag:
        // A PCM sub-format does not change the tag here; the size check below decides, as it does
        // for a missing extension.
        if (tag != WAVE_FORMAT_PCM) {
          a->FormatTag = tag;
          mayBePcm = false;
        }
        break;
      case SubFormat::kForeign: mayBePcm = false; break;
    }
  }
  // Only uncompressed samples satisfy both equations: 16 bits and 2 channels give a BlockAlign of
  // 4, and at 44100 Hz a ByteRate of 176400. WAVE_FORMAT_EXTENSIBLE lies above 0x2000 and so
  // passes through here too. The products are 64-bit because the fields may hold anything.
  if (mayBePcm && a->FormatTag > 0x2000 && a->BlockAlign > 0 && fmt->ByteRate > 0 &&
      a->BlockAlign == static_cast<int64_t>(a->Bits) * a->Channels / 8 &&
      fmt->ByteRate == static_cast<int64_t>(a->BlockAlign) * a->SampleRate)
    a->FormatTag = WAVE_FORMAT_PCM;
  if (a->FormatTag == WAVE_FORMAT_PCM) {
    // Taken before Bits is rounded up to whole bytes: 12-bit samples get FracBits 11 and then Bits
    // 16, which in stereo makes BlockAlign 4.
    a->FracBits = ClampToInt32(static_cast<int64_t>(a->Bits) - 1);
    // Wave PCM of up to 8 bits is unsigned by convention, wider samples are signed.
    if (a->Bits <= 8) a->Flags |= AF_UNSIGNED;
    a->Bits = ClampToInt32((static_cast<int64_t>(a->Bits) + 7) & ~int64_t{7});
    a->BlockAlign = ClampToInt32(static_cast<int64_t>(a->Bits) * a->Channels / 8);
    fmt->ByteRate = ClampToInt32(static_cast<int64_t>(a->SampleRate) * a->BlockAlign);
  }
  if (!a->ChannelMask) {
    // The usual layouts: centre for mono, left and right for stereo, and for 5 channels the
    // 6-channel layout without its low-frequency speaker (0x8). Other counts keep a mask of 0.
    switch (a->Channels) {
      case 1: a->ChannelMask = 0x4; break;
      case 2: a->ChannelMask = 0x3; break;
      case 5: a->ChannelMask = 0x37; break;
      case 6: a->ChannelMask = 0x3F; break;
      default: break;
    }
  }
}

bool BothOfType(const PacketFormat* a, const PacketFormat* b, int32_t type) {
  return a && b && a->Type == type && b->Type == type;
}

// The language text of (key, 0x4400) through anyNode's Context; NULL when
// there is none.
const char16_t* FormatName(const void* anyNode, FourCC key) {
  if (!anyNode) return nullptr;
  const char16_t* text = Node_GetLangText(anyNode, key, kFormatNameNumber);
  return text && *text ? text : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pins

ErrorCode Pin_Connect(Node* out, uint32_t outId, Node* in, uint32_t inId) {
  // The input is asked first: when it fails, the output has not been touched.
  if (in) {
    const ErrorCode e = SetPeer(in, inId, out, outId);
    if (e != ERR_NONE) return e;
  }
  if (out) {
    const ErrorCode e = SetPeer(out, outId, in, inId);
    if (e != ERR_NONE) return e;
  }
  if (in && out) {
    // A shallow copy: the input's Set makes its own copy of the extra data.
    PacketFormat fmt{};
    // An output that cannot tell its format offers an empty one, and the input decides whether to
    // take it.
    if (Node_Get(out, outId | PARAM_PIN_FORMAT, &fmt, sizeof(fmt)) != ERR_NONE) fmt = PacketFormat{};
    const ErrorCode result = Node_Set(in, inId | PARAM_PIN_FORMAT, &fmt, sizeof(fmt));
    if (result != ERR_NONE) Node_Set(in, inId | PARAM_PIN_FORMAT, nullptr, 0);
    // An input without a packet function gets the unconnected pin's one, so
    // the producer never calls through NULL.
    PacketProcessFn fn = nullptr;
    // Asked only after the format was set, so an input that chooses its function by format hands
    // over the matching one.
    if (Node_Get(in, inId | PARAM_PIN_PROCESS, &fn, sizeof(fn)) != ERR_NONE || !fn) fn = Flow_DefaultProcess;
    Node_Set(out, outId | PARAM_PIN_PROCESS, &fn, sizeof(fn));
    // A refused format leaves both pins pointing at each other; undoing the link is up to the
    // caller.
    return result;
  }
  if (in) Node_Set(in, inId | PARAM_PIN_FORMAT, nullptr, 0);
  return ERR_NONE;
}

ErrorCode Pin_Disconnect(Node* out, uint32_t outId, Node* in, uint32_t inId) {
  // With no output given, this empties the input pin and clears its format. Its answer is ignored,
  // so the output is released even if the input objects.
  Pin_Connect(nullptr, 0, in, inId);
  if (out) return SetPeer(out, outId, nullptr, 0);
  return ERR_NONE;
}

ErrorCode Flow_DefaultProcess(Node*, const Packet* packet, const FlowState* state) {
  // At a CurrTime of 1000 a packet for 1655 is dropped and one for 1656 must wait, which holds an
  // unconnected stream to the pace of the clock. The sum is 64-bit so that it cannot overflow at
  // late times.
  if (packet && state && state->CurrTime >= 0 &&
      static_cast<int64_t>(state->CurrTime) + kAheadLimit < packet->RefTime)
    return ERR_BUFFER_FULL;
  return ERR_NONE;
}

// ---------------------------------------------------------------------------
// Format records

void Packet_FormatClear(PacketFormat* fmt) {
  if (!fmt) return;
  if (fmt->ExtraLength >= 0) std::free(fmt->Extra);
  *fmt = PacketFormat{};
}

bool Packet_FormatSetExtra(PacketFormat* fmt, int32_t n) {
  // A borrowed block is never resized or freed: it is replaced.
  const bool owned = fmt->ExtraLength >= 0 && fmt->Extra;
  const size_t oldLength = owned ? static_cast<size_t>(fmt->ExtraLength) : 0;
  // Measured now, because the old block may be gone after the free or realloc below.
  const ptrdiff_t palette = PaletteOffset(fmt);
  if (n <= 0) {
    if (owned) std::free(fmt->Extra);
    if (palette >= 0) fmt->Video.Palette = nullptr;
    fmt->Extra = nullptr;
    fmt->ExtraLength = 0;
    return true;
  }
  // For a borrowed or absent block this is a plain allocation, and nothing of the borrowed data is
  // carried over.
  uint8_t* block = static_cast<uint8_t*>(std::realloc(owned ? fmt->Extra : nullptr, static_cast<size_t>(n)));
  // A failed realloc leaves the old block valid, and the record still points at it.
  if (!block) return false;
  // Growing from 10 to 16 bytes clears bytes 10 to 15.
  if (static_cast<size_t>(n) > oldLength) std::memset(block + oldLength, 0, static_cast<size_t>(n) - oldLength);
  // Only the start of the palette is checked: at offset 40 it is lost when n is 40 or less.
  if (palette >= 0) fmt->Video.Palette = palette < n ? block + palette : nullptr;
  fmt->Extra = block;
  fmt->ExtraLength = n;
  return true;
}

bool Packet_FormatCopy(PacketFormat* dst, const PacketFormat* src) {
  // Clearing dst would otherwise free the very data about to be copied.
  if (dst == src) return true;
  // dst must be an initialised record, since its Extra may be freed here.
  Packet_FormatClear(dst);
  if (!src) return true;
  *dst = *src;
  if (src->ExtraLength < 0) return true;  // borrowed: shared
  // The pointer just copied still belongs to src; leaving it in dst after a failed allocation
  // would have it freed twice.
  dst->Extra = nullptr;
  dst->ExtraLength = 0;
  bool ok = true;
  if (src->Extra && src->ExtraLength > 0) {
    void* block = std::malloc(static_cast<size_t>(src->ExtraLength));
    if (block) {
      std::memcpy(block, src->Extra, static_cast<size_t>(src->ExtraLength));
      dst->Extra = block;
      dst->ExtraLength = src->ExtraLength;
    } else {
      ok = false;
    }
  }
  // The offset comes from src, whose pointers still belong together. A palette outside the extra
  // data stays shared with src.
  const ptrdiff_t palette = PaletteOffset(src);
  if (palette >= 0) dst->Video.Palette = dst->Extra ? static_cast<uint8_t*>(dst->Extra) + palette : nullptr;
  return ok;
}

void Packet_FormatSetPcm(PacketFormat* dst, const PacketFormat* src, int32_t bits) {
  // Read before the clear, because dst may be src.
  const int32_t rate = src ? src->Audio.SampleRate : 0;
  const int32_t channels = src ? (src->Audio.Channels > 2 ? 2 : src->Audio.Channels) : 0;
  Packet_FormatClear(dst);
  dst->Type = PACKET_AUDIO;
  dst->Audio.FormatTag = WAVE_FORMAT_PCM;
  dst->Audio.Bits = bits;
  dst->Audio.SampleRate = rate;
  dst->Audio.Channels = channels;
  // Fills in what follows from these fields: 16 bits in stereo at 44100 Hz give FracBits 15,
  // BlockAlign 4, ByteRate 176400 and the mask 0x3.
  Packet_FormatNormalize(dst);
}

void Packet_FormatNormalize(PacketFormat* fmt) {
  if (!fmt) return;
  if (fmt->Type == PACKET_VIDEO)
    NormalizeVideo(&fmt->Video);
  else if (fmt->Type == PACKET_AUDIO)
    NormalizeAudio(fmt);
}

void Packet_FormatFillMissing(PacketFormat* dst, const PacketFormat* src) {
  if (!dst || !src || dst->Type != src->Type) return;
  if (!dst->ByteRate) dst->ByteRate = src->ByteRate;
  if (!dst->PacketRate.Num) dst->PacketRate = src->PacketRate;
  if (dst->Type == PACKET_VIDEO) {
    VideoFormat* d = &dst->Video;
    const VideoFormat* s = &src->Video;
    // The size is taken as a whole, together with the direction it belongs to; a dst with just one
    // of the two set keeps its own.
    if (!d->Width && !d->Height) {
      d->Width = s->Width;
      d->Height = s->Height;
      d->Direction = s->Direction;
    }
    if (!d->Aspect) d->Aspect = s->Aspect;
  } else if (dst->Type == PACKET_AUDIO) {
    AudioFormat* d = &dst->Audio;
    const AudioFormat* s = &src->Audio;
    // Channels and SampleRate come from src even when dst has values of its own; the fields below
    // are filled only where empty.
    d->Channels = s->Channels;
    d->SampleRate = s->SampleRate;
    if (!d->Bits) {
      d->Bits = s->Bits;
      d->FracBits = s->FracBits;
    }
    if (!d->ChannelMask) d->ChannelMask = s->ChannelMask;
  }
}

// ---------------------------------------------------------------------------
// Comparison

bool AudioFmt_Equal(const AudioFormat* a, const AudioFormat* b) {
  return a && b && a->FormatTag == b->FormatTag && a->Channels == b->Channels && a->SampleRate == b->SampleRate &&
         a->Flags == b->Flags && a->Bits == b->Bits && a->FracBits == b->FracBits;
}

bool Packet_SubtitleEqual(const SubtitleFormat* a, const SubtitleFormat* b) {
  return a && b && a->FourCC == b->FourCC;
}

// Compares just the part that belongs to the type: records that differ in ByteRate, PacketRate or
// Extra still count as equal, and so do two of type PACKET_NONE.
bool Packet_FormatEqual(const PacketFormat* a, const PacketFormat* b) {
  if (!a || !b || a->Type != b->Type) return false;
  switch (a->Type) {
    case PACKET_VIDEO: return PixFmt_VideoFormatEqual(&a->Video, &b->Video);
    case PACKET_AUDIO: return AudioFmt_Equal(&a->Audio, &b->Audio);
    case PACKET_SUBTITLE: return Packet_SubtitleEqual(&a->Subtitle, &b->Subtitle);
    default: return true;
  }
}

bool Packet_SameAudioRate(const PacketFormat* a, const PacketFormat* b) {
  return BothOfType(a, b, PACKET_AUDIO) && a->Audio.FormatTag == b->Audio.FormatTag &&
         a->Audio.Channels == b->Audio.Channels && a->Audio.SampleRate == b->Audio.SampleRate;
}

bool Packet_SameVideoMasked(const PacketFormat* a, const PacketFormat* b, int32_t mask) {
  if (!BothOfType(a, b, PACKET_VIDEO) || !((a->Video.Direction ^ b->Video.Direction) & mask)) return false;
  VideoFormat turned = b->Video;
  // A 320x240 picture matches a 240x320 one when exactly one of them has the swap bit. This bit is
  // looked at whether or not mask contains it.
  if ((a->Video.Direction ^ b->Video.Direction) & DIR_SWAPXY) {
    turned.Width = b->Video.Height;
    turned.Height = b->Video.Width;
  }
  turned.Direction = a->Video.Direction;
  // The pitch belongs to the direction and width of b, so it is levelled out rather than compared.
  turned.Pitch = a->Video.Pitch;
  return PixFmt_VideoFormatEqual(&a->Video, &turned);
}

// ---------------------------------------------------------------------------
// Texts

bool Packet_ContentType(const PacketFormat* fmt, char16_t* out, size_t size) {
  if (!out || !size) return false;
  out[0] = 0;
  if (!fmt) return false;
  char16_t name[8];
  switch (fmt->Type) {
    case PACKET_VIDEO:
      Str_FromFourCC(name, CountOf(name), PixFmt_CanonicalFourCC(&fmt->Video.Pixel));
      Fmt_Print(out, size, u"vcodec/%s", name);
      return true;
    case PACKET_AUDIO:
      // At least four digits: tag 0x55 gives "acodec/0x0055", while a four-character tag prints
      // all eight.
      Fmt_Print(out, size, u"acodec/0x%04x", static_cast<uint32_t>(fmt->Audio.FormatTag));
      return true;
    case PACKET_SUBTITLE:
      Str_FromFourCC(name, CountOf(name), fmt->Subtitle.FourCC);
      Fmt_Print(out, size, u"subtitle/%s", name);
      return true;
    default:
      return false;
  }
}

bool Packet_FormatDescribe(const PacketFormat* fmt, char16_t* out, size_t size, const void* anyNode) {
  if (!fmt || !out || !size) return false;
  char16_t name[8];
  // Each path that reaches the final copy with text still NULL has filled name instead.
  const char16_t* text = nullptr;
  switch (fmt->Type) {
    case PACKET_VIDEO: {
      const PixelFormat* pf = &fmt->Video.Pixel;
      if (PixFmt_IsCompressed(pf)) {
        text = FormatName(anyNode, pf->FourCC);
        if (!text) Str_FromFourCC(name, CountOf(name), pf->FourCC);
      } else if (PixFmt_IsYuv(pf)) {
        text = u"YUV";
      } else {
        Fmt_Print(out, size, u"RGB %d bits", pf->BitCount);
        return true;
      }
      break;
    }
    case PACKET_AUDIO:
      if (fmt->Audio.FormatTag == WAVE_FORMAT_PCM) {
        text = u"PCM";
      } else if (AudioTagIsFourCC(fmt->Audio.FormatTag)) {
        Str_FromFourCC(name, CountOf(name), static_cast<FourCC>(fmt->Audio.FormatTag));
      } else {
        // The tag's low 16 bits as four hexadecimal digits, read as the key.
        Fmt_Print(name, CountOf(name), u"%04X", static_cast<uint32_t>(fmt->Audio.FormatTag) & 0xFFFF);
        // Tag 0x55 becomes the characters "0055", which serve as the key. They stay in name, so a
        // tag without a language text is shown by its digits.
        text = FormatName(anyNode, Str_ToFourCC(name, false));
      }
      break;
    case PACKET_SUBTITLE:
      text = FormatName(anyNode, fmt->Subtitle.FourCC);
      if (!text) Str_FromFourCC(name, CountOf(name), fmt->Subtitle.FourCC);
      break;
    default:
      return false;
  }
  Wcs_Copy(out, size, text ? text : name);
  return true;
}

// ---------------------------------------------------------------------------
// Codec classes

FourCC Codec_FindClasses(const void* anyNode, Array* list, FourCC baseId, const PacketFormat* fmt) {
  char16_t type[MAXPATH];
  // A format without a content type ends the search here, with list untouched.
  if (!Packet_ContentType(fmt, type, CountOf(type))) return 0;
  return Class_FindByText(Context_Of(anyNode), list, baseId, CTEXT_CONTENT_TYPES, type);
}

FourCC Codec_FindFlowClasses(const void* anyNode, Array* list, const PacketFormat* fmt) {
  return Codec_FindClasses(anyNode, list, FLOW_CLASS, fmt);
}

bool Codec_AcceptsFormat(Node* codec, const PacketFormat* fmt) {
  const char16_t* types = codec ? Node_GetClassText(codec, CTEXT_CONTENT_TYPES) : nullptr;
  char16_t type[MAXPATH];
  // A codec whose class lists no types accepts nothing, not everything.
  if (!types || !*types || !Packet_ContentType(fmt, type, CountOf(type))) return false;
  return Wcs_ListIndex(type, types) >= 0;
}
