// Obj2 playback without a device: slots, the frame clock, key cursors,
// Catmull-Rom poses, matrices of part chains, deferred removal.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "kx.h"

using namespace KX_Lib;

namespace {

OBJ2_TRACK Track(std::initializer_list<int> frames) {
  OBJ2_TRACK t;
  t.keys.clear();
  for (int f : frames) {
    OBJ2_KEY k;
    k.frame = f;
    t.keys.push_back(k);
  }
  return t;
}

// Gives the object an image record in slot 0, which the matrices need
// before they place any part.
void MarkPlaced(int handle) { KX.Obj2Renders[size_t(handle)]->images[0] = std::make_unique<OBJ2_IMAGE>(); }

}  // namespace

// The key list keeps its first key inside itself and moves to the heap past
// one; every edit must leave it holding what a std::vector would, across
// that move and back through copies and moves.
TEST(Obj2, KeyListEditsMatchAVector) {
  auto key = [](int frame) {
    OBJ2_KEY k;
    k.frame = frame;
    k.x = float(frame) * 0.5f;
    return k;
  };
  OBJ2_KEY_LIST list;
  std::vector<OBJ2_KEY> model;
  auto same = [&](const char* step) {
    ASSERT_EQ(list.size(), model.size()) << step;
    for (size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(list[i].frame, model[i].frame) << step << " key " << i;
      EXPECT_EQ(list[i].x, model[i].x) << step << " key " << i;
    }
  };
  same("empty");
  list.push_back(key(1)), model.push_back(key(1)), same("one key, inside");
  list.push_back(list[0]), model.push_back(model[0]), same("a key of its own pushed while it grows");
  list.insert(list.begin(), key(0)), model.insert(model.begin(), key(0)), same("insert at the front");
  for (int f = 10; f < 30; ++f) list.push_back(key(f)), model.push_back(key(f));
  same("grown");
  list.erase(list.begin() + 2, list.begin() + 5), model.erase(model.begin() + 2, model.begin() + 5), same("erase");
  list.resize(40, list[1]), model.resize(40, model[1]), same("resize up with one of its keys");
  list.resize(2), model.resize(2), same("resize down");

  OBJ2_KEY_LIST copy = list;
  OBJ2_KEY_LIST moved = std::move(copy);
  list = OBJ2_KEY_LIST{key(7)};
  model = {key(7)};
  same("one key again");
  list = moved;
  model = {key(0), key(1)};
  same("copied back from a moved list");
  EXPECT_EQ(moved.size(), 2u);
  list.assign(3, key(5)), model.assign(3, key(5)), same("assign");
  list.clear(), model.clear(), same("clear");
  EXPECT_EQ(OBJ2_TRACK{}.keys.size(), 1u);
  EXPECT_EQ(OBJ2_TRACK{}.keys[0].scaleX, 1.0f);   // a new track's one key is the default key
}

TEST(Obj2, KeyCursorTable) {
  struct Case {
    OBJ2_TRACK track;
    int frame, frames;
    int key;
    float position;
  } cases[] = {
      {Track({}), 5, 60, 0, 0.0f},                 // no keys
      {Track({10}), 25, 60, 0, 0.0f},              // one key
      {Track({0, 30}), 15, 60, 0, 0.5f},           // between two keys
      {Track({0, 30}), 45, 60, 1, 0.5f},           // wrap-around: (45 − 30) / (0 + 60 − 30)
      {Track({10, 30}), 5, 60, 1, 0.875f},         // before the first key: (5 + 60 − 30) / (10 + 60 − 30)
      {Track({0, 10, 20}), 15, 40, 1, 0.5f},
      {Track({0, 10, 20}), 10, 40, 1, 0.0f},
      {Track({0, 60}), 60, 60, 1, 0.0f},           // keys at 0 and L leave no span: no division by zero
      {Track({INT_MIN, INT_MAX}), 0, INT_MAX, 0, 0.5f},   // extreme frames do not overflow
  };
  for (auto& c : cases) {
    int key = -1;
    float position = -1;
    Obj2_KeyCursor(&c.track, c.frame, c.frames, &key, &position);
    EXPECT_EQ(key, c.key) << "frame " << c.frame;
    EXPECT_FLOAT_EQ(position, c.position) << "frame " << c.frame;
  }
  int key;
  float position;
  Obj2_KeyCursor(nullptr, 3, 60, &key, &position);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(position, 0.0f);
}

TEST(Obj2, CatmullRomValues) {
  EXPECT_FLOAT_EQ(Obj2_CatmullRom(0, 10, 20, 30, 0.0f), 10.0f);
  EXPECT_FLOAT_EQ(Obj2_CatmullRom(0, 10, 20, 30, 1.0f), 20.0f);
  EXPECT_FLOAT_EQ(Obj2_CatmullRom(0, 10, 20, 30, 0.25f), 12.5f);    // evenly spaced points: a straight line
  EXPECT_FLOAT_EQ(Obj2_CatmullRom(0, 0, 10, 0, 0.5f), 5.625f);      // .5·0 + .125·10/2 + .5·10 − .125·0/2
  EXPECT_FLOAT_EQ(Obj2_CatmullRom(0, 255, 255, 0, 0.5f), 286.875f);  // overshoot past 255
}

