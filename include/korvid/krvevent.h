/* Korvid: events, the control records that travel through pads beside buffers. */
#ifndef __KRV_EVENT_H__
#define __KRV_EVENT_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvminiobject.h>
#include <korvid/krvobject.h>
#include <korvid/krvclock.h>
#include <korvid/krvformat.h>
#include <korvid/krvstructure.h>
#include <korvid/krvtaglist.h>

/* Describes events as reference-counted records with a type, a timestamp, a source and an optional
   structure. Direction and serialisation are encoded in the type value itself, so the
   KRV_EVENT_IS_ macros answer by masking bits, with no table lookup. The constructors and the
   parse functions come in matching pairs that carry the same values in the same order. Reference
   handling is passed to the mini object at the start of each event, and an event may be changed
   only while it is writable. */
KRV_BEGIN_DECLS

/* Messages include events' headers indirectly; a forward declaration keeps the
 * two free of an include cycle. */
struct _KrvMessage;

/**
 * KrvEventTypeFlags:
 * @KRV_EVENT_TYPE_UPSTREAM: the event travels upstream
 * @KRV_EVENT_TYPE_DOWNSTREAM: the event travels downstream
 * @KRV_EVENT_TYPE_SERIALIZED: the event keeps its place among the buffers
 *
 * The direction and serialisation of event types.
 */
typedef enum {
  /* The flags take the lowest three bits of a type, and the shift of 4 leaves one more bit spare
     below the running number. */
  KRV_EVENT_TYPE_UPSTREAM = 1 << 0,
  KRV_EVENT_TYPE_DOWNSTREAM = 1 << 1,
  KRV_EVENT_TYPE_SERIALIZED = 1 << 2
} KrvEventTypeFlags;

/* Masking with this and testing for non-zero accepts an event that goes either way; to require
   both directions, compare the masked value with 3. */
#define KRV_EVENT_TYPE_BOTH (KRV_EVENT_TYPE_UPSTREAM | KRV_EVENT_TYPE_DOWNSTREAM)
#define KRV_EVENT_TYPE_SHIFT 4

/* A running number shifted left by 4, or'ed with its direction flags. */
#define KRV_EVENT_MAKE_TYPE(num, flags) (((num) << KRV_EVENT_TYPE_SHIFT) | (flags))

/**
 * KrvEventType:
 * @KRV_EVENT_UNKNOWN: no type
 * @KRV_EVENT_FLUSH_START: start a flush (both ways, out of band)
 * @KRV_EVENT_FLUSH_STOP: end a flush
 * @KRV_EVENT_EOS: no more data follows
 * @KRV_EVENT_NEWSEGMENT: the range and rate of the data that follows
 * @KRV_EVENT_TAG: tags of the stream
 * @KRV_EVENT_BUFFERSIZE: the sizes of the buffers that follow
 * @KRV_EVENT_SINK_MESSAGE: a message for the sink to post
 * @KRV_EVENT_QOS: how late data arrives (upstream)
 * @KRV_EVENT_SEEK: a seek (upstream)
 * @KRV_EVENT_NAVIGATION: pointer or key input (upstream)
 * @KRV_EVENT_LATENCY: the latency of the pipeline (upstream)
 * @KRV_EVENT_STEP: a step (upstream)
 * @KRV_EVENT_CUSTOM_UPSTREAM: a custom event travelling upstream
 * @KRV_EVENT_CUSTOM_DOWNSTREAM: a custom, serialised event travelling downstream
 * @KRV_EVENT_CUSTOM_DOWNSTREAM_OOB: a custom event travelling downstream out of band
 * @KRV_EVENT_CUSTOM_BOTH: a custom, serialised event travelling both ways
 * @KRV_EVENT_CUSTOM_BOTH_OOB: a custom event travelling both ways out of band
 *
 * The types of events: a running number shifted left by
 * %KRV_EVENT_TYPE_SHIFT, or'ed with its #KrvEventTypeFlags.
 */
