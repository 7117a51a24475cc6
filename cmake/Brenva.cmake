# Project-wide compile settings and helpers for libraries, tests, fuzzers and benchmarks.

set(BRENVA_WARNINGS -Wall -Wextra -Wno-unused-parameter -Werror=format-security -Werror=return-type)

# How many times slower a test runs in this build: its time limit is that many times its own.
set(BRENVA_TEST_SLOWDOWN 1)

if(BRENVA_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(BRENVA_SANITIZER_ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  set(BRENVA_TEST_SLOWDOWN 3)
endif()
if(BRENVA_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Coverage into every library, so the fuzzers can see into the parsers they drive.
  # Undefined behaviour ends a run at its first report, as a crash does, so the fuzzer keeps the
  # input that shows it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(BRENVA_SANITIZER_ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  set(BRENVA_TEST_SLOWDOWN 3)
endif()
if(BRENVA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Tests start outside programs (python3, peers) after threads exist. What Debian's
  # uninstrumented Qt and glib do is listed in the suppressions file.
  set(BRENVA_SANITIZER_ENV "TSAN_OPTIONS=die_after_fork=0 halt_on_error=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  set(BRENVA_TEST_SLOWDOWN 5)
  # Into every program and test: clones that share memory (QProcess) bypass the sanitizer.
  add_library(brenva_tsan_clone OBJECT ${PROJECT_SOURCE_DIR}/tests/common/tsan_clone.cpp)
  link_libraries(brenva_tsan_clone ${CMAKE_DL_LIBS})
endif()

# brenva_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per source folder; the folder's parent is on the include path, so code
# includes "engine/codecs/g722.h" style paths.
function(brenva_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${BRENVA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# brenva_test(<name> SOURCES ... LIBS ... [LABELS unit|interop|gui|stress ...] [TIMEOUT s]
#             [ENV k=v ...] [PROPERTIES ...] [OWN_MAIN] [ENV_IN_BINARY])
# A GoogleTest executable registered as one CTest test. OWN_MAIN: the sources define main()
# (for a QCoreApplication or environment set-up), otherwise gtest_main is linked.
# ENV_IN_BINARY: ENV and BRENVA_SOURCE_DIR are compiled in as well, so that the program also
# runs on its own; its main calls testsupport::applyBuildEnvironment() (tests/common/buildenv.h).
function(brenva_test name)
  cmake_parse_arguments(A "OWN_MAIN;ENV_IN_BINARY" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;PROPERTIES" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${BRENVA_TEST_SLOWDOWN}")
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${BRENVA_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  if(NOT A_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(A_ENV_IN_BINARY)
    set(build_env "BRENVA_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${A_ENV})
    list(JOIN build_env "|" build_env)
    target_compile_definitions(${name} PRIVATE "BRENVA_TEST_ENV=\"${build_env}\"")
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;BRENVA_SOURCE_DIR=${PROJECT_SOURCE_DIR};${BRENVA_SANITIZER_ENV};${A_ENV}"
    ${A_PROPERTIES})
  # Tests against outside programs start servers and wait on them: give each two cores' worth
  # of the parallel run so that a busy machine does not turn their start-up into time-outs.
  if("interop" IN_LIST A_LABELS AND NOT "PROCESSORS" IN_LIST A_PROPERTIES)
    set_tests_properties(${name} PROPERTIES PROCESSORS 2)
  endif()
endfunction()

# brenva_fuzzer(<name> SOURCE <file defining LLVMFuzzerTestOneInput> CORPUS <dir> LIBS ...)
# Always builds a replay program that feeds every corpus file once (a unit test); with
# BRENVA_FUZZ and clang it also builds the real libFuzzer target <name>_fuzz.
function(brenva_fuzzer name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  add_executable(${name}_replay ${A_SOURCE} ${PROJECT_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
  target_compile_options(${name}_replay PRIVATE ${BRENVA_WARNINGS})
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${A_CORPUS})
  # In a sanitizer build the replay stops at the first report of undefined behaviour too.
  set(replay_env "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  if(BRENVA_SANITIZER_ENV)
    list(APPEND replay_env "${BRENVA_SANITIZER_ENV}")
  endif()
  math(EXPR replay_timeout "120 * ${BRENVA_TEST_SLOWDOWN}")
  set_tests_properties(${name}_replay PROPERTIES LABELS unit TIMEOUT ${replay_timeout} ENVIRONMENT "${replay_env}")
  if(BRENVA_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name}_fuzz ${A_SOURCE})
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_include_directories(${name}_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_fuzz PRIVATE ${A_LIBS})
  endif()
endfunction()

# brenva_bench(<name> SOURCES ... LIBS ...)
function(brenva_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()
