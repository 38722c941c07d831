/*
 * Keeps lists of saved settings as fixed-size byte records with names, for a color and an
 * equalizer class that share one abstract base. The base sees only bytes: it reads and writes the
 * settings in force through PROFILE_VALUE, which each subclass translates to color members or to
 * the equalizer. Choosing a profile copies its record to PROFILE_VALUE, saving copies the other
 * way, and the current profile is not stored but found by comparing bytes. Records sit in Values
 * and names in the language table, tied only by index, so a deleted profile leaves an empty slot.
 * A subclass's create must set ValueSize before the list is used.
 */
#include "engine/graph/profile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/audio/equalizer.h"
#include "engine/player/player.h"
#include "framework/device/device.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/value_text.h"
#include "framework/text/lang.h"
#include "framework/text/wcs.h"

namespace {

constexpr int32_t kColorPriority = 10575;
constexpr int32_t kEqProfilePriority = 10580;
// Counts the terminating zero, so a listed name has at most 259 characters.
constexpr size_t kNameChars = 260;
constexpr size_t kNameBytes = kNameChars * sizeof(char16_t);  // the texts of SaveProfile's choice list
// Used both for the Mobile profile and by Color_Startup; the two must agree, or a freshly started
// handheld would not show Mobile as its current profile.
constexpr int32_t kMobileBrightness = 14;
constexpr int32_t kMobileSaturation = 14;

// The cast relies on Base, the Node, being the first member of ProfileSet, and on the ProfileSet
// being first in each subclass.
ProfileSet* AsSet(Node* node) { return reinterpret_cast<ProfileSet*>(node); }
// Looks above PROFILE_SET_CLASS, not above the node's own class. Starting from the node's class
// would lead a subclass back to the Profile_ methods here, which would then call themselves
// without end.
const NodeVmt* Inherited(Node* node) { return Node_GetInheritedVmt(node, PROFILE_SET_CLASS); }

// The count is derived from the array's size in bytes: 24 bytes of 8-byte values make 3 profiles.
// The test avoids a division by zero while ValueSize is not set.
int32_t CountOf(const ProfileSet* s) {
  return s->ValueSize > 0 ? static_cast<int32_t>(Array_Size(&s->Values) / static_cast<size_t>(s->ValueSize)) : 0;
}
// The caller checks i first. The pointer holds only until the next Resize, which may move the
// values.
uint8_t* ValueAt(ProfileSet* s, int32_t i) { return s->Values.Begin + static_cast<size_t>(i) * s->ValueSize; }
bool IsProfile(const ProfileSet* s, int32_t i) { return i >= 0 && i < CountOf(s); }

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// --- names: texts of the class's group in the language table ------------------------

void NameOf(Node* node, int32_t i, char16_t* out, size_t count) {
  // The group is the node's actual class id, so profile 0 of the color class and profile 0 of the
  // equalizer class have separate names.
  Context* context = Node_Context(node);
  if (context->Texts)
    (void)Lang_CopyText(context->Texts, Node_ClassId(node), static_cast<int32_t>(PROFILE_NAME) + i, out, count);
  else
    Wcs_Copy(out, count, Node_GetLangText(node, Node_ClassId(node), static_cast<int32_t>(PROFILE_NAME) + i));
}

bool HasName(Node* node, int32_t i) {
  // One character and the terminator are enough to tell an empty name from a set one.
  char16_t name[2];
  NameOf(node, i, name, 2);
  return name[0] != 0;
}

// An empty name removes it.
ErrorCode SetName(Node* node, int32_t i, const char16_t* name) {
  Context* context = Node_Context(node);
  // Without a language table names can still be read, through Node_GetLangText, but there is
  // nowhere to store a new one.
  if (!context->Texts) return ERR_NOT_SUPPORTED;
  return Lang_SetText(context->Texts, false, Node_ClassId(node), static_cast<int32_t>(PROFILE_NAME) + i, name)
             ? ERR_NONE
             : ERR_OUT_OF_MEMORY;
}

// --- the list ------------------------------------------------------------------------------

ErrorCode Resize(ProfileSet* s, int32_t count) {
  // Shrinking cuts values off the end; growing adds zeroed ones, which have to be filled by the
  // caller. A count outside 0 to PROFILE_MAX_COUNT changes nothing.
  if (count < 0 || count > PROFILE_MAX_COUNT) return ERR_INVALID_PARAM;
  const size_t old = Array_Size(&s->Values);
  const size_t want = static_cast<size_t>(count) * s->ValueSize;
  if (!Array_Resize(&s->Values, want, 0)) return ERR_OUT_OF_MEMORY;
  // Begin is read again after the resize, since the array may have moved.
  if (want > old) std::memset(s->Values.Begin + old, 0, want - old);
  return ERR_NONE;
}

// The current value (the subclass's PROFILE_VALUE); false when it cannot be read.
bool Current(Node* node, std::vector<uint8_t>* out) {
  // The buffer is exactly ValueSize bytes because the subclasses' getters refuse any other size.
  out->assign(static_cast<size_t>(AsSet(node)->ValueSize), 0);
  return Node_Get(node, PROFILE_VALUE, out->data(), out->size()) == ERR_NONE;
}

// Compares whole records byte for byte, so a value that differs in a single byte is no profile,
// and of several equal records the lowest index wins. A zero value gives PROFILE_NONE_ZERO only
// when no record is all zero: with the color built-ins it finds Native, index 2, instead.
int32_t FindCurrent(Node* node) {
  ProfileSet* s = AsSet(node);
  std::vector<uint8_t> value;
  if (!Current(node, &value)) return PROFILE_NONE;
  for (int32_t i = 0, n = CountOf(s); i < n; ++i)
    if (std::memcmp(ValueAt(s, i), value.data(), value.size()) == 0) return i;
  return AllZero(value.data(), value.size()) ? PROFILE_NONE_ZERO : PROFILE_NONE;
}

// The indexes of the named profiles, sorted by name.
std::vector<int32_t> NamedSorted(Node* node) {
  // The name is kept beside its index so that sorting does not look it up again for each
  // comparison.
  struct Named {
    int32_t Index;
    std::vector<char16_t> Name;
  };
  std::vector<Named> named;
  for (int32_t i = 0, n = CountOf(AsSet(node)); i < n; ++i) {
    std::vector<char16_t> name(kNameChars, 0);
    NameOf(node, i, name.data(), name.size());
    if (name[0]) named.push_back({i, std::move(name)});
  }
  // The sort ignores case; being stable, it leaves profiles with equal names in index order.
  std::stable_sort(named.begin(), named.end(),
                   [](const Named& a, const Named& b) { return Wcs_ICompare(a.Name.data(), b.Name.data()) < 0; });
  std::vector<int32_t> out;
  for (const Named& n : named) out.push_back(n.Index);
  return out;
}

// The size must match the type exactly. The copy goes through memcpy because the caller's buffer
// need not be aligned for T.
template <typename T>
ErrorCode WriteValue(void* out, size_t size, T value) {
  if (!out || size != sizeof(T)) return ERR_INVALID_DATA;
  std::memcpy(out, &value, sizeof(T));
  return ERR_NONE;
}

template <typename T>
ErrorCode ReadValue(const void* data, size_t size, T* value) {
  if (!data || size != sizeof(T)) return ERR_INVALID_DATA;
  std::memcpy(value, data, sizeof(T));
  return ERR_NONE;
}

// --- PRF_ parameters -------------------------------------------------------------------------

ErrorCode GetCurrent(ProfileSet* s, uint32_t, void* out, size_t size) { return WriteValue(out, size, FindCurrent(&s->Base)); }

// Applies a profile by handing its record to the subclass's PROFILE_VALUE setter. An index that is
// no profile, such as PROFILE_NONE, is not an error: the value stays all zero and is applied as
// such.
ErrorCode SetCurrent(ProfileSet* s, uint32_t, const void* data, size_t size) {
  int32_t i = 0;
  if (const ErrorCode e = ReadValue(data, size, &i)) return e;
  std::vector<uint8_t> value(static_cast<size_t>(s->ValueSize), 0);
  if (IsProfile(s, i)) std::memcpy(value.data(), ValueAt(s, i), value.size());
  return Node_Set(&s->Base, PROFILE_VALUE, value.data(), value.size());
}

ErrorCode GetSave(ProfileSet*, uint32_t, void* out, size_t size) {
  if (!out || size < sizeof(char16_t)) return ERR_INVALID_DATA;
  *static_cast<char16_t*>(out) = 0;  // write-only: nothing to show
  return ERR_NONE;
}

// Stores the settings in force under the given name. The value is read before the list is touched,
// so a failed read, for instance with no equalizer present, leaves the profiles as they were.
ErrorCode SetSave(ProfileSet* s, uint32_t, const void* data, size_t size) {
  if (!data || size < sizeof(char16_t)) return ERR_INVALID_DATA;
  // The extra element guarantees a terminator, whether or not the data brings one, and an odd last
  // byte is dropped: 7 bytes give 3 characters in a buffer of 4.
  std::vector<char16_t> name(size / sizeof(char16_t) + 1, 0);
  std::memcpy(name.data(), data, size / sizeof(char16_t) * sizeof(char16_t));
  if (!name[0]) return ERR_INVALID_PARAM;
  Node* node = &s->Base;
  std::vector<uint8_t> value;
  if (!Current(node, &value)) return ERR_INVALID_DATA;
  int32_t i = 0;
  // The first slot without a name is reused before the list grows. With slots 0 and 2 named and 1
  // deleted, i stops at 1; with all three named it reaches 3 and the list grows to 4. At
  // PROFILE_MAX_COUNT, Resize refuses and nothing is stored.
  const int32_t n = CountOf(s);
  while (i < n && HasName(node, i)) ++i;
  if (i == n)
    if (const ErrorCode e = Resize(s, n + 1)) return e;
  // ValueAt is called only after Resize, so that it uses the array's present address.
  std::memcpy(ValueAt(s, i), value.data(), value.size());
  return SetName(node, i, name.data());
}

// Clears the slot but keeps it in the list. Removing it would shift every later value away from
// its name, which is found by index; SetSave fills the slot again.
ErrorCode SetDelete(ProfileSet* s, uint32_t, const void* data, size_t size) {
  int32_t i = 0;
  if (const ErrorCode e = ReadValue(data, size, &i)) return e;
  if (!IsProfile(s, i)) return ERR_INVALID_PARAM;
  std::memset(ValueAt(s, i), 0, static_cast<size_t>(s->ValueSize));
  return SetName(&s->Base, i, u"");
}

ErrorCode GetCount(ProfileSet* s, uint32_t, void* out, size_t size) { return WriteValue(out, size, CountOf(s)); }

// Values and names are recognised only for indexes below the count, so when settings are restored
// the count has to be set before the profiles it covers.
ErrorCode SetCount(ProfileSet* s, uint32_t, const void* data, size_t size) {
  int32_t n = 0;
  if (const ErrorCode e = ReadValue(data, size, &n)) return e;
  return Resize(s, n);
}

// The named profiles sorted by name, as texts with their indexes as values
// (the choices of Profile and DeleteProfile) or with their names as values
// (the choices of SaveProfile).
ErrorCode ListNamed(ProfileSet* s, void* out, size_t size, bool namesAsValues) {
  // Each value in the list has a fixed size: an int32_t index, or a whole name buffer of 260
  // two-byte characters, 520 bytes, zero-filled after the text.
  EnumList* list = EnumList_Start(out, size, namesAsValues ? static_cast<uint32_t>(kNameBytes) : sizeof(int32_t));
  if (!list) return ERR_INVALID_PARAM;
  for (int32_t i : NamedSorted(&s->Base)) {
    char16_t name[kNameChars] = {};
    NameOf(&s->Base, i, name, kNameChars);
    const bool added = namesAsValues ? Array_Append(&list->Values, name, kNameBytes, 0)
                                     : Array_Append(&list->Values, &i, sizeof(i), 0);
    // Values and Texts must stay in step, one text per value, so a failure of either append
    // discards the whole list.
    if (!added || !Array_AppendText(&list->Texts, name, false, 0)) {
      EnumList_Free(list);
      return ERR_OUT_OF_MEMORY;
    }
  }
  return ERR_NONE;
}

ErrorCode ListProfiles(ProfileSet* s, uint32_t, void* out, size_t size) { return ListNamed(s, out, size, false); }
ErrorCode ListNames(ProfileSet* s, uint32_t, void* out, size_t size) { return ListNamed(s, out, size, true); }

// --- the profiles' own ids ---------------------------------------------------------------------

bool IsValueId(ProfileSet* s, uint32_t id) {
  // The lower bound is tested first, so the subtraction cannot wrap. The upper bound keeps value
  // ids from running into the name ids.
  return id >= PROFILE_VALUE_OF && IsProfile(s, static_cast<int32_t>(id - PROFILE_VALUE_OF)) && id < PROFILE_NAME;
}
bool IsNameId(ProfileSet* s, uint32_t id) {
  return id >= PROFILE_NAME && IsProfile(s, static_cast<int32_t>(id - PROFILE_NAME));
}

// Adds two ids per slot after the inherited ones, for unnamed slots as well.
ErrorCode Profile_Enum(Node* node, Array* outIds) {
  if (const ErrorCode e = Inherited(node)->Enum(node, outIds)) return e;
  const int32_t n = CountOf(AsSet(node));
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t ids[2] = {PROFILE_VALUE_OF + static_cast<uint32_t>(i), PROFILE_NAME + static_cast<uint32_t>(i)};
    if (!Array_Append(outIds, ids, sizeof(ids), 0)) return ERR_OUT_OF_MEMORY;
  }
  return ERR_NONE;
}