typedef enum {
  /* Zero has no flag bits, so an unknown event counts as neither upstream, downstream nor
     serialized. */
  KRV_EVENT_UNKNOWN = KRV_EVENT_MAKE_TYPE (0, 0),
  /* bidirectional */
  KRV_EVENT_FLUSH_START = KRV_EVENT_MAKE_TYPE (1, KRV_EVENT_TYPE_BOTH),
  /* Works out as (2 << 4) | 7 = 39. Flush start is (1 << 4) | 3 = 19 and lacks the serialized bit,
     the one flag in which the two differ. */
  KRV_EVENT_FLUSH_STOP = KRV_EVENT_MAKE_TYPE (2, KRV_EVENT_TYPE_BOTH | KRV_EVENT_TYPE_SERIALIZED),
  /* downstream, serialized */
  KRV_EVENT_EOS = KRV_EVENT_MAKE_TYPE (5, KRV_EVENT_TYPE_DOWNSTREAM | KRV_EVENT_TYPE_SERIALIZED),
  KRV_EVENT_NEWSEGMENT = KRV_EVENT_MAKE_TYPE (6, KRV_EVENT_TYPE_DOWNSTREAM | KRV_EVENT_TYPE_SERIALIZED),
  KRV_EVENT_TAG = KRV_EVENT_MAKE_TYPE (7, KRV_EVENT_TYPE_DOWNSTREAM | KRV_EVENT_TYPE_SERIALIZED),
  KRV_EVENT_BUFFERSIZE = KRV_EVENT_MAKE_TYPE (8, KRV_EVENT_TYPE_DOWNSTREAM | KRV_EVENT_TYPE_SERIALIZED),
  KRV_EVENT_SINK_MESSAGE = KRV_EVENT_MAKE_TYPE (9, KRV_EVENT_TYPE_DOWNSTREAM | KRV_EVENT_TYPE_SERIALIZED),
  /* upstream */
  KRV_EVENT_QOS = KRV_EVENT_MAKE_TYPE (15, KRV_EVENT_TYPE_UPSTREAM),
  KRV_EVENT_SEEK = KRV_EVENT_MAKE_TYPE (16, KRV_EVENT_TYPE_UPSTREAM),
  KRV_EVENT_NAVIGATION = KRV_EVENT_MAKE_TYPE (17, KRV_EVENT_TYPE_UPSTREAM),
  KRV_EVENT_LATENCY = KRV_EVENT_MAKE_TYPE (18, KRV_EVENT_TYPE_UPSTREAM),
  KRV_EVENT_STEP = KRV_EVENT_MAKE_TYPE (19, KRV_EVENT_TYPE_UPSTREAM),
  /* custom events */
  KRV_EVENT_CUSTOM_UPSTREAM = KRV_EVENT_MAKE_TYPE (32, KRV_EVENT_TYPE_UPSTREAM),
  /* The five custom types share number 32 and differ only in their flags: 513 for upstream, 518
     here, 514 for the OOB form, 519 for both and 515 for both OOB. Compare whole values, because
     shifting the flags away makes all five equal 32. OOB marks the forms without the serialized
     bit. */
  KRV_EVENT_CUSTOM_DOWNSTREAM = KRV_EVENT_MAKE_TYPE (32, KRV_EVENT_TYPE_DOWNSTREAM | KRV_EVENT_TYPE_SERIALIZED),
  KRV_EVENT_CUSTOM_DOWNSTREAM_OOB = KRV_EVENT_MAKE_TYPE (32, KRV_EVENT_TYPE_DOWNSTREAM),
  KRV_EVENT_CUSTOM_BOTH = KRV_EVENT_MAKE_TYPE (32, KRV_EVENT_TYPE_BOTH | KRV_EVENT_TYPE_SERIALIZED),
  KRV_EVENT_CUSTOM_BOTH_OOB = KRV_EVENT_MAKE_TYPE (32, KRV_EVENT_TYPE_BOTH)
} KrvEventType;

#define KRV_EVENT_TRACE_NAME "KrvEvent"

