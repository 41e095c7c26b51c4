// Definitions of the stand-in ole32's module state declared in ole32_state.h, each with its
// initial value, and its reset for tests.
#include "platform/ole32/ole32_state.h"

#include <utility>

#include "host/mapi_api.h"

namespace ole32 {
namespace {

void RegisterDefaultClasses(ClassTable* table) {
  table->libraries[CLSID_IConverterSession] = "libzarvoconverter.so";
}

}  // namespace

thread_local int ThreadInitCount = 0;
std::atomic<uint64_t> TemporaryNameCounter{0};

ClassTable& Classes() {
  static ClassTable* table = [] {
    auto* made = new ClassTable();
    RegisterDefaultClasses(made);
    return made;
  }();
  return *table;
}

void ResetModuleState() {
  ThreadInitCount = 0;
  std::vector<RegisteredObject> revoked;  // released once the table is unlocked
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  revoked.swap(table.objects);
  table.libraries.clear();
  RegisterDefaultClasses(&table);
}

}  // namespace ole32
