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

/* Declares the query object, the registry of query types and one group of calls for each built-in
   question. The asker builds a query with a krv_query_new function, the element or pad that can
   answer fills it with the matching set function, and the asker then reads the result with the
   matching parse function. The type says which group applies, and the data travels in the attached
   structure. Lifetime and copying are left to the mini object underneath, so the reference helpers
   here are thin typed wrappers. */
KRV_BEGIN_DECLS

/**
 * KrvQueryType:
 * @KRV_QUERY_NONE: no type
 * @KRV_QUERY_POSITION: the current position
 * @KRV_QUERY_DURATION: the duration
 * @KRV_QUERY_LATENCY: the latency
 * @KRV_QUERY_JITTER: not in use
 * @KRV_QUERY_RATE: not in use
 * @KRV_QUERY_SEEKING: whether and where seeking is possible
 * @KRV_QUERY_SEGMENT: the current segment
 * @KRV_QUERY_CONVERT: a conversion between formats
 * @KRV_QUERY_FORMATS: the formats supported
 * @KRV_QUERY_BUFFERING: the buffering state
 * @KRV_QUERY_CUSTOM: an application's own query
 * @KRV_QUERY_URI: the URI of a source or sink
 *
 * The types of queries. The enumeration is open: values from %KRV_QUERY_URI + 1
 * upwards are handed out by krv_query_type_register().
 */
typedef enum {
  /* Zero is reserved for no type, so a zero-filled variable never looks like a real query. */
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
  /* This is the last built-in value, 12 counting from KRV_QUERY_NONE at 0, so the first type
     registered at run time starts from 13. Adding a built-in type after it means moving that base
     as well. */
  KRV_QUERY_URI,
  /*< private >*/
  /* Widens the type so that run-time registered query types are valid values. */
  _KRV_QUERY_TYPE_OPEN = G_MAXINT /*< skip >*/
} KrvQueryType;

/**
 * KrvBufferingMode:
 * @KRV_BUFFERING_STREAM: a stream buffered as it plays
 * @KRV_BUFFERING_DOWNLOAD: a download buffered ahead
 * @KRV_BUFFERING_TIMESHIFT: a buffer that can be played back from
 * @KRV_BUFFERING_LIVE: a live stream
 *
 * How a stream is buffered.
 */
typedef enum {
  KRV_BUFFERING_STREAM,
  KRV_BUFFERING_DOWNLOAD,
  KRV_BUFFERING_TIMESHIFT,
  KRV_BUFFERING_LIVE
} KrvBufferingMode;

typedef struct _KrvQueryTypeDefinition KrvQueryTypeDefinition;
/**
 * KrvQueryTypeDefinition:
 * @value: the query type
 * @nick: its short name
 * @description: its description for people
 * @quark: the quark of @nick
 *
 * The details of a query type, registered once and kept for the whole process.
 */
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

/* A plain cast without a type check, so the argument must be a real, non-NULL query. */
#define KRV_QUERY_TYPE(query) (((KrvQuery *) (query))->type)
#define KRV_QUERY_TYPE_NAME(query) (krv_query_type_get_name (KRV_QUERY_TYPE (query)))

typedef struct _KrvQuery KrvQuery;
typedef struct _KrvQueryClass KrvQueryClass;

/**
 * KrvQuery:
 * @mini_object: the parent
 * @type: the query type
 * @structure: (nullable): its fields, tied to the query's reference count
 *
 * A question sent to an element or pad (position, duration, latency...), whose
 * answer the receiver writes into it. Changed only while writable. Bindings read
 * the type with krv_query_get_query_type().
 */
struct _KrvQuery {
  /* Kept first, because the cast macros treat a query pointer and a mini object pointer as the
     same address. */
  KrvMiniObject mini_object;

  /*< public >*/
  KrvQueryType type;
  /* Holds both the question and the answer, so reading it directly ties the caller to its field
     names; the parse functions avoid that. */
  KrvStructure *structure;

  /*< private >*/
  gpointer _krv_reserved;
};

/**
 * KrvQueryClass:
 * @mini_object_class: the parent class
 *
 * The class of queries.
 */
