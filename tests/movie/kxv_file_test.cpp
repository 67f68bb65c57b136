// KXV files: every version from a hand-counted fixture, the writer's round
// trip, what does not fit the movie's tables, short files, and the messages
// of MovieLoad.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "kxv_builder.h"
#include "kx.h"
#include "support/library_test.h"

using namespace KX_Lib;

namespace {

// Runs KXV_Read over the string's bytes into a fresh MOVIE_DATA. The result and the report are
// optional, and the movie is returned whatever the status, so tests can check which fields kept
// their reset values.
MOVIE_DATA Read(const std::string& bytes, ReadResult* result = nullptr, KXV_READ_REPORT* report = nullptr) {
  MOVIE_DATA m;
  ReadResult r = KXV_Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), m, report);
  if (result) *result = r;
  return m;
}

// Turns the writer's byte vector into a string, so it compares directly with what kxv::Build
// returns.
std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Five items (a picture with two keys, a camera, a colour track, a sound
// cue and an effect), music, one sound, one caption and a chain.
kxv::Movie Fixture(int version) {
  // Each item's type picks a different key layout in the builder: type 0 the full key, type 5
  // position and target, type 6 colour only, type 8 no floats, and type 10 full keys only in
  // 2010000. Values that older versions drop are set away from their defaults, so each check can
  // tell whether they were read.
  kxv::Movie m;
  m.version = version;
  m.frames = 500;
  kxv::Item pic;
  pic.name = "pic";
  // Differs from the name so the test sees which copy the reader keeps. Versions before 2010000
  // write this one again in the closing block.
  pic.closingName = "PIC";
  pic.type = 0;
  kxv::Key k0 = kxv::K(0, 100, 50);
  // The builder skips the extra floats for 2004050, so this 1 shows whether they were in the file.
  k0.extra[0] = 1;
  kxv::Key k1 = kxv::K(60, 200, 50);
  // Flags are written only from 2006060 on. A 0 here tells a flag that was read from the default
  // 1.
  k1.flag = 0;
  pic.keys = {k0, k1};
  pic.folder = "img";
  pic.file = "p.kxi";
  pic.settingD = 3;
  // Written only in the closing block of versions before 2010000, where it replaces the 3 from the
  // file block.
  pic.closingD = 7;
  kxv::Item cam;
  cam.name = "cam";
  cam.type = 5;
  kxv::Key c = kxv::K(0, 1, 2);
  c.pos[2] = 3;
  c.target[0] = 4, c.target[1] = 5, c.target[2] = 6;
  cam.keys = {c};
  kxv::Item col;
  col.name = "col";
  col.type = 6;
  kxv::Key ck;
  ck.color[0] = 10, ck.color[1] = 20, ck.color[2] = 30, ck.color[3] = 40;
  col.keys = {ck};
  kxv::Item snd;
  snd.name = "snd";
  snd.type = 8;
  kxv::Key sk = kxv::K(5);
  sk.number = 1;
  snd.keys = {sk};
  kxv::Item fx;
  fx.name = "fx";
  fx.type = 10;
  // Before 2010000 the builder writes no floats for a type 10 key, so this 7 reaches the reader
  // only in 2010000.
  fx.keys = {kxv::K(0, 7, 8)};
  fx.file = "a.kxe";
  m.items = {pic, cam, col, snd, fx};
  m.musicFlag = 1;
  m.musicFolder = "bgm";
  m.musicFile = "m.mid";
  // Sound 1 with an empty folder. The builder writes the count as 2, one more than the list.
  m.sounds = {{"", "s.wav"}};
  m.captions = {"hello"};
  m.chain = 1;
  m.next = "n.kxv";
  m.shader = 1;
  m.musicVolume = 80;
  m.volumes = {50};
  return m;
}

TEST(KxvFile, EveryVersionReadsItsHandCountedFixture) {
  // Header 15; item headers 4 × 27 + 26 = 134; music 20, sounds 17,
  // captions 13, chain 13. Keys, the file blocks and the closing block by version:
  //   2010000: keys 2×77 + 33 + 25 + 9 + 77 = 298, files 24 + 21, closing 1+1+4+4 = 10
  //   2006060: keys 2×77 + 33 + 25 + 9 + 9 = 230, files 24 + 21, closing names 4×11 + 10 = 54
  //   2006000: keys 2×76 + 32 + 24 + 8 + 8 = 224, files 24, closing 54
  //   2004050: keys 2×60 + 32 + 24 + 8 + 8 = 192, files 24, closing 54
  const struct {
    int version;
    size_t size;
  } cases[] = {{2010000, 565}, {2006060, 541}, {2006000, 514}, {2004050, 482}};
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.version);
    std::string bytes = kxv::Build(Fixture(tc.version));
    // Checked before reading, so a fixture that strays from the hand count fails here rather than
    // as a reader error.
    ASSERT_EQ(bytes.size(), tc.size);
    ReadResult r;
    KXV_READ_REPORT report;
    MOVIE_DATA m = Read(bytes, &r, &report);
    ASSERT_EQ(r, ReadStatus::Ok);
    EXPECT_FALSE(report.truncated);
    EXPECT_TRUE(report.dropped.empty());
    const bool v2010 = tc.version == 2010000, flags = tc.version >= 2006060;
    EXPECT_EQ(m.version, tc.version);
    // For 2004050 the test expects the reset 180, not the 500 the builder wrote.
    EXPECT_EQ(m.frameCount, tc.version == 2004050 ? 180 : 500);
    ASSERT_EQ(m.items.size(), 5u);
    const MOVIE_ITEM& pic = *m.items[0];
    EXPECT_STREQ(pic.name, v2010 ? "pic" : "PIC") << "older files name each item again at the end";
    EXPECT_EQ(pic.keyCount, 2);
    EXPECT_EQ(pic.keys[0].position[0], 100.0f);
    EXPECT_EQ(pic.keys[1].position[0], 200.0f);
    EXPECT_EQ(pic.keys[0].scale[1], 1.0f);
    EXPECT_EQ(pic.keys[1].color[3], 255.0f);
    // Zero for 2004050, because its keys carry no extra floats.
    EXPECT_EQ(pic.keys[0].extra[0], tc.version == 2004050 ? 0.0f : 1.0f);
    EXPECT_EQ(pic.keys[1].flag, flags ? 0 : 1) << "files without flags show every key";
    EXPECT_STREQ(pic.folder, "img");
    EXPECT_STREQ(pic.file, "p.kxi");
    EXPECT_EQ(pic.settingD, v2010 ? 3 : 7) << "the later setting D stands";
    EXPECT_EQ(m.items[1]->keys[0].target[2], 6.0f);
    EXPECT_EQ(m.items[1]->keys[0].position[2], 3.0f);
    EXPECT_EQ(m.items[2]->keys[0].color[3], 40.0f);
    EXPECT_EQ(m.items[3]->keys[0].frame, 5);
    EXPECT_EQ(m.items[3]->keys[0].number, 1);
    const MOVIE_ITEM& fx = *m.items[4];
    EXPECT_EQ(fx.type, 10);
    // Only 2010000 writes floats for type 10 keys, so older versions leave the position at 0.
    EXPECT_EQ(fx.keys[0].position[0], v2010 ? 7.0f : 0.0f);
    // Type 10 has a file block only from 2006060 on.
    EXPECT_STREQ(fx.file, flags ? "a.kxe" : "");
    EXPECT_EQ(m.musicFlag, 1);
    EXPECT_STREQ(m.musicFolder, "bgm");
    EXPECT_STREQ(m.musicFile, "m.mid");
    // The counts include slot 0, so one sound gives 2 and its file sits at index 1.
    EXPECT_EQ(m.soundCount, 2);
    EXPECT_STREQ(m.soundFiles[1], "s.wav");
    EXPECT_EQ(m.captionCount, 2);
    EXPECT_STREQ(m.captions[1], "hello");
    EXPECT_EQ(m.chainSetting, 1);
    EXPECT_STREQ(m.nextMovie, "n.kxv");
    // The shader flag, the music volume and the sound volumes exist only in 2010000. Older files
    // keep 0, 100 and 100.
    EXPECT_EQ(m.shaderFlag, v2010 ? 1 : 0);
    EXPECT_EQ(m.musicVolume, v2010 ? 80 : 100);
    EXPECT_EQ(m.soundVolumes[1], v2010 ? 50 : 100);
  }
}

