# Part of cmake/darwin-check.cmake: after project(), the host's shared-library names.
set(CMAKE_SHARED_LIBRARY_SUFFIX .so)
