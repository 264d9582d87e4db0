/* Events: control records that travel through pads beside the data. */
#include "krv-private.h"

#include <korvid/krvenumtypes.h>
#include <korvid/krvevent.h>
#include <korvid/krvinfo.h>
#include <korvid/krvminiobject.h>
#include <korvid/krvobject.h>
#include <korvid/krvstructure.h>
#include <korvid/krvtaglist.h>
#include <korvid/krvutils.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_EVENT

namespace {

// One row ties an event type to its printable name and to the quark interned from that name.
// Lookups scan the rows in order and compare only the type, so a type listed twice would be
// answered by its first row.
struct EventQuark {
  KrvEventType type;
  const gchar *name;
  GQuark quark;
};

}  // namespace

/* The quarks are filled in when the type is registered and only read after. */
static EventQuark event_quarks[] = {
  {KRV_EVENT_UNKNOWN, "unknown", 0},
  {KRV_EVENT_FLUSH_START, "flush-start", 0},
  {KRV_EVENT_FLUSH_STOP, "flush-stop", 0},
  {KRV_EVENT_EOS, "eos", 0},
  {KRV_EVENT_NEWSEGMENT, "newsegment", 0},
  {KRV_EVENT_TAG, "tag", 0},
  {KRV_EVENT_BUFFERSIZE, "buffersize", 0},
  {KRV_EVENT_SINK_MESSAGE, "sink-message", 0},
  {KRV_EVENT_QOS, "qos", 0},
  {KRV_EVENT_SEEK, "seek", 0},
  {KRV_EVENT_NAVIGATION, "navigation", 0},
  {KRV_EVENT_LATENCY, "latency", 0},
  {KRV_EVENT_STEP, "step", 0},
  {KRV_EVENT_CUSTOM_UPSTREAM, "custom-upstream", 0},
  {KRV_EVENT_CUSTOM_DOWNSTREAM, "custom-downstream", 0},
  {KRV_EVENT_CUSTOM_DOWNSTREAM_OOB, "custom-downstream-oob", 0},
  {KRV_EVENT_CUSTOM_BOTH, "custom-both", 0},
  {KRV_EVENT_CUSTOM_BOTH_OOB, "custom-both-oob", 0},
};

namespace {

/* Structure and field names, interned once so that building and parsing an
 * event never hashes a string. */
enum Q {
  // This first row names whole structures, and the rows below name the fields inside them.
  // Q_LATENCY_EVENT is therefore the name of the latency structure, while Q_LATENCY is the field
  // in it. The position of each entry is its index in quark_names and quarks, so a new entry must
  // go at the same place in both lists, before Q_COUNT.
  Q_NEWSEGMENT, Q_SEEK, Q_QOS, Q_BUFFERSIZE, Q_LATENCY_EVENT, Q_STEP, Q_SINK_MESSAGE,
  // Fields are shared where events use the same word: Q_RATE serves newsegment, seek and step, and
  // Q_STOP serves newsegment and seek.
  Q_UPDATE, Q_RATE, Q_APPLIED_RATE, Q_FORMAT, Q_START, Q_STOP, Q_POSITION,
  Q_FLAGS, Q_CUR_TYPE, Q_CUR, Q_STOP_TYPE, Q_TYPE, Q_PROPORTION, Q_DIFF, Q_TIMESTAMP,
  Q_MINSIZE, Q_MAXSIZE, Q_ASYNC, Q_LATENCY, Q_AMOUNT, Q_FLUSH, Q_INTERMEDIATE,
  Q_MESSAGE, Q_COUNT
};

}  // namespace

// Indexed by Q, so the order must match the enum exactly. For example Q_UPDATE is 7, and "update"
// is the eighth string here. Sizing by Q_COUNT makes the compiler reject an extra name, but a
// forgotten one only leaves a NULL at the end.
static const gchar *const quark_names[Q_COUNT] = {
  "KrvEventNewsegment", "KrvEventSeek", "KrvEventQOS", "KrvEventBufferSize",
  "KrvEventLatency", "KrvEventStep", "sink-message",
  "update", "rate", "applied-rate", "format", "start", "stop", "position",
  "flags", "cur-type", "cur", "stop-type", "type", "proportion", "diff", "timestamp",
  "minsize", "maxsize", "async", "latency", "amount", "flush", "intermediate",
  "message",
};

