/* Messages: what objects post on a bus to tell the application what happened. */
#include "krv-private.h"

#include <korvid/krvclock.h>
#include <korvid/krvelement.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krverror.h>
#include <korvid/krvinfo.h>
#include <korvid/krvmessage.h>
#include <korvid/krvminiobject.h>
#include <korvid/krvobject.h>
#include <korvid/krvpad.h>
#include <korvid/krvquery.h>
#include <korvid/krvstructure.h>
#include <korvid/krvtaglist.h>
#include <korvid/krvutils.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_MESSAGE

namespace {

// One row per message type, pairing the enum value with its printable name and the quark of that
// name. Both lookups scan the rows from the top, so a new message type needs a row here or it
// reads as "unknown" with quark 0.
struct MessageQuark {
  KrvMessageType type;
  const gchar *name;
  // Zero in the initialiser; krv_message_get_type fills it in, which is why
  // krv_message_type_to_quark calls that first.
  GQuark quark;
};

/* Structure and field names, interned once. */
enum Q {
  // Index into both quark_names and quarks, so the order must match quark_names entry for entry.
  // The first 19 values, Q_ERROR (0) to Q_PROGRESS (18), name structures; the field names start at
  // Q_GERROR (19). Q_DURATION_MSG is the structure name and Q_DURATION the field. Q_COUNT stays
  // last because it sizes the arrays.
  Q_ERROR, Q_WARNING, Q_INFO, Q_BUFFERING, Q_STATE, Q_STEP_DONE, Q_CLOCK_PROVIDE,
  Q_CLOCK_LOST, Q_NEW_CLOCK, Q_STRUCTURE_CHANGE, Q_STREAM_STATUS, Q_SEGMENT_START,
  Q_SEGMENT_DONE, Q_DURATION_MSG, Q_ASYNC_START, Q_REQUEST_STATE, Q_STEP_START, Q_QOS,
  Q_PROGRESS,
  Q_GERROR, Q_DEBUG, Q_SOURCE_PAD, Q_BUFFER_PERCENT, Q_BUFFERING_MODE, Q_AVG_IN_RATE,
  Q_AVG_OUT_RATE, Q_BUFFERING_LEFT, Q_ESTIMATED_TOTAL, Q_OLD_STATE, Q_NEW_STATE,
  Q_PENDING_STATE, Q_FORMAT, Q_AMOUNT, Q_RATE, Q_FLUSH, Q_INTERMEDIATE, Q_DURATION,
  Q_EOS, Q_CLOCK, Q_READY, Q_TYPE, Q_OWNER, Q_BUSY, Q_OBJECT, Q_POSITION,
  Q_NEW_BASE_TIME, Q_ACTIVE, Q_LIVE, Q_RUNNING_TIME, Q_STREAM_TIME, Q_TIMESTAMP,
  Q_JITTER, Q_PROPORTION, Q_QUALITY, Q_PROCESSED, Q_DROPPED, Q_CODE, Q_TEXT, Q_PERCENT,
  Q_TIMEOUT, Q_COUNT
};

}  // namespace

/* Filled in when the type is registered and only read after. */
static MessageQuark message_quarks[] = {
  {KRV_MESSAGE_UNKNOWN, "unknown", 0},
  {KRV_MESSAGE_EOS, "eos", 0},
  {KRV_MESSAGE_ERROR, "error", 0},
  {KRV_MESSAGE_WARNING, "warning", 0},
  {KRV_MESSAGE_INFO, "info", 0},
  {KRV_MESSAGE_TAG, "tag", 0},
  {KRV_MESSAGE_BUFFERING, "buffering", 0},
  {KRV_MESSAGE_STATE_CHANGED, "state-changed", 0},
  {KRV_MESSAGE_STATE_DIRTY, "state-dirty", 0},
  {KRV_MESSAGE_STEP_DONE, "step-done", 0},
  {KRV_MESSAGE_CLOCK_PROVIDE, "clock-provide", 0},
  {KRV_MESSAGE_CLOCK_LOST, "clock-lost", 0},
  {KRV_MESSAGE_NEW_CLOCK, "new-clock", 0},
  {KRV_MESSAGE_STRUCTURE_CHANGE, "structure-change", 0},
  {KRV_MESSAGE_STREAM_STATUS, "stream-status", 0},
  {KRV_MESSAGE_APPLICATION, "application", 0},
  {KRV_MESSAGE_ELEMENT, "element", 0},
  {KRV_MESSAGE_SEGMENT_START, "segment-start", 0},
  {KRV_MESSAGE_SEGMENT_DONE, "segment-done", 0},
  {KRV_MESSAGE_DURATION, "duration", 0},
  {KRV_MESSAGE_LATENCY, "latency", 0},
  {KRV_MESSAGE_ASYNC_START, "async-start", 0},
  {KRV_MESSAGE_ASYNC_DONE, "async-done", 0},
  {KRV_MESSAGE_REQUEST_STATE, "request-state", 0},
  {KRV_MESSAGE_STEP_START, "step-start", 0},
  {KRV_MESSAGE_QOS, "qos", 0},
  {KRV_MESSAGE_PROGRESS, "progress", 0},
};

// Position is what ties a string to its Q value: index 19 is "gerror" and Q_GERROR is 19. A string
// inserted in one list only shifts each later name onto the wrong field, and a string left out
// leaves a NULL at the end; the compiler reports neither.
static const gchar *const quark_names[Q_COUNT] = {
  "KrvMessageError", "KrvMessageWarning", "KrvMessageInfo", "KrvMessageBuffering",
  "KrvMessageState", "KrvMessageStepDone", "KrvMessageClockProvide",
  "KrvMessageClockLost", "KrvMessageNewClock", "KrvMessageStructureChange",
  "KrvMessageStreamStatus", "KrvMessageSegmentStart", "KrvMessageSegmentDone",
  "KrvMessageDuration", "KrvMessageAsyncStart", "KrvMessageRequestState",
  "KrvMessageStepStart", "KrvMessageQOS", "KrvMessageProgress",
  "gerror", "debug", "source-pad", "buffer-percent", "buffering-mode", "avg-in-rate",
  "avg-out-rate", "buffering-left", "estimated-total", "old-state", "new-state",
  "pending-state", "format", "amount", "rate", "flush", "intermediate", "duration",
  "eos", "clock", "ready", "type", "owner", "busy", "object", "position",
  "new-base-time", "active", "live", "running-time", "stream-time", "timestamp",
  "jitter", "proportion", "quality", "processed", "dropped", "code", "text", "percent",
  "timeout",
};

// Zero until krv_message_get_type has run. The builders index it through new_structure before
// krv_message_new_custom touches the type, so registration has to come first;
// _krv_message_initialize sees to that.
static GQuark quarks[Q_COUNT];

