// The wait record: one wait for many non-blocking streams at once.
//
// A thread that reads several non-blocking streams (the player's input
// thread, the downloader) zero-fills a WaitRecord, sets TimeOut, asks each
// pending stream to add itself (the stream's PrepareWait operation), then
// calls the record's wait function once:
//
//   WaitRecord wait{};
//   wait.TimeOut = 0;                                  // 5 ms
//   for (Stream* s : pending) (void)Stream_Vmt(s)->PrepareWait(s, true, &wait);
//   if (wait.Wait) result = wait.Wait(&wait);          // none added: nothing to wait on
//
// The first stream that adds itself installs the wait function of its kind
// (the network sockets' one is Sock_WaitProc); a stream of a kind with
// another wait function cannot join a record already claimed
// (ERR_NOT_SUPPORTED). After the wait, Streams[0] names the first stream
// (in the order they were added) that became ready, or NULL, the other
// entries are NULL and the socket list is empty again, so the record can
// be filled anew for the next round. A record belongs to the thread that
// waits on it.
#pragma once

#include <cstdint>

#include "base/types.h"

struct Stream;
struct WaitRecord;

// Waits once on everything added. Answers 0 when something became ready,
// ERR_TIMEOUT when the time-out passed first, other codes on failure.
using WaitFn = ErrorCode (*)(WaitRecord* record);

inline constexpr int WAIT_MAX_STREAMS = 64;
inline constexpr int WAIT_MAX_SOCKETS = 64;

// Interest bits of a socket entry.
inline constexpr uint16_t WAIT_READ = 0x1;
inline constexpr uint16_t WAIT_WRITE = 0x2;

// A socket (a host descriptor, any number) and what it is waited for.
struct WaitSocket {
  int32_t Socket;
  uint16_t Events;  // WAIT_READ | WAIT_WRITE
  uint16_t Reserved;
};

struct WaitRecord {
  WaitFn Wait;      // set by the first stream that adds itself
  int32_t Highest;  // highest socket number added
  // Time-out in ticks (1/16384 s): -1 waits without limit, 0 waits 5 ms,
  // 1 does not wait, larger values wait that long.
  Tick TimeOut;
  uint32_t SocketCount;  // entries of Sockets in use
  WaitSocket Sockets[WAIT_MAX_SOCKETS];
  // The streams that added themselves, in order; after the wait only the
  // first ready one remains, in entry 0.
  Stream* Streams[WAIT_MAX_STREAMS];
};
