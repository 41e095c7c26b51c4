// The elements of a storage through IStorage and IStream: Windows' name rules and case
// folding, read-only storages, listing, renaming and destroying, reverting, elements that
// outlive their root, the live tree behind a storage, and copying and moving elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/ole32/storage_test_util.h"

namespace {

using namespace stgtest;

TEST_F(StorageTest, ElementNamesFollowWindowsRules) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(Create("n.msg", Transacted, root.put()), S_OK);
  com::ComPtr<IStream> stream;
  // 31 UTF-16 units is the longest name accepted; 32 is refused.
  const std::u16string longest(31, u'x');
  struct Case {
    std::u16string name;
    HRESULT expected;
  };
  // Length counts UTF-16 units: 𝄞 is a surrogate pair, so 29 + 2 = 31 passes and 30 + 2 = 32
  // fails. '/', '\', ':' and '!' are refused, as is a lone high surrogate, while a leading control
  // character such as 0x05 is allowed.
  const Case cases[] = {
      {longest, S_OK},
      {longest + u"y", STG_E_INVALIDNAME},
      {std::u16string(29, u'x') + u"𝄞", S_OK},  // 31 units
      {std::u16string(30, u'x') + u"𝄞", STG_E_INVALIDNAME},
      {u"", STG_E_INVALIDNAME},
      {u"a/b", STG_E_INVALIDNAME},
      {u"a\\b", STG_E_INVALIDNAME},
      {u"a:b", STG_E_INVALIDNAME},
      {u"a!b", STG_E_INVALIDNAME},
      {std::u16string(u"a") + char16_t(0xD800), STG_E_INVALIDNAME},
      {u"\x05SummaryInformation", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::Utf16ToUtf8(c.name));
    EXPECT_EQ(root->CreateStream(c.name.c_str(), Element, 0, 0, stream.put()), c.expected);
    // Releases any stream created, before the next case puts into the same pointer.
    stream.reset();
  }

  // One name, whatever its case: no second element, and the one there is found.
  PutStream(root.get(), u"Subject", "hello");
  // Without STGM_CREATE, MayCreate finds the existing element whatever its case.
  EXPECT_EQ(root->CreateStream(u"SUBJECT", Element, 0, 0, stream.put()), STG_E_FILEALREADYEXISTS);
  // A null out-pointer is refused before the name is looked up, so this gives STG_E_INVALIDPOINTER
  // rather than STG_E_FILEALREADYEXISTS.
  EXPECT_EQ(root->CreateStorage(u"subject", Element, 0, 0, nullptr), STG_E_INVALIDPOINTER);
  com::ComPtr<IStorage> storage;
  EXPECT_EQ(root->CreateStorage(u"subject", Element, 0, 0, storage.put()), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(GetStream(root.get(), u"sUbJeCt"), "hello");
  // GetStream reports a failing result as its number in angle brackets. On open only the length is
  // checked, and 32 units is too long.
  EXPECT_EQ(GetStream(root.get(), longest + u"y"), "<" + std::to_string(STG_E_INVALIDNAME) + ">");
  // STGM_CREATE replaces the element, a stream by a storage too.
  ASSERT_EQ(root->CreateStorage(u"SUBJECT", Element | STGM_CREATE, 0, 0, storage.put()), S_OK);
  storage.reset();
  // The element is now a storage, so OpenStream does not find a stream of that name.
  EXPECT_EQ(GetStream(root.get(), u"Subject"), "<" + std::to_string(STG_E_FILENOTFOUND) + ">");
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root.reset();
  ole32::StorageNode disk = OnDisk("n.msg");
  ASSERT_NE(disk.Child(u"subject"), nullptr);
  EXPECT_EQ(disk.Child(u"subject")->name, u"SUBJECT");
  EXPECT_FALSE(disk.Child(u"subject")->isStream);
  EXPECT_NE(disk.Child(longest), nullptr);
}

// Each pair is checked in both orders to show the comparison is symmetric. Both σ and ς fold to Σ.
// ß has no one-letter upper case, so it differs from "SS". × and ÷ have no case, and two empty
// names compare equal.
TEST_F(StorageTest, ElementNamesCompareAsWindowsUpperCasesThem) {
  struct Case {
    std::u16string a, b;
    bool same;
  };
  const Case cases[] = {
      {u"abc", u"ABC", true}, {u"äöüÿ", u"ÄÖÜŸ", true}, {u"łőž", u"ŁŐŽ", true},
      {u"σς", u"ΣΣ", true},   {u"άώ", u"ΆΏ", true},     {u"жёђ", u"ЖЁЂ", true},
      {u"ß", u"SS", false},   {u"a", u"b", false},      {u"abc", u"abcd", false},
      {u"𝄞a", u"𝄞A", true},   {u"×", u"÷", false},      {u"", u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::Utf16ToUtf8(c.a) + " / " + utf::Utf16ToUtf8(c.b));
    EXPECT_EQ(ole32::SameElementName(c.a, c.b), c.same);
    EXPECT_EQ(ole32::SameElementName(c.b, c.a), c.same);
  }
}

TEST_F(StorageTest, ReadOnlyStorageRefusesChanges) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(Create("r.msg", Transacted, root.put()), S_OK);
  PutStream(root.get(), u"s", "data");
  com::ComPtr<IStorage> made(SubStorage(root.get(), u"d", true));
  made.reset();
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root.reset();

