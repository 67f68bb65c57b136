// KXE files: the three readers from hand-counted bytes, the writer, damaged
// and hostile input, and Effect_Load/Effect_Save with their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "anim/kxe_builder.h"
#include "binary_reader.h"
#include "kx.h"
#include "support/library_test.h"

using namespace KX_Lib;
using namespace kxe_test;

namespace {

// Hands the string's bytes and full length to KXE_Read, so embedded zero bytes from the builder
// count and substrings can serve as cut files.
ReadResult Read(const std::string& bytes, KXE_EFFECT& out) {
  return KXE_Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

// A key whose every field is distinct, so a field read from the wrong
// offset shows.
Key Distinct(int base) {
  Key k;
  k.frame = base;
  k.value = base + 1;
  k.visible = 0;
  k.blend = 2;
  for (int i = 0; i < 3; ++i) {
    k.pos[i] = float(base + 10 + i);
    k.vec[i] = float(base + 20 + i);
    k.rot[i] = float(base + 30 + i);
    k.scale[i] = float(base + 40 + i);
  }
  for (int i = 0; i < 4; ++i) k.color[i] = float(base + 50 + i);
  k.image = base + 60;
  k.model = base + 61;
  k.billboard = 1;
  k.interval = base + 62;
  k.count = base + 63;
  // Each particle float is 100·g + 10·v + i + 1, for example g 1, v 2, i 3 gives 124; the +1 keeps
  // every value non-zero, so a field the reader leaves at 0 shows.
  for (int g = 0; g < 4; ++g)
    for (int v = 0; v < 6; ++v)
      for (int i = 0; i < 4; ++i) k.particle[g][v][i] = float(100 * g + 10 * v + i + 1);
  return k;
}

}  // namespace

TEST(KxeFormat, KeySizesAreTheHandCountedOnes) {
  // Pairs each version with its hand-counted key size and checks that PutKey lays out a default
  // key in exactly that many bytes.
  for (auto [version, bytes] : {std::pair{2009000, kKeyBytes2009000}, {2009100, kKeyBytes2009100},
                                {2009110, kKeyBytes2009110}}) {
    ByteBuilder b;
    PutKey(b, version, Key{});
    EXPECT_EQ(b.size(), bytes) << version;
  }
}

// Two layers are built so that a reader misaligned by the first layer's keys would show up in the
// second layer's name.
TEST(KxeFormat, EachVersionReadsItsLayout) {
  for (int version : {2009000, 2009100, 2009110}) {
    SCOPED_TRACE(version);
    Effect e;
    e.version = version;
    e.length = 77;
    e.images = {{"img", "a.png"}, {"img2", "sub\\b.png"}};
    e.models = {{"m", "m.kxp"}};
    Layer l;
    l.name = "emitter";
    l.type = 1;
    l.text1 = "t1";
    l.text2 = "t2";
    l.keys = {Distinct(0), Distinct(1000)};
    l.origin[0] = 7;
    l.origin[2] = -7;
    Layer second;
    second.name = "after";
    e.layers = {l, second};
    KXE_EFFECT out;
    ASSERT_EQ(Read(Build(e), out), ReadStatus::Ok);
    EXPECT_EQ(out.version, version);
    EXPECT_EQ(out.length, 77);
    ASSERT_EQ(out.images.size(), 2u);
    EXPECT_STREQ(out.images[1].file, "sub\\b.png");
    // Only 2009110 files keep the model list; for the older layouts the reader leaves it empty
    // although the builder was given one model.
    EXPECT_EQ(out.models.size(), version == 2009110 ? 1u : 0u);
    ASSERT_EQ(out.layers.size(), 2u);
    const KXE_LAYER& r = out.layers[0];
    EXPECT_STREQ(r.name, "emitter");
    EXPECT_EQ(r.type, 1);
    EXPECT_STREQ(r.text2, "t2");
    ASSERT_EQ(r.keyCount, 2);
    EXPECT_EQ(r.origin[0], 7);
    EXPECT_EQ(r.origin[2], -7);
    const KXE_KEY& k = r.keys[1];
    EXPECT_EQ(k.frame, 1000);
    EXPECT_EQ(k.value, 1001);
    EXPECT_EQ(k.visible, 0);
    EXPECT_EQ(k.blendMode, 2);
    EXPECT_EQ(k.position[2], 1012);
    EXPECT_EQ(k.vector[0], 1020);
    EXPECT_EQ(k.rotation[1], 1031);
    EXPECT_EQ(k.scale[2], 1042);
    EXPECT_EQ(k.color[3], 1053);
    EXPECT_EQ(k.image, 1060);
    // Model and billboard come back only from 2009110 keys and read as 0 from the older layouts.
    EXPECT_EQ(k.model, version == 2009110 ? 1061 : 0);
    EXPECT_EQ(k.billboard, version == 2009110 ? 1 : 0);
    EXPECT_EQ(k.interval, 1062);
    EXPECT_EQ(k.count, 1063);
    // Particle vectors: 2009000 keeps only the acceleration (2) and second
    // spread (3), three floats for groups 0-2 and four for colour.
    for (int g = 0; g < 4; ++g)
      for (int v = 0; v < 6; ++v)
        for (int i = 0; i < 4; ++i) {
          float want = float(100 * g + 10 * v + i + 1);
          // Example for 2009000: g 0, v 2, i 3 is zeroed because the first three groups keep three
          // floats, while g 3, v 2, i 3 keeps 324; every v of 0, 1, 4 or 5 is zeroed.
          if (version == 2009000 && (v < 2 || v > 3 || (g < 3 && i == 3))) want = 0;
          EXPECT_EQ(k.particle[g][v][i], want) << g << " " << v << " " << i;
        }
    EXPECT_STREQ(out.layers[1].name, "after");
  }
}

// Build, read, write as 2009110, read again and write again: both writes must match each other and
// the builder's bytes; the keyless layer covers a key count of zero.
TEST(KxeFormat, WriteReadWriteIsByteIdentical) {
  Effect e;
  e.images = {{"i", "p.png"}};
  e.models = {{"m", "m.kxp"}};
  Layer l;
  l.keys = {Distinct(3), Distinct(40), Distinct(90)};
  Layer none;
  none.keys.clear();
  e.layers = {l, none};
  KXE_EFFECT first;
  ASSERT_EQ(Read(Build(e), first), ReadStatus::Ok);
  std::vector<uint8_t> w1 = KXE_Write(first, 2009110);
  KXE_EFFECT second;
  ASSERT_EQ(KXE_Read(w1.data(), w1.size(), second), ReadStatus::Ok);
  EXPECT_EQ(KXE_Write(second, 2009110), w1);
  // And what we write is what the hand builder lays out.
  EXPECT_EQ(std::string(w1.begin(), w1.end()), Build(e));
}

TEST(KxeFormat, KeysPastSixteenAreReadAndDropped) {
  Effect e;
  Layer many;
  many.keys.clear();
  // Eighteen keys with frames 0 to 17, two more than the reader keeps.
  for (int i = 0; i < 18; ++i) many.keys.push_back(Distinct(i));
  many.origin[1] = 5;
  Layer next;
  next.name = "next";
  e.layers = {many, next};
  KXE_EFFECT out;
  ASSERT_EQ(Read(Build(e), out), ReadStatus::Ok);
  // Keys 16 and 17 are dropped but still skipped, which is why the origin and the next layer's
  // name after them read correctly.
  EXPECT_EQ(out.layers[0].keyCount, 16);
  EXPECT_EQ(out.layers[0].keys[15].frame, 15);
  EXPECT_EQ(out.layers[0].origin[1], 5);
  EXPECT_STREQ(out.layers[1].name, "next");
}

TEST(KxeFormat, DamagedAndHostileInputs) {
  Effect e;
  e.images = {{"i", "p.png"}};
  e.layers = {Layer{}};
  const std::string good = Build(e);
  // Every cut of a good file is refused without reading outside it.
  for (size_t n = 8; n < good.size(); ++n) {
    KXE_EFFECT out;
    EXPECT_EQ(Read(good.substr(0, n), out), ReadStatus::Damaged) << n;
  }
  // Counts far beyond the file are refused before anything is allocated.
  ByteBuilder huge;
  // Tag, version, a length of 60, then a count of 0x7fffffff with no data behind it.
  huge.raw("KXE ").i32(2009110).i32(60).i32(0x7fffffff);
  KXE_EFFECT out;
  EXPECT_EQ(Read(huge.bytes(), out), ReadStatus::Damaged);
  ByteBuilder keys;
  // One layer named "l" that claims a million keys while the input ends right after that count.
  keys.raw("KXE ").i32(2009110).i32(60).i32(0).i32(0).i32(1).str("l").i32(1).str("").str("").i32(1000000);
  EXPECT_EQ(Read(keys.bytes(), out), ReadStatus::Damaged);
  // Strings longer than their field are cut there and the reader stays aligned.
  Effect longName;
  Layer l;
  // 300 and 900 characters go into fields that keep at most 255 and 767 characters, as the strnlen
  // checks show; origin[0] after them must still read as 3.
  l.name = std::string(300, 'n');
  l.text2 = std::string(900, 't');
  l.origin[0] = 3;
  longName.layers = {l};
  ASSERT_EQ(Read(Build(longName), out), ReadStatus::Ok);
  EXPECT_EQ(strnlen(out.layers[0].name, 256), 255u);
  EXPECT_EQ(strnlen(out.layers[0].text2, 768), 767u);
  EXPECT_EQ(out.layers[0].origin[0], 3);
  // Header results.
  EXPECT_EQ(Read("KXF " + good.substr(4), out), ReadStatus::NotFormat);
  EXPECT_EQ(Read("KX", out), ReadStatus::NotFormat);
}

// ---------------------------------------------------------------- load and save

class KxeLoad : public LibraryTest {};

// Each case writes one file and expects -1 plus exactly one message box, whose text is the case's
// format filled in with the folder, a backslash and the file name.
TEST_F(KxeLoad, VersionAndTagMessages) {
  struct Case {
    std::string tag;
    int version;
    std::string message;
  } cases[] = {
      {"KXA ", 2009110, "%s は、KXE形式ではありません。"},
      {"KXE ", 2008999, "KXE形式のバージョンが古いので\n読み込むことができません。\n\n%s"},
      {"KXE ", 2009111, "KXE形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n%s"},
  };
  for (const Case& c : cases) {
    Effect e;
    e.tag = c.tag;
    e.version = c.version;
    dir.Write("e.kxe", Build(e));
    boxes().clear();
    EXPECT_EQ(KX.Effect_Load(dir.path().c_str(), "e.kxe"), -1);
    std::string path = dir.path() + "\\e.kxe";
    char want[1024];
    std::snprintf(want, sizeof want, c.message.c_str(), path.c_str());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], want);
  }
  // A missing file gives -1 as well, and its message goes to the log.
  EXPECT_EQ(KX.Effect_Load(dir.path().c_str(), "missing.kxe"), -1);
  EXPECT_TRUE(Logged(dir.path() + "\\missing.kxe を開くことができませんでした。"));
  // None of the failed loads kept a slot.
  for (int h = 0; h < KX.Effect_Count(); ++h) EXPECT_EQ(KX.Effect_Get(h), nullptr) << h;
}

