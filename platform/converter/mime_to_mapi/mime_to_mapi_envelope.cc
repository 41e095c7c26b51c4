// The envelope of a message for MimeToMapi: class and flags, subject with Outlook's prefix,
// threading (message IDs and the conversation index), times, importance, sensitivity and the
// transport headers as received.
#include <cstring>
#include <string>
#include <utility>

#include "platform/common/charset.h"
#include "platform/common/header_text.h"
#include "platform/converter/mime/mime_reading.h"
#include "platform/converter/mime/mime_text.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_internal.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace m2m {
namespace {

using namespace mapi32;

// A header's unfolded value with its blanks trimmed; "" when absent.
std::string HeaderValue(GMimeObject* object, const char* name) {
  std::string value = ValidUtf8(g_mime_object_get_header(object, name));
  for (char& c : value) {
    if (c == '\r' || c == '\n' || c == '\t')
      c = ' ';
  }
  size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos)
    return "";
  return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

// The newest date among the Received headers, or null.
glib::GDateTimePtr NewestReceived(GMimeObject* object) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  glib::GDateTimePtr newest;
  int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), "Received") != 0)
      continue;
    const char* value = g_mime_header_get_value(header);
    const char* semicolon = value != nullptr ? std::strrchr(value, ';') : nullptr;
    if (semicolon == nullptr)
      continue;
    glib::GDateTimePtr date(g_mime_utils_header_decode_date(semicolon + 1));
    if (date != nullptr && (newest == nullptr || g_date_time_compare(date.get(), newest.get()) > 0))
      newest = std::move(date);
  }
  return newest;
}

// Outlook's subject prefix: a short word of letters and its colon with the blanks after it
// ("RE: ", "Fwd: ", "AW: "), or "" when the subject has none.
std::string SubjectPrefix(const std::string& subject) {
  size_t letters = 0, pos = 0;
  while (pos < subject.size() && subject[pos] != ':') {
    gunichar c = g_utf8_get_char(subject.c_str() + pos);
    if (!g_unichar_isalpha(c))
      return "";
    pos = g_utf8_next_char(subject.c_str() + pos) - subject.c_str();
    ++letters;
  }
  if (pos >= subject.size() || letters == 0 || letters > 4)
    return "";
  ++pos;
  while (pos < subject.size() && subject[pos] == ' ')
    ++pos;
  return subject.substr(0, pos);
}

// The conversation index of a thread's first message: a reserved byte, five bytes of the
// time, and a GUID. The GUID hashes the thread's root message ID, so that every reply
// names the same conversation; the time is that of Date, zero without one.
std::string ConversationIndex(GDateTime* date, const std::string& rootId) {
  std::string index(22, '\0');
  index[0] = 1;
  if (date != nullptr) {
    int64_t seconds = g_date_time_to_unix(date) + 11644473600;
    uint64_t ticks = seconds > 0 ? static_cast<uint64_t>(seconds) * 10000000u : 0;
    for (int i = 0; i < 5; ++i)
      index[1 + i] = static_cast<char>(ticks >> (56 - 8 * i));
  }
  glib::GChecksumPtr md5(g_checksum_new(G_CHECKSUM_MD5));
  g_checksum_update(md5.get(), reinterpret_cast<const guchar*>(rootId.data()), rootId.size());
  gsize length = 16;
  g_checksum_get_digest(md5.get(), reinterpret_cast<guint8*>(&index[6]), &length);
  return index;
}

// The first message ID in a References or In-Reply-To value, with its brackets.
std::string FirstMessageId(const std::string& ids) {
  size_t open = ids.find('<');
  size_t close = open == std::string::npos ? open : ids.find('>', open);
  if (close == std::string::npos)
    return ids.substr(0, ids.find(' '));
  return ids.substr(open, close + 1 - open);
}

void AddSubject(GMimeMessage* mime, const std::string& charset, PropList* props) {
  if (!HasHeader(GMIME_OBJECT(mime), "Subject"))
    return;
  std::string subject = mail::DecodeHeaderText(RawHeader(GMIME_OBJECT(mime), "Subject"), charset);
  std::string prefix = SubjectPrefix(subject);
  props->Text(PR_SUBJECT, subject);
  props->Text(PR_SUBJECT_PREFIX, prefix);
  props->Text(PR_NORMALIZED_SUBJECT, subject.substr(prefix.size()));
  props->Text(PR_CONVERSATION_TOPIC, subject.substr(prefix.size()));
}

