/* The cost of a log call whose level is disabled, beside a bare integer
 * comparison (the baseline it should match), and of a call that reaches the
 * default log function only to be filtered there. */
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>

/* Not static, so the compiler cannot assume its value. */
guint bare_min = 0;

namespace {

KrvDebugCategory *bench_cat = NULL;


/* The same loop with the guard's test against a plain global of our own. */
void
BM_BareComparison (benchmark::State &state)
{
  int i = 0;
  for (auto _ : state) {
    if (G_UNLIKELY ((guint) KRV_LEVEL_DEBUG <= bare_min))
      g_print ("message %d", i);
    benchmark::ClobberMemory ();
    i++;
  }
  benchmark::DoNotOptimize (i);
}
BENCHMARK (BM_BareComparison);

void
BM_DisabledLogCall (benchmark::State &state)
{
  krv_debug_set_active (FALSE);
  int i = 0;
  for (auto _ : state) {
    KRV_CAT_DEBUG (bench_cat, "message %d", i);
    benchmark::ClobberMemory ();
    i++;
  }
  benchmark::DoNotOptimize (i);
}
BENCHMARK (BM_DisabledLogCall);

void
BM_FilteredByCategoryThreshold (benchmark::State &state)
{
  /* the guard passes, every log function runs, the default one filters */
  krv_debug_set_active (TRUE);
  int i = 0;
  for (auto _ : state) {
    KRV_CAT_DEBUG (bench_cat, "message %d", i);
    i++;
  }
  krv_debug_set_active (FALSE);
  benchmark::DoNotOptimize (i);
}
BENCHMARK (BM_FilteredByCategoryThreshold);

}  // namespace

int
main (int argc, char **argv)
{
  krv_init (&argc, &argv);
  bench_cat = _krv_debug_category_new ("BENCH", 0, "benchmark");
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
