// MapiToMime's attachments that are not plain files, from messages built through IMessage and
// read back with GMime: OLE objects (a packaged file as that file, anything else as its storage in
// a compound file of its own, a package cut short refused), and attached messages nested as
// message/rfc822.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/converter/mapi/ole_attachment.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_fixture.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"
#include "platform/mapi32/tags.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/fault.h"

namespace {

using namespace mapi32;
using namespace m2xtest;

std::string Le32(size_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// An "\x01Ole10Native" stream packaging `data`.
std::string Package(const std::string& label, const std::string& source,
                    const std::string& temporary, const std::string& data) {
  std::string body = std::string("\x02\x00", 2) + label + '\0' + source + '\0' +
                     std::string("\x00\x00\x03\x00", 4) + Le32(temporary.size() + 1) + temporary +
                     '\0' + Le32(data.size()) + data;
  return Le32(body.size()) + body;
}

// Adds an OLE object attachment named `displayName` whose storage, of class `clsid`, holds the
// streams given and a storage "sub" with one stream.
void AddOleObject(IMessage* message, const std::string& displayName, const CLSID& clsid,
                  const std::vector<std::pair<std::u16string, std::string>>& streams) {
  com::ComPtr<IAttach> attach;
  ULONG number = 0;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, attach.put()), S_OK);
  SetProps(attach.get(),
           {Long(PR_ATTACH_METHOD, ATTACH_OLE), Text(PR_DISPLAY_NAME_ATTACH, displayName)});
  com::ComPtr<IStorage> storage;
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, MAPI_CREATE | MAPI_MODIFY,
                                 reinterpret_cast<IUnknown**>(storage.put())),
            S_OK);
  const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  EXPECT_EQ(storage->SetClass(clsid), S_OK);
  for (const auto& stream : streams) {
    com::ComPtr<IStream> created;
    ASSERT_EQ(storage->CreateStream(stream.first.c_str(), mode, 0, 0, created.put()), S_OK);
    ULONG written = 0;
    created->Write(stream.second.data(), static_cast<ULONG>(stream.second.size()), &written);
  }
  com::ComPtr<IStorage> sub;
  ASSERT_EQ(storage->CreateStorage(u"sub", mode, 0, 0, sub.put()), S_OK);
  com::ComPtr<IStream> inner;
  ASSERT_EQ(sub->CreateStream(u"inner", mode, 0, 0, inner.put()), S_OK);
  inner->Write("deep", 4, nullptr);
}

// Every cut of a package is refused, so that the object goes out whole instead.
TEST(Ole10Native, PackagesCutShortAreRefused) {
  const std::string whole = Package("a.txt", "C:\\docs\\a.txt", "C:\\tmp\\a.txt", "hello");
  converter::OleFile file;
  ASSERT_TRUE(converter::UnpackOle10Native(whole, 1252, &file));
  EXPECT_EQ(file.fileName, "a.txt");
  EXPECT_EQ(file.data, "hello");
  for (size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(converter::UnpackOle10Native(whole.substr(0, size), 1252, &file)) << size;
  }
  std::string shortTotal = whole;
  shortTotal[0] = 8;  // the package ends before its file
  EXPECT_FALSE(converter::UnpackOle10Native(shortTotal, 1252, &file));
  std::string hugeData = Package("a", "a", "a", "x");
  hugeData[hugeData.size() - 2] = '\xFF';  // the file's size claims 4 GiB
  EXPECT_FALSE(converter::UnpackOle10Native(hugeData, 1252, &file));
}

