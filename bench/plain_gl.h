// The plain OpenGL side of the benchmarks: its window, a program linked
// from two sources, and the sprite program every 2D baseline draws with (pixel
// positions, an RGBA8 colour and a uv per vertex) with its vertex array.
#pragma once

#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdint>

namespace plain_gl {

struct SpriteVertex {
  float x, y;
  uint32_t c;
  float u, v;
};

inline constexpr const char* kSpriteVS = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 uv;
uniform vec2 size;
out vec4 vColor;
out vec2 vUV;
void main() {
  gl_Position = vec4(pos.x / size.x * 2.0 - 1.0, 1.0 - pos.y / size.y * 2.0, 0.0, 1.0);
  vColor = color;
  vUV = uv;
})";
inline constexpr const char* kSpriteFS = R"(#version 330 core
in vec4 vColor;
in vec2 vUV;
uniform sampler2D tex;
out vec4 frag;
void main() { frag = texture(tex, vUV) * vColor; })";

// The least program's window, hidden, width x height, with an OpenGL 3.3
// core context made current (double-buffered; no depth, stencil or
// multisampling) whose swaps do not wait for the display. False when SDL or
// the context cannot be had.
inline bool OpenWindow(int width, int height, SDL_Window*& window, SDL_GLContext& ctx) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
  window = SDL_CreateWindow("plain", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window) return false;
  ctx = SDL_GL_CreateContext(window);
  if (!ctx) return false;
  SDL_GL_MakeCurrent(window, ctx);
  SDL_GL_SetSwapInterval(0);
  return true;
}

inline GLuint Program(const char* vs, const char* fs) {
  auto compile = [](GLenum type, const char* src) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    return s;
  };
  const GLuint program = glCreateProgram();
  const GLuint a = compile(GL_VERTEX_SHADER, vs), b = compile(GL_FRAGMENT_SHADER, fs);
  glAttachShader(program, a);
  glAttachShader(program, b);
  glLinkProgram(program);
  glDeleteShader(a);
  glDeleteShader(b);
  return program;
}

// A vertex array over one buffer of SpriteVertex, left bound.
inline void SpriteArrays(GLuint& vao, GLuint& vbo) {
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &vbo);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(SpriteVertex), nullptr);
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(SpriteVertex), reinterpret_cast<void*>(8));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(SpriteVertex), reinterpret_cast<void*>(12));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
}

}  // namespace plain_gl