// Byte-for-byte equality needs the fixture to match the writer's layout field by field. The second
// round shows that reading the written bytes loses nothing more.
TEST(KxvFile, WriterRoundTripsAndConvertsOlderVersions) {
  // The fixture is in the writer's own layout: reading and writing it gives
  // it back byte for byte, and so does a second round.
  std::string original = kxv::Build(Fixture(2010000));
  MOVIE_DATA m = Read(original);
  std::string written = Str(KXV_Write(m));
  EXPECT_EQ(written, original);
  EXPECT_EQ(Str(KXV_Write(Read(written))), written);

  // An older file converted keeps its keys and its flags.
  MOVIE_DATA old = Read(kxv::Build(Fixture(2006060)));
  ReadResult r;
  MOVIE_DATA conv = Read(Str(KXV_Write(old)), &r);
  ASSERT_EQ(r, ReadStatus::Ok);
  EXPECT_EQ(conv.version, 2010000);
  ASSERT_EQ(conv.items.size(), 5u);
  for (size_t i = 0; i < 5; ++i)
    for (int k = 0; k < conv.items[i]->keyCount; ++k) {
      const MOVIE_KEY &a = old.items[i]->keys[k], &b = conv.items[i]->keys[k];
      // memcmp compares the stored bytes, so frames, positions and colours must match exactly, not
      // within a float tolerance.
      EXPECT_EQ(std::memcmp(&a.frame, &b.frame, 4), 0);
      EXPECT_EQ(a.flag, b.flag);
      EXPECT_EQ(std::memcmp(a.position, b.position, sizeof a.position), 0);
      EXPECT_EQ(std::memcmp(a.color, b.color, sizeof a.color), 0);
    }
  EXPECT_EQ(conv.items[0]->keys[1].flag, 0);
  // "PIC" came from the old file's closing block and is kept through the conversion.
  EXPECT_STREQ(conv.items[0]->name, "PIC");
  EXPECT_STREQ(conv.items[4]->file, "a.kxe");
}

