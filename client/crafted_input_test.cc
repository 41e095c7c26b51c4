// Crafted message files and mail through the client: each is imported, exported or refused
// with the filter's own message, within 2 s per MB of input and three times its size in
// memory over what zarvo takes for a small message (and a fixed 64 MB), never a crash. The inputs
// are made here; the largest are scaled down so that the tests stay quick, and still show the
// bound. Crafted header lines change neither what a stored document is nor the subject it is
// shown and exported under.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/run_zarvo.h"
#include "platform/common/utf.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/crowded_mail.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Lines;
using client::RunResult;
using client::RunZarvo;
using ole32::StorageNode;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;  // time and memory of an instrumented build say nothing
#else
constexpr bool Sanitized = false;
#endif

constexpr uint32_t PtLong = 0x0003, PtUnicode = 0x001F, PtBinary = 0x0102, PtObject = 0x000D;

std::string U32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string Utf16(const std::string& text) {
  std::u16string wide = utf::Utf8ToUtf16(text);
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

std::u16string Name(const char* format, uint32_t value) {
  char name[40];
  std::snprintf(name, sizeof(name), format, value);
  return utf::Utf8ToUtf16(name);
}

// Adds an element without looking for one of the same name, which AddStream and AddStorage
// do: crafted files have tens of thousands.
std::shared_ptr<StorageNode> Add(StorageNode* parent, std::u16string name, bool isStream) {
  auto child = std::make_shared<StorageNode>();
  child->name = std::move(name);
  child->isStream = isStream;
  parent->children.push_back(child);
  return child;
}

void AddStream(StorageNode* parent, std::u16string name, std::string data) {
  Add(parent, std::move(name), true)->data = std::move(data);
}

// An object of a message file: its property stream's entries and their value streams. A
// value's stated size is its real size unless `statedSize` says otherwise.
class Properties {
 public:
  void Long(uint32_t tag, uint32_t value) { entries_ += U32(tag) + U32(6) + U32(value) + U32(0); }
  void Value(StorageNode* object, uint32_t tag, const std::string& data, int64_t statedSize = -1) {
    uint32_t size = statedSize >= 0 ? static_cast<uint32_t>(statedSize)
                                    : static_cast<uint32_t>(data.size()) +
                                          ((tag & 0xFFFF) == PtUnicode ? 2u : 0u);
    entries_ += U32(tag) + U32(6) + U32(size) + U32(0);
    AddStream(object, Name("__substg1.0_%08X", tag), data);
  }
  void Text(StorageNode* object, uint32_t tag, const std::string& text) {
    Value(object, tag, Utf16(text));
  }
  // Writes the property stream with a header of `header` bytes (counts at 16 and 20).
  void Write(StorageNode* object, size_t header, uint32_t recipients, uint32_t attachments) {
    std::string head(header, '\0');
    if (header >= 24)
      head.replace(8, 16, U32(recipients) + U32(attachments) + U32(recipients) + U32(attachments));
    AddStream(object, u"__properties_version1.0", head + entries_);
  }

 private:
  std::string entries_;
};

struct Shape {
  uint32_t recipients = 1;
  uint32_t attachments = 0;
  uint32_t otherStreams = 0;    // streams of no meaning beside the message's own
  uint32_t embeddedDepth = 0;   // attached messages, each inside the one before
  uint32_t bodySize = 0;        // bytes of plain text body
  std::string rtf;              // PR_RTF_COMPRESSED, when not empty
  int64_t statedBodySize = -1;  // the body's stated size, when it lies
  // A change to the bytes of the file written, given the offset of the body stream's
  // directory entry (files of 512-byte sectors).
  std::function<void(std::string* file, size_t bodyEntry)> damage;
};

uint32_t Get32(const std::string& file, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(file[at + static_cast<size_t>(i)]);
  return value;
}

void Put32(std::string* file, size_t at, uint32_t value) {
  file->replace(at, 4, U32(value));
}

size_t SectorOffset(uint32_t sector) {
  return 512 * (size_t{sector} + 1);
}

// Where the allocation table's entry for `sector` lies (tables listed in the header).
size_t FatEntry(const std::string& file, uint32_t sector) {
  return SectorOffset(Get32(file, 76 + 4 * (sector / 128))) + 4 * (sector % 128);
}

// The offset of the directory entry named `name`, found along the directory's chain.
size_t EntryNamed(const std::string& file, const std::u16string& name) {
  std::string wanted = Utf16(utf::Utf16ToUtf8(name));
  for (uint32_t sector = Get32(file, 48); sector != 0xFFFFFFFE;
       sector = Get32(file, FatEntry(file, sector))) {
    for (size_t at = SectorOffset(sector); at < SectorOffset(sector) + 512; at += 128) {
      if (file.compare(at, wanted.size(), wanted) == 0 && file[at + wanted.size()] == '\0')
        return at;
    }
  }
  ADD_FAILURE() << "no entry " << utf::Utf16ToUtf8(name);
  return 0;
}

void FillMessage(const Shape& shape, StorageNode* message, uint32_t depth, bool topLevel) {
  Properties props;
  props.Text(message, 0x001A0000 | PtUnicode, "IPM.Note");
  props.Text(message, 0x00370000 | PtUnicode, "Crafted " + std::to_string(depth));
  props.Value(message, 0x10000000 | PtUnicode, Utf16(std::string(shape.bodySize, 'b')),
              shape.statedBodySize);
  if (!shape.rtf.empty())
    props.Value(message, 0x10090000 | PtBinary, shape.rtf);
  uint32_t recipients = topLevel ? shape.recipients : 1;
  for (uint32_t i = 0; i < recipients; ++i) {
    auto recipient = Add(message, Name("__recip_version1.0_#%08X", i), false);
    Properties r;
    r.Long(0x0C150000 | PtLong, 1);
    r.Text(recipient.get(), 0x30010000 | PtUnicode, "R" + std::to_string(i));
    r.Text(recipient.get(), 0x30020000 | PtUnicode, "SMTP");
    r.Text(recipient.get(), 0x30030000 | PtUnicode, "r" + std::to_string(i) + "@example.org");
    r.Write(recipient.get(), 8, 0, 0);
  }
  uint32_t attachments = topLevel ? shape.attachments : 0;
  for (uint32_t i = 0; i < attachments; ++i) {
    auto attachment = Add(message, Name("__attach_version1.0_#%08X", i), false);
    Properties a;
    a.Long(0x37050000 | PtLong, 1);
    a.Text(attachment.get(), 0x37070000 | PtUnicode, "a" + std::to_string(i) + ".txt");
    a.Value(attachment.get(), 0x37010000 | PtBinary, "data " + std::to_string(i));
    a.Write(attachment.get(), 8, 0, 0);
  }
  if (depth < shape.embeddedDepth) {
    auto attachment = Add(message, Name("__attach_version1.0_#%08X", attachments), false);
    Properties a;
    a.Long(0x37050000 | PtLong, 5);
    auto inner = Add(attachment.get(), u"__substg1.0_3701000D", false);
    FillMessage(shape, inner.get(), depth + 1, false);
    a.Long(0x37010000 | PtObject, 0xFFFFFFFF);
    a.Write(attachment.get(), 8, 0, 0);
    ++attachments;
  }
  for (uint32_t i = 0; topLevel && i < shape.otherStreams; ++i)
    AddStream(message, Name("x%08X", i), "x");
  props.Write(message, topLevel ? 32 : 24, recipients, attachments);
}

// Writes `name` in `dir` with `write` in a child process, and returns its path. The memory
// the writing takes stays out of this process: zarvo, forked from it, would count it in its
// own peak.
std::string WrittenApart(const testhost::TempDir& dir, const std::string& name,
                         const std::function<bool(const std::string& path)>& write) {
  std::string path = dir.File(name);
  pid_t pid = fork();
  if (pid == 0)
    _exit(write(path) ? 0 : 1);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
  return path;
}

std::string CraftedMessageFile(const testhost::TempDir& dir, const std::string& name,
                               const Shape& shape) {
  return WrittenApart(dir, name, [&](const std::string& path) {
    StorageNode root;
    FillMessage(shape, &root, 0, true);
    std::string file;
    if (ole32::CompoundFileBytes(root, &file) != S_OK)
      return false;
    if (shape.damage)
      shape.damage(&file, EntryNamed(file, u"__substg1.0_1000001F"));
    std::ofstream out(path, std::ios::binary);
    out << file;
    return out.good();
  });
}

// What a run may take beyond its share of the message's size: libraries' tables and buffers
// of fixed size.
constexpr long FixedKb = 64 << 10;

// The bytes of the files in `folder`.
size_t FolderBytes(const std::string& folder) {
  size_t bytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    bytes += entry.is_regular_file() ? static_cast<size_t>(entry.file_size()) : 0;
  return bytes;
}

// Runs zarvo and checks its time against the size of the message, and its peak memory over
// `baseKb` (a run on a small input) against three times that size and FixedKb. The message's
// size is the larger of `inputSize` and what the run wrote into `written` (a folder; none when
// empty).
RunResult RunBounded(const std::vector<std::string>& args, size_t inputSize, long baseKb,
                     const std::string& written = "") {
  // zarvo's peak counts what this process held when it forked: give back what is free.
  malloc_trim(0);
  RunResult run = RunZarvo(args);
  if (!written.empty())
    inputSize = std::max(inputSize, FolderBytes(written));
  double megabytes = static_cast<double>(inputSize) / (1 << 20);
  std::printf(
      "  %.2f MB: %.2f s (%.2f s of processor), peak %ld KiB over a small input's %ld KiB\n",
      megabytes, run.seconds, run.cpuSeconds, run.peakKb - baseKb, baseKb);
  if (!Sanitized) {
    // Processor time, so that other work on a shared machine does not count against the run.
    EXPECT_LT(run.cpuSeconds, 0.5 + 2 * megabytes) << "time";
    EXPECT_LT(run.peakKb - baseKb, static_cast<long>(3 * inputSize / 1024) + FixedKb) << "memory";
  }
  return run;
}

// The filter's message on the first line of standard error, or success.
void ExpectOutcome(const RunResult& run, const char* refusal) {
  if (refusal == nullptr) {
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return;
  }
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
}

class CraftedInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string small = CraftedMessageFile(dir_, "small.msg", Shape());
    malloc_trim(0);
    RunResult run = RunZarvo({"import", NewDatabase(), small});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    baseKb_ = run.peakKb;
  }

  // An empty mail database of its own for each run: what a database already holds is no
  // part of a run's memory.
  std::string NewDatabase() {
    std::string db = dir_.File("mail" + std::to_string(++databases_) + ".db");
    EXPECT_EQ(RunZarvo({"new", db}).exitStatus, 0);
    return db;
  }

  testhost::TempDir dir_;
  int databases_ = 0;
  long baseKb_ = 0;
};

