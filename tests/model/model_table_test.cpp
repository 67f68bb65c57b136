// The model table: queued loads, the cache, dispatch by extension, release,
// welding, bone links and KXM motion lists.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "bytes.h"
#include "kx.h"
#include "messages.h"
#include "support/temp_dir.h"

using namespace KX_Lib;

namespace {

// One position and a one-corner polygon. Tests read positionCount() == 1 to tell a real read from
// a default model.
std::string MinimalKxp() {
  Bytes b;
  b.raw("KXP").i32(2020000).i32(1).i32(0).i32(0).i32(0).f({1, 2, 3}).u8(0).u8(0).f32(0).u8(1);
  b.i32(1).u8(1).i32(0).i32(0).i32(0).i32(0).i32(0);   // a one-corner polygon
  b.i16(1).i32(0).i16(0).f32(1).i32(0);                // one empty texture slot, no materials
  b.i32(1).i32(0).i32(0).f32(1).i16(4).i32(0).i32(0);  // no motions, no bones
  return b.s;
}

// Holds the loader inside its loads until Open(), or until the test ends
// (a failed assertion must not leave the loader thread waiting forever).
class LoaderGate {
 public:
  // Keeps the routine that was installed before, so that the destructor can restore it and the
  // gated lambda can forward to it.
  LoaderGate() : open_(gate_.get_future().share()), load_(KX.LibDataLoader_Routine()) {
    // The lambda holds copies of the shared future and the old routine, not the gate. Each load
    // blocks until the promise is set and then runs the saved routine, if there is one.
    KX.LibDataLoader_SetRoutine([open = open_, load = load_](const LOAD_REQUEST& r) {
      open.wait();
      if (load) load(r);
    });
  }
  // Opening comes first so that a held load can finish and WaitIdle can return. The old routine is
  // restored only once the loader is idle.
  ~LoaderGate() {
    Open();
    KX.LibDataLoader_WaitIdle();
    KX.LibDataLoader_SetRoutine(load_);
  }
  // std::promise throws on a second set_value, so the flag lets both the test and the destructor
  // call Open.
  void Open() {
    if (!opened_) gate_.set_value();
    opened_ = true;
  }

 private:
  std::promise<void> gate_;
  std::shared_future<void> open_;
  KxLoader::LoadRoutine load_;
  // Set by Open once the promise has been fulfilled.
  bool opened_ = false;
};

}  // namespace

TEST(ModelTable, CacheReturnsTheSameHandleUntilTheModelIsReleased) {
  TempDir dir;
  dir.Write("a.kxp", MinimalKxp());
  // Counts are taken relative to this value, so models left by earlier tests do not matter.
  const int before = KX.Model3_Count();
  int a = KX.Model3_LoadWait(dir.path().c_str(), "a.kxp");
  ASSERT_GE(a, 0);
  // Load, not LoadWait, returns the cached handle, and the count shows no new slot was taken.
  EXPECT_EQ(KX.Model3_Load(dir.path().c_str(), "a.kxp"), a) << "a cache hit loads nothing";
  EXPECT_EQ(KX.Model3_Count(), before + 1);
  // The handle disappears only after the loader is idle and FrameRelease has run.
  KX.Model3_Release(a);
  KX.LibDataLoader_WaitIdle();
  KX.Model3_FrameRelease();
  EXPECT_EQ(KX.Model3_Get(a), nullptr);
  // The released handle is forgotten: the same path loads again.
  int b = KX.Model3_LoadWait(dir.path().c_str(), "a.kxp");
  ASSERT_GE(b, 0);
  EXPECT_TRUE(KX.Model3_IsLoaded(b));
  EXPECT_EQ(KX.Model3_Get(b)->positionCount(), 1);
}

TEST(ModelTable, ExtensionsOutsideTheListLoadADefaultModel) {
  TempDir dir;
  // No extension, ".kxp" as the whole name, another extension, a longer one, and .kxp on a
  // directory part. Each gives a loaded default model with nothing read.
  for (const char* name : {"noext", ".kxp", "a.unknown", "b.kxpx", "dir.kxp/plain"}) {
    SCOPED_TRACE(name);
    dir.Write(name, MinimalKxp());
    int h = KX.Model3_LoadWait(dir.path().c_str(), name);
    ASSERT_GE(h, 0);
    MODEL3* m = KX.Model3_Get(h);
    EXPECT_TRUE(m->loaded);
    EXPECT_EQ(m->positionCount(), 0) << "nothing was read";
    EXPECT_EQ(m->materialCount(), 1);
  }
  // The same bytes under an upper-case .KXP are read for real, giving one position.
  dir.Write("upper.KXP", MinimalKxp());
  int h = KX.Model3_LoadWait(dir.path().c_str(), "upper.KXP");
  EXPECT_EQ(KX.Model3_Get(h)->positionCount(), 1) << "extensions compare without case";
}