// All zero until krv_event_get_type has run. The constructors read these entries without checking
// them, and a zero quark is also what ends their argument lists, so the type must be registered
// before any event with fields is built.
static GQuark quarks[Q_COUNT];

// Set in krv_event_class_init and used by krv_event_finalize to chain up.
static KrvMiniObjectClass *parent_class = NULL;

// Builds an independent event: the source object is shared through a new reference, while the
// structure is duplicated, so changing the fields of the copy leaves the original alone.
static KrvMiniObject *
krv_event_copy_impl (const KrvMiniObject *obj)
{
  const KrvEvent *event = (const KrvEvent *) obj;
  KrvEvent *copy = KRV_EVENT_CAST (krv_mini_object_new (KRV_TYPE_EVENT));

  copy->type = event->type;
  copy->timestamp = event->timestamp;
  // The copy keeps the sequence number of the original, whereas krv_event_new draws a fresh one.
  // Both events therefore still count as the same operation to code that compares numbers.
  copy->seqnum = event->seqnum;
  if (event->src != NULL)
    copy->src = KRV_OBJECT_CAST (krv_object_ref (event->src));
  if (event->structure != NULL) {
    copy->structure = krv_structure_copy (event->structure);
    // The duplicate must be tied to the refcount of the copy, not to that of the original, because
    // the two events live and die separately.
    krv_structure_set_parent_refcount (copy->structure, &copy->mini_object.refcount);
  }
  return KRV_MINI_OBJECT_CAST (copy);
}

// Runs when the last reference goes. It releases what the event owns, the source reference and the
// structure, and leaves both pointers NULL before the parent class finishes the object.
static void
krv_event_finalize (KrvMiniObject *obj)
{
  KrvEvent *event = (KrvEvent *) obj;

  krv_return_if_fail (event != NULL);
  krv_return_if_fail (KRV_IS_EVENT (event));

  // Logged before anything is released, while the event is still whole.
  KRV_CAT_LOG (KRV_CAT_EVENT, "freeing event %p type %s", event, KRV_EVENT_TYPE_NAME (event));

  g_clear_pointer (&event->src, krv_object_unref);
  if (event->structure != NULL) {
    // The structure holds a pointer to this event's refcount. It is detached first, so that it is
    // no longer marked as owned when it is freed.
    krv_structure_set_parent_refcount (event->structure, NULL);
    g_clear_pointer (&event->structure, krv_structure_free);
  }
  // Chaining up comes last, since the event's fields must not be touched after the parent class
  // has finished with the object.
  parent_class->finalize (obj);
}

// Puts the event versions of copy and finalize into the class, which is how generic mini object
// code reaches them.
static void
krv_event_class_init (gpointer g_class, gpointer)
{
  parent_class = static_cast<KrvMiniObjectClass *> (g_type_class_peek_parent (g_class));
  KrvMiniObjectClass *klass = static_cast<KrvMiniObjectClass *> (g_class);
  klass->copy = krv_event_copy_impl;
  klass->finalize = krv_event_finalize;
}

static void
krv_event_instance_init (GTypeInstance *instance, gpointer)
{
  // Only the timestamp gets its default here. The type, source, structure and sequence number are
  // filled in by krv_event_new, or by krv_event_copy_impl for a copy.
  KRV_EVENT_TIMESTAMP (instance) = KRV_CLOCK_TIME_NONE;
}

/* Every constructor ends here; a structure passed in is adopted. */
static KrvEvent *
krv_event_new (KrvEventType type, KrvStructure *structure)
{
  KrvEvent *event = KRV_EVENT_CAST (krv_mini_object_new (KRV_TYPE_EVENT));

  event->type = type;
  event->src = NULL;
  event->structure = NULL;
  // Each newly built event starts with its own number. A caller that wants to tie it to an earlier
  // event overwrites the number with krv_event_set_seqnum.
  event->seqnum = krv_util_seqnum_next ();

  KRV_CAT_DEBUG (KRV_CAT_EVENT, "creating new event %p %s %d", event,
                 krv_event_type_get_name (type), type);

  // From here the structure belongs to the event and is freed with it. Setting the parent refcount
  // also marks it as taken: the constructors that accept a caller's structure refuse one whose
  // parent_refcount is not NULL.
  if (structure != NULL) {
    event->structure = structure;
    krv_structure_set_parent_refcount (structure, &event->mini_object.refcount);
  }
  return event;
}

