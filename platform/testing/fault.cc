// The fault-injection and call-recording state: one table, guarded by one mutex, and one
// flag that says whether anyone uses it. Until a test calls Reset, arms a failure, hides a
// procedure or records, the flag is off and each seam costs one relaxed atomic load: the
// shipped client never pays for the table.
#include "platform/testing/fault.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <set>

namespace fault {
namespace {

struct ArmedFailure {
  int countdown;  // calls left before the failing one; 1 means the next call fails
  int32_t result;
  bool persistent;
  bool throws = false;  // throw std::bad_alloc instead of failing
};

struct FaultState {
  std::mutex mutex;
  std::map<std::string, ArmedFailure> armed;
  std::map<std::string, int> counts;
  std::set<std::string> hiddenProcs;
  std::string stalled;  // the operation whose next call waits ("" for none)
  bool stallForever = false;
  bool recording = false;
  std::vector<std::string> calls;
};

FaultState& State() {
  static FaultState* state = new FaultState();  // never destroyed: used until process exit
  return *state;
}

// Set by the first call that arms, hides, records or resets; never cleared, so that calls
// are counted from a Reset on.
std::atomic<bool> engaged{false};

bool Engaged() {
  return engaged.load(std::memory_order_relaxed);
}

void Engage() {
  engaged.store(true, std::memory_order_relaxed);
}

}  // namespace

void Reset() {
  Engage();
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.armed.clear();
  s.counts.clear();
  s.hiddenProcs.clear();
  s.recording = false;
  s.calls.clear();
}

void FailCall(const std::string& operation, int nth, int32_t result, bool persistent) {
  Engage();
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.armed[operation] = ArmedFailure{nth < 1 ? 1 : nth, result, persistent};
}

void StallCall(const std::string& operation, bool forever) {
  Engage();
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.stalled = operation;
  s.stallForever = forever;
}

void ThrowOnCall(const std::string& operation, int nth) {
  Engage();
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.armed[operation] = ArmedFailure{nth < 1 ? 1 : nth, 0, false, true};
}

void HideProc(const std::string& name) {
  Engage();
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hiddenProcs.insert(name);
}

void StartRecording() {
  Engage();
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.recording = true;
  s.calls.clear();
}

void StopRecording() {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.recording = false;
}

std::vector<std::string> Calls() {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

int CallCount(const std::string& operation) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.counts.find(operation);
  return it == s.counts.end() ? 0 : it->second;
}

// Waits for a signal, or for ever, after saying where.
static void Stall(const std::string& operation, bool forever) {
  sigset_t interrupts, before;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigaddset(&interrupts, SIGHUP);
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  std::string line = "zarvo: stalled in " + operation + "\n";
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
  do {
    sigsuspend(&before);
  } while (forever);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool Check(const char* operation, int32_t* result) {
  if (!Engaged())
    return false;
  bool throws = false;
  {
    FaultState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.stalled.empty() && s.stalled == operation) {
      s.stalled.clear();
      bool forever = s.stallForever;
      lock.unlock();
      Stall(operation, forever);
      lock.lock();
    }
    ++s.counts[operation];
    if (s.recording)
      s.calls.emplace_back(operation);
    auto it = s.armed.find(operation);
    if (it == s.armed.end())
      return false;
    ArmedFailure& armed = it->second;
    if (armed.countdown > 1) {
      --armed.countdown;
      return false;
    }
    throws = armed.throws;
    if (result != nullptr)
      *result = armed.result;
    if (!armed.persistent)
      s.armed.erase(it);
  }
  if (throws)
    throw std::bad_alloc();  // thrown with the table unlocked
  return true;
}

void Record(const char* event) {
  if (!Engaged())
    return;
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.recording)
    s.calls.push_back(event);
}

bool ProcHidden(const char* name) {
  if (!Engaged())
    return false;
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.hiddenProcs.count(name) != 0;
}

}  // namespace fault
