#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/mapi32/props.h"
#include "platform/mapi32/tags.h"
#include "platform/testing/directory_check.h"
#include "platform/testing/fault.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace mapi32;

std::u16string Wide(const std::string& utf8) {
  return utf::Utf8ToUtf16(utf8);
}

SPropValue Text(ULONG tag, const std::u16string& text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = const_cast<WCHAR*>(text.c_str());
  return v;
}

SPropValue Long(ULONG tag, LONG value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = value;
  return v;
}

SPropValue Binary(ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(bytes.size());
  v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return v;
}

const std::u16string Subject = u"R\u00E9union \u2014 \u65E5\u672C budget";
const std::string Body = "Body with \xC3\xA9 and \xE2\x82\xAC.";
const std::string Html = "<html><body><p>Hello <img src=\"cid:logo@x\"></p></body></html>";
const std::string Pdf = std::string("%PDF-1.4\n\x00\x01\x02 binary", 20);
const std::string Png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

void AddRecipient(IMessage* message, const std::u16string& name, const std::u16string& address,
                  ULONG type) {
  std::u16string smtp = u"SMTP";
  SPropValue props[] = {Text(PR_DISPLAY_NAME, name), Text(PR_EMAIL_ADDRESS, address),
                        Text(PR_ADDRTYPE, smtp), Text(PR_SMTP_ADDRESS, address),
                        Long(PR_RECIPIENT_TYPE, static_cast<LONG>(type))};
  ADRLIST list{};
  list.cEntries = 1;
  list.aEntries[0].cValues = 5;
  list.aEntries[0].rgPropVals = props;
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, &list), S_OK);
}

void AddAttachment(IMessage* message, const std::u16string& name, const std::string& data,
                   const std::u16string& contentId) {
  IAttach* attach = nullptr;
  ULONG number = 0;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
  std::vector<SPropValue> props = {
      Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Text(PR_ATTACH_LONG_FILENAME, name),
      Text(PR_ATTACH_FILENAME, name), Binary(PR_ATTACH_DATA_BIN, data)};
  if (!contentId.empty())
    props.push_back(Text(PR_ATTACH_CONTENT_ID, contentId));
  ASSERT_EQ(attach->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr), S_OK);
  attach->Release();
}

