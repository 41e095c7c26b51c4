// Tests of `zarvo import` through the client: real message files of other writers, files
// that hold no whole message or are no message files at all, folders, and a Ctrl-C between
// two files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/run_zarvo.h"
#include "host/com_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/converter/tnef/tnef_test_writer.h"
#include "platform/kernel32/paths.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Lines;
using client::RunZarvo;

}  // namespace
namespace {

std::vector<std::string> ReadableCorpusFiles() {
  std::vector<std::string> files;
  std::error_code error;
  std::filesystem::path root = ZARVO_SHARED_DIR "/corpus/msg";
  if (!std::filesystem::is_directory(root, error))
    return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".msg" || name.rfind("clusterfuzz", 0) == 0 ||
        name == "unknown_properties.msg") {
      continue;  // deliberately malformed: no reader opens them
    }
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A copy of the corpus file `path` in `dir`, named apart by `index`. The importer opens a
// message file shared with no one, as Outlook's files are opened; a test that imported the
// corpus file itself would make other tests reading that file at the same time fail.
std::string CopyInto(const testhost::TempDir& dir, const std::string& path, size_t index) {
  return dir.Write(std::to_string(index) + "-" + std::filesystem::path(path).filename().string(),
                   testhost::ReadWholeFile(path));
}

// A JSON string value of `key` in one line of msgreader's output ("" when absent or null).
std::string JsonString(const std::string& line, const std::string& key, size_t from = 0) {
  size_t at = line.find("\"" + key + "\":\"", from);
  if (at == std::string::npos)
    return std::string();
  std::string value;
  for (size_t i = at + key.size() + 4; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size())
      ++i;
    value.push_back(line[i]);
  }
  return value;
}

TEST(ImportCommandTest, EveryReadableCorpusFileImportsAndAgreesWithMsgreader) {
  std::vector<std::string> files = ReadableCorpusFiles();
  if (files.empty())
    GTEST_SKIP() << "the shared corpus folder is absent";
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  for (size_t i = 0; i < files.size(); ++i)
    files[i] = CopyInto(dir, files[i], i);
  std::vector<std::string> args = {"import", db};
  args.insert(args.end(), files.begin(), files.end());
  client::RunResult imported = RunZarvo(args);
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  std::vector<std::string> listed = Lines(RunZarvo({"list", db, "--folder", "Inbox"}).out);
  ASSERT_EQ(listed.size(), files.size());

  std::string dump = std::string(ZARVO_SOURCE_DIR) + "/tools/msgreader/dump.js";
  std::string command = "node " + dump;
  for (const std::string& file : files)
    command += " '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  size_t n;
  while (pipe != nullptr && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, n);
  if (pipe != nullptr)
    pclose(pipe);
  std::vector<std::string> readings = Lines(out);
  if (readings.size() != files.size())
    GTEST_SKIP() << "msgreader is not installed";

  int subjects = 0, senders = 0, attachments = 0, compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string id = listed[i].substr(0, listed[i].find('\t'));
    std::string subject = listed[i].substr(listed[i].rfind('\t') + 1);
    std::string mime = RunZarvo({"show", db, id, "--mime"}).out;
    const std::string& reading = readings[i];
    if (reading.find("\"error\"") != std::string::npos)
      continue;
    ++compared;
    std::string expected = JsonString(reading, "subject");
    if (expected == subject || expected.empty())
      ++subjects;
    std::string sender = JsonString(reading, "senderEmail");
    if (sender.empty() || sender.find('@') == std::string::npos ||
        mime.find(sender) != std::string::npos) {
      ++senders;
    }
    bool allNames = true;
    for (size_t at = reading.find("\"fileName\":\""); at != std::string::npos;
         at = reading.find("\"fileName\":\"", at + 1)) {
      std::string name = JsonString(reading, "fileName", at);
      bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return c > 32 && c < 127; });
      if (ascii && mime.find(name) == std::string::npos)
        allNames = false;
    }
    if (allNames)
      ++attachments;
  }
  std::printf(
      "imported corpus vs msgreader on %d files: subject %d, sender %d, attachment "
      "names %d\n",
      compared, subjects, senders, attachments);
  // A few 8-bit subjects are decoded by msgreader as Latin-1 whatever their code page.
  EXPECT_GE(subjects, compared - 6);
  EXPECT_GE(senders, compared - 4);
  EXPECT_EQ(attachments, compared);
}

