// MPEG-4 stream headers of the DIVX decoder: frame boundaries in gathered
// input, the start-code loop, the video object layer, the VOP header with
// its sprite trajectory, user data and the encoder identification, and
// the class blocks of MP4B and DIVX.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/bits/start_code.h"
#include "framework/object/class.h"
#include "framework/text/format.h"
#include "video/mpeg4/mpeg4.h"
#include "video/mpeg4/mpeg4_tables.h"

namespace {

Mpeg4Codec* AsMpeg4(IdctCodec* codec) { return reinterpret_cast<Mpeg4Codec*>(codec); }

uint32_t Read(Mpeg4Codec* c, int n) { return Bits_Read(&c->Bits, n); }
// Splits a long skip into reads of at most 24 bits: 79 bits go as 24, 24, 24 and 7.
void Skip(Mpeg4Codec* c, int n) {
  while (n > 24) {
    (void)Read(c, 24);
    n -= 24;
  }
  (void)Read(c, n);
}

// Bits needed for values 0..v (at least 1).
int BitsFor(uint32_t v) {
  // Starting at 1 gives a zero value one bit. For 24, 24 >> 4 is 1 and 24 >> 5 is 0, so the answer
  // is 5. The limit of 32 keeps the shift defined.
  int n = 1;
  while (n < 32 && (v >> n) != 0) ++n;
  return n;
}

// Aspect of aspect_ratio_info, 16.16; 0 when unknown.
int32_t AspectOf(Mpeg4Codec* c) {
  // Pixel aspects 1:1, 12:11, 10:11, 16:11 and 40:33 as truncated 16.16 values, for instance 12 *
  // 65536 / 11 = 71493.
  static constexpr int32_t kAspects[6] = {0, 0x10000, 71493, 59578, 95325, 79437};
  const uint32_t info = Read(c, 4);
  if (info >= 1 && info <= 5) return kAspects[info];
  // Only code 15 is followed by an explicit width and height; for the other codes no further bits
  // may be read.
  if (info != 15) return 0;
  const uint32_t w = Read(c, 8), h = Read(c, 8);
  return h ? static_cast<int32_t>((w << 16) / h) : 0;
}

// Sets or clears an IDCT mode bit; false when the VOL must end here.
bool SetIdctMode(Mpeg4Codec* c, int32_t bit, bool on, int32_t refusal) {
  // An incompatible mode ends the VOL without a report. Other failures are reported, and parsing
  // goes on only if the report answers 0.
  const ErrorCode e = Codec_IdctSetMode(&c->Base, bit, on);
  if (e == ERR_NONE) return true;
  if (e == ERR_INCOMPATIBLE) return false;
  return Mpeg4_ReportError(c, refusal) == 0;
}

// A stream of which nothing is decoded: reported once, and no picture
// decoded until a VOL the decoder takes.
void RefuseStream(Mpeg4Codec* c, int32_t number) {
  (void)Mpeg4_ReportError(c, number);
  c->ReportErrors = 0;
  c->HeaderValid = 0;
  c->NeedVol = 1;
}

// Fields are read strictly in stream order, since each flag decides which bits follow. An early
// return leaves the reader inside the header; Mpeg4_ParseHeaders then realigns and steps bytewise
// to the next start code.
void ParseVol(Mpeg4Codec* c) {
  IdctCodec& b = c->Base;
  // The start code, then the random access flag and the 8-bit object type.
  Skip(c, 32 + 9);
  // Without an identifier the version counts as 1, which shortens the sprite field below and
  // leaves out the quarter-pel and version 2 flags.
  int verid = 1;
  if (Read(c, 1)) {
    verid = static_cast<int>(Read(c, 4));
    Skip(c, 3);
  }
  const int32_t aspect = AspectOf(c);
  // An aspect already present in the input format wins over the one in the stream.
  if (aspect && !b.InFormat.Video.Aspect) b.InFormat.Video.Aspect = aspect;
  if (Read(c, 1)) {  // vol_control_parameters
    Skip(c, 2);
    // A repeated VOL asks for nothing new: setting the count again would
    // configure the IDCT afresh and lose the reference pictures.
    if (!Read(c, 1) && b.BufNeeded < 3) (void)Codec_IdctSetBufCount(&b, 3);
    // The VBV parameters, 79 bits with their markers.
    if (Read(c, 1)) Skip(c, 79);
  }
  Skip(c, 2 + 1);  // shape, marker
  c->TimeRes = static_cast<int32_t>(Read(c, 16));
  // ParseVop takes remainders by TimeRes, so zero must not remain.
  if (c->TimeRes == 0) c->TimeRes = 1;
  // Ticks run from 0 to TimeRes - 1: a resolution of 30000 needs BitsFor(29999) = 15 bits.
  // ParseVop and the video packet header read their time field with this width.
  c->TimeBits = BitsFor(static_cast<uint32_t>(c->TimeRes - 1));
  Skip(c, 1);
  if (Read(c, 1)) {
    const int32_t increment = static_cast<int32_t>(Read(c, c->TimeBits));
    // The fixed VOP increment gives the rate as a fraction, such as 30000 / 1001, and is used only
    // while no rate is known.
    if (c->RateUnknown && increment > 0) Mpeg4_SetFrameRate(c, c->TimeRes, increment);
  }
  Skip(c, 1);
  const int32_t width = static_cast<int32_t>(Read(c, 13));
  Skip(c, 1);
  const int32_t height = static_cast<int32_t>(Read(c, 13));
  Skip(c, 1);
  c->Interlaced = static_cast<uint8_t>(Read(c, 1));
  // Interlaced coding needs an engine with field transforms and prediction;
  // without one the stream is refused, and so is interlacing together with
  // the tools it is not decoded with (below).
  const ErrorCode fields = Codec_IdctSetMode(&b, IDCT_MODE_INTERLACED, c->Interlaced != 0);
  if (fields == ERR_INCOMPATIBLE) return;
  if (fields != ERR_NONE) return RefuseStream(c, MPEG4_ERR_INTERLACED);
  Skip(c, 1);  // obmc_disable
  // With SizeFromInput set, the coded size has been consumed but is not applied.
  if (!c->SizeFromInput) {
    if (Codec_SetIdctFormat(&b, PF_YUV420, width, height, width, height, b.InFormat.Video.Aspect, true) != ERR_NONE) {
      c->HeaderValid = 0;
      return;
    }
  }
  c->SpriteEnable = static_cast<uint8_t>(Read(c, verid == 1 ? 1 : 2));
  if (c->SpriteEnable == 0 || c->SpriteEnable == 3) {
    (void)Codec_IdctSetMode(&b, IDCT_MODE_GMC, false);
  } else {
    // Only value 2 turns global motion on. A static sprite (1) turns it off, yet its fields are
    // still parsed to keep the bit position.
    if (!SetIdctMode(c, IDCT_MODE_GMC, c->SpriteEnable == 2, MPEG4_ERR_GMC)) return;
    // Sprite width, height, left and top, 13 bits and a marker each.
    if (c->SpriteEnable == 1) Skip(c, 56);
    c->WarpPoints = static_cast<uint8_t>(Read(c, 6));
    // Stored as 1 to 4, the number of fractional bits of the warp: half to sixteenth pel.
    c->Gmc.Accuracy = static_cast<int32_t>(Read(c, 2)) + 1;
    Skip(c, 1);
    if (c->SpriteEnable == 1) Skip(c, 1);
  }
  if (Read(c, 1)) {
    // Width of the quantiser field, read in the VOP and video packet headers; 5 bits unless the
    // stream sets another.
    c->QuantBits = static_cast<int32_t>(Read(c, 4));
    Skip(c, 4);
  } else {
    c->QuantBits = 5;
  }
  c->MpegQuant = static_cast<int32_t>(Read(c, 1));
  if (c->MpegQuant) {
    // Without a coded matrix the default is copied again, so that one from an earlier VOL does not
    // linger.
    if (Read(c, 1))
      Mpeg4_ReadQuantMatrix(c, c->IntraMatrix);
    else
      std::memcpy(c->IntraMatrix, mpeg4::g_DefaultIntraMatrix, 64);
    if (Read(c, 1))
      Mpeg4_ReadQuantMatrix(c, c->InterMatrix);
    else
      std::memcpy(c->InterMatrix, mpeg4::g_DefaultInterMatrix, 64);
    // Must agree with MpegQuant: inter blocks are dequantised through this pointer, while intra
    // blocks test the flag.
    c->DecodeInterBlock = Mpeg4_DecodeInterBlockMpeg;
  } else {
    c->DecodeInterBlock = Mpeg4_DecodeInterBlock;
  }
  bool quarterPel = false;
  if (verid != 1) {
    quarterPel = Read(c, 1) != 0;
    if (!SetIdctMode(c, IDCT_MODE_QPEL, quarterPel, MPEG4_ERR_QPEL)) return;
  }
  c->QuarterPel = quarterPel;
  // The encoder may become known only from later user data; Mpeg4_IdentifyEncoder then repeats
  // this choice.
  Mpeg4_SelectChromaMv(c, quarterPel);
  Skip(c, 2);  // complexity_estimation_disable (1 assumed), resync_marker_disable
  if (Read(c, 1)) {
    Skip(c, 1);  // reversible_vlc
    c->DataPartitioned = 1;
    // The partitioned loops take over I- and P-pictures; the else branch restores the plain ones
    // if a new VOL drops partitioning.
    c->DecodeI = Mpeg4_DecodeIDp;
    c->DecodeP = Mpeg4_DecodePDp;
  } else {
    c->DataPartitioned = 0;
    c->DecodeI = Mpeg4_DecodeI;
    c->DecodeP = Mpeg4_DecodeP;
  }
  Mpeg4_UpdateBuffers(&b);
  if (verid != 1) {
    if (Read(c, 1)) Skip(c, 3);
    Skip(c, 1);
  }
  // Tested only here because the sprite, quarter-pel and partitioning flags are all known by now.
  if (c->Interlaced && (c->QuarterPel || c->DataPartitioned || c->SpriteEnable))
    return RefuseStream(c, MPEG4_ERR_INTERLACED);
  c->HeaderValid = 1;
  if (Read(c, 1)) Skip(c, 27);
  c->ReportErrors = 0;
}

// One sprite trajectory value (clause 6.2.5.4).
int32_t ReadTrajectoryValue(Mpeg4Codec* c) {
  Bits_Refill(&c->Bits);
  const uint32_t code = Bits_Peek(&c->Bits, 3);
  // The zero-length prefix is just two bits, 00; the third bit skipped is the marker that ends the
  // value.
  if (code <= 1) {
    Bits_Skip(&c->Bits, 3);
    return 0;
  }
  Bits_Skip(&c->Bits, 3);
  // Prefixes 2 to 6 stand for lengths 1 to 5; from 7 on, each further 1 bit adds one to a length
  // of 6.
  int length = static_cast<int>(code) - 1;
  if (code == 7) {
    length = 6;
    while (length < 14 && Read(c, 1)) ++length;
  }
  const uint32_t v = Read(c, length);
  Skip(c, 1);
  // A leading 1 marks a positive value. With length 3, 101 is 5 and 010 is 2 - 7 = -5.
  if (v >> (length - 1)) return static_cast<int32_t>(v);
  return static_cast<int32_t>(v) - ((1 << length) - 1);
}

// R(x, n) of the warp: x / n rounded half away from zero.
int32_t RoundedDiv(int64_t x, int64_t n) { return static_cast<int32_t>((x + (x > 0 ? n / 2 : -(n / 2))) / n); }

// Updates the picture times before testing whether the VOP is coded, so an uncoded one still moves
// them on. Needs TimeBits, QuantBits and the sprite fields from an earlier VOL.
void ParseVop(Mpeg4Codec* c) {
  Skip(c, 32);
  c->VopType = static_cast<int32_t>(Read(c, 2));
  Bits_Refill(&c->Bits);
  int32_t seconds = 0;
  while (Read(c, 1)) {
    ++seconds;
    // Keeps a run of ones at the end of the data from looping on.
    if (Bits_AtEnd(&c->Bits)) break;
  }
  Skip(c, 1);
  const int32_t t = static_cast<int32_t>(Read(c, c->TimeBits));
  // B-pictures count their seconds from the reference before the newest.
  if (c->VopType == VOP_B) {
    seconds += c->PrevRefSeconds;
  } else {
    // The old reference second must be saved before the new one is added, as later B-pictures
    // count from it.
    c->PrevRefSeconds = c->RefSeconds;
    c->RefSeconds += seconds;
    seconds = c->RefSeconds;
  }
  c->VopTime = int64_t{seconds} * c->TimeRes + t;
  if (c->VopType == VOP_B) {
    // Set once, from the first B-picture's distance to the reference before it, and at least 1
    // because DirectFieldMv divides by it.
    if (c->FieldPeriod <= 0) c->FieldPeriod = std::max<int64_t>(c->VopTime - c->PrevRefVop, 1);
  } else {
    c->PrevRefVop = c->LastRefVop;
    c->LastRefVop = c->VopTime;
  }
  if (c->TimeRes != 0) {
    if (c->VopType == VOP_B) {
      // Distance from the B-picture to the newest reference; DirectMv subtracts it from Trd. With
      // TimeRes 25, references at 0 and 3 and a B-picture at 1, Trd is 3 and TrbRest is 2, leaving
      // 1.
      c->TrbRest = (c->TimeRes - t + c->LastRefTime) % c->TimeRes;
    } else {
      // Adding TimeRes first handles the wrap at a full second: from tick 24 to tick 2 of 25 is
      // (25 - 24 + 2) % 25 = 3.
      c->Trd = (c->TimeRes - c->LastRefTime + t) % c->TimeRes;
      c->LastRefTime = t;
    }
  }
  Skip(c, 1);
  if (!Read(c, 1)) {
    c->VopType = VOP_NOT_CODED;
    return;
  }
  c->VopRounding = (c->VopType == VOP_P || c->VopType == VOP_S) ? static_cast<uint8_t>(Read(c, 1)) : 0;
  static constexpr int32_t kThresholds[8] = {32, 13, 15, 17, 19, 21, 23, 1};
  // IntraMb reads a separate DC while the quantiser is below this. As quantisers are 1 to 31, 32
  // means always and 1 means never.
  c->DcThreshold = kThresholds[Read(c, 3)];
  if (c->Interlaced) {
    c->TopFieldFirst = static_cast<uint8_t>(Read(c, 1));
    c->AltScan = static_cast<uint8_t>(Read(c, 1));
  } else {
    c->AltScan = 0;
  }
  if (c->VopType == VOP_S && (c->SpriteEnable == 1 || c->SpriteEnable == 2)) Mpeg4_ParseSpriteTrajectory(c);
  c->Quant = std::clamp(static_cast<int32_t>(Read(c, c->QuantBits)), 1, 31);
  if (c->VopType != VOP_I) c->FcodeForward = static_cast<int32_t>(Read(c, 3));
  if (c->VopType == VOP_B) c->FcodeBackward = static_cast<int32_t>(Read(c, 3));
}

PackedMv HalveEach(PackedMv v, int (*f)(int)) { return Mpeg4_Mv(f(Mpeg4_MvX(v)), f(Mpeg4_MvY(v))); }

}  // namespace

