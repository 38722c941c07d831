// The built-in class list and the identity of the application.
#include "framework/context/app_hooks.h"

#include "framework/context/advanced.h"
#include "framework/context/config.h"
#include "framework/context/platform.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/stream/lang_context.h"
#include "framework/stream/stream.h"
#include "framework/stream/stream_urlpart.h"
#include "framework/stream/zip.h"
#include "framework/text/lang.h"

// The version text and build number come from the build.
#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0"
#endif
#ifndef VELMORA_BUILD_NUMBER
#define VELMORA_BUILD_NUMBER 0
#endif

const char16_t* const kAppProductName = u"Velmora";
const char16_t* const kAppVendor = u"Tandrix";
const char16_t* const kAppVersion = u"" VELMORA_VERSION;
const int32_t kAppBuildNumber = VELMORA_BUILD_NUMBER;
const char16_t* const kAppMime = u"application/vnd.tandrix.velmora";

namespace {

// Registration order: the stream classes, then the framework's singletons.
// A class whose parent is not registered yet waits for it.
const MetaEntry* const kBuiltInClasses[] = {
    g_BufferedStreamClass,  // BUFS
    g_MemoryStreamClasses,  // MEMS, RESS, MEMW
    g_StreamClasses,        // FMTM, STRM, STRP
    g_FileStreamClass,      // FILE
    g_UrlPartStreamClass,   // UPAT
    g_UnzipStreamClass,     // UZIP
    g_ConfigClasses,        // CFGX (opens config.xml as it is built)
    g_AdvancedClass,        // ADVP
    g_LangStringsClass,     // LNGS
};

}  // namespace

void App_RegisterClasses(Context* context) {
  for (const MetaEntry* block : kBuiltInClasses) Class_Register(context, block, nullptr);
}

void App_SetNetworkCleanup(Context* context, void (*cleanup)(Context*)) {
  if (Platform* p = Platform_Of(context)) p->NetworkCleanup = cleanup;
}

void App_CleanupNetwork(Context* context) {
  Platform* p = Platform_Of(context);
  if (!p || !p->NetworkCleanup) return;
  void (*cleanup)(Context*) = p->NetworkCleanup;
  p->NetworkCleanup = nullptr;
  cleanup(context);
}

int App_SetIdentity(Context* context) {
  Node* node = &context->Base.Base;
  const int16_t param107 = 1;
  const ErrorCode results[] = {
      Node_Set(node, CONTEXT_PROJ_FOURCC, &APP_PROJECT_FOURCC, sizeof(APP_PROJECT_FOURCC)),
      Node_SetString(node, CONTEXT_PROJ_NAME, kAppProductName),
      Node_SetString(node, CONTEXT_PROJ_PATH, kAppProductName),
      Node_SetString(node, CONTEXT_PROJ_VENDOR, kAppVendor),
      Node_SetString(node, CONTEXT_PROJ_VERSION, kAppVersion),
      Node_SetInt(node, CONTEXT_BUILD_VERSION, kAppBuildNumber),
      Node_SetString(node, CONTEXT_APP_MIME, kAppMime),
      Node_Set(node, CONTEXT_PARAM_107, &param107, sizeof(param107)),
  };
  for (ErrorCode e : results)
    if (e != ERR_NONE) return e;
  return ERR_NONE;
}
