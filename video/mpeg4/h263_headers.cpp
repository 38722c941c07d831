// H.263 picture headers: frame boundaries in gathered input, the baseline
// and extended picture types, the Flash picture header, the output size,
// and the class blocks of H263, HFLV and I263.
#include <algorithm>

#include "framework/object/class.h"
#include "video/mpeg4/h263.h"

namespace {

H263Decoder* AsH263(Mpeg4Codec* c) { return reinterpret_cast<H263Decoder*>(c); }

uint32_t Read(Mpeg4Codec* c, int n) { return Bits_Read(&c->Bits, n); }

// Picture sizes of the source formats 1 to 5 (0: none given).
constexpr int32_t kFormatSizes[8][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}, {0, 0}, {0, 0}};

// A picture the decoder cannot show: reported once per stream.
int Refuse(Mpeg4Codec* c) {
  (void)Mpeg4_ReportError(c, H263_ERR_UNSUPPORTED);
  c->ReportErrors = 0;
  return 0;
}

// Sets the frame geometry for a coded size (width 0: unchanged); false
// when the size is refused.
bool ApplySize(Mpeg4Codec* c, int32_t codedWidth, int32_t codedHeight) {
  if (codedWidth <= 0 || c->SizeFromInput) return true;
  int32_t width = 0, height = 0;
  H263_FitSize(c, codedWidth, codedHeight, &width, &height);
  IdctCodec& b = c->Base;
  if (Codec_SetIdctFormat(&b, PF_YUV420, width, height, codedWidth, codedHeight, b.InFormat.Video.Aspect, false) !=
      ERR_NONE) {
    c->HeaderValid = 0;
    return false;
  }
  return true;
}

// The extra-information bytes (PEI, PSUPP) and the end of a header; with
// slices, the rest of the first slice's header (its address is 0).
int FinishHeader(Mpeg4Codec* c) {
  BitReader* r = &c->Bits;
  for (;;) {
    Bits_Refill(r);
    if (!Bits_ReadBit(r) || Bits_Left(r) <= 0) break;
    Bits_Skip(r, 8);
  }
  if (AsH263(c)->Slices) (void)Bits_Read(r, 1 + H263_SliceAddressBits(c) + 1);
  c->FcodeForward = 1;
  c->HeaderValid = 1;
  return 1;
}

// The extended picture type (PLUSPTYPE) after its first bits; the size
// of the source format or of the custom format, 0 when it is kept.
int ParsePlusType(Mpeg4Codec* c, int32_t* width, int32_t* height) {
  H263Decoder* h = AsH263(c);
  const uint32_t ufep = Read(c, 3);
  bool optional = false;
  uint32_t format = 0;
  if (ufep == 1) {
    optional = true;
    format = Read(c, 3);
    // A custom picture clock only changes the time base, slices only
    // replace the group headers and advanced prediction is decoded;
    // unrestricted vectors, arithmetic coding, advanced intra coding,
    // deblocking, reference picture selection, independent segments, the
    // alternative inter VLC and modified quantisation are not.
    h->CustomClock = static_cast<uint8_t>(Read(c, 1));
    const uint32_t tools = Read(c, 5);  // vectors, arithmetic, advanced prediction, intra, deblocking
    if (tools & ~4u) return Refuse(c);
    h->Obmc = static_cast<uint8_t>(tools >> 2);
    h->Slices = static_cast<uint8_t>(Read(c, 1));
    if (Read(c, 2) != 0) return Refuse(c);
    if (Read(c, 1)) return Refuse(c);  // alternative inter VLC
    if (Read(c, 1)) return Refuse(c);  // modified quantisation
    (void)Read(c, 4);
  } else if (ufep != 0) {
    return Refuse(c);
  }
  const uint32_t type = Read(c, 3);
  c->VopType = type == 1 ? VOP_P : type == 3 ? VOP_B : VOP_I;
  (void)Read(c, 2);
  c->VopRounding = static_cast<uint8_t>(Read(c, 1));
  (void)Read(c, 4);
  if (optional && format == 6) {
    const uint32_t aspect = Read(c, 4);
    *width = static_cast<int32_t>(Read(c, 9) + 1) * 4;
    (void)Read(c, 1);
    *height = static_cast<int32_t>(Read(c, 9)) * 4;
    if (aspect == 15) (void)Read(c, 16);
  } else if (optional) {
    *width = kFormatSizes[format][0];
    *height = kFormatSizes[format][1];
  }
  if (h->CustomClock) {
    if (optional) (void)Read(c, 8);  // clock conversion code and divisor
    (void)Read(c, 2);                // extended temporal reference
  }
  if (optional && h->Slices) (void)Read(c, 2);  // slice submodes: rectangular slices and any order are not told apart
  return 1;
}

}  // namespace