namespace {

// The finder met start code s (the last four bytes, 00 00 01 xx) ending at byte
// i of the unread data: true when it ends the frame, which then is the
// data before it.
bool FinderStartCode(Mpeg4Codec* c, uint32_t s, int32_t i) {
  const bool vol = s >= 0x120 && s <= 0x12F, vop = s == 0x1B6;
  if (!vol && !vop) return false;
  // Phase 2 means a VOP has been seen, so the next VOL or VOP starts another frame. A VOL before
  // the first VOP stays in the frame it introduces.
  if (c->FinderPhase == 2 && i >= 3) {
    c->FinderPhase = 0;
    c->FinderState = 0xFFFFFFFFu;
    c->FinderScan = 0;
    // i is the last byte of the start code, so i - 3 is its first: a code in bytes 100 to 103
    // gives a frame of 100 bytes.
    c->Base.FrameLength = i - 3;
    return true;
  }
  if (c->FinderPhase != 2) c->FinderPhase = vop ? 2 : 1;
  return false;
}

}  // namespace

// Can be called again as data arrives: FinderScan, counted from ReadPos, and FinderPhase carry the
// search on, so bytes already scanned are not searched twice.
bool Mpeg4_FindFrame(IdctCodec* codec) {
  Mpeg4Codec* c = AsMpeg4(codec);
  const uint8_t* base = codec->Buffer + codec->ReadPos;
  const int32_t available = codec->BufferLength - codec->ReadPos;
  int32_t i = c->FinderScan;
  // The first bytes through the state, which holds those before them.
  for (; i < available && i < 3; ++i) {
    c->FinderState = (c->FinderState << 8) | base[i];
    if (FinderStartCode(c, c->FinderState, i)) return true;
  }
  // Then the prefixes whose value byte lies from i on (their 01 from i - 1
  // on, the last byte excluded).
  if (i < available) {
    // i is at least 3 here, so the two zeros before the 01 lie inside the data; the end bound
    // leaves the value byte readable.
    for (const uint8_t* one = base + i - 1; (one = StartCode_FindAfterZeros(one, base + available - 1, 1)); ++one) {
      const int32_t j = static_cast<int32_t>(one - base) + 1;
      if (FinderStartCode(c, 0x100u | base[j], j)) return true;
    }
    c->FinderState = Be32(base + available - 4);
  }
  c->FinderScan = std::max(available, 0);
  return false;
}