TEST(KxvFile, CountsBeyondTheTablesAreReadThroughAndDropped) {
  kxv::Movie m;
  kxv::Item many;
  many.type = 8;
  // Twenty keys against a table of 16. The reader must still consume the four surplus keys so the
  // next item starts at the right byte.
  for (int k = 0; k < 20; ++k) {
    many.keys.push_back(kxv::K(k));
    many.keys.back().number = k;
  }
  kxv::Item after;
  after.name = "after";
  after.type = 5;
  after.keys = {kxv::K(3, 9, 9)};
  // A name of 302 bytes: two ASCII bytes and 150 two-byte CP932 characters;
  // 255 bytes would end inside a character.
  std::string longName = "aa";
  for (int i = 0; i < 150; ++i) longName += "\x82\xa0";
  many.name = longName;
  m.items = {many, after};
  // Counting slot 0, the file declares 20 sounds and 17 captions, more than the 16 the movie
  // keeps.
  for (int s = 1; s <= 19; ++s) m.sounds.push_back({"", "s" + std::to_string(s) + ".wav"});
  for (int s = 1; s <= 16; ++s) m.captions.push_back("c" + std::to_string(s));
  // Volumes 1 to 19, so that soundVolumes[n] equals n for every kept slot.
  for (int s = 1; s <= 19; ++s) m.volumes.push_back(s);
  m.next = "next.kxv";
  m.musicVolume = 77;
  KXV_READ_REPORT report;
  ReadResult r;
  MOVIE_DATA d = Read(kxv::Build(m), &r, &report);
  ASSERT_EQ(r, ReadStatus::Ok);
  EXPECT_FALSE(report.truncated) << "the surplus is read, so the rest stays aligned";
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[0]->keyCount, 16);
  EXPECT_EQ(d.items[0]->keys[15].number, 15);
  EXPECT_EQ(d.items[1]->keys[0].position[0], 9.0f);
  EXPECT_STREQ(d.items[1]->name, "after");
  EXPECT_EQ(std::strlen(d.items[0]->name), 254u) << "cut at a whole character, not inside one";
  EXPECT_EQ(std::string(d.items[0]->name), longName.substr(0, 254));
  EXPECT_EQ(d.soundCount, 16);
  EXPECT_STREQ(d.soundFiles[15], "s15.wav");
  EXPECT_EQ(d.soundVolumes[15], 15);
  EXPECT_EQ(d.captionCount, 16);
  EXPECT_STREQ(d.captions[15], "c15");
  EXPECT_STREQ(d.nextMovie, "next.kxv");
  EXPECT_EQ(d.musicVolume, 77);
  EXPECT_EQ(report.dropped.size(), 4u) << "keys, a long name, sounds, captions";
}

