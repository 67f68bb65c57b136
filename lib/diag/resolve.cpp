/*
 * Turns file names written for Windows into paths that open on a case-sensitive POSIX file system,
 * and reads and writes whole files through them. Path_Resolve first converts the name to UTF-8
 * with Text_ToUtf8, then swaps backslashes and, if the path does not exist, walks it component by
 * component, using FindNoCase and EqualNoCase to match a directory entry when the exact name is
 * missing. File_OpenResolved, File_ReadAll and File_WriteAtomic all resolve their names this way
 * before touching the disk.
 */
#include "diag/resolve.h"

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// lstat, so a dangling symbolic link still counts as existing.
bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Bytes at or above 0x80 must match exactly, so only ASCII letters fold; a multi-byte UTF-8
// character never matches another case form of itself.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x < 0x80 && y < 0x80) {
      if (std::tolower(x) != std::tolower(y)) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

// Finds an entry of `dir` equal to `name` ignoring ASCII case.
bool FindNoCase(const std::string& dir, const std::string& name, std::string& found) {
  // An empty dir means the current directory. The first entry readdir yields wins when several
  // differ only in case.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool ok = false;
  while (dirent* e = ::readdir(d)) {
    if (EqualNoCase(e->d_name, name)) {
      found = e->d_name;
      ok = true;
      break;
    }
  }
  ::closedir(d);
  return ok;
}

}  // namespace

bool Text_IsUtf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    // The lead byte gives the sequence length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // stray continuation byte or 11111xxx gives 0 and fails.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    // Example: C0 80 and C1 BF are well formed but encode ASCII in two bytes, so they are
    // rejected.
    if (len == 2 && c < 0xC2) return false;  // overlong
    i += len;
  }
  return true;
}

std::string Text_ToUtf8(std::string_view bytes) {
  if (Text_IsUtf8(bytes)) return std::string(bytes);
  // The iconv descriptor is opened once and shared by every caller, so each conversion runs under
  // this lock, and its shift state is reset before use.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  static iconv_t cd = iconv_open("UTF-8", "CP932");
  std::string out;
  if (cd == iconv_t(-1)) {
    // Without a CP932 converter every non-ASCII byte becomes '?'.
    for (unsigned char c : bytes) out += c < 0x80 ? char(c) : '?';
    return out;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // iconv needs a writable char**, hence the copy.
  std::string in(bytes);
  char* src = in.data();
  size_t srcLeft = in.size();
  char buf[256];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, size_t(dst - buf));
    // E2BIG only means buf is full: the loop drains it and goes on. Any other failure, including a
    // truncated sequence at the end, replaces one byte with U+FFFD.
    if (r == size_t(-1) && errno != E2BIG) {
      // A byte CP932 does not know: replace it and go on.
      out += "\xEF\xBF\xBD";
      ++src;
      --srcLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

std::string Text_CutUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t cut = maxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::string Path_Resolve(std::string_view name) {
  std::string path = Text_ToUtf8(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || Exists(path)) return path;

  // Walk the components, matching each one ignoring case where the exact
  // name is missing. Stops at the first component that has no match.
  std::string done;
  size_t i = 0;
  // A leading '/' stays as the root; empty parts from "//" are skipped below.
  if (path[0] == '/') {
    done = "/";
    i = 1;
  }
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (!part.empty()) {
      std::string next = done.empty() || done.back() == '/' ? done + part : done + "/" + part;
      // "." and ".." are kept as written without a lookup.
      if (!Exists(next) && part != "." && part != "..") {
        std::string found;
        // No match: the slash-converted path is returned, not the partly resolved one.
        if (!FindNoCase(done, part, found)) return path;
        next = done.empty() || done.back() == '/' ? done + found : done + "/" + found;
      }
      done = next;
    }
    if (j == path.size()) break;
    i = j + 1;
  }
  return done;
}

FILE* File_OpenResolved(std::string_view name, const char* mode) {
  std::string p = Path_Resolve(name);
  if (p.empty()) return nullptr;
  // A directory is refused for reading rather than handed to fopen.
  if (mode && mode[0] == 'r' && IsDir(p)) return nullptr;
  return std::fopen(p.c_str(), mode);
}

bool File_ReadAll(std::string_view name, std::vector<uint8_t>& out) {
  out.clear();
  FILE* f = File_OpenResolved(name, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool File_WriteAtomic(std::string_view name, const void* data, size_t size) {
  std::string target = Path_Resolve(name);
  if (target.empty()) return false;
  // The process id in the temporary name keeps two processes saving the same target apart.
  std::string tmp = target + ".tmp" + std::to_string(::getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // Each step runs even after an earlier one failed, so the file is always closed; fsync puts the
  // data on disk before the rename makes it the target.
  ok = (std::fflush(f) == 0) && ok;
  ok = (::fsync(::fileno(f)) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (ok && std::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  // On any failure the temporary file goes and the old target stays as it was.
  if (!ok) std::remove(tmp.c_str());
  return ok;
}
