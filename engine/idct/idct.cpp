#include "engine/idct/idct.h"

#include <cstring>

#include "engine/blit/picture_copy.h"
#include "engine/graph/pixel_format.h"

namespace {

void NoGmc(Idct*, const void*) {}

// Global motion without an engine of its own: plain motion with zero
// vectors from the forward reference.
void DefaultMbGmc(Idct* idct, int, int) {
  // Six entries, because a vector list holds four luma vectors, then U and V; the null list means
  // there is no backward direction.
  static const PackedMv kZero[6] = {};
  if (idct->M.MbMotion) idct->M.MbMotion(idct, kZero, nullptr);
}

void DefaultInterBlockMc(Idct* idct, int16_t* coefficients, int length) {
  // The member is looked up at the time of the call, so an InterBlock installed after the
  // constructor ran is found.
  if (idct->M.InterBlock) idct->M.InterBlock(idct, coefficients, length);
}

void DefaultMbObmc(Idct* idct, const PackedMv* vectors) {
  // The longer list begins with the usual six vectors, so the pointer can be passed on unchanged.
  if (idct->M.MbMotion4) idct->M.MbMotion4(idct, vectors, nullptr);
}

// The interlaced members of an engine without them do nothing.
void NoFieldDct(Idct*, int) {}
void NoMbAction(Idct*) {}
void NoFrameMotion(Idct*, const IdctMotionRecord*, const IdctMotionRecord*) {}
void NoFieldMotion(Idct*, const IdctMotionRecord*, const IdctMotionRecord*, const IdctMotionRecord*,
                   const IdctMotionRecord*) {}
void NoDualPrime(Idct*, const IdctMotionRecord*) {}

ErrorCode CreateIdct(Idct* idct) {
  idct->M.FieldDct = idct->M.SetPictureStructure = idct->M.SetSecondField = idct->M.SetFrameFlags = NoFieldDct;
  idct->M.MbBottomField = NoMbAction;
  idct->M.MbFrameMotion = NoFrameMotion;
  idct->M.MbFieldMotion = NoFieldMotion;
  idct->M.MbDualPrime = NoDualPrime;
  idct->M.MbObmc = DefaultMbObmc;
  idct->M.SetupGmc = NoGmc;
  idct->M.MbGmc = DefaultMbGmc;
  idct->M.InterBlockMc = DefaultInterBlockMc;
  return ERR_NONE;
}

bool GetInt(Node* node, uint32_t id, int32_t* out) { return Node_Get(node, id, out, sizeof(*out)) == ERR_NONE; }

// The direction that turns a picture stored in direction from into one
// stored in direction to.
int32_t DirectionBetween(int32_t from, int32_t to) {
  // Inverts PixFmt_CombineDirection by trying all eight directions. Only the low three bits of the
  // target count, and 0 is the answer when none fits.
  for (int32_t d = 0; d < 8; ++d)
    if (PixFmt_CombineDirection(d, from, 0) == (to & 7)) return d;
  return 0;
}

}  // namespace

ErrorCode Idct_CopyPicture(const void* anyNode, const VideoFormat* src, const void* const* srcPlanes, int32_t srcBright,
                           const VideoFormat* dst, void* const* dstPlanes, int32_t dstBright, int32_t scale) {
  BlitFx fx = Blit_DefaultFx();
  fx.ScaleX = fx.ScaleY = scale;
  fx.Direction = DirectionBetween(src->Direction, dst->Direction);
  // Only the difference is applied: a source at offset 16 copied to a destination at 0 gets -16.
  fx.Brightness = dstBright - srcBright;
  return VOut_CopyFrame(anyNode, src, dst, srcPlanes, dstPlanes, &fx);
}

void Idct_FreeState(IdctBufferState* state) {
  if (!state) return;
  // Goes through all the slots whatever BufCount says, so a snapshot abandoned halfway is released
  // too. The zeroing then leaves no freed pointer behind.
  for (IdctSavedBuffer& b : state->Buffer) VOut_FreePlanes(b.Data);
  std::memset(static_cast<void*>(state), 0, sizeof(*state));
}

