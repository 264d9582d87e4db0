/* Pipelines: a full NULL -> PLAYING -> NULL cycle beside the cost of one thread
 * start and join, and buffers through a chain of pass-throughs beside a chain
 * without any. */
#include <korvid/korvid.h>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

// Times pipelines built from three small element types defined here, from thread and state-change
// cost up to throughput and size. make_pipeline joins one source, a number of pass-throughs and
// one sink. The source's task pushes a segment, numbered buffers and then end of stream; the
// pass-throughs hand buffers on and the sink drops them. The sink completes its move to PAUSED on
// the first buffer or on end of stream, whichever comes first, so even a pipeline without buffers
// reaches PLAYING. End of stream is then posted as a message, which the throughput benchmark waits
// for on the bus.
KrvStaticPadTemplate src_template =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
KrvStaticPadTemplate sink_template =
    KRV_STATIC_PAD_TEMPLATE ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

void
add_template (KrvElementClass *klass, KrvStaticPadTemplate *static_template)
{
  // The reference obtained here belongs to this function, so it is dropped once the class has been
  // given the template.
  KrvPadTemplate *templ = krv_static_pad_template_get (static_template);
  krv_element_class_add_pad_template (klass, templ);
  krv_object_unref (templ);
}

/* ---- source: `count` buffers, then end of stream ---- */

struct BenchSrc {
  // Must stay the first member: the casts between BenchSrc and KrvElement rely on both starting at
  // the same address.
  KrvElement element;
  KrvPad *srcpad;
  // make_pipeline sets it while the pipeline is still in NULL. Zero gives a stream of just a
  // segment and end of stream.
  gint count; /* set before PAUSED */
  // Doubles as the offset of the next buffer and as the test for the first pass through the loop.
  gint pushed; /* streaming thread only */
};
struct BenchSrcClass {
  KrvElementClass parent_class;
};

G_DEFINE_TYPE (BenchSrc, bench_src, KRV_TYPE_ELEMENT)

void
bench_src_loop (gpointer data)
{
  // One call pushes at most one buffer, and the task calls again until it is paused. With count 2,
  // the first call sends the segment and buffer 0, the second sends buffer 1 and the third sends
  // end of stream.
  BenchSrc *src = (BenchSrc *) data;
  // The segment has to go out ahead of all data. With count 0 the counter never leaves zero, so
  // the segment and end of stream both go out in the same call.
  if (src->pushed == 0)
    krv_pad_push_event (src->srcpad,
                        krv_event_new_new_segment (FALSE, 1.0, KRV_FORMAT_DEFAULT, 0, -1, 0));
  if (src->pushed >= src->count) {
    krv_pad_push_event (src->srcpad, krv_event_new_eos ());
    // Without the pause the task would call the loop again and push another end of stream.
    krv_pad_pause_task (src->srcpad);
    return;
  }
  KrvBuffer *buffer = krv_buffer_new_and_alloc (4);
  // The old value becomes the offset, so numbering starts at 0, and the counter moves on before
  // the push whatever the push returns.
  KRV_BUFFER_OFFSET (buffer) = (guint64) src->pushed++;
  // Any result other than OK ends the streaming quietly: the task pauses and no end of stream
  // follows.
  if (krv_pad_push (src->srcpad, buffer) != KRV_FLOW_OK)
    krv_pad_pause_task (src->srcpad);
}

gboolean
bench_src_activate_push (KrvPad *pad, gboolean active)
{
  // Runs with active TRUE to start the streaming task and with FALSE to stop it.
  BenchSrc *src = (BenchSrc *) krv_pad_get_element_private (pad);
  if (!active)
    return krv_pad_stop_task (pad);
  // Reset before the task starts, because from then on the streaming thread uses the counter. It
  // also makes every new activation replay the whole stream, which lets one pipeline serve many
  // iterations.
  src->pushed = 0;
  return krv_pad_start_task (pad, bench_src_loop, src);
}

