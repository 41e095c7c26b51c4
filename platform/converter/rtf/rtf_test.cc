// Compressed RTF bodies: packing, unpacking of known streams and refusal of damaged ones,
// taking HTML and text back out of the RTF wrapping them, and all of it over the .msg corpus,
// down to the text/html part MapiToMime writes for a message that keeps its HTML only in RTF.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"
#include "platform/converter/mime/html_text.h"
#include "platform/converter/rtf/rtf_compressed.h"
#include "platform/converter/rtf/rtf_html.h"
#include "platform/mapi32/message_model.h"
#include "platform/mapi32/msg_format.h"
#include "platform/mapi32/tags.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using converter::DecompressRtf;
using converter::ExtractRtfBody;
using converter::RtfOrigin;

// Writes `v` as four bytes, low byte first, the order of every size and CRC field in the stream
// header; for example 0x22 gives "\x22\0\0\0".
std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A stream with a header around `content`; the CRC is computed unless given.
std::string Pack(const char* type, uint32_t rawSize, const std::string& content) {
  // The CRC covers `content` only and is computed just for "LZFu"; any other type gets 0.
  uint32_t crc =
      std::string(type) == "LZFu" ? converter::RtfCrc(content.data(), content.size()) : 0;
  // The first field counts the twelve header bytes after it (raw size, type, CRC) plus the
  // content, but not itself, so a 34-byte content gives 46.
  return Le32(static_cast<uint32_t>(content.size() + 12)) + Le32(rawSize) + type + Le32(crc) +
         content;
}

const std::string TestRtf = "{\\rtf1\\ansi\\ansicpg1252\\pard test}";
// TestRtf as Outlook compresses it.
const char TestBytes[] =
    "#\x00\x00\x00\x22\x00\x00\x00LZFu3\\\xe8t\x03\x00\n\x00rcpg125\x92"
    "2\n\xf3 t\x07\x90t}\x0f\x10";
// The explicit length keeps the embedded NUL bytes, which would otherwise end the string at the
// first "\x00", and drops the literal's own terminating NUL.
const std::string TestStream(TestBytes, sizeof TestBytes - 1);

TEST(RtfCompressed, UnpacksKnownStreams) {
  std::string rtf;
  ASSERT_TRUE(DecompressRtf(TestStream, &rtf));
  EXPECT_EQ(TestRtf, rtf);

  const unsigned char hello[] = {0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c, 0x5a,
                                 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7, 0x03, 0x00, 0x0a, 0x00,
                                 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x42, 0x32, 0x0a,
                                 0xf3, 0x20, 0x68, 0x65, 0x6c, 0x09, 0x00, 0x20, 0x62, 0x77,
                                 0x05, 0xb0, 0x6c, 0x64, 0x7d, 0x0a, 0x80, 0x0f, 0xa0};
  ASSERT_TRUE(DecompressRtf(std::string(reinterpret_cast<const char*>(hello), sizeof hello), &rtf));
  EXPECT_EQ("{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n", rtf);

  // A "MELA" stream carries the RTF as it is; with the raw size equal to the content's length, all
  // of it comes back.
  ASSERT_TRUE(DecompressRtf(Pack("MELA", static_cast<uint32_t>(TestRtf.size()), TestRtf), &rtf));
  EXPECT_EQ(TestRtf, rtf);
}

// Packing gives back what it packed, through the dictionary's wrap, overlapping runs and bytes
// that repeat nothing; RTF shrinks, a long run to a fifth, and as far as Outlook packs it.
TEST(RtfCompressed, PacksWhatItUnpacks) {
  // Outlook's packing of TestRtf takes other runs of the same lengths.
  EXPECT_EQ(TestStream.size(), converter::CompressRtf(TestRtf).size());
  std::string varied;
  // 7919 and 1009 are both prime, so i * 7919 % 1009 runs through every residue before repeating;
  // the 3000 lines add up to tens of kilobytes of similar but unequal text.
  for (int i = 0; i < 3000; ++i)
    varied += "{\\b word " + std::to_string(i * 7919 % 1009) + "}\\par\r\n";
  std::string noise;
  uint32_t seed = 1;
  for (int i = 0; i < 9000; ++i) {
    // A linear congruential generator seeded with 1, so the noise is the same on every run; bits
    // 16 to 23 of the state become each byte.
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>(seed >> 16);
  }
  const struct {
    const char* name;
    std::string rtf;
    size_t shrinks;  // the packed stream is this many times smaller; 0: no bound
  } cases[] = {
      {"empty", "", 0},
      {"one byte", "{", 0},
      {"the prologue itself", "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}", 1},
      {"a run overlapping itself", "{\\rtf1 " + std::string(5000, 'x') + "}", 5},
      {"text past the dictionary's wrap", "{\\rtf1\\ansi " + varied + "}", 2},
      {"bytes that repeat nothing", noise, 0},
  };
  for (const auto& c : cases) {
    std::string packed = converter::CompressRtf(c.rtf), rtf;
    EXPECT_EQ("LZFu", packed.substr(8, 4)) << c.name;
    ASSERT_TRUE(DecompressRtf(packed, &rtf)) << c.name;
    // EXPECT_TRUE rather than EXPECT_EQ, so a failure prints the case name and not the two
    // strings, which may be kilobytes of binary noise.
    EXPECT_TRUE(rtf == c.rtf) << c.name;
    if (c.shrinks) {
      // For the run of 'x' the RTF is 5008 bytes, so the packed stream must be at most 1001 bytes
      // (1001 * 5 = 5005 < 5008).
      EXPECT_LT(packed.size() * c.shrinks, c.rtf.size()) << c.name << ": " << packed.size();
    }
  }
}