TEST(ImportCommandTest, AnExportedDocumentImportsBackWithItsFields) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  client::RunResult added = RunZarvo({"add", db, ZARVO_SAMPLES "/mail/05-attachments.eml"});
  ASSERT_EQ(added.exitStatus, 0);
  ASSERT_EQ(RunZarvo({"export", db, "--to", dir.File("out")}).exitStatus, 0);
  client::RunResult imported =
      RunZarvo({"import", db, "--folder", "Sent", dir.File("out/Contract and figures.msg")});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  std::vector<std::string> sent = Lines(RunZarvo({"list", db, "--folder", "Sent"}).out);
  ASSERT_EQ(sent.size(), 1u);
  std::string id = sent[0].substr(0, sent[0].find('\t'));
  std::string mime = RunZarvo({"show", db, id, "--mime"}).out;
  for (const char* expected :
       {"Subject: Contract and figures", "ada@example.org", "charles@example.org",
        "mary@example.org", "contract.pdf", "figures.csv", "empty.bin",
        "Please find the contract and the figures attached."}) {
    EXPECT_NE(mime.find(expected), std::string::npos) << expected << "\n" << mime;
  }
  EXPECT_EQ(RunZarvo({"import", db, dir.Write("not.msg", "plain text")}).exitStatus, 1);
}

// Base64 text decoded; characters that are no digits (line ends, padding) are passed over.
std::string Base64Decoded(const std::string& text) {
  static const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    size_t value = digits.find(c);
    if (value == std::string::npos)
      continue;
    bits = bits << 6 | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

// A part sent as binary (a TNEF file as Exchange sends it, raw) keeps its bytes all the way:
// stored as given by add, the attachment of the exported message file, and the imported
// document's base64 part; a message whose whole body was sent so as well.
TEST(ImportCommandTest, APartSentAsBinaryKeepsItsBytesThroughAddExportAndImport) {
  // Lone LF, lone CR, CRLF, NUL and Ctrl-Z after a TNEF signature.
  const std::string blob("\x78\x9F\x3E\x22\n\x01\0A\nB\rC\r\nD\x1A\n\n\r\rE\n", 22);
  const struct {
    const char* name;
    std::string mail, stored;
  } cases[] = {
      {"winmail.dat",
       "From: a@example.org\nTo: b@example.org\nSubject: tnef\nMIME-Version: 1.0\n"
       "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
       "See the file.\n--b\nContent-Type: application/octet-stream; name=\"winmail.dat\"\n"
       "Content-Transfer-Encoding: binary\n\n" +
           blob + "\n--b--\n",
       "From: a@example.org\r\nTo: b@example.org\r\nSubject: tnef\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
       "\r\nSee the file.\r\n--b\r\nContent-Type: application/octet-stream; "
       "name=\"winmail.dat\"\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
           blob + "\r\n--b--\r\n"},
      {"raw.bin",
       "From: a@example.org\r\nTo: b@example.org\r\nSubject: raw\r\nMIME-Version: 1.0\r\n"
       "Content-Type: application/octet-stream; name=\"raw.bin\"\r\n"
       "Content-Transfer-Encoding: binary\r\n\r\n" +
           blob,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testhost::TempDir dir;
    std::string db = dir.File("mail.db");
    ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
    client::RunResult added = RunZarvo({"add", db, dir.Write("in.eml", c.mail)});
    ASSERT_EQ(added.exitStatus, 0) << added.err;
    EXPECT_EQ(RunZarvo({"show", db, Lines(added.out)[0], "--mime"}).out,
              c.stored.empty() ? c.mail : c.stored);

    ASSERT_EQ(RunZarvo({"export", db, "--to", dir.File("out")}).exitStatus, 0);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("out")))
      files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u);
    ole32::StorageNode root;
    ASSERT_EQ(ole32::ReadCompoundFile(files[0], &root), S_OK);
    auto attachment = root.Child(u"__attach_version1.0_#00000000");
    ASSERT_NE(attachment, nullptr);
    auto data = attachment->Child(u"__substg1.0_37010102");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data.str(), blob);

    std::string back = dir.File("back.db");
    ASSERT_EQ(RunZarvo({"new", back}).exitStatus, 0);
    client::RunResult imported = RunZarvo({"import", back, files[0]});
    ASSERT_EQ(imported.exitStatus, 0) << imported.err;
    std::vector<std::string> listed = Lines(RunZarvo({"list", back}).out);
    ASSERT_EQ(listed.size(), 1u);
    std::string mime =
        RunZarvo({"show", back, listed[0].substr(0, listed[0].find('\t')), "--mime"}).out;
    // The attachment's part: its content runs from the empty line after its header to the
    // delimiter after it.
    size_t named = mime.find(std::string("filename=") + c.name);
    ASSERT_NE(named, std::string::npos) << mime;
    size_t content = mime.find("\r\n\r\n", named) + 4;
    EXPECT_EQ(Base64Decoded(mime.substr(content, mime.find("\r\n--", content) - content)), blob)
        << mime;
  }
}