// Answers 1 with the reader just behind a VOP header, or 0 when fewer than 32 bits remain. VOLs
// and user data on the way are applied; anything else is passed over a byte at a time.
int Mpeg4_ParseHeaders(Mpeg4Codec* c) {
  BitReader* r = &c->Bits;
  for (;;) {
    Bits_ByteAlign(r);
    Bits_Refill(r);
    if (Bits_AtEnd(r) || Bits_Left(r) < 32) return 0;
    const uint32_t code = Bits_Peek(r, 32);
    if (code >= 0x120 && code <= 0x12F) {
      ParseVol(c);
    } else if (code == 0x1B6) {
      ParseVop(c);
      return 1;
    } else if (code == 0x1B2) {
      Mpeg4_ParseUserData(c);
    } else {
      Bits_Skip(r, 8);
    }
  }
}

void Mpeg4_ParseUserData(Mpeg4Codec* c) {
  BitReader* r = &c->Bits;
  Skip(c, 32);
  char16_t text[256];
  int n = 0;
  for (;;) {
    Bits_Refill(r);
    // 23 zero bits are the beginning of the next start code prefix and end the text. The limit of
    // 255 leaves room for the terminator.
    if (n >= 255 || Bits_Left(r) < 8 || Bits_Peek(r, 23) == 0) break;
    text[n++] = static_cast<char16_t>(Read(c, 8));
  }
  text[n] = 0;
  Mpeg4_IdentifyEncoder(c, text);
}

