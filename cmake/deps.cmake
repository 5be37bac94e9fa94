# Third-party dependencies, all from Debian's packages.
#
# Linux uses the system's headers and libraries. The Windows build must never see Linux system
# headers, so the header-only libraries are reached through a separate include folder holding only
# links to them, and GoogleTest is compiled from the sources Debian ships.

if(WIN32)
  set(TERVALUNE_WIN_INCLUDE "${CMAKE_BINARY_DIR}/win-include")
  file(MAKE_DIRECTORY "${TERVALUNE_WIN_INCLUDE}")
  foreach(hdr nlohmann boost)
    if(NOT EXISTS "${TERVALUNE_WIN_INCLUDE}/${hdr}")
      file(CREATE_LINK "/usr/include/${hdr}" "${TERVALUNE_WIN_INCLUDE}/${hdr}" SYMBOLIC)
    endif()
  endforeach()
  add_library(thirdparty_headers INTERFACE)
  target_include_directories(thirdparty_headers SYSTEM INTERFACE "${TERVALUNE_WIN_INCLUDE}")
  target_compile_definitions(thirdparty_headers INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
    BOOST_ASIO_NO_DEPRECATED)
  if(TERVALUNE_TESTS)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  endif()
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(Boost 1.74 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(Freetype REQUIRED)  # text of the layered-window stand-in
  find_package(Threads REQUIRED)
  add_library(thirdparty_headers INTERFACE)
  target_link_libraries(thirdparty_headers INTERFACE nlohmann_json::nlohmann_json Boost::headers)
  if(TERVALUNE_TESTS)
    find_package(GTest REQUIRED)
  endif()
  if(TERVALUNE_TESTS OR TERVALUNE_BENCHMARKS)
    find_package(OpenSSL REQUIRED)   # test and benchmark oracle only
    find_package(ZLIB REQUIRED)      # test and benchmark oracle only
  endif()
  if(TERVALUNE_BENCHMARKS)
    find_package(benchmark REQUIRED)
  endif()
endif()
