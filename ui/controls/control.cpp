// Controls and buttons: binding to the action param, pushing, syncing the
// Down state and the pointer and key handling.
#include "ui/controls/control.h"

#include <algorithm>
#include <cstring>

#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "ui/gadget/internal.h"
#include "ui/skin/expr.h"
#include "ui/gadget/style.h"
#include "ui/gadget/timer.h"

using gadget_detail::GadgetHold;

namespace {

// Null while no action is bound. Ask again after anything that runs a script or deletes nodes:
// OnTargetDeleted may have cleared Action meanwhile.
Node* Target(Control* c) { return c->Action.Node_; }
Gadget* AsGadget(Control* c) { return &c->Base; }
// Valid only for a control that really is a button. The cast relies on the Control being the first
// member of Button, so that both have one address.
Button* AsButton(Control* c) { return reinterpret_cast<Button*>(c); }

bool IsBoolish(uint32_t typeWord) {
  const uint32_t t = Type_Code(typeWord);
  return t == TYPE_BOOL || t == TYPE_BIT;
}

int OnTargetChanged(void* data) {
  Control_SyncFromTarget(static_cast<Control*>(data));
  return 0;
}

// Drops the current registration, if there is one, before it makes a new one, so calling it twice
// with the same argument leaves at most one listener.
void Listen(Control* c, bool on) {
  if (c->Listening) {
    // Removes by Listened and not by Action: Action may have been reassigned since, and the
    // removal has to name the node and id that were registered.
    Node_RemoveListener(c->Listened.Node_, c->Listened.Id, OnTargetChanged, c);
    c->Listening = 0;
  }
  if (on && Target(c) && (c->TargetType & TFLAG_NOTIFIES)) {
    c->Listened = c->Action;
    Node_AddListener(c->Listened.Node_, c->Listened.Id, OnTargetChanged, c);
    c->Listening = 1;
  }
}

// A deleted target takes the control's reference to it along.
int OnTargetDeleted(void* data) {
  auto* c = static_cast<Control*>(data);
  // The node is going away, so its listener is not removed, only forgotten. Listened keeps its old
  // pointer, which is harmless to Listen because it reads Listened only while Listening is set.
  c->Listening = 0;
  c->Action = ParamRef{};
  c->TargetType = 0;
  return 0;
}

// Keeps the deletion listener on the current target. It is separate from Listen: an inactive
// control has it too, so that Action does not outlive its node. The old node is passed in because
// Action is already overwritten by now; if old and new are the same node, removing first leaves
// one registration.
void WatchTarget(Control* c, Node* old) {
  if (old) Node_RemoveListener(old, PARAM_DELETED, OnTargetDeleted, c);
  if (Target(c)) Node_AddListener(Target(c), PARAM_DELETED, OnTargetDeleted, c);
}

// --- Control params ---------------------------------------------------------------

ErrorCode ControlGetAction(Control* c, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(ParamRef)) return ERR_INVALID_PARAM;
  std::memcpy(out, &c->Action, sizeof(ParamRef));
  return ERR_NONE;
}

// Null until Control_SetBindOps is called; Bind and Unbind do nothing until then.
const ControlBindOps* g_bindOps = nullptr;

void Bind(Control* c) {
  if (g_bindOps) g_bindOps->Bind(c);
}
void Unbind(Control* c) {
  if (g_bindOps) g_bindOps->Unbind(c);
}

// The step ControlSetAction and Control_Redirect share. It leaves the param listener alone:
// callers drop it before and renew it after, or the control would go on following the old param.
void AssignAction(Control* c, const ParamRef& ref) {
  Node* old = Target(c);
  c->Action = ref;
  WatchTarget(c, old);
  // The type word is kept with the control, and the code below tests this copy instead of asking
  // the target again. Clearing a flag in it, as done next, affects this control only.
  c->TargetType = Target(c) ? static_cast<uint32_t>(Node_Meta(Target(c), c->Action.Id, META_TYPE)) : 0;
  // A param whose id is wider than listeners take (one per media class on
  // the associations page) cannot be followed: the control syncs itself
  // after its own changes, as for a param that does not notify.
  if (c->Action.Id >= META_ID_LIMIT) c->TargetType &= ~TFLAG_NOTIFIES;
  // CheckBox is computed from TargetType, so its listeners are told only once the new type is in
  // place.
  Node_Notify(Control_Node(c), CONTROL_PARAM_CHECK_BOX);
}

ErrorCode ControlSetAction(Control* c, uint32_t, const void* data, size_t size) {
  ParamRef ref{};
  // Null data or data of another size leaves ref empty, which unbinds the control instead of
  // failing.
  if (data && size == sizeof(ParamRef)) std::memcpy(&ref, data, sizeof(ref));
  const bool active = (c->Base.Flags & GADGET_ACTIVE) != 0;
  // Detach and Unbind must still see the old action, Bind and Attach the new one. An inactive
  // control only records the reference; ControlActivate does the rest later.
  if (active) {
    Control_Detach(c);
    Unbind(c);
  }
  AssignAction(c, ref);
  if (active) {
    Bind(c);
    Control_Attach(c);
  }
  return ERR_NONE;
}