// Set in krv_message_class_init so that krv_message_finalize can chain up.
static KrvMiniObjectClass *parent_class = NULL;

// The class's copy method. It starts from a fresh instance and fills it field by field instead of
// calling krv_message_new_custom, which would draw a new sequence number and take over the
// structure it is given.
static KrvMiniObject *
krv_message_copy_impl (const KrvMiniObject *obj)
{
  const KrvMessage *message = (const KrvMessage *) obj;

  KRV_CAT_LOG (KRV_CAT_MESSAGE, "copy message %p", message);

  KrvMessage *copy = KRV_MESSAGE_CAST (krv_mini_object_new (KRV_TYPE_MESSAGE));
  /* A copy is not the message a blocked poster waits for: sharing the poster's
   * lock and condition would let the first of the two to go wake the poster,
   * which then frees them while the other still points at them. */
  copy->type = message->type;
  // Timestamp and sequence number carry over, so the copy can still be matched with the original
  // by number.
  copy->timestamp = message->timestamp;
  copy->seqnum = message->seqnum;
  // The copy holds its own reference on the source, so either message can be freed first.
  if (message->src != NULL)
    copy->src = KRV_OBJECT_CAST (krv_object_ref (message->src));
  if (message->structure != NULL) {
    copy->structure = krv_structure_copy (message->structure);
    // The copied structure must point at the copy's own reference count. Left with the original's,
    // or with none, its changes would be allowed or refused according to the wrong record.
    krv_structure_set_parent_refcount (copy->structure, &copy->mini_object.refcount);
  }
  return KRV_MINI_OBJECT_CAST (copy);
}

// The class's finalize method: drops the source, wakes a poster blocked on this message, frees the
// structure and then chains up. Source and structure may both be NULL.
static void
krv_message_finalize (KrvMiniObject *obj)
{
  KrvMessage *message = (KrvMessage *) obj;

  krv_return_if_fail (message != NULL);

  KRV_CAT_LOG (KRV_CAT_MESSAGE, "finalize message %p", message);

  g_clear_pointer (&message->src, krv_object_unref);

  // Set only for a message whose poster waits until it is gone. Copies never carry the lock, so
  // they skip this block.
  if (message->lock != NULL) {
    // Fetched before the lock is taken, because the poster may free the lock and condition once it
    // has been woken. For the same reason nothing after the unlock touches either of them.
    KrvMessageWaiter *waiter = (KrvMessageWaiter *) _KRV_MESSAGE_WAITER (message);
    g_mutex_lock (message->lock);
    // The flag changes under the lock and before the signal, so a poster that checks it under the
    // same lock can tell a real release from a spurious wakeup. Without a waiter record the
    // condition is still signalled.
    if (waiter != NULL)
      waiter->released = TRUE;
    g_cond_signal (message->cond);
    g_mutex_unlock (message->lock);
  }

  if (message->structure != NULL) {
    // Detach the structure before freeing it: one with a parent count set still counts as part of
    // another record, as drop_structure also assumes.
    krv_structure_set_parent_refcount (message->structure, NULL);
    g_clear_pointer (&message->structure, krv_structure_free);
  }

  // Chained up last, since the fields above must be released while the record still belongs to
  // this message.
  parent_class->finalize (obj);
}

static void
krv_message_class_init (gpointer g_class, gpointer)
{
  // Peeking takes no reference; the parent class stays alive as long as this derived class does.
  parent_class = static_cast<KrvMiniObjectClass *> (g_type_class_peek_parent (g_class));
  KrvMiniObjectClass *klass = static_cast<KrvMiniObjectClass *> (g_class);
  klass->copy = krv_message_copy_impl;
  klass->finalize = krv_message_finalize;
}

// Serves twice: as the instance initialiser of the registered type and as the function handed to
// _krv_mini_object_set_recycled. Defaults added here must suit both uses.
static void
krv_message_instance_init (GTypeInstance *instance, gpointer)
{
  KrvMessage *message = (KrvMessage *) instance;

  KRV_CAT_LOG (KRV_CAT_MESSAGE, "new message %p", message);
  // Zero would pass for a real clock time, so an unstamped message needs the explicit "none"
  // value. krv_message_new_custom leaves it as set here.
  message->timestamp = KRV_CLOCK_TIME_NONE;
}

/* ---- structure fields ---- */

static KrvStructure *
new_structure (Q name)
{
  // The result has no parent yet, so whoever called this owns it until krv_message_new_custom
  // attaches it to a message.
  return krv_structure_id_empty_new (quarks[name]);
}

/* Setters copy the value in, so a refused change (a shared message) leaks nothing. */
static void
put_value (KrvStructure *s, Q q, GValue *v)
{
  // The structure stores its own copy, then the caller's value is cleared. The caller must not
  // read v afterwards without initialising it again.
  krv_structure_id_set_value (s, quarks[q], v);
  g_value_unset (v);
}

/* Scalars are collected straight into the new field, without a value to copy. */
static void
put_int (KrvStructure *s, Q q, gint value)
{
  // The final NULL ends the variable argument list of field, type and value triples.
  krv_structure_id_set (s, quarks[q], G_TYPE_INT, value, NULL);
}

/* An enumeration, or an integer where the enumeration type is not built. */
static void
put_enum (KrvStructure *s, Q q, GType type, gint value)
{
  // get_enum is the matching reader and accepts either representation.
  krv_structure_id_set (s, quarks[q], type, value, NULL);
}

static void
put_boolean (KrvStructure *s, Q q, gboolean value)
{
  krv_structure_id_set (s, quarks[q], G_TYPE_BOOLEAN, value, NULL);
}

static void
put_int64 (KrvStructure *s, Q q, gint64 value)
{
  // The typed parameter matters: a literal -1, as krv_message_new_buffering passes, is widened to
  // 64 bits here. Given straight to the variadic call it would travel as an int and be collected
  // with the wrong width.
  krv_structure_id_set (s, quarks[q], G_TYPE_INT64, value, NULL);
}

static void
put_uint64 (KrvStructure *s, Q q, guint64 value)
{
  // Also carries the (guint64) -1 that krv_message_new_qos stores for counts not yet known.
  krv_structure_id_set (s, quarks[q], G_TYPE_UINT64, value, NULL);
}

static void
put_double (KrvStructure *s, Q q, gdouble value)
{
  krv_structure_id_set (s, quarks[q], G_TYPE_DOUBLE, value, NULL);
}

// A NULL string is accepted: the field then exists and holds NULL, which dup_string hands back as
// NULL.
static void
put_string (KrvStructure *s, Q q, const gchar *value)
{
  GValue v = G_VALUE_INIT;
  g_value_init (&v, G_TYPE_STRING);
  g_value_set_string (&v, value);
  put_value (s, q, &v);
}

