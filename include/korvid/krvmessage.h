/* Korvid: messages, the records objects post on a bus to tell what happened. */
#ifndef __KRV_MESSAGE_H__
#define __KRV_MESSAGE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvminiobject.h>
#include <korvid/krvobject.h>
#include <korvid/krvclock.h>
#include <korvid/krvformat.h>
#include <korvid/krvquery.h>
#include <korvid/krvstructure.h>
#include <korvid/krvtaglist.h>
#include <korvid/krvtypes.h>

/* Describes what happened to an object as a reference-counted record with a type, a source, a
   timestamp, a sequence number and a structure for details. For most types a krv_message_new_
   function makes the message and a krv_message_parse_ function with the same ending reads the
   details back into pointers the caller supplies. Some details are added between those two steps
   with a setter, as for buffering statistics and quality-of-service values. A message can also
   carry a lock and a condition, through which the posting thread waits for the receiver. */
KRV_BEGIN_DECLS

typedef struct _KrvMessage KrvMessage;
typedef struct _KrvMessageClass KrvMessageClass;

/**
 * KrvMessageType:
 * @KRV_MESSAGE_UNKNOWN: no type
 * @KRV_MESSAGE_EOS: every sink reached the end of its stream
 * @KRV_MESSAGE_ERROR: a fatal fault
 * @KRV_MESSAGE_WARNING: a fault the stream survives
 * @KRV_MESSAGE_INFO: information
 * @KRV_MESSAGE_TAG: tags were found
 * @KRV_MESSAGE_BUFFERING: how full a buffer is
 * @KRV_MESSAGE_STATE_CHANGED: an element changed state
 * @KRV_MESSAGE_STATE_DIRTY: the pipeline's state needs recomputing
 * @KRV_MESSAGE_STEP_DONE: a step finished
 * @KRV_MESSAGE_CLOCK_PROVIDE: an element offers a clock
 * @KRV_MESSAGE_CLOCK_LOST: the clock in use went away
 * @KRV_MESSAGE_NEW_CLOCK: the pipeline selected a clock
 * @KRV_MESSAGE_STRUCTURE_CHANGE: pads are being linked or unlinked
 * @KRV_MESSAGE_STREAM_STATUS: a streaming thread was created, started or stopped
 * @KRV_MESSAGE_APPLICATION: the application's own message
 * @KRV_MESSAGE_ELEMENT: an element-specific message
 * @KRV_MESSAGE_SEGMENT_START: the playback of a segment started
 * @KRV_MESSAGE_SEGMENT_DONE: the playback of a segment ended
 * @KRV_MESSAGE_DURATION: the duration changed
 * @KRV_MESSAGE_LATENCY: the latency needs recomputing
 * @KRV_MESSAGE_ASYNC_START: an asynchronous state change started
 * @KRV_MESSAGE_ASYNC_DONE: an asynchronous state change completed
 * @KRV_MESSAGE_REQUEST_STATE: an element asks for a state
 * @KRV_MESSAGE_STEP_START: a step was queued or started
 * @KRV_MESSAGE_QOS: an element dropped or changed data to keep up
 * @KRV_MESSAGE_PROGRESS: the progress of a long operation
 * @KRV_MESSAGE_ANY: every type, as a mask
 *
 * The types of messages, one bit each, so that bus readers can filter with a
 * mask.
 */
typedef enum {
  /* Has no bit set, so a test of type & mask is zero for it even with KRV_MESSAGE_ANY. */
  KRV_MESSAGE_UNKNOWN = 0,
  /* A reader that waits for the end or a failure uses EOS | ERROR = 0x3. A TAG message, 0x10,
     gives 0 with that mask and is passed over. A new type needs a free bit of its own, or masks
     would confuse it with another. */
  KRV_MESSAGE_EOS = (1 << 0),
  KRV_MESSAGE_ERROR = (1 << 1),
  KRV_MESSAGE_WARNING = (1 << 2),
  KRV_MESSAGE_INFO = (1 << 3),
  KRV_MESSAGE_TAG = (1 << 4),
  KRV_MESSAGE_BUFFERING = (1 << 5),
  KRV_MESSAGE_STATE_CHANGED = (1 << 6),
  KRV_MESSAGE_STATE_DIRTY = (1 << 7),
  KRV_MESSAGE_STEP_DONE = (1 << 8),
  KRV_MESSAGE_CLOCK_PROVIDE = (1 << 9),
  KRV_MESSAGE_CLOCK_LOST = (1 << 10),
  KRV_MESSAGE_NEW_CLOCK = (1 << 11),
  KRV_MESSAGE_STRUCTURE_CHANGE = (1 << 12),
  KRV_MESSAGE_STREAM_STATUS = (1 << 13),
  KRV_MESSAGE_APPLICATION = (1 << 14),
  KRV_MESSAGE_ELEMENT = (1 << 15),
  KRV_MESSAGE_SEGMENT_START = (1 << 16),
  KRV_MESSAGE_SEGMENT_DONE = (1 << 17),
  KRV_MESSAGE_DURATION = (1 << 18),
  KRV_MESSAGE_LATENCY = (1 << 19),
  KRV_MESSAGE_ASYNC_START = (1 << 20),
  KRV_MESSAGE_ASYNC_DONE = (1 << 21),
  KRV_MESSAGE_REQUEST_STATE = (1 << 22),
  KRV_MESSAGE_STEP_START = (1 << 23),
  KRV_MESSAGE_QOS = (1 << 24),
  KRV_MESSAGE_PROGRESS = (1 << 25),
  /* Sets every bit, including those no type uses yet, so a mask of this value also lets types
     added later through. */
  KRV_MESSAGE_ANY = ~0
} KrvMessageType;

