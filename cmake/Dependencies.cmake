# Third-party libraries. Natively they come from the system; the Windows plug-in links the static archives of
# Debian's mingw-w64 packages so that it needs nothing beside itself but Windows system DLLs.
if(WIN32)
  set(_zs_mingw_lib /usr/${ZS_MINGW_TRIPLE}/lib)
  foreach(_lib gcrypt gpg-error z)
    if(NOT EXISTS ${_zs_mingw_lib}/lib${_lib}.a)
      message(FATAL_ERROR "lib${_lib}.a for ${ZS_MINGW_TRIPLE} is missing: run scripts/setup.sh")
    endif()
  endforeach()
  add_library(zs_deps INTERFACE)
  target_link_libraries(zs_deps INTERFACE ${_zs_mingw_lib}/libgcrypt.a ${_zs_mingw_lib}/libgpg-error.a
                                          ${_zs_mingw_lib}/libz.a ws2_32 crypt32 advapi32 version wininet)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  pkg_check_modules(NSS REQUIRED IMPORTED_TARGET nss)
  find_package(ZLIB REQUIRED)
  find_package(CURL REQUIRED)
  add_library(zs_deps INTERFACE)
  # libcurl's headers only: the library is loaded when a transfer first needs it (platform/posix/CurlLibrary.h).
  target_include_directories(zs_deps INTERFACE ${CURL_INCLUDE_DIRS})
  target_link_libraries(zs_deps INTERFACE PkgConfig::GCRYPT PkgConfig::NSS ZLIB::ZLIB ${CMAKE_DL_LIBS})
endif()
