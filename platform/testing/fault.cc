// The fault-injection and call-recording state: one table, guarded by one mutex, and one
// flag that says whether anyone uses it. Until a test calls Reset, arms a failure, hides a
// procedure or records, the flag is off and each seam costs one relaxed atomic load: the
// shipped client never pays for the table.
#include "platform/testing/fault.h"

#include <errno.h>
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

// The call of any operation that FailNthCall armed.
struct NthCall {
  bool armed = false;
  int nth = 0;
  int seen = 0;  // calls entered since it was armed
  int32_t notesStatus = 0;
  int32_t hresult = 0;
  std::string failed;  // the operation of the nth call, once reached
};

struct FaultState {
  std::mutex mutex;
  NthCall nthCall;
  std::map<std::string, ArmedFailure> armed;
  std::map<std::string, int> counts;
  std::set<std::string> hiddenProcs;
  std::string stalled;     // the operation whose call waits ("" for none)
  int stallCountdown = 0;  // calls of it left before the one that waits; 1 means the next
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

// Whether `operation` is one of the Notes library's, which fail with a Notes status.
bool IsNotesOperation(const std::string& operation) {
  return operation.compare(0, 5, "Notes") == 0 || operation == "MIMEConvertCDParts" ||
         operation == "OSLoadString";
}

// The result the nth call fails with, as its kind of operation reports a failure.
int32_t NthCallResult(const NthCall& call, const std::string& operation) {
  if (IsNotesOperation(operation))
    return call.notesStatus;
  if (operation == "MessageBoxW")
    return 0;
  return call.hresult;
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
  s.nthCall = NthCall();
}

void FailCall(const std::string& operation, int nth, int32_t result, bool persistent) {
  Engage();
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.armed[operation] = ArmedFailure{nth < 1 ? 1 : nth, result, persistent};
}

void StallCall(const std::string& operation, bool forever, int nth) {
  Engage();
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.stalled = operation;
  s.stallCountdown = nth < 1 ? 1 : nth;
  s.stallForever = forever;
}

void ThrowOnCall(const std::string& operation, int nth) {
  Engage();
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.armed[operation] = ArmedFailure{nth < 1 ? 1 : nth, 0, false, true};
}

void FailNthCall(int nth, int32_t notesStatus, int32_t hresult) {
  Engage();
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.nthCall = NthCall();
  s.nthCall.armed = true;
  s.nthCall.nth = nth < 1 ? 1 : nth;
  s.nthCall.notesStatus = notesStatus;
  s.nthCall.hresult = hresult;
}

int CallsSinceArmed() {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.nthCall.seen;
}

bool NthCallFailed(std::string* operation) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.nthCall.failed.empty())
    return false;
  if (operation != nullptr)
    *operation = s.nthCall.failed;
  return true;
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

// SIGUSR1's handler while a call waits: the signal only ends the wait.
static void OnGoOn(int) {}

// Waits for a signal, or for ever, after saying where.
static void Stall(const std::string& operation, bool forever) {
  struct sigaction goOn {};
  struct sigaction previous {};
  goOn.sa_handler = &OnGoOn;
  sigemptyset(&goOn.sa_mask);
  sigaction(SIGUSR1, &goOn, &previous);
  sigset_t wakers, before;
  sigemptyset(&wakers);
  sigaddset(&wakers, SIGINT);
  sigaddset(&wakers, SIGTERM);
  sigaddset(&wakers, SIGHUP);
  sigaddset(&wakers, SIGUSR1);
  sigaddset(&wakers, SIGWINCH);
  sigprocmask(SIG_BLOCK, &wakers, &before);
  std::string line = "zarvo: stalled in " + operation + "\n";
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
  do {
    sigsuspend(&before);
  } while (forever);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
}

// The seam's work once a test engaged it: an operation's (`inner` false) is recorded and
// counted by FailNthCall, a call's inside an operation is not.
static bool Enter(const char* operation, int32_t* result, bool inner) {
  bool throws = false;
  {
    FaultState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.stalled.empty() && s.stalled == operation && --s.stallCountdown == 0) {
      s.stalled.clear();
      bool forever = s.stallForever;
      lock.unlock();
      Stall(operation, forever);
      lock.lock();
    }
    ++s.counts[operation];
    if (s.recording && !inner)
      s.calls.emplace_back(operation);
    if (!inner && s.nthCall.armed && ++s.nthCall.seen == s.nthCall.nth) {
      s.nthCall.failed = operation;
      if (result != nullptr)
        *result = NthCallResult(s.nthCall, operation);
      return true;
    }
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

bool Check(const char* operation, int32_t* result) {
  return Engaged() && Enter(operation, result, /*inner=*/false);
}

bool CheckCall(const char* call, int32_t* result) {
  return Engaged() && Enter(call, result, /*inner=*/true);
}

bool SystemCallFails(const char* call) {
  if (!Engaged())
    return false;
  int32_t error = 0;
  if (!Enter(call, &error, /*inner=*/true))
    return false;
  errno = error > 0 ? error : EIO;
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
