# What keeps a first build of the program and its tests short on a small machine.

# Linking the debug information of a hundred programs dominates a build with GNU ld; lld (or gold)
# does the same links in a fraction of the time.
#
# Precompiled Qt headers were tried and left out: GCC's come to 190-330 MB per target with -g, and
# loading one costs about what parsing the headers does (66 files compiled side by side took 0.97
# of the time without them); they also keep ccache from caching any file that uses them.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KAVELO_LINKER_LLD)
if(KAVELO_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
else()
    check_linker_flag(CXX -fuse-ld=gold KAVELO_LINKER_GOLD)
    if(KAVELO_LINKER_GOLD)
        add_link_options(-fuse-ld=gold)
    endif()
endif()
