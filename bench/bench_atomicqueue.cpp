// The lock-free atomic queue against GLib's locked GAsyncQueue: one push and
// one pop per iteration, from one thread and from four sharing one queue.
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>

#include <atomic>

namespace {

KrvAtomicQueue *
shared_atomic_queue ()
{
  static KrvAtomicQueue *q = krv_atomic_queue_new (16);
  return q;
}

GAsyncQueue *
shared_async_queue ()
{
  static GAsyncQueue *q = g_async_queue_new ();
  return q;
}

void
BM_AtomicQueuePushPop (benchmark::State &state)
{
  KrvAtomicQueue *q = shared_atomic_queue ();
  gpointer item = GINT_TO_POINTER (state.thread_index () + 1);
  for (auto _ : state) {
    krv_atomic_queue_push (q, item);
    benchmark::DoNotOptimize (krv_atomic_queue_pop (q));
  }
}
BENCHMARK (BM_AtomicQueuePushPop)->Threads (1)->Threads (4)->UseRealTime ();

void
BM_BaselineGAsyncQueuePushPop (benchmark::State &state)
{
  GAsyncQueue *q = shared_async_queue ();
  gpointer item = GINT_TO_POINTER (state.thread_index () + 1);
  for (auto _ : state) {
    g_async_queue_push (q, item);
    benchmark::DoNotOptimize (g_async_queue_try_pop (q));
  }
}
BENCHMARK (BM_BaselineGAsyncQueuePushPop)->Threads (1)->Threads (4)->UseRealTime ();

// The least any lock-free FIFO does per push and pop: one atomic
// read-modify-write on a shared tail counter and one on a shared head counter,
// each in its own cache line, and nothing else. Under contention this prices the
// cache-line transfers that GAsyncQueue avoids by putting the losers to sleep.
struct alignas (64) PaddedCounter {
  std::atomic<guint64> value{0};
};
PaddedCounter floor_tail, floor_head;

void
BM_Floor_TwoContendedCounters (benchmark::State &state)
{
  for (auto _ : state) {
    benchmark::DoNotOptimize (floor_tail.value.fetch_add (1, std::memory_order_acq_rel));
    benchmark::DoNotOptimize (floor_head.value.fetch_add (1, std::memory_order_acq_rel));
  }
}
BENCHMARK (BM_Floor_TwoContendedCounters)->Threads (1)->Threads (4)->UseRealTime ();

// Bursts: fill with 256 elements, then drain them (exercises growth once and
// then ring reuse).
void
BM_AtomicQueueBurst256 (benchmark::State &state)
{
  KrvAtomicQueue *q = krv_atomic_queue_new (16);
  for (auto _ : state) {
    for (int i = 1; i <= 256; i++)
      krv_atomic_queue_push (q, GINT_TO_POINTER (i));
    for (int i = 1; i <= 256; i++)
      benchmark::DoNotOptimize (krv_atomic_queue_pop (q));
  }
  krv_atomic_queue_unref (q);
}
BENCHMARK (BM_AtomicQueueBurst256);

void
BM_BaselineGAsyncQueueBurst256 (benchmark::State &state)
{
  GAsyncQueue *q = g_async_queue_new ();
  for (auto _ : state) {
    for (int i = 1; i <= 256; i++)
      g_async_queue_push (q, GINT_TO_POINTER (i));
    for (int i = 1; i <= 256; i++)
      benchmark::DoNotOptimize (g_async_queue_try_pop (q));
  }
  g_async_queue_unref (q);
}
BENCHMARK (BM_BaselineGAsyncQueueBurst256);

}  // namespace

BENCHMARK_MAIN ();