TEST(ModelTable, AFailedLoadIsNeverWaitedForAndItsSlotIsFreed) {
  TempDir dir;
  dir.Write("gone.kxp", MinimalKxp());
  const int inUse = KX.Model3_CountInUse();
  // While the loader is suspended the request stays queued, so the file can be removed before the
  // loader thread reads it.
  KX.LibDataLoader_Suspend();
  int h = KX.Model3_Load(dir.path().c_str(), "gone.kxp");
  ASSERT_GE(h, 0);
  std::filesystem::remove(dir / "gone.kxp");
  KX.LibDataLoader_Resume();
  // Waiting on the same path reports -1 rather than the queued handle, and the slot is freed at
  // once.
  EXPECT_EQ(KX.Model3_LoadWait(dir.path().c_str(), "gone.kxp"), -1);
  EXPECT_EQ(KX.Model3_Get(h), nullptr) << "freed as soon as the wait knows, not at the next frame";
  // A file missing at request time is refused immediately with -1.
  EXPECT_EQ(KX.Model3_Load(dir.path().c_str(), "missing.kxp"), -1);
  EXPECT_EQ(KX.Model3_CountInUse(), inUse) << "the slot of a refused request goes back too";
  // An empty name takes no slot, however often it is asked for.
  const int count = KX.Model3_Count();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(KX.Model3_LoadWait(dir.path().c_str(), ""), -1);
  EXPECT_EQ(KX.Model3_Count(), count);
}

TEST(ModelTable, LoadsOnTheLoaderThreadWhileTheMainThreadKeepsWorking) {
  TempDir dir;
  std::vector<int> handles;
  for (int i = 0; i < 20; ++i) {
    std::string name = "m" + std::to_string(i) + ".kxp";
    dir.Write(name, MinimalKxp());
    // Twenty loads are queued before any wait, and their handles are kept to check they are
    // distinct and loaded.
    handles.push_back(KX.Model3_Load(dir.path().c_str(), name.c_str()));
  }
  // Meanwhile the main thread makes and reads slots of its own, which grows
  // the table under the loader.
  int made = 0;
  // The cap of 2000 ends the loop even if the loader never empties its queue. Each pass creates a
  // slot and polls.
  while (KX.LibDataLoader_Count() > 0 && made < 2000) {
    int h = KX.Model3_Create();
    ASSERT_NE(KX.Model3_Get(h), nullptr);
    KX.Loader_Poll();
    ++made;
  }
  KX.LibDataLoader_WaitIdle();
  std::set<int> distinct(handles.begin(), handles.end());
  EXPECT_EQ(distinct.size(), handles.size());
  for (int h : handles) {
    ASSERT_TRUE(KX.Model3_IsLoaded(h));
    EXPECT_EQ(KX.Model3_Get(h)->positionCount(), 1);
  }
  // The test polls once more after the loader is idle before expecting the model to be ready, not
  // merely loaded.
  KX.Loader_Poll();
  EXPECT_TRUE(KX.Model3_IsReady(handles[0]));
  KX.Model3_ReleaseAll();
  EXPECT_EQ(KX.Model3_Count(), 0);
}

TEST(ModelTable, LinkBonesChainsChildrenInIndexOrderAndSurvivesLoops) {
  auto m = std::make_unique<MODEL3_DATA>();
  // The parents are set out of index order, yet the links are expected to come out in index order
  // 1, 2, 3.
  m->boneCount = 4;
  m->bones[3].parent = 0;
  m->bones[1].parent = 0;
  m->bones[2].parent = 0;
  Model3_LinkBonesData(*m);
  EXPECT_EQ(m->bones[0].firstChild, 1);
  EXPECT_EQ(m->bones[1].nextSibling, 2);
  EXPECT_EQ(m->bones[2].nextSibling, 3);
  // The last sibling links to 0, the root's index, which ends the chain.
  EXPECT_EQ(m->bones[3].nextSibling, 0);
  // 1 -> 2 -> 3 -> 1 never reaches the root.
  m->bones[1].parent = 3;
  m->bones[2].parent = 1;
  m->bones[3].parent = 2;
  Model3_LinkBonesData(*m);
  int visited = 0;
  // The walk is capped at 10 steps. The test only requires it to end after at least one and fewer
  // than ten.
  for (int b = m->bones[0].firstChild; b != 0 && visited < 10; b = m->bones[b].nextSibling) ++visited;
  EXPECT_GE(visited, 1);
  EXPECT_LT(visited, 10);
}

