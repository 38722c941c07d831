// Word-wrapped text: cutting the text into word labels and flowing them
// into lines.
#include <cstring>
#include <vector>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "framework/object/value_text.h"
#include "ui/gadget/internal.h"
#include "ui/controls/split.h"
#include "ui/gadget/style.h"
#include "ui/gadget/window_base.h"

namespace {

// Shows a string as one label child per word. Setting the text on an active gadget, or activating
// one that has no labels, cuts the string and rebuilds the labels; Words lists them in text order.
// Text_Flow breaks that list into lines for a width, and both measuring and layout use it, so the
// height asked for and the placement agree. Removing a child takes it out of Words, so the list
// and the child list stay in step.
Text* AsText(Gadget* g) { return reinterpret_cast<Text*>(g); }
Gadget* TextGadget(Text* t) { return &t->Base.Base; }
size_t WordCount(const Text* t) { return Array_Count<Gadget*>(&t->Words); }
Gadget** WordData(const Text* t) { return Array_Data<Gadget*>(&t->Words); }

// Bounded by the buffer, so a value that fills it without a terminator still ends.
size_t TextLength(const Text* t) {
  size_t n = 0;
  while (n < TEXT_MAX_CHARS && t->Value[n]) ++n;
  return n;
}

void DeleteWords(Text* t) {
  // Works on a copy with Words already empty, because deleting a label can come back through
  // TextRemoveChild, which edits the same array.
  const std::vector<Gadget*> words(WordData(t), WordData(t) + WordCount(t));
  Array_Clear(&t->Words);
  for (Gadget* w : words) Tree_Delete(&w->Base);
}

void AddWord(void* data, size_t start, size_t length) {
  Text* t = static_cast<Text*>(data);
  Gadget* g = TextGadget(t);
  char16_t word[MAXPATH] = {};
  size_t n = 0;
  // Drops line feeds and stops one short of MAXPATH, so the zero-filled buffer stays terminated.
  for (size_t i = 0; i < length && n + 1 < MAXPATH; ++i)
    if (t->Value[start + i] != u'\n') word[n++] = t->Value[start + i];
  Gadget* label = Gadget_CreateChild(Node_Context(Gadget_Node(g)), g, nullptr, CLASS_LABEL);
  if (!label) return;
  // Custom alignment leaves placement to TextLayout.
  label->Flags = (label->Flags & ~GADGET_ALIGN_MASK) | (static_cast<uint32_t>(ALIGN_CUSTOM) << GADGET_ALIGN_SHIFT);
  (void)Node_SetNode(Gadget_Node(label), GADGET_PARAM_STYLE, t->Base.Style);
  (void)Node_SetString(Gadget_Node(label), LABEL_PARAM_TEXT, word);
  // Measured after the style and the text are set, as both affect the size.
  Label_Measure(reinterpret_cast<Label*>(label), true);
  // A label that cannot be listed is deleted at once; as an unlisted child it would be missed by
  // the flow and by DeleteWords.
  if (!Array_Append(&t->Words, &label, sizeof(label), 0)) Tree_Delete(&label->Base);
}

void BuildWords(Text* t) {
  Gadget* g = TextGadget(t);
  gadget_detail::GadgetHold hold(g);
  WindowBase* w = Window_From(Gadget_GetWindow(g));
  if (w) Window_Vmt(w)->BeginUpdate(w);
  // While this is set TextLayout returns at once, so a half-built list is not laid out. It is
  // cleared before the layout request below, which would otherwise have no effect if it were
  // carried out immediately.
  t->Building = 1;
  DeleteWords(t);
  Text_CutWords(t->Value, TextLength(t), AddWord, t);
  t->Building = 0;
  Gadget_RequestLayout(g, AXIS_BOTH);
  if (w) Window_Vmt(w)->EndUpdate(w);
}

ErrorCode TextSetValue(Text* t, uint32_t, const void* data, size_t size) {
  char16_t value[TEXT_MAX_CHARS];
  gadget_detail::CopyParamText(value, TEXT_MAX_CHARS, data, size);
  // Setting the same text again sends no notification and keeps the existing labels.
  if (std::memcmp(value, t->Value, sizeof(value)) == 0) return ERR_NONE;
  std::memcpy(t->Value, value, sizeof(value));
  Node_Notify(Gadget_Node(TextGadget(t)), TEXT_PARAM_TEXT);
  if (TextGadget(t)->Flags & GADGET_ACTIVE) BuildWords(t);
  return ERR_NONE;
}

ErrorCode TextRelayout(Text* t) {
  // Borders and alignment affect only the flow, so the labels are kept and just placed anew.
  Gadget_RequestLayout(TextGadget(t), AXIS_BOTH);
  return ERR_NONE;
}

void TextActivate(Gadget* g) {
  Text* t = AsText(g);
  if (!WordCount(t)) BuildWords(t);
  GadgetBase_Activate(g);
}

void TextSetDetached(Gadget* g, bool detached) {
  Text* t = AsText(g);
  // Like activation, leaving the detached state needs the labels, and they are built before the
  // base class acts on the change.
  if (!detached && !WordCount(t)) BuildWords(t);
  GadgetBase_SetDetached(g, detached);
}

ErrorCode TextRemoveChild(TreeNode* parent, TreeNode* child) {
  Text* t = AsText(gadget_detail::AsGadget(parent));
  Gadget* c = gadget_detail::AsGadget(child);
  for (size_t i = 0; i < WordCount(t); ++i)
    if (WordData(t)[i] == c) {
      // The array counts in bytes, hence the index times the pointer size. A child that is not a
      // listed word matches nothing and just goes on to the base class.
      Array_Remove(&t->Words, i * sizeof(Gadget*), sizeof(Gadget*));
      break;
    }
  return GadgetBase_RemoveChild(parent, child);
}

void TextMinSize(Gadget* g, MinSize* size) {
  // The height depends on the width, so without an available width no flow is done. Passing no
  // rectangles makes Text_Flow measure only.
  if (size->AvailWidth > 0 && !Gadget_IsSkipped(g)) {
    const int32_t height = Text_Flow(AsText(g), size->AvailWidth, nullptr);
    if (size->Height < height) size->Height = height;
  }
  GadgetBase_GetMinSize(g, size);
}

void TextLayout(Gadget* g) {
  Text* t = AsText(g);
  if (t->Building) return;
  gadget_detail::GadgetHold hold(g);
  // Placing a label may run code that changes Words, so the loop uses a copy whose indices keep
  // matching rects.
  const std::vector<Gadget*> words(WordData(t), WordData(t) + WordCount(t));
  std::vector<UiRect> rects(words.size());
  (void)Text_Flow(t, Gadget_Width(g), rects.data());
  for (size_t i = 0; i < words.size(); ++i)
    if (!Gadget_IsSkipped(words[i])) (void)Gadget_SetRect(words[i], rects[i]);
  GadgetBase_Layout(g);
}

// Frees only the array's storage; the labels are children and belong to the tree.
void TextDelete(Text* t) { Array_Free(&t->Words); }

}  // namespace