TEST_F(KxeLoad, ADamagedFileLeavesNoHalfReadEffect) {
  Effect e;
  e.layers = {Layer{}, Layer{}};
  std::string bytes = Build(e);
  // Dropping the last three bytes makes the second layer fail partway through its read.
  dir.Write("bad.kxe", bytes.substr(0, bytes.size() - 3));
  const int before = KX.Effect_Count();
  EXPECT_EQ(KX.Effect_Load(dir.path().c_str(), "bad.kxe"), -1);
  EXPECT_TRUE(Logged("*** Load Error *** " + dir.path() + "\\bad.kxe : KXE形式のデータが壊れています。"));
  // The slot it took is free again and empty.
  for (int h = 0; h < KX.Effect_Count(); ++h) EXPECT_EQ(KX.Effect_Get(h), nullptr);
  dir.Write("good.kxe", bytes);
  int h = KX.Effect_Load(dir.path().c_str(), "good.kxe");
  // The good load gets the handle count from before the failed load, so the slot the failed load
  // took is given out again.
  EXPECT_EQ(h, before);
  ASSERT_NE(KX.Effect_Get(h), nullptr);
  EXPECT_EQ(KX.Effect_Get(h)->layers.size(), 2u);
}

TEST_F(KxeLoad, SaveWritesThroughATemporaryAndReportsFailure) {
  Effect e;
  e.layers = {Layer{}};
  dir.Write("e.kxe", Build(e));
  int h = KX.Effect_Load(dir.path().c_str(), "e.kxe");
  ASSERT_GE(h, 0);
  KXE_EFFECT* fx = KX.Effect_Get(h);
  fx->length = 12;
  // The saved file is read back with the raw reader, so the changed length must be in the written
  // bytes.
  ASSERT_TRUE(KX.Effect_Save(fx, dir.path().c_str(), "out.kxe"));
  KXE_EFFECT back;
  std::string saved = TempDir::Read(dir / "out.kxe");
  ASSERT_EQ(Read(saved, back), ReadStatus::Ok);
  EXPECT_EQ(back.length, 12);
  // No folder to write into: false, and nothing is left behind.
  EXPECT_FALSE(KX.Effect_Save(fx, (dir / "nowhere").c_str(), "out.kxe"));
  // A target that cannot be replaced (a folder) keeps what was there.
  std::filesystem::create_directories(dir / "taken.kxe");
  // The target name is a folder, so the save returns false and the folder remains.
  EXPECT_FALSE(KX.Effect_Save(fx, dir.path().c_str(), "taken.kxe"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.kxe"));
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  // Only two regular files may exist afterwards, which shows that no temporary file was left
  // behind.
  EXPECT_EQ(files, 2);   // e.kxe and out.kxe, no temporary
}

TEST_F(KxeLoad, AHugeLengthNeedsNoFrameMap) {
  Effect e;
  // A length near INT_MAX; loading it must work without building a table of that many frames.
  e.length = 0x7ffffff0;
  Layer l;
  l.keys[0].frame = 10;
  e.layers = {l};
  dir.Write("long.kxe", Build(e));
  int h = KX.Effect_Load(dir.path().c_str(), "long.kxe");
  ASSERT_GE(h, 0);
  const KXE_EFFECT& fx = *KX.Effect_Get(h);
  // With the only key at frame 10: frame 9 gives -1, frame 10 gives 0, frame 0x7fffffe0 gives its
  // distance from frame 10, and a frame equal to the length gives -2.
  EXPECT_EQ(KX.Effect_FrameMapEntry(fx, 0, 9), -1);
  EXPECT_EQ(KX.Effect_FrameMapEntry(fx, 0, 10), 0);
  EXPECT_EQ(KX.Effect_FrameMapEntry(fx, 0, 0x7fffffe0), 0x7fffffe0 - 10);
  EXPECT_EQ(KX.Effect_FrameMapEntry(fx, 0, 0x7ffffff0), -2);
}

TEST(RandomFloat, RangeNaNAndHugeValues) {
  // A fixed seed keeps the 200 draws repeatable from run to run.
  KX.RandomSeed(7);
  for (int i = 0; i < 200; ++i) {
    // With 0.5 every value falls between 0 and 0.4995 in whole thousandths.
    float v = KX.RandomFloat(0.5f);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 0.4995f);
    EXPECT_NEAR(v * 1000.0f, std::round(v * 1000.0f), 1e-3f);   // thousandths
  }
  // NaN and negative limits both give 0.
  EXPECT_EQ(KX.RandomFloat(std::nanf("")), 0.0f);
  EXPECT_EQ(KX.RandomFloat(-1.0f), 0.0f);
  // Limits that are huge, infinite or merely large all stay between 0 and 32.7675.
  for (float x : {1e30f, INFINITY, 40.0f}) {
    float v = KX.RandomFloat(x);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 32.7675f);
  }
}
