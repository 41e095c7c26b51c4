/*
 * Writes one large MIME message to a file as it goes, without building it in memory. The header
 * comes first: fixed fields, the To and Cc recipients, then trace fields until the header reaches
 * its size. A multipart/mixed body follows, with a short text part and then the attachments.
 * WriteRandomBase64 fills each attachment from one xorshift state that runs on through all of
 * them, so each attachment is different and a fixed seed gives the same file on every run.
 * CrowdedRecipient and CrowdedAttachment make the same names for the message and for the tests
 * that look for them.
 */
#include "platform/testing/crowded_mail.h"

#include <cstdint>
#include <cstdio>

namespace testhost {

std::string CrowdedRecipient(size_t index) {
  return "person" + std::to_string(index) + "@crowd.example.org";
}

std::string CrowdedAttachment(size_t index) {
  char name[32];
  std::snprintf(name, sizeof(name), "statement-%05zu.pdf", index);
  return name;
}

void WriteRandomBase64(FILE* file, size_t bytes, uint64_t* state) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint64_t x = *state;
  // Each 57-byte chunk becomes 19 groups of 4 characters, so 76 characters and CRLF fill 78 bytes
  // of `line`. The last chunk may be shorter.
  for (size_t done = 0; done < bytes; done += 57) {
    size_t n = bytes - done < 57 ? bytes - done : 57;
    unsigned char chunk[57];
    for (size_t i = 0; i < n; ++i) {
      // One xorshift64 step (shifts 13, 7, 17). Only its low byte is kept.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      chunk[i] = static_cast<unsigned char>(x);
    }
    char line[80];
    size_t length = 0;
    for (size_t i = 0; i < n; i += 3) {
      // Bytes past the end of a short chunk count as zero, and their characters are written as
      // '='. For example, n = 2 gives three characters and one '='.
      uint32_t triple =
          chunk[i] << 16 | (i + 1 < n ? chunk[i + 1] << 8 : 0) | (i + 2 < n ? chunk[i + 2] : 0);
      line[length++] = alphabet[triple >> 18 & 63];
      line[length++] = alphabet[triple >> 12 & 63];
      line[length++] = i + 1 < n ? alphabet[triple >> 6 & 63] : '=';
      line[length++] = i + 2 < n ? alphabet[triple & 63] : '=';
    }
    line[length++] = '\r';
    line[length++] = '\n';
    std::fwrite(line, 1, length, file);
  }
  *state = x;
}

bool WriteCrowdedMail(const std::string& path, const CrowdedShape& shape) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  // A 1 MiB buffer gathers the many small writes into large ones.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  size_t header = 0;
  auto put = [&](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file);
    header += text.size();
  };
  put("From: Statements <statements@bank.example.com>\r\n"
      "Subject: Your statements for the year\r\n"
      "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
      "Message-ID: <crowded.1@bank.example.com>\r\nMIME-Version: 1.0\r\n");
  // The recipients, To and Cc, one to a folded line.
  for (const char* field : {"To", "Cc"}) {
    bool first = true;
    for (size_t i = 0; i < shape.recipients; ++i) {
      // Index i goes to Cc when i % 4 == 3, and to To otherwise: with 8 recipients, 3 and 7 are in
      // Cc. The field name starts the first line, and each later recipient goes on a folded ",CRLF
      // " line.
      if ((i % 4 == 3) != (field[0] == 'C'))
        continue;
      put(std::string(first ? std::string(field) + ": " : ",\r\n ") + "Person " +
          std::to_string(i) + " <" + CrowdedRecipient(i) + ">");
      first = false;
    }
    // A field is ended only when it got a recipient. With fewer than four recipients there is no
    // Cc field at all.
    if (!first)
      put("\r\n");
  }
  // Trace fields up to the header's size.
  for (size_t hop = 0; header < shape.headerBytes; ++hop) {
    put("X-Archive-Trace: hop " + std::to_string(hop) + " by relay" + std::to_string(hop % 97) +
        ".bank.example.com with ESMTPS id " + std::to_string(hop * 7919 % 1000003) +
        "; Tue, 01 Dec 2026 09:14:00 +0100\r\n");
  }
  std::fputs(
      "Content-Type: multipart/mixed; boundary=\"crowd\"\r\n\r\n"
      "--crowd\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      "Please find your statements attached.\r\n",
      file);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t a = 0; a < shape.attachments; ++a) {
    std::string name = CrowdedAttachment(a);
    std::fprintf(file,
                 "--crowd\r\nContent-Type: application/pdf; name=\"%s\"\r\n"
                 "Content-Disposition: attachment; filename=\"%s\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\n",
                 name.c_str(), name.c_str());
    WriteRandomBase64(file, shape.attachmentBytes, &state);
  }
  std::fputs("--crowd--\r\n", file);
  // The error flag is read before fclose, which frees the FILE. The call succeeds only if no write
  // failed and the close succeeded.
  bool ok = !std::ferror(file);
  return std::fclose(file) == 0 && ok;
}

}  // namespace testhost
