# System libraries from Debian packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(Iconv REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

if(VELISTO_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELISTO_BENCH)
  find_package(benchmark REQUIRED)
endif()

find_library(VELISTO_LUASOCKET_LIB NAMES liblua5.1-socket.a REQUIRED)