void Mpeg4_IdentifyEncoder(Mpeg4Codec* c, const char16_t* text) {
  int32_t a = 0, b = 0, d = 0, e = 0;
  // A stream naming both DivX and XviD ends up as XviD in either order: this test is barred once
  // XviD is known, and the next one overrides DivX.
  if (c->Encoder != ENCODER_XVID && Fmt_Scan(text, u"DivX%d", &a) == 1) {
    c->Encoder = ENCODER_DIVX;
    c->EncoderBuild = a;
  } else if (Fmt_Scan(text, u"XviD%d", &a) == 1) {
    c->Encoder = ENCODER_XVID;
    c->EncoderBuild = a;
  } else if (Fmt_Scan(text, u"FFmpeg v%d.%d.%d / libavcodec build: %d", &a, &b, &d, &e) == 4) {
    c->Encoder = ENCODER_FFMPEG;
    c->EncoderBuild = e;
  } else if (Fmt_Scan(text, u"Lavc%d.%d.%d", &a, &b, &d) == 3) {
    c->Encoder = ENCODER_FFMPEG;
    // Packs the version into one number: 52.20.1 becomes 3412993.
    c->EncoderBuild = (a << 16) + (b << 8) + d;
  } else if (std::char_traits<char16_t>::compare(text, u"FFmpe", 5) == 0 &&
             std::char_traits<char16_t>::length(text) >= 5) {
    // Reached when the full version pattern did not match: takes the number behind the first b, so
    // FFmpegb1234 gives 1234.
    const char16_t* bpos = text;
    while (*bpos && *bpos != u'b') ++bpos;
    if (*bpos && Fmt_Scan(bpos + 1, u"%d", &a) == 1) {
      c->Encoder = ENCODER_FFMPEG;
      c->EncoderBuild = a;
    }
  } else if (std::char_traits<char16_t>::length(text) == 6 &&
             std::char_traits<char16_t>::compare(text, u"ffmpeg", 6) == 0) {
    c->Encoder = ENCODER_FFMPEG;
    c->EncoderBuild = 4600;
  }
  // A non-null ChromaMv doubles as the sign that quarter-pel is on, so only the rounding variant
  // can change here.
  Mpeg4_SelectChromaMv(c, c->ChromaMv != nullptr);
}