// Builds, through IMessage only, the message every reader is asked about.
void WriteSampleMessage(const std::string& posixPath) {
  std::u16string dos = Wide(kernel32::DosPath(posixPath));
  IStorage* storage = nullptr;
  ASSERT_EQ(
      StgCreateDocfile(dos.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0, &storage),
      S_OK);
  LPMSGSESS session = nullptr;
  ASSERT_EQ(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session), S_OK);
  IMessage* message = nullptr;
  ASSERT_EQ(
      OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage, nullptr, 0, MAPI_UNICODE, &message),
      S_OK);
  std::u16string cls = u"IPM.Note", sender = u"Ada Lovelace", senderAddress = u"ada@example.org";
  std::u16string smtp = u"SMTP", body = Wide(Body);
  SPropValue props[] = {Text(PR_MESSAGE_CLASS, cls),
                        Text(PR_SUBJECT, Subject),
                        Text(PR_BODY, body),
                        Binary(PR_HTML, Html),
                        Text(PR_SENDER_NAME, sender),
                        Text(PR_SENDER_EMAIL_ADDRESS, senderAddress),
                        Text(PR_SENDER_ADDRTYPE, smtp),
                        Text(PR_SENDER_SMTP_ADDRESS, senderAddress),
                        Text(PR_SENT_REPRESENTING_NAME, sender),
                        Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS, senderAddress),
                        Long(PR_MESSAGE_FLAGS, MSGFLAG_READ),
                        Long(PR_INTERNET_CPID, 65001)};
  ASSERT_EQ(message->SetProps(sizeof(props) / sizeof(props[0]), props, nullptr), S_OK);
  AddRecipient(message, u"Charles Babbage", u"charles@example.org", MAPI_TO);
  AddRecipient(message, u"Mary Somerville", u"mary@example.org", MAPI_CC);
  AddRecipient(message, u"Grace Hopper", u"grace@example.org", MAPI_BCC);
  AddAttachment(message, u"contract.pdf", Pdf, u"");
  AddAttachment(message, u"logo.png", Png, u"logo@x");

  // An attached message with its own subject and recipient.
  IAttach* attach = nullptr;
  ULONG number = 0;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
  std::u16string innerName = u"Forwarded note";
  SPropValue attachProps[] = {Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG),
                              Text(PR_DISPLAY_NAME_ATTACH, innerName)};
  ASSERT_EQ(attach->SetProps(2, attachProps, nullptr), S_OK);
  IMessage* inner = nullptr;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                 reinterpret_cast<IUnknown**>(&inner)),
            S_OK);
  std::u16string innerSubject = u"Inner subject", innerBody = u"Inner body";
  SPropValue innerProps[] = {Text(PR_MESSAGE_CLASS, cls), Text(PR_SUBJECT, innerSubject),
                             Text(PR_BODY, innerBody)};
  ASSERT_EQ(inner->SetProps(3, innerProps, nullptr), S_OK);
  AddRecipient(inner, u"Inner Person", u"inner@example.org", MAPI_TO);
  ASSERT_EQ(inner->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  inner->Release();
  attach->Release();

  ASSERT_EQ(message->SaveChanges(FORCE_SAVE), S_OK);
  ASSERT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
  message->Release();
  storage->Release();
  CloseIMsgSession(session);
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool Available(const std::string& probe) {
  return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes, through IMessage, a message with recipients person<N>@example.org and attachments
// file<N>.txt holding "content <N>"; returns how long saving and committing took.
std::chrono::milliseconds WriteCrowdedMessage(const std::string& posixPath, int recipients,
                                              int attachments) {
  std::u16string dos = Wide(kernel32::DosPath(posixPath));
  IStorage* storage = nullptr;
  EXPECT_EQ(
      StgCreateDocfile(dos.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0, &storage),
      S_OK);
  IMessage* message = nullptr;
  EXPECT_EQ(
      OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage, nullptr, 0, MAPI_UNICODE, &message),
      S_OK);
  std::u16string cls = u"IPM.Note", subject = u"Crowded";
  SPropValue props[] = {Text(PR_MESSAGE_CLASS, cls), Text(PR_SUBJECT, subject)};
  EXPECT_EQ(message->SetProps(2, props, nullptr), S_OK);
  for (int i = 0; i < std::max(recipients, attachments); ++i) {
    std::string n = std::to_string(i);
    if (i < recipients)
      AddRecipient(message, Wide("Person " + n), Wide("person" + n + "@example.org"), MAPI_TO);
    if (i < attachments)
      AddAttachment(message, Wide("file" + n + ".txt"), "content " + n, u"");
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(message->SaveChanges(0), S_OK);
  EXPECT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  auto took = std::chrono::steady_clock::now() - start;
  message->Release();
  storage->Release();
  return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

class MessageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    path_ = dir_.File("sample.msg");
    WriteSampleMessage(path_);
  }
  testhost::TempDir dir_;
  std::string path_;
};

TEST_F(MessageFileTest, AMessageBuiltThroughIMessageReadsBackWhole) {
  std::u16string dos = Wide(kernel32::DosPath(path_));
  IStorage* storage = nullptr;
  ASSERT_EQ(StgOpenStorage(dos.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage), S_OK);
  IMessage* message = nullptr;
  ASSERT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                           MAPIGetDefaultMalloc(), nullptr, storage, nullptr, 0, 0, &message),
            S_OK);
  ULONG count = 0;
  SPropValue* values = nullptr;
  SPropTagArray wanted{1, {PR_SUBJECT}};
  ASSERT_EQ(message->GetProps(&wanted, MAPI_UNICODE, &count, &values), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::u16string(values[0].Value.lpszW), Subject);
  MAPIFreeBuffer(values);

  IMAPITable* table = nullptr;
  ASSERT_EQ(message->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
  SRowSet* rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 3u);
  for (ULONG r = 0; r < rows->cRows; ++r)
    MAPIFreeBuffer(rows->aRow[r].lpProps);
  MAPIFreeBuffer(rows);
  table->Release();

  ASSERT_EQ(message->GetAttachmentTable(0, &table), S_OK);
  ULONG attachments = 0;
  table->GetRowCount(0, &attachments);
  EXPECT_EQ(attachments, 3u);
  table->Release();

  IAttach* attach = nullptr;
  ASSERT_EQ(message->OpenAttach(2, nullptr, 0, &attach), S_OK);
  IMessage* inner = nullptr;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                 reinterpret_cast<IUnknown**>(&inner)),
            S_OK);
  SPropTagArray innerWanted{1, {PR_SUBJECT}};
  ASSERT_EQ(inner->GetProps(&innerWanted, MAPI_UNICODE, &count, &values), S_OK);
  EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"Inner subject");
  MAPIFreeBuffer(values);
  inner->Release();
  attach->Release();

  IStream* data = nullptr;
  ASSERT_EQ(message->OpenAttach(0, nullptr, 0, &attach), S_OK);
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0,
                                 reinterpret_cast<IUnknown**>(&data)),
            S_OK);
  char buffer[64] = {};
  ULONG read = 0;
  data->Read(buffer, sizeof(buffer), &read);
  EXPECT_EQ(std::string(buffer, read), Pdf);
  data->Release();
  attach->Release();
  message->Release();
  storage->Release();
}

