/* Korvid: the base class of indexes, in which elements record associations between
 * positions in several formats, per writer, so that seeks can be resolved later. */
#ifndef __KRV_INDEX_H__
#define __KRV_INDEX_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>
#include <korvid/krvformat.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_INDEX (krv_index_get_type ())
#define KRV_INDEX(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_INDEX, KrvIndex))
#define KRV_IS_INDEX(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_INDEX))
#define KRV_INDEX_CLASS(klass)                                                   \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_INDEX, KrvIndexClass))
#define KRV_IS_INDEX_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_INDEX))
#define KRV_INDEX_GET_CLASS(obj)                                                 \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_INDEX, KrvIndexClass))

/**
 * KRV_TYPE_INDEX_ENTRY:
 *
 * The boxed type of #KrvIndexEntry.
 */
#define KRV_TYPE_INDEX_ENTRY (krv_index_entry_get_type ())

typedef struct _KrvIndexEntry KrvIndexEntry;
typedef struct _KrvIndexGroup KrvIndexGroup;
typedef struct _KrvIndex KrvIndex;
typedef struct _KrvIndexClass KrvIndexClass;

/**
 * KrvIndexCertainty:
 * @KRV_INDEX_UNKNOWN: how exact the entries are is not known
 * @KRV_INDEX_CERTAIN: the entries are exact
 * @KRV_INDEX_FUZZY: the entries are estimates
 *
 * How exact the entries of a group are.
 */
typedef enum {
  KRV_INDEX_UNKNOWN,
  KRV_INDEX_CERTAIN,
  KRV_INDEX_FUZZY
} KrvIndexCertainty;

/**
 * KrvIndexEntryType:
 * @KRV_INDEX_ENTRY_ID: the description of a writer
 * @KRV_INDEX_ENTRY_ASSOCIATION: positions in several formats that belong
 *   together
 * @KRV_INDEX_ENTRY_OBJECT: an object (not implemented)
 * @KRV_INDEX_ENTRY_FORMAT: a format a writer uses
 *
 * The kinds of #KrvIndexEntry.
 */
typedef enum {
  KRV_INDEX_ENTRY_ID,
  KRV_INDEX_ENTRY_ASSOCIATION,
  KRV_INDEX_ENTRY_OBJECT,
  KRV_INDEX_ENTRY_FORMAT
} KrvIndexEntryType;

/**
 * KrvIndexLookupMethod:
 * @KRV_INDEX_LOOKUP_EXACT: only an entry with the value itself
 * @KRV_INDEX_LOOKUP_BEFORE: the entry with the value, or the closest one
 *   before it
 * @KRV_INDEX_LOOKUP_AFTER: the entry with the value, or the closest one after
 *   it
 *
 * Which entry krv_index_get_assoc_entry() looks for.
 */
typedef enum {
  KRV_INDEX_LOOKUP_EXACT,
  KRV_INDEX_LOOKUP_BEFORE,
  KRV_INDEX_LOOKUP_AFTER
} KrvIndexLookupMethod;

typedef struct _KrvIndexAssociation KrvIndexAssociation;
/**
 * KrvIndexAssociation:
 * @format: the format of @value
 * @value: a position in @format
 *
 * One position of an association entry.
 */
struct _KrvIndexAssociation {
  KrvFormat format;
  gint64 value;
};

/**
 * KrvAssocFlags:
 * @KRV_ASSOCIATION_FLAG_NONE: no special meaning
 * @KRV_ASSOCIATION_FLAG_KEY_UNIT: the position is a key unit (a point decoding
 *   can start from)
 * @KRV_ASSOCIATION_FLAG_DELTA_UNIT: the position is a delta unit
 * @KRV_ASSOCIATION_FLAG_LAST: the first flag free for subclasses
 *
 * Flags of association entries.
 */
typedef enum {
  KRV_ASSOCIATION_FLAG_NONE = 0,
  KRV_ASSOCIATION_FLAG_KEY_UNIT = (1 << 0),
  KRV_ASSOCIATION_FLAG_DELTA_UNIT = (1 << 1),
  /* the first flag free for subclasses */
  KRV_ASSOCIATION_FLAG_LAST = (1 << 8)
} KrvAssocFlags;

/**
 * KRV_INDEX_NASSOCS:
 * @entry: an association entry
 *
 * The number of positions in @entry.
 */
#define KRV_INDEX_NASSOCS(entry) ((entry)->data.assoc.nassocs)
/**
 * KRV_INDEX_ASSOC_FLAGS:
 * @entry: an association entry
 *
 * The #KrvAssocFlags of @entry.
 */
