// Movie playback on the recording device: key search and interpolation,
// picture quads, captions, sound cues, model items, the end and the chain,
// and the table faults that a file or a program can provoke.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "graphics2d/g2d_support.h"
#include "kxv_builder.h"
#include "sound/builders.h"
#include "support/library_test.h"

using namespace KX_Lib;

namespace {

class MoviePlay : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Starts the 2D layer on the recording device, whose draw records the tests read back through
    // g2d::Rec().
    ASSERT_TRUE(g2d::Start(true));
    // Items' folders are relative to the data folder, as in a game.
    KX.DataFolder = dir.path();
    KX.Dir_Set(dir.path().c_str());
  }
  // Writes the built movie under the given name in the test folder and loads it with MovieLoad,
  // returning its result.
  bool Load(const kxv::Movie& m, const std::string& name = "m.kxv") {
    std::string path = dir.Write(name, kxv::Build(m));
    return KX.MovieLoad(path.c_str());
  }
  // A w × h picture with every pixel white.
  std::string Picture(const std::string& name, int w, int h) {
    return dir.Write(name, g2d::Kxi(w, h, [](int, int) { return 0xFFFFFFFFu; }));
  }
  // Mono, 16-bit, 44100 Hz, with every sample at 12000. The default 4410 frames last a tenth of a
  // second.
  void Wav(const std::string& name, int frames = 4410) {
    auto bytes = soundtest::Wav(1, 16, 44100, soundtest::Constant16(frames, 1, 12000));
    dir.Write(name, std::string(bytes.begin(), bytes.end()));
  }
  static kxv::Item PictureItem(std::vector<kxv::Key> keys, const std::string& file = "p.kxi") {
    kxv::Item it;
    it.type = 0;
    it.keys = std::move(keys);
    it.file = file;
    return it;
  }
  // Plays counted by the one-shot voice turning (voices 1-7).
  int plays = 0;
  int lastVoice = 1;
  // Counts how far the voice index moved. With seven voices, (v - lastVoice + 7) % 7 gives the
  // plays of one update; from voice 7 to voice 1 that is (1 - 7 + 7) % 7 = 1. More than six plays
  // in one update would wrap and be undercounted.
  void Update() {
    KX.Movie_Update();
    const int v = KX.SoundOneShotVoice;
    plays += (v - lastVoice + 7) % 7;
    lastVoice = v;
  }
};

// ---------------------------------------------------------------- keys

TEST_F(MoviePlay, KeySearchAndCatmullRomValues) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> keys;   // frame, position x
    int frame;
    int current, next;
    float fraction, x;
  };
  // The fraction is the place within the current span. Position x comes from Catmull-Rom over the
  // key before, the current key, the next key and the one after, with the end keys repeated.
  const Case cases[] = {
      {"two keys, between", {{0, 0}, {60, 100}}, 30, 0, 1, 0.5f, 50},
      {"two keys, on the first", {{0, 0}, {60, 100}}, 0, 0, 1, 0, 0},
      {"two keys, on the last", {{0, 0}, {60, 100}}, 60, 1, 1, 0, 100},
      {"two keys, past the last", {{0, 0}, {60, 100}}, 200, 1, 1, 0, 100},
      {"before the first key: the last key", {{10, 0}, {60, 100}}, 5, 1, 1, 0, 100},
      {"three keys, on the middle one", {{0, 0}, {10, 10}, {20, 40}}, 10, 1, 2, 0, 10},
      // p = 0, 0, 10, 40 at t = 0.5: 0.125 * 5 + 0.5 * 10 - 0.125 * 20
      {"three keys, halfway into the first span", {{0, 0}, {10, 10}, {20, 40}}, 5, 0, 1, 0.5f, 3.125f},
      {"evenly spaced keys on a line stay on it", {{0, 0}, {10, 10}, {20, 20}, {30, 30}}, 15, 1, 2, 0.5f, 15},
      // Spans count as equal whatever their frames: p = 0, 10, 20, 20 at t = 0.5.
      {"keys at uneven frames", {{0, 0}, {10, 10}, {40, 20}}, 25, 1, 2, 0.5f, 15.625f},
  };
  // An item made by the program, not by a file; its keys are rewritten for each case.
  int index = KX.Movie_ItemNew();
  MOVIE_ITEM* item = KX.Movie_ItemGet(index);
  ASSERT_NE(item, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    item->keyCount = int(c.keys.size());
    for (size_t k = 0; k < c.keys.size(); ++k) {
      // Each key is reset first, so fields from the previous case cannot leak into this one.
      item->keys[k] = MOVIE_KEY{};
      item->keys[k].frame = c.keys[k].first;
      item->keys[k].position[0] = c.keys[k].second;
    }
    // Setting the frame directly and calling Movie_KeySearch picks the current and next key of
    // every item.
    KX.Movie.currentFrame = c.frame;
    KX.Movie_KeySearch();
    EXPECT_EQ(item->currentKey, c.current);
    EXPECT_EQ(item->nextKey, c.next);
    EXPECT_FLOAT_EQ(item->fraction, c.fraction);
    KX.Movie_Interpolate(item);
    EXPECT_FLOAT_EQ(item->position[0], c.x);
  }
  // An item without keys is left alone.
  item->keyCount = 0;
  item->position[0] = 123;
  item->currentKey = 7;
  KX.Movie_KeySearch();
  KX.Movie_Interpolate(item);
  EXPECT_EQ(item->position[0], 123);
  EXPECT_EQ(item->currentKey, 7);
}

