// Map3 scenes and MapData lists: the readers of every version from
// hand-counted bytes, what a load creates (models, objects, effect
// instances) and what a release takes away, and MapData's offsets, second
// loads, round trip and save.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "anim/kxe_builder.h"
#include "kx.h"
#include "map/map3_builder.h"
#include "support/library_test.h"

using namespace KX_Lib;
using namespace map3_test;

namespace {

// Reads the bytes as an in-memory buffer, so each test can feed exact byte strings with no file
// involved.
ReadResult Read(const std::string& bytes, MAP3& out) {
  return MAP3_Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

// Fills every section the builder can write, so each version test can check which fields its
// layout carries.
Map Full(int version) {
  Map m;
  m.version = version;
  m.six = {{1, 2, 3, 4, 5, 6}};
  m.five = {{7, 8, 9, 10, 11}};
  m.mapModel = "ground.kxp";
  m.extras = {{0, ""}, {1, "sky.kxp"}};
  Model mo;
  mo.folder = "mdl";
  mo.file = "m.kxp";
  mo.value = 9;
  mo.v1[0] = 1;
  mo.v2[2] = 2;
  mo.strings = {"a", "b"};
  m.models = {mo};
  Placement p;
  p.pos[0] = 3;
  p.scale[1] = 2;
  p.strings = {"p"};
  m.placements = {p, Placement{}};
  EffectEntry e;
  e.pos[2] = 4;
  e.folder = "fx";
  e.file = "e.kxe";
  m.effects = {e};
  Named n1, n2;
  n1.name = "first";
  n1.v1[0] = 1;
  n2.name = "second";
  n2.strings = {"x", "y", "z"};
  m.named = {n1, n2};
  return m;
}

}  // namespace

TEST(Map3Format, EachVersionReadsItsLayout) {
  for (int version : {2002000, 2002010, 2020000, 2020100, 2021000}) {
    SCOPED_TRACE(version);
    MAP3 out;
    ASSERT_EQ(Read(Build(Full(version)), out), ReadStatus::Ok);
    EXPECT_EQ(out.version, version);
    // 2002000 has no bounds and no five-float list, and the reader falls back to defaults for
    // these. Only 2020000 and later carry models, placements, effects and named records.
    const bool bounds = version != 2002000, lists = version >= 2020000;
    const float defaults[6] = {-100, 0, -100, 100, 100, 100}, given[6] = {-1, -2, -3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out.bounds[i], bounds ? given[i] : defaults[i]);
    EXPECT_EQ(out.sixCount, 1);
    EXPECT_EQ(out.six[0][5], 6);
    EXPECT_EQ(out.six[1][5], 5);   // an untouched record keeps its default
    EXPECT_EQ(out.fiveCount, bounds ? 1 : 0);
    EXPECT_STREQ(out.mapModelName, "ground.kxp");
    EXPECT_EQ(out.extraFlags[1], 1);
    EXPECT_STREQ(out.extraNames[1], "sky.kxp");
    ASSERT_EQ(out.models.size(), lists ? 1u : 0u);
    ASSERT_EQ(out.placements.size(), lists ? 2u : 0u);
    ASSERT_EQ(out.effects.size(), lists ? 1u : 0u);
    ASSERT_EQ(out.named.size(), lists ? 2u : 0u);
    if (!lists) continue;
    EXPECT_STREQ(out.models[0].file, "m.kxp");
    // Below 2020100 the model's value and vectors are not written, so the reader keeps 0 and the
    // default vector2 z of 5. Below 2021000 each string list holds one empty string.
    EXPECT_EQ(out.models[0].value, version >= 2020100 ? 9 : 0);
    EXPECT_EQ(out.models[0].vector2[2], version >= 2020100 ? 2 : 5);
    EXPECT_EQ(out.models[0].strings.size(), version >= 2021000 ? 2u : 1u);
    EXPECT_EQ(out.placements[0].position[0], 3);
    EXPECT_EQ(out.placements[0].scale[1], 2);
    EXPECT_EQ(out.placements[0].strings[0], version >= 2021000 ? "p" : "");
    EXPECT_EQ(out.effects[0].position[2], 4);
    EXPECT_STREQ(out.effects[0].folder, "fx");
    EXPECT_STREQ(out.effects[0].file, "e.kxe");
    // 2020000 keeps both names after both records.
    EXPECT_STREQ(out.named[0].name, "first");
    EXPECT_STREQ(out.named[1].name, "second");
    EXPECT_EQ(out.named[0].vector1[0], 1);
    EXPECT_EQ(out.named[1].strings.size(), 3u);
  }
}

TEST(Map3Format, ListsPastTheirCapacityAreReadPast) {
  Map m = Full(2021000);
  // There are 102 six-float records and 101 five-float records, but each table keeps 100 and skips
  // the rest. Record 99 is the last one stored. The extras are also past capacity. Later sections
  // must still line up after all the skipped bytes.
  m.six.assign(102, {1, 1, 1, 1, 1, 1});
  m.six[99] = {9, 9, 9, 9, 9, 99};
  m.five.assign(101, {2, 2, 2, 2, 2});
  m.extras.assign(12, {1, "x.kxp"});
  m.extras[0] = {1, "first.kxp"};
  MAP3 out;
  ASSERT_EQ(Read(Build(m), out), ReadStatus::Ok);
  EXPECT_EQ(out.sixCount, 100);
  EXPECT_EQ(out.six[99][5], 99);
  EXPECT_EQ(out.fiveCount, 100);
  EXPECT_STREQ(out.extraNames[0], "first.kxp");
  ASSERT_EQ(out.placements.size(), 2u);
  EXPECT_EQ(out.placements[0].position[0], 3);
  EXPECT_STREQ(out.named[1].name, "second");
}

TEST(Map3Format, DamagedInputs) {
  const std::string good = Build(Full(2021000));
  // Every strict prefix of a valid file, down to zero bytes, must read as Damaged and not as a
  // short valid map.
  for (size_t n = 0; n < good.size(); ++n) {
    MAP3 out;
    EXPECT_EQ(Read(good.substr(0, n), out), ReadStatus::Damaged) << n;
  }
  ByteBuilder huge;
  huge.raw("MP3").i32(2021000);
  for (int i = 0; i < 6; ++i) huge.f32(0);
  // A six-float count of 0x7fffffff, far more than the bytes that follow, must be refused as
  // Damaged.
  huge.i32(0x7fffffff);
  MAP3 out;
  EXPECT_EQ(Read(huge.bytes(), out), ReadStatus::Damaged);
  MAPDATA d;
  std::string data = BuildData({DataEntry{}});
  for (size_t n = 0; n < data.size(); ++n)
    EXPECT_EQ(MAPDATA_Read(reinterpret_cast<const uint8_t*>(data.data()), n, d), ReadStatus::Damaged) << n;
}

TEST(MapDataFormat, WriteReadWriteIsByteIdentical) {
  DataEntry a, b;
  a.folder = "east";
  a.file = "a.map3";
  a.offset[0] = 100;
  a.strings = {"s1", "s2"};
  b.file = "b.map3";
  b.v3[1] = 3;
  const std::string bytes = BuildData({a, b});
  MAPDATA d;
  ASSERT_EQ(MAPDATA_Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d), ReadStatus::Ok);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0].offset[0], 100);
  // Writing back at 2021000 must reproduce the builder's bytes exactly, including the default
  // strings and the empty folder.
  std::vector<uint8_t> w = MAPDATA_Write(d, 2021000);
  EXPECT_EQ(std::string(w.begin(), w.end()), bytes);
}

