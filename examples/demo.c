/* A first Korvid program.
 *
 * It defines three tiny elements, puts them in a pipeline
 *
 *     source  ->  pass-through  ->  sink
 *
 * and plays it to the end of the stream. The source pushes NUM_BUFFERS buffers,
 * one every INTERVAL of stream time; the sink shows each one when the pipeline's
 * clock reaches its time, so the whole run lasts NUM_BUFFERS * INTERVAL. The
 * application watches the pipeline's bus from a GLib main loop.
 */
#include <korvid/korvid.h>
#include <stdio.h>

#define NUM_BUFFERS 10
#define INTERVAL (100 * KRV_MSECOND)

static KrvStaticPadTemplate src_template =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
static KrvStaticPadTemplate sink_template =
    KRV_STATIC_PAD_TEMPLATE ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

static void
add_template (KrvElementClass *klass, KrvStaticPadTemplate *static_template)
{
  KrvPadTemplate *templ = krv_static_pad_template_get (static_template);
  krv_element_class_add_pad_template (klass, templ);
  krv_object_unref (templ);
}

/* ---- the source: a streaming thread that pushes numbered, timestamped buffers ---- */

typedef struct {
  KrvElement element;
  KrvPad *srcpad;
  guint count; /* touched by the streaming thread only */
} DemoSource;
typedef struct {
  KrvElementClass parent_class;
} DemoSourceClass;

G_DEFINE_TYPE (DemoSource, demo_source, KRV_TYPE_ELEMENT)

/* One turn of the streaming thread's loop. */
static void
demo_source_loop (gpointer data)
{
  DemoSource *src = data;
  KrvBuffer *buffer;

  if (src->count == 0)
    krv_pad_push_event (src->srcpad,
                        krv_event_new_new_segment (FALSE, 1.0, KRV_FORMAT_TIME, 0, -1, 0));
  if (src->count == NUM_BUFFERS) {
    krv_pad_push_event (src->srcpad, krv_event_new_eos ());
    krv_pad_pause_task (src->srcpad);
    return;
  }

  buffer = krv_buffer_new_and_alloc (4);
  KRV_BUFFER_OFFSET (buffer) = src->count;
  KRV_BUFFER_TIMESTAMP (buffer) = src->count * INTERVAL;
  KRV_BUFFER_DURATION (buffer) = INTERVAL;
  src->count++;
  /* anything but OK (the sink flushing while we shut down) stops the thread */
  if (krv_pad_push (src->srcpad, buffer) != KRV_FLOW_OK)
    krv_pad_pause_task (src->srcpad);
}

/* Called when the pad goes active (READY to PAUSED) and inactive again. */
static gboolean
demo_source_activate_push (KrvPad *pad, gboolean active)
{
  DemoSource *src = krv_pad_get_element_private (pad);

  if (!active)
    return krv_pad_stop_task (pad);
  src->count = 0;
  return krv_pad_start_task (pad, demo_source_loop, src);
}

static void
demo_source_class_init (DemoSourceClass *klass)
{
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Demo source", "Source",
                                        "Pushes numbered buffers", "Korvid demo");
  add_template (KRV_ELEMENT_CLASS (klass), &src_template);
}

static void
demo_source_init (DemoSource *src)
{
  src->srcpad = krv_pad_new_from_static_template (&src_template, "src");
  krv_pad_set_element_private (src->srcpad, src);
  krv_pad_set_activatepush_function (src->srcpad, demo_source_activate_push);
  krv_element_add_pad (KRV_ELEMENT (src), src->srcpad);
  KRV_OBJECT_FLAG_SET (src, KRV_ELEMENT_IS_SOURCE);
}

/* ---- the pass-through: hands every buffer on; events take the default path ---- */

typedef struct {
  KrvElement element;
  KrvPad *sinkpad, *srcpad;
} DemoPass;
typedef struct {
  KrvElementClass parent_class;
} DemoPassClass;

