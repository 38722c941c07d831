// What the framework needs of the application: the list of built-in
// classes, the identity callback, and the shapes of the hooks through which
// the UI receives notifications and error texts raised on other threads.
#pragma once

#include <cstdint>

#include "base/types.h"

struct Context;

// Registers every built-in class block with Class_Register, in the fixed
// order of one static list; each singleton is constructed as its class
// registers. Called first when the Context starts.
void App_RegisterClasses(Context* context);

// Shuts the network layer down (the clean-up that the registrar which
// started it handed over, once); called while the Context is destroyed.
void App_CleanupNetwork(Context* context);
void App_SetNetworkCleanup(Context* context, void (*cleanup)(Context* context));

// The identity callback that the application hands to the Context at
// creation: sets the identity parameters of the Context (project FOURCC,
// name, path, vendor, version text, build number, MIME type). Answers 0,
// or the error of the first parameter that could not be set.
using AppIdentityFn = int (*)(Context* context);
int App_SetIdentity(Context* context);

// The identity values App_SetIdentity sets.
inline constexpr FourCC APP_PROJECT_FOURCC = FOURCC("V7M4");
extern const char16_t* const kAppProductName;  // also the program's folder name
extern const char16_t* const kAppVendor;
extern const char16_t* const kAppVersion;      // the version text
extern const int32_t kAppBuildNumber;
extern const char16_t* const kAppMime;

// The hooks the UI installs when its desktop node is constructed: the
// Context's post hook (PostHookFn, context.h), which carries a notification
// raised off the UI thread to the UI thread, and the error callback of the
// error output (AppErrorFn, error.h).
