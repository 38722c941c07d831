// URLs and local paths. Every item, playlist entry, skin file and network
// resource is named by one text: a local path (rooted at '\', no drive
// letter) or a URL made of a scheme, "://" and the rest. '\' and '/' are
// both read as separators; '\' is written inside local paths and '/' inside
// URLs. All functions work in caller buffers with sizes in characters
// (terminator included), never allocate, and always terminate what they
// write. NULL texts read as empty.
#pragma once

#include <cstddef>
#include <cstdint>

// The scheme (the text before the first ':' when "//" follows it, leading
// blanks dropped; "file" when there is none) goes to scheme (may be NULL).
// Answers the rest after "://", or the whole text without a scheme. remote
// (may be NULL) tells whether the scheme is a remote one: schemes beginning
// with file, conf, res, root, mem, pose, vol, slot, simu or local (any case)
// are local, every other one is remote.
const char16_t* Url_Scheme(const char16_t* text, char16_t* scheme, size_t size, bool* remote);

// Splits user information off a remote URL. The host part is the rest up
// to its first '/' or '\'. first receives the URL up to an '@' inside the
// host part, or else up to the end of the host part; second receives the
// scheme, "://" and the host part after that '@' (empty without one). True
// only when an '@' lies in the host part.
bool Url_SplitAtSign(const char16_t* url, char16_t* first, size_t firstSize, char16_t* second, size_t secondSize);

// Scheme; host (up to its ':', empty for a local text); the port after the
// ':' (port left as it is when no number follows); the path from the end of
// the host part ('\' written as '/', "/" when empty). Buffers may be NULL.
void Url_SplitHost(const char16_t* url, char16_t* scheme, size_t schemeSize, char16_t* host, size_t hostSize,
                   int32_t* port, char16_t* path, size_t pathSize);

// Directory, file name and extension; any buffer may be NULL. The name
// follows the last separator after the scheme (an http URL's name is cut at
// its last '#'); without a separator a remote URL is all directory. When
// name and extension are the same buffer it receives the whole name. A
// name ending in '.' has the extension ".".
void Url_SplitPath(const char16_t* text, char16_t* dir, size_t dirSize, char16_t* name, size_t nameSize,
                   char16_t* ext, size_t extSize);

// text made relative to the folder base when it lies inside it (a URL on the
// base's host keeps its path from the '/'); otherwise text as it stands.
void Url_Relative(char16_t* out, size_t size, const char16_t* text, const char16_t* base);

// An absolute text from reference and the base folder, normalised by
// Path_Normalize ("..": see Path_RemoveDots). out may be the base's own
// buffer, never the reference's.
void Url_Combine(char16_t* out, size_t size, const char16_t* reference, const char16_t* base);

// Type letter of the text's extension (the query after '?' ignored) in a
// list of "ext:L" items separated by ';', compared ignoring ASCII case;
// 0 when absent.
char16_t Url_ExtType(const char16_t* text, const char16_t* list);

// URLs (remote schemes): every '\' becomes '/'. Local texts: after the
// scheme's "://" (or from the start) every '/' becomes '\' and a '\' is put
// in front when there is none, the text being cut at size - 1 to make room.
void Path_Normalize(char16_t* text, size_t size);

// After the scheme's "://": doubled '\' are collapsed, then each "\..\"
// (or a final "\..") is removed together with the component before it. A
// ".." with no component before it stays.
void Path_RemoveDots(char16_t* text);

// Replaces the extension of the name part (or adds one): the name is cut
// at its last '.', then '.' and extension are appended. False, the text
// unchanged, when the name part is empty, when a remote URL has no
// separator after its scheme, or when the result would not fit.
bool Path_SetExtension(char16_t* text, size_t size, const char16_t* extension);

// Appends '\' to a local text, '/' to a URL, unless it already ends with a
// separator; an empty text becomes "\".
void Path_AddSeparator(char16_t* text, size_t size);

// Removes one trailing separator; nothing for an empty text or a bare
// scheme and "://".
void Path_TrimSeparator(char16_t* text);

// Cuts the last component off (after removing a trailing separator) into
// name (may be NULL), together with the separators in front of it. False,
// the text unchanged, for an empty text, a root, or a remote URL without a
// separator after its scheme (except for the scheme upnp, whose whole rest
// is the component).
bool Path_SplitLast(char16_t* text, char16_t* name, size_t size);