TEST(Obj2, PosesInterpolateAndClamp) {
  // Four keys at 0, 10, 20, 30 in a 40-frame motion; at frame 15 the part is
  // halfway between keys 1 and 2.
  OBJ2_TRACK t = Track({0, 10, 20, 30});
  const int alpha[4] = {0, 255, 255, 0}, red[4] = {0, 100, 100, 0}, green[4] = {255, 0, 0, 255};
  for (int i = 0; i < 4; ++i) {
    t.keys[size_t(i)].x = float(10 * i);
    t.keys[size_t(i)].alpha = alpha[i];
    t.keys[size_t(i)].red = red[i];
    t.keys[size_t(i)].green = green[i];
    t.keys[size_t(i)].image = i;
  }
  OBJ2_PART part;
  Obj2_KeyCursor(&t, 15, 40, &part.currentKey, &part.keyPosition);
  Obj2_PartPose(part, &t);
  EXPECT_FLOAT_EQ(part.x, 15.0f);
  EXPECT_EQ(part.alpha, 255);   // 286.875 held at 255
  EXPECT_EQ(part.red, 112);     // 112.5 truncated
  EXPECT_EQ(part.green, 0);     // −31.875 held at 0
  EXPECT_EQ(part.image, 1);     // the current key's, not interpolated

  // A part whose track is empty is hidden.
  OBJ2_TRACK empty = Track({});
  Obj2_PartPose(part, &empty);
  EXPECT_EQ(part.visible, 0);
  EXPECT_EQ(part.alpha, 255);

  // Values from a damaged file never put a NaN into a pose.
  OBJ2_TRACK bad = Track({0, 10});
  bad.keys[0].x = std::numeric_limits<float>::quiet_NaN();
  bad.keys[1].rotation = std::numeric_limits<float>::infinity();
  bad.keys[0].scaleX = std::numeric_limits<float>::quiet_NaN();
  bad.keys[1].alpha = INT_MAX;
  for (int frame : {0, 5, 10}) {
    Obj2_KeyCursor(&bad, frame, 20, &part.currentKey, &part.keyPosition);
    Obj2_PartPose(part, &bad);
    EXPECT_TRUE(std::isfinite(part.x) && std::isfinite(part.rotation) && std::isfinite(part.scaleX)) << frame;
    EXPECT_GE(part.alpha, 0);
    EXPECT_LE(part.alpha, 255);
  }
}

TEST(Obj2, ReusedSlotStartsOver) {
  int a = KX.Obj2_Create();
  int b = KX.Obj2_Create();
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  OBJ2_OBJECT* o = KX.Obj2_Get(a);
  o->parts[1].tracks[0].keys.resize(7);
  o->motions.resize(5);
  o->frame = 33;
  o->imageCount = 3;
  KX.Obj2Renders[0]->images[4] = std::make_unique<OBJ2_IMAGE>();
  o->active = 0;
  EXPECT_EQ(KX.Obj2_Create(), a);
  o = KX.Obj2_Get(a);
  EXPECT_EQ(o->active, 1);
  EXPECT_EQ(o->handle, a);
  EXPECT_EQ(o->parts[1].tracks[0].keys.size(), 1u);
  EXPECT_EQ(o->motions.size(), 1u);
  EXPECT_EQ(o->frame, 0);
  EXPECT_EQ(o->imageCount, 0);
  EXPECT_EQ(KX.Obj2Renders[0]->images[4], nullptr);
  EXPECT_EQ(KX.Obj2_Create(), 2);
}

TEST(Obj2, TickWrapsAtTheMotionsEnd) {
  int h = KX.Obj2_Create();
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  o->motions[0].frameCount = 3;
  o->parts[1].tracks[0] = Track({0, 2});
  std::vector<int> frames, keys;
  for (int i = 0; i < 4; ++i) {
    KX.Obj2_Tick();
    frames.push_back(o->frame);
    keys.push_back(o->parts[1].currentKey);
  }
  EXPECT_EQ(frames, (std::vector<int>{1, 2, 0, 1}));
  EXPECT_EQ(keys, (std::vector<int>{0, 1, 0, 0}));
  // Inactive objects do not advance; a negative frame set by a game starts over.
  o->active = 0;
  KX.Obj2_Tick();
  EXPECT_EQ(o->frame, 1);
  o->active = 1;
  KX.Obj2_FrameSet(o, -9);
  KX.Obj2_Tick();
  EXPECT_EQ(o->frame, 0);
  KX.Obj2_FrameSet(o, INT_MAX);
  KX.Obj2_Tick();
  EXPECT_EQ(o->frame, 0);
  // An object without motions (a file with a motion count of 0) plays
  // nothing and hides its parts.
  o->motions.clear();
  for (int i = 0; i < 3; ++i) KX.Obj2_Tick();
  KX.Obj2_UpdateAll();
  EXPECT_EQ(o->frame, 0);
  EXPECT_EQ(o->parts[1].visible, 0);
}