/* What a refused check releases: a structure that belongs to something else
 * stays with its owner. */
static void
drop_structure (KrvStructure *s)
{
  // The parent count tells who owns the structure: NULL means it is still loose and is freed here,
  // anything else means another record will free it.
  if (s != NULL && s->parent_refcount == NULL)
    krv_structure_free (s);
}

// The value is initialised with the declared type, not the object's own class. A clock of a
// derived class is therefore still stored as KRV_TYPE_CLOCK, which the exact type comparison in
// the clock parsers depends on. The field keeps its own reference on the object, and a NULL object
// is stored as NULL.
static void
put_object (KrvStructure *s, Q q, GType type, gpointer object)
{
  GValue v = G_VALUE_INIT;
  g_value_init (&v, type);
  g_value_set_object (&v, object);
  put_value (s, q, &v);
}

// Looks a field up by its interned name. The result points into the message's structure, so it
// must not be freed and lasts only while that field stays in place. NULL means either no such
// field or, as for an EOS message, no structure at all.
static const GValue *
field (KrvMessage *message, Q q)
{
  if (message->structure == NULL)
    return NULL;
  return krv_structure_id_get_value (message->structure, quarks[q]);
}

/* Readers write the output only when it was asked for and the field holds
 * what the message type puts there. */
static void
get_int (KrvMessage *message, Q q, gint *out)
{
  // When the field is missing or of another type, the caller's variable keeps its old content, so
  // callers should initialise it before parsing.
  const GValue *v;
  if (out != NULL && (v = field (message, q)) != NULL && G_VALUE_HOLDS_INT (v))
    *out = g_value_get_int (v);
}

// Accepts both forms that put_enum can store, an enumeration or a plain integer, and leaves the
// output alone for anything else. The template only spares the parsers a cast for each enumeration
// type.
template <typename E>
static void
get_enum (KrvMessage *message, Q q, E *out)
{
  const GValue *v;
  if (out == NULL || (v = field (message, q)) == NULL)
    return;
  if (G_VALUE_HOLDS_ENUM (v))
    *out = (E) g_value_get_enum (v);
  else if (G_VALUE_HOLDS_INT (v))
    *out = (E) g_value_get_int (v);
}

static void
get_boolean (KrvMessage *message, Q q, gboolean *out)
{
  const GValue *v;
  if (out != NULL && (v = field (message, q)) != NULL && G_VALUE_HOLDS_BOOLEAN (v))
    *out = g_value_get_boolean (v);
}

// The type check is strict about sign. "duration" is stored as a signed value by
// krv_message_new_duration but as unsigned by the step-done and QoS messages, so a parser must use
// the reader that matches its own constructor; the other one would silently write nothing.
static void
get_int64 (KrvMessage *message, Q q, gint64 *out)
{
  const GValue *v;
  if (out != NULL && (v = field (message, q)) != NULL && G_VALUE_HOLDS_INT64 (v))
    *out = g_value_get_int64 (v);
}

// Unsigned counterpart of get_int64; it does not read a field stored with put_int64.
static void
get_uint64 (KrvMessage *message, Q q, guint64 *out)
{
  const GValue *v;
  if (out != NULL && (v = field (message, q)) != NULL && G_VALUE_HOLDS_UINT64 (v))
    *out = g_value_get_uint64 (v);
}

static void
get_double (KrvMessage *message, Q q, gdouble *out)
{
  const GValue *v;
  if (out != NULL && (v = field (message, q)) != NULL && G_VALUE_HOLDS_DOUBLE (v))
    *out = g_value_get_double (v);
}

// Unlike the scalar readers this writes the output whenever one is given, with NULL for a missing
// or mistyped field, so the caller never frees a stale pointer. The string is a copy to be
// released with g_free.
static void
dup_string (KrvMessage *message, Q q, gchar **out)
{
  const GValue *v;
  if (out == NULL)
    return;
  v = field (message, q);
  *out = (v != NULL && G_VALUE_HOLDS_STRING (v)) ? g_value_dup_string (v) : NULL;
}

// Shared by the error, warning and info constructors, which differ only in message type and
// structure name. The error is copied into the boxed value and the debug text into its own field,
// so the caller still owns and frees both.
static KrvMessage *
new_error_message (KrvMessageType type, Q name, KrvObject *src, GError *error,
                   const gchar *debug)
{
  KrvStructure *s = new_structure (name);
  GValue v = G_VALUE_INIT;
  g_value_init (&v, KRV_TYPE_G_ERROR);
  g_value_set_boxed (&v, error);
  put_value (s, Q_GERROR, &v);
  put_string (s, Q_DEBUG, debug);
  return krv_message_new_custom (type, src, s);
}

// Hands out copies, so the error and the debug text outlive the message and belong to the caller.
// Either output may be NULL when it is not wanted.
static void
read_error (KrvMessage *message, const GValue *error_gvalue, GError **gerror, gchar **debug)
{
  if (gerror != NULL)
    *gerror = (GError *) g_value_dup_boxed (error_gvalue);
  dup_string (message, Q_DEBUG, debug);
}


/* ---- type registration ---- */