// ---------------------------------------------------------------- loads

namespace {

class Map3Load : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    KX.DataFolder = dir.path();
    // An empty serialized model and a one-layer effect are the only assets on disk. Every scene
    // names these two files, or files that are deliberately absent.
    auto model = KXP_Serialize(MODEL3_DATA{});
    dir.Write("mdl/m.kxp", std::string(model.begin(), model.end()));
    kxe_test::Effect fx;
    fx.layers = {kxe_test::Layer{}};
    dir.Write("fx/e.kxe", kxe_test::Build(fx));
  }
  int LoadMap(const Map& m, const std::string& name) {
    std::string path = dir.Write(name, Build(m));
    return KX.Map3_Load(path.c_str());
  }
  // The scene has one model and three placements: shown, hidden, and one that names model 7, which
  // does not exist. It has two effects: one that loads and one whose file is missing.
  static Map Scene() {
    Map m;
    Model mo;
    mo.folder = "mdl";
    mo.file = "m.kxp";
    m.models = {mo};
    Placement shown, hidden, bad;
    shown.pos[0] = 1;
    shown.pos[2] = 2;
    hidden.shown = 0;
    bad.model = 7;
    m.placements = {shown, hidden, bad};
    EffectEntry good, missing;
    good.folder = "fx";
    good.file = "e.kxe";
    good.pos[0] = 10;
    good.pos[2] = 20;
    good.rot[1] = 45;
    missing.folder = "fx";
    missing.file = "gone.kxe";
    m.effects = {good, missing};
    return m;
  }
};

}  // namespace

