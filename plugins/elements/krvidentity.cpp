/* identity: passes buffers and events through unchanged, with faults on request.
 *
 * "drop-probability" drops that share of buffers, "sleep-time" delays each buffer by
 * that many microseconds, and "error-after" posts an error and fails the stream
 * once that many buffers have passed. "handoff" is emitted for every buffer that
 * goes on when "signal-handoffs" is set. */
#include "krvelements.h"

// All buffer work happens in identity_chain on the sink pad: it settles the fate of a buffer and
// copies the settings it needs in one stretch under the object lock, then acts on those copies
// with the lock released. The property functions write and read the same fields under that lock,
// so a change takes effect from the next buffer on. The state change handler resets the count that
// decides when to fail. Class setup installs the properties, the signal and the pad templates
// before an instance builds its two pads from them.
KRV_DEBUG_CATEGORY_STATIC (krv_identity_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_identity_debug

using krvelements::ObjectLock;

typedef struct {
  KrvElement element;
  KrvPad *sinkpad;
  KrvPad *srcpad;
  /* object lock */
  gdouble drop_probability;
  guint sleep_time;
  // Negative means never; 0 already fails the first buffer.
  gint error_after;
  gboolean signal_handoffs;
  // Buffers let through since the last change from READY to PAUSED; dropped ones are not counted.
  gint passed;
  // Owned by the element: created in krv_identity_init, freed in identity_finalize. A GRand does
  // no locking of its own, so it is drawn from under the object lock.
  GRand *rand;
} KrvIdentity;

typedef struct {
  KrvElementClass parent_class;
} KrvIdentityClass;

#define KRV_IDENTITY(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), krv_identity_get_type (), KrvIdentity))

// Generates krv_identity_get_type, which the cast macro calls, and krv_identity_parent_class,
// which the overrides use to chain up.
G_DEFINE_TYPE (KrvIdentity, krv_identity, KRV_TYPE_ELEMENT)

namespace {

// GObject reserves property id 0, so PROP_0 only makes the real ids start at 1.
enum { PROP_0, PROP_DROP_PROBABILITY, PROP_SLEEP_TIME, PROP_ERROR_AFTER, PROP_SIGNAL_HANDOFFS };
enum { SIGNAL_HANDOFF, LAST_SIGNAL };

}  // namespace

static guint signals[LAST_SIGNAL];

static KrvStaticPadTemplate sink_template =
    KRV_STATIC_PAD_TEMPLATE ("sink", KRV_PAD_SINK, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);
static KrvStaticPadTemplate src_template =
    KRV_STATIC_PAD_TEMPLATE ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS, KRV_STATIC_CAPS_ANY);

// Owns the buffer it is given: each path either unrefs it or hands it on with the push.
static KrvFlowReturn
identity_chain (KrvPad *pad, KrvBuffer *buffer)
{
  KrvIdentity *identity = KRV_IDENTITY (krv_pad_get_element_private (pad));

  KRV_OBJECT_LOCK (identity);
  // With error-after 3, buffers that find passed at 0, 1 and 2 go on and the next one finds 3 and
  // fails. The count then stands still, so later buffers fail too until it is reset or the
  // property changes.
  gboolean fail = identity->error_after >= 0 && identity->passed >= identity->error_after;
  // g_rand_double gives a value from 0 up to but not including 1, so a probability of 1 drops
  // every buffer. At 0, or when the stream is failing, no number is drawn.
  gboolean drop = !fail && identity->drop_probability > 0.0 &&
                  g_rand_double (identity->rand) < identity->drop_probability;
  if (!fail && !drop)
    identity->passed++;
  guint sleep_time = identity->sleep_time;
  gboolean handoffs = identity->signal_handoffs;
  gint error_after = identity->error_after;
  // Released before the sleep, the signal and the push, so that other threads and handoff handlers
  // can use the properties meanwhile.
  KRV_OBJECT_UNLOCK (identity);

  if (fail) {
    krv_buffer_unref (buffer);
    KRV_ELEMENT_ERROR (identity, CORE, FAILED, (_("Failed after %d buffers as requested."), error_after),
                       ("error-after is %d", error_after));
    return KRV_FLOW_ERROR;
  }
  if (drop) {
    KRV_LOG_OBJECT (identity, "dropping buffer");
    krv_buffer_unref (buffer);
    // A drop is reported as success, so upstream carries on as if the buffer had been delivered.
    return KRV_FLOW_OK;
  }
  if (sleep_time)
    g_usleep (sleep_time);
  // Must come before the push, which gives the buffer away.
  if (handoffs)
    g_signal_emit (identity, signals[SIGNAL_HANDOFF], 0, buffer, identity->srcpad);
  return krv_pad_push (identity->srcpad, buffer);
}

