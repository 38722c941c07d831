/*
 * Looks up, sets and takes back the user's default program for MIME types and URL schemes, and
 * writes the program's own desktop entry. Single lookups and settings start xdg-mime through
 * RunXdgMime, while the many-type versions and the removals work on the desktop's files in this
 * process. Types and desktop ids from callers are checked before they reach a command line or a
 * file. A changed mimeapps.list is rebuilt in memory and handed whole to ReplaceHostFile. Nothing
 * is kept between calls: folders come from the environment and lists from disk each time.
 */
#include "platform/os/xdg_mime.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/charset.h"
#include "platform/os/datadir.h"
#include "platform/os/environment.h"
#include "platform/os/path.h"

extern char** environ;

namespace {

// xdg-mime's answer is one desktop id; more is not read.
constexpr size_t kAnswerMax = 4096;

// Explicit ranges keep the answer independent of the locale. '=', ';', '[' and line breaks are
// outside the set, so a checked type cannot split the "type=id" line it is written into.
bool IsTypeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Exactly one slash with something on both sides: "text/html" passes, "text/" fails on the
// character after the slash, and "a/b/c" fails in the loop, where only the first slash is exempt.
bool IsValidType(const char* type) {
  if (!type) return false;
  const char* slash = std::strchr(type, '/');
  if (!slash || slash == type || !slash[1]) return false;
  for (const char* p = type; *p; ++p)
    if (p != slash && !IsTypeChar(*p)) return false;
  return true;
}

// The id must be longer than ".desktop" itself. A leading '-' is refused because xdg-mime would
// take it for an option, and '/' is not in the set, so the id stays a single file name under the
// applications folder.
bool IsValidDesktopId(const char* id) {
  if (!id) return false;
  const size_t n = std::strlen(id);
  constexpr const char* kSuffix = ".desktop";
  if (n <= std::strlen(kSuffix) || std::strcmp(id + n - std::strlen(kSuffix), kSuffix) != 0 || id[0] == '-')
    return false;
  for (const char* p = id; *p; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.'))
      return false;
  }
  return true;
}

// Runs xdg-mime with args (no shell), its standard output into answer.
// False when it cannot start or does not end with status 0.
bool RunXdgMime(std::vector<std::string> args, std::string* answer) {
  int out[2];
  // O_CLOEXEC keeps both pipe ends from leaking into started programs; the dup2 action below gives
  // the child a copy as standard output that survives the exec.
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Inserted before the pointers are taken: argv points into the strings of args, and a later
  // insert could move them.
  args.insert(args.begin(), "xdg-mime");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawnp(&pid, "xdg-mime", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before reading, or read would never report the end of
  // the output.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return false;
  }
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past the limit is still read but dropped, so the child does not block on a full pipe.
    // The size is tested before a whole chunk is added, so text can reach 4095 + 512 = 4607 bytes;
    // the substr below cuts it to 4096.
    if (text.size() < kAnswerMax) text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // Collects the child so that no zombie stays, and waits again when a signal interrupts.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (answer) *answer = text.substr(0, kAnswerMax);
  return true;
}

// $VAR when it is an absolute path, else $HOME followed by fallback.
std::string XdgFolder(const char* variable, const char* fallback) {
  // A relative value counts as unset. Without an absolute HOME either, the result is empty, which
  // the callers take as "no such folder".
  const char* value = PlatEnv_Get(variable);
  if (value && value[0] == '/') return value;
  const char* home = PlatEnv_Get("HOME");
  if (!home || home[0] != '/') return {};
  return std::string(home) + fallback;
}

// The folders of a ':'-separated list variable, else of the fallback.
std::vector<std::string> Split(const std::string& text, char separator) {
  // Empty parts are dropped: "a;;b;" gives "a" and "b", and callers may look at a part's first
  // character.
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// An unset or empty variable gives the fallback list. Trailing slashes are cut ("/usr/share/"
// becomes "/usr/share", while "/" stays), since callers append a subfolder or file name; relative
// folders are skipped.
std::vector<std::string> Folders(const char* variable, const char* fallback) {
  const char* value = PlatEnv_Get(variable);
  std::vector<std::string> folders;
  for (std::string& dir : Split(value && *value ? value : fallback, ':')) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir[0] == '/') folders.push_back(dir);
  }
  return folders;
}

