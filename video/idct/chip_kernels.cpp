/*
 * Copies the portable transform, put and average kernels into a static table on the first call;
 * installing passes on a pointer to that same table.
 */
#include "video/idct/chip_kernels.h"

#include "platform/sim/imageon.h"
#include "video/idct/kernels.h"

const SimImageonKernels* Idct_ChipKernels() {
  static const SimImageonKernels table = [] {
    IdctKernels k{};
    Idct_PortableKernels(&k);
    SimImageonKernels t{};
    t.Transform = k.Full8;
    for (int i = 0; i < 8; ++i) t.Put[i] = k.Put[i];
    for (int i = 0; i < 4; ++i) t.Avg[i] = k.Avg[i];
    return t;
  }();
  return &table;
}

void Idct_InstallChipKernels() { SimImageon_SetKernels(Idct_ChipKernels()); }
