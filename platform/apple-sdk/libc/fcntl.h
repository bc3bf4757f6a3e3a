// The system's <fcntl.h> with the one Apple command the macOS code adds, written from Apple's
// fcntl(2) manual page, for compiling the macOS sources on other systems.
#pragma once

#include_next <fcntl.h>

// Flushes the file's data to the drive like fsync, then asks the drive to write its own cache to
// permanent storage.
#define F_FULLFSYNC 51