// An empty first stands for an unknown user folder and is left out, as appending "/applications"
// to it would name a folder at the root.
std::vector<std::string> Prepend(const std::string& first, std::vector<std::string> rest) {
  if (!first.empty()) rest.insert(rest.begin(), first);
  return rest;
}

// The "key=value" lines of a section of a desktop-style file ("" takes every
// line outside the others' headers, as a grep through the file would).
std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& file, const std::string& section) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::ifstream in(file);
  std::string line;
  bool inside = section.empty();
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      // Only the start of the header is compared, so blanks or a carriage return after the "]" do
      // not matter.
      inside = section.empty() || line.compare(0, section.size(), section) == 0;
      continue;
    }
    const size_t equal = line.find('=');
    // Splits at the first '=', so a value may hold more of them. Nothing is trimmed on either
    // side.
    if (inside && equal != std::string::npos && equal > 0) lines.emplace_back(line.substr(0, equal), line.substr(equal + 1));
  }
  return lines;
}

// The desktop entries installed in the applications folders (the first of
// an id counts), and per type the entry listing it with the highest
// InitialPreference.
struct DesktopEntries {
  std::set<std::string> Ids;
  // Type to its best entry so far, as preference and desktop id.
  std::map<std::string, std::pair<int, std::string>> Best;
};

DesktopEntries ReadDesktopEntries(const std::vector<std::string>& folders) {
  DesktopEntries entries;
  for (const std::string& folder : folders) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes the choice among equal preferences the same on
    // every run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // An id seen in an earlier folder hides this one completely, its types included, so the
      // folders must come in order of precedence.
      if (!entries.Ids.insert(name).second) continue;
      int preference = 0;
      std::vector<std::string> types;
      for (const auto& [key, value] : ReadSection(folder + "/" + name, "[Desktop Entry]")) {
        if (key == "InitialPreference") preference = std::atoi(value.c_str());
        if (key == "MimeType") types = Split(value, ';');
      }
      for (const std::string& type : types) {
        auto [it, added] = entries.Best.emplace(type, std::make_pair(preference, name));
        // Only a strictly higher preference replaces: with a.desktop and b.desktop both at 5,
        // a.desktop stays; at 6, b.desktop would take over. An entry without InitialPreference
        // counts as 0.
        if (!added && preference > it->second.first) it->second = {preference, name};
      }
    }
  }
  return entries;
}

// The file functions take UTF-16 paths, so the host path is converted first; a failed conversion
// is reported as ERR_FILE_NOT_FOUND.
ErrorCode ReplaceHostFile(const std::string& host, const std::string& contents) {
  char16_t path[MAXPATH];
  if (PlatPath_FromHost(host.c_str(), path, MAXPATH) != ERR_NONE) return ERR_FILE_NOT_FOUND;
  return PlatFile_Replace(path, contents.data(), contents.size());
}

// Creates the folders of a host path (mode 0700 for the new ones).
ErrorCode CreateHostFolder(const std::string& host) {
  char16_t path[MAXPATH];
  if (PlatPath_FromHost(host.c_str(), path, MAXPATH) != ERR_NONE) return ERR_FILE_NOT_FOUND;
  return PlatDataDir_Create(path);
}

// One argument of a desktop entry's Exec line: quoted when it holds a
// reserved character, with the quoting's escapes and then the string
// escapes of the file format; '%' doubled. Control characters cannot be
// written (false).
bool QuoteExecArgument(const std::string& argument, std::string* out) {
  constexpr const char* kReserved = " \t\"'\\><~|&;$*?#()`";
  bool quote = false;
  for (const unsigned char c : argument) {
    // Comes before the strchr, which would also match a zero byte, against the terminator of
    // kReserved.
    if (c < 0x20 || c == 0x7f) return false;
    if (std::strchr(kReserved, static_cast<char>(c))) quote = true;
  }
  std::string text;
  if (quote) text += '"';
  for (const char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$')) {
      // For example /a$b is written as "/a\\$b": the file format turns the two backslashes into
      // one, and the quoting then reads \$ as a plain $.
      text += "\\\\";  // "\" for the quoting, doubled for the string escape
      text += c;
    } else if (quote && c == '\\') {
      // One backslash becomes four: the quoting needs two, and the string escape doubles each of
      // them.
      text += "\\\\\\\\";
    } else if (c == '%') {
      // Exec reads '%' as the start of a field code, so a literal one is doubled whether or not
      // the argument is quoted.
      text += "%%";
    } else {
      text += c;
    }
  }
  if (quote) text += '"';
  *out = text;
  return true;
}

}  // namespace

