// Signed and encrypted mail through MimeToMapi and back through MapiToMime: the layout Outlook
// keeps (class, the one attachment smime.p7m, the entity byte for byte), signatures made here
// with OpenSSL and GnuPG that still verify after the round trip, an encrypted message that still
// decrypts, and the signed files of the .msg corpus.
#include "platform/converter/secure/signed_mail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_test_util.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace mapi32;
using m2mtest::Converted;
using m2mtest::Num;
using m2mtest::Str;

// The class names the converter gives a kept entity, written out here so that each test checks the
// class against literal text.
constexpr char SignedClass[] = "IPM.Note.SMIME.MultipartSigned";
constexpr char SecureClass[] = "IPM.Note.SMIME";

// Each test gets its own temporary folder; messages converted through the fixture are written
// there as numbered .msg files, and the shell commands run there too.
class SignedMailTest : public ::testing::Test {
 protected:
  // `mime` converted into a message file, and the file read back.
  Converted ToMessage(const std::string& mime) {
    // A fresh file name for each conversion, m1.msg, m2.msg and so on, so a second round trip
    // never overwrites the file of the first; path_ then names the newest one.
    path_ = dir_.File("m" + std::to_string(++files_) + ".msg");
    EXPECT_EQ(m2mtest::WriteMessageFile(mime, 0, path_), S_OK);
    // The file is read back through the storage reader, so the checks see what a later reader of
    // the file would see, not the converter's objects in memory.
    return std::move(*m2mtest::ReadMessageFile(path_));
  }

  // The message file at `path` (the last one converted when empty) as MIME.
  std::string ToMime(std::string path = std::string()) {
    com::ComPtr<IStorage> storage;
    // An empty `path` falls back to path_, so ToMime() right after ToMessage() converts the
    // message just written.
    std::u16string dos = m2mtest::DosOf(path.empty() ? path_ : path);
    EXPECT_EQ(StgOpenStorage(dos.c_str(), nullptr, m2mtest::ReadShared, nullptr, 0, storage.put()),
              S_OK);
    com::ComPtr<IMessage> message;
    // The message is opened on the storage with the usual MAPI allocators, as a .msg reader opens
    // it; the converter then reads it through IMessage alone.
    EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                             MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0,
                             message.put()),
              S_OK);
    std::string mime;
    // When the storage or message could not be opened, the failed EXPECT is already recorded and
    // "" is returned, so later checks fail instead of crashing.
    if (message) {
      EXPECT_EQ(converter::MapiToMime(message.get(), 0, converter::MimeWriteSettings(), &mime),
                S_OK);
    }
    return mime;
  }

  // A message file at `path` of class `messageClass`, subject "Clock", whose one attachment,
  // smime.p7m, holds `data` as an enveloped CMS object; `fill` sets more properties first. The
  // file as MIME, or "" when it could not be made.
  std::string EnvelopedFileAsMime(const std::string& path, const char* messageClass,
                                  const std::string& data,
                                  const std::function<void(IMessage*)>& fill) {
    {
      // The storage and message live only in this block; leaving it releases both, so ToMime can
      // open the committed file again.
      com::ComPtr<IStorage> storage;
      com::ComPtr<IMessage> message = m2xtest::NewMessage(path, &storage);
      EXPECT_NE(message.get(), nullptr);
      if (!message)
        return std::string();
      m2xtest::SetProps(message.get(), {m2xtest::Text(PR_MESSAGE_CLASS, messageClass),
                                        m2xtest::Text(PR_SUBJECT, "Clock")});
      // `fill` runs before the attachment is added, so a test can give the message named
      // properties, such as the layout property, that ReadSecureEntity reads.
      fill(message.get());
      // The MIME tag names the opaque type, so under class IPM.Note.SMIME ReadSecureEntity treats
      // the CMS bytes as the message itself.
      m2xtest::AddAttachment(message.get(), "smime.p7m", data, "",
                             "application/pkcs7-mime; smime-type=enveloped-data");
      EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
      // Without the commit the file on disk would not hold the message, and ToMime would read an
      // empty or incomplete file.
      EXPECT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    }  // the file is closed before it is read again
    return ToMime(path);
  }

  // Runs `command` in the test's folder; true when it exits 0.
  bool Run(const std::string& command) {
    // Output goes to run.log instead of the test's output, so a failed ASSERT can print it through
    // RunLog; std::system gives 0 only when the shell's command list ends with status 0.
    return std::system(("cd '" + dir_.Path() + "' && " + command + " >run.log 2>&1").c_str()) == 0;
  }
  std::string RunLog() { return testhost::ReadWholeFile(dir_.File("run.log")); }

  // A self-signed certificate and its key, cert.pem and key.pem; skips without openssl.
  void MakeCertificate() {
    // Checks whether openssl can be run before making anything, so machines without it skip these
    // tests instead of failing them.
    if (!m2mtest::Available("openssl version"))
      GTEST_SKIP() << "openssl is not installed";
    // -nodes leaves the key unencrypted, so the later sign, decrypt and verify commands need no
    // passphrase; the certificate is self-signed, which is why verification below uses -noverify.
    ASSERT_TRUE(
        Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
            "-days 2 -subj '/CN=Ada Signer/emailAddress=ada@example.org'"))
        << RunLog();
  }

  // Folder, last file written, and a counter that only grows, giving each converted file a new
  // name.
  testhost::TempDir dir_;
  std::string path_;
  int files_ = 0;
};

