// KXA files: one hand-counted fixture per version, the pivot runs, the
// writer's round trip, the load messages and malformed files.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "anim/byte_builder.h"
#include "kx.h"
#include "support/library_test.h"

using namespace KX_Lib;

namespace {

class Kxa : public LibraryTest {};

// 2004050: two images whose names are 5 and 3 bytes long, one motion, parts
// 1 and 2 (part 2 a child of part 1).
std::string Fixture2004050() {
  ByteBuilder b;
  b.raw("KXA").i32(2004050);                                   //   7
  b.i32(2);                                                    //  11
  b.str("a.png");                                              //  20
  for (int v : {10, 11, 12, 13, 14}) b.i32(v);                 //  40: pivot x, slots 0-4
  for (int v : {20, 21, 22, 23, 24}) b.i32(v);                 //  60: pivot y
  b.str("b.p");                                                //  67
  for (int v : {30, 31, 32}) b.i32(v);                         //  79
  for (int v : {40, 41, 42}) b.i32(v);                         //  91
  b.i32(1).i32(1).str("walk").i32(40);                         // 111
  b.i32(3);                                                    // 115
  b.i32(1).str("body").i32(0).i32(2);                          // 135
  b.key(0, 1, 100, 50, 0, 1, 1, 0, 255, 255, 255, 255);        // 183
  b.key(20, 1, 140, 50, 90, 2, 1, 1, 10, 20, 30, 40);          // 231
  b.i32(1).str("arm").i32(1).i32(1);                           // 250
  b.key(0, 0, -5, 6, 45, 1, 1, 1, 1, 2, 3, 4);                 // 298
  return b.bytes();
}

// 2004000: no part names; part 2's flag is 0 (not present).
std::string Fixture2004000() {
  ByteBuilder b;
  b.raw("KXA").i32(2004000);                                   //   7
  b.i32(2);                                                    //  11
  b.str("a.png");                                              //  20
  for (int v : {10, 11, 12, 13, 14, 20, 21, 22, 23, 24}) b.i32(v);   //  60
  b.str("b.p");                                                //  67
  for (int v : {30, 31, 32, 40, 41, 42}) b.i32(v);             //  91
  b.i32(1).i32(1).str("walk").i32(40);                         // 111
  b.i32(3);                                                    // 115
  b.i32(1).i32(0).i32(2);                                      // 127
  b.key(0, 1, 100, 50, 0, 1, 1, 0, 255, 255, 255, 255);        // 175
  b.key(20, 1, 140, 50, 90, 2, 1, 1, 10, 20, 30, 40);          // 223
  b.i32(0);                                                    // 227
  return b.bytes();
}

// 2003000: a placeholder entry and two names; part 1's keys carry frame and
// an image counted from 1.
std::string Fixture2003000() {
  ByteBuilder b;
  b.raw("KXA").i32(2003000);                                   //  7
  b.i32(3).str("").str("x.bmp").str("yy.bmp");                 // 34
  b.i32(40);                                                   // 38
  b.i32(2).i32(0).i32(1).i32(20).i32(2);                       // 58
  return b.bytes();
}

ReadResult Read(const std::string& bytes, OBJ2_LOADED& out) {
  return KXA_Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

}  // namespace

TEST_F(Kxa, Version2004050) {
  std::string file = Fixture2004050();
  ASSERT_EQ(file.size(), 298u);
  dir.Write("obj/a.kxa", file);
  int h = KX.Obj2_Load(dir.path().c_str(), "obj/a.kxa");
  ASSERT_GE(h, 0);
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->version, 2004050);
  EXPECT_EQ(o->imageCount, 2);
  EXPECT_STREQ(o->imageNames[0], "a.png");
  EXPECT_STREQ(o->imageNames[1], "b.p");
  // Each entry carries as many pivot values as its name has bytes; the
  // surplus lands on the following slots until their own entry overwrites it.
  const int wantX[6] = {10, 30, 31, 32, 14, 0}, wantY[6] = {20, 40, 41, 42, 24, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(o->pivotX[i], wantX[i]) << i;
    EXPECT_EQ(o->pivotY[i], wantY[i]) << i;
  }
  ASSERT_EQ(o->motions.size(), 1u);
  EXPECT_STREQ(o->motions[0].name, "walk");
  EXPECT_EQ(o->motions[0].frameCount, 40);
  EXPECT_EQ(o->partCount, 3);
  EXPECT_STREQ(o->partNames[1], "body");
  EXPECT_STREQ(o->partNames[2], "arm");
  EXPECT_EQ(o->parent[2], 1);
  const auto& keys = o->parts[1].tracks[0].keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].frame, 20);
  EXPECT_FLOAT_EQ(keys[1].rotation, 90.0f);
  EXPECT_EQ(keys[1].alpha, 40);
  ASSERT_EQ(o->parts[2].tracks[0].keys.size(), 1u);
  EXPECT_FLOAT_EQ(o->parts[2].tracks[0].keys[0].x, -5.0f);
  EXPECT_EQ(std::string(o->path), dir.path() + "\\obj/a.kxa");
  EXPECT_TRUE(Logged("Obj2_Load id:" + std::to_string(h) + " " + o->path));
}

