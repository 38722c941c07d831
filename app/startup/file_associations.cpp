#include "app/startup/file_associations.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/runtime/array.h"
#include "framework/stream/stream.h"
#include "framework/text/wcs.h"
#include "platform/os/charset.h"
#include "platform/os/datadir.h"
#include "platform/os/log.h"
#include "platform/os/path.h"
#include "platform/os/registry_store.h"
#include "platform/os/xdg_mime.h"

namespace {

using Text = std::u16string;

constexpr FourCC kMediaClass = FOURCC("FMTM");
// Type word of a class's param: a check box, volatile; TFLAG_SETTING lists
// it. Reading it asks the desktop (starts xdg-mime): never in a node dump.
constexpr uint32_t kClassType =
    Type_WithFormat(TYPE_BOOL | TFLAG_SAVE | TFLAG_VOLATILE | TFLAG_NOTIFIES | TFLAG_NODUMP, DISPLAY_CHECKBOX);
constexpr uint32_t kListed = TFLAG_SETTING;
constexpr uint32_t kMetaDisplayName = META_TEXT;

enum Mode : int { kRemove = 0, kSetWithBackup = 1, kSetNoBackup = 2 };

// Schemes that never show a class on the page nor are offered at
// installation: the web's and the plain sockets'.
constexpr const char16_t* kUnlistedSchemes = u"http,youtube,tcp,udp";
// Schemes of local data, not of remote media.
constexpr const char16_t* kLocalSchemes = u"file,res,urlpart";
// Schemes whose natural handler is another program (a browser, a file
// manager) even where the player reads them, and the plain and secure
// sockets' that only the program itself uses inside: the program never
// offers itself for them.
constexpr const char16_t* kOthersSchemes = u"https,ftp,stcp,tcpserver,udpserver";

// Types of documents in general, which a class may read (a feed is XML)
// but whose natural handler is another program (an editor, a browser).
constexpr const char* kOthersTypes[] = {"application/xml", "text/xml", "text/plain", "text/html",
                                        "application/octet-stream"};

FileAssociations* Self(Node* node) { return reinterpret_cast<FileAssociations*>(node); }
const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, ASSOCIATIONS_CLASS); }

Text Upper(Text t) {
  t.push_back(0);
  Wcs_Upper(t.data());
  t.pop_back();
  return t;
}
bool IEqual(const Text& a, const Text& b) { return Wcs_ICompare(a.c_str(), b.c_str()) == 0; }

std::vector<Text> Split(const char16_t* list, char16_t separator) {
  std::vector<Text> parts;
  Text part;
  for (const char16_t* p = list ? list : u""; ; ++p) {
    if (!*p || *p == separator) {
      while (!part.empty() && Wcs_IsSpace(part.back())) part.pop_back();
      size_t start = 0;
      while (start < part.size() && Wcs_IsSpace(part[start])) ++start;
      if (start < part.size()) parts.push_back(part.substr(start));
      part.clear();
      if (!*p) break;
    } else {
      part += *p;
    }
  }
  return parts;
}

std::string Ascii(const Text& t) {
  std::string s;
  for (char16_t c : t) {
    if (c >= 0x80) return {};
    s += static_cast<char>(c);
  }
  return s;
}

// --- the names of the program ------------------------------------------------------------

Text ProjName(Node* node) {
  char16_t name[MAXPATH] = {};
  if (Node_GetString(&Context_Of(node)->Base.Base, CONTEXT_PROJ_NAME, name, MAXPATH) != ERR_NONE) return {};
  return name;
}

// The open command: the module path (quoted when it holds a blank), then
// the argument placeholder in quotes.
Text OpenCommand(const FileAssociations* a) {
  Text m = a->ModulePath;
  if (m.find(u' ') != Text::npos) m = u"\"" + m + u"\"";
  return m + u" \"%1\"";
}
Text IconText(const FileAssociations* a) { return Text(a->ModulePath) + u",-1000"; }
// The program's file name, upper-cased.
Text ProgramFileName(const FileAssociations* a) {
  Text m = a->ModulePath;
  const size_t slash = m.find_last_of(u"\\/");
  return Upper(slash == Text::npos ? m : m.substr(slash + 1));
}
Text ProgIdOf(const Text& name, bool isProtocol) { return Upper(isProtocol ? name : name + u"File"); }
std::string DesktopId(Node* node) {
  std::string id = Ascii(ProjName(node));
  for (char& c : id) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return id.empty() ? id : id + ".desktop";
}