// An Outlook item attached in a winmail.dat (with the CRLF a mail transport added after it)
// keeps its file name through add, export and import, and into the file exported again.
TEST(ImportCommandTest, AnAttachedItemKeepsItsFileNameThroughAddExportAndImport) {
  using namespace tneftest;
  const std::string tnef = WithAttachedItem() + "\r\n";
  const std::string mail =
      "From: a@example.org\r\nTo: b@example.org\r\nSubject: item\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
      "\r\nSee the item.\r\n--b\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n" +
      tnef + "\r\n--b--\r\n";
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  ASSERT_EQ(RunZarvo({"add", db, dir.Write("in.eml", mail)}).exitStatus, 0);
  ASSERT_EQ(RunZarvo({"export", db, "--to", dir.File("out")}).exitStatus, 0);
  client::RunResult imported =
      RunZarvo({"import", db, "--folder", "Sent", dir.File("out/item.msg")});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  std::vector<std::string> sent = Lines(RunZarvo({"list", db, "--folder", "Sent"}).out);
  ASSERT_EQ(sent.size(), 1u);
  std::string mime = RunZarvo({"show", db, sent[0].substr(0, sent[0].find('\t')), "--mime"}).out;
  EXPECT_TRUE(Contains(mime, "filename=\"Embedded MSG.msg\"")) << mime;
  EXPECT_TRUE(Contains(mime, "Subject: Inner mail")) << mime;

  ASSERT_EQ(RunZarvo({"export", db, "--folder", "Sent", "--to", dir.File("again")}).exitStatus, 0);
  ole32::StorageNode root;
  ASSERT_EQ(ole32::ReadCompoundFile(dir.File("again/Outer.msg"), &root), S_OK);
  auto attachment = root.Child(u"__attach_version1.0_#00000000");
  ASSERT_NE(attachment, nullptr);
  auto name = attachment->Child(u"__substg1.0_3707001F");
  ASSERT_NE(name, nullptr);
  std::string expected = Utf16Z("Embedded MSG.msg");  // stored without the terminating NUL
  expected.resize(expected.size() - 2);
  EXPECT_EQ(name->data.str(), expected);
}

