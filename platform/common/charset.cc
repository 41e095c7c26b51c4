// Charset decoding for mail: the Encoding Standard's labels, decoders from iconv under the
// names glibc gives them, and the two decoders written here (Windows-1252, whose holes iconv
// refuses, and x-user-defined, which iconv lacks).
#include "platform/common/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "platform/common/utf.h"

namespace charset {
namespace {

// How an encoding uses bytes. In an ASCII-compatible one (SingleByte, MultiByte) a byte below
// 0x80 that does not continue a character begun by a byte from 0x80 on is that ASCII
// character, so 8-bit text in it can stand among ASCII text; in the others (UTF-16, whose every
// character takes two bytes, and the 7-bit ISO-2022 forms, whose escape sequences make ASCII
// bytes halves of other characters) it cannot.
enum class Kind {
  SingleByte,  // every byte decodes to one character
  MultiByte,
  NotAscii,
};

struct Encoding {
  std::string_view name;      // the Encoding Standard's name
  const char* iconvNames[3];  // glibc's names, best first; null-terminated
  Kind kind;
  const char* labels;  // the Standard's labels, blank-separated
};

// The Encoding Standard's label table. Where the Standard names a superset that glibc knows
// under another name, the superset is used (GBK read as GB18030, EUC-KR as CP949, Shift_JIS
// as CP932), as browsers do. The Standard's "replacement" encoding, which turns whole
// ISO-2022-KR/-CN texts into one U+FFFD to protect web pages, would lose mail: those labels
// use iconv's real decoders instead.
constexpr Encoding Encodings[] = {
    {"UTF-8",
     {nullptr},
     Kind::MultiByte,
     "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", {"CP866"}, Kind::SingleByte, "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2",
     {"ISO-8859-2"},
     Kind::SingleByte,
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3",
     {"ISO-8859-3"},
     Kind::SingleByte,
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4",
     {"ISO-8859-4"},
     Kind::SingleByte,
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5",
     {"ISO-8859-5"},
     Kind::SingleByte,
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
     "iso_8859-5:1988"},
    {"ISO-8859-6",
     {"ISO-8859-6"},
     Kind::SingleByte,
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7",
     {"ISO-8859-7"},
     Kind::SingleByte,
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8",
     {"ISO-8859-8"},
     Kind::SingleByte,
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", {"ISO-8859-8"}, Kind::SingleByte, "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10",
     {"ISO-8859-10"},
     Kind::SingleByte,
     "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", {"ISO-8859-13"}, Kind::SingleByte, "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", {"ISO-8859-14"}, Kind::SingleByte, "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15",
     {"ISO-8859-15"},
     Kind::SingleByte,
     "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", {"ISO-8859-16"}, Kind::SingleByte, "iso-8859-16"},
    {"KOI8-R", {"KOI8-R"}, Kind::SingleByte, "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", {"KOI8-RU", "KOI8-U"}, Kind::SingleByte, "koi8-ru koi8-u"},
    {"macintosh", {"MACINTOSH"}, Kind::SingleByte, "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874",
     {"CP874"},
     Kind::SingleByte,
     "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", {"CP1250"}, Kind::SingleByte, "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", {"CP1251"}, Kind::SingleByte, "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     {nullptr},
     Kind::SingleByte,
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", {"CP1253"}, Kind::SingleByte, "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     {"CP1254"},
     Kind::SingleByte,
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {"windows-1255", {"CP1255"}, Kind::SingleByte, "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", {"CP1256"}, Kind::SingleByte, "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", {"CP1257"}, Kind::SingleByte, "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", {"CP1258"}, Kind::SingleByte, "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic",
     {"MAC-CYRILLIC", "MACCYRILLIC"},
     Kind::SingleByte,
     "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK",
     {"GB18030"},
     Kind::MultiByte,
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", {"GB18030"}, Kind::MultiByte, "gb18030"},
    {"Big5", {"BIG5-HKSCS", "BIG5"}, Kind::MultiByte, "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", {"EUC-JP-MS", "EUC-JP"}, Kind::MultiByte, "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", {"ISO-2022-JP-3", "ISO-2022-JP-2"}, Kind::NotAscii, "csiso2022jp iso-2022-jp"},
    {"Shift_JIS",
     {"CP932", "SHIFT_JIS"},
     Kind::MultiByte,
     "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR",
     {"CP949", "EUC-KR"},
     Kind::MultiByte,
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
     "ksc_5601 windows-949"},
    {"ISO-2022-KR", {"ISO-2022-KR"}, Kind::NotAscii, "csiso2022kr iso-2022-kr"},
    {"ISO-2022-CN",
     {"ISO-2022-CN-EXT", "ISO-2022-CN"},
     Kind::NotAscii,
     "iso-2022-cn iso-2022-cn-ext"},
    {"UTF-16BE", {"UTF-16BE"}, Kind::NotAscii, "unicodefffe utf-16be"},
    {"UTF-16LE",
     {"UTF-16LE"},
     Kind::NotAscii,
     "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", {nullptr}, Kind::SingleByte, "x-user-defined"},
};

// `label` without the blanks and quotes around it, in lower case; "" when it is longer than any
// label.
std::string Folded(std::string_view label) {
  while (!label.empty() && (label.front() <= ' ' || label.front() == '"'))
    label.remove_prefix(1);
  while (!label.empty() && (label.back() <= ' ' || label.back() == '"'))
    label.remove_suffix(1);
  if (label.size() > 40)
    return std::string();
  std::string lower(label);
  for (char& c : lower)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

const Encoding* Find(std::string_view label) {
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string_view, const Encoding*>;
    for (const Encoding& encoding : Encodings) {
      std::string_view labels = encoding.labels;
      while (!labels.empty()) {
        size_t blank = labels.find(' ');
        map->emplace(labels.substr(0, blank), &encoding);
        labels = blank == std::string_view::npos ? "" : labels.substr(blank + 1);
      }
    }
    return map;
  }();
  std::string lower = Folded(label);
  if (lower.empty())
    return nullptr;
  auto it = table->find(lower);
  return it == table->end() ? nullptr : it->second;
}

// Windows-1252 at 0x80-0x9F; the five holes map to the C1 controls of the same value.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string UserDefinedToUtf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    utf::AppendUtf8(byte < 0x80 ? byte : 0xF780 + (byte - 0x80), &out);
  }
  return out;
}

enum class Iconv { Unknown, Done, Invalid };

// Converts with iconv under `name`: Unknown when iconv does not know the name; with `strict`,
// Invalid at the first sequence it cannot decode; otherwise that byte becomes U+FFFD.
Iconv IconvToUtf8(const char* name, std::string_view bytes, bool strict, std::string* out) {
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return Iconv::Unknown;
  std::string in(bytes);
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char buffer[4096];
  bool ok = true;
  while (true) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    bool failed = iconv(cd, inLeft > 0 ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft) ==
                  static_cast<size_t>(-1);
    int error = errno;
    out->append(buffer, outPtr);
    if (failed && error == E2BIG)
      continue;
    if (!failed || inLeft == 0)
      break;
    if (strict) {
      ok = false;
      break;
    }
    out->append("\xEF\xBF\xBD");  // EILSEQ, or EINVAL for a sequence cut at the end
    ++inPtr;
    --inLeft;
  }
  iconv_close(cd);
  return ok ? Iconv::Done : Iconv::Invalid;
}

bool DecodeWith(const Encoding& encoding, std::string_view bytes, bool strict, std::string* utf8) {
  if (encoding.name == "UTF-8") {
    if (strict && !IsValidUtf8(bytes))
      return false;
    *utf8 = SanitizeUtf8(bytes);
    return true;
  }
  if (encoding.name == "windows-1252") {
    *utf8 = Windows1252ToUtf8(bytes);
    return true;
  }
  if (encoding.name == "x-user-defined") {
    *utf8 = UserDefinedToUtf8(bytes);
    return true;
  }
  // A UTF-16 text says its byte order with a byte-order mark, whatever its label.
  const char* const* names = encoding.iconvNames;
  static const char* const Bom16[] = {"UTF-16", nullptr};
  if (encoding.name.substr(0, 6) == "UTF-16" && bytes.size() >= 2 &&
      ((bytes[0] == '\xFE' && bytes[1] == '\xFF') || (bytes[0] == '\xFF' && bytes[1] == '\xFE')))
    names = Bom16;
  for (; *names != nullptr; ++names) {
    std::string out;
    Iconv result = IconvToUtf8(*names, bytes, strict, &out);
    if (result == Iconv::Done)
      *utf8 = SanitizeUtf8(out);
    if (result != Iconv::Unknown)
      return result == Iconv::Done;
  }
  return false;
}

}  // namespace