// --- the registry ------------------------------------------------------------------------

enum class Root { Classes, Machine };

bool Open(Root root, const Text& path, bool create, PlatRegKey* key) {
  return (root == Root::Classes ? PlatReg_OpenClassesKey(path.c_str(), create, key)
                                : PlatReg_OpenKey(PlatRegHive::LocalMachine, path.c_str(), create, key)) == ERR_NONE;
}

// A value as text; a missing or non-text value is the empty text (false).
bool ReadText(const PlatRegKey* key, const Text& name, Text* out) {
  char16_t text[MAXPATH];
  out->clear();
  if (PlatReg_ReadString(key, name.c_str(), text, MAXPATH) != ERR_NONE) return false;
  *out = text;
  return true;
}
Text ValueText(Root root, const Text& path, const Text& name) {
  PlatRegKey key;
  Text t;
  if (Open(root, path, false, &key)) ReadText(&key, name, &t);
  return t;
}

Text BackupName(const Text& n, const Text& valueName) {
  return valueName.empty() ? n + u".bak" : n + u"." + valueName + u".bak";
}

// One value written (or restored) with the backup rule.
void SetValue(const Text& n, Root root, const Text& path, const Text& text, int mode, const Text& valueName) {
  PlatRegKey key;
  if (!Open(root, path, false, &key)) {
    if (mode == kRemove || !Open(root, path, true, &key)) return;
    (void)PlatReg_WriteString(&key, valueName.c_str(), text.c_str());
    if (mode == kSetWithBackup) (void)PlatReg_WriteString(&key, BackupName(n, valueName).c_str(), u"");
    return;
  }
  Text current;
  ReadText(&key, valueName, &current);
  const Text backup = BackupName(n, valueName);
  if (!IEqual(current, text)) {
    if (mode == kRemove) return;
    (void)PlatReg_WriteString(&key, valueName.c_str(), text.c_str());
    if (mode == kSetWithBackup) (void)PlatReg_WriteString(&key, backup.c_str(), current.c_str());
    return;
  }
  if (mode != kRemove) return;
  Text saved;
  if (!ReadText(&key, backup, &saved)) return;  // a value without backup stays
  (void)PlatReg_WriteString(&key, valueName.c_str(), saved.c_str());
  (void)PlatReg_DeleteValue(&key, backup.c_str());
}

// Restores a value from its backup when the current value, upper-cased,
// contains expected (always without one); true when it was restored.
bool RestoreValue(const Text& n, Root root, const Text& path, const Text* expected, const Text& valueName) {
  PlatRegKey key;
  if (!Open(root, path, false, &key)) return false;
  const Text backup = BackupName(n, valueName);
  Text saved, current;
  if (!ReadText(&key, backup, &saved)) return false;
  ReadText(&key, valueName, &current);
  if (expected && Upper(current).find(*expected) == Text::npos) return false;
  (void)PlatReg_WriteString(&key, valueName.c_str(), saved.c_str());
  (void)PlatReg_DeleteValue(&key, backup.c_str());
  return true;
}

void DeleteTree(Root root, const Text& parent, const Text& name) {
  PlatRegKey key;
  if (Open(root, parent, false, &key)) (void)PlatReg_DeleteKey(&key, name.c_str());
}

// --- the media classes ---------------------------------------------------------------------

struct MediaClass {
  FourCC Id;
  Text Name;
  std::vector<std::pair<Text, char16_t>> Extensions;  // extension, type letter
  std::vector<Text> Schemes;                          // only without extensions
  std::vector<Text> MimeTypes;                        // of the extensions
  Text ExtensionList;
  bool Shown;
};

bool IsRemoteListed(const Text& scheme) {
  return Wcs_ListIndex(scheme.c_str(), kLocalSchemes) < 0 && Wcs_ListIndex(scheme.c_str(), kUnlistedSchemes) < 0;
}

// A scheme of the player's own media, which installation may take.
bool IsMediaScheme(const Text& scheme) {
  return IsRemoteListed(scheme) && Wcs_ListIndex(scheme.c_str(), kOthersSchemes) < 0;
}

