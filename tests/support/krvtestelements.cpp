/* Test support: small real elements (see krvtestelements.h). */
#include "krvtestelements.h"

#include <string.h>

// Provides small elements for pipeline tests and two helpers to create them and read their
// counters. A source task pushes numbered buffers, a filter counts and forwards them, and a sink
// counts what arrives and can finish its state change asynchronously; a further element hands out
// sink pads on request. Callbacks on streaming threads and property reads from the test share the
// counters under the object lock, which is released before anything is pushed or posted. Pad
// callbacks that need their element find it through the pad's private pointer, set during instance
// init.
static KrvStaticPadTemplate counting_src_template =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
static KrvStaticPadTemplate sink_template =
    KRV_STATIC_PAD_TEMPLATE ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
static KrvStaticPadTemplate request_sink_template =
    KRV_STATIC_PAD_TEMPLATE ("sink_%d", KRV_PAD_SINK, KRV_PAD_REQUEST, KRV_STATIC_CAPS_ANY);

/* The class keeps its own reference to each template. */
static void
add_static_template (KrvElementClass *klass, KrvStaticPadTemplate *templ)
{
  // The getter hands back a reference of its own, which is dropped below once the class has the
  // template.
  KrvPadTemplate *pad_template = krv_static_pad_template_get (templ);
  krv_element_class_add_pad_template (klass, pad_template);
  krv_object_unref (pad_template);
}

/* ---- bare element ---- */

typedef struct {
  KrvElement element;
} KrvTestBare;

typedef struct {
  KrvElementClass parent_class;
} KrvTestBareClass;

G_DEFINE_TYPE (KrvTestBare, krvtest_bare, KRV_TYPE_ELEMENT)

static void
krvtest_bare_class_init (KrvTestBareClass *)
{
}

static void
krvtest_bare_init (KrvTestBare *)
{
}

/* ---- counting source ---- */

typedef struct {
  KrvElement element;
  // Set once in instance init and not changed afterwards, so it is read without the lock.
  KrvPad *srcpad;
  /* object lock */
  gint num_buffers;
  // Serves both as the count of buffers pushed and as the number of the next one.
  gint pushed;
  gint last_flow;
  // Set on activation and cleared by the first loop run, so each activation sends one segment
  // event.
  gboolean need_segment;
} KrvTestCountingSrc;

typedef struct {
  KrvElementClass parent_class;
} KrvTestCountingSrcClass;

G_DEFINE_TYPE (KrvTestCountingSrc, krvtest_counting_src, KRV_TYPE_ELEMENT)

enum { PROP_SRC_0, PROP_SRC_NUM_BUFFERS, PROP_SRC_PUSHED, PROP_SRC_LAST_FLOW };

// One run of the pad's task, which calls it again until it is paused. It takes a snapshot of the
// state under the lock, then sends at most one buffer. With num-buffers 3 the runs push 0, 1 and
// 2; the fourth finds 3 >= 3, sends EOS and pauses.
static void
counting_src_loop (gpointer data)
{
  KrvTestCountingSrc *src = (KrvTestCountingSrc *) data;

  KRV_OBJECT_LOCK (src);
  gint number = src->pushed;
  gint limit = src->num_buffers;
  gboolean need_segment = src->need_segment;
  src->need_segment = FALSE;
  KRV_OBJECT_UNLOCK (src);

  // The segment must go out ahead of the first buffer, and also ahead of EOS when num-buffers is
  // 0.
  if (need_segment)
    krv_pad_push_event (src->srcpad,
                        krv_event_new_new_segment (FALSE, 1.0, KRV_FORMAT_DEFAULT, 0, -1, 0));

  // A negative limit never ends the stream. The limit is read afresh on each run, so a change of
  // num-buffers takes effect while the task is running.
  if (limit >= 0 && number >= limit) {
    krv_pad_push_event (src->srcpad, krv_event_new_eos ());
    krv_pad_pause_task (src->srcpad);
    // Pausing does not leave the function; without this return one more buffer would follow the
    // EOS.
    return;
  }

  KrvBuffer *buffer = krv_buffer_new_and_alloc (sizeof (guint32));
  guint32 value = (guint32) number;
  // The number is stored in the machine's own byte order, so a test should read it back as a
  // native guint32. The buffer offset carries the same number.
  memcpy (KRV_BUFFER_DATA (buffer), &value, sizeof value);
  KRV_BUFFER_OFFSET (buffer) = (guint64) number;

  KRV_OBJECT_LOCK (src);
  // Counted before the push, so the buffer is already included while downstream handles it, and
  // stays counted if downstream refuses it.
  src->pushed++;
  KRV_OBJECT_UNLOCK (src);

  // The push gives the buffer away, so it must not be touched after this line.
  KrvFlowReturn ret = krv_pad_push (src->srcpad, buffer);

  KRV_OBJECT_LOCK (src);
  src->last_flow = ret;
  KRV_OBJECT_UNLOCK (src);

  // Any result other than OK ends the streaming; last-flow keeps the reason for the test to read.
  if (ret != KRV_FLOW_OK)
    krv_pad_pause_task (src->srcpad);
}

