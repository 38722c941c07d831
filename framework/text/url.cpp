/*
 * Takes URLs and local paths apart, joins them and edits them in place. View finds the scheme, the
 * rest after it and whether the text is remote, and the other functions work from those pointers,
 * which lie in the caller's own text and copy nothing. Remote texts have a host part that cutting
 * and joining must respect; local ones are treated as having an empty host. Functions that edit a
 * buffer turn the pointers into offsets or finish with them before the characters they point at
 * move. Url_Combine ends with Path_Normalize, which gives the result one kind of separator.
 */
#include "framework/text/url.h"

#include "base/types.h"
#include "framework/text/format.h"
#include "framework/text/wcs.h"

namespace {

const char16_t kEmpty[1] = {0};

inline bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Where the parts of a text lie. Without a scheme, rest == text.
struct UrlView {
  const char16_t* text;
  // Without a scheme this points at a constant "file" outside text, so no offset into text may be
  // computed from it.
  const char16_t* scheme;  // first character of the scheme (blanks skipped)
  size_t schemeLength;
  const char16_t* rest;    // after "://", or the whole text
  bool hasScheme;
  // Set only when hasScheme is set too.
  bool remote;
};

bool SchemeIs(const UrlView& v, const char16_t* name) {
  // Comparing the lengths first keeps "https" from passing as "http".
  size_t n = Wcs_Len(name);
  return v.schemeLength == n && Wcs_AsciiICompareN(v.scheme, name, n) == 0;
}

// Only the first ':' counts, so "C:\a" has no scheme. For a null text the pointers refer to
// kEmpty, so callers that compute offsets must turn null away first.
UrlView View(const char16_t* text) {
  UrlView v{};
  v.text = text ? text : kEmpty;
  const char16_t* colon = v.text;
  while (*colon && *colon != u':') ++colon;
  if (colon[0] == u':' && colon[1] == u'/' && colon[2] == u'/') {
    v.hasScheme = true;
    v.scheme = v.text;
    while (v.scheme < colon && Wcs_IsSpace(*v.scheme)) ++v.scheme;
    v.schemeLength = static_cast<size_t>(colon - v.scheme);
    v.rest = colon + 3;
    static const char16_t* const kLocal[] = {u"file", u"conf", u"res", u"root", u"mem",
                                             u"pose", u"vol", u"slot", u"simu", u"local"};
    v.remote = true;
    // These are prefixes, not whole names: "slot2" is local because it begins with "slot".
    for (const char16_t* local : kLocal) {
      size_t n = Wcs_Len(local);
      if (v.schemeLength >= n && Wcs_AsciiICompareN(v.scheme, local, n) == 0) v.remote = false;
    }
  } else {
    v.scheme = u"file";
    v.schemeLength = 4;
    v.rest = v.text;
  }
  return v;
}

// End of the host part of a remote URL: its first '/' or '\', or its end.
const char16_t* HostEnd(const UrlView& v) {
  const char16_t* p = v.rest;
  if (!v.remote) return p;  // local texts have no host
  while (*p && !IsSeparator(*p)) ++p;
  return p;
}

// Last separator at or after from, or nullptr.
const char16_t* LastSeparator(const char16_t* from) {
  const char16_t* last = nullptr;
  for (const char16_t* p = from; *p; ++p)
    if (IsSeparator(*p)) last = p;
  return last;
}

// end is exclusive and may lie before the terminator, as when a name has been cut at its '#'.
const char16_t* LastOf(const char16_t* from, const char16_t* end, char16_t c) {
  const char16_t* last = nullptr;
  for (const char16_t* p = from; p < end; ++p)
    if (*p == c) last = p;
  return last;
}

inline void CopyRange(char16_t* out, size_t size, const char16_t* begin, const char16_t* end) {
  Wcs_CopyN(out, size, begin, static_cast<size_t>(end - begin));
}

inline void CatRange(char16_t* out, size_t size, const char16_t* begin, const char16_t* end) {
  Wcs_CatN(out, size, begin, static_cast<size_t>(end - begin));
}

// Moves text[from..] to text[to..] (terminator included) inside one buffer.
void MoveTail(char16_t* text, size_t from, size_t to) {
  size_t n = Wcs_Len(text + from) + 1;
  // The ranges overlap: moving down copies forwards and moving up copies backwards, so no
  // character is overwritten before it is read. Moving up, the caller must have made room.
  if (to < from) {
    for (size_t i = 0; i < n; ++i) text[to + i] = text[from + i];
  } else {
    for (size_t i = n; i-- > 0;) text[to + i] = text[from + i];
  }
}

bool ICompareSame(const char16_t* a, const char16_t* b, size_t n) {
  // The length tests also let callers read the character at index n afterwards; at worst it is the
  // terminator.
  return Wcs_Len(a) >= n && Wcs_Len(b) >= n && Wcs_ICompareN(a, b, n) == 0;
}

}  // namespace