TEST_F(MoviePlay, ExtremeKeyValuesNeverInterpolateToNaN) {
  const float nan = std::nanf("");
  // The largest floats, a NaN input, and infinities.
  const float cases[][4] = {{FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX}, {nan, 1, 2, 3}, {INFINITY, -INFINITY, 0, 0}};
  for (auto& p : cases)
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) EXPECT_FALSE(std::isnan(Movie_CatmullRom(p[0], p[1], p[2], p[3], t)));
  // At t = 0 the curve is at p1 and at t = 1 at p2, the two keys of the span.
  EXPECT_EQ(Movie_CatmullRom(1, 2, 3, 4, 0.0f), 2.0f);
  EXPECT_EQ(Movie_CatmullRom(1, 2, 3, 4, 1.0f), 3.0f);
}

// ---------------------------------------------------------------- pictures

TEST_F(MoviePlay, PictureQuadsAt0And90DegreesWithHeldColours) {
  Picture("p.kxi", 20, 10);
  // A 20 × 10 picture at (100.5, 50.5). The expected corners are whole pixels 10 and 5 away, so
  // the half pixel does not show in them.
  kxv::Key k = kxv::K(0, 100.5f, 50.5f);
  kxv::Key turned = k;
  turned.frame = 10;
  turned.rot[2] = 90;
  // 300 and -5 are held to 0..255.
  k.color[0] = turned.color[0] = 300;
  k.color[1] = turned.color[1] = -5;
  k.color[2] = turned.color[2] = 128;
  kxv::Movie m;
  m.frames = 60;
  m.items = {PictureItem({k, turned})};
  ASSERT_TRUE(Load(m));
  MOVIE_ITEM* item = KX.Movie_ItemGet(0);
  ASSERT_GE(item->resourceIndex, 0);
  EXPECT_EQ(KX.ImageHandles[0].id, item->resourceIndex);

  // At 90° the half sizes swap, to 5 across and 10 down.
  const int want[2][4][2] = {{{90, 45}, {110, 45}, {110, 55}, {90, 55}},
                             // Turned clockwise: the top-left corner goes to the top right.
                             {{105, 40}, {105, 60}, {95, 60}, {95, 40}}};
  for (int pass = 0; pass < 2; ++pass) {
    KX.Movie.currentFrame = pass * 10;
    KX.Movie_KeySearch();
    size_t before = g2d::Rec()->draws.size();
    KX.Movie_DrawPictures();
    ASSERT_EQ(g2d::Rec()->draws.size(), before + 1);
    const D3D9RecordedDraw& d = g2d::Rec()->draws.back();
    EXPECT_EQ(d.type, D3DPT_TRIANGLEFAN);
    EXPECT_EQ(d.state.texture[0], KX.ImageTable[size_t(item->resourceIndex)].texture);
    auto v = g2d::Vertices(d);
    ASSERT_EQ(v.size(), 4u);
    // Texture coordinates are inset from the edges to 0.01 and 0.99.
    const float uv[4][2] = {{0.01f, 0.01f}, {0.99f, 0.01f}, {0.99f, 0.99f}, {0.01f, 0.99f}};
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(v[c].x, float(want[pass][c][0])) << "pass " << pass << " corner " << c;
      EXPECT_EQ(v[c].y, float(want[pass][c][1])) << "pass " << pass << " corner " << c;
      EXPECT_EQ(v[c].u, uv[c][0]);
      EXPECT_EQ(v[c].v, uv[c][1]);
      // Alpha 255, red 300 held to 0xFF, green -5 held to 0x00, and blue 128 = 0x80.
      EXPECT_EQ(v[c].color, D3DCOLOR(0xFFFF0080u));
    }
  }
  // The 2D pass draws it after the objects; a hidden key or an ended movie draws nothing.
  size_t before = g2d::Rec()->draws.size();
  KX.Frame_Draw2DObjects();
  EXPECT_EQ(g2d::Rec()->draws.size(), before + 1);
  // At frame 10 the current key is key 1, and clearing its flag hides the picture.
  item->keys[1].flag = 0;
  KX.Movie_DrawPictures();
  EXPECT_EQ(g2d::Rec()->draws.size(), before + 1);
  item->keys[1].flag = 1;
  // Play state 2 is the state an ended movie reaches, as the end-of-movie test shows.
  KX.Movie.playState = 2;
  KX.Movie_DrawPictures();
  EXPECT_EQ(g2d::Rec()->draws.size(), before + 1);
}