void
bench_src_class_init (BenchSrcClass *klass)
{
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Bench source", "Source",
                                        "Numbered buffers", "Korvid benchmarks");
  add_template (KRV_ELEMENT_CLASS (klass), &src_template);
}

void
bench_src_init (BenchSrc *src)
{
  src->srcpad = krv_pad_new_from_static_template (&src_template, "src");
  // The activate function and the loop get back to the element through this pointer, so it is set
  // before the pad joins the element.
  krv_pad_set_element_private (src->srcpad, src);
  krv_pad_set_activatepush_function (src->srcpad, bench_src_activate_push);
  krv_element_add_pad (KRV_ELEMENT (src), src->srcpad);
  KRV_OBJECT_FLAG_SET (src, KRV_ELEMENT_IS_SOURCE);
}

/* ---- pass-through ---- */

struct BenchPass {
  KrvElement element;
  KrvPad *sinkpad, *srcpad;
};
struct BenchPassClass {
  KrvElementClass parent_class;
};

G_DEFINE_TYPE (BenchPass, bench_pass, KRV_TYPE_ELEMENT)

KrvFlowReturn
bench_pass_chain (KrvPad *pad, KrvBuffer *buffer)
{
  // The buffer's ownership moves on with the push, and the push result goes back unchanged, so a
  // refusal further down can reach the source and pause its task.
  return krv_pad_push (((BenchPass *) krv_pad_get_element_private (pad))->srcpad, buffer);
}

void
bench_pass_class_init (BenchPassClass *klass)
{
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Bench pass", "Filter",
                                        "Passes buffers on", "Korvid benchmarks");
  add_template (KRV_ELEMENT_CLASS (klass), &sink_template);
  add_template (KRV_ELEMENT_CLASS (klass), &src_template);
}

void
bench_pass_init (BenchPass *pass)
{
  pass->sinkpad = krv_pad_new_from_static_template (&sink_template, "sink");
  krv_pad_set_element_private (pass->sinkpad, pass);
  // Only a chain function is installed. The segment and end of stream are left to the library's
  // default event handling to carry across to the source pad.
  krv_pad_set_chain_function (pass->sinkpad, bench_pass_chain);
  krv_element_add_pad (KRV_ELEMENT (pass), pass->sinkpad);
  pass->srcpad = krv_pad_new_from_static_template (&src_template, "src");
  krv_element_add_pad (KRV_ELEMENT (pass), pass->srcpad);
}

/* ---- sink: drops buffers, posts end of stream; prerolls on the first data ---- */

struct BenchSink {
  KrvElement element;
  KrvPad *sinkpad;
  // 1 from the start of READY to PAUSED until the first buffer or end of stream arrives, then 0.
  // The state-changing thread sets it and the streaming thread clears it, hence the atomic access.
  gint need_preroll; /* atomic */
};
struct BenchSinkClass {
  KrvElementClass parent_class;
};

// The macro also defines bench_sink_parent_class, which the state change function needs to chain
// up.
G_DEFINE_TYPE (BenchSink, bench_sink, KRV_TYPE_ELEMENT)

void
bench_sink_preroll (BenchSink *sink)
{
  // The exchange succeeds once for each time the flag is armed, so later buffers fall through at
  // the cost of one atomic operation, and the state change is completed and announced a single
  // time.
  if (g_atomic_int_compare_and_exchange (&sink->need_preroll, 1, 0)) {
    krv_element_continue_state (KRV_ELEMENT (sink), KRV_STATE_CHANGE_SUCCESS);
    krv_element_post_message (KRV_ELEMENT (sink),
                              krv_message_new_async_done (KRV_OBJECT (sink)));
  }
}

KrvFlowReturn
bench_sink_chain (KrvPad *pad, KrvBuffer *buffer)
{
  // The chain function owns the buffer it is given, so it has to release it.
  krv_buffer_unref (buffer);
  bench_sink_preroll ((BenchSink *) krv_pad_get_element_private (pad));
  return KRV_FLOW_OK;
}

