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

KRV_BEGIN_DECLS

typedef struct _KrvMessage KrvMessage;
typedef struct _KrvMessageClass KrvMessageClass;

/* One bit per type, so that bus readers can filter with a mask. */
typedef enum {
  KRV_MESSAGE_UNKNOWN = 0,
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
  KRV_MESSAGE_ANY = ~0
} KrvMessageType;

typedef enum {
  KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK = 0,
  KRV_STRUCTURE_CHANGE_TYPE_PAD_UNLINK = 1
} KrvStructureChangeType;

typedef enum {
  KRV_STREAM_STATUS_TYPE_CREATE = 0,
  KRV_STREAM_STATUS_TYPE_ENTER = 1,
  KRV_STREAM_STATUS_TYPE_LEAVE = 2,
  KRV_STREAM_STATUS_TYPE_DESTROY = 3,

  KRV_STREAM_STATUS_TYPE_START = 8,
  KRV_STREAM_STATUS_TYPE_PAUSE = 9,
  KRV_STREAM_STATUS_TYPE_STOP = 10
} KrvStreamStatusType;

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
#define KRV_MESSAGE_CAST(obj) ((KrvMessage *) (obj))
#define KRV_MESSAGE_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_MESSAGE, KrvMessageClass))

/* The lock and condition of a message whose poster waits until it is released. */
#define KRV_MESSAGE_GET_LOCK(message) (KRV_MESSAGE_CAST (message)->lock)
#define KRV_MESSAGE_LOCK(message) g_mutex_lock (KRV_MESSAGE_GET_LOCK (message))
#define KRV_MESSAGE_UNLOCK(message) g_mutex_unlock (KRV_MESSAGE_GET_LOCK (message))
#define KRV_MESSAGE_COND(message) (KRV_MESSAGE_CAST (message)->cond)
#define KRV_MESSAGE_WAIT(message) g_cond_wait (KRV_MESSAGE_COND (message), KRV_MESSAGE_GET_LOCK (message))
#define KRV_MESSAGE_SIGNAL(message) g_cond_signal (KRV_MESSAGE_COND (message))

#define KRV_MESSAGE_TYPE(message) (KRV_MESSAGE_CAST (message)->type)
#define KRV_MESSAGE_TYPE_NAME(message) krv_message_type_get_name (KRV_MESSAGE_TYPE (message))
#define KRV_MESSAGE_TIMESTAMP(message) (KRV_MESSAGE_CAST (message)->timestamp)
#define KRV_MESSAGE_SRC(message) (KRV_MESSAGE_CAST (message)->src)
#define KRV_MESSAGE_SRC_NAME(message)                                            \
  (KRV_MESSAGE_SRC (message) ? KRV_OBJECT_NAME (KRV_MESSAGE_SRC (message)) : "(NULL)")

struct _KrvMessage {
  KrvMiniObject mini_object;

  /*< private >*/
  GMutex *lock;
  GCond *cond;

