# The headers nearly every batch above the http layer reaches (the decimal and date types, the
# database pool, the JSON readers and writers, the route machinery) cost a batch seconds of parsing
# and of instantiating the templates their inline functions use, even where the batch uses none of
# them: about 9 s of a sanitized compile, 7 s of an optimised one, most of a small batch. They are
# precompiled once per family of flags and every batch of the family is compiled against them.
#
# A file then meets these headers before its own includes, so a batch's first file, or a file the
# build compiles on its own (the listener's, a fuzzing harness), is no longer compiled as if alone:
# cmake/check_alone.py compiles alone each of them whose own includes do not reach every file of its
# precompiled header (and every file that follows another in its batch, as before). A header that
# uses one of these before its includer includes it is then hidden in every build alike, as in the
# check's own precompiled headers, and shows where this list changes. Only targets that link the
# http layer take them, so none sees a layer it does not link.

# CMake opens the header it precompiles with a system-header pragma, which would make every header
# read through it a system header and silence its warnings in every compile that reads it.
set(CMAKE_PCH_PROLOGUE "")

# The same headers as the levels core to routes of cmake/check_alone.py's own precompiled headers.
set(CORVANTA_SHARED_HEADERS
  [["core/decimal.hpp"]] [["core/date.hpp"]] [["core/domain_error.hpp"]] [["sql/pool.hpp"]]
  [["json/record.hpp"]] [["json/reader.hpp"]] [["formats/book_enumerations.hpp"]] [["json/output.hpp"]]
  [["json/encode.hpp"]] [["json/decode.hpp"]] [["http/error.hpp"]] [["http/lib.hpp"]])
# The tests' batches parse the test framework as well.
set(CORVANTA_SHARED_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# Whether `target` links the http layer, in `reaches`, and in `options` and `definitions` the
# compile options and definitions the libraries it links bring it (the project's and the outside
# ones, through the project's too): the flags its compiles have beyond its own and the project's.
function(corvanta_linked_flags target reaches options definitions)
  get_target_property(linked ${target} LINK_LIBRARIES)
  if(NOT linked)
    set(linked)
  endif()
  corvanta_reached_targets(reached INTERFACE_LINK_LIBRARIES ${linked})
  set(found_options)
  set(found_definitions)
  foreach(current ${reached})
    get_target_property(more ${current} INTERFACE_COMPILE_OPTIONS)
    if(more)
      list(APPEND found_options ${more})
    endif()
    get_target_property(more ${current} INTERFACE_COMPILE_DEFINITIONS)
    if(more)
      list(APPEND found_definitions ${more})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found_options)
  list(REMOVE_DUPLICATES found_definitions)
  list(SORT found_definitions)
  if(corvanta_http IN_LIST reached)
    set(${reaches} TRUE PARENT_SCOPE)
  else()
    set(${reaches} FALSE PARENT_SCOPE)
  endif()
  set(${options} ${found_options} PARENT_SCOPE)
  set(${definitions} ${found_definitions} PARENT_SCOPE)
endfunction()

# Every module library, the listener's library, every test, bench and fuzzing harness that links
# the http layer is compiled against the shared headers of its family: the kind of target (a
# library's code is position independent, an executable's not), what it is (a test reads the test
# framework as well, a bench the benchmark library's flags), its own compile options (the fuzzing
# builds' coverage and level) and definitions, and those the libraries it links bring it. Both
# compilers refuse a header made with other options (g++ with -Winvalid-pch under -Werror, other
# macros too), so a family that came out wrong fails the build instead of compiling slowly. Left
# out of the family are the tests' paths (CORVANTA_SOURCE_DIR and the like), which only test files
# read, and a shared library's export macro, which nothing reads.
function(corvanta_share_headers)
  if(NOT CORVANTA_UNITY)
    return()
  endif()
  get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  if(TARGET corvanta_fuzzers)
    get_property(harnesses DIRECTORY ${PROJECT_SOURCE_DIR}/fuzz PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${harnesses})
  endif()
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(target MATCHES "_tests$")
      set(role test)
    elseif(target MATCHES "_bench$")
      set(role bench)
    elseif(target MATCHES "_fuzz$" AND type STREQUAL "EXECUTABLE")
      set(role harness)
    elseif((target MATCHES "^corvanta_module_" OR target STREQUAL "corvanta_server") AND type MATCHES "_LIBRARY$")
      set(role library)
    else()
      continue()
    endif()
    corvanta_linked_flags(${target} reaches linked_options linked_definitions)
    if(NOT reaches)
      continue()
    endif()
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT options)
      set(options)
    endif()
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(NOT definitions)
      set(definitions)
    endif()
    list(FILTER definitions EXCLUDE REGEX "^CORVANTA_(SOURCE_DIR|SCHEMA_DIR|TEST_DATA|BINARY)=")
    list(APPEND definitions ${linked_definitions})
    list(REMOVE_DUPLICATES definitions)
    list(SORT definitions)
    # A flag the target names and a library it links brings too, or the same flags in another
    # order, make one family: the key is the set of them.
    set(flags ${options} ${linked_options})
    foreach(definition ${definitions})
      list(APPEND flags "-D${definition}")
    endforeach()
    list(REMOVE_DUPLICATES flags)
    list(SORT flags)
    string(MD5 key "${role};${flags}")
    string(SUBSTRING ${key} 0 8 key)
    set(host corvanta_shared_headers_${role}_${key})
    if(NOT TARGET ${host})
      add_library(${host} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
      target_compile_options(${host} PRIVATE ${options} ${linked_options})
      target_compile_definitions(${host} PRIVATE ${definitions})
      target_link_libraries(${host} PRIVATE corvanta_http)
      set(headers ${CORVANTA_SHARED_HEADERS})
      if(role STREQUAL "test")
        target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
        list(APPEND headers ${CORVANTA_SHARED_TEST_HEADERS})
      elseif(role STREQUAL "bench")
        target_link_libraries(${host} PRIVATE benchmark::benchmark)
      endif()
      if(NOT role STREQUAL "library" AND CMAKE_POSITION_INDEPENDENT_CODE)
        # An executable's code is compiled position independent for an executable, not a library.
        set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_compile_options(${host} PRIVATE -fPIE)
      endif()
      target_precompile_headers(${host} PRIVATE ${headers})
      # Without the headers' times in it the precompiled header stays the same while its headers
      # do, so the compiler cache serves the compiles that read it again in the same checkout (it
      # names the checkout's paths: another checkout compiles them anew).
      target_compile_options(${host} PRIVATE $<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${host})
  endforeach()
endfunction()
