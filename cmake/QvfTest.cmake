# qvf_add_test(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [WORKDIR <dir>])
# Builds a GoogleTest executable and registers it with ctest. When cross
# compiling, ctest starts it through the Wine wrapper (the emulator).
function(qvf_add_test name)
  cmake_parse_arguments(T "" "WORKDIR;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(WIN32)
    # Console subsystem for tests even though the core builds with -municode.
    target_link_options(${name} PRIVATE -mconsole)
  endif()
  if(NOT T_WORKDIR)
    set(T_WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${T_WORKDIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QVF_SOURCE_DIR=${CMAKE_SOURCE_DIR};QVF_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