constexpr char FailedOpen[] = "zarvo: Failed to open the MSG file\n";
constexpr char FailedOnIMessage[] = "Failed to open the MSG file on IMessage";

// Scaled down from full size: a storage of any number of elements is read in time and memory
// in proportion to them (the 30,000 here in 0.14 s; they took 4.5 s when the reader's time
// grew with their square).
TEST_F(CraftedInputTest, CraftedMessageFilesImportOrAreRefusedInBoundedTimeAndMemory) {
  std::string rtf4g = U32(12) + U32(0xFFFFFFF0) + U32(0x75465A4C) + U32(0);
  std::string rtf60m = U32(12) + U32(60u << 20) + U32(0x75465A4C) + U32(0);
  struct Case {
    const char* what;
    Shape shape;
    const char* refusal;  // the importer's message, or null when the message is imported
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change, const char* refusal) {
    Shape shape;
    change(&shape);
    cases.push_back({what, shape, refusal});
  };
  add(
      "30,000 elements in one storage", [](Shape* s) { s->otherStreams = 30000; }, nullptr);
  add(
      "5,000 attachments", [](Shape* s) { s->attachments = 5000; }, nullptr);
  add(
      "10,000 recipients", [](Shape* s) { s->recipients = 10000; }, nullptr);
  add(
      "a body of 8 MB", [](Shape* s) { s->bodySize = 4 << 20; }, nullptr);
  add(
      "attached messages nested 40 deep", [](Shape* s) { s->embeddedDepth = 40; },
      FailedOnIMessage);
  add(
      "a body whose size says 2 GB",
      [](Shape* s) {
        s->bodySize = 100;
        s->statedBodySize = 0x7FFFFFF0;
      },
      FailedOnIMessage);
  add(
      "the body's sector chain loops",
      [](Shape* s) {
        s->bodySize = 8192;
        s->damage = [](std::string* file, size_t body) {
          uint32_t start = Get32(*file, body + 116);
          Put32(file, FatEntry(*file, start + 2), start);
        };
      },
      FailedOpen);
  add(
      "the body's stream says it runs past its sectors",
      [](Shape* s) {
        s->bodySize = 8192;
        s->damage = [](std::string* file, size_t body) {
          Put32(file, body + 120, Get32(*file, body + 120) + 4096);
        };
      },
      FailedOpen);
  add(
      "compressed RTF that claims 4 GB", [&](Shape* s) { s->rtf = rtf4g; }, nullptr);
  add(
      "compressed RTF that claims 60 MB", [&](Shape* s) { s->rtf = rtf60m; }, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::printf("%s\n", c.what);
    std::string path = CraftedMessageFile(dir_, "crafted.msg", c.shape);
    ExpectOutcome(
        RunBounded({"import", NewDatabase(), path}, std::filesystem::file_size(path), baseKb_),
        c.refusal);
  }
}