void Mpeg4_ReadQuantMatrix(Mpeg4Codec* c, uint8_t* matrix) {
  uint8_t last = 0;
  int i = 0;
  for (; i < 64; ++i) {
    const uint8_t v = static_cast<uint8_t>(Read(c, 8));
    // A zero ends the list early and the last value fills the rest: 8, 16, 0 leaves 16 in the
    // other 62 places. A full list of 64 has no such end mark.
    if (v == 0) break;
    last = v;
    matrix[mpeg4::g_Zigzag[i]] = v;
  }
  for (; i < 64; ++i) matrix[mpeg4::g_Zigzag[i]] = last;
}

void Mpeg4_ParseSpriteTrajectory(Mpeg4Codec* c) {
  int32_t d[6] = {};
  for (int i = 0; i < 2 * c->WarpPoints; ++i) {
    const int32_t v = ReadTrajectoryValue(c);
    // Points beyond the third are read to keep the bit position but have no effect.
    if (i < 6) d[i] = v;
  }
  GmcParams& g = c->Gmc;
  const int32_t du0 = d[0], dv0 = d[1];
  if (c->WarpPoints <= 1) {
    g.Points = 1;
    // Trajectory values are in half pels, the results in 16.16: 3 becomes 0x18000, or 1.5 pixels.
    g.LumaX = du0 * (1 << 15);
    g.LumaY = dv0 * (1 << 15);
    // Halved for the chroma plane with an odd remainder kept as a half-pel: 5 becomes 3.
    g.ChromaX = ((du0 >> 1) | (du0 & 1)) * (1 << 15);
    g.ChromaY = ((dv0 >> 1) | (dv0 & 1)) * (1 << 15);
    g.M00 = g.M11 = 0x10000;
    g.M01 = g.M10 = 0;
    return;
  }
  const int64_t w = std::max(c->Base.Format.Width, 1), h = std::max(c->Base.Format.Height, 1);
  int alpha = 0;
  while ((int64_t{1} << alpha) < w) ++alpha;
  // The steps are based on the power of two at or above the width. For 720 that is 1024, and a
  // zero offset gives 16 * 1024, which the scaling below turns into 0x10000.
  int64_t m00 = RoundedDiv(8 * (int64_t{1} << alpha) * d[2], w) + 16 * (int64_t{1} << alpha);
  int64_t m10 = RoundedDiv(8 * (int64_t{1} << alpha) * d[3], w);
  int64_t m01, m11;
  g.Points = c->WarpPoints;
  if (c->WarpPoints == 2) {
    // Two points describe only rotation and zoom, so the second column follows from the first.
    m01 = -m10;
    m11 = m00;
  } else {
    int beta = 0;
    while ((int64_t{1} << beta) < h) ++beta;
    m01 = RoundedDiv(8 * (int64_t{1} << beta) * d[4], h);
    m11 = RoundedDiv(8 * (int64_t{1} << beta) * d[5], h) + 16 * (int64_t{1} << beta);
    // Brings both columns to the larger power of two: at 640x360 alpha is 10 and beta 9, so m01
    // and m11 are doubled.
    if (beta <= alpha) {
      m01 *= int64_t{1} << (alpha - beta);
      m11 *= int64_t{1} << (alpha - beta);
    } else {
      m00 *= int64_t{1} << (beta - alpha);
      m10 *= int64_t{1} << (beta - alpha);
      alpha = beta;
    }
  }
  // Scale to 16.16 (12 - alpha may be negative for pictures over 4096).
  auto scale = [alpha](int64_t v) {
    return static_cast<int32_t>(alpha <= 12 ? v * (int64_t{1} << (12 - alpha)) : v >> (alpha - 12));
  };
  g.M00 = scale(m00);
  g.M01 = scale(m01);
  g.M10 = scale(m10);
  g.M11 = scale(m11);
  // Half of one step of the shift by 16 - Accuracy that Mpeg4_GmcComponent applies.
  int32_t r = 1 << (15 - g.Accuracy);
  // A warp that comes out as the identity is handled as a plain shift, without the rounding term.
  if (g.M00 == 0x10000 && g.M01 == 0 && g.M10 == 0 && g.M11 == 0x10000) {
    g.Points = 1;
    r = 0;
  }
  g.LumaX = r + du0 * (1 << 15);
  g.LumaY = r + dv0 * (1 << 15);
  // Under the identity, M00 cancels the 0x4000 taken off before the multiplication by 4, leaving
  // du0 * 0x4000.
  g.ChromaX = static_cast<int32_t>((4 * (int64_t{r} + du0 * (1 << 14) - 0x4000) + g.M01 + g.M00) >> 2);
  g.ChromaY = static_cast<int32_t>((4 * (int64_t{r} + dv0 * (1 << 14) - 0x4000) + g.M11 + g.M10) >> 2);
}