std::string_view Canonical(std::string_view label) {
  const Encoding* encoding = Find(label);
  return encoding == nullptr ? std::string_view() : encoding->name;
}

bool IsValidUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Eight bytes at a time while they are all ASCII, the bulk of most text.
    uint64_t word = 0;
    if (pos + sizeof word <= bytes.size() &&
        (std::memcpy(&word, data + pos, sizeof word), (word & 0x8080808080808080ull) == 0)) {
      pos += sizeof word;
      continue;
    }
    if (data[pos] < 0x80) {
      ++pos;
      continue;
    }
    size_t start = pos;
    if (utf::DecodeUtf8(data, bytes.size(), &pos) == utf::Replacement &&
        bytes.compare(start, pos - start, "\xEF\xBF\xBD") != 0)
      return false;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t pos = 0;
  while (pos < bytes.size())
    utf::AppendUtf8(utf::DecodeUtf8(data, bytes.size(), &pos), &out);
  return out;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    utf::AppendUtf8(byte >= 0x80 && byte < 0xA0 ? Cp1252High[byte - 0x80] : byte, &out);
  }
  return out;
}

bool Decode(std::string_view bytes, std::string_view label, bool strict, std::string* utf8) {
  if (const Encoding* encoding = Find(label))
    return DecodeWith(*encoding, bytes, strict, utf8);
  // Not in the table: iconv may still know it ("utf-7", "cp850", "iso-2022-jp-2").
  std::string name(label.substr(0, std::min<size_t>(label.size(), 40)));
  if (name.empty() || name.find_first_of(" \t\r\n/") != std::string::npos)
    return false;
  std::string out;
  if (IconvToUtf8(name.c_str(), bytes, strict, &out) != Iconv::Done)
    return false;
  *utf8 = SanitizeUtf8(out);
  return true;
}