  // Opened with STGM_READ only, the root is not writable. Every change fails with
  // STG_E_ACCESSDENIED, and so does opening an existing element for writing, since that check
  // comes before the lookup.
  ASSERT_EQ(Open("r.msg", STGM_SHARE_EXCLUSIVE | STGM_READ, root.put()), S_OK);
  com::ComPtr<IStream> stream;
  com::ComPtr<IStorage> storage;
  EXPECT_EQ(root->CreateStream(u"new", Element, 0, 0, stream.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->OpenStream(u"s", nullptr, Element, 0, stream.put()), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->OpenStorage(u"d", nullptr, Element, nullptr, 0, storage.put()),
            STG_E_ACCESSDENIED);
  EXPECT_EQ(root->DestroyElement(u"s"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->RenameElement(u"s", u"t"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->SetClass(OtherClass), STG_E_ACCESSDENIED);
  ASSERT_EQ(root->OpenStream(u"s", nullptr, ReadElement, 0, stream.put()), S_OK);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{0}), STG_E_ACCESSDENIED);
  stream.reset();
  // A read-only root's Commit returns S_OK without writing the file.
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);  // nothing to write
  root.reset();
  EXPECT_EQ(OnDisk("r.msg").Child(u"s")->data, "data");
}

TEST_F(StorageTest, ElementsCanBeListedRenamedAndDestroyed) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(Create("e.msg", Transacted, root.put()), S_OK);
  PutStream(root.get(), u"one", "1");
  PutStream(root.get(), u"two", "22");
  com::ComPtr<IStorage> sub(SubStorage(root.get(), u"sub", true));
  ASSERT_EQ(sub->SetClass(OtherClass), S_OK);
  sub.reset();

  com::ComPtr<IEnumSTATSTG> elements;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, elements.put()), S_OK);
  // Next(1) yields "one". The clone is taken after it, so the clone starts at the second of the
  // three elements.
  STATSTG stats[4];
  ULONG fetched = 0;
  EXPECT_EQ(elements->Next(1, stats, &fetched), S_OK);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(std::u16string(stats[0].pwcsName), u"one");
  EXPECT_EQ(stats[0].cbSize.QuadPart, 1u);
  // Each returned name is task memory that the caller must free.
  CoTaskMemFree(stats[0].pwcsName);
  com::ComPtr<IEnumSTATSTG> clone;
  ASSERT_EQ(elements->Clone(clone.put()), S_OK);
  // Asking for four with two left gives two and S_FALSE.
  EXPECT_EQ(elements->Next(4, stats, &fetched), S_FALSE);  // fewer than asked
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::u16string(stats[1].pwcsName), u"sub");
  EXPECT_EQ(stats[1].type, static_cast<DWORD>(STGTY_STORAGE));
  EXPECT_EQ(stats[1].clsid, OtherClass);
  for (ULONG i = 0; i < fetched; ++i)
    CoTaskMemFree(stats[i].pwcsName);
  // With a count above one, a null fetched count is refused.
  EXPECT_EQ(elements->Next(2, stats, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(clone->Skip(1), S_OK);
  // Clone: Skip(1) passes "two", then Skip(5) has only "sub" left, so it gives S_FALSE. After
  // Reset, Skip(3) covers exactly all three and gives S_OK.
  EXPECT_EQ(clone->Skip(5), S_FALSE);
  EXPECT_EQ(clone->Reset(), S_OK);
  EXPECT_EQ(clone->Skip(3), S_OK);
  clone.reset();
  elements.reset();

  // "TWO" matches the existing "two" in another case, so the rename is refused.
  EXPECT_EQ(root->RenameElement(u"one", u"TWO"), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(root->RenameElement(u"one", u"a:b"), STG_E_INVALIDNAME);
  EXPECT_EQ(root->RenameElement(u"none", u"x"), STG_E_FILENOTFOUND);
  // The only match for "ONE" is the element itself, so changing the case is allowed.
  EXPECT_EQ(root->RenameElement(u"one", u"ONE"), S_OK);  // only the case changes
  EXPECT_EQ(root->RenameElement(u"two", u"three"), S_OK);
  EXPECT_EQ(root->DestroyElement(u"SUB"), S_OK);
  EXPECT_EQ(root->DestroyElement(u"sub"), STG_E_FILENOTFOUND);
  // Elements gives each element as s: for a stream or d: for a storage, followed by its name.
  EXPECT_EQ(Elements(root.get()), (std::vector<std::string>{"s:ONE", "s:three"}));
  EXPECT_EQ(GetStream(root.get(), u"three"), "22");

  // Modes Windows refuses for elements.
  com::ComPtr<IStream> stream;
  // STGM_READWRITE without STGM_SHARE_EXCLUSIVE is refused. The calls that follow are refused in
  // turn: a transacted stream, STGM_CREATE on an open, a non-null reserved argument, and a storage
  // open of a stream's name.
  EXPECT_EQ(root->CreateStream(u"x", STGM_READWRITE, 0, 0, stream.put()), STG_E_INVALIDFLAG);
  EXPECT_EQ(root->CreateStream(u"x", Element | STGM_TRANSACTED, 0, 0, stream.put()),
            STG_E_INVALIDFUNCTION);
  EXPECT_EQ(root->OpenStream(u"ONE", nullptr, Element | STGM_CREATE, 0, stream.put()),
            STG_E_INVALIDFLAG);
  EXPECT_EQ(root->OpenStream(u"ONE", &stream, Element, 0, stream.put()), STG_E_INVALIDPARAMETER);
  com::ComPtr<IStorage> storage;
  EXPECT_EQ(root->OpenStorage(u"ONE", nullptr, Element, nullptr, 0, storage.put()),
            STG_E_FILENOTFOUND);
  EXPECT_EQ(root->Stat(stats, 2), STG_E_INVALIDFLAG);
}

TEST_F(StorageTest, RevertGoesBackToTheLastCommit) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(Create("v.msg", Transacted, root.put()), S_OK);
  PutStream(root.get(), u"kept", "k");
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  PutStream(root.get(), u"dropped", "d");
  com::ComPtr<IStream> open;
  ASSERT_EQ(root->OpenStream(u"kept", nullptr, Element, 0, open.put()), S_OK);
  // Revert reads the file back and raises the document's generation. Elements opened before that
  // then fail, while "kept", opened afresh, reads the committed "k".
  ASSERT_EQ(root->Revert(), S_OK);
  EXPECT_EQ(Elements(root.get()), std::vector<std::string>{"s:kept"});
  EXPECT_EQ(open->Write("x", 1, nullptr), STG_E_REVERTED);  // opened before the revert
  open.reset();
  EXPECT_EQ(GetStream(root.get(), u"kept"), "k");
}

TEST_F(StorageTest, ElementsOutliveTheirRootSafely) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(Create("o.msg", Transacted, root.put()), S_OK);
  com::ComPtr<IStorage> sub(SubStorage(root.get(), u"sub", true));
  PutStream(sub.get(), u"s", "data");
  com::ComPtr<IStream> stream;
  ASSERT_EQ(sub->OpenStream(u"s", nullptr, Element, 0, stream.put()), S_OK);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  // The root's release closes the document; its Release returns 0 to show it held the last
  // reference.
  EXPECT_EQ(root.release()->Release(), 0u);

  // The root's release closed the file: its lock is gone, its elements are reverted.
  com::ComPtr<IStorage> again;
  // The second exclusive open succeeding shows that the first lock is gone.
  ASSERT_EQ(Open("o.msg", STGM_SHARE_EXCLUSIVE, again.put()), S_OK);
  again.reset();
  char byte;
  EXPECT_EQ(stream->Read(&byte, 1, nullptr), STG_E_REVERTED);
  EXPECT_EQ(stream.release()->Release(), 0u);
  // Every element now fails with STG_E_REVERTED, and the out-pointer is cleared even so.
  EXPECT_EQ(sub->CreateStream(u"t", Element, 0, 0, stream.put()), STG_E_REVERTED);
  EXPECT_FALSE(stream);
  EXPECT_EQ(sub.release()->Release(), 0u);
}

