# Warnings and sanitizers for our own targets. Applied through zorva_target_defaults() so that
# imported dependencies keep their own flags.
if(ZORVA_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(ZORVA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT ZORVA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZORVA_SANITIZE must be empty, address or thread")
endif()

# ZORVA_FUZZ: the libFuzzer build (clang 14). Every library is instrumented for coverage and runs
# under AddressSanitizer and UndefinedBehaviorSanitizer; only the programs under fuzz/ link
# libFuzzer's main (zorva_add_fuzzer in fuzz/CMakeLists.txt).
option(ZORVA_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
if(ZORVA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZORVA_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++-14 "
                            "-DCMAKE_C_COMPILER=clang-14")
    endif()
    if(NOT ZORVA_SANITIZE STREQUAL "")
        message(FATAL_ERROR "ZORVA_FUZZ brings its own sanitizers: leave ZORVA_SANITIZE empty")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The sanitizer and fuzz builds keep line tables only (-g1): their reports still name each
# frame's function, file and line, while the objects shrink to a fraction, so that the two hundred
# test programs, each linking the whole client, link faster and fit on a small disk.
# -DZORVA_DEBUG_INFO=-g brings back full debug information for a debugger; an empty value keeps
# the build type's own.
if(ZORVA_SANITIZE STREQUAL "" AND NOT ZORVA_FUZZ)
    set(zorva_default_debug_info "")
else()
    set(zorva_default_debug_info "-g1")
endif()
set(ZORVA_DEBUG_INFO "${zorva_default_debug_info}" CACHE STRING
    "Debug information flag after the build type's own (-g1 in sanitizer and fuzz builds)")
if(NOT ZORVA_DEBUG_INFO STREQUAL "")
    add_compile_options(${ZORVA_DEBUG_INFO})
endif()

# A program records only the shared libraries it calls: a test program that links the client's
# libraries for one of them would otherwise load and relocate a hundred or more system libraries
# (Qt's web engine, FFmpeg's codecs) at every start, about a third of a short test's time.
add_link_options(-Wl,--as-needed)

# LLVM's linker, where installed, links a test program in half the time of the system's default
# linker (the test build links some two hundred of them, each with the whole client).
option(ZORVA_USE_LLD "Link with ld.lld when it is installed" ON)
if(ZORVA_USE_LLD)
    find_program(ZORVA_LLD ld.lld)
    if(ZORVA_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

# ZORVA_WERROR: warnings in our own code fail the build (CI sets it for the test build and the
# Release build). Only the targets that take zorva_target_defaults() get it, and the
# dependencies' headers come in as system headers, so their warnings never count.
option(ZORVA_WERROR "Treat warnings in the project's own code as errors" OFF)

function(zorva_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(ZORVA_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    get_target_property(type ${target} TYPE)
    if(ZORVA_SANITIZE STREQUAL "address" AND type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/keep_modules.cpp)
    endif()
endfunction()

# The file version that the programs carry in their version note (cmake/ZorvaVersion.cmake):
# the client's version, which the installer carries too.
set(ZORVA_FILE_VERSION "2.3.4.95" CACHE STRING "Program file version, four dot-separated parts")
