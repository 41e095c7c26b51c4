// Helpers of the MimeToMapi tests: a MIME text converted into a message file on disk, and
// the file read back through IMessage into plain values (properties, recipient rows,
// attachments with their embedded messages) that the tests compare.
#ifndef ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_TEST_UTIL_H_
#define ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi.h"
#include "platform/kernel32/paths.h"
#include "platform/mapi32/tags.h"
#include "platform/testing/fault.h"
#include "platform/testing/temp_dir.h"

namespace m2mtest {

using namespace mapi32;

// One property as read back: strings as UTF-8, binaries as bytes, times as FILETIME ticks.
struct Value {
  ULONG type = 0;
  LONG number = 0;
  std::string text;
};
using Props = std::map<ULONG, Value>;  // by property ID

struct Converted;
struct Attachment {
  Props props;
  std::unique_ptr<Converted> embedded;
};
struct Converted {
  Props props;
  std::vector<Props> recipients;
  std::vector<Attachment> attachments;
};

inline bool Has(const Props& props, ULONG tag) {
  return props.count(PROP_ID(tag)) != 0;
}
inline std::string Str(const Props& props, ULONG tag) {
  return Has(props, tag) ? props.at(PROP_ID(tag)).text : "<missing>";
}
inline LONG Num(const Props& props, ULONG tag) {
  return Has(props, tag) ? props.at(PROP_ID(tag)).number : -999;
}

inline Value ValueOf(const SPropValue& v) {
  Value out;
  out.type = PROP_TYPE(v.ulPropTag);
  switch (out.type) {
    case PT_UNICODE:
      out.text = utf::Utf16ToUtf8(v.Value.lpszW);
      break;
    case PT_BINARY:
      out.text.assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
      break;
    case PT_LONG:
      out.number = v.Value.l;
      break;
    case PT_BOOLEAN:
      out.number = v.Value.b;
      break;
    case PT_SYSTIME:
      out.text =
          std::to_string((uint64_t{v.Value.ft.dwHighDateTime} << 32) | v.Value.ft.dwLowDateTime);
      break;
  }
  return out;
}

inline Props ReadProps(IMAPIProp* object) {
  ULONG count = 0;
  SPropValue* values = nullptr;
  Props props;
  EXPECT_TRUE(SUCCEEDED(object->GetProps(nullptr, MAPI_UNICODE, &count, &values)));
  for (ULONG i = 0; i < count; ++i)
    props[PROP_ID(values[i].ulPropTag)] = ValueOf(values[i]);
  MAPIFreeBuffer(values);
  return props;
}

// The rows of `table`, which is released once they are read.
inline std::vector<Props> ReadRows(com::ComPtr<IMAPITable> table) {
  std::vector<Props> out;
  SRowSet* rows = nullptr;
  EXPECT_EQ(table->QueryRows(10000, 0, &rows), S_OK);
  for (ULONG r = 0; rows != nullptr && r < rows->cRows; ++r) {
    Props row;
    for (ULONG i = 0; i < rows->aRow[r].cValues; ++i) {
      row[PROP_ID(rows->aRow[r].lpProps[i].ulPropTag)] = ValueOf(rows->aRow[r].lpProps[i]);
    }
    out.push_back(row);
    MAPIFreeBuffer(rows->aRow[r].lpProps);
  }
  MAPIFreeBuffer(rows);
  return out;
}

inline std::unique_ptr<Converted> ReadMessage(IMessage* message) {
  auto out = std::make_unique<Converted>();
  out->props = ReadProps(message);
  com::ComPtr<IMAPITable> table;
  EXPECT_EQ(message->GetRecipientTable(MAPI_UNICODE, table.put()), S_OK);
  out->recipients = ReadRows(std::move(table));
  EXPECT_EQ(message->GetAttachmentTable(MAPI_UNICODE, table.put()), S_OK);
  for (const Props& row : ReadRows(std::move(table))) {
    com::ComPtr<IAttach> attach;
    EXPECT_EQ(message->OpenAttach(Num(row, PR_ATTACH_NUM), nullptr, 0, attach.put()), S_OK);
    if (!attach)
      continue;
    Attachment attachment;
    attachment.props = ReadProps(attach.get());
    com::ComPtr<IMessage> inner;
    if (Num(attachment.props, PR_ATTACH_METHOD) == ATTACH_EMBEDDED_MSG &&
        attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                             reinterpret_cast<IUnknown**>(inner.put())) == S_OK) {
      attachment.embedded = ReadMessage(inner.get());
    }
    out->attachments.push_back(std::move(attachment));
  }
  return out;
}

// How tests open a message file they only read: shared with other readers, since the
// tests that read the corpus files run at the same time.
constexpr DWORD ReadShared = STGM_READ | STGM_SHARE_DENY_WRITE;

inline std::u16string DosOf(const std::string& path) {
  return utf::Utf8ToUtf16(kernel32::DosPath(path));
}

// Converts `mime` into a new message file at `path`, saved and committed; the HRESULT of
// MimeToMapi.
inline HRESULT WriteMessageFile(const std::string& mime, ULONG flags, const std::string& path) {
  com::ComPtr<IStorage> storage;
  EXPECT_EQ(StgCreateDocfile(DosOf(path).c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0,
                             storage.put()),
            S_OK);
  LPMSGSESS session = nullptr;
  EXPECT_EQ(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session), S_OK);
  HRESULT hr;
  {
    com::ComPtr<IMessage> message;
    EXPECT_EQ(OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                             MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0,
                             MAPI_UNICODE, message.put()),
              S_OK);
    hr = converter::MimeToMapi(mime, message.get(), flags);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(message->SaveChanges(FORCE_SAVE), S_OK);
      EXPECT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
    }
  }
  storage.reset();  // the message and its file are closed before the session
  CloseIMsgSession(session);
  return hr;
}

inline std::unique_ptr<Converted> ReadMessageFile(const std::string& path) {
  com::ComPtr<IStorage> storage;
  EXPECT_EQ(StgOpenStorage(DosOf(path).c_str(), nullptr, ReadShared, nullptr, 0, storage.put()),
            S_OK);
  if (!storage)
    return std::make_unique<Converted>();
  com::ComPtr<IMessage> message;
  EXPECT_EQ(
      OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0, message.put()),
      S_OK);
  return message ? ReadMessage(message.get()) : std::make_unique<Converted>();
}

using testhost::RunCommand;

inline bool Available(const std::string& probe) {
  return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

class MimeToMapiTest : public ::testing::Test {
 protected:
  void SetUp() override { fault::Reset(); }
  void TearDown() override { fault::Reset(); }

  // Converts `mime` through a message file and reads the file back.
  Converted Convert(const std::string& mime, ULONG flags = 0) {
    path_ = dir_.File("message" + std::to_string(++files_) + ".msg");
    EXPECT_EQ(WriteMessageFile(mime, flags, path_), S_OK);
    return std::move(*ReadMessageFile(path_));
  }

  testhost::TempDir dir_;
  std::string path_;  // of the last converted file
  int files_ = 0;
};

// FILETIME ticks of a UTC time given in Unix seconds.
inline std::string Ticks(int64_t unixSeconds) {
  return std::to_string(static_cast<uint64_t>(unixSeconds + 11644473600) * 10000000u);
}

}  // namespace m2mtest

#endif  // ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_TEST_UTIL_H_