const char16_t* Url_Scheme(const char16_t* text, char16_t* scheme, size_t size, bool* remote) {
  UrlView v = View(text);
  if (scheme) Wcs_CopyN(scheme, size, v.scheme, v.schemeLength);
  if (remote) *remote = v.hasScheme && v.remote;
  return v.rest;
}

bool Url_SplitAtSign(const char16_t* url, char16_t* first, size_t firstSize, char16_t* second, size_t secondSize) {
  UrlView v = View(url);
  const char16_t* hostEnd = HostEnd(v);
  const char16_t* at = v.rest;
  while (at < hostEnd && *at != u'@') ++at;
  bool found = at < hostEnd;
  if (first) CopyRange(first, firstSize, v.text, found ? at : hostEnd);
  if (second) {
    if (found) {
      CopyRange(second, secondSize, v.scheme, v.scheme + v.schemeLength);
      Wcs_Cat(second, secondSize, u"://");
      CatRange(second, secondSize, at + 1, hostEnd);
    } else if (secondSize) {
      second[0] = 0;
    }
  }
  return found;
}

void Url_SplitHost(const char16_t* url, char16_t* scheme, size_t schemeSize, char16_t* host, size_t hostSize,
                   int32_t* port, char16_t* path, size_t pathSize) {
  UrlView v = View(url);
  if (scheme) Wcs_CopyN(scheme, schemeSize, v.scheme, v.schemeLength);
  const char16_t* hostEnd = HostEnd(v);
  // The first ':' ends the host, so with "u:p@h" the host comes out as "u"; Url_SplitAtSign can
  // take the user part off beforehand.
  const char16_t* colon = v.rest;
  while (colon < hostEnd && *colon != u':') ++colon;
  if (host) CopyRange(host, hostSize, v.rest, colon);
  if (port && colon < hostEnd) {
    // Scanned into a local so that a failed scan leaves the caller's port alone.
    int32_t number = 0;
    if (Fmt_Scan(colon + 1, u"%d", &number) == 1) *port = number;
  }
  if (path && pathSize) {
    Wcs_Copy(path, pathSize, *hostEnd ? hostEnd : u"/");
    for (char16_t* p = path; *p; ++p)
      if (*p == u'\\') *p = u'/';
  }
}

void Url_SplitPath(const char16_t* text, char16_t* dir, size_t dirSize, char16_t* name, size_t nameSize,
                   char16_t* ext, size_t extSize) {
  UrlView v = View(text);
  const char16_t* end = v.rest + Wcs_Len(v.rest);
  const char16_t* separator = LastSeparator(v.rest);
  const char16_t* nameBegin;
  // "\music\a.mp3" gives "\music", "a" and "mp3"; the separator itself belongs to none of them.
  if (separator) {
    if (dir) CopyRange(dir, dirSize, v.text, separator);
    nameBegin = separator + 1;
  } else if (v.remote && v.hasScheme) {
    if (dir) Wcs_Copy(dir, dirSize, v.text);
    nameBegin = end;
  } else {
    if (dir) CopyRange(dir, dirSize, v.text, v.rest);
    nameBegin = v.rest;
  }
  const char16_t* nameEnd = end;
  if (v.hasScheme && SchemeIs(v, u"http")) {
    if (const char16_t* hash = LastOf(nameBegin, nameEnd, u'#')) nameEnd = hash;
  }
  // Must return here: writing the extension as well would overwrite the name in the shared buffer.
  if (name && name == ext) {
    CopyRange(name, nameSize, nameBegin, nameEnd);
    return;
  }
  const char16_t* dot = LastOf(nameBegin, nameEnd, u'.');
  if (name) CopyRange(name, nameSize, nameBegin, dot ? dot : nameEnd);
  if (ext) {
    if (!dot) {
      CopyRange(ext, extSize, nameEnd, nameEnd);
    } else if (dot + 1 == nameEnd) {
      // Keeps a name ending in '.' apart from one without any dot, whose extension is empty.
      Wcs_Copy(ext, extSize, u".");
    } else {
      CopyRange(ext, extSize, dot + 1, nameEnd);
    }
  }
}