ErrorCode Profile_Get(Node* node, uint32_t id, void* out, size_t size) {
  ProfileSet* s = AsSet(node);
  if (IsValueId(s, id)) {
    if (!out) return ERR_INVALID_DATA;
    // A buffer larger than the value is padded with zeros and a smaller one gets only the first
    // bytes: an 8-byte value read into 12 bytes leaves the last 4 zero.
    std::memset(out, 0, size);
    std::memcpy(out, ValueAt(s, static_cast<int32_t>(id - PROFILE_VALUE_OF)), std::min(size, static_cast<size_t>(s->ValueSize)));
    return ERR_NONE;
  }
  if (IsNameId(s, id)) {
    if (!out || size < sizeof(char16_t)) return ERR_INVALID_DATA;
    NameOf(node, static_cast<int32_t>(id - PROFILE_NAME), static_cast<char16_t*>(out), size / sizeof(char16_t));
    return ERR_NONE;
  }
  return Inherited(node)->Get(node, id, out, size);
}

// Writes a stored profile, not the settings in force; those change only through PROFILE_CURRENT or
// PROFILE_VALUE. Ids that belong to no existing profile go to the inherited Set.
ErrorCode Profile_Set(Node* node, uint32_t id, const void* data, size_t size) {
  ProfileSet* s = AsSet(node);
  if (IsValueId(s, id)) {
    uint8_t* value = ValueAt(s, static_cast<int32_t>(id - PROFILE_VALUE_OF));
    // Cleared first, so shorter data leaves no bytes of the old value behind and null data empties
    // the slot.
    std::memset(value, 0, static_cast<size_t>(s->ValueSize));
    if (data) std::memcpy(value, data, std::min(size, static_cast<size_t>(s->ValueSize)));
    return ERR_NONE;
  }
  if (IsNameId(s, id)) {
    // As in SetSave, the extra element terminates the text. Null data gives an empty name, which
    // removes the stored one.
    std::vector<char16_t> name(size / sizeof(char16_t) + 1, 0);
    if (data) std::memcpy(name.data(), data, size / sizeof(char16_t) * sizeof(char16_t));
    return SetName(node, static_cast<int32_t>(id - PROFILE_NAME), name.data());
  }
  return Inherited(node)->Set(node, id, data, size);
}

