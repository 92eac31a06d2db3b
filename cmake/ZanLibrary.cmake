# zan_library(<name> [PLUGIN] [NAMESPACE <ns>] [HEADERS <h>...] [INLINE <file>]
#             SOURCES <src>... [LINK <target>...])
#
# Builds <name>.so from its sources and the exports.def beside them. From the
# list it makes
#   - the export table <name>_exports (ordinal, name, signature, invoker),
#   - <name>_exports.h, declaring the listed routines in namespace <ns> for
#     direct calls (exported symbols unless PLUGIN: a plug-in shows only its
#     table),
#   - a test of exports_test (zan_exports_test), which loads the built
#     library and compares its table with the list.
# HEADERS are the headers whose types the signatures in exports.def use.
# INLINE (a path from the library's folder) is a header of inline helpers over
# the listed routines, which <name>_exports.h includes after declaring them,
# so that every caller has them.
set(ZAN_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(zan_library NAME)
  cmake_parse_arguments(Z "PLUGIN" "NAMESPACE;INLINE" "HEADERS;SOURCES;LINK" ${ARGN})
  if(NOT Z_NAMESPACE)
    set(Z_NAMESPACE ${NAME})
  endif()
  set(ZAN_LIB ${NAME})
  set(ZAN_NS ${Z_NAMESPACE})
  set(ZAN_DEF ${CMAKE_CURRENT_SOURCE_DIR}/exports.def)
  if(Z_PLUGIN)
    set(ZAN_DECL_ATTR "")
  else()
    set(ZAN_DECL_ATTR "ZAN_API")
  endif()
  set(ZAN_INCLUDES "")
  foreach(h IN LISTS Z_HEADERS)
    string(APPEND ZAN_INCLUDES "#include <${h}>\n")
  endforeach()
  set(ZAN_INLINE "")
  if(Z_INLINE)
    # By its full path, as the list itself: a caller that finds the header
    # need not have the library's include folder.
    set(ZAN_INLINE "\n#include \"${CMAKE_CURRENT_SOURCE_DIR}/${Z_INLINE}\"")
  endif()

  set(gen ${CMAKE_BINARY_DIR}/exports)
  configure_file(${ZAN_CMAKE_DIR}/exports_header.h.in ${gen}/${NAME}_exports.h @ONLY)
  configure_file(${ZAN_CMAKE_DIR}/exports_table.cpp.in ${gen}/${NAME}_exports.cpp @ONLY)
  # The test's source names the built library, known once the build is generated.
  configure_file(${ZAN_CMAKE_DIR}/exports_test.cpp.in ${gen}/${NAME}_exports_test.cpp.in @ONLY)
  file(GENERATE OUTPUT ${gen}/${NAME}_exports_test.cpp INPUT ${gen}/${NAME}_exports_test.cpp.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZAN_DEF})

  add_library(${NAME} SHARED ${Z_SOURCES} ${gen}/${NAME}_exports.cpp)
  set_target_properties(${NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${NAME})
  target_include_directories(${NAME} PUBLIC ${gen}
                             $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  target_link_libraries(${NAME} PUBLIC zan_records ${Z_LINK})
  # The generated table recompiles when the list changes.
  set_source_files_properties(${gen}/${NAME}_exports.cpp PROPERTIES OBJECT_DEPENDS ${ZAN_DEF})

  set_property(GLOBAL APPEND PROPERTY ZAN_EXPORTS_LIBS ${NAME})
  set_property(GLOBAL APPEND PROPERTY ZAN_EXPORTS_DEFS ${ZAN_DEF})
  set_property(GLOBAL APPEND PROPERTY ZAN_EXPORTS_LINK zan_records ${Z_LINK})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set_property(GLOBAL APPEND PROPERTY ZAN_EXPORTS_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
endfunction()

# zan_exports_test(): after the last zan_library, the export table tests of
# every library as one program (exports_test). Each is a few lines: apart,
# each would pay a compile of the test headers, a link and a start.
function(zan_exports_test)
  get_property(libs GLOBAL PROPERTY ZAN_EXPORTS_LIBS)
  get_property(defs GLOBAL PROPERTY ZAN_EXPORTS_DEFS)
  get_property(link GLOBAL PROPERTY ZAN_EXPORTS_LINK)
  get_property(includes GLOBAL PROPERTY ZAN_EXPORTS_INCLUDES)
  list(REMOVE_DUPLICATES link)
  set(gen ${CMAKE_BINARY_DIR}/exports)
  set(sources "")
  foreach(lib def IN ZIP_LISTS libs defs)
    list(APPEND sources ${gen}/${lib}_exports_test.cpp)
    # The generated test recompiles when the list changes.
    set_source_files_properties(${gen}/${lib}_exports_test.cpp PROPERTIES OBJECT_DEPENDS ${def})
  endforeach()
  add_executable(exports_test ${sources})
  target_include_directories(exports_test PRIVATE ${gen} ${includes})
  target_link_libraries(exports_test PRIVATE ${link} GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(exports_test ${libs})
  zan_test_program_options(exports_test)
  zan_test_program_pch(exports_test)
  zan_add_test_program(exports_test)
endfunction()

# zan_add_test_program(<program> [EACH_TEST] [PROPERTIES <prop> <value>...]):
# the program's tests as one ctest test, all run in one process (a sanitized
# program takes a while to start); a failure shows in the output with the
# name of each failing test. EACH_TEST instead makes each of its tests a
# ctest test in a process of its own: for programs whose tests cannot share
# one, and for programs of a few long tests, which then run side by side.
function(zan_add_test_program NAME)
  cmake_parse_arguments(Z "EACH_TEST" "" "PROPERTIES" ${ARGN})
  if(Z_EACH_TEST)
    gtest_discover_tests(${NAME} DISCOVERY_MODE PRE_TEST PROPERTIES ${Z_PROPERTIES})
  else()
    add_test(NAME ${NAME} COMMAND ${NAME} --gtest_also_run_disabled_tests)
    if(Z_PROPERTIES)
      set_tests_properties(${NAME} PROPERTIES ${Z_PROPERTIES})
    endif()
  endif()
endfunction()

# The test programs compile at -O0, where their compile time goes. Under
# AddressSanitizer they are not instrumented themselves (the libraries they
# test are, and the runtime still watches every allocation); ThreadSanitizer
# must see their atomics, so there they keep it.
function(zan_test_program_options NAME)
  if(ZAN_SANITIZE)
    target_compile_options(${NAME} PRIVATE -O0 -fno-sanitize=all)
  elseif(ZAN_TSAN)
    target_compile_options(${NAME} PRIVATE -O0)
  endif()
endfunction()

# GoogleTest's headers are much of a test source's compile time: every
# test program takes them precompiled, once for all, from zan_test_pch (a
# program of the test programs' flags that is never run).
function(zan_test_program_pch NAME)
  if(NOT TARGET zan_test_pch)
    add_executable(zan_test_pch ${ZAN_CMAKE_DIR}/test_pch_main.cpp)
    target_link_libraries(zan_test_pch PRIVATE GTest::gtest)
    zan_test_program_options(zan_test_pch)
    target_precompile_headers(zan_test_pch PRIVATE
      <gtest/gtest.h> <algorithm> <atomic> <cstring> <filesystem> <fstream>
      <functional> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${NAME} REUSE_FROM zan_test_pch)
endfunction()

# zan_test(<name> [THREADED] [EACH_TEST] SOURCES <src>... [APART <src>...]
#          LINK <target>... [LABELS <label>...]): a GoogleTest program of a
# library's tests/ folder. THREADED tests also run in the ThreadSanitizer
# build (label "threaded"); EACH_TEST: see zan_add_test_program. The SOURCES
# compile as one source; APART sources (file scope names that clash with
# theirs) compile on their own. LABELS are ctest labels of its tests.
function(zan_test NAME)
  cmake_parse_arguments(Z "THREADED;EACH_TEST" "" "SOURCES;APART;LINK;LABELS" ${ARGN})
  add_executable(${NAME} ${Z_SOURCES} ${Z_APART})
  target_link_libraries(${NAME} PRIVATE ${Z_LINK} testkit GTest::gtest_main GTest::gmock Threads::Threads)
  zan_test_program_options(${NAME})
  zan_test_program_pch(${NAME})
  # A program's sources compile as one (every target does: see the top
  # CMakeLists.txt), APART sources each on their own.
  if(Z_APART)
    set_source_files_properties(${Z_APART} TARGET_DIRECTORY ${NAME}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # Tests run at sync level "normal": a test of what "full" keeps (the crash
  # tests) asks for it itself, and the others need not wait for the disk.
  set(env ENVIRONMENT ZAN_STORE_SYNC=normal)
  set(each "")
  if(Z_EACH_TEST)
    set(each EACH_TEST)
  endif()
  if(Z_THREADED)
    # The ThreadSanitizer build builds only these (target threaded_tests).
    if(NOT TARGET threaded_tests)
      add_custom_target(threaded_tests)
    endif()
    add_dependencies(threaded_tests ${NAME})
    list(PREPEND Z_LABELS threaded)
  endif()
  zan_add_test_program(${NAME} ${each} PROPERTIES ${env})
  if(Z_LABELS AND Z_EACH_TEST)
    # Discovered tests take no list as a property: a script that ctest runs
    # after the discovery labels them.
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${NAME}_labels.cmake")
    file(WRITE "${script}"
         "if(${NAME}_TESTS)\n  set_tests_properties(\${${NAME}_TESTS} PROPERTIES LABELS \"${Z_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  elseif(Z_LABELS)
    set_tests_properties(${NAME} PROPERTIES LABELS "${Z_LABELS}")
  endif()
endfunction()
