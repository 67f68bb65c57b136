/*
 * Implements the library's file calls on a POSIX desktop: cutting paths into per-call buffers,
 * file tests and deletion on resolved paths, and file and folder dialogs run as a zenity child
 * process. Each dialog builds zenity arguments from its filter and start folder, RunZenity runs
 * zenity with its output on a pipe, and the chosen path comes back in that dialog's own buffer,
 * valid until its next call. The dialogs share DialogFolder: the open dialogs fill it from
 * KX.DataFolder when empty and move it to each chosen file's folder, while the save dialog only
 * reads it.
 */
#include "kx.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/resolve.h"

extern char** environ;

namespace {

// A dialog only when a person can answer it.
bool DialogsAvailable() {
  // A headless run, a session with neither DISPLAY nor WAYLAND_DISPLAY set, or a missing or
  // non-executable zenity each answers no.
  if (Headless().headless) return false;
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if (!(d && *d) && !(w && *w)) return false;
  return ::access("/usr/bin/zenity", X_OK) == 0;
}

// Runs zenity with an argument vector (never through a shell) and returns
// what it printed, without the final line feed; false when it was cancelled.
bool RunZenity(const std::vector<std::string>& args, std::string& out) {
  if (!DialogsAvailable()) return false;
  int pipefd[2];
  if (::pipe(pipefd) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // zenity's standard output goes to the pipe's write end, and the child closes its copy of the
  // read end.
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::vector<char*> argv;
  std::string prog = "/usr/bin/zenity";
  argv.push_back(prog.data());
  // argv needs writable char pointers, so they point into a local copy of the arguments that lives
  // until the spawn is done.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return false;
  }
  out.clear();
  // All output is read before waitpid, so zenity never blocks on a full pipe while the parent
  // waits for it.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // zenity exits with a non-zero status on Cancel; an empty answer also counts as a cancel.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty();
}

std::string Basename(const std::string& p) {
  size_t s = p.find_last_of("/\\");
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string Dirname(const std::string& p) {
  size_t s = p.find_last_of("/\\");
  return s == std::string::npos ? std::string() : p.substr(0, s);
}

std::string CurrentDir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// "Name Files (*.ext) | *.ext" for zenity's --file-filter.
std::vector<std::string> FilterArgs(const char* ext) {
  if (!ext || !*ext) return {};
  return {std::string("--file-filter=") + ext + " Files (*." + ext + ") | *." + ext};
}

std::vector<std::string> StartArgs(const std::string& folder, const char* initialName) {
  std::string start = folder.empty() ? CurrentDir() : folder;
  if (!start.empty()) start += "/";
  // An empty folder falls back to the current directory. The name, passed through Path_Resolve and
  // cut to 4096 bytes, follows after a slash.
  if (initialName) start += Path_Resolve(initialName).substr(0, 4096);
  return {"--filename=" + start};
}

}  // namespace

const char* KxFiles::File_OpenDialog(KxWindow*, const char* ext, const char* title, const char* initialName) {
  openBuf_.clear();
  if (DialogFolder.empty()) DialogFolder = KX.DataFolder;
  std::vector<std::string> args = {"--file-selection", std::string("--title=") + (title ? title : "")};
  for (auto& a : FilterArgs(ext)) args.push_back(a);
  for (auto& a : StartArgs(DialogFolder, initialName)) args.push_back(a);
  std::string chosen;
  // A cancel or a missing dialog returns the emptied buffer and leaves DialogFolder as it was.
  if (!RunZenity(args, chosen)) return openBuf_.c_str();
  // The next dialog opens in the folder of the chosen file.
  DialogFolder = Text_CutUtf8(Dirname(chosen), 255);
  // Only the file name is returned; its folder is in DialogFolder.
  openBuf_ = Basename(chosen);
  return openBuf_.c_str();
}

const char* KxFiles::File_OpenFilterDialog(KxWindow*, const char* filter, const char* title, const char* initialName) {
  filterBuf_.clear();
  if (DialogFolder.empty()) DialogFolder = KX.DataFolder;
  std::vector<std::string> args = {"--file-selection", std::string("--title=") + (title ? title : "")};
  // A Windows filter string: "Text\0pattern;pattern\0...\0\0".
  if (filter) {
    const char* p = filter;
    // Each pass takes a name and its pattern list, with semicolons turned into spaces:
    // "Images\0*.bmp;*.png\0\0" gives --file-filter=Images | *.bmp *.png. A name with no pattern
    // after it ends the parse.
    while (*p) {
      std::string name = p;
      p += name.size() + 1;
      if (!*p) break;
      std::string patterns = p;
      p += patterns.size() + 1;
      for (char& c : patterns)
        if (c == ';') c = ' ';
      args.push_back("--file-filter=" + name + " | " + patterns);
    }
  }
  for (auto& a : StartArgs(DialogFolder, initialName)) args.push_back(a);
  std::string chosen;
  if (!RunZenity(args, chosen)) return filterBuf_.c_str();
  DialogFolder = Text_CutUtf8(Dirname(chosen), 255);
  filterBuf_ = Basename(chosen);
  return filterBuf_.c_str();
}

const char* KxFiles::File_OpenMultiDialog(KxWindow*, const char* ext, const char* title, const char* initialName) {
  multiBuf_.clear();
  if (DialogFolder.empty()) DialogFolder = KX.DataFolder;
  std::vector<std::string> args = {"--file-selection", "--multiple", "--separator=\n",
                                   std::string("--title=") + (title ? title : "")};
  for (auto& a : FilterArgs(ext)) args.push_back(a);
  for (auto& a : StartArgs(DialogFolder, initialName)) args.push_back(a);
  std::string chosen;
  if (!RunZenity(args, chosen)) return multiBuf_.c_str();
  std::vector<std::string> files;
  size_t i = 0;
  // The output is split at line feeds, the separator asked for, and empty pieces are dropped.
  while (i <= chosen.size()) {
    size_t j = chosen.find('\n', i);
    if (j == std::string::npos) j = chosen.size();
    if (j > i) files.push_back(chosen.substr(i, j - i));
    i = j + 1;
  }
  // One file comes back as its full path. Two or more come back as "/a\0x.txt\0y.txt\0" plus
  // c_str's own terminator, with the folder taken from the first file alone.
  if (files.size() == 1) {
    multiBuf_ = files[0];
  } else if (!files.empty()) {
    // The folder, then each name, each ended by a zero byte, and a final zero.
    multiBuf_ = Dirname(files[0]);
    multiBuf_.push_back('\0');
    for (auto& f : files) {
      multiBuf_ += Basename(f);
      multiBuf_.push_back('\0');
    }
  }
  return multiBuf_.c_str();
}

const char* KxFiles::File_SaveDialog(KxWindow*, const char* ext, const char* title, const char* initialName) {
  saveBuf_.clear();
  // The save dialog neither fills DialogFolder from the data folder nor moves it after a choice.
  std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite",
                                   std::string("--title=") + (title ? title : "")};
  for (auto& a : FilterArgs(ext)) args.push_back(a);
  for (auto& a : StartArgs(DialogFolder, initialName)) args.push_back(a);
  std::string chosen;
  if (!RunZenity(args, chosen)) return saveBuf_.c_str();
  // Only the base name is kept: "save" with ext "dat" becomes "save.dat", while "save.old" stays
  // as typed.
  std::string name = Basename(chosen);
  // A typed name without extension gets the dialog's one.
  if (ext && *ext && name.find('.') == std::string::npos) name += std::string(".") + ext;
  saveBuf_ = name;
  return saveBuf_.c_str();
}

