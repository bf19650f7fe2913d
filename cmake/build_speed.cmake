# What keeps a first build of the program and its tests short on a small machine.

# Linking the debug information of a hundred programs dominates a build with GNU ld; lld (or gold)
# does the same links in a fraction of the time.
#
# Precompiled headers cost more than they save here: GCC's come to 190-330 MB, and every file that
# uses one maps all of it (3-6 s of system time per file on a busy machine, more than the parsing it
# saves). The libraries compile in unity batches instead (below).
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

# Moc of a target waits for nothing the target depends on: no target here generates a header that
# moc reads, and the wait held the core's moc back until the text recognition module was linked,
# and the program's main file until the core library was archived.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# The libraries compile in unity batches: most of a file's compile time goes to parsing the Qt
# headers it shares with its neighbours (a batch of 8 takes about 0.4 of the time of its files
# alone), and 8 per batch still keeps four cores busy. Names in anonymous namespaces must be unique
# within a library. A class in a batched file is not in a header, so a member of a type from an
# anonymous namespace is no fault there.
function(kavelo_unity_build target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Test programs are each one heavy file of Qt Test and Qt Widgets code: they compile with less
# optimisation and line tables only (-O1 -g1 takes about 0.6 of -O2 -g; failures still name file
# and line, and backtraces keep their lines). The programs they test keep their build type.
add_library(kavelo_test_build_settings INTERFACE)
target_compile_options(kavelo_test_build_settings INTERFACE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")

# A test includes its own moc output ("tst_name.moc"), made here by one moc run. Automoc would add
# a CMake run per test in which moc preprocesses all the Qt headers the test includes (3-10 s), an
# empty file to compile, and a wait for every library the test links. Moc needs only the test's own
# classes: given the project's headers and not Qt's, it writes the same file in a tenth of a second.
# The runs belong to one target that depends on nothing, so they never wait for a library.
function(kavelo_test_program target)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    get_target_property(sources ${target} SOURCES)
    list(GET sources 0 source)
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(source ${source} ABSOLUTE)
    set(moc_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
    set(moc_file ${moc_dir}/${name}.moc)
    add_custom_command(OUTPUT ${moc_file}
        COMMAND Qt6::moc
            "-D$<JOIN:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,;-D>"
            -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/tests
            --output-dep-file --dep-file-path ${moc_file}.d --dep-file-rule-name ${moc_file}
            ${source} -o ${moc_file}
        DEPENDS ${source} Qt6::moc
        DEPFILE ${moc_file}.d
        COMMAND_EXPAND_LISTS VERBATIM)
    if(NOT TARGET kavelo_test_mocs)
        add_custom_target(kavelo_test_mocs)
    endif()
    target_sources(kavelo_test_mocs PRIVATE ${moc_file})
    add_dependencies(${target} kavelo_test_mocs)
    target_include_directories(${target} PRIVATE ${moc_dir})
endfunction()
