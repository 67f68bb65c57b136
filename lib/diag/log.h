// The log: every progress line and error of the library goes to the log
// list (mirrored to stderr), to "_Log.txt" in the executable's folder and,
// when asked for on a desktop, to the log viewer: a "Log" window 292 pixels
// wide at the top left of the screen (log_window.cpp).
// Calls (through KX): movie.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class KxLog {
 public:
  // Opens the log list. Until it exists LogPrint writes nothing anywhere.
  // The viewer window opens too when there is a desktop and KX_LOG_WINDOW=1
  // is set or LogWindowShow is on.
  void LogWindow_Create();
  // printf-style line to the list and the file; safe from any thread.
  void LogPrint(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // printf-style line to the file only.
  void LogFile_Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Creates or empties "_Log.txt" and marks it ready.
  void LogFile_Open();
  // Moves and sizes the viewer window (when it is open).
  void LogWindow_Move(int x, int y, int width, int height);
  // The library's switch for the viewer (set before LogWindow_Create).
  bool LogWindowShow = false;
  // Whether the viewer window is open now.
  bool LogViewerOpen() const;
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

// The viewer (log_window.cpp). Push hands a line over from any thread
// without waiting for the window. Accept starts taking lines (with those so
// far; false without a desktop); Open then makes the window.
void LogViewer_Push(const std::string& line);
bool LogViewer_Accept(const std::vector<std::string>& lines);
void LogViewer_Open();