bool IsAsciiCompatible(std::string_view label) {
  if (const Encoding* encoding = Find(label))
    return encoding->kind != Kind::NotAscii;
  // Outside the table ("utf-7", "utf-32", "cp037"), iconv decides: ASCII text must decode to
  // itself. A two- or four-byte form turns it into other characters, UTF-7 refuses its '+', an
  // EBCDIC code page gives other letters.
  static constexpr std::string_view Probe =
      "\t\r\n !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
      "abcdefghijklmnopqrstuvwxyz{|}~";
  std::string out;
  return Decode(Probe, label, /*strict=*/true, &out) && out == Probe;
}

bool IsAsciiLabel(std::string_view label) {
  static constexpr std::string_view Labels[] = {
      "us-ascii",  "ascii", "ansi_x3.4-1968", "ansi_x3.4-1986", "iso-ir-6", "iso_646.irv:1991",
      "iso646-us", "us",    "ibm367",         "cp367",          "csascii",  "646"};
  std::string folded = Folded(label);
  return std::find(std::begin(Labels), std::end(Labels), folded) != std::end(Labels);
}

std::string ToUtf8(std::string_view bytes, std::string_view label) {
  std::string out;
  if (!label.empty() && !IsAsciiLabel(label) && Decode(bytes, label, false, &out))
    return out;
  return IsValidUtf8(bytes) ? std::string(bytes) : Windows1252ToUtf8(bytes);
}

std::string_view UndeclaredCharset(std::string_view bytes, std::string_view declared) {
  bool ascii = true;
  for (char c : bytes)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii)
    return "";
  // A charset whose ASCII bytes may be halves of other characters (UTF-16, UTF-7) is the
  // charset of a body that a mailer converted, never of the header it wrote: raw bytes there
  // read as if nothing were declared.
  if (!declared.empty() && !IsAsciiCompatible(declared))
    declared = {};
  const Encoding* encoding = declared.empty() ? nullptr : Find(declared);
  bool utf8 = IsValidUtf8(bytes);
  std::string out;
  if (encoding != nullptr && !(encoding->kind == Kind::SingleByte && utf8) &&
      DecodeWith(*encoding, bytes, true, &out))
    return encoding->name;
  if (encoding == nullptr && !declared.empty() && !utf8 && Decode(bytes, declared, true, &out))
    return declared;
  return utf8 ? "UTF-8" : "windows-1252";
}

std::string UndeclaredToUtf8(std::string_view bytes, std::string_view declared) {
  return ToUtf8(bytes, UndeclaredCharset(bytes, declared));
}

}  // namespace charset
