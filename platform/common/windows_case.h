// Case-insensitive names as Windows compares them: file names in the file system and element
// names in compound files both compare by upper-casing each character on its own, with the
// simple (one character to one) mapping. This is the one table for both.
#ifndef ZARVO_PLATFORM_COMMON_WINDOWS_CASE_H_
#define ZARVO_PLATFORM_COMMON_WINDOWS_CASE_H_

namespace utf {

// The upper-case form of the Latin (Basic, Latin-1, Extended-A), Greek and Cyrillic letters;
// every other character is its own. No mapping changes a character's UTF-16 or UTF-8 length,
// and none is special-cased (no ß to SS).
char32_t WindowsUpperCase(char32_t c);

}  // namespace utf

#endif  // ZARVO_PLATFORM_COMMON_WINDOWS_CASE_H_