GType
krv_message_get_type (void)
{
  static gsize type_id = 0;
  // One thread runs the block while others arriving at the same time wait for g_once_init_leave;
  // afterwards the check is a cheap read.
  if (g_once_init_enter (&type_id)) {
    // Both tables are filled before the type is published, so a thread that gets the type from
    // here also sees finished quarks. The static variant keeps the pointer to the name, which
    // suits string literals.
    for (MessageQuark &mq : message_quarks)
      mq.quark = g_quark_from_static_string (mq.name);
    for (int i = 0; i < Q_COUNT; i++)
      quarks[i] = g_quark_from_static_string (quark_names[i]);

    // Initialised by position, so the entries must keep the order of GTypeInfo.
    const GTypeInfo info = {
      sizeof (KrvMessageClass),
      NULL, /* base_init */
      NULL, /* base_finalize */
      krv_message_class_init,
      NULL, /* class_finalize */
      NULL, /* class_data */
      sizeof (KrvMessage),
      0, /* n_preallocs */
      krv_message_instance_init,
      NULL, /* value_table */
    };
    GType type = g_type_register_static (KRV_TYPE_MINI_OBJECT, "KrvMessage", &info, GTypeFlags (0));
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

// Has to run before a message is built, because it is what fills the quark tables the builders
// use.
void
_krv_message_initialize (void)
{
  KRV_CAT_INFO (KRV_CAT_KRV_INIT, "init messages");
  /* Held for the life of the process, so the class is never rebuilt. */
  g_type_class_ref (krv_message_get_type ());
  // Passes the instance initialiser on for recycled records, so that a reused message also starts
  // with an unset timestamp.
  _krv_mini_object_set_recycled (krv_message_get_type (), krv_message_instance_init);
}

/* ---- message types ---- */

const gchar *
krv_message_type_get_name (KrvMessageType type)
{
  // Tests for equality, so a value that is not exactly one of the rows falls through to "unknown".
  // The string is static and must not be freed. No registration is needed here, since the names
  // are there from the start.
  for (const MessageQuark &mq : message_quarks)
    if (mq.type == type)
      return mq.name;
  return "unknown";
}

// A value outside the table gives 0, while KRV_MESSAGE_UNKNOWN itself has a row and gives the
// quark of "unknown". The two cases therefore differ here, although krv_message_type_get_name
// answers the same for both.
GQuark
krv_message_type_to_quark (KrvMessageType type)
{
  /* The quarks are interned with the type. */
  krv_message_get_type ();
  for (const MessageQuark &mq : message_quarks)
    if (mq.type == type)
      return mq.quark;
  return 0;
}

/* ---- common accessors ---- */

guint32
krv_message_get_seqnum (KrvMessage *message)
{
  // On a failed check the answer is 4294967295, the largest 32-bit number.
  krv_return_val_if_fail (KRV_IS_MESSAGE (message), (guint32) -1);
  return message->seqnum;
}

// Replaces the number drawn by krv_message_new_custom, for instance to mark several messages as
// belonging together. It is a plain write without a lock, so do it before other threads can see
// the message.
void
krv_message_set_seqnum (KrvMessage *message, guint32 seqnum)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  message->seqnum = seqnum;
}

// The structure stays the message's property: read it, but do not free it or keep it beyond the
// message. It is NULL for types built without one, such as EOS or latency.
const KrvStructure *
krv_message_get_structure (KrvMessage *message)
{
  krv_return_val_if_fail (KRV_IS_MESSAGE (message), NULL);
  return message->structure;
}

// A failed check answers KRV_MESSAGE_UNKNOWN, which a caller cannot tell from a message that
// really has that type.
KrvMessageType
krv_message_get_message_type (KrvMessage *message)
{
  krv_return_val_if_fail (KRV_IS_MESSAGE (message), KRV_MESSAGE_UNKNOWN);

  return message->type;
}

// Returns the message's own pointer without adding a reference, so take one to keep the object
// after the message is gone. NULL is a normal answer for a message created without a source.
KrvObject *
krv_message_get_src (KrvMessage *message)
{
  krv_return_val_if_fail (KRV_IS_MESSAGE (message), NULL);

  return message->src;
}

/* ---- creation ---- */

KrvMessage *
krv_message_new_custom (KrvMessageType type, KrvObject *src, KrvStructure *structure)
{
  /* the message frees its structure, so it must not be another record's */
  krv_return_val_if_fail (structure == NULL || structure->parent_refcount == NULL, NULL);
  // The other constructors all end in this function. The ownership check above comes before the
  // allocation, so a refusal creates nothing and leaves the structure with its present owner.
  KrvMessage *message = KRV_MESSAGE_CAST (krv_mini_object_new (KRV_TYPE_MESSAGE));

  KRV_CAT_LOG (KRV_CAT_MESSAGE, "source %s: creating new message %p %s",
               src != NULL && KRV_OBJECT_NAME (src) != NULL ? KRV_OBJECT_NAME (src) : "NULL",
               message, krv_message_type_get_name (type));

  message->type = type;
  // The message holds its own reference until finalize; the caller's is not consumed.
  if (src != NULL)
    message->src = KRV_OBJECT_CAST (krv_object_ref (src));
  if (structure != NULL) {
    // Taken over, not copied: from here on the message frees it, and the caller must neither free
    // it nor attach it elsewhere. Tying it to the message's reference count is also what makes the
    // ownership check refuse it for a second message.
    message->structure = structure;
    krv_structure_set_parent_refcount (structure, &message->mini_object.refcount);
  }
  // Drawn anew for each created message; krv_message_copy_impl keeps the old number instead.
  message->seqnum = krv_util_seqnum_next ();
  return message;
}

// Carries no structure, so there is no parser for it: type and source say everything.
KrvMessage *
krv_message_new_eos (KrvObject *src)
{
  return krv_message_new_custom (KRV_MESSAGE_EOS, src, NULL);
}

// The caller keeps ownership of error and debug, as both are copied. krv_message_parse_error
// returns further copies.
KrvMessage *
krv_message_new_error (KrvObject *src, GError *error, const gchar *debug)
{
  return new_error_message (KRV_MESSAGE_ERROR, Q_ERROR, src, error, debug);
}

KrvMessage *
krv_message_new_warning (KrvObject *src, GError *error, const gchar *debug)
{
  return new_error_message (KRV_MESSAGE_WARNING, Q_WARNING, src, error, debug);
}

KrvMessage *
krv_message_new_info (KrvObject *src, GError *error, const gchar *debug)
{
  return new_error_message (KRV_MESSAGE_INFO, Q_INFO, src, error, debug);
}

// The tag list itself becomes the message's structure, so the caller gives it away. One that
// already belongs to another record is refused with NULL and stays where it is.
KrvMessage *
krv_message_new_tag (KrvObject *src, KrvTagList *tag_list)
{
  krv_return_val_if_fail (KRV_IS_STRUCTURE (tag_list), NULL);
  return krv_message_new_custom (KRV_MESSAGE_TAG, src, (KrvStructure *) tag_list);
}

// Like krv_message_new_tag, but remembers the pad as an extra "source-pad" field inside the tag
// list. Both tag parsers strip that field again, so it does not show up among the tags.
KrvMessage *
krv_message_new_tag_full (KrvObject *src, KrvPad *pad, KrvTagList *tag_list)
{
  krv_return_val_if_fail (KRV_IS_STRUCTURE (tag_list), NULL);
  // The call takes the list over even when it fails on a bad pad, so the list is released here;
  // otherwise the caller, having given it away, would leak it.
  krv_take_return_val_if_fail_drop (pad == NULL || KRV_IS_PAD (pad), NULL,
                                    drop_structure ((KrvStructure *) tag_list));

  KrvStructure *s = (KrvStructure *) tag_list;
  if (pad != NULL)
    put_object (s, Q_SOURCE_PAD, KRV_TYPE_PAD, pad);
  return krv_message_new_custom (KRV_MESSAGE_TAG, src, s);
}

// Creates the message with its percentage and placeholder statistics, which
// krv_message_set_buffering_stats can overwrite later.
KrvMessage *
krv_message_new_buffering (KrvObject *src, gint percent)
{
  // Both ends are valid: 0 and 100 pass, while -1 or 101 give NULL and no message.
  krv_return_val_if_fail (percent >= 0 && percent <= 100, NULL);

  KrvStructure *s = new_structure (Q_BUFFERING);
  put_int (s, Q_BUFFER_PERCENT, percent);
  put_enum (s, Q_BUFFERING_MODE, KRV_TYPE_BUFFERING_MODE, KRV_BUFFERING_STREAM);
  // -1 marks the rates and the remaining amounts as not known, so a reader can tell them from a
  // measured 0.
  put_int (s, Q_AVG_IN_RATE, -1);
  put_int (s, Q_AVG_OUT_RATE, -1);
  put_int64 (s, Q_BUFFERING_LEFT, -1);
  put_int64 (s, Q_ESTIMATED_TOTAL, -1);
  return krv_message_new_custom (KRV_MESSAGE_BUFFERING, src, s);
}

// The three states go under separate field names, which krv_message_parse_state_changed reads back
// by name, so the order of these calls does not matter.
KrvMessage *
krv_message_new_state_changed (KrvObject *src, KrvState oldstate, KrvState newstate,
                               KrvState pending)
{
  KrvStructure *s = new_structure (Q_STATE);
  put_enum (s, Q_OLD_STATE, KRV_TYPE_STATE, oldstate);
  put_enum (s, Q_NEW_STATE, KRV_TYPE_STATE, newstate);
  put_enum (s, Q_PENDING_STATE, KRV_TYPE_STATE, pending);
  return krv_message_new_custom (KRV_MESSAGE_STATE_CHANGED, src, s);
}

KrvMessage *
krv_message_new_state_dirty (KrvObject *src)
{
  return krv_message_new_custom (KRV_MESSAGE_STATE_DIRTY, src, NULL);
}

KrvMessage *
krv_message_new_step_done (KrvObject *src, KrvFormat format, guint64 amount, gdouble rate,
                           gboolean flush, gboolean intermediate, guint64 duration,
                           gboolean eos)
{
  // Each field's stored type must stay the one krv_message_parse_step_done asks for. With amount
  // or duration stored as signed, its unsigned reads would leave the outputs untouched without a
  // warning.
  KrvStructure *s = new_structure (Q_STEP_DONE);
  put_enum (s, Q_FORMAT, KRV_TYPE_FORMAT, format);
  put_uint64 (s, Q_AMOUNT, amount);
  put_double (s, Q_RATE, rate);
  put_boolean (s, Q_FLUSH, flush);
  put_boolean (s, Q_INTERMEDIATE, intermediate);
  put_uint64 (s, Q_DURATION, duration);
  put_boolean (s, Q_EOS, eos);
  return krv_message_new_custom (KRV_MESSAGE_STEP_DONE, src, s);
}

// The message keeps a reference on the clock for as long as it lives, which is what lets the
// parser return the clock without adding one.
KrvMessage *
krv_message_new_clock_provide (KrvObject *src, KrvClock *clock, gboolean ready)
{
  KrvStructure *s = new_structure (Q_CLOCK_PROVIDE);
  put_object (s, Q_CLOCK, KRV_TYPE_CLOCK, clock);
  put_boolean (s, Q_READY, ready);
  return krv_message_new_custom (KRV_MESSAGE_CLOCK_PROVIDE, src, s);
}

KrvMessage *
krv_message_new_clock_lost (KrvObject *src, KrvClock *clock)
{
  KrvStructure *s = new_structure (Q_CLOCK_LOST);
  // The field has to be declared as KRV_TYPE_CLOCK, since krv_message_parse_clock_lost rejects any
  // other value type, even a derived one.
  put_object (s, Q_CLOCK, KRV_TYPE_CLOCK, clock);
  return krv_message_new_custom (KRV_MESSAGE_CLOCK_LOST, src, s);
}

KrvMessage *
krv_message_new_new_clock (KrvObject *src, KrvClock *clock)
{
  KrvStructure *s = new_structure (Q_NEW_CLOCK);
  put_object (s, Q_CLOCK, KRV_TYPE_CLOCK, clock);
  return krv_message_new_custom (KRV_MESSAGE_NEW_CLOCK, src, s);
}

// The content is up to the caller, and the structure may be NULL. When one is given the message
// takes it over, under the ownership rule of krv_message_new_custom.
KrvMessage *
krv_message_new_application (KrvObject *src, KrvStructure *structure)
{
  return krv_message_new_custom (KRV_MESSAGE_APPLICATION, src, structure);
}

// Same ownership rule as for application messages; only the type differs.
KrvMessage *
krv_message_new_element (KrvObject *src, KrvStructure *structure)
{
  return krv_message_new_custom (KRV_MESSAGE_ELEMENT, src, structure);
}

KrvMessage *
krv_message_new_segment_start (KrvObject *src, KrvFormat format, gint64 position)
{
  KrvStructure *s = new_structure (Q_SEGMENT_START);
  put_enum (s, Q_FORMAT, KRV_TYPE_FORMAT, format);
  // Stored as signed, to match the get_int64 in the segment parsers.
  put_int64 (s, Q_POSITION, position);
  return krv_message_new_custom (KRV_MESSAGE_SEGMENT_START, src, s);
}

KrvMessage *
krv_message_new_segment_done (KrvObject *src, KrvFormat format, gint64 position)
{
  KrvStructure *s = new_structure (Q_SEGMENT_DONE);
  put_enum (s, Q_FORMAT, KRV_TYPE_FORMAT, format);
  put_int64 (s, Q_POSITION, position);
  return krv_message_new_custom (KRV_MESSAGE_SEGMENT_DONE, src, s);
}

KrvMessage *
krv_message_new_duration (KrvObject *src, KrvFormat format, gint64 duration)
{
  KrvStructure *s = new_structure (Q_DURATION_MSG);
  put_enum (s, Q_FORMAT, KRV_TYPE_FORMAT, format);
  // Signed here, unlike the "duration" of step-done and QoS messages, so only get_int64 can read
  // it.
  put_int64 (s, Q_DURATION, duration);
  return krv_message_new_custom (KRV_MESSAGE_DURATION, src, s);
}

KrvMessage *
krv_message_new_latency (KrvObject *src)
{
  return krv_message_new_custom (KRV_MESSAGE_LATENCY, src, NULL);
}

KrvMessage *
krv_message_new_async_start (KrvObject *src, gboolean new_base_time)
{
  KrvStructure *s = new_structure (Q_ASYNC_START);
  put_boolean (s, Q_NEW_BASE_TIME, new_base_time);
  return krv_message_new_custom (KRV_MESSAGE_ASYNC_START, src, s);
}

KrvMessage *
krv_message_new_async_done (KrvObject *src)
{
  return krv_message_new_custom (KRV_MESSAGE_ASYNC_DONE, src, NULL);
}

KrvMessage *
krv_message_new_structure_change (KrvObject *src, KrvStructureChangeType type,
                                  KrvElement *owner, gboolean busy)
{
  // The source must be a pad and the owner an element. Both are checked before the structure is
  // built, so a refused call leaves nothing to clean up.
  krv_return_val_if_fail (KRV_IS_PAD (src), NULL);
  krv_return_val_if_fail (KRV_IS_ELEMENT (owner), NULL);

  KrvStructure *s = new_structure (Q_STRUCTURE_CHANGE);
  put_enum (s, Q_TYPE, KRV_TYPE_STRUCTURE_CHANGE_TYPE, type);
  put_object (s, Q_OWNER, KRV_TYPE_ELEMENT, owner);
  put_boolean (s, Q_BUSY, busy);
  return krv_message_new_custom (KRV_MESSAGE_STRUCTURE_CHANGE, src, s);
}

// Records the type and the owning element. The "object" field is not created here;
// krv_message_set_stream_status_object adds it when there is one.
KrvMessage *
krv_message_new_stream_status (KrvObject *src, KrvStreamStatusType type, KrvElement *owner)
{
  KrvStructure *s = new_structure (Q_STREAM_STATUS);
  put_enum (s, Q_TYPE, KRV_TYPE_STREAM_STATUS_TYPE, type);
  put_object (s, Q_OWNER, KRV_TYPE_ELEMENT, owner);
  return krv_message_new_custom (KRV_MESSAGE_STREAM_STATUS, src, s);
}

KrvMessage *
krv_message_new_request_state (KrvObject *src, KrvState state)
{
  KrvStructure *s = new_structure (Q_REQUEST_STATE);
  // Shares the "new-state" field name with state-changed messages; the message type keeps the two
  // apart.
  put_enum (s, Q_NEW_STATE, KRV_TYPE_STATE, state);
  return krv_message_new_custom (KRV_MESSAGE_REQUEST_STATE, src, s);
}

KrvMessage *
krv_message_new_step_start (KrvObject *src, gboolean active, KrvFormat format,
                            guint64 amount, gdouble rate, gboolean flush,
                            gboolean intermediate)
{
  // Same fields as step-done except that it has "active" and lacks "duration" and "eos", so the
  // two messages need separate parsers.
  KrvStructure *s = new_structure (Q_STEP_START);
  put_boolean (s, Q_ACTIVE, active);
  put_enum (s, Q_FORMAT, KRV_TYPE_FORMAT, format);
  put_uint64 (s, Q_AMOUNT, amount);
  put_double (s, Q_RATE, rate);
  put_boolean (s, Q_FLUSH, flush);
  put_boolean (s, Q_INTERMEDIATE, intermediate);
  return krv_message_new_custom (KRV_MESSAGE_STEP_START, src, s);
}

// Takes only the timing values. The measurements and counters get starting values here and are
// replaced by krv_message_set_qos_values and krv_message_set_qos_stats, so all fields exist even
// if neither setter is called.
KrvMessage *
krv_message_new_qos (KrvObject *src, gboolean live, guint64 running_time,
                     guint64 stream_time, guint64 timestamp, guint64 duration)
{
  KrvStructure *s = new_structure (Q_QOS);
  put_boolean (s, Q_LIVE, live);
  put_uint64 (s, Q_RUNNING_TIME, running_time);
  put_uint64 (s, Q_STREAM_TIME, stream_time);
  put_uint64 (s, Q_TIMESTAMP, timestamp);
  put_uint64 (s, Q_DURATION, duration);
  put_int64 (s, Q_JITTER, 0);
  put_double (s, Q_PROPORTION, 1.0);
  put_int (s, Q_QUALITY, 1000000);
  put_enum (s, Q_FORMAT, KRV_TYPE_FORMAT, KRV_FORMAT_UNDEFINED);
  // The largest 64-bit value, 18446744073709551615, stands for a count not yet supplied, so it
  // cannot be mistaken for a true count of 0. The undefined format goes with it, as there is no
  // unit yet either.
  put_uint64 (s, Q_PROCESSED, (guint64) -1);
  put_uint64 (s, Q_DROPPED, (guint64) -1);
  return krv_message_new_custom (KRV_MESSAGE_QOS, src, s);
}

KrvMessage *
krv_message_new_progress (KrvObject *src, KrvProgressType type, const gchar *code,
                          const gchar *text)
{
  // Both strings are required, and they are copied into the structure, so the caller keeps its
  // own.
  krv_return_val_if_fail (code != NULL, NULL);
  krv_return_val_if_fail (text != NULL, NULL);

  // Start and continue begin at 0 percent; every other progress type is recorded as 100.
  // krv_message_parse_progress returns neither this nor the timeout, but both can be read through
  // krv_message_get_structure.
  gint percent = (type == KRV_PROGRESS_TYPE_START || type == KRV_PROGRESS_TYPE_CONTINUE) ? 0 : 100;

  KrvStructure *s = new_structure (Q_PROGRESS);
  put_enum (s, Q_TYPE, KRV_TYPE_PROGRESS_TYPE, type);
  put_string (s, Q_CODE, code);
  put_string (s, Q_TEXT, text);
  put_int (s, Q_PERCENT, percent);
  put_int (s, Q_TIMEOUT, -1);
  return krv_message_new_custom (KRV_MESSAGE_PROGRESS, src, s);
}

/* ---- parsing ---- */

/* The checks name the public function, so each parser spells them out. */
#define PARSE_ERROR_LIKE(message, TYPE, gerror, debug)                           \
  G_STMT_START {                                                                 \
    krv_return_if_fail (KRV_IS_MESSAGE (message));                               \
    krv_return_if_fail (KRV_MESSAGE_TYPE (message) == TYPE);                     \
    const GValue *error_gvalue = field (message, Q_GERROR);                      \
    krv_return_if_fail (error_gvalue != NULL);                                   \
    krv_return_if_fail (G_VALUE_TYPE (error_gvalue) == KRV_TYPE_G_ERROR);        \
    read_error (message, error_gvalue, gerror, debug);                           \
  } G_STMT_END

// Gives the caller its own copies, to be released with g_error_free and g_free. Either output may
// be NULL.
void
krv_message_parse_error (KrvMessage *message, GError **gerror, gchar **debug)
{
  // The checks in the macro return from this function itself, so a message of the wrong type or
  // without an error field leaves both outputs as they were.
  PARSE_ERROR_LIKE (message, KRV_MESSAGE_ERROR, gerror, debug);
}

void
krv_message_parse_warning (KrvMessage *message, GError **gerror, gchar **debug)
{
  // Only the expected type differs from krv_message_parse_error, so an error message passed here
  // is refused.
  PARSE_ERROR_LIKE (message, KRV_MESSAGE_WARNING, gerror, debug);
}

void
krv_message_parse_info (KrvMessage *message, GError **gerror, gchar **debug)
{
  PARSE_ERROR_LIKE (message, KRV_MESSAGE_INFO, gerror, debug);
}

// Returns a new tag list that the caller must free, or NULL for a message without a structure.
void
krv_message_parse_tag (KrvMessage *message, KrvTagList **tag_list)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_TAG);
  krv_return_if_fail (tag_list != NULL);

  KrvStructure *copy = message->structure ? krv_structure_copy (message->structure) : NULL;
  // The field is removed from the copy only: the message keeps its pad, so
  // krv_message_parse_tag_full can still find it later.
  if (copy != NULL)
    krv_structure_remove_field (copy, "source-pad");
  *tag_list = (KrvTagList *) copy;
}