// The uncompressed form is taken as far as its data goes: writers count the header in its
// sizes, or nothing at all.
TEST(RtfCompressed, UncompressedTakesTheDataThereIs) {
  const uint32_t size = static_cast<uint32_t>(TestRtf.size());
  // Both sizes are 16 over the content, so the first field claims four bytes more than the stream
  // holds after it.
  std::string headerCounted = Le32(size + 16) + Le32(size + 16) + "MELA" + Le32(0) + TestRtf;
  struct Case {
    const char* name;
    std::string stream, rtf;
  } cases[] = {
      {"raw size counts the header", Pack("MELA", size + 16, TestRtf), TestRtf},
      {"both sizes count the header", headerCounted, TestRtf},
      {"raw size far beyond the data", Pack("MELA", 0x7FFFFFFF, TestRtf), TestRtf},
      {"raw size shorter than the data", Pack("MELA", 6, TestRtf), "{\\rtf1"},
  };
  for (const Case& c : cases) {
    // Pre-filled so that a result appended to the old value, instead of replacing it, fails the
    // comparison.
    std::string rtf = "stale";
    EXPECT_TRUE(DecompressRtf(c.stream, &rtf)) << c.name;
    EXPECT_EQ(c.rtf, rtf) << c.name;
  }
}

TEST(RtfCompressed, RefusesDamagedStreams) {
  std::string badCrc = TestStream;
  // Byte 12 is the first byte of the CRC field (after the compressed size, raw size and type), so
  // flipping its low bit makes the stored CRC disagree with the content.
  badCrc[12] ^= 1;
  std::string grown = TestStream;
  grown[0] = static_cast<char>(grown[0] + 1);  // claims a byte more than there is
  // A reference to offset 300: the dictionary holds only its 207-byte prologue so far.
  std::string beforeStart = Pack("LZFu", 10, std::string("\x01\x12\xc0", 3));
  std::string literalsOnly = Pack("LZFu", 2,
                                  std::string("\x00"
                                              "ab",
                                              3));
  std::string rawTooSmall = TestStream, rawTooLarge = TestStream;
  // Byte 4 is the low byte of the raw size; TestRtf is 34 bytes, so a raw size of 10 or of 100
  // disagrees with what the data unpacks to.
  rawTooSmall[4] = 10;
  rawTooLarge[4] = 100;
  std::string huge = TestStream;
  huge[7] = 0x7F;  // LZFu claiming 2 GiB
  std::string unknownType = TestStream;
  // Byte 8 is the first letter of the type.
  unknownType[8] = 'X';
  std::string tinyCompSize = TestStream;
  tinyCompSize[0] = 4;
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"crc mismatch", badCrc},
      {"truncated", TestStream.substr(0, TestStream.size() - 1)},
      {"compressed size past the end", grown},
      {"header only", TestStream.substr(0, 15)},
      {"empty", ""},
      {"reference before the start", beforeStart},
      {"no end marker", literalsOnly},
      {"raw size too small", rawTooSmall},
      {"raw size too large", rawTooLarge},
      {"raw size beyond the cap", huge},
      {"unknown type", unknownType},
      {"compressed size below the header", tinyCompSize},
  };
  for (const Case& c : cases) {
    std::string rtf = "stale";
    EXPECT_FALSE(DecompressRtf(c.data, &rtf)) << c.name;
    // On failure the output must be emptied, so "stale" may not survive.
    EXPECT_TRUE(rtf.empty()) << c.name;
  }
}

