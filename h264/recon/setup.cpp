// Reconstruction state: per-picture and per-slice set-up of AvcRecon.
#include "h264/avc_internal.h"

void Avc_PictureSetup(AvcRecon* recon, const AvcSps* sps, AvcPicture* pic, int chromaOffset) {
  recon->WidthMbs = sps->WidthMbs;
  recon->HeightMbs = sps->HeightMbs;
  recon->Stride = sps->FramePitch;
  recon->ChromaOffset = chromaOffset;
  // Quarter-sample limits of reference positions (32-sample borders).
  recon->MaxRefX = 64 * sps->WidthMbs + 160;
  recon->MaxRefY = 64 * sps->HeightMbs + 160;
  recon->Frame = pic->FrameBase;
}

void Avc_SliceSetup(AvcRecon* recon, AvcPicture* pic, int deblockMode, int weightMode, int cabac) {
  recon->Frame = pic->FrameBase;
  recon->DeblockMode = static_cast<uint8_t>(deblockMode);
  recon->WeightMode = static_cast<uint8_t>(weightMode);
  recon->Cabac = static_cast<uint8_t>(cabac);
}