// Mail of `parts` text parts, `depth` multiparts deep around the first, to `recipients`
// people, with `headerBytes` more of header fields.
std::string CraftedMail(int parts, int depth, int recipients, size_t headerBytes) {
  std::string mail = "From: a@example.org\r\nSubject: crafted\r\nMIME-Version: 1.0\r\nTo: ";
  for (int i = 0; i < recipients; ++i)
    mail += (i > 0 ? ",\r\n r" : "r") + std::to_string(i) + "@example.org";
  mail += "\r\n";
  for (size_t size = 0; size < headerBytes; size += 80)
    mail += "X-Filler: " + std::string(68, 'f') + "\r\n";
  for (int i = 0; i < depth; ++i) {
    mail += "Content-Type: multipart/mixed; boundary=\"d" + std::to_string(i) + "\"\r\n\r\n--d" +
            std::to_string(i) + "\r\n";
  }
  mail += "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n";
  for (int i = 0; i < parts; ++i) {
    mail += "--p\r\nContent-Type: text/plain; name=\"p" + std::to_string(i) +
            ".txt\"\r\nContent-Disposition: attachment\r\n\r\npart " + std::to_string(i) + "\r\n";
  }
  mail += "--p--\r\n";
  for (int i = depth - 1; i >= 0; --i)
    mail += "--d" + std::to_string(i) + "--\r\n";
  return mail;
}

