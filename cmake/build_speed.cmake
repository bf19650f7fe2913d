# What keeps a first build of the program and its tests short on a small machine.

# Linking the debug information of a hundred programs dominates a build with GNU ld; lld (or gold)
# does the same links in a fraction of the time.
#
# A precompiled header per target costs more than it saves: GCC's come to 190-330 MB each with -g,
# and a target's own takes as long to build as its files save. The program's libraries compile in
# unity batches instead, and the test programs share one precompiled header (both below).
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

# The program's libraries compile in unity batches: most of a file's compile time goes to parsing
# the Qt headers it shares with its neighbours (a batch of 8 takes about 0.4 of the time of its
# files alone), and 8 per batch still keeps four cores busy. Names in anonymous namespaces must be
# unique within a library. A class in a batched file is not in a header, so a member of a type from
# an anonymous namespace is no fault there.
function(kavelo_unity_build target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# Test programs are each one heavy file of Qt Test and Qt Widgets code: they compile with less
# optimisation and line tables only (-O1 -g1 takes about 0.6 of -O2 -g; failures still name file
# and line, and backtraces keep their lines). The programs they test keep their build type.
add_library(kavelo_test_build_settings INTERFACE)
target_compile_options(kavelo_test_build_settings INTERFACE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")

# The Qt headers every test includes, precompiled once for all of them (a test file then compiles in
# about 0.6 of its time; one header per test would cost more than it saves). ccache caches such
# files when told to accept the precompiled header.
function(kavelo_test_program target)
    if(NOT TARGET kavelo_test_headers)
        file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kavelo_test_headers.cpp CONTENT "")
        add_library(kavelo_test_headers OBJECT ${CMAKE_BINARY_DIR}/kavelo_test_headers.cpp)
        set_target_properties(kavelo_test_headers PROPERTIES AUTOMOC OFF)
        target_link_libraries(kavelo_test_headers PRIVATE kavelo_test_support kavelo_record_deps)
        target_precompile_headers(kavelo_test_headers PRIVATE
            <QtTest> <QApplication> <QWidget> <QPainter> <QImage> <QLabel> <QPushButton>)
        kavelo_accept_precompiled_headers_in_cache(kavelo_test_headers)
    endif()
    target_precompile_headers(${target} REUSE_FROM kavelo_test_headers)
    # Moc's file of a test is empty (the test includes its own): loading the headers would cost more.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    kavelo_accept_precompiled_headers_in_cache(${target})
endfunction()

function(kavelo_accept_precompiled_headers_in_cache target)
    if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
            "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
    endif()
endfunction()