namespace {

// A frame ends where the last three bytes scanned, masked, are 00 00 80
// (a byte-aligned picture start code) and begin after the read position.
bool FindStartCode(IdctCodec* codec, uint32_t mask) {
  Mpeg4Codec* c = reinterpret_cast<Mpeg4Codec*>(codec);
  const uint8_t* base = codec->Buffer + codec->ReadPos;
  const int32_t available = codec->BufferLength - codec->ReadPos;
  for (int32_t i = c->FinderScan; i < available; ++i) {
    c->FinderState = (c->FinderState << 8) | base[i];
    if ((c->FinderState & mask) == 0x80 && i >= 3) {
      c->FinderState = 0xFFFFFFFFu;
      c->FinderScan = 0;
      codec->FrameLength = i - 2;
      return true;
    }
  }
  c->FinderScan = std::max(available, 0);
  return false;
}

}  // namespace

// 00 00 then 80..83.
bool H263_FindFrame(IdctCodec* codec) { return FindStartCode(codec, 0xFFFFFCu); }


void H263_FitSize(const Mpeg4Codec* c, int32_t codedWidth, int32_t codedHeight, int32_t* width, int32_t* height) {
  const VideoFormat& in = c->Base.InFormat.Video;
  const int64_t w = in.Width > 0 ? in.Width : codedWidth;
  const int64_t h = in.Height > 0 ? in.Height : codedHeight;
  if (codedWidth < w || codedHeight < h) {
    // The largest rectangle of the input's proportions within the coded size.
    if (int64_t{codedWidth} * h >= int64_t{codedHeight} * w) {
      *width = static_cast<int32_t>(codedHeight * w / h);
      *height = codedHeight;
    } else {
      *width = codedWidth;
      *height = static_cast<int32_t>(codedWidth * h / w);
    }
  } else {
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
  }
}

int H263_ParseHeader(Mpeg4Codec* c) {
  H263Decoder* h = AsH263(c);
  BitReader* r = &c->Bits;
  Bits_ByteAlign(r);
  // The 22-bit picture start code, byte-aligned.
  for (;;) {
    Bits_Refill(r);
    if (Bits_Left(r) < 22) return 0;
    if (Bits_Peek(r, 22) == 0x20) break;
    Bits_Skip(r, 8);
  }
  Bits_Skip(r, 22);
  (void)Read(c, 8);  // temporal reference
  if (Read(c, 2) != 2) return 0;
  (void)Read(c, 3);  // split screen, document camera, freeze release
  const uint32_t format = Read(c, 3);
  int32_t width = 0, height = 0;
  if (format >= 6) {
    if (!ParsePlusType(c, &width, &height)) return 0;
  } else {
    width = kFormatSizes[format][0];
    height = kFormatSizes[format][1];
    h->CustomClock = h->Slices = 0;
    c->VopType = Read(c, 1) ? VOP_P : VOP_I;
    h->Umv = static_cast<uint8_t>(Read(c, 1));
    if (Read(c, 1)) return Refuse(c);  // arithmetic coding
    h->Obmc = static_cast<uint8_t>(Read(c, 1));  // advanced prediction
    if (Read(c, 1)) return Refuse(c);  // PB-frames
  }
  c->Quant = static_cast<int32_t>(Read(c, 5));
  if (format < 6) {
    c->VopRounding = 0;
    (void)Read(c, 1);  // CPM
  }
  if (!ApplySize(c, width, height)) return 0;
  // An engine without overlapped compensation predicts as without it; one
  // being replaced for it decodes nothing of this picture.
  if (Codec_IdctSetMode(&c->Base, IDCT_MODE_OBMC, h->Obmc != 0) == ERR_INCOMPATIBLE) return 0;
  return FinishHeader(c);
}

