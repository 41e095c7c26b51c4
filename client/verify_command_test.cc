// Tests of `zarvo verify` through the client as a whole: real exports verify, a byte changed
// inside an attachment's data and a deleted message file are found, and the --tree and
// --folder forms look for each folder's files where export wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <glib.h>

#include "client/folder_tree.h"
#include "client/run_zarvo.h"
#include "platform/common/gobject_ptr.h"
#include "platform/converter/tnef/tnef_test_writer.h"
#include "platform/mapi32/msg_format.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/message_files.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Lines;
using client::RunResult;
using client::RunZarvo;

std::string Sample(const char* name) {
  return std::string(ZARVO_SAMPLES) + "/mail/" + name;
}

// The note ID of each file an export wrote, from its "Exported Message" log lines: the file's
// name after the last backslash of its DOS path.
std::map<int, std::string> ExportedFiles(const std::string& err) {
  std::map<int, std::string> files;
  const std::string mark = "Exported Message NoteID:";
  for (const std::string& line : Lines(err)) {
    size_t at = line.find(mark);
    size_t slash = line.rfind('\\');
    if (at != std::string::npos && slash != std::string::npos)
      files[std::stoi(line.substr(at + mark.size()))] = line.substr(slash + 1);
  }
  return files;
}

int NoteIdOf(const RunResult& run) {
  std::vector<std::string> lines = Lines(run.out);
  return lines.size() == 1 ? std::stoi(lines[0]) : 0;
}

