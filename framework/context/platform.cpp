#include "framework/context/platform.h"

#include <cstring>
#include <mutex>

#include "framework/context/credentials.h"
#include "framework/context/node_xml.h"
#include "framework/context/registry.h"
#include "framework/context/power.h"
#include "framework/object/class.h"
#include "framework/object/hotkey.h"
#include "framework/object/value_text.h"
#include "framework/runtime/codegen_use.h"
#include "framework/stream/lang_context.h"
#include "framework/stream/stream.h"
#include "framework/text/wcs.h"
#include "platform/os/clock.h"
#include "platform/os/datadir.h"

namespace {

constexpr FourCC kPlatformClass = FOURCC("PLAT");
constexpr const char16_t* kLockFile = u"player.lock";

// The record of a Context known to be a Platform (also after its node has
// been destructed).
Platform* AsPlatform(Context* context) { return reinterpret_cast<Platform*>(context); }

// "<name>[ <vendor>][ <processor>]", bounded to the CPU text.
void BuildCpuText(Platform* p) {
  p->CpuText[0] = 0;
  if (!p->Cpu.Name) return;
  Wcs_Copy(p->CpuText, PLATFORM_CPU_TEXT, p->Cpu.Name);
  if (p->Cpu.Vendor) Fmt_PrintAppend(p->CpuText, PLATFORM_CPU_TEXT, u" %s", p->Cpu.Vendor);
  if (p->Cpu.Processor) Fmt_PrintAppend(p->CpuText, PLATFORM_CPU_TEXT, u" %s", p->Cpu.Processor);
}

ErrorCode Platform_SaveConfig(Node* node) { return Config_Save(Context_Of(node)); }

}  // namespace

