// The links of an HTML page listed as the entries of a folder: what the
// file dialog shows for an http URL (a server's folder index, or any page
// with links to media).
#include <string>
#include <vector>

#include "framework/object/context_charset.h"
#include "framework/stream/xml.h"
#include "framework/text/charset.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "net/http/internal.h"

namespace http_detail {
namespace {

using std::u16string;

constexpr size_t kTagChars = 32;
// Pages that lead on: listed as folders to browse.
constexpr const char16_t* kPageExtensions = u"html:H;htm:H;asp:H;php:H";

bool StartsWithI(const char* bytes, size_t n, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= n) return false;
    char a = bytes[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// A body that is a playlist served as a page: not listed.
bool IsPlaylist(const uint8_t* bytes, size_t n) {
  const char* p = reinterpret_cast<const char*>(bytes);
  for (const char* head : {"<ASX", "<[playlist]", "[playlist]", "<[Reference]", "[Reference]"})
    if (StartsWithI(p, n, head)) return true;
  return false;
}

int HexValue(char16_t c) { return Wcs_HexDigitValue(c); }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// %XX escapes of a link decoded where that keeps its meaning: escaped
// UTF-8 becomes its characters and "%20" a space, while escapes of '%',
// '/', '\', '?', '#' and control bytes stay as written. A link whose
// escapes are no UTF-8 stays as it is.
u16string DecodeLink(const void* node, const u16string& link) {
  std::string bytes;
  for (size_t i = 0; i < link.size(); ++i) {
    const char16_t c = link[i];
    if (c == u'%' && i + 2 < link.size() && HexValue(link[i + 1]) >= 0 && HexValue(link[i + 2]) >= 0) {
      const int b = HexValue(link[i + 1]) * 16 + HexValue(link[i + 2]);
      if (b < 0x20 || b == 0x7F || b == '%' || b == '/' || b == '\\' || b == '?' || b == '#') {
        bytes.append(link.begin() + static_cast<std::ptrdiff_t>(i), link.begin() + static_cast<std::ptrdiff_t>(i + 3));
      } else {
        bytes += static_cast<char>(b);
      }
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < link.size() && link[i + 1] >= 0xDC00 && link[i + 1] <= 0xDFFF) {
      AppendUtf8(bytes, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (link[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(bytes, c);
    }
  }
  if (!IsUtf8(bytes)) return link;
  u16string out(bytes.size() + 1, u'\0');
  Charset_FromUtf8(node, out.data(), out.size(), bytes.c_str());
  return out.c_str();
}

// "mailto:", "javascript:" and other schemes without "//".
bool HasOpaqueScheme(const u16string& link) {
  const size_t colon = link.find(u':');
  if (colon == u16string::npos || colon == 0) return false;
  if (link.compare(colon, 3, u"://") == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char16_t c = link[i];
    if (!(Wcs_IsAsciiLetter(c) || (i && (Wcs_IsDigit(c) || c == u'+' || c == u'-' || c == u'.')))) return false;
  }
  return true;
}

void Fill(StreamDirEntry* entry, const char16_t* name, char16_t type) {
  Wcs_Copy(entry->Name, MAXPATH, name);
  entry->Text[0] = 0;
  entry->Type = type;
  entry->Size = 0;
  entry->Date = 0;
}

// Whether the link gives an entry (written to entry).
bool LinkEntry(HttpStream* h, const u16string& value, const char16_t* extensions, bool onlyMatching,
               StreamDirEntry* entry) {
  if (value.empty()) return false;
  const u16string link = DecodeLink(h, value);
  if (HasOpaqueScheme(link)) return false;
  std::vector<char16_t> resolved(HTTP_URL_CHARS);
  if (!Http_Resolve(resolved.data(), resolved.size(), link.c_str(), h->Url)) return false;
  const u16string url = resolved.data();
  if (url.size() >= MAXPATH || !Http_SchemeAllowed(h, url.c_str())) return false;
  // The sort links of a server's folder index.
  if (url.compare(0, Wcs_Len(h->Directory) + 4, u16string(h->Directory) + u"/?C=") == 0) return false;
  char16_t name[MAXPATH];
  Url_SplitPath(url.c_str(), nullptr, 0, name, MAXPATH, name, MAXPATH);
  if (link.find(u"://") != u16string::npos && !name[0] && url.back() != u'/') {
    Fill(entry, url.c_str(), EXT_FOLDER);  // another site
    return true;
  }
  if (url.back() == u'/') {
    // A folder, unless it is this one or one above it.
    if (u16string(h->Url).compare(0, url.size(), url) == 0) return false;
    Fill(entry, url.substr(0, url.size() - 1).c_str(), EXT_FOLDER);
    return true;
  }
  if (Url_ExtType(url.c_str(), kPageExtensions)) {
    Fill(entry, url.c_str(), EXT_FOLDER);
    return true;
  }
  const char16_t type = Url_ExtType(url.c_str(), extensions);
  if (!type && onlyMatching) return false;
  Fill(entry, url.c_str(), type);
  return true;
}

bool IsLinkTag(const char16_t* name, bool* embed) {
  *embed = Wcs_AsciiIEqual(name, u"EMBED");
  return *embed || Wcs_AsciiIEqual(name, u"A") || Wcs_AsciiIEqual(name, u"AREA");
}

}  // namespace

void Http_EndListing(HttpStream* h) {
  Text_Open(&h->List, nullptr, nullptr);
  h->ListInTag = h->ListEmbed = 0;
}

ErrorCode Http_OpenDir(Stream* stream, const char16_t* url) {
  HttpStream* h = AsHttp(stream);
  Http_EndListing(h);
  ErrorCode e = Http_OpenUrl(h, url, SFLAG_READ | SFLAG_PAGE);
  if (e == ERR_NONE && !h->HeadersComplete) e = Http_Fill(h, ERR_NONE);
  if (e != ERR_NONE) return e;
  const char16_t* type = Node_GetStringValue(NodeOf(h), STREAM_CONTENT_TYPE);
  if (type && u16string(type).find(u"TEXT/HTML") != u16string::npos) {
    Text_Open(&h->List, stream, Node_Context(NodeOf(h)));
    if (h->Charset[0]) {
      const uint32_t codePage = Charset_CodePage(h->Charset);
      if (codePage) (void)Text_SetCharset(&h->List, Charset_Make(codePage, 0), false);
    }
    text_detail::SkipBlanks(&h->List);
    (void)Text_Fill(&h->List, 16);
    const ByteBuffer& b = h->List.Buffer;
    if (!IsPlaylist(b.Read, static_cast<size_t>(b.Write - b.Read))) return ERR_NONE;
  }
  Http_EndListing(h);
  (void)Http_OpenUrl(h, nullptr, 0);
  return ERR_NOT_DIRECTORY;
}

ErrorCode Http_EnumDir(Stream* stream, const char16_t* extensions, bool onlyMatching, StreamDirEntry* entry) {
  HttpStream* h = AsHttp(stream);
  if (!h->List.Input || !entry) return ERR_END_OF_FILE;
  char16_t name[kTagChars];
  std::vector<char16_t> value(HTTP_URL_CHARS);
  for (;;) {
    if (!h->ListInTag) {
      bool embed;
      if (!Xml_ReadTag(&h->List, name, kTagChars)) break;
      if (!IsLinkTag(name, &embed)) continue;
      h->ListInTag = 1;
      h->ListEmbed = embed ? 1 : 0;
    }
    if (!Xml_ReadAttrName(&h->List, name, kTagChars)) {
      h->ListInTag = 0;
      continue;
    }
    if (!Wcs_AsciiIEqual(name, u"HREF") && !(h->ListEmbed && Wcs_AsciiIEqual(name, u"SRC"))) {
      Xml_SkipAttrValue(&h->List);
      continue;
    }
    if (!Xml_ReadAttrValue(&h->List, value.data(), value.size())) continue;
    if (LinkEntry(h, value.data(), extensions, onlyMatching, entry)) return ERR_NONE;
  }
  const ErrorCode e = h->LastRead;
  if (e != ERR_NONE && e != ERR_END_OF_FILE) return e;
  Http_EndListing(h);
  (void)Http_OpenUrl(h, nullptr, 0);
  return ERR_END_OF_FILE;
}

}  // namespace http_detail
