/*
 * Looks up an environment variable; a null name gives null.
 */
#include "platform/environment.h"

#include <cstdlib>

const char* PlatEnv_Get(const char* name) { return name ? std::getenv(name) : nullptr; }