TEST(KxvFile, AShortFileKeepsTheResetValuesOfWhatItDoesNotReach) {
  std::string full = kxv::Build(Fixture(2010000));
  // Every cut reads without harm; the fields past the cut keep their values.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    KXV_READ_REPORT report;
    ReadResult r;
    MOVIE_DATA m = Read(full.substr(0, cut), &r, &report);
    // Fewer than 7 bytes cannot hold the "KXV" mark and the 4-byte version, so the header fails.
    // From 7 bytes on, the read succeeds and reports truncation.
    if (cut < 7) {
      EXPECT_EQ(r, ReadStatus::NotFormat);
      continue;
    }
    ASSERT_EQ(r, ReadStatus::Ok);
    EXPECT_TRUE(report.truncated) << cut;
    // The music volume is the last field but one (bytes size - 8 to size - 4).
    if (cut < full.size() - 4) {
      EXPECT_EQ(m.musicVolume, 100) << cut;
    }
  }
  // Cut inside the first key's colour: the key's position is read, the
  // colour and everything after stays as reset.
  MOVIE_DATA m = Read(full.substr(0, 15 + 27 + 9 + 52 + 4));
  ASSERT_EQ(m.items.size(), 1u);
  EXPECT_EQ(m.frameCount, 500);
  EXPECT_EQ(m.items[0]->keys[0].position[0], 100.0f);
  EXPECT_EQ(m.items[0]->keys[0].scale[2], 1.0f);
  EXPECT_EQ(m.items[0]->keys[0].color[0], 255.0f);
  EXPECT_EQ(m.items[0]->keys[0].color[1], 0.0f);
  EXPECT_EQ(m.items[0]->keys[1].frame, 0);
  // Cut right after the frame count: the frame count only.
  m = Read(full.substr(0, 11));
  EXPECT_EQ(m.frameCount, 500);
  EXPECT_TRUE(m.items.empty());
}

// Each header carries 30 frames and no items. An accepted header brings the 30 in, each refused
// one leaves the reset 180, and every case still reports the version it read.
TEST(KxvFile, HeaderResults) {
  const struct {
    std::string head;
    int version;
    ReadStatus want;
  } cases[] = {{"KXA", 2010000, ReadStatus::NotFormat},  {"kxv", 2010000, ReadStatus::NotFormat},
               {"KXV", 2004049, ReadStatus::TooOld},  {"KXV", 2010001, ReadStatus::TooNew},
               {"KXV", 2005000, ReadStatus::UnknownVersion}, {"KXV", 2006000, ReadStatus::Ok}};
  // 2005000 lies between the oldest and newest accepted versions, yet the reader does not know it.
  for (auto& tc : cases) {
    ByteBuilder b;
    b.raw(tc.head).i32(tc.version).i32(30).i32(0);
    ReadResult r;
    MOVIE_DATA m = Read(b.bytes(), &r);
    EXPECT_EQ(r, tc.want) << tc.head << " " << tc.version;
    EXPECT_EQ(r.version, tc.version) << tc.head;
    EXPECT_EQ(m.frameCount, tc.want == ReadStatus::Ok ? 30 : 180);
  }
  // More than 1024 items is not a movie this library can hold; nothing is read.
  ByteBuilder b;
  // 1025 is one above the limit, and the refusal comes before any of the body is read.
  b.raw("KXV").i32(2010000).i32(30).i32(1025);
  ReadResult r;
  MOVIE_DATA m = Read(b.bytes(), &r);
  EXPECT_EQ(r, ReadStatus::TooManyItems);
  EXPECT_EQ(m.frameCount, 180);
}

// ---------------------------------------------------------------- MovieLoad and MovieSave

class MovieFile : public LibraryTest {};

