// Owned<T, free>: a unique_ptr to a C library's object that calls the library's own free function
// (OpenSSL, libcurl, GLib, a directory stream), instead of a deleter struct per type.
#pragma once

#include <memory>

namespace quillmere {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace quillmere
