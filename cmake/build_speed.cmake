# How the tree is compiled and linked, chosen for the time of a clean build (the test build with
# the sanitizers compiles some two hundred files and links some hundred programs). Nothing here
# changes what is built or what a test checks; each choice falls back to the compiler's default
# where its tool is missing.

# lld links a program with the sanitizers and debug information in half the time of GNU ld.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld OSTREL_LINKER_LLD)
if(OSTREL_LINKER_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The sanitizer build is for running the tests: its reports need functions, files and lines
# (the line tables of -g1), not the types and local variables of full debug information, which
# cost compile time and make every object a quarter to a third larger for the links to read.
if(OSTREL_SANITIZE)
  add_compile_options($<$<CONFIG:Debug>:-g1>)
endif()

# The test build compiles the files of each library and program in batches (CMake's unity build):
# the headers that the files of one folder share (wxWidgets, libcurl, GoogleTest, the standard
# library) are parsed once per batch instead of once per file, which is half of what a file of
# patch/ costs to compile. Batches of a few files keep both cores busy while the first libraries,
# which everything else waits for, are built. The demo's Release build and the fuzz build compile
# file by file, so a file that only builds because an earlier file of its batch included a header
# for it still fails there. A source file with compile definitions of its own is compiled alone.
option(OSTREL_UNITY_BUILD "Compile the files of each library and program in batches"
       ${OSTREL_SANITIZE})
set(OSTREL_UNITY_BATCH_SIZE 6 CACHE STRING "Files per batch of the unity build")
function(ostrel_unity_build target)
  if(OSTREL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${OSTREL_UNITY_BATCH_SIZE})
  endif()
endfunction()

# A static library needs nothing of the libraries it links to be compiled: without this, make
# builds the libraries one after the other along their links, with one core idle.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)

# Every test program parses GoogleTest's headers, and most of them wxWidgets' event and thread
# headers through patch/: each test program compiles them from one precompiled header instead.
# GCC takes a precompiled header only from a compile with the same macros, so there are two, one
# for programs built with wxWidgets' flags and one for the others; a program given the wrong one
# would still build, parsing the headers itself (CMake's -Winvalid-pch then says so).
# Called once every test target exists.
function(ostrel_precompile_test_headers)
  set(common <gtest/gtest.h> <filesystem> <functional> <map> <memory> <optional> <set> <string>
             <string_view> <vector>)
  target_precompile_headers(ostrel_test_support PRIVATE ${common})

  # Written only when it changes, so a new configure rebuilds nothing.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/wx_test_headers.cpp CONTENT
       "// Only here to compile the precompiled header of the test programs built with wxWidgets.\n")
  add_library(ostrel_test_pch_wx OBJECT ${CMAKE_BINARY_DIR}/pch/wx_test_headers.cpp)
  target_link_libraries(ostrel_test_pch_wx PRIVATE ostrel_wxbase GTest::gtest)
  target_precompile_headers(ostrel_test_pch_wx PRIVATE ${common} <wx/event.h> <wx/string.h>
                            <wx/thread.h>)

  set(users ostrel_test_support ostrel_test_pch_wx)
  ostrel_targets_under(${CMAKE_SOURCE_DIR}/tests targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR own OR reused)
      continue()
    endif()
    set(seen "")
    ostrel_link_closure(${target} seen)
    if(NOT "GTest::gtest" IN_LIST seen)
      continue()
    endif()
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    list(APPEND users ${target})
    if("ostrel_wxbase" IN_LIST seen OR "ostrel_ui" IN_LIST seen
       OR "ostrel_launch_clipboard" IN_LIST seen OR definitions MATCHES "__WXGTK__")
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ostrel_test_pch_wx)
    else()
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ostrel_test_support)
    endif()
  endforeach()

  # ccache passes over every compile that takes a precompiled header unless its sloppiness allows
  # them (the header's file is part of the hash, so a changed header is still a miss).
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 ccache)
    execute_process(COMMAND ${ccache} -k sloppiness OUTPUT_VARIABLE sloppiness
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "[ \t]+" "" sloppiness "${sloppiness}")
    list(APPEND sloppiness pch_defines time_macros)
    list(JOIN sloppiness "," sloppiness)
    string(REGEX REPLACE "^,+" "" sloppiness "${sloppiness}")
    set_property(TARGET ${users} PROPERTY CXX_COMPILER_LAUNCHER
                 env CCACHE_SLOPPINESS=${sloppiness} ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()

# The targets of a folder and of every folder below it.
function(ostrel_targets_under dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    ostrel_targets_under(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Adds to the list named by seen_var every target that the target links, directly or through
# the targets it links.
function(ostrel_link_closure target seen_var)
  set(seen ${${seen_var}})
  get_target_property(type ${target} TYPE)
  set(libs "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(libs ${target} LINK_LIBRARIES)
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib ${libs} ${interface})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(TARGET ${lib} AND NOT lib IN_LIST seen)
      list(APPEND seen ${lib})
      ostrel_link_closure(${lib} seen)
    endif()
  endforeach()
  set(${seen_var} ${seen} PARENT_SCOPE)
endfunction()
