# How the tree is compiled and linked, chosen for the time of a clean build (the test build with
# the sanitizers compiles some two hundred files and links some ninety programs). Nothing here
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
# cost compile time and make every link read several times as much.
if(OSTREL_SANITIZE)
  add_compile_options($<$<CONFIG:Debug>:-g1>)
endif()
