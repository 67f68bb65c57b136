/*
 * Checks the log. LogPrint keeps nothing until LogWindow_Create makes the line list. Lines reach
 * the list at once, but _Log.txt only once ExeFolder is set. Concurrent callers lose no line.
 */
#include <gtest/gtest.h>

#include "kx.h"
#include "support/temp_dir.h"

TEST(Log, NothingIsWrittenBeforeTheListExists) {
  TempDir dir;
  KX.ExeFolder = dir.path();
  KX.LogPrint("lost");
  EXPECT_TRUE(KX.LogLines().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "_Log.txt"));
}

TEST(Log, FileLifeCycle) {
  TempDir dir;
  dir.Write("_Log.txt", "a previous run\n");
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  KX.ExeFolder.clear();
  KX.LogPrint("KXライブラリ %s", "2022.0528");   // before the folder is known: list only
  KX.ExeFolder = dir.path();
  KX.LogPrint("first %d", 1);
  KX.LogPrint("%s", "name%d.bmp");              // a percent sign arrives unchanged
  KX.LogFile_Write("file only");
  // The first file write replaces the previous run's file and starts with a ready line. The
  // list-only line never reaches the file, and LogFile_Write adds to the file but not the list.
  EXPECT_EQ(TempDir::Read(dir / "_Log.txt"),
            "ログファイルが使用できる状態になりました。\nfirst 1\nname%d.bmp\nfile only\n");
  auto lines = KX.LogLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "KXライブラリ 2022.0528");
  EXPECT_EQ(lines[1], "ログファイルが使用できる状態になりました。");
  EXPECT_EQ(lines[3], "name%d.bmp");
  EXPECT_EQ(KX.LogSelection(), 3);
}

TEST(Log, LongLinesAreCutWithoutSplittingACharacter) {
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  std::string kanji;
  for (int i = 0; i < 100; ++i) kanji += "漢";   // 300 bytes
  KX.LogPrint("x%s", kanji.c_str());
  std::string line = KX.LogLines().back();
  EXPECT_LE(line.size(), 255u);
  // One byte of "x" plus 84 three-byte characters makes 253 bytes; an 85th would make 256, past
  // the 255 limit.
  EXPECT_EQ(line.size(), 1u + 84u * 3u);
  EXPECT_EQ(line.substr(line.size() - 3), "漢");
}

TEST(Log, SafeFromManyThreads) {
  TempDir dir;
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  KX.ExeFolder = dir.path();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) KX.LogPrint("thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  // 4 threads × 200 lines, plus the ready line written when the file opened.
  EXPECT_EQ(KX.LogLines().size(), 801u);
  std::string file = TempDir::Read(dir / "_Log.txt");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 801);
}
