// Taking HTML or text back out of the RTF Outlook wraps them in. The wrapper keeps the HTML's
// tags in {\*\htmltag<N> ...} groups and its text as ordinary RTF text, and marks the RTF it
// added for display with \htmlrtf ... \htmlrtf0; so what counts is the text outside those
// regions and outside the document's tables (fonts, colors, ...) and other destinations.
#include "platform/converter/rtf/rtf_html.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/common/utf.h"
#include "platform/converter/mapi/mapi_values.h"

namespace converter {
namespace {

// Groups deeper than this are read flat: they only arise from damaged or hostile input, and
// the state stack must stay bounded.
constexpr size_t MaxDepth = 1024;

// Tables and other groups whose text is not part of the body, though not marked \*.
bool IsSkippedDestination(const std::string& word) {
  static const char* const names[] = {"fonttbl",   "colortbl",     "stylesheet",
                                      "info",      "pict",         "object",
                                      "header",    "footer",       "headerl",
                                      "headerr",   "footerl",      "footerr",
                                      "footnote",  "listtable",    "listoverridetable",
                                      "revtbl",    "rsidtbl",      "xmlnstbl",
                                      "filetbl",   "themedata",    "colorschememapping",
                                      "datastore", "latentstyles", "generator",
                                      "fldinst",   "bkmkstart",    "bkmkend"};
  for (const char* name : names) {
    if (word == name)
      return true;
  }
  return false;
}

// The code page of a font's \fcharset, or 0 for the document's own.
UINT CharsetCodePage(long charset) {
  static const std::map<long, UINT> pages = {{77, 10000}, {128, 932},  {129, 949},  {130, 1361},
                                             {134, 936},  {136, 950},  {161, 1253}, {162, 1254},
                                             {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257},
                                             {204, 1251}, {222, 874},  {238, 1250}, {255, 437}};
  auto it = pages.find(charset);
  return it != pages.end() ? it->second : 0;
}

// Output in UTF-8: 8-bit bytes are gathered until something else comes, so that a double-byte
// character split over two \'hh decodes whole; UTF-16 units likewise, for surrogate pairs.
class Sink {
 public:
  // Appends an 8-bit byte of code page `codePage`.
  void Byte(char c, UINT codePage) {
    FlushUnits();
    if (codePage != bytesCodePage_)
      FlushBytes();
    bytesCodePage_ = codePage;
    bytes_ += c;
  }
  void Unit(char16_t u) {
    FlushBytes();
    units_ += u;
  }
  void Ascii(const char* text) {
    Flush();
    out_ += text;
  }
  std::string Take() {
    Flush();
    return std::move(out_);
  }

 private:
  void FlushBytes() {
    if (!bytes_.empty())
      out_ += CodePageToUtf8(bytes_, bytesCodePage_);
    bytes_.clear();
  }
  void FlushUnits() {
    if (!units_.empty())
      out_ += utf::Utf16ToUtf8(units_);
    units_.clear();
  }
  void Flush() {
    FlushBytes();
    FlushUnits();
  }
  std::string out_, bytes_;
  UINT bytesCodePage_ = 1252;
  std::u16string units_;
};

struct GroupState {
  bool skip = false;     // a destination whose text is not the body
  bool htmlrtf = false;  // inside \htmlrtf ... \htmlrtf0: RTF the wrapper added
  bool htmltag = false;  // inside {\*\htmltag<N> ...}
  bool fontTable = false;
  int uc = 1;      // characters that stand in for each \uN
  long font = -1;  // \fN in effect
};

class Reader {
 public:
  Reader(const std::string& rtf, RtfOrigin origin) : s_(rtf), origin_(origin) {}

