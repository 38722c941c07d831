// Page browser: finding pages, switching, Continue and Finish, and keys.
#include "ui/controls/page_browser.h"

#include <cstring>

#include "framework/object/class.h"
#include "framework/object/node.h"
#include "ui/gadget/internal.h"
#include "ui/menu/hotkey.h"

namespace {

// Moves a wizard from page to page. Continue, Finish, a set of CurrentPage and the Left and Right
// keys each work out a target page and hand it to Switch, which hides the old page, shows and
// focuses the new one, stores its type and notifies. The browser remembers a page type and no
// pointer, so the page is searched for in the tree each time it is needed. Activation hides the
// pages first, picks a start page if none is set, and then shows the current one.
Gadget* BrowserGadget(PageBrowser* b) { return &b->Base.Base; }
Gadget* PageGadget(Page* p) { return &p->Base.Base; }
Page* AsPage(Node* n) { return n && Node_IsA(n, CLASS_PAGE) ? reinterpret_cast<Page*>(n) : nullptr; }
bool IsBrowser(Gadget* g) { return Node_IsA(Gadget_Node(g), CLASS_PAGE_BROWSER); }

// The predicate sees pages only. A match found deeper down is returned through each level at once,
// which ends the whole walk.
template <typename Fn>
Page* FindBelow(Gadget* g, Fn match) {
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) {
    if (Page* p = AsPage(Gadget_Node(c))) {
      if (match(p)) return p;
      continue;
    }
    if (IsBrowser(c)) continue;
    if (Page* p = FindBelow(c, match)) return p;
  }
  return nullptr;
}

// NULL for a negative type and also when no page of the stored type is in the tree, so callers
// have to test the result.
Page* Current(PageBrowser* b) {
  return b->CurrentPage < 0 ? nullptr : PageBrowser_FindPage(b, b->CurrentPage);
}

// A NULL target changes nothing, so callers pass a failed search straight in. With force, a switch
// from a page to itself skips the hiding but shows and focuses it again.
void Switch(PageBrowser* b, Page* from, Page* to, bool force) {
  if (!to || (to == from && !force)) return;
  gadget_detail::GadgetHold hold(BrowserGadget(b));
  if (from && from != to) (void)Gadget_SetVisible(PageGadget(from), false);
  (void)Gadget_SetVisible(PageGadget(to), true);
  (void)Gadget_SetFocus(PageGadget(to));
  (void)Gadget_FocusDefault(PageGadget(to));
  // Stored before the notifications, so a listener that reads CurrentPage gets the new type. The
  // enabled state of Finish is notified too because its answer depends on the current page.
  b->CurrentPage = to->PageType;
  Node* node = Gadget_Node(BrowserGadget(b));
  Node_Notify(node, PAGE_BROWSER_PARAM_CURRENT);
  Node_Notify(node, PAGE_BROWSER_PARAM_FINISH | PARAM_ENABLED);
}

// The page type the sources browser on this page has selected, or -1.
int32_t SelectedSource(Page* p) {
  // BrowserFinishEnabled passes the result of Current unchecked, so NULL has to be accepted here.
  if (!p || !p->Navigation || !Node_IsA(p->Navigation, CLASS_SOURCES_BROWSER)) return -1;
  return Node_GetInt(p->Navigation, SOURCES_BROWSER_PARAM_PAGE);
}

ErrorCode BrowserContinue(PageBrowser* b) {
  Page* current = Current(b);
  if (!current) return ERR_NONE;
  Page* target = AsPage(current->Next);
  if (!target && current->Navigation) {
    // Used only when the page has no Next. On page type 5 with source type 2 selected, type
    // becomes 2; with nothing selected (-1) it stays 5, the search finds the current page again
    // and Switch does nothing.
    int32_t type = PAGE_NAVIGATION;
    if (current->PageType == PAGE_NAVIGATION && SelectedSource(current) >= 0) type = SelectedSource(current);
    target = PageBrowser_FindPage(b, type);
  }
  Switch(b, current, target, false);
  return ERR_NONE;
}

