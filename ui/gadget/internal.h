// Helpers shared by the gadget tree's source files.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "base/clamp.h"
#include "framework/object/node_hold.h"
#include "ui/gadget/gadget.h"

namespace gadget_detail {

inline constexpr FourCC kGadgetClass = FOURCC("UIGD");

inline Gadget* AsGadget(TreeNode* node) { return reinterpret_cast<Gadget*>(node); }

// The children of a gadget in child-list order, each holding a reference
// while an operation that may change the tree (bindings run, events are
// handled) walks them.
class HeldChildren {
 public:
  explicit HeldChildren(const Gadget* parent) {
    for (Gadget* c = Gadget_FirstChild(parent); c; c = Gadget_Next(c)) items_.push_back(c);
    for (Gadget* c : items_) Node_AddRef(Gadget_Node(c));
  }
  ~HeldChildren() {
    for (Gadget* c : items_) Node_ReleaseNonNull(Gadget_Node(c));
  }
  HeldChildren(const HeldChildren&) = delete;
  HeldChildren& operator=(const HeldChildren&) = delete;
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Gadget*> items_;
};

// A node hold (framework/object/node_hold.h) that also takes a gadget: it holds
// the gadget's node.
class GadgetHold : public NodeHold {
 public:
  using NodeHold::NodeHold;
  explicit GadgetHold(Gadget* g) : NodeHold(g ? Gadget_Node(g) : nullptr) {}
};

// The children in document order (the child list from its last element to
// its first).
inline std::vector<Gadget*> DocumentOrder(const Gadget* parent) {
  std::vector<Gadget*> list;
  for (Gadget* c = Gadget_FirstChild(parent); c; c = Gadget_Next(c)) list.push_back(c);
  std::reverse(list.begin(), list.end());
  return list;
}

// A change of the gadget's layout matters now: the gadget is a window, or
// its parent is live.
bool InsideLiveWindow(Gadget* g);

// Starts the AutoHide timer of a visible gadget that has an AutoHide period.
void AutoHide_Restart(Gadget* g);

// Clamps a 64-bit coordinate to the 16-bit range of the gadget record.
inline int16_t ClampCoord(int64_t v) {
  return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}
// The 4-byte value of an int param; false for any other size.
inline bool ReadInt(const void* data, size_t size, int32_t* value) {
  if (!data || size != sizeof(int32_t)) return false;
  std::memcpy(value, data, sizeof(int32_t));
  return true;
}
inline ErrorCode WriteInt(void* out, size_t size, int32_t value) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  std::memcpy(out, &value, sizeof(int32_t));
  return ERR_NONE;
}

// A text param's value as written to a setter (size bytes, not always
// terminated) into a zeroed buffer of count units, terminated and cut to fit.
inline void CopyParamText(char16_t* out, size_t count, const void* data, size_t size) {
  std::memset(out, 0, count * sizeof(char16_t));
  const size_t given = data ? size / sizeof(char16_t) : 0;
  for (size_t i = 0; i < given && i + 1 < count; ++i) {
    out[i] = static_cast<const char16_t*>(data)[i];
    if (!out[i]) break;
  }
}


}  // namespace gadget_detail
