/* Korvid: queries, questions sent to elements and pads that carry their answer. */
#ifndef __KRV_QUERY_H__
#define __KRV_QUERY_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvminiobject.h>
#include <korvid/krviterator.h>
#include <korvid/krvclock.h>
#include <korvid/krvformat.h>
#include <korvid/krvstructure.h>

KRV_BEGIN_DECLS

/* Built-in query types; values from KRV_QUERY_URI + 1 upwards are handed out by
 * krv_query_type_register. */
typedef enum {
  KRV_QUERY_NONE = 0,
  KRV_QUERY_POSITION,
  KRV_QUERY_DURATION,
  KRV_QUERY_LATENCY,
  KRV_QUERY_JITTER, /* not in use */
  KRV_QUERY_RATE, /* not in use */
  KRV_QUERY_SEEKING,
  KRV_QUERY_SEGMENT,
  KRV_QUERY_CONVERT,
  KRV_QUERY_FORMATS,
  KRV_QUERY_BUFFERING,
  KRV_QUERY_CUSTOM,
  KRV_QUERY_URI,
  /*< private >*/
  /* Widens the type so that run-time registered query types are valid values. */
  _KRV_QUERY_TYPE_OPEN = G_MAXINT /*< skip >*/
} KrvQueryType;

typedef enum {
  KRV_BUFFERING_STREAM,
  KRV_BUFFERING_DOWNLOAD,
  KRV_BUFFERING_TIMESHIFT,
  KRV_BUFFERING_LIVE
} KrvBufferingMode;

typedef struct _KrvQueryTypeDefinition KrvQueryTypeDefinition;
struct _KrvQueryTypeDefinition {
  KrvQueryType value;
  const gchar *nick;
  const gchar *description;
  GQuark quark;
};

#define KRV_TYPE_QUERY (krv_query_get_type ())
#define KRV_IS_QUERY(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_QUERY))
#define KRV_IS_QUERY_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_QUERY))
#define KRV_QUERY_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_QUERY, KrvQueryClass))
#define KRV_QUERY(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_QUERY, KrvQuery))
#define KRV_QUERY_CAST(obj) ((KrvQuery *) (obj))
#define KRV_QUERY_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_QUERY, KrvQueryClass))

#define KRV_QUERY_TYPE(query) (((KrvQuery *) (query))->type)
#define KRV_QUERY_TYPE_NAME(query) (krv_query_type_get_name (KRV_QUERY_TYPE (query)))

typedef struct _KrvQuery KrvQuery;
typedef struct _KrvQueryClass KrvQueryClass;

/* Changed only while writable; the structure is tied to the query's count. */
struct _KrvQuery {
  KrvMiniObject mini_object;

  /*< public >*/
  KrvQueryType type;
  KrvStructure *structure;

  /*< private >*/
  gpointer _krv_reserved;
};

