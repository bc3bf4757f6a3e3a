// The system's <fcntl.h> with the Apple commands the macOS code adds, written from Apple's
// fcntl(2) manual page, for compiling the macOS sources on other systems.
#pragma once

#include_next <fcntl.h>

#include <sys/types.h>

// Flushes the file's data to the drive like fsync, then asks the drive to write its own cache to
// permanent storage.
#define F_FULLFSYNC 51

// Claims disk space for a file ahead of its writes, as an fstore_t describes.
#define F_PREALLOCATE 42
// fst_flags: the space in one contiguous run, and all of it or none.
#define F_ALLOCATECONTIG 0x00000002
#define F_ALLOCATEALL 0x00000004
// fst_posmode: the region starts at the file's physical end (its allocated size), fst_offset
// bytes past it.
#define F_PEOFPOSMODE 3

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fstore {
  unsigned int fst_flags;  // in: F_ALLOCATECONTIG, F_ALLOCATEALL
  int fst_posmode;         // in: where fst_offset counts from
  off_t fst_offset;        // in: the start of the region
  off_t fst_length;        // in: its size in bytes
  off_t fst_bytesalloc;    // out: the bytes claimed
} fstore_t;

#ifdef __cplusplus
}
#endif
