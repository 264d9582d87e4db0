/* The sink base of the core elements.
 *
 * A sink prerolls: READY->PAUSED returns ASYNC (posting async-start) and the first
 * buffer or end of stream commits PAUSED (continue-state, async-done); the streaming
 * thread then waits until PLAYING, flushing or shutdown. While PLAYING with "sync" set
 * each timestamped buffer waits on the element clock until its running time. End of
 * stream is posted once the sink is PLAYING. */
#include "krvbasesink.h"

// Runs a sink as two sides that meet in flags under the object lock and in one condition,
// preroll_cond. The pad's chain function takes each buffer through the preroll wait, the clock
// wait and then the subclass's render; end of stream goes through the same preroll wait but skips
// the clock. State changes and flush-start can come from other threads: they alter the flags,
// unschedule the clock entry and broadcast the condition, and the streaming thread reads the flags
// again when it wakes. Subclass hooks and message posts run with the object lock released.
KRV_DEBUG_CATEGORY_STATIC (krv_base_sink_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_base_sink_debug

using krvelements::ObjectLock;

namespace {

enum { PROP_0, PROP_SYNC, PROP_ASYNC };

}  // namespace

// Both defaults feed the property specs and the instance init: GObject does not write the default
// of a plain property into a new instance, so the two places have to agree.
static constexpr gboolean kDefaultSync = FALSE;
static constexpr gboolean kDefaultAsync = TRUE;

KrvStaticPadTemplate krv_base_sink_template =
    KRV_STATIC_PAD_TEMPLATE ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

// Abstract, so only subclasses are instantiated. Each hook is tested for NULL before its call, and
// a subclass fills in just those it needs.
G_DEFINE_ABSTRACT_TYPE (KrvBaseSink, krv_base_sink, KRV_TYPE_ELEMENT)

/* ---- preroll and synchronisation ---- */

/* Commits the pending PAUSED when this is the first data since it was asked for,
 * then, while not PLAYING, waits. Called with the stream lock; returns OK to go on. */
static KrvFlowReturn
krv_base_sink_wait_preroll (KrvBaseSink *sink, KrvBuffer *buffer)
{
  // The waits below give this lock up while they sleep, which is how a state change or flush-start
  // gets in to alter the flags.
  ObjectLock lock (sink);
  if (sink->flushing)
    return KRV_FLOW_WRONG_STATE;
  /* async-done must not overtake the async-start it answers */
  while (sink->start_pending && !sink->flushing)
    g_cond_wait (&sink->preroll_cond, KRV_OBJECT_GET_LOCK (sink));
  // Cleared under the lock before anything is posted, so one buffer or end of stream commits; the
  // next goes straight to the wait below unless a state change or a flush has armed the flag
  // again.
  if (sink->need_preroll && !sink->flushing) {
    sink->need_preroll = FALSE;
    // Copied before the lock is released, since a later transition may set the field again. It is
    // FALSE when "async" was off at READY->PAUSED: no async-start went out then, so the state is
    // continued without an async-done.
    gboolean post_done = sink->async_posted;
    sink->async_posted = FALSE;
    lock.unlock ();

    KrvBaseSinkClass *klass = KRV_BASE_SINK_GET_CLASS (sink);
    // End of stream comes with a NULL buffer and commits PAUSED without this hook. A hook result
    // other than OK is returned before the commit.
    if (buffer && klass->preroll) {
      KrvFlowReturn ret = klass->preroll (sink, buffer);
      if (ret != KRV_FLOW_OK)
        return ret;
    }
    KRV_DEBUG_OBJECT (sink, "committing preroll");
    krv_element_continue_state (KRV_ELEMENT_CAST (sink), KRV_STATE_CHANGE_SUCCESS);
    if (post_done)
      krv_element_post_message (KRV_ELEMENT_CAST (sink),
                                krv_message_new_async_done (KRV_OBJECT_CAST (sink)));
    // The flags may have changed while the lock was released, so the loop and the final return
    // read them anew.
    lock.lock ();
  }
  while (!sink->playing && !sink->flushing) {
    KRV_LOG_OBJECT (sink, "waiting in preroll");
    // Tells PLAYING->PAUSED that data is already in hand. If the sink goes to PLAYING and back
    // before this thread gets to run, the flag is still set and the transition keeps the preroll
    // it has.
    sink->have_preroll = TRUE;
    g_cond_wait (&sink->preroll_cond, KRV_OBJECT_GET_LOCK (sink));
    sink->have_preroll = FALSE;
  }
  // Flushing wins over PLAYING: either ends the loop, but a buffer caught by a flush must not be
  // rendered.
  return sink->flushing ? KRV_FLOW_WRONG_STATE : KRV_FLOW_OK;
}

/* Waits on the clock until the running time of `buffer`. TRUE to render it; FALSE
 * with `*ret` set otherwise (OK for a buffer outside the segment). `*again` asks the
 * caller to preroll once more because the sink went back to PAUSED. */
static gboolean
krv_base_sink_sync (KrvBaseSink *sink, KrvBuffer *buffer, KrvFlowReturn *ret, gboolean *again)
{
  *again = FALSE;
  *ret = KRV_FLOW_OK;
  // Without a timestamp or a time segment there is nothing to wait for, so the buffer is rendered
  // at once and not checked against the segment.
  KrvClockTime timestamp = KRV_BUFFER_TIMESTAMP (buffer);
  if (!KRV_CLOCK_TIME_IS_VALID (timestamp) || sink->segment.format != KRV_FORMAT_TIME)
    return TRUE;

  gint64 running = krv_segment_to_running_time (&sink->segment, KRV_FORMAT_TIME, (gint64) timestamp);
  if (running == -1) {
    // With a segment start of 10, a buffer at 8 lasting 4 ends at 12, so it is kept and waits for
    // the running time of 10. One at 8 lasting 2 ends at 10, which is not past the start, and is
    // dropped; so is one without a duration, as nothing shows that it reaches in.
    KrvClockTime duration = KRV_BUFFER_DURATION (buffer);
    /* a buffer that starts before the segment but reaches into it is still shown */
    if (KRV_CLOCK_TIME_IS_VALID (duration) &&
        (gint64) (timestamp + duration) > sink->segment.start &&
        (gint64) timestamp < sink->segment.start)
      running = krv_segment_to_running_time (&sink->segment, KRV_FORMAT_TIME, sink->segment.start);
    if (running == -1) {
      KRV_DEBUG_OBJECT (sink, "buffer outside the segment, dropped");
      return FALSE;
    }
  }

  ObjectLock lock (sink);
  if (!sink->sync || !KRV_ELEMENT_CLOCK (sink))
    return TRUE;
  // The clock is asked for an absolute time: with a base time of 1000 and a running time of 40 the
  // entry is due at 1040. It is published in clock_id in the same hold of the lock, so that other
  // threads can unschedule it.
  KrvClockID id = krv_clock_new_single_shot_id (KRV_ELEMENT_CLOCK (sink),
                                                KRV_ELEMENT_CAST (sink)->base_time + (KrvClockTime) running);
  sink->clock_id = id;
  lock.unlock ();

  KRV_LOG_OBJECT (sink, "waiting for running time %" G_GINT64_FORMAT, running);
  // Waits without the object lock, which the threads that unschedule the entry need. The reference
  // is dropped only after clock_id has been cleared under the lock, so they can't reach an entry
  // that is gone.
  KrvClockReturn cret = krv_clock_id_wait (id, NULL);

  lock.lock ();
  sink->clock_id = NULL;
  gboolean flushing = sink->flushing;
  gboolean playing = sink->playing;
  lock.unlock ();
  krv_clock_id_unref (id);

  if (flushing) {
    *ret = KRV_FLOW_WRONG_STATE;
    return FALSE;
  }
  // An unscheduled wait that finds playing TRUE, as after a quick change to PAUSED and back, falls
  // through and renders at once. So does a wait that ended late: lateness alone drops nothing.
  if (cret == KRV_CLOCK_UNSCHEDULED && !playing) {
    *again = TRUE;
    return FALSE;
  }
  return TRUE;
}

// Consumes the buffer: each way out passes one unref, so a hook that wants to keep the buffer
// needs a reference of its own.
static KrvFlowReturn
krv_base_sink_chain (KrvPad *pad, KrvBuffer *buffer)
{
  KrvBaseSink *sink = KRV_BASE_SINK (krv_pad_get_element_private (pad));

  KRV_OBJECT_LOCK (sink);
  KrvFlowReturn ret = KRV_FLOW_OK;
  // After end of stream, buffers are refused with UNEXPECTED until a flush-stop or a new
  // READY->PAUSED clears eos.
  if (sink->flushing)
    ret = KRV_FLOW_WRONG_STATE;
  else if (sink->eos)
    ret = KRV_FLOW_UNEXPECTED;
  KRV_OBJECT_UNLOCK (sink);
  if (ret != KRV_FLOW_OK) {
    krv_buffer_unref (buffer);
    return ret;
  }

  gboolean render = FALSE;
  gboolean again;
  // When PLAYING->PAUSED interrupts the clock wait, the same buffer goes round again: it serves as
  // the new preroll if the transition asked for one, sleeps until PLAYING, and then waits on the
  // clock with the base time read afresh.
  do {
    ret = krv_base_sink_wait_preroll (sink, buffer);
    if (ret != KRV_FLOW_OK)
      break;
    render = krv_base_sink_sync (sink, buffer, &ret, &again);
  } while (again);

  // A buffer outside the segment skips this with ret still OK, so upstream goes on sending. The
  // counters rise before the hook runs and so include buffers whose render fails.
  if (render) {
    KRV_OBJECT_LOCK (sink);
    sink->buffers++;
    sink->bytes += KRV_BUFFER_SIZE (buffer);
    KRV_OBJECT_UNLOCK (sink);
    KrvBaseSinkClass *klass = KRV_BASE_SINK_GET_CLASS (sink);
    if (klass->render)
      ret = klass->render (sink, buffer);
  }
  krv_buffer_unref (buffer);
  return ret;
}

/* ---- events ---- */

static gboolean
krv_base_sink_event (KrvPad *pad, KrvEvent *event)
{
  KrvBaseSink *sink = KRV_BASE_SINK (krv_pad_get_element_private (pad));
  KrvBaseSinkClass *klass = KRV_BASE_SINK_GET_CLASS (sink);

  gboolean result = TRUE;
  // A FALSE from the hook reaches the caller but does not keep the base from handling the event.
  // The one result set below is FALSE, for an end of stream whose preroll wait fails.
  if (klass->event)
    result = klass->event (sink, event);

  switch (KRV_EVENT_TYPE (event)) {
    case KRV_EVENT_FLUSH_START: {
      ObjectLock lock (sink);
      // Ends both places where the streaming thread can sleep in this sink: the clock wait by
      // unscheduling, the preroll wait by the broadcast. The flag is set in the same hold of the
      // lock, so the woken thread sees the flush.
      sink->flushing = TRUE;
      if (sink->clock_id)
        krv_clock_id_unschedule (sink->clock_id);
      g_cond_broadcast (&sink->preroll_cond);
      break;
    }
    case KRV_EVENT_FLUSH_STOP: {
      /* stream lock held: the streaming thread has left */
      krv_segment_init (&sink->segment, KRV_FORMAT_UNDEFINED);
      KRV_OBJECT_LOCK (sink);
      sink->flushing = FALSE;
      sink->eos = FALSE;
      /* a flushed PAUSED sink has to preroll again */
      gboolean lost = !sink->playing && sink->async && sink->started && !sink->need_preroll;
      // A sink whose need_preroll is still set has its earlier preroll outstanding and is not
      // asked twice; one that is not started has no PAUSED to lose.
      if (lost) {
        sink->need_preroll = TRUE;
        sink->async_posted = TRUE;
      }
      KRV_OBJECT_UNLOCK (sink);
      if (lost)
        krv_element_lost_state (KRV_ELEMENT_CAST (sink));
      break;
    }
    case KRV_EVENT_NEWSEGMENT: {
      gboolean update;
      gdouble rate, applied_rate;
      KrvFormat format;
      gint64 start, stop, time;
      krv_event_parse_new_segment_full (event, &update, &rate, &applied_rate, &format, &start,
                                        &stop, &time);
      // Values kept in one format mean nothing in another, so the segment starts over.
      // READY->PAUSED and flush-stop leave the format undefined, and the next time or byte segment
      // therefore takes this path.
      if (sink->segment.format != format)
        krv_segment_init (&sink->segment, format);
      krv_segment_set_newsegment_full (&sink->segment, update, rate, applied_rate, format, start,
                                       stop, time);
      break;
    }
    case KRV_EVENT_EOS: {
      // Holds the event until PLAYING. In PAUSED, end of stream can thus commit the preroll now
      // and post its message much later; if a flush or shutdown comes first, eos stays unset and
      // no message goes out.
      KrvFlowReturn ret = krv_base_sink_wait_preroll (sink, NULL);
      if (ret != KRV_FLOW_OK) {
        result = FALSE;
        break;
      }
      KRV_OBJECT_LOCK (sink);
      sink->eos = TRUE;
      KRV_OBJECT_UNLOCK (sink);
      KRV_DEBUG_OBJECT (sink, "posting end of stream");
      KrvMessage *message = krv_message_new_eos (KRV_OBJECT_CAST (sink));
      // The message takes over the event's seqnum, so the two can be matched.
      krv_message_set_seqnum (message, krv_event_get_seqnum (event));
      krv_element_post_message (KRV_ELEMENT_CAST (sink), message);
      break;
    }
    default:
      break;
  }
  krv_event_unref (event);
  return result;
}

static gboolean
krv_base_sink_query (KrvPad *pad, KrvQuery *query)
{
  KrvBaseSink *sink = KRV_BASE_SINK (krv_pad_get_element_private (pad));
  KrvBaseSinkClass *klass = KRV_BASE_SINK_GET_CLASS (sink);
  if (klass->query && klass->query (sink, query))
    return TRUE;
  return krv_pad_query_default (pad, query);
}

/* ---- state ---- */

/* The part of a transition that comes before the parent's: FAILURE when the sink
 * cannot start, ASYNC when PAUSED has to be prerolled again. */
static KrvStateChangeReturn
krv_base_sink_before_transition (KrvBaseSink *sink, KrvStateChange transition)
{
  KrvBaseSinkClass *klass = KRV_BASE_SINK_GET_CLASS (sink);
  KrvStateChangeReturn result = KRV_STATE_CHANGE_SUCCESS;

  switch (transition) {
    case KRV_STATE_CHANGE_READY_TO_PAUSED: {
      // Runs before any flag changes: on failure the base has nothing to undo, and the parent's
      // handler is not called.
      if (klass->start && !klass->start (sink))
        return KRV_STATE_CHANGE_FAILURE;
      krv_segment_init (&sink->segment, KRV_FORMAT_UNDEFINED);
      KRV_OBJECT_LOCK (sink);
      sink->started = TRUE;
      // Opens the sink for data. The flag has been TRUE since init or the last PAUSED->READY,
      // making the chain function refuse buffers.
      sink->flushing = FALSE;
      sink->playing = FALSE;
      sink->eos = FALSE;
      sink->buffers = 0;
      sink->bytes = 0;
      /* armed before the pad goes active, so no early buffer is missed */
      sink->need_preroll = TRUE;
      // Read once, so that async_posted and the post below agree even if the property changes in
      // between.
      gboolean async = sink->async;
      sink->async_posted = async;
      KRV_OBJECT_UNLOCK (sink);
      if (async)
        krv_element_post_message (KRV_ELEMENT_CAST (sink),
                                  krv_message_new_async_start (KRV_OBJECT_CAST (sink), FALSE));
      break;
    }
    case KRV_STATE_CHANGE_PAUSED_TO_PLAYING: {
      ObjectLock lock (sink);
      sink->playing = TRUE;
      g_cond_broadcast (&sink->preroll_cond);
      break;
    }
    case KRV_STATE_CHANGE_PLAYING_TO_PAUSED: {
      KRV_OBJECT_LOCK (sink);
      // Changed before the entry is unscheduled: the woken thread reads it to learn that it has to
      // loop back to preroll instead of rendering.
      sink->playing = FALSE;
      if (sink->clock_id)
        krv_clock_id_unschedule (sink->clock_id);
      /* without data in hand the sink must preroll again before PAUSED holds */
      gboolean lose = sink->async && !sink->eos && !sink->have_preroll;
      if (lose) {
        sink->need_preroll = TRUE;
        sink->async_posted = TRUE;
        // Covers the gap in which the lock is released for the post. A streaming thread arriving
        // then sleeps in the first loop of the preroll wait until the broadcast below.
        sink->start_pending = TRUE;
      }
      KRV_OBJECT_UNLOCK (sink);
      if (lose) {
        krv_element_post_message (KRV_ELEMENT_CAST (sink),
                                  krv_message_new_async_start (KRV_OBJECT_CAST (sink), FALSE));
        ObjectLock lock (sink);
        sink->start_pending = FALSE;
        g_cond_broadcast (&sink->preroll_cond);
        result = KRV_STATE_CHANGE_ASYNC;
      }
      break;
    }
    case KRV_STATE_CHANGE_PAUSED_TO_READY: {
      ObjectLock lock (sink);
      // Comes before the parent's part, so that a thread asleep in preroll or on the clock can
      // leave. The preroll still asked for is dropped along with PAUSED.
      sink->flushing = TRUE;
      sink->playing = FALSE;
      sink->need_preroll = FALSE;
      sink->async_posted = FALSE;
      if (sink->clock_id)
        krv_clock_id_unschedule (sink->clock_id);
      g_cond_broadcast (&sink->preroll_cond);
      break;
    }
    default:
      break;
  }

  return result;
}

/* The part after the parent's; ASYNC while a READY->PAUSED waits for preroll. */
static KrvStateChangeReturn
krv_base_sink_after_transition (KrvBaseSink *sink, KrvStateChange transition)
{
  KrvBaseSinkClass *klass = KRV_BASE_SINK_GET_CLASS (sink);
  KrvStateChangeReturn result = KRV_STATE_CHANGE_SUCCESS;

  switch (transition) {
    case KRV_STATE_CHANGE_READY_TO_PAUSED: {
      ObjectLock lock (sink);
      /* data may have committed already while the pad went active */
      if (sink->need_preroll && sink->async)
        result = KRV_STATE_CHANGE_ASYNC;
      break;
    }
    case KRV_STATE_CHANGE_PAUSED_TO_READY: {
      // Flushing was set before the parent's part, so the chain function already refuses buffers
      // when the subclass stops. The hook is called before the object lock is taken.
      if (klass->stop)
        klass->stop (sink);
      ObjectLock lock (sink);
      sink->started = FALSE;
      sink->eos = FALSE;
      break;
    }
    default:
      break;
  }
  return result;
}

// Wraps the parent's handler between the two parts above: arming and waking have to come before
// it, stopping after it.
static KrvStateChangeReturn
krv_base_sink_change_state (KrvElement *element, KrvStateChange transition)
{
  KrvBaseSink *sink = KRV_BASE_SINK (element);
  KrvBaseSinkClass *klass = KRV_BASE_SINK_GET_CLASS (sink);

  KrvStateChangeReturn result = krv_base_sink_before_transition (sink, transition);
  if (result == KRV_STATE_CHANGE_FAILURE)
    return result;

  KrvStateChangeReturn ret =
      KRV_ELEMENT_CLASS (krv_base_sink_parent_class)->change_state (element, transition);
  if (ret == KRV_STATE_CHANGE_FAILURE) {
    if (transition == KRV_STATE_CHANGE_READY_TO_PAUSED && klass->stop)
      klass->stop (sink);
    return ret;
  }

  // ASYNC from either part replaces the parent's result; otherwise the parent's own result is
  // passed on.
  if (krv_base_sink_after_transition (sink, transition) == KRV_STATE_CHANGE_ASYNC)
    result = KRV_STATE_CHANGE_ASYNC;
  return result == KRV_STATE_CHANGE_SUCCESS ? ret : result;
}

/* ---- properties ---- */

static void
krv_base_sink_set_property (GObject *object, guint prop_id, const GValue *value,
                            GParamSpec *pspec)
{
  KrvBaseSink *sink = KRV_BASE_SINK (object);
  // A new "sync" counts from the next buffer that gets as far as the clock and does not cut short
  // a wait under way. A new "async" counts when a transition or flush-stop next reads it.
  ObjectLock lock (sink);
  switch (prop_id) {
    case PROP_SYNC:
      sink->sync = g_value_get_boolean (value);
      break;
    case PROP_ASYNC:
      sink->async = g_value_get_boolean (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_base_sink_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvBaseSink *sink = KRV_BASE_SINK (object);
  ObjectLock lock (sink);
  switch (prop_id) {
    case PROP_SYNC:
      g_value_set_boolean (value, sink->sync);
      break;
    case PROP_ASYNC:
      g_value_set_boolean (value, sink->async);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

/* ---- lifecycle ---- */

static void
krv_base_sink_finalize (GObject *object)
{
  KrvBaseSink *sink = KRV_BASE_SINK (object);
  g_cond_clear (&sink->preroll_cond);
  // Chained up last, because the parent's finalize ends by freeing the instance that holds the
  // condition.
  G_OBJECT_CLASS (krv_base_sink_parent_class)->finalize (object);
}

static void
krv_base_sink_class_init (KrvBaseSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  KRV_DEBUG_CATEGORY_INIT (krv_base_sink_debug, "basesink", 0, "sink base of the core elements");

  gobject_class->set_property = krv_base_sink_set_property;
  gobject_class->get_property = krv_base_sink_get_property;
  gobject_class->finalize = krv_base_sink_finalize;
  element_class->change_state = krv_base_sink_change_state;

  g_object_class_install_property (
      gobject_class, PROP_SYNC,
      g_param_spec_boolean ("sync", "Sync", "Wait on the clock until each buffer's running time",
                            kDefaultSync, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (
      gobject_class, PROP_ASYNC,
      g_param_spec_boolean ("async", "Async", "Go to PAUSED asynchronously, once data arrives",
                            kDefaultAsync, (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void
krv_base_sink_init (KrvBaseSink *sink)
{
  g_cond_init (&sink->preroll_cond);
  sink->sync = kDefaultSync;
  sink->async = kDefaultAsync;
  // A new sink refuses data until READY->PAUSED clears this.
  sink->flushing = TRUE;
  krv_segment_init (&sink->segment, KRV_FORMAT_UNDEFINED);

  sink->sinkpad = krv_pad_new_from_static_template (&krv_base_sink_template, "sink");
  // The chain, event and query functions find the sink through this pointer, so it is set before
  // the pad is added to the element.
  krv_pad_set_element_private (sink->sinkpad, sink);
  krv_pad_set_chain_function (sink->sinkpad, krv_base_sink_chain);
  krv_pad_set_event_function (sink->sinkpad, krv_base_sink_event);
  krv_pad_set_query_function (sink->sinkpad, krv_base_sink_query);
  krv_element_add_pad (KRV_ELEMENT_CAST (sink), sink->sinkpad);
  KRV_OBJECT_FLAG_SET (sink, KRV_ELEMENT_IS_SINK);
}
