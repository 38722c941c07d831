// The built-in classes with the test video output and an IDCT engine that
// runs libavcodec's simple IDCT, ranked above the built-in engines so that
// the player takes it: the pictures of block-based decoders are then
// ffmpeg's (-idct simple) bit for bit. Only where that back end is built
// (VELMORA_TEST_AVDCT).
#pragma once

#include "framework/object/class.h"
#include "tests/app/test_video.h"
#include "devsupport/avdct_idct.h"
#include "video/idct/soft_idct.h"

namespace testsupport {

inline ErrorCode CreateAvDctIdct(SoftIdct* e) {
  AvDct_InstallKernels(&e->K);
  return ERR_NONE;
}

inline const MetaEntry kAvDctIdctClass[] = {
    MetaClass(FOURCC("TAVD")),
    MetaSize<SoftIdct>(),
    MetaPriority(1100),
    MetaCreate<CreateAvDctIdct>(),
    MetaEnd(SOFT_IDCT_CLASS),
};

inline void RegisterWithReferenceIdct(Context* context) {
  RegisterWithTestVideo(context);
  Class_Register(context, kAvDctIdctClass, nullptr);
}

}  // namespace testsupport
