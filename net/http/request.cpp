// The request of the HTTP streams: URL parameters for server-side seeking,
// credentials taken out of the URL, the escaped target, the header lines,
// and Basic and Digest authorization.
#include <string.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/context/credentials.h"
#include "framework/context/platform.h"
#include "framework/device/device.h"
#include "framework/object/context_charset.h"
#include "framework/object/value_text.h"
#include "framework/text/base64.h"
#include "framework/text/escape.h"
#include "framework/text/format.h"
#include "framework/text/url.h"
#include "framework/text/wcs.h"
#include "net/http/internal.h"
#include "net/sockets/network_settings.h"
#include "platform/crypto/md5.h"

namespace http_detail {
namespace {

using std::u16string;

// The first bytes of a FLV reply that a "&start=" request repeats.
constexpr filepos_t kFlvHeaderBytes = 13;
constexpr int32_t kHttpPort = 80;
constexpr int32_t kHttpsPort = 443;

bool Contains(const u16string& text, const char16_t* what) { return text.find(what) != u16string::npos; }

bool StartsWithI(const char16_t* text, const char16_t* prefix) {
  const size_t n = Wcs_Len(prefix);
  return Wcs_Len(text) >= n && Wcs_AsciiICompareN(text, prefix, n) == 0;
}

// Removes the first parameter that starts with name ("&begin="), up to the
// next '&' or the end.
void RemoveParam(u16string& url, const char16_t* name) {
  const size_t at = url.find(name);
  if (at == u16string::npos) return;
  const size_t end = url.find(u'&', at + 1);
  url.erase(at, end == u16string::npos ? u16string::npos : end - at);
}

int32_t DefaultPort(const u16string& scheme) {
  return Wcs_AsciiIEqual(scheme.c_str(), u"https") ? kHttpsPort : kHttpPort;
}

u16string SchemeOf(const char16_t* url) {
  char16_t scheme[16];
  Url_Scheme(url, scheme, CountOf(scheme), nullptr);
  return scheme;
}

// Where the authority (user information, host and port) of a URL lies.
struct Authority {
  size_t Begin;  // after "://"
  size_t End;    // at the first '/', '\', '?' or '#' after it, or the end
};

Authority AuthorityOf(const u16string& url) {
  const size_t scheme = url.find(u"://");
  Authority a{scheme == u16string::npos ? 0 : scheme + 3, 0};
  a.End = url.find_first_of(u"/\\?#", a.Begin);
  if (a.End == u16string::npos) a.End = url.size();
  return a;
}

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7f; }

// Percent-escapes control bytes, spaces, 0x7F, double quotes (the target
// is quoted in Digest lines) and every byte of a character beyond ASCII
// (written in UTF-8) in a request target.
u16string EscapeTarget(const Node* node, const u16string& target) {
  std::string bytes(target.size() * 3 + 1, '\0');
  Charset_ToUtf8(node, bytes.data(), bytes.size(), target.c_str());
  bytes.resize(std::strlen(bytes.c_str()));
  static const char16_t kHex[] = u"0123456789ABCDEF";
  u16string out;
  for (const unsigned char b : bytes) {
    if (b <= 0x20 || b >= 0x7f || b == '"') {
      out += u'%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += static_cast<char16_t>(b);
    }
  }
  return out;
}

// A text in the system code page, however long.
std::string ToSystem(const void* node, const char16_t* text) {
  std::string bytes(Wcs_Len(text) * 3 + 1, '\0');
  Charset_ToSystem(node, bytes.data(), bytes.size(), text);
  bytes.resize(std::strlen(bytes.c_str()));
  return bytes;
}

void Md5Hex(const std::string& text, char out[PLAT_MD5_HEX_CHARS + 1]) {
  PlatMd5Hex(text.data(), text.size(), out);
}

// A text between double quotes inside a header: quotes and backslashes
// escaped.
u16string Quoted(const u16string& text) {
  u16string out;
  for (const char16_t c : text) {
    if (c == u'"' || c == u'\\') out += u'\\';
    out += c;
  }
  return out;
}

// The name=value pairs of a Digest challenge (values quoted or not).
struct DigestChallenge {
  u16string Realm, Nonce, Opaque, Algorithm, Qop;
  bool HasAlgorithm = false, HasQop = false;
};

DigestChallenge ParseDigest(const char16_t* text) {
  DigestChallenge c;
  const u16string s = text;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u',')) ++i;
    const size_t nameBegin = i;
    while (i < s.size() && s[i] != u'=' && s[i] != u' ' && s[i] != u',') ++i;
    if (i >= s.size() || s[i] != u'=' || i == nameBegin) break;
    const u16string name = s.substr(nameBegin, i - nameBegin);
    ++i;
    u16string value;
    if (i < s.size() && s[i] == u'"') {
      for (++i; i < s.size() && s[i] != u'"'; ++i) {
        if (s[i] == u'\\' && i + 1 < s.size()) ++i;
        value += s[i];
      }
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && s[i] != u',' && s[i] != u' ' && s[i] != u'\t') value += s[i++];
    }
    if (Wcs_AsciiIEqual(name.c_str(), u"realm")) {
      c.Realm = value;
    } else if (Wcs_AsciiIEqual(name.c_str(), u"nonce")) {
      c.Nonce = value;
    } else if (Wcs_AsciiIEqual(name.c_str(), u"opaque")) {
      c.Opaque = value;
    } else if (Wcs_AsciiIEqual(name.c_str(), u"algorithm")) {
      c.Algorithm = value;
      c.HasAlgorithm = true;
    } else if (Wcs_AsciiIEqual(name.c_str(), u"qop")) {
      c.Qop = value;
      c.HasQop = true;
    }
  }
  return c;
}

