/* Queries: questions to elements and pads, answered in their structure, and the
 * open registry of query types. */
#include "krv-private.h"

#include <korvid/krvquery.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krvinfo.h>
#include <korvid/krviterator.h>
#include <korvid/krvminiobject.h>
#include <korvid/krvstructure.h>
#include <korvid/krvvalue.h>
#include <korvid/krvuri.h>

// The category is private to these queries and krv_query_new logs to it. Both krv_query_get_type
// and _krv_query_initialize set it up, so it is ready whichever of them runs first.
KRV_DEBUG_CATEGORY_STATIC (krv_query_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_query_debug

namespace {

// One row of builtin_types. The value is not handed to the registry; it is the value the registry
// is expected to hand back, and _krv_query_initialize compares the two.
struct BuiltinType {
  KrvQueryType value;
  const char *nick;
  const char *description;
};

/* ---- structure and field names ---- */
enum Q {
  // Each entry is an index into both quark_names and quarks, so the enum and the name table must
  // keep the same order. Entries up to Q_URI_S name whole structures, the rest name fields. The
  // suffixes keep apart names that would collide: Q_FORMATS_S is the structure "KrvQueryFormats",
  // Q_FORMATS is the field "formats" inside it.
  Q_POSITION, Q_DURATION, Q_LATENCY, Q_SEEKING, Q_SEGMENT, Q_CONVERT, Q_FORMATS_S,
  Q_BUFFERING, Q_URI_S,
  Q_FORMAT, Q_CURRENT, Q_DURATION_F, Q_LIVE, Q_MIN_LATENCY, Q_MAX_LATENCY, Q_SEEKABLE,
  Q_SEGMENT_START, Q_SEGMENT_END, Q_RATE, Q_START_VALUE, Q_STOP_VALUE, Q_SRC_FORMAT,
  Q_SRC_VALUE, Q_DEST_FORMAT, Q_DEST_VALUE, Q_FORMATS, Q_BUSY, Q_BUFFER_PERCENT,
  Q_BUFFERING_MODE, Q_AVG_IN_RATE, Q_AVG_OUT_RATE, Q_BUFFERING_LEFT, Q_ESTIMATED_TOTAL,
  Q_BUFFERING_RANGES, Q_URI,
  // Sizes both arrays and must stay last. An enum entry added without its name would leave a NULL
  // at the end of quark_names, and its quark would be 0.
  Q_COUNT
};

}  // namespace

/* ---- query-type registry ----
 * Everything here is guarded by query_lock. Definitions are never freed: callers
 * keep the pointers that krv_query_type_get_details and the iterator hand out. */
static GMutex query_lock;
// The keys are the nick strings owned by the definitions, not separate copies. The table has no
// free functions, and the keys stay valid because definitions live on.
static GHashTable *nick_to_type = NULL;   /* nick -> KrvQueryTypeDefinition */
static GHashTable *type_to_nick = NULL;   /* value -> KrvQueryTypeDefinition */
static GList *definitions = NULL;         /* in registration order */
// Lets registration append without walking the list. Head and tail are both NULL while nothing is
// registered and have to be updated together.
static GList *definitions_tail = NULL;
/* The next free value, and the iterators' cookie. */
static guint32 n_values = 1;

// The order of the rows matters. Values are given out by a counter that starts at 1, so the first
// row gets 1, the second 2 and so on, and each must equal the constant written in the row. A row
// put in the wrong place stops the program at the assertion in _krv_query_initialize.
static constexpr BuiltinType builtin_types[] = {
  {KRV_QUERY_POSITION, "position", "Current position"},
  {KRV_QUERY_DURATION, "duration", "Total duration"},
  {KRV_QUERY_LATENCY, "latency", "Latency"},
  {KRV_QUERY_JITTER, "jitter", "Jitter"},
  {KRV_QUERY_RATE, "rate", "Configured rate 1000000 = 1"},
  {KRV_QUERY_SEEKING, "seeking", "Seeking capabilities and parameters"},
  {KRV_QUERY_SEGMENT, "segment", "currently configured segment"},
  {KRV_QUERY_CONVERT, "convert", "Converting between formats"},
  {KRV_QUERY_FORMATS, "formats", "Supported formats for conversion"},
  {KRV_QUERY_BUFFERING, "buffering", "Buffering status"},
  {KRV_QUERY_CUSTOM, "custom", "Custom query"},
  {KRV_QUERY_URI, "uri", "URI of the source or sink"},
};

// The caller holds query_lock. The two tables are created together, so testing one of them is
// enough. Lookups do not call this and handle missing tables themselves.
static void
ensure_tables_unlocked ()
{
  if (G_LIKELY (nick_to_type != NULL))
    return;
  nick_to_type = g_hash_table_new (g_str_hash, g_str_equal);
  // Without hash and compare functions the table works on the pointer value itself, which is why
  // type values are packed with GINT_TO_POINTER on both insert and lookup.
  type_to_nick = g_hash_table_new (NULL, NULL);
}

// The caller holds query_lock. The nick is the identity of a type: registering "position" a second
// time returns the value it already has, and the new description is ignored.
static KrvQueryType
register_unlocked (const gchar *nick, const gchar *description)
{
  ensure_tables_unlocked ();
  auto *existing = static_cast<KrvQueryTypeDefinition *> (g_hash_table_lookup (nick_to_type, nick));
  if (existing != NULL)
    return existing->value;

  KrvQueryTypeDefinition *def = g_new0 (KrvQueryTypeDefinition, 1);
  def->value = (KrvQueryType) n_values;
  // Both strings are copied because a definition outlives the call, while the caller may free its
  // own strings afterwards.
  def->nick = g_strdup (nick);
  def->description = g_strdup (description);
  def->quark = g_quark_from_string (def->nick);

  // The key is the definition's own copy of the nick. Using the parameter instead would leave the
  // table pointing at memory that belongs to the caller.
  g_hash_table_insert (nick_to_type, (gpointer) def->nick, def);
  g_hash_table_insert (type_to_nick, GINT_TO_POINTER (def->value), def);
  GList *node = g_list_alloc ();
  node->data = def;
  node->prev = definitions_tail;
  node->next = NULL;
  // An empty list has no tail to link from, so the first node becomes the head as well as the
  // tail.
  if (definitions_tail != NULL)
    definitions_tail->next = node;
  else
    definitions = node;
  definitions_tail = node;
  // One step serves two purposes: the next registration gets a fresh value, and an iterator
  // comparing its cookie can see that the list has grown. The early return for a known nick leaves
  // the counter alone, since nothing changed.
  n_values++;
  return def->value;
}

// The caller holds query_lock. An unknown value gives NULL, and so does any value asked for before
// the first registration has created the tables.
static const KrvQueryTypeDefinition *
lookup_unlocked (KrvQueryType type)
{
  if (type_to_nick == NULL)
    return NULL;
  return static_cast<const KrvQueryTypeDefinition *> (
      g_hash_table_lookup (type_to_nick, GINT_TO_POINTER (type)));
}

// Listed in the order of enum Q. The strings must have static storage, because
// g_quark_from_static_string keeps the pointer instead of copying the text.
static const gchar *const quark_names[Q_COUNT] = {
  "KrvQueryPosition", "KrvQueryDuration", "KrvQueryLatency", "KrvQuerySeeking",
  "KrvQuerySegment", "KrvQueryConvert", "KrvQueryFormats", "KrvQueryBuffering",
  "KrvQueryURI",
  "format", "current", "duration", "live", "min-latency", "max-latency", "seekable",
  "segment-start", "segment-end", "rate", "start_value", "stop_value", "src_format",
  "src_value", "dest_format", "dest_value", "formats", "busy", "buffer-percent",
  "buffering-mode", "avg-in-rate", "avg-out-rate", "buffering-left", "estimated-total",
  "buffering-ranges", "uri",
};

// Filled once inside krv_query_get_type and only read afterwards, so readers take no lock.
static GQuark quarks[Q_COUNT];

// Set in krv_query_class_init and needed by krv_query_finalize to pass the object on to the parent
// class.
static KrvMiniObjectClass *parent_class = NULL;

static KrvQuery *krv_query_new (KrvQueryType type, KrvStructure *structure);

// Copies the structure as well as the type. krv_query_new then ties the copied structure to the
// new query's refcount, so writing to the copy does not depend on who holds the original.
static KrvMiniObject *
krv_query_copy_impl (const KrvMiniObject *obj)
{
  const KrvQuery *query = (const KrvQuery *) obj;
  KrvStructure *s = query->structure != NULL ? krv_structure_copy (query->structure) : NULL;
  return KRV_MINI_OBJECT_CAST (krv_query_new (query->type, s));
}

static void
krv_query_finalize (KrvMiniObject *obj)
{
  KrvQuery *query = (KrvQuery *) obj;
  krv_return_if_fail (query != NULL);
  if (query->structure != NULL) {
    // The structure holds a pointer to this query's refcount. It is detached first, so that it is
    // freed as a structure without an owner, the same condition krv_query_new_application checks
    // before it frees one.
    krv_structure_set_parent_refcount (query->structure, NULL);
    g_clear_pointer (&query->structure, krv_structure_free);
  }
  // The parent's finalize comes last because the query's own fields are still being read above.
  parent_class->finalize (obj);
}

static void
krv_query_class_init (gpointer g_class, gpointer)
{
  parent_class = static_cast<KrvMiniObjectClass *> (g_type_class_peek_parent (g_class));
  KrvMiniObjectClass *klass = static_cast<KrvMiniObjectClass *> (g_class);
  klass->copy = krv_query_copy_impl;
  klass->finalize = krv_query_finalize;
}

// Every constructor here, and the copy function, ends in this call. It takes over the structure
// and gives it the address of the query's refcount. Through that the structure's guard can tell
// when the query is shared and refuse writes to it. The refcount lives inside the query, so the
// link must be cut before the query goes away.
static KrvQuery *
krv_query_new (KrvQueryType type, KrvStructure *structure)
{
  KrvQuery *query = KRV_QUERY_CAST (krv_mini_object_new (KRV_TYPE_QUERY));

  KRV_DEBUG ("creating new query %p %d", query, type);

  query->type = type;
  query->structure = structure;
  if (structure != NULL)
    krv_structure_set_parent_refcount (structure, &query->mini_object.refcount);
  return query;
}

// Returns a value that still belongs to the structure, or NULL if the field is absent. Parsers may
// use the result directly for fields their constructor sets. "formats" and "buffering-ranges" do
// not exist until something is stored, so their readers test for NULL first.
static const GValue *
field (KrvQuery *query, Q q)
{
  return krv_structure_id_get_value (query->structure, quarks[q]);
}


/* Setters and parsers name the type they expect; a NULL query is refused with
 * the same check rather than dereferenced. */
#define KRV_QUERY_CHECK_TYPE(query, expected, ...)                               \
  G_STMT_START {                                                                 \
    if (G_UNLIKELY (!KRV_IS_QUERY (query) || KRV_QUERY_TYPE (query) != (expected))) { \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__,                          \
                                "KRV_QUERY_TYPE (query) == " #expected);         \
      return __VA_ARGS__;                                                        \
    }                                                                            \
  } G_STMT_END

/* ---- type registration and set-up ---- */

GType
krv_query_get_type (void)
{
  static gsize type_id = 0;
  // Only one thread enters the block; others calling at the same time wait until g_once_init_leave
  // publishes the type.
  if (g_once_init_enter (&type_id)) {
    /* Queries may be made before the init step has run. */
    KRV_DEBUG_CATEGORY_INIT (krv_query_debug, "query", 0, "query system");
    // The quarks are filled before the type is published, so a thread that receives the type from
    // here also finds the names ready.
    for (int i = 0; i < Q_COUNT; i++)
      quarks[i] = g_quark_from_static_string (quark_names[i]);
    const GTypeInfo info = {
      sizeof (KrvQueryClass),
      NULL, /* base_init */
      NULL, /* base_finalize */
      krv_query_class_init,
      NULL, /* class_finalize */
      NULL, /* class_data */
      sizeof (KrvQuery),
      0,    /* n_preallocs */
      NULL, /* instance_init */
      NULL, /* value_table */
    };
    GType type = g_type_register_static (KRV_TYPE_MINI_OBJECT, "KrvQuery", &info, GTypeFlags (0));
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

void
_krv_query_initialize (void)
{
  KRV_CAT_INFO (KRV_CAT_KRV_INIT, "init queries");

  KRV_DEBUG_CATEGORY_INIT (krv_query_debug, "query", 0, "query system");

  {
    // The lock covers only the registration. The scope closes before the class is set up below.
    krv::MutexLock lock (&query_lock);
    // The built-in values come out right only if the counter starts from its initial 1, so
    // registration is done only on an empty list. A repeated call finds the list filled and skips
    // it.
    if (definitions == NULL) {
      for (const BuiltinType &t : builtin_types) {
        KrvQueryType value = register_unlocked (t.nick, t.description);
        // Catches a builtin_types table that no longer matches the enum, since the public
        // constants would then look up the wrong definitions.
        g_assert (value == t.value);
      }
    }
  }

  // This reference is not given back. The class is therefore initialised here instead of with the
  // first query, and it stays loaded.
  g_type_class_ref (krv_query_get_type ());
  _krv_mini_object_set_recycled (krv_query_get_type (), NULL);
}

/* ---- query types ---- */

KrvQueryType
krv_query_type_register (const gchar *nick, const gchar *description)
{
  // A refused call answers KRV_QUERY_NONE and leaves the registry untouched, since the checks come
  // before the lock and the tables.
  krv_return_val_if_fail (nick != NULL, KRV_QUERY_NONE);
  krv_return_val_if_fail (description != NULL, KRV_QUERY_NONE);
  krv::MutexLock lock (&query_lock);
  return register_unlocked (nick, description);
}

// Only looks, and does not create the tables, so a call made before any registration answers
// KRV_QUERY_NONE just as an unknown nick does.
KrvQueryType
krv_query_type_get_by_nick (const gchar *nick)
{
  krv_return_val_if_fail (nick != NULL, KRV_QUERY_NONE);
  krv::MutexLock lock (&query_lock);
  if (nick_to_type == NULL)
    return KRV_QUERY_NONE;
  auto *def = static_cast<const KrvQueryTypeDefinition *> (g_hash_table_lookup (nick_to_type, nick));
  return def != NULL ? def->value : KRV_QUERY_NONE;
}

// The array has no length and must end with KRV_QUERY_NONE, or the loop runs past it. For
// {position, duration, none} and the type seeking it compares two entries, stops at the third and
// answers FALSE. Asking for KRV_QUERY_NONE itself also gives FALSE, because the loop ends before
// comparing it.
gboolean
krv_query_types_contains (const KrvQueryType *types, KrvQueryType type)
{
  if (types == NULL)
    return FALSE;
  for (; *types != KRV_QUERY_NONE; types++)
    if (*types == type)
      return TRUE;
  return FALSE;
}

// The lock protects the table during the lookup only. The caller may read the definition without
// it, because a definition is not altered once registered.
const KrvQueryTypeDefinition *
krv_query_type_get_details (KrvQueryType type)
{
  krv::MutexLock lock (&query_lock);
  return lookup_unlocked (type);
}

// Returns the definition's own string, which the caller must not free, or NULL for an unregistered
// value.
const gchar *
krv_query_type_get_name (KrvQueryType query)
{
  krv::MutexLock lock (&query_lock);
  const KrvQueryTypeDefinition *def = lookup_unlocked (query);
  return def != NULL ? def->nick : NULL;
}

// An unregistered value gives 0, which GLib does not use for any string.
GQuark
krv_query_type_to_quark (KrvQueryType query)
{
  krv::MutexLock lock (&query_lock);
  const KrvQueryTypeDefinition *def = lookup_unlocked (query);
  return def != NULL ? def->quark : 0;
}

// Passes the addresses of the lock, the counter and the list head instead of a snapshot, so a type
// registered during the iteration changes the cookie the iterator compares. The lock taken here is
// released on return, before the first step.
KrvIterator *
krv_query_type_iterate_definitions (void)
{
  krv::MutexLock lock (&query_lock);
  /* The iterator takes query_lock itself while it steps. */
  return krv_iterator_new_list (G_TYPE_POINTER, &query_lock, &n_values, &definitions,
                                NULL, NULL, NULL);
}

/* ---- application queries ---- */

KrvQuery *
krv_query_new_application (KrvQueryType type, KrvStructure *structure)
{
  /* The structure is taken on every path: a refused one is freed, unless it
   * belongs to something else. */
  if (G_UNLIKELY (krv_query_type_get_details (type) == NULL)) {
    // The warning is issued by hand because the usual return macro would leave before the
    // structure could be freed.
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__,
                              "krv_query_type_get_details (type) != NULL");
    // A structure with a parent refcount is owned by another object. Freeing it here would leave
    // that owner with a dangling pointer.
    if (structure != NULL && structure->parent_refcount == NULL)
      krv_structure_free (structure);
    return NULL;
  }
  krv_return_val_if_fail (structure != NULL, NULL);
  // A structure already tied to another object cannot be given a second owner. It is refused and
  // stays with the one it has.
  krv_return_val_if_fail (structure->parent_refcount == NULL, NULL);
  return krv_query_new (type, structure);
}

// The query keeps ownership. The caller must not free the structure, and the pointer is good only
// as long as the query lives.
KrvStructure *
krv_query_get_structure (KrvQuery *query)
{
  krv_return_val_if_fail (KRV_IS_QUERY (query), NULL);
  return query->structure;
}

KrvQueryType
krv_query_get_query_type (KrvQuery *query)
{
  krv_return_val_if_fail (KRV_IS_QUERY (query), KRV_QUERY_NONE);

  return query->type;
}

/* ---- position ---- */

KrvQuery *
krv_query_new_position (KrvFormat format)
{
  // The asker supplies the format, and -1 stands for a position not yet answered.
  // G_GINT64_CONSTANT is needed because the value travels through variable arguments: a plain -1
  // would be passed as an int, while G_TYPE_INT64 reads 64 bits. The zero quark ends the argument
  // list.
  KrvStructure *s = krv_structure_id_new (quarks[Q_POSITION],
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_CURRENT], G_TYPE_INT64, G_GINT64_CONSTANT (-1), (GQuark) 0);
  return krv_query_new (KRV_QUERY_POSITION, s);
}

// Called by whoever answers the query. The format is written along with the position, so the
// answer may come in another format than the one asked for, and readers should take the format
// from the answer.
void
krv_query_set_position (KrvQuery *query, KrvFormat format, gint64 cur)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_POSITION);
  krv_structure_id_set (query->structure,
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_CURRENT], G_TYPE_INT64, cur, (GQuark) 0);
}

