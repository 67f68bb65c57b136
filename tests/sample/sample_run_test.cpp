// The sample as a person runs it: headless, for a few frames, from a folder
// of its own with Data beside it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
// Splits on '\n'. A trailing newline adds no empty last line, empty text gives an empty list, and
// two newlines in a row give an empty line between them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Runs the copied kx_sample from inside dir, with headless, fixed-step and seeded settings plus
// env, and writes its stdout and stderr to files there. It returns the exit code, or -1 when the
// process did not exit normally.
int RunSample(const TempDir& dir, const std::string& env) {
  std::string cmd = "cd '" + dir.path() + "' && env KX_HEADLESS=1 KX_FIXED_STEP=1 KX_SEED=1 " + env +
                    " ./kx_sample > stdout.txt 2> stderr.txt";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void Install(const TempDir& dir) {
  fs::copy_file(std::string(KX_BINARY_DIR) + "/kx_sample", dir / "kx_sample");
  // Data is a symbolic link to the source tree's folder, not a copy.
  fs::create_directory_symlink(std::string(KX_SOURCE_DIR) + "/Data", dir / "Data");
}
}  // namespace

TEST(Sample, HeadlessRunLeavesAScreenshotAndTheLog) {
  TempDir dir;
  Install(dir);
  ASSERT_EQ(RunSample(dir, "KX_FRAMES=5 KX_SCREENSHOT=" + (dir / "shot.png")), 0) << TempDir::Read(dir / "stderr.txt");
  EXPECT_TRUE(fs::exists(dir / "shot.png"));
  std::vector<std::string> log = Lines(TempDir::Read(dir / "_Log.txt"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "ログファイルが使用できる状態になりました。");
  // These lines appear in this order.
  std::vector<std::string> expected = {"KX.LibInit() 初期化 終了", std::string(71, '-'), "012abcABC漢字もＯＫ！"};
  // Eight wait/end pairs for thread 0 are expected, each pair found after the previous one.
  for (int i = 0; i < 8; ++i) {
    expected.push_back("スレッド 0 終了待ち");
    expected.push_back("スレッド 0 終了");
  }
  expected.push_back("LibDataLoader 終了待ち");
  expected.push_back("LibDataLoader 終了");
  size_t at = 0;
  for (const std::string& want : expected) {
    // Each search starts just after the last match, so the expected lines must appear in this
    // order; other lines may sit between them.
    auto it = std::find(log.begin() + long(at), log.end(), want);
    ASSERT_NE(it, log.end()) << "missing or out of order: " << want;
    at = size_t(it - log.begin()) + 1;
  }
  // Lines written before the executable's folder was known reach the list
  // (stderr) but not the file.
  std::string err = TempDir::Read(dir / "stderr.txt");
  EXPECT_NE(err.find("KXライブラリ 2022.0528"), std::string::npos);
  // The version line must be absent from _Log.txt even though stderr has it.
  EXPECT_EQ(std::find(log.begin(), log.end(), "KXライブラリ 2022.0528"), log.end());
}

TEST(Sample, StartsWithoutItsDataFolder) {
  TempDir dir;
  // Only the executable is copied and no Data link is made. The run must still exit 0 and finish
  // initialisation.
  fs::copy_file(std::string(KX_BINARY_DIR) + "/kx_sample", dir / "kx_sample");
  EXPECT_EQ(RunSample(dir, "KX_FRAMES=2"), 0) << TempDir::Read(dir / "stderr.txt");
  EXPECT_NE(TempDir::Read(dir / "_Log.txt").find("KX.LibInit() 初期化 終了"), std::string::npos);
}