// Every media class, in class-list order, with its types.
std::vector<MediaClass> MediaClasses(Node* node) {
  Context* context = Context_Of(node);
  Array ids;
  Array_InitOn(&ids, nullptr);
  Class_ListDerived(context, &ids, kMediaClass);
  std::vector<MediaClass> classes;
  for (size_t i = 0; i < Array_Count<FourCC>(&ids); ++i) {
    MediaClass c{};
    c.Id = Array_Data<FourCC>(&ids)[i];
    const char16_t* name = Class_GetTextById(context, c.Id, CTEXT_NAME);
    c.Name = name ? name : u"";
    const char16_t* extensions = Class_GetTextById(context, c.Id, CTEXT_EXTENSIONS);
    c.ExtensionList = extensions ? extensions : u"";
    for (const Text& entry : Split(extensions, u';')) {
      const size_t colon = entry.find(u':');
      const Text ext = entry.substr(0, colon);
      if (ext.empty()) continue;
      c.Extensions.emplace_back(ext, colon == Text::npos || colon + 1 >= entry.size() ? u'A' : entry[colon + 1]);
    }
    if (c.Extensions.empty()) c.Schemes = Split(Class_GetTextById(context, c.Id, CTEXT_SCHEMES), u',');
    for (const Text& type : Split(Class_GetTextById(context, c.Id, CTEXT_CONTENT_TYPES), u',')) {
      const std::string ascii = Ascii(type);
      if (ascii.find('/') == std::string::npos || ascii.rfind("acodec/", 0) == 0 || ascii.rfind("vcodec/", 0) == 0)
        continue;
      c.MimeTypes.push_back(type);
    }
    if (!c.Extensions.empty()) {
      c.Shown = true;
      for (const MediaClass& before : classes)
        if (IEqual(before.ExtensionList, c.ExtensionList)) c.Shown = false;
    } else {
      c.Shown = std::any_of(c.Schemes.begin(), c.Schemes.end(), IsRemoteListed);
    }
    classes.push_back(std::move(c));
  }
  Array_Free(&ids);
  return classes;
}

const MediaClass* FindClass(const std::vector<MediaClass>& classes, uint32_t id) {
  for (const MediaClass& c : classes)
    if (c.Id == id) return &c;
  return nullptr;
}

// The desktop's types of one extension or scheme of a class.
std::vector<std::string> DesktopTypes(const MediaClass& c, const Text& name, bool isProtocol) {
  std::vector<std::string> types;
  if (isProtocol) {
    const std::string scheme = Ascii(name);
    if (!scheme.empty()) types.push_back("x-scheme-handler/" + scheme);
  } else {
    for (const Text& t : c.MimeTypes) {
      const std::string type = Ascii(t);
      if (!type.empty() && std::find(std::begin(kOthersTypes), std::end(kOthersTypes), type) == std::end(kOthersTypes))
        types.push_back(type);
    }
  }
  return types;
}

// --- the desktop's defaults ------------------------------------------------------------------

// The answers of one reading of the desktop's defaults, by type.
using KnownDefaults = std::map<std::string, std::string>;

std::string DesktopDefault(const std::string& type, const KnownDefaults* known = nullptr) {
  if (known)
    if (const auto it = known->find(type); it != known->end()) return it->second;
  char answer[512];
  return PlatXdg_QueryDefault(type.c_str(), answer, sizeof(answer)) == ERR_NONE ? answer : "";
}

// The key where the defaults the program replaced are recorded, one
// value per type.
Text PreviousDefaultsKey(const Text& n) { return u"SOFTWARE\\" + n + u"\\Previous Defaults"; }

Text Wide(const std::string& s) { return Text(s.begin(), s.end()); }

void TakeDesktopDefault(Node* node, const std::string& type) {
  const std::string ours = DesktopId(node);
  const std::string current = DesktopDefault(type);
  if (current == ours) return;
  PlatRegKey key;
  if (!current.empty() && Open(Root::Machine, PreviousDefaultsKey(ProjName(node)), true, &key))
    (void)PlatReg_WriteString(&key, Wide(type).c_str(), Wide(current).c_str());
  (void)PlatXdg_SetDefault(ours.c_str(), type.c_str());
}