// The message and the storage it was read from hold a value's bytes once, yet what is written
// through either shows in the other only when the message is saved.
TEST_F(MessageFileTest, WritesThroughTheMessageOrItsStorageStayApartUntilSaved) {
  const char16_t* htmlStream = u"__substg1.0_10130102";
  std::u16string dos = Wide(kernel32::DosPath(path_));
  IStorage* storage = nullptr;
  ASSERT_EQ(StgOpenStorage(dos.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                           &storage),
            S_OK);
  IMessage* message = nullptr;
  ASSERT_EQ(
      OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage, nullptr, 0, MAPI_UNICODE, &message),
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
    IStream* stream = nullptr;
    EXPECT_EQ(
        storage->OpenStream(htmlStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream),
        S_OK);
    char buffer[256] = {};
    ULONG count = 0;
    stream->Read(buffer, sizeof(buffer), &count);
    stream->Release();
    return std::string(buffer, count);
  };
  auto write = [&](const std::string& bytes) {  // over the start of its stream in the storage
    IStream* stream = nullptr;
    ASSERT_EQ(
        storage->OpenStream(htmlStream, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream),
        S_OK);
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    stream->Release();
  };

  write("<!--");
  EXPECT_EQ(read(), "<!--" + Html.substr(4));
  EXPECT_EQ(html(), Html);

  IStream* property = nullptr;
  ASSERT_EQ(message->OpenProperty(PR_HTML, &IID_IStream, 0, MAPI_MODIFY,
                                  reinterpret_cast<IUnknown**>(&property)),
            S_OK);
  ASSERT_EQ(property->Write("<b>", 3, nullptr), S_OK);
  ASSERT_EQ(property->Commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(html(), "<b>" + Html.substr(3));
  ASSERT_EQ(property->Write("<i>", 3, nullptr), S_OK);  // after the commit, held back again
  EXPECT_EQ(html(), "<b>" + Html.substr(3));
  property->Release();
  const std::string changed = "<b><i>" + Html.substr(6);
  EXPECT_EQ(html(), changed);
  EXPECT_EQ(read(), "<!--" + Html.substr(4));

  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_EQ(read(), changed);
  write("<u>");
  EXPECT_EQ(read(), "<u>" + changed.substr(3));
  EXPECT_EQ(html(), changed);
  message->Release();
  storage->Release();
}

