#include "kx.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/resolve.h"

namespace {
// Lines are cut at 255 bytes, the length the library's formats were sized
// for, without splitting a UTF-8 character.
constexpr size_t kMaxLine = 255;

std::string Format(const char* format, va_list args) {
  char buf[1024];
  int n = std::vsnprintf(buf, sizeof buf, format ? format : "", args);
  if (n < 0) return {};
  return Text_CutUtf8(std::string_view(buf, std::min<size_t>(size_t(n), sizeof buf - 1)), kMaxLine);
}
}  // namespace

void KxLog::LogWindow_Create() {
  {
    std::lock_guard<std::recursive_mutex> lock(logLock_);
    if (!logListOpen_) {
      logListOpen_ = true;
      if (const char* q = std::getenv("KX_LOG_QUIET"); q && *q && *q != '0') LogToStderr = false;
    }
  }
  const char* env = std::getenv("KX_LOG_WINDOW");
  if (!LogWindowShow && !(env && std::strcmp(env, "1") == 0)) return;
  {
    // The lines so far and every later one, none twice: LogLine hands lines
    // over under the same lock.
    std::lock_guard<std::recursive_mutex> lock(logLock_);
    if (!LogViewer_Accept(logList_)) return;
  }
  LogViewer_Open();
}

std::string KxLog::LogFile_Path() const {
  const std::string& folder = KX.ExeFolder;
  return folder + "/_Log.txt";
}

void KxLog::LogFile_Append(const std::string& line) {
  // Each line is appended with its own open and close, so the file is
  // complete even if the program is killed.
  if (FILE* f = std::fopen(LogFile_Path().c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
}

void KxLog::LogFile_Open() {
  std::lock_guard<std::recursive_mutex> lock(logLock_);
  if (KX.ExeFolder.empty()) return;
  FILE* f = std::fopen(LogFile_Path().c_str(), "wb");
  if (!f) return;
  std::fclose(f);
  LogFileReady = true;
  LogPrint("ログファイルが使用できる状態になりました。");
}

void KxLog::LogLine(const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(logLock_);
  if (!logListOpen_) return;
  // The file first: opening it writes its own first line ahead of this one.
  if (!KX.ExeFolder.empty()) {
    if (!LogFileReady) LogFile_Open();
    if (LogFileReady) LogFile_Append(line);
  }
  logList_.push_back(line);
  LogViewer_Push(line);
  logSelection_ = LogLineCount;
  ++LogLineCount;
  if (LogToStderr) std::fprintf(stderr, "%s\n", line.c_str());
}

void KxLog::LogPrint(const char* format, ...) {
  if (!logListOpen_) return;
  va_list args;
  va_start(args, format);
  std::string line = Format(format, args);
  va_end(args);
  LogLine(line);
}

void KxLog::LogFile_Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = Format(format, args);
  va_end(args);
  std::lock_guard<std::recursive_mutex> lock(logLock_);
  if (KX.ExeFolder.empty()) return;
  if (!LogFileReady) LogFile_Open();
  if (LogFileReady) LogFile_Append(line);
}

std::vector<std::string> KxLog::LogLines() const {
  std::lock_guard<std::recursive_mutex> lock(logLock_);
  return logList_;
}

int KxLog::LogSelection() const {
  std::lock_guard<std::recursive_mutex> lock(logLock_);
  return logSelection_;
}