// The profiles' ids depend on the count and have no entries in the class table, so their type and
// size are answered here. Other kinds yield 0 and are not passed on.
uintptr_t Profile_Meta(Node* node, uint32_t id, uint32_t kind) {
  ProfileSet* s = AsSet(node);
  if (IsValueId(s, id)) {
    if (kind == META_TYPE) return TYPE_BINARY | TFLAG_SAVE | TFLAG_OMIT_EMPTY;
    if (kind == META_STRING_SIZE) return static_cast<uintptr_t>(s->ValueSize);
    return 0;
  }
  if (IsNameId(s, id)) return kind == META_TYPE ? TYPE_STRING | TFLAG_SAVE : 0;
  return Inherited(node)->Meta(node, id, kind);
}

// Frees the values only; the names belong to the context's language table.
void Profile_Delete(ProfileSet* s) { Array_Free(&s->Values); }

// The built-in profiles of a subclass: count values of size bytes.
ErrorCode SetBuiltIns(ProfileSet* s, int32_t size, const void* values, int32_t count) {
  // ValueSize comes first because all indexing into Values depends on it, and it must match what
  // the subclass's PROFILE_VALUE getter accepts.
  s->ValueSize = size;
  Array_InitOn(&s->Values, nullptr);
  return Array_Append(&s->Values, values, static_cast<size_t>(size) * count, 0) ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

// --- COLO --------------------------------------------------------------------------------------

constexpr int8_t kColorBuiltIns[][COLOR_VALUE_SIZE] = {
    {kMobileBrightness, 0, kMobileSaturation, 0, 0, 0, 0, 0},  // Mobile
    {40, 22, 32, 0, 0, 0, 0, 0},                               // Color Boost
    {0, 0, 0, 0, 0, 0, 0, 0},                                  // Native
};

ErrorCode Color_Create(ColorProfile* c) {
  return SetBuiltIns(&c->Base, COLOR_VALUE_SIZE, kColorBuiltIns, static_cast<int32_t>(std::size(kColorBuiltIns)));
}

ErrorCode Color_Startup(ColorProfile* c) {
  // A handheld's panel wants the picture brightened; a desktop's monitor
  // shows it as it is (the neutral values). Stored settings come after.
  const DeviceFacts* facts = Device_Of(c);
  // Without device facts the handheld values are used. They are written straight to the members,
  // so neither a notification nor a player event goes out during startup.
  if (facts && (facts->UiCaps & DEVICE_CAP_DESKTOP)) return ERR_NONE;
  c->Brightness = kMobileBrightness;
  c->Saturation = kMobileSaturation;
  return ERR_NONE;
}

// The parameter, its member and the capability it needs.
struct ColorParam {
  // One row ties a parameter to everything the shared getter and setter need, so they require no
  // code per parameter.
  uint32_t Id;
  int32_t ColorProfile::*Member;
  // A bit tested against Caps; red, green and blue share one.
  int32_t Cap;
  int ByteIndex;  // in the value
};
// Bytes 3 and 7 belong to no parameter. Color_GetValue leaves them zero, so a stored profile must
// have zeros there too, or FindCurrent can never match it.
constexpr ColorParam kColorParams[] = {
    {COLOR_BRIGHTNESS, &ColorProfile::Brightness, COLOR_CAN_BRIGHTNESS, 0},
    {COLOR_CONTRAST, &ColorProfile::Contrast, COLOR_CAN_CONTRAST, 1},
    {COLOR_SATURATION, &ColorProfile::Saturation, COLOR_CAN_SATURATION, 2},
    {COLOR_RED, &ColorProfile::Red, COLOR_CAN_OFFSETS, 4},
    {COLOR_GREEN, &ColorProfile::Green, COLOR_CAN_OFFSETS, 5},
    {COLOR_BLUE, &ColorProfile::Blue, COLOR_CAN_OFFSETS, 6},
};

const ColorParam* FindColorParam(uint32_t id) {
  for (const ColorParam& p : kColorParams)
    if (p.Id == id) return &p;
  return nullptr;
}

// The value, and ERR_NOT_SUPPORTED when the video output cannot apply it
// (the settings page greys it out).
ErrorCode Color_GetParam(ColorProfile* c, uint32_t id, void* out, size_t size) {
  const ColorParam* p = FindColorParam(id);
  if (!p) return ERR_INVALID_PARAM;
  // The value is written before the capability is checked, so a caller that gets ERR_NOT_SUPPORTED
  // still has the number to show.
  if (const ErrorCode e = WriteValue(out, size, c->*(p->Member))) return e;
  return (c->Caps & p->Cap) ? ERR_NONE : ERR_NOT_SUPPORTED;
}

// A changed value is notified, and the player recomputes the video layout.
ErrorCode Color_Changed(ColorProfile* c, uint32_t id) {
  Node* node = &c->Base.Base;
  Node_Notify(node, id);
  // The player may not exist yet; the change is then only notified.
  if (Node* player = Node_FindSingleton(node, PLAYER_CLASS)) (void)Node_SendEvent(player, PLAYER_COLOR_CHANGED);
  return ERR_NONE;
}

ErrorCode Color_SetParam(ColorProfile* c, uint32_t id, const void* data, size_t size) {
  const ColorParam* p = FindColorParam(id);
  int32_t v = 0;
  if (!p) return ERR_INVALID_PARAM;
  if (const ErrorCode e = ReadValue(data, size, &v)) return e;
  // An unchanged value ends here, which spares the player a new layout for each parameter that a
  // profile leaves as it was.
  if (c->*(p->Member) == v) return ERR_NONE;
  c->*(p->Member) = v;
  return Color_Changed(c, id);
}

// Packs the members into the byte layout of the stored profiles, so the result can be compared
// with them directly. The parameters' declared ranges, at most -128 to 127, fit a signed byte.
ErrorCode Color_GetValue(ColorProfile* c, uint32_t, void* out, size_t size) {
  if (!out || size != COLOR_VALUE_SIZE) return ERR_INVALID_DATA;
  int8_t value[COLOR_VALUE_SIZE] = {};
  for (const ColorParam& p : kColorParams) value[p.ByteIndex] = static_cast<int8_t>(c->*(p.Member));
  std::memcpy(out, value, sizeof(value));
  return ERR_NONE;
}

ErrorCode Color_SetValue(ColorProfile* c, uint32_t, const void* data, size_t size) {
  if (!data || size != COLOR_VALUE_SIZE) return ERR_INVALID_DATA;
  int8_t value[COLOR_VALUE_SIZE];
  std::memcpy(value, data, sizeof(value));
  // Goes through the parameters rather than the members, so each one that changes is notified. The
  // bytes are signed: 0xFB arrives as -5.
  for (const ColorParam& p : kColorParams) (void)Node_SetInt(&c->Base.Base, p.Id, value[p.ByteIndex]);
  return ERR_NONE;
}

// --- EQPR --------------------------------------------------------------------------------------

constexpr int8_t kEqBuiltIns[][EQ_PROFILE_VALUE_SIZE] = {
    {0, 0, 8, 8, 8, 5, 1, -4, -8, -10, -11, -11},        // Bass Boost
    {0, 0, 0, 0, 0, 0, 0, 0, -7, -7, -7, -10},           // Classical
    {0, 0, 8, 6, 1, 0, 0, -6, -7, -7, 0, 0},             // Dance
    {0, 0, -5, 0, 3, 4, 5, 5, 3, 2, 2, 1},               // Live
    {0, 0, -2, 4, 6, 7, 4, -1, -2, -2, -2, -2},          // Pop
    {0, 0, 7, 4, -5, -8, -4, 3, 8, 10, 10, 10},          // Rock
    {0, 0, 4, 1, -1, -2, -1, 3, 7, 8, 10, 11},           // Soft
    {0, 0, 7, 5, 0, -5, -5, 0, 7, 8, 8, 8},              // Techno
    {0, 0, -10, -10, -10, -4, 2, 10, 14, 14, 14, 16},    // Treble Boost
};

// The equalizer the profiles read and write: it may come to life after the
// profile set, so it is looked up on first use.
Node* EqualizerOf(EqualizerProfile* p) {
  // The reference is held from the first successful lookup until EqProfile_Delete gives it back.
  // Callers must be ready for null while there is no equalizer.
  if (!p->Equalizer) p->Equalizer = Node_AddRef(Node_FindSingleton(&p->Base.Base, EQUALIZER_CLASS));
  return p->Equalizer;
}

ErrorCode EqProfile_Create(EqualizerProfile* p) {
  return SetBuiltIns(&p->Base, EQ_PROFILE_VALUE_SIZE, kEqBuiltIns, static_cast<int32_t>(std::size(kEqBuiltIns)));
}

void EqProfile_Delete(EqualizerProfile* p) {
  Node_Release(p->Equalizer);
  p->Equalizer = nullptr;
}

ErrorCode EqProfile_GetValue(EqualizerProfile* p, uint32_t, void* out, size_t size) {
  if (!out || size != EQ_PROFILE_VALUE_SIZE) return ERR_INVALID_DATA;
  // Without an equalizer there is no current value: FindCurrent then reports PROFILE_NONE and
  // SaveProfile fails.
  if (!EqualizerOf(p)) return ERR_NOT_SUPPORTED;
  EqualizerSettings s{};
  Equalizer_GetSettings(p->Equalizer, &s);
  uint8_t value[EQ_PROFILE_VALUE_SIZE];
  // The layout is volume normalisation, preamp, then the bands, the same as in kEqBuiltIns.
  // Negative levels keep their bit pattern: -4 is stored as 0xFC and read back as -4 through
  // int8_t.
  value[0] = static_cast<uint8_t>(s.VolNorm);
  value[1] = static_cast<uint8_t>(s.PreAmp);
  for (int k = 0; k < EQ_BANDS; ++k) value[2 + k] = static_cast<uint8_t>(s.Bands[k]);
  std::memcpy(out, value, sizeof(value));
  return ERR_NONE;
}

ErrorCode EqProfile_SetValue(EqualizerProfile* p, uint32_t, const void* data, size_t size) {
  if (!data || size != EQ_PROFILE_VALUE_SIZE) return ERR_INVALID_DATA;
  if (!EqualizerOf(p)) return ERR_NOT_SUPPORTED;
  int8_t value[EQ_PROFILE_VALUE_SIZE];
  std::memcpy(value, data, sizeof(value));
  EqualizerSettings s{};
  // This byte alone is taken as unsigned, so 200 stays 200 and does not become -56; the preamp and
  // the bands keep their sign.
  s.VolNorm = static_cast<uint8_t>(value[0]);
  s.PreAmp = value[1];
  for (int k = 0; k < EQ_BANDS; ++k) s.Bands[k] = value[2 + k];
  // All settings are handed over in one call, so the equalizer is not given a mix of old and new
  // bands.
  Equalizer_SetAll(p->Equalizer, &s);
  return ERR_NONE;
}

constexpr uint32_t kColorType = TYPE_INT | TFLAG_SAVE | TFLAG_SETTING | TFLAG_NOTIFIES;
// Only the offsets add TFLAG_OMIT_EMPTY. Color_Startup may preset brightness and saturation to 14,
// so a 0 chosen by the user has to be stored to replace that at the next start.
constexpr uint32_t kOffsetType = kColorType | TFLAG_OMIT_EMPTY;

}  // namespace

