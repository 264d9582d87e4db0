/* The source base of the core elements.
 *
 * In push mode the source pad runs a task that asks the subclass for a buffer, pushes
 * it, and ends the stream with end-of-stream; a fatal flow result posts an error
 * first. Sources offering random access also answer getrange (pull mode). Seeks in
 * the source's format restart the task, flushing when asked. A live source produces
 * only while PLAYING and answers NO_PREROLL when it goes to PAUSED. */
#include "krvbasesrc.h"

// Drives a source through a pad task and the controls that start, stop and reposition it. Push
// activation resets the position and starts the loop; a pass handles at most one buffer, and one
// that can't go on pauses the task itself. Seeks, state changes and deactivation set flags under
// the object lock and wake a thread asleep on live_cond or the clock. The loop works on segment
// and offset without that lock, so a seek rewrites them only while holding the pad's stream lock.
// In pull mode no task runs, and downstream requests go straight to the create hook.
KRV_DEBUG_CATEGORY_STATIC (krv_base_src_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_base_src_debug

using krvelements::ObjectLock;

namespace {

enum { PROP_0, PROP_BLOCKSIZE, PROP_NUM_BUFFERS };

}  // namespace

static constexpr guint kDefaultBlocksize = 4096;
static constexpr gint kDefaultNumBuffers = -1;

KrvStaticPadTemplate krv_base_src_template =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

G_DEFINE_ABSTRACT_TYPE (KrvBaseSrc, krv_base_src, KRV_TYPE_ELEMENT)

/* ---- helpers ---- */

static gboolean
krv_base_src_ensure_started (KrvBaseSrc *src)
{
  // Both activation modes call this, and the flag keeps the start hook from running again on a
  // started source. It is set only after the hook succeeds, so a failed start can be tried again.
  // The hook runs without the object lock.
  KRV_OBJECT_LOCK (src);
  gboolean started = src->started;
  KRV_OBJECT_UNLOCK (src);
  if (started)
    return TRUE;

  KrvBaseSrcClass *klass = KRV_BASE_SRC_GET_CLASS (src);
  if (klass->start && !klass->start (src)) {
    KRV_DEBUG_OBJECT (src, "could not start");
    return FALSE;
  }
  ObjectLock lock (src);
  src->started = TRUE;
  return TRUE;
}

static void
krv_base_src_ensure_stopped (KrvBaseSrc *src)
{
  // Test and clear share one hold of the lock, so a single caller gets to run the stop hook. The
  // state change calls this on the way to READY and again on the way to NULL, where a source
  // already stopped has nothing left to do.
  KRV_OBJECT_LOCK (src);
  gboolean started = src->started;
  src->started = FALSE;
  KRV_OBJECT_UNLOCK (src);
  KrvBaseSrcClass *klass = KRV_BASE_SRC_GET_CLASS (src);
  if (started && klass->stop)
    klass->stop (src);
}

/* Wakes a thread waiting for PLAYING or on the clock. Object lock held. */
static void
krv_base_src_wake_unlocked (KrvBaseSrc *src)
{
  // Callers change flushing or playing first, in the same hold of the lock, because a thread woken
  // on live_cond decides by those flags whether to go on.
  if (src->clock_id)
    krv_clock_id_unschedule (src->clock_id);
  g_cond_broadcast (&src->live_cond);
}

// Lets a subclass pace its buffers by the element clock. It returns UNSCHEDULED without sleeping
// when the source is flushing or not PLAYING, OK at once when there is no clock, and otherwise
// what the clock wait returned.
KrvClockReturn
krv_base_src_wait (KrvBaseSrc *src, KrvClockTime running_time)
{
  ObjectLock lock (src);
  if (src->flushing || !src->playing)
    return KRV_CLOCK_UNSCHEDULED;
  KrvClock *clock = KRV_ELEMENT_CLOCK (src);
  if (!clock)
    return KRV_CLOCK_OK;
  KrvClockID id =
      krv_clock_new_single_shot_id (clock, KRV_ELEMENT_CAST (src)->base_time + running_time);
  // Published in the same hold of the lock as the flag check: a waker either came earlier, and the
  // check saw its flags, or comes later and finds the entry to unschedule.
  src->clock_id = id;
  lock.unlock ();

  KrvClockReturn ret = krv_clock_id_wait (id, NULL);

  lock.lock ();
  src->clock_id = NULL;
  lock.unlock ();
  // Released only after clock_id was cleared under the lock, so the wake helper can't reach a dead
  // entry.
  krv_clock_id_unref (id);
  return ret;
}

/* ---- streaming ---- */

static void
krv_base_src_pause (KrvBaseSrc *src, KrvFlowReturn ret)
{
  KRV_DEBUG_OBJECT (src, "pausing task, reason %s", krv_flow_get_name (ret));
  krv_pad_pause_task (src->srcpad);
  // UNEXPECTED is the normal end of the stream. The comparison below takes NOT_NEGOTIATED and
  // every value under it as fatal, with NOT_LINKED named separately; downstream still gets its end
  // of stream then, after the error message. A result that matches neither test just leaves the
  // task paused.
  if (ret == KRV_FLOW_UNEXPECTED) {
    krv_pad_push_event (src->srcpad, krv_event_new_eos ());
  } else if (ret == KRV_FLOW_NOT_LINKED || ret <= KRV_FLOW_NOT_NEGOTIATED) {
    KRV_ELEMENT_ERROR (src, STREAM, FAILED, (_("Internal data flow error.")),
                       ("streaming task paused, reason %s (%d)", krv_flow_get_name (ret), ret));
    krv_pad_push_event (src->srcpad, krv_event_new_eos ());
  }
}

// One pass of the task, which calls it again until it is paused or stopped. What has to last from
// pass to pass is therefore kept in the source.
static void
krv_base_src_loop (gpointer data)
{
  KrvBaseSrc *src = KRV_BASE_SRC (data);
  KrvBaseSrcClass *klass = KRV_BASE_SRC_GET_CLASS (src);

  // A source that is not live skips the wait and produces in PAUSED too, which is what lets sinks
  // preroll. Flushing also ends the wait, so a live source can be shut down without ever reaching
  // PLAYING.
  ObjectLock lock (src);
  while (src->live && !src->playing && !src->flushing)
    g_cond_wait (&src->live_cond, KRV_OBJECT_GET_LOCK (src));
  if (src->flushing) {
    lock.unlock ();
    krv_base_src_pause (src, KRV_FLOW_WRONG_STATE);
    return;
  }
  // With num_buffers at 3, the passes that find 0, 1 and 2 produced go on and the next one ends
  // the stream; with 0 the first pass does. Push activation restarts the count, a seek does not.
  gboolean done = src->num_buffers >= 0 && src->produced >= src->num_buffers;
  guint length = src->blocksize;
  lock.unlock ();
  if (done) {
    krv_base_src_pause (src, KRV_FLOW_UNEXPECTED);
    return;
  }

  // Sent from the streaming thread ahead of the first buffer after an activation or a seek, so the
  // segment keeps its place before the data it describes.
  if (src->need_segment) {
    src->need_segment = FALSE;
    KrvSegment *s = &src->segment;
    krv_pad_push_event (src->srcpad,
                        krv_event_new_new_segment_full (FALSE, s->rate, s->applied_rate, s->format,
                                                        s->start, s->stop, s->time));
  }

  if (klass->format == KRV_FORMAT_BYTES && src->segment.stop != -1) {
    // Clips the last read. With a block size of 4096, a stop of 10000 and full reads from 0, the
    // pass at 8192 asks for 1808 bytes and the pass at 10000 ends the stream. The length can't
    // become 0, since the offset is below the stop by then.
    if (src->offset >= (guint64) src->segment.stop) {
      krv_base_src_pause (src, KRV_FLOW_UNEXPECTED);
      return;
    }
    length = (guint) MIN ((guint64) length, (guint64) src->segment.stop - src->offset);
  }

  KrvBuffer *buffer = NULL;
  // A hook that returns OK must have set the buffer, which is used below without a test.
  KrvFlowReturn ret = klass->create (src, src->offset, length, &buffer);
  if (ret != KRV_FLOW_OK) {
    krv_base_src_pause (src, ret);
    return;
  }
  // Bytes advance by the size the hook delivered, not the length asked for, so a short read leaves
  // no gap. In other formats the offset goes up by one a buffer.
  if (klass->format == KRV_FORMAT_BYTES) {
    src->offset += KRV_BUFFER_SIZE (buffer);
    src->segment.last_stop = (gint64) src->offset;
  } else {
    src->offset++;
  }

  lock.lock ();
  // Counted before the push, so a buffer that downstream refuses still uses up one of num-buffers.
  src->produced++;
  lock.unlock ();

  ret = krv_pad_push (src->srcpad, buffer);
  if (ret != KRV_FLOW_OK)
    krv_base_src_pause (src, ret);
}

// The caller chooses offset and length here: the loop's own offset, the segment and num-buffers
// play no part, and nothing is clipped before the hook is called.
static KrvFlowReturn
krv_base_src_getrange (KrvPad *pad, guint64 offset, guint length, KrvBuffer **buffer)
{
  KrvBaseSrc *src = KRV_BASE_SRC (krv_pad_get_element_private (pad));
  KRV_OBJECT_LOCK (src);
  gboolean flushing = src->flushing;
  KRV_OBJECT_UNLOCK (src);
  if (flushing)
    return KRV_FLOW_WRONG_STATE;
  return KRV_BASE_SRC_GET_CLASS (src)->create (src, offset, length, buffer);
}

static gboolean
krv_base_src_check_get_range (KrvPad *pad)
{
  KrvBaseSrc *src = KRV_BASE_SRC (krv_pad_get_element_private (pad));
  return KRV_BASE_SRC_GET_CLASS (src)->random_access;
}

/* ---- activation ---- */

static gboolean
krv_base_src_activate_push (KrvPad *pad, gboolean active)
{
  KrvBaseSrc *src = KRV_BASE_SRC (krv_pad_get_element_private (pad));

  if (!active) {
    // The flag and the wakeup come before the stop: a loop asleep until PLAYING or on the clock
    // could not finish its pass otherwise.
    KRV_OBJECT_LOCK (src);
    src->flushing = TRUE;
    krv_base_src_wake_unlocked (src);
    KRV_OBJECT_UNLOCK (src);
    return krv_pad_stop_task (pad);
  }

  if (!krv_base_src_ensure_started (src))
    return FALSE;
  // The position is reset before the task starts, so no streaming thread can see it half set.
  // Flushing has to be cleared before the start too, or the first pass would pause the task again.
  krv_segment_init (&src->segment, KRV_BASE_SRC_GET_CLASS (src)->format);
  src->offset = 0;
  src->need_segment = TRUE;
  KRV_OBJECT_LOCK (src);
  src->produced = 0;
  src->flushing = FALSE;
  KRV_OBJECT_UNLOCK (src);
  return krv_pad_start_task (pad, krv_base_src_loop, src);
}

static gboolean
krv_base_src_activate_pull (KrvPad *pad, gboolean active)
{
  KrvBaseSrc *src = KRV_BASE_SRC (krv_pad_get_element_private (pad));
  // Tests the same class flag that the get-range check reports, so pull mode is refused wherever
  // that check says no.
  if (active && !KRV_BASE_SRC_GET_CLASS (src)->random_access)
    return FALSE;
  if (active && !krv_base_src_ensure_started (src))
    return FALSE;
  ObjectLock lock (src);
  // With no task to start or stop, activation comes down to this flag, which getrange tests on
  // each call.
  src->flushing = !active;
  return TRUE;
}

/* ---- events and queries ---- */

static gboolean
krv_base_src_is_seekable (KrvBaseSrc *src)
{
  KrvBaseSrcClass *klass = KRV_BASE_SRC_GET_CLASS (src);
  return klass->is_seekable && klass->is_seekable (src);
}

static gboolean
krv_base_src_do_seek (KrvBaseSrc *src, KrvEvent *event)
{
  KrvBaseSrcClass *klass = KRV_BASE_SRC_GET_CLASS (src);
  KrvPad *pad = src->srcpad;

  gdouble rate;
  KrvFormat format;
  KrvSeekFlags flags;
  KrvSeekType start_type, stop_type;
  gint64 start, stop;
  krv_event_parse_seek (event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);

  // The activation mode belongs to the pad, so the pad's object lock is taken here, not the
  // source's. Only push mode has a task to reposition; in pull mode downstream picks its own
  // offsets.
  KRV_OBJECT_LOCK (pad);
  gboolean pushing = KRV_PAD_ACTIVATE_MODE (pad) == KRV_ACTIVATE_PUSH;
  KRV_OBJECT_UNLOCK (pad);
  // Refused before anything is disturbed, so a stream under way simply carries on. Only positive
  // rates are taken, as the loop moves the offset forward.
  if (!pushing || !krv_base_src_is_seekable (src) || format != klass->format || rate <= 0.0) {
    KRV_DEBUG_OBJECT (src, "refusing seek");
    return FALSE;
  }

  gboolean flush = (flags & KRV_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    // The streaming thread may sleep in this source or further down. This wakes it here, and the
    // flush-start pushed next does so downstream.
    KRV_OBJECT_LOCK (src);
    src->flushing = TRUE;
    krv_base_src_wake_unlocked (src);
    KRV_OBJECT_UNLOCK (src);
    /* releases the streaming thread wherever it waits downstream */
    krv_pad_push_event (pad, krv_event_new_flush_start ());
  }
  // Keeps a further pass from starting, while the stream lock below waits for the current one to
  // end. Without a flush, that pass may still deliver its buffer first.
  krv_pad_pause_task (pad);

  KRV_PAD_STREAM_LOCK (pad);
  // Downstream leaves its flush while the loop is held off, ahead of the new segment and data. The
  // source's own flag must be cleared as well, or the restarted loop would pause at once.
  if (flush) {
    krv_pad_push_event (pad, krv_event_new_flush_stop ());
    ObjectLock lock (src);
    src->flushing = FALSE;
  }
  gboolean update;
  krv_segment_set_seek (&src->segment, rate, format, flags, start_type, start, stop_type, stop,
                        &update);
  guint64 size;
  // A start beyond the end moves back to it: with a size of 1000, a seek to 1500 starts at 1000.
  // Without a get_size hook, or when it fails, the start stays as asked.
  if (klass->get_size && klass->get_size (src, &size) && src->segment.start > (gint64) size)
    src->segment.start = (gint64) size;
  src->offset = (guint64) src->segment.start;
  src->segment.last_stop = src->segment.start;
  // Set before the task restarts and still under the stream lock, so its next pass announces the
  // new segment and then reads from the new offset.
  src->need_segment = TRUE;
  KRV_DEBUG_OBJECT (src, "seek to %" G_GINT64_FORMAT, src->segment.start);
  gboolean ok = krv_pad_start_task (pad, krv_base_src_loop, src);
  KRV_PAD_STREAM_UNLOCK (pad);
  return ok;
}

static gboolean
krv_base_src_event (KrvPad *pad, KrvEvent *event)
{
  KrvBaseSrc *src = KRV_BASE_SRC (krv_pad_get_element_private (pad));
  // Only a seek is acted on; other events are answered FALSE. The reference is dropped here in
  // either case, and the seek only reads the event.
  gboolean result = FALSE;
  if (KRV_EVENT_TYPE (event) == KRV_EVENT_SEEK)
    result = krv_base_src_do_seek (src, event);
  krv_event_unref (event);
  return result;
}

static gboolean
krv_base_src_query (KrvPad *pad, KrvQuery *query)
{
  KrvBaseSrc *src = KRV_BASE_SRC (krv_pad_get_element_private (pad));
  KrvBaseSrcClass *klass = KRV_BASE_SRC_GET_CLASS (src);

  // The subclass may answer any query itself; FALSE from its hook leads to the answers below.
  if (klass->query && klass->query (src, query))
    return TRUE;

  switch (KRV_QUERY_TYPE (query)) {
    case KRV_QUERY_POSITION: {
      KrvFormat format;
      krv_query_parse_position (query, &format, NULL);
      // The loop advances last_stop only for bytes, so a position in any other format is left to
      // the subclass's hook.
      if (format != klass->format || format != KRV_FORMAT_BYTES)
        return FALSE;
      krv_query_set_position (query, format, src->segment.last_stop);
      return TRUE;
    }
    case KRV_QUERY_DURATION: {
      KrvFormat format;
      krv_query_parse_duration (query, &format, NULL);
      guint64 size;
      // The order of the tests matters: get_size fills in size, which is used only once that last
      // test has passed.
      if (format != klass->format || !klass->get_size || !klass->get_size (src, &size))
        return FALSE;
      krv_query_set_duration (query, format, (gint64) size);
      return TRUE;
    }
    case KRV_QUERY_SEEKING: {
      KrvFormat format;
      krv_query_parse_seeking (query, &format, NULL, NULL, NULL);
      if (format != klass->format) {
        // A foreign format still gets an answer: the query succeeds and says that seeking is not
        // possible.
        krv_query_set_seeking (query, format, FALSE, -1, -1);
        return TRUE;
      }
      guint64 size;
      // An end of -1 stands for an unknown size.
      gint64 end = klass->get_size && klass->get_size (src, &size) ? (gint64) size : -1;
      krv_query_set_seeking (query, format, krv_base_src_is_seekable (src), 0, end);
      return TRUE;
    }
    case KRV_QUERY_FORMATS:
      krv_query_set_formats (query, 1, klass->format);
      return TRUE;
    case KRV_QUERY_LATENCY: {
      ObjectLock lock (src);
      krv_query_set_latency (query, src->live, 0, KRV_CLOCK_TIME_NONE);
      return TRUE;
    }
    default:
      return krv_pad_query_default (pad, query);
  }
}

/* ---- state ---- */

static KrvStateChangeReturn
krv_base_src_change_state (KrvElement *element, KrvStateChange transition)
{
  KrvBaseSrc *src = KRV_BASE_SRC (element);

  switch (transition) {
    case KRV_STATE_CHANGE_READY_TO_PAUSED: {
      ObjectLock lock (src);
      // Only playing is reset here; it is activation that clears flushing.
      src->playing = FALSE;
      break;
    }
    case KRV_STATE_CHANGE_PAUSED_TO_PLAYING: {
      ObjectLock lock (src);
      src->playing = TRUE;
      g_cond_broadcast (&src->live_cond);
      break;
    }
    case KRV_STATE_CHANGE_PLAYING_TO_PAUSED: {
      ObjectLock lock (src);
      // A subclass pacing itself by the clock gets its wait cut short. The next pass of a live
      // source then sleeps until PLAYING, while other sources go on producing.
      src->playing = FALSE;
      krv_base_src_wake_unlocked (src);
      break;
    }
    case KRV_STATE_CHANGE_PAUSED_TO_READY: {
      ObjectLock lock (src);
      // Comes before the parent's handler, so that a loop asleep here is already on its way out
      // when the pad is shut down.
      src->flushing = TRUE;
      src->playing = FALSE;
      krv_base_src_wake_unlocked (src);
      break;
    }
    default:
      break;
  }

  KrvStateChangeReturn ret =
      KRV_ELEMENT_CLASS (krv_base_src_parent_class)->change_state (element, transition);
  if (ret == KRV_STATE_CHANGE_FAILURE) {
    // Activation may have run the start hook before the transition failed; if it did not, this
    // call does nothing.
    if (transition == KRV_STATE_CHANGE_READY_TO_PAUSED)
      krv_base_src_ensure_stopped (src);
    return ret;
  }

  switch (transition) {
    case KRV_STATE_CHANGE_READY_TO_PAUSED:
    case KRV_STATE_CHANGE_PLAYING_TO_PAUSED: {
      ObjectLock lock (src);
      // Replaces the parent's result, because a live source sends nothing in PAUSED and waiting
      // for a preroll would be in vain.
      if (src->live)
        ret = KRV_STATE_CHANGE_NO_PREROLL;
      break;
    }
    case KRV_STATE_CHANGE_PAUSED_TO_READY:
    case KRV_STATE_CHANGE_READY_TO_NULL:
      krv_base_src_ensure_stopped (src);
      break;
    default:
      break;
  }
  return ret;
}

/* ---- properties ---- */

static void
krv_base_src_set_property (GObject *object, guint prop_id, const GValue *value,
                           GParamSpec *pspec)
{
  KrvBaseSrc *src = KRV_BASE_SRC (object);
  // The loop reads both values under this lock once a pass, so a change counts from the next pass.
  // Lowering num-buffers to or below the number already produced ends the stream there.
  ObjectLock lock (src);
  switch (prop_id) {
    case PROP_BLOCKSIZE:
      src->blocksize = g_value_get_uint (value);
      break;
    case PROP_NUM_BUFFERS:
      src->num_buffers = g_value_get_int (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_base_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvBaseSrc *src = KRV_BASE_SRC (object);
  ObjectLock lock (src);
  switch (prop_id) {
    case PROP_BLOCKSIZE:
      g_value_set_uint (value, src->blocksize);
      break;
    case PROP_NUM_BUFFERS:
      g_value_set_int (value, src->num_buffers);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

/* ---- lifecycle ---- */

static void
krv_base_src_finalize (GObject *object)
{
  g_cond_clear (&KRV_BASE_SRC (object)->live_cond);
  G_OBJECT_CLASS (krv_base_src_parent_class)->finalize (object);
}

static void
krv_base_src_class_init (KrvBaseSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  KRV_DEBUG_CATEGORY_INIT (krv_base_src_debug, "basesrc", 0, "source base of the core elements");

  gobject_class->set_property = krv_base_src_set_property;
  gobject_class->get_property = krv_base_src_get_property;
  gobject_class->finalize = krv_base_src_finalize;
  KRV_ELEMENT_CLASS (klass)->change_state = krv_base_src_change_state;
  // Only a default: GObject runs a subclass's class init after this one, so the subclass can set
  // another format.
  klass->format = KRV_FORMAT_BYTES;

  // The minimum of 1 keeps the loop from asking for empty buffers.
  g_object_class_install_property (
      gobject_class, PROP_BLOCKSIZE,
      g_param_spec_uint ("blocksize", "Block size", "Size in bytes of each buffer read", 1,
                         G_MAXUINT, kDefaultBlocksize,
                         (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (
      gobject_class, PROP_NUM_BUFFERS,
      g_param_spec_int ("num-buffers", "Num buffers",
                        "Buffers to produce before end of stream (-1: no limit)", -1, G_MAXINT,
                        kDefaultNumBuffers,
                        (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void
krv_base_src_init (KrvBaseSrc *src)
{
  g_cond_init (&src->live_cond);
  src->blocksize = kDefaultBlocksize;
  src->num_buffers = kDefaultNumBuffers;
  // Until an activation clears this, getrange answers WRONG_STATE and the clock wait UNSCHEDULED.
  src->flushing = TRUE;
  krv_segment_init (&src->segment, KRV_FORMAT_BYTES);

  src->srcpad = krv_pad_new_from_static_template (&krv_base_src_template, "src");
  krv_pad_set_element_private (src->srcpad, src);
  krv_pad_set_activatepush_function (src->srcpad, krv_base_src_activate_push);
  krv_pad_set_activatepull_function (src->srcpad, krv_base_src_activate_pull);
  krv_pad_set_getrange_function (src->srcpad, krv_base_src_getrange);
  krv_pad_set_checkgetrange_function (src->srcpad, krv_base_src_check_get_range);
  krv_pad_set_event_function (src->srcpad, krv_base_src_event);
  krv_pad_set_query_function (src->srcpad, krv_base_src_query);
  krv_element_add_pad (KRV_ELEMENT_CAST (src), src->srcpad);
  KRV_OBJECT_FLAG_SET (src, KRV_ELEMENT_IS_SOURCE);
}