#define KRV_INDEX_ASSOC_FLAGS(entry) ((entry)->data.assoc.flags)
/**
 * KRV_INDEX_ASSOC_FORMAT:
 * @entry: an association entry
 * @i: the index of a position
 *
 * The format of the @i-th position of @entry.
 */
#define KRV_INDEX_ASSOC_FORMAT(entry, i) ((entry)->data.assoc.assocs[(i)].format)
/**
 * KRV_INDEX_ASSOC_VALUE:
 * @entry: an association entry
 * @i: the index of a position
 *
 * The value of the @i-th position of @entry.
 */
#define KRV_INDEX_ASSOC_VALUE(entry, i) ((entry)->data.assoc.assocs[(i)].value)
/**
 * KRV_INDEX_ID_INVALID:
 *
 * The writer id that adds nothing: entries for it are refused.
 */
#define KRV_INDEX_ID_INVALID (-1)
/**
 * KRV_INDEX_ID_DESCRIPTION:
 * @entry: an id entry
 *
 * The writer description of @entry.
 */
#define KRV_INDEX_ID_DESCRIPTION(entry) ((entry)->data.id.description)
/**
 * KRV_INDEX_FORMAT_FORMAT:
 * @entry: a format entry
 *
 * The format of @entry.
 */
#define KRV_INDEX_FORMAT_FORMAT(entry) ((entry)->data.format.format)
/**
 * KRV_INDEX_FORMAT_KEY:
 * @entry: a format entry
 *
 * The nick of the format of @entry.
 */
#define KRV_INDEX_FORMAT_KEY(entry) ((entry)->data.format.key)

/**
 * KrvIndexEntry:
 *
 * One entry of an index: a writer's description, a format, or an association
 * of positions. Read it with the KRV_INDEX_* macros or
 * krv_index_entry_assoc_map(). Entries returned by an index belong to it;
 * krv_index_entry_copy() makes one of the caller's own.
 */
struct _KrvIndexEntry {
  /*< private >*/
  KrvIndexEntryType type;
  gint id;

  union {
    struct {
      gchar *description;
    } id;
    struct {
      gint nassocs;
      KrvIndexAssociation *assocs;
      KrvAssocFlags flags;
    } assoc;
    struct {
      gchar *key;
      GType type;
      gpointer object;
    } object;
    struct {
      KrvFormat format;
      const gchar *key;
    } format;
  } data;
};

/**
 * KrvIndexGroup:
 *
 * A group of entries in an index, with its own certainty; for subclasses.
 */
struct _KrvIndexGroup {
  /*< private >*/
  gint groupnum;
  /* entries, for subclasses */
  GList *entries;
  KrvIndexCertainty certainty;
  gint peergroup;
};

/**
 * KrvIndexFilter:
 * @index: the index
 * @entry: an entry about to be added
 * @user_data: (closure): the data given to krv_index_set_filter()
 *
 * A test deciding which entries an index keeps.
 *
 * Returns: %TRUE to keep the entry
 */
typedef gboolean (*KrvIndexFilter) (KrvIndex *index, KrvIndexEntry *entry,
                                    gpointer user_data);

/**
 * KrvIndexResolverMethod:
 * @KRV_INDEX_RESOLVER_CUSTOM: a function set with krv_index_set_resolver()
 * @KRV_INDEX_RESOLVER_GTYPE: the writer's type name (for a pad, its element's
 *   type name, ".", and the pad's name)
 * @KRV_INDEX_RESOLVER_PATH: the writer's path in its hierarchy
 *
 * How an index describes its writers; the values of #KrvIndex:resolver.
 */
typedef enum {
  KRV_INDEX_RESOLVER_CUSTOM,
  KRV_INDEX_RESOLVER_GTYPE,
  KRV_INDEX_RESOLVER_PATH
} KrvIndexResolverMethod;

/**
 * KrvIndexResolver:
 * @index: the index
 * @writer: the object that writes to the index
 * @writer_string: (out) (transfer full): receives a new string describing
 *   @writer
 * @user_data: (closure): the data given to krv_index_set_resolver()
 *
 * Describes a writer, for krv_index_get_writer_id().
 *
 * Returns: %TRUE when @writer_string was set, %FALSE to refuse the writer
 */
typedef gboolean (*KrvIndexResolver) (KrvIndex *index, KrvObject *writer,
                                      gchar **writer_string, gpointer user_data);

/**
 * KrvIndexFlags:
 * @KRV_INDEX_WRITABLE: entries can be added
 * @KRV_INDEX_READABLE: entries can be looked up
 * @KRV_INDEX_FLAG_LAST: the first flag free for subclasses
 *
 * The object flags of a #KrvIndex.
 */
