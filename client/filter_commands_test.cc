#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/run_zarvo.h"
#include "host/com_api.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Lines;
using client::RunZarvo;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ExportCommandTest, ExportsTheSelectionAndReportsTheCounts) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  client::RunResult added = RunZarvo({"add", db, ZARVO_SAMPLES "/mail/01-plain.eml",
                                      ZARVO_SAMPLES "/mail/05-attachments.eml",
                                      ZARVO_SAMPLES "/mail/10-thread-reply.eml"});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  std::string out = dir.File("out");

  client::RunResult exported = RunZarvo({"export", db, "--to", out});
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  for (const char* line :
       {"  Halvenby Dunmarrow Version 1.0 Started", "  Number of Messages Processed: 3",
        "  Number of Messages Exported: 3", "  Number of Skipped Messages Exported: 0"}) {
    EXPECT_TRUE(Contains(exported.err, line)) << line << "\n" << exported.err;
  }
  for (const char* name :
       {"Lunch on Thursday.msg", "Contract and figures.msg", "Re Lunch on Thursday.msg"}) {
    EXPECT_TRUE(std::filesystem::exists(out + "/" + name)) << name;
  }
  // The log keeps what was shown.
  EXPECT_TRUE(Contains(RunZarvo({"log", db}).out, "Number of Messages Exported: 3"));

  // Only the given IDs, into a folder that already holds their names.
  client::RunResult again = RunZarvo({"export", db, "--id", Lines(added.out)[0], "--to", out});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_TRUE(std::filesystem::exists(out + "/Lunch on Thursday_1.msg"));
  EXPECT_TRUE(Contains(again.err, "Number of Messages Processed: 1"));

  // An empty folder is an empty selection.
  client::RunResult empty = RunZarvo({"export", db, "--folder", "Drafts", "--to", out});
  EXPECT_EQ(empty.exitStatus, 0) << empty.err;
  EXPECT_TRUE(Contains(empty.err, "Number of Messages Processed: 0"));
}

TEST(ExportCommandTest, RefusesWhatItCannotDo) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  client::RunResult added = RunZarvo({"add", db, ZARVO_SAMPLES "/mail/01-plain.eml"});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  std::string inInbox = Lines(added.out)[0];
  std::string readOnly = dir.File("read-only");
  ::mkdir(readOnly.c_str(), 0500);
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    const char* message;
  };
  const Case cases[] = {
      {{"export", db, "--id", "12345", "--to", dir.File("o")}, 2, "no document with note ID"},
      {{"export", db, "--folder", "Nope", "--to", dir.File("o")}, 2, "no folder named"},
      {{"export", db}, 2, "usage:"},
      {{"export", dir.File("missing.db"), "--to", dir.File("o")}, 2, "no such database"},
      {{"export", db, "--folder", "Sent", "--id", inInbox, "--to", dir.File("o")},
       2,
       "is not in the folder \"Sent\""},
      // Names Windows does not allow, anywhere in the target path; nothing is made.
      {{"export", db, "--to", dir.File("a:b/out")}, 2, "\"a:b\" holds ':'"},
      {{"export", db, "--to", dir.File("what?")}, 2, "\"what?\" holds '?'"},
      {{"export", db, "--to", dir.File("x|y")}, 2, "holds '|'"},
      {{"export", db, "--to", dir.File("<in>")}, 2, "holds '<'"},
      {{"export", db, "--to", dir.File("say \"hi\"")}, 2, "holds '\"'"},
      {{"export", db, "--to", dir.File("star*")}, 2, "holds '*'"},
      {{"export", db, "--to", dir.File("tab\there")}, 2, "holds the control character 0x09"},
      {{"export", db, "--to", dir.File("back\\slash")}, 2, "holds '\\'"},
      {{"export", db, "--to", dir.File("nul")}, 2, "\"nul\" is a device name on Windows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    client::RunResult r = RunZarvo(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    auto to = std::find(c.args.begin(), c.args.end(), "--to");
    if (to != c.args.end()) {
      EXPECT_FALSE(std::filesystem::exists(*(to + 1))) << "a refused export made its folder";
    }
  }
  if (::geteuid() != 0) {  // root writes anywhere
    client::RunResult r = RunZarvo({"export", db, "--to", readOnly});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "cannot write message files")) << r.err;
  }
}

