// The log: every progress line and error of the library goes to the log
// list (the "LogWin" list, mirrored to stderr) and to "_Log.txt" in the
// executable's folder.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class KxLog {
 public:
  // Opens the log list. Until it exists LogPrint writes nothing anywhere.
  void LogWindow_Create();
  // printf-style line to the list and the file; safe from any thread.
  void LogPrint(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // printf-style line to the file only.
  void LogFile_Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Creates or empties "_Log.txt" and marks it ready.
  void LogFile_Open();
  // The log window has no place of its own on Linux; the call is kept for
  // games that make it.
  void LogWindow_Move(int x, int y, int width, int height);
  // Takes the same arguments as LogPrint and writes nothing.
  void DebugPrint(const char*, ...) {}

  // The list as it stands, and its selected line (always the newest).
  std::vector<std::string> LogLines() const;
  int LogSelection() const;
  bool LogWindowExists() const { return logListOpen_; }
  // Whether lines are also echoed to stderr (on by default; KX_LOG_QUIET=1 turns it off).
  bool LogToStderr = true;

  int LogLineCount = 0;
  bool LogFileReady = false;

 protected:
  std::string LogFile_Path() const;
  void LogLine(const std::string& line);
  void LogFile_Append(const std::string& line);

 private:
  mutable std::recursive_mutex logLock_;
  std::vector<std::string> logList_;
  int logSelection_ = -1;
  std::atomic<bool> logListOpen_{false};
};