#define KRV_TYPE_EVENT (krv_event_get_type ())
#define KRV_IS_EVENT(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_EVENT))
#define KRV_IS_EVENT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_EVENT))
#define KRV_EVENT_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_EVENT, KrvEventClass))
#define KRV_EVENT(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_EVENT, KrvEvent))
/* Unchecked, and used by the accessor macros below, so those must be given a real, non-NULL event. */
#define KRV_EVENT_CAST(obj) ((KrvEvent *) (obj))
#define KRV_EVENT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_EVENT, KrvEventClass))

#define KRV_EVENT_TYPE(event) (KRV_EVENT_CAST (event)->type)
#define KRV_EVENT_TYPE_NAME(event) (krv_event_type_get_name (KRV_EVENT_TYPE (event)))
#define KRV_EVENT_TIMESTAMP(event) (KRV_EVENT_CAST (event)->timestamp)
#define KRV_EVENT_SRC(event) (KRV_EVENT_CAST (event)->src)
/* The double negation turns the masked bit into 0 or 1. Without it the serialized test would give
   4, which does not equal TRUE. */
#define KRV_EVENT_IS_UPSTREAM(ev) !!(KRV_EVENT_TYPE (ev) & KRV_EVENT_TYPE_UPSTREAM)
#define KRV_EVENT_IS_DOWNSTREAM(ev) !!(KRV_EVENT_TYPE (ev) & KRV_EVENT_TYPE_DOWNSTREAM)
#define KRV_EVENT_IS_SERIALIZED(ev) !!(KRV_EVENT_TYPE (ev) & KRV_EVENT_TYPE_SERIALIZED)

/**
 * KrvSeekType:
 * @KRV_SEEK_TYPE_NONE: leave the position as it is
 * @KRV_SEEK_TYPE_CUR: relative to the current position
 * @KRV_SEEK_TYPE_SET: an absolute position
 * @KRV_SEEK_TYPE_END: relative to the end of the stream
 *
 * How the start and stop of a seek are meant.
 */
typedef enum {
  /* These values do not match the SEEK_SET, SEEK_CUR and SEEK_END numbers of the C library, so a
     whence value has to be translated, not cast. */
  KRV_SEEK_TYPE_NONE = 0,
  KRV_SEEK_TYPE_CUR = 1,
  KRV_SEEK_TYPE_SET = 2,
  KRV_SEEK_TYPE_END = 3
} KrvSeekType;

/**
 * KrvSeekFlags:
 * @KRV_SEEK_FLAG_NONE: no flag
 * @KRV_SEEK_FLAG_FLUSH: flush the pipeline
 * @KRV_SEEK_FLAG_ACCURATE: seek exactly, even when it is slow
 * @KRV_SEEK_FLAG_KEY_UNIT: seek to the nearest key unit
 * @KRV_SEEK_FLAG_SEGMENT: play a segment and post segment-done at its end
 * @KRV_SEEK_FLAG_SKIP: skip data to reach the rate
 *
 * How to seek.
 */
typedef enum {
  KRV_SEEK_FLAG_NONE = 0,
  /* Each flag has a bit of its own, so they combine with a bitwise or: FLUSH with KEY_UNIT is 1 |
     4 = 5. */
  KRV_SEEK_FLAG_FLUSH = (1 << 0),
  KRV_SEEK_FLAG_ACCURATE = (1 << 1),
  KRV_SEEK_FLAG_KEY_UNIT = (1 << 2),
  KRV_SEEK_FLAG_SEGMENT = (1 << 3),
  KRV_SEEK_FLAG_SKIP = (1 << 4)
} KrvSeekFlags;

/**
 * KrvQOSType:
 * @KRV_QOS_TYPE_OVERFLOW: data arrives faster than it is processed
 * @KRV_QOS_TYPE_UNDERFLOW: data arrives too late
 * @KRV_QOS_TYPE_THROTTLE: upstream is asked to send less data
 *
 * The kinds of quality-of-service events.
 */