typedef enum {
  KRV_INDEX_WRITABLE = (KRV_OBJECT_FLAG_LAST << 0),
  KRV_INDEX_READABLE = (KRV_OBJECT_FLAG_LAST << 1),
  KRV_INDEX_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 8)
} KrvIndexFlags;

/**
 * KRV_INDEX_IS_READABLE:
 * @obj: a #KrvIndex
 *
 * Whether entries can be looked up in the index.
 */
#define KRV_INDEX_IS_READABLE(obj) (KRV_OBJECT_FLAG_IS_SET (obj, KRV_INDEX_READABLE))
/**
 * KRV_INDEX_IS_WRITABLE:
 * @obj: a #KrvIndex
 *
 * Whether entries can be added to the index: the add functions of an index
 * without #KRV_INDEX_WRITABLE return %NULL.
 */
#define KRV_INDEX_IS_WRITABLE(obj) (KRV_OBJECT_FLAG_IS_SET (obj, KRV_INDEX_WRITABLE))

/**
 * KrvIndex:
 *
 * The base class of indexes, in which elements record associations between
 * positions in several formats, per writer, so that seeks can be resolved
 * later. Storing and looking up entries is the subclasses' work; the base
 * class keeps the entries added while its class stores none, for the index's
 * life. Its fields are private. An index is not locked: its writers
 * serialise their calls.
 */
/**
 * KrvIndex:resolver:
 *
 * How the index describes its writers (#KrvIndexResolverMethod); setting it
 * replaces a resolver set with krv_index_set_resolver(). Default:
 * #KRV_INDEX_RESOLVER_PATH.
 */
/**
 * KrvIndex::entry-added:
 * @index: the index
 * @entry: the entry added, owned by the index
 *
 * Emitted after an entry was added, in the thread that added it.
 */
struct _KrvIndex {
  KrvObject object;

  /*< private >*/
  GList *groups;
  KrvIndexGroup *curgroup;
  gint maxgroup;

  KrvIndexResolverMethod method;
  KrvIndexResolver resolver;
  gpointer resolver_user_data;
  GDestroyNotify resolver_user_data_destroy;

  KrvIndexFilter filter;
  gpointer filter_user_data;
  GDestroyNotify filter_user_data_destroy;

  /* writer object -> its ID entry */
  GHashTable *writers;
  gint last_id;

  /* entries added while the class stores none, freed with the index */
  GList *_krv_kept;
  gpointer _krv_reserved[KRV_PADDING - 1];
};

/**
 * KrvIndexClass::get_writer_id:
 * @index: the index
 * @id: (out): receives the id of the subclass's choice
 * @writer: the writer's description (a string)
 *
 * Lets a subclass choose the id of a new writer.
 *
 * Returns: %TRUE when @id was set, %FALSE to let the index number the
 *   writer
 */
/**
 * KrvIndexClass:
 * @parent_class: the parent class
 * @get_writer_id: gives a new writer an id of the subclass's choice
 * @commit: makes the entries of a writer id permanent
 * @add_entry: stores an entry, which then belongs to the index
 * @get_assoc_entry: looks an association entry up
 * @entry_added: class handler of #KrvIndex::entry-added
 *
 * The class of #KrvIndex.
 */
struct _KrvIndexClass {
  KrvObjectClass parent_class;

  gboolean (*get_writer_id) (KrvIndex *index, gint *id, gchar *writer);
  void (*commit) (KrvIndex *index, gint id);
  /* the entry belongs to the index */
  void (*add_entry) (KrvIndex *index, KrvIndexEntry *entry);
  KrvIndexEntry *(*get_assoc_entry) (KrvIndex *index, gint id, KrvIndexLookupMethod method,
                                     KrvAssocFlags flags, KrvFormat format, gint64 value,
                                     GCompareDataFunc func, gpointer user_data);

