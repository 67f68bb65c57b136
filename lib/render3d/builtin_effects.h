// The library's own effects (Data/System/HLSL/*.fx as they were when the
// library was built, in our GLSL effect format), built into the library:
// they are used whenever a game's System/HLSL file of the same name is
// missing, is compiled bytecode, or does not compile.
#pragma once

#include <string_view>

// The text of the built-in effect `name` ("HLSL_3D", "Bone"...); empty when
// the library has none of that name.
std::string_view BuiltinEffect(const char* name);