void Text_CutWords(const char16_t* text, size_t length, void (*fn)(void* data, size_t start, size_t length),
                   void* data) {
  size_t start = 0;
  while (start < length) {
    // "well-known  fact" is cut into "well", "-known  " and "fact": a hyphen ends the word before
    // it and opens the next, and spaces stay with the word they follow. Spaces at the very start
    // form a word of their own. Trailing spaces count towards the length limit too.
    size_t end = start;
    while (end < length && end - start < TEXT_MAX_WORD && text[end] != u' ' && !(text[end] == u'-' && end > start))
      ++end;
    while (end < length && end - start < TEXT_MAX_WORD && text[end] == u' ') ++end;
    if (end == start) ++end;  // cannot happen with a positive limit; keeps the loop finite
    fn(data, start, end - start);
    start = end;
  }
}

int32_t Text_Flow(Text* t, int32_t width, UiRect* rects) {
  const int32_t usable = width - 2 * t->HBorder;
  const size_t count = WordCount(t);
  Gadget** words = WordData(t);
  int32_t y = t->VBorder, x = 0, lineHeight = 0;
  size_t lineStart = 0;
  // Closes the line made of words lineStart up to end, at which point x is the width they use.
  // With 200 usable and 150 used, centring shifts by 25 and end alignment by 50; an overfull line
  // is not shifted.
  auto finishLine = [&](size_t end) {
    int32_t shift = 0;
    const int32_t free = usable - x;
    if (free > 0 && t->HAlign == LABEL_CENTER) shift = free / 2;
    else if (free > 0 && t->HAlign == LABEL_END) shift = free;
    if (rects)
      for (size_t i = lineStart; i < end; ++i) {
        rects[i].Left += shift;
        rects[i].Right += shift;
        // Top and bottom can be set only now, since the line is as high as its tallest word.
        rects[i].Top = y;
        rects[i].Bottom = y + lineHeight;
      }
    y += lineHeight;
    x = 0;
    lineHeight = 0;
    lineStart = end;
  };
  for (size_t i = 0; i < count; ++i) {
    if (rects) rects[i] = UiRect{0, 0, 0, 0};
    Gadget* w = words[i];
    if (Gadget_IsSkipped(w)) continue;
    MinSize size{-1, -1, usable, 0};
    Gadget_Vmt(w)->GetMinSize(w, &size);
    const int32_t wordWidth = size.Width > 0 ? size.Width : 0;
    const int32_t wordHeight = size.Height > 0 ? size.Height : 0;
    // With 100 usable, words of 40 and 50 share a line and one of 30 starts the next. The test for
    // x > 0 lets a word wider than the line stand alone without an empty line before it.
    if (x > 0 && x + wordWidth > usable) finishLine(i);
    if (rects) rects[i] = UiRect{t->HBorder + x, 0, t->HBorder + x + wordWidth, 0};
    x += wordWidth;
    if (wordHeight > lineHeight) lineHeight = wordHeight;
  }
  // The last line has no following word to close it. An empty text has no line at all and measures
  // twice VBorder.
  if (count > lineStart) finishLine(count);
  return y + t->VBorder;
}