// Callers may pass NULL for a value they do not want. If the query is of another type, the outputs
// are left as they were.
void
krv_query_parse_position (KrvQuery *query, KrvFormat *format, gint64 *cur)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_POSITION);
  if (format)
    *format = (KrvFormat) g_value_get_enum (field (query, Q_FORMAT));
  if (cur)
    *cur = g_value_get_int64 (field (query, Q_CURRENT));
}

/* ---- duration ---- */

KrvQuery *
krv_query_new_duration (KrvFormat format)
{
  // Like the position query, this starts at -1, which remains if nobody fills in an answer.
  KrvStructure *s = krv_structure_id_new (quarks[Q_DURATION],
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_DURATION_F], G_TYPE_INT64, G_GINT64_CONSTANT (-1), (GQuark) 0);
  return krv_query_new (KRV_QUERY_DURATION, s);
}

void
krv_query_set_duration (KrvQuery *query, KrvFormat format, gint64 duration)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_DURATION);
  krv_structure_id_set (query->structure,
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_DURATION_F], G_TYPE_INT64, duration, (GQuark) 0);
}

// The value is under Q_DURATION_F, the field "duration". Q_DURATION is the name of the structure,
// and looking that up as a field would find nothing.
void
krv_query_parse_duration (KrvQuery *query, KrvFormat *format, gint64 *duration)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_DURATION);
  if (format)
    *format = (KrvFormat) g_value_get_enum (field (query, Q_FORMAT));
  if (duration)
    *duration = g_value_get_int64 (field (query, Q_DURATION_F));
}

