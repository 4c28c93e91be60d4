/*
 * Wraps malloc and free; a zero size is raised to one byte so it still yields a real block.
 */
#include "platform/com/task_mem.h"

#include <cstdlib>

void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* block) { std::free(block); }