// Also returns the pad the tags came from. The pad output is optional, the tag list output is not.
void
krv_message_parse_tag_full (KrvMessage *message, KrvPad **pad, KrvTagList **tag_list)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_TAG);
  krv_return_if_fail (tag_list != NULL);

  KrvStructure *copy = message->structure ? krv_structure_copy (message->structure) : NULL;
  if (pad != NULL) {
    // Read from the message's own structure, so it does not depend on the copy. The pad comes with
    // a new reference for the caller to drop, unlike the clocks and owners other parsers return;
    // it is NULL when the message names no pad.
    const GValue *v = field (message, Q_SOURCE_PAD);
    *pad = (v != NULL && G_VALUE_HOLDS_OBJECT (v)) ? (KrvPad *) g_value_dup_object (v) : NULL;
  }
  if (copy != NULL)
    krv_structure_remove_field (copy, "source-pad");
  *tag_list = (KrvTagList *) copy;
}

void
krv_message_parse_buffering (KrvMessage *message, gint *percent)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_BUFFERING);
  get_int (message, Q_BUFFER_PERCENT, percent);
}

// Overwrites the placeholders from krv_message_new_buffering and leaves the percentage alone. The
// structure refuses changes while the message is shared, so call this before posting it.
void
krv_message_set_buffering_stats (KrvMessage *message, KrvBufferingMode mode, gint avg_in,
                                 gint avg_out, gint64 buffering_left)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_BUFFERING);

  KrvStructure *s = message->structure;
  put_enum (s, Q_BUFFERING_MODE, KRV_TYPE_BUFFERING_MODE, mode);
  put_int (s, Q_AVG_IN_RATE, avg_in);
  put_int (s, Q_AVG_OUT_RATE, avg_out);
  put_int64 (s, Q_BUFFERING_LEFT, buffering_left);
}