bool PlatXdg_Available() {
  const char* path = PlatEnv_Get("PATH");
  if (!path) return false;
  // Split by hand: a string stream would set up the stream library's
  // locale for this alone, at every start.
  for (const char* from = path;; ++from) {
    const char* end = std::strchr(from, ':');
    const std::string folder(from, end ? static_cast<size_t>(end - from) : std::strlen(from));
    // Empty parts of PATH are passed over rather than read as the current folder.
    if (!folder.empty() && access((folder + "/xdg-mime").c_str(), X_OK) == 0) return true;
    if (!end) return false;
    // The loop's ++from then steps over the ':' itself.
    from = end;
  }
}

ErrorCode PlatXdg_QueryDefault(const char* type, char* out, size_t count) {
  if (!out || !count) return ERR_INVALID_PARAM;
  // Set before the checks that follow, so out holds an empty string on their errors.
  out[0] = 0;
  if (!IsValidType(type)) return ERR_INVALID_PARAM;
  std::string answer;
  if (!RunXdgMime({"query", "default", type}, &answer)) return ERR_NOT_SUPPORTED;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
    answer.pop_back();
  if (answer.find('\n') != std::string::npos) answer.resize(answer.find('\n'));
  // The terminator needs room too: "a.desktop" has 9 characters and fits only from count 10.
  if (answer.size() >= count) return ERR_BUFFER_FULL;
  std::memcpy(out, answer.c_str(), answer.size() + 1);
  return ERR_NONE;
}

ErrorCode PlatXdg_SetDefault(const char* desktopId, const char* type) {
  if (!IsValidType(type) || !IsValidDesktopId(desktopId)) return ERR_INVALID_PARAM;
  return RunXdgMime({"default", desktopId, type}, nullptr) ? ERR_NONE : ERR_NOT_SUPPORTED;
}

ErrorCode PlatXdg_SetDefaults(const char* desktopId, const std::vector<std::string>& types) {
  if (!IsValidDesktopId(desktopId)) return ERR_INVALID_PARAM;
  // Holds each type once. It shrinks as existing lines are rewritten, and what remains is inserted
  // at the end of the section. One invalid type refuses the whole list before anything on disk is
  // touched.
  std::vector<std::string> left;  // not written yet
  for (const std::string& type : types) {
    if (!IsValidType(type.c_str())) return ERR_INVALID_PARAM;
    if (std::find(left.begin(), left.end(), type) == left.end()) left.push_back(type);
  }
  if (left.empty()) return ERR_NONE;
  // What xdg-mime's generic "default" writes, for every type in one pass:
  // "type=id" in [Default Applications] of the user's mimeapps.list, in
  // place of the type's line or added at the end of the section.
  const std::string folder = XdgFolder("XDG_CONFIG_HOME", "/.config");
  if (folder.empty()) return ERR_NOT_SUPPORTED;
  if (ErrorCode e = CreateHostFolder(folder)) return e;
  const std::string file = folder + "/mimeapps.list";
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto section = std::find(lines.begin(), lines.end(), "[Default Applications]");
  if (section == lines.end()) {
    // A blank line sets the new section apart from the text already there.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.emplace_back("[Default Applications]");
  }
  // Searched again because emplace_back may have moved the lines, which makes the iterator section
  // invalid. at becomes the index of the first line after the header.
  size_t at = static_cast<size_t>(std::find(lines.begin(), lines.end(), "[Default Applications]") - lines.begin()) + 1;
  // Stops at the next header or the end of the file, so lines for the same types in other sections
  // stay as they are.
  for (; at < lines.size() && (lines[at].empty() || lines[at][0] != '['); ++at) {
    const size_t equal = lines[at].find('=');
    if (equal == std::string::npos) continue;
    const auto it = std::find(left.begin(), left.end(), lines[at].substr(0, equal));
    if (it == left.end()) continue;
    // Replaces the whole line, with any other ids it listed. This must come before the erase, as
    // it points into left.
    lines[at] = *it + "=" + desktopId;
    left.erase(it);
  }
  while (at > 0 && lines[at - 1].empty()) --at;  // before the blanks that end the section
  // at++ keeps the order of the list: with at = 4 and two types left, they land at indexes 4 and 5
  // and what followed moves down by two.
  for (const std::string& type : left) lines.insert(lines.begin() + static_cast<ptrdiff_t>(at++), type + "=" + desktopId);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return ReplaceHostFile(file, text);
}