// Each case writes a header-only file and loads it through MovieLoad. It then checks the message
// box text, the loaded flag and the untouched frame count.
TEST_F(MovieFile, LoadMessagesAndTheSilentUnknownVersion) {
  auto file = [&](const std::string& head, int version, int items = 0) {
    ByteBuilder b;
    b.raw(head).i32(version).i32(30).i32(items);
    return dir.Write("m.kxv", b.bytes());
  };
  const struct {
    std::string head;
    int version, items;
    std::string box;   // "" = none
    int loaded;
  } cases[] = {
      {"KXA", 2010000, 0, "/m.kxv\nこのファイルは、KXV形式ではありません。", 0},
      {"KXV", 2010000, 1025, "/m.kxv\nこのファイルは、KXV形式ではありません。", 0},
      {"KXV", 2004000, 0, "KXV形式のバージョンが古いので\n読み込むことができません。\n\n%s  Ver 2004.000", 1},
      {"KXV", 2011000, 0,
       "KXV形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n%s  Ver 2011.000", 1},
      {"KXV", 2005000, 0, "", 1},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.version);
    std::string path = file(tc.head, tc.version, tc.items);
    boxes().clear();
    KX.MovieLoad(path.c_str());
    if (tc.box.empty()) {
      EXPECT_TRUE(boxes().empty());
    } else {
      ASSERT_EQ(boxes().size(), 1u);
      std::string want = tc.box;
      // A message with %s takes the full path there. Otherwise the message already starts with
      // "/m.kxv", so the path minus its last 6 characters (that same "/m.kxv") is put in front.
      if (want.find("%s") != std::string::npos) want.replace(want.find("%s"), 2, path);
      else want = path.substr(0, path.size() - 6) + want;
      EXPECT_EQ(boxes()[0], want);
    }
    // The test expects loaded 1 for the too-old, too-new and unknown versions, and 0 for the two
    // files refused as not KXV.
    EXPECT_EQ(KX.Movie.loaded, tc.loaded);
    EXPECT_EQ(KX.Movie.frameCount, 180) << "nothing of the body was read";
    EXPECT_EQ(KX.Movie_ItemCount(), 0);
  }
  boxes().clear();
  KX.MovieLoad("");
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0], "ファイル名が指定されていません。");
  // A missing file is logged rather than shown in a box, and the play state ends up at 2.
  KX.MovieLoad((dir / "missing.kxv").c_str());
  EXPECT_TRUE(Logged(dir / "missing.kxv" + " を開くことができませんでした。"));
  EXPECT_EQ(KX.Movie.playState, 2);
}

TEST_F(MovieFile, SaveWritesTheNewestVersionThroughATemporaryFile) {
  // The file is a 2006000 movie, so saving it after the load converts it.
  std::string src = dir.Write("old.kxv", kxv::Build(Fixture(2006000)));
  ASSERT_TRUE(KX.MovieLoad(src.c_str()));
  std::string out = dir / "new.kxv";
  ASSERT_TRUE(KX.MovieSave(out.c_str()));
  std::string bytes = TempDir::Read(out);
  ReadResult r;
  MOVIE_DATA m = Read(bytes, &r);
  ASSERT_EQ(r, ReadStatus::Ok);
  EXPECT_EQ(m.version, 2010000);
  EXPECT_EQ(m.items.size(), 5u);
  // The saved file holds exactly what KXV_Write gives for the loaded movie.
  EXPECT_EQ(bytes, Str(KXV_Write(KX.Movie)));

  // A save that cannot be written says so and leaves the old file whole.
  std::filesystem::create_directory(dir / "ro");
  std::string kept = dir.Write("ro/keep.kxv", "old bytes");
  std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root ignores the folder's permissions, so the read-only check runs only for other users.
  const bool root = ::geteuid() == 0;
  if (!root) {
    // The failed save leaves the existing file's bytes as they were.
    EXPECT_FALSE(KX.MovieSave(kept.c_str()));
    EXPECT_EQ(TempDir::Read(kept), "old bytes");
  }
  // Gives the owner write access to the folder again before the next save.
  std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_all);
  // A folder that does not exist makes the save fail and writes the error line checked below.
  EXPECT_FALSE(KX.MovieSave((dir / "no/such/folder/x.kxv").c_str()));
  EXPECT_TRUE(Logged("*** ERROR *** MovieSave " + (dir / "no/such/folder/x.kxv") + " : the file could not be written"));
}

}  // namespace
