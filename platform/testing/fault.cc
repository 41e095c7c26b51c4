// The fault-injection and call-recording state: one table, guarded by one mutex.
#include "platform/testing/fault.h"

#include <map>
#include <mutex>
#include <set>

namespace fault {
namespace {

struct ArmedFailure {
  int countdown;  // calls left before the failing one; 1 means the next call fails
  int32_t result;
  bool persistent;
};

struct FaultState {
  std::mutex mutex;
  std::map<std::string, ArmedFailure> armed;
  std::map<std::string, int> counts;
  std::set<std::string> hiddenProcs;
  bool recording = false;
  std::vector<std::string> calls;
};

FaultState& State() {
  static FaultState* state = new FaultState();  // never destroyed: used until process exit
  return *state;
}

}  // namespace

void Reset() {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.armed.clear();
  s.counts.clear();
  s.hiddenProcs.clear();
  s.recording = false;
  s.calls.clear();
}

void FailCall(const std::string& operation, int nth, int32_t result, bool persistent) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.armed[operation] = ArmedFailure{nth < 1 ? 1 : nth, result, persistent};
}

void HideProc(const std::string& name) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hiddenProcs.insert(name);
}

void StartRecording() {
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

bool Check(const char* operation, int32_t* result) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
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
  if (result != nullptr)
    *result = armed.result;
  if (!armed.persistent)
    s.armed.erase(it);
  return true;
}

void Record(const std::string& event) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.recording)
    s.calls.push_back(event);
}

bool ProcHidden(const char* name) {
  FaultState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.hiddenProcs.count(name) != 0;
}

}  // namespace fault