/* ---- latency ---- */

KrvQuery *
krv_query_new_latency (void)
{
  // Starts as not live, with a minimum of 0 and KRV_CLOCK_TIME_NONE as the maximum. A maximum of 0
  // would instead look like a real limit.
  KrvStructure *s = krv_structure_id_new (quarks[Q_LATENCY],
      quarks[Q_LIVE], G_TYPE_BOOLEAN, FALSE,
      quarks[Q_MIN_LATENCY], G_TYPE_UINT64, G_GUINT64_CONSTANT (0),
      quarks[Q_MAX_LATENCY], G_TYPE_UINT64, KRV_CLOCK_TIME_NONE, (GQuark) 0);
  return krv_query_new (KRV_QUERY_LATENCY, s);
}

// Stores the three values together and as given; the minimum is not compared with the maximum
// here.
void
krv_query_set_latency (KrvQuery *query, gboolean live, KrvClockTime min_latency,
                       KrvClockTime max_latency)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_LATENCY);
  krv_structure_id_set (query->structure,
      quarks[Q_LIVE], G_TYPE_BOOLEAN, live,
      quarks[Q_MIN_LATENCY], G_TYPE_UINT64, min_latency,
      quarks[Q_MAX_LATENCY], G_TYPE_UINT64, max_latency, (GQuark) 0);
}

