// Instances: the motion clock, fades, key positions, world and attachment
// matrices, bone poses and bone deletion.
#include <gtest/gtest.h>

#include <cmath>

#include "kx.h"

using namespace KX_Lib;

namespace {

// A loaded, ready model with the given motions (frame count, loop, next)
// and two bones; bone 1 has keys at frames 0 and 30 of every motion.
int ReadyModel(std::vector<std::tuple<int, int, int>> motions) {
  int h = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(h);
  m->motions.clear();
  for (auto [frames, loop, next] : motions) {
    MODEL3_MOTION mo;
    mo.frameCount = frames;
    mo.loop = uint8_t(loop);
    mo.next = int16_t(next);
    m->motions.push_back(mo);
  }
  m->TracksFit();
  m->boneCount = 2;
  m->bones[1].restTranslation[1] = 1;
  for (auto& track : m->bones[1].tracks) {
    track.assign(2, BONE_KEY{});
    track[1].frame = 30;
    track[1].translation[0] = 2;
  }
  m->animated = 1;
  m->loaded = 1;
  KX.Model3_TexSet(h)->ready[0] = KX.Model3_TexSet(h)->ready[1] = 1;
  KX.Loader_Poll();
  return h;
}

CHARA_OBJECT* Instance(int model) {
  CHARA_OBJECT* c = KX.Chara_Get(KX.Chara_Create());
  KX.Chara_ModelSet(c, model);
  return c;
}

void Steps(int n) {
  for (int i = 0; i < n; ++i) KX.Chara_AnimateAll();
}

}  // namespace

TEST(Chara, MotionClockHoldsLoopsAndChains) {
  int h = ReadyModel({{60, 0, -1}, {60, 1, -1}, {10, 0, 3}, {20, 1, -1}});
  struct Case {
    int motion, steps, frame, motionAfter, wrapped;
  } cases[] = {
      {0, 61, 60, 0, 0},    // a non-looping motion holds its last frame
      {1, 60, 0, 1, 1},     // a looping one returns to 0 and says so
      {1, 61, 1, 1, 1},
      {2, 10, 0, 3, 0},     // the end of motion 2 selects motion 3 at once
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.motion);
    CHARA_OBJECT* c = Instance(h);
    if (k.motion != 0) {
      ASSERT_TRUE(KX.Chara_MotionSet(c, k.motion));
    }
    Steps(k.steps);
    EXPECT_EQ(c->frame, k.frame);
    EXPECT_EQ(c->motion, k.motionAfter);
    EXPECT_EQ(c->wrapped, k.wrapped);
  }
  CHARA_OBJECT* c = Instance(h);
  Steps(5);
  EXPECT_FALSE(KX.Chara_MotionSet(c, 0)) << "the motion already playing";
  EXPECT_EQ(c->frame, 5);
  EXPECT_FALSE(KX.Chara_MotionSet(c, 4));
  EXPECT_FALSE(KX.Chara_MotionSet(c, -1));
  EXPECT_FALSE(KX.Chara_MotionSet(nullptr, 1));
}

TEST(Chara, FadeStepsAndSelectionByName) {
  int h = ReadyModel({{60, 1, -1}, {60, 1, -1}, {60, 1, -1}});
  std::snprintf(KX.Model3_Get(h)->motions[2].name, 256, "%s", "走る");
  CHARA_OBJECT* c = Instance(h);
  ASSERT_TRUE(KX.Chara_MotionSet(c, 1));
  EXPECT_FLOAT_EQ(KX.Chara_PoseGet(c->index)->bones[1].fadeStep, 1.0f);
  ASSERT_TRUE(KX.Chara_MotionSetByName(c, "走る", 0.5f));
  EXPECT_EQ(c->motion, 2);
  EXPECT_FLOAT_EQ(KX.Chara_PoseGet(c->index)->bones[1].fadeStep, 1.0f / 30.0f);
  EXPECT_FALSE(KX.Chara_MotionSetByName(c, "歩く"));
}

TEST(Chara, KeyPositionWrapsBetweenTheLastAndFirstKey) {
  int h = ReadyModel({{60, 1, -1}, {30, 1, -1}});
  CHARA_OBJECT* c = Instance(h);
  Steps(45);
  EXPECT_EQ(c->bones[1].key, 1);
  EXPECT_FLOAT_EQ(c->bones[1].fraction, 0.5f);   // (45 - 30) / (0 + 60 - 30)
  // Keys at frame 0 and at the frame count leave nothing to wrap across.
  ASSERT_TRUE(KX.Chara_MotionSet(c, 1));
  Steps(30);
  EXPECT_EQ(c->frame, 0);
  KX.Chara_PoseAll();
  EXPECT_FALSE(std::isnan(c->bones[1].fraction));
  D3DXMATRIX bone;
  ASSERT_TRUE(KX.Chara_BoneMatrixGet(c->index, 1, &bone));
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(std::isnan((&bone._11)[i]));
}

TEST(Chara, BonePoseFollowsTheKeys) {
  int h = ReadyModel({{60, 1, -1}});
  CHARA_OBJECT* c = Instance(h);
  Steps(15);
  KX.Chara_PoseAll();
  D3DXVECTOR3 p = KX.Chara_BonePos(c, 1);
  // Rest offset (0, 1, 0) from the root plus the key translation at t 0.5
  // through keys 0, 0, 1, 0 (x 0, 0, 2, 0): 0.125 + 1 = 1.125.
  EXPECT_NEAR(p.y, 1.0f, 1e-6);
  EXPECT_NEAR(p.x, 1.125f, 1e-6);
  D3DXVECTOR3 root = KX.Chara_BonePos(c, 0);
  EXPECT_EQ(root.x, 0.0f);
  EXPECT_EQ(KX.Model3_BoneRestPos(KX.Model3_Get(h), 1).y, 1.0f);
}

