/*
 * Runs TCP and UDP servers that are switched by their Enabled and Port settings. Starting opens a
 * listener and an accept thread, which wraps each accepted connection in a session object; TCP
 * sessions get a thread of their own, datagram sessions run on the accept thread. The session list
 * is shared by the accept thread, ending sessions and Stop, and is guarded by the server's lock.
 * Stop ends the accept thread first, so no session can be added while the rest are shut down and
 * joined. It must not be called from one of these threads, since it waits for them.
 */
#include "net/sockets/server.h"

#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/error.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"
#include "net/sockets/tcp_stream.h"
#include "platform/os/net.h"

namespace {

// The array functions count in bytes, so this is room for four entries at a time.
constexpr size_t kEntryGrowth = 4 * sizeof(ServerEntry);
constexpr int32_t kPortMin = 1024;
constexpr int32_t kPortMax = 65535;

// Start and Stop are called through the object's own method table, so a derived class that
// replaces them is respected.
const TcpServerVmt* VmtOf(TcpServer* s) { return reinterpret_cast<const TcpServerVmt*>(s->Base.Vmt); }

// The pointer holds until the array grows or is freed; callers use it under the lock.
ServerEntry* Entries(TcpServer* s) { return Array_Data<ServerEntry>(&s->Sessions); }
size_t EntryCount(TcpServer* s) { return Array_Count<ServerEntry>(&s->Sessions); }

// Deletion listener of a session: its entry forgets it; the thread is
// joined later by the accept thread or by Stop.
int Server_RemoveSession(void* data) {
  // Runs on whichever thread deletes the session, so that thread must not already hold the lock.
  auto* session = static_cast<ServerSession*>(data);
  TcpServer* s = session->Server;
  if (!s) return 0;
  LockGuard guard(s->Lock);
  ServerEntry* entries = Entries(s);
  // A datagram session was never given an entry, so for it the loop changes nothing.
  for (size_t i = 0, n = EntryCount(s); i < n; ++i)
    if (entries[i].Session == &session->Base) entries[i].Session = nullptr;
  return 0;
}

// Under the lock: a free entry for a new session (the last ended one, or a
// new one at the end), the threads of ended sessions moved to joinable.
ServerEntry* TakeEntry(TcpServer* s, std::vector<Thread*>* joinable) {
  // With entries live, ended, ended, both ended threads go to joinable and the third entry is
  // reused; the second stays free for a later session.
  ServerEntry* reuse = nullptr;
  ServerEntry* entries = Entries(s);
  for (size_t i = 0, n = EntryCount(s); i < n; ++i) {
    if (entries[i].Session) continue;
    if (entries[i].Thread_) joinable->push_back(entries[i].Thread_);
    // Cleared so that neither a later call nor Server_Stop joins the same thread twice.
    entries[i].Thread_ = nullptr;
    reuse = &entries[i];
  }
  if (reuse) return reuse;
  const ServerEntry empty{};
  if (!Array_Append(&s->Sessions, &empty, sizeof(empty), kEntryGrowth)) return nullptr;
  // The data pointer is fetched again because appending may have moved the array.
  return &Entries(s)[EntryCount(s) - 1];
}

// Starts the session on a thread of its own. A datagram server runs its
// sessions one after another on the accept thread: the datagram a session
// was accepted for stays queued until the session reads it, so a second
// accept would meet the same datagram again.
void RunSession(TcpServer* s, Node* session, bool datagram) {
  // The session procedure takes over the session: nothing here releases it once the procedure has
  // run or its thread has started.
  if (datagram) {
    s->SessionProc(session);
    return;
  }
  std::vector<Thread*> joinable;
  bool started = false;
  {
    // The thread is created under the lock, so a session that ends at once waits in
    // Server_RemoveSession until its entry is complete.
    LockGuard guard(s->Lock);
    if (ServerEntry* entry = TakeEntry(s, &joinable)) {
      entry->Session = session;
      entry->Thread_ = Thread_Create(s->SessionProc, session);
      started = entry->Thread_ != nullptr;
      if (!started) entry->Session = nullptr;
    }
  }
  // Joining comes after the lock is given up, so other sessions can leave their entries meanwhile.
  for (Thread* t : joinable) (void)Thread_Join(t, nullptr);
  // Also outside the lock, because deleting the session runs Server_RemoveSession, which takes it.
  if (!started) Node_Release(session);
}

int AcceptThread(void* param) {
  auto* s = static_cast<TcpServer*>(param);
  Node* listener = &s->Listener->Base;
  const bool datagram = Node_IsA(&s->Base, UDPS_CLASS);
  for (;;) {
    Node* connection = nullptr;
    // A failed accept ends the loop; Server_Stop brings this about by shutting the listening
    // socket down.
    if (Node_Get(listener, STREAM_ACCEPT, &connection, sizeof(connection)) != ERR_NONE || !connection) break;
    Node* session = s->SessionClass && s->SessionProc ? Node_Create(s, s->SessionClass) : nullptr;
    // Without a session class or procedure, or with a class not derived from TCSS, the connection
    // is dropped and accepting goes on. The type check must precede the cast below.
    if (!session || !Node_IsA(session, TCSS_CLASS)) {
      Node_Release(session);
      Node_Release(connection);
      continue;
    }
    // From here the session owns the connection. Both fields are set before the session runs,
    // since its deletion reads them.
    auto* ss = reinterpret_cast<ServerSession*>(session);
    ss->Connection = reinterpret_cast<Stream*>(connection);
    ss->Server = s;
    Node_AddListener(session, PARAM_DELETED, Server_RemoveSession, ss);
    RunSession(s, session, datagram);
  }
  return 0;
}

// The interface comes first and the group second; the size passed is that of the two pointers. The
// result is ignored, so the server keeps listening when the join fails.
void JoinGroup(UdpServer* u) {
  char16_t interfaceText[MAXPATH], groupText[MAXPATH];
  Fmt_Print(interfaceText, MAXPATH, u"udp://%s", static_cast<const char16_t*>(u->Interface));
  Fmt_Print(groupText, MAXPATH, u"udp://%s", static_cast<const char16_t*>(u->Group));
  const char16_t* texts[2] = {interfaceText, groupText};
  (void)Node_Set(&u->Base.Listener->Base, STREAM_MULTICAST_JOIN, texts, sizeof(texts));
}

ErrorCode Server_OnEnabled(TcpServer* s) {
  if (s->Enabled) return VmtOf(s)->Start(s);
  VmtOf(s)->Stop(s);
  return ERR_NONE;
}

// A disabled server just keeps the new port for its next start. An enabled one must be stopped
// first, because Server_Start returns at once while an accept thread exists.
ErrorCode Server_OnPort(TcpServer* s) {
  if (!s->Enabled) return ERR_NONE;
  VmtOf(s)->Stop(s);
  return VmtOf(s)->Start(s);
}

ErrorCode Server_Create(TcpServer* s) {
  Array_InitOn(&s->Sessions, nullptr);
  s->Lock = Lock_Create();
  return s->Lock ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

// Stop must come before the lock is destroyed: sessions that are ending still take it.
void Server_Delete(TcpServer* s) {
  VmtOf(s)->Stop(s);
  Lock_Destroy(s->Lock);
  s->Lock = nullptr;
}

ErrorCode UdpServer_Create(UdpServer* u) {
  Wcs_Copy(u->Group, MAXPATH, UDPS_DEFAULT_GROUP);
  return ERR_NONE;
}

void Session_Delete(ServerSession* ss) {
  Stream_Close(ss->Connection);
  ss->Connection = nullptr;
}

}  // namespace

ErrorCode Server_Start(TcpServer* s) {
  if (s->AcceptThread) return ERR_NONE;
  const bool datagram = Node_IsA(&s->Base, UDPS_CLASS);
  char16_t url[MAXPATH];
  Fmt_Print(url, MAXPATH, datagram ? u"udpserver://@0.0.0.0:%d" : u"tcpserver://@0.0.0.0:%d", s->Port);
  Stream* listener = Stream_Create(s, url, SFLAG_SILENT);
  ErrorCode e = listener ? Stream_Vmt(listener)->Open(listener, url, SFLAG_BLOCKING_SOCKET | SFLAG_SILENT)
                         : ERR_NOT_SUPPORTED;
  // Listener must be set before the thread is created, as AcceptThread reads it right away.
  if (e == ERR_NONE) {
    s->Listener = listener;
    if (datagram) JoinGroup(reinterpret_cast<UdpServer*>(s));
    s->AcceptThread = Thread_Create(AcceptThread, s);
    if (!s->AcceptThread) e = ERR_OUT_OF_MEMORY;
  } else {
    Stream_Close(listener);
  }
  // Stop also clears up a listener whose thread could not be created. Setting Enabled to 0 leads
  // through Server_OnEnabled to Stop again, which then finds nothing left to end.
  if (e != ERR_NONE) {
    VmtOf(s)->Stop(s);
    Error_Report(s, &s->Base, TCPS_CLASS, SERVER_TEXT_CANNOT_LISTEN, s->Port);
    (void)Node_SetInt(&s->Base, SERVER_ENABLED, 0);
  }
  return e;
}

void Server_Stop(TcpServer* s) {
  if (s->AcceptThread) {
    // Closing would not wake accept on this host; a shut-down socket does.
    PlatSock_Shutdown(Sock_Of(s->Listener));
    (void)Thread_Join(s->AcceptThread, nullptr);
    s->AcceptThread = nullptr;
  }
  if (Stream* listener = s->Listener) {
    s->Listener = nullptr;
    (void)Stream_Vmt(listener)->Open(listener, nullptr, SFLAG_NO_RECONNECT);
    Stream_Close(listener);
  }
  // Every session sees the end of its connection at once; then each thread
  // is joined without the lock (a session that ends takes the lock to
  // leave its entry).
  std::vector<Thread*> threads;
  {
    LockGuard guard(s->Lock);
    ServerEntry* entries = Entries(s);
    for (size_t i = 0, n = EntryCount(s); i < n; ++i) {
      // An entry without a thread is free. One with a thread but no session has ended and just
      // needs joining.
      if (!entries[i].Thread_) continue;
      if (entries[i].Session)
        PlatSock_Shutdown(Sock_Of(reinterpret_cast<ServerSession*>(entries[i].Session)->Connection));
      threads.push_back(entries[i].Thread_);
      entries[i].Thread_ = nullptr;
    }
  }
  for (Thread* t : threads) (void)Thread_Join(t, nullptr);
  // Freed after the joins, because ending sessions still search the array. The next start begins
  // with an empty list.
  LockGuard guard(s->Lock);
  Array_Free(&s->Sessions);
}

// UDPS inherits Start and Stop from TCPS; the shared code tells the two apart with Node_IsA.
// POPT_SKIP_UNCHANGED keeps writing the same port from restarting a running server.
const MetaEntry g_ServerClasses[] = {
    MetaClass(TCPS_CLASS),
    MetaSize<TcpServer>(),
    MetaVmtSize<TcpServerVmt>(),
    MetaFlags(CFLAG_ABSTRACT | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaText(CTEXT_PAGE, u"TCPServer"),
    MetaCreate<Server_Create>(),
    MetaDelete<Server_Delete>(),
    META_METHOD(TcpServerVmt, Start, Server_Start),
    META_METHOD(TcpServerVmt, Stop, Server_Stop),
    MetaName(SERVER_ENABLED, u"Enabled"),
    MetaType(SERVER_ENABLED, TYPE_BOOL | TFLAG_SAVE),
    META_STORE(SERVER_ENABLED, TYPE_BOOL, TcpServer, Enabled),
    MetaOptions(SERVER_ENABLED, POPT_SKIP_UNCHANGED | POPT_NOTIFY),
    MetaPostSet<Server_OnEnabled>(SERVER_ENABLED),
    MetaName(SERVER_PORT, u"Port"),
    MetaType(SERVER_PORT, TYPE_INT | TFLAG_SAVE),
    MetaMin(SERVER_PORT, kPortMin),
    MetaMax(SERVER_PORT, kPortMax),
    META_STORE(SERVER_PORT, TYPE_INT, TcpServer, Port),
    MetaOptions(SERVER_PORT, POPT_SKIP_UNCHANGED | POPT_NOTIFY),
    MetaPostSet<Server_OnPort>(SERVER_PORT),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(UDPS_CLASS),
    MetaSize<UdpServer>(),
    MetaFlags(CFLAG_ABSTRACT | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaCreate<UdpServer_Create>(),
    MetaName(SERVER_GROUP, u"Group"),
    MetaType(SERVER_GROUP, TYPE_STRING | TFLAG_SAVE),
    META_STORE_STRING(SERVER_GROUP, UdpServer, Group),
    MetaName(SERVER_INTERFACE, u"Interface"),
    MetaType(SERVER_INTERFACE, TYPE_STRING | TFLAG_SAVE),
    META_STORE_STRING(SERVER_INTERFACE, UdpServer, Interface),
    MetaEnd(TCPS_CLASS, true),

    MetaClass(TCSS_CLASS),
    MetaSize<ServerSession>(),
    MetaFlags(CFLAG_ABSTRACT),
    MetaDelete<Session_Delete>(),
    MetaEnd(FOURCC("NODE")),
};
