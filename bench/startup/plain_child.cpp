// The plain program of the start-up comparison, in its own executable: an
// SDL2 window with an OpenGL 3.3 core context, cleared and presented once.
// It links SDL2 and OpenGL only, as such a program would; run inside the
// benchmark's own binary it would also load and initialise everything the
// library links.
//
//   vs_gl_plain_child --child gl <parent's CLOCK_MONOTONIC ns>
#include <SDL.h>
#include <epoxy/gl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "../plain_gl.h"
#include "startup_report.h"

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], "--child") != 0) return 2;
  const long long t0 = std::atoll(argv[3]);
  SDL_Window* window = nullptr;
  SDL_GLContext ctx = nullptr;
  if (!plain_gl::OpenWindow(1280, 720, window, ctx)) return 1;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(window);
  glFinish();
  startup_report::Print(t0);
  _exit(0);   // the figures are taken; tearing down is not part of them
}