// An OLE object's data is a storage: made through IStorage, saved in the file as the object
// storage of the attachment, and read back through IStorage.
TEST_F(MessageFileTest, OleObjectStoragesGoThroughIStorage) {
  std::u16string dos = Wide(kernel32::DosPath(dir_.File("ole.msg")));
  const CLSID word = {0x00020906, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  for (bool writing : {true, false}) {
    IStorage* storage = nullptr;
    ASSERT_EQ(
        writing ? StgCreateDocfile(dos.c_str(), STGM_CREATE | STGM_READWRITE, 0, &storage)
                : StgOpenStorage(dos.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage),
        S_OK);
    IMessage* message = nullptr;
    ASSERT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                             MAPIGetDefaultMalloc(), nullptr, storage, nullptr, 0, MAPI_UNICODE,
                             &message),
              S_OK);
    IAttach* attach = nullptr;
    ULONG number = 0;
    ASSERT_EQ(writing ? message->CreateAttach(nullptr, 0, &number, &attach)
                      : message->OpenAttach(0, nullptr, 0, &attach),
              S_OK);
    IStorage* object = nullptr;
    if (writing) {
      EXPECT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0,
                                     reinterpret_cast<IUnknown**>(&object)),
                MAPI_E_NOT_FOUND);
      SPropValue method = Long(PR_ATTACH_METHOD, ATTACH_OLE);
      ASSERT_EQ(attach->SetProps(1, &method, nullptr), S_OK);
    }
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0,
                                   writing ? MAPI_CREATE | MAPI_MODIFY : 0,
                                   reinterpret_cast<IUnknown**>(&object)),
              S_OK);
    IStream* stream = nullptr;
    if (writing) {
      ASSERT_EQ(object->SetClass(word), S_OK);
      ASSERT_EQ(object->CreateStream(u"WordDocument", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                     &stream),
                S_OK);
      stream->Write("document", 8, nullptr);
    } else {
      EXPECT_EQ(object->CreateStream(u"More", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream),
                STG_E_ACCESSDENIED);  // opened without MAPI_MODIFY
      ASSERT_EQ(object->OpenStream(u"WordDocument", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                   &stream),
                S_OK);
      char buffer[16] = {};
      ULONG read = 0;
      stream->Read(buffer, sizeof(buffer), &read);
      EXPECT_EQ(std::string(buffer, read), "document");
      STATSTG stat{};
      ASSERT_EQ(object->Stat(&stat, STATFLAG_NONAME), S_OK);
      EXPECT_EQ(std::memcmp(&stat.clsid, &word, sizeof(CLSID)), 0);
    }
    stream->Release();
    object->Release();
    attach->Release();
    if (writing) {
      ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
    message->Release();
    storage->Release();
  }
}

// An empty compound file is a new message to a writer, and no message to a reader.
TEST_F(MessageFileTest, AnEmptyCompoundFileIsAMessageOnlyWhenOpenedForWriting) {
  std::u16string dos = Wide(kernel32::DosPath(dir_.File("empty.msg")));
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateDocfile(dos.c_str(), STGM_CREATE | STGM_READWRITE, 0, &storage), S_OK);
  storage->Release();  // an empty file, as an interrupted export leaves it
  struct Case {
    DWORD mode;
    HRESULT expected;
  };
  const Case cases[] = {{STGM_SHARE_EXCLUSIVE, MAPI_E_NOT_FOUND},
                        {STGM_READ | STGM_SHARE_DENY_WRITE, MAPI_E_NOT_FOUND},
                        {STGM_READWRITE | STGM_SHARE_EXCLUSIVE, S_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(StgOpenStorage(dos.c_str(), nullptr, c.mode, nullptr, 0, &storage), S_OK);
    IMessage* message = nullptr;
    EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                             MAPIGetDefaultMalloc(), nullptr, storage, nullptr, 0, 0, &message),
              c.expected);
    EXPECT_EQ(message != nullptr, c.expected == S_OK);
    if (message != nullptr)
      message->Release();
    storage->Release();
  }
}