// Starts or stops the task as the pad is switched in push mode. Stopping leaves the counters
// alone, so a test can still read them after shutdown; they are reset on the next activation.
static gboolean
counting_src_activate_push (KrvPad *pad, gboolean active)
{
  KrvTestCountingSrc *src = (KrvTestCountingSrc *) krv_pad_get_element_private (pad);

  if (active) {
    // The reset comes before the task starts, otherwise the first loop run could see the old
    // count. A source that stopped at 3 numbers its buffers from 0 again.
    KRV_OBJECT_LOCK (src);
    src->pushed = 0;
    src->last_flow = KRV_FLOW_OK;
    src->need_segment = TRUE;
    KRV_OBJECT_UNLOCK (src);
    return krv_pad_start_task (pad, counting_src_loop, src);
  }
  return krv_pad_stop_task (pad);
}

// Answers position in buffers: after three pushes the position is 3. Other query types go to the
// pad's default handler.
static gboolean
counting_src_query (KrvPad *pad, KrvQuery *query)
{
  KrvTestCountingSrc *src = (KrvTestCountingSrc *) krv_pad_get_element_private (pad);

  if (KRV_QUERY_TYPE (query) == KRV_QUERY_POSITION) {
    KrvFormat format;
    krv_query_parse_position (query, &format, NULL);
    // The position is known only as a buffer count, so a request in time or bytes is refused, not
    // converted.
    if (format != KRV_FORMAT_DEFAULT)
      return FALSE;
    KRV_OBJECT_LOCK (src);
    gint64 pushed = src->pushed;
    KRV_OBJECT_UNLOCK (src);
    krv_query_set_position (query, KRV_FORMAT_DEFAULT, pushed);
    return TRUE;
  }
  return krv_pad_query_default (pad, query);
}

