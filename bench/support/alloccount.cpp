/* Bench support: the allocation-counting interposer (see alloccount.h). */
#include "alloccount.h"

#include <stddef.h>

#include <atomic>

// Replaces the C allocation entry points: each wrapper adds one to a shared counter, then forwards
// to a glibc __libc_ function, and AllocCount reads the total.
static std::atomic<long> n_allocs{0};

extern "C" {
// Forwarding to these names instead of malloc keeps the wrappers from calling themselves.
void *__libc_malloc (size_t size);
void *__libc_calloc (size_t n, size_t size);
void *__libc_realloc (void *p, size_t size);
void *__libc_memalign (size_t align, size_t size);

void *
malloc (size_t size)
{
  // Counted before the call, so a failed request counts too.
  n_allocs.fetch_add (1, std::memory_order_relaxed);
  return __libc_malloc (size);
}

void *
calloc (size_t n, size_t size)
{
  n_allocs.fetch_add (1, std::memory_order_relaxed);
  return __libc_calloc (n, size);
}

void *
realloc (void *p, size_t size)
{
  n_allocs.fetch_add (1, std::memory_order_relaxed);
  return __libc_realloc (p, size);
}

int
posix_memalign (void **out, size_t align, size_t size)
{
  n_allocs.fetch_add (1, std::memory_order_relaxed);
  *out = __libc_memalign (align, size);
  return *out ? 0 : 12 /* ENOMEM */;
}

void *
aligned_alloc (size_t align, size_t size)
{
  n_allocs.fetch_add (1, std::memory_order_relaxed);
  return __libc_memalign (align, size);
}
}

long
krvbench::AllocCount ()
{
  // Relaxed order loses no increments, but orders no other memory between threads.
  return n_allocs.load (std::memory_order_relaxed);
}
