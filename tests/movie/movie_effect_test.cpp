// Effect items and the movie's Map3 scene: what a movie loads from the
// effect and map facilities, how it drives its instances through the frame
// loop, how its handles follow deletes elsewhere, and what its release
// takes away (its own, never a game's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/kxe_builder.h"
#include "kxv_builder.h"
#include "map/map3_builder.h"
#include "support/library_test.h"

using namespace KX_Lib;

namespace {

class MovieEffect : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Handles are counted from an empty table, also when the cases share a process.
    KX.Movie_Release();
    KX.Map3_ReleaseAll();
    KX.Effect_InstanceDeleteAll();
    KX.Particle_Clear();
    KX.Effect_ReleaseAll();
    // Items' and maps' folders are relative to the data folder, as in a game.
    KX.DataFolder = dir.path();
    KX.Dir_Set(dir.path().c_str());
    // A five-frame effect of one image layer (no particles, so nothing
    // keeps an ended instance alive).
    kxe_test::Effect e;
    e.length = 5;
    e.layers.resize(1);
    dir.Write("fx/e.kxe", kxe_test::Build(e));
    e.length = 100;
    dir.Write("game.kxe", kxe_test::Build(e));
  }
  bool Load(const kxv::Movie& m, const std::string& name = "m.kxv") {
    std::string path = dir.Write(name, kxv::Build(m));
    return KX.MovieLoad(path.c_str());
  }
  // An effect item moving from (0, 0, 0) at frame 0 to (100, 50, 20) at frame 10.
  static kxv::Item EffectItem(int type) {
    kxv::Item it;
    it.type = type;
    it.folder = "fx";
    it.file = "e.kxe";
    kxv::Key k1 = kxv::K(10, 100, 50);
    k1.pos[2] = 20;
    it.keys = {kxv::K(0), k1};
    return it;
  }
  // A game's own effect and instance, made as a game makes them.
  int GameInstance(int* effect = nullptr) {
    const int fx = KX.Effect_Load(dir.path().c_str(), "game.kxe");
    if (effect) *effect = fx;
    return KX.Effect_InstanceCreate(fx, 0);
  }
  EFFECT_INSTANCE* InstanceOf(int item) { return KX.Effect_InstanceGet(KX.Movie_ItemGet(item)->effectInstance); }
  // The frame of an item's instance; -1 when it has none.
  int FrameOf(int item) {
    EFFECT_INSTANCE* inst = InstanceOf(item);
    return inst ? inst->frame : -1;
  }
};

}  // namespace

