// Operations and interface methods that the stand-ins declare but do not do. Each says so
// when it is called, as Wine's stubs do, then returns the documented "not supported" code:
//   HRESULT Restrict(...) override { return stub::NotDone("IMAPITable::Restrict",
//   MAPI_E_NO_SUPPORT); }
// A refusal that is the designed answer (a message's own data object, say) is not a stub.
#ifndef ZARVO_PLATFORM_COMMON_STUB_H_
#define ZARVO_PLATFORM_COMMON_STUB_H_

#include <cstdint>

namespace stub {

// Writes "zarvo: fixme: NAME is not implemented" to standard error, once per name in a
// process, and returns `result`.
int32_t NotDone(const char* name, int32_t result);

}  // namespace stub

#endif  // ZARVO_PLATFORM_COMMON_STUB_H_
