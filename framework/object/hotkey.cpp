/*
 * Converts between key codes and their texts, and passes the expression hooks on to a Context. The
 * parser matches the names in the tables here, while the formatter asks the caller's callback for
 * its names, so a formatted text reads back as the same code only where the two agree. The hook
 * table is process-wide state: SkinExpr_SetHooks stores the pointer and SkinExpr_RegisterType
 * copies its entries, so the first has to run before the second.
 */
#include "framework/object/hotkey.h"

#include <atomic>
#include <cstring>

#include "framework/object/context.h"
#include "framework/text/format.h"
#include "framework/text/text_cursor.h"
#include "framework/text/wcs.h"

namespace {

struct KeyName {
  uint32_t Code;
  const char16_t* Name;
};

// Modifiers in the order they are written and matched.
constexpr KeyName kModifiers[] = {
    {KEY_SHIFT, u"Shift"}, {KEY_CTRL, u"Ctrl"}, {KEY_ALT, u"Alt"}, {KEY_WIN, u"Win"}, {KEY_HOLD, u"Hold"},
};

// Named keys; with the modifiers, the names a key text may use.
constexpr KeyName kKeys[] = {
    {0x9000, u"Stop"},     {0x9001, u"Play"},    {0x9002, u"Prev"},     {0x9003, u"Next"},
    {0x9004, u"VolUp"},    {0x9005, u"VolDown"}, {0x9006, u"Mute"},     {0x9007, u"MoveFwd"},
    {0x9008, u"MoveBack"}, {0x9010, u"Action"},  {0x9011, u"Left"},     {0x9012, u"Right"},
    {0x9013, u"Up"},       {0x9014, u"Down"},    {0x9020, u"Enter"},    {0x9021, u"Space"},
    {0x9022, u"Escape"},   {0x9023, u"TabNext"}, {0x9024, u"TabPrev"},  {0x9080, u"Select"},
    {0x9081, u"Start"},    {0x9082, u"Triangle"}, {0x9083, u"Square"},  {0x9084, u"Circle"},
    {0x9085, u"Cross"},
};

// KEY_F1 + 16 is exactly KEY_APP1 (0x9040), so the two ranges meet without overlapping.
constexpr uint32_t kKeyCount = 16;  // function keys and application keys each

bool IsDigitRun(const char16_t* p, size_t n) {
  // An empty run is refused so that a lone "F" stays the letter key and is not taken for a
  // function key.
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (!Wcs_IsDigit(p[i])) return false;
  return true;
}

// Decimal value of n digits, wrapping like a 32-bit register.
uint32_t DigitsValue(const char16_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + static_cast<uint32_t>(p[i] - u'0');
  return v;
}

// The key after the last '+' (n characters at p).
uint32_t ParseKey(const char16_t* p, size_t n) {
  if (n == 0) return 0;
  // A modifier must be spelled out in full here, unlike before a '+'; "Shift" alone gives the bare
  // modifier bit.
  for (const KeyName& k : kModifiers)
    if (Wcs_Len(k.Name) == n && Wcs_AsciiICompareN(k.Name, p, n) == 0) return k.Code;
  for (const KeyName& k : kKeys)
    if (Wcs_Len(k.Name) == n && Wcs_AsciiICompareN(k.Name, p, n) == 0) return k.Code;
  // Tested before the application keys, since "F12" also ends in digits; it gives 0x902F + 12 =
  // 0x903B.
  if ((p[0] == u'F' || p[0] == u'f') && IsDigitRun(p + 1, n - 1)) return KEY_F1 - 1 + DigitsValue(p + 1, n - 1);
  if (p[0] == u'#') {
    const char16_t* cursor = p + 1;
    uint32_t v;
    // Not masked with KEY_MASK, so the storage form brings its modifiers back: "#20041" is Ctrl
    // and 'A'.
    if (Text_ReadHexDigits(&cursor, &v, false, false)) return v;
  }
  // Only the trailing digits count, whatever stands before them: "App3" gives 0x903F + 3 = 0x9042.
  // The length test keeps a single digit such as "5" as its own key.
  if (n >= 2 && Wcs_IsDigit(p[n - 1])) {
    size_t start = n;
    while (start > 0 && Wcs_IsDigit(p[start - 1])) --start;
    return KEY_APP1 - 1 + DigitsValue(p + start, n - start);
  }
  return p[0];
}

std::atomic<const SkinExprHooks*> g_exprHooks{nullptr};

}  // namespace

