/*
 * Runs a one-line text box as a window procedure over a heap-allocated state, attached to the
 * window as a property at creation and freed at destruction. Selection moves go through
 * SetSelection; Insert, Clear and DeleteBeside build a new string and hand it to ChangeText, while
 * Undo and the set-text message replace the text themselves. Each of these paths ends in Redraw,
 * which adjusts the sideways scroll before it invalidates, and a text change then notifies the
 * parent. Anchor and Caret must stay between 0 and the text's length, because they index the
 * offsets unchecked.
 */
#include "platform/gui/edit.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/gui/font.h"
#include "platform/gui/gdi.h"
#include "platform/gui/shell.h"
#include "platform/gui/window.h"

namespace {

constexpr const char16_t* kStateProp = u"PlatEdit";
constexpr uint32_t kSelectionBack = 0x00800000;  // 0x00BBGGRR: navy
constexpr uint32_t kSelectionText = 0x00FFFFFF;
constexpr uint32_t kGrey = 0x00808080;

struct Edit {
  std::u16string Text;
  int32_t Anchor = 0;  // the selection runs from Anchor to Caret (either order)
  int32_t Caret = 0;
  int32_t Limit = PLATEDIT_MAX_LIMIT;
  // One step of undo: the text and selection before the last change. A
  // run of typed characters is one step.
  std::u16string UndoText;
  int32_t UndoAnchor = 0, UndoCaret = 0;
  bool CanUndo = false;
  bool Typing = false;
  int32_t Scroll = 0;  // pixels of the text left of the box
  // Borrowed from whoever sent PLATWM_SETFONT, so it is not deleted here; null stands for the
  // stock font.
  PlatFont* Font = nullptr;
  bool Focused = false;
  bool Dragging = false;
};

// Null before PLATWM_CREATE has stored the state and after PLATWM_DESTROY has removed it; EditProc
// then falls back to the default procedure.
Edit* StateOf(PlatWindow* window) { return static_cast<Edit*>(PlatWin_GetProp(window, kStateProp)); }
PlatFont* FontOf(const Edit* e) { return e->Font ? e->Font : PlatFont_Stock(); }
int32_t Length(const Edit* e) { return static_cast<int32_t>(e->Text.size()); }
int32_t SelMin(const Edit* e) { return std::min(e->Anchor, e->Caret); }
int32_t SelMax(const Edit* e) { return std::max(e->Anchor, e->Caret); }
bool IsHigh(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// The neighbouring positions, a surrogate pair being one character.
int32_t Prev(const Edit* e, int32_t p) {
  if (p <= 0) return 0;
  --p;
  // In a text of one letter and one surrogate pair (length 3), stepping back from 3 first gives 2,
  // the low half, and then 1, so the caret skips the whole pair.
  if (p > 0 && IsLow(e->Text[static_cast<size_t>(p)]) && IsHigh(e->Text[static_cast<size_t>(p) - 1])) --p;
  return p;
}
int32_t Next(const Edit* e, int32_t p) {
  const int32_t n = Length(e);
  if (p >= n) return n;
  ++p;
  if (p < n && IsLow(e->Text[static_cast<size_t>(p)]) && IsHigh(e->Text[static_cast<size_t>(p) - 1])) ++p;
  return p;
}

void Notify(PlatWindow* window, uint32_t code) {
  if (PlatWindow* parent = PlatWin_GetParent(window))
    (void)PlatWin_Send(parent, PLATWM_COMMAND, static_cast<uintptr_t>(code) << 16, reinterpret_cast<intptr_t>(window));
}

// The box the text lies in (client coordinates): inside the edge.
PlatRect TextBox(PlatWindow* window) {
  PlatRect r{};
  (void)PlatWin_GetClientRect(window, &r);
  if (PlatWin_GetExStyle(window) & PLATWS_EX_CLIENTEDGE) r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
  return r;
}
int32_t TextWidthRoom(PlatWindow* window) {
  const PlatRect r = TextBox(window);
  return std::max(0, r.Right - r.Left - 2 * PLATEDIT_MARGIN);
}

// x of every position (0 .. length) in the text's own pixels.
std::vector<int32_t> Offsets(const Edit* e, const std::u16string& text) {
  // One entry more than there are units: x[0] stays 0 and the measurement fills in from x[1], so
  // x.back() is the width of the whole text, also when it is empty.
  std::vector<int32_t> x(text.size() + 1, 0);
  if (!text.empty()) {
    int32_t width = 0, height = 0;
    PlatFont_Measure(FontOf(e), text.data(), static_cast<int32_t>(text.size()), -1, nullptr, x.data() + 1, &width,
                     &height);
  }
  return x;
}

// Must run after a change to text, caret, font or box size, since Paint and HitPosition use Scroll
// as it stands.
void KeepCaretInView(PlatWindow* window, Edit* e) {
  const std::vector<int32_t> x = Offsets(e, e->Text);
  const int32_t room = TextWidthRoom(window);
  const int32_t caret = x[static_cast<size_t>(e->Caret)];
  if (caret - e->Scroll < 0) e->Scroll = caret;
  // One pixel of the room is kept for the caret itself: with room 100 and the caret at 150, Scroll
  // becomes 51 and the caret is drawn on the last column, 99.
  if (caret - e->Scroll > room - 1) e->Scroll = caret - room + 1;
  // No empty room at the right while text lies left of the box.
  const int32_t end = x.back();
  if (e->Scroll > 0 && end - e->Scroll < room - 1) e->Scroll = std::max(0, end - room + 1);
  if (e->Scroll < 0) e->Scroll = 0;
}

void Redraw(PlatWindow* window, Edit* e) {
  KeepCaretInView(window, e);
  (void)PlatWin_Invalidate(window, nullptr);
}

// Clamps both ends, so callers may pass positions beyond the text. Ending the typing run here
// means that characters typed after a caret move start a new undo step.
void SetSelection(PlatWindow* window, Edit* e, int32_t anchor, int32_t caret) {
  e->Anchor = std::clamp(anchor, 0, Length(e));
  e->Caret = std::clamp(caret, 0, Length(e));
  e->Typing = false;
  Redraw(window, e);
}

// The caller passes a caret that is valid for the new text; it is not clamped here. Undo state is
// saved before Text is overwritten, and the parent is told last, once the text and selection
// agree.
void ChangeText(PlatWindow* window, Edit* e, std::u16string text, int32_t caret, bool typing, bool undoable) {
  // Typing abc into an empty box saves the empty text at a; b and c find Typing set and leave it
  // alone, so one undo removes all three.
  if (undoable && !(typing && e->Typing)) {
    e->UndoText = e->Text;
    e->UndoAnchor = e->Anchor;
    e->UndoCaret = e->Caret;
    e->CanUndo = true;
  }
  e->Typing = typing;
  e->Text = std::move(text);
  e->Anchor = e->Caret = caret;
  (void)PlatWin_SetText(window, e->Text.c_str());
  Redraw(window, e);
  Notify(window, PLATEN_CHANGE);
}

// Handles a to z and the Latin-1 small letters, which lie 0x20 above their capitals: 0xE9 becomes
// 0xC9. 0xF7 is the division sign, not a letter, and other characters stay as they are.
char16_t Upper(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 0x20);
  return c;
}

// Puts text in place of the selection, as the styles and the limit allow:
// only its first line; digits only in a numeric box (anything else refuses
// it all); capitals in an upper-case box; as much as the limit leaves room
// for, and, without sideways scrolling, as much as fits in the box. False
// when nothing could go in.
bool Insert(PlatWindow* window, Edit* e, const char16_t* text, bool typing, bool undoable) {
  std::u16string in;
  for (const char16_t* c = text; c && *c && *c != u'\r' && *c != u'\n'; ++c) in += *c;
  const uint32_t style = PlatWin_GetStyle(window);
  for (char16_t& c : in) {
    if ((style & PLATES_NUMBER) && (c < u'0' || c > u'9')) return false;
    if (style & PLATES_UPPERCASE) c = Upper(c);
  }
  const int32_t lo = SelMin(e), hi = SelMax(e);
  // The selected units are about to go, so they count as free: limit 10, length 8 and 3 selected
  // leave room for 5. A text already over the limit gives 0, not a negative size.
  const int32_t room = std::max(0, e->Limit - (Length(e) - (hi - lo)));
  if (static_cast<int32_t>(in.size()) > room) {
    size_t keep = static_cast<size_t>(room);
    if (keep > 0 && IsHigh(in[keep - 1])) --keep;  // never half a pair
    in.resize(keep);
  }
  std::u16string out = e->Text.substr(0, static_cast<size_t>(lo)) + in + e->Text.substr(static_cast<size_t>(hi));
  if (!(style & PLATES_AUTOHSCROLL)) {
    const int32_t fits = TextWidthRoom(window);
    // Drops units from the end of the inserted part until the whole line fits; the text around it
    // is not cut, and the loop also ends when nothing is left to insert.
    while (!in.empty() && Offsets(e, out).back() > fits) {
      in.pop_back();
      out = e->Text.substr(0, static_cast<size_t>(lo)) + in + e->Text.substr(static_cast<size_t>(hi));
    }
  }
  // An empty insertion over a selection still goes ahead and deletes it, although the result is
  // then false.
  if (in.empty() && lo == hi) return false;
  ChangeText(window, e, std::move(out), lo + static_cast<int32_t>(in.size()), typing, undoable);
  return !in.empty();
}

void Clear(PlatWindow* window, Edit* e) {
  if (SelMin(e) == SelMax(e)) return;
  std::u16string out = e->Text.substr(0, static_cast<size_t>(SelMin(e))) + e->Text.substr(static_cast<size_t>(SelMax(e)));
  ChangeText(window, e, std::move(out), SelMin(e), false, true);
}

void Copy(Edit* e) {
  if (SelMin(e) == SelMax(e)) return;
  const std::u16string part = e->Text.substr(static_cast<size_t>(SelMin(e)), static_cast<size_t>(SelMax(e) - SelMin(e)));
  (void)PlatShell_SetClipboard(part.c_str());
}

void Paste(PlatWindow* window, Edit* e) {
  // The buffer starts zeroed, so an untouched one reads as an empty string and leaves the
  // selection alone.
  std::vector<char16_t> text(static_cast<size_t>(PLATEDIT_MAX_LIMIT) + 2);
  PlatShell_GetClipboard(text.data(), text.size());
  if (text[0]) (void)Insert(window, e, text.data(), false, true);
}

void Undo(PlatWindow* window, Edit* e) {
  if (!e->CanUndo) return;
  // Copied out first because UndoText is overwritten with the present text below. The two states
  // swap places: after ab became abc, one undo gives ab and the next abc, with CanUndo still set.
  std::u16string text = e->UndoText;
  const int32_t anchor = e->UndoAnchor, caret = e->UndoCaret;
  // The change undone can itself be undone.
  e->UndoText = e->Text;
  e->UndoAnchor = e->Anchor;
  e->UndoCaret = e->Caret;
  e->Typing = false;
  e->Text = std::move(text);
  e->Anchor = std::clamp(anchor, 0, Length(e));
  e->Caret = std::clamp(caret, 0, Length(e));
  (void)PlatWin_SetText(window, e->Text.c_str());
  Redraw(window, e);
  Notify(window, PLATEN_CHANGE);
}

void DeleteBeside(PlatWindow* window, Edit* e, bool forward) {
  if (SelMin(e) != SelMax(e)) {
    Clear(window, e);
    return;
  }
  const int32_t from = forward ? e->Caret : Prev(e, e->Caret), to = forward ? Next(e, e->Caret) : e->Caret;
  if (from == to) return;
  std::u16string out = e->Text.substr(0, static_cast<size_t>(from)) + e->Text.substr(static_cast<size_t>(to));
  ChangeText(window, e, std::move(out), from, false, true);
}

// The position nearest to a client x.
int32_t HitPosition(PlatWindow* window, const Edit* e, int32_t x) {
  const std::vector<int32_t> offsets = Offsets(e, e->Text);
  // Inverse of the drawing origin in Paint: with the box's left at 1, margin 2 and Scroll 30,
  // client x 50 is text pixel 77.
  const int32_t at = x - TextBox(window).Left - PLATEDIT_MARGIN + e->Scroll;
  int32_t best = 0;
  for (int32_t p = 0; p <= Length(e); p = Next(e, p)) {
    // The strict comparison keeps the earlier position on a tie: with offsets 0, 10 and 20, pixel
    // 15 gives position 1.
    if (std::abs(offsets[static_cast<size_t>(p)] - at) < std::abs(offsets[static_cast<size_t>(best)] - at)) best = p;
    // Next returns the length again at the end, so without this the loop would never finish.
    if (p == Length(e)) break;
  }
  return best;
}

bool Down(uint32_t key) { return (PlatWin_GetKeyState(key) & 0x8000) != 0; }

void OnKey(PlatWindow* window, Edit* e, uint32_t key) {
  const bool shift = Down(PLATVK_SHIFT), ctrl = Down(PLATVK_CONTROL);
  int32_t to = -1;
  switch (key) {
    case PLATVK_LEFT:
      // An unshifted arrow first collapses a selection: with 2 to 5 selected, Left goes to 2 and
      // Right to 5. With Shift the caret steps on and the anchor stays.
      to = (!shift && SelMin(e) != SelMax(e)) ? SelMin(e) : Prev(e, e->Caret);
      break;
    case PLATVK_RIGHT:
      to = (!shift && SelMin(e) != SelMax(e)) ? SelMax(e) : Next(e, e->Caret);
      break;
    case PLATVK_HOME: to = 0; break;
    case PLATVK_END: to = Length(e); break;
    case PLATVK_DELETE:
      if (shift) {
        Copy(e);
        Clear(window, e);
      } else {
        DeleteBeside(window, e, true);
      }
      return;
    case PLATVK_INSERT:
      if (ctrl) Copy(e);
      else if (shift) Paste(window, e);
      return;
    default: return;
  }
  SetSelection(window, e, shift ? e->Anchor : to, to);
}

void OnChar(PlatWindow* window, Edit* e, char16_t c) {
  switch (c) {
    // Control characters stand for Ctrl with the letter of that rank: 0x03 is Ctrl+C, 0x16 Ctrl+V,
    // 0x18 Ctrl+X and 0x1A Ctrl+Z; 0x08 is Backspace. They must be taken before the filter below
    // drops them.
    case 0x08: DeleteBeside(window, e, false); return;
    case 0x03: Copy(e); return;
    case 0x16: Paste(window, e); return;
    case 0x18:
      Copy(e);
      Clear(window, e);
      return;
    case 0x1A: Undo(window, e); return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) return;  // Enter, Tab, Escape and other controls are the program's
  const char16_t text[2] = {c, 0};
  (void)Insert(window, e, text, true, true);
}

// The word around a position: a run of characters other than blanks.
void SelectWord(PlatWindow* window, Edit* e, int32_t p) {
  auto blank = [&](int32_t i) { return e->Text[static_cast<size_t>(i)] == u' '; };
  // In "ab cd", position 3 selects 3 to 5; position 2, just before the blank, selects the word to
  // its left, 0 to 2.
  int32_t lo = p, hi = p;
  while (lo > 0 && !blank(lo - 1)) --lo;
  while (hi < Length(e) && !blank(hi)) ++hi;
  SetSelection(window, e, lo, hi);
}

// The offsets come from the whole text, so neighbouring runs meet at the same pixel. The clip
// rectangle spans the box's height, which gives the selection a full-height background.
void DrawRun(PlatDc* dc, const Edit* e, const std::vector<int32_t>& x, int32_t from, int32_t to, int32_t x0, int32_t y,
             const PlatRect& box, bool selected, uint32_t text) {
  if (from >= to) return;
  const PlatRect run = PlatRect_Intersect(
      {x0 + x[static_cast<size_t>(from)], box.Top, x0 + x[static_cast<size_t>(to)], box.Bottom}, box);
  if (PlatRect_IsEmpty(run)) return;
  uint32_t options = PLATGDI_ETO_CLIPPED;
  if (selected) {
    (void)PlatGdi_SetTextColor(dc, kSelectionText);
    (void)PlatGdi_SetBkColor(dc, kSelectionBack);
    (void)PlatGdi_SetBkMode(dc, PLATGDI_OPAQUE);
    options |= PLATGDI_ETO_OPAQUE;
  } else {
    (void)PlatGdi_SetTextColor(dc, text);
    (void)PlatGdi_SetBkMode(dc, PLATGDI_TRANSPARENT);
  }
  (void)PlatGdi_ExtTextOut(dc, x0 + x[static_cast<size_t>(from)], y, options, &run, e->Text.data() + from, to - from);
}

void Paint(PlatWindow* window, Edit* e) {
  PlatPaint paint{};
  PlatDc* dc = PlatWin_BeginPaint(window, &paint);
  if (!dc) return;
  PlatFont* oldFont = PlatGdi_SelectFont(dc, FontOf(e));
  // The parent chooses the colours; reading them back leaves them as set.
  if (PlatWindow* parent = PlatWin_GetParent(window))
    (void)PlatWin_Send(parent, PLATWM_CTLCOLOREDIT, reinterpret_cast<uintptr_t>(dc), reinterpret_cast<intptr_t>(window));
  uint32_t text = PlatGdi_SetTextColor(dc, 0);
  const uint32_t back = PlatGdi_SetBkColor(dc, 0);
  if (!PlatWin_IsEnabled(window)) text = kGrey;
  PlatRect client{};
  (void)PlatWin_GetClientRect(window, &client);
  (void)PlatGdi_FillRect(dc, client.Left, client.Top, client.Right, client.Bottom, back);
  if (PlatWin_GetExStyle(window) & PLATWS_EX_CLIENTEDGE) {
    (void)PlatGdi_FillRect(dc, client.Left, client.Top, client.Right, client.Top + 1, kGrey);
    (void)PlatGdi_FillRect(dc, client.Left, client.Bottom - 1, client.Right, client.Bottom, kGrey);
    (void)PlatGdi_FillRect(dc, client.Left, client.Top, client.Left + 1, client.Bottom, kGrey);
    (void)PlatGdi_FillRect(dc, client.Right - 1, client.Top, client.Right, client.Bottom, kGrey);
  }
  const PlatRect box = TextBox(window);
  PlatTextMetrics m{};
  PlatFont_GetMetrics(FontOf(e), &m);
  // Centres the line: a box 20 high and a font 14 high start it 3 pixels down. A taller font
  // starts at the top and is clipped below.
  const int32_t y = box.Top + std::max(0, (box.Bottom - box.Top - m.Height) / 2);
  const int32_t x0 = box.Left + PLATEDIT_MARGIN - e->Scroll;
  const std::vector<int32_t> x = Offsets(e, e->Text);
  // The selection shows while the box has the focus.
  const int32_t lo = e->Focused ? SelMin(e) : 0, hi = e->Focused ? SelMax(e) : 0;
  // Without focus lo and hi are 0, so the first two runs are empty and the third draws the whole
  // text unselected.
  DrawRun(dc, e, x, 0, lo, x0, y, box, false, text);
  DrawRun(dc, e, x, lo, hi, x0, y, box, true, text);
  DrawRun(dc, e, x, hi, Length(e), x0, y, box, false, text);
  if (e->Focused && PlatWin_IsEnabled(window)) {
    const PlatRect caret = PlatRect_Intersect(
        {x0 + x[static_cast<size_t>(e->Caret)], y, x0 + x[static_cast<size_t>(e->Caret)] + 1, y + m.Height}, box);
    if (!PlatRect_IsEmpty(caret)) (void)PlatGdi_FillRect(dc, caret.Left, caret.Top, caret.Right, caret.Bottom, text);
  }
  (void)PlatGdi_SelectFont(dc, oldFont);
  PlatWin_EndPaint(window, &paint);
}

intptr_t EditProc(PlatWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == PLATWM_CREATE) {
    auto* e = new Edit;
    const auto* info = reinterpret_cast<const PlatCreateInfo*>(lParam);
    if (info && info->Title) e->Text = info->Title;
    (void)PlatWin_SetProp(window, kStateProp, e);
    return 0;
  }
  Edit* e = StateOf(window);
  if (!e) return PlatWin_DefProc(window, message, wParam, lParam);
  switch (message) {
    case PLATWM_DESTROY:
      (void)PlatWin_RemoveProp(window, kStateProp);
      delete e;
      return 0;
    case PLATWM_PAINT: Paint(window, e); return 0;
    case PLATWM_SIZE: Redraw(window, e); return 0;
    case PLATWM_ENABLE: (void)PlatWin_Invalidate(window, nullptr); return 0;
    case PLATWM_SETFOCUS:
      e->Focused = true;
      Redraw(window, e);
      Notify(window, PLATEN_SETFOCUS);
      return 0;
    case PLATWM_KILLFOCUS:
      e->Focused = e->Dragging = false;
      if (PlatWin_GetCapture() == window) (void)PlatWin_ReleaseCapture();
      (void)PlatWin_Invalidate(window, nullptr);
      Notify(window, PLATEN_KILLFOCUS);
      return 0;
    case PLATWM_SETTEXT: {
      const char16_t* text = reinterpret_cast<const char16_t*>(lParam);
      // The program's own text skips the styles and the limit that Insert applies, and setting it
      // cannot be undone.
      e->Text = text ? text : u"";
      e->Anchor = e->Caret = e->Scroll = 0;
      e->CanUndo = e->Typing = false;
      (void)PlatWin_SetText(window, e->Text.c_str());
      Redraw(window, e);
      Notify(window, PLATEN_CHANGE);
      return 1;
    }
    case PLATWM_GETTEXT: {
      auto* out = reinterpret_cast<char16_t*>(lParam);
      if (!out || wParam == 0) return 0;
      // wParam counts the terminator: room for 5 takes 4 units of abcdef, and the answer is 4.
      const size_t n = std::min<size_t>(e->Text.size(), wParam - 1);
      e->Text.copy(out, n);
      out[n] = 0;
      return static_cast<intptr_t>(n);
    }
    case PLATWM_GETTEXTLENGTH: return Length(e);
    case PLATWM_SETFONT:
      e->Font = reinterpret_cast<PlatFont*>(wParam);
      // New glyph widths move the caret's pixel position, so the scroll is refitted even when no
      // repaint is asked for.
      KeepCaretInView(window, e);
      if (lParam) (void)PlatWin_Invalidate(window, nullptr);
      return 0;
    case PLATWM_GETFONT: return reinterpret_cast<intptr_t>(e->Font);
    case PLATWM_KEYDOWN: OnKey(window, e, static_cast<uint32_t>(wParam)); return 0;
    case PLATWM_CHAR: OnChar(window, e, static_cast<char16_t>(wParam)); return 0;
    case PLATWM_LBUTTONDOWN: {
      if (PlatWin_GetFocus() != window) (void)PlatWin_SetFocus(window);
      const int32_t p = HitPosition(window, e, PlatLowWord(lParam));
      SetSelection(window, e, (wParam & PLATMK_SHIFT) ? e->Anchor : p, p);
      e->Dragging = true;
      (void)PlatWin_SetCapture(window);
      return 0;
    }
    case PLATWM_LBUTTONDBLCLK: SelectWord(window, e, HitPosition(window, e, PlatLowWord(lParam))); return 0;
    case PLATWM_MOUSEMOVE:
      if (e->Dragging) SetSelection(window, e, e->Anchor, HitPosition(window, e, PlatLowWord(lParam)));
      return 0;
    case PLATWM_LBUTTONUP:
      e->Dragging = false;
      if (PlatWin_GetCapture() == window) (void)PlatWin_ReleaseCapture();
      return 0;
    case PLATWM_CUT:
      Copy(e);
      Clear(window, e);
      return 0;
    case PLATWM_COPY: Copy(e); return 0;
    case PLATWM_PASTE: Paste(window, e); return 0;
    case PLATWM_CLEAR: Clear(window, e); return 0;
    case PLATWM_UNDO:
    case PLATEM_UNDO: Undo(window, e); return e->CanUndo ? 1 : 0;
    case PLATEM_CANUNDO: return e->CanUndo ? 1 : 0;
    case PLATEM_GETSEL: {
      const auto lo = static_cast<uint32_t>(SelMin(e)), hi = static_cast<uint32_t>(SelMax(e));
      if (auto* start = reinterpret_cast<uint32_t*>(wParam)) *start = lo;
      if (auto* end = reinterpret_cast<uint32_t*>(lParam)) *end = hi;
      // Selection 2 to 5 packs to 0x00050002. Each half stops at 0xFFFF; the pointers above get
      // the full values.
      return static_cast<intptr_t>((std::min<uint32_t>(hi, 0xFFFF) << 16) | std::min<uint32_t>(lo, 0xFFFF));
    }
    case PLATEM_SETSEL: {
      const auto start = static_cast<int32_t>(wParam), end = static_cast<int32_t>(lParam);
      if (start < 0) SetSelection(window, e, e->Caret, e->Caret);
      else SetSelection(window, e, start, end < 0 ? Length(e) : end);
      return 0;
    }
    // A null or empty string deletes the selection.
    case PLATEM_REPLACESEL: (void)Insert(window, e, reinterpret_cast<const char16_t*>(lParam), false, wParam != 0); return 0;
    case PLATEM_LIMITTEXT: {
      const auto limit = static_cast<int64_t>(wParam);
      // A lower limit does not shorten text already there; it only bounds later insertions.
      e->Limit = limit <= 0 || limit > PLATEDIT_MAX_LIMIT ? PLATEDIT_MAX_LIMIT : static_cast<int32_t>(limit);
      return 0;
    }
    case PLATEM_GETLIMITTEXT: return e->Limit;
    case PLATEM_SYMBOLS: return 0;
    default: return PlatWin_DefProc(window, message, wParam, lParam);
  }
}

}  // namespace

bool PlatEdit_RegisterClass() {
  // The double-click style asks for PLATWM_LBUTTONDBLCLK, on which word selection depends.
  const PlatWindowClass cls{PLATEDIT_CLASS, PLATCS_DBLCLKS, EditProc, PLATCURSOR_ARROW};
  // A refusal means the name is taken: by this class, registered before.
  (void)PlatWin_RegisterClass(&cls);
  return true;
}