void AddThreading(GMimeMessage* mime, PropList* props) {
  GMimeObject* object = GMIME_OBJECT(mime);
  std::string messageId = HeaderValue(object, "Message-ID");
  std::string inReplyTo = HeaderValue(object, "In-Reply-To");
  std::string references = HeaderValue(object, "References");
  if (!messageId.empty())
    props->Text(PR_INTERNET_MESSAGE_ID, messageId);
  if (!inReplyTo.empty())
    props->Text(PR_IN_REPLY_TO_ID, inReplyTo);
  if (!references.empty())
    props->Text(PR_INTERNET_REFERENCES, references);
  std::string root = !references.empty()  ? FirstMessageId(references)
                     : !inReplyTo.empty() ? FirstMessageId(inReplyTo)
                                          : messageId;
  if (!root.empty()) {
    props->OwnedBinary(PR_CONVERSATION_INDEX,
                       ConversationIndex(g_mime_message_get_date(mime), root));
  }
}

void AddTimes(GMimeMessage* mime, PropList* props) {
  GDateTime* date = g_mime_message_get_date(mime);
  glib::GDateTimePtr received = NewestReceived(GMIME_OBJECT(mime));
  if (date != nullptr)
    props->Time(PR_CLIENT_SUBMIT_TIME, date);
  if (received != nullptr || date != nullptr) {
    props->Time(PR_MESSAGE_DELIVERY_TIME, received != nullptr ? received.get() : date);
  }
}

// PR_IMPORTANCE: 0 low, 1 normal, 2 high, from Importance, else X-Priority (1-2 high, 4-5
// low), else X-MSMail-Priority.
LONG ImportanceOf(GMimeObject* object) {
  std::string importance = HeaderValue(object, "Importance");
  if (importance.empty())
    importance = HeaderValue(object, "X-MSMail-Priority");
  if (!importance.empty()) {
    if (g_ascii_strncasecmp(importance.c_str(), "high", 4) == 0)
      return 2;
    if (g_ascii_strncasecmp(importance.c_str(), "low", 3) == 0)
      return 0;
    return 1;
  }
  std::string priority = HeaderValue(object, "X-Priority");
  if (priority.empty())
    return 1;
  if (priority[0] == '1' || priority[0] == '2')
    return 2;
  if (priority[0] == '4' || priority[0] == '5')
    return 0;
  return 1;
}

// PR_SENSITIVITY: 0 none, 1 personal, 2 private, 3 company confidential.
LONG SensitivityOf(GMimeObject* object) {
  std::string value = HeaderValue(object, "Sensitivity");
  if (g_ascii_strcasecmp(value.c_str(), "Personal") == 0)
    return 1;
  if (g_ascii_strcasecmp(value.c_str(), "Private") == 0)
    return 2;
  if (g_ascii_strcasecmp(value.c_str(), "Company-Confidential") == 0)
    return 3;
  return 0;
}

}  // namespace

void AddEnvelope(GMimeMessage* mime, std::string rawHeaders, const std::string& charset,
                 const char* messageClass, PropList* props) {
  props->Text(PR_MESSAGE_CLASS, messageClass);
  props->Long(PR_MESSAGE_FLAGS, MSGFLAG_READ);
  props->Long(PR_INTERNET_CPID, 65001);
  AddSubject(mime, charset, props);
  AddThreading(mime, props);
  AddTimes(mime, props);
  props->Long(PR_IMPORTANCE, ImportanceOf(GMIME_OBJECT(mime)));
  props->Long(PR_SENSITIVITY, SensitivityOf(GMIME_OBJECT(mime)));
  if (rawHeaders.find_first_not_of("\r\n") != std::string::npos) {
    std::string text = charset::UndeclaredToUtf8(rawHeaders, charset);
    std::string().swap(rawHeaders);
    props->Text(PR_TRANSPORT_MESSAGE_HEADERS, std::move(text));
  }
}

}  // namespace m2m
}  // namespace converter