// HAlign and the borders are stored directly and followed by TextRelayout; Text goes through
// TextSetValue, because changed text needs new labels.
const MetaEntry g_TextClass[] = {
    MetaClass(CLASS_TEXT),
    MetaSize<Text>(),
    MetaText(CTEXT_NAME, u"text"),
    MetaDelete<TextDelete>(),
    MetaName(TEXT_PARAM_TEXT, u"Text"),
    MetaType(TEXT_PARAM_TEXT, TYPE_STRING | TFLAG_NOTIFIES),
    MetaSet<TextSetValue>(TEXT_PARAM_TEXT),
    META_STORE_STRING(TEXT_PARAM_TEXT, Text, Value),
    MetaName(TEXT_PARAM_HALIGN, u"HAlign"),
    MetaType(TEXT_PARAM_HALIGN, Type_WithFormat(TYPE_INT8, DISPLAY_KEYWORDS)),
    MetaKeywords(TEXT_PARAM_HALIGN, u"left,center,right"),
    META_STORE(TEXT_PARAM_HALIGN, TYPE_INT8, Text, HAlign),
    MetaPostSet<TextRelayout>(TEXT_PARAM_HALIGN),
    MetaName(TEXT_PARAM_HBORDER, u"HBorder"),
    MetaType(TEXT_PARAM_HBORDER, Type_WithFormat(TYPE_INT16, DISPLAY_XLENGTH)),
    META_STORE(TEXT_PARAM_HBORDER, TYPE_INT16, Text, HBorder),
    MetaPostSet<TextRelayout>(TEXT_PARAM_HBORDER),
    MetaName(TEXT_PARAM_VBORDER, u"VBorder"),
    MetaType(TEXT_PARAM_VBORDER, Type_WithFormat(TYPE_INT16, DISPLAY_YLENGTH)),
    META_STORE(TEXT_PARAM_VBORDER, TYPE_INT16, Text, VBorder),
    MetaPostSet<TextRelayout>(TEXT_PARAM_VBORDER),
    META_METHOD(TreeVmt, RemoveChild, TextRemoveChild),
    META_METHOD(GadgetVmt, Activate, TextActivate),
    META_METHOD(GadgetVmt, SetDetached, TextSetDetached),
    META_METHOD(GadgetVmt, GetMinSize, TextMinSize),
    META_METHOD(GadgetVmt, Layout, TextLayout),
    MetaEnd(CLASS_DRAWABLE),
};