ErrorCode ControlGetData(Control* c, uint32_t, void* out, size_t size) {
  auto* text = static_cast<char16_t*>(out);
  if (!text || size < sizeof(char16_t)) return ERR_INVALID_PARAM;
  // The empty text is written first, so a control without a target, or with a value too large for
  // the buffer, answers ERR_NONE and an empty string.
  text[0] = 0;
  Node* target = Target(c);
  if (!target) return ERR_NONE;
  alignas(8) uint8_t value[BUTTON_VALUE_BYTES] = {};
  const size_t valueSize = Node_ParamSize(target, c->Action.Id, c->TargetType);
  if (valueSize == 0 || valueSize > sizeof(value)) return ERR_NONE;
  if (ErrorCode e = Node_Get(target, c->Action.Id, value, valueSize)) return e;
  // Shown, not stored: a zero is written out even where config.xml leaves
  // it away.
  (void)Value_ToText(text, size / sizeof(char16_t), value, valueSize, c->TargetType & ~TFLAG_OMIT_EMPTY);
  return ERR_NONE;
}

ErrorCode ControlSetData(Control* c, uint32_t, const void* data, size_t size) {
  Node* target = Target(c);
  if (!target) return ERR_INVALID_DATA;
  // The text, terminated within the size given; a text longer than the
  // buffer is refused, never converted cut short.
  char16_t text[MAXPATH] = {};
  const size_t count = data ? size / sizeof(char16_t) : 0;
  for (size_t i = 0; i < count; ++i) {
    const char16_t c = static_cast<const char16_t*>(data)[i];
    if (!c) break;
    // The last element is kept for the terminator: MAXPATH - 1 characters fit, one more is
    // refused.
    if (i + 1 >= MAXPATH) return ERR_INVALID_DATA;
    text[i] = c;
  }
  alignas(8) uint8_t value[BUTTON_VALUE_BYTES] = {};
  const size_t valueSize = Node_ParamSize(target, c->Action.Id, c->TargetType);
  if (valueSize == 0 || valueSize > sizeof(value)) return ERR_INVALID_DATA;
  ParamTextInfo info{};
  info.Ctx = Node_Context(target);
  // Names in the text are looked up from the window the control is in, or from the control itself
  // when it has no window.
  info.Scope = Gadget_Node(Gadget_GetWindow(AsGadget(c)) ? Gadget_GetWindow(AsGadget(c)) : AsGadget(c));
  Value_LoadParamMeta(&info, target, c->Action.Id, c->TargetType);
  // The text is converted into a local buffer first, so a text that does not parse leaves the
  // target untouched.
  if (!Value_FromText(value, valueSize, c->TargetType, &info, text)) return ERR_INVALID_DATA;
  return Node_Set(target, c->Action.Id, value, valueSize);
}

ErrorCode ControlGetCheckBox(Control* c, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  const int32_t v = Target(c) && IsBoolish(c->TargetType) ? 1 : 0;
  std::memcpy(out, &v, sizeof(v));
  return ERR_NONE;
}

// Goes through the method table, so that a derived class's Commit runs; the base one does nothing.
ErrorCode ControlCommit(Control* c) { return Control_Vmt(c)->Commit(c); }
ErrorCode ControlNull(Control*) { return ERR_NONE; }

ErrorCode HoverChanged(Control* c) {
  Node_Notify(Control_Node(c), GADGET_PARAM_HOVER);
  Node_Notify(Control_Node(c), GADGET_PARAM_KEEP_ALIVE);
  return ERR_NONE;
}

// The base comes first and the target last: Bind may still change the action before Control_Attach
// listens to it and reads it. ControlDeactivate undoes the steps in the reverse order.
void ControlActivate(Gadget* g) {
  GadgetBase_Activate(g);
  Bind(reinterpret_cast<Control*>(g));
  Control_Attach(reinterpret_cast<Control*>(g));
}

void ControlDeactivate(Gadget* g) {
  Control_Detach(reinterpret_cast<Control*>(g));
  Unbind(reinterpret_cast<Control*>(g));
  GadgetBase_Deactivate(g);
}

// Both listeners carry the control as their data pointer; one left behind would be called with a
// freed control.
void ControlDelete(Control* c) {
  Listen(c, false);
  if (Target(c)) Node_RemoveListener(Target(c), PARAM_DELETED, OnTargetDeleted, c);
}

void ControlSyncBase(Control*) {}
ErrorCode ControlCommitBase(Control*) { return ERR_NONE; }

// --- Button params ------------------------------------------------------------------