// Mail of `count` attached messages side by side, each a multipart of a boundary of its own,
// as a digest of forwarded mail is.
std::string SideBySideMessages(int count) {
  std::string mail =
      "From: a@example.org\r\nTo: b@example.org\r\nSubject: digest\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n";
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    mail += "--p\r\nContent-Type: message/rfc822\r\n\r\nFrom: x@example.org\r\nSubject: " + n +
            "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m" + n +
            "\"\r\n\r\n--m" + n + "\r\nContent-Type: text/plain\r\n\r\ntext " + n + "\r\n--m" + n +
            "--\r\n";
  }
  return mail + "--p--\r\n";
}

// "Person 0", "Person 1", ... as a list of `count` entries, each known only by name, or with
// `mixed` every other one with an address; names without an address are quoted, as the
// converter writes them.
std::string People(int count, bool mixed) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    list += (i > 0 ? ",\r\n " : "") + (mixed && i % 2 == 0
                                           ? "Person " + n + " <person" + n + "@example.org>"
                                           : "\"Person " + n + "\"");
  }
  return list;
}

// Mail to the `count` people of People(count, mixed).
std::string MailToPeople(int count, bool mixed) {
  return "From: a@example.org\r\nTo: " + People(count, mixed) +
         "\r\nSubject: people\r\nMIME-Version: 1.0\r\n\r\nBody\r\n";
}

// Mail with an attached message from `count` people known only by name: its From, Sender and
// Reply-To each name them all. The message file keeps them only in the attached message's
// transport headers, so it is no larger than the mail.
std::string AttachedMessageFromPeople(int count) {
  std::string people = People(count, false);
  return "From: a@example.org\r\nTo: b@example.org\r\nSubject: attached\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n--p\r\n"
         "Content-Type: text/plain\r\n\r\nAttached.\r\n--p\r\n"
         "Content-Type: message/rfc822\r\n\r\nFrom: " +
         people + "\r\nSender: " + people + "\r\nReply-To: " + people +
         "\r\nTo: b@example.org\r\nSubject: inner\r\n\r\nInner\r\n--p--\r\n";
}

