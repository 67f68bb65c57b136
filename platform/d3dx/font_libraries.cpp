// FreeType and fontconfig opened on first use (see font_libraries.h).
#include "d3dx/font_libraries.h"

#include "shared_library.h"

#if defined(KX_FREETYPE_SONAME) && defined(KX_FONTCONFIG_SONAME)

namespace {

// Each table's look-ups, a type of its own each (see SharedLibrary_Table).
struct FreeTypeLookups {
  // `find` gets each listed function's name as a string together with the member it should fill.
  template <class Find>
  void operator()(FreeTypeApi& a, Find find) const {
// This macro is defined here and used again in FontconfigLookups, where it is undefined, so that
// struct has to stay after this one.
#define KX_FONT_FIND(name) find(#name, a.name);
    KX_FREETYPE_FUNCTIONS(KX_FONT_FIND)
  }
};

struct FontconfigLookups {
  template <class Find>
  void operator()(FontconfigApi& a, Find find) const {
    KX_FONTCONFIG_FUNCTIONS(KX_FONT_FIND)
#undef KX_FONT_FIND
  }
};

}  // namespace

// Both soname macros must be defined for this branch, and they are returned as they stand.
const char* FreeType_Soname() { return KX_FREETYPE_SONAME; }
const char* Fontconfig_Soname() { return KX_FONTCONFIG_SONAME; }

const FreeTypeApi* FreeType(std::string* error) {
  return SharedLibrary_Table<FreeTypeApi>(KX_FREETYPE_SONAME, "FreeType", error, FreeTypeLookups{});
}

const FontconfigApi* Fontconfig(std::string* error) {
  return SharedLibrary_Table<FontconfigApi>(KX_FONTCONFIG_SONAME, "fontconfig", error, FontconfigLookups{});
}

#else   // linked: the tables point at the linked functions

// An empty soname marks the linked build, in which nothing is opened.
const char* FreeType_Soname() { return ""; }
const char* Fontconfig_Soname() { return ""; }

#define KX_FONT_LINKED(name) a.name = &::name;

const FreeTypeApi* FreeType(std::string*) {
  // The static is initialised once, on the first call, which C++ makes thread-safe; nothing here
  // can fail, so `error` is never written.
  static const FreeTypeApi api = [] {
    FreeTypeApi a;
    KX_FREETYPE_FUNCTIONS(KX_FONT_LINKED)
    return a;
  }();
  return &api;
}

const FontconfigApi* Fontconfig(std::string*) {
  static const FontconfigApi api = [] {
    FontconfigApi a;
    KX_FONTCONFIG_FUNCTIONS(KX_FONT_LINKED)
    return a;
  }();
  return &api;
}

#undef KX_FONT_LINKED

#endif