PackedMv Mpeg4_ChromaMvHalve(PackedMv v) {
  // Rounds towards zero: 7 becomes 3 and -3 becomes -1.
  return HalveEach(v, [](int x) { return x / 2; });
}
PackedMv Mpeg4_ChromaMvHalveOr(PackedMv v) {
  // Keeps an odd remainder in the lowest bit: 1 becomes 1 and 5 becomes 3.
  return HalveEach(v, [](int x) { return (x >> 1) | (x & 1); });
}
PackedMv Mpeg4_ChromaMvHalveBit2(PackedMv v) {
  // Rounds up only when bit 2 is set: 3 becomes 1, 7 becomes 4.
  return HalveEach(v, [](int x) { return (x + ((x >> 2) & 1)) >> 1; });
}

void Mpeg4_SelectChromaMv(Mpeg4Codec* c, bool quarterPel) {
  if (!quarterPel) {
    // Null makes ChromaOf go straight to its own halving.
    c->ChromaMv = nullptr;
  } else if (c->Encoder == ENCODER_DIVX && c->EncoderBuild > 502) {
    c->ChromaMv = Mpeg4_ChromaMvHalveBit2;
  } else if ((c->Encoder == ENCODER_DIVX && c->EncoderBuild >= 500) ||
             (c->Encoder == ENCODER_XVID && c->EncoderBuild <= 1)) {
    c->ChromaMv = Mpeg4_ChromaMvHalveOr;
  } else {
    c->ChromaMv = Mpeg4_ChromaMvHalve;
  }
}

