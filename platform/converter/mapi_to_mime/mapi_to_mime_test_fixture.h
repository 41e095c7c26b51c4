// The fixture the MapiToMime tests share: a message built through IMessage in a file of its own,
// converted, and read back with GMime; and the attachment contents several of them carry.
#ifndef ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MAPI_TO_MIME_TEST_FIXTURE_H_
#define ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MAPI_TO_MIME_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "platform/common/com_ptr.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"
#include "platform/testing/temp_dir.h"

namespace m2xtest {

inline const std::string Png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
inline const std::string Pdf =
    std::string("%PDF-1.4\n\x00\x01\x02 binary", 20) + std::string(300, '\xFF');

// A message being built through IMessage, converted, and read back with GMime.
class MapiToMimeTest : public ::testing::Test {
 protected:
  void SetUp() override { message_ = NewMessage(dir_.File("m.msg"), &storage_); }
  std::string Convert(DWORD encoding = IET_QP, ULONG flags = 0) {
    converter::MimeWriteSettings settings;
    settings.encoding = encoding;
    std::string mime;
    EXPECT_EQ(converter::MapiToMime(message_.get(), flags, settings, &mime), S_OK);
    return mime;
  }
  Parsed ConvertAndParse(DWORD encoding = IET_QP) {
    raw_ = Convert(encoding);
    return Parse(raw_);
  }

  testhost::TempDir dir_;
  com::ComPtr<IStorage> storage_;
  com::ComPtr<IMessage> message_;  // released before storage_, which is declared first
  std::string raw_;
};

}  // namespace m2xtest

#endif  // ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MAPI_TO_MIME_TEST_FIXTURE_H_
