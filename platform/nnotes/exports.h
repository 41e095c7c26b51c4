// The operations of the stand-in Notes library by name, as GetProcAddress finds them in the
// module "nnotes.dll".
#ifndef ZARVO_PLATFORM_NNOTES_EXPORTS_H_
#define ZARVO_PLATFORM_NNOTES_EXPORTS_H_

#include <cstddef>

#include "platform/kernel32/kernel32.h"

namespace nnotes {

extern const kernel32::ProcEntry Exports[];
extern const size_t ExportCount;

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_EXPORTS_H_