// Value and Delta take the target's type and format; every other query
// about them (limits, keywords, choices) goes to the target.
int ButtonValueMeta(Button* b, uint32_t id, uint32_t kind, uintptr_t* out) {
  Control* c = &b->Base;
  Node* target = Target(c);
  if (kind == META_TYPE) {
    // Without a target (a template's button) an int, as the fixed entry
    // says; hidden all the same when no value was given, so that a copy
    // of the button does not take a value nobody gave.
    uint32_t word = target ? Type_Code(c->TargetType) | (c->TargetType & (0x1fu << 24)) : TYPE_INT;
    if (!Button_HasValue(AsGadget(c))) word |= TFLAG_NOTIFIES | TFLAG_VOLATILE;
    // A given Value still counts as notifying, because Button_NextValue changes it on its own
    // while cycling. A given Delta does not get the flag.
    if (id == BUTTON_PARAM_VALUE) word |= TFLAG_NOTIFIES;
    *out = word;
    return 1;
  }
  switch (kind) {
    case META_MIN: case META_MAX: case META_KEYWORDS: case META_ENUM: case META_ENUM_VALUES:
    case META_ENUM_VALUES_SIZE: case META_STRING_SIZE: case META_CLASS_FILTER:
      if (!target) return 0;
      *out = Node_Meta(target, c->Action.Id, kind);
      return 1;
    default:
      return 0;
  }
}

// Every id other than Delta selects Value. Both fields hold BUTTON_VALUE_BYTES, so one size check
// serves either.
uint8_t* ValueField(Button* b, uint32_t id) { return id == BUTTON_PARAM_DELTA ? b->Delta : b->Value; }

ErrorCode ButtonGetValue(Button* b, uint32_t id, void* out, size_t size) {
  if (!out || size > BUTTON_VALUE_BYTES) return ERR_INVALID_PARAM;
  std::memcpy(out, ValueField(b, id), size);
  return ERR_NONE;
}

ErrorCode ButtonSetValue(Button* b, uint32_t id, const void* data, size_t size) {
  if (size > BUTTON_VALUE_BYTES) return ERR_INVALID_PARAM;
  uint8_t* field = ValueField(b, id);
  // The whole field is cleared first, so a 4-byte value set after an 8-byte one leaves none of the
  // old bytes behind.
  std::memset(field, 0, BUTTON_VALUE_BYTES);
  bool present = false;
  if (data && size) {
    std::memcpy(field, data, size);
    for (size_t i = 0; i < size && !present; ++i) present = field[i] != 0;
  }
  Gadget* g = Button_Gadget(b);
  // Set for Value and Delta alike, and also when the data is null or all zero, so that 0 can be a
  // value somebody gave.
  g->Flags |= BUTTON_VALUE_GIVEN;
  // Delta decides about Cycle: -5 turns it on, 0 turns it off, whatever Cycle was before. Setting
  // Value leaves Cycle alone.
  if (id == BUTTON_PARAM_DELTA) (void)Gadget_ChangeFlags(g, BUTTON_CYCLE, present);
  // A new value can change whether the button matches its target. An inactive button is synced by
  // ControlActivate instead.
  if (g->Flags & GADGET_ACTIVE) Control_SyncFromTarget(&b->Base);
  return ERR_NONE;
}

ErrorCode ButtonPushEvent(Button* b) { return Button_CallPush(b); }

// --- repeat ----------------------------------------------------------------------------

void ReportRepeat(Control* c, int32_t state) {
  (void)Node_Set(Target(c), c->Action.Id | PARAM_REPEAT_STATE, &state, sizeof(state));
}

// Runs when the repeat timer fires. While the button is held, it pushes again, and that push comes
// back through StartRepeat, which sets the timer for the next round. Once the button is released
// or the target is gone, the timer stops and a target that is still there is told state 0.
void RepeatFire(Gadget* owner, GadgetTimer* timer) {
  auto* b = reinterpret_cast<Button*>(owner);
  if (Control_IsPushed(owner) && Target(&b->Base)) {
    (void)Button_CallPush(b);
    return;
  }
  (void)Timer_Stop(timer);
  if (Target(&b->Base)) ReportRepeat(&b->Base, 0);
}

// Needs a target; Button_Push has checked for one before it calls this.
void StartRepeat(Button* b) {
  Control* c = &b->Base;
  GadgetTimer* timer = Gadget_GetTimer(Button_Gadget(b), RepeatFire);
  Tick period = static_cast<Tick>(Node_Meta(Target(c), c->Action.Id, META_REPEAT_PERIOD));
  if (period <= 0) period = BUTTON_REPEAT_MIN;
  // The first wait is twice as long as the later ones, so a short press pushes once. A period of
  // 300 waits 600, then 300 each time the timer is found running, as long as neither is below
  // BUTTON_REPEAT_MIN.
  Tick first = timer && Timer_IsRunning(timer) ? period : 2 * period;
  if (first < BUTTON_REPEAT_MIN) first = BUTTON_REPEAT_MIN;
  const bool started = timer && Timer_Start(timer, first) == ERR_NONE;
  // State 1 is reported only if the timer really started; without a timer the target is told 0, as
  // no further pushes will come.
  ReportRepeat(c, started ? 1 : 0);
}

// The right and bottom edges are outside: with a width of 20, x from 0 to 19 is in and 20 is out.
// A null event is outside.
bool Inside(Gadget* g, const PointerEvent* e) {
  return e && e->Pos.x >= 0 && e->Pos.y >= 0 && e->Pos.x < Gadget_Width(g) && e->Pos.y < Gadget_Height(g);
}