struct _KrvQueryClass {
  KrvMiniObjectClass mini_object_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/* Query types; registered definitions live for the whole process. */
KrvQueryType krv_query_type_register (const gchar *nick, const gchar *description);
KrvQueryType krv_query_type_get_by_nick (const gchar *nick);
gboolean krv_query_types_contains (const KrvQueryType *types, KrvQueryType type);
const KrvQueryTypeDefinition *krv_query_type_get_details (KrvQueryType type);
const gchar *krv_query_type_get_name (KrvQueryType query);
GQuark krv_query_type_to_quark (KrvQueryType query);
/* Items are const KrvQueryTypeDefinition *, in registration order. */
KrvIterator *krv_query_type_iterate_definitions (void);

GType krv_query_get_type (void);

static inline KrvQuery *
krv_query_ref (KrvQuery *q)
{
  return KRV_QUERY_CAST (krv_mini_object_ref (KRV_MINI_OBJECT_CAST (q)));
}

static inline void
krv_query_unref (KrvQuery *q)
{
  krv_mini_object_unref (KRV_MINI_OBJECT_CAST (q));
}

static inline KrvQuery *
krv_query_copy (const KrvQuery *q)
{
  return KRV_QUERY_CAST (krv_mini_object_copy (KRV_MINI_OBJECT_CONST_CAST (q)));
}

#define krv_query_is_writable(q) krv_mini_object_is_writable (KRV_MINI_OBJECT_CAST (q))
#define krv_query_make_writable(q)                                               \
  KRV_QUERY_CAST (krv_mini_object_make_writable (KRV_MINI_OBJECT_CAST (q)))
#define krv_query_replace(old_query, new_query)                                  \
  krv_mini_object_replace ((KrvMiniObject **) (old_query), KRV_MINI_OBJECT_CAST (new_query))

/* Application queries */
/* Takes ownership of @structure, also when a check refuses it (one that belongs to
 * something else stays with its owner). */
KrvQuery *krv_query_new_application (KrvQueryType type, KrvStructure *structure);
KrvStructure *krv_query_get_structure (KrvQuery *query);

/* position */
KrvQuery *krv_query_new_position (KrvFormat format);
void krv_query_set_position (KrvQuery *query, KrvFormat format, gint64 cur);
void krv_query_parse_position (KrvQuery *query, KrvFormat *format, gint64 *cur);

/* duration */
KrvQuery *krv_query_new_duration (KrvFormat format);
void krv_query_set_duration (KrvQuery *query, KrvFormat format, gint64 duration);
void krv_query_parse_duration (KrvQuery *query, KrvFormat *format, gint64 *duration);

/* latency */
KrvQuery *krv_query_new_latency (void);
void krv_query_set_latency (KrvQuery *query, gboolean live, KrvClockTime min_latency,
                            KrvClockTime max_latency);
void krv_query_parse_latency (KrvQuery *query, gboolean *live, KrvClockTime *min_latency,
                              KrvClockTime *max_latency);

/* convert */
KrvQuery *krv_query_new_convert (KrvFormat src_format, gint64 value,
                                 KrvFormat dest_format);
void krv_query_set_convert (KrvQuery *query, KrvFormat src_format, gint64 src_value,
                            KrvFormat dest_format, gint64 dest_value);
void krv_query_parse_convert (KrvQuery *query, KrvFormat *src_format, gint64 *src_value,
                              KrvFormat *dest_format, gint64 *dest_value);

/* segment */
KrvQuery *krv_query_new_segment (KrvFormat format);
void krv_query_set_segment (KrvQuery *query, gdouble rate, KrvFormat format,
                            gint64 start_value, gint64 stop_value);
void krv_query_parse_segment (KrvQuery *query, gdouble *rate, KrvFormat *format,
                              gint64 *start_value, gint64 *stop_value);

/* seeking */
KrvQuery *krv_query_new_seeking (KrvFormat format);
void krv_query_set_seeking (KrvQuery *query, KrvFormat format, gboolean seekable,
                            gint64 segment_start, gint64 segment_end);
void krv_query_parse_seeking (KrvQuery *query, KrvFormat *format, gboolean *seekable,
                              gint64 *segment_start, gint64 *segment_end);

/* formats */
KrvQuery *krv_query_new_formats (void);
void krv_query_set_formats (KrvQuery *query, gint n_formats, ...);
void krv_query_set_formatsv (KrvQuery *query, gint n_formats, const KrvFormat *formats);
void krv_query_parse_formats_length (KrvQuery *query, guint *n_formats);
void krv_query_parse_formats_nth (KrvQuery *query, guint nth, KrvFormat *format);

/* buffering */
KrvQuery *krv_query_new_buffering (KrvFormat format);
void krv_query_set_buffering_percent (KrvQuery *query, gboolean busy, gint percent);
void krv_query_parse_buffering_percent (KrvQuery *query, gboolean *busy, gint *percent);
void krv_query_set_buffering_stats (KrvQuery *query, KrvBufferingMode mode, gint avg_in,
                                    gint avg_out, gint64 buffering_left);
void krv_query_parse_buffering_stats (KrvQuery *query, KrvBufferingMode *mode,
                                      gint *avg_in, gint *avg_out,
                                      gint64 *buffering_left);
void krv_query_set_buffering_range (KrvQuery *query, KrvFormat format, gint64 start,
                                    gint64 stop, gint64 estimated_total);
void krv_query_parse_buffering_range (KrvQuery *query, KrvFormat *format, gint64 *start,
                                      gint64 *stop, gint64 *estimated_total);
gboolean krv_query_add_buffering_range (KrvQuery *query, gint64 start, gint64 stop);
guint krv_query_get_n_buffering_ranges (KrvQuery *query);
gboolean krv_query_parse_nth_buffering_range (KrvQuery *query, guint index, gint64 *start,
                                              gint64 *stop);

/* URI */
KrvQuery *krv_query_new_uri (void);
void krv_query_parse_uri (KrvQuery *query, gchar **uri);
void krv_query_set_uri (KrvQuery *query, const gchar *uri);

KRV_END_DECLS

#endif /* __KRV_QUERY_H__ */
