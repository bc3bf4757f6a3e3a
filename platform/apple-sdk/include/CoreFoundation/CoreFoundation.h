// Our declarations of the Core Foundation subset the macOS code uses, written from Apple's
// documentation (developer.apple.com/documentation/corefoundation), for compiling the macOS
// sources on other systems. On a Mac the real framework header is used instead.
#pragma once

#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// Any Core Foundation object, Security's keychain and item references included.
typedef const void* CFTypeRef;

// Gives up one reference; the object is freed with its last one. The argument must not be NULL.
void CFRelease(CFTypeRef cf);

#ifdef __cplusplus
}
#endif