// Outputs may be NULL one by one. Values of -1 come back unchanged when no statistics were set.
void
krv_message_parse_buffering_stats (KrvMessage *message, KrvBufferingMode *mode,
                                   gint *avg_in, gint *avg_out, gint64 *buffering_left)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_BUFFERING);

  get_enum (message, Q_BUFFERING_MODE, mode);
  get_int (message, Q_AVG_IN_RATE, avg_in);
  get_int (message, Q_AVG_OUT_RATE, avg_out);
  get_int64 (message, Q_BUFFERING_LEFT, buffering_left);
}

void
krv_message_parse_state_changed (KrvMessage *message, KrvState *oldstate, KrvState *newstate,
                                 KrvState *pending)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_STATE_CHANGED);

  // A state missing from the structure leaves its output untouched, independently of the other
  // two.
  get_enum (message, Q_OLD_STATE, oldstate);
  get_enum (message, Q_NEW_STATE, newstate);
  get_enum (message, Q_PENDING_STATE, pending);
}

void
krv_message_parse_step_done (KrvMessage *message, KrvFormat *format, guint64 *amount,
                             gdouble *rate, gboolean *flush, gboolean *intermediate,
                             guint64 *duration, gboolean *eos)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_STEP_DONE);

  // Each reader has to match the writer in krv_message_new_step_done, or its output would be
  // skipped silently.
  get_enum (message, Q_FORMAT, format);
  get_uint64 (message, Q_AMOUNT, amount);
  get_double (message, Q_RATE, rate);
  get_boolean (message, Q_FLUSH, flush);
  get_boolean (message, Q_INTERMEDIATE, intermediate);
  get_uint64 (message, Q_DURATION, duration);
  get_boolean (message, Q_EOS, eos);
}

