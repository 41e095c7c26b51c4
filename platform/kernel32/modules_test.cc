#include <gtest/gtest.h>

#include "host/notes_api.h"
#include "host/win32_api.h"
#include "platform/kernel32/kernel32.h"
#include "platform/testing/fault.h"

namespace {

TEST(ModulesTest, FindsTheNotesLibraryByItsWindowsNames) {
  fault::Reset();
  HMODULE notes = GetModuleHandleA("nnotes.dll");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(GetModuleHandleA("NNOTES.DLL"), notes);
  EXPECT_EQ(GetModuleHandleA("nnotes"), notes);
  EXPECT_EQ(GetModuleHandleA("mapi32.dll"), nullptr);  // not a module with a name table
  // This name has a dot, so no ".dll" is added, and "nnotes.dl" is not "nnotes.dll".
  EXPECT_EQ(GetModuleHandleA("nnotes.dl"), nullptr);
  EXPECT_EQ(GetModuleHandleA(nullptr), kernel32::ProcessModule());
}

TEST(ModulesTest, GetProcAddressFindsOperationsByExactName) {
  fault::Reset();
  HMODULE notes = GetModuleHandleA("nnotes.dll");
  EXPECT_EQ(GetProcAddress(notes, "MIMEConvertCDParts"),
            reinterpret_cast<FARPROC>(&MIMEConvertCDParts));
  EXPECT_EQ(GetProcAddress(notes, "NotesTranslate"), reinterpret_cast<FARPROC>(&NotesTranslate));
  EXPECT_EQ(GetProcAddress(notes, "mimeconvertcdparts"), nullptr);  // names are exact
  EXPECT_EQ(GetProcAddress(notes, "NoSuchOperation"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "NotesTranslate"), nullptr);
  EXPECT_EQ(GetProcAddress(kernel32::ProcessModule(), "NotesTranslate"), nullptr);

  fault::HideProc("MIMEConvertCDParts");
  EXPECT_EQ(GetProcAddress(notes, "MIMEConvertCDParts"), nullptr);
  EXPECT_NE(GetProcAddress(notes, "NotesTranslate"), nullptr);
  fault::Reset();
}

}  // namespace
