// Our declarations of the basic Mac types, written from Apple's documentation, for compiling the
// macOS sources on other systems. Only what the macOS code uses; arm64 and x86_64 widths.
#pragma once

#include <stdint.h>

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint32_t UInt32;
typedef int32_t SInt32;
// A four-character code, such as an attribute tag.
typedef UInt32 FourCharCode;
// The status every Security call returns: 0 is success, negative values name the failure.
typedef SInt32 OSStatus;
