// The conversion of a rich-text memo to one MIME message for export.
//
// The MIME is written here by hand, not through a library, so that every byte is ours to decide:
// CRLF line endings, header lines folded within 78 columns, nothing but 7-bit text (non-ASCII
// goes out as RFC 2047 encoded words, RFC 2231 parameters, quoted-printable or base64), and
// boundaries that the encoded content cannot contain. Outlook's converter reads what it gets
// literally, so this text decides how the exported message looks.
//
// This file puts the message together: the text parts, the multiparts with boundaries that
// occur in none of their parts, the attachments with their content types and RFC 2231 file
// names, and the header from the memo's fields (written in rich_text_mime_header.cc).
#include "platform/nnotes/rich_text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "platform/common/utf.h"
#include "platform/nnotes/rich_text_internal.h"

namespace nnotes {
namespace rich_text_internal {
namespace {

// ---------------------------------------------------------------------------------------------
// MIME entities.

struct Entity {
  std::string header;  // its fields, each ending in CRLF
  std::string body;
};

Entity TextEntity(const std::string& subtype, const std::string& text) {
  return Entity{"Content-Type: text/" + subtype +
                    "; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n",
                QuotedPrintable(text)};
}

// A multipart of the parts, its boundary one that occurs in none of them. The boundaries start
// with "=_", which neither quoted-printable nor base64 can produce, so the check is a safeguard.
Entity Multipart(const std::string& subtype, const std::vector<Entity>& parts) {
  std::string boundary;
  for (bool clash = true; clash;) {
    boundary = "=_zarvo_" + subtype.substr(0, 3) + "_" + UniqueName();
    clash = std::any_of(parts.begin(), parts.end(), [&](const Entity& part) {
      return (part.header + part.body).find("--" + boundary) != std::string::npos;
    });
  }
  std::string body;
  for (const Entity& part : parts)
    body += "--" + boundary + "\r\n" + part.header + "\r\n" + part.body + "\r\n";
  body += "--" + boundary + "--";
  std::vector<Token> type = {{" ", "multipart/" + subtype + ";"},
                             {" ", "boundary=\"" + boundary + "\""}};
  return Entity{Field("Content-Type", type), body};
}

// ---------------------------------------------------------------------------------------------
// Attachments.

std::string Extension(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  size_t slash = fileName.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string extension;
  for (size_t i = dot + 1; i < fileName.size(); ++i)
    extension.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(fileName[i]))));
  return extension;
}

std::string GuessContentType(const std::string& fileName) {
  static const struct {
    const char* extension;
    const char* type;
  } Types[] = {
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"csv", "text/csv"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"zip", "application/zip"},
  };
  std::string extension = Extension(fileName);
  for (const auto& entry : Types) {
    if (extension == entry.extension)
      return entry.type;
  }
  return "application/octet-stream";
}

// RFC 2231 value characters: what may stand for itself, the rest goes as %XX.
bool IsAttributeChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string::npos;
}

// The %-encoded pieces of a value, one for each character, so a continuation never splits one.
std::vector<std::string> PercentPieces(const std::string& value) {
  std::vector<std::string> pieces;
  auto data = reinterpret_cast<const unsigned char*>(value.data());
  for (size_t pos = 0; pos < value.size();) {
    size_t start = pos;
    utf::DecodeUtf8(data, value.size(), &pos);
    std::string piece;
    for (size_t i = start; i < pos; ++i)
      piece += IsAttributeChar(data[i]) ? std::string(1, value[i]) : Hex(data[i], '%');
    pieces.push_back(piece);
  }
  return pieces;
}

// A parameter as RFC 2231 wants it for text that is not plain ASCII: "name*=utf-8''..." or,
// when that would not fit a line, continuations "name*0*=utf-8''...", "name*1*=...".
std::vector<Token> ExtendedParameter(const std::string& name, const std::string& value) {
  std::vector<std::string> sections(1);
  for (const std::string& piece : PercentPieces(value)) {
    if (sections.back().size() + piece.size() > 48)
      sections.emplace_back();
    sections.back() += piece;
  }
  std::vector<Token> tokens;
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string label = sections.size() == 1 ? name + "*=" : name + "*" + std::to_string(i) + "*=";
    tokens.push_back(Token{" ", label + (i == 0 ? "utf-8''" : "") + sections[i] + ";"});
  }
  return tokens;
}

std::vector<Token> Parameter(const std::string& name, const std::string& value) {
  std::string plain = name + "=" + Quoted(value) + ";";
  if (!IsPrintableAscii(value) || plain.size() > MaxLine - 1)
    return ExtendedParameter(name, value);
  return {Token{" ", plain}};
}

// "type/subtype; name=value" folded; the ";" after the last parameter taken off.
std::string ParameterField(const std::string& field, const std::string& value,
                           const std::string& parameter, const std::string& fileName) {
  std::vector<Token> tokens = {{" ", value + ";"}};
  if (!fileName.empty()) {
    std::vector<Token> parameters = Parameter(parameter, fileName);
    tokens.insert(tokens.end(), parameters.begin(), parameters.end());
  }
  tokens.back().text.pop_back();
  return Field(field, tokens);
}

Entity AttachmentEntity(const Attachment& attachment, const ConversionSettings& settings) {
  std::string name = ValidUtf8(attachment.fileName);
  std::string type = GuessContentType(name);
  bool qp = !settings.attachmentsBase64 && type.compare(0, 5, "text/") == 0;
  std::string header = ParameterField("Content-Type", type, "name", name) +
                       ParameterField("Content-Disposition", "attachment", "filename", name) +
                       "Content-Transfer-Encoding: " + (qp ? "quoted-printable" : "base64") +
                       "\r\n";
  return Entity{header, qp ? QuotedPrintable(attachment.content) : Base64(attachment.content, 76)};
}

// ---------------------------------------------------------------------------------------------
// The message.

Entity BodyEntity(const MemoContent& memo, const ConversionSettings& settings) {
  Entity body = TextEntity("plain", BodyPlain(memo.body));
  if (settings.bodyTextAndHtml)
    body = Multipart("alternative", {body, TextEntity("html", BodyHtml(memo.body))});
  if (memo.attachments.empty())
    return body;
  std::vector<Entity> parts = {body};
  for (const Attachment& attachment : memo.attachments)
    parts.push_back(AttachmentEntity(attachment, settings));
  return Multipart("mixed", parts);
}

std::string MessageHeader(const MemoContent& memo) {
  NoteTime date = memo.postedDate;
  if (!memo.hasPostedDate) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    date = NoteTime{now.count(), 0};
  }
  std::vector<Token> subject = TextTokens(memo.subject);
  return AddressField("From", {memo.from}) + AddressField("To", memo.sendTo) +
         AddressField("Cc", memo.copyTo) + AddressField("Bcc", memo.blindCopyTo) +
         (subject.empty() ? "" : Field("Subject", subject)) +
         "Date: " + Rfc822Date(date.seconds, date.offsetMinutes) + "\r\n" +
         "Message-ID: " + MessageId(memo.messageId) + "\r\n" + "MIME-Version: 1.0\r\n";
}

}  // namespace
}  // namespace rich_text_internal

std::string ConvertMemoToMime(const MemoContent& memo, const ConversionSettings& settings) {
  rich_text_internal::Entity body = rich_text_internal::BodyEntity(memo, settings);
  std::string message = rich_text_internal::MessageHeader(memo) + body.header + "\r\n" + body.body;
  if (message.compare(message.size() - 2, 2, "\r\n") != 0)
    message += "\r\n";
  return message;
}

}  // namespace nnotes