// Returns the value stored in the event's own structure, so it is valid only while that structure
// is. It expects a structure that has the field, which is why the parsers check the event type
// before they call it.
static const GValue *
field (const KrvEvent *event, Q q)
{
  return krv_structure_id_get_value (event->structure, quarks[q]);
}

/* ---- type registration ---- */

GType
krv_event_get_type (void)
{
  static gsize type_id = 0;
  // One thread does the registration while others wait here. The quark tables are filled before
  // g_once_init_leave publishes the type, so a thread that sees the type also sees the quarks.
  if (g_once_init_enter (&type_id)) {
    // The static variant keeps the pointer instead of copying the string, which requires names
    // that live as long as the process, as these literals do.
    for (EventQuark &eq : event_quarks)
      eq.quark = g_quark_from_static_string (eq.name);
    for (int i = 0; i < Q_COUNT; i++)
      quarks[i] = g_quark_from_static_string (quark_names[i]);

    const GTypeInfo info = {
      sizeof (KrvEventClass),
      NULL, /* base_init */
      NULL, /* base_finalize */
      krv_event_class_init,
      NULL, /* class_finalize */
      NULL, /* class_data */
      sizeof (KrvEvent),
      0, /* n_preallocs */
      krv_event_instance_init,
      NULL, /* value_table */
    };
    // The type id is published only on the next line. Work that other threads rely on once they
    // have the type belongs above that point.
    GType type = g_type_register_static (KRV_TYPE_MINI_OBJECT, "KrvEvent", &info, GTypeFlags (0));
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

// Registers the event type, which also fills the quark tables that the constructors depend on, so
// it has to run before events are built.
void
_krv_event_initialize (void)
{
  /* Held for the life of the process, so the class is never rebuilt. */
  g_type_class_ref (krv_event_get_type ());
  _krv_mini_object_set_recycled (krv_event_get_type (), krv_event_instance_init);
  // The class references are dropped on the floor on purpose of permanence: nothing releases them,
  // so the seek enum and flags classes stay loaded like the event class above.
  g_type_class_ref (KRV_TYPE_SEEK_FLAGS);
  g_type_class_ref (KRV_TYPE_SEEK_TYPE);
}

/* ---- event types ---- */

const gchar *
krv_event_type_get_name (KrvEventType type)
{
  for (const EventQuark &eq : event_quarks)
    if (eq.type == type)
      return eq.name;
  // A type without a row gets the same text as KRV_EVENT_UNKNOWN, so the name alone does not tell
  // the two apart. The strings are static and must not be freed.
  return "unknown";
}

// Unlike the name lookup, this one distinguishes an unlisted type, which gives 0, from
// KRV_EVENT_UNKNOWN, which has a row and so gives the quark of "unknown".
GQuark
krv_event_type_to_quark (KrvEventType type)
{
  /* The quarks exist once the type does. */
  (void) krv_event_get_type ();
  for (const EventQuark &eq : event_quarks)
    if (eq.type == type)
      return eq.quark;
  return 0;
}

KrvEventTypeFlags
krv_event_type_get_flags (KrvEventType type)
{
  // The flags sit in the low KRV_EVENT_TYPE_SHIFT bits of the type value, and the mask keeps just
  // those. With a shift of 4, for instance, the mask would be 15 and a type of 0x53 would give
  // 0x3.
  return (KrvEventTypeFlags) (type & ((1 << KRV_EVENT_TYPE_SHIFT) - 1));
}

/* ---- creation ---- */

KrvEvent *
krv_event_new_custom (KrvEventType type, KrvStructure *structure)
{
  // A structure is optional, but one that already has an owner is refused. On refusal no event is
  // made and the structure is left as it was.
  if (structure != NULL)
    krv_return_val_if_fail (structure->parent_refcount == NULL, NULL);
  return krv_event_new (type, structure);
}

// Flush-start, flush-stop and EOS carry no fields, so their structure stays NULL:
// krv_event_get_structure returns NULL for them and krv_event_has_name returns FALSE.
KrvEvent *
krv_event_new_flush_start (void)
{
  return krv_event_new (KRV_EVENT_FLUSH_START, NULL);
}

KrvEvent *
krv_event_new_flush_stop (void)
{
  return krv_event_new (KRV_EVENT_FLUSH_STOP, NULL);
}

KrvEvent *
krv_event_new_eos (void)
{
  return krv_event_new (KRV_EVENT_EOS, NULL);
}

// Shorthand for the full constructor with an applied rate of 1.0.
KrvEvent *
krv_event_new_new_segment (gboolean update, gdouble rate, KrvFormat format, gint64 start,
                           gint64 stop, gint64 position)
{
  return krv_event_new_new_segment_full (update, rate, 1.0, format, start, stop, position);
}

KrvEvent *
krv_event_new_new_segment_full (gboolean update, gdouble rate, gdouble applied_rate,
                                KrvFormat format, gint64 start, gint64 stop,
                                gint64 position)
{
  // Zero is refused for both rates, but a negative rate is accepted.
  krv_return_val_if_fail (rate != 0.0, NULL);
  krv_return_val_if_fail (applied_rate != 0.0, NULL);

  // Time values are logged as clock times. The casts turn a stop of -1 into the largest unsigned
  // 64-bit value for that format.
  if (format == KRV_FORMAT_TIME) {
    KRV_CAT_INFO (KRV_CAT_EVENT,
                  "creating newsegment update %d, rate %lf, format KRV_FORMAT_TIME, "
                  "start %" KRV_TIME_FORMAT ", stop %" KRV_TIME_FORMAT ", position %"
                  KRV_TIME_FORMAT, update, rate, KRV_TIME_ARGS ((guint64) start),
                  KRV_TIME_ARGS ((guint64) stop), KRV_TIME_ARGS ((guint64) position));
  } else {
    KRV_CAT_INFO (KRV_CAT_EVENT,
                  "creating newsegment update %d, rate %lf, format %s, start %"
                  G_GINT64_FORMAT ", stop %" G_GINT64_FORMAT ", position %"
                  G_GINT64_FORMAT, update, rate, krv_format_get_name (format), start,
                  stop, position);
  }

  krv_return_val_if_fail (position != -1, NULL);
  krv_return_val_if_fail (start != -1, NULL);
  // A stop of -1 means that no end is given, so it is not compared with start. Start 10 with stop
  // 10 passes, start 10 with stop 5 is refused, and start 10 with stop -1 passes. Start and
  // position have no such meaning for -1 and are refused above.
  if (stop != -1)
    krv_return_val_if_fail (start <= stop, NULL);

  // The arguments come in threes, a field quark, its GType and the value, and end with a zero
  // quark. They are variadic, so the compiler does not check that a value has the width its GType
  // promises; the types here must match those that krv_event_parse_new_segment_full reads.
  KrvStructure *s = krv_structure_id_new (quarks[Q_NEWSEGMENT],
      quarks[Q_UPDATE], G_TYPE_BOOLEAN, update,
      quarks[Q_RATE], G_TYPE_DOUBLE, rate,
      quarks[Q_APPLIED_RATE], G_TYPE_DOUBLE, applied_rate,
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_START], G_TYPE_INT64, start,
      quarks[Q_STOP], G_TYPE_INT64, stop,
      quarks[Q_POSITION], G_TYPE_INT64, position,
      (GQuark) 0);
  return krv_event_new (KRV_EVENT_NEWSEGMENT, s);
}

// The tag list itself becomes the event's structure, without a wrapper or a copy, so after success
// the caller no longer owns it.
KrvEvent *
krv_event_new_tag (KrvTagList *taglist)
{
  krv_return_val_if_fail (taglist != NULL, NULL);
  /* A list that already belongs to an event or message would be freed twice. */
  krv_return_val_if_fail (taglist->parent_refcount == NULL, NULL);
  return krv_event_new (KRV_EVENT_TAG, taglist);
}

// The sizes are stored as given, with no check that minsize is below maxsize.
KrvEvent *
krv_event_new_buffer_size (KrvFormat format, gint64 minsize, gint64 maxsize,
                           gboolean async)
{
  KRV_CAT_INFO (KRV_CAT_EVENT,
                "creating buffersize format %s, minsize %" G_GINT64_FORMAT
                ", maxsize %" G_GINT64_FORMAT ", async %d",
                krv_format_get_name (format), minsize, maxsize, async);

  KrvStructure *s = krv_structure_id_new (quarks[Q_BUFFERSIZE],
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_MINSIZE], G_TYPE_INT64, minsize,
      quarks[Q_MAXSIZE], G_TYPE_INT64, maxsize,
      quarks[Q_ASYNC], G_TYPE_BOOLEAN, async,
      (GQuark) 0);
  return krv_event_new (KRV_EVENT_BUFFERSIZE, s);
}