// The clock is returned without a new reference: it lasts as long as the message does, so a caller
// that keeps it must take its own.
void
krv_message_parse_clock_provide (KrvMessage *message, KrvClock **clock, gboolean *ready)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_CLOCK_PROVIDE);

  // The clock field is checked before anything is written, so a malformed message changes neither
  // output, not even ready.
  const GValue *clock_gvalue = field (message, Q_CLOCK);
  krv_return_if_fail (clock_gvalue != NULL);
  // An exact comparison, which works for clocks of derived classes because put_object stores them
  // under the declared type.
  krv_return_if_fail (G_VALUE_TYPE (clock_gvalue) == KRV_TYPE_CLOCK);

  get_boolean (message, Q_READY, ready);
  if (clock != NULL)
    *clock = (KrvClock *) g_value_get_object (clock_gvalue);
}

void
krv_message_parse_clock_lost (KrvMessage *message, KrvClock **clock)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_CLOCK_LOST);

  const GValue *clock_gvalue = field (message, Q_CLOCK);
  krv_return_if_fail (clock_gvalue != NULL);
  krv_return_if_fail (G_VALUE_TYPE (clock_gvalue) == KRV_TYPE_CLOCK);

  // Borrowed from the message, as in krv_message_parse_clock_provide; NULL if the message was
  // built with a NULL clock.
  if (clock != NULL)
    *clock = (KrvClock *) g_value_get_object (clock_gvalue);
}

void
krv_message_parse_new_clock (KrvMessage *message, KrvClock **clock)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_NEW_CLOCK);

  const GValue *clock_gvalue = field (message, Q_CLOCK);
  krv_return_if_fail (clock_gvalue != NULL);
  krv_return_if_fail (G_VALUE_TYPE (clock_gvalue) == KRV_TYPE_CLOCK);

  // Borrowed as well: take a reference before releasing the message if the clock is to be kept.
  if (clock != NULL)
    *clock = (KrvClock *) g_value_get_object (clock_gvalue);
}

void
krv_message_parse_segment_start (KrvMessage *message, KrvFormat *format, gint64 *position)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_SEGMENT_START);

  // The segment-start and segment-done structures have the same fields, so only the type check
  // above keeps one from being parsed as the other.
  get_enum (message, Q_FORMAT, format);
  get_int64 (message, Q_POSITION, position);
}