int H263_ParseFlvHeader(Mpeg4Codec* c) {
  H263Decoder* h = AsH263(c);
  if (Read(c, 17) != 1) return 0;
  const uint32_t version = Read(c, 5);
  if (version > 1) return 0;
  h->FlvVersion = static_cast<uint8_t>(version);
  (void)Read(c, 8);  // temporal reference
  int32_t width = 0, height = 0;
  static constexpr int32_t kSizes[8][2] = {{0, 0}, {0, 0}, {352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}, {0, 0}};
  const uint32_t code = Read(c, 3);
  if (code <= 1) {
    const int bits = code == 0 ? 8 : 16;
    width = static_cast<int32_t>(Read(c, bits));
    height = static_cast<int32_t>(Read(c, bits));
  } else {
    width = kSizes[code][0];
    height = kSizes[code][1];
  }
  c->VopType = Read(c, 2) == 0 ? VOP_I : VOP_P;
  (void)Read(c, 1);  // deblocking flag
  c->Quant = static_cast<int32_t>(Read(c, 5));
  c->VopRounding = 0;
  if (!ApplySize(c, width, height)) return 0;
  h->Umv = h->Obmc = 0;
  return FinishHeader(c);
}

int H263_RejectIntel(Mpeg4Codec* c) { return Refuse(c); }

namespace {

ErrorCode CreateH263(H263Decoder* h) {
  Mpeg4Codec* c = &h->Base;
  c->Base.M.FindFrame = H263_FindFrame;
  c->Base.EndEndsFrame = 1;  // a stream's last picture has no start code after it
  c->ParseHeader = H263_ParseHeader;
  c->DecodeI = H263_DecodeI;
  c->DecodeP = H263_DecodeP;
  c->DecodeB = nullptr;
  c->DecodeInterBlock = H263_ReadBlock;
  return ERR_NONE;
}

ErrorCode CreateFlv(H263Decoder* h) {
  // An FLV packet is one whole picture with its own time: no frames are
  // searched for in gathered bytes.
  h->Base.Base.M.FindFrame = nullptr;
  h->Base.ParseHeader = H263_ParseFlvHeader;
  return ERR_NONE;
}

ErrorCode CreateIntel(H263Decoder* h) {
  h->Base.ParseHeader = H263_RejectIntel;
  return ERR_NONE;
}

}  // namespace

const MetaEntry g_H263Classes[] = {
    MetaClass(H263_CLASS),
    MetaSize<H263Decoder>(),
    MetaText(CTEXT_NAME, u"H.263"),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/h263,vcodec/u263,vcodec/x263,vcodec/s263"),
    MetaCreate<CreateH263>(),
    MetaEnd(MPEG4_BASE_CLASS, true),

    MetaClass(H263_FLV_CLASS),
    MetaSize<H263Decoder>(),
    MetaText(CTEXT_NAME, u"FLV H.263"),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/flv1"),
    MetaCreate<CreateFlv>(),
    MetaEnd(H263_CLASS, true),

    MetaClass(H263_INTEL_CLASS),
    MetaSize<H263Decoder>(),
    MetaText(CTEXT_NAME, u"Intel H.263"),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/i263"),
    MetaCreate<CreateIntel>(),
    MetaEnd(H263_CLASS),
};