// Capture may show in the event, in the gadget's flag or in the window's Capture, and any of them
// is enough. A null event leaves the last two to decide.
bool Captured(Gadget* g, const PointerEvent* e) {
  if ((e && (e->Flags & POINTER_FROM_CAPTURE)) || (g->Flags & GADGET_CAPTURED)) return true;
  WindowBase* w = Window_From(Gadget_GetWindow(g));
  return w && w->Capture == g;
}

// The target holds the button's value (for a bool or bit target without a
// value: 1, or 0 with Reverse). *read: the answer of reading the target.
bool MatchesTarget(Button* b, ErrorCode* read) {
  Control* c = &b->Base;
  Gadget* g = Button_Gadget(b);
  Node* target = Target(c);
  if (!target) return false;
  // The size is 0 when the value does not fit a button's buffer. Nothing is read then, *read
  // becomes ERR_NONE, and only the bool case below can still match.
  const size_t size = Button_ValueSize(b);
  alignas(8) uint8_t current[BUTTON_VALUE_BYTES] = {};
  const ErrorCode err = size ? Node_Get(target, c->Action.Id, current, size) : ERR_NONE;
  if (read) *read = err;
  if (IsBoolish(c->TargetType) && !Button_HasValue(g)) {
    int32_t now = 0;
    std::memcpy(&now, current, sizeof(now));
    // For example, a target of 1 matches a plain button (true == true) but not one with Reverse
    // (true == false); a target of 0 matches only with Reverse.
    return (now != 0) == !Button_IsReverse(g);
  }
  return size && Node_ParamEqual(target, c->Action.Id, c->TargetType, current, b->Value);
}

}  // namespace

Control* Control_From(Node* node) {
  return node && Node_IsA(node, CLASS_CONTROL) ? reinterpret_cast<Control*>(node) : nullptr;
}
Button* Button_From(Node* node) {
  return node && Node_IsA(node, CLASS_BUTTON) ? reinterpret_cast<Button*>(node) : nullptr;
}

// Writes the outputs only when it returns true. For an int or tick, the position counts from the
// minimum: a value of 30 in the limits 20 to 120 gives 10 of 100. A fraction gives its numerator
// and denominator.
bool Control_GetTargetRatio(Control* c, int64_t* posOut, int64_t* rangeOut) {
  Node* target = Target(c);
  if (!target) return false;
  int64_t pos = 0, range = 0;
  const uint32_t code = Type_Code(c->TargetType);
  if (code == TYPE_INT || code == TYPE_TICK) {
    int32_t value = 0;
    if (Node_Get(target, c->Action.Id, &value, sizeof(value)) != ERR_NONE) return false;
    // Taken as 64-bit numbers, because the distance between two 32-bit limits can be as large as
    // 4294967295.
    const int64_t lo = static_cast<int32_t>(Node_Meta(target, c->Action.Id, META_MIN));
    const int64_t hi = static_cast<int32_t>(Node_Meta(target, c->Action.Id, META_MAX));
    pos = value - lo;
    range = hi - lo;
  } else if (code == TYPE_FRACTION) {
    Fraction f{};
    if (Node_Get(target, c->Action.Id, &f, sizeof(f)) != ERR_NONE) return false;
    pos = f.Num;
    range = f.Den;
  } else {
    return false;
  }
  // Limits given the wrong way round are mirrored: a value of 25 with a minimum of 100 and a
  // maximum of 0 gives -75 of -100, which becomes 75 of 100.
  if (range < 0) {
    range = -range;
    pos = -pos;
  }
  *posOut = std::clamp<int64_t>(pos, 0, range);
  *rangeOut = range;
  // The range can be 0, when both limits are equal or the denominator is 0, so a caller that
  // divides by it has to check.
  return true;
}

void Control_SetBindOps(const ControlBindOps* ops) { g_bindOps = ops; }

// Unlike ControlSetAction, this calls neither Bind nor Unbind and does not sync, so the control
// goes on showing its old state until the next sync. The deletion listener moves to the new target
// within AssignAction.
void Control_Redirect(Control* c, const ParamRef& ref) {
  const bool listening = c->Listening != 0;
  if (listening) Listen(c, false);
  AssignAction(c, ref);
  if (listening) Listen(c, true);
}

// Listens before it reads, so that a change of the target right after the read is not missed.
void Control_Attach(Control* c) {
  Listen(c, true);
  Control_SyncFromTarget(c);
}

void Control_Detach(Control* c) { Listen(c, false); }

bool Control_IsCaptured(Gadget* g, const PointerEvent* e) { return Captured(g, e); }

ErrorCode Control_HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  return GadgetBase_HandleEvent(g, code, arg, out);
}

// 0 stands both for no target and for a value larger than the button's buffer; callers take it as
// having no value to handle.
size_t Button_ValueSize(Button* b) {
  Control* c = &b->Base;
  if (!Target(c)) return 0;
  const size_t size = Node_ParamSize(Target(c), c->Action.Id, c->TargetType);
  return size <= BUTTON_VALUE_BYTES ? size : 0;
}

