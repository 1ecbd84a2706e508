# libzip for zipadd, as the target zipadd_libzip.
#
# Linked dynamically, Debian's libzip drags in the loading and relocation of
# OpenSSL's libcrypto, bzip2 and liblzma, which costs zipadd several times
# the start-up of /bin/true on every upload; zipadd needs none of them. So
# the same release Debian ships, 1.7.3, is built from Debian's own source
# tarball (checked against its SHA-256 sum, as in Debian's .dsc) with deflate
# only, and linked statically. One build serves every preset of the tree.
# Where the tarball cannot be had, zipadd links Debian's shared libzip.

set(ZIPADD_LIBZIP_URL "http://deb.debian.org/debian/pool/main/libz/libzip/libzip_1.7.3.orig.tar.xz")
set(ZIPADD_LIBZIP_SHA256 "a60473ffdb7b4260c08bfa19c2ccea0438edac11193c3afbbb1f17fbcf6c6132")
set(ZIPADD_LIBZIP_DIR "${PROJECT_SOURCE_DIR}/build/libzip-1.7.3" CACHE PATH "Where the static libzip is built")
option(ZIPADD_STATIC_LIBZIP "Build libzip from Debian's source and link it statically" ON)

add_library(zipadd_libzip INTERFACE)
set(tarball "${ZIPADD_LIBZIP_DIR}/libzip_1.7.3.orig.tar.xz")
set(library "${ZIPADD_LIBZIP_DIR}/install/lib/libzip.a")

if(ZIPADD_STATIC_LIBZIP AND NOT EXISTS "${tarball}")
  file(DOWNLOAD "${ZIPADD_LIBZIP_URL}" "${tarball}.part" EXPECTED_HASH SHA256=${ZIPADD_LIBZIP_SHA256}
       TIMEOUT 120 STATUS download)
  list(GET download 0 download_code)
  if(download_code EQUAL 0)
    file(RENAME "${tarball}.part" "${tarball}")
  else()
    file(REMOVE "${tarball}.part")
    message(WARNING "libzip's source could not be fetched (${download}); zipadd links the shared libzip")
  endif()
endif()

set(ZIPADD_LIBZIP_IS_STATIC OFF)
if(ZIPADD_STATIC_LIBZIP AND EXISTS "${tarball}")
  set(ZIPADD_LIBZIP_IS_STATIC ON)
  if(NOT EXISTS "${library}")
    include(ExternalProject)
    ExternalProject_Add(libzip_static
      URL "${tarball}"
      URL_HASH SHA256=${ZIPADD_LIBZIP_SHA256}
      PREFIX "${CMAKE_BINARY_DIR}/libzip"
      INSTALL_DIR "${ZIPADD_LIBZIP_DIR}/install"
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=lib
                 -DCMAKE_C_COMPILER=cc -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF
                 -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF
                 -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF
                 -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
      BUILD_BYPRODUCTS "${library}")
    add_dependencies(zipadd_libzip libzip_static)
  endif()
  # The headers exist only once the build above has run.
  file(MAKE_DIRECTORY "${ZIPADD_LIBZIP_DIR}/install/include")
  target_include_directories(zipadd_libzip INTERFACE "${ZIPADD_LIBZIP_DIR}/install/include")
  # Plain -lz: the static libz.a when the executable is linked statically.
  target_link_libraries(zipadd_libzip INTERFACE "${library}" z)
else()
  # Through pkg-config: Debian's CMake package for libzip wants its tools installed too.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  target_link_libraries(zipadd_libzip INTERFACE PkgConfig::LIBZIP)
endif()
