# No target has src/ on its include path. Each has include roots in the build tree holding
# symbolic links into src/, so an include keeps its spelling ("core/decimal.hpp",
# "modules/ledger/public/records.hpp") while a target sees only what it may:
#   include/area/<name>/<name>                         -> src/<name>, for an area;
#   include/public/<name>/modules/<name>/public        -> its public/ folder, for a module;
#   include/public/<name>/modules/<name>/wire          -> its wire/ folder, where it has one: the
#                                                         JSON form of its public records, kept
#                                                         apart so that public/ holds no JSON;
#   include/inside/<name>/modules/<name>               -> the module's whole folder.
# An area's and a module's public root are PUBLIC, so a target sees the faces of what it links
# (and what that links); the inside root is PRIVATE to the module and to what reaches into it
# by name (corvanta_reach_into). An include of another module's private header does not compile.
set(CORVANTA_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include)

# Makes `root`/`path` a symbolic link to `real`; returns nothing, fails the configuration if it cannot.
function(corvanta_include_link root path real)
  get_filename_component(parent ${root}/${path} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${real} ${root}/${path} SYMBOLIC)
endfunction()

# The sources of `target` as it compiles them, in `out`: with CORVANTA_UNITY, its .cpp files in
# batches, one per folder, each batch a file of the build folder that includes its files by a path
# relative to itself (an absolute one would differ in every checkout, and a compiler cache would
# serve none of them); the headers are listed as they are. A folder named in CORVANTA_FOLDER_BUCKETS
# is split into that many batches, each file going to the one the MD5 of its file name picks: a
# file's batch depends on its folder and its own name alone, so adding, removing or renaming a file
# changes no other file's batch. Batches are rewritten only when their list changes, so a new
# configure rebuilds nothing. Every batched file is listed, as "<target> <file>", for the tests
# that check the files compile alone and keep no name that another file of the target keeps.
function(corvanta_batched_sources target out)
  set(sources ${ARGN})
  set(files ${sources})
  list(FILTER files INCLUDE REGEX "\\.cpp$")
  foreach(file ${files})
    set_property(GLOBAL APPEND_STRING PROPERTY CORVANTA_BATCHED_FILES "${target} ${file}\n")
  endforeach()
  if(NOT CORVANTA_UNITY)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(FILTER sources EXCLUDE REGEX "\\.cpp$")
  set(dir ${CMAKE_BINARY_DIR}/batches/${target})
  set(batches "")
  foreach(file ${files})
    get_filename_component(folder ${file} DIRECTORY)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${folder}" batch)
    set(buckets 1)
    foreach(entry ${CORVANTA_FOLDER_BUCKETS})
      if(entry MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL folder)
        set(buckets ${CMAKE_MATCH_2})
      endif()
    endforeach()
    if(buckets GREATER 1)
      get_filename_component(name ${file} NAME)
      string(MD5 digest "${name}")
      string(SUBSTRING ${digest} 0 7 digest)
      math(EXPR bucket "0x${digest} % ${buckets}")
      string(APPEND batch "_${bucket}")
    endif()
    if(NOT batch IN_LIST batches)
      list(APPEND batches ${batch})
      set(content_${batch} "")
    endif()
    file(RELATIVE_PATH relative ${dir} ${file})
    string(APPEND content_${batch} "#include \"${relative}\"\n")
  endforeach()
  foreach(batch ${batches})
    file(CONFIGURE OUTPUT ${dir}/${batch}.cpp CONTENT "${content_${batch}}" @ONLY)
    list(APPEND sources ${dir}/${batch}.cpp)
  endforeach()
  # A batch whose folder lost its last file (or an earlier rule's) goes.
  file(GLOB written ${dir}/*.cpp)
  list(REMOVE_ITEM written ${sources})
  if(written)
    file(REMOVE ${written})
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Area libraries pick up their sources by glob so that adding a file never needs an edit here.
# An area marked UNBATCHED compiles each file alone.
function(corvanta_area name)
  cmake_parse_arguments(ARG "UNBATCHED" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp ${PROJECT_SOURCE_DIR}/src/${name}/*.hpp)
  if(NOT ARG_UNBATCHED)
    corvanta_batched_sources(corvanta_${name} sources ${sources})
  endif()
  add_library(corvanta_${name} ${CORVANTA_LIBRARY_KIND} ${sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  set(root ${CORVANTA_INCLUDE_ROOT}/area/${name})
  corvanta_include_link(${root} ${name} ${PROJECT_SOURCE_DIR}/src/${name})
  target_include_directories(corvanta_${name} PUBLIC ${root})
  target_link_libraries(corvanta_${name} PUBLIC ${ARG_DEPS})
  corvanta_record_dependencies(area ${name} "corvanta_" ${ARG_DEPS})
endfunction()

# A module: src/modules/<name>/ as the library corvanta_module_<name>. The names are collected
# so the server links every module and installs them from one generated list.
function(corvanta_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/modules/${name}/*.cpp ${PROJECT_SOURCE_DIR}/src/modules/${name}/*.hpp)
  corvanta_batched_sources(corvanta_module_${name} sources ${sources})
  add_library(corvanta_module_${name} ${CORVANTA_LIBRARY_KIND} ${sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  set(public_root ${CORVANTA_INCLUDE_ROOT}/public/${name})
  file(MAKE_DIRECTORY ${public_root})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/modules/${name}/public)
    corvanta_include_link(${public_root} modules/${name}/public ${PROJECT_SOURCE_DIR}/src/modules/${name}/public)
  endif()
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/modules/${name}/wire)
    corvanta_include_link(${public_root} modules/${name}/wire ${PROJECT_SOURCE_DIR}/src/modules/${name}/wire)
  endif()
  corvanta_include_link(${CORVANTA_INCLUDE_ROOT}/inside/${name} modules/${name} ${PROJECT_SOURCE_DIR}/src/modules/${name})
  target_include_directories(corvanta_module_${name} PRIVATE ${CORVANTA_INCLUDE_ROOT}/inside/${name} PUBLIC ${public_root})
  target_link_libraries(corvanta_module_${name} PUBLIC ${ARG_DEPS})
  corvanta_record_dependencies(module ${name} "corvanta_module_" ${ARG_DEPS})
  set(CORVANTA_MODULES ${CORVANTA_MODULES} ${name} PARENT_SCOPE)
  set(CORVANTA_MODULE_LIBRARIES ${CORVANTA_MODULE_LIBRARIES} corvanta_module_${name} PARENT_SCOPE)
endfunction()

# Lets `target` include the private headers of the named modules: a module's own tests, and the
# tests, benches and fuzz harnesses that check or measure a module's inside directly.
function(corvanta_reach_into target)
  foreach(module ${ARGN})
    if(NOT TARGET corvanta_module_${module})
      message(FATAL_ERROR "${target} reaches into ${module}, which is no module")
    endif()
    target_include_directories(${target} PRIVATE ${CORVANTA_INCLUDE_ROOT}/inside/${module})
  endforeach()
endfunction()

# The targets reached from `start` (the names after `property`) through `property` of each one
# reached, in `out`, each once and `start`'s own among them: LINK_LIBRARIES for every library a
# target's code runs in, INTERFACE_LINK_LIBRARIES for what brings a target its usage flags. Names
# that are no target (plain libraries, link-only expressions) end the walk there; aliases are
# followed to what they name.
function(corvanta_reached_targets out property)
  set(reached)
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST reached OR NOT TARGET ${current})
      continue()
    endif()
    get_target_property(alias ${current} ALIASED_TARGET)
    if(alias)
      list(APPEND pending ${alias})
      continue()
    endif()
    list(APPEND reached ${current})
    get_target_property(below ${current} ${property})
    if(below)
      list(APPEND pending ${below})
    endif()
  endwhile()
  set(${out} ${reached} PARENT_SCOPE)
endfunction()

# Keeps the declared dependencies of an area or a module on others of its kind (the DEPS beginning
# with `prefix`, the prefix taken off; imported targets such as corvanta_hpdf left out) for the
# check that compares them with the includes.
function(corvanta_record_dependencies kind name prefix)
  set(names "")
  foreach(dependency ${ARGN})
    if(TARGET ${dependency})
      get_target_property(imported ${dependency} IMPORTED)
      if(imported)
        continue()
      endif()
    endif()
    if(dependency MATCHES "^${prefix}([a-z_0-9]+)$")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(JOIN names "," names)
  set_property(GLOBAL APPEND PROPERTY CORVANTA_DECLARED_DEPENDENCIES "${kind}:${name}:${names}")
endfunction()

# The test "dependencies": every module includes exactly the modules it names in DEPS, and every
# area includes only areas it reaches through its DEPS (cmake/check_dependencies.cmake).
function(corvanta_dependency_test)
  get_property(declared GLOBAL PROPERTY CORVANTA_DECLARED_DEPENDENCIES)
  list(JOIN declared "\n" text)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/declared_dependencies.txt)
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}\n")
  add_test(NAME dependencies COMMAND ${CMAKE_COMMAND} -DDECLARED=${out} -DSOURCE=${PROJECT_SOURCE_DIR}/src
           -P ${PROJECT_SOURCE_DIR}/cmake/check_dependencies.cmake)
endfunction()

# The test "file_local_names" (cmake/check_file_local_names.py) over the listing of every batched
# source, written to generated/batched_files.txt, which cmake/check_alone.py reads as well.
function(corvanta_batch_tests)
  get_property(listed GLOBAL PROPERTY CORVANTA_BATCHED_FILES)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/batched_files.txt)
  file(CONFIGURE OUTPUT ${out} CONTENT "${listed}" @ONLY)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME file_local_names COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/check_file_local_names.py ${out})
  # The check itself, over two files of tests/batches/ that keep five names alike and others it
  # must let pass: it reports exactly those five.
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/generated/file_local_names_probe.txt)
  file(CONFIGURE OUTPUT ${probe} CONTENT
       "probe ${PROJECT_SOURCE_DIR}/tests/batches/first.cpp\nprobe ${PROJECT_SOURCE_DIR}/tests/batches/second.cpp\n" @ONLY)
  add_test(NAME file_local_names_probe COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/check_file_local_names.py ${probe})
  set_tests_properties(file_local_names_probe PROPERTIES PASS_REGULAR_EXPRESSION
    "'probe::Id'.*'probe::Row'.*'probe::counter'.*'probe::get_sql'.*'probe::read_page'[^\n]*\n5 file-local names")
endfunction()

# The test "include_probes": tiny objects outside the default build, one that must compile with
# a module's view of the tree and two that must not (another module's private header; shared/
# from formats, which builds on core only). The test builds them (cmake/check_include_probes.cmake).
function(corvanta_include_probes)
  set(dir ${PROJECT_SOURCE_DIR}/tests/includes)
  add_library(corvanta_probe_public_face OBJECT EXCLUDE_FROM_ALL ${dir}/public_face.cpp)
  target_link_libraries(corvanta_probe_public_face PRIVATE corvanta_module_journal)
  add_library(corvanta_probe_private_header OBJECT EXCLUDE_FROM_ALL ${dir}/private_header.cpp)
  target_link_libraries(corvanta_probe_private_header PRIVATE corvanta_module_journal)
  add_library(corvanta_probe_shared_from_formats OBJECT EXCLUDE_FROM_ALL ${dir}/shared_from_formats.cpp)
  target_link_libraries(corvanta_probe_shared_from_formats PRIVATE corvanta_formats)
  set(failing "corvanta_probe_private_header=modules/ledger/booking_rows.hpp"
              "corvanta_probe_shared_from_formats=shared/records.hpp")
  list(JOIN failing "|" failing)
  add_test(NAME include_probes COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR}
           -DPASSING=corvanta_probe_public_face "-DFAILING=${failing}"
           -P ${PROJECT_SOURCE_DIR}/cmake/check_include_probes.cmake)
endfunction()

# The one list of modules: a generated source, compiled into `target`, that defines
# server::install_modules as a call of modules::<name>::install for every module whose folder has
# a module.cpp, in the order of the corvanta_module() lines, each after naming the module to the
# registry (what it declares is credited to it). Adding such a folder re-runs the
# configuration (the module's sources are globbed with CONFIGURE_DEPENDS).
function(corvanta_module_list target)
  set(CORVANTA_MODULE_DECLARATIONS "")
  set(CORVANTA_MODULE_INSTALLS "")
  foreach(name ${CORVANTA_MODULES})
    if(EXISTS ${PROJECT_SOURCE_DIR}/src/modules/${name}/module.cpp)
      string(APPEND CORVANTA_MODULE_DECLARATIONS
             "namespace modules::${name} {\nvoid install(api::ModuleRegistry& registry);\n}\n")
      string(APPEND CORVANTA_MODULE_INSTALLS
             "    registry.begin_module(\"${name}\");\n    modules::${name}::install(registry);\n")
    endif()
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/module_list.cpp)
  # configure_file rewrites the source only when its text changes, so nothing rebuilds needlessly.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/module_list.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# One test executable per area; fixtures under tests/<area>/data are reachable through
# CORVANTA_TEST_DATA, the published schemas of tests/schemas through CORVANTA_SCHEMA_DIR, the
# source tree through CORVANTA_SOURCE_DIR.
function(corvanta_area_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  corvanta_test_executable(${name} ${PROJECT_SOURCE_DIR}/tests/${name} corvanta_${name} ${ARG_DEPS})
endfunction()

# A module's tests: tests/modules/<name>/ as the test "module_<name>".
function(corvanta_module_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  corvanta_test_executable(module_${name} ${PROJECT_SOURCE_DIR}/tests/modules/${name} corvanta_module_${name} ${ARG_DEPS})
  if(TARGET corvanta_module_${name}_tests)
    corvanta_reach_into(corvanta_module_${name}_tests ${name})
  endif()
endfunction()

function(corvanta_test_executable name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  corvanta_batched_sources(corvanta_${name}_tests sources ${sources})
  add_executable(corvanta_${name}_tests ${sources})
  # A test links the library it tests and what that stands on, so work in a higher layer never
  # breaks the build of a lower layer's tests; tests that drive the whole API name the server.
  target_link_libraries(corvanta_${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(corvanta_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # A test's fixtures live in its file's anonymous namespace; compiled in a batch, every file but
  # the first counts as included, and g++ would warn of each test deriving from such a fixture.
  target_compile_options(corvanta_${name}_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_compile_definitions(corvanta_${name}_tests PRIVATE
    CORVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANTA_SCHEMA_DIR="${PROJECT_SOURCE_DIR}/tests/schemas"
    CORVANTA_TEST_DATA="${dir}/data"
    CORVANTA_BINARY="$<TARGET_FILE:corvanta>")
  add_dependencies(corvanta_${name}_tests corvanta)
  # Each executable runs as gtest shards, so CTest spreads the long ones (the route cases, the
  # Argon2-heavy login tests) over every core instead of waiting on one process.
  set(shards 4)
  math(EXPR last "${shards} - 1")
  set(symbolizer)
  if(CORVANTA_SYMBOLIZER)
    set(symbolizer ";ASAN_SYMBOLIZER_PATH=${CORVANTA_SYMBOLIZER}")
  endif()
  foreach(shard RANGE ${last})
    add_test(NAME ${name}_${shard} COMMAND corvanta_${name}_tests)
    set_tests_properties(${name}_${shard} PROPERTIES TIMEOUT 900
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}${symbolizer}")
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
  # The listing's digest is part of the command, so a script taken away embeds the rest again:
  # the remaining scripts alone are no newer than the output.
  string(SHA1 listing "${scripts}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DDIRS=${dirs}" -DLISTING=${listing}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_migrations.cmake
    DEPENDS ${scripts} ${PROJECT_SOURCE_DIR}/cmake/embed_migrations.cmake
    COMMENT "Embedding migration scripts"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# The chart-of-accounts template documents are compiled in the same way, in file-name order.
function(corvanta_embed_templates target dir)
  file(GLOB documents CONFIGURE_DEPENDS ${dir}/*.json)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/templates_embedded.cpp)
  string(SHA1 listing "${documents}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DDIR=${dir} -DLISTING=${listing}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_templates.cmake
    DEPENDS ${documents} ${PROJECT_SOURCE_DIR}/cmake/embed_templates.cmake
    COMMENT "Embedding chart-of-accounts templates")
  target_sources(${target} PRIVATE ${out})
endfunction()
