// Signed and encrypted mail through the whole client: stored with `zarvo add`, exported to
// message files that hold Outlook's layout (class and the one attachment smime.p7m), imported
// back, and read with `zarvo show --mime`: the S/MIME and PGP/MIME signatures still verify and
// the encrypted message still decrypts, with OpenSSL and GnuPG doing the checking; an encrypted or
// opaque-signed message file holds the CMS object itself, as Outlook's own do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/run_zarvo.h"
#include "host/com_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Lines;
using client::RunZarvo;

// The bytes of stream `name` of `storage`; "" when absent.
std::string ByteStream(IStorage* storage, const char16_t* name) {
  // Reads the stream in 4096-byte chunks until a read fails or returns nothing; a stream that
  // cannot be opened gives "".
  com::ComPtr<IStream> stream;
  std::string bytes;
  if (storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()) ==
      S_OK) {
    char buffer[4096];
    ULONG read = 0;
    while (stream->Read(buffer, sizeof(buffer), &read) == S_OK && read > 0)
      bytes.append(buffer, read);
  }
  return bytes;
}

// The UTF-16 string stream `name` of `storage`, as UTF-8; "" when absent.
std::string StringStream(IStorage* storage, const char16_t* name) {
  std::string bytes = ByteStream(storage, name);
  // Two bytes make one UTF-16 unit, so an odd last byte is dropped: seven bytes give three
  // characters.
  std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
  return utf::Utf16ToUtf8(text);
}

// What a message file says of itself: its class, its subject, and the MIME tag and data of
// each attachment storage.
struct FileLayout {
  std::string messageClass, subject;
  std::vector<std::string> attachmentTags, attachmentData;
};

// Opens the file as compound storage; one that cannot be opened gives an empty layout, whose
// subject "" then matches no expected entry and fails the test.
FileLayout LayoutOf(const std::string& posixPath) {
  FileLayout layout;
  com::ComPtr<IStorage> root;
  std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(posixPath));
  if (StgOpenStorage(dos.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                     root.put()) != S_OK) {
    return layout;
  }
  // Each stream name is __substg1.0_ followed by the property's ID and type in hex; 001F is the
  // UTF-16 string type StringStream decodes.
  layout.messageClass = StringStream(root.get(), u"__substg1.0_001A001F");
  layout.subject = StringStream(root.get(), u"__substg1.0_0037001F");
  // Attachment storages are numbered from 0 in eight uppercase hex digits; the walk stops at the
  // first number that is missing.
  for (int i = 0;; ++i) {
    char name[40];
    std::snprintf(name, sizeof(name), "__attach_version1.0_#%08X", i);
    std::u16string wide = utf::Utf8ToUtf16(name);
    com::ComPtr<IStorage> attach;
    if (root->OpenStorage(wide.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                          attach.put()) != S_OK) {
      break;
    }
    // Each attachment gives its MIME tag as a string and its data as the binary (0102) property,
    // "" when absent.
    layout.attachmentTags.push_back(StringStream(attach.get(), u"__substg1.0_370E001F"));
    layout.attachmentData.push_back(ByteStream(attach.get(), u"__substg1.0_37010102"));
  }
  return layout;
}

// Commands run through the shell in the temporary folder, their output going to run.log so that a
// failed assertion can print it with RunLog.
class SignedMailCommandTest : public ::testing::Test {
 protected:
  // Runs `command` in the test's folder; true when it exits 0.
  bool Run(const std::string& command) {
    return std::system(("cd '" + dir_.Path() + "' && " + command + " >run.log 2>&1").c_str()) == 0;
  }
  std::string RunLog() { return testhost::ReadWholeFile(dir_.File("run.log")); }

  testhost::TempDir dir_;
};

