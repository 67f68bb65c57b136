// Effect instances and particles through the frame's own update hook: key
// cursors, emission, particle motion, instance lifetimes, the handles the
// library keeps when instances and effects go, and drawing on the recorder.
#include <gtest/gtest.h>

#include <cmath>

#include "anim/kxe_builder.h"
#include "graphics2d/g2d_support.h"
#include "kx.h"
#include "support/library_test.h"

using namespace KX_Lib;
using namespace kxe_test;

namespace {

// Tests drive time only through Frame_UpdateAnimations, so every count of updates below is a count
// of calls to that hook.
class EffectTest : public LibraryTest {
 protected:
  // Writes the built bytes into the test directory and loads them from there, returning
  // Effect_Load's handle, which tests treat as failed below 0; tests that load several effects
  // pass their own names so each keeps its own file.
  int Load(const Effect& e, const std::string& name = "e.kxe") {
    dir.Write(name, Build(e));
    return KX.Effect_Load(dir.path().c_str(), name.c_str());
  }
  // Runs n update calls in a row; n of 0 or less runs none.
  void Updates(int n) {
    for (int i = 0; i < n; ++i) KX.Frame_UpdateAnimations();
  }
  // An emitter: one key with the interval and count given, the start
  // velocity (2, -1) and the acceleration (0.5, 0.25), no spread.
  static Effect Emitter(int length, int interval, int count, int firstFrame = 0) {
    Effect e;
    e.length = length;
    e.images = {{"p", "p.kxi"}};
    Layer l;
    l.type = 1;
    // A Layer starts with one default key, so key 0 can be edited in place.
    Key& k = l.keys[0];
    k.frame = firstFrame;
    k.interval = interval;
    k.count = count;
    // The key position is an offset from the instance: an instance at (100, 50) emits at (110,
    // 70).
    k.pos[0] = 10;
    k.pos[1] = 20;
    // In particle[group][vector][component], vector 0 of group 0 acts as the start velocity and
    // vector 2 as the acceleration.
    k.particle[0][0][0] = 2;
    k.particle[0][0][1] = -1;
    k.particle[0][2][0] = 0.5f;
    k.particle[0][2][1] = 0.25f;
    e.layers = {l};
    return e;
  }
  // Makes an instance and sets its position with z fixed at 0; tests that need a z set it
  // themselves.
  int Instance(int effect, float x, float y, int is3D = 0) {
    int h = KX.Effect_InstanceCreate(effect, is3D);
    KX.Effect_InstancePosSet(h, x, y, 0);
    return h;
  }
};

}  // namespace

TEST_F(EffectTest, ParticleMovesByVelocityAndAcceleration) {
  int fx = Load(Emitter(200, 1, 1));
  ASSERT_GE(fx, 0);
  Instance(fx, 100, 50);
  Updates(1);
  ASSERT_EQ(KX.Particle_Count(), 1);
  const PARTICLE& p = KX.Particles[0];
  // The emitting update only places the particle at instance plus key offset; it starts moving
  // from the next update.
  EXPECT_EQ(p.position.value[0], 110);
  EXPECT_EQ(p.position.value[1], 70);
  EXPECT_EQ(p.life, 90);
  // Four more updates: p0 + n·v0 + a·n(n+1)/2.
  Updates(4);
  // Each update adds the acceleration to the velocity and then the velocity to the position: over
  // 4 updates x gains 4·2 + 0.5·(1+2+3+4) = 13, giving 123.
  EXPECT_EQ(KX.Particles[0].position.value[0], 110 + 4 * 2 + 0.5f * 10);
  EXPECT_EQ(KX.Particles[0].position.value[1], 70 - 4 + 0.25f * 10);
  // After four accelerations the x velocity is 2 + 4·0.5 = 4.
  EXPECT_EQ(KX.Particles[0].position.velocity[0], 4);
  // Life falls by one per update, from 90 at emission to 86.
  EXPECT_EQ(KX.Particles[0].life, 86);
}

