// Value text reading and set operations, each beside a baseline in the same run.
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>

namespace {

// Times the library's reading of ranges and fractions from text and its intersection of ranges and
// lists, and after each one the bare digit reading or arithmetic behind it, so that the difference
// shows what the value layer adds. Input values are set up once outside the timed loop and unset
// after it, while each intersection result is created and unset inside the loop, which makes that
// cost part of the figure. DoNotOptimize keeps the compiler from dropping results that nothing
// else reads.
void
BM_DeserializeIntRange (benchmark::State &state)
{
  GValue v = G_VALUE_INIT;
  g_value_init (&v, KRV_TYPE_INT_RANGE);
  for (auto _ : state)
    benchmark::DoNotOptimize (krv_value_deserialize (&v, "[ 100, 20000 ]"));
  g_value_unset (&v);
}
BENCHMARK (BM_DeserializeIntRange);

// The same digits through GLib's own integer reader.
void
BM_Baseline_StrtollIntRangeDigits (benchmark::State &state)
{
  for (auto _ : state) {
    // Base 0 lets the reader pick the base from the prefix; these digits have none and read as
    // decimal.
    benchmark::DoNotOptimize (g_ascii_strtoll ("100", NULL, 0));
    benchmark::DoNotOptimize (g_ascii_strtoll ("20000", NULL, 0));
  }
}
BENCHMARK (BM_Baseline_StrtollIntRangeDigits);

void
BM_DeserializeFraction (benchmark::State &state)
{
  GValue v = G_VALUE_INIT;
  g_value_init (&v, KRV_TYPE_FRACTION);
  for (auto _ : state)
    benchmark::DoNotOptimize (krv_value_deserialize (&v, "30000/1001"));
  g_value_unset (&v);
}
BENCHMARK (BM_DeserializeFraction);

void
BM_Baseline_StrtollFractionDigits (benchmark::State &state)
{
  for (auto _ : state) {
    benchmark::DoNotOptimize (g_ascii_strtoll ("30000", NULL, 10));
    benchmark::DoNotOptimize (g_ascii_strtoll ("1001", NULL, 10));
  }
}
BENCHMARK (BM_Baseline_StrtollFractionDigits);

void
BM_IntersectIntRanges (benchmark::State &state)
{
  GValue a = G_VALUE_INIT, b = G_VALUE_INIT;
  g_value_init (&a, KRV_TYPE_INT_RANGE);
  g_value_init (&b, KRV_TYPE_INT_RANGE);
  krv_value_set_int_range (&a, 1, 100);
  krv_value_set_int_range (&b, 50, 150);
  for (auto _ : state) {
    // A fresh, empty value for each pass, filled by the intersection: 1 to 100 with 50 to 150
    // gives 50 to 100.
    GValue r = G_VALUE_INIT;
    benchmark::DoNotOptimize (krv_value_intersect (&r, &a, &b));
    g_value_unset (&r);
  }
  g_value_unset (&a);
  g_value_unset (&b);
}
BENCHMARK (BM_IntersectIntRanges);

// The arithmetic itself, with the result stored in a GValue as the library does.
void
BM_Baseline_IntersectBoundsInline (benchmark::State &state)
{
  // Volatile makes every pass load the bounds again; with plain constants the compiler could work
  // out 50 and 100 beforehand.
  volatile gint a1 = 1, a2 = 100, b1 = 50, b2 = 150;
  for (auto _ : state) {
    GValue r = G_VALUE_INIT;
    gint lo = MAX (a1, b1), hi = MIN (a2, b2);
    g_value_init (&r, KRV_TYPE_INT_RANGE);
    krv_value_set_int_range (&r, lo, hi);
    benchmark::DoNotOptimize (&r);
    g_value_unset (&r);
  }
}
BENCHMARK (BM_Baseline_IntersectBoundsInline);

// Expects an uninitialised `list`, which the caller unsets, and at least `n` rows in `fr`.
void
FillFractions (GValue *list, const int (*fr)[2], int n)
{
  g_value_init (list, KRV_TYPE_LIST);
  for (int i = 0; i < n; i++) {
    GValue f = G_VALUE_INIT;
    g_value_init (&f, KRV_TYPE_FRACTION);
    krv_value_set_fraction (&f, fr[i][0], fr[i][1]);
    krv_value_list_append_value (list, &f);
    g_value_unset (&f);
  }
}

const int kRates1[][2] = { { 24000, 1001 }, { 24, 1 }, { 25, 1 }, { 30000, 1001 }, { 30, 1 } };
// Shares 24000/1001, 25/1 and 30/1 with kRates1, in another order, so matches are not found
// pairwise by position.
const int kRates2[][2] = { { 30, 1 }, { 25, 1 }, { 50, 1 }, { 60000, 1001 }, { 24000, 1001 } };

void
BM_IntersectFractionLists (benchmark::State &state)
{
  GValue a = G_VALUE_INIT, b = G_VALUE_INIT;
  FillFractions (&a, kRates1, 5);
  FillFractions (&b, kRates2, 5);
  for (auto _ : state) {
    GValue r = G_VALUE_INIT;
    benchmark::DoNotOptimize (krv_value_intersect (&r, &a, &b));
    g_value_unset (&r);
  }
  g_value_unset (&a);
  g_value_unset (&b);
}
BENCHMARK (BM_IntersectFractionLists);

// The 25 cross-multiplied comparisons a list intersection has to make.
void
BM_Baseline_FractionCrossCompare (benchmark::State &state)
{
  for (auto _ : state) {
    // Ends at 3 in each pass, one for each shared rate.
    int hits = 0;
    for (auto &x : kRates1)
      for (auto &y : kRates2)
        hits += (gint64) x[0] * y[1] == (gint64) y[0] * x[1];
    benchmark::DoNotOptimize (hits);
  }
}
BENCHMARK (BM_Baseline_FractionCrossCompare);

}  // namespace

int
main (int argc, char **argv)
{
  krv_init (&argc, &argv);
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
