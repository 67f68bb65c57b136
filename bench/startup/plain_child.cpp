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

#include "startup_report.h"

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], "--child") != 0) return 2;
  const long long t0 = std::atoll(argv[3]);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_Window* window = SDL_CreateWindow("plain", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280, 720,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) return 1;
  SDL_GLContext ctx = SDL_GL_CreateContext(window);
  if (!ctx) return 1;
  SDL_GL_MakeCurrent(window, ctx);
  SDL_GL_SetSwapInterval(0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(window);
  glFinish();
  startup_report::Print(t0);
  _exit(0);   // the figures are taken; tearing down is not part of them
}
