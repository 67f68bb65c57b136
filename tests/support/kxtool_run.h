// Runs the built kxtool as a person would, headless, and collects what it
// printed (stdout and stderr together).
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

inline int Kxtool(const std::string& args, std::string* out) {
  TempDir dir;
  std::string cmd = "env KX_HEADLESS=1 KX_LOG_QUIET=1 '" + std::string(KX_BINARY_DIR) + "/kxtool' " + args + " > '" +
                    (dir / "out.txt") + "' 2>&1";
  int rc = std::system(cmd.c_str());
  *out = TempDir::Read(dir / "out.txt");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
