// KXO part objects: the file and its round trip, version messages, the
// looping clock and the part matrices.
#include <gtest/gtest.h>

#include <cmath>

#include "bytes.h"
#include "kx.h"
#include "messages.h"
#include "support/temp_dir.h"

using namespace KX_Lib;

namespace {

// Builds a bare version-2020000 KXP so that the KXO loader has a real model file to open for each
// used part. The same bytes serve both parts.
std::string MinimalKxp() {
  Bytes b;
  b.raw("KXP").i32(2020000).i32(1).i32(0).i32(0).i32(0).f({1, 2, 3}).u8(0).u8(0).f32(0).u8(1);
  b.i32(0).i16(1).i32(0).i16(0).f32(1).i32(0);
  b.i32(1).i32(0).i32(0).f32(1).i16(4).i32(0).i32(0);
  return b.s;
}

// Two motions (the second unused), parts 1 and 2 (2 hangs from 1), part 1
// with keys at frames 0 and 30 moving x from 0 to 4.
std::string Kxo(const TempDir& dir, int version = 2010000) {
  Bytes b;
  // The version defaults to 2010000. The refusal test passes one below and one above it to reach
  // the old-version and the new-version messages.
  b.raw("KXO").i32(version);
  b.i32(2);
  // Motion 0 has name, length 60 and two keys at frames 0 and 30. The clock test relies on 60 as
  // the loop length: after 60 animate calls the frame is back at 0.
  b.i32(1).str("歩く").i32(60).i32(2).i32(0).i32(30);
  b.i32(0);
  // The part count is 3, but only parts 1 and 2 follow, each starting with its in-use flag 1. Part
  // 0 has no record of its own.
  b.i32(3);
  // The (0,1,0) here and part 2's (0,0,2) are the rest offsets that the clock test expects to add
  // up to y 1, z 2 on part 2. The first i32 after the path is the parent, 0 here.
  b.i32(1).f({0, 1, 0}).str(dir / "p1.kxp").i32(0).i32(0);
  b.f({0, 0, 0}).f({0, 0, 0}).f({1, 1, 1}).f({4, 0, 0}).f({0, 0, 0}).f({1, 1, 1});   // motion 0: 2 keys
  b.f({0, 0, 0}).f({0, 0, 0}).f({1, 1, 1});                                          // motion 1: 1 key
  // Part 2 names parent 1, so its matrix is expected to follow part 1's. The trailing 7 is kept
  // only so that the save must write it back unchanged.
  b.i32(1).f({0, 0, 2}).str(dir / "p2.kxp").i32(1).i32(7);
  b.f({0, 0, 0}).f({0, 0, 0}).f({1, 1, 1}).f({0, 0, 0}).f({0, 0, 0}).f({1, 1, 1});
  b.f({0, 0, 0}).f({0, 0, 0}).f({1, 1, 1});
  return b.s;
}

}  // namespace

TEST(Kxo, LoadsItsPartsAndSavesTheSameBytes) {
  TempDir dir;
  dir.Write("p1.kxp", MinimalKxp());
  dir.Write("p2.kxp", MinimalKxp());
  const std::string file = Kxo(dir);
  dir.Write("a.kxo", file);
  // The slot is the first argument, and the per-slot tables KxoPartInUse and KxoPartModel are then
  // indexed by it, here 3.
  ASSERT_TRUE(KX.KXO_Load(3, (dir / "a.kxo").c_str()));
  KXO_OBJECT* o = KX.KXO_Get(3);
  EXPECT_EQ(o->partCount, 3);
  EXPECT_EQ(o->motionCount, 2);
  EXPECT_STREQ(o->motions[0].name, "歩く");
  EXPECT_EQ(o->motions[0].keyFrames[1], 30);
  EXPECT_EQ(o->parts[2].parent, 1);
  // Part 0 has no record in the file, yet the loaded object gives it the KXO's own path as its
  // file.
  EXPECT_STREQ(o->parts[0].file, (dir / "a.kxo").c_str());
  ASSERT_TRUE(KX.KxoPartInUse[3][1]);
  ASSERT_TRUE(KX.KxoPartInUse[3][2]);
  // On failure the message prints the part's model handle and the path of that model, or "null"
  // when no model is found.
  EXPECT_TRUE(KX.Model3_IsLoaded(KX.KxoPartModel[3][1])) << KX.KxoPartModel[3][1] << " " << (KX.Model3_Get(KX.KxoPartModel[3][1]) ? KX.Model3_Get(KX.KxoPartModel[3][1])->path : "null");
  ASSERT_TRUE(KX.KXO_Save(3, (dir / "b.kxo").c_str()));
  // Byte equality means the writer emits every field the reader took in, including unused motion 1
  // and part 2's unexplained 7.
  EXPECT_EQ(TempDir::Read(dir / "b.kxo"), file);
}