// The times are read with the uint64 getter because they are stored as G_TYPE_UINT64. The getter
// has to match the type used in the constructor and the setter.
void
krv_query_parse_latency (KrvQuery *query, gboolean *live, KrvClockTime *min_latency,
                         KrvClockTime *max_latency)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_LATENCY);
  if (live)
    *live = g_value_get_boolean (field (query, Q_LIVE));
  if (min_latency)
    *min_latency = g_value_get_uint64 (field (query, Q_MIN_LATENCY));
  if (max_latency)
    *max_latency = g_value_get_uint64 (field (query, Q_MAX_LATENCY));
}

/* ---- convert ---- */

KrvQuery *
krv_query_new_convert (KrvFormat src_format, gint64 value, KrvFormat dest_format)
{
  // The source pair and the wanted format are the question. Only the destination value is open,
  // and it holds -1 until answered.
  KrvStructure *s = krv_structure_id_new (quarks[Q_CONVERT],
      quarks[Q_SRC_FORMAT], KRV_TYPE_FORMAT, src_format,
      quarks[Q_SRC_VALUE], G_TYPE_INT64, value,
      quarks[Q_DEST_FORMAT], KRV_TYPE_FORMAT, dest_format,
      quarks[Q_DEST_VALUE], G_TYPE_INT64, G_GINT64_CONSTANT (-1), (GQuark) 0);
  return krv_query_new (KRV_QUERY_CONVERT, s);
}