TEST_F(EffectTest, AThreeDInstanceCountsItsPositionOnce) {
  int fx = Load(Emitter(200, 1, 1));
  // Created directly rather than through Instance so that a non-zero z can be set.
  int h = KX.Effect_InstanceCreate(fx, 1);
  KX.Effect_InstancePosSet(h, 5, 6, 7);
  Updates(1);
  ASSERT_EQ(KX.Particle_Count(), 1);
  // Relative to the instance, whose projected position is added when drawn.
  EXPECT_EQ(KX.Particles[0].position.value[0], 10);
  EXPECT_EQ(KX.Particles[0].position.value[1], 20);
}

TEST_F(EffectTest, ParticleAndInstanceCountsOverTime) {
  // Ten frames, one particle per update from frame 1 to 9 (the first update
  // moves the instance to frame 1 before it emits); the instance outlives
  // its effect while a particle is alive, and each particle lives 90 updates.
  int fx = Load(Emitter(10, 1, 1));
  Instance(fx, 0, 0);
  struct Step {
    int updates, particles, instances;
  } steps[] = {{1, 1, 1}, {9, 9, 1}, {10, 9, 1}, {90, 9, 1}, {91, 8, 1}, {99, 0, 1}, {100, 0, 0}};
  int done = 0;
  for (const Step& s : steps) {
    // Only the difference from the previous row is run, so the state carries over from row to row.
    Updates(s.updates - done);
    done = s.updates;
    EXPECT_EQ(KX.Particle_Count(), s.particles) << "after " << s.updates;
    EXPECT_EQ(KX.Effect_InstanceCount(), s.instances) << "after " << s.updates;
  }
}

TEST_F(EffectTest, EmissionAtAnInterval) {
  int fx = Load(Emitter(100, 3, 2));
  Instance(fx, 0, 0);
  // Interval 3, count 2: two particles on the third update and on every third one after it, none
  // before.
  const int want[] = {0, 0, 2, 2, 2, 4, 4, 4, 6};
  for (int u = 0; u < 9; ++u) {
    Updates(1);
    EXPECT_EQ(KX.Particle_Count(), want[u]) << "update " << u + 1;
  }
}

TEST_F(EffectTest, LoopingAndEndingEffects) {
  Effect looping;
  looping.length = 5;
  looping.layers = {Layer{}};
  int fx = Load(looping, "loop.kxe");
  // The loop flag is not part of the builder's Effect, so it is set on the loaded effect before
  // any instance exists.
  KX.Effects[size_t(fx)].loop = 1;
  Effect once;
  once.length = 60;
  once.layers = {Layer{}};
  int fx2 = Load(once, "once.kxe");
  int a = KX.Effect_InstanceCreate(fx, 0);
  KX.Effect_InstanceCreate(fx2, 0);
  // Looping with length 5: seven updates wrap the frame to 7 mod 5 = 2.
  Updates(7);
  EXPECT_EQ(KX.Effect_InstanceGet(a)->frame, 2);
  // After 59 updates the 60-frame effect is at frame 59 and still alive.
  Updates(52);
  EXPECT_EQ(KX.Effect_InstanceCount(), 2);
  Updates(1);   // frame 60: the non-looping one ends
  EXPECT_EQ(KX.Effect_InstanceCount(), 1);
  // The looping instance, made first, holds index 0 after the other one is removed.
  EXPECT_EQ(KX.Effect_InstanceGet(0)->effect, fx);
}