TEST(RtfHtml, TakesOutWrappedHtml) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1251\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
      "{\\colortbl\\red0\\green0\\blue0;}\r\n"
      "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}"
      "{\\*\\htmltag161 <meta charset=\"windows-1251\">}{\\*\\htmltag41 </head>}"
      "\\htmlrtf {\\f0\\fs20 \\htmlrtf0 Hi \\'e0 \\u8364?\\{x\\}\\\\ "
      "{\\*\\htmltag84 &lt;}\\htmlrtf <\\htmlrtf0 \\par\r\n"
      "\\tab end{\\*\\mhtmltag84 <img src=\"cid:x\">}\\htmlrtf \\par \\htmlrtf0 }"
      "{\\*\\htmltag0 \\par </html>}}";
  converter::RtfBody body = ExtractRtfBody(rtf);
  EXPECT_EQ(RtfOrigin::Html, body.origin);
  EXPECT_EQ(
      "<html><head><meta charset=\"windows-1251\"></head>Hi \xd0\xb0 \xe2\x82\xac{x}\\ "
      "&lt;\r\n\tend\r\n</html>",
      body.text);
}

TEST(RtfHtml, TakesOutTextAndRendersNativeRtf) {
  // Under \ansicpg1252, \'e9 comes out as the two UTF-8 bytes of é; the raw CRLFs after each \par
  // are ignored, so each line ends in exactly one CRLF.
  converter::RtfBody text = ExtractRtfBody(
      "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl {\\f0\\fmodern Courier;}}"
      "\\f0\\fs20 Line one \\'e9\\par\r\nLine two\\par\r\n}");
  EXPECT_EQ(RtfOrigin::Text, text.origin);
  EXPECT_EQ("Line one \xc3\xa9\r\nLine two\r\n", text.text);

  // \b and \b0 give no text and the \*\generator group is skipped. The negative parameters are
  // taken modulo 65536, 0xD83D and 0xDE09, a surrogate pair that the sink joins into U+1F609, so
  // the four UTF-8 bytes follow "World ".
  converter::RtfBody native = ExtractRtfBody(
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
      "{\\*\\generator Riched20;}\\uc1\\pard Hello \\b bold\\b0\\par World \\u-10179?\\u-8695?}");
  EXPECT_EQ(RtfOrigin::Native, native.origin);
  EXPECT_EQ("Hello bold\r\nWorld \xf0\x9f\x98\x89", native.text);
}