static void
counting_src_set_property (GObject *object, guint prop_id, const GValue *value,
                           GParamSpec *pspec)
{
  KrvTestCountingSrc *src = (KrvTestCountingSrc *) object;
  switch (prop_id) {
    case PROP_SRC_NUM_BUFFERS:
      KRV_OBJECT_LOCK (src);
      src->num_buffers = g_value_get_int (value);
      KRV_OBJECT_UNLOCK (src);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
counting_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvTestCountingSrc *src = (KrvTestCountingSrc *) object;
  // One lock covers the whole switch, as the cases only copy a field into the value.
  KRV_OBJECT_LOCK (src);
  switch (prop_id) {
    case PROP_SRC_NUM_BUFFERS:
      g_value_set_int (value, src->num_buffers);
      break;
    case PROP_SRC_PUSHED:
      g_value_set_int (value, src->pushed);
      break;
    case PROP_SRC_LAST_FLOW:
      g_value_set_int (value, src->last_flow);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
  KRV_OBJECT_UNLOCK (src);
}

static void
krvtest_counting_src_class_init (KrvTestCountingSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  gobject_class->set_property = counting_src_set_property;
  gobject_class->get_property = counting_src_get_property;

  g_object_class_install_property (
      gobject_class, PROP_SRC_NUM_BUFFERS,
      g_param_spec_int ("num-buffers", "Num buffers", "Buffers to push before EOS, -1 forever",
                        -1, G_MAXINT, -1, G_PARAM_READWRITE));
  g_object_class_install_property (
      gobject_class, PROP_SRC_PUSHED,
      g_param_spec_int ("pushed", "Pushed", "Buffers pushed so far", 0, G_MAXINT, 0,
                        G_PARAM_READABLE));
  g_object_class_install_property (
      gobject_class, PROP_SRC_LAST_FLOW,
      g_param_spec_int ("last-flow", "Last flow", "Result of the last push", G_MININT,
                        G_MAXINT, 0, G_PARAM_READABLE));

  krv_element_class_set_details_simple (element_class, "Counting source", "Source/Test",
                                        "Pushes numbered buffers", "Korvid tests");
  add_static_template (element_class, &counting_src_template);
}

static void
krvtest_counting_src_init (KrvTestCountingSrc *src)
{
  // Without this the zero-filled field would mean a limit of 0, and the source would send EOS at
  // once; -1 matches the default in the property spec.
  src->num_buffers = -1;
  src->srcpad = krv_pad_new_from_static_template (&counting_src_template, "src");
  // The activation and query callbacks get only the pad and fetch the element from here, so this
  // is set before the pad joins the element.
  krv_pad_set_element_private (src->srcpad, src);
  krv_pad_set_activatepush_function (src->srcpad, counting_src_activate_push);
  krv_pad_set_query_function (src->srcpad, counting_src_query);
  krv_element_add_pad (KRV_ELEMENT_CAST (src), src->srcpad);
  KRV_OBJECT_FLAG_SET (src, KRV_ELEMENT_IS_SOURCE);
}

/* ---- sink ---- */

typedef struct {
  KrvElement element;
  KrvPad *sinkpad;
  /* object lock */
  gboolean async;
  // Runs on over the sink's whole life: no state change resets it, nor the event count.
  gint buffers;
  gint events;
  gboolean eos;
  // Compared with each transition as a plain integer; the zero-filled start value means that none
  // fails.
  gint fail_transition;
  // True while an asynchronous change to PAUSED waits for data. Whoever clears it under the lock
  // on seeing data must also commit the change.
  gboolean need_preroll;
} KrvTestSink;

typedef struct {
  KrvElementClass parent_class;
} KrvTestSinkClass;

// Also defines krvtest_sink_parent_class, through which sink_change_state chains up.
G_DEFINE_TYPE (KrvTestSink, krvtest_sink, KRV_TYPE_ELEMENT)

enum {
  // GObject property ids start at 1, so the zero entry only takes up the invalid id.
  PROP_SINK_0,
  PROP_SINK_ASYNC,
  PROP_SINK_BUFFERS,
  PROP_SINK_EVENTS,
  PROP_SINK_EOS,
  PROP_SINK_FAIL_TRANSITION
};

/* The first data after READY->PAUSED completes the asynchronous change. */
static void
sink_commit_preroll (KrvTestSink *sink)
{
  // The state is committed before the message goes out, so whoever reacts to async-done finds the
  // change already carried on.
  krv_element_continue_state (KRV_ELEMENT_CAST (sink), KRV_STATE_CHANGE_SUCCESS);
  krv_element_post_message (KRV_ELEMENT_CAST (sink),
                            krv_message_new_async_done (KRV_OBJECT_CAST (sink)));
}

static KrvFlowReturn
sink_chain (KrvPad *pad, KrvBuffer *buffer)
{
  KrvTestSink *sink = (KrvTestSink *) krv_pad_get_element_private (pad);

  KRV_OBJECT_LOCK (sink);
  sink->buffers++;
  // Reading and clearing the flag in one locked step lets just one buffer or EOS do the commit,
  // even against a state change running in another thread.
  gboolean commit = sink->need_preroll;
  sink->need_preroll = FALSE;
  KRV_OBJECT_UNLOCK (sink);

  // The chain function owns the buffer, and counting is all that is done with it.
  krv_buffer_unref (buffer);
  if (commit)
    sink_commit_preroll (sink);
  return KRV_FLOW_OK;
}

static gboolean
sink_event (KrvPad *pad, KrvEvent *event)
{
  KrvTestSink *sink = (KrvTestSink *) krv_pad_get_element_private (pad);
  // The type is read now because the event is released before the last use of this answer.
  gboolean is_eos = KRV_EVENT_TYPE (event) == KRV_EVENT_EOS;

  KRV_OBJECT_LOCK (sink);
  sink->events++;
  gboolean commit = FALSE;
  // EOS completes the preroll as well, since a stream without buffers would otherwise leave the
  // sink waiting for ever. Other events, such as a new segment, are only counted.
  if (is_eos) {
    sink->eos = TRUE;
    commit = sink->need_preroll;
    sink->need_preroll = FALSE;
  }
  KRV_OBJECT_UNLOCK (sink);

  krv_event_unref (event);
  if (commit)
    sink_commit_preroll (sink);
  // Posted after any commit, so async-done precedes the EOS message when an empty stream ends
  // during preroll.
  if (is_eos)
    krv_element_post_message (KRV_ELEMENT_CAST (sink),
                              krv_message_new_eos (KRV_OBJECT_CAST (sink)));
  return TRUE;
}

// Wraps the parent's state change with two test features: a chosen transition that fails, and an
// asynchronous READY to PAUSED. For the latter it arms need_preroll, announces the start, lets the
// parent do the change, and returns ASYNC only if no data has arrived in the meantime.
static KrvStateChangeReturn
sink_change_state (KrvElement *element, KrvStateChange transition)
{
  KrvTestSink *sink = (KrvTestSink *) element;

  KRV_OBJECT_LOCK (sink);
  gboolean fail = sink->fail_transition == (gint) transition;
  gboolean async = sink->async;
  KRV_OBJECT_UNLOCK (sink);
  // Fails before the parent is called or any message is posted, so the refused transition leaves
  // no trace in this sink.
  if (fail)
    return KRV_STATE_CHANGE_FAILURE;

  gboolean go_async = async && transition == KRV_STATE_CHANGE_READY_TO_PAUSED;
  if (go_async) {
    /* armed before the pads go active, so no early buffer is missed */
    KRV_OBJECT_LOCK (sink);
    sink->need_preroll = TRUE;
    KRV_OBJECT_UNLOCK (sink);
    // Posted before the parent's change for the same reason: data arriving during that change may
    // post async-done, which must not overtake the start.
    krv_element_post_message (element,
                              krv_message_new_async_start (KRV_OBJECT_CAST (sink), FALSE));
  }

  KrvStateChangeReturn ret =
      KRV_ELEMENT_CLASS (krvtest_sink_parent_class)->change_state (element, transition);
  if (ret == KRV_STATE_CHANGE_FAILURE)
    return ret;

  // Leaving PAUSED drops a preroll that never completed, so data seen later does not commit a
  // change that is over. The EOS mark goes too, ready for the next run.
  if (transition == KRV_STATE_CHANGE_PAUSED_TO_READY) {
    KRV_OBJECT_LOCK (sink);
    sink->need_preroll = FALSE;
    sink->eos = FALSE;
    KRV_OBJECT_UNLOCK (sink);
  }

  if (go_async) {
    KRV_OBJECT_LOCK (sink);
    // False here means sink_chain or sink_event has already committed the change. Returning ASYNC
    // then would promise a completion that has already happened, so the parent's result is
    // returned.
    gboolean still_waiting = sink->need_preroll;
    KRV_OBJECT_UNLOCK (sink);
    if (still_waiting)
      return KRV_STATE_CHANGE_ASYNC;
  }
  return ret;
}

static void
sink_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvTestSink *sink = (KrvTestSink *) object;
  // The lock makes a change of async or fail-transition visible to the next sink_change_state,
  // which copies both fields in one locked step.
  KRV_OBJECT_LOCK (sink);
  switch (prop_id) {
    case PROP_SINK_ASYNC:
      sink->async = g_value_get_boolean (value);
      break;
    case PROP_SINK_FAIL_TRANSITION:
      sink->fail_transition = g_value_get_int (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
  KRV_OBJECT_UNLOCK (sink);
}

static void
sink_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvTestSink *sink = (KrvTestSink *) object;
  KRV_OBJECT_LOCK (sink);
  switch (prop_id) {
    case PROP_SINK_ASYNC:
      g_value_set_boolean (value, sink->async);
      break;
    case PROP_SINK_BUFFERS:
      g_value_set_int (value, sink->buffers);
      break;
    case PROP_SINK_EVENTS:
      g_value_set_int (value, sink->events);
      break;
    case PROP_SINK_EOS:
      g_value_set_boolean (value, sink->eos);
      break;
    case PROP_SINK_FAIL_TRANSITION:
      g_value_set_int (value, sink->fail_transition);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
  KRV_OBJECT_UNLOCK (sink);
}

static void
krvtest_sink_class_init (KrvTestSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  gobject_class->set_property = sink_set_property;
  gobject_class->get_property = sink_get_property;
  // Replaces the inherited handler, so sink_change_state must call the parent's version itself.
  element_class->change_state = sink_change_state;

  g_object_class_install_property (
      gobject_class, PROP_SINK_ASYNC,
      g_param_spec_boolean ("async", "Async", "Preroll asynchronously on the first buffer",
                            FALSE, G_PARAM_READWRITE));
  g_object_class_install_property (
      gobject_class, PROP_SINK_BUFFERS,
      g_param_spec_int ("buffers", "Buffers", "Buffers received", 0, G_MAXINT, 0,
                        G_PARAM_READABLE));
  g_object_class_install_property (
      gobject_class, PROP_SINK_EVENTS,
      g_param_spec_int ("events", "Events", "Events received", 0, G_MAXINT, 0,
                        G_PARAM_READABLE));
  g_object_class_install_property (
      gobject_class, PROP_SINK_EOS,
      g_param_spec_boolean ("eos", "EOS", "End of stream received", FALSE, G_PARAM_READABLE));
  g_object_class_install_property (
      gobject_class, PROP_SINK_FAIL_TRANSITION,
      g_param_spec_int ("fail-transition", "Fail transition",
                        "A transition that fails (KrvStateChange), 0 for none", 0, G_MAXINT, 0,
                        G_PARAM_READWRITE));

  krv_element_class_set_details_simple (element_class, "Counting sink", "Sink/Test",
                                        "Counts what it receives", "Korvid tests");
  add_static_template (element_class, &sink_template);
}

static void
krvtest_sink_init (KrvTestSink *sink)
{
  // The remaining fields rely on GObject zero-filling the instance: synchronous, nothing counted,
  // no failing transition.
  sink->sinkpad = krv_pad_new_from_static_template (&sink_template, "sink");
  krv_pad_set_element_private (sink->sinkpad, sink);
  krv_pad_set_chain_function (sink->sinkpad, sink_chain);
  krv_pad_set_event_function (sink->sinkpad, sink_event);
  krv_element_add_pad (KRV_ELEMENT_CAST (sink), sink->sinkpad);
  KRV_OBJECT_FLAG_SET (sink, KRV_ELEMENT_IS_SINK);
}

/* ---- pass-through ---- */

typedef struct {
  KrvElement element;
  KrvPad *sinkpad;
  KrvPad *srcpad;
  // Counts buffers that arrived, including those that downstream then refused.
  gint buffers; /* object lock */
} KrvTestPassThrough;

typedef struct {
  KrvElementClass parent_class;
} KrvTestPassThroughClass;

G_DEFINE_TYPE (KrvTestPassThrough, krvtest_pass_through, KRV_TYPE_ELEMENT)

enum { PROP_PASS_0, PROP_PASS_BUFFERS };

static KrvStaticPadTemplate pass_src_template =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
static KrvStaticPadTemplate pass_sink_template =
    KRV_STATIC_PAD_TEMPLATE ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

// Hands the same buffer on without a copy. Its ownership passes to the push, and the downstream
// result goes back up unchanged, so a counting source in front sees the sink's answer in
// last-flow.
static KrvFlowReturn
pass_chain (KrvPad *pad, KrvBuffer *buffer)
{
  KrvTestPassThrough *self = (KrvTestPassThrough *) krv_pad_get_element_private (pad);

  KRV_OBJECT_LOCK (self);
  self->buffers++;
  KRV_OBJECT_UNLOCK (self);
  return krv_pad_push (self->srcpad, buffer);
}

static void
pass_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvTestPassThrough *self = (KrvTestPassThrough *) object;
  if (prop_id == PROP_PASS_BUFFERS) {
    KRV_OBJECT_LOCK (self);
    g_value_set_int (value, self->buffers);
    KRV_OBJECT_UNLOCK (self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
krvtest_pass_through_class_init (KrvTestPassThroughClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  gobject_class->get_property = pass_get_property;
  g_object_class_install_property (
      gobject_class, PROP_PASS_BUFFERS,
      g_param_spec_int ("buffers", "Buffers", "Buffers passed", 0, G_MAXINT, 0,
                        G_PARAM_READABLE));

  krv_element_class_set_details_simple (element_class, "Pass-through", "Filter/Test",
                                        "Passes buffers and events on", "Korvid tests");
  add_static_template (element_class, &pass_sink_template);
  add_static_template (element_class, &pass_src_template);
}

static void
krvtest_pass_through_init (KrvTestPassThrough *self)
{
  self->sinkpad = krv_pad_new_from_static_template (&pass_sink_template, "sink");
  krv_pad_set_element_private (self->sinkpad, self);
  krv_pad_set_chain_function (self->sinkpad, pass_chain);
  // Both pads proxy their caps, so each side is offered what the other side's neighbour can take.
  // No event function is set; events are left to the pad's default handling.
  krv_pad_set_getcaps_function (self->sinkpad, krv_pad_proxy_getcaps);
  krv_element_add_pad (KRV_ELEMENT_CAST (self), self->sinkpad);

  self->srcpad = krv_pad_new_from_static_template (&pass_src_template, "src");
  krv_pad_set_element_private (self->srcpad, self);
  krv_pad_set_getcaps_function (self->srcpad, krv_pad_proxy_getcaps);
  krv_element_add_pad (KRV_ELEMENT_CAST (self), self->srcpad);
}

/* ---- requester ---- */

typedef struct {
  KrvElement element;
  KrvPad *srcpad;
  // Goes up when a requested pad is added and down when one is removed; the fixed source pad is
  // not counted.
  gint requested; /* object lock */
} KrvTestRequester;

typedef struct {
  KrvElementClass parent_class;
} KrvTestRequesterClass;

G_DEFINE_TYPE (KrvTestRequester, krvtest_requester, KRV_TYPE_ELEMENT)

enum { PROP_REQ_0, PROP_REQ_REQUESTED };

static KrvStaticPadTemplate req_src_template =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

static KrvFlowReturn
requester_chain (KrvPad *, KrvBuffer *buffer)
{
  krv_buffer_unref (buffer);
  return KRV_FLOW_OK;
}

// Creates a sink pad under the given name or, with a NULL name, under the lowest free number. With
// sink_0 and sink_2 present it tries sink_0, finds it taken, and settles on sink_1. Returns NULL
// if the element refuses the pad.
static KrvPad *
requester_request_new_pad (KrvElement *element, KrvPadTemplate *templ, const gchar *name)
{
  KrvTestRequester *self = (KrvTestRequester *) element;

  gchar *padname = g_strdup (name);
  for (gint n = 0; padname == NULL; n++) {
    gchar *candidate = g_strdup_printf ("sink_%d", n);
    KrvPad *existing = krv_element_get_static_pad (element, candidate);
    if (existing) {
      // The lookup returns a reference, and only the pad's existence matters here.
      krv_object_unref (existing);
      g_free (candidate);
    } else {
      // Ownership of the string moves to padname, which also ends the loop; it is freed once the
      // pad has been created.
      padname = candidate;
    }
  }

  KrvPad *pad = krv_pad_new_from_template (templ, padname);
  g_free (padname);
  krv_pad_set_chain_function (pad, requester_chain);
  if (!krv_element_add_pad (element, pad)) {
    // A new pad starts with a floating reference. Sinking makes that reference ours, so that the
    // unref can drop it and free the rejected pad.
    krv_object_ref_sink (pad);
    krv_object_unref (pad);
    return NULL;
  }

  KRV_OBJECT_LOCK (self);
  self->requested++;
  KRV_OBJECT_UNLOCK (self);
  return pad;
}

static void
requester_release_pad (KrvElement *element, KrvPad *pad)
{
  KrvTestRequester *self = (KrvTestRequester *) element;
  // The count drops only if the pad was really removed, so releasing a pad this element does not
  // hold changes nothing.
  if (krv_element_remove_pad (element, pad)) {
    KRV_OBJECT_LOCK (self);
    self->requested--;
    KRV_OBJECT_UNLOCK (self);
  }
}

static void
requester_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvTestRequester *self = (KrvTestRequester *) object;
  if (prop_id == PROP_REQ_REQUESTED) {
    KRV_OBJECT_LOCK (self);
    g_value_set_int (value, self->requested);
    KRV_OBJECT_UNLOCK (self);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
krvtest_requester_class_init (KrvTestRequesterClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  gobject_class->get_property = requester_get_property;
  element_class->request_new_pad = requester_request_new_pad;
  element_class->release_pad = requester_release_pad;

  g_object_class_install_property (
      gobject_class, PROP_REQ_REQUESTED,
      g_param_spec_int ("requested", "Requested", "Request pads not yet released", 0,
                        G_MAXINT, 0, G_PARAM_READABLE));

  krv_element_class_set_details_simple (element_class, "Requester", "Mixer/Test",
                                        "Gives sink pads on request", "Korvid tests");
  // The request template is what lets callers ask for "sink_%d" pads; the instance itself starts
  // with the source pad alone.
  add_static_template (element_class, &request_sink_template);
  add_static_template (element_class, &req_src_template);
}

static void
krvtest_requester_init (KrvTestRequester *self)
{
  self->srcpad = krv_pad_new_from_static_template (&req_src_template, "src");
  krv_element_add_pad (KRV_ELEMENT_CAST (self), self->srcpad);
}

/* ---- helpers ---- */

KrvElement *
krvtest_element_new (GType type, const gchar *name)
{
  KrvElement *element = KRV_ELEMENT (g_object_new (type, NULL));
  // With a NULL name the element keeps the name it got at construction.
  if (name)
    krv_object_set_name (KRV_OBJECT_CAST (element), name);
  return element;
}

gint
krvtest_element_get_int (KrvElement *element, const gchar *property)
{
  // g_object_get writes through the pointer at the property's own width, so the property must be
  // int or boolean; a 64-bit one would overrun this variable. For an unknown property GLib only
  // warns, and the result stays 0.
  gint value = 0;
  g_object_get (element, property, &value, NULL);
  return value;
}
