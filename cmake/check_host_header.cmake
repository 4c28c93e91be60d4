# Checks that a deliverable's host header compiles on its own and includes, of the project's
# headers, only the record headers it is allowed. Run as a test:
#   cmake -DCOMPILER=c++ -DSOURCE_DIR=<root> -DHEADER=<path below root> -DALLOWED=a.h,b.h -P check_host_header.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
string(MAKE_C_IDENTIFIER "${HEADER}" stem)
set(source "${CMAKE_CURRENT_BINARY_DIR}/${stem}_alone.cpp")
file(WRITE "${source}" "#include \"${HEADER}\"\n")
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only -H -Wall -Wextra -Werror -I${SOURCE_DIR} ${source}
  RESULT_VARIABLE result ERROR_VARIABLE trace OUTPUT_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${HEADER} does not compile alone:\n${trace}${out}")
endif()
string(REPLACE "\n" ";" lines "${trace}")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\.+ ${SOURCE_DIR}/(.+)$")
    set(included "${CMAKE_MATCH_1}")
    if(NOT included STREQUAL HEADER AND NOT included IN_LIST ALLOWED)
      message(FATAL_ERROR "${HEADER} includes ${included}, which is not a record header it may carry")
    endif()
  endif()
endforeach()
message(STATUS "${HEADER} compiles alone")
