# Helpers shared by the subsystem folders.

# quill_library(<name> [SUBDIRS folders...] [DEPS libs...]): a static library of every .cpp in the
# current folder and in the named folders below it.
function(quill_library name)
  cmake_parse_arguments(Q "" "" "DEPS;SUBDIRS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${Q_SUBDIRS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${patterns})
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|/main)\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${Q_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${Q_DEPS})
  endif()
endfunction()

# quill_gtest(<module> [DEPS libs...]): one GoogleTest program of every *_test.cpp in the folder.
# Tests find the program under test through QUILLMERE_BIN.
function(quill_gtest module)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${module} ${srcs})
  target_link_libraries(test_${module} PRIVATE ${Q_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(test_${module} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  gtest_discover_tests(test_${module}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUILLMERE_BIN=$<TARGET_FILE:quillmere>;QUILL_TEST_SOURCE=${PROJECT_SOURCE_DIR}/tests"
               TIMEOUT 300)
endfunction()

# quill_pytest(<name> <script>): an end-to-end test run by Debian's Python (it sees python3-aiosmtpd).
function(quill_pytest name script)
  add_test(NAME ${name} COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "QUILLMERE_BIN=$<TARGET_FILE:quillmere>;QUILL_BUILD_DIR=${PROJECT_BINARY_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/peers;PYTHONDONTWRITEBYTECODE=1")
endfunction()

# quill_fuzz(<name> <source> [DEPS libs...]): a libFuzzer target, built only with QUILL_FUZZ.
function(quill_fuzz name source)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  if(NOT QUILL_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${Q_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_all ${name})
endfunction()