std::map<std::string, std::string> PlatXdg_QueryDefaults(const std::vector<std::string>& types) {
  std::map<std::string, std::string> answer;
  std::vector<std::string> wanted;
  // Each valid type gets an empty answer up front. emplace reports repeats, so wanted holds a type
  // once, and answer.count later tells whether a type was asked for.
  for (const std::string& type : types)
    if (IsValidType(type.c_str()) && answer.emplace(type, "").second) wanted.push_back(type);
  const std::string configHome = XdgFolder("XDG_CONFIG_HOME", "/.config");
  const std::string dataHome = XdgFolder("XDG_DATA_HOME", "/.local/share");
  const std::vector<std::string> configDirs = Folders("XDG_CONFIG_DIRS", "/etc/xdg");
  const std::vector<std::string> dataDirs = Folders("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
  std::vector<std::string> applications;  // the data folders' applications, the user's first
  for (const std::string& dir : Prepend(dataHome, dataDirs)) applications.push_back(dir + "/applications");
  // The order is the precedence, since the first hit for a type is kept: the user's config folder,
  // the system's, then the applications folders.
  std::vector<std::string> listFolders = Prepend(configHome, configDirs);
  listFolders.insert(listFolders.end(), applications.begin(), applications.end());
  std::vector<std::string> desktops;
  if (const char* current = PlatEnv_Get("XDG_CURRENT_DESKTOP")) desktops = Split(current, ':');
  // The names become file name prefixes in lower case: "GNOME" leads to "gnome-mimeapps.list".
  for (std::string& d : desktops)
    for (char& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const DesktopEntries installed = ReadDesktopEntries(applications);

  std::map<std::string, std::string> found;
  for (const std::string& folder : listFolders) {
    std::vector<std::string> files;
    for (const std::string& d : desktops)
      if (!d.empty()) files.push_back(folder + "/" + d + "-mimeapps.list");
    files.push_back(folder + "/mimeapps.list");
    for (const std::string& file : files)
      for (const auto& [type, ids] : ReadSection(file, "[Default Applications]")) {
        // Settled types are skipped. When none of a line's ids is installed the type stays open,
        // and a later file can still decide it.
        if (!answer.count(type) || found.count(type)) continue;
        for (const std::string& id : Split(ids, ';'))
          if (installed.Ids.count(id)) {
            found.emplace(type, id);
            break;
          }
      }
  }
  const char* menuPrefix = PlatEnv_Get("XDG_MENU_PREFIX");
  // With the prefix "gnome-", a folder is read as gnome-defaults.list, gnome-mimeinfo.cache,
  // defaults.list, mimeinfo.cache. emplace does not overwrite, so these files only fill types
  // still open, and earlier files win.
  for (const std::string& folder : applications)
    for (const std::string& prefix : {std::string(menuPrefix ? menuPrefix : ""), std::string()})
      for (const char* name : {"defaults.list", "mimeinfo.cache"})
        for (const auto& [type, ids] : ReadSection(folder + "/" + prefix + name, "")) {
          const std::vector<std::string> list = Split(ids, ';');
          if (answer.count(type) && !list.empty()) found.emplace(type, list[0]);
        }
  // The installed entries' own MimeType lists decide last; a type they do not name either keeps
  // its empty answer.
  for (const std::string& type : wanted) {
    if (found.count(type)) {
      answer[type] = found[type];
    } else if (const auto best = installed.Best.find(type); best != installed.Best.end()) {
      answer[type] = best->second.second;
    }
  }
  return answer;
}

ErrorCode PlatXdg_RemoveDefault(const char* desktopId, const char* type) {
  if (!IsValidType(type) || !IsValidDesktopId(desktopId)) return ERR_INVALID_PARAM;
  const std::string folder = XdgFolder("XDG_CONFIG_HOME", "/.config");
  if (folder.empty()) return ERR_NOT_SUPPORTED;
  const std::string file = folder + "/mimeapps.list";
  std::ifstream in(file);
  if (!in) return ERR_NONE;
  std::string line, result, section;
  bool changed = false;
  // The '=' belongs to the key, so that "text/x" does not match a line for "text/x-c".
  const std::string key = std::string(type) + "=";
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') section = line;
    if (section == "[Default Applications]" && line.compare(0, key.size(), key) == 0) {
      // Keep the other programs named for the type, in their order.
      std::stringstream ids(line.substr(key.size()));
      std::string id, kept;
      while (std::getline(ids, id, ';'))
        if (!id.empty() && id != desktopId) kept += id + ";";
      changed = true;
      // Taking a.desktop out of "text/html=a.desktop;b.desktop" leaves "text/html=b.desktop;".
      // When no id is kept, the whole line is dropped.
      if (kept.empty()) continue;
      line = key + kept;
    }
    result += line + "\n";
  }
  // Without a line for the type the file is not written at all.
  return changed ? ReplaceHostFile(file, result) : ERR_NONE;
}

ErrorCode PlatXdg_DesktopEntryPath(const char* desktopId, char* out, size_t count) {
  if (!out || !count) return ERR_INVALID_PARAM;
  out[0] = 0;
  if (!IsValidDesktopId(desktopId)) return ERR_INVALID_PARAM;
  const std::string folder = XdgFolder("XDG_DATA_HOME", "/.local/share");
  if (folder.empty()) return ERR_NOT_SUPPORTED;
  const std::string path = folder + "/applications/" + desktopId;
  if (path.size() >= count) return ERR_BUFFER_FULL;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return ERR_NONE;
}

// The id, program path, name and types are all checked before the folder is created or the file
// written, so a refused argument leaves the disk as it was.
ErrorCode PlatXdg_WriteDesktopEntry(const char* desktopId, const char16_t* name, const char* types) {
  char path[PLAT_HOST_PATH_MAX];
  if (ErrorCode e = PlatXdg_DesktopEntryPath(desktopId, path, sizeof(path))) return e;
  char program[PLAT_HOST_PATH_MAX];
  // readlink adds no terminator, so one byte is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", program, sizeof(program) - 1);
  if (n <= 0) return ERR_FILE_NOT_FOUND;
  program[n] = 0;
  std::string exec;
  if (!QuoteExecArgument(program, &exec)) return ERR_INVALID_PARAM;

  size_t length = 0;
  while (name && name[length]) ++length;
  // A UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four, within the six
  // reserved for its two units.
  std::string utf8Name(length * 3 + 1, '\0');
  size_t written = 0;
  if (!length || PlatCharset_FromWide(PLAT_CODE_PAGE_UTF8, name, length, utf8Name.data(), utf8Name.size(),
                                      &written) != ERR_NONE)
    return ERR_INVALID_PARAM;
  utf8Name.resize(written);
  // A line break in the name would end the Name line and start another key.
  for (const unsigned char c : utf8Name)
    if (c < 0x20) return ERR_INVALID_PARAM;

  std::string mime;
  std::stringstream list(types ? types : "");
  std::string type;
  while (std::getline(list, type, ';')) {
    if (type.empty()) continue;
    if (!IsValidType(type.c_str())) return ERR_INVALID_PARAM;
    mime += type + ";";
  }
  // "%U" is added after the quoting, so its '%' is not doubled and it remains a field code.
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + utf8Name + "\nExec=" + exec +
                      " %U\nTerminal=false\nNoDisplay=true\n";
  if (!mime.empty()) entry += "MimeType=" + mime + "\n";
  const std::string file = path;
  if (ErrorCode e = CreateHostFolder(file.substr(0, file.rfind('/')))) return e;
  return ReplaceHostFile(file, entry);
}

ErrorCode PlatXdg_RemoveDesktopEntry(const char* desktopId) {
  char path[PLAT_HOST_PATH_MAX];
  if (ErrorCode e = PlatXdg_DesktopEntryPath(desktopId, path, sizeof(path))) return e;
  // errno is read only after unlink has failed.
  return unlink(path) == 0 || errno == ENOENT ? ERR_NONE : ERR_UNAUTHORIZED;
}