static KrvStateChangeReturn
identity_change_state (KrvElement *element, KrvStateChange transition)
{
  // The count restarts before the parent handles the transition. The lock ends with this block, so
  // the parent runs without it.
  if (transition == KRV_STATE_CHANGE_READY_TO_PAUSED) {
    ObjectLock lock (element);
    KRV_IDENTITY (element)->passed = 0;
  }
  return KRV_ELEMENT_CLASS (krv_identity_parent_class)->change_state (element, transition);
}

static void
identity_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvIdentity *identity = KRV_IDENTITY (object);
  ObjectLock lock (identity);
  switch (prop_id) {
    case PROP_DROP_PROBABILITY:
      identity->drop_probability = g_value_get_double (value);
      break;
    case PROP_SLEEP_TIME:
      identity->sleep_time = g_value_get_uint (value);
      break;
    case PROP_ERROR_AFTER:
      identity->error_after = g_value_get_int (value);
      break;
    case PROP_SIGNAL_HANDOFFS:
      identity->signal_handoffs = g_value_get_boolean (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
identity_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvIdentity *identity = KRV_IDENTITY (object);
  ObjectLock lock (identity);
  switch (prop_id) {
    case PROP_DROP_PROBABILITY:
      g_value_set_double (value, identity->drop_probability);
      break;
    case PROP_SLEEP_TIME:
      g_value_set_uint (value, identity->sleep_time);
      break;
    case PROP_ERROR_AFTER:
      g_value_set_int (value, identity->error_after);
      break;
    case PROP_SIGNAL_HANDOFFS:
      g_value_set_boolean (value, identity->signal_handoffs);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
identity_finalize (GObject *object)
{
  // Must precede chaining up, since the parent's finalize ends the life of the instance.
  g_rand_free (KRV_IDENTITY (object)->rand);
  G_OBJECT_CLASS (krv_identity_parent_class)->finalize (object);
}

static void
krv_identity_class_init (KrvIdentityClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  KRV_DEBUG_CATEGORY_INIT (krv_identity_debug, "identity", 0, "identity element");

  gobject_class->set_property = identity_set_property;
  gobject_class->get_property = identity_get_property;
  gobject_class->finalize = identity_finalize;
  element_class->change_state = identity_change_state;

  // With G_PARAM_STATIC_STRINGS GObject keeps the string pointers instead of copying them, so
  // names and descriptions must be literals or otherwise outlive the class.
  const GParamFlags rw = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (
      gobject_class, PROP_DROP_PROBABILITY,
      g_param_spec_double ("drop-probability", "Drop probability",
                           "Share of buffers dropped, from 0 (none) to 1 (all)", 0.0, 1.0, 0.0, rw));
  g_object_class_install_property (
      gobject_class, PROP_SLEEP_TIME,
      g_param_spec_uint ("sleep-time", "Sleep time", "Microseconds to delay each buffer", 0,
                         G_MAXUINT, 0, rw));
  g_object_class_install_property (
      gobject_class, PROP_ERROR_AFTER,
      g_param_spec_int ("error-after", "Error after",
                        "Fail with an error after this many buffers (-1: never)", -1, G_MAXINT, -1,
                        rw));
  g_object_class_install_property (
      gobject_class, PROP_SIGNAL_HANDOFFS,
      g_param_spec_boolean ("signal-handoffs", "Signal handoffs",
                            "Emit \"handoff\" for each buffer passed on", FALSE, rw));

  signals[SIGNAL_HANDOFF] = krv_elements_new_handoff_signal ("handoff", G_TYPE_FROM_CLASS (klass));

  krv_element_class_set_details_simple (element_class, "Identity", "Generic",
                                        "Pass data through, dropping, delaying or failing on request",
                                        "Korvid developers");
  krvelements::add_static_template (element_class, &sink_template);
  krvelements::add_static_template (element_class, &src_template);
}

static void
krv_identity_init (KrvIdentity *identity)
{
  // GObject zeroes the instance, which suits the other settings, but 0 here would fail the first
  // buffer. The value must match the default given in the property's spec, which is not applied to
  // the field by itself.
  identity->error_after = -1;
  identity->rand = g_rand_new ();

  identity->sinkpad = krv_pad_new_from_static_template (&sink_template, "sink");
  // identity_chain gets back to the element through this pointer.
  krv_pad_set_element_private (identity->sinkpad, identity);
  krv_pad_set_chain_function (identity->sinkpad, identity_chain);
  krv_pad_set_getcaps_function (identity->sinkpad, krv_pad_proxy_getcaps);
  krv_pad_set_setcaps_function (identity->sinkpad, krv_pad_proxy_setcaps);
  krv_element_add_pad (KRV_ELEMENT_CAST (identity), identity->sinkpad);

  identity->srcpad = krv_pad_new_from_static_template (&src_template, "src");
  krv_pad_set_element_private (identity->srcpad, identity);
  krv_pad_set_getcaps_function (identity->srcpad, krv_pad_proxy_getcaps);
  krv_pad_set_setcaps_function (identity->srcpad, krv_pad_proxy_setcaps);
  krv_element_add_pad (KRV_ELEMENT_CAST (identity), identity->srcpad);
}
