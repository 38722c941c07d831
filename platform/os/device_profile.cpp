/*
 * Describes the device the program runs as, either the desktop host or a handheld read from a text
 * profile, and sets up the simulated services to match. PlatDevice_Load fills g_profile with the
 * host's values, lets PlatDevice_ReadProfile overwrite what the file named by VELMORA_DEVICE
 * gives, and hands the result to ConfigureServices. The query functions trigger that load on first
 * use. The host's screen size is kept apart from the profile, so that a later load starts from it
 * again.
 */
#include "platform/os/device_profile.h"
#include "platform/media/shell_library.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/charset.h"
#include "platform/os/log.h"
#include "platform/os/path.h"
#include "platform/gui/screen.h"
#include "platform/sim/display.h"
#include "platform/sim/gx.h"
#include "platform/sim/hardware.h"
#include "platform/sim/power.h"
#include "platform/sim/telephony.h"

namespace {

// A name's index is its PlatEntry value: PlatEntry_Name reads the table by it and ParseMissing
// turns it into a mask bit. A new name must therefore go to the same place here as in the
// enumeration.
constexpr const char* kEntryNames[] = {
    "ChangeDisplaySettingsEx",
    "RedrawWindow",
    "SHGetSpecialFolderPath",
    "SetPowerRequirement",
    "ReleasePowerRequirement",
    "SetDevicePower",
    "GetDevicePower",
    "ReadMsgQueue",
    "CreateMsgQueue",
    "CloseMsgQueue",
    "RequestPowerNotifications",
    "StopPowerNotifications",
    "CryptAcquireContextW",
    "CryptReleaseContext",
    "CryptGenRandom",
    "CeGenRandom",
    "lineInitializeEx",
    "lineNegotiateAPIVersion",
    "lineGetDevCaps",
    "lineOpen",
    "lineClose",
    "lineShutdown",
    "lineGetCallInfo",
    "SetKMode",
};
// This catches a missing or surplus name, but not two names in the wrong order.
static_assert(std::size(kEntryNames) == static_cast<size_t>(PlatEntry::Count));

// One bit of a 64-bit mask stands for an entry, so the enumeration can grow to 64 entries at most.
// The 64-bit one matters: shifting a plain int would break down from bit 31 on.
constexpr uint64_t EntryBit(PlatEntry e) { return uint64_t{1} << static_cast<unsigned>(e); }

// The entries a desktop has no use for: no telephone, no kernel mode.
constexpr uint64_t kHostMissing = EntryBit(PlatEntry::LineInitializeEx) | EntryBit(PlatEntry::LineNegotiateAPIVersion) |
                                  EntryBit(PlatEntry::LineGetDevCaps) | EntryBit(PlatEntry::LineOpen) |
                                  EntryBit(PlatEntry::LineClose) | EntryBit(PlatEntry::LineShutdown) |
                                  EntryBit(PlatEntry::LineGetCallInfo) | EntryBit(PlatEntry::SetKMode);

PlatDeviceProfile g_profile;
bool g_loaded = false;
bool g_runningAsHost = false;  // no profile file is in use
// Kept outside g_profile because a load rebuilds that from nothing; PlatDevice_HostProfile copies
// these values in.
int32_t g_hostWidth = 640, g_hostHeight = 480, g_hostBits = 32;

// UTF-8 text into a fixed buffer; false when it does not fit.
template <size_t N>
bool SetText(char16_t (&out)[N], const std::string& text) {
  // The size comes from the array's type, so callers cannot pass a wrong one. Any failed
  // conversion leaves the empty text, which callers that ignore the answer rely on.
  if (PlatCharset_ToWide(PLAT_CODE_PAGE_UTF8, text.data(), text.size(), out, N, nullptr) == ERR_NONE) return true;
  out[0] = 0;
  return false;
}

// A host folder in the program's form; false when it does not map.
template <size_t N>
bool SetFolder(char16_t (&out)[N], const std::string& host) {
  // Empty is a valid value meaning no folder, so a profile line "windows=" clears the folder and
  // is not reported as an error.
  if (host.empty()) {
    out[0] = 0;
    return true;
  }
  return PlatPath_FromHost(host.c_str(), out, N) == ERR_NONE;
}

// Unset and empty variables look the same to callers: both give "".
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// stat follows links, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A line of the profile as the log shows it: printable ASCII as it stands,
// every other byte (and '\\') escaped as \xNN, cut after kShownLine
// characters, so that a binary file cannot write to the terminal.
constexpr size_t kShownLine = 80;
std::string Shown(const std::string& line) {
  std::string out;
  for (const unsigned char c : line) {
    // The limit is tested before a character is added, so an escape may run past it: 79 characters
    // plus "\x09" make 83 before the dots follow.
    if (out.size() >= kShownLine) return out + "...";
    // The backslash is escaped as well, so that a literal "\x41" in the file cannot be confused
    // with an escaped byte.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

// The casts are needed because isspace is undefined for negative values, which bytes above 0x7f
// become where char is signed. Text of blanks alone gives "".
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Through stdio: a stream of the C++ library would set up its locale
// first, which costs a start more than reading the file.
std::string FirstLine(const std::string& path) {
  // The "e" opens the file close-on-exec, so a child process does not inherit it.
  std::FILE* in = std::fopen(path.c_str(), "re");
  if (!in) return "";
  // At most 255 characters are taken; a longer line is cut there. A file that is missing or empty
  // gives "".
  char line[256];
  const bool read = std::fgets(line, sizeof(line), in) != nullptr;
  std::fclose(in);
  return read ? Trim(std::string(line, std::strcspn(line, "\n"))) : "";
}

// The abbreviated language name of a POSIX locale: the names whose
// language the program tells apart by more than two letters ("pt_BR" ->
// "PTB", "zh_TW" -> "CHT", "zh_CN" -> "CHS", "ja" -> "JPN"), otherwise the
// language's two letters ("de_DE.UTF-8" -> "DE"); "" for C and POSIX.
std::string LocaleAbbreviation(const std::string& locale) {
  // "zh_HK.UTF-8" is read as ZH and HK, the dot ending the country, and gives "CHT"; "zh" without
  // a country gives "CHS", and "pt_PT" stays "PT". A three-letter language such as "fil_PH" gives
  // "".
  std::string language, country;
  size_t i = 0;
  while (i < locale.size() && std::isalpha(static_cast<unsigned char>(locale[i])))
    language += static_cast<char>(std::toupper(static_cast<unsigned char>(locale[i++])));
  if (i < locale.size() && locale[i] == '_') {
    ++i;
    while (i < locale.size() && std::isalpha(static_cast<unsigned char>(locale[i])))
      country += static_cast<char>(std::toupper(static_cast<unsigned char>(locale[i++])));
  }
  if (language.size() != 2) return "";  // "C", "POSIX", or nothing usable
  if (language == "JA") return "JPN";
  if (language == "ZH") return (country == "TW" || country == "HK" || country == "MO") ? "CHT" : "CHS";
  if (language == "PT" && country == "BR") return "PTB";
  return language;
}

std::string HostLocale() {
  // The order is the POSIX precedence. The first variable that is not empty decides, even when no
  // language comes of it: LC_ALL=C hides LANG=de_DE.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string v = Env(name);
    if (!v.empty()) return v;
  }
  return "";
}

// The maker's text of the host: its firmware's vendor and product names,
// else the machine type.
std::string HostOem() {
  std::string vendor = FirstLine("/sys/class/dmi/id/sys_vendor");
  std::string product = FirstLine("/sys/class/dmi/id/product_name");
  // When neither file can be read the joined text is a lone space, which Trim empties, and the
  // machine type is used, as in "Linux x86_64".
  std::string text = Trim(vendor + " " + product);
  if (!text.empty()) return text;
  struct utsname u;
  return uname(&u) == 0 ? std::string(u.sysname) + " " + u.machine : "Linux";
}

std::string HostDocuments() {
  const std::string xdg = Env("XDG_DOCUMENTS_DIR");
  // A relative value is passed over in favour of the home folder.
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  const std::string home = Env("HOME");
  if (home.empty()) return "";
  return IsDirectory(home + "/Documents") ? home + "/Documents" : home;
}

// Mounted removable media: the folders below /media/<user> and
// /run/media/<user>, in name order.
void HostCards(PlatDeviceProfile* p) {
  std::string user = Env("USER");
  if (user.empty()) user = Env("LOGNAME");
  if (user.empty()) return;
  std::vector<std::string> names;
  for (const std::string& base : {"/media/" + user, "/run/media/" + user}) {
    DIR* dir = opendir(base.c_str());
    if (!dir) continue;
    while (const dirent* e = readdir(dir)) {
      // Skips "." and ".." along with hidden folders.
      if (e->d_name[0] == '.') continue;
      if (IsDirectory(base + "/" + e->d_name)) names.push_back(base + "/" + e->d_name);
    }
    closedir(dir);
  }
  // readdir gives no fixed order. Sorting the full paths keeps the cards' numbering the same from
  // start to start while the same media are mounted, with those below /media ahead of those below
  // /run/media.
  std::sort(names.begin(), names.end());
  for (const std::string& path : names) {
    if (p->CardCount >= static_cast<int32_t>(PLATDEV_MAX_CARDS)) break;
    PlatStorageCard& card = p->Cards[p->CardCount];
    // The count moves on once both texts fit; otherwise the next medium reuses the slot.
    if (SetText(card.Name, path.substr(path.rfind('/') + 1)) && SetFolder(card.Folder, path)) ++p->CardCount;
  }
}

// $NAME and ${NAME} replaced by the environment's values.
std::string Expand(const std::string& value) {
  // With HOME=/home/u, "${HOME}/cards" becomes "/home/u/cards". An unset name vanishes, and so
  // does a "$" with no name after it. Inserted values are not scanned again, so a "$" inside a
  // variable's value stays.
  std::string out;
  for (size_t i = 0; i < value.size();) {
    if (value[i] != '$') {
      out += value[i++];
      continue;
    }
    size_t start = i + 1, end;
    std::string name;
    if (start < value.size() && value[start] == '{') {
      end = value.find('}', start);
      // Without a closing brace the rest is copied as it stands, "$" included.
      if (end == std::string::npos) return out + value.substr(i);
      name = value.substr(start + 1, end - start - 1);
      ++end;
    } else {
      end = start;
      while (end < value.size() && (std::isalnum(static_cast<unsigned char>(value[end])) || value[end] == '_')) ++end;
      name = value.substr(start, end - start);
    }
    out += Env(name.c_str());
    i = end;
  }
  return out;
}

std::vector<std::string> Words(const std::string& value) {
  std::vector<std::string> words;
  std::string word;
  // The added blank ends the last word, so nothing is left over after the loop. Runs of separators
  // make no empty words: "a, b" gives two.
  for (char c : value + " ") {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

bool ParseYesNo(const std::string& v, bool* out) {
  if (v == "yes") *out = true;
  else if (v == "no") *out = false;
  else return false;
  return true;
}

bool ParseInt(const std::string& v, int32_t* out) {
  if (v.empty()) return false;
  char* end = nullptr;
  // Base 0 takes the C notations: "0x1A" is 26 and "010" is 8. A number too long even for long
  // long comes back as its limit and fails the range test below, and text after the digits, as in
  // "12px", is refused through end.
  const long long n = std::strtoll(v.c_str(), &end, 0);
  if (*end || n < INT32_MIN || n > INT32_MAX) return false;
  *out = static_cast<int32_t>(n);
  return true;
}

// "5.2" gives 5 and 2, and "5" alone gives 5 and 0. The profile is written after both parts have
// passed, so a refused version leaves the old one whole.
bool ParseVersion(const std::string& v, PlatDeviceProfile* p) {
  const size_t dot = v.find('.');
  int32_t major, minor = 0;
  if (!ParseInt(v.substr(0, dot), &major) || major < 0) return false;
  if (dot != std::string::npos && (!ParseInt(v.substr(dot + 1), &minor) || minor < 0 || minor > 99)) return false;
  p->VersionMajor = major;
  p->VersionMinor = minor;
  return true;
}

bool ParseScreen(const std::string& v, PlatDeviceProfile* p) {
  int w, h, bits;
  char tail;
  // The trailing %c is there to fail: "240x320x16" makes three conversions, while "240x320x16b"
  // makes four and is refused.
  if (std::sscanf(v.c_str(), "%dx%dx%d%c", &w, &h, &bits, &tail) != 3) return false;
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return false;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  p->ScreenWidth = w;
  p->ScreenHeight = h;
  p->ScreenBits = bits;
  return true;
}

// The set is collected aside, so an unknown word leaves the profile's libraries as they were.
// "none" adds nothing, and standing alone it gives the empty set.
bool ParseLibraries(const std::string& v, PlatDeviceProfile* p) {
  uint32_t libs = 0;
  for (const std::string& w : Words(v)) {
    if (w == "aygshell") libs |= PLATLIB_AYGSHELL;
    else if (w == "ceshell") libs |= PLATLIB_CESHELL;
    else if (w == "note_prj") libs |= PLATLIB_NOTE_PRJ;
    else if (w != "none") return false;
  }
  p->Libraries = libs;
  return true;
}

// The line replaces the mask and does not add to it: "missing=none" also gives back the entries
// that the host's profile lacks. Without such a line a handheld profile keeps the host's mask.
// Names must match kEntryNames exactly, case included.
bool ParseMissing(const std::string& v, PlatDeviceProfile* p) {
  uint64_t missing = 0;
  for (const std::string& w : Words(v)) {
    size_t i = 0;
    while (i < std::size(kEntryNames) && w != kEntryNames[i]) ++i;
    if (i == std::size(kEntryNames)) {
      if (w != "none") return false;
      continue;
    }
    missing |= EntryBit(static_cast<PlatEntry>(i));
  }
  p->MissingEntries = missing;
  return true;
}

// Modes are read by ParseInt, so "0x10, 4" gives two lines with the modes 16 and 4. More than
// PLATDEV_MAX_LINES modes make the line fail before the array would overflow.
bool ParseLines(const std::string& v, PlatDeviceProfile* p) {
  int32_t count = 0;
  for (const std::string& w : Words(v)) {
    if (w == "none") continue;
    int32_t mode;
    if (!ParseInt(w, &mode) || count >= static_cast<int32_t>(PLATDEV_MAX_LINES)) return false;
    p->LineModes[count++] = static_cast<uint32_t>(mode);
  }
  p->LineCount = count;
  return true;
}

// Collected like the libraries: several chips may be named together, and a word that is not known
// keeps the former set. ConfigureServices passes the result to SimHw_Reset.
bool ParseHardware(const std::string& v, PlatDeviceProfile* p) {
  uint32_t chips = 0;
  for (const std::string& w : Words(v)) {
    if (w == "qtv") chips |= SIMHW_QTV;
    else if (w == "epson") chips |= SIMHW_EPSON;
    else if (w == "xscale") chips |= SIMHW_XSCALE;
    else if (w == "2700g") chips |= SIMHW_2700G;
    else if (w == "ddraw") chips |= SIMHW_DDRAW;
    else if (w == "ddraw-ce") chips |= SIMHW_DDRAW_CE;
    else if (w == "ddraw-nokey") chips |= SIMHW_DDRAW_NO_KEY;
    else if (w == "imageon") chips |= SIMHW_IMAGEON;
    else if (w != "none") return false;
  }
  p->SimChips = chips;
  return true;
}

// "WIDTHxHEIGHTxBITS PITCHX PITCHY FORMAT [dram] [windows]", or "none". A
// line that is not understood changes nothing.
bool ParseGx(const std::string& v, PlatDeviceProfile* p) {
  const std::vector<std::string> words = Words(v);
  PlatDeviceGx g{};
  if (words.size() == 1 && words[0] == "none") {
    // The zeroed description has Present unset, at which ConfigureGx stops after its reset.
    p->Gx = g;
    return true;
  }
  if (words.size() < 4) return false;
  int w, h, bits;
  char tail;
  // Zero is accepted for the size and depth here, unlike in ParseScreen.
  if (std::sscanf(words[0].c_str(), "%dx%dx%d%c", &w, &h, &bits, &tail) != 3 || w < 0 || h < 0 || bits < 0 ||
      w > 8192 || h > 8192 || bits > 32)
    return false;
  int32_t format = 0;
  // "240x320x16 2 480 0x20" gives a pitch of 2 across and 480 down, and the format 32. The pitches
  // are signed and may be negative.
  if (!ParseInt(words[1], &g.PitchX) || !ParseInt(words[2], &g.PitchY) || !ParseInt(words[3], &format)) return false;
  g.Width = w, g.Height = h, g.Bits = bits, g.Format = static_cast<uint32_t>(format);
  for (size_t i = 4; i < words.size(); ++i) {
    if (words[i] == "dram") g.Dram = true;
    else if (words[i] == "windows") g.WindowsOnly = true;
    else return false;
  }
  g.Present = true;
  p->Gx = g;
  return true;
}

// The game display library as the profile describes it: registered by
// name, or only in the Windows folder.
void ConfigureGx(const PlatDeviceProfile& p) {
  // The reset comes before the test, so that a library set up for an earlier profile is gone when
  // the new one has none.
  SimGx_Reset();
  const PlatDeviceGx& g = p.Gx;
  if (!g.Present) return;
  SimGxConfig c{};
  c.Properties = GxDisplayProperties{static_cast<uint32_t>(g.Width), static_cast<uint32_t>(g.Height), g.PitchX,
                                     g.PitchY, static_cast<uint32_t>(g.Bits), g.Format};
  c.Dram = g.Dram;
  c.HasViewport = true;
  c.HasDramQuery = true;
  SimGx_Configure(c);
  if (!g.WindowsOnly) {
    SimGx_Register(u"gx.dll");
    return;
  }
  // Registered by its full path instead of the bare name, for instance "\Windows\gx.dll" when the
  // profile names no Windows folder.
  std::u16string path = p.WindowsFolder[0] ? p.WindowsFolder : u"\\Windows";
  path += u"\\gx.dll";
  SimGx_Register(path.c_str());
}

// A relative folder is taken from the profile's own folder, not from the working directory:
// "cards/a" in a profile in /etc/dev becomes "/etc/dev/cards/a". Empty stays empty, for SetFolder
// to read as no folder.
std::string Resolve(const std::string& folder, const std::string& base) {
  if (folder.empty() || folder[0] == '/') return folder;
  return base + "/" + folder;
}

bool ParseCard(const std::string& v, const std::string& base, PlatDeviceProfile* p) {
  // The first colon divides the line, so a folder may contain colons but a card's name may not.
  const size_t colon = v.find(':');
  if (colon == std::string::npos || p->CardCount >= static_cast<int32_t>(PLATDEV_MAX_CARDS)) return false;
  const std::string name = Trim(v.substr(0, colon));
  const std::string folder = Trim(v.substr(colon + 1));
  if (name.empty() || folder.empty()) return false;
  // The slot behind the last card is filled first and counted afterwards, so a card that does not
  // fit stays out of the list.
  PlatStorageCard& card = p->Cards[p->CardCount];
  if (!SetText(card.Name, name) || !SetFolder(card.Folder, Resolve(folder, base))) return false;
  ++p->CardCount;
  return true;
}

// Applies one key to the profile. False, for an unknown key or a refused value, makes the reader
// log the line and go on with the next one. When a key is repeated its later line wins, except for
// "card", whose lines add up.
bool ParseLine(const std::string& key, const std::string& value, const std::string& base, PlatDeviceProfile* p,
               bool* cardsGiven) {
  if (key == "platform") {
    p->TypeAnswer = PlatTypeAnswer::Text;
    return SetText(p->PlatformType, value);
  }
  if (key == "platform_error") {
    // The platform text is kept; just the kind of answer changes. A later "platform" line sets the
    // answer back to text.
    if (value == "denied") p->TypeAnswer = PlatTypeAnswer::AccessDenied;
    else if (value == "failed") p->TypeAnswer = PlatTypeAnswer::Failed;
    else return false;
    return true;
  }
  if (key == "version") return ParseVersion(value, p);
  if (key == "oem") return SetText(p->OemInfo, value);
  if (key == "locale") return SetText(p->Locale, value);
  if (key == "libraries") return ParseLibraries(value, p);
  if (key == "missing") return ParseMissing(value, p);
  if (key == "workarea_top") return ParseInt(value, &p->WorkAreaTop);
  if (key == "screen") return ParseScreen(value, p);
  if (key == "green_bits") return ParseInt(value, &p->GreenBits) && (p->GreenBits == 5 || p->GreenBits == 6);
  if (key == "orientation")
    return ParseInt(value, &p->Orientation) && p->Orientation >= 0 && p->Orientation < 360 && p->Orientation % 90 == 0;
  if (key == "orientation_query") return ParseYesNo(value, &p->OrientationQuery);
  if (key == "display_power") return ParseYesNo(value, &p->DisplayPower);
  if (key == "key_light") return ParseYesNo(value, &p->KeyLight);
  if (key == "desktop") return ParseYesNo(value, &p->Desktop);
  if (key == "lines") return ParseLines(value, p);
  if (key == "windows") return SetFolder(p->WindowsFolder, Resolve(value, base));
  if (key == "documents") return SetFolder(p->DocumentsFolder, Resolve(value, base));
  if (key == "media_player") return SetFolder(p->MediaPlayer, Resolve(value, base));
  if (key == "hardware") return ParseHardware(value, p);
  if (key == "gx") return ParseGx(value, p);
  if (key == "card") {
    // The flag belongs to one reading of a file, so the first card line drops the host's media and
    // the following ones append.
    if (!*cardsGiven) p->CardCount = 0;  // a profile's cards replace the host's
    *cardsGiven = true;
    return ParseCard(value, base, p);
  }
  return false;
}

// Gives the services one and the same profile, so that screen, telephone, chips and libraries
// agree. A change made to g_profile later does not pass through here by itself.
void ConfigureServices(const PlatDeviceProfile& p) {
  SimDisplay_Reset(p);
  PlatScreen_Reset(p);
  SimPower_Reset();
  SimPhone_Reset(p);
  SimHw_Reset(p.SimChips);
  ConfigureGx(p);
  PlatShellLibrary_Register(p);
}

}  // namespace

const char* PlatEntry_Name(PlatEntry entry) {
  const size_t i = static_cast<size_t>(entry);
  return i < std::size(kEntryNames) ? kEntryNames[i] : nullptr;
}

void PlatDevice_HostProfile(PlatDeviceProfile* out) {
  PlatDeviceProfile& p = *out;
  // Everything is cleared first; HostCards appends to the list and needs its count to start at
  // zero.
  p = PlatDeviceProfile{};
  SetText(p.Name, "host");
  p.TypeAnswer = PlatTypeAnswer::Text;
  // A desktop: a plain system (neither Pocket PC nor Smartphone) without
  // the handheld shell's menu bars, soft keys and title strip.
  p.Desktop = true;
  SetText(p.PlatformType, "Desktop");
  p.VersionMajor = 5;
  p.VersionMinor = 2;
  SetText(p.OemInfo, HostOem());
  SetText(p.Locale, LocaleAbbreviation(HostLocale()));
  p.Libraries = PLATLIB_CESHELL;
  p.MissingEntries = kHostMissing;
  p.WorkAreaTop = 0;
  // The size last given to PlatDevice_SetHostScreen, or by a resize while running as the host.
  p.ScreenWidth = g_hostWidth;
  p.ScreenHeight = g_hostHeight;
  p.ScreenBits = g_hostBits;
  p.GreenBits = 6;
  p.Orientation = 0;
  p.OrientationQuery = true;
  p.DisplayPower = true;
  p.KeyLight = false;
  p.LineCount = 0;
  SetFolder(p.DocumentsFolder, HostDocuments());
  HostCards(&p);
}

// Expects out to hold a complete profile already: apart from the handheld defaults set below, a
// key the file does not give keeps its value. A file that cannot be opened leaves out untouched. A
// bad line does not stop the reading; the good ones are applied and the answer is
// ERR_INVALID_DATA.
ErrorCode PlatDevice_ReadProfile(const char* hostPath, PlatDeviceProfile* out) {
  std::FILE* in = std::fopen(hostPath, "rb");
  if (!in) return ERR_FILE_NOT_FOUND;
  // A profile is a few lines: whatever it names (a device, a pipe) is read
  // no further than PLATDEV_PROFILE_MAX bytes.
  std::string text(PLATDEV_PROFILE_MAX + 1, '\0');
  // One byte more than the limit is asked for, which tells a file of exactly PLATDEV_PROFILE_MAX
  // bytes from a longer one.
  text.resize(std::fread(text.data(), 1, text.size(), in));
  std::fclose(in);
  ErrorCode result = ERR_NONE;
  if (text.size() > PLATDEV_PROFILE_MAX) {
    Plat_Log("device profile %s is longer than %zu bytes: the rest is not read", hostPath, PLATDEV_PROFILE_MAX);
    text.resize(PLATDEV_PROFILE_MAX);
    result = ERR_INVALID_DATA;
  }
  const std::string path = hostPath;
  const size_t slash = path.rfind('/');
  // The folder against which Resolve completes relative paths.
  const std::string base = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The last extension goes: "ipaq.old.txt" is named "ipaq.old". Without a dot the whole name
  // stays.
  name = name.substr(0, name.rfind('.'));
  SetText(out->Name, name);
  // A profile describes a handheld unless it says otherwise: a Pocket PC
  // with its shell, whose title strip keeps the top 26 pixels.
  out->Desktop = false;
  SetText(out->PlatformType, "PocketPC");
  out->Libraries = PLATLIB_AYGSHELL | PLATLIB_CESHELL;
  out->WorkAreaTop = 26;

  bool cardsGiven = false;
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Blank, comment and overlong lines are counted too, so the number in the log matches an
    // editor's.
    ++number;
    if (end - at > PLATDEV_LINE_MAX) {
      Plat_Log("device profile %s, line %d is longer than %zu bytes", hostPath, number, PLATDEV_LINE_MAX);
      result = ERR_INVALID_DATA;
      at = end + 1;
      continue;
    }
    const std::string line = Trim(text.substr(at, end - at));
    // Moved on before the tests below, so that skipping a line cannot repeat it. After a last line
    // without a newline this is one past the size, which ends the loop.
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    // A zero byte is refused because the parsers that work on C strings would stop at it and
    // accept the part before. The line is split at its first "=" before variables are expanded, so
    // an "=" in a variable's value cannot shift the key.
    const bool ok = line.find('\0') == std::string::npos && eq != std::string::npos &&
                    ParseLine(Trim(line.substr(0, eq)), Expand(Trim(line.substr(eq + 1))), base, out, &cardsGiven);
    if (!ok) {
      Plat_Log("device profile %s, line %d not understood: %s", hostPath, number, Shown(line).c_str());
      result = ERR_INVALID_DATA;
    }
  }
  return result;
}

void PlatDevice_Load() {
  PlatDevice_HostProfile(&g_profile);
  const std::string file = Env("VELMORA_DEVICE");
  g_runningAsHost = file.empty();
  // Falling back to the host is for a file that cannot be opened. A profile with bad lines stays
  // in use with whatever was understood.
  if (!file.empty() && PlatDevice_ReadProfile(file.c_str(), &g_profile) == ERR_FILE_NOT_FOUND) {
    Plat_Log("device profile %s cannot be read; running as the host", file.c_str());
    PlatDevice_HostProfile(&g_profile);
    g_runningAsHost = true;
  }
  // Set before the services are configured: one that asks for the current profile during its reset
  // then gets this one instead of starting another load.
  g_loaded = true;
  ConfigureServices(g_profile);
}

// The pointer stays good for the whole run, but what it shows changes with a load or a new screen
// size.
const PlatDeviceProfile* PlatDevice_Current() {
  if (!g_loaded) PlatDevice_Load();
  return &g_profile;
}

bool PlatDevice_HasEntry(PlatEntry entry) { return !(PlatDevice_Current()->MissingEntries & EntryBit(entry)); }

// library may combine several bits; the answer is true when all of them are present.
bool PlatDevice_HasLibrary(uint32_t library) { return (PlatDevice_Current()->Libraries & library) == library; }

void PlatDevice_ResizeScreen(int32_t width, int32_t height) {
  // Loading comes first, since a load afterwards could put a profile's own screen size over the
  // new one.
  if (!g_loaded) PlatDevice_Load();
  // With a profile in use the host's size is left alone, so a simulated rotation or resize does
  // not leak into a later run as the host.
  if (g_runningAsHost) g_hostWidth = width, g_hostHeight = height;
  g_profile.ScreenWidth = width;
  g_profile.ScreenHeight = height;
  // Just the screen is set up again; the power, telephone and chip simulations keep their state.
  PlatScreen_Reset(g_profile);
}

void PlatDevice_SetHostScreen(int32_t width, int32_t height, int32_t bits) {
  g_hostWidth = width;
  g_hostHeight = height;
  g_hostBits = bits;
  // Before the first load the values are simply noted for it. With a profile file in use its
  // screen stays as it is, and the noted size serves the next load. The services are not reset
  // here.
  if (g_loaded && g_runningAsHost) {
    g_profile.ScreenWidth = width;
    g_profile.ScreenHeight = height;
    g_profile.ScreenBits = bits;
  }
}