G_DEFINE_TYPE (DemoPass, demo_pass, KRV_TYPE_ELEMENT)

static KrvFlowReturn
demo_pass_chain (KrvPad *pad, KrvBuffer *buffer)
{
  DemoPass *pass = krv_pad_get_element_private (pad);
  return krv_pad_push (pass->srcpad, buffer);
}

static void
demo_pass_class_init (DemoPassClass *klass)
{
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Demo pass-through",
                                        "Filter", "Passes buffers on", "Korvid demo");
  add_template (KRV_ELEMENT_CLASS (klass), &sink_template);
  add_template (KRV_ELEMENT_CLASS (klass), &src_template);
}

static void
demo_pass_init (DemoPass *pass)
{
  pass->sinkpad = krv_pad_new_from_static_template (&sink_template, "sink");
  krv_pad_set_element_private (pass->sinkpad, pass);
  krv_pad_set_chain_function (pass->sinkpad, demo_pass_chain);
  krv_element_add_pad (KRV_ELEMENT (pass), pass->sinkpad);
  pass->srcpad = krv_pad_new_from_static_template (&src_template, "src");
  krv_element_add_pad (KRV_ELEMENT (pass), pass->srcpad);
}

/* ---- the sink: prerolls on the first buffer, then waits for each buffer's time ---- */

typedef struct {
  KrvElement element;
  KrvPad *sinkpad;
  /* guarded by the object lock */
  GCond cond;            /* signalled on PLAYING and on flushing */
  gboolean need_preroll; /* READY to PAUSED has not completed yet */
  gboolean playing;
  gboolean flushing;
  KrvClockID wait_id; /* the clock wait in progress, if any */
  guint received;
} DemoSink;
typedef struct {
  KrvElementClass parent_class;
} DemoSinkClass;

G_DEFINE_TYPE (DemoSink, demo_sink, KRV_TYPE_ELEMENT)

/* Blocks the streaming thread until PLAYING and the clock reaches running time
 * `time`; FALSE when the sink is shutting down. */
static gboolean
demo_sink_wait (DemoSink *sink, KrvClockTime time)
{
  KrvElement *element = KRV_ELEMENT (sink);
  gboolean preroll, ok;

  KRV_OBJECT_LOCK (sink);
  preroll = sink->need_preroll;
  sink->need_preroll = FALSE;
  KRV_OBJECT_UNLOCK (sink);
  if (preroll) {
    /* the first data completes the asynchronous READY to PAUSED */
    krv_element_continue_state (element, KRV_STATE_CHANGE_SUCCESS);
    krv_element_post_message (element, krv_message_new_async_done (KRV_OBJECT (sink)));
  }

  KRV_OBJECT_LOCK (sink);
  for (;;) {
    KrvClockID id;
    KrvClockReturn waited;

    while (!sink->playing && !sink->flushing)
      g_cond_wait (&sink->cond, KRV_OBJECT_GET_LOCK (sink));
    if (sink->flushing || element->clock == NULL || !KRV_CLOCK_TIME_IS_VALID (time))
      break;
    /* running time `time` is clock time base_time + time */
    id = krv_clock_new_single_shot_id (element->clock, element->base_time + time);
    sink->wait_id = id;
    KRV_OBJECT_UNLOCK (sink);
    waited = krv_clock_id_wait (id, NULL);
    KRV_OBJECT_LOCK (sink);
    sink->wait_id = NULL;
    krv_clock_id_unref (id);
    if (waited != KRV_CLOCK_UNSCHEDULED)
      break;
    /* paused meanwhile: wait for PLAYING (and a new base time) again */
  }
  ok = !sink->flushing;
  KRV_OBJECT_UNLOCK (sink);
  return ok;
}