TEST_F(Kxa, Version2004000RecordsPartPresence) {
  std::string file = Fixture2004000();
  ASSERT_EQ(file.size(), 227u);
  dir.Write("b.kxa", file);
  int h = KX.Obj2_Load(dir.path().c_str(), "b.kxa");
  ASSERT_EQ(h, 0);
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  EXPECT_EQ(o->version, 2004000);
  EXPECT_EQ(o->pivotX[1], 30);
  EXPECT_EQ(o->partCount, 3);
  EXPECT_STREQ(o->partNames[1], "");
  EXPECT_EQ(o->parts[1].tracks[0].keys.size(), 2u);
  // The file marks part 2 absent: no parent, no keys read, its default track stays.
  EXPECT_EQ(o->parts[2].tracks[0].keys.size(), 1u);
  EXPECT_EQ(KX.Obj2PartPresent[0][1], 1);
  EXPECT_EQ(KX.Obj2PartPresent[0][2], 0);
}

TEST_F(Kxa, Version2003000CountsImagesFromOne) {
  std::string file = Fixture2003000();
  ASSERT_EQ(file.size(), 58u);
  dir.Write("c.kxa", file);
  int h = KX.Obj2_Load(dir.path().c_str(), "c.kxa");
  ASSERT_EQ(h, 0);
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  EXPECT_EQ(o->version, 2003000);
  EXPECT_EQ(o->imageCount, 2);
  EXPECT_STREQ(o->imageNames[0], "x.bmp");
  EXPECT_STREQ(o->imageNames[1], "yy.bmp");
  EXPECT_STREQ(o->motions[0].name, "モーション名");
  EXPECT_EQ(o->motions[0].frameCount, 40);
  EXPECT_EQ(o->partCount, 2);
  const auto& keys = o->parts[1].tracks[0].keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].image, 0);
  EXPECT_EQ(keys[1].image, 1);
  EXPECT_EQ(keys[1].frame, 20);
  EXPECT_FLOAT_EQ(keys[1].scaleX, 1.0f);   // every other field from the default key
  EXPECT_EQ(keys[1].alpha, 255);
  EXPECT_EQ(KX.Obj2PartPresent[0][1], 1);
}

TEST_F(Kxa, EveryTruncationIsRefused) {
  for (const std::string& file : {Fixture2004050(), Fixture2004000(), Fixture2003000()}) {
    for (size_t n = 0; n < file.size(); ++n) {
      OBJ2_LOADED out;
      EXPECT_NE(Read(file.substr(0, n), out), ReadStatus::Ok) << "version byte " << int(file[3]) << " length " << n;
    }
    OBJ2_LOADED out;
    EXPECT_EQ(Read(file, out), ReadStatus::Ok);
  }
}

