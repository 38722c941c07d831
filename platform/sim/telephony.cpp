/*
 * Keeps the sessions, lines and calls of a simulated telephone layer in one shared state. An
 * application starts a session and opens lines under it; the test side then changes a call or
 * sends a message, which collects the lines open on that device and runs their callbacks on a
 * short-lived thread, joined before returning. Where both mutexes are needed, Delivery is taken
 * before Lock, and Lock is released before callbacks run, so a callback may query the layer but
 * must not close a line or shut a session down: that would wait for its own delivery.
 */
#include "platform/sim/telephony.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/device_profile.h"

namespace {

struct Line {
  uintptr_t Session;
  uint32_t Device;
  void* Instance;
};

// MediaMode is set when the call is made; later state changes leave it as it was.
struct Call {
  uint32_t Device;
  uint32_t MediaMode;
};

struct State {
  std::mutex Lock;
  // Held while reports are delivered and while lines close, so that no
  // report reaches a line after its close returned.
  std::mutex Delivery;
  std::vector<uint32_t> Devices;  // media modes per device
  std::map<uintptr_t, SimPhoneCallbackFn> Sessions;
  std::map<uintptr_t, Line> Lines;
  std::map<uintptr_t, Call> Calls;
  // One counter serves sessions, lines and calls, so no two share a handle value. It starts at 1
  // because 0 means failure, and SimPhone_Reset leaves it running so that handles from before a
  // reset match nothing made later.
  uintptr_t NextHandle = 1;
};
State g_state;

// A copy of what one callback needs, so that delivery does not touch the maps once Lock is
// released.
struct Report {
  SimPhoneCallbackFn Fn;
  void* Instance;
  uint32_t Device;
};

// The reports for the lines open on a device (taken under the lock).
std::vector<Report> LinesOn(uint32_t device) {
  std::vector<Report> out;
  for (const auto& [handle, line] : g_state.Lines) {
    if (line.Device != device) continue;
    auto s = g_state.Sessions.find(line.Session);
    if (s != g_state.Sessions.end()) out.push_back({s->second, line.Instance, device});
  }
  return out;
}

// Delivers on the layer's own thread and waits for it.
void Deliver(const std::vector<Report>& reports, uint32_t message, uint32_t param1, uintptr_t call) {
  if (reports.empty()) return;
  // Capturing by reference is sound only because the join below keeps this frame alive until the
  // thread ends.
  std::thread layer([&] {
    for (const Report& r : reports) r.Fn(r.Instance, r.Device, message, param1, call);
  });
  layer.join();
}

}  // namespace

void SimPhone_Reset(const PlatDeviceProfile& profile) {
  std::lock_guard lock(g_state.Lock);
  g_state.Devices.assign(profile.LineModes, profile.LineModes + profile.LineCount);
  g_state.Sessions.clear();
  g_state.Lines.clear();
  g_state.Calls.clear();
}

uintptr_t SimPhone_Initialize(SimPhoneCallbackFn callback, uint32_t* deviceCount) {
  if (!callback) return 0;
  std::lock_guard lock(g_state.Lock);
  const uintptr_t handle = g_state.NextHandle++;
  g_state.Sessions[handle] = callback;
  if (deviceCount) *deviceCount = static_cast<uint32_t>(g_state.Devices.size());
  return handle;
}

// Waits for a delivery in progress, then drops the session's lines with it; a second shutdown of
// the same handle answers false.
bool SimPhone_Shutdown(uintptr_t session) {
  std::lock_guard delivery(g_state.Delivery);
  std::lock_guard lock(g_state.Lock);
  if (!g_state.Sessions.erase(session)) return false;
  for (auto it = g_state.Lines.begin(); it != g_state.Lines.end();)
    it = it->second.Session == session ? g_state.Lines.erase(it) : std::next(it);
  return true;
}

bool SimPhone_NegotiateVersion(uintptr_t session, uint32_t device, uint32_t version) {
  std::lock_guard lock(g_state.Lock);
  return g_state.Sessions.count(session) && device < g_state.Devices.size() && version == SIMPHONE_API_VERSION;
}

bool SimPhone_GetDevCaps(uintptr_t session, uint32_t device, uint32_t* mediaModes) {
  std::lock_guard lock(g_state.Lock);
  if (!g_state.Sessions.count(session) || device >= g_state.Devices.size()) return false;
  *mediaModes = g_state.Devices[device];
  return true;
}

uintptr_t SimPhone_Open(uintptr_t session, uint32_t device, uint32_t privileges, uint32_t mediaModes,
                        void* instance) {
  std::lock_guard lock(g_state.Lock);
  if (!g_state.Sessions.count(session) || device >= g_state.Devices.size()) return 0;
  // One shared media mode is enough: a device with modes 0x14 opens for 0x4, one with only 0x10
  // does not.
  if (privileges != SIMPHONE_PRIVILEGE_MONITOR || !(g_state.Devices[device] & mediaModes)) return 0;
  const uintptr_t handle = g_state.NextHandle++;
  g_state.Lines[handle] = Line{session, device, instance};
  return handle;
}

bool SimPhone_Close(uintptr_t line) {
  std::lock_guard delivery(g_state.Delivery);
  std::lock_guard lock(g_state.Lock);
  return g_state.Lines.erase(line) == 1;
}

bool SimPhone_GetCallMediaMode(uintptr_t call, uint32_t* mediaMode) {
  std::lock_guard lock(g_state.Lock);
  auto it = g_state.Calls.find(call);
  if (it == g_state.Calls.end()) return false;
  *mediaMode = it->second.MediaMode;
  return true;
}

int SimPhone_SetCallState(uint32_t device, uint32_t state, uint32_t mediaMode) {
  std::lock_guard delivery(g_state.Delivery);
  std::vector<Report> reports;
  uintptr_t call = 0;
  {
    std::lock_guard lock(g_state.Lock);
    // At most one call per device exists, since a new one is made only when this search finds
    // none.
    for (const auto& [handle, c] : g_state.Calls)
      if (c.Device == device) call = handle;
    if (!call) {
      call = g_state.NextHandle++;
      g_state.Calls[call] = Call{device, mediaMode};
    }
    reports = LinesOn(device);
  }
  Deliver(reports, SIMPHONE_MSG_CALL_STATE, state, call);
  // The call is erased only after delivery, so a callback told of its end can still ask for its
  // media mode.
  if (state == SIMPHONE_CALL_IDLE || state == SIMPHONE_CALL_DISCONNECTED) {
    std::lock_guard lock(g_state.Lock);
    g_state.Calls.erase(call);
  }
  return static_cast<int>(reports.size());
}

int SimPhone_SendLineMessage(uint32_t device, uint32_t message) {
  std::lock_guard delivery(g_state.Delivery);
  std::vector<Report> reports;
  {
    std::lock_guard lock(g_state.Lock);
    reports = LinesOn(device);
  }
  Deliver(reports, message, 0, 0);
  return static_cast<int>(reports.size());
}

int SimPhone_OpenSessions() {
  std::lock_guard lock(g_state.Lock);
  return static_cast<int>(g_state.Sessions.size());
}

int SimPhone_OpenLines() {
  std::lock_guard lock(g_state.Lock);
  return static_cast<int>(g_state.Lines.size());
}
