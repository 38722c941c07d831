// The kernels a simulated graphics chip's IDCT engine reconstructs with
// (platform/sim/imageon.h): the software engine's portable transform and
// prediction kernels, so that the chip's pictures are the software
// engine's byte for byte.
#pragma once

struct SimImageonKernels;

// A table that lives as long as the program.
const SimImageonKernels* Idct_ChipKernels();
// Hands the table to the simulated chip, which reconstructs with it from
// then on.
void Idct_InstallChipKernels();