bool KxFiles::Folder_Dialog(char* buffer) {
  if (!buffer) return false;
  // The buffer is zeroed over 256 bytes and at most 255 are copied, so the result is always
  // terminated and a cancel leaves it empty.
  std::memset(buffer, 0, 256);
  std::string chosen;
  std::vector<std::string> args = {"--file-selection", "--directory", "--title=フォルダを選択して下さい",
                                   "--filename=" + CurrentDir() + "/"};
  if (!RunZenity(args, chosen)) return false;
  std::string cut = Text_CutUtf8(chosen, 255);
  std::memcpy(buffer, cut.data(), cut.size());
  return true;
}

void KxFiles::Folder_DialogSet(const char* folder) { DialogFolder = folder ? folder : ""; }

bool KxFiles::File_Exists(const char* path) {
  if (!path || !*path) return false;
  // A file counts as existing only when it can be opened for reading, so an unreadable one answers
  // false.
  FILE* f = File_OpenResolved(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool KxFiles::File_Delete(const char* path) {
  if (!path || !*path) return false;
  return std::remove(Path_Resolve(path).c_str()) == 0;
}

void KxFiles::File_DeleteAll(const char* folder) {
  // The files are found and deleted in the folder given, relative to the
  // directory current at the call; the current directory then moves into it,
  // as callers expect.
  if (!folder) return;
  std::string dir = Path_Resolve(folder);
  // An empty resolved path lists the current directory.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  std::vector<std::string> victims;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    size_t n = name.size();
    if (n <= 3) continue;
    // A kept name has a dot second-, third- or fourth-last, so its extension has one to three
    // characters: "a.txt" is kept, "notes" and "x.json" are not.
    if (name[n - 2] != '.' && name[n - 3] != '.' && name[n - 4] != '.') continue;
    std::string full = dir + "/" + name;
    struct stat st;
    // Only regular files are collected, and deletion waits until the listing is finished.
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) victims.push_back(full);
  }
  ::closedir(d);
  for (auto& v : victims) std::remove(v.c_str());
  Dir_Set(folder);
}