KrvEvent *
krv_event_new_sink_message (struct _KrvMessage *msg)
{
  krv_return_val_if_fail (msg != NULL, NULL);

  KRV_CAT_INFO (KRV_CAT_EVENT, "creating sink-message event");

  /* The field takes the message's own type, so this module needs no message header. */
  KrvStructure *s = krv_structure_id_empty_new (quarks[Q_SINK_MESSAGE]);
  GValue v = G_VALUE_INIT;
  // The value is initialised with the runtime type of the message instance, which lets the field
  // hold it as a mini object.
  g_value_init (&v, G_TYPE_FROM_INSTANCE (msg));
  krv_value_set_mini_object (&v, KRV_MINI_OBJECT_CAST (msg));
  // The value is handed over to the structure, so it is not unset here.
  krv_structure_id_take_value (s, quarks[Q_MESSAGE], &v);
  return krv_event_new (KRV_EVENT_SINK_MESSAGE, s);
}

KrvEvent *
krv_event_new_qos (gdouble proportion, KrvClockTimeDiff diff, KrvClockTime timestamp)
{
  // The type follows from the sign of diff: 3 gives underflow, while -3 and also 0 give overflow.
  // Callers that need another type use the full constructor.
  KrvQOSType type = diff > 0 ? KRV_QOS_TYPE_UNDERFLOW : KRV_QOS_TYPE_OVERFLOW;
  return krv_event_new_qos_full (type, proportion, diff, timestamp);
}