// A small mailbox of what a move must carry: attachments, non-ASCII text in several charsets,
// inline images, a forwarded message, an invitation, a memo written in the client with an
// attachment and a Bcc, and a calendar entry, which the exporter passes over. Exported, every
// mail document verifies. One byte changed inside the memo's attachment data is found in that
// note, a deleted file is said missing and a file that is no message file differs, each with
// exit status 1.
TEST(VerifyCommandTest, AnExportVerifiesAndAChangedAttachmentByteAndADeletedFileAreFound) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  RunResult added = RunZarvo({"add", db, Sample("05-attachments.eml"), Sample("08-cyrillic.eml"),
                              Sample("09-japanese.eml"), Sample("19-big5.eml"),
                              Sample("24-two-inline-images.eml"), Sample("06-forwarded.eml"),
                              Sample("25-invitation.eml")});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  ASSERT_EQ(Lines(added.out).size(), 7u);
  int cyrillic = std::stoi(Lines(added.out)[1]);
  int japanese = std::stoi(Lines(added.out)[2]);
  // The attachment's data: a line that occurs once in the message file, then filler.
  const std::string marker = "zarvo-verify-marker: the bytes of this attachment, once.";
  std::string payload = marker + "\n" + std::string(6000, 'p');
  int memo = NoteIdOf(
      RunZarvo({"memo", db, "--folder", "Sent", "--subject", "Payload für Grace", "--from",
                "Ada Lovelace <ada@example.org>", "--to", "Charles Babbage <charles@example.org>",
                "--cc", "grace@example.org", "--bcc", "alan@example.org", "--body",
                dir.Write("body.txt", "Dear team,\n\nthe *payload* is attached.\n"), "--attach",
                dir.Write("payload.bin", payload)}));
  ASSERT_NE(memo, 0);
  ASSERT_EQ(RunZarvo({"memo", db, "--subject", "Planning", "--from", "ada@example.org", "--to",
                      "bob@example.org", "--form", "Calendar"})
                .exitStatus,
            0);
  std::string out = dir.File("out");
  RunResult exported = RunZarvo({"export", db, "--to", out});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  std::map<int, std::string> files = ExportedFiles(exported.err);
  ASSERT_EQ(files.size(), 8u) << exported.err;

  RunResult verified = RunZarvo({"verify", db, out});
  EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.out, "verified 8, differ 0, missing 0\n") << verified.err;

  // One byte flipped inside the attachment's data, the file otherwise as it was.
  std::string memoFile = out + "/" + files[memo];
  std::string bytes = testhost::ReadWholeFile(memoFile);
  size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(marker, at + 1), std::string::npos);
  bytes[at + 20] ^= 0x01;
  FILE* file = std::fopen(memoFile.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  RunResult changed = RunZarvo({"verify", db, out});
  EXPECT_EQ(changed.exitStatus, 1);
  EXPECT_EQ(changed.out, "note " + std::to_string(memo) + ": attachment payload.bin differs in " +
                             memoFile + "\nverified 7, differ 1, missing 0\n")
      << changed.err;

  std::filesystem::remove(out + "/" + files[cyrillic]);
  RunResult deleted = RunZarvo({"verify", db, out});
  EXPECT_EQ(deleted.exitStatus, 1);
  EXPECT_TRUE(Contains(deleted.out, "note " + std::to_string(cyrillic) + ": " + out + "/" +
                                        files[cyrillic] + " is missing\n"))
      << deleted.out;
  EXPECT_TRUE(Contains(deleted.out, "verified 6, differ 1, missing 1\n")) << deleted.out;

  // A file that is no message file any more differs as a whole.
  std::string japaneseFile = out + "/" + files[japanese];
  file = std::fopen(japaneseFile.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("no compound file", file);
  std::fclose(file);
  RunResult damaged = RunZarvo({"verify", db, out});
  EXPECT_EQ(damaged.exitStatus, 1);
  EXPECT_TRUE(Contains(damaged.out, "note " + std::to_string(japanese) + ": " + japaneseFile +
                                        " cannot be read as a message file\n"))
      << damaged.out;
  EXPECT_TRUE(Contains(damaged.out, "verified 5, differ 2, missing 1\n")) << damaged.out;
}

// The compressed RTF of the message file at `path` as its stream holds it ("" without one),
// and the RTF the platform's reader unpacks from it (the content of its text/rtf part).
std::pair<std::string, std::string> RtfOf(const std::string& path) {
  ole32::StorageNode root;
  mapi32::Message message;
  if (ole32::ReadCompoundFile(path, &root) != S_OK || mapi32::ReadMessage(root, &message) != S_OK)
    return {};
  auto stored = message.props.find(0x1009);
  std::string compressed = stored != message.props.end() ? stored->second.data.str() : "";
  std::string mime = testhost::MimeOfMessageFile(path);
  size_t type = mime.find("Content-Type: text/rtf");
  size_t start = type == std::string::npos ? type : mime.find("\r\n\r\n", type);
  size_t end = start == std::string::npos ? start : mime.find("\r\n--", start + 4);
  std::string rtf = end == std::string::npos ? "" : mime.substr(start + 4, end - start - 4);
  return {compressed, rtf};
}

// A message file whose only formatted body is RTF, as Outlook keeps RTF mail: imported, its
// document carries the RTF beside the plain text; exported, the message file holds that RTF
// compressed again, and verify finds nothing lost.
TEST(VerifyCommandTest, AnRtfBodyComesBackThroughImportAndExport) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
      "\\f0\\fs20 Dear team,\\par\r\n{\\b the figures} are in.\\par\r\n}";
  testhost::TempDir dir;
  std::string original = dir.File("letter.msg");
  ASSERT_TRUE(testhost::WriteMessageFile(
      "From: Ada Lovelace <ada@example.org>\r\nTo: bob@example.org\r\nSubject: RTF letter\r\n"
      "Date: Tue, 04 Mar 2025 10:00:00 +0000\r\nMessage-ID: <rtf-1@example.org>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDear team,\r\n"
      "the figures are in.\r\n--a\r\nContent-Type: text/rtf\r\n\r\n" +
          rtf + "\r\n--a--\r\n",
      original));
  std::pair<std::string, std::string> before = RtfOf(original);
  ASSERT_EQ(before.first.substr(8, 4), "LZFu");
  ASSERT_EQ(before.second, rtf);

  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  RunResult imported = RunZarvo({"import", db, original});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  std::string out = dir.File("out");
  RunResult exported = RunZarvo({"export", db, "--to", out});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  std::map<int, std::string> files = ExportedFiles(exported.err);
  ASSERT_EQ(files.size(), 1u) << exported.err;
  std::pair<std::string, std::string> after = RtfOf(out + "/" + files.begin()->second);
  EXPECT_EQ(after.first.substr(8, 4), "LZFu");
  EXPECT_EQ(after.second, rtf);

  RunResult verified = RunZarvo({"verify", db, out});
  EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.out, "verified 1, differ 0, missing 0\n") << verified.err;
}