gboolean
bench_sink_event (KrvPad *pad, KrvEvent *event)
{
  BenchSink *sink = (BenchSink *) krv_pad_get_element_private (pad);
  // The type is read out first because the event may be gone after the unref.
  gboolean eos = KRV_EVENT_TYPE (event) == KRV_EVENT_EOS;
  krv_event_unref (event);
  if (eos) {
    // If no buffer came before, this is what completes PAUSED; after a buffer it does nothing. It
    // comes before the end-of-stream message so that the state change is settled first.
    bench_sink_preroll (sink);
    krv_element_post_message (KRV_ELEMENT (sink), krv_message_new_eos (KRV_OBJECT (sink)));
  }
  return TRUE;
}

KrvStateChangeReturn
bench_sink_change_state (KrvElement *element, KrvStateChange transition)
{
  BenchSink *sink = (BenchSink *) element;
  if (transition == KRV_STATE_CHANGE_READY_TO_PAUSED) {
    // Armed before the parent's handler runs, since data may arrive while that handler is still
    // working. Arming it afterwards could miss that data and leave the sink waiting for a preroll
    // that has already gone by.
    g_atomic_int_set (&sink->need_preroll, 1);
    krv_element_post_message (element, krv_message_new_async_start (KRV_OBJECT (sink), FALSE));
  }
  KrvStateChangeReturn ret =
      KRV_ELEMENT_CLASS (bench_sink_parent_class)->change_state (element, transition);
  // ASYNC is returned only while the preroll is still outstanding. If the streaming thread has
  // already cleared the flag, SUCCESS stands. A failure from the parent is passed on untouched.
  if (ret == KRV_STATE_CHANGE_SUCCESS && transition == KRV_STATE_CHANGE_READY_TO_PAUSED &&
      g_atomic_int_get (&sink->need_preroll))
    ret = KRV_STATE_CHANGE_ASYNC;
  return ret;
}

void
bench_sink_class_init (BenchSinkClass *klass)
{
  // Replaces the inherited handler for this class only; the replacement calls the parent's version
  // itself.
  KRV_ELEMENT_CLASS (klass)->change_state = bench_sink_change_state;
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Bench sink", "Sink",
                                        "Drops buffers", "Korvid benchmarks");
  add_template (KRV_ELEMENT_CLASS (klass), &sink_template);
}

void
bench_sink_init (BenchSink *sink)
{
  sink->sinkpad = krv_pad_new_from_static_template (&sink_template, "sink");
  krv_pad_set_element_private (sink->sinkpad, sink);
  krv_pad_set_chain_function (sink->sinkpad, bench_sink_chain);
  krv_pad_set_event_function (sink->sinkpad, bench_sink_event);
  krv_element_add_pad (KRV_ELEMENT (sink), sink->sinkpad);
  KRV_OBJECT_FLAG_SET (sink, KRV_ELEMENT_IS_SINK);
}

/* ---- building and running ---- */

void
link_or_die (KrvElement *a, KrvElement *b)
{
  // Both lookups return references that are released after linking. A failed link aborts the whole
  // process, so callers need no error path.
  KrvPad *src = krv_element_get_static_pad (a, "src");
  KrvPad *sink = krv_element_get_static_pad (b, "sink");
  if (krv_pad_link (src, sink) != KRV_PAD_LINK_OK) {
    fprintf (stderr, "link failed\n");
    abort ();
  }
  krv_object_unref (src);
  krv_object_unref (sink);
}