// Gives a type back: the recorded previous default, else only the
// program's own line goes. A type another program owns now is left.
void ReleaseDesktopDefault(Node* node, const std::string& type) {
  const std::string ours = DesktopId(node);
  PlatRegKey key;
  Text previous;
  const bool recorded = Open(Root::Machine, PreviousDefaultsKey(ProjName(node)), false, &key) &&
                        ReadText(&key, Wide(type), &previous);
  if (recorded) (void)PlatReg_DeleteValue(&key, Wide(type).c_str());
  if (DesktopDefault(type) != ours) return;
  const std::string previousId = Ascii(previous);
  if (!previousId.empty() && PlatXdg_SetDefault(previousId.c_str(), type.c_str()) == ERR_NONE) return;
  (void)PlatXdg_RemoveDefault(ours.c_str(), type.c_str());
}

// --- writing one type ----------------------------------------------------------------------

void WriteProgId(FileAssociations* a, const Text& n, const Text& progId, int mode, const Text& displayName) {
  Text name = displayName.substr(0, displayName.find(u'('));
  while (!name.empty() && name.back() == u' ') name.pop_back();
  const bool setting = mode != kRemove;
  if (!setting || ValueText(Root::Classes, progId, u"").empty())
    SetValue(n, Root::Classes, progId, name, mode, u"");
  SetValue(n, Root::Classes, progId + u"\\DefaultIcon", IconText(a), mode, u"");
  SetValue(n, Root::Classes, progId + u"\\Shell\\Open", n, mode, u"FriendlyAppName");
  SetValue(n, Root::Classes, progId + u"\\Shell", u"open", mode, u"");
  SetValue(n, Root::Classes, progId + u"\\Shell\\Open\\Command", OpenCommand(a), mode, u"");
}

void WriteProtocol(FileAssociations* a, const Text& n, const Text& scheme, int mode) {
  if (mode != kRemove) {
    PlatRegKey key;
    if (Open(Root::Classes, scheme, true, &key)) {
      Text current;
      if (!ReadText(&key, u"", &current) || current.rfind(u"URL:", 0) != 0)
        (void)PlatReg_WriteString(&key, u"", (u"URL:" + scheme + u" protocol").c_str());
      uint32_t type;
      if (PlatReg_ValueType(&key, u"URL Protocol", &type) != ERR_NONE)
        (void)PlatReg_WriteString(&key, u"URL Protocol", u"");
    }
  }
  if (a->Installing) return;
  PlatRegKey key;
  if (mode != kRemove) (void)Open(Root::Machine, u"SOFTWARE\\Microsoft\\Shell\\URLProtocols\\" + scheme, true, &key);
  SetValue(n, Root::Classes, u"PROTOCOLS\\Handler\\" + scheme, ASSO_HANDLER_CLSID, mode, u"CLSID");
}

// The desktop types a class taken at installation makes the program the
// default of: set at once after every class is written.
using TakenTypes = std::vector<std::string>;

void WriteType(FileAssociations* a, const MediaClass& c, const Text& name, int mode, bool isProtocol,
               char16_t letter, TakenTypes* taken) {
  const Text n = ProjName(&a->Base);
  if (n.empty()) return;  // every backup is named after the product
  const Text progId = ProgIdOf(name, isProtocol);
  if (!isProtocol) {
    SetValue(n, Root::Classes, u"." + name, progId, mode, u"");
    if (mode != kRemove) {
      PlatRegKey key;
      if (Open(Root::Machine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\." + name, false,
               &key)) {
        (void)PlatReg_DeleteValue(&key, u"Application");
        (void)PlatReg_DeleteValue(&key, u"Progid");
      }
      if (Open(Root::Classes, progId, true, &key))
        (void)PlatReg_WriteDword(&key, u"EditFlags", letter == u'P' ? 0x10010000u : 0x10000u);
    }
  }
  WriteProgId(a, n, progId, mode, c.Name);
  if (isProtocol) WriteProtocol(a, n, name, mode);
  if (!a->Desktop) return;
  for (const std::string& type : DesktopTypes(c, name, isProtocol)) {
    if (mode != kRemove && taken)
      taken->push_back(type);  // nobody's default: nothing to record
    else if (mode != kRemove)
      TakeDesktopDefault(&a->Base, type);
    else
      ReleaseDesktopDefault(&a->Base, type);
  }
}