// What the writer makes of a message's bodies when its formatted body is only compressed RTF,
// and of an 8-bit HTML body whose meta tag claims another charset than PR_INTERNET_CPID.
TEST(RtfMapiToMime, ChoosesBodies) {
  using namespace m2xtest;
  using namespace mapi32;
  // Wraps `rtf` uncompressed, with the raw size equal to its length.
  auto stored = [](const std::string& rtf) {
    return Pack("MELA", static_cast<uint32_t>(rtf.size()), rtf);
  };
  std::string broken = TestStream;
  // Byte 20 lies past the 16 header bytes, inside the compressed content, so the CRC check fails
  // and only PR_BODY is left to convert.
  broken[20] ^= 1;
  const std::string fromHtml =
      "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag <p>}Hi there{\\*\\htmltag </p>}}";
  struct Case {
    const char* name;
    std::vector<Prop> props;
    std::string structure, plain, html, rtf;
  } cases[] = {
      {"broken RTF keeps PR_BODY",
       {Text(PR_BODY, "plain"), Binary(PR_RTF_COMPRESSED, broken)},
       "text/plain",
       "plain",
       "",
       ""},
      {"HTML in RTF with PR_BODY",
       {Text(PR_BODY, "plain"), Binary(PR_RTF_COMPRESSED, stored(fromHtml))},
       "multipart/alternative(text/plain,text/html)",
       "plain",
       "<p>Hi there</p>",
       ""},
      {"HTML in RTF without PR_BODY",
       {Binary(PR_RTF_COMPRESSED, stored(fromHtml))},
       "multipart/alternative(text/plain,text/html)",
       "Hi there",
       "<p>Hi there</p>",
       ""},
      {"HTML in RTF whose raw size counts the header",
       {Binary(PR_RTF_COMPRESSED,
               Pack("MELA", static_cast<uint32_t>(fromHtml.size() + 16), fromHtml + '\0'))},
       "multipart/alternative(text/plain,text/html)",
       "Hi there",
       "<p>Hi there</p>",
       ""},
      {"text in RTF without PR_BODY",
       {Binary(PR_RTF_COMPRESSED, stored("{\\rtf1\\ansi\\fromtext a\\par b}"))},
       "text/plain",
       "a\r\nb",
       "",
       ""},
      {"native RTF goes along",
       {Text(PR_BODY, "plain"), Binary(PR_RTF_COMPRESSED, TestStream)},
       "multipart/alternative(text/plain,text/rtf)",
       "plain",
       "",
       TestRtf},
      {"PR_HTML wins over RTF; its meta charset follows PR_INTERNET_CPID",
       {Binary(PR_HTML,
               "<html><head><meta charset=\"iso-8859-1\"></head><p>\xCF\xF0\xE8</p></html>"),
        Long(PR_INTERNET_CPID, 1251), Binary(PR_RTF_COMPRESSED, stored(fromHtml))},
       "text/html",
       "",
       u8"<html><head><meta charset=\"utf-8\"></head><p>\u041F\u0440\u0438</p></html>",
       ""},
  };
  // Each case rewrites the same rtf.msg file in this directory.
  testhost::TempDir dir;
  for (const Case& c : cases) {
    std::string mime;
    {
      com::ComPtr<IStorage> storage;
      com::ComPtr<IMessage> message = NewMessage(dir.File("rtf.msg"), &storage);
      SetProps(message.get(), c.props);
      ASSERT_EQ(S_OK,
                converter::MapiToMime(message.get(), 0, converter::MimeWriteSettings(), &mime));
    }
    Parsed parsed = Parse(mime);
    EXPECT_EQ(c.structure, parsed.structure) << c.name;
    EXPECT_EQ(c.plain, parsed.plain) << c.name;
    EXPECT_EQ(c.html, parsed.html) << c.name;
    EXPECT_EQ(c.rtf, parsed.rtf) << c.name;
  }
}

