// The plain OpenGL side of the benchmarks: a program linked from two
// sources, and the sprite program every 2D baseline draws with (pixel
// positions, an RGBA8 colour and a uv per vertex) with its vertex array.
#pragma once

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
