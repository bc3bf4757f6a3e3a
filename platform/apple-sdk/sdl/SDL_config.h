/* SDL's build configuration as a Mac build of SDL 2 installs it, reduced to what SDL's public
 * headers read (which C headers exist, and the Cocoa video driver for SDL_syswm.h), for
 * scripts/check-macos: Debian's SDL_config.h describes an x86 Linux build and pulls in the x86
 * intrinsics headers. */
#ifndef SDL_config_h_
#define SDL_config_h_

#include "SDL_platform.h"

#define SIZEOF_VOIDP 8
#define HAVE_GCC_ATOMICS 1
#define HAVE_LIBC 1
#define STDC_HEADERS 1
#define HAVE_ALLOCA_H 1
#define HAVE_CTYPE_H 1
#define HAVE_FLOAT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_LIMITS_H 1
#define HAVE_MATH_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDIO_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_WCHAR_H 1

#define SDL_VIDEO_DRIVER_COCOA 1

#endif /* SDL_config_h_ */
