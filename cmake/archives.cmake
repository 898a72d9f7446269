# ZIP archives, zlib streams and SHA-256 for the game-file checks.
# Linux takes Debian's libraries. The Windows product compiles libzip from Debian's
# source (fetched into third_party/ by scripts/setup) against the mingw zlib, statically,
# and hashes through the system's BCrypt.
if(WIN32)
  include(ExternalProject)
  file(GLOB CORVID_LIBZIP_SOURCE LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/third_party/libzip/libzip-*)
  list(FILTER CORVID_LIBZIP_SOURCE INCLUDE REGEX "libzip-[0-9.]+$")
  if(NOT CORVID_LIBZIP_SOURCE)
    message(FATAL_ERROR "libzip source missing in third_party/libzip: run scripts/setup")
  endif()
  set(CORVID_MINGW_ZLIB /usr/x86_64-w64-mingw32/lib/libz.a)
  set(CORVID_LIBZIP_PREFIX ${CMAKE_BINARY_DIR}/libzip)
  # Fresh build trees (the release builds one each time) take libzip's objects from ccache.
  set(CORVID_LIBZIP_LAUNCHER)
  if(CORVID_CCACHE)
    set(CORVID_LIBZIP_LAUNCHER -DCMAKE_C_COMPILER_LAUNCHER=${CORVID_CCACHE})
  endif()
  ExternalProject_Add(libzip_mingw
    SOURCE_DIR ${CORVID_LIBZIP_SOURCE}
    BINARY_DIR ${CMAKE_BINARY_DIR}/libzip-build
    INSTALL_DIR ${CORVID_LIBZIP_PREFIX}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DBUILD_SHARED_LIBS=OFF
      -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF
      -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF
      -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
      -DZLIB_LIBRARY=${CORVID_MINGW_ZLIB} -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
      ${CORVID_LIBZIP_LAUNCHER}
    BUILD_BYPRODUCTS ${CORVID_LIBZIP_PREFIX}/lib/libzip.a)
  file(MAKE_DIRECTORY ${CORVID_LIBZIP_PREFIX}/include)
  add_library(corvid_archives INTERFACE)
  add_dependencies(corvid_archives libzip_mingw)
  target_include_directories(corvid_archives SYSTEM INTERFACE ${CORVID_LIBZIP_PREFIX}/include)
  target_compile_definitions(corvid_archives INTERFACE ZIP_STATIC)
  target_link_libraries(corvid_archives INTERFACE
    ${CORVID_LIBZIP_PREFIX}/lib/libzip.a ${CORVID_MINGW_ZLIB} bcrypt advapi32)
else()
  # Debian's libzip CMake package also names the zip tools of another package; its
  # pkg-config file names only the library.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  find_package(ZLIB REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_library(corvid_archives INTERFACE)
  target_link_libraries(corvid_archives INTERFACE PkgConfig::LIBZIP ZLIB::ZLIB OpenSSL::Crypto)
endif()