// Messages are made with OpenSSL (and GnuPG if present), stored, exported, checked in their
// message files, imported into a second database, then checked again from `show --mime`.
TEST_F(SignedMailCommandTest, SignaturesVerifyAndEncryptedMailDecryptsAfterExportAndImport) {
  if (std::system("openssl version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "openssl is not installed";
  // One self-signed certificate with an unencrypted key (-nodes) signs, encrypts and decrypts, so
  // no command asks for a passphrase.
  ASSERT_TRUE(
      Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
          "-days 2 -subj '/CN=Ada/emailAddress=ada@example.org'"))
      << RunLog();
  dir_.Write("order.txt", "Ship 12 crates to Leeds.\n");
  // Without -nodetach the signature is detached: a multipart/signed message whose first part is
  // order.txt under the text/plain header -text adds.
  ASSERT_TRUE(
      Run("openssl smime -sign -text -in order.txt -signer cert.pem -inkey key.pem "
          "-from ada@example.org -to bob@example.org -subject 'Signed order' "
          "-out signed.eml"))
      << RunLog();
  // code.txt carries its own MIME header, so the decrypted or unwrapped content holds the header
  // and then the line the checks search for.
  dir_.Write("code.txt", "Content-Type: text/plain\r\n\r\nThe door code is 2468.\r\n");
  ASSERT_TRUE(
      Run("openssl smime -encrypt -aes256 -in code.txt -from ada@example.org "
          "-to bob@example.org -subject 'Sealed code' -out sealed.eml cert.pem"))
      << RunLog();
  // -nodetach puts the content inside the CMS object: an opaque application/pkcs7-mime signed-data
  // message.
  ASSERT_TRUE(
      Run("openssl smime -sign -nodetach -in code.txt -signer cert.pem -inkey key.pem "
          "-from ada@example.org -to bob@example.org -subject 'Wrapped code' -out wrapped.eml"))
      << RunLog();
  std::vector<std::string> files = {dir_.File("signed.eml"), dir_.File("sealed.eml"),
                                    dir_.File("wrapped.eml")};

  // Without GnuPG the PGP message is neither made nor added, and the test ends skipped after the
  // S/MIME checks.
  bool gpg = std::system("gpg --version >/dev/null 2>&1") == 0;
  std::string gpgCommand;
  if (gpg) {
    std::string home = dir_.File("gnupg");
    std::filesystem::create_directory(home);
    // The home folder is limited to its owner, the permissions GnuPG expects of it.
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    // Loopback pinentry with an empty passphrase lets key generation and signing run without a
    // prompt.
    gpgCommand = "GNUPGHOME='" + home + "' gpg --batch --pinentry-mode loopback --passphrase ''";
    ASSERT_TRUE(Run(gpgCommand + " --quick-gen-key 'Ada <ada@example.org>' default default never"))
        << RunLog();
    const std::string part = "Content-Type: text/plain; charset=us-ascii\r\n\r\nLunch at one.\r\n";
    dir_.Write("part.txt", part);
    ASSERT_TRUE(Run(gpgCommand + " --armor --detach-sign -o part.asc part.txt")) << RunLog();
    // The signed part is written exactly as part.txt was signed; the CRLF before the next
    // delimiter belongs to that delimiter, not to the part.
    dir_.Write("pgp.eml",
               "From: Ada <ada@example.org>\r\nTo: bob@example.org\r\nSubject: PGP lunch\r\n"
               "MIME-Version: 1.0\r\nContent-Type: multipart/signed; micalg=pgp-sha256;\r\n"
               " protocol=\"application/pgp-signature\"; boundary=\"s\"\r\n\r\n--s\r\n" +
                   part + "\r\n--s\r\nContent-Type: application/pgp-signature\r\n\r\n" +
                   testhost::ReadWholeFile(dir_.File("part.asc")) + "\r\n--s--\r\n");
    files.push_back(dir_.File("pgp.eml"));
  }

  std::string db = dir_.File("mail.db"), out = dir_.File("out"), back = dir_.File("back.db");
  // The order of `files` matters: the line of `add`'s output for each file is read below (1 for
  // sealed, 2 for wrapped).
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  std::vector<std::string> add = {"add", db};
  add.insert(add.end(), files.begin(), files.end());
  client::RunResult added = RunZarvo(add);
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  client::RunResult exported = RunZarvo({"export", db, "--to", out, "--quiet"});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;

  // Subject -> (message class, MIME tag of the single attachment); the PGP/MIME message is
  // expected with the same class as the S/MIME multipart/signed one.
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"Signed order", {"IPM.Note.SMIME.MultipartSigned", "multipart/signed"}},
      {"Sealed code", {"IPM.Note.SMIME", "application/pkcs7-mime; smime-type=enveloped-data"}},
      {"Wrapped code", {"IPM.Note.SMIME", "application/pkcs7-mime; smime-type=signed-data"}},
      {"PGP lunch", {"IPM.Note.SMIME.MultipartSigned", "multipart/signed"}}};
  // The opaque ones hold their CMS object, which OpenSSL opens as DER.
  const std::map<std::string, std::string> readDer = {
      {"Sealed code",
       "openssl cms -decrypt -inform DER -in p7m.der -inkey key.pem -recip cert.pem -out der.txt"},
      {"Wrapped code", "openssl cms -verify -noverify -inform DER -in p7m.der -out der.txt"}};
  size_t seen = 0;
  // Every exported file must carry a known subject, and the count below must equal the number of
  // added files, three or four.
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    FileLayout layout = LayoutOf(entry.path().string());
    SCOPED_TRACE(layout.subject);
    auto want = expected.find(layout.subject);
    ASSERT_NE(want, expected.end());
    EXPECT_EQ(layout.messageClass, want->second.first);
    EXPECT_EQ(layout.attachmentTags, std::vector<std::string>{want->second.second});
    auto read = readDer.find(layout.subject);
    // The size test keeps a wrong attachment count, already reported above, from indexing past the
    // end.
    if (read != readDer.end() && layout.attachmentData.size() == 1) {
      dir_.Write("p7m.der", layout.attachmentData[0]);
      // The blob must first parse as CMS at all; -noverify then skips the certificate chain, which
      // a self-signed certificate cannot satisfy.
      EXPECT_TRUE(Run("openssl cms -cmsout -inform DER -in p7m.der -out /dev/null")) << RunLog();
      EXPECT_TRUE(Run(read->second)) << RunLog();
      EXPECT_NE(testhost::ReadWholeFile(dir_.File("der.txt")).find("The door code is 2468."),
                std::string::npos);
    }
    ++seen;
  }
  EXPECT_EQ(seen, files.size());

  ASSERT_EQ(RunZarvo({"new", back}).exitStatus, 0);
  client::RunResult imported = RunZarvo({"import", back, "--quiet", out});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  std::map<std::string, std::string> mimeBySubject;
  // A listed line has the note ID as its first tab-separated field and the subject as its last.
  for (const std::string& line : Lines(RunZarvo({"list", back, "--folder", "Inbox"}).out)) {
    std::string id = line.substr(0, line.find('\t'));
    std::string subject = line.substr(line.rfind('\t') + 1);
    mimeBySubject[subject] = RunZarvo({"show", back, id, "--mime"}).out;
  }
  // Two messages with one subject would share an entry, so this count also shows each subject came
  // back once.
  ASSERT_EQ(mimeBySubject.size(), files.size());

  dir_.Write("signed-back.eml", mimeBySubject["Signed order"]);
  // The detached signature still verifies only if the reimported MIME holds the signed part byte
  // for byte.
  EXPECT_TRUE(Run("openssl smime -verify -noverify -in signed-back.eml -out verified.txt"))
      << RunLog();
  EXPECT_NE(testhost::ReadWholeFile(dir_.File("verified.txt")).find("Ship 12 crates"),
            std::string::npos);

  // The encrypted and the opaque-signed entity come back as the database held them, byte for
  // byte: the Content-* lines and the body after them.
  const struct {
    const char* subject;
    size_t added;  // line of `zarvo add`'s output
    const char* open;
  } opaque[] = {
      {"Sealed code", 1,
       "openssl smime -decrypt -in opaque-back.eml -inkey key.pem -recip cert.pem -out opened.txt"},
      {"Wrapped code", 2, "openssl smime -verify -noverify -in opaque-back.eml -out opened.txt"}};
  for (const auto& o : opaque) {
    SCOPED_TRACE(o.subject);
    std::string returned = mimeBySubject[o.subject];
    // Compared from the first "\r\nContent-" on, so the headers above it may differ between the
    // two databases.
    std::string original = RunZarvo({"show", db, Lines(added.out)[o.added], "--mime"}).out;
    size_t backEntity = returned.find("\r\nContent-"),
           originalEntity = original.find("\r\nContent-");
    ASSERT_NE(backEntity, std::string::npos);
    ASSERT_NE(originalEntity, std::string::npos);
    EXPECT_EQ(returned.substr(backEntity), original.substr(originalEntity));
    dir_.Write("opaque-back.eml", returned);
    EXPECT_TRUE(Run(o.open)) << RunLog();
    EXPECT_NE(testhost::ReadWholeFile(dir_.File("opened.txt")).find("The door code is 2468."),
              std::string::npos);
  }

  if (!gpg)
    GTEST_SKIP() << "GnuPG is not installed: the PGP/MIME signature was not tried";
  // The signed part is what lies between the first delimiter and the line break before the
  // next (RFC 3156); the signature is the armored block after it.
  std::string pgp = mimeBySubject["PGP lunch"];
  // The signed part starts just after the first "--s\r\n", five bytes long.
  size_t start = pgp.find("--s\r\n");
  ASSERT_NE(start, std::string::npos);
  start += 5;
  size_t end = pgp.find("\r\n--s\r\n", start);
  size_t begin = pgp.find("-----BEGIN PGP SIGNATURE-----");
  size_t stop = pgp.find("-----END PGP SIGNATURE-----");
  ASSERT_TRUE(end != std::string::npos && begin != std::string::npos && stop != std::string::npos);
  dir_.Write("pgp-part.txt", pgp.substr(start, end - start));
  // 27 is the length of "-----END PGP SIGNATURE-----", so the block ends with that line; GnuPG
  // gets it with a final line feed.
  dir_.Write("pgp-part.asc", pgp.substr(begin, stop + 27 - begin) + "\n");
  EXPECT_TRUE(Run(gpgCommand + " --verify pgp-part.asc pgp-part.txt")) << RunLog();
}

}  // namespace