typedef enum {
  /* Overflow is zero, so a zeroed variable already reads as a valid type and cannot stand for "not
     set". */
  KRV_QOS_TYPE_OVERFLOW = 0,
  KRV_QOS_TYPE_UNDERFLOW = 1,
  KRV_QOS_TYPE_THROTTLE = 2
} KrvQOSType;

typedef struct _KrvEvent KrvEvent;
typedef struct _KrvEventClass KrvEventClass;

/**
 * KrvEvent:
 * @mini_object: the parent
 * @type: the event type
 * @timestamp: when the event was made, or %KRV_CLOCK_TIME_NONE
 * @src: (nullable): the object that sent it
 * @structure: (nullable): its fields, tied to the event's reference count
 *
 * A control record that travels through pads beside the buffers, downstream or
 * upstream. Changed only while writable (one reference). Bindings read the type
 * with krv_event_get_event_type().
 */
struct _KrvEvent {
  /* Must stay first: the reference functions below cast an event pointer straight to a mini
     object. */
  KrvMiniObject mini_object;

  /*< public >*/
  KrvEventType type;
  guint64 timestamp;
  KrvObject *src;
  KrvStructure *structure;

  /*< private >*/
  guint32 seqnum;
  /* Only one spare pointer is kept here, not the usual KRV_PADDING slots, so there is room for a
     single pointer-sized addition. */
  gpointer _krv_reserved;
};

/**
 * KrvEventClass:
 * @mini_object_class: the parent class
 *
 * The class of events.
 */
struct _KrvEventClass {
  KrvMiniObjectClass mini_object_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_event_get_type (void);

/**
 * krv_event_type_get_name:
 * @type: an event type
 *
 * Gives the name of an event type, such as "eos".
 *
 * Returns: (transfer none): the name, or "unknown"
 */
const gchar *krv_event_type_get_name (KrvEventType type);
/**
 * krv_event_type_to_quark:
 * @type: an event type
 *
 * Gives the quark of the name of an event type.
 *
 * Returns: the quark, or 0 for an unknown type
 */
GQuark krv_event_type_to_quark (KrvEventType type);
/**
 * krv_event_type_get_flags:
 * @type: an event type
 *
 * Gives the direction and serialisation flags of an event type.
 *
 * Returns: the flags
 */
KrvEventTypeFlags krv_event_type_get_flags (KrvEventType type);

/* Reference counting */
static inline KrvEvent *
krv_event_ref (KrvEvent *event)
{
  /* Returning the event lets a reference be taken and stored in one expression, as in held =
     krv_event_ref (event). */
  return (KrvEvent *) krv_mini_object_ref (KRV_MINI_OBJECT_CAST (event));
}

static inline void
krv_event_unref (KrvEvent *event)
{
  /* This gives up the caller's reference, so the pointer must not be used afterwards unless
     another reference is held. */
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (event));
}

static inline KrvEvent *
krv_event_copy (const KrvEvent *event)
{
  /* The const variant of the cast lets a read-only event be copied, while the result is a plain
     pointer that the caller may change. */
  return KRV_EVENT_CAST (krv_mini_object_copy (KRV_MINI_OBJECT_CONST_CAST (event)));
}

#define krv_event_is_writable(ev) krv_mini_object_is_writable (KRV_MINI_OBJECT_CAST (ev))
/* The result can be a different event from the one passed in, so assign it back, as in ev =
   krv_event_make_writable (ev), and stop using the old pointer. */
#define krv_event_make_writable(ev)                                              \
  KRV_EVENT_CAST (krv_mini_object_make_writable (KRV_MINI_OBJECT_CAST (ev)))
/* The first argument is the address of an event pointer, not the event. The cast hides a mistake
   here from the compiler. */
#define krv_event_replace(old_event, new_event)                                  \
  krv_mini_object_replace ((KrvMiniObject **) (old_event), KRV_MINI_OBJECT_CAST (new_event))

/**
 * krv_event_new_custom:
 * @type: the event type
 * @structure: (transfer full) (nullable): the fields of the event
 *
 * Makes an event of any type. Takes @structure, which must not belong to another
 * record (the event refuses one that does, and leaves it to its owner).
 *
 * Returns: (transfer full) (nullable): the new event, or %NULL when @structure
 *   is refused
 */