void Url_Relative(char16_t* out, size_t size, const char16_t* text, const char16_t* base) {
  if (!text) text = kEmpty;
  if (!base || !*base) {
    Wcs_Copy(out, size, text);
    return;
  }
  UrlView b = View(base);
  if (b.hasScheme) {
    const char16_t* prefixEnd = HostEnd(b);
    size_t n = static_cast<size_t>(prefixEnd - b.text);
    if (ICompareSame(b.text, text, n) && IsSeparator(text[n])) {
      text += n;
      base = prefixEnd;
    }
  }
  size_t n = Wcs_Len(base);
  // The separator test keeps "\music2" from counting as inside "\music". It also means base should
  // come without a trailing separator.
  if (ICompareSame(base, text, n) && IsSeparator(text[n])) text += n + 1;
  Wcs_Copy(out, size, text);
}

void Url_Combine(char16_t* out, size_t size, const char16_t* reference, const char16_t* base) {
  if (!out || size == 0) return;
  const char16_t* r = reference ? reference : kEmpty;
  UrlView b = View(base);
  UrlView rv = View(r);
  // One leading separator means the root of the base's host or scheme; two are taken as an
  // absolute text and copied as they stand.
  const bool oneSeparator = IsSeparator(r[0]) && !IsSeparator(r[1]);
  const bool drive = Wcs_IsAsciiLetter(r[0]) && r[1] == u':' && (r[2] == u'\\' || r[2] == 0);
  if (!*b.text) {
    Wcs_Copy(out, size, r);
  } else if (oneSeparator && b.hasScheme) {
    if (b.remote) {
      const char16_t* hostEnd = HostEnd(b);
      if (out != b.text) CopyRange(out, size, b.text, hostEnd);
      else if (static_cast<size_t>(hostEnd - b.text) < size) out[hostEnd - b.text] = 0;
      Wcs_Cat(out, size, r);
    } else {
      if (out != b.text) CopyRange(out, size, b.text, b.rest);
      else if (static_cast<size_t>(b.rest - b.text) < size) out[b.rest - b.text] = 0;
      // The leading separator is dropped here because Path_Normalize puts a '\' after the scheme
      // again.
      Wcs_Cat(out, size, r + 1);
    }
  } else if (rv.hasScheme || IsSeparator(r[0]) || drive) {
    Wcs_Copy(out, size, r);
  } else {
    if (out != b.text) Wcs_Copy(out, size, b.text);
    if (!(b.hasScheme && !*b.rest)) Path_AddSeparator(out, size);
    Wcs_Cat(out, size, r);
  }
  Path_Normalize(out, size);
}

namespace {

// The type the list gives the extension of name; false when it lists none.
bool ListedType(const char16_t* name, const char16_t* list, char16_t* type) {
  const char16_t* dot = LastOf(name, name + Wcs_Len(name), u'.');
  // Written as Url_SplitPath writes it, so an item with nothing before its ':' covers names
  // without a dot.
  const char16_t* ext = !dot ? u"" : dot[1] ? dot + 1 : u".";
  size_t n = Wcs_Len(ext);
  for (const char16_t* item = list ? list : kEmpty; *item;) {
    const char16_t* colon = item;
    while (*colon && *colon != u':' && *colon != u';') ++colon;
    // The first matching item wins. An item with no letter before its ';' gives type 0 but still
    // counts as listed, which ends the search in Url_ExtType.
    if (*colon == u':' && static_cast<size_t>(colon - item) == n && Wcs_AsciiICompareN(item, ext, n) == 0) {
      *type = colon[1] == u';' ? 0 : colon[1];
      return true;
    }
    while (*item && *item != u';') ++item;
    if (*item) ++item;
  }
  return false;
}

}  // namespace

char16_t Url_ExtType(const char16_t* text, const char16_t* list) {
  // The query goes before the extension is looked for: a '.' inside it
  // ("a.mp3?t=1.5") does not make an extension. A local name may hold a
  // '?' of its own ("Why?.mp3"): there the whole name is tried first.
  char16_t name[MAXPATH];
  Url_SplitPath(text, nullptr, 0, name, MAXPATH, name, MAXPATH);
  char16_t type = 0;
  // "Why?.mp3" is found here; "a.mp3?t=1.5" yields "5", which is normally not listed, and is tried
  // again below without its query.
  if (!View(text).remote && ListedType(name, list, &type)) return type;
  for (char16_t* p = name; *p; ++p)
    if (*p == u'?') *p = 0;
  return ListedType(name, list, &type) ? type : 0;
}

