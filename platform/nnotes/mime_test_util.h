// Helpers the MIME tree and MIME field tests share.
#ifndef ZARVO_PLATFORM_NNOTES_MIME_TEST_UTIL_H_
#define ZARVO_PLATFORM_NNOTES_MIME_TEST_UTIL_H_

#include <string>

#include "platform/common/utf.h"

namespace nnotes {
namespace test_util {

inline bool IsUtf8(const std::string& text) {
  return utf::Utf16ToUtf8(utf::Utf8ToUtf16(text)) == text;
}

}  // namespace test_util
}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_MIME_TEST_UTIL_H_
