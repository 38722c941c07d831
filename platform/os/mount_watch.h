// Storage cards on this host: file systems that the kernel mounts under
// the user's media folders (/media/<user>, /run/media/<user>) or at the
// device profile's card folders. A watcher reads the kernel's mount table
// (/proc/self/mountinfo) whenever the kernel marks it changed, and at least
// once a second, and reports each mount point that appeared or went away
// under one of its folders. The table read first is the starting state:
// what is mounted then is not reported.
//
// Reports come on the watcher's own thread.
#pragma once

#include <string>
#include <vector>

// path: the mount point in the program's form; mounted: it appeared (else
// it went away).
using PlatMountFn = void (*)(void* data, const char16_t* path, bool mounted);

struct PlatMountWatch;

// The folders a watcher of this user watches: the media folders and the
// profile's card folders (program form).
std::vector<std::u16string> PlatMountWatch_UserFolders();
// Starts watching folders (program form: a mount point strictly below
// one, or at one, counts). NULL when no thread can be started.
PlatMountWatch* PlatMountWatch_Start(const std::vector<std::u16string>& folders, PlatMountFn fn, void* data);
// Starts watching PlatMountWatch_UserFolders(), which the watcher's thread
// works out: looking up the user's name takes the starter longer than the
// rest of the start (the mount table is read before the start returns).
PlatMountWatch* PlatMountWatch_StartForUser(PlatMountFn fn, void* data);
// Stops the watcher and waits for its thread (NULL allowed); no report
// comes after it.
void PlatMountWatch_Stop(PlatMountWatch* watch);
