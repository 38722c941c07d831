// Servers that listen on a port: TcpServer (TCPS, abstract) owns a
// listening stream and an accept thread and hands every accepted
// connection to a ServerSession (TCSS, abstract) run by a thread of its
// own; UdpServer (UDPS) listens for datagrams and joins a multicast group.
// A concrete server derives from TCPS or UDPS and names its session class
// and session thread procedure in its constructor; the session procedure
// gets the session node and releases it when it is done.
//
// Enabled starts and stops the server; changing Port while enabled restarts
// it. Stop wakes the accept thread and every session by shutting their
// sockets down, then joins the threads (5 s each, then they are left
// running detached).
#pragma once

#include <cstdint>
#include <type_traits>

#include "framework/runtime/array.h"
#include "framework/runtime/thread.h"
#include "framework/stream/stream.h"

inline constexpr FourCC TCPS_CLASS = FOURCC("TCPS");
inline constexpr FourCC UDPS_CLASS = FOURCC("UDPS");
inline constexpr FourCC TCSS_CLASS = FOURCC("TCSS");

// TCPS parameters (texts: group TCPS).
inline constexpr uint32_t SERVER_ENABLED = 0x100;  // bool, saved
inline constexpr uint32_t SERVER_PORT = 0x101;     // int 1024..65535, saved
// UDPS parameters: the multicast group and the address of the interface it
// is joined on (empty: the host chooses by its routes).
inline constexpr uint32_t SERVER_GROUP = 0x110;
inline constexpr uint32_t SERVER_INTERFACE = 0x111;
// Texts of group TCPS.
inline constexpr int32_t SERVER_TEXT_KEEP_UP = 0x102;
inline constexpr int32_t SERVER_TEXT_CANNOT_LISTEN = 0x103;  // "The server cannot listen on port %d"

// One accepted connection: its session node (NULL once deleted) and the
// thread that runs it (NULL once joined).
struct ServerEntry {
  Node* Session;
  Thread* Thread_;
};

struct TcpServer {
  Node Base;
  int32_t Enabled;
  int32_t Port;
  Stream* Listener;       // while running
  Array Sessions;         // ServerEntry
  Thread* AcceptThread;   // NULL when stopped
  CritSection* Lock;      // guards Sessions
  FourCC SessionClass;    // set by the concrete server
  ThreadProc SessionProc; // set by the concrete server; gets the session node
};

struct UdpServer {
  TcpServer Base;
  char16_t Group[MAXPATH];
  char16_t Interface[MAXPATH];
};

struct TcpServerVmt {
  NodeVmt Base;
  ErrorCode (*Start)(TcpServer* server);
  void (*Stop)(TcpServer* server);
};

struct ServerSession {
  Node Base;
  Stream* Connection;  // owned; released by the destructor
  TcpServer* Server;   // borrowed
};

static_assert(std::is_standard_layout_v<TcpServer> && std::is_standard_layout_v<UdpServer> &&
              std::is_standard_layout_v<ServerSession>);

inline constexpr const char16_t* UDPS_DEFAULT_GROUP = u"239.255.255.0";

// The TCPS operations (subclasses reach them through their inherited table).
ErrorCode Server_Start(TcpServer* server);
void Server_Stop(TcpServer* server);

// Class blocks: TCPS, UDPS, TCSS.
extern const MetaEntry g_ServerClasses[];
