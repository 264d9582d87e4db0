/* queue: hands data over to a streaming thread of its own.
 *
 * Buffers and serialised events arrive on the sink pad and are kept in order; the
 * source pad's task pushes them downstream. The queue is full when any limit set
 * ("max-size-buffers", "max-size-bytes", "max-size-time"; 0 disables one) is reached:
 * then upstream waits, or with "leaky" the newest (upstream) or oldest (downstream)
 * buffers are dropped. The task waits while the queue is empty or below a set
 * "min-threshold-…" (unless end of stream is queued). Signals: "overrun" when full,
 * "underrun" when the task finds nothing to push, "running" when data is added to an
 * empty queue, "pushing" when the task resumes after waiting for the thresholds.
 * A flush empties the queue and restarts the task. */
#include "krvelements.h"
#include "krvelementsenums.h"

#include <functional>

KRV_DEBUG_CATEGORY_STATIC (krv_queue_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_queue_debug

using krvelements::MutexLock;

namespace {

/* A fill level, a limit or a threshold in the three units the properties use;
 * 0 in a limit or threshold leaves that unit out. */
struct QueueLevel {
  guint buffers;
  guint bytes;
  guint64 time;
};

}  // namespace

/* `lock` guards everything below it; the task waits on `item_add`, upstream on
 * `item_del`. Signals are emitted with `lock` released. */
typedef struct {
  KrvElement element;
  KrvPad *sinkpad;
  KrvPad *srcpad;

  GMutex lock;
  GCond item_add;
  GCond item_del;
  GQueue items;            /* KrvMiniObject: buffers and serialised events */
  QueueLevel cur;
  QueueLevel max;           /* full when one set limit is reached */
  QueueLevel min;           /* the task waits while one set threshold is not */
  KrvQueueLeaky leaky;
  KrvFlowReturn srcresult;  /* what upstream gets once the task stopped */
  gboolean eos;             /* end of stream is queued or gone */
  KrvSegment sink_segment;
  KrvSegment src_segment;
  KrvClockTime sink_time;   /* running time reached upstream */
  KrvClockTime src_time;    /* running time reached downstream */
  gboolean task_waiting;    /* on item_add */
  gboolean upstream_waiting; /* on item_del */
} KrvQueue;

typedef struct {
  KrvElementClass parent_class;
} KrvQueueClass;

#define KRV_QUEUE(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), krv_queue_get_type (), KrvQueue))

G_DEFINE_TYPE (KrvQueue, krv_queue, KRV_TYPE_ELEMENT)

namespace {

enum {
  PROP_0,
  PROP_CUR_LEVEL_BUFFERS,
  PROP_CUR_LEVEL_BYTES,
  PROP_CUR_LEVEL_TIME,
  PROP_MAX_SIZE_BUFFERS,
  PROP_MAX_SIZE_BYTES,
  PROP_MAX_SIZE_TIME,
  PROP_MIN_THRESHOLD_BUFFERS,
  PROP_MIN_THRESHOLD_BYTES,
  PROP_MIN_THRESHOLD_TIME,
  PROP_LEAKY
};
enum { SIGNAL_UNDERRUN, SIGNAL_RUNNING, SIGNAL_OVERRUN, SIGNAL_PUSHING, LAST_SIGNAL };

}  // namespace

static guint signals[LAST_SIGNAL];

static constexpr guint kDefaultMaxBuffers = 200;
static constexpr guint kDefaultMaxBytes = 10 * 1024 * 1024;
static constexpr guint64 kDefaultMaxTime = KRV_SECOND;

static KrvStaticPadTemplate sink_template =
    KRV_STATIC_PAD_TEMPLATE ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
static KrvStaticPadTemplate src_template =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

/* Emits a level signal, skipping the emission when nobody listens: the task and
 * upstream pass here for every buffer of a queue that runs near empty. */
static void
queue_emit (KrvQueue *queue, guint signal)
{
  if (g_signal_has_handler_pending (queue, signals[signal], 0, TRUE))
    g_signal_emit (queue, signals[signal], 0);
}

/* ---- levels (queue lock held) ---- */

static void
queue_update_time_unlocked (KrvQueue *queue)
{
  if (KRV_CLOCK_TIME_IS_VALID (queue->sink_time) && KRV_CLOCK_TIME_IS_VALID (queue->src_time) &&
      queue->sink_time > queue->src_time)
    queue->cur.time = queue->sink_time - queue->src_time;
  else
    queue->cur.time = 0;
}

/* The running time a buffer reaches in `segment`, or NONE. */
static KrvClockTime
queue_buffer_time (KrvSegment *segment, KrvBuffer *buffer, gboolean with_duration)
{
  KrvClockTime timestamp = KRV_BUFFER_TIMESTAMP (buffer);
  if (!KRV_CLOCK_TIME_IS_VALID (timestamp) || segment->format != KRV_FORMAT_TIME)
    return KRV_CLOCK_TIME_NONE;
  if (with_duration && KRV_CLOCK_TIME_IS_VALID (KRV_BUFFER_DURATION (buffer)))
    timestamp += KRV_BUFFER_DURATION (buffer);
  if (segment->stop != -1 && (gint64) timestamp > segment->stop)
    timestamp = (KrvClockTime) segment->stop;
  gint64 running = krv_segment_to_running_time (segment, KRV_FORMAT_TIME, (gint64) timestamp);
  return running == -1 ? KRV_CLOCK_TIME_NONE : (KrvClockTime) running;
}

static void
queue_apply_segment (KrvSegment *segment, KrvEvent *event)
{
  gboolean update;
  gdouble rate, applied_rate;
  KrvFormat format;
  gint64 start, stop, time;
  krv_event_parse_new_segment_full (event, &update, &rate, &applied_rate, &format, &start, &stop,
                                    &time);
  if (segment->format != format)
    krv_segment_init (segment, format);
  krv_segment_set_newsegment_full (segment, update, rate, applied_rate, format, start, stop, time);
}

/* Whether a unit set in limit (non-zero) compares as crossed(level, limit). */
template <typename Crossed>
static gboolean
any_set_unit (const QueueLevel &level, const QueueLevel &limit, Crossed crossed)
{
  return (limit.buffers > 0 && crossed (level.buffers, limit.buffers)) ||
         (limit.bytes > 0 && crossed (level.bytes, limit.bytes)) ||
         (limit.time > 0 && crossed (level.time, limit.time));
}

static gboolean
queue_is_filled_unlocked (KrvQueue *queue)
{
  return any_set_unit (queue->cur, queue->max, std::greater_equal<> ());
}

static gboolean
queue_below_threshold_unlocked (KrvQueue *queue)
{
  if (queue->items.length == 0)
    return TRUE;
  if (queue->eos || queue_is_filled_unlocked (queue))
    return FALSE;
  return any_set_unit (queue->cur, queue->min, std::less<> ());
}

static void
queue_flush_items_unlocked (KrvQueue *queue)
{
  while (KrvMiniObject *item = (KrvMiniObject *) g_queue_pop_head (&queue->items))
    krv_mini_object_unref (item);
  queue->cur = QueueLevel ();
  queue->sink_time = KRV_CLOCK_TIME_NONE;
  queue->src_time = KRV_CLOCK_TIME_NONE;
  krv_segment_init (&queue->sink_segment, KRV_FORMAT_TIME);
  krv_segment_init (&queue->src_segment, KRV_FORMAT_TIME);
  g_cond_signal (&queue->item_del);
}

/* Drops the oldest queued buffer (events stay). FALSE when there is none. */
static gboolean
queue_leak_oldest_unlocked (KrvQueue *queue)
{
  for (GList *l = queue->items.head; l; l = l->next) {
    if (!KRV_IS_BUFFER (l->data))
      continue;
    KrvBuffer *buffer = KRV_BUFFER_CAST (l->data);
    g_queue_delete_link (&queue->items, l);
    queue->cur.buffers--;
    queue->cur.bytes -= KRV_BUFFER_SIZE (buffer);
    KrvClockTime time = queue_buffer_time (&queue->src_segment, buffer, TRUE);
    if (KRV_CLOCK_TIME_IS_VALID (time))
      queue->src_time = time;
    queue_update_time_unlocked (queue);
    krv_buffer_unref (buffer);
    return TRUE;
  }
  return FALSE;
}

/* ---- upstream side ---- */

static void queue_loop (gpointer data);

static gboolean
queue_start_task (KrvQueue *queue)
{
  return krv_pad_start_task (queue->srcpad, queue_loop, queue);
}

/* Called with queue->lock held through `lock`, which it gives up while "overrun"
 * is emitted. Waits until the buffer fits; answers what upstream gets when it
 * cannot be queued, with *dropped set when "leaky" upstream drops it. */
static KrvFlowReturn
queue_wait_for_room_unlocked (KrvQueue *queue, MutexLock &lock, gboolean *dropped)
{
  KrvFlowReturn ret = queue->srcresult;
  if (ret == KRV_FLOW_OK && queue->eos)
    ret = KRV_FLOW_UNEXPECTED;
  if (ret != KRV_FLOW_OK)
    return ret;

  while (queue_is_filled_unlocked (queue)) {
    lock.unlock ();
    queue_emit (queue, SIGNAL_OVERRUN);
    lock.lock ();
    if (queue->srcresult != KRV_FLOW_OK)
      return queue->srcresult;
    if (!queue_is_filled_unlocked (queue))
      break;
    if (queue->leaky == KRV_QUEUE_LEAK_UPSTREAM) {
      KRV_LOG_OBJECT (queue, "queue full, dropping the new buffer");
      *dropped = TRUE;
      return KRV_FLOW_OK;
    }
    if (queue->leaky == KRV_QUEUE_LEAK_DOWNSTREAM) {
      KRV_LOG_OBJECT (queue, "queue full, dropping the oldest buffers");
      while (queue_is_filled_unlocked (queue) && queue_leak_oldest_unlocked (queue)) {
      }
      break;
    }
    KRV_LOG_OBJECT (queue, "queue full, waiting");
    queue->upstream_waiting = TRUE;
    g_cond_wait (&queue->item_del, &queue->lock);
    queue->upstream_waiting = FALSE;
    if (queue->srcresult != KRV_FLOW_OK)
      return queue->srcresult;
  }
  return KRV_FLOW_OK;
}

static KrvFlowReturn
queue_chain (KrvPad *pad, KrvBuffer *buffer)
{
  KrvQueue *queue = KRV_QUEUE (krv_pad_get_element_private (pad));

  MutexLock lock (&queue->lock);
  gboolean dropped = FALSE;
  KrvFlowReturn ret = queue_wait_for_room_unlocked (queue, lock, &dropped);
  if (ret != KRV_FLOW_OK || dropped) {
    lock.unlock ();
    if (ret != KRV_FLOW_OK)
      KRV_LOG_OBJECT (queue, "refusing buffer: %s", krv_flow_get_name (ret));
    krv_buffer_unref (buffer);
    return ret;
  }

  gboolean was_empty = queue->items.length == 0;
  KrvClockTime start = queue_buffer_time (&queue->sink_segment, buffer, FALSE);
  KrvClockTime end = queue_buffer_time (&queue->sink_segment, buffer, TRUE);
  if (!KRV_CLOCK_TIME_IS_VALID (queue->src_time))
    queue->src_time = start;
  if (KRV_CLOCK_TIME_IS_VALID (end))
    queue->sink_time = end;
  queue->cur.buffers++;
  queue->cur.bytes += KRV_BUFFER_SIZE (buffer);
  queue_update_time_unlocked (queue);
  g_queue_push_tail (&queue->items, buffer);
  if (queue->task_waiting)
    g_cond_signal (&queue->item_add);
  lock.unlock ();
  if (was_empty)
    queue_emit (queue, SIGNAL_RUNNING);
  return KRV_FLOW_OK;
}

static gboolean
queue_sink_event (KrvPad *pad, KrvEvent *event)
{
  KrvQueue *queue = KRV_QUEUE (krv_pad_get_element_private (pad));

  switch (KRV_EVENT_TYPE (event)) {
    case KRV_EVENT_FLUSH_START: {
      krv_pad_push_event (queue->srcpad, event);
      g_mutex_lock (&queue->lock);
      queue->srcresult = KRV_FLOW_WRONG_STATE;
      g_cond_signal (&queue->item_add);
      g_cond_signal (&queue->item_del);
      g_mutex_unlock (&queue->lock);
      /* waits for the task to leave its iteration */
      krv_pad_pause_task (queue->srcpad);
      return TRUE;
    }
    case KRV_EVENT_FLUSH_STOP: {
      krv_pad_push_event (queue->srcpad, event);
      KRV_OBJECT_LOCK (queue->srcpad);
      gboolean active = KRV_PAD_ACTIVATE_MODE (queue->srcpad) == KRV_ACTIVATE_PUSH;
      KRV_OBJECT_UNLOCK (queue->srcpad);
      g_mutex_lock (&queue->lock);
      queue_flush_items_unlocked (queue);
      queue->eos = FALSE;
      queue->srcresult = active ? KRV_FLOW_OK : KRV_FLOW_WRONG_STATE;
      g_mutex_unlock (&queue->lock);
      if (active)
        queue_start_task (queue);
      return TRUE;
    }
    default:
      break;
  }

  if (!KRV_EVENT_IS_SERIALIZED (event))
    return krv_pad_push_event (queue->srcpad, event);

  MutexLock lock (&queue->lock);
  if (queue->srcresult != KRV_FLOW_OK || queue->eos) {
    lock.unlock ();
    KRV_LOG_OBJECT (queue, "refusing event %s", KRV_EVENT_TYPE_NAME (event));
    krv_event_unref (event);
    return FALSE;
  }
  if (KRV_EVENT_TYPE (event) == KRV_EVENT_EOS)
    queue->eos = TRUE;
  else if (KRV_EVENT_TYPE (event) == KRV_EVENT_NEWSEGMENT)
    queue_apply_segment (&queue->sink_segment, event);
  g_queue_push_tail (&queue->items, event);
  if (queue->task_waiting)
    g_cond_signal (&queue->item_add);
  return TRUE;
}

/* ---- downstream side ---- */

static void
queue_pause (KrvQueue *queue, KrvFlowReturn ret)
{
  KRV_DEBUG_OBJECT (queue, "pausing task, reason %s", krv_flow_get_name (ret));
  krv_pad_pause_task (queue->srcpad);
  if (ret == KRV_FLOW_NOT_LINKED || ret <= KRV_FLOW_NOT_NEGOTIATED) {
    /* nobody downstream will end the stream: say why it stopped */
    KRV_ELEMENT_ERROR (queue, STREAM, FAILED, (_("Internal data flow error.")),
                       ("streaming task paused, reason %s (%d)", krv_flow_get_name (ret), ret));
    krv_pad_push_event (queue->srcpad, krv_event_new_eos ());
  }
}

/* Called with queue->lock held through `lock`, which it gives up while it emits.
 * Waits, when `may_wait`, until the queue is over its thresholds; FALSE when the
 * task is to stop for now (the lock is then released and, when the flow ended,
 * the task paused). */
static gboolean
queue_wait_for_data_unlocked (KrvQueue *queue, MutexLock &lock, gboolean may_wait)
{
  if (!queue_below_threshold_unlocked (queue))
    return TRUE;
  if (!may_wait) {
    lock.unlock ();
    return FALSE;
  }
  while (queue->srcresult == KRV_FLOW_OK && queue_below_threshold_unlocked (queue)) {
    lock.unlock ();
    queue_emit (queue, SIGNAL_UNDERRUN);
    lock.lock ();
    if (queue->srcresult != KRV_FLOW_OK || !queue_below_threshold_unlocked (queue))
      break;
    queue->task_waiting = TRUE;
    g_cond_wait (&queue->item_add, &queue->lock);
    queue->task_waiting = FALSE;
  }
  if (queue->srcresult != KRV_FLOW_OK) {
    KrvFlowReturn ret = queue->srcresult;
    lock.unlock ();
    KRV_DEBUG_OBJECT (queue, "pausing task, reason %s", krv_flow_get_name (ret));
    krv_pad_pause_task (queue->srcpad);
    return FALSE;
  }
  lock.unlock ();
  queue_emit (queue, SIGNAL_PUSHING);
  lock.lock ();
  return TRUE;
}

/* Pushes the next item, first waiting for data when `may_wait`. TRUE when it went
 * downstream and the task may go on with the next one. */
static gboolean
queue_push_one (KrvQueue *queue, gboolean may_wait)
{
  MutexLock lock (&queue->lock);
  if (!queue_wait_for_data_unlocked (queue, lock, may_wait))
    return FALSE;

  KrvMiniObject *item = (KrvMiniObject *) g_queue_pop_head (&queue->items);
  if (!item)
    return FALSE;
  gboolean is_buffer = KRV_IS_BUFFER (item);
  if (is_buffer) {
    KrvBuffer *buffer = KRV_BUFFER_CAST (item);
    queue->cur.buffers--;
    queue->cur.bytes -= KRV_BUFFER_SIZE (buffer);
    KrvClockTime time = queue_buffer_time (&queue->src_segment, buffer, TRUE);
    if (KRV_CLOCK_TIME_IS_VALID (time))
      queue->src_time = time;
    queue_update_time_unlocked (queue);
  } else if (KRV_EVENT_TYPE (item) == KRV_EVENT_NEWSEGMENT) {
    queue_apply_segment (&queue->src_segment, KRV_EVENT_CAST (item));
  }
  if (queue->upstream_waiting)
    g_cond_signal (&queue->item_del);
  lock.unlock ();

  if (is_buffer) {
    KrvFlowReturn ret = krv_pad_push (queue->srcpad, KRV_BUFFER_CAST (item));
    if (ret == KRV_FLOW_OK)
      return TRUE;
    lock.lock ();
    /* a flush already set its own result */
    if (queue->srcresult == KRV_FLOW_OK)
      queue->srcresult = ret;
    g_cond_signal (&queue->item_del);
    lock.unlock ();
    queue_pause (queue, ret);
    return FALSE;
  }

  gboolean is_eos = KRV_EVENT_TYPE (item) == KRV_EVENT_EOS;
  krv_pad_push_event (queue->srcpad, KRV_EVENT_CAST (item));
  if (is_eos) {
    lock.lock ();
    if (queue->srcresult == KRV_FLOW_OK)
      queue->srcresult = KRV_FLOW_UNEXPECTED;
    g_cond_signal (&queue->item_del);
    lock.unlock ();
    KRV_DEBUG_OBJECT (queue, "end of stream pushed, pausing task");
    krv_pad_pause_task (queue->srcpad);
    return FALSE;
  }
  return TRUE;
}

/* Passes on what is queued, a bounded batch per iteration so that a pause or a
 * flush never waits long for the task. */
static void
queue_loop (gpointer data)
{
  KrvQueue *queue = KRV_QUEUE (data);
  for (guint i = 0; i < 64 && queue_push_one (queue, i == 0); i++) {
  }
}

static gboolean
queue_src_event (KrvPad *pad, KrvEvent *event)
{
  KrvQueue *queue = KRV_QUEUE (krv_pad_get_element_private (pad));
  /* upstream events overtake the queued data */
  return krv_pad_push_event (queue->sinkpad, event);
}

static gboolean
queue_sink_query (KrvPad *pad, KrvQuery *query)
{
  KrvQueue *queue = KRV_QUEUE (krv_pad_get_element_private (pad));
  return krv_pad_peer_query (queue->srcpad, query);
}

static gboolean
queue_src_query (KrvPad *pad, KrvQuery *query)
{
  KrvQueue *queue = KRV_QUEUE (krv_pad_get_element_private (pad));
  if (!krv_pad_peer_query (queue->sinkpad, query))
    return FALSE;
  if (KRV_QUERY_TYPE (query) == KRV_QUERY_LATENCY) {
    gboolean live;
    KrvClockTime min, max;
    krv_query_parse_latency (query, &live, &min, &max);
    /* what the queue can hold adds to the latency it can absorb */
    g_mutex_lock (&queue->lock);
    guint64 max_time = queue->max.time;
    g_mutex_unlock (&queue->lock);
    if (max_time == 0)
      max = KRV_CLOCK_TIME_NONE;
    else if (KRV_CLOCK_TIME_IS_VALID (max))
      max += max_time;
    krv_query_set_latency (query, live, min, max);
  }
  return TRUE;
}

/* ---- activation ---- */

static gboolean
queue_src_activate_push (KrvPad *pad, gboolean active)
{
  KrvQueue *queue = KRV_QUEUE (krv_pad_get_element_private (pad));
  if (active) {
    g_mutex_lock (&queue->lock);
    queue->srcresult = KRV_FLOW_OK;
    queue->eos = FALSE;
    g_mutex_unlock (&queue->lock);
    return queue_start_task (queue);
  }
  g_mutex_lock (&queue->lock);
  queue->srcresult = KRV_FLOW_WRONG_STATE;
  g_cond_signal (&queue->item_add);
  g_cond_signal (&queue->item_del);
  g_mutex_unlock (&queue->lock);
  return krv_pad_stop_task (pad);
}

static gboolean
queue_sink_activate_push (KrvPad *pad, gboolean active)
{
  KrvQueue *queue = KRV_QUEUE (krv_pad_get_element_private (pad));
  MutexLock lock (&queue->lock);
  if (!active) {
    /* the source pad went first; upstream may still wait for room */
    queue->srcresult = KRV_FLOW_WRONG_STATE;
    queue_flush_items_unlocked (queue);
    queue->eos = FALSE;
  }
  return TRUE;
}

/* ---- properties ---- */

static void
queue_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvQueue *queue = KRV_QUEUE (object);
  MutexLock lock (&queue->lock);
  switch (prop_id) {
    case PROP_MAX_SIZE_BUFFERS:
      queue->max.buffers = g_value_get_uint (value);
      break;
    case PROP_MAX_SIZE_BYTES:
      queue->max.bytes = g_value_get_uint (value);
      break;
    case PROP_MAX_SIZE_TIME:
      queue->max.time = g_value_get_uint64 (value);
      break;
    case PROP_MIN_THRESHOLD_BUFFERS:
      queue->min.buffers = g_value_get_uint (value);
      break;
    case PROP_MIN_THRESHOLD_BYTES:
      queue->min.bytes = g_value_get_uint (value);
      break;
    case PROP_MIN_THRESHOLD_TIME:
      queue->min.time = g_value_get_uint64 (value);
      break;
    case PROP_LEAKY:
      queue->leaky = (KrvQueueLeaky) g_value_get_enum (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      return;
  }
  /* new limits may make room or satisfy the thresholds */
  g_cond_signal (&queue->item_del);
  g_cond_signal (&queue->item_add);
}

static void
queue_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvQueue *queue = KRV_QUEUE (object);
  MutexLock lock (&queue->lock);
  switch (prop_id) {
    case PROP_CUR_LEVEL_BUFFERS:
      g_value_set_uint (value, queue->cur.buffers);
      break;
    case PROP_CUR_LEVEL_BYTES:
      g_value_set_uint (value, queue->cur.bytes);
      break;
    case PROP_CUR_LEVEL_TIME:
      g_value_set_uint64 (value, queue->cur.time);
      break;
    case PROP_MAX_SIZE_BUFFERS:
      g_value_set_uint (value, queue->max.buffers);
      break;
    case PROP_MAX_SIZE_BYTES:
      g_value_set_uint (value, queue->max.bytes);
      break;
    case PROP_MAX_SIZE_TIME:
      g_value_set_uint64 (value, queue->max.time);
      break;
    case PROP_MIN_THRESHOLD_BUFFERS:
      g_value_set_uint (value, queue->min.buffers);
      break;
    case PROP_MIN_THRESHOLD_BYTES:
      g_value_set_uint (value, queue->min.bytes);
      break;
    case PROP_MIN_THRESHOLD_TIME:
      g_value_set_uint64 (value, queue->min.time);
      break;
    case PROP_LEAKY:
      g_value_set_enum (value, queue->leaky);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

/* ---- lifecycle ---- */

static void
queue_finalize (GObject *object)
{
  KrvQueue *queue = KRV_QUEUE (object);
  while (KrvMiniObject *item = (KrvMiniObject *) g_queue_pop_head (&queue->items))
    krv_mini_object_unref (item);
  g_cond_clear (&queue->item_add);
  g_cond_clear (&queue->item_del);
  g_mutex_clear (&queue->lock);
  G_OBJECT_CLASS (krv_queue_parent_class)->finalize (object);
}

static void
krv_queue_class_init (KrvQueueClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  KRV_DEBUG_CATEGORY_INIT (krv_queue_debug, "queue", 0, "queue element");

  gobject_class->set_property = queue_set_property;
  gobject_class->get_property = queue_get_property;
  gobject_class->finalize = queue_finalize;

  const GParamFlags ro = (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  const GParamFlags rw = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (
      gobject_class, PROP_CUR_LEVEL_BUFFERS,
      g_param_spec_uint ("current-level-buffers", "Current level (buffers)",
                         "Buffers in the queue", 0, G_MAXUINT, 0, ro));
  g_object_class_install_property (
      gobject_class, PROP_CUR_LEVEL_BYTES,
      g_param_spec_uint ("current-level-bytes", "Current level (bytes)", "Bytes in the queue", 0,
                         G_MAXUINT, 0, ro));
  g_object_class_install_property (
      gobject_class, PROP_CUR_LEVEL_TIME,
      g_param_spec_uint64 ("current-level-time", "Current level (ns)",
                           "Running time the queue spans", 0, G_MAXUINT64, 0, ro));
  g_object_class_install_property (
      gobject_class, PROP_MAX_SIZE_BUFFERS,
      g_param_spec_uint ("max-size-buffers", "Max. size (buffers)",
                         "Buffers the queue holds at most (0: no limit)", 0, G_MAXUINT,
                         kDefaultMaxBuffers, rw));
  g_object_class_install_property (
      gobject_class, PROP_MAX_SIZE_BYTES,
      g_param_spec_uint ("max-size-bytes", "Max. size (bytes)",
                         "Bytes the queue holds at most (0: no limit)", 0, G_MAXUINT,
                         kDefaultMaxBytes, rw));
  g_object_class_install_property (
      gobject_class, PROP_MAX_SIZE_TIME,
      g_param_spec_uint64 ("max-size-time", "Max. size (ns)",
                           "Running time the queue spans at most (0: no limit)", 0, G_MAXUINT64,
                           kDefaultMaxTime, rw));
  g_object_class_install_property (
      gobject_class, PROP_MIN_THRESHOLD_BUFFERS,
      g_param_spec_uint ("min-threshold-buffers", "Min. threshold (buffers)",
                         "Buffers queued before the task pushes again", 0, G_MAXUINT, 0, rw));
  g_object_class_install_property (
      gobject_class, PROP_MIN_THRESHOLD_BYTES,
      g_param_spec_uint ("min-threshold-bytes", "Min. threshold (bytes)",
                         "Bytes queued before the task pushes again", 0, G_MAXUINT, 0, rw));
  g_object_class_install_property (
      gobject_class, PROP_MIN_THRESHOLD_TIME,
      g_param_spec_uint64 ("min-threshold-time", "Min. threshold (ns)",
                           "Running time queued before the task pushes again", 0, G_MAXUINT64, 0,
                           rw));
  g_object_class_install_property (
      gobject_class, PROP_LEAKY,
      g_param_spec_enum ("leaky", "Leaky", "Where a full queue drops buffers",
                         KRV_TYPE_QUEUE_LEAKY, KRV_QUEUE_NO_LEAK, rw));

  const char *names[LAST_SIGNAL] = {"underrun", "running", "overrun", "pushing"};
  for (guint i = 0; i < LAST_SIGNAL; i++)
    signals[i] = g_signal_new (names[i], G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_FIRST, 0, NULL,
                               NULL, g_cclosure_marshal_generic, G_TYPE_NONE, 0);

  krv_element_class_set_details_simple (element_class, "Queue", "Generic",
                                        "Pass data on from a streaming thread of its own",
                                        "Korvid developers");
  krvelements::add_static_template (element_class, &sink_template);
  krvelements::add_static_template (element_class, &src_template);
}

static void
krv_queue_init (KrvQueue *queue)
{
  g_mutex_init (&queue->lock);
  g_cond_init (&queue->item_add);
  g_cond_init (&queue->item_del);
  g_queue_init (&queue->items);
  queue->max.buffers = kDefaultMaxBuffers;
  queue->max.bytes = kDefaultMaxBytes;
  queue->max.time = kDefaultMaxTime;
  queue->leaky = KRV_QUEUE_NO_LEAK;
  queue->srcresult = KRV_FLOW_WRONG_STATE;
  queue->sink_time = KRV_CLOCK_TIME_NONE;
  queue->src_time = KRV_CLOCK_TIME_NONE;
  krv_segment_init (&queue->sink_segment, KRV_FORMAT_TIME);
  krv_segment_init (&queue->src_segment, KRV_FORMAT_TIME);

  queue->sinkpad = krv_pad_new_from_static_template (&sink_template, "sink");
  krv_pad_set_element_private (queue->sinkpad, queue);
  krv_pad_set_chain_function (queue->sinkpad, queue_chain);
  krv_pad_set_event_function (queue->sinkpad, queue_sink_event);
  krv_pad_set_query_function (queue->sinkpad, queue_sink_query);
  krv_pad_set_activatepush_function (queue->sinkpad, queue_sink_activate_push);
  krv_pad_set_getcaps_function (queue->sinkpad, krv_pad_proxy_getcaps);
  krv_pad_set_setcaps_function (queue->sinkpad, krv_pad_proxy_setcaps);
  krv_element_add_pad (KRV_ELEMENT_CAST (queue), queue->sinkpad);

  queue->srcpad = krv_pad_new_from_static_template (&src_template, "src");
  krv_pad_set_element_private (queue->srcpad, queue);
  krv_pad_set_activatepush_function (queue->srcpad, queue_src_activate_push);
  krv_pad_set_event_function (queue->srcpad, queue_src_event);
  krv_pad_set_query_function (queue->srcpad, queue_src_query);
  krv_pad_set_getcaps_function (queue->srcpad, krv_pad_proxy_getcaps);
  krv_pad_set_setcaps_function (queue->srcpad, krv_pad_proxy_setcaps);
  krv_element_add_pad (KRV_ELEMENT_CAST (queue), queue->srcpad);
}
