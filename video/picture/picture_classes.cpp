// Class blocks of the picture decoders and of the picture file classes.
#include "engine/blit/picture_copy.h"
#include "engine/readers/raw_format.h"
#include "video/jpeg/jpeg_decoder.h"
#include "video/picture/picture.h"

namespace {

// Ties each decoder to the framework through a create function, which installs its callbacks, and
// a class block, which names its size, content types, create, delete and resend handlers.
// FLOW_RESEND goes to a shared handler, and the format callbacks go to the decoder's own
// functions. FreePicture and Picture_Resend take a PictureDecoder, which works for PNG, TIFF and
// BMP because each of those structs begins with one. The file classes connect to the decoders only
// through the class id in RAW_FORMAT_CODEC.
void FreePicture(PictureDecoder* d) { Buffer_Free(&d->Picture); }

// Only sets callbacks and allocates nothing, so it cannot fail; the picture's memory is reserved
// in StartData, once the layout is known.
ErrorCode PngCreate(PngDecoder* d) {
  d->Base.Base.UpdateInput = Png_UpdateInput;
  d->Base.Base.Flush = Picture_Flush;
  d->Base.Base.Process = Png_Process;
  return ERR_NONE;
}

ErrorCode TiffCreate(TiffDecoder* d) {
  d->Base.Base.UpdateInput = Tiff_UpdateInput;
  d->Base.Base.Flush = Picture_Flush;
  d->Base.Base.Process = Tiff_Process;
  return ERR_NONE;
}

ErrorCode BmpCreate(BmpDecoder* d) {
  d->Base.Base.UpdateInput = Bmp_UpdateInput;
  d->Base.Base.Flush = Picture_Flush;
  d->Base.Base.Process = Bmp_Process;
  return ERR_NONE;
}

// Installs no Flush. Picture_Flush would not fit here: it casts to PictureDecoder, and a
// FrameDecoder holds Planes where that struct has its ByteBuffer.
ErrorCode RleCreate(FrameDecoder* d) {
  d->Base.UpdateInput = Rle_UpdateInput;
  d->Base.Process = Rle_Process;
  return ERR_NONE;
}

// Uses the same struct as RLE, so FreeFrame and Frame_Resend serve both classes and only the two
// callbacks differ.
ErrorCode CramCreate(FrameDecoder* d) {
  d->Base.UpdateInput = Cram_UpdateInput;
  d->Base.Process = Cram_Process;
  return ERR_NONE;
}

// The codec base's destructor has already run UpdateInput without input.
void FreeFrame(FrameDecoder* d) { VOut_FreePlanes(d->Frame); }

}  // namespace

// Blocks run back to back in one array: each MetaEnd passes true except the last one's, so keep
// that pattern when adding or moving a block.
const MetaEntry g_PictureDecoderClasses[] = {
    MetaClass(PNG_DECODER_CLASS),
    MetaSize<PngDecoder>(),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/png"),
    MetaCreate<PngCreate>(),
    MetaDelete<FreePicture>(),
    MetaEvent<Picture_Resend>(FLOW_RESEND),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(TIFF_DECODER_CLASS),
    MetaSize<TiffDecoder>(),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/tiff"),
    MetaCreate<TiffCreate>(),
    MetaDelete<FreePicture>(),
    MetaEvent<Picture_Resend>(FLOW_RESEND),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(BMP_DECODER_CLASS),
    MetaSize<BmpDecoder>(),
    MetaText(CTEXT_NAME, u"BMP"),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/bmp"),
    MetaCreate<BmpCreate>(),
    MetaDelete<FreePicture>(),
    MetaEvent<Picture_Resend>(FLOW_RESEND),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(RLE_DECODER_CLASS),
    MetaSize<FrameDecoder>(),
    MetaText(CTEXT_NAME, u"RLE"),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/rle8"),
    MetaCreate<RleCreate>(),
    MetaDelete<FreeFrame>(),
    MetaEvent<Frame_Resend>(FLOW_RESEND),
    MetaEnd(CODEC_CLASS, true),

    MetaClass(CRAM_DECODER_CLASS),
    MetaSize<FrameDecoder>(),
    MetaText(CTEXT_CONTENT_TYPES, u"vcodec/cram,vcodec/wham,vcodec/msvc"),
    MetaCreate<CramCreate>(),
    MetaDelete<FreeFrame>(),
    MetaEvent<Frame_Resend>(FLOW_RESEND),
    MetaEnd(CODEC_CLASS),
};

// Still pictures: RAWI reads the whole file; each class names its decoder.
const MetaEntry g_PictureFileClasses[] = {
    MetaClass(PNG_FILE_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"image/png"),
    MetaText(CTEXT_EXTENSIONS, u"png:I"),
    MetaText(CTEXT_PROBE, u"and(eq(be32,0x89504E47),eq(be32(4),0x0D0A1A0A))=200"),
    MetaConst(RAW_FORMAT_CODEC, PNG_DECODER_CLASS),
    MetaEnd(RAW_IMAGE_CLASS, true),

    MetaClass(JPEG_FILE_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"image/jpeg"),
    MetaText(CTEXT_EXTENSIONS, u"jpg:I;jpeg:I"),
    MetaText(CTEXT_PROBE, u"eq(mask(be32,~0xFF),0xFFD8FF00)"),
    MetaConst(RAW_FORMAT_CODEC, JPEG_DECODER_CLASS),
    MetaEnd(RAW_IMAGE_CLASS, true),

    MetaClass(TIFF_FILE_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"image/tiff"),
    MetaText(CTEXT_EXTENSIONS, u"tif:I;tiff:I"),
    MetaConst(RAW_FORMAT_CODEC, TIFF_DECODER_CLASS),
    MetaEnd(RAW_IMAGE_CLASS, true),

    MetaClass(BMP_FILE_CLASS),
    MetaText(CTEXT_CONTENT_TYPES, u"image/bmp"),
    MetaText(CTEXT_EXTENSIONS, u"bmp:I"),
    MetaText(CTEXT_PROBE, u"eq(be16,0x424D)=80"),
    MetaConst(RAW_FORMAT_CODEC, BMP_DECODER_CLASS),
    MetaEnd(RAW_IMAGE_CLASS),
};
