// For tests of the libraries that the library opens on first use rather
// than links (FFmpeg, SDL_mixer, FluidSynth): what the process has mapped.
#pragma once

#include <dlfcn.h>

#include "support/library_test.h"

// Whether `soname` is loaded in this process (asked without loading it).
inline bool SharedLibraryLoaded(const char* soname) {
  void* h = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// The library's loaders' fixture, on the recording device.
class OnDemandTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    D3D9_UseRecorder(true);
  }
};
