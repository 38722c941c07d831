// The launcher menu module: its module and item objects, the launch of a
// batch command and the library's exports.
#include "shell/qyx/qyx.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "platform/os/datadir.h"
#include "platform/os/instance.h"
#include "platform/os/registry_store.h"
#include "shell/com_object.h"
#include "shell/host.h"
#include "shell/qyx/qyx_internal.h"
#include "shell/registrar.h"

#define QYX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Serves both as the product name for forwarding and as the value name looked up under
// kModulesKey.
constexpr const char16_t* kProduct = u"Velmora";
constexpr const char16_t* kMainClass = u"wVelmora";
// Must name the same key as the Modules branch of kScript, which writes the value that
// MenuModule_Launch and QyxIsRegistered look up.
constexpr const char16_t* kModulesKey = u"Software\\Qyx Software House\\Shared\\Qyx Menu\\Modules";
// The program beside the library.
constexpr const char* kProgram = "velmora";

// QyxRegister supplies INSTALLDIR and PLAYER_NAME. In each Type value the text before the bar is a
// name from kItems; keep the two in step, because CreateItem accepts only names found in that
// table.
constexpr const char16_t* kScript =
    u"HKLM\n"
    u"{\n"
    u"  NoRemove Software\n"
    u"  {\n"
    u"    NoRemove 'Qyx Software House'\n"
    u"    {\n"
    u"      NoRemove Shared\n"
    u"      {\n"
    u"        NoRemove 'Qyx Menu'\n"
    u"        {\n"
    u"          NoRemove Modules\n"
    u"          {\n"
    u"            val %PLAYER_NAME% = s '%INSTALLDIR%\\libqyx.so'\n"
    u"          }\n"
    u"          NoRemove 1.0\n"
    u"          {\n"
    u"            NoRemove Multimedia\n"
    u"            {\n"
    u"              ForceRemove %PLAYER_NAME%\n"
    u"              {\n"
    u"                val Add = d 1\n"
    u"                val DrawType = s 'List'\n"
    u"                val Text = s '%PLAYER_NAME%'\n"
    u"                val ImagePath = s '%INSTALLDIR%\\libqyx.so,-1000'\n"
    u"                val Index = d 0\n"
    u"                ForceRemove 'View'\n"
    u"                {\n"
    u"                  val Text = s 'View'\n"
    u"                  val Type = s 'VelmoraV|%PLAYER_NAME%'\n"
    u"                  val Index = d 0\n"
    u"                  val ImagePath = s '%INSTALLDIR%\\libqyx.so,-1'\n"
    u"                  val Inactive = d 0\n"
    u"                }\n"
    u"                ForceRemove 'Now Playing'\n"
    u"                {\n"
    u"                  val Text = s 'Now Playing'\n"
    u"                  val Type = s 'VelmoraN|%PLAYER_NAME%'\n"
    u"                  val Index = d 1\n"
    u"                  val ImagePath = s '%INSTALLDIR%\\libqyx.so,-2'\n"
    u"                  val Inactive = d 0\n"
    u"                }\n"
    u"                ForceRemove 'Library'\n"
    u"                {\n"
    u"                  val Text = s 'Library'\n"
    u"                  val Type = s 'VelmoraL|%PLAYER_NAME%'\n"
    u"                  val Index = d 2\n"
    u"                  val ImagePath = s '%INSTALLDIR%\\libqyx.so,-3'\n"
    u"                  val Inactive = d 0\n"
    u"                }\n"
    u"                ForceRemove 'Open File'\n"
    u"                {\n"
    u"                  val Text = s 'Open File'\n"
    u"                  val Type = s 'VelmoraF|%PLAYER_NAME%'\n"
    u"                  val Index = d 3\n"
    u"                  val ImagePath = s '%INSTALLDIR%\\libqyx.so,-4'\n"
    u"                  val Inactive = d 0\n"
    u"                }\n"
    u"                ForceRemove 'Open URL'\n"
    u"                {\n"
    u"                  val Text = s 'Open URL'\n"
    u"                  val Type = s 'VelmoraU|%PLAYER_NAME%'\n"
    u"                  val Index = d 4\n"
    u"                  val ImagePath = s '%INSTALLDIR%\\libqyx.so,-5'\n"
    u"                  val Inactive = d 0\n"
    u"                }\n"
    u"              }\n"
    u"            }\n"
    u"          }\n"
    u"          NoRemove Customize\n"
    u"          {\n"
    u"            Multimedia\n"
    u"            {\n"
    u"              Velmora\n"
    u"              {\n"
    u"                val Inactive = d 0\n"
    u"              }\n"
    u"            }\n"
    u"          }\n"
    u"        }\n"
    u"      }\n"
    u"    }\n"
    u"  }\n"
    u"}\n";

struct ItemType {
  const char16_t* Name;
  const char16_t* Command;
};
constexpr ItemType kItems[] = {
    {u"VelmoraV", u"--batch view_playing"}, {u"VelmoraN", u"--batch view_now"},
    {u"VelmoraL", u"--batch view_library"}, {u"VelmoraF", u"--batch open_file"},
    {u"VelmoraU", u"--batch open_url"},
};