TEST_F(MovieEffect, ItemsPlaceTheirInstanceAndDriveItsFrameFromTheMotionTable) {
  const int game = GameInstance();
  ASSERT_EQ(game, 0);
  kxv::Movie m;
  m.frames = 12;
  m.items = {EffectItem(11), EffectItem(11), EffectItem(10)};
  ASSERT_TRUE(Load(m));
  ASSERT_EQ(KX.Effect_InstanceCount(), 4);
  for (int i = 0; i < 3; ++i) {
    const MOVIE_ITEM* item = KX.Movie_ItemGet(i);
    ASSERT_GE(item->effect, 0);
    EXPECT_EQ(item->effectInstance, i + 1);
    ASSERT_NE(InstanceOf(i), nullptr);
    EXPECT_EQ(InstanceOf(i)->effect, item->effect);
    EXPECT_EQ(InstanceOf(i)->is3D, item->type == MOVIE_EFFECT2 ? 1 : 0) << "type 11 plays in 3D, type 10 on the screen";
  }
  // Each item loaded an effect of its own: item 0's stays non-looping, the
  // others loop, and the tables are computed again as after any change.
  KX.Effects[size_t(KX.Movie_ItemGet(1)->effect)].loop = 1;
  KX.Effects[size_t(KX.Movie_ItemGet(2)->effect)].loop = 1;
  KX.Movie_MotionFrames();
  const std::vector<int32_t> held = {0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4};
  const std::vector<int32_t> looped = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1};
  const std::vector<int32_t> runs = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(KX.Movie_ItemGet(0)->motionFrames, held) << "a non-looping effect stops at its last frame";
  EXPECT_EQ(KX.Movie_ItemGet(1)->motionFrames, looped);
  EXPECT_EQ(KX.Movie_ItemGet(2)->motionFrames, runs) << "type 10 never wraps";

  // The movie sets each frame from its table and the frame loop advances
  // every instance once: the drawn frame is the table's plus one, as for
  // the movie's Obj2 and bone objects, and a game's instance moves one
  // frame per update, movie or not.
  for (int u = 0; u < 4; ++u) KX.Frame_UpdateAnimations();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FrameOf(i), 4) << "item " << i;
  EXPECT_EQ(KX.Effect_InstanceGet(game)->frame, 4);

  // Update 4: item 0's table reaches the effect's last frame, the advance
  // ends it, and the instances after it move down; each item keeps its own.
  KX.Frame_UpdateAnimations();
  EXPECT_EQ(KX.Effect_InstanceCount(), 3);
  EXPECT_EQ(KX.Movie_ItemGet(0)->effectInstance, -1);
  EXPECT_EQ(KX.Movie_ItemGet(1)->effectInstance, 1);
  EXPECT_EQ(KX.Movie_ItemGet(2)->effectInstance, 2);
  ASSERT_NE(InstanceOf(1), nullptr);
  ASSERT_NE(InstanceOf(2), nullptr);
  EXPECT_EQ(InstanceOf(1)->effect, KX.Movie_ItemGet(1)->effect);
  EXPECT_EQ(FrameOf(1), 0) << "table 4, advanced past the end, wraps";
  EXPECT_EQ(FrameOf(2), 0);
  EXPECT_EQ(KX.Effect_InstanceGet(game)->frame, 5);

  // Update 5: halfway between the keys; both kinds take the interpolated
  // position (type 10 as screen x, y; type 11 as a world point).
  KX.Frame_UpdateAnimations();
  for (int i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    EFFECT_INSTANCE* inst = InstanceOf(i);
    ASSERT_NE(inst, nullptr);
    EXPECT_FLOAT_EQ(inst->position[0], 50.0f);
    EXPECT_FLOAT_EQ(inst->position[1], 25.0f);
    EXPECT_FLOAT_EQ(inst->position[2], 10.0f);
  }
  EXPECT_EQ(FrameOf(1), 1) << "looped table: 0, plus the advance";
  EXPECT_EQ(FrameOf(2), 1) << "running table: 5, plus the advance, wrapped by the effect";
  EXPECT_EQ(KX.Effect_InstanceGet(game)->frame, 6);
}

TEST_F(MovieEffect, DeletesElsewhereKeepItemsOnTheirOwnInstances) {
  const int game = GameInstance();
  kxv::Movie m;
  m.items = {EffectItem(11), EffectItem(10)};
  ASSERT_TRUE(Load(m));
  const int fx0 = KX.Movie_ItemGet(0)->effect, fx1 = KX.Movie_ItemGet(1)->effect;
  ASSERT_EQ(KX.Movie_ItemGet(0)->effectInstance, 1);
  ASSERT_EQ(KX.Movie_ItemGet(1)->effectInstance, 2);

  // The game deletes its own instance, below the movie's: both items move down.
  KX.Effect_InstanceDelete(game);
  EXPECT_EQ(KX.Movie_ItemGet(0)->effectInstance, 0);
  EXPECT_EQ(KX.Movie_ItemGet(1)->effectInstance, 1);
  ASSERT_NE(InstanceOf(0), nullptr);
  ASSERT_NE(InstanceOf(1), nullptr);
  EXPECT_EQ(InstanceOf(0)->effect, fx0);
  EXPECT_EQ(InstanceOf(1)->effect, fx1);

  // The game deletes an item's instance: that item has none any more and
  // playback leaves the instance that moved into its place alone.
  KX.Effect_InstanceDelete(0);
  EXPECT_EQ(KX.Movie_ItemGet(0)->effectInstance, -1);
  EXPECT_EQ(KX.Movie_ItemGet(1)->effectInstance, 0);
  const int other = GameInstance();
  KX.Effect_InstancePosSet(other, -7, -8, -9);
  for (int u = 0; u < 3; ++u) KX.Movie_Update();
  EXPECT_EQ(KX.Effect_InstanceGet(other)->position[0], -7.0f);
  EXPECT_EQ(KX.Effect_InstanceGet(other)->frame, 0);
  EXPECT_EQ(KX.Movie_ItemGet(1)->effectInstance, 0);

  // The release deletes the one instance still the movie's.
  KX.Movie_Release();
  ASSERT_EQ(KX.Effect_InstanceCount(), 1);
  EXPECT_EQ(KX.Effect_InstanceGet(0)->position[0], -7.0f);
}