// The message ID kept in a message file, or "" when the file does not open as one.
std::string MessageIdIn(const std::string& posixPath) {
  IStorage* storage = nullptr;
  std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(posixPath));
  if (StgOpenStorage(dos.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                     &storage) != S_OK) {
    return "";
  }
  IStream* stream = nullptr;
  std::u16string text;
  if (storage->OpenStream(u"__substg1.0_1035001F", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                          &stream) == S_OK) {
    char16_t buffer[256];
    ULONG read = 0;
    while (stream->Read(buffer, sizeof(buffer), &read) == S_OK && read > 0)
      text.append(buffer, read / sizeof(char16_t));
    stream->Release();
  }
  storage->Release();
  return utf::Utf16ToUtf8(text);
}

// Two exports with the same subjects into one folder at once, as two users of one share
// would run them: a name one run takes is never replaced by the other, so every file holds
// the note its run logged for it, and every note is either exported or reported failed.
TEST(ExportCommandTest, TwoExportsIntoOneFolderAtOnceNeverReplaceEachOthersFiles) {
  constexpr int Notes = 1000;
  constexpr int Subjects = 50;  // 20 notes a subject in each run, so numbered names race too
  testhost::TempDir dir;
  std::string out = dir.File("out");
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  const std::string runs[] = {"a", "b"};
  std::map<std::string, std::vector<std::string>> ids;  // the run's note IDs, in message order
  for (const std::string& run : runs) {
    std::string mbox;
    for (int i = 0; i < Notes; ++i) {
      mbox +=
          "From sender@example.org Tue Dec  1 09:15:00 2026\n"
          "From: sender@example.org\nTo: x@example.org\n"
          "Subject: Weekly report " +
          std::to_string(i % Subjects) +
          "\n"
          "Message-ID: <" +
          run + "-" + std::to_string(i) +
          "@example.org>\n\n"
          "Note " +
          std::to_string(i) + " of run " + run + ".\n\n";
    }
    std::string db = dir.File(run + ".db");
    ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
    client::RunResult added = RunZarvo({"add", db, "--mbox", dir.Write(run + ".mbox", mbox)});
    ASSERT_EQ(added.exitStatus, 0) << added.err;
    ids[run] = Lines(added.out);
    ASSERT_EQ(ids[run].size(), static_cast<size_t>(Notes));
  }

  client::RunResult results[2];
  {
    std::thread first([&]() { results[0] = RunZarvo({"export", dir.File("a.db"), "--to", out}); });
    std::thread second([&]() { results[1] = RunZarvo({"export", dir.File("b.db"), "--to", out}); });
    first.join();
    second.join();
  }

  const std::string exportedLabel = "Exported Message NoteID:";
  const std::string failedLabel = "Failed to create MSG file -- NoteID: ";
  const std::string dosOut = kernel32::DosPath(out) + "\\";
  std::set<std::string> files;
  int failed = 0;
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE("run " + runs[r]);
    std::map<std::string, std::string> pathOf;  // note ID to the name its line shows
    std::set<std::string> failedIds;
    for (const std::string& line : Lines(results[r].err)) {
      size_t at = line.find(exportedLabel);
      if (at != std::string::npos) {
        std::string rest = line.substr(at + exportedLabel.size());
        size_t label = rest.find(" -- Subject: ");
        ASSERT_NE(label, std::string::npos) << line;
        std::string shown = rest.substr(label + 13);
        ASSERT_EQ(shown.compare(0, dosOut.size(), dosOut), 0) << line;
        pathOf[rest.substr(0, label)] = shown.substr(dosOut.size());
      }
      at = line.find(failedLabel);
      if (at != std::string::npos) {
        std::string id = line.substr(at + failedLabel.size());
        failedIds.insert(id.substr(0, id.find(' ')));
      }
    }
    // A name the other run took between the probe and the creation fails that note, and the
    // run says so.
    if (failedIds.empty()) {
      EXPECT_EQ(results[r].exitStatus, 0) << results[r].err;
    } else {
      EXPECT_EQ(results[r].exitStatus, 1);
      EXPECT_TRUE(Contains(results[r].err, "failed " + std::to_string(failedIds.size()) + ";"));
      EXPECT_TRUE(Contains(results[r].err, "by another program")) << results[r].err;
    }
    EXPECT_TRUE(Contains(results[r].err, "Number of Messages Processed: " + std::to_string(Notes)));
    for (int i = 0; i < Notes; ++i) {
      const std::string& id = ids[runs[r]][i];
      ASSERT_EQ(pathOf.count(id), 1u) << "note " << id << " has no line";
      if (failedIds.count(id) != 0) {
        ++failed;
        continue;
      }
      EXPECT_TRUE(files.insert(pathOf[id]).second) << pathOf[id] << " exported twice";
      EXPECT_EQ(MessageIdIn(out + "/" + pathOf[id]),
                "<" + runs[r] + "-" + std::to_string(i) + "@example.org>")
          << pathOf[id] << " does not hold note " << i << " of run " << runs[r];
    }
  }
  // The folder holds the exported notes' files and nothing else: no file of a failed note,
  // no unfinished commit.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, files);
  EXPECT_EQ(files.size() + failed, 2u * Notes);
  std::printf("two exports of %d notes at once: %zu exported, %d failed to create\n", Notes,
              files.size(), failed);
}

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