/* source -> `filters` pass-throughs -> sink; the source pushes `buffers` */
KrvElement *
make_pipeline (int filters, int buffers)
{
  KrvElement *pipeline = krv_pipeline_new (NULL);
  // Takes over the floating reference, so the caller owns the returned pipeline and must unref it.
  krv_object_ref_sink (pipeline);
  BenchSrc *src = (BenchSrc *) g_object_new (bench_src_get_type (), NULL);
  src->count = buffers;
  KrvElement *prev = KRV_ELEMENT (src);
  krv_bin_add (KRV_BIN (pipeline), prev);
  // Each turn links the newest element to the one before it. With filters 0 the loop is skipped
  // and the source is linked straight to the sink.
  for (int i = 0; i < filters; i++) {
    KrvElement *pass = KRV_ELEMENT (g_object_new (bench_pass_get_type (), NULL));
    krv_bin_add (KRV_BIN (pipeline), pass);
    link_or_die (prev, pass);
    prev = pass;
  }
  KrvElement *sink = KRV_ELEMENT (g_object_new (bench_sink_get_type (), NULL));
  krv_bin_add (KRV_BIN (pipeline), sink);
  link_or_die (prev, sink);
  return pipeline;
}

void
wait_for_eos (benchmark::State &state, KrvBus *bus)
{
  // Waits at most 60 seconds and takes only end-of-stream or error messages. A timeout gives NULL,
  // and both that and an error mark the benchmark as failed.
  KrvMessage *m = krv_bus_timed_pop_filtered (
      bus, 60 * KRV_SECOND, (KrvMessageType) (KRV_MESSAGE_EOS | KRV_MESSAGE_ERROR));
  if (m == NULL || KRV_MESSAGE_TYPE (m) != KRV_MESSAGE_EOS)
    state.SkipWithError ("no end of stream");
  if (m)
    krv_message_unref (m);
}

gpointer
thread_body (gpointer data)
{
  // The smallest visible piece of work, so the time is nearly all thread creation and joining.
  g_atomic_int_inc ((gint *) data);
  return NULL;
}

/* Floor: the streaming thread that every cycle starts and joins. */
void
BM_ThreadNewJoin (benchmark::State &state)
{
  gint runs = 0;
  for (auto _ : state)
    g_thread_join (g_thread_new ("bench", thread_body, &runs));
  benchmark::DoNotOptimize (runs);
}
BENCHMARK (BM_ThreadNewJoin)->UseRealTime ();

/* source -> pass-through -> sink, NULL -> PLAYING (prerolled) -> NULL */
void
BM_PipelineNullPlayingNull (benchmark::State &state)
{
  // One pass-through and no buffers: the sink prerolls on end of stream, and the cycle carries no
  // data cost.
  KrvElement *pipeline = make_pipeline (1, 0);
  for (auto _ : state) {
    krv_element_set_state (pipeline, KRV_STATE_PLAYING);
    // Setting the state may return before the sink has prerolled, so this waits up to 10 seconds
    // for PLAYING to be reached.
    if (krv_element_get_state (pipeline, NULL, NULL, 10 * KRV_SECOND) !=
        KRV_STATE_CHANGE_SUCCESS) {
      state.SkipWithError ("PLAYING not reached");
      break;
    }
    krv_element_set_state (pipeline, KRV_STATE_NULL);
  }
  // Needed after the break above, which leaves the pipeline in whatever state it had reached.
  krv_element_set_state (pipeline, KRV_STATE_NULL);
  krv_object_unref (pipeline);
}
BENCHMARK (BM_PipelineNullPlayingNull)->UseRealTime ();

/* `range(0)` pass-throughs carrying 100 000 buffers, NULL -> PLAYING until end of
 * stream; "ns/buffer/element" divides that time by buffers and by pass-throughs
 * (by 1 for none, the source-to-sink floor). */