TEST_F(MovieEffect, ReleaseTakesTheMoviesOwnAndLeavesTheGames) {
  int gameFx = -1;
  const int before = GameInstance(&gameFx);
  kxv::Movie m;
  m.items = {EffectItem(11), EffectItem(10)};
  ASSERT_TRUE(Load(m));
  // A game instance made while the movie plays sits above the movie's.
  const int after = KX.Effect_InstanceCreate(gameFx, 1);
  KX.Effect_InstancePosSet(before, 1, 0, 0);
  KX.Effect_InstancePosSet(after, 2, 0, 0);
  const int fx0 = KX.Movie_ItemGet(0)->effect, fx1 = KX.Movie_ItemGet(1)->effect;
  ASSERT_NE(fx0, gameFx);
  ASSERT_NE(fx1, gameFx);

  // A chained load releases the movie before: the counts do not grow.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Load(m));
  EXPECT_EQ(KX.Effect_InstanceCount(), 4);
  int loaded = 0;
  for (int h = 0; h < KX.Effect_Count(); ++h) loaded += KX.Effect_Get(h) ? 1 : 0;
  EXPECT_EQ(loaded, 3) << "the game's effect and the current movie's two";

  KX.Movie_Release();
  ASSERT_EQ(KX.Effect_InstanceCount(), 2);
  for (int h = 0; h < 2; ++h) {
    EXPECT_EQ(KX.Effect_InstanceGet(h)->effect, gameFx);
    EXPECT_EQ(KX.Effect_InstanceGet(h)->position[0], float(h + 1)) << "in the game's order";
  }
  EXPECT_NE(KX.Effect_Get(gameFx), nullptr);
  for (int h = 0; h < KX.Effect_Count(); ++h) {
    if (h != gameFx) {
      EXPECT_EQ(KX.Effect_Get(h), nullptr) << h;
    }
  }
}

TEST_F(MovieEffect, TheMoviesMapLoadsAndGoesWithIt) {
  map3_test::Map scene;
  scene.placements.resize(2);
  scene.effects.resize(1);
  scene.effects[0].folder = "fx";
  scene.effects[0].file = "e.kxe";
  dir.Write("maps/scene.map3", map3_test::Build(scene));
  int gameFx = -1;
  GameInstance(&gameFx);

  kxv::Movie m;
  m.mapFlag = 1;
  m.mapFolder = "maps";
  m.mapFile = "scene.map3";
  m.items = {EffectItem(11)};
  ASSERT_TRUE(Load(m));
  const int handle = KX.Movie.mapHandle;
  MAP3* map = KX.Map3_Get(handle);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->loaded, 1);
  ASSERT_EQ(map->placements.size(), 2u);
  for (const MAP3_PLACEMENT& p : map->placements) {
    ASSERT_NE(KX.Chara_Get(p.object), nullptr);
    EXPECT_EQ(KX.Chara_Get(p.object)->sceneFlag, 1) << "the map is part of the movie's scene";
  }
  ASSERT_NE(KX.Effect_InstanceGet(map->effects[0].instance), nullptr);
  EXPECT_EQ(KX.Effect_InstanceCount(), 3);

  // Released with the movie: its objects and its effect go, the game's stay.
  const int objects = KX.Chara_CountInUse();
  KX.Movie_Release();
  EXPECT_EQ(KX.Map3_Get(handle), nullptr);
  EXPECT_EQ(KX.Movie.mapHandle, -1);
  EXPECT_EQ(KX.Chara_CountInUse(), objects - 2 - 1) << "two placements and the item's instance";
  ASSERT_EQ(KX.Effect_InstanceCount(), 1);
  EXPECT_EQ(KX.Effect_InstanceGet(0)->effect, gameFx);

  // A map someone else releases (a MapData load releases every map) is
  // forgotten: the movie's release leaves the map that takes its slot.
  ASSERT_TRUE(Load(m));
  const int again = KX.Movie.mapHandle;
  ASSERT_GE(again, 0);
  KX.Map3_Release(again);
  EXPECT_EQ(KX.Movie.mapHandle, -1);
  const int gameMap = KX.Map3_Load((dir.path() + "/maps/scene.map3").c_str());
  ASSERT_EQ(gameMap, again);
  KX.Movie_Release();
  EXPECT_NE(KX.Map3_Get(gameMap), nullptr);

  // A map file that is not there leaves the movie without a map.
  m.mapFile = "none.map3";
  ASSERT_TRUE(Load(m));
  EXPECT_EQ(KX.Movie.mapHandle, -1);
}
