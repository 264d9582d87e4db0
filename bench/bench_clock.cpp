/* Clock reads, task start/stop/join and async wake-up latency, each beside
 * its baseline. */
#include <korvid/korvid.h>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

void
BM_ClockGettimeMonotonic (benchmark::State &state)
{
  struct timespec ts;
  for (auto _ : state) {
    clock_gettime (CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize (ts);
  }
}
BENCHMARK (BM_ClockGettimeMonotonic);

void
BM_SystemClockGetTime (benchmark::State &state)
{
  // Each benchmark thread runs this function itself, so in the four-thread run each one obtains
  // and releases its own reference.
  KrvClock *clock = krv_system_clock_obtain ();
  for (auto _ : state)
    benchmark::DoNotOptimize (krv_clock_get_time (clock));
  krv_object_unref (clock);
}
BENCHMARK (BM_SystemClockGetTime);
BENCHMARK (BM_SystemClockGetTime)->Threads (4);

gpointer
thread_body (gpointer data)
{
  g_atomic_int_inc ((gint *) data);
  return NULL;
}

void
BM_GThreadNewJoin (benchmark::State &state)
{
  gint runs = 0;
  // The thread is joined before the next one is created, so at most one is alive at a time and
  // runs can live on this stack.
  for (auto _ : state)
    g_thread_join (g_thread_new ("bench", thread_body, &runs));
  benchmark::DoNotOptimize (runs);
}
BENCHMARK (BM_GThreadNewJoin)->UseRealTime ();

// Shared by the benchmark thread and the task's thread; task is filled in before the start, and
// runs is atomic while the task may be running.
struct TaskData {
  KrvTask *task;
  gint runs;
};

void
task_body (gpointer data)
{
  TaskData *td = (TaskData *) data;
  g_atomic_int_inc (&td->runs);
  // The body stops its own task, so that one start leads to one call instead of a repeating loop.
  krv_task_stop (td->task);
}

void
BM_TaskStartStopJoin (benchmark::State &state)
{
  GRecMutex lock;
  g_rec_mutex_init (&lock);
  // The task needs the address of td when it is created, so its own pointer can only be stored
  // afterwards, but still before the first start.
  TaskData td = { NULL, 0 };
  td.task = krv_task_create (task_body, &td);
  krv_task_set_lock (td.task, &lock);
  for (auto _ : state) {
    // Sampled before the start, because a later sample could already include the new call and the
    // loop below would wait for another. With runs at 7, before is 7 and the wait ends when the
    // body makes it 8.
    gint before = g_atomic_int_get (&td.runs);
    krv_task_start (td.task);
    while (g_atomic_int_get (&td.runs) == before)
      g_thread_yield ();
    krv_task_join (td.task);
  }
  // Mean calls per start: 500 runs over 500 iterations give 1.0. A plain read is enough since the
  // task has been joined.
  state.counters["func_ran"] = benchmark::Counter ((double) td.runs / state.iterations ());
  // The task uses the lock, so its reference goes before the mutex is cleared.
  krv_object_unref (td.task);
  g_rec_mutex_clear (&lock);
}
BENCHMARK (BM_TaskStartStopJoin)->UseRealTime ();

struct Wake {
  GMutex lock;
  GCond cond;
  bool fired;
  KrvClockTime late;
};

gboolean
on_wake (KrvClock *clock, KrvClockTime time, KrvClockID, gpointer user_data)
{
  Wake *w = (Wake *) user_data;
  // Read before taking the mutex, so time spent waiting for the lock does not count as lateness.
  KrvClockTime now = krv_clock_get_time (clock);
  g_mutex_lock (&w->lock);
  w->late = now - time;
  w->fired = true;
  g_cond_signal (&w->cond);
  g_mutex_unlock (&w->lock);
  return TRUE;
}

void
report_lateness (benchmark::State &state, std::vector<double> &late_us)
{
  std::sort (late_us.begin (), late_us.end ());
  if (late_us.empty ())
    return;
  // With 1000 sorted samples these are indexes 500, 990 and 999. A single sample gives index 0 for
  // all three, so no index passes the end.
  state.counters["late_median_us"] = late_us[late_us.size () / 2];
  state.counters["late_p99_us"] = late_us[(late_us.size () * 99) / 100];
  state.counters["late_max_us"] = late_us.back ();
}

/* Lateness of an async entry 1 ms ahead: callback time minus its target. */
void
BM_AsyncEntryWakeupLateness (benchmark::State &state)
{
  KrvClock *clock = krv_system_clock_obtain ();
  Wake w;
  g_mutex_init (&w.lock);
  g_cond_init (&w.cond);
  std::vector<double> late_us;
  for (auto _ : state) {
    // Reset before the entry is scheduled; resetting it later could erase a wake-up that had
    // already happened and leave the loop below waiting forever.
    w.fired = false;
    KrvClockID id = krv_clock_new_single_shot_id (clock, krv_clock_get_time (clock) + KRV_MSECOND);
    krv_clock_id_wait_async (id, on_wake, &w);
    g_mutex_lock (&w.lock);
    // The flag covers both a callback that fires before this wait begins and a spurious wake-up.
    while (!w.fired)
      g_cond_wait (&w.cond, &w.lock);
    g_mutex_unlock (&w.lock);
    late_us.push_back ((double) w.late / 1000.0);
    krv_clock_id_unref (id);
  }
  report_lateness (state, late_us);
  g_cond_clear (&w.cond);
  g_mutex_clear (&w.lock);
  krv_object_unref (clock);
}
BENCHMARK (BM_AsyncEntryWakeupLateness)->Iterations (1000)->UseRealTime ();

/* The same for a synchronous wait, against a plain clock_nanosleep to the
 * same absolute target. */
void
BM_SyncEntryWaitLateness (benchmark::State &state)
{
  KrvClock *clock = krv_system_clock_obtain ();
  std::vector<double> late_us;
  for (auto _ : state) {
    KrvClockTime target = krv_clock_get_time (clock) + KRV_MSECOND;
    KrvClockID id = krv_clock_new_single_shot_id (clock, target);
    krv_clock_id_wait (id, NULL);
    late_us.push_back ((double) (krv_clock_get_time (clock) - target) / 1000.0);
    krv_clock_id_unref (id);
  }
  report_lateness (state, late_us);
  krv_object_unref (clock);
}
BENCHMARK (BM_SyncEntryWaitLateness)->Iterations (1000)->UseRealTime ();

void
BM_ClockNanosleepLateness (benchmark::State &state)
{
  std::vector<double> late_us;
  for (auto _ : state) {
    struct timespec now, target;
    clock_gettime (CLOCK_MONOTONIC, &now);
    target = now;
    target.tv_nsec += 1000000;
    // clock_nanosleep rejects a nanosecond field of 1000000000 or more. A start at 999500000
    // becomes 1000500000, so one second is carried and 500000 remains; adding 1 ms can carry only
    // once.
    if (target.tv_nsec >= 1000000000) {
      target.tv_sec++;
      target.tv_nsec -= 1000000000;
    }
    clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &target, NULL);
    clock_gettime (CLOCK_MONOTONIC, &now);
    late_us.push_back (((now.tv_sec - target.tv_sec) * 1e9 + (now.tv_nsec - target.tv_nsec)) / 1000.0);
  }
  report_lateness (state, late_us);
}
BENCHMARK (BM_ClockNanosleepLateness)->Iterations (1000)->UseRealTime ();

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