// Words of `text`: runs of letters and digits (any non-ASCII byte counts as a letter),
// lower-cased.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The appended space ends the last word; for example "Hello, World-2" gives "hello", "world" and
  // "2".
  for (char c : text + " ") {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u)) {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// PR_BODY as UTF-8: an 8-bit one is in the message's code page, as the converter finds it. The
// links Outlook writes into it as " <url>" are left out, as the HTML's visible text does not show
// them.
std::string BodyText(const mapi32::Message& message) {
  // at() throws when there is no PR_BODY; the only caller checks for it first.
  const mapi32::PropValue& value = message.props.at(0x1000);
  std::string text;
  if ((value.tag & 0xFFFF) == PT_UNICODE) {
    // Little-endian UTF-16; an odd trailing byte is dropped by the division.
    std::u16string units(value.data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(value.data[2 * i]) |
                                       static_cast<unsigned char>(value.data[2 * i + 1]) << 8);
    }
    text = utf::Utf16ToUtf8(units);
  } else {
    converter::PropertyValues values;
    // Only these three long properties are copied into `values`, so MessageCodePage chooses the
    // code page from the same inputs as the converter.
    for (uint16_t id : {0x3FDE, 0x3FF1, 0x3FFD}) {
      auto it = message.props.find(id);
      if (it != message.props.end())
        values.numbers[PROP_TAG(PT_LONG, id)] = static_cast<int64_t>(it->second.fixed);
    }
    text = converter::CodePageToUtf8(value.data, converter::MessageCodePage(values));
  }
  for (size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open)) {
    size_t close = text.find('>', open);
    if (close == std::string::npos)
      break;
    text.erase(open, close + 1 - open);
  }
  return text;
}

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  fs::path root = fs::path(ZARVO_SHARED_DIR) / "corpus" / "msg";
  std::error_code error;
  // The error_code overloads report a missing or unreadable corpus without throwing, and the
  // corpus test then skips.
  if (!fs::is_directory(root, error))
    return files;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".msg" ||
        name.rfind("clusterfuzz-", 0) == 0 || name == "unknown_properties.msg") {
      continue;
    }
    files.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting makes the counts' order and the file chosen as
  // htmlOnlyInRtf the same on every run.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RtfCorpus, BodiesUnpackAndAgreeWithPlainText) {
  std::vector<fs::path> files = CorpusFiles();
  if (files.empty())
    GTEST_SKIP() << "no .msg corpus under " << ZARVO_SHARED_DIR << "/corpus/msg";
  int withRtf = 0, unpacked = 0, html = 0, text = 0, native = 0, compared = 0, agreed = 0;
  fs::path htmlOnlyInRtf;
  for (const fs::path& path : files) {
    ole32::StorageNode root;
    mapi32::Message message;
    // Files that do not parse as messages are left out of every count.
    if (ole32::ReadCompoundFile(path.string(), &root) != S_OK ||
        mapi32::ReadMessage(root, &message) != S_OK) {
      continue;
    }
    // 0x1009 is PR_RTF_COMPRESSED; messages without it are not counted.
    auto compressed = message.props.find(0x1009);
    if (compressed == message.props.end())
      continue;
    ++withRtf;
    std::string rtf;
    EXPECT_TRUE(DecompressRtf(compressed->second.data, &rtf)) << path;
    // A failed unpack is already reported above, and DecompressRtf leaves `rtf` empty then, so the
    // file is not counted as unpacked.
    if (rtf.empty())
      continue;
    ++unpacked;
    std::string repacked;
    // Every corpus RTF must round-trip through CompressRtf and DecompressRtf unchanged.
    EXPECT_TRUE(DecompressRtf(converter::CompressRtf(rtf), &repacked) && repacked == rtf)
        << path << ": packed again, the RTF does not come back";
    converter::RtfBody body = ExtractRtfBody(rtf);
    (body.origin == RtfOrigin::Html ? html : body.origin == RtfOrigin::Text ? text : native)++;
    auto plain = message.props.find(0x1000);
    // Compares only HTML wrapped in RTF, for messages with no PR_HTML (0x1013) and with a PR_BODY
    // to compare against.
    if (body.origin != RtfOrigin::Html || message.props.count(0x1013) != 0 ||
        plain == message.props.end()) {
      continue;
    }
    if (htmlOnlyInRtf.empty())
      htmlOnlyInRtf = path;
    std::vector<std::string> bodyWords = Words(BodyText(message));
    // Only the first 30 words of PR_BODY are looked for in the HTML's visible text.
    if (bodyWords.size() > 30)
      bodyWords.resize(30);
    std::string visible = converter::HtmlToText(body.text);
    std::vector<std::string> htmlWords = Words(visible);
    std::set<std::string> seen(htmlWords.begin(), htmlWords.end());
    size_t found = 0;
    for (const std::string& word : bodyWords)
      found += seen.count(word);
    ++compared;
    // At least 80 percent must be found: 24 of 30 agrees, 23 does not (230 < 240); a body with no
    // words always agrees.
    bool agrees = found * 10 >= bodyWords.size() * 8;
    agreed += agrees;
    EXPECT_TRUE(agrees) << path << ": " << found << " of " << bodyWords.size()
                        << " words of PR_BODY in the HTML\n  PR_BODY: "
                        << BodyText(message).substr(0, 200)
                        << "\n  HTML: " << visible.substr(0, 200);
  }
  std::printf(
      "compressed RTF: %d of %d files unpack (%d from HTML, %d from text, %d native); "
      "HTML only in RTF: %d of %d agree with PR_BODY\n",
      unpacked, withRtf, html, text, native, agreed, compared);
  EXPECT_GT(unpacked, 0);

  // With no message whose HTML exists only in RTF, the MIME check below has nothing to convert.
  if (htmlOnlyInRtf.empty())
    return;
  // The writer turns such a file's RTF into its text/html part.
  std::string mime;
  {
    com::ComPtr<IStorage> storage;
    std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(htmlOnlyInRtf.string()));
    // Opens the chosen file read-only and denies writes to others while it is open.
    ASSERT_EQ(S_OK, StgOpenStorage(dos.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr,
                                   0, storage.put()));
    com::ComPtr<IMessage> imessage;
    // Wraps the storage as an IMessage using the MAPI allocators, so MapiToMime reads the real
    // file instead of a message built by the test.
    ASSERT_EQ(S_OK, OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                                   MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0,
                                   imessage.put()));
    EXPECT_EQ(S_OK,
              converter::MapiToMime(imessage.get(), 0, converter::MimeWriteSettings(), &mime));
  }
  m2xtest::Parsed parsed = m2xtest::Parse(mime);
  // The structure only has to contain a text/html part somewhere, whatever the multipart around
  // it.
  EXPECT_NE(std::string::npos, parsed.structure.find("text/html")) << parsed.structure;
  EXPECT_FALSE(parsed.html.empty()) << htmlOnlyInRtf;
  EXPECT_FALSE(parsed.plain.empty()) << htmlOnlyInRtf;
}

}  // namespace
