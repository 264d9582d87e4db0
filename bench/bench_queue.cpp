/* The queue element handing buffers from one thread to another: a pushing thread
 * feeds its sink pad, its task pushes to a counting sink. Baseline: the same count of
 * buffers through a GAsyncQueue between two plain threads. */
#include <benchmark/benchmark.h>
#include <korvid/korvid.h>

#include "krvelements.h"

namespace {

// Compares handing a million buffers between threads through the queue element and through a
// GAsyncQueue. For the element, the benchmark thread pushes into a loose pad linked to the queue,
// and a second loose pad behind it counts arrivals in a Counter that the benchmark thread then
// waits on. The baseline has a consumer thread pop and release the same number of buffers. Both
// benchmarks create each buffer on one side and free it on the other.
constexpr gint64 kBuffers = 1000000;

/* A sink pad that counts what it gets and says when `target` is reached. */
struct Counter {
  GMutex lock;
  GCond done;
  gint64 count = 0;
  gint64 target = 0;

  Counter ()
  {
    g_mutex_init (&lock);
    g_cond_init (&done);
  }
  ~Counter ()
  {
    g_cond_clear (&done);
    g_mutex_clear (&lock);
  }
  void Reset (gint64 n)
  {
    g_mutex_lock (&lock);
    count = 0;
    target = n;
    g_mutex_unlock (&lock);
  }
  void Add ()
  {
    g_mutex_lock (&lock);
    // The count passes the target value once per round, so there is one signal and not one for
    // every buffer.
    if (++count == target)
      g_cond_signal (&done);
    g_mutex_unlock (&lock);
  }
  void Wait ()
  {
    g_mutex_lock (&lock);
    // The loop copes with spurious wakeups, and also with a target reached before Wait was called,
    // in which case it returns at once.
    while (count < target)
      g_cond_wait (&done, &lock);
    g_mutex_unlock (&lock);
  }
};

// The counting pad has no element to carry the pointer, so it goes through this global. It refers
// to a local of BM_QueueElement and is valid only while that function runs.
Counter *counter_for_chain;

KrvFlowReturn
count_chain (KrvPad *, KrvBuffer *buffer)
{
  // Released before counting, so when Wait returns the last buffer has been given up too.
  krv_buffer_unref (buffer);
  counter_for_chain->Add ();
  return KRV_FLOW_OK;
}

KrvStaticPadTemplate any_src =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
KrvStaticPadTemplate any_sink =
    KRV_STATIC_PAD_TEMPLATE ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

void
BM_QueueElement (benchmark::State &state)
{
  Counter counter;
  counter_for_chain = &counter;

  KrvElement *queue = KRV_ELEMENT (g_object_new (krv_queue_get_type (), "name", "queue", NULL));
  krv_object_ref_sink (queue);
  KrvPad *feed = krv_pad_new_from_static_template (&any_src, "feed");
  krv_object_ref_sink (feed);
  KrvPad *count = krv_pad_new_from_static_template (&any_sink, "count");
  krv_object_ref_sink (count);
  krv_pad_set_chain_function (count, count_chain);
  KrvPad *queue_sink = krv_element_get_static_pad (queue, "sink");
  KrvPad *queue_src = krv_element_get_static_pad (queue, "src");
  krv_pad_link (feed, queue_sink);
  krv_pad_link (queue_src, count);
  // These two pads belong to no element, so no state change will activate them and it is done by
  // hand.
  krv_pad_set_active (feed, TRUE);
  krv_pad_set_active (count, TRUE);

  for (auto _ : state) {
    state.PauseTiming ();
    // Reset before any push of the round. Otherwise the count left by the previous round would
    // already equal the target and Wait would return too early.
    counter.Reset (kBuffers);
    krv_element_set_state (queue, KRV_STATE_PAUSED);
    state.ResumeTiming ();

    for (gint64 i = 0; i < kBuffers; i++)
      krv_pad_push (feed, krv_buffer_new ());
    // The clock runs until the last buffer has reached the counting pad, not just until the last
    // push.
    counter.Wait ();

    state.PauseTiming ();
    krv_element_set_state (queue, KRV_STATE_NULL);
    state.ResumeTiming ();
  }
  state.SetItemsProcessed (state.iterations () * kBuffers);

  // Taken down in reverse: pads off, links removed, then the references released.
  krv_pad_set_active (feed, FALSE);
  krv_pad_set_active (count, FALSE);
  krv_pad_unlink (feed, queue_sink);
  krv_pad_unlink (queue_src, count);
  krv_object_unref (queue_sink);
  krv_object_unref (queue_src);
  krv_object_unref (feed);
  krv_object_unref (count);
  krv_object_unref (queue);
}

gpointer
async_queue_consumer (gpointer data)
{
  GAsyncQueue *queue = (GAsyncQueue *) data;
  // Pops block while the queue is empty. Taking exactly as many as are pushed leaves the queue
  // empty, so it can be reused for the next iteration.
  for (gint64 i = 0; i < kBuffers; i++)
    krv_buffer_unref ((KrvBuffer *) g_async_queue_pop (queue));
  return NULL;
}

void
BM_AsyncQueueBaseline (benchmark::State &state)
{
  GAsyncQueue *queue = g_async_queue_new ();
  for (auto _ : state) {
    // Starting and joining the consumer is inside the timing, spread over a million buffers.
    GThread *consumer = g_thread_new ("consumer", async_queue_consumer, queue);
    for (gint64 i = 0; i < kBuffers; i++)
      g_async_queue_push (queue, krv_buffer_new ());
    g_thread_join (consumer);
  }
  state.SetItemsProcessed (state.iterations () * kBuffers);
  g_async_queue_unref (queue);
}

// A fixed 3 iterations, so each benchmark moves 3 000 000 buffers.
BENCHMARK (BM_QueueElement)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime ();
BENCHMARK (BM_AsyncQueueBaseline)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime ();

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
