// The kernel table: the clip table, the portable set and the selection by
// CPU capability.
#include "h264/avc_internal.h"
#include "h264/kernels/portable.h"

#if defined(VELMORA_AVC_ARMV6)
#include "h264/arm/kernels_armv6.h"
#endif
#if defined(VELMORA_AVC_WMMX)
#include "h264/arm/kernels_wmmx.h"
#endif
#if defined(VELMORA_AVC_X86)
#include "h264/x86/kernels_x86.h"
#endif

namespace {

constexpr AvcClipStorage MakeClipTable() {
  AvcClipStorage t{};
  for (int i = 0; i < 1792; ++i) {
    const int v = i - 768;
    t.Bytes[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return t;
}

}  // namespace

alignas(64) extern constexpr AvcClipStorage kAvcClipStorage = MakeClipTable();

void Avc_PortableKernels(AvcKernels* k) {
  avckernels::FillIntraKernels(k);
  avckernels::FillMcKernels(k);
  avckernels::FillResidualKernels(k);
  avckernels::FillDeblockKernels(k);
}

void Avc_SelectDsp(AvcRecon* recon, uint32_t cpuCaps) {
  Avc_PortableKernels(&recon->Kernels);
  recon->CoeffLayout = AVC_LAYOUT_ROW_MAJOR;
  recon->Layout8x8 = 0;
  // The ARMv6 and Wireless MMX sets replace motion compensation and the
  // 4x4 residual kernels (Wireless MMX last, so it wins when both bits are
  // set); builds without them keep the portable kernels and the row-major
  // layout.
#if defined(VELMORA_AVC_ARMV6)
  if (cpuCaps & CPU_ARMV6) Avc_ArmV6Kernels(&recon->Kernels);
#endif
#if defined(VELMORA_AVC_WMMX)
  if (cpuCaps & CPU_WMMX) {
    Avc_WmmxKernels(&recon->Kernels);
    recon->CoeffLayout = AVC_LAYOUT_COLUMN_MAJOR;
  }
#endif
  // The x86-64 sets, each over the one before.
#if defined(VELMORA_AVC_X86)
  if (cpuCaps & CPU_SSE2) {
    Avc_Sse2Kernels(&recon->Kernels);
    if (cpuCaps & CPU_SSSE3) {
      Avc_Ssse3Kernels(&recon->Kernels);
      if (cpuCaps & CPU_AVX2) Avc_Avx2Kernels(&recon->Kernels);
    }
  }
#endif
  (void)cpuCaps;
  recon->Current = &recon->Buffers[0];
  recon->Other = &recon->Buffers[1];
}
