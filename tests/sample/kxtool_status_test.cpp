// kxtool's exit status on files the library refuses: 1, with the library's
// message, for every command that reads them; never 0 with an empty result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/kxtool_run.h"
#include "support/temp_dir.h"

namespace {

// A header with the given version, and zeros after it.
std::string Header(const char* tag, int32_t version = 2099999) {
  std::string b(tag);
  // Appends the int's four bytes in host byte order straight after the tag, which is not padded:
  // "KXP" puts the version at offset 3, while "KXE " puts it at offset 4.
  b.append(reinterpret_cast<const char*>(&version), 4);
  // Returns tag, version and 64 zero bytes. For example, Header("KXP") is 3 + 4 + 64 = 71 bytes
  // long.
  return b + std::string(64, '\0');
}

}  // namespace

// Each case writes one file and runs every command listed for it. Every run must exit with status
// 1; the captured output is printed only when one does not.
TEST(KxtoolStatus, RefusedFilesExitWithOne) {
  TempDir dir;
  struct Case {
    const char* file;
    std::string bytes;
    const char* commands;   // space-separated
  } cases[] = {
      {"new.kxp", Header("KXP"), "info convert record"},
      {"old.kxp", Header("KXP", 2004001), "info convert"},
      {"new.kxe", Header("KXE "), "info convert record"},
      {"new.kxa", Header("KXA"), "info convert"},
      {"new.kxv", Header("KXV"), "info convert play"},
      {"new.map3", Header("MP3"), "info record"},
      {"new.mapdata", Header("MD3"), "info convert"},
      {"junk.x", "not a mesh", "info record"},
      {"junk.wav", std::string("RIFF\x04\0\0\0WAVE", 12), "play"},
      {"junk.png", "not a picture", "info record"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.Write(c.file, c.bytes);
    std::string commands = c.commands;
    for (size_t at = 0; at < commands.size();) {
      // find gives npos for the last word, and min turns that into the string's end. With "info
      // convert" this yields "info" (end 4, at 5), then "convert" (end 12, at 13), and at past the
      // size ends the loop.
      const size_t end = std::min(commands.find(' ', at), commands.size());
      const std::string verb = commands.substr(at, end - at);
      at = end + 1;
      SCOPED_TRACE(verb + " " + c.file);
      // Single quotes keep each path one shell word.
      std::string args = verb + " '" + file + "'";
      // convert also gets an output path in the same folder, named "out_" plus the input's name.
      if (verb == "convert") args += " '" + (dir / ("out_" + std::string(c.file))) + "'";
      if (verb == "record") args += " '" + (dir / "out.avi") + "' --frames 2";
      if (verb == "play") args += " --seconds 0";
      std::string out;
      EXPECT_EQ(Kxtool(args, &out), 1) << out;
    }
  }
}
