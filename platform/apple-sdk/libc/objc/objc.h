// Our declarations of the Objective-C runtime's basic types and selector lookup that the macOS
// code uses, written from Apple's Objective-C Runtime documentation
// (developer.apple.com/documentation/objectivec), for compiling the macOS sources on other
// systems. On a Mac the runtime's own header is used instead.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// An instance of any Objective-C class.
typedef struct objc_object* id;
// A method selector: the registered form of a method name.
typedef struct objc_selector* SEL;

// The selector registered under this method name, registering it when it is new.
SEL sel_registerName(const char* str);

#ifdef __cplusplus
}
#endif
