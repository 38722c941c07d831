/*
 * Compares successive readings of the kernel's mount table and calls back for the differences.
 * StartWatch takes a first reading, then hands the watch to a thread in Run, which sleeps in poll
 * until the table changes, a second passes or the stop pipe stirs. After the start that thread
 * alone uses Folders and Known, so they need no lock. Stop wakes the thread through the pipe,
 * joins it and then frees the watch.
 */
#include "platform/os/mount_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/os/device_profile.h"
#include "platform/os/path.h"

struct PlatMountWatch {
  std::vector<std::string> Folders;  // host paths without a trailing '/'
  bool UserFolders;                  // Folders are worked out by the thread
  PlatMountFn Fn;
  void* Data;
  std::set<std::string> Known;  // mounted at the last reading
  int Stop[2];
  std::thread Thread;
};

namespace {

constexpr int kPollMs = 1000;

// A mount point as mountinfo writes it: blanks, tabs, newlines and
// backslashes as three octal digits after a backslash.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // In "My\040Card" the digits 040 are octal for 32, a blank, so the result is "My Card". A
    // backslash without three octal digits after it is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string octal = field.substr(i + 1, 3);
      if (octal.size() == 3 && octal.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(octal, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The character after the prefix must be a slash: "/media/anna" starts with "/media/ann" but is
// not under it.
bool Under(const std::string& point, const std::string& folder) {
  if (point == folder) return true;
  return point.size() > folder.size() && point.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || point[folder.size()] == '/');
}

bool Watched(const PlatMountWatch* w, const std::string& point) {
  for (const std::string& folder : w->Folders)
    if (Under(point, folder)) return true;
  return false;
}

// The mount points of the table, those under a watched folder (or all of
// them when every is set).
std::set<std::string> MountPoints(const PlatMountWatch* w, bool every = false) {
  std::set<std::string> points;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    // Splitting at blanks works because blanks within a path are still escaped here; unescaping
    // must therefore come after it.
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    point = Unescape(point);
    if (every || Watched(w, point)) points.insert(point);
  }
  return points;
}

// A mount point that PlatPath_FromHost refuses is passed over without a report.
void Report(PlatMountWatch* w, const std::string& point, bool mounted) {
  char16_t path[MAXPATH];
  if (PlatPath_FromHost(point.c_str(), path, MAXPATH) == ERR_NONE) w->Fn(w->Data, path, mounted);
}

// Gives an empty string, which AddFolders skips, for a folder that has no absolute host path. A
// lone "/" keeps its slash.
std::string HostFolder(const std::u16string& folder) {
  char host[PLAT_HOST_PATH_MAX];
  if (PlatPath_ToHost(folder.c_str(), host, sizeof(host)) != ERR_NONE || host[0] != '/') return {};
  std::string h = host;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

void AddFolders(PlatMountWatch* w, const std::vector<std::u16string>& folders) {
  for (const std::u16string& f : folders) {
    const std::string host = HostFolder(f);
    if (!host.empty()) w->Folders.push_back(host);
  }
}

void Run(PlatMountWatch* w) {
  const int table = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  std::set<std::string>& known = w->Known;
  if (w->UserFolders) {
    // The starter read the whole table; what of it is watched is known now.
    AddFolders(w, PlatMountWatch_UserFolders());
    // Without this, mount points outside the folders would be missing from the next filtered
    // reading and be reported as gone.
    std::erase_if(known, [w](const std::string& point) { return !Watched(w, point); });
  }
  for (;;) {
    // Filled afresh each round, so revents is 0 after an interrupted poll and the round becomes a
    // plain reading. Without the table's descriptor the time-out alone drives the readings.
    pollfd fds[2] = {{w->Stop[0], POLLIN, 0}, {table, POLLPRI, 0}};
    const int n = poll(fds, table >= 0 ? 2 : 1, kPollMs);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (table >= 0 && fds[1].revents) {
      // The mark is cleared by reading the table again from its start.
      char buffer[4096];
      (void)lseek(table, 0, SEEK_SET);
      while (read(table, buffer, sizeof(buffer)) > 0) {
      }
    }
    const std::set<std::string> now = MountPoints(w);
    // Removals are reported before arrivals.
    for (const std::string& p : known)
      if (!now.count(p)) Report(w, p, false);
    for (const std::string& p : now)
      if (!known.count(p)) Report(w, p, true);
    known = now;
  }
  if (table >= 0) close(table);
}

PlatMountWatch* StartWatch(const std::vector<std::u16string>& folders, bool userFolders, PlatMountFn fn, void* data) {
  if (!fn) return nullptr;
  auto* w = new PlatMountWatch{};
  w->Fn = fn;
  w->Data = data;
  w->UserFolders = userFolders;
  AddFolders(w, folders);
  // The starting state, read before the start returns (all of the table
  // when the thread works out the folders).
  w->Known = MountPoints(w, userFolders);
  if (pipe2(w->Stop, O_CLOEXEC) != 0) {
    delete w;
    return nullptr;
  }
  w->Thread = std::thread(Run, w);
  return w;
}

}  // namespace

std::vector<std::u16string> PlatMountWatch_UserFolders() {
  std::vector<std::u16string> folders;
  char16_t path[MAXPATH];
  passwd entry;
  passwd* found = nullptr;
  char buffer[1024];
  // When the user's name cannot be found, only the profile's card folders are returned.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_name[0]) {
    for (const std::string base : {"/media/", "/run/media/"}) {
      if (PlatPath_FromHost((base + found->pw_name).c_str(), path, MAXPATH) == ERR_NONE) folders.push_back(path);
    }
  }
  const PlatDeviceProfile* profile = PlatDevice_Current();
  for (int32_t i = 0; profile && i < profile->CardCount; ++i)
    if (profile->Cards[i].Folder[0]) folders.push_back(profile->Cards[i].Folder);
  return folders;
}

PlatMountWatch* PlatMountWatch_Start(const std::vector<std::u16string>& folders, PlatMountFn fn, void* data) {
  return StartWatch(folders, false, fn, data);
}

PlatMountWatch* PlatMountWatch_StartForUser(PlatMountFn fn, void* data) { return StartWatch({}, true, fn, data); }

// Must not be called from the report callback: that runs on the watcher's thread, which would then
// join itself.
void PlatMountWatch_Stop(PlatMountWatch* w) {
  if (!w) return;
  const char stop = 1;
  while (write(w->Stop[1], &stop, 1) < 0 && errno == EINTR) {
  }
  // The thread polls the read end and calls back through w, so both must stay valid until it has
  // ended.
  w->Thread.join();
  close(w->Stop[0]);
  close(w->Stop[1]);
  delete w;
}