TEST_F(EffectTest, KeyCursorAndLayersWithoutKeys) {
  Effect e;
  e.length = 100;
  Layer two;
  // Two keys, at frames 0 and 30; only the second one moves x.
  two.keys = {Key{}, Key{}};
  two.keys[1].frame = 30;
  two.keys[1].pos[0] = 30;
  Layer sixteen;
  sixteen.keys.clear();
  for (int i = 0; i < 16; ++i) {
    sixteen.keys.push_back(Key{});
    sixteen.keys.back().frame = i;
  }
  Layer empty;
  // Keyless layers of the emitter type and of the default type.
  empty.type = 1;
  empty.keys.clear();
  Layer emptyImage;
  emptyImage.keys.clear();
  e.layers = {two, sixteen, empty, emptyImage};
  int fx = Load(e);
  int h = KX.Effect_InstanceCreate(fx, 0);
  struct Case {
    int frame, current, next;
    float position;
  } cases[] = {{0, 0, 1, 0}, {15, 0, 1, 0.5f}, {30, 1, 1, 0}, {45, 1, 1, 0}};
  for (const Case& c : cases) {
    KX.Effect_InstanceFrameSet(h, c.frame);
    EFFECT_INSTANCE& inst = *KX.Effect_InstanceGet(h);
    // The cursor is worked out by calling Effect_KeyCursor after setting the frame, with no update
    // in between.
    KX.Effect_KeyCursor(inst);
    EXPECT_EQ(inst.states[0].currentKey, c.current) << c.frame;
    EXPECT_EQ(inst.states[0].nextKey, c.next) << c.frame;
    EXPECT_EQ(inst.states[0].keyPosition, c.position) << c.frame;
    // Sixteen keys: past the last one the cursor rests on key 15.
    EXPECT_EQ(inst.states[1].currentKey, std::min(c.frame, 15));
  }
  // Layers without keys show and emit nothing, whatever the frame.
  KX.Effect_InstanceFrameSet(h, 0);
  Updates(5);
  EXPECT_EQ(KX.Particle_Count(), 0);
  // Runs over the keyless layers as well; the test only needs it to return.
  KX.Effect_TransformAll();
}

TEST_F(EffectTest, AFirstKeyAfterFrameZeroLeavesTheLayerInactive) {
  int fx = Load(Emitter(100, 1, 1, 10));
  Instance(fx, 0, 0);
  // With the first key at frame 10, updates 1 to 9 emit nothing; the tenth update reaches the key
  // and emits.
  Updates(9);
  EXPECT_EQ(KX.Particle_Count(), 0);
  Updates(1);
  EXPECT_EQ(KX.Particle_Count(), 1);
}

TEST_F(EffectTest, DeletingAnInstanceDropsItsParticlesAndFixesHandles) {
  int fx = Load(Emitter(200, 1, 1));
  Instance(fx, 0, 0);
  Instance(fx, 500, 0);
  // Handles the test keeps for the two instances, renumbered by the holder when an instance goes.
  int held1 = 1, held0 = 0;
  // The holder gets the deleted index: a handle equal to it becomes -1 and higher ones drop by
  // one, matching how the surviving particles are renumbered below.
  int id = KX.Effect_InstanceHolderAdd([&](int deleted) {
    for (int* h : {&held0, &held1}) {
      if (*h == deleted) *h = -1;
      else if (*h > deleted) --*h;
    }
  });
  Updates(3);
  // Two instances each emit one particle per update: 2 × 3 = 6.
  ASSERT_EQ(KX.Particle_Count(), 6);
  KX.Effect_InstanceDelete(0);
  ASSERT_EQ(KX.Particle_Count(), 3);
  for (const PARTICLE& p : KX.Particles) {
    // The survivors belonged to instance 1 and now point at its new index 0.
    EXPECT_EQ(p.instance, 0);
    EXPECT_GE(p.position.value[0], 500);   // the particles of the instance that moved down
  }
  EXPECT_EQ(held0, -1);
  EXPECT_EQ(held1, 0);
  // Removed before the test ends, since the callback captures this test's locals by reference.
  KX.Effect_InstanceHolderRemove(id);
}

TEST_F(EffectTest, ParticlesWithBadReferencesOnlyAge) {
  int fx = Load(Emitter(200, 1, 1));
  Instance(fx, 0, 0);
  Updates(1);
  ASSERT_EQ(KX.Particle_Count(), 1);
  // Layer 99 is no layer of the effect; the copy keeps layer 0 but names instance 42, which was
  // never made.
  KX.Particles[0].layer = 99;
  PARTICLE stray = KX.Particles[0];
  stray.instance = 42;
  stray.layer = 0;
  KX.Particles.push_back(stray);
  float x = KX.Particles[0].position.value[0];
  Updates(1);
  // Neither particle moves, yet both lose one life, from 90 to 89.
  EXPECT_EQ(KX.Particles[0].position.value[0], x);
  EXPECT_EQ(KX.Particles[0].life, 89);
  EXPECT_EQ(KX.Particles[1].life, 89);
}

