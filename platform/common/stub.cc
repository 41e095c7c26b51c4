// The one place a stub's trace is written: once per name, so a loop over a stub does not
// flood the host's standard error.
#include "platform/common/stub.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace stub {

int32_t NotDone(const char* name, int32_t result) {
  static std::mutex mutex;
  static std::set<std::string>* said = new std::set<std::string>();  // used until process exit
  std::lock_guard<std::mutex> lock(mutex);
  if (said->insert(name).second)
    std::fprintf(stderr, "zarvo: fixme: %s is not implemented\n", name);
  return result;
}

}  // namespace stub