// ---------------------------------------------------------------- captions

TEST_F(MoviePlay, CaptionsStartFromTheirCp932Width) {
  int x, y;
  // At 1280 × 720 with design scaling, 10 bytes give x = 640 - 10 × 10 = 540, and y is 640.
  KX.Movie_CaptionOrigin("0123456789", &x, &y);
  EXPECT_EQ(x, 540);
  EXPECT_EQ(y, 640);
  KX.Movie_CaptionOrigin("\x82\xa0\x82\xa2", &x, &y);   // two characters, four bytes
  EXPECT_EQ(x, 600);
  // As UTF-8 this is six bytes, but the width is counted on the four CP932 bytes, so x is 600
  // again.
  KX.Movie_CaptionOrigin("あい", &x, &y);   // the same text given as UTF-8
  EXPECT_EQ(x, 600);
  KX.WindowWidth = 640;
  KX.WindowHeight = 360;
  // Halving the window halves both values, to 270 and 320.
  KX.Movie_CaptionOrigin("0123456789", &x, &y);
  EXPECT_EQ(x, 270);
  EXPECT_EQ(y, 320);
  KX.DesignScaleOn = false;
  // Without design scaling, the design value 540 is used as it is.
  KX.Movie_CaptionOrigin("0123456789", &x, &y);
  EXPECT_EQ(x, 540);
  KX.DesignScaleOn = true;
  // The window size is put back before the caption item below.
  KX.WindowWidth = 1280;
  KX.WindowHeight = 720;

  // A caption item draws the caption its current key names at each flush,
  // at font size 2, while the movie is loaded.
  kxv::Movie m;
  kxv::Item cap;
  cap.type = 9;
  cap.keys = {kxv::K(0)};
  // Number 1 is the first caption written, "abc".
  cap.keys[0].number = 1;
  cap.keys[0].flag = 0;   // captions ignore the flag
  m.items = {cap};
  m.captions = {"abc"};
  ASSERT_TRUE(Load(m));
  auto textDraws = [&](size_t from) {
    size_t n = 0;
    auto& d = g2d::Rec()->draws;
    for (size_t i = from; i < d.size(); ++i)
      if (d[i].type == D3DPT_TRIANGLELIST && d[i].state.fvf == 0x144u) {
        ++n;
        EXPECT_EQ(d[i].primitiveCount, 6u) << "three characters";
        auto v = reinterpret_cast<const float*>(d[i].vertices.data());
        EXPECT_GE(v[0], 610.0f);   // 640 - 3 × 10, plus the glyph's bearing
        EXPECT_LT(v[0], 630.0f);
      }
    return n;
  };
  size_t before = g2d::Rec()->draws.size();
  KX.Text_Flush();
  EXPECT_EQ(textDraws(before), 1u);
  EXPECT_EQ(KX.FontSize, 2.0f);
  // Numbers outside the caption table draw nothing.
  KX.Movie_ItemGet(0)->keys[0].number = 16;
  before = g2d::Rec()->draws.size();
  KX.Text_Flush();
  EXPECT_EQ(textDraws(before), 0u);
  KX.Movie_ItemGet(0)->keys[0].number = 1;
  // After the release, no caption is drawn.
  KX.Movie_Release();
  before = g2d::Rec()->draws.size();
  KX.Text_Flush();
  EXPECT_EQ(textDraws(before), 0u);
}