KrvEvent *
krv_event_new_qos_full (KrvQOSType type, gdouble proportion, KrvClockTimeDiff diff,
                        KrvClockTime timestamp)
{
  /* -diff is positive where it is compared, so the unsigned comparison is exact;
   * G_MININT64 has no positive counterpart and is refused first. */
  krv_return_val_if_fail (diff != G_MININT64, NULL);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  // Keeps timestamp + diff from falling below zero. With diff -5, a timestamp of 5 passes because
  // the sum is 0, and a timestamp of 3 is refused because 5 is greater than 3. A diff of zero or
  // more needs no check.
  krv_return_val_if_fail (diff >= 0 || -diff <= timestamp, NULL);
#pragma GCC diagnostic pop

  KRV_CAT_INFO (KRV_CAT_EVENT,
                "creating qos type %d, proportion %lf, diff %" G_GINT64_FORMAT
                ", timestamp %" KRV_TIME_FORMAT, type, proportion, diff,
                KRV_TIME_ARGS (timestamp));

  KrvStructure *s = krv_structure_id_new (quarks[Q_QOS],
      quarks[Q_TYPE], KRV_TYPE_QOS_TYPE, type,
      quarks[Q_PROPORTION], G_TYPE_DOUBLE, proportion,
      quarks[Q_DIFF], G_TYPE_INT64, diff,
      quarks[Q_TIMESTAMP], G_TYPE_UINT64, timestamp,
      (GQuark) 0);
  return krv_event_new (KRV_EVENT_QOS, s);
}

