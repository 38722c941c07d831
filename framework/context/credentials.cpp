#include "framework/context/credentials.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "framework/context/platform.h"
#include "framework/text/wcs.h"

struct CredentialStore {
  std::mutex Lock;
  std::map<std::u16string, std::u16string> ByUrl;  // URL without user information -> "user:password"
};

namespace {

void Wipe(std::u16string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

CredentialStore* StoreOf(const void* anyNode) {
  Platform* p = anyNode ? Platform_Of(anyNode) : nullptr;
  return p ? p->Credentials : nullptr;
}

}  // namespace

bool Url_FindUserInfo(const char16_t* url, size_t* begin, size_t* end) {
  if (!url) return false;
  const std::u16string_view text(url);
  const size_t scheme = text.find(u"://");
  if (scheme == std::u16string_view::npos || scheme == 0) return false;
  // Only these schemes carry user information; in others (udp, rtp) an '@'
  // parts the remote address from the local one.
  bool named = false;
  for (const std::u16string_view known : {u"http", u"https", u"mms", u"rtsp", u"ftp"})
    named = named || (scheme == known.size() && Wcs_AsciiICompareN(url, known.data(), known.size()) == 0);
  if (!named) return false;
  const size_t authority = scheme + 3;
  size_t stop = text.find_first_of(u"/\\?#", authority);
  if (stop == std::u16string_view::npos) stop = text.size();
  size_t at = text.substr(0, stop).rfind(u'@');
  if (at == std::u16string_view::npos || at < authority) {
    // A password typed with a '?' or '#' left unencoded ("user:pa#ss@host"):
    // the '@' before the path still ends the user information when a ':'
    // comes before that character and what follows the ':' up to it is not
    // a port ("host:8080?q=a@b" stays a query).
    const size_t path = std::min(text.find_first_of(u"/\\", authority), text.size());
    at = text.substr(0, path).rfind(u'@');
    if (at == std::u16string_view::npos || at < stop) return false;
    const size_t colon = text.substr(0, stop).find(u':', authority);
    if (colon == std::u16string_view::npos) return false;
    const std::u16string_view port = text.substr(colon + 1, stop - colon - 1);
    if (port.find_first_not_of(u"0123456789") == std::u16string_view::npos) return false;
  }
  *begin = authority;
  *end = at + 1;
  return true;
}

void Url_TakeCredentials(const void* anyNode, const char16_t* url, char16_t* out, size_t count) {
  if (!out || !count) return;
  size_t begin, end;
  if (!Url_FindUserInfo(url, &begin, &end)) {
    Wcs_Copy(out, count, url ? url : u"");
    return;
  }
  std::u16string clean(url);
  std::u16string info = clean.substr(begin, end - 1 - begin);
  clean.erase(begin, end - begin);
  Wcs_Copy(out, count, clean.c_str());
  if (CredentialStore* store = StoreOf(anyNode)) {
    std::lock_guard<std::mutex> lock(store->Lock);
    std::u16string& kept = store->ByUrl[out];
    Wipe(kept);
    kept = info;
  }
  Wipe(info);
}

bool Url_FindCredentials(const void* anyNode, const char16_t* url, char16_t* out, size_t count) {
  if (out && count) out[0] = 0;
  CredentialStore* store = StoreOf(anyNode);
  if (!store || !url || !out || !count) return false;
  std::lock_guard<std::mutex> lock(store->Lock);
  const auto it = store->ByUrl.find(url);
  if (it == store->ByUrl.end() || it->second.size() >= count) return false;
  Wcs_Copy(out, count, it->second.c_str());
  return true;
}

void Credentials_Init(Platform* p) { p->Credentials = new (std::nothrow) CredentialStore; }

void Credentials_Done(Platform* p) {
  if (!p->Credentials) return;
  for (auto& [url, info] : p->Credentials->ByUrl) Wipe(info);
  delete p->Credentials;
  p->Credentials = nullptr;
}