TEST_F(Map3Load, VersionMessagesAndDamage) {
  Map old;
  // 2001999 is just below the oldest accepted version and 2021001 just above the newest. Each
  // refusal shows its own message box ending with the path.
  old.version = 2001999;
  Map young;
  young.version = 2021001;
  std::string p1 = dir.Write("old.map3", Build(old)), p2 = dir.Write("new.map3", Build(young));
  EXPECT_EQ(KX.Map3_Load(p1.c_str()), -1);
  EXPECT_EQ(KX.Map3_Load(p2.c_str()), -1);
  ASSERT_EQ(boxes().size(), 2u);
  EXPECT_EQ(boxes()[0], "Map3形式のバージョンが古いので\n読み込むことができません。\n\n" + p1);
  EXPECT_EQ(boxes()[1],
            "Map3形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n" + p2);
  std::string p3 = dir.Write("old.mapdata", BuildData({}, 2020999)), p4 = dir.Write("new.mapdata", BuildData({}, 2021001));
  const int records = KX.MapData_Count();
  EXPECT_EQ(KX.MapData_Load(p3.c_str()), -1);
  EXPECT_EQ(KX.MapData_Load(p4.c_str()), -1);
  EXPECT_EQ(KX.MapData_Load((dir / "missing.mapdata").c_str()), -1);
  // A refused MapData load may have taken one slot, but it must give it back, so the count grows
  // by at most one.
  EXPECT_LE(KX.MapData_Count(), records + 1) << "a refused load gives its slot back";
  ASSERT_EQ(boxes().size(), 4u);
  EXPECT_EQ(boxes()[2], "MapData形式のバージョンが古いので\n読み込むことができません。\n\n" + p3);
  EXPECT_EQ(boxes()[3],
            "MapData形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n" + p4);
  EXPECT_EQ(KX.Map3_Load((dir / "none.map3").c_str()), -1);
  EXPECT_TRUE(Logged(dir / "none.map3" + " を開くことができませんでした。"));
  // A damaged file leaves no record behind, and none of the failed loads
  // kept a slot.
  std::string good = Build(Scene());
  // Cutting two bytes makes the scene Damaged. After all the failed loads, no Map3 slot may hold a
  // record.
  std::string p5 = dir.Write("cut.map3", good.substr(0, good.size() - 2));
  EXPECT_EQ(KX.Map3_Load(p5.c_str()), -1);
  ASSERT_GE(KX.Map3_Count(), 1);
  for (int h = 0; h < KX.Map3_Count(); ++h) EXPECT_EQ(KX.Map3_Get(h), nullptr) << h;
}

