// The static list of built-in classes. Subsystems never link to each other's
// classes: everything the player uses is found through the class registry,
// so this list is the only place that names them.
#include "app/builtin_classes.h"

#include "framework/class.h"
#include "net/network_settings.h"
#include "net/server.h"
#include "net/tcp_stream.h"

namespace {

// Registration order: bases before the classes derived from them (a class
// whose parent is not registered yet waits for it), singletons last.
const MetaEntry* const kBuiltInClasses[] = {
    nullptr,  // placeholder so the list is never empty; skipped below
    // Network: the settings singleton before the streams, which look it up
    // as they are made.
    g_NetworkSettingsClasses,  // NETW, NEIF
    g_TcpStreamClasses,        // TCP_, UDP_, SRVT, SRVU
    g_ServerClasses,           // TCPS, UDPS, TCSS
};

}  // namespace

void App_RegisterBuiltInClasses(Context* context) {
  // The socket layer starts before any network class registers.
  Net_Startup(context);
  for (const MetaEntry* block : kBuiltInClasses)
    if (block) Class_Register(context, block, nullptr);
}