struct _KrvQueryClass {
  KrvMiniObjectClass mini_object_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * krv_query_type_register:
 * @nick: the short name of the type
 * @description: its description for people
 *
 * Registers a new query type, or finds the one registered under @nick already.
 * Thread-safe; the definition lives for the whole process.
 *
 * Returns: the query type registered under @nick
 */
KrvQueryType krv_query_type_register (const gchar *nick, const gchar *description);
/**
 * krv_query_type_get_by_nick:
 * @nick: the short name
 *
 * Looks a query type up by its short name.
 *
 * Returns: the type, or %KRV_QUERY_NONE when none has that name
 */
KrvQueryType krv_query_type_get_by_nick (const gchar *nick);
/**
 * krv_query_types_contains:
 * @types: (array zero-terminated=1): query types, ended by %KRV_QUERY_NONE
 * @type: the type to look for
 *
 * Tells whether @type occurs in @types.
 *
 * Returns: %TRUE when it does
 */
gboolean krv_query_types_contains (const KrvQueryType *types, KrvQueryType type);
/**
 * krv_query_type_get_details:
 * @type: a query type
 *
 * Gives the definition of a query type.
 *
 * Returns: (transfer none) (nullable): the definition, which lives for the whole
 *   process, or %NULL for an unknown type
 */
const KrvQueryTypeDefinition *krv_query_type_get_details (KrvQueryType type);
/**
 * krv_query_type_get_name:
 * @query: a query type
 *
 * Gives the short name of a query type.
 *
 * Returns: (transfer none) (nullable): the name, or %NULL for an unknown type
 */
const gchar *krv_query_type_get_name (KrvQueryType query);
/**
 * krv_query_type_to_quark:
 * @query: a query type
 *
 * Gives the quark of the short name of a query type.
 *
 * Returns: the quark, or 0 for an unknown type
 */
GQuark krv_query_type_to_quark (KrvQueryType query);
/**
 * krv_query_type_iterate_definitions:
 *
 * Gives an iterator over the query type definitions in registration order; the
 * items are `const KrvQueryTypeDefinition *` owned by the library.
 *
 * Returns: (transfer full): a new iterator
 */
KrvIterator *krv_query_type_iterate_definitions (void);

GType krv_query_get_type (void);

/* Gives the pointer back with the query type restored, so that a reference can be taken within an
   assignment. */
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

/* Accepts a const query, which makes it the way to get a changeable query from one that may only
   be read. */
static inline KrvQuery *
krv_query_copy (const KrvQuery *q)
{
  return KRV_QUERY_CAST (krv_mini_object_copy (KRV_MINI_OBJECT_CONST_CAST (q)));
}

#define krv_query_is_writable(q) krv_mini_object_is_writable (KRV_MINI_OBJECT_CAST (q))
/* The result can be another object than the argument, so go on with the returned pointer, as in q
   = krv_query_make_writable (q). */
#define krv_query_make_writable(q)                                               \
  KRV_QUERY_CAST (krv_mini_object_make_writable (KRV_MINI_OBJECT_CAST (q)))
/* Takes the address of the pointer variable, as in krv_query_replace (&stored, q). The cast hides
   a forgotten ampersand from the compiler. */
#define krv_query_replace(old_query, new_query)                                  \
  krv_mini_object_replace ((KrvMiniObject **) (old_query), KRV_MINI_OBJECT_CAST (new_query))

/**
 * krv_query_new_application:
 * @type: the query type
 * @structure: (transfer full) (nullable): the fields of the query
 *
 * Makes a query of any type. Takes @structure, also when a check refuses it (one
 * that belongs to something else stays with its owner).
 *
 * Returns: (transfer full) (nullable): the new query
 */
KrvQuery *krv_query_new_application (KrvQueryType type, KrvStructure *structure);
/**
 * krv_query_get_structure:
 * @query: a query
 *
 * Gives the structure holding the fields of a query, owned by the query; the
 * caller may change it while the query is writable.
 *
 * Returns: (transfer none) (nullable): the structure
 */
KrvStructure *krv_query_get_structure (KrvQuery *query);
/**
 * krv_query_get_query_type:
 * @query: a query
 *
 * Gives the type of a query (what KRV_QUERY_TYPE() reads, for bindings).
 *
 * Returns: the type
 */
KrvQueryType krv_query_get_query_type (KrvQuery *query);

/**
 * krv_query_new_position:
 * @format: the format wanted
 *
 * Makes a query for the current position in @format.
 *
 * Returns: (transfer full): the new query
 */
KrvQuery *krv_query_new_position (KrvFormat format);
/**
 * krv_query_set_position:
 * @query: a query
 * @format: the format of @cur
 * @cur: the position
 *
 * Answers a position query.
 */
void krv_query_set_position (KrvQuery *query, KrvFormat format, gint64 cur);
/**
 * krv_query_parse_position:
 * @query: a query
 * @format: (out) (optional): the format
 * @cur: (out) (optional): the position
 *
 * Reads the answer of a position query; only the outputs given are written.
 */
void krv_query_parse_position (KrvQuery *query, KrvFormat *format, gint64 *cur);

/**
 * krv_query_new_duration:
 * @format: the format wanted
 *
 * Makes a query for the duration in @format.
 *
 * Returns: (transfer full): the new query
 */
KrvQuery *krv_query_new_duration (KrvFormat format);
/**
 * krv_query_set_duration:
 * @query: a query
 * @format: the format of @duration
 * @duration: the duration
 *
 * Answers a duration query.
 */
void krv_query_set_duration (KrvQuery *query, KrvFormat format, gint64 duration);
/**
 * krv_query_parse_duration:
 * @query: a query
 * @format: (out) (optional): the format
 * @duration: (out) (optional): the duration
 *
 * Reads the answer of a duration query; only the outputs given are written.
 */
void krv_query_parse_duration (KrvQuery *query, KrvFormat *format, gint64 *duration);

/**
 * krv_query_new_latency:
 *
 * Makes a query for the latency of a stream.
 *
 * Returns: (transfer full): the new query
 */
KrvQuery *krv_query_new_latency (void);
/**
 * krv_query_set_latency:
 * @query: a query
 * @live: whether the stream is live
 * @min_latency: the smallest latency
 * @max_latency: the largest latency, or %KRV_CLOCK_TIME_NONE for no limit
 *
 * Answers a latency query.
 */
void krv_query_set_latency (KrvQuery *query, gboolean live, KrvClockTime min_latency,
                            KrvClockTime max_latency);
/**
 * krv_query_parse_latency:
 * @query: a query
 * @live: (out) (optional): whether the stream is live
 * @min_latency: (out) (optional): the smallest latency
 * @max_latency: (out) (optional): the largest latency
 *
 * Reads the answer of a latency query; only the outputs given are written.
 */
void krv_query_parse_latency (KrvQuery *query, gboolean *live, KrvClockTime *min_latency,
                              KrvClockTime *max_latency);

/**
 * krv_query_new_convert:
 * @src_format: the format of @value
 * @value: the value
 * @dest_format: the format wanted
 *
 * Makes a query converting @value from @src_format to @dest_format.
 *
 * Returns: (transfer full): the new query
 */
KrvQuery *krv_query_new_convert (KrvFormat src_format, gint64 value,
                                 KrvFormat dest_format);
/**
 * krv_query_set_convert:
 * @query: a query
 * @src_format: the source format
 * @src_value: the source value
 * @dest_format: the destination format
 * @dest_value: the converted value
 *
 * Answers a convert query.
 */
void krv_query_set_convert (KrvQuery *query, KrvFormat src_format, gint64 src_value,
                            KrvFormat dest_format, gint64 dest_value);
/**
 * krv_query_parse_convert:
 * @query: a query
 * @src_format: (out) (optional): the source format
 * @src_value: (out) (optional): the source value
 * @dest_format: (out) (optional): the destination format
 * @dest_value: (out) (optional): the converted value
 *
 * Reads a convert query; only the outputs given are written.
 */
void krv_query_parse_convert (KrvQuery *query, KrvFormat *src_format, gint64 *src_value,
                              KrvFormat *dest_format, gint64 *dest_value);

/**
 * krv_query_new_segment:
 * @format: the format wanted
 *
 * Makes a query for the current segment in @format.
 *
 * Returns: (transfer full): the new query
 */
KrvQuery *krv_query_new_segment (KrvFormat format);
/**
 * krv_query_set_segment:
 * @query: a query
 * @rate: the rate
 * @format: the format of the positions
 * @start_value: the start
 * @stop_value: the stop
 *
 * Answers a segment query.
 */
void krv_query_set_segment (KrvQuery *query, gdouble rate, KrvFormat format,
                            gint64 start_value, gint64 stop_value);
/**
 * krv_query_parse_segment:
 * @query: a query
 * @rate: (out) (optional): the rate
 * @format: (out) (optional): the format
 * @start_value: (out) (optional): the start
 * @stop_value: (out) (optional): the stop
 *
 * Reads the answer of a segment query; only the outputs given are written.
 */
void krv_query_parse_segment (KrvQuery *query, gdouble *rate, KrvFormat *format,
                              gint64 *start_value, gint64 *stop_value);

/**
 * krv_query_new_seeking:
 * @format: the format wanted
 *
 * Makes a query asking whether and where seeking in @format is possible.
 *
 * Returns: (transfer full): the new query
 */
KrvQuery *krv_query_new_seeking (KrvFormat format);
/**
 * krv_query_set_seeking:
 * @query: a query
 * @format: the format of the range
 * @seekable: whether seeking is possible
 * @segment_start: the start of the seekable range
 * @segment_end: its end
 *
 * Answers a seeking query.
 */
void krv_query_set_seeking (KrvQuery *query, KrvFormat format, gboolean seekable,
                            gint64 segment_start, gint64 segment_end);
/**
 * krv_query_parse_seeking:
 * @query: a query
 * @format: (out) (optional): the format
 * @seekable: (out) (optional): whether seeking is possible
 * @segment_start: (out) (optional): the start of the range
 * @segment_end: (out) (optional): its end
 *
 * Reads the answer of a seeking query; only the outputs given are written.
 */
void krv_query_parse_seeking (KrvQuery *query, KrvFormat *format, gboolean *seekable,
                              gint64 *segment_start, gint64 *segment_end);

/**
 * krv_query_new_formats:
 *
 * Makes a query for the formats an element supports.
 *
 * Returns: (transfer full): the new query
 */
KrvQuery *krv_query_new_formats (void);
/**
 * krv_query_set_formats: (skip)
 * @query: a query
 * @n_formats: the number of formats
 * @...: the formats
 *
 * Answers a formats query with the formats given as arguments.
 */
void krv_query_set_formats (KrvQuery *query, gint n_formats, ...);
/**
 * krv_query_set_formatsv:
 * @query: a query
 * @n_formats: the number of formats
 * @formats: (array length=n_formats): the formats
 *
 * Answers a formats query.
 */
void krv_query_set_formatsv (KrvQuery *query, gint n_formats, const KrvFormat *formats);
/**
 * krv_query_parse_formats_length:
 * @query: a query
 * @n_formats: (out) (optional): the number of formats
 *
 * Reads the number of formats in the answer of a formats query.
 */
void krv_query_parse_formats_length (KrvQuery *query, guint *n_formats);
/**
 * krv_query_parse_formats_nth:
 * @query: a query
 * @nth: the index
 * @format: (out) (optional): the format
 *
 * Reads one format of the answer of a formats query; @format is set to
 * %KRV_FORMAT_UNDEFINED past the end.
 */
void krv_query_parse_formats_nth (KrvQuery *query, guint nth, KrvFormat *format);

/**
 * krv_query_new_buffering:
 * @format: the format wanted
 *
 * Makes a query for the buffering state in @format.
 *
 * Returns: (transfer full): the new query
 */
KrvQuery *krv_query_new_buffering (KrvFormat format);
/**
 * krv_query_set_buffering_percent:
 * @query: a query
 * @busy: whether buffering goes on
 * @percent: how full the buffer is, 0 to 100
 *
 * Answers a buffering query with how full the buffer is.
 */
void krv_query_set_buffering_percent (KrvQuery *query, gboolean busy, gint percent);
/**
 * krv_query_parse_buffering_percent:
 * @query: a query
 * @busy: (out) (optional): whether buffering goes on
 * @percent: (out) (optional): how full the buffer is
 *
 * Reads how full the buffer is from a buffering query.
 */
void krv_query_parse_buffering_percent (KrvQuery *query, gboolean *busy, gint *percent);
/**
 * krv_query_set_buffering_stats:
 * @query: a query
 * @mode: the buffering mode
 * @avg_in: the average input rate
 * @avg_out: the average output rate
 * @buffering_left: the time left to buffer, in milliseconds
 *
 * Adds statistics to the answer of a buffering query.
 */
void krv_query_set_buffering_stats (KrvQuery *query, KrvBufferingMode mode, gint avg_in,
                                    gint avg_out, gint64 buffering_left);
/**
 * krv_query_parse_buffering_stats:
 * @query: a query
 * @mode: (out) (optional): the buffering mode
 * @avg_in: (out) (optional): the average input rate
 * @avg_out: (out) (optional): the average output rate
 * @buffering_left: (out) (optional): the time left to buffer
 *
 * Reads the statistics of a buffering query; only the outputs given are written.
 */
void krv_query_parse_buffering_stats (KrvQuery *query, KrvBufferingMode *mode,
                                      gint *avg_in, gint *avg_out,
                                      gint64 *buffering_left);
/**
 * krv_query_set_buffering_range:
 * @query: a query
 * @format: the format of the range
 * @start: the start of the range
 * @stop: its end
 * @estimated_total: the estimated total, or -1
 *
 * Adds the buffered range to the answer of a buffering query.
 */
void krv_query_set_buffering_range (KrvQuery *query, KrvFormat format, gint64 start,
                                    gint64 stop, gint64 estimated_total);
/**
 * krv_query_parse_buffering_range:
 * @query: a query
 * @format: (out) (optional): the format
 * @start: (out) (optional): the start
 * @stop: (out) (optional): the end
 * @estimated_total: (out) (optional): the estimated total
 *
 * Reads the buffered range of a buffering query; only the outputs given are
 * written.
 */
void krv_query_parse_buffering_range (KrvQuery *query, KrvFormat *format, gint64 *start,
                                      gint64 *stop, gint64 *estimated_total);
/**
 * krv_query_add_buffering_range:
 * @query: a query
 * @start: the start of the range
 * @stop: its end
 *
 * Adds a buffered range to a buffering query; ranges must be added in order
 * without overlap.
 *
 * Returns: %TRUE when the range was added
 */
gboolean krv_query_add_buffering_range (KrvQuery *query, gint64 start, gint64 stop);
/**
 * krv_query_get_n_buffering_ranges:
 * @query: a query
 *
 * Gives the number of buffered ranges of a buffering query.
 *
 * Returns: the number of ranges
 */
guint krv_query_get_n_buffering_ranges (KrvQuery *query);
/**
 * krv_query_parse_nth_buffering_range:
 * @query: a query
 * @index: the index of the range
 * @start: (out) (optional): its start
 * @stop: (out) (optional): its end
 *
 * Reads one buffered range of a buffering query.
 *
 * Returns: %TRUE when there is such a range
 */
gboolean krv_query_parse_nth_buffering_range (KrvQuery *query, guint index, gint64 *start,
                                              gint64 *stop);

/**
 * krv_query_new_uri:
 *
 * Makes a query for the URI of a source or sink.
 *
 * Returns: (transfer full): the new query
 */
KrvQuery *krv_query_new_uri (void);
/**
 * krv_query_parse_uri:
 * @query: a query
 * @uri: (out) (optional) (transfer full) (nullable): a copy of the URI
 *
 * Reads the answer of a URI query.
 */
void krv_query_parse_uri (KrvQuery *query, gchar **uri);
/**
 * krv_query_set_uri:
 * @query: a query
 * @uri: the URI
 *
 * Answers a URI query.
 */
void krv_query_set_uri (KrvQuery *query, const gchar *uri);

KRV_END_DECLS

#endif /* __KRV_QUERY_H__ */
