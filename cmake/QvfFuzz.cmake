# qvf_add_fuzzer(<name> SOURCES <files...> LIBS <libs...> CORPUS <dir>)
#
# The sources define LLVMFuzzerTestOneInput. Two things come of it:
#  - with QVF_FUZZ=ON (clang), the libFuzzer binary <name> with ASan and UBSan;
#  - in every native build, <name>_replay, which feeds every file of the kept
#    corpus to the target once; ctest runs it as a regression test.
function(qvf_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(WIN32)
    return()
  endif()
  if(QVF_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY QVF_FUZZ_TARGETS ${name})
    set_property(GLOBAL APPEND PROPERTY QVF_FUZZ_CORPORA "${name}=${F_CORPUS}")
  else()
    add_executable(${name}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    add_test(NAME ${name}_corpus COMMAND ${name}_replay ${F_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 900)
  endif()
endfunction()
