// How a process that converts message after message asks the C library's allocator to keep
// the memory it frees. Each message builds and frees some hundreds of kilobytes; by default
// glibc gives the top of its heap back to the kernel whenever more than 128 KB of it is free,
// and takes it again for the next message, so every message paid for fresh zeroed pages and
// the kernel's unmapping (a sixth of an export's time). Freed memory is now kept up to 16 MB;
// blocks of 4 MB or more (the bytes of big messages) are still mapped on their own and given
// back as soon as they are freed, so the peak of a big message is not raised.
#ifndef ZARVO_PLATFORM_COMMON_ALLOCATOR_TUNING_H_
#define ZARVO_PLATFORM_COMMON_ALLOCATOR_TUNING_H_

#include <malloc.h>

namespace allocator {

inline void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

}  // namespace allocator

#endif  // ZARVO_PLATFORM_COMMON_ALLOCATOR_TUNING_H_