TEST(Chara, WorldAndAttachmentMatrices) {
  int h = ReadyModel({{60, 1, -1}});
  CHARA_OBJECT* c = Instance(h);
  KX.Chara_PosSet(c, 1, 2, 3);
  KX.Chara_ScaleSet(c, 2, 2, 2);
  KX.Chara_AnglesSet(c, 90, 0, 0);   // 90 degrees about Y
  KX.Chara_PoseAll();
  const D3DMATRIX& w = KX.Chara_PoseGet(c->index)->world;
  // The x axis turns to -z (left-handed, row vectors), scaled by 2.
  EXPECT_NEAR(w.m[0][0], 0.0f, 1e-5);
  EXPECT_NEAR(w.m[0][2], -2.0f, 1e-5);
  EXPECT_EQ(w.m[3][0], 1.0f);
  EXPECT_EQ(w.m[3][2], 3.0f);
  KX.Chara_QuatSet(c, 0, 0, 0, 2);   // normalised to the identity
  KX.Chara_PoseAll();
  EXPECT_NEAR(KX.Chara_PoseGet(c->index)->world.m[0][0], 2.0f, 1e-6);

  CHARA_OBJECT* child = Instance(h);
  KX.Chara_PosSet(child, 100, 100, 100);
  KX.Chara_ScaleSet(child, 9, 9, 9);
  child->parent = c->index;
  child->parentBone = 1;
  Steps(1);
  KX.Chara_PoseAll();
  const D3DMATRIX& cw = KX.Chara_PoseGet(child->index)->world;
  D3DXVECTOR3 bone = KX.Chara_BonePos(c, 1);
  // Its own position and scale are not used: it sits on bone 1 of the parent.
  EXPECT_NEAR(cw.m[3][0], 1 + 2 * bone.x, 1e-4);
  EXPECT_NEAR(cw.m[3][1], 2 + 2 * bone.y, 1e-4);
  float len = std::sqrt(cw.m[0][0] * cw.m[0][0] + cw.m[0][1] * cw.m[0][1] + cw.m[0][2] * cw.m[0][2]);
  EXPECT_NEAR(len, 2.0f, 1e-4);
}

TEST(Chara, BoneOverridesCoverTheSubtreeOnce) {
  int h = ReadyModel({{60, 1, -1}, {40, 1, -1}});
  MODEL3* m = KX.Model3_Get(h);
  m->boneCount = 4;
  m->bones[2].parent = 1;
  m->bones[3].parent = 0;
  KX.Model3_LinkBones(h);
  std::snprintf(m->bones[1].name, 256, "%s", "腕");
  std::snprintf(m->motions[1].name, 256, "%s", "振る");
  m->bones[2].nextSibling = 1;   // a damaged link back into the subtree
  CHARA_OBJECT* c = Instance(h);
  KX.Chara_BoneMotionSetByName(c, "腕", "振る");
  EXPECT_TRUE(c->bones[1].overrideOn);
  EXPECT_TRUE(c->bones[2].overrideOn);
  EXPECT_FALSE(c->bones[3].overrideOn);
  EXPECT_EQ(c->bones[2].overrideMotion, 1);
  KX.Chara_BoneFrameSet(c, "腕", 38);
  Steps(1);
  EXPECT_EQ(c->bones[2].overrideFrame, 39);
  EXPECT_EQ(c->bones[3].overrideFrame, 1) << "every bone's override clock runs";
  Steps(1);
  EXPECT_EQ(c->bones[1].overrideFrame, 0) << "the 40-frame override motion loops";
}

TEST(Chara, BoneDeletionMovesBonesBindingsAndParents) {
  int h = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(h);
  m->boneCount = 4;
  for (int i = 1; i < 4; ++i) std::snprintf(m->bones[size_t(i)].name, 256, "b%d", i);
  m->bones[2].parent = 1;
  m->bones[3].parent = 2;
  m->positions.resize(3);
  m->skin.resize(3);
  m->skin[0].b0 = 1;
  m->skin[1].b0 = 2;
  m->skin[2].b0 = 3;
  m->skin[2].b1 = 2;
  ASSERT_TRUE(KX.Model3_BoneDelete(m, 2));
  EXPECT_EQ(m->boneCount, 3);
  EXPECT_STREQ(m->bones[2].name, "b3");
  EXPECT_EQ(m->bones[2].parent, 0) << "its parent was the deleted bone";
  EXPECT_EQ(m->skin[0].b0, 1);
  EXPECT_EQ(m->skin[1].b0, 0);
  EXPECT_EQ(m->skin[2].b0, 2);
  EXPECT_EQ(m->skin[2].b1, 0);
  EXPECT_EQ(m->bones[0].firstChild, 1);
  EXPECT_EQ(m->bones[1].nextSibling, 2);
}

TEST(Chara, TheFrameHooksRunTheClocksAndThePoses) {
  int h = ReadyModel({{60, 1, -1}});
  KX.Model3_Get(h)->readyFlag = 0;
  CHARA_OBJECT* c = Instance(h);
  KX.Loader_Poll();   // marks the loaded model ready
  for (int i = 0; i < 15; ++i) KX.Frame_UpdateAnimations();
  KX.Frame_PoseAll();
  EXPECT_EQ(c->frame, 15);
  EXPECT_NEAR(KX.Chara_BonePos(c, 1).x, 1.125f, 1e-6);
  KX.Model3_Release(h);
  KX.Frame_ReleaseModels();
  EXPECT_EQ(KX.Model3_Get(h), nullptr);
}