// ---------------------------------------------------------------- cues

// The library starts with SDL's disk driver as its speaker.
class MovieAudio : public MoviePlay {
 protected:
  void SetUp() override {
    // Made before MoviePlay::SetUp starts the library, so the disk output exists when the library
    // opens its speaker.
    out = std::make_unique<disk_audio::DiskOutput>();
    MoviePlay::SetUp();
  }
  std::unique_ptr<disk_audio::DiskOutput> out;
};

TEST_F(MovieAudio, ACueFiresOnceOnItsUpdateAndIsHeard) {
  ASSERT_NE(KX.DirectSound, nullptr);
  // A one-second sound, long enough to show up in the mixed output.
  Wav("s.wav", 44100);
  kxv::Movie m;
  kxv::Item snd;
  snd.type = 8;
  kxv::Key quiet = kxv::K(0), cue = kxv::K(3);
  // The unarmed key is at frame 0 and the armed key at frame 3; both name sound 1.
  quiet.flag = 0;
  quiet.number = cue.number = 1;
  snd.keys = {quiet, cue};
  m.items = {snd};
  m.sounds = {{"", "s.wav"}};
  m.volumes = {100};
  ASSERT_TRUE(Load(m));
  lastVoice = KX.SoundOneShotVoice;
  for (int u = 1; u <= 3; ++u) Update();
  EXPECT_EQ(plays, 0) << "the unarmed key at frame 0 and frames 1-2 play nothing";
  // The mixed-frame counts bracket the update that plays the cue. After waiting 16384 frames past
  // it, the device is released so the output is complete before it is read.
  const uint64_t before = Audio_MixedFrames();
  Update();   // frame 3
  const uint64_t after = Audio_MixedFrames();
  EXPECT_EQ(plays, 1);
  for (int u = 0; u < 20; ++u) Update();
  EXPECT_EQ(plays, 1) << "exactly once";
  ASSERT_TRUE(Audio_WaitMixedFrames(after + 16384, 20000));
  KX.Sound_DeviceRelease();
  uint64_t slack = 0;
  disk_audio::Stereo s = out->Aligned(before, after, &slack);
  // The constant 12000 samples must peak above 5000 in the aligned stereo.
  EXPECT_GT(s.Peak(false, 0, s.frames()), 5000) << "the cue is heard";
}

TEST_F(MoviePlay, CuesAtTheRecordingStepAndTheEndOfTheMovie) {
  Wav("s.wav");
  kxv::Movie m;
  kxv::Item snd;
  snd.type = 8;
  kxv::Key odd = kxv::K(3);
  odd.number = 1;
  snd.keys = {odd};
  m.items = {snd};
  m.sounds = {{"", "s.wav"}};
  ASSERT_TRUE(Load(m));
  // With capture mode 11 and a step of 2, each update advances two frames. A cue on an odd frame
  // is played by the update that passes it.
  KX.CaptureMode = 11;
  KX.MovieRecordStep = 2;
  lastVoice = KX.SoundOneShotVoice;
  Update();   // frame 0
  Update();   // frame 2
  EXPECT_EQ(plays, 0);
  Update();   // frame 4: the cue of frame 3 is due
  EXPECT_EQ(plays, 1);
  // 180 frames at two a step: 90 updates.
  for (int u = 3; u < 89; ++u) Update();
  EXPECT_EQ(KX.Movie.playState, 1);
  Update();
  EXPECT_EQ(KX.Movie.playState, 2);
  EXPECT_EQ(KX.Movie.loaded, 0) << "the movie is released at its end";
  EXPECT_EQ(plays, 1);
}

TEST_F(MoviePlay, SoundNumbersOutsideTheMovieAreNotPlayed) {
  Wav("s.wav");
  kxv::Movie m;
  kxv::Item snd;
  snd.type = 8;
  kxv::Key zero = kxv::K(0), big = kxv::K(1);
  // Sound numbers start at 1 and the movie has one sound, so 0 and 2 are both out of range. Each
  // is logged and not played.
  zero.number = 0;
  big.number = 2;
  snd.keys = {zero, big};
  m.items = {snd};
  m.sounds = {{"", "s.wav"}};
  ASSERT_TRUE(Load(m));
  lastVoice = KX.SoundOneShotVoice;
  Update();
  Update();
  EXPECT_EQ(plays, 0);
  EXPECT_TRUE(Logged("Movie_Update: sound 0 of item 0 is not one of the movie's sounds"));
  EXPECT_TRUE(Logged("Movie_Update: sound 2 of item 0 is not one of the movie's sounds"));
}