// Mail of one attachment of `bytes` bytes that do not compress, in base64 lines of 76.
std::string MailWithAttachment(size_t bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string mail =
      "From: a@example.org\r\nTo: b@example.org\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n--p\r\n"
      "Content-Type: text/plain\r\n\r\nAttached.\r\n--p\r\n"
      "Content-Type: application/octet-stream; name=\"large.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  mail.reserve(mail.size() + bytes / 57 * 78 + 100);
  uint32_t state = 1;
  for (size_t done = 0; done < bytes; done += 57) {
    for (size_t i = 0; i < 76; ++i) {
      state = state * 1664525u + 1013904223u;
      mail += digits[state >> 26];
    }
    mail += "\r\n";
  }
  return mail + "--p--\r\n";
}

// The distinct numbers that follow `prefix` in `text`.
std::set<size_t> NumbersAfter(const std::string& text, const std::string& prefix) {
  std::set<size_t> numbers;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    size_t digits = at + prefix.size(), end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
      ++end;
    if (end > digits)
      numbers.insert(std::stoul(text.substr(digits, end - digits)));
  }
  return numbers;
}

// The recipient and attachment storages of the message file at `path`.
void CountElements(const std::string& path, size_t* recipients, size_t* attachments) {
  StorageNode root;
  ASSERT_EQ(ole32::ReadCompoundFile(path, &root), S_OK);
  *recipients = *attachments = 0;
  for (const auto& child : root.children) {
    std::string name = utf::Utf16ToUtf8(child->name);
    *recipients += name.rfind("__recip_version1.0_", 0) == 0 ? 1 : 0;
    *attachments += name.rfind("__attach_version1.0_", 0) == 0 ? 1 : 0;
  }
}

