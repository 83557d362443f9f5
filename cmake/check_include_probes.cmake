# Builds the include probes of tests/includes/ in the build folder BUILD: PASSING must compile,
# each of FAILING ("<target>=<header>", separated by "|") must fail because `header` is not found.
# Run by the test "include_probes"; proves that the include roots refuse private headers.

cmake_minimum_required(VERSION 3.25)

function(build_probe target result output)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
                  RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

build_probe(${PASSING} code text)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${PASSING} should compile and does not:\n${text}")
endif()

string(REPLACE "|" ";" failing "${FAILING}")
foreach(probe ${failing})
  string(REPLACE "=" ";" parts "${probe}")
  list(GET parts 0 target)
  list(GET parts 1 header)
  build_probe(${target} code text)
  if(code EQUAL 0)
    message(FATAL_ERROR "${target} compiles: ${header} is reachable where it must not be")
  endif()
  # GCC says "<header>: No such file or directory", clang "'<header>' file not found".
  string(FIND "${text}" "${header}: No such file or directory" gcc_at)
  string(FIND "${text}" "'${header}' file not found" clang_at)
  if(gcc_at EQUAL -1 AND clang_at EQUAL -1)
    message(FATAL_ERROR "${target} fails for another reason than the missing ${header}:\n${text}")
  endif()
endforeach()
message(STATUS "${PASSING} compiles; ${FAILING} refused")