bool IsOursInStore(FileAssociations* a, const Text& name, bool isProtocol) {
  const Text progId = ProgIdOf(name, isProtocol);
  if (!isProtocol && !IEqual(ValueText(Root::Classes, u"." + name, u""), progId)) return false;
  return IEqual(ValueText(Root::Classes, progId + u"\\Shell", u""), u"open") &&
         IEqual(ValueText(Root::Classes, progId + u"\\Shell\\Open\\Command", u""), OpenCommand(a));
}

// The store's keys must be the program's, and so must the desktop's
// current default of each of the type's desktop types.
bool IsOurs(FileAssociations* a, const MediaClass& c, const Text& name, bool isProtocol) {
  if (!IsOursInStore(a, name, isProtocol)) return false;
  if (!a->Desktop) return true;
  const std::string ours = DesktopId(&a->Base);
  for (const std::string& type : DesktopTypes(c, name, isProtocol))
    if (DesktopDefault(type) != ours) return false;
  return true;
}

// Whether another program opens the type now: a desktop default that is
// not the program's, or a store key naming a program id with a command.
bool IsOwnedElsewhere(FileAssociations* a, const MediaClass& c, const Text& name, bool isProtocol,
                      const KnownDefaults* known) {
  if (a->Desktop) {
    const std::string ours = DesktopId(&a->Base);
    for (const std::string& type : DesktopTypes(c, name, isProtocol)) {
      const std::string current = DesktopDefault(type, known);
      if (!current.empty() && current != ours) return true;
    }
  }
  const Text progId = isProtocol ? name : ValueText(Root::Classes, u"." + name, u"");
  return !progId.empty() && !ValueText(Root::Classes, progId + u"\\Shell\\Open\\Command", u"").empty();
}

void EnsureDesktopEntry(FileAssociations* a);

ErrorCode SetClass(FileAssociations* a, const MediaClass& c, int32_t value, TakenTypes* taken = nullptr) {
  const int mode = value ? kSetWithBackup : kRemove;
  if (value && a->Desktop && !a->Installing) EnsureDesktopEntry(a);
  if (!c.Extensions.empty()) {
    for (const auto& [ext, letter] : c.Extensions) WriteType(a, c, ext, mode, false, letter, taken);
  } else {
    for (const Text& scheme : c.Schemes) WriteType(a, c, scheme, mode, true, u'A', taken);
  }
  Node_Notify(&a->Base, c.Id);
  return ERR_NONE;
}

// --- installation --------------------------------------------------------------------------

Text CapabilitiesKey(const Text& n) { return u"SOFTWARE\\" + n + u"\\Capabilities"; }

// The desktop types the program offers to open: the media types of the
// extensions and the player's own media schemes (never one whose natural
// handler is another program).
std::vector<std::string> OfferedTypes(const std::vector<MediaClass>& classes) {
  std::vector<std::string> types;
  for (const MediaClass& c : classes) {
    for (const auto& [ext, letter] : c.Extensions) {
      (void)letter;
      for (const std::string& t : DesktopTypes(c, ext, false)) types.push_back(t);
    }
    for (const Text& s : c.Schemes)
      if (IsMediaScheme(s))
        for (const std::string& t : DesktopTypes(c, s, true)) types.push_back(t);
  }
  return types;
}

// The program's desktop entry, listing every type the program offers.
void WriteDesktopEntry(FileAssociations* a, const std::vector<MediaClass>& classes) {
  std::string types;
  for (const std::string& t : OfferedTypes(classes))
    if (types.find(t + ";") == std::string::npos) types += t + ";";
  (void)PlatXdg_WriteDesktopEntry(DesktopId(&a->Base).c_str(), ProjName(&a->Base).c_str(), types.c_str());
}

void WriteCapabilities(FileAssociations* a, const std::vector<MediaClass>& classes) {
  const Text n = ProjName(&a->Base);
  PlatRegKey key;
  if (Open(Root::Machine, CapabilitiesKey(n), true, &key)) {
    (void)PlatReg_WriteString(&key, u"ApplicationName", n.c_str());
    (void)PlatReg_WriteString(&key, u"ApplicationDescription", u"");
  }
  if (Open(Root::Machine, u"SOFTWARE\\RegisteredApplications", true, &key))
    (void)PlatReg_WriteString(&key, n.c_str(), CapabilitiesKey(n).c_str());
  if (a->Desktop) WriteDesktopEntry(a, classes);
}