// ---------------------------------------------------------------- the frame

TEST_F(MoviePlay, TheUpdateRunsFirstInEachStepUnlessOutputIsPaused) {
  kxv::Movie m;
  m.frames = 10;
  ASSERT_TRUE(Load(m));
  // Each step advances the movie by one frame while output is not paused, and not at all while it
  // is paused.
  KX.Frame_UpdateAnimations();
  EXPECT_EQ(KX.Movie.currentFrame, 1);
  KX.Output_PauseSet(1);
  KX.Frame_UpdateAnimations();
  EXPECT_EQ(KX.Movie.currentFrame, 1);
  KX.Output_PauseSet(0);
  KX.Frame_UpdateAnimations();
  EXPECT_EQ(KX.Movie.currentFrame, 2);
}

TEST_F(MoviePlay, ObjectsBoneSpritesAndTheCameraFollowTheirItems) {
  // Item 0 drives Obj2 object 0, item 1 the bone sprite in slot 1 (made by
  // the program; its motion 0 is 3 frames long), item 2 is the camera.
  ASSERT_EQ(KX.Obj2_Create(), 0);
  KXB_OBJECT* bones = KX.KXB_Create(1);
  ASSERT_NE(bones, nullptr);
  // The slot is marked in use by hand because the bone object is the program's own.
  KX.KxbInUse[1] = true;
  bones->motions[0].frameCount = 3;
  kxv::Movie m;
  kxv::Item obj, kxb, cam;
  obj.type = 1;
  obj.keys = {kxv::K(0, 10, 20), kxv::K(4, 30, 40)};
  kxb.type = 2;
  kxv::Key b = kxv::K(0, 50, 60);
  b.rot[2] = 45;
  b.scale[0] = 2;
  b.scale[1] = 3;
  kxb.keys = {b};
  cam.type = 5;
  kxv::Key c = kxv::K(0, 1, 2);
  c.pos[2] = -30;
  c.target[0] = 4, c.target[1] = 5, c.target[2] = 6;
  cam.keys = {c};
  m.items = {obj, kxb, cam};
  ASSERT_TRUE(Load(m));
  // Frames 0 to 5 of a 3-frame motion wrap as 0, 1, 2, 0, 1, 2.
  const std::vector<int32_t> wraps = {0, 1, 2, 0, 1, 2};
  EXPECT_EQ(std::vector<int32_t>(KX.Movie_ItemGet(1)->motionFrames.begin(),
                                 KX.Movie_ItemGet(1)->motionFrames.begin() + 6), wraps);
  // After frame 4, the object sits on its last key at (30, 40), and the bone frame is 4 mod 3 = 1.
  for (int u = 0; u < 5; ++u) KX.Movie_Update();   // frames 0-4
  OBJ2_OBJECT* o = KX.Obj2_Get(0);
  EXPECT_EQ(o->positionX, 30.0f);
  EXPECT_EQ(o->positionY, 40.0f);
  EXPECT_EQ(o->frame, 0);
  EXPECT_EQ(bones->frame, 1) << "frame 4 of a 3-frame motion";
  EXPECT_EQ(bones->position[0], 50.0f);
  EXPECT_EQ(bones->rotation, 45.0f);
  EXPECT_EQ(bones->scale[1], 3.0f);
  EXPECT_EQ(KX.CameraEye.z, -30.0f);
  EXPECT_EQ(KX.CameraAt.x, 4.0f);
  EXPECT_EQ(KX.Movie.cameraItem, 2);
}