// A file that holds no whole message is not imported: the command fails, says so in its own
// words, and nothing of the compound-file library reaches the terminal.
TEST(ImportCommandTest, FilesHoldingNoWholeMessageAreRefusedQuietly) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  std::string empty = dir.File("interrupted.msg");
  {
    com::ComPtr<IStorage> storage;
    ASSERT_EQ(
        StgCreateDocfile(utf::Utf8ToUtf16(kernel32::DosPath(empty)).c_str(),
                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.put()),
        S_OK);
  }
  struct Case {
    std::string path;
    const char* message;
  };
  std::vector<Case> cases = {{empty, "Failed to open the MSG file on IMessage"}};
  // A real message file from another writer, cut short where its directory or data lies.
  std::string other =
      ZARVO_SHARED_DIR "/corpus/msg/email-outlook-message-perl/plain_jpeg_attached.msg";
  bool haveOther = std::filesystem::is_regular_file(other);
  if (haveOther) {
    std::string content = testhost::ReadWholeFile(other);
    for (size_t size :
         {size_t{512}, size_t{2560}, size_t{4096}, content.size() / 2, content.size() - 512}) {
      cases.push_back({dir.Write("cut" + std::to_string(size) + ".msg", content.substr(0, size)),
                       "Failed to open the MSG file"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    client::RunResult imported = RunZarvo({"import", db, c.path});
    EXPECT_EQ(imported.exitStatus, 1);
    EXPECT_EQ(Lines(imported.err),
              (std::vector<std::string>{
                  std::string("zarvo: ") + c.message, "zarvo: " + c.path + ": not imported",
                  "zarvo: 0 of 1 message files imported into Inbox; 1 not imported"}));
  }
  EXPECT_EQ(RunZarvo({"list", db}).out, "");
  if (!haveOther)
    GTEST_SKIP() << other << " is absent: no message file of another writer was cut";
}

// Files that cannot be message files are refused before the importer sees them, each with
// its cause; a folder stands for the message files under it, in name order.
TEST(ImportCommandTest, SaysWhyAFileIsNoMessageFileAndImportsFolders) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  ASSERT_EQ(RunZarvo({"add", db, ZARVO_SAMPLES "/mail/01-plain.eml",
                      ZARVO_SAMPLES "/mail/05-attachments.eml",
                      ZARVO_SAMPLES "/mail/10-thread-reply.eml"})
                .exitStatus,
            0);
  std::string out = dir.File("out");
  ASSERT_EQ(RunZarvo({"export", db, "--to", out}).exitStatus, 0);
  std::string tree = dir.File("tree");
  std::filesystem::create_directories(tree + "/b/c");
  std::filesystem::copy_file(out + "/Lunch on Thursday.msg", tree + "/b/c/z.msg");
  std::filesystem::copy_file(out + "/Contract and figures.msg", tree + "/b/a.MSG");
  std::filesystem::copy_file(out + "/Re Lunch on Thursday.msg", tree + "/a.msg");
  // After everything under b/: names compare part by part, not as strings ('-' < '/').
  std::filesystem::copy_file(out + "/Contract and figures.msg", tree + "/b-c.msg");
  std::filesystem::copy_file(out + "/Lunch on Thursday.msg", tree + "/b/.msg");
  dir.Write("tree/b/notes.txt", "not a message file, and not named like one");
  std::filesystem::create_directories(dir.File("nothing/inside"));

  std::string eml = testhost::ReadWholeFile(ZARVO_SAMPLES "/mail/01-plain.eml");
  const char* internetMail =
      "an internet mail message (RFC 822), not an Outlook message file (use `zarvo add`)";
  struct Case {
    std::string path;
    const char* cause;
  };
  const Case cases[] = {
      {dir.File("missing.msg"), "no such file"},
      {dir.Write("empty.msg", ""), "an empty file"},
      {dir.Write("mail.msg", eml), internetMail},
      {dir.Write("crlf.msg", "Received: from x\r\n\tby y\r\nSubject: Hi\r\n\r\nBody\r\n"),
       internetMail},
      {dir.Write("box.msg", "From a@example.org Tue Dec  1 09:15:00 2026\n" + eml),
       "an mbox file of internet mail, not an Outlook message file (use `zarvo add --mbox`)"},
      {dir.File("nothing"), "a folder without message files (.msg)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    client::RunResult r = RunZarvo({"import", db, "--folder", "Drafts", c.path});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(Lines(r.err),
              (std::vector<std::string>{"zarvo: " + c.path + ": not imported: " + c.cause,
                                        "zarvo: 0 of 1 message files imported into Drafts; 1 "
                                        "not imported"}));
  }
  // Text that is no mail still goes to the importer, which speaks for itself.
  client::RunResult text = RunZarvo({"import", db, dir.Write("text.msg", "Dear: all\nhello\n")});
  EXPECT_EQ(text.exitStatus, 1);
  EXPECT_TRUE(Contains(text.err, "zarvo: Failed to open the MSG file")) << text.err;
  EXPECT_EQ(RunZarvo({"list", db, "--folder", "Drafts"}).out, "");

  client::RunResult folder =
      RunZarvo({"import", db, "--folder", "Sent", tree, dir.File("missing.msg")});
  EXPECT_EQ(folder.exitStatus, 1);
  EXPECT_EQ(Lines(folder.err),
            (std::vector<std::string>{
                "zarvo: " + dir.File("missing.msg") + ": not imported: no such file",
                "zarvo: 5 of 6 message files imported into Sent; 1 not imported"}));
  std::vector<std::string> subjects;
  for (const std::string& line : Lines(RunZarvo({"list", db, "--folder", "Sent"}).out))
    subjects.push_back(line.substr(line.rfind('\t') + 1));
  // tree/a.msg, tree/b/.msg, tree/b/a.MSG, tree/b/c/z.msg, tree/b-c.msg
  EXPECT_EQ(subjects, (std::vector<std::string>{"Re: Lunch on Thursday", "Lunch on Thursday",
                                                "Contract and figures", "Lunch on Thursday",
                                                "Contract and figures"}));
}

// Ctrl-C during an import stops after the file under way.
TEST(ImportCommandTest, AnInterruptedImportStopsBetweenFiles) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  ASSERT_EQ(RunZarvo({"add", db, ZARVO_SAMPLES "/mail/05-attachments.eml"}).exitStatus, 0);
  std::string out = dir.File("out");
  ASSERT_EQ(RunZarvo({"export", db, "--to", out}).exitStatus, 0);
  // Many files, and a missing one early on; the run waits in storing the file after it until
  // the signal comes, however fast it goes.
  std::vector<std::string> args = {"import", db, "--folder", "Sent", "--quiet"};
  for (int i = 0; i < 300; ++i)
    args.push_back(i == 5 ? dir.File("missing.msg") : out + "/Contract and figures.msg");
  bool sent = false;
  client::RunResult r = client::RunZarvoStoppedAt(
      "NotesCreateNote#6", SIGINT, args, &sent, [](const std::string& err) {
        EXPECT_TRUE(Contains(err, "missing.msg: not imported")) << err;
      });
  ASSERT_TRUE(sent);
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  std::vector<std::string> lines = Lines(r.err);
  lines.erase(std::remove(lines.begin(), lines.end(), "zarvo: stalled in NotesCreateNote"),
              lines.end());
  ASSERT_EQ(lines.size(), 4u) << r.err;
  size_t imported = Lines(RunZarvo({"list", db, "--folder", "Sent"}).out).size();
  EXPECT_LT(imported, 299u) << "the run ended before the signal came";
  EXPECT_EQ(imported, 6u) << "the file under way is the last one imported";
  EXPECT_EQ(lines[1], "zarvo: stopping after the one under way; interrupt again to stop at once");
  EXPECT_EQ(lines[2], "zarvo: " + std::to_string(imported) +
                          " of 300 message files imported into Sent; 1 not imported");
  EXPECT_EQ(lines[3], "zarvo: stopped after " + std::to_string(imported + 1) + " of 300 files");
}

}  // namespace