// A default names a desktop entry: one turned on before any installation
// makes the entry first.
void EnsureDesktopEntry(FileAssociations* a) {
  char host[PLAT_HOST_PATH_MAX];
  char16_t path[MAXPATH];
  if (PlatXdg_DesktopEntryPath(DesktopId(&a->Base).c_str(), host, sizeof(host)) != ERR_NONE ||
      PlatPath_FromHost(host, path, MAXPATH) != ERR_NONE || File_Exists(&a->Base, path))
    return;
  WriteDesktopEntry(a, MediaClasses(&a->Base));
}

void WriteCapability(FileAssociations* a, const MediaClass& c, const Text& name, bool isProtocol) {
  const Text n = ProjName(&a->Base);
  const Text own = n + (isProtocol ? u".AssocProtocol." : u".AssocFile.") + name;
  PlatRegKey key;
  if (Open(Root::Machine, CapabilitiesKey(n) + (isProtocol ? u"\\URLAssociations" : u"\\FileAssociations"), true,
           &key))
    (void)PlatReg_WriteString(&key, (isProtocol ? name : u"." + name).c_str(), own.c_str());
  if (!isProtocol && Open(Root::Classes, u"." + name + u"\\OpenWithProgIds", true, &key))
    (void)PlatReg_WriteString(&key, own.c_str(), u"");
  if (isProtocol) WriteProtocol(a, n, name, kSetNoBackup);
  WriteProgId(a, n, own, kSetNoBackup, c.Name);
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
  return text;
}

// What installation did, on standard output: the types it took, those left
// with the program that opens them.
void ReportInstall(FileAssociations* a, const TakenTypes& taken, const KnownDefaults& known) {
  std::vector<std::string> takenSorted = taken;
  std::sort(takenSorted.begin(), takenSorted.end());
  takenSorted.erase(std::unique(takenSorted.begin(), takenSorted.end()), takenSorted.end());
  std::vector<std::string> left;
  const std::string ours = DesktopId(&a->Base);
  for (const auto& [type, id] : known)
    if (!id.empty() && id != ours && !std::binary_search(takenSorted.begin(), takenSorted.end(), type))
      left.push_back(type + " (" + id + ")");
  const std::string name = Ascii(ProjName(&a->Base));
  std::string text;
  char entry[PLAT_HOST_PATH_MAX];
  if (a->Desktop && PlatXdg_DesktopEntryPath(ours.c_str(), entry, sizeof(entry)) == ERR_NONE)
    text += name + ": installed " + entry + "\n";
  if (!a->Desktop) text += name + ": xdg-mime was not found: no default application was set\n";
  text += name + ": now the default application of " + std::to_string(takenSorted.size()) + " types" +
          (takenSorted.empty() ? "" : ": " + Joined(takenSorted)) + "\n";
  if (!left.empty())
    text += name + ": left with the programs that open them: " + Joined(left) + "\n";
  Plat_WriteOutput(text.c_str());
}

void RegisterApplication(FileAssociations* a) {
  if (ProjName(&a->Base).empty()) return;
  const std::vector<MediaClass> classes = MediaClasses(&a->Base);
  WriteCapabilities(a, classes);
  // The desktop's defaults are read once for every type, and the types
  // taken set with one start of xdg-mime: one start per type took minutes.
  KnownDefaults known;
  if (a->Desktop) known = PlatXdg_QueryDefaults(OfferedTypes(classes));
  TakenTypes taken;
  a->Installing = 1;
  for (const MediaClass& c : classes) {
    // Only a class of media types or of the player's own media schemes:
    // never the web's or the files' schemes, nor those only used inside.
    bool take = !c.Extensions.empty() ||
                (!c.Schemes.empty() && std::all_of(c.Schemes.begin(), c.Schemes.end(), IsMediaScheme));
    for (const auto& [ext, letter] : c.Extensions) {
      (void)letter;
      if (take && IsOwnedElsewhere(a, c, ext, false, &known)) take = false;
      WriteCapability(a, c, ext, false);
    }
    for (const Text& scheme : c.Schemes) {
      if (take && IsOwnedElsewhere(a, c, scheme, true, &known)) take = false;
      if (IsRemoteListed(scheme)) WriteCapability(a, c, scheme, true);
    }
    if (take) (void)SetClass(a, c, 1, &taken);
  }
  a->Installing = 0;
  if (a->Desktop) (void)PlatXdg_SetDefaults(DesktopId(&a->Base).c_str(), taken);
  ReportInstall(a, taken, known);
}

