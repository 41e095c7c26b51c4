// IMessage on an IStorage: a message built through IMessage reads back whole, writes
// through the message and through its storage stay apart until the message is saved, OLE
// objects are storages, and an empty compound file is a message only to a writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/common/com_ptr.h"
#include "platform/mapi32/imessage_test_util.h"

namespace {

using namespace imsgtest;

TEST_F(MessageFileTest, AMessageBuiltThroughIMessageReadsBackWhole) {
  std::u16string dos = Wide(kernel32::DosPath(path_));
  com::ComPtr<IStorage> storage;
  ASSERT_EQ(StgOpenStorage(dos.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.put()),
            S_OK);
  com::ComPtr<IMessage> message;
  ASSERT_EQ(
      OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0, message.put()),
      S_OK);
  ULONG count = 0;
  SPropValue* values = nullptr;
  SPropTagArray wanted{1, {PR_SUBJECT}};
  ASSERT_EQ(message->GetProps(&wanted, MAPI_UNICODE, &count, &values), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::u16string(values[0].Value.lpszW), Subject);
  MAPIFreeBuffer(values);

  com::ComPtr<IMAPITable> table;
  ASSERT_EQ(message->GetRecipientTable(MAPI_UNICODE, table.put()), S_OK);
  SRowSet* rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 3u);
  for (ULONG r = 0; r < rows->cRows; ++r)
    MAPIFreeBuffer(rows->aRow[r].lpProps);
  MAPIFreeBuffer(rows);

  ASSERT_EQ(message->GetAttachmentTable(0, table.put()), S_OK);
  ULONG attachments = 0;
  table->GetRowCount(0, &attachments);
  EXPECT_EQ(attachments, 3u);
  table.reset();

  com::ComPtr<IAttach> attach;
  ASSERT_EQ(message->OpenAttach(2, nullptr, 0, attach.put()), S_OK);
  com::ComPtr<IMessage> inner;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                 reinterpret_cast<IUnknown**>(inner.put())),
            S_OK);
  SPropTagArray innerWanted{1, {PR_SUBJECT}};
  ASSERT_EQ(inner->GetProps(&innerWanted, MAPI_UNICODE, &count, &values), S_OK);
  EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"Inner subject");
  MAPIFreeBuffer(values);
  inner.reset();
  attach.reset();

  com::ComPtr<IStream> data;
  ASSERT_EQ(message->OpenAttach(0, nullptr, 0, attach.put()), S_OK);
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0,
                                 reinterpret_cast<IUnknown**>(data.put())),
            S_OK);
  char buffer[64] = {};
  ULONG read = 0;
  data->Read(buffer, sizeof(buffer), &read);
  EXPECT_EQ(std::string(buffer, read), Pdf);
}

// The message and the storage it was read from hold a value's bytes once, yet what is written
// through either shows in the other only when the message is saved.
TEST_F(MessageFileTest, WritesThroughTheMessageOrItsStorageStayApartUntilSaved) {
  const char16_t* htmlStream = u"__substg1.0_10130102";
  std::u16string dos = Wide(kernel32::DosPath(path_));
  com::ComPtr<IStorage> storage;
  ASSERT_EQ(StgOpenStorage(dos.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                           storage.put()),
            S_OK);
  com::ComPtr<IMessage> message;
  ASSERT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                           MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, MAPI_UNICODE,
                           message.put()),
            S_OK);
  auto html = [&] {  // PR_HTML as the message gives it
    ULONG count = 0;
    SPropValue* values = nullptr;
    SPropTagArray wanted{1, {PR_HTML}};
    EXPECT_EQ(message->GetProps(&wanted, 0, &count, &values), S_OK);
    std::string bytes(reinterpret_cast<const char*>(values[0].Value.bin.lpb),
                      values[0].Value.bin.cb);
    MAPIFreeBuffer(values);
    return bytes;
  };
  auto read = [&] {  // its stream as the storage gives it
    com::ComPtr<IStream> stream;
    EXPECT_EQ(
        storage->OpenStream(htmlStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()),
        S_OK);
    char buffer[256] = {};
    ULONG count = 0;
    stream->Read(buffer, sizeof(buffer), &count);
    stream.reset();
    return std::string(buffer, count);
  };
  auto write = [&](const std::string& bytes) {  // over the start of its stream in the storage
    com::ComPtr<IStream> stream;
    ASSERT_EQ(storage->OpenStream(htmlStream, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                  stream.put()),
              S_OK);
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    stream.reset();
  };

  write("<!--");
  EXPECT_EQ(read(), "<!--" + Html.substr(4));
  EXPECT_EQ(html(), Html);

  com::ComPtr<IStream> property;
  ASSERT_EQ(message->OpenProperty(PR_HTML, &IID_IStream, 0, MAPI_MODIFY,
                                  reinterpret_cast<IUnknown**>(property.put())),
            S_OK);
  ASSERT_EQ(property->Write("<b>", 3, nullptr), S_OK);
  ASSERT_EQ(property->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(html(), "<b>" + Html.substr(3));
  ASSERT_EQ(property->Write("<i>", 3, nullptr), S_OK);  // after the commit, held back again
  EXPECT_EQ(html(), "<b>" + Html.substr(3));
  property.reset();
  const std::string changed = "<b><i>" + Html.substr(6);
  EXPECT_EQ(html(), changed);
  EXPECT_EQ(read(), "<!--" + Html.substr(4));

  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_EQ(read(), changed);
  write("<u>");
  EXPECT_EQ(read(), "<u>" + changed.substr(3));
  EXPECT_EQ(html(), changed);
}

