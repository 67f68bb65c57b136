// FreeType and fontconfig, opened when a program first shows text, not when
// it starts (see base/shared_library.h).
//
// Linked at build time they are loaded and relocated before main() of every
// game, some 2 ms of start-up, paid also by games that draw no text; with
// fonts that find their face when they first draw (d3dx_font.h), only the
// first text pays.
//
// The headers still come from the FreeType and fontconfig the library was
// built against; the libraries opened are those same major versions (their
// sonames). Where the build could not read the sonames they are linked as
// usual and these tables point at the linked functions.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SYNTHESIS_H
#include <fontconfig/fontconfig.h>

#include <string>

// Every FreeType function the library calls.
#define KX_FREETYPE_FUNCTIONS(X)                                                                      \
  X(FT_Done_Face) X(FT_Done_FreeType) X(FT_Get_Char_Index) X(FT_Get_Sfnt_Table) X(FT_GlyphSlot_Embolden) \
  X(FT_GlyphSlot_Oblique) X(FT_Init_FreeType) X(FT_Load_Char) X(FT_New_Face) X(FT_Render_Glyph)        \
  X(FT_Set_Char_Size)

// Every fontconfig function the library calls.
#define KX_FONTCONFIG_FUNCTIONS(X)                                                                  \
  X(FcCharSetAddChar) X(FcCharSetCreate) X(FcCharSetDestroy) X(FcConfigSubstitute) X(FcDefaultSubstitute) \
  X(FcFontMatch) X(FcInit) X(FcPatternAddBool) X(FcPatternAddCharSet) X(FcPatternAddInteger)            \
  X(FcPatternAddString) X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternGetInteger) X(FcPatternGetString)

struct FreeTypeApi {
#define KX_FONT_MEMBER(name) decltype(&::name) name = nullptr;
  KX_FREETYPE_FUNCTIONS(KX_FONT_MEMBER)
};

struct FontconfigApi {
  KX_FONTCONFIG_FUNCTIONS(KX_FONT_MEMBER)
#undef KX_FONT_MEMBER
};

// The libraries, opened on the first call (thread-safe) and kept open; null
// when they cannot be, with the reason in `error` on every call.
const FreeTypeApi* FreeType(std::string* error = nullptr);
const FontconfigApi* Fontconfig(std::string* error = nullptr);

// The sonames opened (empty when the libraries are linked).
const char* FreeType_Soname();
const char* Fontconfig_Soname();