// A file that holds no whole message is not imported: the command fails, says so in its own
// words, and nothing of the compound-file library reaches the terminal.
TEST(ImportCommandTest, FilesHoldingNoWholeMessageAreRefusedQuietly) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  std::string empty = dir.File("interrupted.msg");
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateDocfile(utf::Utf8ToUtf16(kernel32::DosPath(empty)).c_str(),
                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
            S_OK);
  storage->Release();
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
                "zarvo: 3 of 4 message files imported into Sent; 1 not imported"}));
  std::vector<std::string> subjects;
  for (const std::string& line : Lines(RunZarvo({"list", db, "--folder", "Sent"}).out))
    subjects.push_back(line.substr(line.rfind('\t') + 1));
  // tree/a.msg, tree/b/a.MSG, tree/b/c/z.msg
  EXPECT_EQ(subjects, (std::vector<std::string>{"Re: Lunch on Thursday", "Contract and figures",
                                                "Lunch on Thursday"}));
}

// Ctrl-C during an import stops after the file under way.
TEST(ImportCommandTest, AnInterruptedImportStopsBetweenFiles) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  ASSERT_EQ(RunZarvo({"add", db, ZARVO_SAMPLES "/mail/05-attachments.eml"}).exitStatus, 0);
  std::string out = dir.File("out");
  ASSERT_EQ(RunZarvo({"export", db, "--to", out}).exitStatus, 0);
  // Many files, and a missing one early on, whose line tells when to interrupt.
  std::vector<std::string> args = {"import", db, "--folder", "Sent", "--quiet"};
  for (int i = 0; i < 300; ++i)
    args.push_back(i == 5 ? dir.File("missing.msg") : out + "/Contract and figures.msg");
  bool sent = false;
  client::RunResult r = RunZarvo(args, [&](int pid, const std::string& err) {
    if (!sent && Contains(err, "missing.msg: not imported")) {
      ::kill(pid, SIGINT);
      sent = true;
    }
  });
  ASSERT_TRUE(sent);
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  size_t imported = Lines(RunZarvo({"list", db, "--folder", "Sent"}).out).size();
  EXPECT_LT(imported, 299u) << "the run ended before the signal came";
  EXPECT_EQ(lines[1], "zarvo: " + std::to_string(imported) +
                          " of 300 message files imported into Sent; 1 not imported");
  EXPECT_EQ(lines[2], "zarvo: stopped after " + std::to_string(imported + 1) + " of 300 files");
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
    ASSERT_EQ(RunZarvo({"import", db, "--folder", "Drafts", path}).exitStatus, 0);
    std::vector<std::string> listed = Lines(RunZarvo({"list", db, "--folder", "Drafts"}).out);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back().substr(listed.back().rfind('\t') + 1), c.subject);
  }
}

}  // namespace