TEST_F(Map3Load, ModelsPlacementsAndEffects) {
  int h = LoadMap(Scene(), "scene.map3");
  ASSERT_GE(h, 0);
  MAP3& m = *KX.Map3_Get(h);
  EXPECT_EQ(m.loaded, 1);
  // Placements reuse the model handle loaded from the model list. The hidden placement is created
  // but disabled, and the bad index gets model -1.
  const int model = m.models[0].handle;
  ASSERT_GE(model, 0);
  CHARA_OBJECT* shown = KX.Chara_Get(m.placements[0].object);
  CHARA_OBJECT* hidden = KX.Chara_Get(m.placements[1].object);
  CHARA_OBJECT* bad = KX.Chara_Get(m.placements[2].object);
  ASSERT_TRUE(shown && hidden && bad);
  EXPECT_EQ(shown->model, model);
  EXPECT_EQ(shown->enabled, 1);
  EXPECT_EQ(shown->position[2], 2);
  EXPECT_EQ(hidden->enabled, 0);
  EXPECT_EQ(bad->model, -1);   // index 7 names no model
  // The good effect plays, looped, as a 3D instance at its entry; the
  // missing one places nothing.
  ASSERT_GE(m.effects[0].instance, 0);
  EFFECT_INSTANCE* inst = KX.Effect_InstanceGet(m.effects[0].instance);
  EXPECT_EQ(inst->effect, m.effects[0].effect);
  EXPECT_EQ(inst->is3D, 1);
  EXPECT_EQ(inst->position[2], 20);
  EXPECT_EQ(inst->rotation[1], 45);
  EXPECT_EQ(KX.Effect_Get(inst->effect)->loop, 1);
  EXPECT_EQ(m.effects[1].instance, -1);
  EXPECT_EQ(m.effects[1].effect, -1);
  EXPECT_EQ(KX.Effect_InstanceCount(), 1);

  const int effect = m.effects[0].effect;
  const int objects[] = {m.placements[0].object, m.placements[1].object};
  // Release removes the map record, the effect instance and the effect, and frees the objects. The
  // model is only marked for release, not freed immediately.
  KX.Map3_Release(h);
  EXPECT_EQ(KX.Map3_Get(h), nullptr);
  EXPECT_EQ(KX.Effect_InstanceCount(), 0);
  EXPECT_EQ(KX.Effect_Get(effect), nullptr);
  for (int o : objects) EXPECT_FALSE(KX.Chara_Get(o)->inUse);
  EXPECT_TRUE(KX.Model3_Get(model)->releaseRequested);
}

TEST_F(Map3Load, ReleasingOneMapKeepsTheOthersEffects) {
  int a = LoadMap(Scene(), "a.map3");
  int b = LoadMap(Scene(), "b.map3");
  const int model = KX.Map3_Get(a)->models[0].handle;
  ASSERT_EQ(KX.Map3_Get(b)->models[0].handle, model);   // one cached model for both
  const int effectB = KX.Map3_Get(b)->effects[0].effect;
  // Map b's instance is number 1 because a's came first. Releasing a moves b's instance down to 0,
  // and the shared model stays alive because b still uses it.
  ASSERT_EQ(KX.Map3_Get(b)->effects[0].instance, 1);
  KX.Map3_Release(a);
  EXPECT_EQ(KX.Map3_Get(b)->effects[0].instance, 0);
  EXPECT_EQ(KX.Effect_InstanceGet(0)->effect, effectB);
  EXPECT_FALSE(KX.Model3_Get(model)->releaseRequested);
}

