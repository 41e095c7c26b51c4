// The simple upper-case mapping of the scripts whose names mail programs commonly write.
#include "platform/common/windows_case.h"

namespace utf {

char32_t WindowsUpperCase(char32_t c) {
  if (c < 0x80)
    return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
    return c - 0x20;
  if (c == 0xFF)
    return 0x178;
  if (c >= 0x100 && c <= 0x17E) {
    // Latin Extended-A alternates capital and small letters; which comes first changes at
    // U+0139, U+014A and U+0179, and a few letters have no pair.
    bool oddIsSmall = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178)
      return c;
    return (c % 2 == 1) == oddIsSmall ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB)
    return c == 0x3C2 ? 0x3A3 : c - 0x20;  // final sigma is a sigma
  if (c == 0x3AC)
    return 0x386;
  if (c >= 0x3AD && c <= 0x3AF)
    return c - 0x25;
  if (c == 0x3CC)
    return 0x38C;
  if (c == 0x3CD || c == 0x3CE)
    return c - 0x3F;
  if (c >= 0x430 && c <= 0x44F)
    return c - 0x20;
  if (c >= 0x450 && c <= 0x45F)
    return c - 0x50;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
    return c % 2 == 1 ? c - 1 : c;
  if (c >= 0x4C1 && c <= 0x4CE)
    return c % 2 == 0 ? c - 1 : c;
  if (c == 0x4CF)
    return 0x4C0;
  return c;
}

}  // namespace utf