/**
 * KrvStructureChangeType:
 * @KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK: a pad is being linked
 * @KRV_STRUCTURE_CHANGE_TYPE_PAD_UNLINK: a pad is being unlinked
 *
 * What a structure-change message announces.
 */
typedef enum {
  KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK = 0,
  KRV_STRUCTURE_CHANGE_TYPE_PAD_UNLINK = 1
} KrvStructureChangeType;

/**
 * KrvStreamStatusType:
 * @KRV_STREAM_STATUS_TYPE_CREATE: a thread is being created
 * @KRV_STREAM_STATUS_TYPE_ENTER: a thread entered its loop
 * @KRV_STREAM_STATUS_TYPE_LEAVE: a thread left its loop
 * @KRV_STREAM_STATUS_TYPE_DESTROY: a thread is being destroyed
 * @KRV_STREAM_STATUS_TYPE_START: a thread is started
 * @KRV_STREAM_STATUS_TYPE_PAUSE: a thread is paused
 * @KRV_STREAM_STATUS_TYPE_STOP: a thread is stopped
 *
 * What a stream-status message announces about a streaming thread.
 */
typedef enum {
  KRV_STREAM_STATUS_TYPE_CREATE = 0,
  KRV_STREAM_STATUS_TYPE_ENTER = 1,
  KRV_STREAM_STATUS_TYPE_LEAVE = 2,
  KRV_STREAM_STATUS_TYPE_DESTROY = 3,

  /* The numbers jump from 3 to 8, which keeps this group apart from the one above. Code that walks
     the values or indexes an array by them has to allow for the gap. */
  KRV_STREAM_STATUS_TYPE_START = 8,
  KRV_STREAM_STATUS_TYPE_PAUSE = 9,
  KRV_STREAM_STATUS_TYPE_STOP = 10
} KrvStreamStatusType;

/**
 * KrvProgressType:
 * @KRV_PROGRESS_TYPE_START: the operation started
 * @KRV_PROGRESS_TYPE_CONTINUE: the operation goes on
 * @KRV_PROGRESS_TYPE_COMPLETE: the operation completed
 * @KRV_PROGRESS_TYPE_CANCELED: the operation was cancelled
 * @KRV_PROGRESS_TYPE_ERROR: the operation failed
 *
 * What a progress message announces.
 */
typedef enum {
  KRV_PROGRESS_TYPE_START = 0,
  KRV_PROGRESS_TYPE_CONTINUE = 1,
  KRV_PROGRESS_TYPE_COMPLETE = 2,
  KRV_PROGRESS_TYPE_CANCELED = 3,
  KRV_PROGRESS_TYPE_ERROR = 4
} KrvProgressType;

#define KRV_MESSAGE_TRACE_NAME "KrvMessage"

#define KRV_TYPE_MESSAGE (krv_message_get_type ())
#define KRV_IS_MESSAGE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_MESSAGE))
#define KRV_IS_MESSAGE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_MESSAGE))
#define KRV_MESSAGE_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_MESSAGE, KrvMessageClass))
#define KRV_MESSAGE(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_MESSAGE, KrvMessage))
/* A bare cast without a type check. The accessor macros below build on it, so they accept any
   pointer and rely on the caller to pass a message. */
#define KRV_MESSAGE_CAST(obj) ((KrvMessage *) (obj))
#define KRV_MESSAGE_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_MESSAGE, KrvMessageClass))

/* The lock and condition of a message whose poster waits until it is released. */
#define KRV_MESSAGE_GET_LOCK(message) (KRV_MESSAGE_CAST (message)->lock)
/* The lock is reached through a pointer in the message, so it must have been set before this is
   used. */