namespace {

// Installs the unpartitioned decoders and H.263 dequantisation as the starting state; ParseVol
// later replaces all but DecodeB to suit the stream.
ErrorCode CreateAsp(Mpeg4Codec* c) {
  c->Base.M.FindFrame = Mpeg4_FindFrame;
  c->Base.EndEndsFrame = 1;  // a stream's last picture has no start code after it
  c->ParseHeader = Mpeg4_ParseHeaders;
  c->DecodeI = Mpeg4_DecodeI;
  c->DecodeP = Mpeg4_DecodeP;
  c->DecodeB = Mpeg4_DecodeB;
  c->DecodeInterBlock = Mpeg4_DecodeInterBlock;
  return ERR_NONE;
}

}  // namespace

// Two class blocks, each closed by MetaEnd with its parent: the abstract base under the IDCT
// codec, then the concrete decoder under that base with the content types it takes.
const MetaEntry g_Mpeg4Classes[] = {
    MetaClass(MPEG4_BASE_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<Mpeg4Codec>(),
    MetaCreate<Mpeg4_Create>(),
    MetaEnd(IDCT_CODEC_CLASS, true),

    MetaClass(MPEG4_ASP_CLASS),
    MetaSize<Mpeg4Codec>(),
    MetaText(CTEXT_NAME, u"QiroASP"),
    MetaText(CTEXT_CONTENT_TYPES,
             u"vcodec/divx,vcodec/dx50,vcodec/xvid,vcodec/mrs2,vcodec/3iv2,vcodec/mp4s,vcodec/pm4v,vcodec/blz0,"
             u"vcodec/ump4,vcodec/m4s2,vcodec/mp4v,vcodec/fmp4,vcodec/em4a,vcodec/sedg"),
    MetaCreate<CreateAsp>(),
    MetaEnd(MPEG4_BASE_CLASS),
};