static KrvFlowReturn
demo_sink_chain (KrvPad *pad, KrvBuffer *buffer)
{
  DemoSink *sink = krv_pad_get_element_private (pad);
  KrvClockTime time = KRV_BUFFER_TIMESTAMP (buffer);
  guint64 number = KRV_BUFFER_OFFSET (buffer);

  krv_buffer_unref (buffer);
  if (!demo_sink_wait (sink, time))
    return KRV_FLOW_WRONG_STATE;
  KRV_OBJECT_LOCK (sink);
  sink->received++;
  KRV_OBJECT_UNLOCK (sink);
  printf ("  buffer %2u at %" KRV_TIME_FORMAT "\n", (guint) number, KRV_TIME_ARGS (time));
  return KRV_FLOW_OK;
}

static gboolean
demo_sink_event (KrvPad *pad, KrvEvent *event)
{
  DemoSink *sink = krv_pad_get_element_private (pad);

  if (KRV_EVENT_TYPE (event) == KRV_EVENT_EOS && demo_sink_wait (sink, KRV_CLOCK_TIME_NONE))
    krv_element_post_message (KRV_ELEMENT (sink), krv_message_new_eos (KRV_OBJECT (sink)));
  krv_event_unref (event);
  return TRUE;
}

static KrvStateChangeReturn
demo_sink_change_state (KrvElement *element, KrvStateChange transition)
{
  DemoSink *sink = (DemoSink *) element;
  KrvStateChangeReturn ret;

  KRV_OBJECT_LOCK (sink);
  switch (transition) {
    case KRV_STATE_CHANGE_READY_TO_PAUSED:
      sink->need_preroll = TRUE;
      sink->flushing = FALSE;
      break;
    case KRV_STATE_CHANGE_PAUSED_TO_PLAYING:
      sink->playing = TRUE;
      break;
    case KRV_STATE_CHANGE_PLAYING_TO_PAUSED:
    case KRV_STATE_CHANGE_PAUSED_TO_READY:
      sink->playing = FALSE;
      /* going down to READY: release the streaming thread before the pads stop */
      sink->flushing = transition == KRV_STATE_CHANGE_PAUSED_TO_READY;
      if (sink->wait_id)
        krv_clock_id_unschedule (sink->wait_id);
      break;
    default:
      break;
  }
  g_cond_broadcast (&sink->cond);
  KRV_OBJECT_UNLOCK (sink);

  /* tell the pipeline to wait for our preroll */
  if (transition == KRV_STATE_CHANGE_READY_TO_PAUSED)
    krv_element_post_message (element, krv_message_new_async_start (KRV_OBJECT (sink), FALSE));

  ret = KRV_ELEMENT_CLASS (demo_sink_parent_class)->change_state (element, transition);
  if (ret == KRV_STATE_CHANGE_SUCCESS && transition == KRV_STATE_CHANGE_READY_TO_PAUSED) {
    /* PAUSED is reached once the first buffer is here (see demo_sink_wait) */
    KRV_OBJECT_LOCK (sink);
    if (sink->need_preroll)
      ret = KRV_STATE_CHANGE_ASYNC;
    KRV_OBJECT_UNLOCK (sink);
  }
  return ret;
}

static void
demo_sink_finalize (GObject *object)
{
  g_cond_clear (&((DemoSink *) object)->cond);
  G_OBJECT_CLASS (demo_sink_parent_class)->finalize (object);
}

static void
demo_sink_class_init (DemoSinkClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = demo_sink_finalize;
  KRV_ELEMENT_CLASS (klass)->change_state = demo_sink_change_state;
  krv_element_class_set_details_simple (KRV_ELEMENT_CLASS (klass), "Demo sink", "Sink",
                                        "Shows buffers in time", "Korvid demo");
  add_template (KRV_ELEMENT_CLASS (klass), &sink_template);
}