// Rewrites the question along with the answer, so an element has to pass the source format and
// value again if they are to stay as asked.
void
krv_query_set_convert (KrvQuery *query, KrvFormat src_format, gint64 src_value,
                       KrvFormat dest_format, gint64 dest_value)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_CONVERT);
  krv_structure_id_set (query->structure,
      quarks[Q_SRC_FORMAT], KRV_TYPE_FORMAT, src_format,
      quarks[Q_SRC_VALUE], G_TYPE_INT64, src_value,
      quarks[Q_DEST_FORMAT], KRV_TYPE_FORMAT, dest_format,
      quarks[Q_DEST_VALUE], G_TYPE_INT64, dest_value, (GQuark) 0);
}

// NULL outputs are skipped, which _krv_query_run_convert uses to read back only the destination
// pair.
void
krv_query_parse_convert (KrvQuery *query, KrvFormat *src_format, gint64 *src_value,
                         KrvFormat *dest_format, gint64 *dest_value)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_CONVERT);
  if (src_format)
    *src_format = (KrvFormat) g_value_get_enum (field (query, Q_SRC_FORMAT));
  if (src_value)
    *src_value = g_value_get_int64 (field (query, Q_SRC_VALUE));
  if (dest_format)
    *dest_format = (KrvFormat) g_value_get_enum (field (query, Q_DEST_FORMAT));
  if (dest_value)
    *dest_value = g_value_get_int64 (field (query, Q_DEST_VALUE));
}

/* ---- segment ---- */

KrvQuery *
krv_query_new_segment (KrvFormat format)
{
  // A rate of 0.0 and limits of -1 are placeholders until an element reports its configured
  // segment.
  KrvStructure *s = krv_structure_id_new (quarks[Q_SEGMENT],
      quarks[Q_RATE], G_TYPE_DOUBLE, 0.0,
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_START_VALUE], G_TYPE_INT64, G_GINT64_CONSTANT (-1),
      quarks[Q_STOP_VALUE], G_TYPE_INT64, G_GINT64_CONSTANT (-1), (GQuark) 0);
  return krv_query_new (KRV_QUERY_SEGMENT, s);
}

// The declared parameter types matter, because the values go on through variable arguments. A
// caller's 1 for the rate is converted to the double 1.0 here, before it is read as G_TYPE_DOUBLE.
void
krv_query_set_segment (KrvQuery *query, gdouble rate, KrvFormat format,
                       gint64 start_value, gint64 stop_value)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_SEGMENT);
  krv_structure_id_set (query->structure,
      quarks[Q_RATE], G_TYPE_DOUBLE, rate,
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_START_VALUE], G_TYPE_INT64, start_value,
      quarks[Q_STOP_VALUE], G_TYPE_INT64, stop_value, (GQuark) 0);
}

void
krv_query_parse_segment (KrvQuery *query, gdouble *rate, KrvFormat *format,
                         gint64 *start_value, gint64 *stop_value)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_SEGMENT);
  if (rate)
    *rate = g_value_get_double (field (query, Q_RATE));
  if (format)
    *format = (KrvFormat) g_value_get_enum (field (query, Q_FORMAT));
  if (start_value)
    *start_value = g_value_get_int64 (field (query, Q_START_VALUE));
  if (stop_value)
    *stop_value = g_value_get_int64 (field (query, Q_STOP_VALUE));
}

/* ---- seeking ---- */

