/* The allocation functions tree-sitter is compiled to call (see
   cmake/TreeSitter.cmake); plain C, as the library's sources include it. */
#ifndef QV_MAP_PARSE_ARENA_HOOKS_H_
#define QV_MAP_PARSE_ARENA_HOOKS_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* qv_ts_malloc(size_t size);
void* qv_ts_calloc(size_t count, size_t size);
void* qv_ts_realloc(void* ptr, size_t size);
void qv_ts_free(void* ptr);

#ifdef __cplusplus
}
#endif

#endif