ErrorCode BrowserFinish(PageBrowser* b) {
  Page* current = Current(b);
  // Without a Prev page the target is NULL and the browser stays where it is.
  if (current) Switch(b, current, AsPage(current->Prev), false);
  return ERR_NONE;
}

ErrorCode BrowserFinishEnabled(PageBrowser* b, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(int32_t)) return ERR_INVALID_PARAM;
  Page* current = Current(b);
  int32_t enabled = 0;
  if (current && AsPage(current->Prev)) enabled = 1;
  else if (SelectedSource(current) >= 0 && PageBrowser_FindPage(b, SelectedSource(current))) enabled = 1;
  std::memcpy(out, &enabled, sizeof(enabled));
  return ERR_NONE;
}

ErrorCode BrowserSetCurrent(PageBrowser* b, uint32_t, const void* data, size_t size) {
  int32_t type = 0;
  if (!gadget_detail::ReadInt(data, size, &type)) return ERR_INVALID_PARAM;
  if (type == b->CurrentPage) return ERR_NONE;
  // An unknown type gives a NULL target: the shown page and CurrentPage stay as they are, and the
  // call still returns ERR_NONE.
  Switch(b, Current(b), PageBrowser_FindPage(b, type), true);
  return ERR_NONE;
}

// Walks the same part of the tree as FindBelow, leaving the pages of a nested browser to that
// browser.
void HidePages(Gadget* g) {
  for (Gadget* c = Gadget_FirstChild(g); c; c = Gadget_Next(c)) {
    if (AsPage(Gadget_Node(c))) (void)Gadget_SetVisible(c, false);
    else if (!IsBrowser(c)) HidePages(c);
  }
}

void BrowserActivate(Gadget* g) {
  auto* b = reinterpret_cast<PageBrowser*>(g);
  HidePages(g);
  // A type already set is kept, so a later activation returns to the same page. With neither a
  // first nor a navigation page it stays -1 and no page is shown.
  if (b->CurrentPage == -1) {
    if (PageBrowser_FindPage(b, PAGE_FIRST)) b->CurrentPage = PAGE_FIRST;
    else if (PageBrowser_FindPage(b, PAGE_NAVIGATION)) b->CurrentPage = PAGE_NAVIGATION;
  }
  // Forced because HidePages has just hidden this page too; without force the from == to test
  // would leave it hidden.
  if (Page* p = Current(b)) Switch(b, p, p, true);
  GadgetBase_Activate(g);
}

ErrorCode BrowserSetFocus(Gadget* g) {
  const ErrorCode err = GadgetBase_SetFocus(g);
  // Focus is passed on to the page after the base has taken it; only the base's result is
  // returned.
  if (Page* p = Current(reinterpret_cast<PageBrowser*>(g))) (void)Gadget_SetFocus(PageGadget(p));
  return err;
}

ErrorCode BrowserEvent(Gadget* g, uint32_t code, intptr_t arg, void* out) {
  auto* b = reinterpret_cast<PageBrowser*>(g);
  const auto* e = reinterpret_cast<const KeyEvent*>(arg);
  if ((code == UIEV_KEY_DOWN || code == UIEV_KEY_UP || code == UIEV_HOTKEY) && e) {
    const bool left = Hotkey_Match(e, KEY_LEFT, true), right = Hotkey_Match(e, KEY_RIGHT, true);
    if (left || right) {
      // The release is consumed without moving, so letting go of the key does not turn a second
      // page.
      if (code != UIEV_KEY_UP) {
        Page* current = Current(b);
        Page* to = current ? AsPage(left ? current->Prev : current->Next) : nullptr;
        // A direct neighbour is switched to here. Without one the matching event is sent, so Right
        // on a page with only a Navigation gadget still gets the fallback in BrowserContinue.
        if (to) Switch(b, current, to, false);
        else (void)Node_SendEvent(Gadget_Node(g), left ? PAGE_BROWSER_PARAM_FINISH : PAGE_BROWSER_PARAM_CONTINUE);
      }
      return ERR_NONE;
    }
  }
  return GadgetBase_HandleEvent(g, code, arg, out);
}

}  // namespace