#define KRV_MESSAGE_LOCK(message) g_mutex_lock (KRV_MESSAGE_GET_LOCK (message))
#define KRV_MESSAGE_UNLOCK(message) g_mutex_unlock (KRV_MESSAGE_GET_LOCK (message))
#define KRV_MESSAGE_COND(message) (KRV_MESSAGE_CAST (message)->cond)
/* Call it with the message lock held: g_cond_wait gives the lock up while it sleeps and holds it
   again on return. It can also wake without a signal, so test the awaited state in a loop around
   it. */
#define KRV_MESSAGE_WAIT(message) g_cond_wait (KRV_MESSAGE_COND (message), KRV_MESSAGE_GET_LOCK (message))
/* Wakes at most one waiting thread. Change the awaited state and signal under the lock; otherwise
   the signal can fall between the waiter's test and its sleep and be lost. */
#define KRV_MESSAGE_SIGNAL(message) g_cond_signal (KRV_MESSAGE_COND (message))

/* This and the timestamp and source macros are plain field accesses, so they can also stand on the
   left of an assignment. */
#define KRV_MESSAGE_TYPE(message) (KRV_MESSAGE_CAST (message)->type)
#define KRV_MESSAGE_TYPE_NAME(message) krv_message_type_get_name (KRV_MESSAGE_TYPE (message))
#define KRV_MESSAGE_TIMESTAMP(message) (KRV_MESSAGE_CAST (message)->timestamp)
/* Takes no reference. Code that keeps the source longer than the message needs a reference of its
   own. */
#define KRV_MESSAGE_SRC(message) (KRV_MESSAGE_CAST (message)->src)
/* Falls back to a fixed string when there is no source, so the result can go straight into a %s.
   The argument is evaluated twice when the source is set. */
#define KRV_MESSAGE_SRC_NAME(message)                                            \
  (KRV_MESSAGE_SRC (message) ? KRV_OBJECT_NAME (KRV_MESSAGE_SRC (message)) : "(NULL)")

/**
 * KrvMessage:
 * @mini_object: the parent
 * @type: the message type
 * @timestamp: when the message was made, or %KRV_CLOCK_TIME_NONE
 * @src: (nullable): the object that posted it
 * @structure: (nullable): its fields
 * @seqnum: its sequence number
 *
 * A message an object posts on a bus to tell the application what happened.
 * Bindings read the type and source with krv_message_get_message_type() and
 * krv_message_get_src().
 */
struct _KrvMessage {
  KrvMiniObject mini_object;

  /*< private >*/
  GMutex *lock;
  GCond *cond;