// Brings a cycling button's Value up to date and copies it to out, which may be null. While the
// button is pressed or being pushed, Value becomes the one after the target's current value;
// otherwise it goes back to the current value. A button that does not cycle just hands out its
// Value.
void Button_NextValue(Button* b, bool forPush, void* out, size_t size) {
  Control* c = &b->Base;
  Gadget* g = Button_Gadget(b);
  Node* target = Target(c);
  const size_t valueSize = Button_ValueSize(b);
  if (Button_Cycles(g) && target && valueSize) {
    alignas(8) uint8_t current[BUTTON_VALUE_BYTES] = {};
    (void)Node_Get(target, c->Action.Id, current, valueSize);
    alignas(8) uint8_t next[BUTTON_VALUE_BYTES] = {};
    std::memcpy(next, current, valueSize);
    // Pushes from a key, a script or a batch do not set Pushed, so forPush has to ask for the step
    // itself.
    if (forPush || Control_IsPushed(g)) {
      EnumList list{};
      if (Node_Get(target, c->Action.Id | PARAM_ENUM_LIST, &list, sizeof(list)) == ERR_NONE && list.ElementSize) {
        const size_t step = list.ElementSize;
        const size_t count = Array_Size(&list.Values) / step;
        const uint8_t* values = Array_Data<uint8_t>(&list.Values);
        // An element may be shorter than the buffer, so the rest must be zero. An empty list
        // leaves the value at zero.
        std::memset(next, 0, sizeof(next));
        if (count && step <= sizeof(next)) {
          // An index equal to count means not found. The first value is picked then, with Reverse
          // too.
          size_t found = count;
          for (size_t i = 0; i < count && found == count; ++i)
            if (Node_ParamEqual(target, c->Action.Id, c->TargetType, values + i * step, current)) found = i;
          size_t pick = 0;
          // Wraps at both ends: with 4 values, forward from index 3 goes to 0, and in reverse from
          // index 0 (0 + 4 - 1) % 4 gives 3. Adding count keeps the unsigned index from going
          // below zero.
          if (found < count) pick = Button_IsReverse(g) ? (found + count - 1) % count : (found + 1) % count;
          std::memcpy(next, values + pick * step, step);
        }
        EnumList_Free(&list);
      } else if (Type_Code(c->TargetType) == TYPE_INT && Button_HasValue(g)) {
        // The list is freed on this path too, since the query may have succeeded with an element
        // size of 0.
        EnumList_Free(&list);
        int32_t now = 0, delta = 0;
        std::memcpy(&now, current, sizeof(now));
        std::memcpy(&delta, b->Delta, sizeof(delta));
        // Added in 64 bits, so a step beyond the 32-bit range is cut to the limits below instead
        // of wrapping.
        int64_t v = int64_t{now} + delta;
        const auto lo = static_cast<int32_t>(Node_Meta(target, c->Action.Id, META_MIN));
        const auto hi = static_cast<int32_t>(Node_Meta(target, c->Action.Id, META_MAX));
        if (v < lo) v = lo;
        // A maximum of 0 is taken as no maximum, while the minimum always holds. With limits 0 and
        // 100, 95 + 10 becomes 100 and 3 - 5 becomes 0.
        if (hi != 0 && v > hi) v = hi;
        const auto result = static_cast<int32_t>(v);
        std::memcpy(next, &result, sizeof(result));
      } else {
        EnumList_Free(&list);
      }
    }
    // Notifies only on a real change, since this runs each time the pressed state changes as well
    // as on the push.
    if (std::memcmp(next, b->Value, valueSize) != 0) {
      std::memcpy(b->Value, next, valueSize);
      Node_Notify(Button_Node(b), BUTTON_PARAM_VALUE);
    }
  }
  if (out) std::memcpy(out, b->Value, size < BUTTON_VALUE_BYTES ? size : BUTTON_VALUE_BYTES);
}

// Sends the button's value to the target, or flips a bool target when the button has no value. A
// missing target or a disabled button is not an error. The onPush script runs only after a
// successful set.
ErrorCode Button_Push(Button* b) {
  Control* c = &b->Base;
  Gadget* g = Button_Gadget(b);
  Node* target = Target(c);
  if (!target || (g->Flags & GADGET_DISABLED)) return ERR_NONE;
  // The set and the script below can remove this button from the tree; the hold is there so that
  // it can still be used afterwards.
  GadgetHold hold(g);
  // Comes before the set, so that the target already knows whether a repeat is running when the
  // value arrives. RepeatFire gets here again for every further push.
  if (c->TargetType & TFLAG_REPEATABLE) StartRepeat(b);
  ErrorCode err = ERR_NONE;
  if (Button_HasValue(g) || !IsBoolish(c->TargetType)) {
    const size_t size = Button_ValueSize(b);
    alignas(8) uint8_t value[BUTTON_VALUE_BYTES] = {};
    Button_NextValue(b, true, value, size);
    // A target without a size gets a null pointer and 0 instead of the address of an unused
    // buffer.
    err = Node_Set(target, c->Action.Id, size ? value : nullptr, size);
  } else {
    int32_t v = 0;
    // Flips what the target holds now, not what the button shows; if the read fails, nothing is
    // set and the script does not run.
    err = Node_Get(target, c->Action.Id, &v, sizeof(v));
    if (err == ERR_NONE) {
      v = !v;
      err = Node_Set(target, c->Action.Id, &v, sizeof(v));
    }
  }
  if (err == ERR_NONE) {
    (void)SkinExpr_Run(Button_Node(b), BUTTON_PARAM_ON_PUSH);
    Node_Notify(Button_Node(b), BUTTON_PARAM_ON_PUSH);
  }
  // The target may have gone with the script.
  if (Target(c) && (!(c->TargetType & TFLAG_NOTIFIES) || err != ERR_NONE)) Control_SyncFromTarget(c);
  return err;
}

