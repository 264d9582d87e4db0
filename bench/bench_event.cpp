/* Event and query creation against a bare allocation of the record's size. */
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>
#include <korvid/krvevent.h>
#include <korvid/krvquery.h>
#include <korvid/krvtaglist.h>

#include "alloccount.h"

#include <cstdio>

/* Allocations per call of fn, over many calls so warm-up effects vanish. */
template <typename F>
static double
allocs_per_call (F fn)
{
  constexpr int kCalls = 10000;
  // One uncounted call first, so that one-time set-up inside fn stays out of the difference taken
  // below.
  fn ();
  long before = krvbench::AllocCount ();
  for (int i = 0; i < kCalls; i++)
    fn ();
  // The cast comes before the division, so fractions survive: 20000 allocations over 10000 calls
  // give 2.0, and one stray allocation adds only 0.0001.
  return double (krvbench::AllocCount () - before) / kCalls;
}

// A function of its own, so that the timed loop and allocs_per_call run exactly the same work.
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
  // The floor for the event rows: one block of the record's size, with no fields filled in and no
  // type set up.
  for (auto _ : state) {
    void *p = g_malloc (sizeof (KrvEvent));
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
  // Counted after the timed loop has ended, so these extra calls do not add to the reported time.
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
  // One event serves all rounds, so neither its creation nor its release is timed.
  KrvEvent *e = krv_event_new_new_segment (FALSE, 1.0, KRV_FORMAT_TIME, 0, -1, 0);
  for (auto _ : state) {
    gint64 start, stop, position;
    gdouble rate;
    // The NULL arguments stand for outputs this benchmark does not ask for.
    krv_event_parse_new_segment (e, NULL, &rate, NULL, &start, &stop, &position);
    benchmark::DoNotOptimize (start);
  }
  krv_event_unref (e);
}
BENCHMARK (BM_EventNewSegmentParse);

static void
BM_MallocFreeQuerySize (benchmark::State &state)
{
  // The same floor for queries, sized by KrvQuery instead of KrvEvent.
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
  // Printed before the benchmark flags are read, so the sizes appear even when the flags only ask
  // for a listing.
  std::printf ("sizeof (KrvEvent) = %zu, sizeof (KrvQuery) = %zu, "
               "sizeof (KrvTagList) = sizeof (KrvStructure) = %zu\n",
               sizeof (KrvEvent), sizeof (KrvQuery), sizeof (KrvTagList));
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
