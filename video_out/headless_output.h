// The headless video output (class HLVO, parent VMEM), chosen from outside
// by VELMORA_VIDEO_OUT=PATH and registered only when that variable is set:
// a planar 4:2:0 memory surface at the picture's own size (no scaling,
// direction 0) whose every shown picture is written to PATH, one line
// "0, pts, pts, duration, size, md5" per picture in ffmpeg's framemd5 form
// (times in ticks, #tb 1/16384), or, when PATH ends in ".y4m", the
// pictures themselves as YUV4MPEG2. RGB and palette pictures are not drawn
// for framemd5 lines, which hash the decoder's own rows (RGB in its layout,
// palette pictures as 24-bit RGB, bottom-up pictures from their last row;
// see FrameMd5_PackRgb); a YUV4MPEG2 file gets them as the blitter converts
// them to the planar surface. A variable that names another file when a node is made
// starts that file. With `velmora --play` and the test
// audio device every picture is shown, so the file compares picture for
// picture with a reference decoder's.
//
// All nodes of the process write one file, opened (emptied) when the first
// node is made and kept open to the end (or until another file is named).
#pragma once

#include "video_out/memory_surface.h"

inline constexpr FourCC HEADLESS_VIDEO_CLASS = FOURCC("HLVO");
// Above every video output: a run that asks for it gets it.
inline constexpr int32_t HEADLESS_VIDEO_PRIORITY = 30000;

extern const MetaEntry g_HeadlessVideoClass[];

// True once a picture of the process could not be written (the run that
// asked for the pictures did not get them all).
bool HeadlessVideo_LeftPicturesUnshown();
