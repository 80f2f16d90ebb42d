# The tree-sitter C library and the five grammars of the project map, compiled
# from the sources that third_party/package-lock.json pins (installed by
# scripts/install-deps.sh with `npm ci --ignore-scripts` in third_party/).
set(QV_TS_MODULES ${CMAKE_CURRENT_SOURCE_DIR}/third_party/node_modules)
set(QV_TS_LIB ${QV_TS_MODULES}/tree-sitter/vendor/tree-sitter/lib)

if(NOT EXISTS ${QV_TS_LIB}/src/lib.c)
  message(FATAL_ERROR "tree-sitter sources are missing: run "
    "`npm ci --ignore-scripts` in ${CMAKE_CURRENT_SOURCE_DIR}/third_party "
    "(scripts/install-deps.sh does this)")
endif()

# Third-party C: optimised and without our warnings, whatever the build type.
# The parse is most of a cold map build: -O3, and calls between the library's
# own functions bound locally (they are never interposed), so they inline.
function(qv_ts_quiet target)
  set_target_properties(${target} PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF)
  target_compile_options(${target} PRIVATE -O3 -fno-semantic-interposition -g0 -w)
endfunction()

# The library and the grammars as targets named qv_ts_runtime${suffix} and
# qv_ts_<grammar>${suffix}, with the same flags wherever they are made: the
# profile of the instrumented copies (cmake/parse_profile/) only fits objects
# compiled alike. Sets ${out_var} to the targets, the library last.
function(qv_ts_add_libraries suffix out_var)
  add_library(qv_ts_runtime${suffix} STATIC ${QV_TS_LIB}/src/lib.c)
  target_include_directories(qv_ts_runtime${suffix} PRIVATE ${QV_TS_LIB}/src
    PUBLIC ${QV_TS_LIB}/include)
  # Every syntax tree is thousands of small blocks that the threads of a build
  # make and free at once: the library allocates through the hooks of
  # src/map/parse_arena.h, a per-thread arena while the map parses a file and
  # TBB's scalable allocator (per-thread pools) otherwise. qv_ts_arena
  # (src/map) holds the hooks. They stand beside the C library's malloc,
  # which the rest of the process keeps.
  target_compile_definitions(qv_ts_runtime${suffix} PRIVATE _POSIX_C_SOURCE=200112L
    _DEFAULT_SOURCE ts_malloc=qv_ts_malloc ts_calloc=qv_ts_calloc ts_realloc=qv_ts_realloc
    ts_free=qv_ts_free)
  target_compile_options(qv_ts_runtime${suffix} PRIVATE
    -include ${PROJECT_SOURCE_DIR}/src/map/parse_arena_hooks.h)
  qv_ts_quiet(qv_ts_runtime${suffix})

  set(grammars
    rust tree-sitter-rust/src
    python tree-sitter-python/src
    javascript tree-sitter-javascript/src
    typescript tree-sitter-typescript/typescript/src
    tsx tree-sitter-typescript/tsx/src)
  set(targets)
  while(grammars)
    list(POP_FRONT grammars name dir)
    set(src ${QV_TS_MODULES}/${dir})
    if(NOT EXISTS ${src}/parser.c)
      message(FATAL_ERROR "grammar ${name} is missing: ${src}/parser.c")
    endif()
    set(files ${src}/parser.c)
    if(EXISTS ${src}/scanner.c)
      list(APPEND files ${src}/scanner.c)
    endif()
    add_library(qv_ts_${name}${suffix} STATIC ${files})
    target_include_directories(qv_ts_${name}${suffix} PRIVATE ${src})
    qv_ts_quiet(qv_ts_${name}${suffix})
    list(APPEND targets qv_ts_${name}${suffix})
  endwhile()
  list(APPEND targets qv_ts_runtime${suffix})
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

qv_ts_add_libraries("" QV_TS_TARGETS)
add_library(qv_treesitter INTERFACE)
target_link_libraries(qv_treesitter INTERFACE ${QV_TS_TARGETS})

include(cmake/parse_profile/ParseProfile.cmake)