// Real mail, every readable file of the corpus (a fifth of it keeps its formatted body only as
// RTF), imported and exported again, verifies.
TEST(VerifyCommandTest, TheCorpusVerifiesAfterImportAndExport) {
  std::vector<std::string> files;
  std::error_code error;
  std::filesystem::path root = ZARVO_SHARED_DIR "/corpus/msg";
  if (!std::filesystem::is_directory(root, error))
    GTEST_SKIP() << "the shared corpus folder is absent";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".msg" && name.rfind("clusterfuzz", 0) != 0 &&
        name != "unknown_properties.msg") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  // Copies: the importer opens a message file shared with no one, which would fail other tests
  // reading the corpus file at the same time.
  std::vector<std::string> args = {"import", db};
  for (size_t i = 0; i < files.size(); ++i) {
    args.push_back(
        dir.Write(std::to_string(i) + "-" + std::filesystem::path(files[i]).filename().string(),
                  testhost::ReadWholeFile(files[i])));
  }
  RunResult imported = RunZarvo(args);
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  std::string out = dir.File("out");
  RunResult exported = RunZarvo({"export", db, "--to", out});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  RunResult verified = RunZarvo({"verify", db, out});
  EXPECT_EQ(verified.exitStatus, 0);
  EXPECT_EQ(verified.out, "verified " + std::to_string(files.size()) + ", differ 0, missing 0\n");
}

// Mail as Outlook sends it through Exchange: its attachments, and a message attached to it,
// inside a winmail.dat (whose long Unicode body libytnef cannot read). The exporter unpacks it into
// the message file's own attachments; verify reads the document's winmail.dat by itself and finds
// them there. One byte changed in one of them is named, as in any other attachment.
TEST(VerifyCommandTest, AWinmailDatIsComparedByWhatItHolds) {
  using namespace tneftest;
  const std::string marker = "zarvo-verify-marker: inside the winmail.dat, once.";
  std::string payload = marker + "\n" + std::string(5000, 'q');
  std::string inner =
      TnefWriter()
          .Message(AttMapiProps,
                   PropWriter().Unicode(0x0037, "Minutes").Unicode(0x1000, "Inner text").Done())
          .Done();
  std::string tnef =
      TnefWriter()
          .Message(AttSubject, std::string("Figures attached\0", 17))
          .Message(AttMapiProps, PropWriter().Unicode(0x1000, std::string(200, 'b')).Done())
          .Attachment("payload.bin", payload, PropWriter().Unicode(0x3707, "payload.bin"))
          .Attachment("NOTES~1.TXT", "the notes\r\n",
                      PropWriter().Unicode(0x3707, "meeting notes.txt"))
          .Attachment("Minutes.msg", "",
                      PropWriter()
                          .Long(0x3705, ATTACH_EMBEDDED_MSG)
                          .Unicode(0x3707, "Minutes.msg")
                          .Binary(0x3701, IidMessage() + inner, PT_OBJECT))
          .Done();
  glib::GCharPtr encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(tnef.data()), tnef.size()));
  std::string base64 = encoded.get(), lines;
  for (size_t at = 0; at < base64.size(); at += 76)
    lines += base64.substr(at, 76) + "\n";
  testhost::TempDir dir;
  std::string eml = dir.Write(
      "tnef.eml",
      "From: Ada Lovelace <ada@example.org>\nTo: bob@example.org\nSubject: Figures attached\n"
      "Date: Tue, 04 Mar 2025 10:00:00 +0000\nMessage-ID: <tnef-1@example.org>\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: text/plain; charset=utf-8\n\nThe figures, as Outlook sent them.\n"
      "--b\nContent-Type: application/ms-tnef; name=winmail.dat\n"
      "Content-Disposition: attachment; filename=winmail.dat\n"
      "Content-Transfer-Encoding: base64\n\n" +
          lines + "--b--\n");
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  RunResult added = RunZarvo({"add", db, eml});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  int note = NoteIdOf(added);
  std::string out = dir.File("out");
  RunResult exported = RunZarvo({"export", db, "--to", out});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  std::map<int, std::string> files = ExportedFiles(exported.err);
  ASSERT_EQ(files.size(), 1u) << exported.err;

  RunResult verified = RunZarvo({"verify", db, out});
  EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.out, "verified 1, differ 0, missing 0\n") << verified.err;

  std::string msgFile = out + "/" + files[note];
  std::string bytes = testhost::ReadWholeFile(msgFile);
  size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(marker, at + 1), std::string::npos);
  bytes[at + 20] ^= 0x01;
  FILE* file = std::fopen(msgFile.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  RunResult changed = RunZarvo({"verify", db, out});
  EXPECT_EQ(changed.exitStatus, 1);
  EXPECT_EQ(changed.out, "note " + std::to_string(note) + ": attachment payload.bin differs in " +
                             msgFile + "\nverified 0, differ 1, missing 0\n")
      << changed.err;
}

