# Build helpers shared by every component, so that a component's CMakeLists.txt is a few lines.

if(NOT TOVARN_FUZZ)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  endif()
endif()

# Static libraries are thin archives: they name their objects instead of copying them, which
# saves the build folder a copy of every object.
if(NOT TOVARN_FUZZ)
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()

# lld links the sanitized test programs about three times faster than the default linker, and
# links are a good part of a cold build.
if(NOT TOVARN_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TOVARN_HAVE_LLD)
  if(TOVARN_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# fmt's shared library is built against libstdc++; the fuzz build uses libc++, so it takes fmt
# header-only there.
if(TOVARN_FUZZ)
  set(TOVARN_FMT fmt::fmt-header-only)
else()
  set(TOVARN_FMT fmt::fmt)
endif()

set(TOVARN_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
  -Wformat=2 -Wmissing-declarations -Werror=unused-result)

add_library(tovarn_options INTERFACE)
target_compile_options(tovarn_options INTERFACE ${TOVARN_WARNINGS})
if(TOVARN_WERROR)
  target_compile_options(tovarn_options INTERFACE -Werror)
endif()
target_compile_definitions(tovarn_options INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
target_compile_options(tovarn_options INTERFACE
  $<$<CONFIG:Release,RelWithDebInfo>:-fstack-protector-strong>)
target_compile_definitions(tovarn_options INTERFACE
  $<$<CONFIG:Release,RelWithDebInfo>:_FORTIFY_SOURCE=2>)
if(TOVARN_SANITIZE)
  target_compile_options(tovarn_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tovarn_options INTERFACE -fsanitize=address,undefined)
endif()
if(TOVARN_FUZZ)
  target_compile_options(tovarn_options INTERFACE -stdlib=libc++ -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(tovarn_options INTERFACE -stdlib=libc++ -fsanitize=address,undefined)
endif()

# tovarn_component(NAME name [DIR folder] [DEPS target...] [PUBLIC_DEPS target...]
#                  [TEST_DEPS target...] [CONVERSION] [TESTING] [FLAT]
#                  [QT module...] [AUTOMOC]
#                  [OFFSCREEN] [TEST_RUNNER script] [TEST_GROUPS suite...])
# Builds tovarn_<name> (alias tovarn::<name>) from <folder>/src/*.cpp with <folder>/include as its
# only public folder, and, when tests are on, one test program tovarn_<name>_tests from
# <folder>/tests/*.cpp. <folder> defaults to the calling CMakeLists.txt's own; give DIR to root a
# component in a sub-folder (ui/core, ui/kit, ...), so one CMakeLists.txt can hold several.
#   FLAT        a program's folder (apps/<program>/<folder>): its headers and sources side by
#               side in <folder> (a main.cpp there is left to the program), included by their
#               path under apps/ ("cli/cli.hpp"); see tovarn_app_folder.
#   TESTING     the component is a test tool (it links GoogleTest): built only with the tests.
#   QT          Qt 6 modules (Widgets, Svg, DBus, ...) linked privately; the tests get them and
#               QtTest too. AUTOMOC runs moc over the sources.
#   OFFSCREEN   the tests run on Qt's offscreen platform (no display needed).
#   TEST_GROUPS each of these GoogleTest suites is one ctest named <name>.<suite>, instead of one
#               ctest per test.
#   TEST_RUNNER (with TEST_GROUPS) each group runs through this script of the component's folder,
#               e.g. one that gives it a private session bus and an X server of its own.
# The tests see TOVARN_SOURCE_DIR, TOVARN_TEST_DIR (their own folder) and TOVARN_TEST_DATA
# (its data/).
function(tovarn_component)
  cmake_parse_arguments(C "CONVERSION;TESTING;AUTOMOC;OFFSCREEN;FLAT" "NAME;DIR;TEST_RUNNER"
    "DEPS;PUBLIC_DEPS;TEST_DEPS;QT;TEST_GROUPS" ${ARGN})
  if(C_TESTING AND NOT TOVARN_TESTS)
    return()
  endif()
  set(target tovarn_${C_NAME})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(C_DIR)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${C_DIR})
  endif()
  set(qt_libs "")
  if(C_QT)
    find_package(Qt6 REQUIRED COMPONENTS ${C_QT})
    foreach(module IN LISTS C_QT)
      list(APPEND qt_libs Qt6::${module})
    endforeach()
  endif()
  if(C_FLAT)
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    # A program's main.cpp is its executable's, not the folder's library.
    list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
    set(public_dir ${PROJECT_SOURCE_DIR}/apps)
    set(private_dir ${dir})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp)
    set(public_dir ${dir}/include)
    set(private_dir ${dir}/src)
  endif()
  # A component rooted inside this one's src/ (apps/hub/src/app) keeps its files: declare it first.
  get_property(declared GLOBAL PROPERTY TOVARN_COMPONENT_DIRS)
  foreach(inner IN LISTS declared)
    string(FIND "${inner}" "${dir}/" at)
    if(at EQUAL 0)
      set(kept "")
      foreach(src IN LISTS srcs)
        string(FIND "${src}" "${inner}/" at)
        if(NOT at EQUAL 0)
          list(APPEND kept ${src})
        endif()
      endforeach()
      set(srcs ${kept})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TOVARN_COMPONENT_DIRS ${dir})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${public_dir} PRIVATE ${private_dir})
    target_link_libraries(${target} PUBLIC ${C_PUBLIC_DEPS} PRIVATE tovarn_options ${C_DEPS}
      ${qt_libs})
    if(C_AUTOMOC)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${public_dir})
    target_link_libraries(${target} INTERFACE ${C_PUBLIC_DEPS})
  endif()
  add_library(tovarn::${C_NAME} ALIAS ${target})
  if(C_CONVERSION AND srcs)
    target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion)
  endif()
  if(NOT TOVARN_TESTS OR NOT EXISTS ${dir}/tests)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(NOT tests)
    return()
  endif()
  set(test_qt "")
  if(C_QT)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    set(test_qt ${qt_libs} Qt6::Test)
  endif()
  add_executable(${target}_tests ${tests})
  target_include_directories(${target}_tests PRIVATE ${private_dir} ${dir}/tests)
  target_link_libraries(${target}_tests PRIVATE tovarn_options ${target} ${C_DEPS} ${C_TEST_DEPS}
    ${test_qt} GTest::gtest GTest::gmock GTest::gtest_main)
  if(C_AUTOMOC)
    set_target_properties(${target}_tests PROPERTIES AUTOMOC ON)
  endif()
  target_compile_definitions(${target}_tests PRIVATE
    TOVARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOVARN_TEST_DIR="${dir}/tests"
    TOVARN_TEST_DATA="${dir}/tests/data")
  set(env "")
  if(C_OFFSCREEN)
    set(env QT_QPA_PLATFORM=offscreen)
  endif()
  if(C_TEST_GROUPS)
    foreach(group IN LISTS C_TEST_GROUPS)
      set(test ${C_NAME}.${group})
      if(C_TEST_RUNNER)
        add_test(NAME ${test} COMMAND ${dir}/${C_TEST_RUNNER} $<TARGET_FILE:${target}_tests>
          --gtest_filter=${group}.*)
      else()
        add_test(NAME ${test} COMMAND ${target}_tests --gtest_filter=${group}.*)
      endif()
      set_tests_properties(${test} PROPERTIES LABELS ${C_NAME} TIMEOUT 300)
      if(env)
        set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
      endif()
    endforeach()
  elseif(C_TEST_RUNNER)
    message(FATAL_ERROR "tovarn_component(${C_NAME}): TEST_RUNNER needs TEST_GROUPS")
  else()
    set(props LABELS ${C_NAME} TIMEOUT 300)
    if(env)
      list(APPEND props ENVIRONMENT ${env})
    endif()
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
  endif()