KrvQuery *
krv_query_new_seeking (KrvFormat format)
{
  // The default is not seekable with unknown limits, so a query that nobody fills in does not
  // claim that seeking works.
  KrvStructure *s = krv_structure_id_new (quarks[Q_SEEKING],
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_SEEKABLE], G_TYPE_BOOLEAN, FALSE,
      quarks[Q_SEGMENT_START], G_TYPE_INT64, G_GINT64_CONSTANT (-1),
      quarks[Q_SEGMENT_END], G_TYPE_INT64, G_GINT64_CONSTANT (-1), (GQuark) 0);
  return krv_query_new (KRV_QUERY_SEEKING, s);
}

void
krv_query_set_seeking (KrvQuery *query, KrvFormat format, gboolean seekable,
                       gint64 segment_start, gint64 segment_end)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_SEEKING);
  krv_structure_id_set (query->structure,
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_SEEKABLE], G_TYPE_BOOLEAN, seekable,
      quarks[Q_SEGMENT_START], G_TYPE_INT64, segment_start,
      quarks[Q_SEGMENT_END], G_TYPE_INT64, segment_end, (GQuark) 0);
}

// Reads the limits independently of the seekable flag. They can still be -1, the constructor's
// placeholder, even when the other fields are set.
void
krv_query_parse_seeking (KrvQuery *query, KrvFormat *format, gboolean *seekable,
                         gint64 *segment_start, gint64 *segment_end)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_SEEKING);
  if (format)
    *format = (KrvFormat) g_value_get_enum (field (query, Q_FORMAT));
  if (seekable)
    *seekable = g_value_get_boolean (field (query, Q_SEEKABLE));
  if (segment_start)
    *segment_start = g_value_get_int64 (field (query, Q_SEGMENT_START));
  if (segment_end)
    *segment_end = g_value_get_int64 (field (query, Q_SEGMENT_END));
}

/* ---- formats ---- */

KrvQuery *
krv_query_new_formats (void)
{
  // The structure starts without a "formats" field. Until one is set, the length parser reports 0
  // and the nth parser KRV_FORMAT_UNDEFINED.
  return krv_query_new (KRV_QUERY_FORMATS, krv_structure_id_empty_new (quarks[Q_FORMATS_S]));
}

// At least n_formats format values must follow the count, since nothing else marks their end. A
// count of 0 or less stores an empty list.
void
krv_query_set_formats (KrvQuery *query, gint n_formats, ...)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_FORMATS);

  GValue list = G_VALUE_INIT;
  g_value_init (&list, KRV_TYPE_LIST);
  va_list args;
  va_start (args, n_formats);
  for (gint i = 0; i < n_formats; i++) {
    GValue item = G_VALUE_INIT;
    g_value_init (&item, KRV_TYPE_FORMAT);
    // An enum passed through "..." arrives as an int, so it has to be read back as one.
    g_value_set_enum (&item, va_arg (args, int));
    krv_value_list_append_value (&list, &item);
    g_value_unset (&item);
  }
  va_end (args);
  // Moves the whole list into the structure under "formats". A second call therefore replaces the
  // earlier list and does not add to it.
  krv_structure_id_take_value (query->structure, quarks[Q_FORMATS], &list);
  // The take normally leaves the local value empty. It is unset only if it still holds something.
  if (G_IS_VALUE (&list))
    g_value_unset (&list);
}

void
krv_query_set_formatsv (KrvQuery *query, gint n_formats, const KrvFormat *formats)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_FORMATS);
  // The array may be NULL when no element of it will be read: 0 formats with NULL stores an empty
  // list, while 3 formats with NULL is refused.
  krv_return_if_fail (n_formats <= 0 || formats != NULL);

  GValue list = G_VALUE_INIT;
  g_value_init (&list, KRV_TYPE_LIST);
  for (gint i = 0; i < n_formats; i++) {
    GValue item = G_VALUE_INIT;
    g_value_init (&item, KRV_TYPE_FORMAT);
    g_value_set_enum (&item, formats[i]);
    krv_value_list_append_value (&list, &item);
    g_value_unset (&item);
  }
  krv_structure_id_take_value (query->structure, quarks[Q_FORMATS], &list);
  if (G_IS_VALUE (&list))
    g_value_unset (&list);
}

// A query without a list and one with an empty list both report 0.
void
krv_query_parse_formats_length (KrvQuery *query, guint *n_formats)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_FORMATS);
  if (n_formats == NULL)
    return;
  const GValue *list = field (query, Q_FORMATS);
  *n_formats = list != NULL ? krv_value_list_get_size (list) : 0;
}

void
krv_query_parse_formats_nth (KrvQuery *query, guint nth, KrvFormat *format)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_FORMATS);
  if (format == NULL)
    return;
  const GValue *list = field (query, Q_FORMATS);
  // With three formats stored, nth may be 0 to 2 and 3 already gives KRV_FORMAT_UNDEFINED. A
  // negative index from the caller turns into a huge unsigned number and is caught by the same
  // test.
  if (list == NULL || nth >= krv_value_list_get_size (list)) {
    *format = KRV_FORMAT_UNDEFINED;
    return;
  }
  *format = (KrvFormat) g_value_get_enum (krv_value_list_get_value (list, nth));
}

/* ---- buffering ---- */