// Folds A to Z only, independent of locale. The loop ends at the shorter string, and the final
// comparison is then true only if both ended: "VelmoraV" against "velmorav" matches, against
// "VelmoraVX" it does not.
bool SameAsciiFolded(const char16_t* a, const char16_t* b) {
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (; *a && *b; ++a, ++b)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

bool RealWait(void* semaphore, uint32_t ms) {
  // sem_timedwait takes an absolute CLOCK_REALTIME time, so a retry after a signal keeps the
  // original deadline instead of starting the wait over.
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // The nanoseconds must stay below one second or the wait fails with EINVAL. For 2500 ms at 0.7 s
  // past a second, 700000000 + 500000000 carries, giving 3 seconds more and 200000000 ns.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_timedwait(static_cast<sem_t*>(semaphore), &until) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// UnloadShellPlugins waits through this pointer, so Qyx_SetWait can replace the real wait; passing
// null there restores it.
QyxWaitFn g_wait = RealWait;

class Item final : public ShellObject<Item, IQyxItemLite> {
 public:
  static constexpr HResult kNoOut = E_INVALIDARG;
  static bool Answers(const ComGuid& iid) { return iid == IID_IQyxItem; }
  explicit Item(const char16_t* command) : command_(command) {}
  HResult Reserved0() override { return 0; }
  HResult Execute(void*) override { return MenuModule_Launch(command_); }
  HResult Reserved1() override { return 0; }
  HResult Reserved2() override { return 0; }
  HResult Reserved3() override { return 0; }
  HResult Reserved4() override { return 0; }
  HResult Reserved5() override { return 0; }
  HResult Reserved6() override { return 0; }
  HResult Reserved7() override { return 0; }
  // Ends the object at once, whatever its reference count, so no other reference may be used
  // afterwards.
  void Delete() override { delete this; }

 private:
  // Not owned: CreateItem passes a string literal from kItems, which lives as long as the library.
  const char16_t* command_;
};

class Module final : public ShellObject<Module, IQyxModuleLite> {
 public:
  static constexpr HResult kNoOut = E_INVALIDARG;
  static bool Answers(const ComGuid& iid) { return iid == IID_IQyxModule; }
  HResult Version() override { return 1; }
  HResult Reserved1() override { return 0; }
  HResult Reserved2() override { return 0; }
  HResult CreateItem(const char16_t* typeName, void*, const ComGuid& iid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    for (const ItemType& type : kItems) {
      // A null name matches no entry and falls through to the result for unknown types.
      if (!typeName || !SameAsciiFolded(typeName, type.Name)) continue;
      Item* item = new (std::nothrow) Item(type.Command);
      if (!item) return E_FAIL;
      const HResult r = item->QueryInterface(iid, out);
      // Drops the creation reference. After a successful query the caller's reference remains;
      // after a refused interface id this deletes the item.
      item->Release();
      return r;
    }
    // An unknown type answers 1 with *out null, not an E_ code, so callers should look at the
    // pointer as well.
    return 1;
  }
  void Delete() override { delete this; }
};

// A name that can stand as a key of its own.
bool UsableName(const char16_t* name) {
  if (!name || !*name) return false;
  size_t n = 0;
  // A backslash would split the name into several key levels. The length test leaves room for the
  // terminator, so the longest name taken has MAXPATH - 1 characters.
  for (; name[n]; ++n)
    if (name[n] == u'\\' || n + 1 >= MAXPATH) return false;
  return true;
}

// Asks a running shell to unload its plug-ins and waits until it has.
void UnloadShellPlugins() {
  const std::string name = QyxShell_EventName();
  if (name.empty()) return;
  // Opens the semaphore or creates it with a count of zero, before the request is sent, so a post
  // that comes quickly is not lost.
  sem_t* semaphore = sem_open(name.c_str(), O_CREAT, 0600, 0);
  if (semaphore == SEM_FAILED) return;
  // Uses up posts left from an earlier round; otherwise the wait below could return before the
  // shell has answered this request.
  while (sem_trywait(semaphore) == 0) {
  }
  // Waits only if the request was delivered, since without a running shell the wait would just use
  // up its time. The wait's result is ignored: registration goes on after a timeout too.
  if (PlatWinDir_Forward(QYX_SHELL_PRODUCT, QYX_SHELL_WINDOW, nullptr, nullptr, 0) == PlatForward::Delivered)
    (void)g_wait(semaphore, QYX_UNLOAD_WAIT_MS);
  sem_close(semaphore);
  // Removes the name so that the next call starts with a new semaphore; a process that already has
  // this one open can still use it.
  sem_unlink(name.c_str());
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added blank flushes the last word. Runs of blanks give no empty words, and quotes have no
  // special meaning: "--batch view_now" gives two words.
  for (char c : text + ' ') {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

}  // namespace

// The name depends on the user id and the shell's instance folder, so whoever posts the semaphore
// must derive it in exactly this way. Empty when there is no folder.
std::string QyxShell_EventName() {
  std::vector<char> folder;
  if (!PlatInstance_Folder(QYX_SHELL_PRODUCT, &folder)) return std::string();
  // A 64-bit FNV-1a hash of the folder's bytes up to the first NUL. It gives the path a fixed
  // length and keeps its slashes out of the semaphore name.
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : folder) {
    if (!c) break;
    h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  }
  // The longest result has 59 characters: 32 of fixed prefix, up to 10 digits of user id, a dot
  // and 16 hex digits.
  char name[96];
  std::snprintf(name, sizeof(name), "/QyxMobileShell_PluginsUnloaded.%u.%016llx", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(h));
  return name;
}

void Qyx_SetWait(QyxWaitFn wait) { g_wait = wait ? wait : RealWait; }

// Tries a running player first and starts a new one only if the command was not delivered. Before
// either, the registry must name this very library file.
HResult MenuModule_Launch(const char16_t* command) {
  if (!command || !*command) return E_FAIL;
  char16_t own[MAXPATH];
  if (ShellHost_ModulePath(reinterpret_cast<const void*>(&MenuModule_Launch), own, MAXPATH) != ERR_NONE) return E_FAIL;
  // Only the copy registered for this player: paths are case-sensitive here.
  PlatRegKey modules;
  char16_t registered[MAXPATH];
  // A missing key or value, an empty value and a different path all end in E_FAIL, before any
  // command is sent.
  if (PlatReg_OpenKey(PlatRegHive::LocalMachine, kModulesKey, false, &modules) != ERR_NONE ||
      PlatReg_ReadString(&modules, kProduct, registered, MAXPATH) != ERR_NONE || !registered[0] ||
      std::u16string(registered) != own)
    return E_FAIL;
  const std::u16string text(command);
  PlatCopyData copy{};
  copy.Data = 0;
  // The size is in bytes and includes the terminator: "--batch view_now" has 16 characters, so 34
  // bytes. Bytes points into text, which must therefore outlive the forward call.
  copy.Size = static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t));
  copy.Bytes = text.c_str();
  uint32_t answer = 0;
  if (PlatWinDir_Forward(kProduct, kMainClass, &copy, &answer, 30000) == PlatForward::Delivered) return S_OK;
  // No player runs: start the program beside the library with the command.
  std::string program;
  if (!ShellHost_PathToHost(own, &program)) return E_FAIL;
  // Keeps the folder with its slash, so "/opt/app/libqyx.so" becomes "/opt/app/" and then
  // "/opt/app/velmora".
  program.erase(program.rfind('/') + 1);
  program += kProgram;
  const std::string utf8 = ShellHost_Utf8(text);
  if (utf8.empty()) return E_FAIL;
  // The command is split here because the spawn passes each element on as it stands, with no shell
  // to separate the words.
  return ShellHost_Spawn(program, Words(utf8)) == ERR_NONE ? S_OK : E_FAIL;
}