TEST(ModelTable, WeldMergesExactlyEqualValuesAndKeepsNormals) {
  auto m = std::make_unique<MODEL3_DATA>();
  // Positions 0, 2 and 4 (-0.0 equals 0.0 as a float) merge into index 0, position 1 stays, and
  // position 3 becomes index 2. So corner a2 → 0, b0 → 2 and b1 → 0.
  m->positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 1e-7f}, {-0.0f, 0, 0}};
  m->skin.resize(5);
  // The distinct b0 values 10 to 14 reveal which bindings survive: those of kept positions 0, 1
  // and 3, i.e. 10, 11 and 13.
  for (int i = 0; i < 5; ++i) m->skin[size_t(i)].b0 = uint8_t(10 + i);
  m->normals = {{0, 1, 0}, {0, 0, 1}};
  // The two equal colours merge into one, while the two different normals both stay.
  m->colors = {{1, 1, 1, 1}, {1, 1, 1, 1}};
  m->uvs = {{0.5f, 0.5f}};
  MODEL3_POLYGON a, b;
  a.cornerCount = 3;
  a.corners[0] = {0, 1, 0, 0, 0};
  a.corners[1] = {1, 0, 1, 0, 0};
  a.corners[2] = {2, 1, 1, 0, 0};
  b.cornerCount = 2;
  b.corners[0] = {3, 0, 0, 0, 0};
  b.corners[1] = {4, 0, 0, 0, 0};
  m->polygons = {a, b};
  Model3_WeldData(*m);
  ASSERT_EQ(m->positionCount(), 3) << "(0,0,0) twice and -0 merge; 1e-7 apart does not";
  EXPECT_EQ(m->polygons[0].corners[2].position, 0);
  EXPECT_EQ(m->polygons[1].corners[0].position, 2);
  EXPECT_EQ(m->polygons[1].corners[1].position, 0);
  EXPECT_EQ(m->skin.size(), 3u);
  EXPECT_EQ(m->skin[0].b0, 10) << "a binding follows the first position it came with";
  EXPECT_EQ(m->skin[2].b0, 13);
  EXPECT_EQ(m->colorCount(), 1);
  EXPECT_EQ(m->normalCount(), 2);
  EXPECT_EQ(m->polygons[0].corners[0].normal, 1) << "normal indices stay";
}

TEST(ModelTable, CopyRefusesHandlesAbove1023) {
  int a = KX.Model3_Create();
  KX.Model3_Get(a)->positions = {{1, 2, 3}};
  // Destination 1024 is refused, while a table slot as destination succeeds.
  EXPECT_FALSE(KX.Model3_Copy(a, 1024, true));
  int b = KX.Model3_Create();
  EXPECT_TRUE(KX.Model3_Copy(a, b, false));
  EXPECT_EQ(KX.Model3_Get(b)->positionCount(), 1);
  // The copy keeps the destination's own handle and marks it loaded.
  EXPECT_EQ(KX.Model3_Get(b)->handle, b);
  EXPECT_TRUE(KX.Model3_Get(b)->loaded);
}