KrvQuery *
krv_query_new_buffering (KrvFormat format)
{
  // The defaults describe a stream with nothing to wait for: not busy, 100 percent and 0 left.
  // Rates, total and limits of -1 mean unknown. The list of ranges is not created here, so its
  // readers must expect it to be absent.
  KrvStructure *s = krv_structure_id_new (quarks[Q_BUFFERING],
      quarks[Q_BUSY], G_TYPE_BOOLEAN, FALSE,
      quarks[Q_BUFFER_PERCENT], G_TYPE_INT, 100,
      quarks[Q_BUFFERING_MODE], KRV_TYPE_BUFFERING_MODE, KRV_BUFFERING_STREAM,
      quarks[Q_AVG_IN_RATE], G_TYPE_INT, -1,
      quarks[Q_AVG_OUT_RATE], G_TYPE_INT, -1,
      quarks[Q_BUFFERING_LEFT], G_TYPE_INT64, G_GINT64_CONSTANT (0),
      quarks[Q_ESTIMATED_TOTAL], G_TYPE_INT64, G_GINT64_CONSTANT (-1),
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_START_VALUE], G_TYPE_INT64, G_GINT64_CONSTANT (-1),
      quarks[Q_STOP_VALUE], G_TYPE_INT64, G_GINT64_CONSTANT (-1), (GQuark) 0);
  return krv_query_new (KRV_QUERY_BUFFERING, s);
}

// The range is checked before anything is written, so a percent of 101 leaves both the old percent
// and the old busy flag in place.
void
krv_query_set_buffering_percent (KrvQuery *query, gboolean busy, gint percent)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_BUFFERING);
  krv_return_if_fail (percent >= 0 && percent <= 100);
  krv_structure_id_set (query->structure,
      quarks[Q_BUSY], G_TYPE_BOOLEAN, busy,
      quarks[Q_BUFFER_PERCENT], G_TYPE_INT, percent, (GQuark) 0);
}

void
krv_query_parse_buffering_percent (KrvQuery *query, gboolean *busy, gint *percent)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_BUFFERING);
  if (busy)
    *busy = g_value_get_boolean (field (query, Q_BUSY));
  if (percent)
    *percent = g_value_get_int (field (query, Q_BUFFER_PERCENT));
}

// Writes other fields than the percent and range setters do, so the three can be called in any
// order without undoing each other.
void
krv_query_set_buffering_stats (KrvQuery *query, KrvBufferingMode mode, gint avg_in,
                               gint avg_out, gint64 buffering_left)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_BUFFERING);
  krv_structure_id_set (query->structure,
      quarks[Q_BUFFERING_MODE], KRV_TYPE_BUFFERING_MODE, mode,
      quarks[Q_AVG_IN_RATE], G_TYPE_INT, avg_in,
      quarks[Q_AVG_OUT_RATE], G_TYPE_INT, avg_out,
      quarks[Q_BUFFERING_LEFT], G_TYPE_INT64, buffering_left, (GQuark) 0);
}

void
krv_query_parse_buffering_stats (KrvQuery *query, KrvBufferingMode *mode, gint *avg_in,
                                 gint *avg_out, gint64 *buffering_left)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_BUFFERING);
  if (mode)
    *mode = (KrvBufferingMode) g_value_get_enum (field (query, Q_BUFFERING_MODE));
  if (avg_in)
    *avg_in = g_value_get_int (field (query, Q_AVG_IN_RATE));
  if (avg_out)
    *avg_out = g_value_get_int (field (query, Q_AVG_OUT_RATE));
  if (buffering_left)
    *buffering_left = g_value_get_int64 (field (query, Q_BUFFERING_LEFT));
}

// This single range and its total are separate from the list built by
// krv_query_add_buffering_range; setting one does not update the other.
void
krv_query_set_buffering_range (KrvQuery *query, KrvFormat format, gint64 start,
                               gint64 stop, gint64 estimated_total)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_BUFFERING);
  krv_structure_id_set (query->structure,
      quarks[Q_FORMAT], KRV_TYPE_FORMAT, format,
      quarks[Q_START_VALUE], G_TYPE_INT64, start,
      quarks[Q_STOP_VALUE], G_TYPE_INT64, stop,
      quarks[Q_ESTIMATED_TOTAL], G_TYPE_INT64, estimated_total, (GQuark) 0);
}

void
krv_query_parse_buffering_range (KrvQuery *query, KrvFormat *format, gint64 *start,
                                 gint64 *stop, gint64 *estimated_total)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_BUFFERING);
  if (format)
    *format = (KrvFormat) g_value_get_enum (field (query, Q_FORMAT));
  if (start)
    *start = g_value_get_int64 (field (query, Q_START_VALUE));
  if (stop)
    *stop = g_value_get_int64 (field (query, Q_STOP_VALUE));
  if (estimated_total)
    *estimated_total = g_value_get_int64 (field (query, Q_ESTIMATED_TOTAL));
}

