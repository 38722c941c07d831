// The user information of URLs: taken out of the URLs that are kept and
// given back, for the session only, to the URL without it.
#include "framework/context/credentials.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/context/platform.h"

namespace {

TEST(Credentials, TakenFromTheUrlAndGivenBackForTheUrlWithoutThem) {
  Context* context = Context_Create(nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  const struct {
    const char16_t* Url;
    const char16_t* Kept;  // the URL that stays
    const char16_t* Info;  // what is remembered for it, NULL nothing
  } cases[] = {
      {u"http://carol:Secret@host:8080/a.mp3?x=1", u"http://host:8080/a.mp3?x=1", u"carol:Secret"},
      {u"https://p%40ss:w@rd@host/", u"https://host/", u"p%40ss:w@rd"},  // up to the last '@' of the host part
      {u"mms://user@media.example/live", u"mms://media.example/live", u"user"},
      {u"rtsp://u:p@cam.example/s", u"rtsp://cam.example/s", u"u:p"},
      {u"http://host/path@x?u=a@b", u"http://host/path@x?u=a@b", nullptr},
      // A password with '#' or '?' typed as it is; a query after a host or a
      // port stays a query.
      {u"http://carol:pa#ss@host/a.mp3", u"http://host/a.mp3", u"carol:pa#ss"},
      {u"http://carol:p?w@host:8080/a.mp3", u"http://host:8080/a.mp3", u"carol:p?w"},
      {u"http://host:8080?q=a@b", u"http://host:8080?q=a@b", nullptr},
      {u"http://host?q=a@b", u"http://host?q=a@b", nullptr},
      // In these an '@' parts the remote address from the local one.
      {u"rtp://@127.0.0.1:5004", u"rtp://@127.0.0.1:5004", nullptr},
      {u"udp://239.255.0.1:5004@0.0.0.0:5004", u"udp://239.255.0.1:5004@0.0.0.0:5004", nullptr},
      {u"\\Music\\a@b.mp3", u"\\Music\\a@b.mp3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Url, c.Url + std::char_traits<char16_t>::length(c.Url)));
    char16_t kept[MAXPATH];
    Url_TakeCredentials(context, c.Url, kept, MAXPATH);
    EXPECT_EQ(std::u16string(kept), c.Kept);
    char16_t info[MAXPATH];
    EXPECT_EQ(Url_FindCredentials(context, kept, info, MAXPATH), c.Info != nullptr);
    EXPECT_EQ(std::u16string(info), c.Info ? c.Info : u"");
  }
  // The last ones given for a URL count; another Context knows none.
  char16_t kept[MAXPATH], info[MAXPATH];
  Url_TakeCredentials(context, u"http://dave:New@host:8080/a.mp3?x=1", kept, MAXPATH);
  ASSERT_TRUE(Url_FindCredentials(context, u"http://host:8080/a.mp3?x=1", info, MAXPATH));
  EXPECT_EQ(std::u16string(info), u"dave:New");
  Context* other = Context_Create(nullptr, nullptr);
  EXPECT_FALSE(Url_FindCredentials(other, u"http://host:8080/a.mp3?x=1", info, MAXPATH));
  Context_Destroy(other);
  Context_Destroy(context);
}

}  // namespace
