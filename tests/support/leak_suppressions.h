// The leak checker's list of blocks that are not the program's own; each
// binary that runs under it includes this in exactly one file.
//   GLib (under GStreamer) grows its quark table by copying and keeps no
//   pointer to the old block, which readers without a lock may still hold.
//   Fontconfig keeps blocks of the configuration files it parsed, and the
//   desktop bus library (opened by the window system's start-up) a buffer,
//   for the life of the process.
#pragma once

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libfontconfig.so\nleak:libdbus-1.so\n";
}
