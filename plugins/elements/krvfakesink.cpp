/* fakesink: a test sink that drops what it gets.
 *
 * Prerolls like every sink, syncs on the clock when "sync" is set, counts buffers
 * and bytes ("buffer-count", "byte-count", reset on READY->PAUSED) and, with
 * "signal-handoffs", emits "preroll-handoff" for the buffer that commits PAUSED and
 * "handoff" for every buffer it renders. */
#include "krvbasesink.h"

// Hooks preroll and render into the base sink and turns the buffers passing through them into
// optional signals. Both hooks read the handoff flag through one locked helper, emit with the lock
// released and return KRV_FLOW_OK, so handlers cannot change the flow result. The counters behind
// the read-only properties live in the parent struct; nothing here increments them, the getter
// just reads them under the object lock.
KRV_DEBUG_CATEGORY_STATIC (krv_fake_sink_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_fake_sink_debug

using krvelements::ObjectLock;

typedef struct {
  // Must stay the first member: GObject casts the same pointer between this struct and its parent
  // types.
  KrvBaseSink parent;
  /* object lock */
  gboolean signal_handoffs;
} KrvFakeSink;

typedef struct {
  KrvBaseSinkClass parent_class;
} KrvFakeSinkClass;

#define KRV_FAKE_SINK(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), krv_fake_sink_get_type (), KrvFakeSink))

G_DEFINE_TYPE (KrvFakeSink, krv_fake_sink, KRV_TYPE_BASE_SINK)

namespace {

// PROP_0 takes up id 0, which GObject does not accept as a property id, so real ids start at 1.
enum { PROP_0, PROP_SIGNAL_HANDOFFS, PROP_BUFFER_COUNT, PROP_BYTE_COUNT };
enum { SIGNAL_HANDOFF, SIGNAL_PREROLL_HANDOFF, LAST_SIGNAL };

}  // namespace

// Filled once in class_init, before an instance can exist, and only read afterwards, so it needs
// no lock.
static guint signals[LAST_SIGNAL];

// Reads the flag under the object lock and releases it on return. Callers emit after that, so a
// handler that gets or sets a property, which takes the same lock, does not block on its own
// thread.
static gboolean
fake_sink_handoffs (KrvFakeSink *sink)
{
  ObjectLock lock (sink);
  return sink->signal_handoffs;
}

// Announces the buffer without consuming or counting it; the handler gets the buffer and the sink
// pad it came in on.
static KrvFlowReturn
fake_sink_preroll (KrvBaseSink *base, KrvBuffer *buffer)
{
  KrvFakeSink *sink = KRV_FAKE_SINK (base);
  if (fake_sink_handoffs (sink))
    g_signal_emit (sink, signals[SIGNAL_PREROLL_HANDOFF], 0, buffer, base->sinkpad);
  return KRV_FLOW_OK;
}

static KrvFlowReturn
fake_sink_render (KrvBaseSink *base, KrvBuffer *buffer)
{
  KrvFakeSink *sink = KRV_FAKE_SINK (base);
  KRV_LOG_OBJECT (sink, "buffer of %u bytes, timestamp %" G_GUINT64_FORMAT, KRV_BUFFER_SIZE (buffer),
                  KRV_BUFFER_TIMESTAMP (buffer));
  // The flag is read again for each buffer, so switching "signal-handoffs" while data flows takes
  // effect with the next buffer rendered.
  if (fake_sink_handoffs (sink))
    g_signal_emit (sink, signals[SIGNAL_HANDOFF], 0, buffer, base->sinkpad);
  return KRV_FLOW_OK;
}

static void
fake_sink_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvFakeSink *sink = KRV_FAKE_SINK (object);
  ObjectLock lock (sink);
  switch (prop_id) {
    case PROP_SIGNAL_HANDOFFS:
      sink->signal_handoffs = g_value_get_boolean (value);
      break;
    // The two counter properties have no case here because they are installed as readable only,
    // and GObject refuses writes to such properties before calling this function.
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
fake_sink_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvFakeSink *sink = KRV_FAKE_SINK (object);
  ObjectLock lock (sink);
  switch (prop_id) {
    case PROP_SIGNAL_HANDOFFS:
      g_value_set_boolean (value, sink->signal_handoffs);
      break;
    case PROP_BUFFER_COUNT:
      g_value_set_uint64 (value, sink->parent.buffers);
      break;
    case PROP_BYTE_COUNT:
      g_value_set_uint64 (value, sink->parent.bytes);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_fake_sink_class_init (KrvFakeSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);
  KrvBaseSinkClass *base_class = (KrvBaseSinkClass *) klass;

  KRV_DEBUG_CATEGORY_INIT (krv_fake_sink_debug, "fakesink", 0, "fakesink element");

  gobject_class->set_property = fake_sink_set_property;
  gobject_class->get_property = fake_sink_get_property;
  base_class->preroll = fake_sink_preroll;
  base_class->render = fake_sink_render;

  // G_PARAM_STATIC_STRINGS lets GObject keep pointers to the name and texts instead of copying
  // them, which holds because they are string literals.
  g_object_class_install_property (
      gobject_class, PROP_SIGNAL_HANDOFFS,
      g_param_spec_boolean ("signal-handoffs", "Signal handoffs",
                            "Emit \"handoff\" and \"preroll-handoff\" for each buffer", FALSE,
                            (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (
      gobject_class, PROP_BUFFER_COUNT,
      g_param_spec_uint64 ("buffer-count", "Buffer count", "Buffers rendered since PAUSED", 0,
                           G_MAXUINT64, 0, (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (
      gobject_class, PROP_BYTE_COUNT,
      g_param_spec_uint64 ("byte-count", "Byte count", "Bytes rendered since PAUSED", 0,
                           G_MAXUINT64, 0, (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  signals[SIGNAL_HANDOFF] = krv_elements_new_handoff_signal ("handoff", G_TYPE_FROM_CLASS (klass));
  signals[SIGNAL_PREROLL_HANDOFF] = krv_elements_new_handoff_signal ("preroll-handoff", G_TYPE_FROM_CLASS (klass));

  krv_element_class_set_details_simple (element_class, "Fake Sink", "Sink",
                                        "Drop every buffer, counting them", "Korvid developers");
  krvelements::add_static_template (element_class, &krv_base_sink_template);
}

static void
krv_fake_sink_init (KrvFakeSink *)
{
}