void Button_SyncFromTarget(Control* c) {
  Gadget* g = AsGadget(c);
  Button* b = AsButton(c);
  // Down stays as it was. The button is enabled again by the last step of a later sync that finds
  // a target.
  if (!Target(c)) {
    (void)Gadget_SetDisabled(g, true);
    return;
  }
  ErrorCode read = ERR_NONE;
  const bool equal = MatchesTarget(b, &read);
  // A cycling button has no Down state to derive: it stands for the next value, not for one fixed
  // value.
  if (!Button_Cycles(g)) {
    bool down = equal;
    // While held, the button shows what a release would bring: one whose target matches is drawn
    // up until it is let go.
    if (Control_IsPushed(g) && !Button_IsNoPush(g)) down = !down;
    if (Gadget_ChangeFlags(g, BUTTON_DOWN, down)) {
      Node_Notify(Button_Node(b), BUTTON_PARAM_DOWN);
      Gadget_Invalidate(g, nullptr);
    }
  }
  // Sent on every sync, even if Down stays the same, because the target's text can change without
  // it: from 3 to 4, say, on a button whose value is 7.
  Node_Notify(Button_Node(b), CONTROL_PARAM_DATA);
  (void)Gadget_SetDisabled(g, read == ERR_NOT_SUPPORTED);
}

// Handles pointer, key and attached pushes for a button with a target; what it does not finish
// goes on to Control_HandleEvent. A press captures the pointer, moves keep Pushed in step with the
// pointer's position, and the release pushes if it is still inside.
ErrorCode Button_HandleEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  auto* b = reinterpret_cast<Button*>(g);
  Control* c = &b->Base;
  if (!Target(c)) return Control_HandleEvent(g, code, arg, out);
  switch (code) {
    case UIEV_POINTER_DOWN: case UIEV_POINTER_UP: case UIEV_POINTER_MOVE: case UIEV_POINTER_CANCEL: {
      GadgetHold hold(g);
      // A cancel is handled without an event. Inside and Captured accept null, and the bubbling at
      // the end is left out for it.
      const auto* e = code == UIEV_POINTER_CANCEL ? nullptr : reinterpret_cast<const PointerEvent*>(arg);
      const bool noPush = Button_IsNoPush(g);
      // Without capture, a release or a move belongs to no press of this button. Only a NoPush
      // button reacts to it, by pushing as soon as the pointer is over it.
      if ((code == UIEV_POINTER_UP || code == UIEV_POINTER_MOVE) && !Captured(g, e)) {
        if (noPush && Inside(g, e)) (void)Button_CallPush(b);
      } else {
        if (code == UIEV_POINTER_DOWN && !Gadget_ActivateAttached(g, true)) (void)Gadget_FocusNearest(g);
        bool inside = code != UIEV_POINTER_CANCEL && Inside(g, e);
        if (Button_TakesDoubleClick(g)) inside = inside && e && (e->Flags & 2);
        bool changed = false;
        // Set while the pointer is inside, cleared when it leaves, is released or is cancelled.
        // Moves that do not cross the edge change nothing and skip the whole block below.
        if (!noPush) changed = Gadget_ChangeFlags(g, CONTROL_PUSHED, inside && code != UIEV_POINTER_UP);
        if (changed || noPush) {
          const bool repeatable = (c->TargetType & TFLAG_REPEATABLE) != 0;
          const bool boolish = IsBoolish(c->TargetType);
          if (Button_HasValue(g) && !boolish && !Button_Cycles(g) && !Button_RepeatsWhileDown(g) &&
              MatchesTarget(b, nullptr)) {
            // A radio button that is already Down: nothing to push.
          } else {
            // A repeating target must be pushed at the press, as the repeat runs while the button
            // is held. Ordinary buttons wait for the release, so dragging out first gives the push
            // up: Pushed is already clear by then and the release changes nothing.
            const bool pushOnDown = repeatable || noPush || Button_TakesDoubleClick(g);
            const uint32_t pushEvent = pushOnDown ? UIEV_POINTER_DOWN : UIEV_POINTER_UP;
            if (code == pushEvent && inside) {
              (void)Button_CallPush(b);
              // Pushed goes off right after the push, so the release of a double-click button
              // finds no change and does nothing more.
              if (noPush || Button_TakesDoubleClick(g)) (void)Gadget_ChangeFlags(g, CONTROL_PUSHED, false);
            } else if (!Button_Cycles(g) && boolish && !Button_HasValue(g)) {
              Control_SyncFromTarget(c);  // shows the opposite state while pressed
            } else if (Button_Cycles(g)) {
              // Previews the next value while the button is pressed and returns to the current one
              // when the pointer leaves, without touching the target.
              Button_NextValue(b, false, nullptr, 0);
            } else {
              Control_SyncFromTarget(c);
            }
          }
          Node_Notify(Button_Node(b), CONTROL_PARAM_PUSHED);
        }
        // Keeps later moves and the release coming here even when they are outside the button. A
        // NoPush button takes no capture and stays with the uncaptured path above.
        if (code == UIEV_POINTER_DOWN && inside && !noPush) Gadget_CapturePointer(g);
      }
      if (Button_IsPassThrough(g) && e) (void)Gadget_BubblePointer(g, code, e);
      return ERR_NONE;
    }
    case UIEV_KEY_DOWN: case UIEV_KEY_UP: case UIEV_HOTKEY: {
      const auto* e = reinterpret_cast<const KeyEvent*>(arg);
      if (!e) break;
      const uint32_t key = e->Code;
      if (key != KEY_SPACE && key != KEY_ACTION && key != KEY_ENTER) break;
      // Pushes at the key press. The release of the same key is only taken in, so it neither
      // pushes again nor reaches the base handler.
      if (code != UIEV_KEY_UP) (void)Button_CallPush(b);
      return ERR_NONE;
    }
    case UIEV_ATTACHED_PUSH:
      (void)Button_CallPush(b);
      // Leaves the switch instead of returning, so the base handler gets this event as well.
      break;
    default:
      break;
  }
  return Control_HandleEvent(g, code, arg, out);
}

