// The background loader thread (LibDataLoader) with its queue and lock, and
// the eight general thread slots.
// Calls (through KX): diag.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace KX_Lib {

struct LOAD_REQUEST {
  int32_t handle = -1;        // index in the model table
  char folder[256] = {};
  char file[256] = {};
  char path[512] = {};        // folder and file joined by a separator
};

struct THREAD_SLOT {
  uint16_t enable = 1;
  std::atomic<int> state{0};  // 0 not started, 1 running, 2 stop requested, 3 stopped
  std::thread thread;
  uint16_t number = 0;
  std::atomic<uint32_t> loopCount{0};
  uint32_t highest = 0;
  std::atomic<uint32_t> lastLoops{0};
};

}  // namespace KX_Lib

class KxLoader {
 public:
  using LoadRoutine = std::function<void(const KX_Lib::LOAD_REQUEST&)>;

  // The background loader: Start runs its thread (LibInit does); Request
  // queues a file for the model slot `handle` (false when the file cannot be
  // opened, and nothing is queued); Count is the requests not yet complete,
  // the one loading included; End waits for the load in progress and drops
  // the rest; Suspend and Resume hold and release the queue between loads.
  void LibDataLoader_Start();
  bool LibDataLoader_Request(int handle, const char* folder, const char* file);
  int LibDataLoader_Count();
  void LibDataLoader_End();
  void LibDataLoader_Suspend();
  void LibDataLoader_Resume();

  // Eight general thread slots (0-7). A started slot counts its loops
  // between the frame counter's resets, a measure of spare processor time
  // (Thread_Slot(slot).lastLoops); Stop waits for the slot's thread to end.
  void Thread_Start(int slot, int number);
  void Thread_Stop(int slot);
  void Thread_StopAll();
  const KX_Lib::THREAD_SLOT& Thread_Slot(int slot) const { return slots_[size_t(slot)]; }

  // ---- Inside the library: the model table, the maps and the frame loop.
  // What loads one request. The model table installs its loader; tests may
  // put their own.
  void LibDataLoader_SetRoutine(LoadRoutine routine);
  LoadRoutine LibDataLoader_Routine();
  int LibDataLoader_State() const { return loaderState_; }

  // The loader lock: guards the queue and the table releases that must not
  // overlap a load. Recursive, as a critical section is.
  std::recursive_mutex LoaderLock;

  // Waits (polling every millisecond) until the queue is empty. Callers
  // then take LoaderLock before freeing tables the loader writes into.
  void LibDataLoader_WaitIdle();

 protected:
  void ThreadSlots_Build();

 private:
  void LoaderThread();
  void SlotThread(int slot);

  std::deque<KX_Lib::LOAD_REQUEST> queue_;
  std::atomic<int> loaderState_{0};
  std::atomic<bool> suspended_{false};
  std::thread loaderThread_;
  LoadRoutine routine_;
  std::mutex routineLock_;
  std::vector<KX_Lib::THREAD_SLOT> slots_ = std::vector<KX_Lib::THREAD_SLOT>(8);
};