TEST_F(MessageFileTest, OlefileSeesTheStandardLayout) {
  if (!Available("/usr/bin/python3 -c 'import olefile'"))
    GTEST_SKIP() << "python3-olefile is not installed";
  std::string script =
      "import olefile,sys\n"
      "o=olefile.OleFileIO(sys.argv[1])\n"
      "names=sorted('/'.join(e) for e in o.listdir(streams=True, storages=True))\n"
      "print('\\n'.join(names))\n"
      "print('SUBJECT='+o.openstream('__substg1.0_0037001F').read().decode('utf-16-le').rstrip('"
      "\\x00'))\n"
      "print('CLSID='+o.root.clsid)\n";
  std::string scriptPath = dir_.Write("ole.py", script);
  std::string out = RunCommand("/usr/bin/python3 " + scriptPath + " " + path_);
  for (const char* expected :
       {"__properties_version1.0", "__recip_version1.0_#00000000", "__recip_version1.0_#00000002",
        "__attach_version1.0_#00000000/__substg1.0_37010102",
        "__attach_version1.0_#00000002/__substg1.0_3701000D/__properties_version1.0",
        "__nameid_version1.0/__substg1.0_00020102", "CLSID=00020D0B-0000-0000-C000-000000000046"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
  EXPECT_NE(out.find("SUBJECT=" + utf::Utf16ToUtf8(Subject)), std::string::npos) << out;
}

TEST_F(MessageFileTest, MsgconvertReadsSubjectRecipientsAndAttachments) {
  if (!Available("command -v msgconvert"))
    GTEST_SKIP() << "msgconvert is not installed";
  std::string eml = dir_.File("sample.eml");
  RunCommand("cd " + dir_.Path() + " && msgconvert --outfile " + eml + " " + path_ + " 2>&1");
  std::string text = testhost::ReadWholeFile(eml);
  ASSERT_FALSE(text.empty()) << "msgconvert wrote nothing";
  for (const char* expected : {"charles@example.org", "mary@example.org", "contract.pdf",
                               "logo.png", "Inner subject", "ada@example.org"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text.substr(0, 3000);
  }
  EXPECT_NE(text.find("Subject: "), std::string::npos);
}

// Thousands of recipients and attachments make storages of thousands of elements: written as
// lists (as libgsf links them), olefile's recursive walk could not open the file.
TEST_F(MessageFileTest, ThousandsOfRecipientsAndAttachmentsOpenInEveryReader) {
  constexpr int Count = 2000;
  std::string path = dir_.File("crowded.msg");
  auto took = WriteCrowdedMessage(path, Count, Count);
  testhost::DirectoryShape shape = testhost::CheckDirectory(testhost::ReadWholeFile(path));
  std::cout << Count << " recipients and attachments: " << shape.entries << " entries, written in "
            << took.count() << " ms; the widest storage holds " << shape.widest
            << " elements, its tree " << shape.deepest << " deep\n";
  for (size_t i = 0; i < shape.faults.size() && i < 10; ++i)
    ADD_FAILURE() << shape.faults[i];
  EXPECT_GE(shape.widest, 2u * Count);
  EXPECT_LE(shape.deepest, std::ceil(std::log2(shape.widest + 1)));

  if (Available("/usr/bin/python3 -c 'import olefile'")) {
    std::string script = dir_.Write("count.py",
                                    "import olefile,sys\n"
                                    "o=olefile.OleFileIO(sys.argv[1])\n"
                                    "top=[e[0] for e in o.listdir(streams=False, storages=True)]\n"
                                    "print(sum(n.startswith('__recip_') for n in top),"
                                    " sum(n.startswith('__attach_') for n in top))\n"
                                    "print(o.openstream('__attach_version1.0_#000007CF/"
                                    "__substg1.0_37010102').read().decode())\n");
    EXPECT_EQ(RunCommand("/usr/bin/python3 " + script + " " + path + " 2>&1"),
              "2000 2000\ncontent 1999\n");
  } else {
    std::cout << "python3-olefile is not installed: not read by olefile\n";
  }

  // msgconvert reads the same file, but takes minutes over it (its compound-file reader and
  // MIME builder slow down with the count): it gets a message of a few hundred.
  if (!Available("command -v msgconvert"))
    GTEST_SKIP() << "msgconvert is not installed";
  constexpr int Fewer = 200;
  WriteCrowdedMessage(path, Fewer, Fewer);
  std::string eml = dir_.File("crowded.eml");
  RunCommand("cd " + dir_.Path() + " && msgconvert --outfile " + eml + " " + path + " 2>&1");
  std::string text = testhost::ReadWholeFile(eml);
  for (const char* expected : {"person0@example.org", "person199@example.org", "file0.txt",
                               "file199.txt", "Subject: Crowded"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
}

TEST_F(MessageFileTest, MsgreaderReadsSubjectRecipientsAndAttachments) {
  std::string dump = std::string(ZARVO_SOURCE_DIR) + "/tools/msgreader/dump.js";
  if (!Available("node -e 'require(\"" + std::string(ZARVO_SOURCE_DIR) +
                 "/tools/msgreader/node_modules/@kenjiuno/msgreader\")'")) {
    GTEST_SKIP() << "@kenjiuno/msgreader is not installed (scripts/install-deps.sh installs it)";
  }
  std::string out = RunCommand("node " + dump + " " + path_);
  std::string subject = utf::Utf16ToUtf8(Subject);
  for (const std::string& expected :
       {"\"subject\":\"" + subject + "\"", std::string("\"senderEmail\":\"ada@example.org\""),
        std::string(
            "{\"name\":\"Charles Babbage\",\"email\":\"charles@example.org\",\"type\":\"to\"}"),
        std::string("\"email\":\"mary@example.org\",\"type\":\"cc\""),
        std::string("\"email\":\"grace@example.org\",\"type\":\"bcc\""),
        std::string("\"fileName\":\"contract.pdf\",\"size\":20"),
        std::string("\"fileName\":\"logo.png\",\"size\":16,\"contentId\":\"logo@x\""),
        std::string("\"embedded\":true")}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
}

}  // namespace