const MetaEntry g_PlatformClass[] = {
    MetaClass(kPlatformClass),
    MetaSize<Platform>(),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_NOT_OWNED),
    MetaPriority(PLATFORM_PRIORITY),
    MetaText(CTEXT_PAGE, u"Platform"),

    MetaName(PLATFORM_LANG, u"Lang"),
    MetaType(PLATFORM_LANG, TYPE_FOURCC | TFLAG_SAVE | TFLAG_SETTING),
    MetaEnum(PLATFORM_LANG, LANG_GROUP_NAMES),
    META_STORE(PLATFORM_LANG, TYPE_FOURCC, Platform, Device.Lang),
    MetaOptions(PLATFORM_LANG, POPT_SKIP_UNCHANGED),
    MetaPostSet<Context_LangChanged>(PLATFORM_LANG),
    MetaGet<Param_GetEnumList>(PLATFORM_LANG | PARAM_ENUM_LIST),

    MetaName(PLATFORM_CMDLINE, u"CmdLine"),
    MetaType(PLATFORM_CMDLINE, TYPE_STRING),
    MetaStoreValue(PLATFORM_CMDLINE, TYPE_STRING),

    MetaText(PLATFORM_REPORT_ERROR, u"%s"),  // the text ReportError reports, as it stands
    MetaName(PLATFORM_REPORT_ERROR, u"ReportError"),
    MetaType(PLATFORM_REPORT_ERROR, TYPE_STRING),
    MetaSet<Context_SetReportError>(PLATFORM_REPORT_ERROR),

    MetaName(PLATFORM_SAVE_CONFIG, u"SaveConfig"),
    MetaType(PLATFORM_SAVE_CONFIG, TYPE_EVENT),
    MetaEvent<Platform_SaveConfig>(PLATFORM_SAVE_CONFIG),

    MetaName(PLATFORM_HELP, u"Help"),
    MetaType(PLATFORM_HELP, TYPE_EVENT),
    MetaEvent<Platform_ShowHelp>(PLATFORM_HELP),

    MetaName(PLATFORM_BUILD_TEXT, u"BuildText"),
    MetaType(PLATFORM_BUILD_TEXT, TYPE_STRING | TFLAG_READONLY),
    MetaGet<Context_GetBuildText>(PLATFORM_BUILD_TEXT),

    MetaName(PLATFORM_DATABASE, u"Database"),
    MetaType(PLATFORM_DATABASE, TYPE_BOOL),
    META_STORE(PLATFORM_DATABASE, TYPE_BOOL, Platform, Database),
    MetaName(PLATFORM_DISABLE_DB, u"DisableDB"),
    MetaType(PLATFORM_DISABLE_DB, TYPE_BOOL),
    META_STORE(PLATFORM_DISABLE_DB, TYPE_BOOL, Platform, DisableDB),
    MetaName(PLATFORM_UPNP, u"UPnP"),
    MetaType(PLATFORM_UPNP, TYPE_BOOL),
    META_STORE(PLATFORM_UPNP, TYPE_BOOL, Platform, UPnP),

    MetaName(PLATFORM_LAUNCH_URL, u"LaunchURL"),
    MetaType(PLATFORM_LAUNCH_URL, TYPE_STRING),
    MetaSet<Context_LaunchUrl>(PLATFORM_LAUNCH_URL),

    MetaName(PLATFORM_COPY_TO_CLIPBOARD, u"CopyToClipboard"),
    MetaType(PLATFORM_COPY_TO_CLIPBOARD, TYPE_STRING),
    MetaSet<Clipboard_SetText>(PLATFORM_COPY_TO_CLIPBOARD),
    MetaGet<Platform_GetClipboardParam>(PLATFORM_COPY_TO_CLIPBOARD | PARAM_HAS_CHOICES),

    // Device facts: read-only, set once by Device_Detect and Cpu_Detect.
    MetaName(PLATFORM_CPU, u"CPU"),
    MetaType(PLATFORM_CPU, TYPE_STRING | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE_STRING(PLATFORM_CPU, Platform, CpuText),
    MetaOptions(PLATFORM_CPU, POPT_NO_SET),
    MetaName(PLATFORM_CPU_CAPS, u"CPUCaps"),
    MetaType(PLATFORM_CPU_CAPS, Type_WithFormat(TYPE_INT | TFLAG_READONLY | TFLAG_SETTING, DISPLAY_HEX)),
    META_STORE(PLATFORM_CPU_CAPS, TYPE_INT, Platform, Cpu.Caps),
    MetaOptions(PLATFORM_CPU_CAPS, POPT_NO_SET),
    MetaName(PLATFORM_MODEL, u"Model"),
    MetaType(PLATFORM_MODEL, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(PLATFORM_MODEL, TYPE_INT, Platform, Device.Model),
    MetaOptions(PLATFORM_MODEL, POPT_NO_SET),
    MetaName(PLATFORM_TYPE, u"Type"),
    MetaType(PLATFORM_TYPE, TYPE_INT | TFLAG_READONLY),
    META_STORE(PLATFORM_TYPE, TYPE_INT, Platform, Device.Type),
    MetaOptions(PLATFORM_TYPE, POPT_NO_SET),
    MetaName(PLATFORM_TYPE_NAME, u"TypeName"),
    MetaType(PLATFORM_TYPE_NAME, TYPE_STRING | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE_STRING(PLATFORM_TYPE_NAME, Platform, Device.TypeName),
    MetaOptions(PLATFORM_TYPE_NAME, POPT_NO_SET),
    MetaName(PLATFORM_VER, u"Ver"),
    MetaType(PLATFORM_VER, TYPE_INT | TFLAG_READONLY),
    META_STORE(PLATFORM_VER, TYPE_INT, Platform, Device.Ver),
    MetaOptions(PLATFORM_VER, POPT_NO_SET),
    MetaName(PLATFORM_VER_NAME, u"VerName"),
    MetaType(PLATFORM_VER_NAME, TYPE_STRING | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE_STRING(PLATFORM_VER_NAME, Platform, Device.VerName),
    MetaOptions(PLATFORM_VER_NAME, POPT_NO_SET),
    MetaName(PLATFORM_OEM_INFO, u"OemInfo"),
    MetaType(PLATFORM_OEM_INFO, TYPE_STRING | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE_STRING(PLATFORM_OEM_INFO, Platform, Device.OemInfo),
    MetaOptions(PLATFORM_OEM_INFO, POPT_NO_SET),
    MetaName(PLATFORM_WMV, u"WMV"),
    MetaType(PLATFORM_WMV, TYPE_INT | TFLAG_READONLY | TFLAG_SETTING),
    META_STORE(PLATFORM_WMV, TYPE_INT, Platform, Device.Wmv),
    MetaOptions(PLATFORM_WMV, POPT_NO_SET),
#define PLATFORM_UI_BIT(id, name, mask)                                  \
  MetaName(id, name), MetaType(id, TYPE_BIT | TFLAG_READONLY | TFLAG_SETTING), \
      META_STORE(id, TYPE_BIT, Platform, Device.UiCaps), MetaOptions(id, POPT_NO_SET), MetaBit(id, mask)
    PLATFORM_UI_BIT(PLATFORM_MOUSE, u"Mouse", DEVICE_CAP_MOUSE),
    PLATFORM_UI_BIT(PLATFORM_DESKTOP, u"Desktop", DEVICE_CAP_DESKTOP),
    PLATFORM_UI_BIT(PLATFORM_HIDDEN_MENU, u"HiddenMenu", DEVICE_CAP_HIDDEN_MENU),
    PLATFORM_UI_BIT(PLATFORM_SYSTEM_MENU, u"SystemMenu", DEVICE_CAP_SYSTEM_MENU),
    PLATFORM_UI_BIT(PLATFORM_DPAD, u"DPad", DEVICE_CAP_DPAD),
    PLATFORM_UI_BIT(PLATFORM_NUMPAD, u"NumPad", DEVICE_CAP_NUMPAD),
    PLATFORM_UI_BIT(PLATFORM_BLANKING, u"Blanking", DEVICE_CAP_BLANKING),
#undef PLATFORM_UI_BIT

    MetaType(EVENT_CALL_STARTED, TYPE_EVENT),
    MetaType(EVENT_CALL_ENDED, TYPE_EVENT),
    MetaEvent<Context_OnUninstall>(EVENT_UNINSTALL),
    MetaEnd(FOURCC("NCTX")),
};

Platform* Platform_Of(const void* anyNode) {
  if (!anyNode) return nullptr;
  Context* context = Context_Of(anyNode);
  const NodeVmt* vmt = context->Base.Base.Vmt;
  // While the Context is set up its word 0 leads to a one-word table.
  if (!vmt || vmt == reinterpret_cast<const NodeVmt*>(&context->SetupWord)) return nullptr;
  return Class_DerivesFrom(Class_FromVmt(vmt), kPlatformClass) ? AsPlatform(context) : nullptr;
}

// ---------------------------------------------------------------------------
// Life

void Platform_InitContext(Context* context, const MetaEntry* appBlock, Allocator* allocator, Allocator* paramAllocator) {
  Context_Init(context, appBlock, allocator, paramAllocator);
  context->LangHook = Text_LangHook;
  context->LangNth = Text_LangNth;
  Platform* p = Platform_Of(context);
  if (!p) return;
  Lang_InitTable(&p->Texts, context->NodeAlloc, LANG_TABLE_RESERVE);
  context->Texts = &p->Texts;
  context->Errors = &p->Errors;
  Charset_InitSet(&p->Charsets);
  context->Charsets = &p->Charsets;
}

Context* Context_Create(void* reserved, AppIdentityFn identityFn) {
  Allocator* system = Mem_SystemAllocator();
  auto* p = static_cast<Platform*>(system->Alloc(system, sizeof(Platform), 0));
  if (!p) return nullptr;
  std::memset(p, 0, sizeof(Platform));
  Context* context = &p->Base;
  p->Reserved = reserved;
  p->SystemAlloc = system;
  p->CreateTicks = PlatClock_Ticks();
  p->FreeAtCreate = Mem_FreePhysical();
  Cpu_Detect(&p->Cpu);
  BuildCpuText(p);
  Phys_Init();
  CodeGen_Startup();
  Heap_Init(&p->Heap, system);
  Platform_InitContext(context, g_PlatformClass, &p->Heap.Ops, &p->Heap.Ops);
  // Chunk records come from the system allocator: they outlive the heap.
  BlockPool_Init(&p->Blocks, system, &context->Reclaim);
  PhysMemory_Init(&p->Phys, &context->Reclaim, p->Cpu.Caps);
  p->LowMemory = p->FreeAtCreate < PLATFORM_LOW_MEMORY;
  if (identityFn) (void)identityFn(context);
  Device_Detect(context, &p->Device);
  context->ErrorHook = Error_ShowReport;
  SkinExpr_RegisterType(context);
  p->Emulator = p->Device.Model == DEVICE_MODEL_EMULATOR;
  Credentials_Init(p);
  return context;
}

ErrorCode Context_Start(Context* context, void (*extraRegistrar)(Context*)) {
  Platform* p = Platform_Of(context);
  if (p) p->Started = true;
  App_RegisterClasses(context);
  if (extraRegistrar && extraRegistrar != App_RegisterClasses) extraRegistrar(context);
  Broadcast_Event(context, EVENT_STARTUP, nullptr);
  if (p) Config_Apply(context, &p->Config);
  Broadcast_Event(context, EVENT_CONFIG_LOADED, nullptr);
  if (p) p->ChangeFlags = 0;
  return ERR_NONE;
}

void Context_SetAppWindow(Context* context, Node* window) {
  Platform* p = Platform_Of(context);
  if (!p || window == p->AppWindow) return;
  if (!window) {
    (void)Config_Save(context);  // a failure is reported by the save
    Phone_Monitor(context, false);
  }
  p->AppWindow = window;
  if (window) Phone_Monitor(context, true);
  Node_Notify(&context->Base.Base, PLATFORM_APP_WINDOW);
}

void Platform_DoneContext(Context* context) {
  Platform* p = Platform_Of(context);
  // The texts and charsets stay through the shutdown broadcast: what the
  // last saves report (a library that cannot be written) is told in words.
  Context_Done(context);
  if (p) {
    XmlElement_Free(p->Config.Root);
    XmlElement_Free(p->Config.Unclaimed);
    p->Config = ConfigReader{};
    context->Charsets = nullptr;
    Charset_DoneSet(&p->Charsets);
    context->Texts = nullptr;  // lookups answer the empty text from now on
    Lang_FreeTable(&p->Texts);
  }
}

void Context_Destroy(Context* context) {
  Platform* p = Platform_Of(context);
  if (!p) return;
  char16_t lock[MAXPATH];
  if (Platform_GetDataPath(context, lock, MAXPATH, kLockFile, false) == ERR_NONE) (void)File_Remove(context, lock, true);
  if (p->AppWindow) {
    (void)Config_Save(context);
    Phone_Monitor(context, false);
    p->AppWindow = nullptr;
    Node_Notify(&context->Base.Base, PLATFORM_APP_WINDOW);
  }
  App_CleanupNetwork(context);
  Platform_Shutdown(context, &p->Device);
  Platform_DoneContext(context);
  Heap_Done(&p->Heap);
  CodeGen_Shutdown();
  Phys_Done(context);
  Credentials_Done(p);
  p->SystemAlloc->Free(p->SystemAlloc, p, sizeof(Platform));
}

// ---------------------------------------------------------------------------
// PLAT parameters

ErrorCode Context_GetBuildText(Node* node, uint32_t, void* out, size_t size) {
  if (!out || size <= 2) return ERR_INVALID_PARAM;
  auto* text = static_cast<char16_t*>(out);
  const size_t count = size / 2;
  Wcs_Copy(text, count, u"v");
  Context* context = Context_Of(node);
  if (count > 2 && Node_Get(&context->Base.Base, CONTEXT_PROJ_VERSION, text + 1, (count - 1) * 2) != ERR_NONE)
    text[1] = 0;
  if (context->BuildVersion) Fmt_PrintAppend(text, count, u" build %d", context->BuildVersion);
  if (Platform* p = Platform_Of(context); p && p->Cpu.Name)
    Fmt_PrintAppend(text, count, u" for %s", static_cast<const char16_t*>(p->CpuText));
  return ERR_NONE;
}

ErrorCode Context_LaunchUrl(Node*, uint32_t, const void* data, size_t) {
  const auto* url = static_cast<const char16_t*>(data);
  if (url && *url) Platform_ShellOpen(url);
  return ERR_NONE;
}

ErrorCode Context_SetReportError(Node* node, uint32_t, const void* data, size_t) {
  const auto* text = static_cast<const char16_t*>(data);
  if (text && *text) Error_Report(node, nullptr, kPlatformClass, static_cast<int32_t>(PLATFORM_REPORT_ERROR), text);
  return ERR_NONE;
}

ErrorCode Context_LangChanged(Node* node) {
  if (Platform* p = Platform_Of(node)) p->ChangeFlags |= PLATFORM_CHANGED_UI;
  return ERR_NONE;
}

ErrorCode Context_OnUninstall(Node* node) { return Reg_DeleteAll(node); }

// ---------------------------------------------------------------------------
// Resources and folders

ErrorCode Platform_GetModuleFolder(Context*, FourCC, char16_t* out, size_t count) {
  if (ErrorCode e = PlatDataDir_ProgramFolder(out, count)) return e;
  const size_t length = Wcs_Len(out);
  if (length && out[length - 1] == u'\\') return ERR_NONE;
  if (length + 2 > count) {
    out[0] = 0;
    return ERR_BUFFER_FULL;
  }
  Wcs_Cat(out, count, u"\\");
  return ERR_NONE;
}

ErrorCode Context_ResolveResourcePath(Context* context, FourCC classId, const char16_t* name, char16_t* out,
                                      size_t count) {
  if (!out || count == 0) return ERR_INVALID_PARAM;
  out[0] = 0;
  if (!name || !*name) return ERR_FILE_NOT_FOUND;
  char16_t path[MAXPATH];
  if (Platform_GetModuleFolder(context, classId, path, MAXPATH) == ERR_NONE && Wcs_Len(path) + Wcs_Len(name) < count &&
      Wcs_Len(path) + Wcs_Len(name) < MAXPATH) {
    Wcs_Cat(path, MAXPATH, name);
    if (File_Exists(context, path)) {
      Wcs_Copy(out, count, path);
      return ERR_NONE;
    }
  }
  // A name too long for the buffer is refused, never cut.
  constexpr size_t kScheme = 6;  // "res://"
  if (kScheme + Wcs_Len(name) < count && Class_FindByText(context, nullptr, FOURCC("STRM"), CTEXT_SCHEMES, u"res")) {
    Fmt_Print(out, count, u"res://%s", name);
    return ERR_NONE;
  }
  return ERR_FILE_NOT_FOUND;
}

Stream* Context_OpenResource(Context* context, FourCC classId, const char16_t* name) {
  char16_t path[MAXPATH];
  if (Context_ResolveResourcePath(context, classId, name, path, MAXPATH) != ERR_NONE) return nullptr;
  return Stream_Open(context, path, SFLAG_READ | SFLAG_SILENT);
}

ErrorCode Platform_GetDataPath(Context* context, char16_t* out, size_t count, const char16_t* name, bool create) {
  if (!out || count == 0) return ERR_INVALID_PARAM;
  out[0] = 0;
  char16_t product[MAXPATH];
  if (!context || Node_GetString(&context->Base.Base, CONTEXT_PROJ_NAME, product, MAXPATH) != ERR_NONE || !product[0])
    return ERR_NOT_SUPPORTED;
  char16_t folder[MAXPATH];
  if (ErrorCode e = PlatDataDir_Folder(product, folder, MAXPATH)) return e;
  if (create)
    if (ErrorCode e = PlatDataDir_Create(folder)) return e;
  if (Wcs_Len(folder) + 1 + Wcs_Len(name) >= count) return ERR_BUFFER_FULL;
  Fmt_Print(out, count, u"%s\\%s", static_cast<const char16_t*>(folder), name ? name : u"");
  return ERR_NONE;
}

// ---------------------------------------------------------------------------
// Memory

// The block pool is shared by the player's threads (the reader's input
// blocks on the input thread, the wave output's buffers on the process
// thread): every use of it is serialised. Recursive, because a reclaim run
// by an allocation may free blocks.
namespace {
std::recursive_mutex& BlockPoolLock() {
  static std::recursive_mutex lock;
  return lock;
}
}  // namespace

bool Mem_AllocBlock(const void* anyNode, size_t size, MemBlock* block, bool keepReserve) {
  Platform* p = Platform_Of(anyNode);
  if (!p) {
    *block = MemBlock{};
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(BlockPoolLock());
  return BlockPool_Alloc(&p->Blocks, size, block, keepReserve);
}

void Mem_FreeBlock(const void* anyNode, MemBlock* block) {
  if (!block || !block->Data) return;
  std::lock_guard<std::recursive_mutex> lock(BlockPoolLock());
  if (Platform* p = Platform_Of(anyNode)) BlockPool_Free(&p->Blocks, block);
}

bool Mem_AllocFromChunk(const void* anyNode, MemBlock* block, bool openChunk) {
  Platform* p = Platform_Of(anyNode);
  if (!p) return false;
  std::lock_guard<std::recursive_mutex> lock(BlockPoolLock());
  return BlockPool_AllocFromChunk(&p->Blocks, block, openChunk);
}

void* Phys_Alloc(Context* context, size_t size, PhysRun* runs, int* runCount, bool cached) {
  Platform* p = Platform_Of(context);
  return p ? PhysMemory_Alloc(&p->Phys, size, runs, runCount, cached) : nullptr;
}

void Phys_Free(Context* context, void* address, const PhysRun* runs, int runCount) {
  if (Platform* p = Platform_Of(context)) PhysMemory_Free(&p->Phys, address, runs, runCount);
}

void* Phys_Map(Context* context, uint32_t physical, uint32_t size, bool cached) {
  Platform* p = Platform_Of(context);
  return p ? PhysMemory_Map(&p->Phys, physical, size, cached) : nullptr;
}

void Phys_Unmap(Context* context, void* address) {
  if (Platform* p = Platform_Of(context)) PhysMemory_Unmap(&p->Phys, address);
}

void* Phys_MapList(Context* context, const PhysRun* runs, int count, bool cached) {
  Platform* p = Platform_Of(context);
  return p ? PhysMemory_MapList(&p->Phys, runs, count, cached) : nullptr;
}

void Phys_Done(Context* context) {
  Platform* p = AsPlatform(context);
  PhysMemory_Done(&p->Phys);
  Phys_UnloadDriver();
  BlockPool_Done(&p->Blocks);
}
