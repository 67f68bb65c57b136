// Makes the data files of the examples: small pictures, a sound effect, a
// tune, a KXA object, KXP models, a KXE effect, a KXB bone sprite and a KXV
// movie. The pictures, WAV and MIDI files are written byte by byte here; the
// rest are built in memory and saved with the library's own writers
// (Obj2_Save, KXP_Write, Effect_Save, KXB_Save, MovieSave), exactly as a
// game's editor would.
// `make examples` runs it first:
//   make_assets EXAMPLES_FOLDER
#include <kx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace KX_Lib;

namespace {

std::string root;

void Put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutBig(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

bool Save(const std::string& name, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen((root + "/" + name).c_str(), "wb");
  if (!f) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  return std::fclose(f) == 0;
}

// A BMP of 24 bits, or 32 with alpha; `pixel(x, y)` gives 0xAARRGGBB, y down.
bool Bmp(const std::string& name, int w, int h, int bits, const std::function<uint32_t(int, int)>& pixel) {
  const int bytes = bits / 8, row = (w * bytes + 3) & ~3;
  // 32 bits: a header of 56 bytes whose masks name the alpha byte (plain
  // 32-bit BMPs have none).
  const uint32_t header = bits == 32 ? 56 : 40, offset = 14 + header;
  std::vector<uint8_t> b = {'B', 'M'};
  Put(b, offset + uint32_t(row * h), 4), Put(b, 0, 4), Put(b, offset, 4);
  Put(b, header, 4), Put(b, uint32_t(w), 4), Put(b, uint32_t(h), 4), Put(b, 1, 2), Put(b, uint32_t(bits), 2);
  Put(b, bits == 32 ? 3 : 0, 4);   // BI_BITFIELDS or BI_RGB
  for (int i = 0; i < 5; ++i) Put(b, 0, 4);
  if (bits == 32)
    for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) Put(b, mask, 4);
  for (int y = h - 1; y >= 0; --y) {   // rows from the bottom
    for (int x = 0; x < w; ++x) Put(b, pixel(x, y), bytes);
    b.resize(b.size() + size_t(row - w * bytes));
  }
  return Save(name, b);
}

// A short rising blip, 22050 Hz mono 16-bit.
bool Wav(const std::string& name) {
  const int rate = 22050, n = rate / 5;
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  Put(b, uint32_t(36 + n * 2), 4);
  for (char c : std::string("WAVEfmt ")) b.push_back(uint8_t(c));
  Put(b, 16, 4), Put(b, 1, 2), Put(b, 1, 2), Put(b, rate, 4), Put(b, rate * 2, 4), Put(b, 2, 2), Put(b, 16, 2);
  for (char c : std::string("data")) b.push_back(uint8_t(c));
  Put(b, uint32_t(n * 2), 4);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    phase += 2 * M_PI * (440.0 + 880.0 * i / n) / rate;
    Put(b, uint32_t(int16_t(12000.0 * std::sin(phase) * (1.0 - double(i) / n))) & 0xFFFF, 2);
  }
  return Save(name, b);
}

// A Standard MIDI File (format 0): a little tune on the piano, looped by the game.
bool Midi(const std::string& name) {
  const int notes[] = {60, 64, 67, 72, 67, 64, 62, 65, 69, 74, 69, 65};
  std::vector<uint8_t> t;
  for (int n : notes) {
    t.insert(t.end(), {0x00, 0x90, uint8_t(n), 96});     // note on at once
    t.insert(t.end(), {0x83, 0x60, 0x80, uint8_t(n), 0});  // off after 480 ticks (a quarter)
  }
  t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});            // end of track
  std::vector<uint8_t> b = {'M', 'T', 'h', 'd'};
  PutBig(b, 6, 4), PutBig(b, 0, 2), PutBig(b, 1, 2), PutBig(b, 480, 2);
  b.insert(b.end(), {'M', 'T', 'r', 'k'});
  PutBig(b, uint32_t(t.size()), 4);
  b.insert(b.end(), t.begin(), t.end());
  return Save(name, b);
}