void Path_Normalize(char16_t* text, size_t size) {
  if (!text || size == 0) return;
  UrlView v = View(text);
  if (v.hasScheme && v.remote) {
    for (char16_t* p = text; *p; ++p)
      if (*p == u'\\') *p = u'/';
    return;
  }
  size_t start = static_cast<size_t>(v.rest - text);
  for (char16_t* p = text + start; *p; ++p)
    if (*p == u'/') *p = u'\\';
  if (text[start] == u'\\' || start + 1 >= size) return;
  // Make room for the leading '\': the text is cut at size - 1.
  size_t length = Wcs_Len(text);
  // With size 8, "abcdefg" is cut to "abcdef" and ends as "\abcdef", filling the buffer exactly.
  // The check above ensures the cut never reaches into the scheme.
  if (length + 1 >= size) {
    length = size - 2;
    text[length] = 0;
  }
  MoveTail(text, start, start + 1);
  text[start] = u'\\';
}

void Path_RemoveDots(char16_t* text) {
  if (!text) return;
  char16_t* s = const_cast<char16_t*>(Url_Scheme(text, nullptr, 0, nullptr));
  for (size_t i = 0; s[i];) {
    // i stays put after a removal, so a longer run of '\' also shrinks to one.
    if (s[i] == u'\\' && s[i + 1] == u'\\') MoveTail(s, i + 1, i);
    else ++i;
  }
  // Each ".." component takes the component before it away. One with no
  // component before it (or a ".." before it) stays, and the search goes on
  // after it.
  size_t from = 0;
  for (;;) {
    size_t i = from;
    while (s[i] && !(s[i] == u'\\' && s[i + 1] == u'.' && s[i + 2] == u'.' && (s[i + 3] == u'\\' || s[i + 3] == 0)))
      ++i;
    if (!s[i]) return;
    size_t prev = i;
    while (prev > 0 && s[prev - 1] != u'\\') --prev;
    // The component before is s[prev, i); it needs a '\' in front.
    bool removable = prev > 0 && prev < i && !(i - prev == 2 && s[prev] == u'.' && s[prev + 1] == u'.');
    if (!removable) {
      // Resumes on the '\' after the "..", which may itself begin the next "\..".
      from = i + 3;
      continue;
    }
    // "\a\b\..\..\c" first becomes "\a\..\c". The search resumes where the tail landed, finds the
    // second ".." and leaves "\c".
    MoveTail(s, i + 3, prev - 1);
    from = prev - 1;
  }
}

bool Path_SetExtension(char16_t* text, size_t size, const char16_t* extension) {
  if (!text) return false;
  UrlView v = View(text);
  const char16_t* separator = LastSeparator(v.rest);
  if (!separator && v.hasScheme && v.remote) return false;
  char16_t* name = text + ((separator ? separator + 1 : v.rest) - text);
  if (!*name) return false;
  char16_t* cut = const_cast<char16_t*>(LastOf(name, name + Wcs_Len(name), u'.'));
  size_t keep = static_cast<size_t>((cut ? cut : name + Wcs_Len(name)) - text);
  size_t extLength = Wcs_Len(extension);
  // Counts the '.', the extension and the terminator before anything is written: "\a.mp3" with
  // "jpg" needs 2 + 1 + 3 + 1 = 7.
  if (keep + 1 + extLength + 1 > size) return false;
  text[keep] = u'.';
  Wcs_Copy(text + keep + 1, size - keep - 1, extension);
  return true;
}

void Path_AddSeparator(char16_t* text, size_t size) {
  if (!text || size == 0) return;
  size_t length = Wcs_Len(text);
  if (length && IsSeparator(text[length - 1])) return;
  UrlView v = View(text);
  Wcs_Cat(text, size, v.hasScheme && v.remote ? u"/" : u"\\");
}

void Path_TrimSeparator(char16_t* text) {
  if (!text) return;
  const char16_t* rest = Url_Scheme(text, nullptr, 0, nullptr);
  size_t length = Wcs_Len(text);
  if (length > static_cast<size_t>(rest - text) && IsSeparator(text[length - 1])) text[length - 1] = 0;
}

bool Path_SplitLast(char16_t* text, char16_t* name, size_t size) {
  if (!text || !*text) return false;
  UrlView v = View(text);
  size_t end = Wcs_Len(text);
  size_t restStart = static_cast<size_t>(v.rest - text);
  // Only the index moves, so the failures below leave the text unchanged.
  if (end > restStart && IsSeparator(text[end - 1])) --end;  // as Path_TrimSeparator
  size_t begin = end;
  while (begin > restStart && !IsSeparator(text[begin - 1])) --begin;
  // With no separator left in the rest, the component would be the host itself.
  if (begin == restStart && v.hasScheme && v.remote && !SchemeIs(v, u"upnp")) return false;
  if (begin == end) return false;  // a root: nothing to cut
  // Copy before cutting: without a separator in front, the terminator below lands on the
  // component's first character.
  if (name) CopyRange(name, size, text + begin, text + end);
  while (begin > restStart && IsSeparator(text[begin - 1])) --begin;
  text[begin] = 0;
  return true;
}