// Mail stored with `zarvo add` and exported: each is stored or refused by add, and exported or
// refused by the exporter, with their messages, in bounded time and memory. An exported file
// marked so is imported again, bounded by the larger of the mail and the file. At full size,
// 100,000 parts (9.7 MB of MIME, a 165 MB message file) are stored in 0.4 s and exported in
// 6.7 s (30,000 in 2.0 s), multiparts nested 10,000 deep (0.7 MB) are refused in under a
// second, and a 100 MB header is refused by add as the 7 MB one here (it took 5.3 s and 500 MB
// to store before).
TEST_F(CraftedInputTest, CraftedMailIsStoredAndExportedOrRefusedInBoundedTimeAndMemory) {
  struct Case {
    const char* what;
    std::function<std::string()> mail;  // made when its turn comes, not held by this process
    const char* addRefusal;             // add's message, or null when the message is stored
    const char* exportRefusal;  // the exporter's message, or null when the message is exported
    bool importBack = false;    // the exported message file is imported into a new database
    size_t people = 0;  // when not 0, People(people) are all recipients of the exported file
                        // and of the message imported again
  };
  constexpr char FailedConvert[] = "Failed to convert MIME message into MSG";
  constexpr char HeaderTooLarge[] = "not stored: its header is over 6 MB";
  std::vector<Case> cases = {
      {"multiparts nested 150 deep", [] { return CraftedMail(1, 150, 1, 0); }, nullptr, nullptr},
      {"multiparts nested 10,000 deep", [] { return CraftedMail(1, 10000, 1, 0); }, nullptr,
       FailedConvert},
      {"250 attachments", [] { return CraftedMail(250, 0, 1, 0); }, nullptr, nullptr},
      {"2,000 parts", [] { return CraftedMail(2000, 0, 1, 0); }, nullptr, nullptr},
      {"1,000 attached messages side by side", [] { return SideBySideMessages(1000); }, nullptr,
       nullptr},
      {"1,001 recipients", [] { return CraftedMail(1, 0, 1001, 0); }, nullptr, nullptr},
      {"30,000 recipients", [] { return CraftedMail(1, 0, 30000, 0); }, nullptr, nullptr},
      {"a header of 200 KB", [] { return CraftedMail(1, 0, 1, 200 << 10); }, nullptr, nullptr},
      {"a header of 4 MB", [] { return CraftedMail(1, 0, 1, 4 << 20); }, nullptr, nullptr},
      {"a header just under 6 MB", [] { return CraftedMail(1, 0, 1, (6 << 20) - (64 << 10)); },
       nullptr, nullptr},
      {"a header of 7 MB", [] { return CraftedMail(1, 0, 1, 7 << 20); }, HeaderTooLarge, nullptr},
      // Each direction once held the text several times over (over six times on export).
      {"an attachment of 16 MB", [] { return MailWithAttachment(16 << 20); }, nullptr, nullptr,
       true},
      // The importer once never returned on it: GMime's formatting of Received loops on it.
      {"a Received field of an unclosed literal and comment",
       [] {
         return std::string(
             "Received: from [ (\r\nFrom: a@example.org\r\nTo: b@example.org\r\n"
             "Subject: received\r\n\r\nBody\r\n");
       },
       nullptr, nullptr, true},
      // GMime's reader of address lists took time with the square of the names without an
      // address that follow one another; the writer puts them after those with one.
      {"40,000 recipients known only by name", [] { return MailToPeople(40000, false); }, nullptr,
       nullptr, true, 40000},
      {"40,000 recipients, every other one known only by name",
       [] { return MailToPeople(40000, true); }, nullptr, nullptr, true, 40000},
      {"an attached message from 40,000 people known only by name",
       [] { return AttachedMessageFromPeople(40000); }, nullptr, nullptr, true},
  };
  std::string small = dir_.Write("small.eml", CraftedMail(1, 0, 1, 0));
  malloc_trim(0);
  long addBaseKb = RunZarvo({"add", NewDatabase(), small}).peakKb;
  std::string smallDb = NewDatabase();
  ASSERT_EQ(RunZarvo({"add", smallDb, small}).exitStatus, 0);
  malloc_trim(0);
  long exportBaseKb = RunZarvo({"export", smallDb, "--to", dir_.File("small")}).peakKb;
  std::string smallFile = std::filesystem::directory_iterator(dir_.File("small"))->path();
  malloc_trim(0);
  long importBaseKb = RunZarvo({"import", NewDatabase(), smallFile}).peakKb;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::printf("%s\n", c.what);
    std::string mail = c.mail();
    const size_t size = mail.size();
    std::string file = dir_.Write("crafted.eml", mail);
    std::string().swap(mail);
    std::string db = NewDatabase();
    RunResult added = RunBounded({"add", db, file}, size, addBaseKb);
    ExpectOutcome(added, c.addRefusal);
    if (c.addRefusal != nullptr)
      continue;
    std::string out = dir_.File("out" + std::to_string(&c - &cases[0]));
    RunResult exported = RunBounded({"export", db, "--to", out}, size, exportBaseKb, out);
    ExpectOutcome(exported, c.exportRefusal);
    if (!c.importBack)
      continue;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(out))
      files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u);
    std::printf("%s, imported again\n", c.what);
    std::string back = NewDatabase();
    // Its input is the message file, which may be the larger.
    size_t fileSize = static_cast<size_t>(std::filesystem::file_size(files[0]));
    ExpectOutcome(RunBounded({"import", back, files[0]}, std::max(size, fileSize), importBaseKb),
                  nullptr);
    if (c.people == 0)
      continue;
    size_t recipients = 0, attachments = 0;
    CountElements(files[0], &recipients, &attachments);
    EXPECT_EQ(recipients, c.people);
    std::vector<std::string> listed = Lines(RunZarvo({"list", back}).out);
    ASSERT_EQ(listed.size(), 1u);
    std::string id = listed[0].substr(0, listed[0].find('\t'));
    EXPECT_EQ(NumbersAfter(RunZarvo({"show", back, id, "--mime"}).out, "Person ").size(), c.people);
  }
}

