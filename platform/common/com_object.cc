// The count of live COM objects: one process-wide atomic, shared by the platform and every
// class server that the platform loads.
#include "platform/common/com_object.h"

namespace com {
namespace {

std::atomic<long> liveObjects{0};

}  // namespace

long LiveObjects() {
  return liveObjects.load(std::memory_order_relaxed);
}

namespace internal {

void CountLiveObject(int delta) {
  liveObjects.fetch_add(delta, std::memory_order_relaxed);
}

}  // namespace internal
}  // namespace com
