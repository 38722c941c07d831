// The page browser ('UIPB', element "PageBrowser") shows one of its Page
// descendants ('UIPA', element "Page") at a time and moves between them
// like a wizard: Left and Right, or its Finish and Continue events, go to
// the page's Prev or Next; a page with a Navigation gadget continues to
// the navigation page (type 5), and from there to the page type the
// sources browser ('UIDS') has selected. Pages inside a nested page
// browser belong to that one.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/controls/drawables.h"

inline constexpr FourCC CLASS_PAGE_BROWSER = FOURCC("UIPB");
inline constexpr FourCC CLASS_PAGE = FOURCC("UIPA");
inline constexpr FourCC CLASS_SOURCES_BROWSER = FOURCC("UIDS");

inline constexpr uint32_t PAGE_BROWSER_PARAM_CONTINUE = 0x200;  // event
inline constexpr uint32_t PAGE_BROWSER_PARAM_FINISH = 0x201;    // event; id | PARAM_ENABLED: whether it goes anywhere
inline constexpr uint32_t PAGE_BROWSER_PARAM_CURRENT = 0x202;   // int: the page type shown, -1 none
inline constexpr uint32_t PAGE_PARAM_TYPE = 0x200;
inline constexpr uint32_t PAGE_PARAM_NAVIGATION = 0x201;
inline constexpr uint32_t PAGE_PARAM_PREV = 0x202;
inline constexpr uint32_t PAGE_PARAM_NEXT = 0x203;
// The sources browser's selected page type.
inline constexpr uint32_t SOURCES_BROWSER_PARAM_PAGE = 0x307;

// Sub-query of an event param: 1 when the event would do something now.
inline constexpr uint32_t PARAM_ENABLED = 0x40000;

// The page a browser starts on, after the first (0), and the navigation
// page a page with a Navigation gadget continues to.
inline constexpr int32_t PAGE_FIRST = 0;
inline constexpr int32_t PAGE_NAVIGATION = 5;

struct PageBrowser {
  Drawable Base;
  int32_t CurrentPage;
};

struct Page {
  Drawable Base;
  int32_t PageType;
  Node* Navigation;
  Node* Prev;
  Node* Next;
};

static_assert(std::is_standard_layout_v<PageBrowser> && std::is_standard_layout_v<Page>);

// The first page of that type below the browser, depth first in child-list
// order, not inside pages or nested page browsers; NULL when none.
Page* PageBrowser_FindPage(PageBrowser* browser, int32_t type);

// The class block of 'UIPB' and 'UIPA'.
extern const MetaEntry g_PageBrowserClasses[];