void
krv_message_parse_segment_done (KrvMessage *message, KrvFormat *format, gint64 *position)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_SEGMENT_DONE);

  get_enum (message, Q_FORMAT, format);
  get_int64 (message, Q_POSITION, position);
}

void
krv_message_parse_duration (KrvMessage *message, KrvFormat *format, gint64 *duration)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_DURATION);

  get_enum (message, Q_FORMAT, format);
  // Must stay the signed reader, because krv_message_new_duration stores this field as signed.
  get_int64 (message, Q_DURATION, duration);
}

void
krv_message_parse_async_start (KrvMessage *message, gboolean *new_base_time)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_ASYNC_START);

  get_boolean (message, Q_NEW_BASE_TIME, new_base_time);
}

void
krv_message_parse_structure_change (KrvMessage *message, KrvStructureChangeType *type,
                                    KrvElement **owner, gboolean *busy)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_STRUCTURE_CHANGE);

  // Looked up and checked first, so a missing or mistyped owner leaves all three outputs
  // untouched. The owner is then returned without a new reference.
  const GValue *owner_gvalue = field (message, Q_OWNER);
  krv_return_if_fail (owner_gvalue != NULL);
  krv_return_if_fail (G_VALUE_TYPE (owner_gvalue) == KRV_TYPE_ELEMENT);

  get_enum (message, Q_TYPE, type);
  if (owner != NULL)
    *owner = (KrvElement *) g_value_get_object (owner_gvalue);
  get_boolean (message, Q_BUSY, busy);
}

void
krv_message_parse_stream_status (KrvMessage *message, KrvStreamStatusType *type,
                                 KrvElement **owner)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_STREAM_STATUS);

  // More lenient than the structure-change parser: the field must exist, but its exact type is not
  // compared. A value that holds no object gives a NULL owner instead of a refusal. A returned
  // owner is borrowed from the message.
  const GValue *owner_gvalue = field (message, Q_OWNER);
  krv_return_if_fail (owner_gvalue != NULL);

  get_enum (message, Q_TYPE, type);
  if (owner != NULL)
    *owner = G_VALUE_HOLDS_OBJECT (owner_gvalue)
               ? (KrvElement *) g_value_get_object (owner_gvalue) : NULL;
}

// Attaches a value of the caller's choosing under "object", replacing an earlier one. The
// structure stores a copy, so the caller still has to unset its own value. A shared message
// refuses the change.
void
krv_message_set_stream_status_object (KrvMessage *message, const GValue *object)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_STREAM_STATUS);

  krv_structure_id_set_value (message->structure, quarks[Q_OBJECT], object);
}

// The value belongs to the message and must not be unset. NULL is the normal answer when no object
// was ever attached.
const GValue *
krv_message_get_stream_status_object (KrvMessage *message)
{
  krv_return_val_if_fail (KRV_IS_MESSAGE (message), NULL);
  krv_return_val_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_STREAM_STATUS, NULL);

  return field (message, Q_OBJECT);
}

void
krv_message_parse_request_state (KrvMessage *message, KrvState *state)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_REQUEST_STATE);

  // krv_message_new_request_state stores the requested state under "new-state", hence the field
  // name.
  get_enum (message, Q_NEW_STATE, state);
}

void
krv_message_parse_step_start (KrvMessage *message, gboolean *active, KrvFormat *format,
                              guint64 *amount, gdouble *rate, gboolean *flush,
                              gboolean *intermediate)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_STEP_START);

  // The types mirror krv_message_new_step_start field by field; change both together.
  get_boolean (message, Q_ACTIVE, active);
  get_enum (message, Q_FORMAT, format);
  get_uint64 (message, Q_AMOUNT, amount);
  get_double (message, Q_RATE, rate);
  get_boolean (message, Q_FLUSH, flush);
  get_boolean (message, Q_INTERMEDIATE, intermediate);
}

// Returns only what krv_message_new_qos was given. The measurements and the counters have parsers
// of their own.
void
krv_message_parse_qos (KrvMessage *message, gboolean *live, guint64 *running_time,
                       guint64 *stream_time, guint64 *timestamp, guint64 *duration)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_QOS);

  get_boolean (message, Q_LIVE, live);
  get_uint64 (message, Q_RUNNING_TIME, running_time);
  get_uint64 (message, Q_STREAM_TIME, stream_time);
  get_uint64 (message, Q_TIMESTAMP, timestamp);
  get_uint64 (message, Q_DURATION, duration);
}

// Replaces the starting jitter of 0, proportion of 1.0 and quality of 1000000. Like the other
// setters it has to run while the message is not yet shared.
void
krv_message_set_qos_values (KrvMessage *message, gint64 jitter, gdouble proportion,
                            gint quality)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_QOS);

  KrvStructure *s = message->structure;
  put_int64 (s, Q_JITTER, jitter);
  put_double (s, Q_PROPORTION, proportion);
  put_int (s, Q_QUALITY, quality);
}

void
krv_message_parse_qos_values (KrvMessage *message, gint64 *jitter, gdouble *proportion,
                              gint *quality)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_QOS);

  // Without an earlier krv_message_set_qos_values these read back the starting values, not an
  // error.
  get_int64 (message, Q_JITTER, jitter);
  get_double (message, Q_PROPORTION, proportion);
  get_int (message, Q_QUALITY, quality);
}

// Format and counters are set together because the format gives the unit in which processed and
// dropped are counted.
void
krv_message_set_qos_stats (KrvMessage *message, KrvFormat format, guint64 processed,
                           guint64 dropped)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_QOS);

  KrvStructure *s = message->structure;
  put_enum (s, Q_FORMAT, KRV_TYPE_FORMAT, format);
  put_uint64 (s, Q_PROCESSED, processed);
  put_uint64 (s, Q_DROPPED, dropped);
}

void
krv_message_parse_qos_stats (KrvMessage *message, KrvFormat *format, guint64 *processed,
                             guint64 *dropped)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_QOS);

  // If the statistics were never set, the format is undefined and both counters hold the largest
  // 64-bit value; test for that before doing arithmetic with them.
  get_enum (message, Q_FORMAT, format);
  get_uint64 (message, Q_PROCESSED, processed);
  get_uint64 (message, Q_DROPPED, dropped);
}

void
krv_message_parse_progress (KrvMessage *message, KrvProgressType *type, gchar **code,
                            gchar **text)
{
  krv_return_if_fail (KRV_IS_MESSAGE (message));
  krv_return_if_fail (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_PROGRESS);

  get_enum (message, Q_TYPE, type);
  // Both strings are copies for the caller to free, and become NULL when the field is missing,
  // whereas the type output above would simply keep its old content.
  dup_string (message, Q_CODE, code);
  dup_string (message, Q_TEXT, text);
}
