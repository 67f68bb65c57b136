// kxtool: the command line over the library's readers, writers, renderer and
// players. Each file format registers its own handlers for the verbs it
// supports (info, convert, render, play), keyed by file extension, from its
// own source file in this folder:
//
//   static const kxtool::Registration reg{"info", {"kxa"}, &InfoKxa};
//
// A handler gets the arguments after the verb (the file first) and returns
// the process exit status: 0 success, 1 the library refused the file (with
// its message on stderr), 2 a usage error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kxtool {

using Handler = int (*)(const std::vector<std::string>& args);

struct Registration {
  Registration(const char* verb, std::vector<std::string> extensions, Handler handler);
};

// The handler registered for a verb and an extension, or null.
Handler HandlerFor(const std::string& verb, const std::string& extension);
// Lower-case extension of a path without the dot ("" when none).
std::string Extension(const std::string& path);
// Value of "--name VALUE" in args, or fallback.
std::string Option(const std::vector<std::string>& args, const std::string& name, const std::string& fallback = "");
// Runs the library headless (offscreen video, no audio device): files are
// named on the command line, never asked for, and no box may wait for a person.
void UseHeadless();
// The path made absolute and normal (as given when that fails): the library
// changes the current directory while it starts.
std::string AbsolutePath(const std::string& path);
// Integer value of "--name N" in args, or fallback.
int IntOption(const std::vector<std::string>& args, const char* name, int fallback);
// True when "--name" stands among the options (after the file).
bool HasFlag(const std::vector<std::string>& args, const char* name);
// True when the file can be read; otherwise prints the library's message
// for a file that cannot be opened.
bool Readable(const std::string& path);
// The same, keeping the file's bytes.
bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes);
// Prints a JSON value as text with quotes and escapes.
std::string JsonString(const std::string& s);
// A name as the files hold it (Windows-era bytes: CP932, or UTF-8) as a
// JSON string.
std::string Json(const char* bytes);
// "[item(0), item(1), ...]" for n items.
template <typename F>
std::string JsonList(size_t n, F item) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += (i ? ", " : "") + item(i);
  return s + "]";
}

// `kxtool convert IN OUT` for a format: `load` reads IN (absolute), `save`
// writes OUT; 2 for a usage error, 1 when either fails (the library or this
// says why), 0 when written.
int Convert(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& load,
            const std::function<bool(const std::string&)>& save);

// convert's rule for what the library read but cannot write back: without
// --lossy in args, refuse (false) and name every loss on stderr; with it,
// list them on stderr as dropped and go on (true).
inline bool LossesAllowed(const std::vector<std::string>& args, const std::string& in,
                          const std::vector<std::string>& lost) {
  if (lost.empty()) return true;
  const bool lossy = HasFlag(args, "--lossy");
  if (lossy)
    std::fprintf(stderr, "kxtool convert: %s: dropped:\n", in.c_str());
  else
    std::fprintf(stderr, "kxtool convert: %s would lose data; nothing written (--lossy writes it anyway):\n",
                 in.c_str());
  for (const std::string& line : lost) std::fprintf(stderr, "  %s\n", line.c_str());
  return lossy;
}

}  // namespace kxtool
