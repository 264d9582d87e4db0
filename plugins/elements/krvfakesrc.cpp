/* fakesrc: a configurable test source.
 *
 * Produces "num-buffers" buffers of "blocksize" bytes (then end of stream), filled as
 * "filltype" says. With "rate" set, buffers carry timestamps and durations at that
 * many buffers per second; a live source ("is-live") then also produces them in real
 * time on the element clock, and without a rate stamps each buffer with the running
 * time at which it was made. "handoff" is emitted for each buffer before it is
 * pushed when "signal-handoffs" is set. */
#include "krvbasesrc.h"
#include "krvelementsenums.h"

#include <string.h>

// Builds one buffer per create call, in a fixed order: snapshot the settings, work out the times,
// wait if live, allocate and fill, stamp, then emit the handoff. The offset handed in is a buffer
// index, not a byte position, and timestamps derive from it. Settings are shared with application
// threads under the object lock, while the pattern counter belongs to the streaming side and is
// rewound on READY->PAUSED before the parent class handles the transition.
KRV_DEBUG_CATEGORY_STATIC (krv_fake_src_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_fake_src_debug

using krvelements::ObjectLock;

typedef struct {
  KrvBaseSrc parent;
  /* object lock */
  KrvFakeSrcFillType filltype;
  guint rate;
  gboolean signal_handoffs;
  // Eight bits wide on purpose: it wraps from 255 to 0, and it carries on from one buffer to the
  // next. After a first buffer of 300 bytes it holds 44, so the second buffer starts with 44.
  guint8 pattern_next;   /* stream lock: next byte of the pattern */
} KrvFakeSrc;

typedef struct {
  KrvBaseSrcClass parent_class;
} KrvFakeSrcClass;

#define KRV_FAKE_SRC(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), krv_fake_src_get_type (), KrvFakeSrc))

G_DEFINE_TYPE (KrvFakeSrc, krv_fake_src, KRV_TYPE_BASE_SRC)

namespace {

enum { PROP_0, PROP_FILLTYPE, PROP_IS_LIVE, PROP_RATE, PROP_SIGNAL_HANDOFFS };
enum { SIGNAL_HANDOFF, LAST_SIGNAL };

}  // namespace

static guint signals[LAST_SIGNAL];

/* Waits until PLAYING; FALSE when flushing instead. */
static gboolean
fake_src_wait_playing (KrvBaseSrc *src)
{
  ObjectLock lock (src);
  // Loops because a condition wait can wake without cause, and both flags have to be looked at
  // again under the lock. g_cond_wait gives up the object lock while sleeping, which lets another
  // thread change them.
  while (!src->playing && !src->flushing)
    g_cond_wait (&src->live_cond, KRV_OBJECT_GET_LOCK (src));
  // Flushing wins even if playing is set as well, so a shutdown is not mistaken for permission to
  // produce.
  return !src->flushing;
}

static KrvFlowReturn
fake_src_create (KrvBaseSrc *base, guint64 offset, guint length, KrvBuffer **out)
{
  KrvFakeSrc *src = KRV_FAKE_SRC (base);

  // Copies the settings in one go, so a property change in the middle of a call cannot mix old and
  // new values in one buffer. The lock must be free again before the waiting, allocation and
  // signal emission below.
  KRV_OBJECT_LOCK (src);
  KrvFakeSrcFillType filltype = src->filltype;
  guint rate = src->rate;
  gboolean live = base->live;
  gboolean handoffs = src->signal_handoffs;
  KRV_OBJECT_UNLOCK (src);

  KrvClockTime timestamp = KRV_CLOCK_TIME_NONE;
  KrvClockTime duration = KRV_CLOCK_TIME_NONE;
  // A rate of 0 skips the block and leaves both times at KRV_CLOCK_TIME_NONE, which also avoids
  // dividing by zero.
  if (rate > 0) {
    timestamp = krv_util_uint64_scale (offset, KRV_SECOND, rate);
    // The duration is the next buffer's start minus this one's, so neighbours meet exactly and
    // rounding does not add up over a long stream. At rate 4, buffer 3 starts at 3/4 of KRV_SECOND
    // and lasts 1/4 of it.
    duration = krv_util_uint64_scale (offset + 1, KRV_SECOND, rate) - timestamp;
  }

  // The wait comes before the allocation, so the early return on flushing has no buffer to
  // release.
  if (live) {
    if (rate > 0) {
      /* produce the buffer when its time has come, waiting again after a pause */
      while (krv_base_src_wait (base, timestamp) == KRV_CLOCK_UNSCHEDULED)
        if (!fake_src_wait_playing (base))
          return KRV_FLOW_WRONG_STATE;
    } else {
      KRV_OBJECT_LOCK (src);
      // Takes a reference under the lock, because the element's clock can be replaced once the
      // lock is dropped. The reference keeps it alive for the time reading and is given back
      // straight after.
      KrvClock *clock = KRV_ELEMENT_CLOCK (src) ? (KrvClock *) krv_object_ref (KRV_ELEMENT_CLOCK (src)) : NULL;
      KrvClockTime base_time = KRV_ELEMENT_CAST (src)->base_time;
      KRV_OBJECT_UNLOCK (src);
      if (clock) {
        KrvClockTime now = krv_clock_get_time (clock);
        krv_object_unref (clock);
        // Running time is clock time minus base time. With a base time of 100, a reading of 250
        // gives 150; a reading of 90 would wrap around as an unsigned number, so the timestamp
        // stays unset.
        if (KRV_CLOCK_TIME_IS_VALID (now) && now >= base_time)
          timestamp = now - base_time;
      }
    }
  }

  KrvBuffer *buffer = krv_buffer_try_new_and_alloc (length);
  if (!buffer) {
    KRV_ELEMENT_ERROR (src, RESOURCE, FAILED, (NULL), ("could not allocate %u bytes", length));
    return KRV_FLOW_ERROR;
  }
  guint8 *data = KRV_BUFFER_DATA (buffer);
  switch (filltype) {
    case KRV_FAKE_SRC_FILL_ZERO:
      memset (data, 0, length);
      break;
    case KRV_FAKE_SRC_FILL_PATTERN:
      for (guint i = 0; i < length; i++)
        data[i] = src->pattern_next++;
      break;
    case KRV_FAKE_SRC_FILL_RANDOM:
      // The upper bound of g_random_int_range is exclusive, so 256 yields values from 0 to 255.
      for (guint i = 0; i < length; i++)
        data[i] = (guint8) g_random_int_range (0, 256);
      break;
  }
  // The stamps are written before the handoff, so a handler sees the buffer complete. Offsets
  // count buffers: the fifth buffer has offset 4 and end offset 5, whatever its size.
  KRV_BUFFER_TIMESTAMP (buffer) = timestamp;
  KRV_BUFFER_DURATION (buffer) = duration;
  KRV_BUFFER_OFFSET (buffer) = offset;
  KRV_BUFFER_OFFSET_END (buffer) = offset + 1;

  if (handoffs)
    g_signal_emit (src, signals[SIGNAL_HANDOFF], 0, buffer, base->srcpad);
  *out = buffer;
  return KRV_FLOW_OK;
}

// Answers position and latency queries and returns FALSE for the rest. Both answers need the
// parent's fields and the rate together, hence the object lock.
static gboolean
fake_src_query (KrvBaseSrc *base, KrvQuery *query)
{
  KrvFakeSrc *src = KRV_FAKE_SRC (base);
  if (KRV_QUERY_TYPE (query) == KRV_QUERY_POSITION) {
    KrvFormat format;
    krv_query_parse_position (query, &format, NULL);
    ObjectLock lock (src);
    // Both formats count buffers here, so the produced count is the answer as it stands.
    if (format == KRV_FORMAT_DEFAULT || format == KRV_FORMAT_BUFFERS) {
      krv_query_set_position (query, format, base->produced);
      return TRUE;
    }
    // Time can be derived only when a rate is set. At rate 4, six produced buffers give 1.5 times
    // KRV_SECOND.
    if (format == KRV_FORMAT_TIME && src->rate > 0) {
      krv_query_set_position (query, format,
                              (gint64) krv_util_uint64_scale (base->produced, KRV_SECOND, src->rate));
      return TRUE;
    }
    return FALSE;
  }
  if (KRV_QUERY_TYPE (query) != KRV_QUERY_LATENCY)
    return FALSE;
  ObjectLock lock (src);
  /* a live source holds a buffer for one period before it can push it */
  KrvClockTime min = src->rate > 0 && base->live ? krv_util_uint64_scale (1, KRV_SECOND, src->rate) : 0;
  krv_query_set_latency (query, base->live, min, KRV_CLOCK_TIME_NONE);
  return TRUE;
}

static KrvStateChangeReturn
fake_src_change_state (KrvElement *element, KrvStateChange transition)
{
  // Restarts the pattern before chaining up, while the parent has not yet acted on the transition,
  // so each run begins with byte 0 and gives the same data.
  if (transition == KRV_STATE_CHANGE_READY_TO_PAUSED)
    KRV_FAKE_SRC (element)->pattern_next = 0;
  return KRV_ELEMENT_CLASS (krv_fake_src_parent_class)->change_state (element, transition);
}

static void
fake_src_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvFakeSrc *src = KRV_FAKE_SRC (object);
  ObjectLock lock (src);
  switch (prop_id) {
    case PROP_FILLTYPE:
      src->filltype = (KrvFakeSrcFillType) g_value_get_enum (value);
      break;
    case PROP_IS_LIVE:
      // Stored in the parent struct, since the base source works with the live flag too;
      // fake_src_create reads it from there.
      src->parent.live = g_value_get_boolean (value);
      break;
    case PROP_RATE:
      src->rate = g_value_get_uint (value);
      break;
    case PROP_SIGNAL_HANDOFFS:
      src->signal_handoffs = g_value_get_boolean (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
fake_src_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvFakeSrc *src = KRV_FAKE_SRC (object);
  ObjectLock lock (src);
  switch (prop_id) {
    case PROP_FILLTYPE:
      g_value_set_enum (value, src->filltype);
      break;
    case PROP_IS_LIVE:
      g_value_set_boolean (value, src->parent.live);
      break;
    case PROP_RATE:
      g_value_set_uint (value, src->rate);
      break;
    case PROP_SIGNAL_HANDOFFS:
      g_value_set_boolean (value, src->signal_handoffs);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_fake_src_class_init (KrvFakeSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);
  KrvBaseSrcClass *base_class = (KrvBaseSrcClass *) klass;

  KRV_DEBUG_CATEGORY_INIT (krv_fake_src_debug, "fakesrc", 0, "fakesrc element");

  gobject_class->set_property = fake_src_set_property;
  gobject_class->get_property = fake_src_get_property;
  element_class->change_state = fake_src_change_state;
  base_class->format = KRV_FORMAT_TIME;
  base_class->random_access = FALSE;
  // No start, stop or get_size hook is set: there is no resource to open and no size to report.
  base_class->create = fake_src_create;
  base_class->query = fake_src_query;

  const GParamFlags rw = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (
      gobject_class, PROP_FILLTYPE,
      g_param_spec_enum ("filltype", "Fill type", "How buffer data is filled",
                         KRV_TYPE_FAKE_SRC_FILL_TYPE, KRV_FAKE_SRC_FILL_ZERO, rw));
  g_object_class_install_property (
      gobject_class, PROP_IS_LIVE,
      g_param_spec_boolean ("is-live", "Is live", "Produce only while PLAYING, in real time",
                            FALSE, rw));
  g_object_class_install_property (
      gobject_class, PROP_RATE,
      g_param_spec_uint ("rate", "Rate",
                         "Buffers per second that timestamps follow (0: no timestamps)", 0,
                         G_MAXINT, 0, rw));
  g_object_class_install_property (
      gobject_class, PROP_SIGNAL_HANDOFFS,
      g_param_spec_boolean ("signal-handoffs", "Signal handoffs",
                            "Emit \"handoff\" before pushing each buffer", FALSE, rw));

  signals[SIGNAL_HANDOFF] = krv_elements_new_handoff_signal ("handoff", G_TYPE_FROM_CLASS (klass));

  krv_element_class_set_details_simple (element_class, "Fake Source", "Source",
                                        "Push empty, patterned or random buffers",
                                        "Korvid developers");
  krvelements::add_static_template (element_class, &krv_base_src_template);
}

static void
krv_fake_src_init (KrvFakeSrc *src)
{
  src->filltype = KRV_FAKE_SRC_FILL_ZERO;
}