  /*< public >*/
  KrvMessageType type;
  guint64 timestamp;
  /* May be NULL, a case KRV_MESSAGE_SRC_NAME provides for. */
  KrvObject *src;
  KrvStructure *structure;
  /* Read and changed through krv_message_get_seqnum and krv_message_set_seqnum, as it is not an
     argument of the creation functions. */
  guint32 seqnum;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvMessageClass:
 * @mini_object_class: the parent class
 *
 * The class of messages.
 */
struct _KrvMessageClass {
  KrvMiniObjectClass mini_object_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_message_get_type (void);

/**
 * krv_message_type_get_name:
 * @type: a message type
 *
 * Gives the name of a message type, such as "state-changed".
 *
 * Returns: (transfer none): the name, or "unknown"
 */
const gchar *krv_message_type_get_name (KrvMessageType type);
/**
 * krv_message_type_to_quark:
 * @type: a message type
 *
 * Gives the quark of the name of a message type, the detail of the bus's
 * "message" signal.
 *
 * Returns: the quark, or 0 for an unknown type
 */
GQuark krv_message_type_to_quark (KrvMessageType type);

/* Reference counting */
static inline KrvMessage *
krv_message_ref (KrvMessage *msg)
{
  /* Hands back the object with its message type restored, so taking a reference and storing it can
     be one expression. */
  return (KrvMessage *) krv_mini_object_ref (KRV_MINI_OBJECT_CAST (msg));
}

/* Gives up the caller's reference. Unless the caller holds another one, msg must not be used
   afterwards. */
static inline void
krv_message_unref (KrvMessage *msg)
{
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (msg));
}

/* The argument is const because the original is only read; the result is a separate message that
   can be changed on its own. */
static inline KrvMessage *
krv_message_copy (const KrvMessage *msg)
{
  return (KrvMessage *) krv_mini_object_copy (KRV_MINI_OBJECT_CONST_CAST (msg));
}

#define krv_message_is_writable(msg) krv_mini_object_is_writable (KRV_MINI_OBJECT_CAST (msg))
/* The result can be a different message from the one passed in, so assign it back, as in msg =
   krv_message_make_writable (msg), and do not go on using the old pointer. */
#define krv_message_make_writable(msg)                                           \
  KRV_MESSAGE_CAST (krv_mini_object_make_writable (KRV_MINI_OBJECT_CAST (msg)))
/* old_message is the address of a message pointer, not the pointer itself. The cast to
   KrvMiniObject ** hides a wrong type from the compiler, so a missing & goes unnoticed. */
#define krv_message_replace(old_message, new_message)                            \
  krv_mini_object_replace ((KrvMiniObject **) (old_message), KRV_MINI_OBJECT_CAST (new_message))

/**
 * krv_message_get_seqnum:
 * @message: a message
 *
 * Gives the sequence number of a message: messages that answer another (a state
 * change and its async-done, say) share it.
 *
 * Returns: the sequence number
 */
guint32 krv_message_get_seqnum (KrvMessage *message);
/**
 * krv_message_set_seqnum:
 * @message: a message
 * @seqnum: the number
 *
 * Sets the sequence number, to mark a message as the answer to an event or
 * another message with that number.
 */
void krv_message_set_seqnum (KrvMessage *message, guint32 seqnum);
/**
 * krv_message_get_structure:
 * @message: a message
 *
 * Gives the structure holding the fields of a message, owned by the message.
 *
 * Returns: (transfer none) (nullable): the structure, or %NULL for a message
 *   without fields (end of stream, for instance)
 */
const KrvStructure *krv_message_get_structure (KrvMessage *message);
/**
 * krv_message_get_message_type:
 * @message: a message
 *
 * Gives the type of a message (what KRV_MESSAGE_TYPE() reads, for bindings).
 *
 * Returns: the type
 */
KrvMessageType krv_message_get_message_type (KrvMessage *message);
/**
 * krv_message_get_src:
 * @message: a message
 *
 * Gives the object that posted a message (what KRV_MESSAGE_SRC() reads, for
 * bindings).
 *
 * Returns: (transfer none) (nullable): the source, or %NULL
 */
KrvObject *krv_message_get_src (KrvMessage *message);

/**
 * krv_message_new_custom:
 * @type: the message type
 * @src: (nullable): the object posting the message, or %NULL
 * @structure: (transfer full) (nullable): the fields of the message
 *
 * Makes a message of any type. Takes @structure, which must not belong to
 * another record (the message refuses one that does, and leaves it to its
 * owner).
 *
 * Returns: (transfer full) (nullable): the new message, or %NULL when @structure
 *   is refused
 */
KrvMessage *krv_message_new_custom (KrvMessageType type, KrvObject *src,
                                    KrvStructure *structure);
/**
 * krv_message_new_eos:
 * @src: (nullable): the object posting the message, or %NULL
 *
 * Makes an end-of-stream message: the pipeline posts it once every sink reached
 * the end of its stream.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_eos (KrvObject *src);
/**
 * krv_message_new_error:
 * @src: (nullable): the object posting the message, or %NULL
 * @error: (transfer none): the error, copied
 * @debug: (nullable): details for developers
 *
 * Makes an error message: a fatal fault; the application usually stops the
 * pipeline.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_error (KrvObject *src, GError *error, const gchar *debug);
/**
 * krv_message_new_warning:
 * @src: (nullable): the object posting the message, or %NULL
 * @error: (transfer none): the warning, copied
 * @debug: (nullable): details for developers
 *
 * Makes a warning message: a fault the stream survives.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_warning (KrvObject *src, GError *error, const gchar *debug);
/**
 * krv_message_new_info:
 * @src: (nullable): the object posting the message, or %NULL
 * @error: (transfer none): the information, copied
 * @debug: (nullable): details for developers
 *
 * Makes an informational message.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_info (KrvObject *src, GError *error, const gchar *debug);
/**
 * krv_message_new_tag:
 * @src: (nullable): the object posting the message, or %NULL
 * @tag_list: (transfer full): the tags
 *
 * Makes a message announcing tags. Takes @tag_list as krv_message_new_custom()
 * takes its structure.
 *
 * Returns: (transfer full) (nullable): the new message
 */
KrvMessage *krv_message_new_tag (KrvObject *src, KrvTagList *tag_list);
/**
 * krv_message_new_tag_full:
 * @src: (nullable): the object posting the message, or %NULL
 * @pad: (nullable): the pad the tags came through
 * @tag_list: (transfer full): the tags
 *
 * Makes a message announcing tags found on @pad. Takes @tag_list, also when a
 * check refuses it.
 *
 * Returns: (transfer full) (nullable): the new message
 */
KrvMessage *krv_message_new_tag_full (KrvObject *src, KrvPad *pad, KrvTagList *tag_list);
/**
 * krv_message_new_buffering:
 * @src: (nullable): the object posting the message, or %NULL
 * @percent: how full the buffer is, 0 to 100
 *
 * Makes a buffering message: @percent of the wanted data is buffered; the
 * application may pause below 100.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_buffering (KrvObject *src, gint percent);
/**
 * krv_message_new_state_changed:
 * @src: (nullable): the object posting the message, or %NULL
 * @oldstate: the previous state
 * @newstate: the new state
 * @pending: the state still pending, or %KRV_STATE_VOID_PENDING
 *
 * Makes a state-change message: an element went from @oldstate to @newstate,
 * with @pending still to go.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_state_changed (KrvObject *src, KrvState oldstate, KrvState newstate,
                                           KrvState pending);
/**
 * krv_message_new_state_dirty:
 * @src: (nullable): the object posting the message, or %NULL
 *
 * Makes a message asking the pipeline to recompute its state.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_state_dirty (KrvObject *src);
/**
 * krv_message_new_step_done:
 * @src: (nullable): the object posting the message, or %NULL
 * @format: the format of @amount
 * @amount: the amount stepped
 * @rate: the rate of the step
 * @flush: whether the step flushed
 * @intermediate: whether the step was intermediate
 * @duration: the duration of the step
 * @eos: whether the step ended at the end of the stream
 *
 * Makes a message telling that a step finished.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_step_done (KrvObject *src, KrvFormat format, guint64 amount,
                                       gdouble rate, gboolean flush, gboolean intermediate,
                                       guint64 duration, gboolean eos);
/**
 * krv_message_new_clock_provide:
 * @src: (nullable): the object posting the message, or %NULL
 * @clock: (transfer none): the clock, referenced by the message
 * @ready: whether the clock can be used
 *
 * Makes a message offering a clock (or withdrawing the offer when @ready is
 * %FALSE).
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_clock_provide (KrvObject *src, KrvClock *clock, gboolean ready);
/**
 * krv_message_new_clock_lost:
 * @src: (nullable): the object posting the message, or %NULL
 * @clock: (transfer none): the clock lost
 *
 * Makes a message telling that the clock in use went away: the pipeline selects
 * a new one.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_clock_lost (KrvObject *src, KrvClock *clock);
/**
 * krv_message_new_new_clock:
 * @src: (nullable): the object posting the message, or %NULL
 * @clock: (transfer none): the new clock
 *
 * Makes a message telling which clock the pipeline selected.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_new_clock (KrvObject *src, KrvClock *clock);
/**
 * krv_message_new_application:
 * @src: (nullable): the object posting the message, or %NULL
 * @structure: (transfer full): the fields of the message
 *
 * Makes a message for the application's own use. Takes @structure as
 * krv_message_new_custom() does.
 *
 * Returns: (transfer full) (nullable): the new message
 */
KrvMessage *krv_message_new_application (KrvObject *src, KrvStructure *structure);
/**
 * krv_message_new_element:
 * @src: (nullable): the object posting the message, or %NULL
 * @structure: (transfer full): the fields of the message
 *
 * Makes an element-specific message. Takes @structure as
 * krv_message_new_custom() does.
 *
 * Returns: (transfer full) (nullable): the new message
 */
KrvMessage *krv_message_new_element (KrvObject *src, KrvStructure *structure);
/**
 * krv_message_new_segment_start:
 * @src: (nullable): the object posting the message, or %NULL
 * @format: the format of @position
 * @position: where the segment starts
 *
 * Makes a message telling that the playback of a segment started.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_segment_start (KrvObject *src, KrvFormat format, gint64 position);
/**
 * krv_message_new_segment_done:
 * @src: (nullable): the object posting the message, or %NULL
 * @format: the format of @position
 * @position: where the segment ended
 *
 * Makes a message telling that the playback of a segment ended.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_segment_done (KrvObject *src, KrvFormat format, gint64 position);
/**
 * krv_message_new_duration:
 * @src: (nullable): the object posting the message, or %NULL
 * @format: the format of @duration
 * @duration: the new duration, or -1
 *
 * Makes a message telling that the duration changed; -1 asks the application to
 * query it again.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_duration (KrvObject *src, KrvFormat format, gint64 duration);
/**
 * krv_message_new_latency:
 * @src: (nullable): the object posting the message, or %NULL
 *
 * Makes a message asking the pipeline to recompute its latency.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_latency (KrvObject *src);
/**
 * krv_message_new_async_start:
 * @src: (nullable): the object posting the message, or %NULL
 * @new_base_time: whether a new base time must be chosen
 *
 * Makes a message telling that an element started an asynchronous state change.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_async_start (KrvObject *src, gboolean new_base_time);
/**
 * krv_message_new_async_done:
 * @src: (nullable): the object posting the message, or %NULL
 *
 * Makes a message telling that an asynchronous state change completed.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_async_done (KrvObject *src);
/**
 * krv_message_new_structure_change:
 * @src: the pad whose links change
 * @type: what changes
 * @owner: (transfer none): the element owning the pad
 * @busy: whether the change is still going on
 *
 * Makes a message telling that the pipeline's structure changes (a link or
 * unlink of the pad @src).
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_structure_change (KrvObject *src, KrvStructureChangeType type,
                                              KrvElement *owner, gboolean busy);
/**
 * krv_message_new_stream_status:
 * @src: (nullable): the object posting the message, or %NULL
 * @type: what happened to the thread
 * @owner: (transfer none): the element owning the thread
 *
 * Makes a message about a streaming thread of @owner.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_stream_status (KrvObject *src, KrvStreamStatusType type,
                                           KrvElement *owner);
/**
 * krv_message_new_request_state:
 * @src: (nullable): the object posting the message, or %NULL
 * @state: the state wanted
 *
 * Makes a message asking the application to take the pipeline to @state.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_request_state (KrvObject *src, KrvState state);
/**
 * krv_message_new_step_start:
 * @src: (nullable): the object posting the message, or %NULL
 * @active: whether the step is active
 * @format: the format of @amount
 * @amount: the amount to step
 * @rate: the rate of the step
 * @flush: whether the step flushes
 * @intermediate: whether the step is intermediate
 *
 * Makes a message telling that a step was queued or started.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_step_start (KrvObject *src, gboolean active, KrvFormat format,
                                        guint64 amount, gdouble rate, gboolean flush,
                                        gboolean intermediate);
/**
 * krv_message_new_qos:
 * @src: (nullable): the object posting the message, or %NULL
 * @live: whether the pipeline is live
 * @running_time: the running time of the buffer concerned
 * @stream_time: its stream time
 * @timestamp: its timestamp
 * @duration: its duration
 *
 * Makes a quality-of-service message: an element dropped or changed data to keep
 * up.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_qos (KrvObject *src, gboolean live, guint64 running_time,
                                 guint64 stream_time, guint64 timestamp, guint64 duration);
/**
 * krv_message_new_progress:
 * @src: (nullable): the object posting the message, or %NULL
 * @type: the progress type
 * @code: a code naming the operation
 * @text: a text for people
 *
 * Makes a message about the progress of a long operation.
 *
 * Returns: (transfer full): the new message
 */
KrvMessage *krv_message_new_progress (KrvObject *src, KrvProgressType type,
                                      const gchar *code, const gchar *text);

/**
 * krv_message_parse_error:
 * @message: a message
 * @gerror: (out) (optional) (transfer full): the error, a copy
 * @debug: (out) (optional) (transfer full) (nullable): the details, a copy
 *
 * Reads an error message; only the outputs given are written.
 */
void krv_message_parse_error (KrvMessage *message, GError **gerror, gchar **debug);
/**
 * krv_message_parse_warning:
 * @message: a message
 * @gerror: (out) (optional) (transfer full): the warning, a copy
 * @debug: (out) (optional) (transfer full) (nullable): the details, a copy
 *
 * Reads a warning message; only the outputs given are written.
 */
void krv_message_parse_warning (KrvMessage *message, GError **gerror, gchar **debug);
/**
 * krv_message_parse_info:
 * @message: a message
 * @gerror: (out) (optional) (transfer full): the information, a copy
 * @debug: (out) (optional) (transfer full) (nullable): the details, a copy
 *
 * Reads an informational message; only the outputs given are written.
 */
void krv_message_parse_info (KrvMessage *message, GError **gerror, gchar **debug);
/**
 * krv_message_parse_tag:
 * @message: a message
 * @tag_list: (out) (transfer full): a copy of the tags
 *
 * Reads a tag message.
 */
void krv_message_parse_tag (KrvMessage *message, KrvTagList **tag_list);
/**
 * krv_message_parse_tag_full:
 * @message: a message
 * @pad: (out) (optional) (transfer full) (nullable): the pad
 * @tag_list: (out) (transfer full): a copy of the tags
 *
 * Reads a tag message with the pad the tags came through.
 */
void krv_message_parse_tag_full (KrvMessage *message, KrvPad **pad, KrvTagList **tag_list);
/**
 * krv_message_parse_buffering:
 * @message: a message
 * @percent: (out) (optional): how full the buffer is
 *
 * Reads a buffering message.
 */
void krv_message_parse_buffering (KrvMessage *message, gint *percent);
/**
 * krv_message_set_buffering_stats:
 * @message: a message
 * @mode: the buffering mode
 * @avg_in: the average input rate
 * @avg_out: the average output rate
 * @buffering_left: the time left to buffer, in milliseconds
 *
 * Adds statistics to a buffering message.
 */
void krv_message_set_buffering_stats (KrvMessage *message, KrvBufferingMode mode,
                                      gint avg_in, gint avg_out, gint64 buffering_left);
/**
 * krv_message_parse_buffering_stats:
 * @message: a message
 * @mode: (out) (optional): the buffering mode
 * @avg_in: (out) (optional): the average input rate
 * @avg_out: (out) (optional): the average output rate
 * @buffering_left: (out) (optional): the time left to buffer
 *
 * Reads the statistics of a buffering message; only the outputs given are
 * written.
 */
void krv_message_parse_buffering_stats (KrvMessage *message, KrvBufferingMode *mode,
                                        gint *avg_in, gint *avg_out,
                                        gint64 *buffering_left);
/**
 * krv_message_parse_state_changed:
 * @message: a message
 * @oldstate: (out) (optional): the previous state
 * @newstate: (out) (optional): the new state
 * @pending: (out) (optional): the state still pending
 *
 * Reads a state-change message; only the outputs given are written.
 */
void krv_message_parse_state_changed (KrvMessage *message, KrvState *oldstate,
                                      KrvState *newstate, KrvState *pending);
/**
 * krv_message_parse_step_done:
 * @message: a message
 * @format: (out) (optional): the format
 * @amount: (out) (optional): the amount
 * @rate: (out) (optional): the rate
 * @flush: (out) (optional): whether it flushed
 * @intermediate: (out) (optional): whether it was intermediate
 * @duration: (out) (optional): the duration
 * @eos: (out) (optional): whether it ended at the end of the stream
 *
 * Reads a step-done message; only the outputs given are written.
 */
void krv_message_parse_step_done (KrvMessage *message, KrvFormat *format, guint64 *amount,
                                  gdouble *rate, gboolean *flush, gboolean *intermediate,
                                  guint64 *duration, gboolean *eos);
/**
 * krv_message_parse_clock_provide:
 * @message: a message
 * @clock: (out) (optional) (transfer none): the clock
 * @ready: (out) (optional): whether it can be used
 *
 * Reads a clock-provide message; the clock stays the message's.
 */
void krv_message_parse_clock_provide (KrvMessage *message, KrvClock **clock,
                                      gboolean *ready);
/**
 * krv_message_parse_clock_lost:
 * @message: a message
 * @clock: (out) (optional) (transfer none): the clock lost
 *
 * Reads a clock-lost message; the clock stays the message's.
 */
void krv_message_parse_clock_lost (KrvMessage *message, KrvClock **clock);
/**
 * krv_message_parse_new_clock:
 * @message: a message
 * @clock: (out) (optional) (transfer none): the new clock
 *
 * Reads a new-clock message; the clock stays the message's.
 */
void krv_message_parse_new_clock (KrvMessage *message, KrvClock **clock);
/**
 * krv_message_parse_segment_start:
 * @message: a message
 * @format: (out) (optional): the format
 * @position: (out) (optional): the position
 *
 * Reads a segment-start message.
 */
void krv_message_parse_segment_start (KrvMessage *message, KrvFormat *format,
                                      gint64 *position);
/**
 * krv_message_parse_segment_done:
 * @message: a message
 * @format: (out) (optional): the format
 * @position: (out) (optional): the position
 *
 * Reads a segment-done message.
 */
void krv_message_parse_segment_done (KrvMessage *message, KrvFormat *format,
                                     gint64 *position);
/**
 * krv_message_parse_duration:
 * @message: a message
 * @format: (out) (optional): the format
 * @duration: (out) (optional): the duration
 *
 * Reads a duration message.
 */
void krv_message_parse_duration (KrvMessage *message, KrvFormat *format, gint64 *duration);
/**
 * krv_message_parse_async_start:
 * @message: a message
 * @new_base_time: (out) (optional): whether a new base time must be chosen
 *
 * Reads an async-start message.
 */
void krv_message_parse_async_start (KrvMessage *message, gboolean *new_base_time);
/**
 * krv_message_parse_structure_change:
 * @message: a message
 * @type: (out) (optional): what changes
 * @owner: (out) (optional) (transfer none): the element owning the pad
 * @busy: (out) (optional): whether the change is still going on
 *
 * Reads a structure-change message; the owner stays the message's.
 */
void krv_message_parse_structure_change (KrvMessage *message, KrvStructureChangeType *type,
                                         KrvElement **owner, gboolean *busy);
/**
 * krv_message_parse_stream_status:
 * @message: a message
 * @type: (out) (optional): what happened to the thread
 * @owner: (out) (optional) (transfer none): the element owning the thread
 *
 * Reads a stream-status message; the owner stays the message's.
 */
void krv_message_parse_stream_status (KrvMessage *message, KrvStreamStatusType *type,
                                      KrvElement **owner);
/**
 * krv_message_set_stream_status_object:
 * @message: a message
 * @object: the object, copied
 *
 * Attaches the object that runs the thread (a task, for instance) to a stream-
 * status message.
 */
void krv_message_set_stream_status_object (KrvMessage *message, const GValue *object);
/**
 * krv_message_get_stream_status_object:
 * @message: a message
 *
 * Gives the object attached to a stream-status message.
 *
 * Returns: (transfer none) (nullable): the value holding the object, owned by
 *   the message
 */
const GValue *krv_message_get_stream_status_object (KrvMessage *message);
/**
 * krv_message_parse_request_state:
 * @message: a message
 * @state: (out) (optional): the state wanted
 *
 * Reads a request-state message.
 */
void krv_message_parse_request_state (KrvMessage *message, KrvState *state);
/**
 * krv_message_parse_step_start:
 * @message: a message
 * @active: (out) (optional): whether the step is active
 * @format: (out) (optional): the format
 * @amount: (out) (optional): the amount
 * @rate: (out) (optional): the rate
 * @flush: (out) (optional): whether it flushes
 * @intermediate: (out) (optional): whether it is intermediate
 *
 * Reads a step-start message; only the outputs given are written.
 */
void krv_message_parse_step_start (KrvMessage *message, gboolean *active, KrvFormat *format,
                                   guint64 *amount, gdouble *rate, gboolean *flush,
                                   gboolean *intermediate);
/**
 * krv_message_parse_qos:
 * @message: a message
 * @live: (out) (optional): whether the pipeline is live
 * @running_time: (out) (optional): the running time
 * @stream_time: (out) (optional): the stream time
 * @timestamp: (out) (optional): the timestamp
 * @duration: (out) (optional): the duration
 *
 * Reads a quality-of-service message; only the outputs given are written.
 */
void krv_message_parse_qos (KrvMessage *message, gboolean *live, guint64 *running_time,
                            guint64 *stream_time, guint64 *timestamp, guint64 *duration);
/**
 * krv_message_set_qos_values:
 * @message: a message
 * @jitter: how late the buffer was
 * @proportion: the long-term proportion of the rate
 * @quality: the quality level, 0 to 1000000
 *
 * Adds the measured values to a quality-of-service message.
 */
void krv_message_set_qos_values (KrvMessage *message, gint64 jitter, gdouble proportion,
                                 gint quality);
/**
 * krv_message_parse_qos_values:
 * @message: a message
 * @jitter: (out) (optional): the jitter
 * @proportion: (out) (optional): the proportion
 * @quality: (out) (optional): the quality level
 *
 * Reads the measured values of a quality-of-service message.
 */
void krv_message_parse_qos_values (KrvMessage *message, gint64 *jitter,
                                   gdouble *proportion, gint *quality);
/**
 * krv_message_set_qos_stats:
 * @message: a message
 * @format: the format of the counts
 * @processed: the units processed
 * @dropped: the units dropped
 *
 * Adds the counts of processed and dropped units to a quality-of-service
 * message.
 */
void krv_message_set_qos_stats (KrvMessage *message, KrvFormat format, guint64 processed,
                                guint64 dropped);
/**
 * krv_message_parse_qos_stats:
 * @message: a message
 * @format: (out) (optional): the format
 * @processed: (out) (optional): the units processed
 * @dropped: (out) (optional): the units dropped
 *
 * Reads the counts of a quality-of-service message.
 */
void krv_message_parse_qos_stats (KrvMessage *message, KrvFormat *format,
                                  guint64 *processed, guint64 *dropped);
/**
 * krv_message_parse_progress:
 * @message: a message
 * @type: (out) (optional): the progress type
 * @code: (out) (optional) (transfer full): the code, a copy
 * @text: (out) (optional) (transfer full): the text, a copy
 *
 * Reads a progress message; only the outputs given are written.
 */
void krv_message_parse_progress (KrvMessage *message, KrvProgressType *type, gchar **code,
                                 gchar **text);

KRV_END_DECLS

#endif /* __KRV_MESSAGE_H__ */
