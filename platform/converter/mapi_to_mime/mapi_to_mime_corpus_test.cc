// MapiToMime over the .msg corpus: every readable file converts to MIME that GMime parses, and
// what the MIME says agrees with what @kenjiuno/msgreader reads from the same file: subject,
// sender address, recipients with their types, attachment names and sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace m2xtest;

// A JSON value as dump.js prints it.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  std::string text;  // String; also the digits of a Number, "true"/"false" of a Bool
  std::vector<Json> items;
  std::map<std::string, Json> fields;
  const Json& operator[](const std::string& key) const {
    static const Json none;
    auto it = fields.find(key);
    return it != fields.end() ? it->second : none;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  bool Read(Json* out) {
    Space();
    if (pos_ >= s_.size())
      return false;
    char c = s_[pos_];
    if (c == '{')
      return Object(out);
    if (c == '[')
      return Array(out);
    if (c == '"') {
      out->kind = Json::String;
      return String(&out->text);
    }
    size_t start = pos_;
    while (pos_ < s_.size() && std::string(",]} \t\r\n").find(s_[pos_]) == std::string::npos) {
      ++pos_;
    }
    out->text = s_.substr(start, pos_ - start);
    out->kind = out->text == "null"                           ? Json::Null
                : out->text == "true" || out->text == "false" ? Json::Bool
                                                              : Json::Number;
    return pos_ > start;
  }

 private:
  void Space() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
      ++pos_;
  }
  bool Eat(char c) {
    Space();
    if (pos_ < s_.size() && s_[pos_] == c)
      return ++pos_, true;
    return false;
  }
  bool Object(Json* out) {
    out->kind = Json::Object;
    ++pos_;
    if (Eat('}'))
      return true;
    do {
      std::string key;
      Space();
      if (!String(&key) || !Eat(':') || !Read(&out->fields[key]))
        return false;
    } while (Eat(','));
    return Eat('}');
  }
  bool Array(Json* out) {
    out->kind = Json::Array;
    ++pos_;
    if (Eat(']'))
      return true;
    do {
      out->items.emplace_back();
      if (!Read(&out->items.back()))
        return false;
    } while (Eat(','));
    return Eat(']');
  }
  bool String(std::string* out) {
    if (pos_ >= s_.size() || s_[pos_] != '"')
      return false;
    ++pos_;
    std::u16string units;
    auto flush = [&] {
      *out += utf::Utf16ToUtf8(units);
      units.clear();
    };
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        flush();
        *out += c;
        continue;
      }
      char e = pos_ < s_.size() ? s_[pos_++] : '\0';
      if (e == 'u') {
        units += static_cast<char16_t>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
        pos_ += 4;
        continue;
      }
      flush();
      *out += e == 'n'   ? '\n'
              : e == 'r' ? '\r'
              : e == 't' ? '\t'
              : e == 'b' ? '\b'
              : e == 'f' ? '\f'
                         : e;
    }
    flush();
    return pos_++ < s_.size();
  }
  const std::string& s_;
  size_t pos_ = 0;
};

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What msgreader reads from each file, by path; empty when node or msgreader is missing.
std::map<std::string, Json> RunMsgreader(const std::vector<std::string>& files) {
  std::map<std::string, Json> results;
  std::string command =
      "node " + ShellQuote(std::string(ZARVO_SOURCE_DIR) + "/tools/msgreader/dump.js");
  for (const std::string& file : files)
    command += " " + ShellQuote(file);
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr)
    return results;
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, n);
  pclose(pipe);
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos)
      end = out.size();
    Json line;
    std::string text = out.substr(pos, end - pos);
    if (JsonReader(text).Read(&line) && line["file"].kind == Json::String) {
      results[line["file"].text] = line;
    }
    pos = end + 1;
  }
  return results;
}

// Opens a message file read-only, its storage held in *storage; null when it is not one. The
// message is to be released before the storage.
com::ComPtr<IMessage> OpenMessageFile(const std::string& path, com::ComPtr<IStorage>* storage) {
  std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(path));
  if (StgOpenStorage(dos.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                     storage->put()) != S_OK) {
    return com::ComPtr<IMessage>();
  }
  com::ComPtr<IMessage> message;
  if (OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage->get(), nullptr, 0, 0,
                     message.put()) != S_OK) {
    return com::ComPtr<IMessage>();
  }
  return message;
}

