// Posting an EOS message on a bus and popping it again, against GLib's
// GAsyncQueue carrying a bare pointer (the floor): every thread posting and
// popping on one shared queue, and producers feeding one consumer thread.
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>

namespace {

KrvBus *
shared_bus ()
{
  static KrvBus *bus = krv_bus_new ();
  return bus;
}

GAsyncQueue *
shared_async_queue ()
{
  static GAsyncQueue *q = g_async_queue_new ();
  return q;
}

/* What the message alone costs, to read the figures below against. */
void
BM_MessageNewEosUnref (benchmark::State &state)
{
  for (auto _ : state) {
    KrvMessage *m = krv_message_new_eos (NULL);
    benchmark::DoNotOptimize (m);
    krv_message_unref (m);
  }
}
BENCHMARK (BM_MessageNewEosUnref);

void
BM_BusPostPopEos (benchmark::State &state)
{
  KrvBus *bus = shared_bus ();
  for (auto _ : state) {
    krv_bus_post (bus, krv_message_new_eos (NULL));
    KrvMessage *m = krv_bus_pop (bus);
    benchmark::DoNotOptimize (m);
    if (m != NULL)
      krv_message_unref (m);
  }
}
BENCHMARK (BM_BusPostPopEos)->Threads (1)->Threads (4)->UseRealTime ();

/* The bus alone: the popped message is posted again, so nothing is allocated. */
void
BM_BusPostPopReused (benchmark::State &state)
{
  KrvBus *bus = shared_bus ();
  KrvMessage *m = krv_message_new_eos (NULL);
  for (auto _ : state) {
    krv_bus_post (bus, m);
    m = krv_bus_pop (bus);
    benchmark::DoNotOptimize (m);
  }
  if (m != NULL)
    krv_message_unref (m);
}
BENCHMARK (BM_BusPostPopReused)->Threads (1)->Threads (4)->UseRealTime ();

void
BM_BaselineGAsyncQueuePushPop (benchmark::State &state)
{
  GAsyncQueue *q = shared_async_queue ();
  gpointer item = GINT_TO_POINTER (state.thread_index () + 1);
  for (auto _ : state) {
    g_async_queue_push (q, item);
    benchmark::DoNotOptimize (g_async_queue_pop (q));
  }
}
BENCHMARK (BM_BaselineGAsyncQueuePushPop)->Threads (1)->Threads (4)->UseRealTime ();

/* Thread 0 consumes, the others produce: each iteration a producer posts one
 * message and the consumer takes one from each producer. */
void
BM_BusProducersToOneReader (benchmark::State &state)
{
  KrvBus *bus = shared_bus ();
  const int producers = state.threads () - 1;
  if (state.thread_index () == 0) {
    for (auto _ : state) {
      for (int i = 0; i < producers; i++) {
        KrvMessage *m = krv_bus_timed_pop (bus, KRV_CLOCK_TIME_NONE);
        krv_message_unref (m);
      }
    }
    state.SetItemsProcessed (state.iterations () * producers);
  } else {
    for (auto _ : state)
      krv_bus_post (bus, krv_message_new_eos (NULL));
  }
}
BENCHMARK (BM_BusProducersToOneReader)->Threads (2)->Threads (5)->UseRealTime ();

void
BM_BaselineGAsyncQueueProducersToOneReader (benchmark::State &state)
{
  GAsyncQueue *q = shared_async_queue ();
  const int producers = state.threads () - 1;
  if (state.thread_index () == 0) {
    for (auto _ : state)
      for (int i = 0; i < producers; i++)
        benchmark::DoNotOptimize (g_async_queue_pop (q));
    state.SetItemsProcessed (state.iterations () * producers);
  } else {
    gpointer item = GINT_TO_POINTER (state.thread_index ());
    for (auto _ : state)
      g_async_queue_push (q, item);
  }
}
BENCHMARK (BM_BaselineGAsyncQueueProducersToOneReader)->Threads (2)->Threads (5)->UseRealTime ();

/* The same flow carrying real messages that the reader releases: what moving
 * a record between threads costs, without the bus. */
void
BM_BaselineGAsyncQueueMessagesToOneReader (benchmark::State &state)
{
  static GAsyncQueue *q = g_async_queue_new ();
  const int producers = state.threads () - 1;
  if (state.thread_index () == 0) {
    for (auto _ : state)
      for (int i = 0; i < producers; i++)
        krv_message_unref ((KrvMessage *) g_async_queue_pop (q));
    state.SetItemsProcessed (state.iterations () * producers);
  } else {
    for (auto _ : state)
      g_async_queue_push (q, krv_message_new_eos (NULL));
  }
}
BENCHMARK (BM_BaselineGAsyncQueueMessagesToOneReader)->Threads (2)->Threads (5)->UseRealTime ();

}  // namespace

int
main (int argc, char **argv)
{
  krv_init (NULL, NULL);
  benchmark::Initialize (&argc, argv);
  if (benchmark::ReportUnrecognizedArguments (argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
