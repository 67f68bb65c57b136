// Every file the library opens goes through one resolver, so games made on
// Windows find their files on Linux:
//  - '\' becomes '/';
//  - a name that is not valid UTF-8 is taken as CP932 (Shift-JIS) and converted;
//  - when the exact name does not exist, each component is matched ignoring case.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The path to open for `name` (relative names stay relative to the current
// directory). When nothing matches, the converted name is returned as is.
std::string Path_Resolve(std::string_view name);
// fopen through the resolver. Names for writing are resolved too, so an
// existing file of another case is replaced rather than duplicated.
FILE* File_OpenResolved(std::string_view name, const char* mode);
// Reads a whole file through the resolver; false when it cannot be read.
bool File_ReadAll(std::string_view name, std::vector<uint8_t>& out);
// Writes a whole file through a temporary file beside the target and a
// rename, so a failed save never destroys the file that was there.
bool File_WriteAtomic(std::string_view name, const void* data, size_t size);
// CP932 bytes to UTF-8 (invalid bytes become U+FFFD); UTF-8 is returned unchanged.
std::string Text_ToUtf8(std::string_view bytes);
bool Text_IsUtf8(std::string_view bytes);
// Cuts UTF-8 text to at most maxBytes bytes without splitting a character.
std::string Text_CutUtf8(std::string_view text, size_t maxBytes);
