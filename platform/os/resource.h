// Resources: files that the build embeds into the program (everything under
// resources/ but its CMakeLists.txt), found by type and id. A resource's
// type is its file name relative to resources/ ("lang.zip", "skins/a.cps"),
// compared ignoring ASCII case with '\' and '/' alike; every embedded file
// has the id PLAT_RESOURCE_ID. The data lives as long as the program.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t PLAT_RESOURCE_ID = 1000;

struct PlatResource {
  const char* Type;  // ASCII
  uint32_t Id;
  const uint8_t* Data;
  size_t Size;
};

// A table of resources, as the build generates it (cmake/EmbedResources.cmake).
struct PlatResourceTable {
  const PlatResource* const* Items;
  size_t Count;
};

// The resource of a type and id, or NULL when the program has none.
const PlatResource* PlatResource_Find(const char16_t* type, uint32_t id);

// Tests: looks resources up in another table from now on; NULL goes back
// to the program's own table.
void PlatResource_Replace(const PlatResourceTable* table);
