// Helpers of the IMessage tests: property values made from C++ values, the sample message
// (recipients, attachments, an attached message) built through IMessage only, and the
// fixture that writes it to a temporary folder.
#ifndef ZARVO_PLATFORM_MAPI32_IMESSAGE_TEST_UTIL_H_
#define ZARVO_PLATFORM_MAPI32_IMESSAGE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/mapi32/props.h"
#include "platform/mapi32/tags.h"
#include "platform/testing/fault.h"
#include "platform/testing/temp_dir.h"

namespace imsgtest {

using namespace mapi32;

inline std::u16string Wide(const std::string& utf8) {
  return utf::Utf8ToUtf16(utf8);
}

// The value points into `text`'s buffer rather than copying it, so the string must outlive every
// use of the returned value; this is why callers keep named locals such as `smtp` and `cls`
// instead of passing temporaries.
inline SPropValue Text(ULONG tag, const std::u16string& text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = const_cast<WCHAR*>(text.c_str());
  return v;
}

inline SPropValue Long(ULONG tag, LONG value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = value;
  return v;
}

// Like Text, this borrows `bytes`' storage: `cb` is the string's full size, and `lpb` stays valid
// only while `bytes` is alive and unchanged.
inline SPropValue Binary(ULONG tag, const std::string& bytes) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(bytes.size());
  v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return v;
}

inline const std::u16string Subject = u"R\u00E9union \u2014 \u65E5\u672C budget";
inline const std::string Body = "Body with \xC3\xA9 and \xE2\x82\xAC.";
inline const std::string Html = "<html><body><p>Hello <img src=\"cid:logo@x\"></p></body></html>";
// The explicit length keeps the bytes past the embedded zero byte, where the C-string constructor
// would stop; the same holds for Png's length of 16.
inline const std::string Pdf = std::string("%PDF-1.4\n\x00\x01\x02 binary", 20);
inline const std::string Png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// ASSERT_EQ inside a void helper returns only from the helper on failure, so the calling test goes
// on and must check for fatal failures if it depends on the recipient.
inline void AddRecipient(IMessage* message, const std::u16string& name,
                         const std::u16string& address, ULONG type) {
  std::u16string smtp = u"SMTP";
  SPropValue props[] = {Text(PR_DISPLAY_NAME, name), Text(PR_EMAIL_ADDRESS, address),
                        Text(PR_ADDRTYPE, smtp), Text(PR_SMTP_ADDRESS, address),
                        Long(PR_RECIPIENT_TYPE, static_cast<LONG>(type))};
  ADRLIST list{};
  list.cEntries = 1;
  // The count must match the five entries of `props` above; ModifyRecipients reads exactly
  // `cValues` values from `rgPropVals`.
  list.aEntries[0].cValues = 5;
  list.aEntries[0].rgPropVals = props;
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, &list), S_OK);
}

// An empty `contentId` leaves out PR_ATTACH_CONTENT_ID, so the attachment gets four properties
// instead of five.
inline void AddAttachment(IMessage* message, const std::u16string& name, const std::string& data,
                          const std::u16string& contentId) {
  com::ComPtr<IAttach> attach;
  ULONG number = 0;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, attach.put()), S_OK);
  std::vector<SPropValue> props = {
      Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Text(PR_ATTACH_LONG_FILENAME, name),
      Text(PR_ATTACH_FILENAME, name), Binary(PR_ATTACH_DATA_BIN, data)};
  if (!contentId.empty())
    props.push_back(Text(PR_ATTACH_CONTENT_ID, contentId));
  ASSERT_EQ(attach->SetProps(static_cast<ULONG>(props.size()), props.data(), nullptr), S_OK);
}