void RemoveAll(FileAssociations* a) {
  const Text n = ProjName(&a->Base);
  if (n.empty()) return;
  const Text x = ProgramFileName(a);
  const Text open = u"OPEN";
  PlatRegKey root;
  if (Open(Root::Classes, u"", false, &root)) {
    char16_t name[MAXPATH];
    for (size_t i = 0; PlatReg_EnumKey(&root, i, name, MAXPATH) == ERR_NONE; ++i) {
      const Text k = name;
      if (k.size() > 1 && k[0] == u'.') {
        const Text progId = ProgIdOf(k.substr(1), false);
        (void)RestoreValue(n, Root::Classes, k, &progId, u"");
        PlatRegKey with;
        if (Open(Root::Classes, k + u"\\OpenWithProgIds", false, &with))
          (void)PlatReg_DeleteValue(&with, (n + u".AssocFile." + k.substr(1)).c_str());
      } else if (Wcs_ICompareN(k.c_str(), (n + u".").c_str(), n.size() + 1) == 0) {
        DeleteTree(Root::Classes, u"", k);
        --i;
      } else {
        (void)RestoreValue(n, Root::Classes, k + u"\\DefaultIcon", &x, u"");
        // Only while it still names this program: another program may have
        // taken the type over since.
        const Text upperN = Upper(n);
        if (IEqual(ValueText(Root::Classes, k + u"\\shell\\open", u"FriendlyAppName"), n))
          (void)RestoreValue(n, Root::Classes, k + u"\\shell\\open", &upperN, u"FriendlyAppName");
        if (RestoreValue(n, Root::Classes, k + u"\\shell\\open\\command", &x, u"")) {
          (void)RestoreValue(n, Root::Classes, k + u"\\shell", &open, u"");
          (void)RestoreValue(n, Root::Classes, k, nullptr, u"");
        }
      }
    }
  }
  PlatRegKey key;
  if (Open(Root::Machine, u"SOFTWARE\\RegisteredApplications", false, &key))
    (void)PlatReg_DeleteValue(&key, n.c_str());
  if (Open(Root::Classes, u"PROTOCOLS\\Handler", false, &key)) {
    char16_t name[MAXPATH];
    const Text clsid = ASSO_HANDLER_CLSID;
    for (size_t i = 0; PlatReg_EnumKey(&key, i, name, MAXPATH) == ERR_NONE; ++i)
      (void)RestoreValue(n, Root::Classes, u"PROTOCOLS\\Handler\\" + Text(name), &clsid, u"CLSID");
  }
  if (!a->Desktop) return;
  for (const MediaClass& c : MediaClasses(&a->Base)) {
    for (const auto& [ext, letter] : c.Extensions) {
      (void)letter;
      for (const std::string& t : DesktopTypes(c, ext, false)) ReleaseDesktopDefault(&a->Base, t);
    }
    for (const Text& s : c.Schemes)
      for (const std::string& t : DesktopTypes(c, s, true)) ReleaseDesktopDefault(&a->Base, t);
  }
  (void)PlatXdg_RemoveDesktopEntry(DesktopId(&a->Base).c_str());
}

// --- the node ------------------------------------------------------------------------------

ErrorCode Assoc_Construct(FileAssociations* a) {
  a->Desktop = PlatXdg_Available() ? 1 : 0;
  (void)PlatDataDir_ProgramPath(a->ModulePath, MAXPATH);
  return ERR_NONE;
}

