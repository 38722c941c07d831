// The developer switch `velmora --play FILE...`: plays the files as one
// list to its end without a UI, as the end-to-end checks of readers and
// codecs use it:
//   VELMORA_AUDIO_OUT=a.wav velmora --play F     (compare with ffmpeg -i F -f wav)
//   VELMORA_VIDEO_OUT=v.md5 ...                  (ffmpeg -i F -pix_fmt yuv420p -f framemd5;
//                                                 RGB pictures: the decoder's layout, e.g.
//                                                 rgb24 or bgr24; palette pictures: rgb24)
// A dummy application window makes the player attach and start its
// threads; notifications raised on the worker threads are delivered on the
// calling thread. With the test audio device running free (VELMORA_AUDIO_OUT
// without VELMORA_AUDIO_PACE=realtime) the player hands every packet on
// without lateness, the list plays once at volume 100 without mute,
// pre-amplification or stereo mode, so nothing is dropped and the samples
// stay as decoded; on a real device the saved settings hold (a list set to
// repeat plays again). It stays until the application exists.
#pragma once

#include <string>
#include <vector>

struct Context;

// Plays urls (program paths or URLs) in a started Context. Answers 0 when
// every item played and nothing was reported, else 1 after printing the
// player's error texts on standard error; 1 also when the headless video
// output could not write a picture it was given.
int Headless_Play(Context* context, const std::vector<std::u16string>& urls);