// A pinwheel: a hub (part 1) that turns, and four petals (parts 2-5) on it
// that pulse and change colour, in one motion of 120 frames.
bool Kxa(const std::string& name) {
  OBJ2_OBJECT* o = KX.Obj2_Get(KX.Obj2_Create());
  o->imageCount = 1;
  std::snprintf(o->imageNames[0], OBJ2_NAME_MAX, "petal.bmp");
  o->pivotX[0] = 16;
  o->pivotY[0] = 60;   // petals turn about their foot
  o->partCount = 6;
  o->motions.assign(1, OBJ2_MOTION{});
  std::snprintf(o->motions[0].name, OBJ2_NAME_MAX, "spin");
  o->motions[0].frameCount = 120;
  std::snprintf(o->partNames[1], OBJ2_NAME_MAX, "hub");
  OBJ2_KEY hub0, hub1;
  hub0.visible = 0;   // the hub carries the turn; only the petals show
  hub1 = hub0;
  hub1.frame = 120;
  hub1.rotation = 360;
  o->parts[1].tracks[0].keys = {hub0, hub1};
  for (int p = 2; p < 6; ++p) {
    o->parent[p] = 1;
    std::snprintf(o->partNames[p], OBJ2_NAME_MAX, "petal%d", p - 1);
    OBJ2_KEY k0, k1, k2;
    k0.rotation = k1.rotation = k2.rotation = 90.0f * float(p - 2);
    k1.frame = 60;
    k2.frame = 120;
    k1.scaleX = k1.scaleY = 1.5f;
    k0.green = k2.green = 120;
    k1.red = 120;
    o->parts[p].tracks[0].keys = {k0, k1, k2};
  }
  return KX.Obj2_Save(o, (root + "/" + name).c_str());
}

// An arm of three boxes on three bones that waves: the motion "wave" turns
// each bone about z, the tip twice as far as the root.
bool Kxp(const std::string& name) {
  const int handle = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(handle);
  m->materials.assign(3, MODEL3_MATERIAL{});
  const float colours[3][3] = {{230, 90, 60}, {240, 200, 70}, {90, 170, 240}};
  for (int s = 0; s < 3; ++s) {
    std::memcpy(m->materials[size_t(s)].diffuse, colours[s], sizeof colours[s]);
    const float y0 = 2.0f * float(s), y1 = y0 + 2.0f, h = 0.5f;
    const float n[6][3] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    const float c[6][4][3] = {{{-h, y1, -h}, {h, y1, -h}, {h, y0, -h}, {-h, y0, -h}},
                              {{h, y1, -h}, {h, y1, h}, {h, y0, h}, {h, y0, -h}},
                              {{h, y1, h}, {-h, y1, h}, {-h, y0, h}, {h, y0, h}},
                              {{-h, y1, h}, {-h, y1, -h}, {-h, y0, -h}, {-h, y0, h}},
                              {{-h, y1, h}, {h, y1, h}, {h, y1, -h}, {-h, y1, -h}},
                              {{-h, y0, -h}, {h, y0, -h}, {h, y0, h}, {-h, y0, h}}};
    for (int f = 0; f < 6; ++f) {
      MODEL3_POLYGON p;
      p.cornerCount = 4;
      p.material = s;
      for (int k = 0; k < 4; ++k) {
        p.corners[k].position = p.corners[k].normal = int32_t(m->positions.size());
        m->positions.push_back({c[f][k][0], c[f][k][1], c[f][k][2]});
        m->normals.push_back({n[f][0], n[f][1], n[f][2]});
        m->skin.push_back(SKIN_BIND{uint8_t(s + 1), uint8_t(s + 1), 1.0f, 1});
      }
      m->polygons.push_back(p);
    }
  }
  m->uvs = {{0, 0}};
  m->boneCount = 4;
  MODEL3_MOTION wave;
  std::snprintf(wave.name, sizeof wave.name, "wave");
  wave.frameCount = 120;
  m->motions = {wave};
  m->TracksFit();
  for (int b = 1; b < 4; ++b) {
    m->bones[size_t(b)].parent = b - 1;
    m->bones[size_t(b)].restTranslation[1] = b == 1 ? 0.0f : 2.0f;
    std::snprintf(m->bones[size_t(b)].name, sizeof m->bones[0].name, "joint%d", b);
    auto& track = m->bones[size_t(b)].tracks[0];
    track.assign(3, BONE_KEY{});
    const float a = float(b) * 12.0f * 3.14159265f / 180.0f;
    for (int k = 0; k < 3; ++k) {
      const float s = k == 1 ? -1.0f : 1.0f;
      track[size_t(k)].frame = 60 * k;
      track[size_t(k)].rotation[2] = s * std::sin(a / 2);
      track[size_t(k)].rotation[3] = std::cos(a / 2);
    }
  }
  m->animated = 1;
  KX.Model3_LinkBones(handle);
  KX.Model3_Bounds(handle);
  return KX.KXP_Write(m, (root + "/" + name).c_str());
}

