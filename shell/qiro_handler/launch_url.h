// Handler_LaunchUrl: a URL to the program registered as its scheme's open
// command (HKCR\<scheme>\shell\open\command), started with the URL as its
// one argument.
#pragma once

#include <cstddef>
#include <string>

#include "base/types.h"
#include "platform/media/decoder_object.h"
#include "shell/host.h"

// The longest scheme, and the longest URL taken (as a parameter in double
// quotes with its terminator it fits 1024 characters): a longer one is
// refused rather than cut, which would open another address.
inline constexpr size_t HANDLER_SCHEME_MAX = 1023;
inline constexpr size_t HANDLER_URL_MAX = 1021;
// The open command is read up to 2048 bytes.
inline constexpr size_t HANDLER_COMMAND_MAX = 1024;

// The ASCII letters at the start of the URL, up to ':' or any other
// character; false when there are none or more than HANDLER_SCHEME_MAX.
bool Handler_Scheme(const char16_t* url, std::u16string* scheme);
// The program of an open command: up to the first blank, tab, CR or LF
// outside double quotes, the quotes dropped.
std::u16string Handler_Program(const std::u16string& command);
// The URL as one parameter: '"' as %22; false when it is longer than
// HANDLER_URL_MAX.
bool Handler_Parameter(const char16_t* url, std::u16string* out);

// Starts the scheme's program with the URL: S_OK when it started; E_FAIL
// for a URL refused above, a scheme without open command, or a start that
// failed.
HResult Handler_LaunchUrl(const char16_t* url, ShellSpawnFn spawn = ShellHost_Spawn);
