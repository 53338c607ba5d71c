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
