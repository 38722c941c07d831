// One player per user, and the hand-over of a command line between its
// processes.
//
// Both live in the runtime folder of the product: <XDG_RUNTIME_DIR>/<product>
// (else <data folder>/run), a folder of mode 0700 that must belong to the
// user; one that belongs to anybody else, or is a link, is refused.
//
// - The instance lock is an flock on "<name>.lock" in that folder: the
//   kernel drops it with the process, so a crash never leaves it held.
// - The window directory holds one Unix socket per published (class,
//   title) in its subfolder "windows". A process of the same user finds a
//   window of another process by its class and sends it frames; both ends
//   check the peer's uid (SO_PEERCRED) and refuse any other user.
//
// Only two frames cross: bring-to-front, and a copy of data (the system's
// WM_COPYDATA: a number, a size and the bytes), answered after the
// receiving window has handled it. Nothing that holds a pointer crosses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/types.h"

struct PlatWindow;

// --- the instance lock --------------------------------------------------------------

enum class PlatLockState : uint8_t { Held, Busy, Failed };

// Takes the lock "<name>.lock" of the product's runtime folder without
// waiting. Held: *out is the lock (PlatInstance_Unlock gives it back);
// Busy: another process holds it; Failed: the folder or the file cannot
// be made or is refused.
PlatLockState PlatInstance_Lock(const char16_t* product, const char16_t* name, int* out);
void PlatInstance_Unlock(int lock);

// The runtime folder of the product as a host path, made (0700) when
// missing; false when it cannot be made or is not the user's own.
bool PlatInstance_Folder(const char16_t* product, std::vector<char>* out);

// --- frames ---------------------------------------------------------------------------

inline constexpr uint8_t PLATHANDOVER_FRONT = 1;     // bring the window to the front
inline constexpr uint8_t PLATHANDOVER_COPYDATA = 2;  // {u64 number, u32 size, size bytes}
// The largest copy a receiver takes.
inline constexpr uint32_t PLATHANDOVER_MAX_DATA = 256 * 1024;

// What WM_COPYDATA's lParam points to.
struct PlatCopyData {
  uint64_t Data;       // the sender's number
  uint32_t Size;       // bytes at Bytes
  const void* Bytes;
};

struct PlatHandoverFrame {
  uint8_t Kind;
  PlatCopyData Copy;  // PLATHANDOVER_COPYDATA: Bytes points into the input
};

// Reads one frame at the start of in (little-endian numbers). Answers the
// bytes it takes; 0 when the frame is not complete yet; PLATHANDOVER_BAD for
// an unknown kind or a copy larger than PLATHANDOVER_MAX_DATA.
inline constexpr size_t PLATHANDOVER_BAD = static_cast<size_t>(-1);
size_t PlatHandover_Decode(const uint8_t* in, size_t size, PlatHandoverFrame* out);
// Appends a frame to out (a copy of at most PLATHANDOVER_MAX_DATA bytes).
bool PlatHandover_Encode(const PlatHandoverFrame& frame, std::vector<uint8_t>* out);

// Whether the process at the other end of a connected Unix socket runs as
// the user of this one.
bool PlatHandover_PeerIsUser(int socket);
// The check itself: the peer's uid against the user's.
bool PlatHandover_UidMatches(uint32_t peerUid);

// Serves one connection as the window directory's listener does: reads
// frames; bring-to-front posts frontMessage (0, 0) to the window, a copy
// is sent as WM_COPYDATA (wParam = the window, lParam = a PlatCopyData)
// and its answer written back as u32. Stops at the end of the input, a
// bad frame or when the peer's 5 s for its frames are up (the window's
// handling not counted). Runs on any thread but the window's.
void PlatHandover_Serve(int connection, PlatWindow* window, uint32_t frontMessage);

// --- the window directory ----------------------------------------------------------------

// Publishes a top-level window under (class, title) for the product's
// other processes until it is withdrawn; a listener thread serves it, every
// connected peer at once and each within its own deadline.
// False when the folder or the socket cannot be made.
bool PlatWinDir_Publish(const char16_t* product, PlatWindow* window, const char16_t* className,
                        const char16_t* title, uint32_t frontMessage);
// Withdraws a published window (nothing for one that is not). UI thread:
// copies waiting for the window are handled before it returns. Called while
// the window handles a copy (a command line that closes it), it returns
// without waiting for that copy's end; the listener then ends by itself.
void PlatWinDir_Withdraw(PlatWindow* window);

enum class PlatForward : uint8_t { Delivered, NotFound, Failed };
// Finds a window of the class (any title) published by another process of
// the user, asks it to come to the front and, when copy is given, hands it
// the copy and waits (up to timeoutMs) for its answer (*answer; 0 when
// none came). NotFound when no published window answers.
PlatForward PlatWinDir_Forward(const char16_t* product, const char16_t* className, const PlatCopyData* copy,
                               uint32_t* answer, int timeoutMs);
