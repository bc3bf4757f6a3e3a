// Our declaration of the Objective-C runtime's message send that the macOS code uses, written
// from Apple's Objective-C Runtime documentation (developer.apple.com/documentation/objectivec),
// for compiling the macOS sources on other systems. On a Mac the runtime's own header is used
// instead.
#pragma once

#include <objc/objc.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sends a message to an object. Declared without parameters, as Apple's header declares it for
// arm64: a caller casts it to the method's own function type (receiver, selector, arguments)
// before calling it.
void objc_msgSend(void);

#ifdef __cplusplus
}
#endif
