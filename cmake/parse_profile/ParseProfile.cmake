# Profile-guided optimisation of the tree-sitter parse, which is most of a
# cold map build. The build makes instrumented copies of the library and the
# grammars (this folder's CMakeLists.txt), runs a training program of ours on
# a sample of real source files found on every build machine (the project's
# own sources and ui/node_modules, Python's standard library, the Rust crate
# sources Debian installs under /usr/share/cargo/registry), and compiles the
# real libraries with the counts it leaves. Functions the training never ran
# are compiled as without a profile (-fprofile-partial-training), so nothing
# untrained gets slower.
#
# Never a reason for the build to fail: when the training cannot run, the
# libraries are compiled exactly as without this (their flags files below stay
# empty) and the build says why. -DQV_PARSE_PROFILE=OFF turns it off.
#
# The profile lives in the build folder. The flags files are what the real
# objects depend on: a change to the library, the grammars or the training
# program trains again and recompiles them. ccache never serves them from
# another profile: it hashes the counts with the sources, or, where it does
# not know the profile flags (4.7), does not cache these objects at all.
option(QV_PARSE_PROFILE "Optimise the tree-sitter parse with a profile trained during the build" ON)

set(qv_profile_off_reason "")
if(NOT QV_PARSE_PROFILE)
  set(qv_profile_off_reason "QV_PARSE_PROFILE is OFF")
elseif(NOT CMAKE_C_COMPILER_ID STREQUAL "GNU")
  set(qv_profile_off_reason "the C compiler is ${CMAKE_C_COMPILER_ID}, not GCC")
elseif(CMAKE_CROSSCOMPILING)
  set(qv_profile_off_reason "cross-compiling: the training program cannot run here")
endif()

set(QV_PARSE_PROFILE_CORPUS ${PROJECT_SOURCE_DIR}/ui/src ${PROJECT_SOURCE_DIR}/ui/node_modules)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_FOUND AND IS_DIRECTORY "${Python3_STDLIB}")
  list(APPEND QV_PARSE_PROFILE_CORPUS ${Python3_STDLIB})
else()
  message(STATUS "Parse profile: no Python standard library found; Python's grammar stays untrained")
endif()
if(IS_DIRECTORY /usr/share/cargo/registry)
  list(APPEND QV_PARSE_PROFILE_CORPUS /usr/share/cargo/registry)
else()
  message(STATUS "Parse profile: no Rust crate sources in /usr/share/cargo/registry; "
    "Rust's grammar stays untrained")
endif()
if(NOT qv_profile_off_reason AND NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/ui/node_modules)
  set(qv_profile_off_reason "ui/node_modules is missing (scripts/install-deps.sh installs it)")
endif()

if(qv_profile_off_reason)
  message(STATUS "Parse profile: off (${qv_profile_off_reason}); tree-sitter is built without one")
  return()
endif()
message(STATUS "Parse profile: trained during the build")

add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/parse_profile)

# Each instrumented object's counts go where the compiler looks for the real
# object's: beside it, named after it. Each library has its own flags file,
# so that one the training never entered compiles as without a profile.
set(qv_libraries)
set(qv_flags_files)
foreach(target IN LISTS QV_TS_TARGETS)
  set(flags ${CMAKE_BINARY_DIR}/parse_profile/${target}.rsp)
  list(APPEND qv_flags_files ${flags})
  list(APPEND qv_libraries
    "${flags}=$<JOIN:$<TARGET_OBJECTS:${target}_train>,|>=$<JOIN:$<TARGET_OBJECTS:${target}>,|>")
endforeach()
list(JOIN qv_libraries "," qv_libraries)
list(JOIN QV_PARSE_PROFILE_CORPUS "|" qv_corpus)
add_custom_command(
  OUTPUT ${qv_flags_files}
  COMMAND ${CMAKE_COMMAND} -DTRAINER=$<TARGET_FILE:qv_parse_profile_train>
    "-DCORPUS=${qv_corpus}" "-DLIBRARIES=${qv_libraries}"
    -P ${CMAKE_CURRENT_LIST_DIR}/train.cmake
  DEPENDS qv_parse_profile_train ${CMAKE_CURRENT_LIST_DIR}/train.cmake
  COMMENT "Training the parse profile"
  VERBATIM)
add_custom_target(qv_parse_profile DEPENDS ${qv_flags_files})

foreach(target IN LISTS QV_TS_TARGETS)
  set(flags ${CMAKE_BINARY_DIR}/parse_profile/${target}.rsp)
  target_compile_options(${target} PRIVATE @${flags})
  get_target_property(sources ${target} SOURCES)
  set_source_files_properties(${sources} PROPERTIES OBJECT_DEPENDS ${flags})
  add_dependencies(${target} qv_parse_profile)
endforeach()
