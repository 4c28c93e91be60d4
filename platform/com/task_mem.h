// Memory handed between components: whoever receives a block frees it with CoTaskMemFree.
#pragma once
#include <cstddef>

// A block of size bytes (null when memory runs out; a size of 0 gives a valid empty block).
void* CoTaskMemAlloc(size_t size);
// Frees a block from CoTaskMemAlloc; null is ignored.
void CoTaskMemFree(void* block);