// Converts one file; false (and no MIME) when it cannot be opened.
bool ConvertFile(const std::string& path, HRESULT* result, std::string* mime) {
  com::ComPtr<IStorage> storage;
  com::ComPtr<IMessage> message = OpenMessageFile(path, &storage);
  if (message)
    *result = converter::MapiToMime(message.get(), 0, converter::MimeWriteSettings(), mime);
  return static_cast<bool>(message);
}

std::string Normal(const std::string& text) {
  std::string out;
  for (char c : text)
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  size_t first = out.find_first_not_of(' ');
  return first == std::string::npos ? "" : out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Joined(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  std::string joined;
  for (const std::string& item : items)
    joined += item + "; ";
  return joined;
}

// The fields compared, as text, from our MIME and from msgreader's reading.
std::map<std::string, std::string> OurFields(const Parsed& parsed) {
  std::vector<std::string> recipients, attachments;
  for (const std::string& r : parsed.recipients)
    recipients.push_back(Lower(r));
  for (const ParsedAttachment& a : parsed.attachments) {
    attachments.push_back(Normal(a.fileName) + "|" + std::to_string(a.data.size()));
  }
  for (const std::string& name : parsed.embeddedNames)
    attachments.push_back(Normal(name) + "|msg");
  return {{"subject", Normal(parsed.subject)},
          {"sender", Lower(parsed.sender.empty() ? parsed.from : parsed.sender)},
          {"recipients", Joined(recipients)},
          {"attachments", Joined(attachments)}};
}

// A string of msgreader's output; "" for null.
std::string Str(const Json& value) {
  return value.kind == Json::String ? value.text : "";
}

// Marks a field msgreader cannot be compared on.
const char Incomparable[] = "?";

// An address as msgreader gives it. Without an SMTP address msgreader gives an Exchange
// sender's or recipient's directory name (/o=.../cn=...), which is no mail address: the
// converter writes a recipient like that by name only, and a sender with the address of the
// received message's own From field when it has one, so the sender cannot be compared. An
// address field without an '@' holds a name ("Unknown"), which the converter writes as one.
std::string TheirAddress(const Json& value, bool sender) {
  std::string address = Lower(Str(value));
  if (address.rfind("/o=", 0) == 0)
    return sender ? Incomparable : "";
  return address.find('@') == std::string::npos ? "" : address;
}

// The subject's bytes when the file keeps it as an 8-bit string that is not UTF-8, else "".
std::string EightBitSubject(const std::string& path) {
  com::ComPtr<IStorage> storage;
  com::ComPtr<IMessage> message = OpenMessageFile(path, &storage);
  std::string bytes;
  if (message) {
    SPropTagArray* tags = nullptr;
    MAPIAllocateBuffer(CbNewSPropTagArray(2), reinterpret_cast<void**>(&tags));
    tags->cValues = 2;
    tags->aulPropTag[0] = PROP_TAG(PT_STRING8, 0x0037);
    tags->aulPropTag[1] = PROP_TAG(PT_UNICODE, 0x0037);
    ULONG count = 0;
    SPropValue* values = nullptr;
    if (SUCCEEDED(message->GetProps(tags, 0, &count, &values)) && count == 2 &&
        PROP_TYPE(values[0].ulPropTag) == PT_STRING8 &&
        PROP_TYPE(values[1].ulPropTag) == PT_UNICODE &&
        utf::Utf16ToUtf8(values[1].Value.lpszW) != values[0].Value.lpszA) {
      bytes = values[0].Value.lpszA;
    }
    MAPIFreeBuffer(values);
    MAPIFreeBuffer(tags);
  }
  return bytes;
}

// msgreader reads every 8-bit string as Latin-1, whatever the message's code page: a subject
// of Windows-1251 or Shift-JIS bytes comes out as "Àâòîìàòè÷åñêèé" or "\u0093ú\u0096{".
// Such a subject cannot be compared.
bool MsgreaderMisread(const std::string& theirSubject, const std::string& bytes) {
  if (bytes.empty())
    return false;
  std::string latin1;
  for (unsigned char c : bytes)
    utf::AppendUtf8(c, &latin1);
  return Normal(latin1) == theirSubject;
}

std::map<std::string, std::string> TheirFields(const Json& read) {
  std::vector<std::string> recipients, attachments;
  for (const Json& r : read["recipients"].items) {
    recipients.push_back(Str(r["type"]) + ":" + TheirAddress(r["email"], false));
  }
  for (const Json& a : read["attachments"].items) {
    bool embedded = a["embedded"].text == "true";
    attachments.push_back(Normal(Str(a["fileName"])) + "|" +
                          (embedded ? std::string("msg") : a["size"].text));
  }
  return {{"subject", Normal(Str(read["subject"]))},
          {"sender", TheirAddress(read["senderEmail"], true)},
          {"recipients", Joined(recipients)},
          {"attachments", Joined(attachments)}};
}

// Files of the corpus that are damaged on purpose: they need only convert without crashing.
bool Malformed(const fs::path& path) {
  std::string name = path.filename().string();
  return name.rfind("clusterfuzz-", 0) == 0 || name == "unknown_properties.msg";
}

TEST(MapiToMimeCorpus, EveryFileConvertsAndAgreesWithMsgreader) {
  fs::path root = fs::path(ZARVO_SHARED_DIR) / "corpus" / "msg";
  if (!fs::is_directory(root))
    GTEST_SKIP() << "no .msg corpus at " << root;
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".msg") {
      if (Malformed(entry.path())) {
        HRESULT result;
        std::string mime;
        ConvertFile(entry.path().string(), &result, &mime);  // must only survive
      } else {
        files.push_back(entry.path().string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  std::map<std::string, Json> theirs = RunMsgreader(files);
  std::map<std::string, int> agreed, excluded;
  int compared = 0, whole = 0;
  for (const std::string& file : files) {
    HRESULT result = E_FAIL;
    std::string mime;
    if (!ConvertFile(file, &result, &mime))
      continue;  // not a compound file we can read
    ASSERT_EQ(result, S_OK) << file;
    Parsed parsed = Parse(mime);
    ASSERT_TRUE(parsed.ok) << file;
    ExpectWellFormed(mime);
    auto read = theirs.find(file);
    if (read == theirs.end() || read->second["error"].kind != Json::Null)
      continue;
    ++compared;
    std::map<std::string, std::string> ours = OurFields(parsed), other = TheirFields(read->second);
    if (ours["subject"] != other["subject"] &&
        MsgreaderMisread(other["subject"], EightBitSubject(file))) {
      other["subject"] = Incomparable;
    }
    // A signed message keeps its signed entity as one attachment, which goes out as the
    // message's own content: its parts are no attachments of the message file.
    if (parsed.structure.rfind("multipart/signed", 0) == 0)
      other["attachments"] = Incomparable;
    // Neither has a mail address for an Exchange sender without one.
    if (other["sender"] == Incomparable && ours["sender"].empty())
      other["sender"] = "";
    bool all = true;
    for (const auto& field : ours) {
      if (other[field.first] == Incomparable) {
        ++excluded[field.first];
        std::printf("  %s: %s not compared, converter: %s\n", fs::path(file).filename().c_str(),
                    field.first.c_str(), field.second.c_str());
        continue;
      }
      bool same = field.second == other[field.first];
      agreed[field.first] += same;
      all = all && same;
      EXPECT_TRUE(same) << fs::path(file).filename() << " " << field.first
                        << "\n  converter: " << field.second
                        << "\n  msgreader: " << other[field.first];
    }
    whole += all;
  }
  if (theirs.empty())
    GTEST_SKIP() << "node or @kenjiuno/msgreader is not installed";
  // Every file and field that can be compared must agree: the corpus is fixed, and each
  // difference seen so far was a fault of the converter or a misreading by msgreader that is
  // now recognised above. A new difference is a fault to look at, not noise.
  std::printf("converter agrees with msgreader on %d/%d files\n", whole, compared);
  for (const auto& field : agreed) {
    std::printf("  %s: %d/%d agree, %d not comparable\n", field.first.c_str(), field.second,
                compared - excluded[field.first], excluded[field.first]);
  }
  EXPECT_EQ(whole, compared);
}

}  // namespace