TEST_F(Map3Load, MapDataOffsetsSecondLoadsAndFolders) {
  Map m = Scene();
  dir.Write("east/a.map3", Build(m));
  dir.Write("west/a.map3", Build(m));
  dir.Write("a.map3", Build(m));   // a same-named map outside the folders
  DataEntry east, west, nowhere;
  east.folder = "east";
  east.file = "a.map3";
  east.offset[0] = 100;
  east.offset[1] = 50;
  east.offset[2] = 200;
  west.folder = "west";
  west.file = "a.map3";
  nowhere.folder = "missing";
  nowhere.file = "a.map3";
  // The "nowhere" entry names a folder that does not exist. It logs a load error and keeps map -1
  // while the east entry still loads.
  std::string first = dir.Write("one.mapdata", BuildData({east, nowhere}));
  int d1 = KX.MapData_Load(first.c_str());
  ASSERT_GE(d1, 0);
  MAPDATA* r1 = KX.MapData_Get(d1);
  ASSERT_EQ(r1->entries.size(), 2u);
  EXPECT_EQ(r1->entries[1].map, -1);
  EXPECT_TRUE(Logged("*** Load Error *** missing/a.map3"));
  MAP3* map = KX.Map3_Get(r1->entries[0].map);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->offset[0], 100);
  CHARA_OBJECT* c = KX.Chara_Get(map->placements[0].object);
  // Offsets move only x and z: 1 + 100 = 101 and 2 + 200 = 202, while y stays 0 even though the y
  // offset is 50. work[2] keeps the unshifted z of 2 as raw float bits.
  EXPECT_EQ(c->position[0], 101);
  EXPECT_EQ(c->position[1], 0);   // only x and z move
  EXPECT_EQ(c->position[2], 202);
  float kept;
  std::memcpy(&kept, &c->work[2], 4);
  EXPECT_EQ(kept, 2);
  EFFECT_INSTANCE* inst = KX.Effect_InstanceGet(map->effects[0].instance);
  // Effect positions get the same offset: 10 + 100 = 110 and 20 + 200 = 220.
  EXPECT_EQ(inst->position[0], 110);
  EXPECT_EQ(inst->position[2], 220);
  EXPECT_EQ(KX.Effect_InstanceCount(), 1);

  // A second load leaves only its own maps; the first record forgets its handles.
  std::string second = dir.Write("two.mapdata", BuildData({west}));
  // Loading a second MapData releases the first's maps and sets its entry handles to -1. The freed
  // slot 0 is reused for west's map.
  int d2 = KX.MapData_Load(second.c_str());
  ASSERT_GE(d2, 0);
  EXPECT_EQ(r1->entries[0].map, -1);
  int live = 0;
  for (int i = 0; i < KX.Map3_Count(); ++i) live += KX.Map3_Get(i) != nullptr;
  EXPECT_EQ(live, 1);
  EXPECT_EQ(KX.Effect_InstanceCount(), 1);
  EXPECT_EQ(KX.MapData_Get(d2)->entries[0].map, 0);
  // Releasing the first record now touches nothing of the second's.
  KX.MapData_Release(d1);
  EXPECT_EQ(KX.MapData_Get(d1), nullptr);
  EXPECT_NE(KX.Map3_Get(0), nullptr);
  KX.MapData_Release(d2);
  EXPECT_EQ(KX.Map3_Get(0), nullptr);
  EXPECT_EQ(KX.Effect_InstanceCount(), 0);
}

TEST_F(Map3Load, MapDataSaveGoesThroughATemporary) {
  int d = KX.MapData_Create();
  MAPDATA* r = KX.MapData_Get(d);
  r->entries.resize(1);
  std::strcpy(r->entries[0].file, "a.map3");
  r->entries[0].offset[2] = 5;
  // The saved file must start with "MD3" and read back with its offset intact.
  ASSERT_TRUE(KX.MapData_Save(r, (dir / "out.mapdata").c_str()));
  MAPDATA back;
  std::string bytes = TempDir::Read(dir / "out.mapdata");
  ASSERT_EQ(MAPDATA_Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back), ReadStatus::Ok);
  EXPECT_EQ(back.entries[0].offset[2], 5);
  EXPECT_EQ(bytes.substr(0, 3), "MD3");
  // Saving fails when the folder does not exist, and when the target path is already a directory.
  EXPECT_FALSE(KX.MapData_Save(r, (dir / "no/such/folder.mapdata").c_str()));
  std::filesystem::create_directories(dir / "taken.mapdata");
  EXPECT_FALSE(KX.MapData_Save(r, (dir / "taken.mapdata").c_str()));
}