KrvEvent *krv_event_new_custom (KrvEventType type, KrvStructure *structure);
/**
 * krv_event_new_flush_start:
 *
 * Makes a flush-start event: pads downstream drop data and refuse more until the
 * flush stops. It travels out of band.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_flush_start (void);
/**
 * krv_event_new_flush_stop:
 *
 * Makes a flush-stop event, ending a flush; data flows again after it.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_flush_stop (void);
/**
 * krv_event_new_eos:
 *
 * Makes an end-of-stream event: no more data follows on this pad.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_eos (void);
/**
 * krv_event_new_new_segment:
 * @update: whether it updates the previous segment
 * @rate: the playback rate
 * @format: the format of the positions
 * @start: the start of the segment
 * @stop: its end, or -1
 * @position: the stream time of @start
 *
 * Makes a new-segment event, announcing the range and rate of the data that
 * follows.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_new_segment (gboolean update, gdouble rate, KrvFormat format,
                                     gint64 start, gint64 stop, gint64 position);
/**
 * krv_event_new_new_segment_full:
 * @update: whether it updates the previous segment
 * @rate: the playback rate
 * @applied_rate: the rate already applied
 * @format: the format of the positions
 * @start: the start of the segment
 * @stop: its end, or -1
 * @position: the stream time of @start
 *
 * Makes a new-segment event with the rate already applied to the data.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_new_segment_full (gboolean update, gdouble rate,
                                          gdouble applied_rate, KrvFormat format,
                                          gint64 start, gint64 stop, gint64 position);
/**
 * krv_event_new_tag:
 * @taglist: (transfer full): the tags
 *
 * Makes an event carrying tags downstream. Takes @taglist as
 * krv_event_new_custom() takes its structure.
 *
 * Returns: (transfer full) (nullable): the new event
 */
KrvEvent *krv_event_new_tag (KrvTagList *taglist);
/**
 * krv_event_new_buffer_size:
 * @format: the format of the sizes
 * @minsize: the smallest size
 * @maxsize: the largest size
 * @async: whether buffering may go on asynchronously
 *
 * Makes an event announcing the sizes of the buffers that follow.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_buffer_size (KrvFormat format, gint64 minsize, gint64 maxsize,
                                     gboolean async);
/**
 * krv_event_new_sink_message:
 * @msg: (transfer none): the message, referenced by the event
 *
 * Makes an event asking the sink to post @msg when the event reaches it, in
 * stream order.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_sink_message (struct _KrvMessage *msg);
/**
 * krv_event_new_qos:
 * @proportion: the long-term proportion of the rate
 * @diff: how late the buffer was (negative: early)
 * @timestamp: the timestamp of the buffer
 *
 * Makes a quality-of-service event telling upstream how late data arrives.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_qos (gdouble proportion, KrvClockTimeDiff diff,
                             KrvClockTime timestamp);
/**
 * krv_event_new_qos_full:
 * @type: the kind of the event
 * @proportion: the long-term proportion of the rate
 * @diff: how late the buffer was (negative: early)
 * @timestamp: the timestamp of the buffer
 *
 * Makes a quality-of-service event of a given kind.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_qos_full (KrvQOSType type, gdouble proportion,
                                  KrvClockTimeDiff diff, KrvClockTime timestamp);
/**
 * krv_event_new_seek:
 * @rate: the new playback rate
 * @format: the format of the positions
 * @flags: how to seek
 * @start_type: how @start is meant
 * @start: the new start
 * @stop_type: how @stop is meant
 * @stop: the new stop
 *
 * Makes a seek event, sent upstream to change the playback position or rate.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_seek (gdouble rate, KrvFormat format, KrvSeekFlags flags,
                              KrvSeekType start_type, gint64 start,
                              KrvSeekType stop_type, gint64 stop);
/**
 * krv_event_new_navigation:
 * @structure: (transfer full): the fields of the event
 *
 * Makes a navigation event (pointer or key input) sent upstream. Takes
 * @structure as krv_event_new_custom() does.
 *
 * Returns: (transfer full) (nullable): the new event
 */
