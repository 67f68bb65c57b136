// Collects the texts of the message boxes a test shows.
#pragma once

#include <string>
#include <vector>

#include "kx.h"

inline std::vector<std::string>& ShownMessages() {
  static std::vector<std::string> texts;
  return texts;
}
inline void CollectMessages() {
  ShownMessages().clear();
  MessageBox_SetHook([](const char* text, const char*, UINT) { ShownMessages().push_back(text); });
}
inline bool MessageShownStartingWith(const std::string& prefix) {
  for (auto& t : ShownMessages())
    if (t.rfind(prefix, 0) == 0) return true;
  return false;
}