// An OLE object's data is a storage: made through IStorage, saved in the file as the object
// storage of the attachment, and read back through IStorage.
TEST_F(MessageFileTest, OleObjectStoragesGoThroughIStorage) {
  std::u16string dos = Wide(kernel32::DosPath(dir_.File("ole.msg")));
  const CLSID word = {0x00020906, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  for (bool writing : {true, false}) {
    com::ComPtr<IStorage> storage;
    ASSERT_EQ(
        writing
            ? StgCreateDocfile(dos.c_str(), STGM_CREATE | STGM_READWRITE, 0, storage.put())
            : StgOpenStorage(dos.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.put()),
        S_OK);
    com::ComPtr<IMessage> message;
    ASSERT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                             MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0,
                             MAPI_UNICODE, message.put()),
              S_OK);
    com::ComPtr<IAttach> attach;
    ULONG number = 0;
    ASSERT_EQ(writing ? message->CreateAttach(nullptr, 0, &number, attach.put())
                      : message->OpenAttach(0, nullptr, 0, attach.put()),
              S_OK);
    com::ComPtr<IStorage> object;
    if (writing) {
      EXPECT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0,
                                     reinterpret_cast<IUnknown**>(object.put())),
                MAPI_E_NOT_FOUND);
      SPropValue method = Long(PR_ATTACH_METHOD, ATTACH_OLE);
      ASSERT_EQ(attach->SetProps(1, &method, nullptr), S_OK);
    }
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0,
                                   writing ? MAPI_CREATE | MAPI_MODIFY : 0,
                                   reinterpret_cast<IUnknown**>(object.put())),
              S_OK);
    com::ComPtr<IStream> stream;
    if (writing) {
      ASSERT_EQ(object->SetClass(word), S_OK);
      ASSERT_EQ(object->CreateStream(u"WordDocument", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                     stream.put()),
                S_OK);
      stream->Write("document", 8, nullptr);
    } else {
      EXPECT_EQ(
          object->CreateStream(u"More", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put()),
          STG_E_ACCESSDENIED);  // opened without MAPI_MODIFY
      ASSERT_EQ(object->OpenStream(u"WordDocument", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                   stream.put()),
                S_OK);
      char buffer[16] = {};
      ULONG read = 0;
      stream->Read(buffer, sizeof(buffer), &read);
      EXPECT_EQ(std::string(buffer, read), "document");
      STATSTG stat{};
      ASSERT_EQ(object->Stat(&stat, STATFLAG_NONAME), S_OK);
      EXPECT_EQ(std::memcmp(&stat.clsid, &word, sizeof(CLSID)), 0);
    }
    stream.reset();
    object.reset();
    attach.reset();
    if (writing) {
      ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
  }
}

// An empty compound file is a new message to a writer, and no message to a reader.
TEST_F(MessageFileTest, AnEmptyCompoundFileIsAMessageOnlyWhenOpenedForWriting) {
  std::u16string dos = Wide(kernel32::DosPath(dir_.File("empty.msg")));
  com::ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(dos.c_str(), STGM_CREATE | STGM_READWRITE, 0, storage.put()), S_OK);
  storage.reset();  // an empty file, as an interrupted export leaves it
  struct Case {
    DWORD mode;
    HRESULT expected;
  };
  const Case cases[] = {{STGM_SHARE_EXCLUSIVE, MAPI_E_NOT_FOUND},
                        {STGM_READ | STGM_SHARE_DENY_WRITE, MAPI_E_NOT_FOUND},
                        {STGM_READWRITE | STGM_SHARE_EXCLUSIVE, S_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(StgOpenStorage(dos.c_str(), nullptr, c.mode, nullptr, 0, storage.put()), S_OK);
    com::ComPtr<IMessage> message;
    EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                             MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0,
                             message.put()),
              c.expected);
    EXPECT_EQ(static_cast<bool>(message), c.expected == S_OK);
    message.reset();
    storage.reset();
  }
}

}  // namespace