// The text after the header block of a message.
std::string BodyOf(const std::string& mime) {
  // Whichever empty line comes first ends the header block: for "A: b\r\n\r\nx" crlf is 4 and lf
  // is npos, giving "x"; for "A: b\n\nx\r\n\r\n" lf is 4 and wins, giving "x\r\n\r\n". Text with
  // neither gives "".
  size_t crlf = mime.find("\r\n\r\n"), lf = mime.find("\n\n");
  if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
    return mime.substr(crlf + 4);
  return lf == std::string::npos ? std::string() : mime.substr(lf + 2);
}

// `text` as the converter writes text: CRLF line ends, the last line ended too.
std::string AsWritten(const std::string& text) {
  // The same rule as JoinSecureMessage: a lone LF gets a CR before it, an existing CRLF stays, and
  // a last unended line gets CRLF; "a\nb" becomes "a\r\nb\r\n", and "" stays "".
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      out += '\r';
    out += text[i];
  }
  if (!out.empty() && out.back() != '\n')
    out += "\r\n";
  return out;
}

// One top-level protected message: its content headers and body as written with LF, the line end
// to turn them into, and what the converted message should hold.
struct SecureCase {
  const char* name;
  // Turned into by WithEol for both the whole message and the expected entity, so one case is
  // tried with LF or CRLF mail.
  const char* eol;
  std::string contentHeaders;  // the top level's Content-* lines, written with "\n"
  std::string body;            // written with "\n"
  // Expected class and PR_ATTACH_MIME_TAG of smime.p7m; the tag names the type without its x-
  // prefix, as the converter writes it.
  const char* messageClass;
  const char* mimeTag;
  const char* shownText;       // in PR_BODY; null: no body
  const char* strayLine = "";  // a line that is no field, after the first field
  // True where the body is not canonical base64, so the attachment holds the entity's text instead
  // of its DER bytes.
  bool keptAsText = false;     // an application/pkcs7-mime entity that stays text
};

// The bytes of base64 text `text`.
std::string Decoded(const std::string& text) {
  // GLib allocates the decoded bytes; they are copied into a std::string and the buffer is freed
  // with g_free.
  gsize size = 0;
  guchar* raw = g_base64_decode(text.c_str(), &size);
  std::string bytes(reinterpret_cast<const char*>(raw), size);
  g_free(raw);
  return bytes;
}

// Each LF becomes `eol`, so text already holding CR would gain doubled line ends; the cases
// therefore write their text with LF alone.
std::string WithEol(const std::string& text, const char* eol) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += eol;
    else
      out += c;
  }
  return out;
}