// The getter and setter are shared and find the member by id, so a parameter declared here also
// needs its row in kColorParams.
#define COLOR_PARAM(id, name, type, low, high)                                                  \
  MetaName(id, name), MetaType(id, type), MetaGet<Color_GetParam>(id), MetaSet<Color_SetParam>(id), \
      MetaMin(id, low), MetaMax(id, high)

// Each class runs from MetaClass to a MetaEnd that names its base. The abstract base supplies the
// list and its commands but no PROFILE_VALUE accessors, so a new subclass must declare that
// parameter with its size, getter and setter, and call SetBuiltIns from its create. An id combined
// with PARAM_ENUM_LIST returns the choices for that parameter; DeleteProfile reads as the current
// profile's index.
const MetaEntry g_ProfileClasses[] = {
    MetaClass(PROFILE_SET_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<ProfileSet>(),
    MetaDelete<Profile_Delete>(),
    META_METHOD(NodeVmt, Enum, Profile_Enum),
    META_METHOD(NodeVmt, Get, Profile_Get),
    META_METHOD(NodeVmt, Set, Profile_Set),
    META_METHOD(NodeVmt, Meta, Profile_Meta),
    MetaName(PROFILE_CURRENT, u"Profile"),
    MetaType(PROFILE_CURRENT, Type_WithFormat(TYPE_INT | TFLAG_NOTIFIES | TFLAG_HOTKEY, DISPLAY_KEYWORDS)),
    MetaGet<GetCurrent>(PROFILE_CURRENT),
    MetaSet<SetCurrent>(PROFILE_CURRENT),
    MetaGet<ListProfiles>(PROFILE_CURRENT | PARAM_ENUM_LIST),
    MetaName(PROFILE_SAVE, u"SaveProfile"),
    MetaType(PROFILE_SAVE, Type_WithFormat(TYPE_STRING | TFLAG_NOTIFIES, DISPLAY_KEYWORDS)),
    MetaGet<GetSave>(PROFILE_SAVE),
    MetaSet<SetSave>(PROFILE_SAVE),
    MetaGet<ListNames>(PROFILE_SAVE | PARAM_ENUM_LIST),
    MetaName(PROFILE_DELETE, u"DeleteProfile"),
    MetaType(PROFILE_DELETE, Type_WithFormat(TYPE_INT, DISPLAY_KEYWORDS)),
    MetaGet<GetCurrent>(PROFILE_DELETE),
    MetaSet<SetDelete>(PROFILE_DELETE),
    MetaGet<ListProfiles>(PROFILE_DELETE | PARAM_ENUM_LIST),
    MetaName(PROFILE_COUNT, u"Count"),
    MetaType(PROFILE_COUNT, TYPE_INT | TFLAG_SAVE),
    MetaGet<GetCount>(PROFILE_COUNT),
    MetaSet<SetCount>(PROFILE_COUNT),
    MetaEnd(FOURCC("NODE"), true),

    MetaClass(COLOR_PROFILE_CLASS),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(kColorPriority),
    MetaSize<ColorProfile>(),
    MetaText(CTEXT_PAGE, u"Color"),
    MetaCreate<Color_Create>(),
    MetaEvent<Color_Startup>(EVENT_STARTUP),
    MetaType(PROFILE_VALUE, TYPE_BINARY),
    MetaStringSize(PROFILE_VALUE, COLOR_VALUE_SIZE),
    MetaGet<Color_GetValue>(PROFILE_VALUE),
    MetaSet<Color_SetValue>(PROFILE_VALUE),
    COLOR_PARAM(COLOR_BRIGHTNESS, u"Bri", kColorType, -128, 127),
    COLOR_PARAM(COLOR_CONTRAST, u"Con", kColorType, -128, 127),
    COLOR_PARAM(COLOR_SATURATION, u"Sat", kColorType, -128, 127),
    COLOR_PARAM(COLOR_RED, u"R", kOffsetType, -64, 63),
    COLOR_PARAM(COLOR_GREEN, u"G", kOffsetType, -64, 63),
    COLOR_PARAM(COLOR_BLUE, u"B", kOffsetType, -64, 63),
    MetaName(COLOR_CAPS, u"Caps"),
    MetaType(COLOR_CAPS, TYPE_INT),
    META_STORE(COLOR_CAPS, TYPE_INT, ColorProfile, Caps),
    MetaEnd(PROFILE_SET_CLASS, true),

    MetaClass(EQUALIZER_PROFILE_CLASS),
    MetaFlags(CFLAG_SINGLETON | CFLAG_SETTINGS | CFLAG_SAVE),
    MetaPriority(kEqProfilePriority),
    MetaSize<EqualizerProfile>(),
    MetaText(CTEXT_PAGE, u"EqProfile"),
    MetaCreate<EqProfile_Create>(),
    MetaDelete<EqProfile_Delete>(),
    MetaType(PROFILE_VALUE, TYPE_BINARY),
    MetaStringSize(PROFILE_VALUE, EQ_PROFILE_VALUE_SIZE),
    MetaGet<EqProfile_GetValue>(PROFILE_VALUE),
    MetaSet<EqProfile_SetValue>(PROFILE_VALUE),
    MetaEnd(PROFILE_SET_CLASS),
};