TEST_F(EffectTest, EmissionIsCappedAndLoggedOnce) {
  // Each update asks for 32767 particles, and three updates fill the pool to PARTICLE_MAX.
  int fx = Load(Emitter(200, 1, 32767));
  Instance(fx, 0, 0);
  Updates(3);
  EXPECT_EQ(size_t(KX.Particle_Count()), KxEffect::PARTICLE_MAX);
  // A fourth update meets the full pool; the cap message must still be logged only once.
  Updates(1);
  int lines = 0;
  for (auto& l : KX.LogLines()) lines += l.find("パーティクルが上限") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

TEST_F(EffectTest, LayerObjectsBelongToTheirLayersOnly) {
  // A model file made from a default MODEL3_DATA, which the effect lists as model 0.
  dir.Write("m.kxp", [] {
    auto b = KXP_Serialize(MODEL3_DATA{});
    return std::string(b.begin(), b.end());
  }());
  Effect e;
  e.models = {{"m", "m.kxp"}};
  // Layer types used here are 0 (the default), 2, 3 and 4, as the variable names mark them;
  // noModel's key points past the model list and noKeys has no key.
  Layer image, obj2, object, model, noModel, noKeys;
  obj2.type = 2;
  object.type = 3;
  model.type = 4;
  noModel.type = 4;
  noModel.keys[0].model = 5;   // an entry the effect does not have
  noKeys.type = 4;
  noKeys.keys.clear();
  e.layers = {image, obj2, object, model, noModel, noKeys};
  // Someone else's 3D object 0.
  int other = KX.Chara_Create();
  // Taking object 0 first means any object the instance makes has a handle above 0, so the checks
  // below tell new objects apart from this one.
  ASSERT_EQ(other, 0);
  int fx = Load(e);
  ASSERT_GE(fx, 0);
  KXE_EFFECT& effect = KX.Effects[size_t(fx)];
  ASSERT_GE(effect.models[0].handle, 0);
  // Set on the loaded layer to check that making an instance leaves layer 1's handle unchanged.
  effect.layers[1].objectHandle = 7;   // an Obj2 handle
  int h = KX.Effect_InstanceCreate(fx, 0);
  const EFFECT_INSTANCE& inst = *KX.Effect_InstanceGet(h);
  EXPECT_EQ(inst.states[0].object, -1);
  EXPECT_EQ(inst.states[1].object, -1);
  EXPECT_GT(inst.states[2].object, 0);
  EXPECT_GT(inst.states[3].object, 0);
  EXPECT_EQ(inst.states[4].object, -1) << "a layer that can never show its object has none";
  EXPECT_EQ(inst.states[5].object, -1);
  EXPECT_EQ(effect.layers[1].objectHandle, 7);
  EXPECT_EQ(effect.layers[3].objectHandle, effect.models[0].handle);
  KX.Effect_TransformAll();
  KX.Effect_InstanceDelete(h);
  // Deleting the instance frees only its own objects, so object 0 stays in use.
  EXPECT_TRUE(KX.Chara_Get(other)->inUse);
  // Bind makes the objects of object layers too.
  int b = KX.Effect_InstanceCreate(-1, 1);
  KX.Effect_InstanceGet(b)->effect = fx;
  KX.Effect_InstanceBind(b);
  EXPECT_GE(KX.Effect_InstanceGet(b)->states[2].object, 0);
  EXPECT_GE(KX.Effect_InstanceGet(b)->states[3].object, 0);
  EXPECT_EQ(KX.Effect_InstanceGet(b)->states[0].object, -1);
}

TEST_F(EffectTest, ReleaseKeepsSharedModelsAndDetachesInstances) {
  dir.Write("m.kxp", [] {
    auto b = KXP_Serialize(MODEL3_DATA{});
    return std::string(b.begin(), b.end());
  }());
  Effect e;
  e.models = {{"m", "m.kxp"}};
  Layer model;
  model.type = 4;
  e.layers = {model};
  // The same effect is written under two names, and both loads resolve m.kxp to one model handle.
  int a = Load(e, "a.kxe");
  int b = Load(e, "b.kxe");
  const int m = KX.Effects[size_t(a)].models[0].handle;
  ASSERT_GE(m, 0);
  ASSERT_EQ(KX.Effects[size_t(b)].models[0].handle, m);
  int inst = KX.Effect_InstanceCreate(a, 1);
  int object = KX.Effect_InstanceGet(inst)->states[0].object;
  // Releasing one user keeps the shared model, detaches the instance (effect -1) and frees the
  // instance's object.
  KX.Effect_Release(a);
  EXPECT_FALSE(KX.Model3_Get(m)->releaseRequested);
  EXPECT_EQ(KX.Effect_InstanceGet(inst)->effect, -1);
  EXPECT_FALSE(KX.Chara_Get(object)->inUse);
  KX.Effect_Release(b);
  // Once the last user is gone, the model is marked for release.
  EXPECT_TRUE(KX.Model3_Get(m)->releaseRequested);
  // The freed slot is the next load's, and the old instance does not draw it.
  int c = Load(Emitter(10, 1, 1), "c.kxe");
  // c reuses a's slot, but the detached instance still holds -1, so the new emitter is not run for
  // it and no particle appears.
  EXPECT_EQ(c, a);
  Updates(2);
  EXPECT_EQ(KX.Particle_Count(), 0);
}

TEST_F(EffectTest, DrawingOnTheRecorder) {
  // Starts g2d, whose recorder g2d::Rec() is read below for the draws made.
  ASSERT_TRUE(g2d::Start(true));
  // A 4×4 all-white image, written before loading so that image 0 of the effect gets a handle.
  dir.Write("p.kxi", g2d::Kxi(4, 4, [](int, int) { return 0xFFFFFFFFu; }));
  Effect e = Emitter(100, 1, 1);
  Layer image;
  // The image layer's only key is at frame 10, so the layer is inactive until then; its offset
  // (30, 40) puts the quad centre at (130, 140).
  image.keys[0].frame = 10;
  image.keys[0].pos[0] = 30;
  image.keys[0].pos[1] = 40;
  image.keys[0].image = 0;
  Layer badImage;
  // Index 5 is outside the one-entry image list, so this layer draws nothing at any frame.
  badImage.keys[0].image = 5;   // not in the image list
  e.layers.push_back(image);
  e.layers.push_back(badImage);
  int fx = Load(e);
  ASSERT_GE(KX.Effects[size_t(fx)].images[0].handle, 0);
  Instance(fx, 100, 100);
  auto draws = [] { return g2d::Rec()->draws.size(); };
  // Averages a draw's vertices to find the quad centre.
  auto centre = [](const D3D9RecordedDraw& d) {
    auto v = g2d::Vertices(d);
    float x = 0, y = 0;
    for (auto& p : v) x += p.x / float(v.size()), y += p.y / float(v.size());
    return std::pair{x, y};
  };
  for (int frame = 1; frame <= 10; ++frame) {
    Updates(1);
    size_t before = draws();
    KX.Effect_DrawAll();
    // Effect_DrawAll makes no draw for frames 1 to 9 and one draw at frame 10; neither the emitter
    // layer nor the bad-image layer adds any.
    EXPECT_EQ(draws() - before, frame < 10 ? 0u : 1u) << "frame " << frame;
    if (frame == 10) {
      auto [x, y] = centre(g2d::Rec()->draws.back());
      EXPECT_NEAR(x, 130, 1);
      EXPECT_NEAR(y, 140, 1);
    }
  }
  size_t before = draws();
  KX.Particle_DrawAll();
  EXPECT_EQ(draws() - before, size_t(KX.Particle_Count()));
  // The oldest particle: emitted at (110, 120) with velocity (2, -1) and 9 updates of motion.
  auto [x, y] = centre(g2d::Rec()->draws[before]);
  // The first particle draw is the oldest one. Nine updates give 9·10/2 = 45 units of
  // acceleration: x = 110 + 18 + 22.5 = 150.5 and y = 120 − 9 + 11.25 = 122.25.
  EXPECT_NEAR(x, 110 + 9 * 2 + 0.5f * 45, 1);
  EXPECT_NEAR(y, 120 - 9 + 0.25f * 45, 1);
}