TEST_F(Kxa, WriteReadWriteIsByteIdentical) {
  OBJ2_LOADED first;
  ASSERT_EQ(Read(Fixture2004050(), first), ReadStatus::Ok);
  std::vector<uint8_t> a = KXA_Write(*first.object, 2004050);
  OBJ2_LOADED second;
  ASSERT_EQ(KXA_Read(a.data(), a.size(), second), ReadStatus::Ok);
  std::vector<uint8_t> b = KXA_Write(*second.object, 2004050);
  EXPECT_EQ(a, b);
  // The writer repeats the pivots of the following slots in each run, so the
  // file differs from the fixture only inside image 0's run (slots 1-3).
  std::string fixture = Fixture2004050();
  ASSERT_EQ(a.size(), fixture.size());
  for (size_t i = 0; i < a.size(); ++i) {
    bool inRun = (i >= 24 && i < 36) || (i >= 44 && i < 56);
    if (!inRun) {
      EXPECT_EQ(char(a[i]), fixture[i]) << i;
    }
  }
}

TEST_F(Kxa, SaveWritesTheNewestVersionAndKeepsTheOldFileOnFailure) {
  dir.Write("old.kxa", Fixture2003000());
  int h = KX.Obj2_Load(dir.path().c_str(), "old.kxa");
  ASSERT_GE(h, 0);
  std::string out = dir / "saved.kxa";
  ASSERT_TRUE(KX.Obj2_Save(KX.Obj2_Get(h), out.c_str()));
  EXPECT_EQ(KX.Obj2_Get(h)->version, 2004050);
  int again = KX.Obj2_Load(dir.path().c_str(), "saved.kxa");
  ASSERT_GE(again, 0);
  OBJ2_OBJECT* o = KX.Obj2_Get(again);
  EXPECT_EQ(o->version, 2004050);
  EXPECT_STREQ(o->imageNames[1], "yy.bmp");
  EXPECT_EQ(o->parts[1].tracks[0].keys[1].image, 1);
  EXPECT_FALSE(KX.Obj2_Save(o, (dir / "no/such/folder/x.kxa").c_str()));
  EXPECT_FALSE(KX.Obj2_Save(nullptr, out.c_str()));
}

TEST_F(Kxa, LoadMessages) {
  struct Case {
    std::string bytes;
    int result;              // -1, or 1 for "a handle"
    std::string box;         // the box text, %s = the path; "" for none
  } cases[] = {
      {"KXB" + ByteBuilder().i32(2004050).bytes(), -1, "%s は、KXA形式ではありません。"},
      {"KX", -1, "%s は、KXA形式ではありません。"},
      {"KXA" + ByteBuilder().i32(2002999).bytes(), -1, "KXA形式のバージョンが古いので\n読み込むことができません。\n\n%s"},
      {"KXA" + ByteBuilder().i32(2004051).bytes(), -1,
       "KXA形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n%s"},
      // A version between the known ones reads nothing more: defaults.
      {"KXA" + ByteBuilder().i32(2004001).bytes(), 1, ""},
  };
  for (auto& c : cases) {
    boxes().clear();
    dir.Write("m.kxa", c.bytes);
    int before = KX.Obj2_Count();
    int h = KX.Obj2_Load(dir.path().c_str(), "m.kxa");
    std::string path = dir.path() + "\\m.kxa";
    if (c.result < 0) {
      EXPECT_EQ(h, -1);
      // The slot taken for the load stays, with a fresh object.
      EXPECT_EQ(KX.Obj2_Count(), before + 1);
    } else {
      ASSERT_GE(h, 0);
      EXPECT_EQ(KX.Obj2_Get(h)->partCount, 2);
      EXPECT_STREQ(KX.Obj2_Get(h)->fileName, "m.kxa");
    }
    if (c.box.empty()) {
      EXPECT_TRUE(boxes().empty());
    } else {
      std::string want = c.box.replace(c.box.find("%s"), 2, path);
      ASSERT_EQ(boxes().size(), 1u);
      EXPECT_EQ(boxes()[0], want);
    }
  }
  boxes().clear();
  EXPECT_EQ(KX.Obj2_Load(dir.path().c_str(), ""), 0);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0], "ファイル名が指定されていません。");
  EXPECT_EQ(KX.Obj2_Load(dir.path().c_str(), "missing.kxa"), -1);
  EXPECT_TRUE(Logged(dir.path() + "\\missing.kxa を開くことができませんでした。"));
}

