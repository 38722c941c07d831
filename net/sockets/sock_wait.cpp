// The sockets' part of the shared wait (framework/stream/wait_record.h): streams
// add their sockets to the record, and one poll waits for all of them.
// Sockets are kept as poll entries, so any descriptor number can be waited
// on.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "net/sockets/tcp_stream.h"

namespace {

// Ticks of the record's time-out that have a meaning of their own.
constexpr Tick kWaitShort = 0;     // waits 5 ms
constexpr Tick kWaitNot = 1;       // does not wait
constexpr int64_t kShortWaitUs = 5000;
constexpr int64_t kUsPerSecond = 1000000;

int64_t TimeOutUs(Tick ticks) {
  if (ticks < 0) return -1;
  if (ticks == kWaitShort) return kShortWaitUs;
  if (ticks == kWaitNot) return 0;
  return static_cast<int64_t>(ticks / TICKSPERSEC) * kUsPerSecond +
         static_cast<int64_t>(ticks % TICKSPERSEC) * kUsPerSecond / TICKSPERSEC;
}

}  // namespace

ErrorCode Sock_PrepareWait(Stream* stream, bool forReading, WaitRecord* record) {
  const PlatSocket socket = reinterpret_cast<TcpStream*>(stream)->Socket;
  if (!record) return ERR_INVALID_PARAM;
  if (socket == PLAT_SOCKET_NONE) return ERR_NOT_SUPPORTED;
  if (!record->Wait)
    record->Wait = Sock_WaitProc;
  else if (record->Wait != Sock_WaitProc)
    return ERR_NOT_SUPPORTED;

  record->Highest = std::max<int32_t>(record->Highest, socket);
  const uint16_t events = forReading ? WAIT_READ : WAIT_WRITE;
  const uint32_t count = std::min<uint32_t>(record->SocketCount, WAIT_MAX_SOCKETS);
  WaitSocket* entry = std::find_if(record->Sockets, record->Sockets + count,
                                   [socket](const WaitSocket& s) { return s.Socket == socket; });
  if (entry != record->Sockets + count) {
    entry->Events |= events;
  } else if (count < WAIT_MAX_SOCKETS) {
    record->Sockets[count] = WaitSocket{socket, events, 0};
    record->SocketCount = count + 1;
  }
  for (Stream*& slot : record->Streams) {
    if (!slot) {
      slot = stream;
      break;
    }
  }
  return ERR_NONE;
}

ErrorCode Sock_WaitProc(WaitRecord* record) {
  PlatPollEntry entries[WAIT_MAX_SOCKETS];
  const uint32_t count = std::min<uint32_t>(record->SocketCount, WAIT_MAX_SOCKETS);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t events = record->Sockets[i].Events;
    entries[i] = PlatPollEntry{record->Sockets[i].Socket,
                               static_cast<uint16_t>(((events & WAIT_READ) ? PLAT_POLL_READ : 0) |
                                                     ((events & WAIT_WRITE) ? PLAT_POLL_WRITE : 0)),
                               0};
  }
  const int ready = PlatSock_Poll(entries, count, TimeOutUs(record->TimeOut));

  Stream* streams[WAIT_MAX_STREAMS];
  std::memcpy(streams, record->Streams, sizeof(streams));
  std::fill(std::begin(record->Streams), std::end(record->Streams), nullptr);
  if (ready > 0) {
    for (Stream* stream : streams) {
      if (!stream) continue;
      const PlatSocket socket = Sock_Of(stream);
      const bool isReady = std::any_of(entries, entries + count, [socket](const PlatPollEntry& e) {
        return e.Socket == socket && e.Ready != 0;  // an error or a hang-up counts as ready
      });
      if (isReady) {
        record->Streams[0] = stream;
        break;
      }
    }
  }
  record->SocketCount = 0;
  if (ready < 0) return ERR_INVALID_DATA;
  return ready == 0 ? ERR_TIMEOUT : ERR_NONE;
}
