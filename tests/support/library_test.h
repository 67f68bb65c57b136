// A fixture for tests of the library's loaders: the log list open (quiet),
// every message box captured in `boxes`, and a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx.h"
#include "support/temp_dir.h"

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boxes().clear();
    MessageBox_SetHook(&CaptureBox);
    KX.LogToStderr = false;
    KX.LogWindow_Create();
  }
  void TearDown() override { MessageBox_SetHook(nullptr); }
  bool Logged(const std::string& line) {
    for (auto& l : KX.LogLines())
      if (l == line) return true;
    return false;
  }
  static std::vector<std::string>& boxes() {
    static std::vector<std::string> shown;
    return shown;
  }
  TempDir dir;

 private:
  static void CaptureBox(const char* text, const char*, UINT) { boxes().push_back(text); }
};