// A floor 24 x 24 at y = 0, one quad facing up.
bool Floor(const std::string& name) {
  const int handle = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(handle);
  m->materials.assign(1, MODEL3_MATERIAL{});
  const float grey[3] = {170, 180, 170};
  std::memcpy(m->materials[0].diffuse, grey, sizeof grey);
  m->positions = {{-12, 0, 12}, {12, 0, 12}, {12, 0, -12}, {-12, 0, -12}};
  m->normals.assign(4, {0, 1, 0});
  m->uvs = {{0, 0}};
  m->skin.assign(4, SKIN_BIND{});
  MODEL3_POLYGON p;
  p.cornerCount = 4;
  for (int k = 0; k < 4; ++k) p.corners[k].position = p.corners[k].normal = k;
  m->polygons = {p};
  KX.Model3_Bounds(handle);
  return KX.KXP_Write(m, (root + "/" + name).c_str());
}

// A fountain of sparks: an emitter layer throws three sparks up every update
// that fall back, redden and fade. The effect lasts 120 frames and loops.
bool Kxe(const std::string& folder, const char* name) {
  KXE_EFFECT e;
  e.length = 120;
  e.loop = 1;
  KXE_ASSET spark;
  std::snprintf(spark.name, sizeof spark.name, "spark");
  std::snprintf(spark.file, sizeof spark.file, "spark.bmp");
  e.images = {spark};

  KXE_LAYER fountain;
  std::snprintf(fountain.name, sizeof fountain.name, "fountain");
  fountain.type = KXE_LAYER_EMITTER;
  fountain.keyCount = 1;
  KXE_KEY& key = fountain.keys[0];
  key.blendMode = 1;
  key.interval = 1;   // every update ...
  key.count = 3;      // ... three sparks
  const float c[4] = {255, 230, 120, 255};
  std::memcpy(key.color, c, sizeof c);
  auto set = [&](int group, int vector, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    std::memcpy(key.particle[group][vector], v, sizeof v);
  };
  set(0, KXE_VELOCITY, 0, -9, 0, 0);           // position: thrown up ...
  set(0, KXE_VELOCITY_SPREAD, 3, 2, 0, 0);     // ... at angles
  set(0, KXE_ACCELERATION, 0, 0.2f, 0, 0);     // gravity
  set(2, KXE_OFFSET_SPREAD, 0.3f, 0.3f, 0, 0); // sizes around 1
  set(3, KXE_VELOCITY, 0, -2, -3, -3);         // colour: to red, fading out
  e.layers = {fountain};
  return KX.Effect_Save(&e, (root + "/" + folder).c_str(), name);
}