// The authorization line for the stored challenge, or nothing.
u16string Authorization(HttpStream* h, const u16string& target) {
  Node* node = NodeOf(h);
  const char16_t* challenge = Node_GetStringValue(node, STREAM_AUTH_CHALLENGE);
  if (!challenge || !h->User[0]) return u"";
  if (StartsWithI(challenge, u"Basic") && (challenge[5] == 0 || challenge[5] == u' ')) {
    u16string pair = u16string(h->User) + u':' + h->Password;
    const std::string bytes = ToSystem(node, pair.c_str());
    std::fill(pair.begin(), pair.end(), u'\0');
    u16string encoded(bytes.size() / 3 * 4 + 8, u'\0');
    (void)Base64_Encode(encoded.data(), encoded.size(), bytes.data(), bytes.size());
    u16string line = u"Authorization: Basic " + u16string(encoded.c_str()) + u"\r\n";
    std::fill(encoded.begin(), encoded.end(), u'\0');
    return line;
  }
  if (!StartsWithI(challenge, u"Digest ")) return u"";
  const DigestChallenge c = ParseDigest(challenge + 7);
  if (c.HasAlgorithm && !Wcs_AsciiIEqual(c.Algorithm.c_str(), u"MD5")) return u"";  // MD5-sess and others
  bool useQop = false;
  if (c.HasQop) {
    // "auth" as a word of the list ("auth-int" alone cannot be answered).
    for (size_t at = c.Qop.find(u"auth"); at != u16string::npos; at = c.Qop.find(u"auth", at + 1)) {
      const char16_t after = at + 4 < c.Qop.size() ? c.Qop[at + 4] : 0;
      if (after == 0 || after == u' ' || after == u',') useQop = true;
    }
    if (c.Qop.find(u"auth") == u16string::npos) return u"";
  }
  if (c.Nonce.empty() || c.Realm.empty()) return u"";
  char16_t cnonce[16];
  Fmt_Print(cnonce, CountOf(cnonce), u"%08X", Platform_Random());
  Node_SetValue(node, STREAM_AUTH_CNONCE, TYPE_STRING, cnonce);
  char response[33];
  Http_DigestResponse(ToSystem(node, h->User).c_str(), ToSystem(node, c.Realm.c_str()).c_str(),
                      ToSystem(node, h->Password).c_str(), ToSystem(node, c.Nonce.c_str()).c_str(),
                      ToSystem(node, cnonce).c_str(), ToSystem(node, target.c_str()).c_str(), useQop, response);
  u16string line = u"Authorization: Digest username=\"" + Quoted(h->User) + u"\", realm=\"" + Quoted(c.Realm) +
                   u"\", nonce=\"" + Quoted(c.Nonce) + u"\", uri=\"" + target + u"\", algorithm=MD5, response=\"" +
                   u16string(response, response + 32) + u"\"";
  if (!c.Opaque.empty()) line += u", opaque=\"" + Quoted(c.Opaque) + u"\"";
  if (useQop) line += u", qop=auth, nc=00000001, cnonce=\"" + u16string(cnonce) + u"\"";
  return line + u"\r\n";
}