  /* class handler of "entry-added" */
  void (*entry_added) (KrvIndex *index, KrvIndexEntry *entry);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_index_get_type (void);
/**
 * krv_index_new:
 *
 * Makes an index of the base class, which stores nothing a lookup can find;
 * use krv_index_factory_make() for a real one.
 *
 * Returns: (transfer floating): a new index
 */
KrvIndex *krv_index_new (void);
/**
 * krv_index_commit:
 * @index: an index
 * @id: a writer id
 *
 * Tells the index that the entries of @id are complete.
 */
void krv_index_commit (KrvIndex *index, gint id);

/**
 * krv_index_get_group:
 * @index: an index
 *
 * Gets the group new entries go to.
 *
 * Returns: the number of the current group
 */
gint krv_index_get_group (KrvIndex *index);
/**
 * krv_index_new_group:
 * @index: an index
 *
 * Creates a group and makes it the current one.
 *
 * Returns: the new group's number
 */
gint krv_index_new_group (KrvIndex *index);
/**
 * krv_index_set_group:
 * @index: an index
 * @groupnum: the number of a group
 *
 * Makes another group the current one.
 *
 * Returns: %TRUE when the group exists and is now the current one
 */
gboolean krv_index_set_group (KrvIndex *index, gint groupnum);

/**
 * krv_index_set_certainty:
 * @index: an index
 * @certainty: how exact the entries are
 *
 * Sets the certainty of the current group.
 */
void krv_index_set_certainty (KrvIndex *index, KrvIndexCertainty certainty);
/**
 * krv_index_get_certainty:
 * @index: an index
 *
 * Gets how exact the entries of the current group are.
 *
 * Returns: the certainty of the current group
 */
KrvIndexCertainty krv_index_get_certainty (KrvIndex *index);

/**
 * krv_index_set_filter:
 * @index: an index
 * @filter: (scope forever) (closure user_data) (nullable): the test
 * @user_data: data for @filter
 *
 * As krv_index_set_filter_full() without a destroy function: @filter and
 * @user_data must stay valid while the index uses them.
 */
void krv_index_set_filter (KrvIndex *index, KrvIndexFilter filter, gpointer user_data);
/**
 * krv_index_set_filter_full:
 * @index: an index
 * @filter: (scope notified) (closure user_data) (destroy user_data_destroy)
 *   (nullable): the test
 * @user_data: data for @filter
 * @user_data_destroy: (nullable): frees @user_data when the filter is replaced
 *   or the index goes
 *
 * Sets the test deciding which entries the index keeps, replacing (and
 * freeing the data of) the previous one. The base class keeps it for its
 * subclasses; it does not consult it itself when entries are added.
 */
void krv_index_set_filter_full (KrvIndex *index, KrvIndexFilter filter, gpointer user_data,
                                GDestroyNotify user_data_destroy);
/**
 * krv_index_set_resolver:
 * @index: an index
 * @resolver: (scope forever) (closure user_data) (nullable): describes
 *   writers
 * @user_data: data for @resolver
 *
 * As krv_index_set_resolver_full() without a destroy function: @resolver and
 * @user_data must stay valid while the index uses them.
 */
void krv_index_set_resolver (KrvIndex *index, KrvIndexResolver resolver, gpointer user_data);
/**
 * krv_index_set_resolver_full:
 * @index: an index
 * @resolver: (scope notified) (closure user_data) (destroy user_data_destroy)
 *   (nullable): describes writers
 * @user_data: data for @resolver
 * @user_data_destroy: (nullable): frees @user_data when the resolver is
 *   replaced or the index goes
 *
 * Sets the function that describes writers, replacing (and freeing the data
 * of) the previous one; #KrvIndex:resolver becomes
 * #KRV_INDEX_RESOLVER_CUSTOM.
 */
void krv_index_set_resolver_full (KrvIndex *index, KrvIndexResolver resolver,
                                  gpointer user_data, GDestroyNotify user_data_destroy);

/**
 * krv_index_get_writer_id:
 * @index: an index
 * @writer: the object that writes to the index (an element or a pad)
 * @id: (out): receives the writer's id, #KRV_INDEX_ID_INVALID on failure
 *
 * Gives @writer its id, the same on every call: the first call describes it
 * with the resolver and, in a writable index, adds an id entry.
 *
 * Returns: %TRUE when @id was set; %FALSE when there is no resolver or it
 *   refused the writer
 */
gboolean krv_index_get_writer_id (KrvIndex *index, KrvObject *writer, gint *id);

/**
 * krv_index_add_format:
 * @index: a writable index
 * @id: a writer id
 * @format: a format the writer uses
 *
 * Records a format a writer uses.
 *
 * Returns: (transfer none) (nullable): the entry added, owned by the index, or
 *   %NULL when the index is not writable or @id is #KRV_INDEX_ID_INVALID
 */
KrvIndexEntry *krv_index_add_format (KrvIndex *index, gint id, KrvFormat format);
/**
 * krv_index_add_associationv:
 * @index: a writable index
 * @id: a writer id
 * @flags: the association's flags
 * @n: the number of positions in @list, at least 1
 * @list: (array length=n): the positions; copied
 *
 * Records positions in several formats that belong together.
 *
 * Returns: (transfer none) (nullable): the entry added, owned by the index, or
 *   %NULL when the index is not writable or @id is #KRV_INDEX_ID_INVALID
 */
KrvIndexEntry *krv_index_add_associationv (KrvIndex *index, gint id, KrvAssocFlags flags,
                                           gint n, const KrvIndexAssociation *list);
/**
 * krv_index_add_association: (skip)
 * @index: a writable index
 * @id: a writer id
 * @flags: the association's flags
 * @format: the format of the first position
 * @value: the first position
 * @...: further (#KrvFormat, #gint64) pairs, ended by a format 0
 *
 * As krv_index_add_associationv(), with the positions as arguments.
 *
 * Returns: (transfer none) (nullable): the entry added, owned by the index, or
 *   %NULL
 */
KrvIndexEntry *krv_index_add_association (KrvIndex *index, gint id, KrvAssocFlags flags,
                                          KrvFormat format, gint64 value, ...);
/**
 * krv_index_add_object:
 * @index: an index
 * @id: a writer id
 * @key: a key for the object; not used
 * @type: the object's type
 * @object: (nullable): the object
 *
 * Object entries are not implemented.
 *
 * Returns: (transfer none) (nullable): always %NULL
 */
KrvIndexEntry *krv_index_add_object (KrvIndex *index, gint id, gchar *key, GType type,
                                     gpointer object);
/**
 * krv_index_add_id:
 * @index: a writable index
 * @id: a writer id
 * @description: (transfer full): the writer's description
 *
 * Records a writer's description; takes @description on every path.
 *
 * Returns: (transfer none) (nullable): the entry added, owned by the index, or
 *   %NULL when the index is not writable or @id is #KRV_INDEX_ID_INVALID
 */
KrvIndexEntry *krv_index_add_id (KrvIndex *index, gint id, gchar *description);

/**
 * krv_index_get_assoc_entry:
 * @index: an index
 * @id: a writer id
 * @method: which entry to look for around @value
 * @flags: flags the entry must have
 * @format: the format of @value
 * @value: the position to look for
 *
 * Looks an association entry of the writer up, comparing positions as
 * numbers.
 *
 * Returns: (transfer none) (nullable): the entry found, owned by the index, or
 *   %NULL
 */
KrvIndexEntry *krv_index_get_assoc_entry (KrvIndex *index, gint id,
                                          KrvIndexLookupMethod method, KrvAssocFlags flags,
                                          KrvFormat format, gint64 value);
/**
 * krv_index_get_assoc_entry_full:
 * @index: an index
 * @id: a writer id
 * @method: which entry to look for around @value
 * @flags: flags the entry must have
 * @format: the format of @value
 * @value: the position to look for
 * @func: (scope call) (closure user_data): compares two positions
 * @user_data: data for @func
 *
 * As krv_index_get_assoc_entry(), with a comparison function. The base class
 * finds nothing: lookups are the subclasses' work.
 *
 * Returns: (transfer none) (nullable): the entry found, owned by the index, or
 *   %NULL
 */
KrvIndexEntry *krv_index_get_assoc_entry_full (KrvIndex *index, gint id,
                                               KrvIndexLookupMethod method,
                                               KrvAssocFlags flags, KrvFormat format,
                                               gint64 value, GCompareDataFunc func,
                                               gpointer user_data);

/**
 * krv_index_entry_get_type:
 *
 * Gets the type that lets index entries travel in a #GValue.
 *
 * Returns: the boxed type of #KrvIndexEntry
 */
GType krv_index_entry_get_type (void);
/**
 * krv_index_entry_copy:
 * @entry: an entry
 *
 * Copies an entry, with what it holds.
 *
 * Returns: (transfer full): a deep copy of @entry; free with
 *   krv_index_entry_free()
 */
KrvIndexEntry *krv_index_entry_copy (KrvIndexEntry *entry);
/**
 * krv_index_entry_free:
 * @entry: (transfer full): an entry of the caller's own (a copy)
 *
 * Frees @entry and what it holds. Entries an index returned are not freed
 * this way.
 */
void krv_index_entry_free (KrvIndexEntry *entry);
/**
 * krv_index_entry_assoc_map:
 * @entry: an association entry
 * @format: a format
 * @value: (out): receives the entry's position in @format
 *
 * Reads the position of an association entry in one format.
 *
 * Returns: %TRUE when @entry is an association with a position in @format
 */
gboolean krv_index_entry_assoc_map (KrvIndexEntry *entry, KrvFormat format, gint64 *value);

KRV_END_DECLS

#endif /* __KRV_INDEX_H__ */
