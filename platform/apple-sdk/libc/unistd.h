// The system's <unistd.h> with the Apple confstr name the macOS code uses, written from Apple's
// confstr(3) manual page, for compiling the macOS sources on other systems.
#pragma once

#include_next <unistd.h>

// The path of this user's private temporary folder (under /var/folders), ending in a slash.
#define _CS_DARWIN_USER_TEMP_DIR 65537