TEST_F(MoviePlay, ChainingLoadsTheNextMovieUnderItsOwnName) {
  Picture("a.kxi", 8, 8);
  Picture("b.kxi", 8, 8);
  kxv::Movie a, b;
  // Two frames each, so every two updates finish one movie and load the next.
  a.frames = b.frames = 2;
  a.items = {PictureItem({kxv::K(0)}, "a.kxi")};
  b.items = {PictureItem({kxv::K(0)}, "b.kxi")};
  a.next = "B.kxv";
  b.next = "A.kxv";
  // Only B is written here; A.kxv is written by the Load call below.
  dir.Write("B.kxv", kxv::Build(b));
  // With auto chain on, the end of a movie loads nextMovie instead of stopping.
  KX.Movie.autoChain = 1;
  ASSERT_TRUE(Load(a, "A.kxv"));
  KX.Movie_Update();
  KX.Movie_Update();
  EXPECT_EQ(KX.Movie.playState, 1);
  EXPECT_EQ(KX.Movie.currentFrame, 0);
  EXPECT_STREQ(KX.Movie.fileName, "B.kxv");
  EXPECT_STREQ(KX.Movie_ItemGet(0)->file, "b.kxi");
  EXPECT_STREQ(KX.Movie.nextMovie, "A.kxv");
  EXPECT_STREQ(KX.Movie.savedNextMovie, "B.kxv");
  // A → B → A → ... keeps one picture loaded, not one per load.
  const size_t images = KX.ImageTable.size();
  size_t inUse = 0;
  for (int cycle = 0; cycle < 10; ++cycle) {
    KX.Movie_Update();
    KX.Movie_Update();
  }
  for (auto& rec : KX.ImageTable) inUse += rec.inUse && rec.texture ? 1 : 0;
  EXPECT_LE(KX.ImageTable.size(), images + 1);
  EXPECT_EQ(inUse, 1u);
  EXPECT_EQ(KX.Chara_CountInUse(), 1) << "one instance for the one item";

  // A chained movie that cannot be loaded ends the play.
  std::strcpy(KX.Movie.nextMovie, "missing.kxv");
  KX.Movie_Update();
  KX.Movie_Update();
  EXPECT_NE(KX.Movie.playState, 1);
  EXPECT_EQ(KX.Movie.loaded, 0);
}

// ---------------------------------------------------------------- the tables

TEST_F(MoviePlay, ItemCopyChecksItsIndexesAndReleasesTheDestination) {
  Picture("p.kxi", 8, 8);
  kxv::Movie m;
  // Item 1 has no picture file, and copying item 0 onto it must release its old instance first.
  m.items = {PictureItem({kxv::K(0, 5, 6)}), PictureItem({kxv::K(0)}, "")};
  ASSERT_TRUE(Load(m));
  const int instances = KX.Chara_CountInUse();
  EXPECT_EQ(instances, 2);
  // Index 2 is past the two items and -1 is below zero, so both copies are refused.
  EXPECT_FALSE(KX.Movie_ItemCopy(0, 2));
  EXPECT_FALSE(KX.Movie_ItemCopy(-1, 0));
  ASSERT_TRUE(KX.Movie_ItemCopy(0, 1));
  EXPECT_EQ(KX.Chara_CountInUse(), instances) << "the destination's old instance is released";
  MOVIE_ITEM* copy = KX.Movie_ItemGet(1);
  EXPECT_STREQ(copy->file, "p.kxi");
  EXPECT_EQ(copy->keys[0].position[1], 6.0f);
  EXPECT_GE(copy->resourceIndex, 0);
  EXPECT_EQ(KX.ImageHandles[1].id, copy->resourceIndex);
  // The copy gets its own picture record, not item 0's.
  EXPECT_NE(copy->resourceIndex, KX.Movie_ItemGet(0)->resourceIndex);
  KX.Movie_Release();
  EXPECT_EQ(KX.Chara_CountInUse(), 0);
  EXPECT_EQ(KX.Movie_ItemCount(), 0);
}