endfunction()

# tovarn_app_folder(NAME name [DIR folder] ...): a folder of a program, with the options of
# tovarn_component. One folder per window or role, headers and sources side by side, its tests in
# tests/; every folder of apps/ is included by its path under apps/, and
# scripts/check-layering.py says which folder may include which.
function(tovarn_app_folder)
  tovarn_component(FLAT ${ARGN})
endfunction()

# tovarn_program(NAME exe SOURCES ... DEPS ... [TESTING])
# Every program lands in <build>/bin, so that programs which find each other beside themselves
# (the launcher, the hub, the bridge) do so in the build tree as they do once installed.
#   TESTING   a tool the tests run (a seeding tool, a scripted peer): built only with the tests and
#             never installed.
function(tovarn_program)
  cmake_parse_arguments(P "TESTING" "NAME" "SOURCES;DEPS" ${ARGN})
  if(P_TESTING AND NOT TOVARN_TESTS)
    return()
  endif()
  add_executable(${P_NAME} ${P_SOURCES})
  target_link_libraries(${P_NAME} PRIVATE tovarn_options ${P_DEPS})
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# tovarn_screenshots(TARGET test-program SUITES suite... [RUNNER script])
# Each GoogleTest suite of the program that only makes screenshots becomes the ctest
# screenshots.<suite>, labelled "screenshots": scripts/test.sh leaves them out, and
# scripts/screenshots.sh runs them into <build>/screenshots (ui/testing's shot_dir()). RUNNER
# gives them a display or a bus as the program's other tests have. Keep the suites in a test
# program of their own, so that no ordinary ctest runs them too.
function(tovarn_screenshots)
  cmake_parse_arguments(S "" "TARGET;RUNNER" "SUITES" ${ARGN})
  if(NOT TOVARN_TESTS)
    return()
  endif()
  foreach(suite IN LISTS S_SUITES)
    if(S_RUNNER)
      add_test(NAME screenshots.${suite}
        COMMAND ${S_RUNNER} $<TARGET_FILE:${S_TARGET}> --gtest_filter=${suite}.*)
    else()
      add_test(NAME screenshots.${suite} COMMAND ${S_TARGET} --gtest_filter=${suite}.*)
    endif()
    set_tests_properties(screenshots.${suite} PROPERTIES LABELS screenshots TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TOVARN_SHOT_DIR=${PROJECT_BINARY_DIR}/screenshots")
  endforeach()
endfunction()

# tovarn_fuzzer(NAME name SOURCE file DEPS ... CORPUS dir)
# Under the fuzz preset this is a libFuzzer program; everywhere else the same entry point is
# linked with a replay driver and its corpus runs as an ordinary test.
function(tovarn_fuzzer)
  cmake_parse_arguments(F "" "NAME;SOURCE;CORPUS" "DEPS" ${ARGN})
  add_executable(fuzz_${F_NAME} ${F_SOURCE})
  target_link_libraries(fuzz_${F_NAME} PRIVATE tovarn_options ${F_DEPS})
  if(TOVARN_FUZZ)
    # libFuzzer's runtime is linked last by the driver and needs libstdc++, so keep it even
    # though nothing before it asks for it.
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer -Wl,--no-as-needed,-lstdc++,--as-needed)
  else()
    target_sources(fuzz_${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
    if(TOVARN_TESTS)
      add_test(NAME fuzz_replay_${F_NAME} COMMAND fuzz_${F_NAME} ${F_CORPUS})
    endif()
  endif()
endfunction()

# tovarn_embed(TARGET target FILE path SYMBOL name): compiles a data file into target as
# `extern const unsigned char name[]; extern const std::size_t name_size;`.
function(tovarn_embed)
  cmake_parse_arguments(E "" "TARGET;FILE;SYMBOL" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${E_SYMBOL}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${E_FILE} -DOUT=${out} -DSYMBOL=${E_SYMBOL}
            -P ${PROJECT_SOURCE_DIR}/cmake/Embed.cmake
    DEPENDS ${E_FILE} ${PROJECT_SOURCE_DIR}/cmake/Embed.cmake VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
