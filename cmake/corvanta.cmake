# Area libraries pick up their sources by glob so that adding a file never needs an edit here.
function(corvanta_area name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp ${PROJECT_SOURCE_DIR}/src/${name}/*.hpp)
  add_library(corvanta_${name} STATIC ${sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(corvanta_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(corvanta_${name} PUBLIC ${ARG_DEPS})
endfunction()

# A module: src/modules/<name>/ as the library corvanta_module_<name>. The names are collected
# so the server links every module and installs them from one generated list.
function(corvanta_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/modules/${name}/*.cpp ${PROJECT_SOURCE_DIR}/src/modules/${name}/*.hpp)
  add_library(corvanta_module_${name} STATIC ${sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(corvanta_module_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(corvanta_module_${name} PUBLIC ${ARG_DEPS})
  set(CORVANTA_MODULES ${CORVANTA_MODULES} ${name} PARENT_SCOPE)
  set(CORVANTA_MODULE_LIBRARIES ${CORVANTA_MODULE_LIBRARIES} corvanta_module_${name} PARENT_SCOPE)
endfunction()

# The one list of modules: a generated source, compiled into `target`, that defines
# server::install_modules as a call of modules::<name>::install for every module whose folder has
# a module.cpp, in the order of the corvanta_module() lines. Adding such a folder re-runs the
# configuration (the module's sources are globbed with CONFIGURE_DEPENDS).
function(corvanta_module_list target)
  set(CORVANTA_MODULE_DECLARATIONS "")
  set(CORVANTA_MODULE_INSTALLS "")
  foreach(name ${CORVANTA_MODULES})
    if(EXISTS ${PROJECT_SOURCE_DIR}/src/modules/${name}/module.cpp)
      string(APPEND CORVANTA_MODULE_DECLARATIONS
             "namespace modules::${name} {\nvoid install(api::ModuleRegistry& registry);\n}\n")
      string(APPEND CORVANTA_MODULE_INSTALLS
             "    registry.enter_module(\"${name}\");\n    modules::${name}::install(registry);\n")
    endif()
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/module_list.cpp)
  # configure_file rewrites the source only when its text changes, so nothing rebuilds needlessly.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/module_list.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# One test executable per area; fixtures under tests/<area>/data are reachable through
# CORVANTA_TEST_DATA, the source tree through CORVANTA_SOURCE_DIR.
function(corvanta_area_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  corvanta_test_executable(${name} ${PROJECT_SOURCE_DIR}/tests/${name} corvanta_${name} ${ARG_DEPS})
endfunction()

# A module's tests: tests/modules/<name>/ as the test "module_<name>".
function(corvanta_module_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  corvanta_test_executable(module_${name} ${PROJECT_SOURCE_DIR}/tests/modules/${name} corvanta_module_${name} ${ARG_DEPS})
endfunction()

function(corvanta_test_executable name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(corvanta_${name}_tests ${sources})
  # A test links the library it tests and what that stands on, so work in a higher layer never
  # breaks the build of a lower layer's tests; tests that drive the whole API name the server.
  target_link_libraries(corvanta_${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(corvanta_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(corvanta_${name}_tests PRIVATE
    CORVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANTA_TEST_DATA="${dir}/data"
    CORVANTA_BINARY="$<TARGET_FILE:corvanta>")
  add_dependencies(corvanta_${name}_tests corvanta)
  # Each executable runs as gtest shards, so CTest spreads the long ones (the route cases, the
  # Argon2-heavy login tests) over every core instead of waiting on one process.
  set(shards 4)
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}_${shard} COMMAND corvanta_${name}_tests)
    set_tests_properties(${name}_${shard} PROPERTIES TIMEOUT 900
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# The migration scripts are compiled in: the generated source holds the scripts of every folder
# given (the shared history and the ones a module keeps beside its code) in file-name order.
function(corvanta_embed_migrations target)
  set(scripts "")
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.sql)
    list(APPEND scripts ${found})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/migrations_embedded.cpp)
  string(REPLACE ";" "|" dirs "${ARGN}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DDIRS=${dirs}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_migrations.cmake
    DEPENDS ${scripts} ${PROJECT_SOURCE_DIR}/cmake/embed_migrations.cmake
    COMMENT "Embedding migration scripts"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# The chart-of-accounts template documents are compiled in the same way, in file-name order.
function(corvanta_embed_templates target dir)
  file(GLOB documents CONFIGURE_DEPENDS ${dir}/*.json)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/templates_embedded.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DDIR=${dir} -P ${PROJECT_SOURCE_DIR}/cmake/embed_templates.cmake
    DEPENDS ${documents} ${PROJECT_SOURCE_DIR}/cmake/embed_templates.cmake
    COMMENT "Embedding chart-of-accounts templates")
  target_sources(${target} PRIVATE ${out})
endfunction()