ErrorCode Assoc_Enum(Node* node, Array* outIds) {
  if (const ErrorCode e = Inherited(node)->Enum(node, outIds)) return e;
  std::vector<MediaClass> classes = MediaClasses(node);
  std::stable_sort(classes.begin(), classes.end(),
                   [](const MediaClass& x, const MediaClass& y) { return Wcs_ICompare(x.Name.c_str(), y.Name.c_str()) < 0; });
  for (const MediaClass& c : classes) {
    const uint32_t id = c.Id;
    if (!Array_Append(outIds, &id, sizeof(id), 0)) return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

uintptr_t Assoc_Meta(Node* node, uint32_t id, uint32_t kind) {
  if (kind == kMetaDisplayName || kind == META_TYPE) {
    const std::vector<MediaClass> classes = MediaClasses(node);
    if (const MediaClass* c = FindClass(classes, id)) {
      if (kind == META_TYPE) return kClassType | (c->Shown ? kListed : 0);
      return reinterpret_cast<uintptr_t>(Class_GetTextById(Context_Of(node), id, CTEXT_NAME));
    }
  }
  return Inherited(node)->Meta(node, id, kind);
}

ErrorCode Assoc_Get(Node* node, uint32_t id, void* out, size_t size) {
  const std::vector<MediaClass> classes = MediaClasses(node);
  const MediaClass* c = FindClass(classes, id);
  if (!c) {
    if (Class_Find(Context_Of(node), id)) return ERR_INVALID_PARAM;  // a class, but not a media class
    return Inherited(node)->Get(node, id, out, size);
  }
  if (c->Extensions.empty() && c->Schemes.empty()) return ERR_INVALID_PARAM;
  if (!out || size < sizeof(int32_t)) return ERR_INVALID_PARAM;
  FileAssociations* a = Self(node);
  int32_t value = 1;
  for (const auto& [ext, letter] : c->Extensions) {
    (void)letter;
    if (!IsOurs(a, *c, ext, false)) value = 0;
  }
  if (c->Extensions.empty())
    for (const Text& scheme : c->Schemes)
      if (!IsOurs(a, *c, scheme, true)) value = 0;
  std::memcpy(out, &value, sizeof(value));
  return ERR_NONE;
}

ErrorCode Assoc_Set(Node* node, uint32_t id, const void* data, size_t size) {
  FileAssociations* a = Self(node);
  int32_t value = 0;
  if (data && size >= sizeof(value)) std::memcpy(&value, data, sizeof(value));
  if (id == EVENT_INSTALL || id == EVENT_UNINSTALL) {
    // Hundreds of registry values: stored as one change.
    (void)PlatReg_BeginBatch();
    if (id == EVENT_INSTALL)
      RegisterApplication(a);
    else
      RemoveAll(a);
    (void)PlatReg_EndBatch();
    (void)Inherited(node)->Set(node, id, data, size);  // the node has no handler of its own
    return ERR_NONE;
  }
  // Events and other ids that name no class pass by without the class
  // list, which takes every media class's texts.
  if (id != ASSO_ALL && id != ASSO_NONE && !Class_Find(Context_Of(node), id))
    return Inherited(node)->Set(node, id, data, size);
  const std::vector<MediaClass> classes = MediaClasses(node);
  if (id == ASSO_ALL || id == ASSO_NONE) {
    (void)PlatReg_BeginBatch();
    for (const MediaClass& c : classes)
      if (c.Shown) (void)SetClass(a, c, id == ASSO_ALL ? 1 : 0);
    return PlatReg_EndBatch();
  }
  if (const MediaClass* c = FindClass(classes, id)) return SetClass(a, *c, value);
  return ERR_INVALID_PARAM;  // a class, but not a media class
}

}  // namespace

void Assoc_SetModulePath(Node* associations, const char16_t* path) {
  if (associations && path) Wcs_Copy(Self(associations)->ModulePath, MAXPATH, path);
}

const MetaEntry g_FileAssociationsClass[] = {
    MetaClass(ASSOCIATIONS_CLASS),
    MetaSize<FileAssociations>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS),
    MetaText(CTEXT_NAME, u"File Associations"),
    MetaText(CTEXT_PAGE, u"File Associations"),
    MetaCreate<Assoc_Construct>(),
    META_METHOD(NodeVmt, Enum, Assoc_Enum),
    META_METHOD(NodeVmt, Get, Assoc_Get),
    META_METHOD(NodeVmt, Set, Assoc_Set),
    META_METHOD(NodeVmt, Meta, Assoc_Meta),
    MetaEnd(FOURCC("NODE")),
};