// Makes b do what source does: its action, value, delta, cycling and onPush script. The rest of b,
// such as its style and its NoPush flag, stays.
void Button_CopyAction(Button* b, Button* source) {
  Control* c = &b->Base;
  (void)ControlSetAction(c, CONTROL_PARAM_ACTION, &source->Base.Action, sizeof(ParamRef));
  std::memcpy(b->Value, source->Value, BUTTON_VALUE_BYTES);
  std::memcpy(b->Delta, source->Delta, BUTTON_VALUE_BYTES);
  // Copied after the action and the values; Down and Pushed are left out, as they describe the
  // state of one button and not what it does.
  constexpr uint32_t kBits = BUTTON_CYCLE | BUTTON_REVERSE | BUTTON_VALUE_GIVEN;
  Gadget* g = Button_Gadget(b);
  g->Flags = (g->Flags & ~kBits) | (Button_Gadget(source)->Flags & kBits);
  // The old script goes first, so that a source without one leaves b without one too.
  Node_RemoveValue(Button_Node(b), BUTTON_PARAM_ON_PUSH, TYPE_EXPR);
  if (void* script = Node_FindValue(Button_Node(source), BUTTON_PARAM_ON_PUSH, TYPE_EXPR)) {
    Context* context = Node_Context(Button_Node(b));
    if (context->ExprCopy) {
      Array noMap;
      Array_InitOn(&noMap, nullptr);
      if (void* copy = Node_AddValue(Button_Node(b), BUTTON_PARAM_ON_PUSH, TYPE_EXPR, script))
        context->ExprCopy(Button_Node(b), copy, &noMap, context);
    }
  }
  // The sync that setting the action may have done still used b's old value and flags, so Down is
  // worked out again here.
  Control_SyncFromTarget(c);
}

// Describes a param kept as one bit of the gadget's Flags. The type given may carry flags such as
// read-only, while the store is always a plain bit.
#define BUTTON_BIT_PARAM(id, name, type, bit) \
  MetaName((id), (name)), MetaType((id), (type)), META_STORE((id), TYPE_BIT, Gadget, Flags), MetaBit((id), (bit))

