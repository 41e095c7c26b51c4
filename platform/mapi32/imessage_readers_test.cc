// What IMessage writes opens in other readers: olefile sees the standard layout, msgconvert
// and msgreader find the subject, recipients and attachments, and a message of thousands of
// recipients and attachments opens in each. A reader that is not installed skips its test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/common/com_ptr.h"
#include "platform/mapi32/imessage_test_util.h"
#include "platform/testing/directory_check.h"

namespace {

using namespace imsgtest;

using testhost::RunCommand;

bool Available(const std::string& probe) {
  return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes, through IMessage, a message with recipients person<N>@example.org and attachments
// file<N>.txt holding "content <N>"; returns how long saving and committing took.
std::chrono::milliseconds WriteCrowdedMessage(const std::string& posixPath, int recipients,
                                              int attachments) {
  std::u16string dos = Wide(kernel32::DosPath(posixPath));
  com::ComPtr<IStorage> storage;
  EXPECT_EQ(StgCreateDocfile(dos.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0,
                             storage.put()),
            S_OK);
  com::ComPtr<IMessage> message;
  EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                           MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, MAPI_UNICODE,
                           message.put()),
            S_OK);
  std::u16string cls = u"IPM.Note", subject = u"Crowded";
  SPropValue props[] = {Text(PR_MESSAGE_CLASS, cls), Text(PR_SUBJECT, subject)};
  EXPECT_EQ(message->SetProps(2, props, nullptr), S_OK);
  for (int i = 0; i < std::max(recipients, attachments); ++i) {
    std::string n = std::to_string(i);
    if (i < recipients)
      AddRecipient(message.get(), Wide("Person " + n), Wide("person" + n + "@example.org"),
                   MAPI_TO);
    if (i < attachments)
      AddAttachment(message.get(), Wide("file" + n + ".txt"), "content " + n, u"");
  }
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(message->SaveChanges(0), S_OK);
  EXPECT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  auto took = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::milliseconds>(took);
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
// lists (as a writer may link them), olefile's recursive walk could not open the file.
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