KrvEvent *krv_event_new_navigation (KrvStructure *structure);
/**
 * krv_event_new_latency:
 * @latency: the latency
 *
 * Makes an event telling the elements upstream the latency of the pipeline.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_latency (KrvClockTime latency);
/**
 * krv_event_new_step:
 * @format: the format of @amount
 * @amount: how much to step
 * @rate: the rate of the step
 * @flush: whether to flush
 * @intermediate: whether more steps follow
 *
 * Makes a step event, asking to skip @amount of data.
 *
 * Returns: (transfer full): the new event
 */
KrvEvent *krv_event_new_step (KrvFormat format, guint64 amount, gdouble rate,
                              gboolean flush, gboolean intermediate);

/**
 * krv_event_get_structure:
 * @event: an event
 *
 * Gives the structure holding the fields of an event, owned by the event.
 *
 * Returns: (transfer none) (nullable): the structure, or %NULL
 */
const KrvStructure *krv_event_get_structure (KrvEvent *event);
/**
 * krv_event_get_event_type:
 * @event: an event
 *
 * Gives the type of an event (what KRV_EVENT_TYPE() reads, for bindings).
 *
 * Returns: the type
 */
KrvEventType krv_event_get_event_type (KrvEvent *event);
/**
 * krv_event_has_name:
 * @event: an event
 * @name: a structure name
 *
 * Tells whether the structure of an event has the name @name.
 *
 * Returns: %TRUE when it has
 */
gboolean krv_event_has_name (KrvEvent *event, const gchar *name);
/**
 * krv_event_get_seqnum:
 * @event: an event
 *
 * Gives the sequence number of an event; events and messages that answer each
 * other share it.
 *
 * Returns: the sequence number
 */
guint32 krv_event_get_seqnum (KrvEvent *event);
/**
 * krv_event_set_seqnum:
 * @event: an event
 * @seqnum: the number
 *
 * Sets the sequence number of an event, which must be writable.
 */
void krv_event_set_seqnum (KrvEvent *event, guint32 seqnum);

/**
 * krv_event_parse_new_segment:
 * @event: an event
 * @update: (out) (optional): whether it updates
 * @rate: (out) (optional): the rate
 * @format: (out) (optional): the format
 * @start: (out) (optional): the start
 * @stop: (out) (optional): the stop
 * @position: (out) (optional): the stream time of the start
 *
 * Reads a new-segment event; only the outputs given are written.
 */
void krv_event_parse_new_segment (KrvEvent *event, gboolean *update, gdouble *rate,
                                  KrvFormat *format, gint64 *start, gint64 *stop,
                                  gint64 *position);
/**
 * krv_event_parse_new_segment_full:
 * @event: an event
 * @update: (out) (optional): whether it updates
 * @rate: (out) (optional): the rate
 * @applied_rate: (out) (optional): the applied rate
 * @format: (out) (optional): the format
 * @start: (out) (optional): the start
 * @stop: (out) (optional): the stop
 * @position: (out) (optional): the stream time of the start
 *
 * Reads a new-segment event with its applied rate; only the outputs given are
 * written.
 */
void krv_event_parse_new_segment_full (KrvEvent *event, gboolean *update, gdouble *rate,
                                       gdouble *applied_rate, KrvFormat *format,
                                       gint64 *start, gint64 *stop, gint64 *position);
/**
 * krv_event_parse_tag:
 * @event: an event
 * @taglist: (out) (optional) (transfer none): the tags
 *
 * Reads a tag event; the tags stay the event's.
 */
void krv_event_parse_tag (KrvEvent *event, KrvTagList **taglist);
/**
 * krv_event_parse_buffer_size:
 * @event: an event
 * @format: (out) (optional): the format
 * @minsize: (out) (optional): the smallest size
 * @maxsize: (out) (optional): the largest size
 * @async: (out) (optional): whether buffering may go on asynchronously
 *
 * Reads a buffer-size event; only the outputs given are written.
 */