TEST(Kxm, VersionsNamesAndNewMotionTracks) {
  TempDir dir;
  CollectMessages();
  // Layout: magic, version, frame count 90, three values 7, 8 and 9, the motion count, records (0,
  // name, 0, 10+i) and then the names.
  auto kxm = [](int version, int motions, int names, size_t nameBytes) {
    Bytes b;
    b.raw("KXM").i32(version).i32(90).i32(7).i32(8).i32(9).i32(motions);
    for (int i = 0; i < motions; ++i) b.i32(0).str("m" + std::to_string(i)).i32(0).i32(10 + i);
    b.i32(names);
    for (int i = 0; i < names; ++i) b.str(std::string(nameBytes, 'a'));
    return b.s;
  };
  int h = KX.Model3_Create();
  dir.Write("old.kxm", kxm(2002039, 1, 1, 3));
  dir.Write("new.kxm", kxm(2002041, 1, 1, 3));
  // Only the magic is replaced, so the version check passes and the format message is the one
  // shown.
  dir.Write("bad.kxm", "KXA" + kxm(2002040, 1, 1, 3).substr(3));
  // Each refusal returns 0 and adds exactly one message, in load order.
  EXPECT_EQ(KX.KXM_Load(h, (dir / "old.kxm").c_str()), 0);
  EXPECT_EQ(KX.KXM_Load(h, (dir / "new.kxm").c_str()), 0);
  EXPECT_EQ(KX.KXM_Load(h, (dir / "bad.kxm").c_str()), 0);
  EXPECT_EQ(KX.KXM_Load(h, ""), 0);
  ASSERT_EQ(ShownMessages().size(), 4u);
  EXPECT_EQ(ShownMessages()[0], "KXM形式のバージョンが古いので\n読み込むことができません。\n\n" + (dir / "old.kxm"));
  EXPECT_EQ(ShownMessages()[1],
            "KXM形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n" +
                (dir / "new.kxm"));
  EXPECT_EQ(ShownMessages()[2], dir / "bad.kxm" + " は、KXM形式ではありません。");
  EXPECT_EQ(ShownMessages()[3], "ファイル名が指定されていません。");

  // 3 motions, 150 names of 300 bytes: names are cut to the table.
  dir.Write("good.kxm", kxm(2002040, 3, 150, 300));
  ASSERT_EQ(KX.KXM_Load(h, (dir / "good.kxm").c_str()), 1);
  MODEL3* m = KX.Model3_Get(h);
  EXPECT_EQ(m->motionCount(), 3);
  // The header's 90 goes to motion 0, while the others keep their own 10+i, so motion 2 has 12.
  EXPECT_EQ(m->motions[0].frameCount, 90) << "the header's value goes to the first motion";
  EXPECT_EQ(m->motions[2].frameCount, 12);
  EXPECT_STREQ(m->motions[1].name, "m1");
  // kxmHeader holds the three header values 7, 8 and 9, so index 2 is 9.
  EXPECT_EQ(m->kxmHeader[2], 9);
  // 150 names are capped at 100, and each 300-byte name is cut to 255 characters.
  EXPECT_EQ(m->nameCount, 100);
  EXPECT_EQ(std::strlen(m->names[99]), 255u);
  // Every bone gets one track per loaded motion, three here.
  for (int b = 0; b < MODEL3_MAX_BONES; ++b) ASSERT_EQ(m->bones[size_t(b)].tracks.size(), 3u) << b;

  // Two motions, with the last two bytes cut off. The load fails and the motions of good.kxm
  // remain.
  std::string cut = kxm(2002040, 2, 1, 3);
  dir.Write("cut.kxm", cut.substr(0, cut.size() - 2));
  EXPECT_EQ(KX.KXM_Load(h, (dir / "cut.kxm").c_str()), 0);
  EXPECT_EQ(KX.Model3_Get(h)->motionCount(), 3) << "a damaged file changes nothing";
}

TEST(ModelTable, TheFrameLoopKeepsDrawingWhileModelsLoad) {
  // The recording device counts presents, and the fake clock advances only through Clock_Advance,
  // so frame timing is fixed.
  D3D9_UseRecorder(true);
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LibInit(nullptr));
  Clock_SetFake(true);
  KX.LibMainLoop_Begin();
  // The loader is held inside its first load until the test lets it go, so
  // what the frames see does not depend on how fast the machine is.
  LoaderGate gate;
  TempDir dir;
  auto m = std::make_unique<MODEL3_DATA>();
  // 6000 positions written to eight files, so the loads are large enough to overlap many frames.
  for (int i = 0; i < 6000; ++i) m->positions.push_back({float(i), 0, 0});
  m->skin.resize(m->positions.size());
  std::vector<uint8_t> bytes = KXP_Serialize(*m);
  std::vector<int> handles;
  for (int i = 0; i < 8; ++i) {
    std::string name = "big" + std::to_string(i) + ".kxp";
    dir.Write(name, std::string(bytes.begin(), bytes.end()));
    handles.push_back(KX.Model3_Load(dir.path().c_str(), name.c_str()));
    ASSERT_GE(handles.back(), 0);
  }
  D3D9Recording* rec = D3D9_Recording(KX.pd3dDevice);
  const int presentsBefore = rec->presents;
  CHARA_OBJECT* c = KX.Chara_Get(KX.Chara_Create());
  KX.Chara_ModelSet(c, handles[0]);
  // Each pass advances the fake clock by 1/60 s and runs one pass of the main loop.
  auto pass = [] {
    Clock_Advance(1.0 / 60.0);
    KX.LibMainLoop_Pass();
  };
  // Ten passes while every load is held at the gate.
  for (int i = 0; i < 10; ++i) pass();
  EXPECT_EQ(rec->presents - presentsBefore, 10) << "every pass presents while the loader is busy";
  for (int h : handles) EXPECT_FALSE(KX.Model3_IsReady(h));
  EXPECT_EQ(c->frame, 0) << "an instance waits for its model";

  // Opening the gate releases the held load and the rest. WaitIdle then ensures all have finished,
  // and the five passes let the main loop mark them ready and animate the instance.
  gate.Open();
  KX.LibDataLoader_WaitIdle();
  for (int i = 0; i < 5; ++i) pass();
  for (int h : handles) {
    EXPECT_TRUE(KX.Model3_IsReady(h));
    EXPECT_EQ(KX.Model3_Get(h)->positionCount(), 6000);
  }
  EXPECT_GT(c->frame, 0) << "the instance animates once its model is ready";
}
