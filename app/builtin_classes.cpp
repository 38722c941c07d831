// The static list of built-in classes. Subsystems never link to each other's
// classes: everything the player uses is found through the class registry,
// so this list is the only place that names them.
#include "app/builtin_classes.h"

#include "framework/class.h"
#include "ui/gadget.h"

namespace {

// Registration order: bases before the classes derived from them (a class
// whose parent is not registered yet waits for it), singletons last.
const MetaEntry* const kBuiltInClasses[] = {
    nullptr,  // placeholder so the list is never empty; skipped below
    // The UI toolkit: the gadget tree ('UIGD').
    g_GadgetClass,
};

}  // namespace

void App_RegisterBuiltInClasses(Context* context) {
  for (const MetaEntry* block : kBuiltInClasses)
    if (block) Class_Register(context, block, nullptr);
}