Page* PageBrowser_FindPage(PageBrowser* b, int32_t type) {
  return FindBelow(BrowserGadget(b), [type](Page* p) { return p->PageType == type; });
}

const MetaEntry g_PageBrowserClasses[] = {
    MetaClass(CLASS_PAGE_BROWSER),
    MetaSize<PageBrowser>(),
    MetaText(CTEXT_NAME, u"PageBrowser"),
    META_DEFAULT(TYPE_INT, PageBrowser, CurrentPage, -1),
    MetaName(PAGE_BROWSER_PARAM_CONTINUE, u"Continue"),
    MetaType(PAGE_BROWSER_PARAM_CONTINUE, TYPE_EVENT),
    MetaEvent<BrowserContinue>(PAGE_BROWSER_PARAM_CONTINUE),
    MetaName(PAGE_BROWSER_PARAM_FINISH, u"Finish"),
    MetaType(PAGE_BROWSER_PARAM_FINISH, TYPE_EVENT),
    MetaEvent<BrowserFinish>(PAGE_BROWSER_PARAM_FINISH),
    MetaGet<BrowserFinishEnabled>(PAGE_BROWSER_PARAM_FINISH | PARAM_ENABLED),
    MetaName(PAGE_BROWSER_PARAM_CURRENT, u"CurrentPage"),
    MetaType(PAGE_BROWSER_PARAM_CURRENT, TYPE_INT | TFLAG_NOTIFIES),
    MetaSet<BrowserSetCurrent>(PAGE_BROWSER_PARAM_CURRENT),
    META_STORE(PAGE_BROWSER_PARAM_CURRENT, TYPE_INT, PageBrowser, CurrentPage),
    META_METHOD(GadgetVmt, HandleEvent, BrowserEvent),
    META_METHOD(GadgetVmt, Activate, BrowserActivate),
    META_METHOD(GadgetVmt, SetFocus, BrowserSetFocus),
    MetaEnd(CLASS_DRAWABLE, true),

    MetaClass(CLASS_PAGE),
    MetaSize<Page>(),
    MetaText(CTEXT_NAME, u"Page"),
    MetaName(PAGE_PARAM_TYPE, u"PageType"),
    MetaType(PAGE_PARAM_TYPE, TYPE_INT),
    META_STORE(PAGE_PARAM_TYPE, TYPE_INT, Page, PageType),
    MetaName(PAGE_PARAM_NAVIGATION, u"Navigation"),
    MetaType(PAGE_PARAM_NAVIGATION, TYPE_NODE),
    MetaClassFilter(PAGE_PARAM_NAVIGATION, FOURCC("UIGD")),
    META_STORE(PAGE_PARAM_NAVIGATION, TYPE_NODE, Page, Navigation),
    MetaName(PAGE_PARAM_PREV, u"Prev"),
    MetaType(PAGE_PARAM_PREV, TYPE_NODE),
    MetaClassFilter(PAGE_PARAM_PREV, CLASS_PAGE),
    META_STORE(PAGE_PARAM_PREV, TYPE_NODE, Page, Prev),
    MetaName(PAGE_PARAM_NEXT, u"Next"),
    MetaType(PAGE_PARAM_NEXT, TYPE_NODE),
    MetaClassFilter(PAGE_PARAM_NEXT, CLASS_PAGE),
    META_STORE(PAGE_PARAM_NEXT, TYPE_NODE, Page, Next),
    MetaEnd(CLASS_DRAWABLE),
};
