// SPIRV-Cross opened on first use (see spirv_cross_library.h).
#include "d3dx/spirv_cross_library.h"

#include "shared_library.h"

#if defined(KX_SPIRV_CROSS_SONAME)

namespace {
// Expands the function list so that `find` gets each name as a string together with the table
// member of that name to fill; a function added to KX_SPIRV_CROSS_FUNCTIONS is looked up with no
// further change here.
struct SpirvCrossLookups {
  template <class Find>
  void operator()(SpirvCrossApi& a, Find find) const {
#define KX_SPVC_FIND(name) find(#name, a.name);
    KX_SPIRV_CROSS_FUNCTIONS(KX_SPVC_FIND)
#undef KX_SPVC_FIND
  }
};
}  // namespace

const SpirvCrossApi* SpirvCross(std::string* error) {
  return SharedLibrary_Table<SpirvCrossApi>(KX_SPIRV_CROSS_SONAME, "SPIRV-Cross", error, SpirvCrossLookups{});
}

#else   // linked: the table points at the linked functions

const SpirvCrossApi* SpirvCross(std::string*) {
  // Filled once, on the first call, with the addresses of the linked functions; this variant never
  // returns null and never touches `error`.
  static const SpirvCrossApi api = [] {
    SpirvCrossApi a;
#define KX_SPVC_LINKED(name) a.name = &::name;
    KX_SPIRV_CROSS_FUNCTIONS(KX_SPVC_LINKED)
#undef KX_SPVC_LINKED
    return a;
  }();
  return &api;
}

#endif