// A line from a caller's parameter: printable ASCII only, else not sent.
bool IsPrintable(const char16_t* text) {
  for (; *text; ++text)
    if (*text < 0x20 || *text > 0x7e) return false;
  return true;
}

// The agent line: the caller's, else the network settings' (the Windows
// Media one where the settings ask for it).
u16string AgentLine(HttpStream* h) {
  const char16_t* own = Node_GetStringValue(NodeOf(h), STREAM_USER_AGENT);
  if (own && *own && IsPrintable(own)) return u"User-Agent: " + u16string(own) + u"\r\n";
  char16_t line[MAXPATH] = {};
  Node* settings = Node_FindSingleton(h, NETW_CLASS);
  if (!settings) {
    Net_DefaultUserAgent(h, line, MAXPATH);
    return line;
  }
  const int32_t spoof = Node_GetInt(settings, NETW_AGENT_SPOOF);
  const bool windowsMedia =
      spoof == 2 || (spoof == 1 && (Wcs_Len(h->Url) && (u16string(h->Url).find(u"asx") != u16string::npos ||
                                                        u16string(h->Url).find(u"asf") != u16string::npos ||
                                                        u16string(h->Url).find(u"wmv") != u16string::npos)));
  (void)Node_GetString(settings, windowsMedia ? NETW_WMV_USER_AGENT : NETW_USER_AGENT, line, MAXPATH);
  return line;
}

// The first two letters of the program's language, in lower case.
u16string LanguageCode(HttpStream* h) {
  FourCC lang = 0;
  Node* root = &Node_Context(NodeOf(h))->Base.Base;
  if (Node_Get(root, PLATFORM_LANG, &lang, sizeof(lang)) != ERR_NONE || !lang) {
    const DeviceFacts* facts = Device_Of(h);
    lang = facts ? facts->Lang : 0;
  }
  char16_t text[8] = {};
  Str_FromFourCCLower(text, CountOf(text), lang);
  text[2] = 0;
  return text[0] ? text : u"en";
}

// Takes user information out of the URL into the private credentials; a
// URL without any takes, on its first request, what the program keeps for
// it (credentials.h).
ErrorCode TakeCredentials(HttpStream* h, u16string& url) {
  size_t begin, end;
  u16string info;
  if (Url_FindUserInfo(url.c_str(), &begin, &end)) {
    info = url.substr(begin, end - 1 - begin);
    url.erase(begin, end - begin);
  } else {
    char16_t kept[2 * MAXPATH];
    if ((h->OpenFlags & SFLAG_REOPEN) || !Url_FindCredentials(h, url.c_str(), kept, CountOf(kept)))
      return ERR_NONE;
    info = kept;
    explicit_bzero(kept, sizeof(kept));
  }
  const size_t colon = info.find(u':');
  u16string user = info.substr(0, colon);
  u16string password = colon == u16string::npos ? u16string() : info.substr(colon + 1);
  std::fill(info.begin(), info.end(), u'\0');
  Url_Unescape(user.data(), user.size());
  Url_Unescape(password.data(), password.size());
  user.resize(Wcs_Len(user.c_str()));
  password.resize(Wcs_Len(password.c_str()));
  const bool fits = Wcs_Len(user.c_str()) < MAXPATH && Wcs_Len(password.c_str()) < MAXPATH;
  const bool clean = std::none_of(user.begin(), user.end(), IsControl) &&
                     std::none_of(password.begin(), password.end(), IsControl);
  if (fits && clean) {
    Wcs_Copy(h->User, MAXPATH, user.c_str());
    Wcs_Copy(h->Password, MAXPATH, password.c_str());
  }
  std::fill(user.begin(), user.end(), u'\0');
  std::fill(password.begin(), password.end(), u'\0');
  return fits && clean ? ERR_NONE : ERR_OPEN_URL;
}

