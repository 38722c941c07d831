// Functions of the system's shared libraries that only some runs need
// (SDL2's window and sound, FluidSynth's synthesizer), resolved when first
// asked for: a run that never needs one does not load it, nor the many
// libraries it loads in turn, at start-up (a run of `--play` into the test
// device needs neither).
//
// A user lists the functions once, X(name) for each, and builds its table
// with the two macros below: a member of the function's own type per name,
// and the names as text.
#pragma once

#include <cstddef>
#include <cstring>

// Opens the library file (a file name the system's loader finds, e.g. a
// SONAME) and writes the address of each name into slots; false when the
// library or a name is missing, logged once per library (the slots are then
// left untouched). The library stays loaded.
bool PlatSystemLibrary_Resolve(const char* file, const char* const* names, void** slots, size_t count);

#define PLAT_LIBRARY_SLOT(name) decltype(&::name) name;
#define PLAT_LIBRARY_NAME(name) #name,
#define PLAT_LIBRARY_LINKED(name) &::name,

// The table Api of the library file with its names, or NULL when it cannot
// be had; resolved on the first call (thread-safe), kept for the process.
template <typename Api, size_t N>
const Api* PlatSystemLibrary_Table(const char* file, const char* const (&names)[N]) {
  static_assert(sizeof(Api) == N * sizeof(void*), "one function pointer per name");
  static const Api* table = [&]() -> const Api* {
    static Api api;
    void* slots[N];
    if (!PlatSystemLibrary_Resolve(file, names, slots, N)) return nullptr;
    std::memcpy(static_cast<void*>(&api), slots, sizeof(api));
    return &api;
  }();
  return table;
}

// The table type Api of the functions LIST names (an X-macro list) and the
// function Accessor that answers it: loaded from the file when first asked
// for, NULL when it cannot be. Builds that link the codec libraries (the
// 32-bit ARM build links its archives, VELMORA_LINKED_CODEC_LIBRARIES) hold
// the linked functions instead.
#ifdef VELMORA_LINKED_CODEC_LIBRARIES
#define PLAT_CODEC_LIBRARY(Api, Accessor, LIST, file)          \
  struct Api {                                                 \
    LIST(PLAT_LIBRARY_SLOT)                                    \
  };                                                           \
  const Api* Accessor() {                                      \
    static const Api kLinkedApi = {LIST(PLAT_LIBRARY_LINKED)}; \
    return &kLinkedApi;                                        \
  }
#else
#define PLAT_CODEC_LIBRARY(Api, Accessor, LIST, file)                         \
  struct Api {                                                                \
    LIST(PLAT_LIBRARY_SLOT)                                                   \
  };                                                                          \
  const Api* Accessor() {                                                     \
    static constexpr const char* kLibraryNames[] = {LIST(PLAT_LIBRARY_NAME)}; \
    return PlatSystemLibrary_Table<Api>(file, kLibraryNames);                 \
  }
#endif
