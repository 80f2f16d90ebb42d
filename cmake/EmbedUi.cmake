# Builds the page with Vite and embeds every file of its output, each as a
# Brotli stream, into the executable.
find_program(NPM_EXECUTABLE npm REQUIRED)

set(QV_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(QV_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
file(GLOB_RECURSE QV_UI_INPUTS CONFIGURE_DEPENDS
  ${QV_UI_DIR}/src/*.ts ${QV_UI_DIR}/src/*.tsx ${QV_UI_DIR}/src/*.css ${QV_UI_DIR}/assets/*
  ${QV_UI_DIR}/index.html)
list(FILTER QV_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${QV_UI_DIST}/index.html
  COMMAND ${NPM_EXECUTABLE} run --silent build -- --outDir ${QV_UI_DIST} --emptyOutDir
  WORKING_DIRECTORY ${QV_UI_DIR}
  DEPENDS ${QV_UI_INPUTS} ${QV_UI_DIR}/package.json ${QV_UI_DIR}/vite.config.ts
  COMMENT "Building the page"
  VERBATIM)

add_executable(qv_embed src/tools/embed_assets.cc)
target_link_libraries(qv_embed PRIVATE PkgConfig::BROTLI)

set(QV_ASSETS_BIN ${CMAKE_BINARY_DIR}/embedded/assets.bin)
set(QV_ASSETS_CC ${CMAKE_BINARY_DIR}/embedded/assets.cc)
add_custom_command(
  OUTPUT ${QV_ASSETS_BIN} ${QV_ASSETS_CC}
  COMMAND qv_embed ${QV_UI_DIST} ${QV_ASSETS_BIN} ${QV_ASSETS_CC}
  DEPENDS qv_embed ${QV_UI_DIST}/index.html
  COMMENT "Compressing the page into the executable"
  VERBATIM)
set_source_files_properties(${QV_ASSETS_CC} PROPERTIES OBJECT_DEPENDS ${QV_ASSETS_BIN})

add_library(qv_assets STATIC ${QV_ASSETS_CC})
# Also part of the desktop module.
set_target_properties(qv_assets PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Only the host's header, not the library: the page is built and embedded
# as soon as the build starts, beside the core's compile.
target_include_directories(qv_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