// Only the rate is checked, and it may be negative. Start and stop are stored as given, without
// being compared, along with the seek types that go with them.
KrvEvent *
krv_event_new_seek (gdouble rate, KrvFormat format, KrvSeekFlags flags,
                    KrvSeekType start_type, gint64 start, KrvSeekType stop_type,
                    gint64 stop)
{
  krv_return_val_if_fail (rate != 0.0, NULL);

  if (format == KRV_FORMAT_TIME) {
    KRV_CAT_INFO (KRV_CAT_EVENT,
                  "creating seek rate %lf, format TIME, flags %d, start_type %d, start %"
                  KRV_TIME_FORMAT ", stop_type %d, stop %" KRV_TIME_FORMAT, rate, flags,
                  start_type, KRV_TIME_ARGS ((guint64) start), stop_type,
                  KRV_TIME_ARGS ((guint64) stop));
  } else {
    KRV_CAT_INFO (KRV_CAT_EVENT,
                  "creating seek rate %lf, format %s, flags %d, start_type %d, start %"
                  G_GINT64_FORMAT ", stop_type %d, stop %" G_GINT64_FORMAT, rate,
                  krv_format_get_name (format), flags, start_type, start, stop_type,
                  stop);
  }

  // The start type and start position are stored under the field names "cur-type" and "cur", so
  // code that reads the structure directly must look for those and not for "start".
  KrvStructure *s = krv_structure_id_new (quarks[Q_SEEK],
      quarks[Q_RATE], G_TYPE_DOUBLE, rate,
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_FLAGS], KRV_TYPE_SEEK_FLAGS, flags,
      quarks[Q_CUR_TYPE], KRV_TYPE_SEEK_TYPE, start_type,
      quarks[Q_CUR], G_TYPE_INT64, start,
      quarks[Q_STOP_TYPE], KRV_TYPE_SEEK_TYPE, stop_type,
      quarks[Q_STOP], G_TYPE_INT64, stop,
      (GQuark) 0);
  return krv_event_new (KRV_EVENT_SEEK, s);
}

// The caller supplies the whole structure, whatever its name and fields, and the event adopts it.
// There is no matching parser here; readers go through krv_event_get_structure.
KrvEvent *
krv_event_new_navigation (KrvStructure *structure)
{
  krv_return_val_if_fail (structure != NULL, NULL);
  krv_return_val_if_fail (structure->parent_refcount == NULL, NULL);
  return krv_event_new (KRV_EVENT_NAVIGATION, structure);
}

KrvEvent *
krv_event_new_latency (KrvClockTime latency)
{
  KRV_CAT_INFO (KRV_CAT_EVENT, "creating latency event %" KRV_TIME_FORMAT,
                KRV_TIME_ARGS (latency));

  // Stored as an unsigned 64-bit value, which is how krv_event_parse_latency must read it back.
  KrvStructure *s = krv_structure_id_new (quarks[Q_LATENCY_EVENT],
      quarks[Q_LATENCY], G_TYPE_UINT64, latency, (GQuark) 0);
  return krv_event_new (KRV_EVENT_LATENCY, s);
}

KrvEvent *
krv_event_new_step (KrvFormat format, guint64 amount, gdouble rate, gboolean flush,
                    gboolean intermediate)
{
  // Stricter than seek and newsegment: a step needs a rate above zero, so -1.0 is refused here
  // although a seek accepts it.
  krv_return_val_if_fail (rate > 0.0, NULL);

  KRV_CAT_INFO (KRV_CAT_EVENT, "creating step event");

  KrvStructure *s = krv_structure_id_new (quarks[Q_STEP],
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_AMOUNT], G_TYPE_UINT64, amount,
      quarks[Q_RATE], G_TYPE_DOUBLE, rate,
      quarks[Q_FLUSH], G_TYPE_BOOLEAN, flush,
      quarks[Q_INTERMEDIATE], G_TYPE_BOOLEAN, intermediate,
      (GQuark) 0);
  return krv_event_new (KRV_EVENT_STEP, s);
}

/* ---- access ---- */

const KrvStructure *
krv_event_get_structure (KrvEvent *event)
{
  krv_return_val_if_fail (KRV_IS_EVENT (event), NULL);
  // The structure still belongs to the event, so the caller must not free it and may use it only
  // while the event is alive.
  return event->structure;
}

KrvEventType
krv_event_get_event_type (KrvEvent *event)
{
  krv_return_val_if_fail (KRV_IS_EVENT (event), KRV_EVENT_UNKNOWN);

  return event->type;
}

// Compares the name of the structure, not of the event type. An event from krv_event_new_qos
// matches "KrvEventQOS" and not "qos".
gboolean
krv_event_has_name (KrvEvent *event, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_EVENT (event), FALSE);
  krv_return_val_if_fail (name != NULL, FALSE);
  if (event->structure == NULL)
    return FALSE;
  return krv_structure_has_name (event->structure, name);
}

