// kxtool: info, convert, render, record, play and view over the library.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "diag/resolve.h"
#include "kx.h"
#include "kxtool.h"

namespace kxtool {

namespace {
using Table = std::map<std::string, std::map<std::string, Handler>>;
// The table lives in a function-local static, so it is built on first use. Registration objects in
// any translation unit can therefore fill it during static initialisation, whatever order those
// units initialise in.
Table& Handlers() {
  static Table table;
  return table;
}
}  // namespace

Registration::Registration(const char* verb, std::vector<std::string> extensions, Handler handler) {
  // A second registration for the same verb and extension overwrites the first. Which one wins
  // across files depends on static initialisation order.
  for (auto& e : extensions) Handlers()[verb][e] = handler;
}

Handler HandlerFor(const std::string& verb, const std::string& extension) {
  auto v = Handlers().find(verb);
  if (v == Handlers().end()) return nullptr;
  auto h = v->second.find(extension);
  return h == v->second.end() ? nullptr : h->second;
}

// Only a dot after the last '/' or '\' counts. "a.dir/file" gives "", "Model.KXP" gives "kxp",
// "file." gives "" and ".hidden" gives "hidden".
std::string Extension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string e = path.substr(dot + 1);
  // The cast to unsigned char keeps bytes above 0x7f out of tolower's undefined negative range.
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// The last argument has no value after it, so a name given last yields the fallback. The scan
// starts at index 0, so it also looks at the file argument.
std::string Option(const std::vector<std::string>& args, const std::string& name, const std::string& fallback) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return fallback;
}

void UseHeadless() {
  // The last argument 0 keeps any value already set in the environment, so a caller's own driver
  // choice wins.
  setenv("KX_HEADLESS", "1", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
}

// The path is made absolute here, before the library starts and changes the current directory, so
// relative paths still name the intended file.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

int IntOption(const std::vector<std::string>& args, const char* name, int fallback) {
  std::string v = Option(args, name, "");
  // An option that is given but is not a number parses as 0, not the fallback: "--frame x" gives
  // 0.
  return v.empty() ? fallback : int(std::strtol(v.c_str(), nullptr, 10));
}

bool HasFlag(const std::vector<std::string>& args, const char* name) {
  // The scan starts at 1, skipping the file in args[0], so a file named like the flag does not
  // count as the flag.
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == name) return true;
  return false;
}

bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes) {
  if (File_ReadAll(path, bytes)) return true;
  // The message text is fixed here and printed on stderr with the path.
  std::fprintf(stderr, "%s を開くことができませんでした。\n", path.c_str());
  return false;
}

bool Readable(const std::string& path) {
  std::vector<uint8_t> bytes;
  return ReadAll(path, bytes);
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// A null name is treated as empty before the conversion to UTF-8.
std::string Json(const char* bytes) { return JsonString(Text_ToUtf8(bytes ? bytes : "")); }

int Convert(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& load,
            const std::function<bool(const std::string&)>& save) {
  // Headless mode is set before load can start the library.
  UseHeadless();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: kxtool convert IN OUT\n");
    return 2;
  }
  const std::string in = AbsolutePath(args[0]);
  // Readable runs first so an unopenable file gets its message. The || stops there, and load is
  // never called for it.
  if (!Readable(in) || !load(in)) return 1;
  if (!save(AbsolutePath(args[1]))) {
    // The message names OUT as the user typed it, not the absolute path that was passed to save.
    std::fprintf(stderr, "kxtool convert: %s cannot be written\n", args[1].c_str());
    return 1;
  }
  return 0;
}

}  // namespace kxtool

static void Usage() {
  std::fprintf(stderr,
               "usage: kxtool --version\n"
               "       kxtool info FILE\n"
               "       kxtool convert IN OUT [--lossy]\n"
               "       kxtool render FILE OUT.png [--frame N] [--motion M]\n"
               "       kxtool render FILE.kxe OUT.png [--frame N] [--x X --y Y] [--seed S]\n"
               "       kxtool render FILE.map3|FILE.mapdata OUT.png [--frame N] [--eye X,Y,Z] [--at X,Y,Z] [--light X,Y,Z]\n"
               "       kxtool render MODEL OUT.png [--eye X,Y,Z] [--at X,Y,Z] [--light X,Y,Z] [--mode PATH]\n"
               "                     [--shadow TYPE] [--fit] [--size WxH] [--shader [--effect 0-6]]   (kxp x mqo lwo dxf rok mx kxo)\n"
               "       kxtool play FILE [--seconds S] [--loop]\n"
               "       kxtool view FILE [render options] [--save OUT.png] [--script FILE]\n"
               "       kxtool record FILE OUT.avi [--frames N] [--fps F] [--codec dib|mjpg|ffv1|h264]\n");
}

int main(int argc, char** argv) {
  // Boxes, the log and the window carry the tool's name, not a game's.
  KX.WindowTitle = "kxtool";
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Usage();
    return 2;
  }
  // Both "--version" and the bare word "version" print the library's version text.
  if (args[0] == "--version" || args[0] == "version") {
    std::printf("kxtool %s\n", KX.LibVersionText());
    return 0;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    Usage();
    return 0;
  }
  const std::string verb = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  auto& table = kxtool::Handlers();
  auto v = table.find(verb);
  // A known verb that no format has registered still passes this check. It then fails below with
  // "no reader" and status 1, not status 2.
  if (v == table.end() && verb != "info" && verb != "convert" && verb != "render" && verb != "play" &&
      verb != "record" && verb != "view") {
    std::fprintf(stderr, "kxtool: unknown command '%s'\n", verb.c_str());
    Usage();
    return 2;
  }
  // A verb with no file after it is a usage error.
  if (rest.empty()) {
    Usage();
    return 2;
  }
  std::string ext = kxtool::Extension(rest[0]);
  // A verb missing from the table lands here too, whatever the extension.
  if (v == table.end() || !v->second.count(ext)) {
    std::fprintf(stderr, "kxtool %s: %s: no reader for files of this kind%s%s\n", verb.c_str(), rest[0].c_str(),
                 ext.empty() ? "" : " (.", ext.empty() ? "" : (ext + ")").c_str());
    return 1;
  }
  // The handler receives the arguments after the verb, with the file first. Main has already made
  // sure that file is present.
  return v->second.at(ext)(rest);
}
