/* Event and query creation against a bare allocation of the record's size. */
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>
#include <korvid/krvevent.h>
#include <korvid/krvquery.h>
#include <korvid/krvtaglist.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

/* Counts every heap allocation (and reallocation) of the process by interposing malloc: g_malloc,
 * g_slice (when it falls back to malloc) and GArray all end up here. */
static std::atomic<long> n_allocs{0};

extern "C" {
// The C library's own entry points. The replacements below forward to them, since calling malloc
// from within malloc would recurse without end. free is not replaced, as the blocks still come
// from the library's heap.
void *__libc_malloc (size_t size);
void *__libc_calloc (size_t n, size_t size);
void *__libc_realloc (void *p, size_t size);
void *__libc_memalign (size_t align, size_t size);

void *
malloc (size_t size)
{
  // Relaxed order is enough because the counter is only a tally and guards no other data.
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
  /* A growing array moves its data: count it like a new block. */
  n_allocs.fetch_add (1, std::memory_order_relaxed);
  return __libc_realloc (p, size);
}

int
posix_memalign (void **out, size_t align, size_t size)
{
  n_allocs.fetch_add (1, std::memory_order_relaxed);
  *out = __libc_memalign (align, size);
  // posix_memalign reports failure through its return value, not errno; 12 is ENOMEM on Linux.
  return *out ? 0 : 12;
}
}

/* Allocations per call of fn, over many calls so warm-up effects vanish. */
template <typename F>
static double
allocs_per_call (F fn)
{
  constexpr int kCalls = 10000;
  // One uncounted call first, so that one-time setup such as type registration or lazy tables
  // stays out of the figure.
  fn ();
  long before = n_allocs.load ();
  for (int i = 0; i < kCalls; i++)
    fn ();
  // The tally covers the whole process, so allocations by other threads in this window would be
  // included. Two allocations per call give 20000 / 10000 = 2.0.
  return double (n_allocs.load () - before) / kCalls;
}

// This helper and the two after it are used both in the timed loop and by allocs_per_call, so the
// time and the allocation count describe the same work.
static void
eos_new_unref ()
{
  KrvEvent *e = krv_event_new_eos ();
  benchmark::DoNotOptimize (e);
  krv_event_unref (e);
}

static void
segment_new_unref ()
{
  KrvEvent *e = krv_event_new_new_segment (FALSE, 1.0, KRV_FORMAT_TIME, 0, -1, 0);
  benchmark::DoNotOptimize (e);
  krv_event_unref (e);
}

static void
position_query_new_unref ()
{
  KrvQuery *q = krv_query_new_position (KRV_FORMAT_TIME);
  benchmark::DoNotOptimize (q);
  krv_query_unref (q);
}

static void
BM_MallocFreeEventSize (benchmark::State &state)
{
  for (auto _ : state) {
    void *p = g_malloc (sizeof (KrvEvent));
    // Letting the pointer escape keeps the compiler from dropping the unused allocation and its
    // release as a pair.
    benchmark::DoNotOptimize (p);
    g_free (p);
  }
}
BENCHMARK (BM_MallocFreeEventSize);

static void
BM_EventEosNewUnref (benchmark::State &state)
{
  for (auto _ : state)
    eos_new_unref ();
  // Counted after the timed loop has ended, so these extra 10001 calls do not affect the reported
  // time.
  state.counters["allocs"] = allocs_per_call (eos_new_unref);
}
BENCHMARK (BM_EventEosNewUnref);

static void
BM_EventNewSegmentNewUnref (benchmark::State &state)
{
  for (auto _ : state)
    segment_new_unref ();
  state.counters["allocs"] = allocs_per_call (segment_new_unref);
}
BENCHMARK (BM_EventNewSegmentNewUnref);

static void
BM_EventNewSegmentParse (benchmark::State &state)
{
  // One event serves all iterations, so only the parsing is timed. The NULL arguments below leave
  // out outputs this loop has no use for.
  KrvEvent *e = krv_event_new_new_segment (FALSE, 1.0, KRV_FORMAT_TIME, 0, -1, 0);
  for (auto _ : state) {
    gint64 start, stop, position;
    gdouble rate;
    krv_event_parse_new_segment (e, NULL, &rate, NULL, &start, &stop, &position);
    benchmark::DoNotOptimize (start);
  }
  krv_event_unref (e);
}
BENCHMARK (BM_EventNewSegmentParse);

static void
BM_MallocFreeQuerySize (benchmark::State &state)
{
  for (auto _ : state) {
    void *p = g_malloc (sizeof (KrvQuery));
    benchmark::DoNotOptimize (p);
    g_free (p);
  }
}
BENCHMARK (BM_MallocFreeQuerySize);

static void
BM_QueryPositionNewUnref (benchmark::State &state)
{
  for (auto _ : state)
    position_query_new_unref ();
  state.counters["allocs"] = allocs_per_call (position_query_new_unref);
}
BENCHMARK (BM_QueryPositionNewUnref);

int
main (int argc, char **argv)
{
  krv_init (&argc, &argv);
  // Prints the sizes that the two bare-allocation baselines use, so their timings can be read
  // against them.
  std::printf ("sizeof (KrvEvent) = %zu, sizeof (KrvQuery) = %zu, "
               "sizeof (KrvTagList) = sizeof (KrvStructure) = %zu\n",
               sizeof (KrvEvent), sizeof (KrvQuery), sizeof (KrvTagList));
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