// Builds, through IMessage only, the message every reader is asked about.
inline void WriteSampleMessage(const std::string& posixPath) {
  // StgCreateDocfile takes a DOS-style wide path, so the POSIX test path is converted first and
  // then widened to UTF-16.
  std::u16string dos = Wide(kernel32::DosPath(posixPath));
  com::ComPtr<IStorage> storage;
  // STGM_TRANSACTED buffers every write until the Commit near the end; without that Commit the
  // file would not keep the message.
  ASSERT_EQ(StgCreateDocfile(dos.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0,
                             storage.put()),
            S_OK);
  LPMSGSESS session = nullptr;
  ASSERT_EQ(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session), S_OK);
  com::ComPtr<IMessage> message;
  // The message is opened over the new storage with MAPI_UNICODE, so the PR_SUBJECT and PR_BODY
  // values given as wide strings are taken as Unicode.
  ASSERT_EQ(OpenIMsgOnIStg(session, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                           MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, MAPI_UNICODE,
                           message.put()),
            S_OK);
  // These locals back the Text values below and must live until the SetProps call that reads them.
  std::u16string cls = u"IPM.Note", sender = u"Ada Lovelace", senderAddress = u"ada@example.org";
  std::u16string smtp = u"SMTP", body = Wide(Body);
  SPropValue props[] = {Text(PR_MESSAGE_CLASS, cls),
                        Text(PR_SUBJECT, Subject),
                        Text(PR_BODY, body),
                        Binary(PR_HTML, Html),
                        Text(PR_SENDER_NAME, sender),
                        Text(PR_SENDER_EMAIL_ADDRESS, senderAddress),
                        Text(PR_SENDER_ADDRTYPE, smtp),
                        Text(PR_SENDER_SMTP_ADDRESS, senderAddress),
                        Text(PR_SENT_REPRESENTING_NAME, sender),
                        Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS, senderAddress),
                        Long(PR_MESSAGE_FLAGS, MSGFLAG_READ),
                        Long(PR_INTERNET_CPID, 65001)};
  ASSERT_EQ(message->SetProps(sizeof(props) / sizeof(props[0]), props, nullptr), S_OK);
  AddRecipient(message.get(), u"Charles Babbage", u"charles@example.org", MAPI_TO);
  AddRecipient(message.get(), u"Mary Somerville", u"mary@example.org", MAPI_CC);
  AddRecipient(message.get(), u"Grace Hopper", u"grace@example.org", MAPI_BCC);
  AddAttachment(message.get(), u"contract.pdf", Pdf, u"");
  AddAttachment(message.get(), u"logo.png", Png, u"logo@x");

  // An attached message with its own subject and recipient.
  com::ComPtr<IAttach> attach;
  ULONG number = 0;
  // The third attachment is numbered by CreateAttach like the two before it; its number is not
  // used here.
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, attach.put()), S_OK);
  std::u16string innerName = u"Forwarded note";
  SPropValue attachProps[] = {Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG),
                              Text(PR_DISPLAY_NAME_ATTACH, innerName)};
  ASSERT_EQ(attach->SetProps(2, attachProps, nullptr), S_OK);
  com::ComPtr<IMessage> inner;
  // MAPI_CREATE with MAPI_MODIFY makes the attachment's data object a new writable message instead
  // of opening an existing one.
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                 reinterpret_cast<IUnknown**>(inner.put())),
            S_OK);
  std::u16string innerSubject = u"Inner subject", innerBody = u"Inner body";
  SPropValue innerProps[] = {Text(PR_MESSAGE_CLASS, cls), Text(PR_SUBJECT, innerSubject),
                             Text(PR_BODY, innerBody)};
  ASSERT_EQ(inner->SetProps(3, innerProps, nullptr), S_OK);
  AddRecipient(inner.get(), u"Inner Person", u"inner@example.org", MAPI_TO);
  // The inner message is saved into its attachment first, while the outer message is still
  // unsaved, so the outer save at FORCE_SAVE includes it.
  ASSERT_EQ(inner->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // Both references are released before the outer SaveChanges, so no child object is still open
  // when the top-level message is saved.
  inner.reset();
  attach.reset();

  ASSERT_EQ(message->SaveChanges(FORCE_SAVE), S_OK);
  // Commit writes the transacted changes to the file; the message's own save alone leaves them
  // pending in the storage.
  ASSERT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
  // The message and its storage go before the session that holds them.
  message.reset();
  storage.reset();
  CloseIMsgSession(session);
}

class MessageFileTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test reads its own freshly written file in the fixture's
  // temporary folder.
  void SetUp() override {
    fault::Reset();
    path_ = dir_.File("sample.msg");
    WriteSampleMessage(path_);
  }
  testhost::TempDir dir_;
  std::string path_;
};

}  // namespace imsgtest

#endif  // ZARVO_PLATFORM_MAPI32_IMESSAGE_TEST_UTIL_H_