// A worm: a strip of quads along x skinned to a chain of four bones 60
// pixels apart, with two eyes on the last one. Its motion "swim" (60 frames)
// swings each bone a quarter-wave after the one before, so a wave runs down
// the body. Vertex colours shade it from green at the tail to yellow.
bool Kxb(const std::string& name) {
  KXB_OBJECT* o = KX.KXB_Create(0);
  o->boneCount = 5;   // bone 0 is the root, which never moves
  o->motionCount = 1;
  o->motions[0].use = 1;
  o->motions[0].frameCount = 60;
  std::snprintf(o->motions[0].name, sizeof o->motions[0].name, "swim");
  for (int b = 1; b < 5; ++b) {
    KXB_BONE& bone = o->bones[b];
    std::snprintf(bone.name, sizeof bone.name, "segment%d", b);
    bone.parent = b - 1;
    bone.x = b == 1 ? 0.0f : 60.0f;   // rest place, from the parent
    std::vector<KXB_KEY> keys(4);
    for (int k = 0; k < 4; ++k) {
      keys[size_t(k)].frame = 15 * k;
      keys[size_t(k)].angle = (b == 1 ? 8.0f : 18.0f) * std::sin(float(M_PI) / 2 * float(k - b));
    }
    bone.tracks = {keys};
  }
  o->displayValues[1] = 1;   // colours from the vertices
  auto vertex = [&](float x, float y, Float4 colour, int b0, int b1, float weight) {
    o->vertices.push_back({x, y});
    o->colors.push_back(colour);
    o->bindings.push_back(KXB_BIND{uint16_t(b0), uint16_t(b1), weight, 1});
    return uint16_t(o->vertices.size() - 1);
  };
  auto quad = [&](uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    KXB_POLYGON p;
    p.use = 1;
    p.cornerCount = 4;
    const uint16_t v[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) p.corners[k] = KXB_CORNER{v[k], v[k], 0};
    o->polygons.push_back(p);
  };
  // The body: 13 columns from the tail (x = 0) to the head (x = 240). Near a
  // joint a column is shared by the two bones, so the body bends smoothly.
  uint16_t top[13], bottom[13];
  for (int c = 0; c < 13; ++c) {
    const float x = 20.0f * float(c), half = 8.0f + 14.0f * std::sin(float(M_PI) * (x + 20) / 280);
    int bone = std::min(int(x / 60) + 1, 4), other = bone;
    float weight = 1;
    const float joint = std::round(x / 60) * 60;
    if (joint > 0 && joint < 240 && std::fabs(x - joint) < 30) {
      bone = int(joint / 60) + 1;   // the bone after the joint ...
      other = bone - 1;             // ... blended with the one before
      weight = 0.5f + (x - joint) / 60;
    }
    const Float4 colour = {80 + 150 * x / 240, 200, 60, 255};
    top[c] = vertex(x, -half, colour, bone, other, weight);
    bottom[c] = vertex(x, half, colour, bone, other, weight);
  }
  for (int c = 0; c < 12; ++c) quad(top[c], top[c + 1], bottom[c + 1], bottom[c]);
  for (float y : {-7.0f, 3.0f}) {   // two dark eyes near the head
    const Float4 black = {20, 20, 30, 255};
    const uint16_t a = vertex(218, y, black, 4, 4, 1), b = vertex(226, y, black, 4, 4, 1);
    quad(a, b, vertex(226, y + 5, black, 4, 4, 1), vertex(218, y + 5, black, 4, 4, 1));
  }
  return KX.KXB_Save(0, (root + "/" + name).c_str()) == 1;
}