TEST(Obj2, MatricesOfATwoLevelChain) {
  int h = KX.Obj2_Create();
  MarkPlaced(h);
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  o->partCount = 3;
  o->parent[2] = 1;
  o->parts[1].x = 100;
  o->parts[1].y = 50;
  o->parts[1].rotation = 90;
  o->parts[2].x = 10;
  o->parts[2].scaleX = 2;
  OBJ2_RENDER* r = KX.Obj2Renders[size_t(h)].get();
  KX.Obj2_MatricesBuild(o, r);
  // The second part sits 10 pixels along part 1's x axis, which the 90° turn points
  // down the screen: its origin lands at (100, 60), and its own x axis
  // (scaled by 2) points down too.
  const D3DMATRIX& m = r->world[2];
  EXPECT_NEAR(m._41, 100.0f, 1e-4);
  EXPECT_NEAR(m._42, 60.0f, 1e-4);
  EXPECT_NEAR(m._11, 0.0f, 1e-5);
  EXPECT_NEAR(m._12, 2.0f, 1e-5);
  EXPECT_NEAR(m._21, -1.0f, 1e-5);
  // Without an image in slot 0 nothing is placed yet.
  KX.Obj2Renders[size_t(h)]->images[0].reset();
  KX.Obj2_MatricesBuild(o, r);
  EXPECT_EQ(r->world[2]._41, 0.0f);
  EXPECT_EQ(r->world[2]._11, 1.0f);
}

TEST(Obj2, BadParentsCountAsTheRoot) {
  int h = KX.Obj2_Create();
  MarkPlaced(h);
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  o->partCount = 6;
  for (int p = 1; p < 6; ++p) o->parts[size_t(p)].x = float(p);
  o->parent[1] = 2;       // 1 → 2 → 1: a loop
  o->parent[2] = 1;
  o->parent[3] = 3;       // its own parent
  o->parent[4] = 999;     // outside the table
  o->parent[5] = -4;
  OBJ2_RENDER* r = KX.Obj2Renders[size_t(h)].get();
  KX.Obj2_MatricesBuild(o, r);
  // The first one is resolved first: its chain leads back to itself, so part 2
  // (the last one reached) stands on its own and part 1 hangs from it.
  EXPECT_EQ(r->world[2]._41, 2.0f);
  EXPECT_EQ(r->world[1]._41, 3.0f);
  for (int p = 3; p <= 5; ++p) EXPECT_EQ(r->world[size_t(p)]._41, float(p)) << p;
}

TEST(Obj2, SettersAndQueries) {
  EXPECT_EQ(KX.Obj2_VisibleSet(nullptr, 1), 0);
  EXPECT_EQ(KX.Obj2_FrameSet(nullptr, 1), 0);
  EXPECT_FALSE(KX.Obj2_PositionSet(nullptr, 1, 2));
  EXPECT_FALSE(KX.Obj2_PositionSetF(nullptr, 1, 2));
  EXPECT_EQ(KX.Obj2_Get(-1), nullptr);
  EXPECT_EQ(KX.Obj2_Get(0), nullptr);
  int h = KX.Obj2_Create();
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  EXPECT_EQ(KX.Obj2_VisibleSet(o, 7), 1);
  EXPECT_EQ(o->visible, 1);
  EXPECT_TRUE(KX.Obj2_PositionSet(o, 3, -4));
  EXPECT_EQ(o->positionY, -4.0f);
  float w = -1, hh = -1;
  KX.Obj2_MaxImageSize(h, &w, &hh);
  EXPECT_EQ(w, 0.0f);
  KX.Obj2_MaxImageSize(99, &w, &hh);
  EXPECT_EQ(hh, 0.0f);
  // No pick buffer, or an index outside it: 0.
  EXPECT_EQ(KX.Obj2_PixelGet(0), 0u);
  KX.Obj2PickBuffer.assign(4, 7u);
  EXPECT_EQ(KX.Obj2_PixelGet(3), 7u);
  EXPECT_EQ(KX.Obj2_PixelGet(4), 0u);
  EXPECT_EQ(KX.Obj2_PixelGet(-1), 0u);
  EXPECT_EQ(Obj2_ToInt(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(Obj2_ToInt(1e20f), INT_MAX);
  EXPECT_EQ(Obj2_ToInt(-2.7f), -2);
}

TEST(Obj2, ReleasedObjectsLeaveAtTheEndOfThePass) {
  for (int i = 0; i < 3; ++i) KX.Obj2_Create();
  OBJ2_OBJECT* last = KX.Obj2_Get(2);
  KX.Obj2_Release(1);
  EXPECT_EQ(KX.Obj2_Count(), 3);
  KX.Frame_RemoveReleased();
  ASSERT_EQ(KX.Obj2_Count(), 2);
  EXPECT_EQ(KX.Obj2_Get(1), last);
  EXPECT_EQ(last->handle, 1);
  EXPECT_EQ(KX.Obj2Renders.size(), 2u);
}
