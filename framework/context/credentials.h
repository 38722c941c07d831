// Credentials given in URLs ("scheme://user:password@host/..."): kept in
// memory for the session only, never in a URL that is stored, shown or
// reported. Whatever takes URLs in from the user or from files (the play
// list, the media library) stores them without their user information
// (Url_TakeCredentials), and the network streams ask for the credentials of
// the URL they open (Url_FindCredentials). The last credentials given for a
// URL are the ones kept. The store belongs to the Context and is cleared
// when the Context goes.
#pragma once

#include <cstddef>

struct Platform;

// The user information of url: where "user[:password]@" lies after
// "scheme://", up to the last '@' before the first '/', '\', '?' or '#',
// in URLs of the schemes that carry it (http, https, mms, rtsp, ftp; in
// udp and rtp URLs an '@' parts the remote address from the local one).
// False (begin and end untouched) when the URL has none.
bool Url_FindUserInfo(const char16_t* url, size_t* begin, size_t* end);

// url without its user information into out (count characters, cut to fit
// like Wcs_Copy); when it had some, "user[:password]" (as written, escapes
// kept) is remembered for the URL written to out. anyNode gives the
// Context (NULL: nothing is remembered).
void Url_TakeCredentials(const void* anyNode, const char16_t* url, char16_t* out, size_t count);

// The user information remembered for url (a URL without any) into out;
// false (out emptied) when none is remembered.
bool Url_FindCredentials(const void* anyNode, const char16_t* url, char16_t* out, size_t count);

// Makes the program's store (Context_Create) and clears and frees it
// (Context_Destroy, once no node is left to use it).
void Credentials_Init(Platform* platform);
void Credentials_Done(Platform* platform);
