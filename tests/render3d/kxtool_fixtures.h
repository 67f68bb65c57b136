// Small files of every animated kind for the kxtool render and view tests:
// each moves one white marker (the 8 x 8 picture m.kxi, which Marker writes)
// by keys whose positions are worked out by hand below.
#pragma once

#include <string>

#include "anim/kxe_builder.h"
#include "graphics2d/g2d_support.h"
#include "movie/kxv_builder.h"
#include "support/temp_dir.h"

namespace kxtool_fixtures {

// The white 8 x 8 marker picture.
inline void Marker(TempDir& dir) { dir.Write("m.kxi", g2d::Kxi(8, 8, [](int, int) { return 0xFFFFFFFFu; })); }

// KXA: part 1 shows the marker, at x 0 at frame 0 and x 100 at frame 20 of
// a 40-frame loop. Two looping keys give both spline tangents 0, so x is
// 100 · (3s² − 2s³): 50 at frame 10 (frame 11 would be 57.5).
inline std::string Kxa(TempDir& dir) {
  ByteBuilder b;
  b.raw("KXA").i32(2004050).i32(1).str("m.kxi");
  for (int i = 0; i < 10; ++i) b.i32(0);                    // 5 pivots x, 5 pivots y (the name's length)
  b.i32(1).i32(1).str("move").i32(40);
  b.i32(2);                                                 // parts 0 and 1
  b.i32(1).str("marker").i32(0).i32(2);
  b.key(0, 1, 0, 0, 0, 1, 1, 0, 255, 255, 255, 255);
  b.key(20, 1, 100, 0, 0, 1, 1, 0, 255, 255, 255, 255);
  return dir.Write("a.kxa", b.bytes());
}

// KXB: a 20 x 20 white square bound to bone 1, whose keys put it at x 0 at
// frame 0 and x 80 at frame 40 of an 80-frame motion: half-way (40) at
// frame 20, as above (frame 21 would be 43).
inline std::string Kxb(TempDir& dir) {
  ByteBuilder b;
  auto u16 = [&](int v) { b.u8(uint8_t(v & 0xff)).u8(uint8_t(v >> 8)); };
  auto f = [&](std::initializer_list<float> v) {
    for (float x : v) b.f32(x);
  };
  b.raw("KXB").i32(2004020);
  u16(4), u16(1), u16(1);                                   // vertices, colours, uvs
  f({0, 0, 20, 0, 20, 20, 0, 20});
  f({255, 255, 255, 255});
  f({0.5f, 0.5f});
  for (int i = 0; i < 4; ++i) u16(1), u16(0), b.f32(1), b.i32(1);
  u16(1);                                                   // one polygon
  b.i32(1).u8(4);
  for (int k = 0; k < 4; ++k) u16(k), u16(0), u16(0), b.raw(std::string(14, '\0'));
  b.i32(0);
  u16(1), b.i32(0);                                         // one texture slot, unused
  b.i32(1);                                                 // one group
  b.str("g").i32(0);
  f({255, 255, 255, 255});
  b.i32(4).u8(0).i32(0).i32(0).f32(1).f32(1).i32(0);
  b.i32(1).i32(1).i32(0).f32(1);
  b.i32(1).i32(1).str("move").i32(80);
  b.i32(2);                                                 // bones 0 and 1
  b.str("root").i32(0);
  f({0, 0, 0, 1, 1});
  b.i32(0);
  b.str("bone").i32(0);
  f({0, 0, 0, 1, 1});
  b.i32(2).i32(0);
  f({0, 0, 0, 1, 1});
  b.i32(40);
  f({80, 0, 0, 1, 1});
  return dir.Write("b.kxb", b.bytes());
}

// KXE: one marker per update from (100, 100), each moving 10 pixels right
// per update: at frame N the markers stand at 100, 110, ..., 100 + 10N,
// their mean 5N to the right of frame 0's one marker.
inline std::string Kxe(TempDir& dir) {
  kxe_test::Effect e;
  e.images = {{"m", "m.kxi"}};
  kxe_test::Layer l;
  l.type = 1;
  l.keys[0].particle[0][0][0] = 10;
  e.layers = {l};
  return dir.Write("e.kxe", kxe_test::Build(e));
}

// KXV: the marker as a picture item from (200, 300) at frame 0 to (600, 300)
// at frame 60. With two keys the spline's end tangents are half the span:
// at frame 30 x = 0.5·200 + 0.125·200 + 0.5·600 − 0.125·200 = 400.
inline std::string Kxv(TempDir& dir) {
  kxv::Movie m;
  m.frames = 100;
  kxv::Item pic;
  pic.type = 0;
  pic.file = "m.kxi";
  pic.keys = {kxv::K(0, 200, 300), kxv::K(60, 600, 300)};
  m.items = {pic};
  return dir.Write("v.kxv", kxv::Build(m));
}

}  // namespace kxtool_fixtures