// OLE objects keep their data in a storage, not a stream: a packaged file comes out as that
// file, anything else as the object's storage in a compound file of its own.
TEST_F(MapiToMimeTest, OleObjectsComeOutWhole) {
  const CLSID package = {0x0003000C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const CLSID word = {0x00020906, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const std::string cut = Package("report.pdf", "C:\\x\\report.pdf", "", Pdf).substr(0, 40);
  AddOleObject(message_.get(), "Package", package,
               {{u"\u0001Ole10Native",
                 Package("report.pdf", "C:\\Users\\ada\\report.pdf", "C:\\Temp\\report.pdf", Pdf)},
                {u"\u0001CompObj", "compobj"}});
  AddOleObject(message_.get(), "", package,
               {{u"\u0001Ole10Native", Package("label", "", "C:\\Temp\\caf\xE9.txt", "text")}});
  AddOleObject(message_.get(), "Cut package", package, {{u"\u0001Ole10Native", cut}});
  AddOleObject(message_.get(), "Microsoft Word Document", word, {{u"WordDocument", "word data"}});
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  EXPECT_EQ(parsed.structure,
            "multipart/mixed(text/plain,application/pdf,text/plain,application/octet-stream,"
            "application/octet-stream)");
  ASSERT_EQ(parsed.attachments.size(), 4u);
  EXPECT_EQ(parsed.attachments[0].fileName, "report.pdf");
  EXPECT_EQ(parsed.attachments[0].data, Pdf);
  EXPECT_EQ(parsed.attachments[1].fileName, u8"caf\u00E9.txt");
  EXPECT_EQ(parsed.attachments[1].data, "text");
  EXPECT_EQ(parsed.attachments[2].fileName, "Cut package.bin");
  EXPECT_EQ(parsed.attachments[3].fileName, "Microsoft Word Document.bin");
  // The storages written out read back as they were.
  struct Expected {
    const ParsedAttachment& attachment;
    CLSID clsid;
    std::u16string stream;
    std::string content;
  } expected[] = {{parsed.attachments[2], package, u"\u0001Ole10Native", cut},
                  {parsed.attachments[3], word, u"WordDocument", "word data"}};
  for (const Expected& e : expected) {
    std::string path = dir_.File("object.bin");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(e.attachment.data.data(), 1, e.attachment.data.size(), out);
    std::fclose(out);
    ole32::StorageNode root;
    ASSERT_EQ(ole32::ReadCompoundFile(path, &root), S_OK) << e.attachment.fileName;
    EXPECT_EQ(std::memcmp(&root.clsid, &e.clsid, sizeof(CLSID)), 0);
    ASSERT_NE(root.Child(e.stream), nullptr);
    EXPECT_EQ(root.Child(e.stream)->data, e.content);
    ASSERT_NE(root.Child(u"sub"), nullptr);
    ASSERT_NE(root.Child(u"sub")->Child(u"inner"), nullptr);
    EXPECT_EQ(root.Child(u"sub")->Child(u"inner")->data, "deep");
  }
  ExpectWellFormed(raw_);
}

// An OLE object whose package cannot be read fails the conversion; it does not go out as
// something else or as nothing.
TEST_F(MapiToMimeTest, AnOleObjectThatCannotBeReadFailsTheConversion) {
  const CLSID package = {0x0003000C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  AddOleObject(message_.get(), "Package", package,
               {{u"\u0001Ole10Native", Package("report.pdf", "C:\\x\\report.pdf", "", Pdf)}});
  fault::Reset();
  fault::FailCall("IStream::Read", 1, STG_E_READFAULT, /*persistent=*/true);
  std::string mime;
  EXPECT_EQ(converter::MapiToMime(message_.get(), 0, converter::MimeWriteSettings(), &mime),
            STG_E_READFAULT);
  fault::Reset();
}

TEST_F(MapiToMimeTest, AttachedMessagesNestAsMessageRfc822) {
  SetProps(message_.get(), {Text(PR_SUBJECT, "Outer"), Text(PR_BODY, "outer body")});
  {
    com::ComPtr<IMessage> inner = AddEmbedded(message_.get(), "Forwarded note");
    SetProps(inner.get(), {Text(PR_SUBJECT, u8"Inner \u00FC"), Text(PR_BODY, "inner body")});
    AddRecipient(inner.get(), "Inner Person", "inner@example.org", "SMTP", "", MAPI_TO);
    com::ComPtr<IMessage> innermost = AddEmbedded(inner.get(), "Deeper");
    SetProps(innermost.get(), {Text(PR_SUBJECT, "Innermost")});
    AddAttachment(innermost.get(), "deep.png", Png, "", "");
  }  // innermost, then inner, released before the message is converted
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  EXPECT_EQ(parsed.structure,
            "multipart/mixed(text/plain,message/rfc822[multipart/mixed(text/plain,"
            "message/rfc822[multipart/mixed(text/plain,image/png)])])");
  ASSERT_EQ(parsed.embedded.size(), 1u);
  const Parsed& first = parsed.embedded[0];
  EXPECT_EQ(first.subject, u8"Inner \u00FC");
  EXPECT_EQ(first.to, "inner@example.org");
  EXPECT_EQ(first.plain, "inner body");
  ASSERT_EQ(first.embedded.size(), 1u);
  ASSERT_EQ(first.embedded[0].attachments.size(), 1u);
  EXPECT_EQ(first.embedded[0].attachments[0].data, Png);
  EXPECT_EQ(parsed.attachments.size(), 0u);
  ExpectWellFormed(raw_);
}

}  // namespace