TEST_F(MoviePlay, BoneSlotsHugeFrameCountsAndKeylessItems) {
  kxv::Movie m;
  // The largest 32-bit frame count; the motion table still stops at a fixed size.
  m.frames = 0x7FFFFFFF;
  for (int i = 0; i < 33; ++i) {
    kxv::Item it;
    it.type = 2;
    it.file = i == 32 ? "x.kxb" : "";
    // Items 0 to 30 get 16 keys each, at frames 0 to 150. Items 31 and 32 have none, and item 32
    // is one past the 32 bone slots.
    if (i < 31) {
      for (int k = 0; k < 16; ++k) it.keys.push_back(kxv::K(k * 10));
    }
    m.items.push_back(it);
  }
  ASSERT_TRUE(Load(m));
  EXPECT_TRUE(Logged("MovieLoad: item 32 has no bone-object slot (there are 32); x.kxb not loaded"));
  const MOVIE_ITEM* keyed = KX.Movie_ItemGet(0);
  // The table stops at 18000 entries, and MotionFrameAt past its end returns the last entry,
  // 17999.
  ASSERT_EQ(keyed->motionFrames.size(), 18000u);
  // With no bone object loaded the count runs on, past the last key too.
  EXPECT_EQ(keyed->motionFrames[17999], 17999);
  EXPECT_EQ(keyed->MotionFrameAt(0x7FFFFFF0), 17999);
  EXPECT_EQ(KX.Movie_ItemGet(32)->Keys(), 0);
  for (int u = 0; u < 3; ++u) KX.Movie_Update();
  EXPECT_EQ(KX.Movie.currentFrame, 3);
  // Frame counts stay inside 32 bits at the end of such a movie.
  KX.Movie.currentFrame = 0x7FFFFFFE;
  KX.Movie_Update();
  EXPECT_EQ(KX.Movie.playState, 2);
}

TEST_F(MoviePlay, ModelItemsWaitForTheirModelAndFollowTheirKeys) {
  auto model = std::make_unique<MODEL3_DATA>();
  model->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  model->skin.resize(3);
  model->motions.resize(2);
  // Motion 0 is 4 frames long and motion 1 is 7.
  model->motions[0].frameCount = 4;
  model->motions[1].frameCount = 7;
  model->TracksFit();
  std::vector<uint8_t> bytes = KXP_Serialize(*model);
  dir.Write("mdl/m.kxp", std::string(bytes.begin(), bytes.end()));
  kxv::Movie m;
  m.frames = 20;
  kxv::Item it;
  it.type = 4;
  it.folder = "mdl";
  it.file = "m.kxp";
  // Setting D becomes the model's view mode.
  it.settingD = 1;
  kxv::Key k0 = kxv::K(0, 1, 2), k1 = kxv::K(10, 3, 4), k2 = kxv::K(15, 5, 6);
  // From frame 10 on, the model plays motion 1 and is hidden.
  k1.number = 1;
  k1.flag = 0;
  k2.number = 9;   // no such motion: nothing wraps, nothing switches
  it.keys = {k0, k1, k2};
  m.items = {it};
  ASSERT_TRUE(Load(m));
  MOVIE_ITEM* item = KX.Movie_ItemGet(0);
  MODEL3* model3 = KX.Model3_Get(item->modelData);
  ASSERT_NE(model3, nullptr);
  EXPECT_TRUE(model3->loaded);
  EXPECT_EQ(model3->viewMode, 1) << "setting D is the model's draw mode";
  EXPECT_EQ(model3->animated, 1);
  CHARA_OBJECT* c = KX.Chara_Get(item->modelInstance);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->model, item->modelData);
  EXPECT_EQ(c->sceneFlag, 1);
  // Motion 0 wraps at 4 frames until frame 10, then motion 1 at 7; from
  // frame 15 the count runs on.
  const std::vector<int32_t> want = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4};
  EXPECT_EQ(item->motionFrames, want);
  for (int u = 0; u < 11; ++u) {
    KX.Loader_Poll();
    KX.Movie_Update();
  }
  KX.Loader_Poll();
  // At frame 11 the table gives 3, key 1's flag hides the model, and x is a fifth of the way from
  // 3 to 5.
  KX.Movie_Update();   // frame 11: key 1 is current
  EXPECT_EQ(c->motion, 1);
  EXPECT_EQ(c->frame, 3);
  EXPECT_EQ(model3->drawFlag, 0);
  EXPECT_GT(c->position[0], 3.0f) << "a fifth of the way to key 2";
  EXPECT_LT(c->position[0], 5.0f);
  // By frame 16 key 2 is current, and x rests at 5. Motion 9 does not exist, so motion 1 stays.
  // The table gives 1, and the model is shown again.
  for (int u = 12; u <= 16; ++u) KX.Movie_Update();
  EXPECT_FLOAT_EQ(c->position[0], 5.0f);
  EXPECT_EQ(c->motion, 1);
  EXPECT_EQ(c->frame, 1);
  EXPECT_EQ(model3->drawFlag, 1);
  KX.Movie_Release();
  EXPECT_EQ(c->inUse, 0);
}

}  // namespace