guint32
krv_event_get_seqnum (KrvEvent *event)
{
  // A failed check returns 4294967295, which is -1 as an unsigned 32-bit number.
  krv_return_val_if_fail (KRV_IS_EVENT (event), (guint32) -1);
  return event->seqnum;
}

// Replaces the number drawn at creation, for example to give an event the number of the one that
// caused it.
void
krv_event_set_seqnum (KrvEvent *event, guint32 seqnum)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  event->seqnum = seqnum;
}

/* ---- parsing ---- */

void
krv_event_parse_new_segment (KrvEvent *event, gboolean *update, gdouble *rate,
                             KrvFormat *format, gint64 *start, gint64 *stop,
                             gint64 *position)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  krv_return_if_fail (KRV_EVENT_TYPE (event) == KRV_EVENT_NEWSEGMENT);
  // Passes NULL for the applied rate, so a caller of this short form is not told about it.
  krv_event_parse_new_segment_full (event, update, rate, NULL, format, start, stop,
                                    position);
}

// Shows the pattern of the parsers: each output pointer may be NULL, which skips that field, and a
// failed check returns before anything is written, leaving the caller's variables as they were.
void
krv_event_parse_new_segment_full (KrvEvent *event, gboolean *update, gdouble *rate,
                                  gdouble *applied_rate, KrvFormat *format,
                                  gint64 *start, gint64 *stop, gint64 *position)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  krv_return_if_fail (KRV_EVENT_TYPE (event) == KRV_EVENT_NEWSEGMENT);

  if (update)
    *update = g_value_get_boolean (field (event, Q_UPDATE));
  if (rate)
    *rate = g_value_get_double (field (event, Q_RATE));
  if (applied_rate)
    *applied_rate = g_value_get_double (field (event, Q_APPLIED_RATE));
  // The value is held as a plain enum integer, hence the cast back to the C type.
  if (format)
    *format = (KrvFormat) g_value_get_enum (field (event, Q_FORMAT));
  if (start)
    *start = g_value_get_int64 (field (event, Q_START));
  if (stop)
    *stop = g_value_get_int64 (field (event, Q_STOP));
  if (position)
    *position = g_value_get_int64 (field (event, Q_POSITION));
}

void
krv_event_parse_tag (KrvEvent *event, KrvTagList **taglist)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  krv_return_if_fail (KRV_EVENT_TYPE (event) == KRV_EVENT_TAG);
  // Hands out the event's own structure, not a copy. The list must not be freed by the caller and
  // is valid only as long as the event.
  if (taglist)
    *taglist = (KrvTagList *) event->structure;
}

void
krv_event_parse_buffer_size (KrvEvent *event, KrvFormat *format, gint64 *minsize,
                             gint64 *maxsize, gboolean *async)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  krv_return_if_fail (KRV_EVENT_TYPE (event) == KRV_EVENT_BUFFERSIZE);

  if (format)
    *format = (KrvFormat) g_value_get_enum (field (event, Q_FORMAT));
  if (minsize)
    *minsize = g_value_get_int64 (field (event, Q_MINSIZE));
  if (maxsize)
    *maxsize = g_value_get_int64 (field (event, Q_MAXSIZE));
  if (async)
    *async = g_value_get_boolean (field (event, Q_ASYNC));
}

void
krv_event_parse_sink_message (KrvEvent *event, struct _KrvMessage **msg)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  krv_return_if_fail (KRV_EVENT_TYPE (event) == KRV_EVENT_SINK_MESSAGE);
  // Goes through krv_value_dup_mini_object, in contrast to krv_event_parse_tag, which returns the
  // stored pointer directly.
  if (msg)
    *msg = (struct _KrvMessage *) krv_value_dup_mini_object (field (event, Q_MESSAGE));
}

void
krv_event_parse_qos (KrvEvent *event, gdouble *proportion, KrvClockTimeDiff *diff,
                     KrvClockTime *timestamp)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  krv_return_if_fail (KRV_EVENT_TYPE (event) == KRV_EVENT_QOS);
  // Leaves out the QoS type by passing NULL for it; the full form returns it.
  krv_event_parse_qos_full (event, NULL, proportion, diff, timestamp);
}

