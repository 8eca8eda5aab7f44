# Archives and disk images met in a walk are looked into (/ARCHIVES) through
# libarchive, with libmspack for COMPRESS files and the cabinets libarchive
# cannot read (the arj program, when there, reads ARJ), asked for explicitly
# as The Sleuth Kit is: on and missing stops the configure; off (and always
# for Windows) the build opens no container.
if(WIN32)
  set(VIRAZAP_ARCHIVES OFF)
else()
  option(VIRAZAP_ARCHIVES "Archives met in a walk, read through libarchive and libmspack" ON)
endif()
if(VIRAZAP_ARCHIVES)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LIBARCHIVE QUIET IMPORTED_TARGET libarchive)
  endif()
  if(NOT LIBARCHIVE_FOUND)
    message(FATAL_ERROR "VIRAZAP_ARCHIVES is on, but libarchive is not there: install libarchive-dev "
                        "(.ci/install does), or configure with -DVIRAZAP_ARCHIVES=OFF for a build "
                        "without archives")
  endif()
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LIBMSPACK QUIET libmspack)
  endif()
  if(NOT LIBMSPACK_FOUND)
    message(FATAL_ERROR "VIRAZAP_ARCHIVES is on, but libmspack is not there: install libmspack-dev "
                        "(.ci/install does), or configure with -DVIRAZAP_ARCHIVES=OFF")
  endif()
  file(GLOB ARCHIVE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  list(FILTER ARCHIVE_SOURCES EXCLUDE REGEX ".*/none\\.cpp$")
  message(STATUS "Containers: libarchive, libmspack (COMPRESS files, Quantum and LZX cabinets), arj (ARJ)")
  list(APPEND VZ_WAY_SETUPS vz_way_archive)
else()
  set(ARCHIVE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/none.cpp)
  message(STATUS "Containers: none (VIRAZAP_ARCHIVES is off)")
endif()
list(APPEND PLATFORM_SOURCES ${ARCHIVE_SOURCES})

# The headers only: the library is opened when a container is first looked into.
function(vz_way_archive target)
  target_include_directories(${target} PRIVATE ${LIBARCHIVE_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${LIBARCHIVE_CFLAGS_OTHER})
  find_library(LIBARCHIVE_LIBRARY archive HINTS ${LIBARCHIVE_LIBRARY_DIRS})
  vz_load_when_needed(${target} ${LIBARCHIVE_LIBRARY} VIRAZAP_LIBARCHIVE_SONAME)
  target_include_directories(${target} PRIVATE ${LIBMSPACK_INCLUDE_DIRS})
  find_library(LIBMSPACK_LIBRARY mspack HINTS ${LIBMSPACK_LIBRARY_DIRS})
  vz_load_when_needed(${target} ${LIBMSPACK_LIBRARY} VIRAZAP_LIBMSPACK_SONAME)
  # ZIP members are inflated by our own reader, no further than a read asks.
  find_library(ZLIB_LIBRARY z)
  if(NOT ZLIB_LIBRARY)
    message(FATAL_ERROR "zlib is not there: install zlib1g-dev (.ci/install does)")
  endif()
  vz_load_when_needed(${target} ${ZLIB_LIBRARY} VIRAZAP_ZLIB_SONAME)
endfunction()