void
BM_PassThroughChain (benchmark::State &state)
{
  const int filters = (int) state.range (0);
  const int buffers = 100000;
  KrvElement *pipeline = make_pipeline (filters, buffers);
  KrvBus *bus = krv_pipeline_get_bus (KRV_PIPELINE (pipeline));
  // Kept apart from the library's own timing because the per-element counter is worked out from it
  // by hand.
  gint64 total_us = 0;
  for (auto _ : state) {
    gint64 start = g_get_monotonic_time ();
    krv_element_set_state (pipeline, KRV_STATE_PLAYING);
    wait_for_eos (state, bus);
    total_us += g_get_monotonic_time () - start;
    // Going down to NULL is kept out of both timings, yet it has to happen, as it lets the next
    // iteration activate the source again and restart its count.
    state.PauseTiming ();
    krv_element_set_state (pipeline, KRV_STATE_NULL);
    state.ResumeTiming ();
  }
  state.SetItemsProcessed (state.iterations () * (int64_t) buffers);
  // Microseconds become nanoseconds before dividing. With 4 pass-throughs and one iteration of 80
  // 000 us: 80 000 * 1000 / (100 000 * 4) = 200 ns.
  state.counters["ns/buffer/element"] =
      total_us * 1000.0 / ((double) buffers * (filters > 0 ? filters : 1) * state.iterations ());
  krv_element_set_state (pipeline, KRV_STATE_NULL);
  krv_object_unref (bus);
  krv_object_unref (pipeline);
}
BENCHMARK (BM_PassThroughChain)
    ->Arg (0)->Arg (1)->Arg (4)->Arg (16)->Arg (64)->Arg (128)->Unit (benchmark::kMillisecond)->UseRealTime ();

/* Pipelines of `range(0)` elements (a source, pass-throughs, a sink): each phase
 * timed apart and divided by the element count, so a linear library shows the
 * same figures at every size; bytes/element is the heap the built pipeline
 * holds (mallinfo2). */
void
BM_PipelineScale (benchmark::State &state)
{
  const int elements = (int) state.range (0);
  double build = 0, up = 0, down = 0, unref = 0, bytes = 0;
  for (auto _ : state) {
    size_t heap0 = mallinfo2 ().uordblks;
    gint64 t0 = g_get_monotonic_time ();
    // The source and sink make up the other two elements, so 10 elements means 8 pass-throughs.
    KrvElement *pipeline = make_pipeline (elements - 2, 0);
    gint64 t1 = g_get_monotonic_time ();
    // The heap is read after t1, which keeps the query out of the build time.
    bytes += (double) (mallinfo2 ().uordblks - heap0);
    krv_element_set_state (pipeline, KRV_STATE_PLAYING);
    if (krv_element_get_state (pipeline, NULL, NULL, 60 * KRV_SECOND) !=
        KRV_STATE_CHANGE_SUCCESS) {
      state.SkipWithError ("PLAYING not reached");
      break;
    }
    gint64 t2 = g_get_monotonic_time ();
    krv_element_set_state (pipeline, KRV_STATE_NULL);
    gint64 t3 = g_get_monotonic_time ();
    krv_object_unref (pipeline);
    gint64 t4 = g_get_monotonic_time ();
    build += (double) (t1 - t0);
    up += (double) (t2 - t1);
    down += (double) (t3 - t2);
    unref += (double) (t4 - t3);
  }
  // The sums cover all iterations, so they are divided by elements times iterations. 100 elements
  // over 5 iterations gives 500.
  const double n = (double) elements * (double) state.iterations ();
  state.counters["build_us/element"] = build / n;
  state.counters["to_playing_us/element"] = up / n;
  state.counters["to_null_us/element"] = down / n;
  state.counters["unref_us/element"] = unref / n;
  state.counters["bytes/element"] = bytes / n;
}
BENCHMARK (BM_PipelineScale)
    ->Arg (10)->Arg (100)->Arg (1000)->Arg (3000)
    ->Unit (benchmark::kMillisecond)->UseRealTime ();

}  // namespace

int
main (int argc, char **argv)
{
  // The library must be initialised before any benchmark creates a pipeline.
  krv_init (&argc, &argv);
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