// A message to 5,000 people with 1,000 attachments and a header of 300 KB (far more of each
// than the largest real mail known, 1,322 recipients or 329 attachments) is stored, exported
// and imported again whole: every recipient and attachment arrives, and no step's peak memory
// is over three times the larger of the MIME text and the message file, and 64 MB.
TEST_F(CraftedInputTest, ACrowdedMessageArrivesWholeWithinItsMemoryBound) {
  testhost::CrowdedShape shape;
  std::string eml = WrittenApart(dir_, "crowded.eml", [&](const std::string& path) {
    return testhost::WriteCrowdedMail(path, shape);
  });
  const size_t mimeBytes = std::filesystem::file_size(eml);
  std::string db = NewDatabase();
  malloc_trim(0);
  RunResult added = RunZarvo({"add", db, eml});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  std::string out = dir_.File("crowded");
  malloc_trim(0);
  RunResult exported = RunZarvo({"export", db, "--to", out, "--quiet"});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    files.push_back(entry.path().string());
  ASSERT_EQ(files.size(), 1u);
  size_t recipients = 0, attachments = 0;
  CountElements(files[0], &recipients, &attachments);
  EXPECT_EQ(recipients, shape.recipients);
  EXPECT_EQ(attachments, shape.attachments);
  const size_t msgBytes = std::filesystem::file_size(files[0]);
  std::string back = NewDatabase();
  malloc_trim(0);
  RunResult imported = RunZarvo({"import", back, "--quiet", files[0]});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;

  std::vector<std::string> listed = Lines(RunZarvo({"list", back}).out);
  ASSERT_EQ(listed.size(), 1u);
  std::string id = listed[0].substr(0, listed[0].find('\t'));
  std::string mime = RunZarvo({"show", back, id, "--mime"}).out;
  EXPECT_EQ(NumbersAfter(mime, "<person").size(), shape.recipients);
  EXPECT_EQ(NumbersAfter(mime, "statement-").size(), shape.attachments);

  const long boundKb = static_cast<long>(3 * std::max(mimeBytes, msgBytes) / 1024) + FixedKb;
  std::printf("MIME %zu KB, message file %zu KB; peak add %ld KB, export %ld KB, import %ld KB\n",
              mimeBytes >> 10, msgBytes >> 10, added.peakKb, exported.peakKb, imported.peakKb);
  if (!Sanitized) {
    EXPECT_LE(added.peakKb, boundKb) << "add";
    EXPECT_LE(exported.peakKb, boundKb) << "export";
    EXPECT_LE(imported.peakKb, boundKb) << "import";
  }
}

// Mail whose header holds a field named like an item the system decides on, or a line that is
// no field, is stored as mail with the subject a mail client shows, exported under that
// subject, and imported back with it.
TEST_F(CraftedInputTest, HeaderLinesChangeNeitherTheDocumentNorItsSubject) {
  const struct {
    const char* what;
    const char* mail;
    const char* subject;
  } cases[] = {
      {"a Form field",
       "From: a@example.org\nTo: b@example.org\nSubject: Quarterly figures\nForm: Appointment\n"
       "$NoteHasNativeMIME: 0\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody\n",
       "Quarterly figures"},
      {"a line that lost its fold, before the subject",
       "From: a@example.org\nTo: b@example.org,\nc@example.org\nSubject: Minutes\n"
       "Date: Mon, 1 Jan 2024 10:00:00 +0000\n\nbody\n",
       "Minutes"},
      {"a quoted From line and a name with a blank",
       "From: a@example.org\n>From a@example.org Mon Jan  1 10:00:00 2024\nX Bad: y\n"
       "Subject: Agenda\nTo: b@example.org\n\nbody\n",
       "Agenda"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string db = NewDatabase();
    RunResult added = RunZarvo({"add", db, dir_.Write("odd.eml", c.mail)});
    ASSERT_EQ(added.exitStatus, 0) << added.err;
    std::string id = Lines(added.out).at(0);
    std::string listed = id + "\tMemo\t" + c.subject + "\n";
    EXPECT_EQ(RunZarvo({"list", db}).out, listed);
    std::string out = dir_.File("odd" + std::to_string(&c - cases));
    RunResult exported = RunZarvo({"export", db, "--to", out});
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(out))
      files.push_back(entry.path().filename().string());
    ASSERT_EQ(files, std::vector<std::string>{std::string(c.subject) + ".msg"});
    std::string back = NewDatabase();
    RunResult imported = RunZarvo({"import", back, out + "/" + files[0]});
    ASSERT_EQ(imported.exitStatus, 0) << imported.err;
    std::string list = RunZarvo({"list", back}).out;
    EXPECT_NE(list.find("\t" + std::string(c.subject) + "\n"), std::string::npos) << list;
  }
}

}  // namespace