// A tree exported folder by folder into the directories folder_tree gives them (as export
// --tree writes them), the document in no folder into the root: --tree finds every folder's
// files in its own directory, --folder F only F's in the directory given, and a document is
// looked for only among the files exported into the directory it is verified against.
TEST(VerifyCommandTest, TreeAndFolderFormsLookForEachFoldersFilesInItsDirectory) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  ASSERT_EQ(RunZarvo({"add", db, Sample("01-plain.eml"), Sample("05-attachments.eml")}).exitStatus,
            0);
  ASSERT_NE(NoteIdOf(RunZarvo({"memo", db, "--folder", "Sent", "--subject", "Sent one", "--from",
                               "ada@example.org", "--to", "bob@example.org"})),
            0);
  int unfiled = NoteIdOf(RunZarvo({"memo", db, "--folder", "", "--subject", "In no folder",
                                   "--from", "ada@example.org", "--to", "bob@example.org"}));
  ASSERT_NE(unfiled, 0);
  // A nested folder, holding the Inbox's messages once more as imported message files.
  std::string staging = dir.File("staging");
  ASSERT_EQ(RunZarvo({"export", db, "--folder", "Inbox", "--to", staging}).exitStatus, 0);
  RunResult imported =
      RunZarvo({"import", db, "--folder", "Projects\\2024", "--create-folder", staging});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;

  std::vector<nnotes::FolderInfo> folders;
  for (const std::string& line : Lines(RunZarvo({"folders", db}).out)) {
    size_t tab = line.find('\t');
    size_t last = line.rfind('\t');
    folders.push_back({static_cast<NOTEID>(std::stoi(line.substr(0, tab))),
                       line.substr(tab + 1, last - tab - 1), std::stoul(line.substr(last + 1))});
  }
  std::string tree = dir.File("tree");
  std::string projects;
  for (const client::FolderDirectory& folder : client::FolderDirectories(folders)) {
    std::string target = tree + "/" + folder.relative;
    RunResult run = RunZarvo({"export", db, "--folder", folder.name, "--to", target});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    if (folder.name == "Projects\\2024")
      projects = target;
  }
  ASSERT_EQ(projects, tree + "/Projects/2024");
  ASSERT_EQ(RunZarvo({"export", db, "--id", std::to_string(unfiled), "--to", tree}).exitStatus, 0);

  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string out;
  } cases[] = {
      {{"--tree", tree}, 0, "verified 6, differ 0, missing 0\n"},
      {{"--folder", "Sent", tree + "/Sent"}, 0, "verified 1, differ 0, missing 0\n"},
      {{"--folder", "Projects\\2024", projects}, 0, "verified 2, differ 0, missing 0\n"},
      // The Inbox's files are in tree/Inbox, none in the root.
      {{"--folder", "Inbox", tree}, 1, "no message file was exported into " + tree + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"verify", db};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = RunZarvo(args);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.args[1] << "\n" << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, c.out)) << c.args[1] << "\n" << run.out;
  }
  EXPECT_TRUE(Contains(RunZarvo({"verify", db, tree, "--folder", "Inbox"}).out,
                       "verified 0, differ 0, missing 2\n"));

  std::string gone = *client::Names(projects).begin();
  std::filesystem::remove(projects + "/" + gone);
  RunResult missing = RunZarvo({"verify", db, tree, "--tree"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_TRUE(Contains(missing.out, ": " + projects + "/" + gone + " is missing\n")) << missing.out;
  EXPECT_TRUE(Contains(missing.out, "verified 5, differ 0, missing 1\n")) << missing.out;
}

TEST(VerifyCommandTest, UsageErrorsAreSaidWithExitStatusTwo) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"verify", db}, "usage: zarvo verify DB DIR [--tree] [--folder F]"},
      {{"verify", db, dir.Path(), "extra"}, "usage: zarvo verify"},
      {{"verify", db, dir.Path(), "--tree", "--folder", "Inbox"}, "give one of them"},
      {{"verify", db, dir.Path(), "--fast"}, "--fast"},
      {{"verify", db, dir.File("nowhere")}, "nowhere: no such folder"},
      {{"verify", db, dir.Path(), "--folder", "Archive"}, "no folder named \"Archive\""},
      {{"verify", dir.File("none.db"), dir.Path()}, "none.db"},
  };
  for (const Case& c : cases) {
    RunResult run = RunZarvo(c.args);
    EXPECT_EQ(run.exitStatus, 2) << c.said << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, c.said)) << run.err;
    EXPECT_EQ(run.out, "") << c.said;
  }
}

}  // namespace