  std::string Run() {
    std::vector<GroupState> stack(1);
    bool groupStart = false, starred = false;
    size_t depth = 0;  // groups open beyond the stack's, when too deep
    size_t pendingSkip = 0;
    while (pos_ < s_.size()) {
      GroupState& state = stack.back();
      char c = s_[pos_];
      if (c == '{') {
        ++pos_;
        if (stack.size() < MaxDepth)
          stack.push_back(stack.back());
        else
          ++depth;
        groupStart = true;
        starred = false;
        pendingSkip = 0;
        continue;
      }
      if (c == '}') {
        ++pos_;
        if (depth > 0)
          --depth;
        else if (stack.size() > 1)
          stack.pop_back();
        groupStart = starred = false;
        pendingSkip = 0;
        continue;
      }
      // NUL is no RTF: it is the padding some writers leave after the document.
      if (c == '\r' || c == '\n' || c == '\0') {
        ++pos_;
        continue;
      }
      if (c != '\\') {
        ++pos_;
        groupStart = false;
        if (pendingSkip > 0) {
          --pendingSkip;
          continue;
        }
        if (Shown(state))
          sink_.Byte(c, CodePage(state));
        continue;
      }
      // A control word or symbol.
      ++pos_;
      if (pos_ >= s_.size())
        break;
      char next = s_[pos_];
      if (!std::isalpha(static_cast<unsigned char>(next))) {
        ++pos_;
        bool wasStart = groupStart;
        groupStart = false;
        if (next == '*' && wasStart) {
          starred = true;
          groupStart = true;  // the destination's name comes next
          continue;
        }
        if (next == '\'') {
          int value = Hex();
          if (pendingSkip > 0) {
            --pendingSkip;
            continue;
          }
          if (value >= 0 && Shown(state))
            sink_.Byte(static_cast<char>(value), CodePage(state));
          continue;
        }
        if (pendingSkip > 0) {
          --pendingSkip;
          continue;
        }
        if (!Shown(state))
          continue;
        if (next == '\\' || next == '{' || next == '}')
          sink_.Byte(next, CodePage(state));
        else if (next == '\r' || next == '\n')
          sink_.Ascii("\r\n");
        else if (next == '~')
          sink_.Unit(0xA0);
        else if (next == '_')
          sink_.Byte('-', CodePage(state));
        else if (next == '\t')
          sink_.Byte('\t', CodePage(state));
        continue;
      }
      std::string word;
      while (pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_])) &&
             word.size() < 32) {
        word += s_[pos_++];
      }
      bool hasParam = false;
      long param = 0;
      size_t start = pos_;
      if (pos_ < s_.size() && s_[pos_] == '-')
        ++pos_;
      while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) &&
             pos_ - start < 10) {
        ++pos_;
      }
      if (pos_ > start && std::isdigit(static_cast<unsigned char>(s_[pos_ - 1]))) {
        hasParam = true;
        param = std::strtol(s_.substr(start, pos_ - start).c_str(), nullptr, 10);
      } else {
        pos_ = start;
      }
      if (pos_ < s_.size() && s_[pos_] == ' ')
        ++pos_;
      bool wasStart = groupStart;
      groupStart = false;
      if (wasStart && starred) {
        starred = false;
        if (origin_ == RtfOrigin::Html && word == "htmltag" && !state.skip) {
          state.htmltag = true;
          state.htmlrtf = false;
        } else {
          state.skip = true;
        }
        continue;
      }
      if (wasStart && IsSkippedDestination(word)) {
        state.skip = true;
        state.fontTable = word == "fonttbl";
        continue;
      }
      Word(word, hasParam, param, &state, &pendingSkip);
    }
    return sink_.Take();
  }

 private:
  bool Shown(const GroupState& state) const { return !state.skip && !state.htmlrtf; }

  // The code page 8-bit text is in: that of the font's charset, else the document's.
  UINT CodePage(const GroupState& state) const {
    auto it = fontCodePages_.find(state.font);
    return it != fontCodePages_.end() ? it->second : codePage_;
  }

  // The value of the two hex digits after \', or -1.
  int Hex() {
    int value = 0;
    for (int i = 0; i < 2; ++i) {
      if (pos_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[pos_])))
        return -1;
      char d = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[pos_++])));
      value = value * 16 + (d <= '9' ? d - '0' : d - 'a' + 10);
    }
    return value;
  }

  void Word(const std::string& word, bool hasParam, long param, GroupState* state,
            size_t* pendingSkip) {
    if (word == "bin") {
      // Binary data of `param` bytes, never text.
      size_t skip = hasParam && param > 0 ? static_cast<size_t>(param) : 0;
      pos_ += std::min(skip, s_.size() - pos_);
      return;
    }
    if (state->fontTable) {
      if (word == "f" && hasParam) {
        fontDefined_ = param;
      } else if (word == "fcharset" && hasParam && CharsetCodePage(param) != 0) {
        fontCodePages_[fontDefined_] = CharsetCodePage(param);
      }
      return;
    }
    if (word == "f" && hasParam) {
      state->font = param;
    } else if (word == "ansicpg" && hasParam && param > 0 && param < 65536) {
      codePage_ = static_cast<UINT>(param);
    } else if (word == "mac") {
      codePage_ = 10000;
    } else if (word == "pc") {
      codePage_ = 437;
    } else if (word == "pca") {
      codePage_ = 850;
    } else if (word == "htmlrtf") {
      state->htmlrtf = !hasParam || param != 0;
    } else if (word == "uc" && hasParam && param >= 0 && param < 16) {
      state->uc = static_cast<int>(param);
    } else if (word == "u" && hasParam) {
      if (Shown(*state))
        sink_.Unit(static_cast<char16_t>(param < 0 ? param + 65536 : param));
      *pendingSkip = static_cast<size_t>(state->uc);
      return;
    }
    if (!Shown(*state))
      return;
    // Only the characters plain text keeps; formatting words say nothing about the text.
    if (word == "par" || word == "line" || (word == "row" && origin_ == RtfOrigin::Native)) {
      sink_.Ascii("\r\n");
    } else if (word == "tab" || (word == "cell" && origin_ == RtfOrigin::Native)) {
      sink_.Byte('\t', CodePage(*state));
    } else if (word == "emdash") {
      sink_.Unit(0x2014);
    } else if (word == "endash") {
      sink_.Unit(0x2013);
    } else if (word == "bullet") {
      sink_.Unit(0x2022);
    } else if (word == "lquote") {
      sink_.Unit(0x2018);
    } else if (word == "rquote") {
      sink_.Unit(0x2019);
    } else if (word == "ldblquote") {
      sink_.Unit(0x201C);
    } else if (word == "rdblquote") {
      sink_.Unit(0x201D);
    }
  }

  const std::string& s_;
  RtfOrigin origin_;
  size_t pos_ = 0;
  Sink sink_;
  UINT codePage_ = 1252;
  long fontDefined_ = -1;               // the font the font table is defining
  std::map<long, UINT> fontCodePages_;  // by font number, those with a charset of their own
};

// The origin the header declares; the words sit before the first text, so the first few
// kilobytes (the font table may be long) settle it.
RtfOrigin OriginOf(const std::string& rtf) {
  std::string head = rtf.substr(0, 8192);
  for (size_t at = head.find("\\from"); at != std::string::npos; at = head.find("\\from", at + 1)) {
    if (head.compare(at, 10, "\\fromhtml1") == 0)
      return RtfOrigin::Html;
    if (head.compare(at, 9, "\\fromtext") == 0 &&
        (at + 9 >= head.size() || !std::isalpha(static_cast<unsigned char>(head[at + 9])))) {
      return RtfOrigin::Text;
    }
  }
  return RtfOrigin::Native;
}

}  // namespace

RtfBody ExtractRtfBody(const std::string& rtf) {
  RtfBody body;
  body.origin = OriginOf(rtf);
  body.text = Reader(rtf, body.origin).Run();
  return body;
}

}  // namespace converter