static void
demo_sink_init (DemoSink *sink)
{
  g_cond_init (&sink->cond);
  sink->sinkpad = krv_pad_new_from_static_template (&sink_template, "sink");
  krv_pad_set_element_private (sink->sinkpad, sink);
  krv_pad_set_chain_function (sink->sinkpad, demo_sink_chain);
  krv_pad_set_event_function (sink->sinkpad, demo_sink_event);
  krv_element_add_pad (KRV_ELEMENT (sink), sink->sinkpad);
  KRV_OBJECT_FLAG_SET (sink, KRV_ELEMENT_IS_SINK);
}

/* ---- the application ---- */

static gboolean
link_pads (KrvElement *upstream, KrvElement *downstream)
{
  KrvPad *src = krv_element_get_static_pad (upstream, "src");
  KrvPad *sink = krv_element_get_static_pad (downstream, "sink");
  gboolean ok = krv_pad_link (src, sink) == KRV_PAD_LINK_OK;
  krv_object_unref (src);
  krv_object_unref (sink);
  return ok;
}

/* Runs in the main loop for every message the pipeline posts. */
static gboolean
on_message (KrvBus *bus, KrvMessage *message, gpointer data)
{
  GMainLoop *loop = data;
  (void) bus;

  switch (KRV_MESSAGE_TYPE (message)) {
    case KRV_MESSAGE_STATE_CHANGED: {
      KrvState old_state, new_state;
      krv_message_parse_state_changed (message, &old_state, &new_state, NULL);
      printf ("%-8s %s -> %s\n", KRV_MESSAGE_SRC_NAME (message),
              krv_element_state_get_name (old_state),
              krv_element_state_get_name (new_state));
      break;
    }
    case KRV_MESSAGE_EOS:
      printf ("end of stream\n");
      g_main_loop_quit (loop);
      break;
    case KRV_MESSAGE_ERROR: {
      GError *error;
      gchar *debug;
      krv_message_parse_error (message, &error, &debug);
      fprintf (stderr, "error from %s: %s\n", KRV_MESSAGE_SRC_NAME (message), error->message);
      g_error_free (error);
      g_free (debug);
      g_main_loop_quit (loop);
      break;
    }
    default:
      break;
  }
  return TRUE; /* keep watching */
}

int
main (int argc, char *argv[])
{
  KrvElement *pipeline, *source, *pass, *sink;
  KrvBus *bus;
  GMainLoop *loop;
  guint watch, received;

  krv_init (&argc, &argv);

  pipeline = krv_pipeline_new ("pipeline");
  source = g_object_new (demo_source_get_type (), "name", "source", NULL);
  pass = g_object_new (demo_pass_get_type (), "name", "pass", NULL);
  sink = g_object_new (demo_sink_get_type (), "name", "sink", NULL);
  /* the pipeline takes over the new elements' (floating) references */
  krv_bin_add (KRV_BIN (pipeline), source);
  krv_bin_add (KRV_BIN (pipeline), pass);
  krv_bin_add (KRV_BIN (pipeline), sink);
  if (!link_pads (source, pass) || !link_pads (pass, sink)) {
    fprintf (stderr, "could not link the elements\n");
    return 1;
  }

  loop = g_main_loop_new (NULL, FALSE);
  bus = krv_pipeline_get_bus (KRV_PIPELINE (pipeline));
  watch = krv_bus_add_watch (bus, on_message, loop);

  if (krv_element_set_state (pipeline, KRV_STATE_PLAYING) == KRV_STATE_CHANGE_FAILURE) {
    fprintf (stderr, "could not start the pipeline\n");
    return 1;
  }
  g_main_loop_run (loop);

  krv_element_set_state (pipeline, KRV_STATE_NULL);
  received = ((DemoSink *) sink)->received;
  printf ("the sink received %u of %u buffers\n", received, NUM_BUFFERS);

  g_source_remove (watch);
  krv_object_unref (bus);
  krv_object_unref (pipeline);
  g_main_loop_unref (loop);
  krv_deinit ();
  return received == NUM_BUFFERS ? 0 : 1;
}