void krv_event_parse_buffer_size (KrvEvent *event, KrvFormat *format, gint64 *minsize,
                                  gint64 *maxsize, gboolean *async);
/**
 * krv_event_parse_sink_message:
 * @event: an event
 * @msg: (out) (optional) (transfer full): a new reference to the message
 *
 * Reads a sink-message event.
 */
void krv_event_parse_sink_message (KrvEvent *event, struct _KrvMessage **msg);
/**
 * krv_event_parse_qos:
 * @event: an event
 * @proportion: (out) (optional): the proportion
 * @diff: (out) (optional): how late
 * @timestamp: (out) (optional): the timestamp
 *
 * Reads a quality-of-service event; only the outputs given are written.
 */
void krv_event_parse_qos (KrvEvent *event, gdouble *proportion, KrvClockTimeDiff *diff,
                          KrvClockTime *timestamp);
/**
 * krv_event_parse_qos_full:
 * @event: an event
 * @type: (out) (optional): the kind
 * @proportion: (out) (optional): the proportion
 * @diff: (out) (optional): how late
 * @timestamp: (out) (optional): the timestamp
 *
 * Reads a quality-of-service event with its kind; only the outputs given are
 * written.
 */
void krv_event_parse_qos_full (KrvEvent *event, KrvQOSType *type, gdouble *proportion,
                               KrvClockTimeDiff *diff, KrvClockTime *timestamp);
/**
 * krv_event_parse_seek:
 * @event: an event
 * @rate: (out) (optional): the rate
 * @format: (out) (optional): the format
 * @flags: (out) (optional): the flags
 * @start_type: (out) (optional): how the start is meant
 * @start: (out) (optional): the start
 * @stop_type: (out) (optional): how the stop is meant
 * @stop: (out) (optional): the stop
 *
 * Reads a seek event; only the outputs given are written.
 */
void krv_event_parse_seek (KrvEvent *event, gdouble *rate, KrvFormat *format,
                           KrvSeekFlags *flags, KrvSeekType *start_type, gint64 *start,
                           KrvSeekType *stop_type, gint64 *stop);
/**
 * krv_event_parse_latency:
 * @event: an event
 * @latency: (out) (optional): the latency
 *
 * Reads a latency event.
 */
void krv_event_parse_latency (KrvEvent *event, KrvClockTime *latency);
/**
 * krv_event_parse_step:
 * @event: an event
 * @format: (out) (optional): the format
 * @amount: (out) (optional): the amount
 * @rate: (out) (optional): the rate
 * @flush: (out) (optional): whether to flush
 * @intermediate: (out) (optional): whether more steps follow
 *
 * Reads a step event; only the outputs given are written.
 */
void krv_event_parse_step (KrvEvent *event, KrvFormat *format, guint64 *amount,
                           gdouble *rate, gboolean *flush, gboolean *intermediate);

/**
 * KrvFilterFunc:
 * @obj: an item of the list
 * @user_data: the data given to krv_filter_run()
 *
 * Decides whether krv_filter_run() keeps an item.
 *
 * Returns: %TRUE to keep it
 */
typedef gboolean (*KrvFilterFunc) (gpointer obj, gpointer user_data);
/**
 * krv_filter_run: (skip)
 * @list: (element-type gpointer) (transfer none): the items
 * @func: (scope call) (closure user_data) (nullable): answers %TRUE for the
 *   items to keep
 * @first: whether to stop at the first item kept
 * @user_data: data for @func
 *
 * Makes a new list of the items of @list that @func accepts (all of them without
 * @func), in reverse order; with @first, at most one. Not for bindings: their
 * languages filter their own lists.
 *
 * Returns: (transfer container) (element-type gpointer): the new list; the items
 *   stay the caller's
 */
GList *krv_filter_run (const GList *list, KrvFilterFunc func, gboolean first,
                       gpointer user_data);

/* Ends the exported section opened at the top, so it must stay below the last declaration. */
KRV_END_DECLS

#endif /* __KRV_EVENT_H__ */
