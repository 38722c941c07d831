/*
 * Pins down the text functions for URLs and file paths, mostly by tables of inputs with their
 * expected texts. Each table loop names its row through SCOPED_TRACE, calls the function on fixed
 * UTF-16 buffers with their capacity, and compares the results as std::u16string. The splitting
 * and combining functions write to output buffers, while normalizing, trimming, dot removal and
 * escaping change the text in place, so those rows are first copied into a scratch buffer. The
 * tests share no state and can run in any order. The rounding of Value_MulDiv is checked here too.
 */
#include "framework/text/url.h"

#include <gtest/gtest.h>

#include <string>

#include "base/types.h"
#include "framework/runtime/fraction.h"
#include "framework/text/escape.h"

namespace {

using S = std::u16string;

// Makes a row's text printable for SCOPED_TRACE. Each unit from 0x80 up becomes one '?', so the
// result is lossy and fit for messages only, not for comparing.
std::string Narrow(const S& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Puts a text into a MAXPATH buffer for the functions that work in place.
void Load(char16_t* buffer, const S& text) { std::copy(text.c_str(), text.c_str() + text.size() + 1, buffer); }

// Leading blanks are skipped and the scheme keeps its case. A text whose first ':' is not followed
// by "//" counts as "file", and the rest is then the whole text.
TEST(Url, Scheme) {
  struct Case {
    S text, scheme, rest;
    bool remote;
  } cases[] = {
      {u"  rtsp://srv/a", u"rtsp", u"srv/a", true},
      {u"C:\\x", u"file", u"C:\\x", false},
      {u"\\a:b//c", u"file", u"\\a:b//c", false},  // the first ':' decides
      {u"fileserver://x", u"fileserver", u"x", false},
      {u"HTTP://h/p", u"HTTP", u"h/p", true},
      {u"Res://1000", u"Res", u"1000", false},
      {u"", u"file", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    char16_t scheme[16];
    // Starts as the opposite of the expected value, so a call that leaves it unwritten fails the
    // row.
    bool remote = !c.remote;
    const char16_t* rest = Url_Scheme(c.text.c_str(), scheme, 16, &remote);
    EXPECT_EQ(S(scheme), c.scheme);
    EXPECT_EQ(S(rest), c.rest);
    EXPECT_EQ(remote, c.remote);
  }
  // The capacity includes the terminator: 3 units hold "rt" and the zero. The remote pointer may
  // be null.
  char16_t small[3];
  Url_Scheme(u"rtsp://x", small, 3, nullptr);
  EXPECT_EQ(S(small), u"rt");
}

TEST(Url, SplitAtSignAndHost) {
  // The scheme is repeated in both halves and the path is dropped, so the second half is the
  // address without its credentials.
  char16_t first[MAXPATH], second[MAXPATH];
  EXPECT_TRUE(Url_SplitAtSign(u"http://user:pw@host:81/p@q", first, MAXPATH, second, MAXPATH));
  EXPECT_EQ(S(first), u"http://user:pw");
  EXPECT_EQ(S(second), u"http://host:81");
  // An '@' behind the first '/' of the path is no separator: the result is false, the first buffer
  // gets scheme and host, and the second is emptied.
  EXPECT_FALSE(Url_SplitAtSign(u"http://host/path@x", first, MAXPATH, second, MAXPATH));
  EXPECT_EQ(S(first), u"http://host");
  EXPECT_EQ(S(second), u"");

  // Either slash ends the host, and the path comes out with '/' throughout, even for a local file.
  // A missing path becomes "/".
  struct Case {
    S url, scheme, host;
    int32_t port;
    S path;
  } cases[] = {
      {u"rtsp://srv:8080/a\\b", u"rtsp", u"srv", 8080, u"/a/b"},
      {u"rtsp://srv", u"rtsp", u"srv", -1, u"/"},
      {u"rtsp://srv/a\\b", u"rtsp", u"srv", -1, u"/a/b"},
      {u"rtsp://srv\\a/b", u"rtsp", u"srv", -1, u"/a/b"},
      {u"http://srv:/x", u"http", u"srv", -1, u"/x"},
      {u"\\Music\\a.mp3", u"file", u"", -1, u"/Music/a.mp3"},
      {u"file://", u"file", u"", -1, u"/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.url));
    char16_t scheme[16], host[MAXPATH], path[MAXPATH];
    // Preset to the value expected for "no port", so those rows hold whether the function writes
    // -1 or leaves the variable alone.
    int32_t port = -1;
    Url_SplitHost(c.url.c_str(), scheme, 16, host, MAXPATH, &port, path, MAXPATH);
    EXPECT_EQ(S(scheme), c.scheme);
    EXPECT_EQ(S(host), c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(S(path), c.path);
  }
}

TEST(Url, SplitPathAndExtType) {
  // The last dot splits name from extension, so "b.tar.gz" gives "b.tar" and "gz". A bare trailing
  // dot is returned as ".", which tells "b." from a name without extension. The "#frag" is cut for
  // http but kept for rtsp, and a host is not taken for a file name.
  struct Case {
    S text, dir, name, ext;
  } cases[] = {
      {u"http://h/dir/song.mp3#frag", u"http://h/dir", u"song", u"mp3"},
      {u"rtsp://h/dir/song.mp3#frag", u"rtsp://h/dir", u"song", u"mp3#frag"},
      {u"\\a\\b.", u"\\a", u"b", u"."},
      {u"\\a/b.tar.gz", u"\\a", u"b.tar", u"gz"},
      {u"http://host", u"http://host", u"", u""},
      {u"file://x.mp3", u"file://", u"x", u"mp3"},
      {u"x.mp3", u"", u"x", u"mp3"},
      {u"\\a\\noext", u"\\a", u"noext", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    char16_t dir[MAXPATH], name[MAXPATH], ext[MAXPATH];
    Url_SplitPath(c.text.c_str(), dir, MAXPATH, name, MAXPATH, ext, MAXPATH);
    EXPECT_EQ(S(dir), c.dir);
    EXPECT_EQ(S(name), c.name);
    EXPECT_EQ(S(ext), c.ext);
  }
  // Passing one buffer for both name and extension yields them joined with the dot, and a null
  // directory is skipped. Changing the order of writes inside the function could break this.
  char16_t whole[MAXPATH];
  Url_SplitPath(u"\\a\\b.mp3", nullptr, 0, whole, MAXPATH, whole, MAXPATH);
  EXPECT_EQ(S(whole), u"b.mp3");

  // Items pair an extension with a type letter. Case is ignored but the whole extension must
  // match, so "mp" does not find "mp3" and gives 0. For http the query is cut first, so
  // "v.m4v?x=1.jpg" is 'V' and not 'P'.
  const char16_t* list = u"mp3:A;m4v:V;jpeg:P;jpg:P";
  EXPECT_EQ(Url_ExtType(u"\\x\\a.MP3", list), u'A');
  EXPECT_EQ(Url_ExtType(u"http://h/v.m4v?x=1.jpg", list), u'V');
  EXPECT_EQ(Url_ExtType(u"http://h/song.mp3?t=1.5", list), u'A');
  EXPECT_EQ(Url_ExtType(u"\\a.jpeg", list), u'P');
  EXPECT_EQ(Url_ExtType(u"\\x\\Why?.mp3", list), u'A');  // a local name has no query
  EXPECT_EQ(Url_ExtType(u"file://\\x\\a?b.jpg", list), u'P');
  EXPECT_EQ(Url_ExtType(u"\\a.mp", list), 0);
  EXPECT_EQ(Url_ExtType(u"\\a.ogg", list), 0);
  EXPECT_EQ(Url_ExtType(u"\\a", list), 0);
}

TEST(Url, RelativeAndCombine) {
  // The base matches without regard to case, but only up to a separator, so "Musical" is not
  // inside "Music". A URL on the same host but outside the base path keeps its leading '/'.
  struct Rel {
    S text, base, out;
  } rel[] = {
      {u"\\Storage Card\\Music\\x.mp3", u"\\storage card\\music", u"x.mp3"},
      {u"\\Storage Card\\Musical\\x.mp3", u"\\Storage Card\\Music", u"\\Storage Card\\Musical\\x.mp3"},
      {u"http://srv/y.mp3", u"HTTP://SRV/list", u"/y.mp3"},
      {u"http://srv/list/y.mp3", u"http://srv/list", u"y.mp3"},
      {u"http://other/y.mp3", u"http://srv/list", u"http://other/y.mp3"},
      {u"file://\\a\\b\\c.mp3", u"file://\\a\\b", u"c.mp3"},
      {u"\\a\\b", u"", u"\\a\\b"},
  };
  for (const Rel& c : rel) {
    SCOPED_TRACE(Narrow(c.text));
    char16_t out[MAXPATH];
    Url_Relative(out, MAXPATH, c.text.c_str(), c.base.c_str());
    EXPECT_EQ(S(out), c.out);
  }

  // A rooted reference replaces the base's path but keeps its scheme and host; a full URL or a
  // "\\\\" name ignores the base. Separators follow the kind of the result, and ".." is kept, as
  // resolving it is left to Path_RemoveDots.
  struct Comb {
    S reference, base, out;
  } comb[] = {
      {u"x.mp3", u"\\Storage Card\\Music", u"\\Storage Card\\Music\\x.mp3"},
      {u"x.mp3", u"\\Storage Card\\Music\\", u"\\Storage Card\\Music\\x.mp3"},
      {u"/y.mp3", u"rtsp://srv/list", u"rtsp://srv/y.mp3"},
      {u"\\y.mp3", u"rtsp://srv/list", u"rtsp://srv/y.mp3"},
      {u"sub\\y.mp3", u"http://srv/list", u"http://srv/list/sub/y.mp3"},
      {u"http://other/z", u"rtsp://srv/list", u"http://other/z"},
      {u"/abs/y.mp3", u"file://\\base", u"file://\\abs\\y.mp3"},
      {u"\\abs\\y.mp3", u"\\base", u"\\abs\\y.mp3"},
      {u"\\\\unc\\y.mp3", u"http://srv/list", u"\\\\unc\\y.mp3"},
      {u"C:\\y.mp3", u"\\base", u"\\C:\\y.mp3"},
      {u"y.mp3", u"file://", u"file://\\y.mp3"},
      {u"a/b.mp3", u"", u"\\a\\b.mp3"},
      {u"..\\c.mp3", u"\\a\\b", u"\\a\\b\\..\\c.mp3"},
  };
  for (const Comb& c : comb) {
    SCOPED_TRACE(Narrow(c.reference) + " on " + Narrow(c.base));
    char16_t out[MAXPATH];
    Url_Combine(out, MAXPATH, c.reference.c_str(), c.base.c_str());
    EXPECT_EQ(S(out), c.out);
  }
  // Resolving against the buffer that holds the base.
  char16_t url[MAXPATH] = u"http://srv/list";
  Url_Combine(url, MAXPATH, u"/other.mp3", url);
  EXPECT_EQ(S(url), u"http://srv/other.mp3");
  // Here the whole base must survive in the shared buffer, while the case above kept only its
  // scheme and host.
  char16_t folder[MAXPATH] = u"\\a";
  Url_Combine(folder, MAXPATH, u"b.mp3", folder);
  EXPECT_EQ(S(folder), u"\\a\\b.mp3");
}

TEST(Path, NormalizeAndSeparators) {
  struct Case {
    S text, normalized, added, trimmed;
  } cases[] = {
      {u"a/b", u"\\a\\b", u"a/b\\", u"a/b"},
      {u"\\a\\", u"\\a\\", u"\\a\\", u"\\a"},
      {u"http://h\\a\\b/", u"http://h/a/b/", u"http://h\\a\\b/", u"http://h\\a\\b"},
      {u"file:///x/y", u"file://\\x\\y", u"file:///x/y\\", u"file:///x/y"},
      {u"http://", u"http://", u"http://", u"http://"},
      {u"", u"\\", u"\\", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    char16_t t[MAXPATH];
    Load(t, c.text);
    Path_Normalize(t, MAXPATH);
    EXPECT_EQ(S(t), c.normalized);
    Load(t, c.text);
    Path_AddSeparator(t, MAXPATH);
    EXPECT_EQ(S(t), c.added);
    Load(t, c.text);
    Path_TrimSeparator(t);
    EXPECT_EQ(S(t), c.trimmed);
  }
  // The leading '\' costs the last character when the buffer is full.
  char16_t full[5] = u"abcd";
  Path_Normalize(full, 5);
  EXPECT_EQ(S(full), u"\\abc");
}

TEST(Path, RemoveDots) {
  // A run of separators counts as one, so in the second row the two ".." remove b and then a. A
  // ".." with nothing before it to remove stays, and a later ".." does not cancel it. Http texts
  // are left alone.
  struct Case {
    S text, out;
  } cases[] = {
      {u"\\a\\b\\..\\c", u"\\a\\c"},
      {u"\\a\\\\\\b\\..\\..\\c", u"\\c"},
      {u"\\a\\b\\..", u"\\a"},
      {u"\\..\\x", u"\\..\\x"},
      {u"\\a\\..\\..\\b", u"\\..\\b"},
      {u"\\..\\..\\x", u"\\..\\..\\x"},
      {u"\\a\\..b\\c", u"\\a\\..b\\c"},  // a name that starts with two dots
      {u"\\a\\...\\c", u"\\a\\...\\c"},
      {u"file://\\a\\b\\..\\c", u"file://\\a\\c"},
      {u"http://h/a/../b", u"http://h/a/../b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    char16_t t[MAXPATH];
    Load(t, c.text);
    Path_RemoveDots(t);
    EXPECT_EQ(S(t), c.out);
  }
}

TEST(Path, SetExtensionAndSplitLast) {
  // Only a dot in the last name starts an extension, so "\a.b\song" is appended to. Without a name
  // the call fails and the text stays.
  struct Ext {
    S text;
    bool ok;
    S out;
  } ext[] = {
      {u"\\a\\song.mp3", true, u"\\a\\song.m3u"},
      {u"\\a.b\\song", true, u"\\a.b\\song.m3u"},
      {u"\\a\\", false, u"\\a\\"},
      {u"http://host", false, u"http://host"},
      {u"http://host/list", true, u"http://host/list.m3u"},
      {u"file://x", true, u"file://x.m3u"},
  };
  for (const Ext& c : ext) {
    SCOPED_TRACE(Narrow(c.text));
    char16_t t[MAXPATH];
    Load(t, c.text);
    EXPECT_EQ(Path_SetExtension(t, MAXPATH, u"m3u"), c.ok);
    EXPECT_EQ(S(t), c.out);
  }
  // Too little room leaves the old text whole, unlike Url_EscapeSpaces, which cuts.
  char16_t small[8] = u"\\a.mp3";
  EXPECT_FALSE(Path_SetExtension(small, 7, u"flac"));  // "\a.flac" needs 8 units
  EXPECT_EQ(S(small), u"\\a.mp3");

  struct Last {
    // Trailing separators are ignored, and those before the name go with it, so "\a" leaves an
    // empty rest. An http host cannot be split off.
    S text;
    bool ok;
    S rest, name;
  } last[] = {
      {u"\\a\\b", true, u"\\a", u"b"},
      {u"\\a\\\\b\\", true, u"\\a", u"b"},
      {u"\\a", true, u"", u"a"},
      {u"\\", false, u"\\", u""},
      {u"", false, u"", u""},
      {u"http://srv/a/b/", true, u"http://srv/a", u"b"},
      {u"http://srv/", false, u"http://srv/", u""},
      {u"UPnP://device", true, u"UPnP://", u"device"},
      {u"file://x", true, u"file://", u"x"},
  };
  for (const Last& c : last) {
    SCOPED_TRACE(Narrow(c.text));
    char16_t t[MAXPATH], name[MAXPATH] = u"";
    Load(t, c.text);
    EXPECT_EQ(Path_SplitLast(t, name, MAXPATH), c.ok);
    EXPECT_EQ(S(t), c.rest);
    EXPECT_EQ(S(name), c.name);
  }
}

// 7 x 3 / 2 is 10.5 and gives 11, and -10.5 gives -11. A zero divisor gives 0 instead of trapping.
TEST(Value, MulDivRoundsHalfAwayFromZero) {
  EXPECT_EQ(Value_MulDiv(7, 3, 2), 11);
  EXPECT_EQ(Value_MulDiv(-7, 3, 2), -11);
  EXPECT_EQ(Value_MulDiv(7, 3, -2), -11);
  EXPECT_EQ(Value_MulDiv(5, 1, 3), 2);
  EXPECT_EQ(Value_MulDiv(4, 1, 3), 1);
  EXPECT_EQ(Value_MulDiv(123, 456, 0), 0);
  EXPECT_EQ(Value_MulDiv(2000000000, 2000000000, 2000000000), 2000000000);  // 64-bit intermediate
}

TEST(Url, PercentEscapes) {
  // The count is measured in source characters: 5 covers "a%20b", and the undecoded tail moves up
  // behind it. Malformed escapes stay as written, and so does "%00", since a decoded zero would
  // end the text early.
  struct Unescape {
    S text;
    size_t count;
    S out;
  } unescape[] = {
      {u"a%20b", 100, u"a b"},
      {u"%41%4a%zz%4", 100, u"AJ%zz%4"},
      {u"%C3%A9", 100, u"\u00C3\u00A9"},  // one character per byte
      {u"a%20b%20c", 5, u"a b%20c"},     // only the first count characters
      {u"a%2", 2, u"a%2"},
      {u"x%00y", 100, u"x%00y"},
  };
  for (const Unescape& c : unescape) {
    SCOPED_TRACE(Narrow(c.text));
    char16_t t[MAXPATH];
    Load(t, c.text);
    Url_Unescape(t, c.count);
    EXPECT_EQ(S(t), c.out);
  }

  char16_t t[MAXPATH] = u"/a b/c d";
  EXPECT_TRUE(Url_EscapeSpaces(t, MAXPATH));
  EXPECT_EQ(S(t), u"/a%20b/c%20d");
  char16_t tight[10] = u"a b cdef";
  EXPECT_FALSE(Url_EscapeSpaces(tight, 10));  // cut to fit 9 characters
  EXPECT_EQ(S(tight), u"a%20b%20c");
  // The full result would be "ab%20%20c"; the 5 characters that fit end exactly behind the first
  // escape.
  char16_t end[6] = u"ab  c";
  EXPECT_FALSE(Url_EscapeSpaces(end, 6));
  EXPECT_EQ(S(end), u"ab%20");
}

}  // namespace
