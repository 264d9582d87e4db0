// Mini-object reference changes against the bare atomic pair they are built on.
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>

#include <cstdlib>

namespace {

GType
bench_mini_get_type ()
{
  static GType type = g_type_register_static_simple (
      KRV_TYPE_MINI_OBJECT, "KrvBenchMini", sizeof (KrvMiniObjectClass), NULL,
      sizeof (KrvMiniObject), NULL, (GTypeFlags) 0);
  return type;
}

// Shared by all threads of a run, so the multi-threaded rows measure contention.
KrvMiniObject *
shared_object ()
{
  static KrvMiniObject *obj = krv_mini_object_new (bench_mini_get_type ());
  return obj;
}

void
BM_MiniObjectRefUnref (benchmark::State &state)
{
  KrvMiniObject *obj = shared_object ();
  for (auto _ : state) {
    krv_mini_object_ref (obj);
    krv_mini_object_unref (obj);
  }
  benchmark::DoNotOptimize (obj);
}
BENCHMARK (BM_MiniObjectRefUnref)->Threads (1)->Threads (4);

gint baseline_count = 1;

void
BM_BaselineAtomicIncDecAndTest (benchmark::State &state)
{
  for (auto _ : state) {
    g_atomic_int_inc (&baseline_count);
    if (g_atomic_int_dec_and_test (&baseline_count))
      abort ();
  }
  benchmark::DoNotOptimize (baseline_count);
}
BENCHMARK (BM_BaselineAtomicIncDecAndTest)->Threads (1)->Threads (4);

// Copy-on-write when the caller is the only owner: no copy, just the check.
void
BM_MiniObjectMakeWritableSoleOwner (benchmark::State &state)
{
  KrvMiniObject *obj = krv_mini_object_new (bench_mini_get_type ());
  for (auto _ : state)
    obj = krv_mini_object_make_writable (obj);
  benchmark::DoNotOptimize (obj);
  krv_mini_object_unref (obj);
}
BENCHMARK (BM_MiniObjectMakeWritableSoleOwner);

}  // namespace

BENCHMARK_MAIN ();
