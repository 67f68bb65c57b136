// SPIRV-Cross, opened when the first effect of a game's own (HLSL) is
// compiled, not when a program starts (see base/shared_library.h): games that
// use the library's built-in effects never load it.
//
// The header is that of the SPIRV-Cross the library was built against; the
// library opened is the same major version (its soname). Where the build
// could not read the soname it is linked as usual and the table points at
// the linked functions.
#pragma once

#include <spirv_cross/spirv_cross_c.h>

#include <string>

// Every SPIRV-Cross function the effect compiler calls.
#define KX_SPIRV_CROSS_FUNCTIONS(X)                                                                       \
  X(spvc_context_create) X(spvc_context_destroy) X(spvc_context_parse_spirv) X(spvc_context_create_compiler) \
  X(spvc_context_get_last_error_string) X(spvc_compiler_get_active_interface_variables) \
  X(spvc_compiler_create_shader_resources_for_active_variables)                        \
  X(spvc_resources_get_resource_list_for_type) X(spvc_compiler_get_decoration_string)                   \
  X(spvc_compiler_set_decoration) X(spvc_compiler_set_name) X(spvc_compiler_get_type_handle)            \
  X(spvc_type_get_vector_size) X(spvc_type_get_basetype) X(spvc_compiler_create_compiler_options)       \
  X(spvc_compiler_options_set_uint) X(spvc_compiler_options_set_bool)                                   \
  X(spvc_compiler_install_compiler_options) X(spvc_compiler_compile)

struct SpirvCrossApi {
#define KX_SPVC_MEMBER(name) decltype(&::name) name = nullptr;
  KX_SPIRV_CROSS_FUNCTIONS(KX_SPVC_MEMBER)
#undef KX_SPVC_MEMBER
};

// The library, opened on the first call (thread-safe) and kept open; null
// when it cannot be, with the reason in `error` on every call.
const SpirvCrossApi* SpirvCross(std::string* error = nullptr);
