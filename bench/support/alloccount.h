/* Bench support: counts the process's heap allocations. Linking alloccount.cpp
 * interposes malloc, calloc, realloc, posix_memalign and aligned_alloc; g_malloc,
 * g_slice (when it falls back to malloc, G_SLICE=always-malloc) and GArray all end
 * up there. */
#ifndef KRV_BENCH_ALLOCCOUNT_H
#define KRV_BENCH_ALLOCCOUNT_H

namespace krvbench {

/* Allocations made by the process so far (a reallocation counts as one: a growing
 * array moves its data like a new block). */
long AllocCount ();

}  // namespace krvbench

#endif
