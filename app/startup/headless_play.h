// The headless player of `velmora --play FILE...`: plays the files, URLs
// and playlists as one list, once, without a UI, as the end-to-end checks
// of readers and codecs use it:
//   VELMORA_AUDIO_OUT=a.wav velmora --play F     (compare with ffmpeg -i F -f wav)
//   VELMORA_VIDEO_OUT=v.md5 ...                  (ffmpeg -i F -pix_fmt yuv420p -f framemd5;
//                                                 RGB pictures: the decoder's layout, e.g.
//                                                 rgb24 or bgr24; palette pictures: rgb24)
// A dummy application window makes the player attach and start its
// threads; notifications raised on the worker threads are delivered on the
// calling thread. The list plays once whatever the saved Repeat and Shuffle
// say (they are put back before they are saved). With the test audio device
// running free (VELMORA_AUDIO_OUT without VELMORA_AUDIO_PACE=realtime) the
// player hands every packet on without lateness at volume 100 without
// mute, pre-amplification or stereo mode, so nothing is dropped and the
// samples stay as decoded; on a real device the other saved settings hold.
//
// An entry that cannot be played does not stop the list: every entry that
// can play plays, and each one that cannot is reported once, named as the
// user typed it (entries of a playlist by their host path).
//
// Closing the device screen's window, or q or Escape in it, ends the run
// as SIGINT does, with what had played written all the same.
#pragma once

#include <string>
#include <vector>

struct Context;
struct Node;

struct HeadlessRun {
  // 0 when every entry played and nothing was reported; 1 when an entry
  // failed, the player reported an error or the headless video output could
  // not write a picture; 128 + the signal when SIGINT or SIGTERM ended the
  // run (what had played is written all the same).
  int ExitCode = 0;
  // For standard error, one line each, in the order they arose.
  std::vector<std::string> Messages;
};

// Plays the arguments (paths or URLs as typed) in a started Context. The
// caller installs the interrupt handlers (platform/os/interrupt.h) when
// signals are to end the run.
HeadlessRun Headless_Play(Context* context, const std::vector<std::string>& arguments);

// The URL of the item the player has open ("" when none).
std::u16string HeadlessPlay_CurrentUrl(Node* player);