// RFC 3986's removal of "." and ".." segments from a path.
u16string RemoveDotSegments(u16string in) {
  u16string out;
  while (!in.empty()) {
    if (in.compare(0, 3, u"../") == 0) {
      in.erase(0, 3);
    } else if (in.compare(0, 2, u"./") == 0) {
      in.erase(0, 2);
    } else if (in.compare(0, 3, u"/./") == 0) {
      in.erase(0, 2);
    } else if (in == u"/.") {
      in = u"/";
    } else if (in.compare(0, 4, u"/../") == 0 || in == u"/..") {
      in = in.size() == 3 ? u16string(u"/") : in.substr(3);
      const size_t cut = out.rfind(u'/');
      out.erase(cut == u16string::npos ? 0 : cut);
    } else if (in == u"." || in == u"..") {
      in.clear();
    } else {
      const size_t next = in.find(u'/', 1);
      out += in.substr(0, next);
      in.erase(0, next == u16string::npos ? in.size() : next);
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

u16string Http_Decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return u16string(digits.begin(), digits.end());
}

void Http_ForgetCredentials(HttpStream* h) {
  explicit_bzero(h->User, sizeof(h->User));
  explicit_bzero(h->Password, sizeof(h->Password));
}

u16string Http_Origin(const char16_t* url) {
  char16_t host[MAXPATH];
  const u16string scheme = SchemeOf(url);
  int32_t port = DefaultPort(scheme);
  Url_SplitHost(url, nullptr, 0, host, MAXPATH, &port, nullptr, 0);
  // The host part may still hold user information.
  u16string name = host;
  const size_t at = name.rfind(u'@');
  if (at != u16string::npos) name.erase(0, at + 1);
  u16string origin = scheme + u"://" + name + u':' + Http_Decimal(port);
  Wcs_Lower(origin.data());
  return origin;
}

bool Http_SchemeAllowed(HttpStream* h, const char16_t* url) {
  if (!url || u16string(url).find(u"://") == u16string::npos) return false;
  const u16string scheme = SchemeOf(url);
  return Wcs_AsciiIEqual(scheme.c_str(), u"http") || Wcs_AsciiIEqual(scheme.c_str(), u"https") ||
         (Wcs_AsciiIEqual(scheme.c_str(), u"mms") && Node_IsA(NodeOf(h), MMSH_CLASS));
}

bool Http_Resolve(char16_t* out, size_t size, const char16_t* ref, const char16_t* base) {
  const u16string r = ref ? ref : u"";
  const u16string b = base ? base : u"";
  u16string result;
  const size_t refColon = r.find(u"://");
  const size_t refStop = r.find_first_of(u"/?#");
  const Authority ba = AuthorityOf(b);
  if (refColon != u16string::npos && (refStop == u16string::npos || refStop > refColon)) {
    result = r;
  } else if (r.compare(0, 2, u"//") == 0) {
    result = SchemeOf(b.c_str()) + u':' + r;
  } else if (!r.empty() && r[0] == u'/') {
    result = b.substr(0, ba.End) + r;
  } else {
    // The base without its query and fragment.
    u16string page = b.substr(0, std::min(b.find_first_of(u"?#", ba.End), b.size()));
    if (r.empty() || r[0] == u'#') {
      result = page + r;
    } else if (r[0] == u'?') {
      result = page + r;
    } else {
      const size_t slash = page.rfind(u'/');
      result = (slash == u16string::npos || slash < ba.End ? page + u'/' : page.substr(0, slash + 1)) + r;
    }
  }
  // Dots only leave the path part.
  const Authority ra = AuthorityOf(result);
  const size_t pathEnd = std::min(result.find_first_of(u"?#", ra.End), result.size());
  if (pathEnd > ra.End)
    result = result.substr(0, ra.End) + RemoveDotSegments(result.substr(ra.End, pathEnd - ra.End)) +
             result.substr(pathEnd);
  if (result.size() + 1 > size) return false;
  Wcs_Copy(out, size, result.c_str());
  return true;
}

ErrorCode Http_BuildRequest(HttpStream* h) {
  Node* node = NodeOf(h);
  h->UrlSeek = 0;
  h->SentAuthorization = 0;
  const char16_t* pragma = Node_GetStringValue(node, STREAM_PRAGMA_SET);
  u16string extra = pragma ? pragma : u"";
  u16string url = h->Url;

  // Server-side seeking through URL parameters.
  if (Contains(extra, HTTP_PRAGMA_SEEK_BEGIN)) {
    RemoveParam(url, u"&begin=");
    RemoveParam(url, u"&len=");
    if (h->SeekTime < 0) h->SeekTime = 0;
    url += u"&begin=" + Http_Decimal(static_cast<int64_t>(h->SeekTime) * 1000 / TICKSPERSEC);
    h->UrlSeek = h->RangesKnown = h->Seekable = 1;
    extra.clear();
  }
  if (Contains(extra, HTTP_PRAGMA_SEEK_START)) {
    RemoveParam(url, u"&start=");
    if (h->Position > 0) {
      url += u"&start=" + Http_Decimal(h->Position);
      h->Position -= kFlvHeaderBytes;
      h->Skip += kFlvHeaderBytes;
    }
    h->UrlSeek = h->RangesKnown = h->Seekable = 1;
    extra.clear();
  }
  // The user information leaves the URL even when it cannot be used, so
  // that no report shows it.
  const ErrorCode credentials = TakeCredentials(h, url);
  if (url.size() >= HTTP_URL_CHARS) return ERR_OPEN_URL;
  Wcs_Copy(h->Url, HTTP_URL_CHARS, url.c_str());
  if (credentials != ERR_NONE) return credentials;
  Node_SetValue(node, STREAM_FULL_URL, TYPE_STRING, h->Url);

  const u16string scheme = SchemeOf(h->Url);
  char16_t host[MAXPATH], path[HTTP_URL_CHARS];
  int32_t port = DefaultPort(scheme);
  Url_SplitHost(h->Url, nullptr, 0, host, MAXPATH, &port, path, HTTP_URL_CHARS);
  for (const char16_t* c = host; *c; ++c)
    if (*c <= 0x20 || *c == 0x7f) return ERR_OPEN_URL;
  u16string target;
  if (h->ViaProxy) {
    // A proxy is asked for the whole URL; MMS travels as HTTP.
    target = h->Url;
    if (Wcs_AsciiIEqual(scheme.c_str(), u"mms")) target.replace(0, scheme.size(), u"http");
  } else {
    target = path;
  }
  target = EscapeTarget(node, target);

  u16string request = u"GET " + target + u" HTTP/1.1\r\nHost: " + host;
  if (port != DefaultPort(scheme)) request += u':' + Http_Decimal(port);
  request += u"\r\n";
  if (!h->UrlSeek && h->Position > 0 && (!h->RangesKnown || h->Seekable))
    request += u"Range: bytes=" + Http_Decimal(h->Position) + u"-\r\n";
  if (!(h->OpenFlags & SFLAG_PAGE)) request += extra;
  const u16string authorization = Authorization(h, target);
  h->SentAuthorization = authorization.empty() ? 0 : 1;
  request += authorization;
  const char16_t* cacheControl = Node_GetStringValue(node, STREAM_CACHE_CONTROL);
  if (cacheControl && *cacheControl && IsPrintable(cacheControl))
    request += u"Cache-Control: " + u16string(cacheControl) + u"\r\n";
  request += AgentLine(h);
  request += h->Identity ? u"Accept-Encoding: identity\r\n" : u"Accept-Encoding: gzip,deflate\r\n";
  request += u"Accept-Language: " + LanguageCode(h) + u", en;q=0.9\r\n";
  request += u"Connection: close\r\n\r\n";

  std::string bytes = ToSystem(node, request.c_str());
  std::fill(request.begin(), request.end(), u'\0');
  const bool fits = bytes.size() <= HTTP_REQUEST_LIMIT;
  Buffer_Clear(&h->Request);
  const bool stored = fits && Buffer_Write(&h->Request, bytes.data(), bytes.size(), bytes.size());
  explicit_bzero(bytes.data(), bytes.size());
  if (!fits) return ERR_OPEN_URL;
  return stored ? ERR_NONE : ERR_OUT_OF_MEMORY;
}

}  // namespace http_detail

void Http_DigestResponse(const char* user, const char* realm, const char* password, const char* nonce,
                         const char* cnonce, const char* uri, bool useQop, char out[33]) {
  char ha1[33], ha2[33];
  std::string a1 = std::string(user) + ':' + realm + ':' + password;
  http_detail::Md5Hex(a1, ha1);
  explicit_bzero(a1.data(), a1.size());
  http_detail::Md5Hex(std::string("GET:") + uri, ha2);
  const std::string text = useQop ? std::string(ha1) + ':' + nonce + ":00000001:" + cnonce + ":auth:" + ha2
                                  : std::string(ha1) + ':' + nonce + ':' + ha2;
  http_detail::Md5Hex(text, out);
}