// Ranges have to be added in rising order of their start. TRUE means that the range is now in the
// query; a FALSE leaves the stored list as it was.
gboolean
krv_query_add_buffering_range (KrvQuery *query, gint64 start, gint64 stop)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_BUFFERING, FALSE);

  // Empty and reversed ranges are turned away: start 100 with stop 100 gives FALSE.
  if (start >= stop)
    return FALSE;

  const GValue *ranges = field (query, Q_BUFFERING_RANGES);
  GValue updated = G_VALUE_INIT;
  if (ranges != NULL) {
    guint n = krv_value_array_get_size (ranges);
    // Only the start of the last stored range is compared. If that range is 0 to 100, a new start
    // of 0 is refused, while 50 is accepted even though the two overlap.
    if (n > 0 && start <= krv_value_get_int64_range_min (krv_value_array_get_value (ranges, n - 1)))
      return FALSE;
    g_value_init (&updated, KRV_TYPE_ARRAY);
    // The stored array is const and belongs to the structure, so the new range is appended to a
    // copy, which then replaces the original.
    g_value_copy (ranges, &updated);
  } else {
    g_value_init (&updated, KRV_TYPE_ARRAY);
  }

  GValue range = G_VALUE_INIT;
  g_value_init (&range, KRV_TYPE_INT64_RANGE);
  krv_value_set_int64_range (&range, start, stop);
  krv_value_array_append_value (&updated, &range);
  g_value_unset (&range);

  /* Through the structure, so a shared query is refused by its guard. */
  guint n_before = krv_value_array_get_size (&updated) - 1;
  krv_structure_id_take_value (query->structure, quarks[Q_BUFFERING_RANGES], &updated);
  /* a refused take empties the value too: whether the range is in tells */
  const GValue *now = field (query, Q_BUFFERING_RANGES);
  // With two ranges stored, the copy has three and n_before is 2. After a successful write the
  // field holds 3 and the result is TRUE; after a refused one it still holds 2 and the result is
  // FALSE.
  return now != NULL && krv_value_array_get_size (now) == n_before + 1;
}

// Gives 0 for a query of the wrong type as well as for one without ranges.
guint
krv_query_get_n_buffering_ranges (KrvQuery *query)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_BUFFERING, 0);
  const GValue *ranges = field (query, Q_BUFFERING_RANGES);
  return ranges != NULL ? krv_value_array_get_size (ranges) : 0;
}

// Index 0 is the range added first, so the starts rise with the index. An index past the end
// returns FALSE and does not touch the outputs.
gboolean
krv_query_parse_nth_buffering_range (KrvQuery *query, guint index, gint64 *start,
                                     gint64 *stop)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_BUFFERING, FALSE);
  const GValue *ranges = field (query, Q_BUFFERING_RANGES);
  if (ranges == NULL || index >= krv_value_array_get_size (ranges))
    return FALSE;
  const GValue *range = krv_value_array_get_value (ranges, index);
  if (start)
    *start = krv_value_get_int64_range_min (range);
  if (stop)
    *stop = krv_value_get_int64_range_max (range);
  return TRUE;
}

/* ---- URI ---- */

KrvQuery *
krv_query_new_uri (void)
{
  // The cast on NULL is needed in a variable argument list, where a bare NULL may be passed as an
  // int narrower than the pointer that is read.
  KrvStructure *s = krv_structure_id_new (quarks[Q_URI_S],
      quarks[Q_URI], G_TYPE_STRING, (const gchar *) NULL, (GQuark) 0);
  return krv_query_new (KRV_QUERY_URI, s);
}

void
krv_query_set_uri (KrvQuery *query, const gchar *uri)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_URI);
  // Checked before the write, so an invalid URI leaves the earlier one in place.
  krv_return_if_fail (krv_uri_is_valid (uri));
  krv_structure_id_set (query->structure, quarks[Q_URI], G_TYPE_STRING, uri, (GQuark) 0);
}

// The caller gets its own copy and frees it with g_free. It is NULL as long as no URI has been
// set.
void
krv_query_parse_uri (KrvQuery *query, gchar **uri)
{
  KRV_QUERY_CHECK_TYPE (query, KRV_QUERY_URI);
  if (uri)
    *uri = g_value_dup_string (field (query, Q_URI));
}

/* ---- conveniences for elements and pads ---- */

gboolean
_krv_query_run_position (KrvQueryRunFunc run, gpointer target, KrvFormat *format, gint64 *cur)
{
  // *format is both input and output: it says which format to ask for, and after a successful run
  // holds the format of the answer. The pointer must not be NULL.
  KrvQuery *query = krv_query_new_position (*format);
  gboolean ret = run (target, query);
  // Outputs are written only when the target answered; after a failure they keep the caller's
  // values.
  if (ret)
    krv_query_parse_position (query, format, cur);
  // The reference is dropped on both outcomes. The results have been copied out by then and do not
  // point into the query.
  krv_query_unref (query);
  return ret;
}

gboolean
_krv_query_run_duration (KrvQueryRunFunc run, gpointer target, KrvFormat *format,
                         gint64 *duration)
{
  // As with the position, *format goes in as the wanted format and comes back as the answered one.
  KrvQuery *query = krv_query_new_duration (*format);
  gboolean ret = run (target, query);
  if (ret)
    krv_query_parse_duration (query, format, duration);
  krv_query_unref (query);
  return ret;
}

/* Same format or no value: the answer needs no query. */
gboolean
_krv_query_run_convert (KrvQueryRunFunc run, gpointer target, KrvFormat src_format,
                        gint64 src_val, KrvFormat *dest_format, gint64 *dest_val)
{
  // 4096 bytes asked for in bytes gives 4096, and -1 in time asked for in bytes gives -1; run is
  // not called in either case. Without the second test, the marker for "no value" would be sent
  // out to be converted like a real amount.
  if (*dest_format == src_format || src_val == -1) {
    *dest_val = src_val;
    return TRUE;
  }
  KrvQuery *query = krv_query_new_convert (src_format, src_val, *dest_format);
  gboolean ret = run (target, query);
  // The source pair is passed as NULL because the caller already has it. Only the destination
  // format and value come from the answer.
  if (ret)
    krv_query_parse_convert (query, NULL, NULL, dest_format, dest_val);
  krv_query_unref (query);
  return ret;
}