TEST(Kxo, RefusesOtherVersionsAndDamagedFiles) {
  TempDir dir;
  // The hook records message-box texts instead of showing them. The list is cleared first, so the
  // count below covers only this test.
  CollectMessages();
  dir.Write("old.kxo", Kxo(dir, 2009999));
  dir.Write("new.kxo", Kxo(dir, 2010001));
  EXPECT_FALSE(KX.KXO_Load(0, (dir / "old.kxo").c_str()));
  EXPECT_FALSE(KX.KXO_Load(0, (dir / "new.kxo").c_str()));
  // A file that does not exist fails without a message: four loads fail, but only three messages
  // are expected.
  EXPECT_FALSE(KX.KXO_Load(0, (dir / "none.kxo").c_str()));
  EXPECT_FALSE(KX.KXO_Load(0, ""));
  ASSERT_EQ(ShownMessages().size(), 3u);
  EXPECT_EQ(ShownMessages()[0], "KXO形式のバージョンが古いので\n読み込むことができません。\n\n" + (dir / "old.kxo"));
  EXPECT_EQ(ShownMessages()[1],
            "KXO形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n" +
                (dir / "new.kxo"));
  EXPECT_EQ(ShownMessages()[2], "ファイル名が指定されていません。");
  const std::string good = Kxo(dir);
  // Prefixes run from 7 bytes (just past magic and version) in steps of 5, i.e. 7, 12, 17, and so
  // on. Each prefix must be refused.
  for (size_t cut = 7; cut < good.size(); cut += 5) {
    dir.Write("cut.kxo", good.substr(0, cut));
    EXPECT_FALSE(KX.KXO_Load(1, (dir / "cut.kxo").c_str())) << cut;
    // A refused load must also leave slot 1 marked as not in use.
    EXPECT_FALSE(KX.KxoInUse[1]);
  }
}

TEST(Kxo, ClockLoopsAndPartMatricesFollowTheHierarchy) {
  TempDir dir;
  dir.Write("p1.kxp", MinimalKxp());
  dir.Write("p2.kxp", MinimalKxp());
  dir.Write("a.kxo", Kxo(dir));
  ASSERT_TRUE(KX.KXO_Load(0, (dir / "a.kxo").c_str()));
  KXO_OBJECT* o = KX.KXO_Get(0);
  // Fifteen animate calls move the frame to 15, a quarter of the 60-frame motion.
  for (int i = 0; i < 15; ++i) KX.KXO_AnimateAll();
  EXPECT_EQ(o->frame, 15);
  // FrameAll derives the key position from the frame. Frame 15 lies between keys 0 and 30, so the
  // index is 0 and the fraction is (15-0)/(30-0) = 0.5.
  KX.KXO_FrameAll();
  EXPECT_EQ(o->keyIndex, 0);
  EXPECT_FLOAT_EQ(o->keyFraction, 0.5f);
  // The first piece at t 0.5 between its keys (x 0 and 4, wrapping): 0.5 + 2 + ... as the spline gives.
  const float x1 = KX.KxoPartMatrix[0][1].m[3][0];
  EXPECT_NEAR(x1, 2.0f, 1e-5);
  EXPECT_NEAR(KX.KxoPartMatrix[0][2].m[3][0], x1, 1e-5) << "part 2 hangs from part 1";
  EXPECT_EQ(KX.KxoRestMatrix[0][2].m[3][1], 1.0f) << "rest offsets add up along the parents";
  EXPECT_EQ(KX.KxoRestMatrix[0][2].m[3][2], 2.0f);
  // Forty-five more calls bring the total to 60, the motion's frame count, and the frame wraps to
  // 0.
  for (int i = 15; i < 60; ++i) KX.KXO_AnimateAll();
  EXPECT_EQ(o->frame, 0) << "KXO motions always loop";
  // Keys at frame 0 and at the frame count: no span to wrap across, no NaN.
  o->motions[0].keyFrames[1] = 60;
  // Another full loop, then evaluation. Only the absence of NaN is checked, not the value.
  for (int i = 0; i < 60; ++i) KX.KXO_AnimateAll();
  KX.KXO_FrameAll();
  EXPECT_FALSE(std::isnan(KX.KxoPartMatrix[0][1].m[3][0]));
}

TEST(Kxo, AnUnusedLastPartIsOnlyItsFlag) {
  // Pieces 1 and 2 unused: the file ends with their two flags.
  Bytes b;
  // One motion "m" of 60 frames with one key at frame 0, then a part count of 3 followed only by
  // the two zero flags of parts 1 and 2.
  b.raw("KXO").i32(2010000).i32(1).i32(1).str("m").i32(60).i32(1).i32(0).i32(3).i32(0).i32(0);
  auto o = std::make_unique<KXO_OBJECT>();
  // KXO_Parse fills in-use flags that the caller supplies. It works on a memory buffer, with no
  // files and no slot tables.
  bool used[KXO_MAX_PARTS] = {};
  ASSERT_TRUE(KXO_Parse(*o, used, b.data(), b.size()));
  EXPECT_EQ(o->partCount, 3);
  EXPECT_FALSE(used[1]);
  // Serializing with the same flags must reproduce the input, so an unused part is written as its
  // flag alone.
  EXPECT_EQ(KXO_Serialize(*o, used), std::vector<uint8_t>(b.data(), b.data() + b.size()));
}