ErrorCode Idct_SaveBuffers(Idct* idct, IdctBufferState* state) {
  // Whatever state held is overwritten, not freed, so it must not own copies on entry.
  std::memset(static_cast<void*>(state), 0, sizeof(*state));
  Node* node = &idct->Base;
  // All of these values are required. If one is missing, or the format has no pixel flags, the
  // engine keeps its buffers and the partly read state is wiped.
  if (Node_Get(node, IDCT_FORMAT, &state->Format, sizeof(state->Format)) != ERR_NONE || !state->Format.Pixel.Flags ||
      !GetInt(node, IDCT_BUF_WIDTH, &state->BufWidth) || !GetInt(node, IDCT_BUF_HEIGHT, &state->BufHeight) ||
      !GetInt(node, IDCT_BUF_COUNT, &state->BufCount) || !GetInt(node, IDCT_SHOW, &state->ShowIndex)) {
    std::memset(static_cast<void*>(state), 0, sizeof(*state));
    return ERR_INVALID_DATA;
  }
  (void)GetInt(node, IDCT_SHIFT, &state->Shift);
  (void)GetInt(node, IDCT_MODE, &state->Mode);
  // Keeps the loop inside Buffer, which has six slots. The limited count is also the one a restore
  // sets.
  if (state->BufCount > IDCT_MAX_SAVED) state->BufCount = IDCT_MAX_SAVED;
  for (int i = 0; i < state->BufCount; ++i) {
    IdctSavedBuffer& saved = state->Buffer[i];
    // Set before the read, whose failure is ignored, so that an unread number means no frame.
    saved.FrameNo = -1;
    (void)GetInt(node, IDCT_FRAME_NO + static_cast<uint32_t>(i), &saved.FrameNo);
    Planes planes{};
    VideoFormat format{};
    int32_t bright = 0;
    // A buffer that cannot be locked keeps its frame number but has no planes, and the restore
    // then skips its picture.
    if (!idct->M.LockBuffer || idct->M.LockBuffer(idct, i, planes, &bright, &format) != ERR_NONE) continue;
    saved.Format = format;
    // The copy gets a pitch computed for itself instead of the one of the engine's buffer.
    saved.Format.Pitch = 0;
    (void)PixFmt_ComputePitch(&saved.Format);
    saved.Brightness = bright;
    ErrorCode e = VOut_AllocPlanes(saved.Data, &saved.Format);
    // The same offset on both sides leaves the brightness as it is; it is stored with the copy and
    // evened out when the picture is restored.
    if (e == ERR_NONE) e = Idct_CopyPicture(idct, &format, planes, bright, &saved.Format, saved.Data, bright, ASPECT_ONE);
    // Unlocked before the error is looked at, so a failed copy does not leave the buffer locked.
    if (idct->M.UnlockBuffer) idct->M.UnlockBuffer(idct, i);
    // One failure gives up the whole snapshot. The engine's format has not been cleared yet, so
    // its buffers are not released.
    if (e != ERR_NONE) {
      Idct_FreeState(state);
      return e;
    }
  }
  (void)Node_Set(node, IDCT_FORMAT, nullptr, 0);
  return ERR_NONE;
}

// Mode, shift and size are set before the format, so the engine knows them when it arrives. The
// shown index comes last, once the pictures are back. Errors are passed over: a buffer that cannot
// be filled does not stop the others.
void Idct_RestoreBuffers(Idct* idct, IdctBufferState* state) {
  if (idct && state) {
    Node* node = &idct->Base;
    (void)Node_SetInt(node, IDCT_MODE, state->Mode);
    (void)Node_SetInt(node, IDCT_SHIFT, state->Shift);
    (void)Node_SetInt(node, IDCT_BUF_WIDTH, state->BufWidth);
    (void)Node_SetInt(node, IDCT_BUF_HEIGHT, state->BufHeight);
    (void)Node_Set(node, IDCT_FORMAT, &state->Format, sizeof(state->Format));
    (void)Node_SetInt(node, IDCT_BUF_COUNT, state->BufCount);
    for (int i = 0; i < state->BufCount && i < IDCT_MAX_SAVED; ++i) {
      IdctSavedBuffer& saved = state->Buffer[i];
      (void)Node_SetInt(node, IDCT_FRAME_NO + static_cast<uint32_t>(i), saved.FrameNo);
      // Without a saved picture the buffer gets only its frame number.
      if (!saved.Data[0] || !idct->M.LockBuffer) continue;
      Planes planes{};
      VideoFormat format{};
      int32_t bright = 0;
      if (idct->M.LockBuffer(idct, i, planes, &bright, &format) != ERR_NONE) continue;
      (void)Idct_CopyPicture(idct, &saved.Format, saved.Data, saved.Brightness, &format, planes, bright, ASPECT_ONE);
      if (idct->M.UnlockBuffer) idct->M.UnlockBuffer(idct, i);
    }
    (void)Node_SetInt(node, IDCT_SHOW, state->ShowIndex);
  }
  // Reached on every path, so the snapshot is used up even when there is no engine to write to.
  Idct_FreeState(state);
}

// Apart from the constructor, the block only declares names, types and sizes; the get and set
// handlers are left to the engine classes. The two binary parameters take their sizes from the
// structs they carry.
const MetaEntry g_IdctClass[] = {
    MetaClass(IDCT_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<Idct>(),
    MetaCreate<CreateIdct>(),
    MetaName(IDCT_ROUNDING, u"Rounding"),
    MetaType(IDCT_ROUNDING, TYPE_BOOL),
    MetaName(IDCT_FORMAT, u"Format"),
    MetaType(IDCT_FORMAT, TYPE_BINARY),
    MetaStringSize(IDCT_FORMAT, sizeof(VideoFormat)),
    MetaName(IDCT_OUTPUT, u"Output"),
    MetaType(IDCT_OUTPUT, TYPE_PIN | TFLAG_OUTPUT),
    MetaName(IDCT_BUF_COUNT, u"BufCount"),
    MetaType(IDCT_BUF_COUNT, TYPE_INT),
    MetaType(IDCT_SHOW, TYPE_INT),
    MetaName(IDCT_BUF_WIDTH, u"BufWidth"),
    MetaType(IDCT_BUF_WIDTH, TYPE_INT),
    MetaName(IDCT_BUF_HEIGHT, u"BufHeight"),
    MetaType(IDCT_BUF_HEIGHT, TYPE_INT),
    MetaType(IDCT_STATE, TYPE_BINARY | TFLAG_VOLATILE),
    MetaStringSize(IDCT_STATE, sizeof(IdctBufferState)),
    MetaName(IDCT_SHIFT, u"Shift"),
    MetaType(IDCT_SHIFT, TYPE_INT),
    MetaName(IDCT_MODE, u"Mode"),
    MetaType(IDCT_MODE, TYPE_INT),
    MetaType(IDCT_ASPECT, TYPE_INT),
    MetaEnd(FLOW_CLASS),
};
