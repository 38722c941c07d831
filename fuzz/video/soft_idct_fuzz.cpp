// The software IDCT engine driven by hostile member-call sequences: a small
// engine of a fuzzed size, chroma class, scale and mode, then frame starts
// with any indices, macroblock starts at any position, skipped copies,
// motion with any vectors (half- and quarter-sample), intra and inter
// blocks with any coefficients and lengths, global motion with any warp
// parameters, presentation, and scale, rounding, mode and buffer changes
// in between. Nothing may be read or written outside the engine's buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/graph/flow.h"
#include "framework/context/app_hooks.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "video/idct/soft_idct.h"

namespace {

// A cursor over the fuzzer's bytes. Every value is drawn through Byte(), so the same input replays
// the same sequence, and reading past the end gives zeros instead of failing.
struct Input {
  const uint8_t* Data;
  size_t Size;
  uint8_t Byte() {
    if (!Size) return 0;
    --Size;
    return *Data++;
  }
  // Uses one byte, so the range can span at most 256 values and hi must not be below lo. For
  // Int(-2, 12) a byte of 20 gives -2 + 20 % 15 = 3; exhausted input gives lo.
  int Int(int lo, int hi) { return lo + Byte() % (hi - lo + 1); }
  int16_t Short() {
    // Read in its own statement because the operands of | have no fixed evaluation order; the low
    // byte must come first.
    const uint8_t lo = Byte();
    return static_cast<int16_t>(lo | Byte() << 8);
  }
  int32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
    return static_cast<int32_t>(v);
  }
};

Context* TheContext() {
  // Built on the first call and kept for the whole process, so later runs skip class registration
  // and only the node is new.
  static Context* context = [] {
    Context* c = Context_Create(nullptr, App_SetIdentity);
    for (const MetaEntry* block : {g_FlowClasses, g_IdctClass, g_SoftIdctClass, g_SoftIdctAspClass})
      Class_Register(c, block, nullptr);
    return c;
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  Node* node = Node_Create(TheContext(), SOFT_IDCT_ASP_CLASS);
  if (!node) return 0;
  // The cast relies on the node sitting at the very start of SoftIdct.
  auto* e = reinterpret_cast<SoftIdct*>(node);
  Idct* idct = &e->Base;
  static constexpr uint32_t kClasses[] = {PF_YUV420, PF_YUV422, PF_YUV444};
  (void)Node_SetInt(node, IDCT_SHIFT, in.Int(0, 2));
  (void)Node_SetInt(node, IDCT_MODE, in.Int(0, 7));
  // Drawn independently of the format size below, so the picture may be larger than the buffers
  // (90 against 80 wide), and either may be zero.
  const int w = in.Int(0, 80), h = in.Int(0, 64);
  (void)Node_SetInt(node, IDCT_BUF_WIDTH, w);
  (void)Node_SetInt(node, IDCT_BUF_HEIGHT, h);
  VideoFormat f{};
  f.Width = in.Int(0, 90);
  f.Height = in.Int(0, 70);
  f.Pixel.Flags = kClasses[in.Int(0, 2)];
  (void)Node_Set(node, IDCT_FORMAT, &f, sizeof(f));
  (void)Node_SetInt(node, IDCT_BUF_COUNT, in.Int(1, 4));
  e->SlowVid = in.Byte() & 1;
  e->IdctSwap = 1;

  PackedMv fwd[6], bwd[6];
  alignas(16) int16_t coeffs[128];
  // The cap bounds the time of one run. An operation that starts on the last bytes still
  // completes, with zeros for its remaining arguments.
  for (int ops = 0; ops < 400 && in.Size; ++ops) {
    switch (in.Int(0, 11)) {
      case 0: {
        const int n = in.Int(-2, 40), d = in.Int(-1, 5), fi = in.Int(-2, 5), bi = in.Int(-2, 5), s = in.Int(-1, 5);
        (void)idct->M.FrameStart(idct, n, nullptr, d, fi, bi, s, 0);
        break;
      }
      case 1: idct->M.MbStart(idct, in.Int(-2, 12), in.Int(-2, 10)); break;
      case 2: idct->M.MbCopy(idct, in.Int(-2, 12), in.Int(-2, 10), in.Byte() & 1); break;
      case 3:
      case 4: {
        // 0 passes only forward vectors, 1 only backward, 2 both; the two pointers are never both
        // null.
        const int which = in.Byte() % 3;
        for (PackedMv& v : fwd) v = in.Word();
        for (PackedMv& v : bwd) v = in.Word();
        (in.Byte() & 1 ? idct->M.MbMotion4 : idct->M.MbMotion)(idct, which != 1 ? fwd : nullptr,
                                                               which != 0 ? bwd : nullptr);
        break;
      }
      case 5:
      case 6: {
        std::memset(coeffs, 0, sizeof(coeffs));
        const int count = in.Int(0, 8);
        // Positions may repeat, in which case the later value wins, so count is only an upper
        // limit on the nonzero coefficients.
        for (int i = 0; i < count; ++i) coeffs[in.Int(0, 63)] = in.Short();
        // Independent of where the coefficients were placed, and it can exceed the 64 positions
        // filled above.
        const int length = in.Int(0, 70);
        if (in.Byte() & 1)
          idct->M.IntraBlock(idct, coeffs, length, in.Int(0, 2));
        else
          idct->M.InterBlock(idct, coeffs, length);
        break;
      }
      case 7: {
        GmcParams g{in.Int(0, 3), in.Int(-1, 5), in.Word(), in.Word(), in.Word(), in.Word(),
                    in.Word(), in.Word(), in.Word(), in.Word()};
        idct->M.SetupGmc(idct, &g);
        break;
      }
      case 8: {
        const int x = in.Int(-2, 12), y = in.Int(-2, 10);
        // Starts the macroblock at the same position that MbGmc then receives.
        idct->M.MbStart(idct, x, y);
        idct->M.MbGmc(idct, x, y);
        for (int b = in.Int(0, 8); b > 0; --b) idct->M.InterBlockMc(idct, coeffs, in.Int(0, 2));
        break;
      }
      case 9: {
        // Drawn before the branch, so these two bytes are consumed even when GetFrame is chosen.
        const FlowState state{in.Int(0, 2), in.Int(-3, 100)};
        const Packet* packet = nullptr;
        const PacketFormat* format = nullptr;
        if (in.Byte() & 1)
          (void)idct->M.Send(idct, in.Int(-1, 100), &state);
        else
          (void)idct->M.GetFrame(idct, &packet, &format, 0);
        break;
      }
      case 10: {
        static constexpr uint32_t kIds[] = {IDCT_SHIFT, IDCT_ROUNDING, IDCT_MODE, IDCT_BUF_COUNT, IDCT_SHOW, IDCT_ASPECT};
        (void)Node_SetInt(node, kIds[in.Int(0, 5)], in.Int(-1, 6));
        break;
      }
      default: {
        // Starts from the current output format and swaps width and height together with the
        // direction bit, keeping them consistent. Since the bit is toggled, an accepted change is
        // undone by the next one.
        PacketFormat turned = e->Out;
        turned.Video.Direction ^= DIR_SWAPXY;
        const int32_t t = turned.Video.Width;
        turned.Video.Width = turned.Video.Height;
        turned.Video.Height = t;
        (void)Node_Set(node, IDCT_OUTPUT | PARAM_PIN_FORMAT, &turned, sizeof(turned));
        break;
      }
    }
  }
  // Reached after whichever operation came last, so teardown is also exercised with a frame still
  // in progress.
  Node_Release(node);
  return 0;
}
