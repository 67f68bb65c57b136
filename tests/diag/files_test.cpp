/*
 * Exercises the library's file helpers on real files in a temporary folder: path splitting,
 * existence, sizes and line counts, deletion by pattern, dialogs with nobody to answer, resolution
 * of Windows-style names, atomic writes and UTF-8 text handling. Tests that use relative names
 * call chdir into their folder first, and that change outlasts the test.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "diag/resolve.h"
#include "kx.h"
#include "support/temp_dir.h"

// Each row gives a path and what File_Ext, File_StripExt and File_Folder must return. A name with
// no dot, or whose only dot leads it, has no extension and strips to an empty string. A name with
// no separator has an empty folder, and backslashes count as separators.
TEST(Files, PathUtilities) {
  struct Case { const char* path; const char* ext; const char* strip; const char* folder; };
  const Case cases[] = {
      {"model.v1.KXM", "KXM", "model.v1", ""},
      {".hidden", "", "", ""},
      {"README", "", "", ""},
      {"Data\\Obj\\a.kxa", "kxa", "Data\\Obj\\a", "Data\\Obj"},
      {"/tmp/x/b.png", "png", "/tmp/x/b", "/tmp/x"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(KX.File_Ext(c.path), c.ext) << c.path;
    EXPECT_STREQ(KX.File_StripExt(c.path), c.strip) << c.path;
    EXPECT_STREQ(KX.File_Folder(c.path), c.folder) << c.path;
  }
  // Here 300 letters come before ".txt", so after the cut only letters remain, no dot is found,
  // and the stripped result is empty.
  std::string longPath(300, 'a');
  longPath += ".txt";
  EXPECT_EQ(std::string(KX.File_StripExt(longPath.c_str())), "");   // cut to 255 before the search
}

TEST(Files, TestsSizesAndLines) {
  TempDir dir;
  std::string f = dir.Write("three.txt", "a\nb\nc\n");
  EXPECT_TRUE(KX.File_Exists(f.c_str()));
  EXPECT_FALSE(KX.File_Exists((dir / "missing").c_str()));
  EXPECT_FALSE(KX.File_Exists(dir.path().c_str())) << "a folder is not a file";
  EXPECT_EQ(KX.File_Size(f.c_str()), 6);
  EXPECT_EQ(KX.File_Size((dir / "missing").c_str()), -1);
  EXPECT_EQ(KX.File_LineCount(f.c_str()), 3);
  EXPECT_EQ(KX.File_LineCount((dir / "missing").c_str()), -1);
  std::string longLine = dir.Write("long.txt", std::string(600, 'x') + "\n");
  EXPECT_EQ(KX.File_LineCount(longLine.c_str()), 3);   // 255 + 255 + 90 and the line feed
  EXPECT_TRUE(KX.File_Delete(f.c_str()));
  // The second delete fails because the file is already gone.
  EXPECT_FALSE(KX.File_Delete(f.c_str()));
}

TEST(Files, DeleteAllFromARelativeFolder) {
  TempDir dir;
  // Only names whose extension has two or three characters are expected to go: .txt, .jp and .x1
  // are deleted, while .jpeg, .b, a name with no dot and the file outside sub all stay.
  for (const char* n : {"sub/a.txt", "sub/b.jp", "sub/c.x1", "sub/c.jpeg", "sub/README", "sub/a.b", "keep.txt"})
    dir.Write(n, "x");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  KX.File_DeleteAll("sub");
  namespace fs = std::filesystem;
  EXPECT_FALSE(fs::exists(dir / "sub/a.txt"));
  EXPECT_FALSE(fs::exists(dir / "sub/b.jp"));
  EXPECT_FALSE(fs::exists(dir / "sub/c.x1"));
  EXPECT_TRUE(fs::exists(dir / "sub/c.jpeg"));
  EXPECT_TRUE(fs::exists(dir / "sub/README"));
  EXPECT_TRUE(fs::exists(dir / "sub/a.b"));
  EXPECT_TRUE(fs::exists(dir / "keep.txt"));
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  EXPECT_EQ(std::string(cwd), dir / "sub") << "the current directory moves into the folder";
}

TEST(Files, DialogsAnswerAsCancelWhenNobodyCanAnswer) {
  EXPECT_STREQ(KX.File_OpenDialog(nullptr, "bmp", "Open", ""), "");
  EXPECT_STREQ(KX.File_SaveDialog(nullptr, "bmp", "Save", "a.bmp"), "");
  EXPECT_STREQ(KX.File_OpenMultiDialog(nullptr, "bmp", "Open", ""), "");
  char buf[256] = "junk";
  // With nobody to answer, Folder_Dialog fails and empties the buffer, so the junk written into it
  // first must not survive.
  EXPECT_FALSE(KX.Folder_Dialog(buf));
  EXPECT_EQ(buf[0], 0);
}

TEST(Resolver, WindowsNamesFindLinuxFiles) {
  TempDir dir;
  dir.Write("Data/System/Tex_Null.BMP", "bmp");
  // CP932 bytes of "画像" as a folder name written on Windows.
  dir.Write("画像/a.png", "png");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  struct Case { std::string in; std::string out; };
  const Case cases[] = {
      {"Data\\System\\tex_null.bmp", "Data/System/Tex_Null.BMP"},
      {"data/system/TEX_NULL.bmp", "Data/System/Tex_Null.BMP"},
      {dir.path() + "\\DATA\\SYSTEM\\tex_null.bmp", dir.path() + "/Data/System/Tex_Null.BMP"},
      {"\x89\xe6\x91\x9c\\A.PNG", "画像/a.png"},
      {"Data/none.bmp", "Data/none.bmp"},
  };
  // Matching ignores case and turns backslashes into slashes, for relative and absolute names
  // alike; a name with no match comes back unchanged.
  for (const Case& c : cases) EXPECT_EQ(Path_Resolve(c.in), c.out) << c.in;
  std::vector<uint8_t> bytes;
  // File_ReadAll resolves its name the same way before reading the three bytes.
  EXPECT_TRUE(File_ReadAll("DATA\\system\\TEX_NULL.bmp", bytes));
  EXPECT_EQ(bytes.size(), 3u);
  EXPECT_FALSE(File_ReadAll("Data", bytes)) << "a folder is not a file";
}

TEST(Resolver, AtomicWriteKeepsTheOldFileOnFailure) {
  TempDir dir;
  std::string f = dir.Write("save.kxa", "old");
  EXPECT_TRUE(File_WriteAtomic(f, "new", 3));
  EXPECT_EQ(TempDir::Read(f), "new");
  EXPECT_FALSE(File_WriteAtomic(dir / "no/such/folder/x.kxa", "x", 1));
  {
    // A disk that fills up part-way (the process's file size limit, with the
    // signal it raises ignored): the new file is not written whole.
    rlimit old{};
    // Capping file size at 4096 bytes with SIGXFSZ ignored makes the oversized write fail with an
    // error instead of ending the process.
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = old;
    cap.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &cap);
    const std::string big(100000, 'x');
    const bool written = File_WriteAtomic(f, big.data(), big.size());
    // The limit and handler are restored before any check, so later tests write without the cap.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(written);
    EXPECT_EQ(TempDir::Read(f), "new");
  }
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "save.kxa") << "no temporary file left behind";
}

TEST(Text, Utf8Cutting) {
  EXPECT_EQ(Text_CutUtf8("abc", 2), "ab");
  // The cut is a byte limit that backs off to a character boundary: "a漢" is four bytes, so a limit
  // of three keeps only "a".
  EXPECT_EQ(Text_CutUtf8("a漢", 3), "a");
  EXPECT_EQ(Text_CutUtf8("a漢", 4), "a漢");
  EXPECT_TRUE(Text_IsUtf8("漢字"));
  EXPECT_FALSE(Text_IsUtf8("\x8a\xbf"));
  EXPECT_EQ(Text_ToUtf8("\x8a\xbf\x8e\x9a"), "漢字");
}