TEST_F(Kxa, MalformedFilesStayInsideTheirRecords) {
  auto header = [] { return ByteBuilder().raw("KXA").i32(2004050); };
  auto key = [](ByteBuilder& b, int image) { b.key(0, 1, 1, 2, 3, 1, 1, image, 9, 9, 9, 9); };
  {
    // 40 images: the surplus entries are read and dropped, and what follows
    // is still read in place.
    ByteBuilder b = header();
    b.i32(40);
    for (int i = 0; i < 40; ++i) b.str("i").i32(i).i32(100 + i);
    b.i32(1).i32(1).str("m").i32(10).i32(2).i32(1).str("p").i32(0).i32(1);
    key(b, 3);
    OBJ2_LOADED out;
    ASSERT_EQ(Read(b.bytes(), out), ReadStatus::Ok);
    EXPECT_EQ(out.object->imageCount, 32);
    EXPECT_EQ(out.object->pivotX[31], 31);
    EXPECT_EQ(out.object->pivotY[31], 131);
    EXPECT_EQ(out.object->parts[1].tracks[0].keys[0].image, 3);
  }
  {
    // 40 parts, 120 motions: parts past 32 and tracks past 100 are dropped.
    ByteBuilder b = header();
    b.i32(0).i32(120);
    for (int m = 0; m < 120; ++m) b.i32(0);   // flags other than 1: default motions
    b.i32(40);
    for (int p = 1; p < 40; ++p) {
      b.i32(1).str("p").i32(p - 1);
      for (int m = 0; m < 120; ++m) {
        b.i32(1);
        key(b, m % 32);
      }
    }
    OBJ2_LOADED out;
    ASSERT_EQ(Read(b.bytes(), out), ReadStatus::Ok);
    EXPECT_EQ(out.object->partCount, 33);
    EXPECT_EQ(out.object->motions.size(), 120u);
    EXPECT_EQ(out.object->motions[119].frameCount, 60);
    EXPECT_EQ(out.object->parent[32], 31);
    EXPECT_EQ(out.object->parts[32].tracks[99].keys[0].image, 99 % 32);
  }
  {
    // Negative counts read as 0; a part count below 2 still gives 2 parts.
    ByteBuilder b = header();
    b.i32(-5).i32(-1).i32(-7);
    OBJ2_LOADED out;
    ASSERT_EQ(Read(b.bytes(), out), ReadStatus::Ok);
    EXPECT_EQ(out.object->imageCount, 0);
    EXPECT_TRUE(out.object->motions.empty());
    EXPECT_EQ(out.object->partCount, 2);
  }
  // Counts that the file cannot hold are refused before anything is made.
  for (ByteBuilder b : {header().i32(INT_MAX), header().i32(0).i32(INT_MAX),
                        header().i32(1).str("abc"),   // a name of 3 without its 6 pivot values
                        header().i32(0).i32(1).i32(1).str("m").i32(1).i32(2).i32(1).str("p").i32(0).i32(1000)}) {
    OBJ2_LOADED out;
    EXPECT_EQ(Read(b.bytes(), out), ReadStatus::Damaged);
  }
}

TEST_F(Kxa, AFailedLoadDisturbsNoOtherObject) {
  dir.Write("good.kxa", Fixture2004050());
  std::string bad = Fixture2004050();
  dir.Write("bad.kxa", bad.substr(0, 200));
  int good = KX.Obj2_Load(dir.path().c_str(), "good.kxa");
  ASSERT_EQ(good, 0);
  int h = KX.Obj2_Load(dir.path().c_str(), "bad.kxa");
  EXPECT_EQ(h, -1);
  ASSERT_EQ(KX.Obj2_Count(), 2);
  // The slot the failed load took holds a fresh object, nothing half read.
  OBJ2_OBJECT* fresh = KX.Obj2_Get(1);
  EXPECT_EQ(fresh->imageCount, 0);
  EXPECT_EQ(fresh->partCount, 2);
  EXPECT_STREQ(fresh->motions[0].name, "モーション名");
  EXPECT_STREQ(KX.Obj2_Get(good)->motions[0].name, "walk");
  EXPECT_EQ(KX.Obj2_Get(good)->parts[1].tracks[0].keys.size(), 2u);
}