void Hotkey_FormatName(char16_t* out, size_t size, uint32_t code, HotkeyNameFn name, void* data) {
  if (!out || size == 0) return;
  if (!name) {
    // Modifiers stay inside the number, so Hotkey_ParseName can read it back without any names.
    Fmt_Print(out, size, u"#%x", code);
    return;
  }
  out[0] = 0;
  for (const KeyName& m : kModifiers)
    if (code & m.Code) Fmt_PrintAppend(out, size, u"%s+", name(data, m.Code));
  const uint32_t key = code & KEY_MASK;
  if ((key >= u'0' && key <= u'9') || (key >= u'A' && key <= u'Z')) {
    Fmt_PrintAppend(out, size, u"%c", key);
  } else if (key >= KEY_F1 && key < KEY_F1 + kKeyCount) {
    Fmt_PrintAppend(out, size, u"F%d", key - KEY_F1 + 1);
  } else if (key >= KEY_APP1 && key < KEY_APP1 + kKeyCount) {
    // The format comes from the language table: use it only when it takes
    // exactly the one number it is given.
    const char16_t* format = name(data, KEY_APP1);
    char kinds[4];
    Fmt_ArgumentKinds(format, kinds, sizeof(kinds));
    // A format with other arguments would make the print read values that are not passed; the
    // fallback turns 0x9042 into "App3".
    if (!format || std::strcmp(kinds, "d") != 0) format = u"App%d";
    Fmt_PrintAppend(out, size, format, key - KEY_APP1 + 1);
  } else if (const char16_t* text = name(data, key); text && *text) {
    Wcs_Cat(out, size, text);
  } else {
    Fmt_PrintAppend(out, size, u"#%02X", key);
  }
}

uint32_t Hotkey_ParseName(const char16_t* text) {
  if (!text) return 0;
  const char16_t* p = text;
  Text_SkipSpaces(&p);
  uint32_t code = 0;
  // Each part before a '+' adds the first modifier whose name it begins.
  for (const char16_t* next = p; Text_SkipPast(&next, u'+'); p = next) {
    // next stands just past the '+', so next - 1 leaves the sign out of the part.
    size_t n = static_cast<size_t>(next - 1 - p);
    while (n > 0 && Wcs_IsSpace(p[n - 1])) --n;
    for (const KeyName& m : kModifiers) {
      // The length test comes first because only n characters are compared: "C" or "Ct" matches
      // Ctrl, "Ctrlx" matches nothing.
      if (n <= Wcs_Len(m.Name) && Wcs_AsciiICompareN(m.Name, p, n) == 0) {
        code |= m.Code;
        break;
      }
    }
  }
  // p now stands after the last '+': "Ctrl+F5" gives 0x20000 | 0x9034 = 0x29034.
  return code | ParseKey(p, Wcs_Len(p));
}

// The release store pairs with the acquire load in SkinExpr_RegisterType, so a thread that sees
// the pointer also sees the table filled in before it.
void SkinExpr_SetHooks(const SkinExprHooks* hooks) { g_exprHooks.store(hooks, std::memory_order_release); }

void SkinExpr_RegisterType(Context* context) {
  if (!context) return;
  const SkinExprHooks* hooks = g_exprHooks.load(std::memory_order_acquire);
  const bool complete = hooks && hooks->Release && hooks->Size && hooks->Copy;
  // The Context keeps copies of the three pointers, so a later SkinExpr_SetHooks changes nothing
  // for it until this function runs again.
  context->ExprRelease = complete ? hooks->Release : nullptr;
  context->ExprSize = complete ? hooks->Size : nullptr;
  context->ExprCopy = complete ? hooks->Copy : nullptr;
}