  /*< public >*/
  KrvMessageType type;
  guint64 timestamp;
  KrvObject *src;
  KrvStructure *structure;
  guint32 seqnum;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

struct _KrvMessageClass {
  KrvMiniObjectClass mini_object_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_message_get_type (void);

const gchar *krv_message_type_get_name (KrvMessageType type);
GQuark krv_message_type_to_quark (KrvMessageType type);

/* Reference counting */
static inline KrvMessage *
krv_message_ref (KrvMessage *msg)
{
  return (KrvMessage *) krv_mini_object_ref (KRV_MINI_OBJECT_CAST (msg));
}

static inline void
krv_message_unref (KrvMessage *msg)
{
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (msg));
}

static inline KrvMessage *
krv_message_copy (const KrvMessage *msg)
{
  return (KrvMessage *) krv_mini_object_copy (KRV_MINI_OBJECT_CONST_CAST (msg));
}

#define krv_message_is_writable(msg) krv_mini_object_is_writable (KRV_MINI_OBJECT_CAST (msg))
#define krv_message_make_writable(msg)                                           \
  KRV_MESSAGE_CAST (krv_mini_object_make_writable (KRV_MINI_OBJECT_CAST (msg)))
#define krv_message_replace(old_message, new_message)                            \
  krv_mini_object_replace ((KrvMiniObject **) (old_message), KRV_MINI_OBJECT_CAST (new_message))

guint32 krv_message_get_seqnum (KrvMessage *message);
void krv_message_set_seqnum (KrvMessage *message, guint32 seqnum);
const KrvStructure *krv_message_get_structure (KrvMessage *message);

/* Creation. States are KrvState values; they are passed as plain integers. */
/* Takes ownership of @structure; refuses (and leaves alone) one that belongs to
 * something else. */
KrvMessage *krv_message_new_custom (KrvMessageType type, KrvObject *src,
                                    KrvStructure *structure);
KrvMessage *krv_message_new_eos (KrvObject *src);
KrvMessage *krv_message_new_error (KrvObject *src, GError *error, const gchar *debug);
KrvMessage *krv_message_new_warning (KrvObject *src, GError *error, const gchar *debug);
KrvMessage *krv_message_new_info (KrvObject *src, GError *error, const gchar *debug);
/* Takes ownership of @tag_list, as krv_message_new_custom. */
KrvMessage *krv_message_new_tag (KrvObject *src, KrvTagList *tag_list);
/* Takes ownership of @tag_list, also when a check refuses it. */
KrvMessage *krv_message_new_tag_full (KrvObject *src, KrvPad *pad, KrvTagList *tag_list);
KrvMessage *krv_message_new_buffering (KrvObject *src, gint percent);
KrvMessage *krv_message_new_state_changed (KrvObject *src, KrvState oldstate, KrvState newstate,
                                           KrvState pending);
KrvMessage *krv_message_new_state_dirty (KrvObject *src);
KrvMessage *krv_message_new_step_done (KrvObject *src, KrvFormat format, guint64 amount,
                                       gdouble rate, gboolean flush, gboolean intermediate,
                                       guint64 duration, gboolean eos);
KrvMessage *krv_message_new_clock_provide (KrvObject *src, KrvClock *clock, gboolean ready);
KrvMessage *krv_message_new_clock_lost (KrvObject *src, KrvClock *clock);
KrvMessage *krv_message_new_new_clock (KrvObject *src, KrvClock *clock);
/* Takes ownership of @structure, as krv_message_new_custom. */
KrvMessage *krv_message_new_application (KrvObject *src, KrvStructure *structure);
/* Takes ownership of @structure, as krv_message_new_custom. */
KrvMessage *krv_message_new_element (KrvObject *src, KrvStructure *structure);
KrvMessage *krv_message_new_segment_start (KrvObject *src, KrvFormat format, gint64 position);
KrvMessage *krv_message_new_segment_done (KrvObject *src, KrvFormat format, gint64 position);
KrvMessage *krv_message_new_duration (KrvObject *src, KrvFormat format, gint64 duration);
KrvMessage *krv_message_new_latency (KrvObject *src);
KrvMessage *krv_message_new_async_start (KrvObject *src, gboolean new_base_time);
KrvMessage *krv_message_new_async_done (KrvObject *src);
KrvMessage *krv_message_new_structure_change (KrvObject *src, KrvStructureChangeType type,
                                              KrvElement *owner, gboolean busy);
KrvMessage *krv_message_new_stream_status (KrvObject *src, KrvStreamStatusType type,
                                           KrvElement *owner);
KrvMessage *krv_message_new_request_state (KrvObject *src, KrvState state);
KrvMessage *krv_message_new_step_start (KrvObject *src, gboolean active, KrvFormat format,
                                        guint64 amount, gdouble rate, gboolean flush,
                                        gboolean intermediate);
KrvMessage *krv_message_new_qos (KrvObject *src, gboolean live, guint64 running_time,
                                 guint64 stream_time, guint64 timestamp, guint64 duration);
KrvMessage *krv_message_new_progress (KrvObject *src, KrvProgressType type,
                                      const gchar *code, const gchar *text);

/* Parsing: only the given outputs are written; strings and errors are copies. */
void krv_message_parse_error (KrvMessage *message, GError **gerror, gchar **debug);
void krv_message_parse_warning (KrvMessage *message, GError **gerror, gchar **debug);
void krv_message_parse_info (KrvMessage *message, GError **gerror, gchar **debug);
void krv_message_parse_tag (KrvMessage *message, KrvTagList **tag_list);
void krv_message_parse_tag_full (KrvMessage *message, KrvPad **pad, KrvTagList **tag_list);
void krv_message_parse_buffering (KrvMessage *message, gint *percent);
void krv_message_set_buffering_stats (KrvMessage *message, KrvBufferingMode mode,
                                      gint avg_in, gint avg_out, gint64 buffering_left);
void krv_message_parse_buffering_stats (KrvMessage *message, KrvBufferingMode *mode,
                                        gint *avg_in, gint *avg_out,
                                        gint64 *buffering_left);
void krv_message_parse_state_changed (KrvMessage *message, KrvState *oldstate,
                                      KrvState *newstate, KrvState *pending);
void krv_message_parse_step_done (KrvMessage *message, KrvFormat *format, guint64 *amount,
                                  gdouble *rate, gboolean *flush, gboolean *intermediate,
                                  guint64 *duration, gboolean *eos);
void krv_message_parse_clock_provide (KrvMessage *message, KrvClock **clock,
                                      gboolean *ready);
void krv_message_parse_clock_lost (KrvMessage *message, KrvClock **clock);
void krv_message_parse_new_clock (KrvMessage *message, KrvClock **clock);
void krv_message_parse_segment_start (KrvMessage *message, KrvFormat *format,
                                      gint64 *position);
void krv_message_parse_segment_done (KrvMessage *message, KrvFormat *format,
                                     gint64 *position);
void krv_message_parse_duration (KrvMessage *message, KrvFormat *format, gint64 *duration);
void krv_message_parse_async_start (KrvMessage *message, gboolean *new_base_time);
void krv_message_parse_structure_change (KrvMessage *message, KrvStructureChangeType *type,
                                         KrvElement **owner, gboolean *busy);
void krv_message_parse_stream_status (KrvMessage *message, KrvStreamStatusType *type,
                                      KrvElement **owner);
void krv_message_set_stream_status_object (KrvMessage *message, const GValue *object);
const GValue *krv_message_get_stream_status_object (KrvMessage *message);
void krv_message_parse_request_state (KrvMessage *message, KrvState *state);
void krv_message_parse_step_start (KrvMessage *message, gboolean *active, KrvFormat *format,
                                   guint64 *amount, gdouble *rate, gboolean *flush,
                                   gboolean *intermediate);
void krv_message_parse_qos (KrvMessage *message, gboolean *live, guint64 *running_time,
                            guint64 *stream_time, guint64 *timestamp, guint64 *duration);
void krv_message_set_qos_values (KrvMessage *message, gint64 jitter, gdouble proportion,
                                 gint quality);
void krv_message_parse_qos_values (KrvMessage *message, gint64 *jitter,
                                   gdouble *proportion, gint *quality);
void krv_message_set_qos_stats (KrvMessage *message, KrvFormat format, guint64 processed,
                                guint64 dropped);
void krv_message_parse_qos_stats (KrvMessage *message, KrvFormat *format,
                                  guint64 *processed, guint64 *dropped);
void krv_message_parse_progress (KrvMessage *message, KrvProgressType *type, gchar **code,
                                 gchar **text);

KRV_END_DECLS

#endif /* __KRV_MESSAGE_H__ */