TEST_F(StorageTest, TreeOfStorageIsTheLiveTree) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(Create("t.msg", Transacted, root.put()), S_OK);
  com::ComPtr<IStorage> sub(SubStorage(root.get(), u"sub", true));
  // TreeOfStorage hands back the live node, not a copy. It gives null for a null pointer and for a
  // storage of another kind.
  std::shared_ptr<ole32::StorageNode> tree = ole32::TreeOfStorage(root.get());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(ole32::TreeOfStorage(sub.get()), tree->Child(u"sub"));
  EXPECT_EQ(ole32::TreeOfStorage(nullptr), nullptr);
  // A change made on the node shows at once through sub. Commit writes it because the tree's
  // fingerprint no longer matches what was last written.
  tree->Child(u"sub")->AddStream(u"__properties_version1.0", std::string(32, '\0'));
  EXPECT_EQ(GetStream(sub.get(), u"__properties_version1.0").size(), 32u);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  sub.reset();
  root.reset();
  EXPECT_NE(OnDisk("t.msg").Child(u"sub")->Child(u"__properties_version1.0"), nullptr);
}

TEST_F(StorageTest, CopyToAndMoveElementToReachAnyStorage) {
  com::ComPtr<IStorage> source;
  com::ComPtr<IStorage> target;
  ASSERT_EQ(Create("from.msg", Transacted, source.put()), S_OK);
  ASSERT_EQ(Create("to.msg", Transacted, target.put()), S_OK);
  ASSERT_EQ(source->SetClass(MessageClass), S_OK);
  PutStream(source.get(), u"s", "stream");
  PutStream(source.get(), u"skip", "not copied");
  com::ComPtr<IStorage> sub(SubStorage(source.get(), u"sub", true));
  PutStream(sub.get(), u"inner", "in");
  OLECHAR skip[] = u"SKIP";
  OLECHAR* exclude[] = {skip, nullptr};
  // The exclusion list matches names without case, so "SKIP" leaves out "skip". CopyTo also sets
  // the target's class to the source's.
  ASSERT_EQ(source->CopyTo(0, nullptr, exclude, target.get()), S_OK);
  EXPECT_EQ(Elements(target.get()), (std::vector<std::string>{"d:sub", "s:s"}));
  STATSTG stat;
  ASSERT_EQ(target->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.clsid, MessageClass);

  // Copying a storage into its own child copies what was there before the copy began.
  ASSERT_EQ(source->CopyTo(1, &IID_IStream, nullptr, sub.get()), S_OK);
  EXPECT_EQ(Elements(sub.get()), (std::vector<std::string>{"d:sub", "s:inner"}));
  sub.reset();

  // Flags 0 moves, taking "s" out of the source; flags 1 (STGMOVE_COPY) keeps "skip" and adds
  // "copy".
  ASSERT_EQ(source->MoveElementTo(u"s", target.get(), u"moved", 0), S_OK);
  ASSERT_EQ(source->MoveElementTo(u"skip", source.get(), u"copy", 1), S_OK);
  EXPECT_EQ(Elements(source.get()), (std::vector<std::string>{"d:sub", "s:copy", "s:skip"}));
  EXPECT_EQ(GetStream(target.get(), u"moved"), "stream");
  EXPECT_EQ(source->MoveElementTo(u"nothing", target.get(), u"x", 0), STG_E_FILENOTFOUND);
}

}  // namespace
