// Helpers of the compound file tests: sample stream contents, a tree described one line per
// element (the form an olefile script prints too, for comparing with that independent
// reader), and the fixture with its temporary folder.
#ifndef ZARVO_PLATFORM_OLE32_COMPOUND_FILE_TEST_UTIL_H_
#define ZARVO_PLATFORM_OLE32_COMPOUND_FILE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/common/utf.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/directory_check.h"
#include "platform/testing/temp_dir.h"

namespace cfbtest {

using ole32::StorageNode;

inline constexpr CLSID MessageClass = {
    0x00020D0B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline std::string Pattern(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 9)) % 251);
  return data;
}

inline uint32_t Adler32(const std::string& data) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

inline std::string ClassIdText(const CLSID& id) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.Data1,
                id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
                id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// One line per element below `node`, sorted: "s PATH SIZE ADLER32" or "d PATH CLSID"; the
// form the olefile script below prints.
inline void Describe(const StorageNode& node, const std::string& prefix,
                     std::set<std::string>* lines) {
  for (const auto& child : node.children) {
    std::string path = prefix + utf::Utf16ToUtf8(child->name);
    if (child->isStream) {
      lines->insert("s " + path + " " + std::to_string(child->data.size()) + " " +
                    std::to_string(Adler32(child->data)));
    } else {
      lines->insert("d " + path + " " + ClassIdText(child->clsid));
      Describe(*child, path + "/", lines);
    }
  }
}

inline std::set<std::string> Describe(const StorageNode& root) {
  std::set<std::string> lines = {"r " + ClassIdText(root.clsid)};
  Describe(root, "", &lines);
  return lines;
}

// The faults of a directory, one per line, for a failure message.
inline std::string Faults(const testhost::DirectoryShape& shape) {
  std::string text;
  for (size_t i = 0; i < shape.faults.size() && i < 10; ++i)
    text += shape.faults[i] + "\n";
  return text;
}

// A Python interpreter with olefile, or "" when there is none.
inline std::string PythonWithOlefile() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    std::string command = std::string(python) + " -c 'import olefile' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0)
      return python;
  }
  return "";
}

// What olefile sees in each file, by file: the lines of Describe(), or one "error ..." line.
inline std::map<std::string, std::set<std::string>> ReadWithOlefile(
    const std::string& python, const std::vector<std::string>& files) {
  testhost::TempDir dir;
  std::string script = dir.Write("describe.py", R"(import sys, zlib, olefile
for path in sys.argv[1:]:
    print("file " + path)
    try:
        ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
        print("r " + (ole.root.clsid or "00000000-0000-0000-0000-000000000000"))
        for entry in ole.listdir(streams=True, storages=True):
            name = "/".join(entry)
            if ole.get_type(entry) == olefile.STGTY_STREAM:
                data = ole.openstream(entry).read()
                print("s %s %d %d" % (name, len(data), zlib.adler32(data)))
            else:
                print("d %s %s" % (name, ole.getclsid(entry) or "00000000-0000-0000-0000-000000000000"))
    except Exception as e:
        print("error " + repr(e).replace("\n", " "))
)");
  std::string command = python + " " + script;
  for (const std::string& file : files)
    command += " '" + file + "'";
  std::map<std::string, std::set<std::string>> described;
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr)
    return described;
  std::string current;
  char line[4096];
  while (std::fgets(line, sizeof(line), output) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    if (text.rfind("file ", 0) == 0)
      current = text.substr(5);
    else
      described[current].insert(text);
  }
  pclose(output);
  return described;
}

class CompoundFileTest : public ::testing::Test {
 protected:
  testhost::TempDir dir_;
};

}  // namespace cfbtest

#endif  // ZARVO_PLATFORM_OLE32_COMPOUND_FILE_TEST_UTIL_H_
