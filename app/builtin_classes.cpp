// The static list of built-in classes. Subsystems never link to each other's
// classes: everything the player uses is found through the class registry,
// so this list is the only place that names them.
#include "app/builtin_classes.h"

#include "framework/class.h"
#include "library/table.h"

namespace {

// Registration order: bases before the classes derived from them (a class
// whose parent is not registered yet waits for it), singletons last.
const MetaEntry* const kBuiltInClasses[] = {
    nullptr,         // placeholder so the list is never empty; skipped below
    g_TableClasses,  // CTB_, DBIX, CTT_, CTF_: the content-table engine of the media library
};

}  // namespace

void App_RegisterBuiltInClasses(Context* context) {
  for (const MetaEntry* block : kBuiltInClasses)
    if (block) Class_Register(context, block, nullptr);
}
