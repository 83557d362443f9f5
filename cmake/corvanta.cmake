# Area libraries pick up their sources by glob so that adding a file never needs an edit here.
function(corvanta_area name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp ${PROJECT_SOURCE_DIR}/src/${name}/*.hpp)
  add_library(corvanta_${name} STATIC ${sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(corvanta_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(corvanta_${name} PUBLIC ${ARG_DEPS})
endfunction()

# One test executable per area; fixtures under tests/<area>/data are reachable through
# CORVANTA_TEST_DATA, the source tree through CORVANTA_SOURCE_DIR.
function(corvanta_area_tests name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(corvanta_${name}_tests ${sources})
  # An area's tests link that area and what it stands on, so work in a higher area never
  # breaks the build of a lower area's tests.
  target_link_libraries(corvanta_${name}_tests PRIVATE corvanta_${name}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(corvanta_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(corvanta_${name}_tests PRIVATE
    CORVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANTA_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/${name}/data"
    CORVANTA_BINARY="$<TARGET_FILE:corvanta>")
  if(name STREQUAL "server" OR name STREQUAL "api")
    add_dependencies(corvanta_${name}_tests corvanta)
  endif()
  add_test(NAME ${name} COMMAND corvanta_${name}_tests)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

# The migration scripts are compiled in: the generated source holds them in file-name order.
function(corvanta_embed_migrations target dir)
  file(GLOB scripts CONFIGURE_DEPENDS ${dir}/*.sql)
  list(SORT scripts)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/migrations_embedded.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DDIR=${dir} -P ${PROJECT_SOURCE_DIR}/cmake/embed_migrations.cmake
    DEPENDS ${scripts} ${PROJECT_SOURCE_DIR}/cmake/embed_migrations.cmake
    COMMENT "Embedding migration scripts")
  target_sources(${target} PRIVATE ${out})
endfunction()
