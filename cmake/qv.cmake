# Build helpers shared by every module.

# qv_add_subdirs(): adds every direct child folder that has a CMakeLists.txt.
macro(qv_add_subdirs)
  file(GLOB _qv_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _qv_children)
  foreach(_qv_child ${_qv_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_qv_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_qv_child}/CMakeLists.txt)
      add_subdirectory(${_qv_child})
    endif()
  endforeach()
endmacro()

# qv_add_test(NAME n SOURCES a.cpp ... LIBS x y ... [LABELS l] [LOCK resource])
# A GoogleTest program whose cases CTest discovers one by one.
# LOCK names a resource (such as the shared X server's pointer) that the program's cases never
# share with another case holding the same lock: CTest runs them one at a time.
function(qv_add_test)
  cmake_parse_arguments(T "" "NAME;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(_qv_lock "")
  if(T_LOCK)
    set(_qv_lock RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300 LABELS "${T_LABELS}" ${_qv_lock}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# qv_add_deliverable(NAME n SOURCES ... LIBS ... EXPORTS file.map)
# One shared library of the system; the version script lists exactly its exported names.
function(qv_add_deliverable)
  cmake_parse_arguments(D "" "NAME;EXPORTS" "SOURCES;LIBS" ${ARGN})
  add_library(${D_NAME} SHARED ${D_SOURCES})
  target_link_libraries(${D_NAME} PRIVATE ${D_LIBS})
  if(D_EXPORTS)
    target_link_options(${D_NAME} PRIVATE "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/${D_EXPORTS}")
    set_target_properties(${D_NAME} PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${D_EXPORTS})
  endif()
  # Every symbol resolved at link time, except in clang's sanitizer build, whose runtime is
  # linked into the executables only.
  if(NOT (QV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${D_NAME} PRIVATE "-Wl,--no-undefined")
  endif()
  set_target_properties(${D_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endfunction()

# qv_add_fuzz(NAME n SOURCES ... LIBS ... [RUNS r] [CORPUS dir])
# A fuzz target defining LLVMFuzzerTestOneInput, with its seed corpus in CORPUS (default
# fuzz/corpus/<n> of the module folder; one real input per file). With clang it is a libFuzzer
# program whose short smoke run (RUNS inputs, default 30000) is a test, starting from a copy of
# the corpus in the build folder; in the address-sanitizer configuration every library it
# drives carries libFuzzer's coverage (see QV_SANITIZE). With another compiler a small
# deterministic driver feeds it the seeds and mutations of them. The thread-sanitizer
# configuration builds no fuzz targets: they run on one thread, and the asan run covers them.
function(qv_add_fuzz)
  cmake_parse_arguments(F "" "NAME;RUNS;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(QV_SANITIZE STREQUAL "thread")
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 30000)
  endif()
  if(NOT F_CORPUS)
    set(F_CORPUS fuzz/corpus/${F_NAME})
  endif()
  cmake_path(ABSOLUTE_PATH F_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${F_NAME} COMMAND ${CMAKE_COMMAND} -DTARGET=$<TARGET_FILE:${F_NAME}> -DCORPUS=${F_CORPUS}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus -DRUNS=${F_RUNS}
      -P ${PROJECT_SOURCE_DIR}/cmake/fuzz_smoke.cmake)
  else()
    target_sources(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/testing/fuzz_driver.cpp)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} 3000 ${F_CORPUS})
  endif()
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# qv_add_bench(NAME n SOURCES ... LIBS ...): a Google Benchmark program, run by scripts/bench.
function(qv_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