QYX_EXPORT HResult QyxMenu_GetModule(IQyxModuleLite** out) {
  if (!out) return E_INVALIDARG;
  *out = new (std::nothrow) Module();
  // The new module carries one reference, which belongs to the caller.
  return *out ? S_OK : E_FAIL;
}

QYX_EXPORT HResult QyxRegister(const char16_t* name, int32_t install) {
  if (!UsableName(name)) return E_INVALIDARG;
  // Comes before the registry changes, on removal as well as on installation, so a running shell
  // is asked to let go of its plug-ins first.
  UnloadShellPlugins();
  char16_t folder[MAXPATH];
  if (PlatDataDir_ProgramFolder(folder, MAXPATH) != ERR_NONE) return E_FAIL;
  // The root folder is "\": the script adds the separator itself.
  std::u16string installDir(folder);
  // A root folder of "\" becomes empty, so the script yields "\libqyx.so" and not a doubled
  // separator.
  if (!installDir.empty() && installDir.back() == u'\\') installDir.pop_back();
  // The entries only point at installDir and name, so both must stay unchanged until Registrar_Run
  // returns.
  const RegistrarVariable variables[] = {{u"INSTALLDIR", installDir.c_str()}, {u"PLAYER_NAME", name}};
  return Registrar_Run(kScript, variables, 2, install != 0) == ERR_NONE ? S_OK : E_FAIL;
}

QYX_EXPORT int32_t QyxIsRegistered(const char16_t* name) {
  if (!UsableName(name)) return 0;
  PlatRegKey modules;
  uint32_t type = 0;
  // Tests only that a value with this name exists; unlike MenuModule_Launch, it does not compare
  // the path stored there.
  return PlatReg_OpenKey(PlatRegHive::LocalMachine, kModulesKey, false, &modules) == ERR_NONE &&
                 PlatReg_ValueType(&modules, name, &type) == ERR_NONE
             ? 1
             : 0;
}
