// Our declaration of the dynamic loader's executable-path call, written from Apple's dyld(3)
// manual page, for compiling the macOS sources on other systems.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies the path of the main executable into buf and returns 0; when bufsize is too small it
// returns -1 and sets *bufsize to the size needed. The path may hold symbolic links and "..".
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif
