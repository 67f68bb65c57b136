/*
 * Runs one background thread that takes load requests from a queue and a fixed set of eight slot
 * threads that measure spare processor time. A request is checked for an openable file, then
 * pushed under LoaderLock; the loader thread copies the front request under that lock, runs the
 * installed routine on it without the lock, and pops it only afterwards, so the queue size counts
 * the load in progress. The loader state goes 0 (no thread), 1 (running), 2 (stop asked), 3
 * (stopped). The eight slot threads never load anything; each counts its loops between resets of
 * the frame counter.
 */
#include "kx.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "diag/resolve.h"

namespace {
// Below-normal priority: loading must not steal frame time.
void LowerPriority() { setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 2); }

// snprintf cuts the text to cap - 1 characters and always ends it with a null; a null source gives
// an empty field.
void CopyField(char* dst, size_t cap, const char* src) {
  std::snprintf(dst, cap, "%s", src ? src : "");
}
}  // namespace

void KxLoader::LibDataLoader_Start() {
  // A second Start while the thread exists only logs, so there is never more than one loader
  // thread.
  if (loaderThread_.joinable()) {
    KX.LogPrint("*** エラー *** 既にHANDLE作成済み");
    return;
  }
  loaderState_ = 1;
  try {
    loaderThread_ = std::thread([this] { LoaderThread(); });
  } catch (...) {
    // A failed thread creation throws from std::thread; the state goes back to 0 so the loop,
    // WaitIdle and End behave as if no loader runs.
    loaderState_ = 0;
    KX.LogPrint("*** エラー *** スレッド作成");
  }
}

void KxLoader::LoaderThread() {
  LowerPriority();
  while (loaderState_ == 1) {
    if (!suspended_) {
      bool have = false;
      KX_Lib::LOAD_REQUEST req;
      {
        std::lock_guard<std::recursive_mutex> lock(LoaderLock);
        if (!queue_.empty()) {
          // The request is copied, so the lock is held only for the copy and Request can queue
          // more during the load.
          req = queue_.front();
          have = true;
        }
      }
      if (have) {
        LoadRoutine routine;
        {
          std::lock_guard<std::mutex> lock(routineLock_);
          // The routine is copied under its own lock, so SetRoutine may replace it while a load
          // runs without changing the one in use.
          routine = routine_;
        }
        // The load runs without the lock; the request leaves the queue only
        // when it is complete, so an empty queue means nothing is loading.
        if (routine) routine(req);
        std::lock_guard<std::recursive_mutex> lock(LoaderLock);
        // The check guards against a queue that was emptied while the routine ran.
        if (!queue_.empty()) queue_.pop_front();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool KxLoader::LibDataLoader_Request(int handle, const char* folder, const char* file) {
  // A null or empty file name is refused before anything is built.
  if (!file || !*file) return false;
  KX_Lib::LOAD_REQUEST req;
  req.handle = handle;
  CopyField(req.folder, sizeof req.folder, folder);
  CopyField(req.file, sizeof req.file, file);
  // With no folder the path is the file alone; otherwise folder "/" file, e.g. "Model" and "a.x"
  // give "Model/a.x". Two full 255-character fields still fit the 512-byte path.
  if (req.folder[0])
    std::snprintf(req.path, sizeof req.path, "%s/%s", req.folder, req.file);
  else
    CopyField(req.path, sizeof req.path, req.file);
  FILE* f = File_OpenResolved(req.path, "rb");
  if (!f) return false;
  std::fclose(f);
  std::lock_guard<std::recursive_mutex> lock(LoaderLock);
  queue_.push_back(req);
  return true;
}

int KxLoader::LibDataLoader_Count() {
  std::lock_guard<std::recursive_mutex> lock(LoaderLock);
  return int(queue_.size());
}

void KxLoader::LibDataLoader_WaitIdle() {
  // Returns at once when the loader is not running (state other than 1), so a call after End does
  // not wait forever.
  while (loaderState_ == 1 && LibDataLoader_Count() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void KxLoader::LibDataLoader_End() {
  // A second End does nothing.
  if (loaderState_ == 3) return;
  KX.LogPrint("LibDataLoader 終了待ち");
  loaderState_ = 2;
  suspended_ = false;
  if (loaderThread_.joinable()) loaderThread_.join();
  KX.LogPrint("LibDataLoader 終了");
  loaderState_ = 3;
  // Requests still queued after the join are dropped, never loaded.
  std::lock_guard<std::recursive_mutex> lock(LoaderLock);
  queue_.clear();
}

void KxLoader::LibDataLoader_Suspend() { suspended_ = true; }
void KxLoader::LibDataLoader_Resume() { suspended_ = false; }

void KxLoader::LibDataLoader_SetRoutine(LoadRoutine routine) {
  std::lock_guard<std::mutex> lock(routineLock_);
  routine_ = std::move(routine);
}

KxLoader::LoadRoutine KxLoader::LibDataLoader_Routine() {
  std::lock_guard<std::mutex> lock(routineLock_);
  return routine_;
}

void KxLoader::ThreadSlots_Build() {
  for (auto& s : slots_) {
    // Slots start enabled, so a started slot counts from its first loop.
    s.enable = 1;
    s.state = 0;
    s.number = 0;
    s.loopCount = 0;
    s.highest = 0;
    s.lastLoops = 0;
  }
}

void KxLoader::SlotThread(int slot) {
  LowerPriority();
  KX_Lib::THREAD_SLOT& s = slots_[size_t(slot)];
  // A measure of spare processor time: loops per second of the FPS counter.
  while (s.state == 1) {
    if (s.enable == 1) {
      uint32_t frames = uint32_t(KX.FpsFrames.load());
      // The frame counter falling below the highest value seen means Render_Frame reset it at its
      // one-second mark: e.g. highest 58 then a read of 0 stores the loops of that second in
      // lastLoops and starts a new count at 1.
      if (frames < s.highest) {
        s.lastLoops = s.loopCount.load();
        s.loopCount = 1;
        s.highest = 0;
      } else {
        ++s.loopCount;
        s.highest = frames;
      }
    }
    std::this_thread::yield();
  }
}

void KxLoader::Thread_Start(int slot, int number) {
  // Slot numbers outside 0-7 are ignored by Start and Stop.
  if (slot < 0 || slot >= int(slots_.size())) return;
  KX_Lib::THREAD_SLOT& s = slots_[size_t(slot)];
  s.number = uint16_t(number);
  KX.LogPrint("スレッド %d 開始", number);
  // The state is set before the thread is made, so the thread's loop finds 1 on entry.
  s.state = 1;
  if (s.thread.joinable()) {
    KX.LogPrint("*** ERROR *** 既にHANDLE作成済み");
    return;
  }
  try {
    s.thread = std::thread([this, slot] { SlotThread(slot); });
  } catch (...) {
    KX.LogPrint("*** ERROR *** スレッド作成");
  }
}

void KxLoader::Thread_Stop(int slot) {
  if (slot < 0 || slot >= int(slots_.size())) return;
  KX_Lib::THREAD_SLOT& s = slots_[size_t(slot)];
  if (s.state == 3) return;
  KX.LogPrint("スレッド %d 終了待ち", int(s.number));
  // State 2 ends the slot's loop; join then waits for it, and state 3 makes later Stops no-ops.
  s.state = 2;
  if (s.thread.joinable()) s.thread.join();
  KX.LogPrint("スレッド %d 終了", int(s.number));
  s.state = 3;
}

void KxLoader::Thread_StopAll() {
  for (int i = 0; i < int(slots_.size()); ++i) Thread_Stop(i);
}
