// The file-system floor the filters are measured against: the same number of files of the same
// sizes written (plainly, and in the two-file pattern the compound-file stand-in uses) or read
// whole, with nothing else done. What a filter does beyond that is its own cost.
#ifndef ZARVO_BENCH_FLOOR_H_
#define ZARVO_BENCH_FLOOR_H_

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct FileSpec {
  std::string name;  // the file's name within its folder
  size_t size = 0;
};

// The regular files directly in `folder`, sorted by name. False when it cannot be read.
bool ListFiles(const std::string& folder, std::vector<FileSpec>* files);

// Creates `folder` (which must not exist) and writes `files` into it: create, write, close.
// Sets `seconds` to the time taken. False, said on standard error, when a call fails.
bool WritePlainFloor(const std::string& folder, const std::vector<FileSpec>& files,
                     double* seconds);

// As WritePlainFloor, each file in the stand-in's pattern: the name taken by an empty file
// created with O_EXCL, the content written to a temporary ".NAME.XXXXXX" beside it, the two
// swapped with renameat2(RENAME_EXCHANGE), the empty one unlinked.
bool WriteTwoFileFloor(const std::string& folder, const std::vector<FileSpec>& files,
                       double* seconds);

// Reads each of `files` in `folder` whole: open, read to the end, close.
bool ReadWholeFloor(const std::string& folder, const std::vector<FileSpec>& files, double* seconds);

}  // namespace bench

#endif  // ZARVO_BENCH_FLOOR_H_