// Control and button in one table, each closed by a MetaEnd that names its parent class. Pushed,
// Down and CheckBox are read-only, because the code above derives them. Button brings its own
// HandleEvent and SyncFromTarget but no Activate or Deactivate, so binding and listening stay with
// the control.
const MetaEntry g_ControlClasses[] = {
    MetaClass(CLASS_CONTROL),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<Control>(),
    MetaVmtSize<ControlVmt>(),
    MetaDelete<ControlDelete>(),
    MetaName(CONTROL_PARAM_ACTION, u"Action"),
    MetaType(CONTROL_PARAM_ACTION, TYPE_PARAM_REF),
    MetaGet<ControlGetAction>(CONTROL_PARAM_ACTION),
    MetaSet<ControlSetAction>(CONTROL_PARAM_ACTION),
    BUTTON_BIT_PARAM(CONTROL_PARAM_PUSHED, u"Pushed", TYPE_BIT | TFLAG_READONLY | TFLAG_NOTIFIES, CONTROL_PUSHED),
    MetaOptions(CONTROL_PARAM_PUSHED, POPT_NO_SET),
    BUTTON_BIT_PARAM(GADGET_PARAM_HOVER, u"Hover", TYPE_BIT | TFLAG_NOTIFIES, CONTROL_HOVER),
    MetaPostSet<HoverChanged>(GADGET_PARAM_HOVER),
    MetaName(GADGET_PARAM_STYLE, u"Style"),
    MetaType(GADGET_PARAM_STYLE, TYPE_NODE),
    MetaClassFilter(GADGET_PARAM_STYLE, CLASS_STYLE),
    META_STORE(GADGET_PARAM_STYLE, TYPE_NODE, Control, Style),
    MetaName(CONTROL_PARAM_DATA, u"Data"),
    MetaType(CONTROL_PARAM_DATA, TYPE_STRING | TFLAG_NOTIFIES | TFLAG_VOLATILE),
    MetaGet<ControlGetData>(CONTROL_PARAM_DATA),
    MetaSet<ControlSetData>(CONTROL_PARAM_DATA),
    MetaName(CONTROL_PARAM_COMMIT, u"Commit"),
    MetaType(CONTROL_PARAM_COMMIT, TYPE_EVENT),
    MetaEvent<ControlCommit>(CONTROL_PARAM_COMMIT),
    MetaName(CONTROL_PARAM_NULL, u"Null"),
    MetaType(CONTROL_PARAM_NULL, TYPE_EVENT),
    MetaEvent<ControlNull>(CONTROL_PARAM_NULL),
    MetaName(CONTROL_PARAM_CHECK_BOX, u"CheckBox"),
    MetaType(CONTROL_PARAM_CHECK_BOX, TYPE_BOOL | TFLAG_READONLY | TFLAG_NOTIFIES),
    MetaGet<ControlGetCheckBox>(CONTROL_PARAM_CHECK_BOX),
    MetaOptions(CONTROL_PARAM_CHECK_BOX, POPT_NO_SET),
    META_METHOD(GadgetVmt, HandleEvent, Control_HandleEvent),
    META_METHOD(GadgetVmt, Activate, ControlActivate),
    META_METHOD(GadgetVmt, Deactivate, ControlDeactivate),
    META_METHOD(ControlVmt, SyncFromTarget, ControlSyncBase),
    META_METHOD(ControlVmt, Commit, ControlCommitBase),
    MetaEnd(FOURCC("UIGD"), true),

    MetaClass(CLASS_BUTTON),
    MetaSize<Button>(),
    MetaVmtSize<ButtonVmt>(),
    MetaText(CTEXT_NAME, u"button"),
    BUTTON_BIT_PARAM(BUTTON_PARAM_DOWN, u"Down", TYPE_BIT | TFLAG_READONLY | TFLAG_NOTIFIES, BUTTON_DOWN),
    MetaOptions(BUTTON_PARAM_DOWN, POPT_NO_SET),
    MetaName(BUTTON_PARAM_VALUE, u"Value"),
    MetaDynamic<ButtonValueMeta>(BUTTON_PARAM_VALUE),
    MetaType(BUTTON_PARAM_VALUE, TYPE_INT | TFLAG_NOTIFIES),
    MetaGet<ButtonGetValue>(BUTTON_PARAM_VALUE),
    MetaSet<ButtonSetValue>(BUTTON_PARAM_VALUE),
    MetaName(BUTTON_PARAM_DELTA, u"Delta"),
    MetaDynamic<ButtonValueMeta>(BUTTON_PARAM_DELTA),
    MetaType(BUTTON_PARAM_DELTA, TYPE_INT),
    MetaGet<ButtonGetValue>(BUTTON_PARAM_DELTA),
    MetaSet<ButtonSetValue>(BUTTON_PARAM_DELTA),
    BUTTON_BIT_PARAM(BUTTON_PARAM_NO_PUSH, u"NoPush", TYPE_BIT, BUTTON_NO_PUSH),
    BUTTON_BIT_PARAM(BUTTON_PARAM_REVERSE, u"Reverse", TYPE_BIT, BUTTON_REVERSE),
    BUTTON_BIT_PARAM(BUTTON_PARAM_CYCLE, u"Cycle", TYPE_BIT, BUTTON_CYCLE),
    BUTTON_BIT_PARAM(BUTTON_PARAM_DOUBLE_CLICK, u"DoubleClick", TYPE_BIT, BUTTON_DOUBLE_CLICK),
    BUTTON_BIT_PARAM(BUTTON_PARAM_PASS_THROUGH, u"PassThrough", TYPE_BIT, BUTTON_PASS_THROUGH),
    MetaName(BUTTON_PARAM_PUSH, u"Push"),
    MetaType(BUTTON_PARAM_PUSH, TYPE_EVENT),
    MetaEvent<ButtonPushEvent>(BUTTON_PARAM_PUSH),
    MetaName(BUTTON_PARAM_ON_PUSH, u"onPush"),
    MetaType(BUTTON_PARAM_ON_PUSH, TYPE_EXPR | TFLAG_NOTIFIES),
    MetaGet<SkinExpr_GetScriptParam>(BUTTON_PARAM_ON_PUSH),
    META_METHOD(GadgetVmt, HandleEvent, Button_HandleEvent),
    META_METHOD(ControlVmt, SyncFromTarget, Button_SyncFromTarget),
    META_METHOD(ButtonVmt, Push, Button_Push),
    MetaEnd(CLASS_CONTROL),
};

#undef BUTTON_BIT_PARAM