namespace {

// Messages whose strings are 8-bit text in a code page: their subjects come out as the words
// their writers meant, whatever code page each used.
TEST(ImportCommandTest, EightBitStringsAreReadInTheirCodePage) {
  struct Case {
    const char* file;
    const char* subject;
  };
  const Case cases[] = {
      {"ASCII_CP1251_LCID1049.msg",
       "Subject \xD0\xB0\xD0\xB2\xD1\x82\xD0\xBE\xD0\xBC\xD0\xB0"
       "\xD1\x82\xD0\xB8\xD1\x87\xD0\xB5\xD1\x81\xD0\xBA\xD0\xB8 "
       "Subject"},
      {"HTMLBodyBinary_CP1251.msg", "Subject \xC3\xB6\xC3\xA4\xC3\xBC Subject"},
      {"chinese-traditional.msg",
       "Alfresco MSG format testing ( MSG \xE6\xA0\xBC\xE5\xBC\x8F\xE6\xB8\xAC\xE8\xA9\xA6 )"},
      {"nonUnicodeCP932.msg",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E Non Unicode \xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88"
       "\xE3\x83\xAB"},
  };
  std::error_code error;
  if (!std::filesystem::is_directory(ZARVO_SHARED_DIR "/corpus/msg", error)) {
    GTEST_SKIP() << "the shared corpus folder is absent";
  }
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(ZARVO_SHARED_DIR "/corpus/msg")) {
      if (entry.path().filename() == c.file)
        path = entry.path().string();
    }
    ASSERT_FALSE(path.empty());
    path = CopyInto(dir, path, 0);
    ASSERT_EQ(RunZarvo({"import", db, "--folder", "Drafts", path}).exitStatus, 0);
    std::vector<std::string> listed = Lines(RunZarvo({"list", db, "--folder", "Drafts"}).out);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back().substr(listed.back().rfind('\t') + 1), c.subject);
  }
}

}  // namespace
