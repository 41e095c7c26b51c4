// How a process that converts message after message asks the C library's allocator to keep
// the memory it frees, and to give back big blocks at once.
//
// Each message builds and frees some hundreds of kilobytes; by default glibc gives the top of
// its heap back to the kernel whenever more than 128 KB of it is free, and takes it again for
// the next message, so every message paid for fresh zeroed pages and the kernel's unmapping
// (a sixth of an export's time). Freed memory is kept up to 16 MB.
//
// Blocks of 1 MB and more are mapped each on its own and given back as soon as they are freed.
// glibc does so from 128 KB at first, but raises that bound (up to 32 MB) each time such a
// block is freed; a message of some MB then passes from stage to stage (MIME text, message,
// file) in heap blocks whose memory stays with the process, and its peak grows by as much
// again.
#ifndef ZARVO_PLATFORM_COMMON_ALLOCATOR_TUNING_H_
#define ZARVO_PLATFORM_COMMON_ALLOCATOR_TUNING_H_

#include <malloc.h>

namespace allocator {

inline void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

}  // namespace allocator

#endif  // ZARVO_PLATFORM_COMMON_ALLOCATOR_TUNING_H_