TEST_F(SignedMailTest, TopLevelSignedOrEncryptedEntityIsKeptWholeAndComesBackAsItCame) {
  // A multipart/signed body with a preamble, an alternative of plain and HTML text as the signed
  // content, a signature part and an epilogue, so every part of the entity must come back.
  const std::string signedBody =
      "This is an S/MIME signed message\n\n--B1\nContent-Type: multipart/alternative; "
      "boundary=B2\n\n--B2\nContent-Type: text/plain\n\nSigned words\n--B2\nContent-Type: "
      "text/html\n\n<p>Signed <b>words</b></p>\n--B2--\n\n--B1\nContent-Type: "
      "application/x-pkcs7-signature; name=smime.p7s\nContent-Transfer-Encoding: base64\n\n"
      "MIAGCSqGSIb3DQEHAqCAMIACAQExDzAN\n\n--B1--\n\nepilogue\n";
  // Cases cover S/MIME and PGP signing, broken multipart/signed bodies, opaque and enveloped
  // S/MIME with well-formed and malformed base64, and PGP encryption.
  const SecureCase cases[] = {
      {"S/MIME signed, folded, CRLF", "\r\n",
       "Content-Type: multipart/signed;\n\tprotocol=\"application/x-pkcs7-signature\";\n"
       "\tmicalg=sha-256; boundary=B1\nContent-Transfer-Encoding: 7bit\n",
       signedBody, SignedClass, "multipart/signed", "Signed words"},
      {"PGP signed, LF", "\n",
       "Content-Type: multipart/signed; micalg=pgp-sha256;\n"
       " protocol=\"application/pgp-signature\"; boundary=P\n",
       "--P\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
       "quoted-printable\n\nGr=C3=BC=C3=9Fe  \n--P\nContent-Type: application/pgp-signature\n\n"
       "-----BEGIN PGP SIGNATURE-----\n\niQEz\n-----END PGP SIGNATURE-----\n--P--\n",
       SignedClass, "multipart/signed", "Grüße"},
      {"signature part missing", "\r\n", "Content-Type: multipart/signed; boundary=B1\n",
       "--B1\nContent-Type: text/plain\n\nNo signature follows\n--B1--\n", SignedClass,
       "multipart/signed", "No signature follows"},
      {"boundary never occurs", "\r\n", "Content-Type: multipart/signed; boundary=Q\n",
       "Text a broken mailer sent\n", SignedClass, "multipart/signed", "Text a broken mailer sent"},
      {"S/MIME enveloped", "\r\n",
       "Content-Disposition: attachment; filename=\"smime.p7m\"\nContent-Type: "
       "application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\n"
       "Content-Transfer-Encoding: base64\n",
       "MIIBvQYJKoZIhvcNAQcDoIIBrjCCAaoCAQAx\nggFlMIIBYQIBADBJMDExCzAJ\n\n", SecureClass,
       "application/pkcs7-mime; smime-type=enveloped-data", nullptr},
      {"S/MIME enveloped, a line that is no field in the header", "\n",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\n"
       "Content-Transfer-Encoding: base64\n",
       "MIIBvQYJKoZIhvcNAQcDoIIBrjCCAaoCAQAx\n", SecureClass,
       "application/pkcs7-mime; smime-type=enveloped-data", nullptr,
       ">From ada@example.org Tue Mar  3 10:00:00 2026\n"},
      {"S/MIME opaque-signed, x- type", "\r\n",
       "Content-Type: application/x-pkcs7-mime; smime-type=signed-data; name=smime.p7m\n"
       "Content-Transfer-Encoding: base64\n",
       "MIAGCSqGSIb3DQEHAqCAMIACAQEx\n", SecureClass,
       "application/pkcs7-mime; smime-type=signed-data", nullptr},
      {"S/MIME enveloped, blanks inside and around the base64", "\n",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\n"
       "Content-Transfer-Encoding: BASE64\n",
       "\n  MIIBvQYJ KoZIhvcN\t \nAQcDoIIB\n\nrjCCAaoC AQAx \n\n\n", SecureClass,
       "application/pkcs7-mime; smime-type=enveloped-data", nullptr},
      {"S/MIME enveloped, padded base64, last line unended", "\r\n",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\n"
       "Content-Transfer-Encoding: base64\n",
       "MIIBvQYJKoZIhvcNAQcDoIIBrjCCAaoCAQ==", SecureClass,
       "application/pkcs7-mime; smime-type=enveloped-data", nullptr},
      // Bodies whose bytes the base64 does not give back exactly keep their text.
      {"S/MIME enveloped, base64 with stray bits", "\r\n",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\n"
       "Content-Transfer-Encoding: base64\n",
       "MIIBvQYJKoZIhvcNAQcDoIIBrjCCAaoCAQB=\n", SecureClass,
       "application/pkcs7-mime; smime-type=enveloped-data", nullptr, "", true},
      {"S/MIME enveloped, not base64", "\r\n",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\n",
       "MIIBvQYJKoZIhvcNAQcDoIIBrjCCAaoCAQAx\n", SecureClass,
       "application/pkcs7-mime; smime-type=enveloped-data", nullptr, "", true},
      {"S/MIME enveloped, a byte no base64 holds", "\r\n",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\n"
       "Content-Transfer-Encoding: base64\n",
       "MIIBvQYJKoZIhvcN-AQcDoIIBrjCCAaoCAQAx\n", SecureClass,
       "application/pkcs7-mime; smime-type=enveloped-data", nullptr, "", true},
      {"S/MIME enveloped, empty body", "\r\n",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\n"
       "Content-Transfer-Encoding: base64\n",
       "\n", SecureClass, "application/pkcs7-mime; smime-type=enveloped-data", nullptr, "", true},
      {"PGP encrypted", "\r\n",
       "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";\n"
       " boundary=E\n",
       "--E\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n\n--E\nContent-Type: "
       "application/octet-stream\n\n-----BEGIN PGP MESSAGE-----\n\nhQEM\n-----END PGP "
       "MESSAGE-----\n\n--E--\n",
       SecureClass, "multipart/encrypted", nullptr},
  };
  // Each case goes MIME to message, back to MIME, to message again and to MIME again, checking the
  // same entity at each step.
  for (const SecureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The content headers stand among the others, as mailers write them.
    std::string mime =
        WithEol("From: Ada <ada@example.org>\n" + std::string(c.strayLine) +
                    "To: bob@example.org\n" + c.contentHeaders +
                    "Subject: Protected\nDate: Tue, 03 Mar 2026 10:00:00 +0000\n"
                    "Message-ID: <p1@example.org>\nMIME-Version: 1.0\nX-Mailer: tester\n\n" +
                    c.body,
                c.eol);
    // What FindSecureEntity cuts out: the Content-* fields in their order, the empty line, the
    // body; the other fields and the stray line belong to the outer message.
    std::string entity = WithEol(c.contentHeaders + "\n" + c.body, c.eol);
    Converted message = ToMessage(mime);
    EXPECT_EQ(Str(message.props, PR_MESSAGE_CLASS), c.messageClass);
    EXPECT_EQ(Str(message.props, PR_SUBJECT), "Protected");
    EXPECT_EQ(Str(message.props, PR_SENT_REPRESENTING_NAME), "Ada");
    EXPECT_EQ(Str(message.props, PR_INTERNET_MESSAGE_ID), "<p1@example.org>");
    ASSERT_EQ(message.recipients.size(), 1u);
    // Only clear-signed cases show their signed content; opaque and encrypted ones must have no
    // PR_BODY at all.
    if (c.shownText != nullptr)
      EXPECT_NE(Str(message.props, PR_BODY).find(c.shownText), std::string::npos);
    else
      EXPECT_FALSE(m2mtest::Has(message.props, PR_BODY));
    ASSERT_EQ(message.attachments.size(), 1u);
    const m2mtest::Props& attachment = message.attachments[0].props;
    EXPECT_EQ(Str(attachment, PR_ATTACH_LONG_FILENAME), "smime.p7m");
    EXPECT_EQ(Num(attachment, PR_ATTACH_METHOD), ATTACH_BY_VALUE);
    EXPECT_EQ(Str(attachment, PR_ATTACH_MIME_TAG), c.mimeTag);
    // An application/pkcs7-mime entity is kept as Outlook keeps it: its CMS object.
    const bool der =
        std::string(c.mimeTag).rfind("application/pkcs7-mime", 0) == 0 && !c.keptAsText;
    EXPECT_EQ(Str(attachment, PR_ATTACH_DATA_BIN), der ? Decoded(c.body) : entity);
    // PR_ATTACH_SIZE must equal the data actually kept, DER or text.
    EXPECT_EQ(Num(attachment, PR_ATTACH_SIZE),
              static_cast<LONG>(Str(attachment, PR_ATTACH_DATA_BIN).size()));

    // Back: the outer headers from the properties, then the entity as it came.
    std::string back = ToMime();
    // The header block with its ending empty line: the whole output less the body found by BodyOf.
    std::string headers = back.substr(0, back.size() - BodyOf(back).size());
    // The body comes back in CRLF with its last line ended, so the padded, unended case gains a
    // final CRLF and nothing else changes.
    EXPECT_EQ(BodyOf(back), AsWritten(WithEol(c.body, "\r\n")));
    EXPECT_NE(headers.find("Subject: Protected\r\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("From: Ada <ada@example.org>\r\n"), std::string::npos) << headers;
    // The content headers appear together and in their original order, now with CRLF ends.
    EXPECT_NE(headers.find(WithEol(c.contentHeaders, "\r\n")), std::string::npos) << headers;
    // find and rfind agree only when the line occurs at most once; the next check rules out zero,
    // so exactly one MIME-Version is written.
    EXPECT_EQ(headers.find("MIME-Version: 1.0"), headers.rfind("MIME-Version: 1.0"));
    EXPECT_NE(headers.find("MIME-Version: 1.0"), std::string::npos);
    // And again: the same layout, the same entity.
    Converted second = ToMessage(back);
    EXPECT_EQ(Str(second.props, PR_MESSAGE_CLASS), c.messageClass);
    ASSERT_EQ(second.attachments.size(), 1u);
    EXPECT_EQ(Str(second.attachments[0].props, PR_ATTACH_DATA_BIN),
              der ? Decoded(c.body) : AsWritten(WithEol(c.contentHeaders + "\n" + c.body, "\r\n")));
    EXPECT_EQ(BodyOf(ToMime()), AsWritten(WithEol(c.body, "\r\n")));
  }
}

TEST_F(SignedMailTest, SignedMailBelowTheTopLevelStaysAsItIs) {
  const std::string signedPart =
      "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=S\r\n"
      "\r\n--S\r\nContent-Type: text/plain\r\n\r\nInner signed\r\n--S\r\nContent-Type: "
      "application/pkcs7-signature; name=smime.p7s\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "MIAGCSqG\r\n--S--\r\n";
  // Signed parts that are not the top-level entity: inside multipart/mixed, and inside a forwarded
  // message/rfc822.
  const std::string tops[] = {
      // a signed part inside a mixed message
      "Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\nContent-Type: text/plain\r\n\r\n"
      "Outer text\r\n--M\r\n" +
          signedPart + "--M--\r\n",
      // a forwarded signed message
      "Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\nContent-Type: text/plain\r\n\r\n"
      "Outer text\r\n--M\r\nContent-Type: message/rfc822\r\n\r\nSubject: Inner\r\n" +
          signedPart + "--M--\r\n",
  };
  for (const std::string& top : tops) {
    // Neither input has a MIME-Version field; the converter is expected to read it as MIME anyway.
    Converted message = ToMessage("From: a@example.org\r\nSubject: Outer\r\n" + top);
    EXPECT_EQ(Str(message.props, PR_MESSAGE_CLASS), "IPM.Note");
    EXPECT_NE(Str(message.props, PR_BODY).find("Outer text"), std::string::npos);
    ASSERT_FALSE(message.attachments.empty());
    for (const auto& attachment : message.attachments)
      EXPECT_NE(Str(attachment.props, PR_ATTACH_LONG_FILENAME), "smime.p7m");
    EXPECT_EQ(BodyOf(ToMime()).find("Content-Type: multipart/signed"), std::string::npos);
  }
}

TEST_F(SignedMailTest, AnOpenSslSignatureVerifiesAfterTheRoundTrip) {
  MakeCertificate();
  dir_.Write("content.txt", "Pay Bob 100 euros.\nSigned, Ada\n");
  // Without -nodetach, openssl smime -sign writes clear-signed multipart/signed mail; -text puts a
  // text/plain header on the content.
  ASSERT_TRUE(
      Run("openssl smime -sign -text -in content.txt -signer cert.pem -inkey key.pem "
          "-from ada@example.org -to bob@example.org -subject 'Signed order' "
          "-out signed.eml"))
      << RunLog();
  std::string original = testhost::ReadWholeFile(dir_.File("signed.eml"));
  Converted message = ToMessage(original);
  EXPECT_EQ(Str(message.props, PR_MESSAGE_CLASS), SignedClass);
  EXPECT_NE(Str(message.props, PR_BODY).find("Pay Bob 100 euros."), std::string::npos);
  ASSERT_EQ(message.attachments.size(), 1u);
  dir_.Write("back.eml", ToMime());
  // -noverify skips the certificate chain, which a self-signed certificate would fail, while the
  // signature over the content is still checked.
  EXPECT_TRUE(Run("openssl smime -verify -noverify -in back.eml -out verified.txt")) << RunLog();
  EXPECT_NE(testhost::ReadWholeFile(dir_.File("verified.txt")).find("Pay Bob 100 euros."),
            std::string::npos);
  // A changed byte in the signed content makes it fail: the check means something.
  std::string back = testhost::ReadWholeFile(dir_.File("back.eml"));
  // Turns "100" into "900" inside the signed text, a change of one byte.
  back.replace(back.find("100 euros"), 3, "900");
  dir_.Write("forged.eml", back);
  EXPECT_FALSE(Run("openssl smime -verify -noverify -in forged.eml -out /dev/null"));
}

TEST_F(SignedMailTest, AnEncryptedMessageComesBackByteForByteAndDecrypts) {
  MakeCertificate();
  dir_.Write("secret.txt", "Content-Type: text/plain\r\n\r\nThe vault code is 4711.\r\n");
  ASSERT_TRUE(
      Run("openssl smime -encrypt -aes256 -in secret.txt -from ada@example.org "
          "-to bob@example.org -subject 'Sealed' -out sealed.eml cert.pem"))
      << RunLog();
  // As a mail database keeps it: CRLF line ends.
  std::string original = AsWritten(testhost::ReadWholeFile(dir_.File("sealed.eml")));
  Converted message = ToMessage(original);
  EXPECT_EQ(Str(message.props, PR_MESSAGE_CLASS), SecureClass);
  ASSERT_EQ(message.attachments.size(), 1u);
  EXPECT_EQ(Str(message.attachments[0].props, PR_ATTACH_MIME_TAG),
            "application/pkcs7-mime; smime-type=enveloped-data");
  std::string back = ToMime();
  // The whole base64 body must match byte for byte, not only decrypt.
  EXPECT_EQ(BodyOf(back), BodyOf(original));
  dir_.Write("back.eml", back);
  EXPECT_TRUE(
      Run("openssl smime -decrypt -in back.eml -inkey key.pem -recip cert.pem "
          "-out opened.txt"))
      << RunLog();
  EXPECT_NE(testhost::ReadWholeFile(dir_.File("opened.txt")).find("The vault code is 4711."),
            std::string::npos);
}

// Outlook keeps an encrypted message's CMS object itself (DER) in smime.p7m; it goes out as
// the one base64 entity of the message. Under any other class such an attachment is a file.
TEST_F(SignedMailTest, OutlooksEncryptedLayoutGoesOutAsTheEntityAndDecrypts) {
  MakeCertificate();
  dir_.Write("secret.txt", "Content-Type: text/plain\r\n\r\nMeet under the clock.\r\n");
  // -outform DER writes the bare CMS object, the bytes Outlook keeps in smime.p7m, with no MIME
  // around them.
  ASSERT_TRUE(
      Run("openssl smime -encrypt -aes256 -outform DER -in secret.txt -out secret.der "
          "cert.pem"))
      << RunLog();
  const std::string der = testhost::ReadWholeFile(dir_.File("secret.der"));
  // The same attachment under the secure class and under plain IPM.Note: only the first is the
  // message itself.
  for (const char* messageClass : {SecureClass, "IPM.Note"}) {
    SCOPED_TRACE(messageClass);
    std::string path = dir_.File(std::string(messageClass) + ".msg");
    std::string mime = EnvelopedFileAsMime(path, messageClass, der, [](IMessage* message) {
      m2xtest::SetProps(message, {m2xtest::Text(PR_BODY, "Shown beside the file")});
    });
    dir_.Write("out.eml", mime);
    // ReadSecureEntity requires exactly class IPM.Note.SMIME and an opaque tag before treating CMS
    // bytes as the entity; under IPM.Note the file stays a file beside the shown body.
    bool opaque = std::string(messageClass) == SecureClass;
    EXPECT_EQ(Run("openssl smime -decrypt -in out.eml -inkey key.pem -recip cert.pem "
                  "-out opened.txt"),
              opaque)
        << mime;
    EXPECT_EQ(mime.find("Shown beside the file") != std::string::npos, !opaque) << mime;
    if (opaque) {
      EXPECT_NE(testhost::ReadWholeFile(dir_.File("opened.txt")).find("Meet under the clock."),
                std::string::npos);
    }
  }
}

// The Content-* lines of the header block of `mime` written by OpenSSL, which puts them last,
// up to the header's end.
std::string OpenSslContentLines(const std::string& mime) {
  // Works on openssl's LF output: `start` is the LF before the first Content- line, and `end` the
  // first empty line. For "A\nContent-X: y\n\nbody" start is 1 and end is 14, giving "Content-X:
  // y\n".
  size_t end = mime.find("\n\n");
  size_t start = mime.find("\nContent-");
  // A Content- line only in the body, after the header's end, gives "" too.
  if (end == std::string::npos || start == std::string::npos || start > end)
    return std::string();
  return mime.substr(start + 1, end - start);
}

// An opaque-signed or encrypted message keeps its CMS object as the attachment's data, which
// OpenSSL reads as DER, and comes back as the entity it was, as OpenSSL wrote it and as a
// mail database keeps it (CRLF).
TEST_F(SignedMailTest, OpaqueMailKeepsItsCmsObjectAndComesBackByteForByte) {
  MakeCertificate();
  dir_.Write("text.txt", "Content-Type: text/plain\r\n\r\nThe vault code is 4711.\r\n");
  // Each way of making an opaque entity, with the openssl commands that read its DER form and its
  // MIME form back.
  struct Case {
    const char* name;
    const char* make;      // writes opaque.eml
    const char* readDer;   // reads p7m.der into der.txt
    const char* readMime;  // reads back.eml into back.txt
    const char* mimeTag;
  } cases[] = {
      {"encrypted",
       "openssl smime -encrypt -aes256 -in text.txt -from ada@example.org -to bob@example.org "
       "-subject Sealed -out opaque.eml cert.pem",
       "openssl cms -decrypt -inform DER -in p7m.der -inkey key.pem -recip cert.pem -out der.txt",
       "openssl smime -decrypt -in back.eml -inkey key.pem -recip cert.pem -out back.txt",
       "application/pkcs7-mime; smime-type=enveloped-data"},
      {"opaque-signed",
       "openssl smime -sign -nodetach -in text.txt -signer cert.pem -inkey key.pem "
       "-from ada@example.org -to bob@example.org -subject Signed -out opaque.eml",
       "openssl cms -verify -noverify -inform DER -in p7m.der -out der.txt",
       "openssl smime -verify -noverify -in back.eml -out back.txt",
       "application/pkcs7-mime; smime-type=signed-data"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Run(c.make)) << RunLog();
    const std::string written = testhost::ReadWholeFile(dir_.File("opaque.eml"));
    // The same entity as openssl wrote it with LF and as a mail store keeps it with CRLF; both
    // must keep one CMS object.
    for (const std::string& original : {written, AsWritten(written)}) {
      SCOPED_TRACE(std::string(c.name) + (original == written ? ", LF" : ", CRLF"));
      Converted message = ToMessage(original);
      EXPECT_EQ(Str(message.props, PR_MESSAGE_CLASS), SecureClass);
      ASSERT_EQ(message.attachments.size(), 1u);
      EXPECT_EQ(Str(message.attachments[0].props, PR_ATTACH_MIME_TAG), c.mimeTag);
      const std::string der = Str(message.attachments[0].props, PR_ATTACH_DATA_BIN);
      dir_.Write("p7m.der", der);
      // -cmsout only parses and rewrites the object, so it fails when the attachment does not hold
      // well-formed DER.
      EXPECT_TRUE(Run("openssl cms -cmsout -inform DER -in p7m.der -out /dev/null")) << RunLog();
      EXPECT_TRUE(Run(c.readDer)) << RunLog();
      EXPECT_NE(testhost::ReadWholeFile(dir_.File("der.txt")).find("The vault code is 4711."),
                std::string::npos);

      std::string back = ToMime();
      // The rebuilt body follows the layout of the input's lines, including LF input turned to
      // CRLF as all converter text is.
      EXPECT_EQ(BodyOf(back), AsWritten(BodyOf(original)));
      std::string content = OpenSslContentLines(written);
      ASSERT_FALSE(content.empty());
      // AsWritten(content) ends with CRLF, and one more CRLF makes the empty line, so the content
      // headers must end the header block.
      EXPECT_NE(back.find(AsWritten(content) + "\r\n"), std::string::npos) << back;
      dir_.Write("back.eml", back);
      EXPECT_TRUE(Run(c.readMime)) << RunLog();
      EXPECT_NE(testhost::ReadWholeFile(dir_.File("back.txt")).find("The vault code is 4711."),
                std::string::npos);
      // And again: the same CMS object.
      Converted again = ToMessage(back);
      ASSERT_EQ(again.attachments.size(), 1u);
      // Converting the output again must give exactly the DER bytes of the first message.
      EXPECT_EQ(Str(again.attachments[0].props, PR_ATTACH_DATA_BIN), der);
    }
  }
}

// What an encrypted message file may hold goes out as an entity that decrypts: the entity's
// text (files of earlier versions), and a CMS object whose layout property is damaged or
// made to blow the message up.
TEST_F(SignedMailTest, EveryKeptLayoutOfAnEncryptedMessageGoesOutAndDecrypts) {
  MakeCertificate();
  dir_.Write("secret.txt", "Content-Type: text/plain\r\n\r\nMeet under the clock.\r\n");
  ASSERT_TRUE(Run("openssl smime -encrypt -aes256 -in secret.txt -out sealed.eml cert.pem"))
      << RunLog();
  const std::string entity = AsWritten(testhost::ReadWholeFile(dir_.File("sealed.eml")));
  const std::string headers = entity.substr(0, entity.size() - BodyOf(entity).size());
  // The CMS object the tests store as smime.p7m in place of the entity's text.
  const std::string der = Decoded(BodyOf(entity));
  // The same values as the converter's own property set, so NamedStringTag below gives the tag the
  // converter reads its layout from.
  const GUID zarvoSet = {
      0x77E04771, 0xBFA8, 0x4130, {0x82, 0x44, 0x97, 0x69, 0xD5, 0x97, 0x5C, 0x09}};
  struct Case {
    const char* name;
    std::string data;         // of smime.p7m
    std::string layout;       // of the layout property; none when empty
    std::string body;         // expected; any when empty
    std::string contentType;  // expected
  } cases[] = {
      {"the entity's text", entity, "", BodyOf(entity),
       "Content-Type: application/x-pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\""},
      {"runs that do not fit the object", der, "1 64.rn*99\n" + headers, "",
       "Content-Type: application/x-pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\""},
      {"no layout", der, "zarvo\n" + headers, "",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\""},
      {"a million gigabytes of line ends", der, "1 0.rn*999999999 0.n*999999999\n" + headers, "",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\""},
      {"headers of a signed message", der,
       "1 64.rn*9\nContent-Type: multipart/signed; boundary=b\r\n\r\n", "",
       "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.File("kept.msg");
    std::string mime = EnvelopedFileAsMime(path, SecureClass, c.data, [&](IMessage* message) {
      // An empty layout in a case means the message gets no layout property at all.
      if (c.layout.empty())
        return;
      ULONG tag =
          converter::NamedStringTag(message, zarvoSet, u"SecureEntityLayout", PT_BINARY, true);
      ASSERT_NE(tag, 0u);
      m2xtest::SetProps(message, {m2xtest::Binary(tag, c.layout)});
    });
    // Bounds the output near the entity's size, so a layout asking for huge line-end runs cannot
    // grow the message.
    EXPECT_LT(mime.size(), entity.size() + 1024);
    EXPECT_NE(mime.find(c.contentType), std::string::npos) << mime;
    if (!c.body.empty()) {
      EXPECT_EQ(BodyOf(mime), c.body);
    }
    dir_.Write("out.eml", mime);
    EXPECT_TRUE(
        Run("openssl smime -decrypt -in out.eml -inkey key.pem -recip cert.pem "
            "-out opened.txt"))
        << mime;
    EXPECT_NE(testhost::ReadWholeFile(dir_.File("opened.txt")).find("Meet under the clock."),
              std::string::npos);
  }
}

// The signed part of a multipart/signed with boundary `boundary`: the bytes between the first
// delimiter line and the CRLF before the next (RFC 3156), and the armored signature after it.
void SplitPgpSigned(const std::string& mime, const std::string& boundary, std::string* part,
                    std::string* signature) {
  // Only CRLF delimiter lines are sought; ASSERT inside this void helper returns from it and fails
  // the test.
  std::string delimiter = "--" + boundary + "\r\n";
  size_t start = mime.find(delimiter);
  ASSERT_NE(start, std::string::npos);
  start += delimiter.size();
  size_t end = mime.find("\r\n--" + boundary, start);
  ASSERT_NE(end, std::string::npos);
  *part = mime.substr(start, end - start);
  size_t begin = mime.find("-----BEGIN PGP SIGNATURE-----", end);
  size_t stop = mime.find("-----END PGP SIGNATURE-----", end);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(stop, std::string::npos);
  *signature = mime.substr(begin, stop + 27 - begin) + "\n";
}

TEST_F(SignedMailTest, AGnuPgSignatureVerifiesAfterTheRoundTrip) {
  if (!m2mtest::Available("gpg --version"))
    GTEST_SKIP() << "GnuPG is not installed";
  std::string home = dir_.File("gnupg");
  // A home of its own keeps gpg away from the user's keys; owner-only permissions are the ones gpg
  // accepts without warnings.
  std::filesystem::create_directory(home);
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  // --batch with loopback pinentry and an empty passphrase lets key making and signing run with no
  // prompt.
  std::string gpg = "GNUPGHOME='" + home + "' gpg --batch --pinentry-mode loopback --passphrase ''";
  ASSERT_TRUE(Run(gpg + " --quick-gen-key 'Ada <ada@example.org>' default default never"))
      << RunLog();
  // The signed part ends in "-- " with a trailing blank, which must survive the round trip for the
  // signature to hold.
  const std::string part =
      "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
      "Meet at noon.\r\n-- \r\nAda\r\n";
  dir_.Write("part.txt", part);
  ASSERT_TRUE(Run(gpg + " --armor --detach-sign -o part.asc part.txt")) << RunLog();
  // The part stands between the first delimiter line and the CRLF before the next, exactly the
  // bytes gpg signed.
  std::string mime =
      "From: Ada <ada@example.org>\r\nTo: bob@example.org\r\nSubject: Noon\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n protocol=\"application/"
      "pgp-signature\"; boundary=\"=-sig\"\r\n\r\n--=-sig\r\n" +
      part +
      "\r\n--=-sig\r\nContent-Type: application/pgp-signature; name=\"signature.asc\"\r\n\r\n" +
      testhost::ReadWholeFile(dir_.File("part.asc")) + "\r\n--=-sig--\r\n";
  Converted message = ToMessage(mime);
  EXPECT_EQ(Str(message.props, PR_MESSAGE_CLASS), SignedClass);
  std::string back = ToMime();
  std::string signedPart, signature;
  SplitPgpSigned(back, "=-sig", &signedPart, &signature);
  // The part taken from the output must equal the signed bytes exactly, headers and trailing blank
  // included.
  EXPECT_EQ(signedPart, part);
  dir_.Write("back-part.txt", signedPart);
  dir_.Write("back.asc", signature);
  EXPECT_TRUE(Run(gpg + " --verify back.asc back-part.txt")) << RunLog();
}

// The data of the one attachment of the message file at `path`.
std::string OnlyAttachmentData(const std::string& path) {
  auto message = m2mtest::ReadMessageFile(path);
  EXPECT_EQ(message->attachments.size(), 1u);
  // "" when the file has no attachment, after the size check has recorded the failure.
  return message->attachments.empty() ? "" : Str(message->attachments[0].props, PR_ATTACH_DATA_BIN);
}

TEST_F(SignedMailTest, OutlooksSignedFilesRoundTripWithTheirClass) {
  // Files that Outlook itself wrote; without the shared corpus the test is skipped.
  std::filesystem::path root = std::filesystem::path(ZARVO_SHARED_DIR) / "corpus" / "msg";
  if (!std::filesystem::is_directory(root))
    GTEST_SKIP() << "no .msg corpus at " << root;
  struct File {
    const char* path;
    bool checkable;  // the signer's certificate travels with the signature
  } files[] = {{"poi/logsat.com_signatures_valid.msg", true},
               {"email-outlook-message-perl/gpg_signed.msg", false}};
  for (const File& file : files) {
    SCOPED_TRACE(file.path);
    std::string path = (root / file.path).string();
    // What Outlook kept in smime.p7m, to compare with what the converter writes out.
    std::string stored = OnlyAttachmentData(path);
    std::string mime = ToMime(path);
    // Only line ends may change between the kept entity's body and the output's body.
    EXPECT_EQ(BodyOf(mime), AsWritten(BodyOf(stored)));
    // The CRLF before it makes the match begin a header line, not some text inside a body.
    EXPECT_NE(mime.find("\r\nContent-Type: multipart/signed;"), std::string::npos);
    Converted again = ToMessage(mime);
    EXPECT_EQ(Str(again.props, PR_MESSAGE_CLASS), SignedClass);
    ASSERT_EQ(again.attachments.size(), 1u);
    EXPECT_EQ(BodyOf(Str(again.attachments[0].props, PR_ATTACH_DATA_BIN)),
              AsWritten(BodyOf(stored)));
    // Only a signature whose certificate is included can be checked by openssl without further
    // files.
    if (file.checkable && m2mtest::Available("openssl version")) {
      dir_.Write("corpus.eml", mime);
      EXPECT_TRUE(Run("openssl smime -verify -noverify -in corpus.eml -out /dev/null")) << RunLog();
    }
  }
}

}  // namespace
