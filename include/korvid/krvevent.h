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

KRV_BEGIN_DECLS

/* Messages include events' headers indirectly; a forward declaration keeps the
 * two free of an include cycle. */
struct _KrvMessage;

typedef enum {
  KRV_EVENT_TYPE_UPSTREAM = 1 << 0,
  KRV_EVENT_TYPE_DOWNSTREAM = 1 << 1,
  KRV_EVENT_TYPE_SERIALIZED = 1 << 2
} KrvEventTypeFlags;

#define KRV_EVENT_TYPE_BOTH (KRV_EVENT_TYPE_UPSTREAM | KRV_EVENT_TYPE_DOWNSTREAM)
#define KRV_EVENT_TYPE_SHIFT 4

/* A running number shifted left by 4, or'ed with its direction flags. */
#define KRV_EVENT_MAKE_TYPE(num, flags) (((num) << KRV_EVENT_TYPE_SHIFT) | (flags))

typedef enum {
  KRV_EVENT_UNKNOWN = KRV_EVENT_MAKE_TYPE (0, 0),
  /* bidirectional */
  KRV_EVENT_FLUSH_START = KRV_EVENT_MAKE_TYPE (1, KRV_EVENT_TYPE_BOTH),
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
#define KRV_EVENT_CAST(obj) ((KrvEvent *) (obj))
#define KRV_EVENT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_EVENT, KrvEventClass))

#define KRV_EVENT_TYPE(event) (KRV_EVENT_CAST (event)->type)
#define KRV_EVENT_TYPE_NAME(event) (krv_event_type_get_name (KRV_EVENT_TYPE (event)))
#define KRV_EVENT_TIMESTAMP(event) (KRV_EVENT_CAST (event)->timestamp)
#define KRV_EVENT_SRC(event) (KRV_EVENT_CAST (event)->src)
#define KRV_EVENT_IS_UPSTREAM(ev) !!(KRV_EVENT_TYPE (ev) & KRV_EVENT_TYPE_UPSTREAM)
#define KRV_EVENT_IS_DOWNSTREAM(ev) !!(KRV_EVENT_TYPE (ev) & KRV_EVENT_TYPE_DOWNSTREAM)
#define KRV_EVENT_IS_SERIALIZED(ev) !!(KRV_EVENT_TYPE (ev) & KRV_EVENT_TYPE_SERIALIZED)

typedef enum {
  KRV_SEEK_TYPE_NONE = 0,
  KRV_SEEK_TYPE_CUR = 1,
  KRV_SEEK_TYPE_SET = 2,
  KRV_SEEK_TYPE_END = 3
} KrvSeekType;

typedef enum {
  KRV_SEEK_FLAG_NONE = 0,
  KRV_SEEK_FLAG_FLUSH = (1 << 0),
  KRV_SEEK_FLAG_ACCURATE = (1 << 1),
  KRV_SEEK_FLAG_KEY_UNIT = (1 << 2),
  KRV_SEEK_FLAG_SEGMENT = (1 << 3),
  KRV_SEEK_FLAG_SKIP = (1 << 4)
} KrvSeekFlags;

typedef enum {
  KRV_QOS_TYPE_OVERFLOW = 0,
  KRV_QOS_TYPE_UNDERFLOW = 1,
  KRV_QOS_TYPE_THROTTLE = 2
} KrvQOSType;

typedef struct _KrvEvent KrvEvent;
typedef struct _KrvEventClass KrvEventClass;

/* Changed only while writable (one reference); the structure, when present, is
 * tied to the event's reference count. */
struct _KrvEvent {
  KrvMiniObject mini_object;

  /*< public >*/
  KrvEventType type;
  guint64 timestamp;
  KrvObject *src;
  KrvStructure *structure;

  /*< private >*/
  guint32 seqnum;
  gpointer _krv_reserved;
};

struct _KrvEventClass {
  KrvMiniObjectClass mini_object_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_event_get_type (void);

const gchar *krv_event_type_get_name (KrvEventType type);
GQuark krv_event_type_to_quark (KrvEventType type);
KrvEventTypeFlags krv_event_type_get_flags (KrvEventType type);

/* Reference counting */
static inline KrvEvent *
krv_event_ref (KrvEvent *event)
{
  return (KrvEvent *) krv_mini_object_ref (KRV_MINI_OBJECT_CAST (event));
}

static inline void
krv_event_unref (KrvEvent *event)
{
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (event));
}

static inline KrvEvent *
krv_event_copy (const KrvEvent *event)
{
  return KRV_EVENT_CAST (krv_mini_object_copy (KRV_MINI_OBJECT_CONST_CAST (event)));
}

#define krv_event_is_writable(ev) krv_mini_object_is_writable (KRV_MINI_OBJECT_CAST (ev))
#define krv_event_make_writable(ev)                                              \
  KRV_EVENT_CAST (krv_mini_object_make_writable (KRV_MINI_OBJECT_CAST (ev)))
#define krv_event_replace(old_event, new_event)                                  \
  krv_mini_object_replace ((KrvMiniObject **) (old_event), KRV_MINI_OBJECT_CAST (new_event))

/* Creation */
/* Takes ownership of @structure; refuses (and leaves alone) one that belongs to
 * something else. */
KrvEvent *krv_event_new_custom (KrvEventType type, KrvStructure *structure);
KrvEvent *krv_event_new_flush_start (void);
KrvEvent *krv_event_new_flush_stop (void);
KrvEvent *krv_event_new_eos (void);
KrvEvent *krv_event_new_new_segment (gboolean update, gdouble rate, KrvFormat format,
                                     gint64 start, gint64 stop, gint64 position);
KrvEvent *krv_event_new_new_segment_full (gboolean update, gdouble rate,
                                          gdouble applied_rate, KrvFormat format,
                                          gint64 start, gint64 stop, gint64 position);
/* Takes ownership of @taglist; refuses (and leaves alone) one that belongs to
 * something else. */
KrvEvent *krv_event_new_tag (KrvTagList *taglist);
KrvEvent *krv_event_new_buffer_size (KrvFormat format, gint64 minsize, gint64 maxsize,
                                     gboolean async);
KrvEvent *krv_event_new_sink_message (struct _KrvMessage *msg);
KrvEvent *krv_event_new_qos (gdouble proportion, KrvClockTimeDiff diff,
                             KrvClockTime timestamp);
KrvEvent *krv_event_new_qos_full (KrvQOSType type, gdouble proportion,
                                  KrvClockTimeDiff diff, KrvClockTime timestamp);
KrvEvent *krv_event_new_seek (gdouble rate, KrvFormat format, KrvSeekFlags flags,
                              KrvSeekType start_type, gint64 start,
                              KrvSeekType stop_type, gint64 stop);
/* Takes ownership of @structure; refuses (and leaves alone) one that belongs to
 * something else. */
KrvEvent *krv_event_new_navigation (KrvStructure *structure);
KrvEvent *krv_event_new_latency (KrvClockTime latency);
KrvEvent *krv_event_new_step (KrvFormat format, guint64 amount, gdouble rate,
                              gboolean flush, gboolean intermediate);

/* Access */
const KrvStructure *krv_event_get_structure (KrvEvent *event);
gboolean krv_event_has_name (KrvEvent *event, const gchar *name);
guint32 krv_event_get_seqnum (KrvEvent *event);
void krv_event_set_seqnum (KrvEvent *event, guint32 seqnum);

/* Parsing; every output may be NULL */
void krv_event_parse_new_segment (KrvEvent *event, gboolean *update, gdouble *rate,
                                  KrvFormat *format, gint64 *start, gint64 *stop,
                                  gint64 *position);
void krv_event_parse_new_segment_full (KrvEvent *event, gboolean *update, gdouble *rate,
                                       gdouble *applied_rate, KrvFormat *format,
                                       gint64 *start, gint64 *stop, gint64 *position);
void krv_event_parse_tag (KrvEvent *event, KrvTagList **taglist);
void krv_event_parse_buffer_size (KrvEvent *event, KrvFormat *format, gint64 *minsize,
                                  gint64 *maxsize, gboolean *async);
void krv_event_parse_sink_message (KrvEvent *event, struct _KrvMessage **msg);
void krv_event_parse_qos (KrvEvent *event, gdouble *proportion, KrvClockTimeDiff *diff,
                          KrvClockTime *timestamp);
void krv_event_parse_qos_full (KrvEvent *event, KrvQOSType *type, gdouble *proportion,
                               KrvClockTimeDiff *diff, KrvClockTime *timestamp);
void krv_event_parse_seek (KrvEvent *event, gdouble *rate, KrvFormat *format,
                           KrvSeekFlags *flags, KrvSeekType *start_type, gint64 *start,
                           KrvSeekType *stop_type, gint64 *stop);
void krv_event_parse_latency (KrvEvent *event, KrvClockTime *latency);
void krv_event_parse_step (KrvEvent *event, KrvFormat *format, guint64 *amount,
                           gdouble *rate, gboolean *flush, gboolean *intermediate);

/* A new list of the elements of `list` for which func (element, user_data) is
 * TRUE (all of them without func), in reverse order; with `first`, at most one. */
typedef gboolean (*KrvFilterFunc) (gpointer obj, gpointer user_data);
GList *krv_filter_run (const GList *list, KrvFilterFunc func, gboolean first,
                       gpointer user_data);

KRV_END_DECLS

#endif /* __KRV_EVENT_H__ */
