// The sizes of MAPI's fixed-size property types, in numbers only: this header stands apart from
// the MAPI headers, so that code built against another library's MAPI definitions (the TNEF
// reader, beside libytnef's) reads property types by the same table.
#ifndef ZARVO_PLATFORM_MAPI32_TYPE_SIZES_H_
#define ZARVO_PLATFORM_MAPI32_TYPE_SIZES_H_

#include <cstddef>
#include <cstdint>

namespace mapi32 {

// The size of one value of a fixed-size type (also of one entry of its multi-valued form,
// flag 0x1000), or 0 for a variable-size type.
constexpr size_t FixedTypeSize(uint32_t type) {
  switch (type & ~uint32_t{0x1000}) {
    case 0x0002:  // PT_I2
    case 0x000B:  // PT_BOOLEAN
      return 2;
    case 0x0003:  // PT_LONG
    case 0x0004:  // PT_R4
    case 0x000A:  // PT_ERROR
      return 4;
    case 0x0005:  // PT_DOUBLE
    case 0x0006:  // PT_CURRENCY
    case 0x0007:  // PT_APPTIME
    case 0x0014:  // PT_I8
    case 0x0040:  // PT_SYSTIME
      return 8;
    case 0x0048:  // PT_CLSID
      return 16;
    default:
      return 0;
  }
}

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_TYPE_SIZES_H_