long KxFiles::File_Size(const char* path) {
  if (!path) return -1;
  struct stat st;
  // A directory or any other non-regular entry answers -1, as a missing file does.
  if (::stat(Path_Resolve(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return long(st.st_size);
}

int KxFiles::File_LineCount(const char* path) {
  FILE* f = path ? File_OpenResolved(path, "r") : nullptr;
  if (!f) return -1;
  char buf[256];
  int count = 0;
  while (std::fgets(buf, sizeof buf, f)) ++count;
  std::fclose(f);
  return count;
}

const char* KxFiles::File_Ext(const char* path) {
  extBuf_.clear();
  if (!path) return extBuf_.c_str();
  std::string p = path;
  size_t dot = p.rfind('.');
  // A dot at position 0, as in ".profile", gives no extension.
  if (dot != std::string::npos && dot != 0) extBuf_ = p.substr(dot + 1);
  return extBuf_.c_str();
}

const char* KxFiles::File_StripExt(const char* path) {
  // Paths longer than the 255 bytes of the buffer are cut before the search.
  stripBuf_ = path ? Text_CutUtf8(path, 255) : std::string();
  size_t dot = stripBuf_.rfind('.');
  stripBuf_.resize(dot == std::string::npos ? 0 : dot);
  return stripBuf_.c_str();
}

const char* KxFiles::File_Folder(const char* path) {
  folderBuf_ = path ? Text_CutUtf8(path, 255) : std::string();
  // Keeps everything before the last separator of either kind: "maps\a.map" gives "maps", and a
  // bare name gives "".
  size_t s = folderBuf_.find_last_of("\\/");
  folderBuf_.resize(s == std::string::npos ? 0 : s);
  return folderBuf_.c_str();
}

int KxFiles::Dir_Set(const char* folder) {
  if (!folder) return -1;
  return ::chdir(Path_Resolve(folder).c_str()) == 0 ? 0 : -1;
}

bool KxFiles::Desktop_Folder(char* buffer) {
  if (!buffer) return false;
  // The XDG desktop folder: user-dirs.dirs names it, else ~/Desktop.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string result = home.empty() ? std::string() : home + "/Desktop";
  std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : home + "/.config";
  if (FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "r")) {
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
      std::string s = line;
      // Only XDG_DESKTOP_DIR lines count, and the last one wins. A leading $HOME in the quoted
      // value is replaced, so with HOME /home/u, "$HOME/Desk" becomes "/home/u/Desk".
      if (s.rfind("XDG_DESKTOP_DIR=", 0) != 0) continue;
      size_t a = s.find('"'), b = s.rfind('"');
      if (a == std::string::npos || b <= a) continue;
      std::string v = s.substr(a + 1, b - a - 1);
      if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
      result = v;
    }
    std::fclose(f);
  }
  if (result.empty()) return false;
  std::string cut = Text_CutUtf8(result, 255);
  std::memcpy(buffer, cut.c_str(), cut.size() + 1);
  return true;
}

// Builds the box text for one of the three header failures and shows it with MessageShow. format
// and path must not be null, since they go straight into std::string.
void KxFiles::File_FormatMessage(FormatMessage kind, const char* format, const char* path) {
  std::string text;
  switch (kind) {
    case FormatMessage::NotFormat:
      text = std::string(path) + " は、" + format + "形式ではありません。";
      break;
    case FormatMessage::TooOld:
      text = std::string(format) + "形式のバージョンが古いので\n読み込むことができません。\n\n" + path;
      break;
    case FormatMessage::TooNew:
      text = std::string(format) +
             "形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n" + path;
      break;
  }
  KX.MessageShow(text.c_str());
}
