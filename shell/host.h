// What the shell libraries take from the host beside the platform layer:
// the path of their own file, and the start of a program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/types.h"

// The path, in the program's form, of the loaded file that holds address
// (a library's own function); ERR_FILE_NOT_FOUND when the host cannot
// tell, ERR_BUFFER_FULL when it does not fit size characters.
ErrorCode ShellHost_ModulePath(const void* address, char16_t* out, size_t size);

// Starts a program (a host path) with its arguments, each one argv
// element as it stands: no command interpreter sees them.
using ShellSpawnFn = ErrorCode (*)(const std::string& program, const std::vector<std::string>& arguments);
// The host's start: the program runs on its own (the caller has no child
// to reap); ERR_NOT_SUPPORTED when it could not be started.
ErrorCode ShellHost_Spawn(const std::string& program, const std::vector<std::string>& arguments);

// UTF-16 text to UTF-8 (lone surrogates as U+FFFD); the program's form of
// a path to a host path (false when it does not map).
std::string ShellHost_Utf8(const std::u16string& text);
bool ShellHost_PathToHost(const std::u16string& path, std::string* out);