// A 240-frame movie: a title picture drops in and stays, the worm swims
// across the screen, and two captions follow each other.
bool Kxv(const std::string& name) {
  KX.Movie_Reset();
  KX.Movie.frameCount = 240;
  auto key = [](MOVIE_KEY& k, int frame, float x, float y, float alpha) {
    k.frame = frame;
    k.flag = 1;   // shown
    k.position[0] = x;
    k.position[1] = y;
    k.scale[0] = k.scale[1] = k.scale[2] = 1;
    k.color[0] = k.color[1] = k.color[2] = 255;
    k.color[3] = alpha;
  };
  MOVIE_ITEM* title = KX.Movie_ItemGet(KX.Movie_ItemNew());
  title->type = MOVIE_PICTURE;
  std::snprintf(title->file, sizeof title->file, "title.bmp");
  title->keyCount = 3;
  key(title->keys[0], 0, 640, -80, 0);
  key(title->keys[1], 60, 640, 200, 255);
  key(title->keys[2], 240, 640, 200, 255);
  MOVIE_ITEM* worm = KX.Movie_ItemGet(KX.Movie_ItemNew());   // item 1: bone-sprite slot 1
  worm->type = MOVIE_KXB;
  std::snprintf(worm->file, sizeof worm->file, "worm.kxb");
  worm->keyCount = 2;
  key(worm->keys[0], 0, -260, 450, 255);
  key(worm->keys[1], 240, 1300, 450, 255);
  MOVIE_ITEM* caption = KX.Movie_ItemGet(KX.Movie_ItemNew());
  caption->type = MOVIE_CAPTION;
  caption->keyCount = 2;
  key(caption->keys[0], 0, 0, 0, 255);
  key(caption->keys[1], 90, 0, 0, 255);
  caption->keys[0].number = 1;
  caption->keys[1].number = 2;
  KX.Movie.captionCount = 3;   // captions 1 and 2
  std::snprintf(KX.Movie.captions[1], MOVIE_TEXT_MAX, "A movie is a timeline of keys");
  std::snprintf(KX.Movie.captions[2], MOVIE_TEXT_MAX, "ムービーはキーを並べたもの");
  const bool saved = KX.MovieSave((root + "/" + name).c_str());
  KX.Movie_Reset();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_assets EXAMPLES_FOLDER\n");
    return 2;
  }
  root = argv[1];
  KX.LogWindow_Create();
  bool ok = true;
  // A ship on a magenta ground that the colour key cuts away, and a floor tile.
  ok &= Bmp("sprites/Data/ship.bmp", 64, 64, 24, [](int x, int y) -> uint32_t {
    const int dx = std::abs(x - 32);
    if (y > 8 && y < 56 && dx < (y - 8) / 2) return dx < 4 && y > 20 && y < 34 ? 0x80E0FF : 0xE0E0F0;
    if (y >= 50 && y < 60 && (std::abs(x - 18) < 5 || std::abs(x - 46) < 5)) return 0xFF8020;
    return 0xFF00FF;
  });
  ok &= Bmp("sprites/Data/tile.bmp", 64, 64, 24, [](int x, int y) -> uint32_t {
    const bool edge = x < 2 || y < 2;
    return edge ? 0x303850 : ((x / 16 + y / 16) % 2 ? 0x404868 : 0x485070);
  });
  ok &= Wav("sound_music/Data/blip.wav");
  ok &= Midi("sound_music/Data/tune.mid");
  // A white petal with soft edges (alpha), lighter towards its tip.
  ok &= Bmp("kxa_object/Data/petal.bmp", 32, 64, 32, [](int x, int y) -> uint32_t {
    const double dx = (x - 15.5) / 14.0, dy = (y - 30.0) / 30.0;
    const double edge = std::clamp((1.0 - std::sqrt(dx * dx + dy * dy)) * 6.0, 0.0, 1.0);
    const uint32_t shade = uint32_t(165 + 90 * (1.0 - y / 63.0)), alpha = uint32_t(255 * edge);
    return alpha << 24 | shade << 16 | shade << 8 | shade;
  });
  ok &= Kxa("kxa_object/Data/pinwheel.kxa");
  ok &= Kxp("model_motion/Data/arm.kxp");
  ok &= Kxp("shader_shadow/Data/arm.kxp");
  ok &= Floor("shader_shadow/Data/floor.kxp");
  // A round spark, white in the middle, fading to nothing at its edge.
  ok &= Bmp("kxe_effect/Data/spark.bmp", 16, 16, 32, [](int x, int y) -> uint32_t {
    const double d = std::sqrt((x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5)) / 8.0;
    const uint32_t alpha = uint32_t(255 * std::clamp(1.0 - d, 0.0, 1.0));
    return alpha << 24 | 0xFFFFFF;
  });
  ok &= Kxe("kxe_effect/Data", "fountain.kxe");
  ok &= Kxb("kxb_sprite/Data/worm.kxb");
  ok &= Kxb("kxv_movie/Data/worm.kxb");
  // A banner for the movie's title: a deep blue band with a light border.
  ok &= Bmp("kxv_movie/Data/title.bmp", 400, 100, 24, [](int x, int y) -> uint32_t {
    if (x < 8 || y < 8 || x >= 392 || y >= 92) return 0xE8E0C0;   // the movie trims 1 % a side
    const uint32_t v = uint32_t(60 + 100 * y / 100);
    return ((x / 40 + y / 25) % 2 ? v / 2 : v / 3) << 16 | (v / 2) << 8 | v;
  });
  ok &= Kxv("kxv_movie/Data/intro.kxv");
  std::printf(ok ? "assets written under %s\n" : "*** could not write the assets under %s\n", root.c_str());
  return ok ? 0 : 1;
}