void
krv_event_parse_qos_full (KrvEvent *event, KrvQOSType *type, gdouble *proportion,
                          KrvClockTimeDiff *diff, KrvClockTime *timestamp)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  krv_return_if_fail (KRV_EVENT_TYPE (event) == KRV_EVENT_QOS);

  if (type)
    *type = (KrvQOSType) g_value_get_enum (field (event, Q_TYPE));
  if (proportion)
    *proportion = g_value_get_double (field (event, Q_PROPORTION));
  if (diff)
    *diff = g_value_get_int64 (field (event, Q_DIFF));
  if (timestamp)
    *timestamp = g_value_get_uint64 (field (event, Q_TIMESTAMP));
}

void
krv_event_parse_seek (KrvEvent *event, gdouble *rate, KrvFormat *format,
                      KrvSeekFlags *flags, KrvSeekType *start_type, gint64 *start,
                      KrvSeekType *stop_type, gint64 *stop)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  krv_return_if_fail (KRV_EVENT_TYPE (event) == KRV_EVENT_SEEK);

  if (rate)
    *rate = g_value_get_double (field (event, Q_RATE));
  if (format)
    *format = (KrvFormat) g_value_get_enum (field (event, Q_FORMAT));
  // Flags are read with the flags getter and not the enum one, matching the KRV_TYPE_SEEK_FLAGS
  // type used when the seek was built.
  if (flags)
    *flags = (KrvSeekFlags) g_value_get_flags (field (event, Q_FLAGS));
  // Reads "cur-type" and, below, "cur", the names under which krv_event_new_seek stores the start
  // values.
  if (start_type)
    *start_type = (KrvSeekType) g_value_get_enum (field (event, Q_CUR_TYPE));
  if (start)
    *start = g_value_get_int64 (field (event, Q_CUR));
  if (stop_type)
    *stop_type = (KrvSeekType) g_value_get_enum (field (event, Q_STOP_TYPE));
  if (stop)
    *stop = g_value_get_int64 (field (event, Q_STOP));
}

void
krv_event_parse_latency (KrvEvent *event, KrvClockTime *latency)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  krv_return_if_fail (KRV_EVENT_TYPE (event) == KRV_EVENT_LATENCY);
  if (latency)
    *latency = g_value_get_uint64 (field (event, Q_LATENCY));
}

void
krv_event_parse_step (KrvEvent *event, KrvFormat *format, guint64 *amount, gdouble *rate,
                      gboolean *flush, gboolean *intermediate)
{
  krv_return_if_fail (KRV_IS_EVENT (event));
  krv_return_if_fail (KRV_EVENT_TYPE (event) == KRV_EVENT_STEP);

  if (format)
    *format = (KrvFormat) g_value_get_enum (field (event, Q_FORMAT));
  // The amount is unsigned 64-bit, unlike the signed positions of a seek or a segment, so it needs
  // the unsigned getter.
  if (amount)
    *amount = g_value_get_uint64 (field (event, Q_AMOUNT));
  if (rate)
    *rate = g_value_get_double (field (event, Q_RATE));
  if (flush)
    *flush = g_value_get_boolean (field (event, Q_FLUSH));
  if (intermediate)
    *intermediate = g_value_get_boolean (field (event, Q_INTERMEDIATE));
}

/* ---- list filtering ---- */

GList *
krv_filter_run (const GList *list, KrvFilterFunc func, gboolean first, gpointer user_data)
{
  // The result is a new list that the caller frees, but its nodes point at the same data as the
  // input, with no copy or reference taken. It stays NULL when nothing matches or the input is
  // empty.
  GList *result = NULL;
  for (const GList *l = list; l != NULL; l = l->next) {
    // With no function, every element is accepted.
    if (func == NULL || func (l->data, user_data)) {
      // Prepending avoids walking the result for each match, and it reverses the order: if all of
      // 1, 2, 3 match, the result is 3, 2, 1.
      result = g_list_prepend (result, l->data);
      // With first set, the walk ends at the earliest match in input order, so the result has at
      // most one node and the function is not called for later elements.
      if (first)
        break;
    }
  }
  return result;
}
