/* The index base class: writers and their ids, groups, certainty and the
 * notification of new entries. Storage and lookup belong to subclasses. */
#include "krv-private.h"

#include <korvid/krvenumtypes.h>
#include <korvid/krvindex.h>
#include <korvid/krvinfo.h>
#include <korvid/krvpad.h>

#include <string.h>

// Gives objects that write to an index an integer id, builds the entries they add and leaves
// storing and finding them to the class methods of a subclass. A resolver turns a writer into a
// string, the class or a counter turns that string into an id, and the writers table remembers the
// result for the next call. The add functions build an entry and hand it to one internal function
// that stores and announces it. Groups form a list, and curgroup points at the member that the
// certainty calls act on. An id of -1 stands for no id, so adds and association lookups given it
// return NULL.
KRV_DEBUG_CATEGORY_STATIC (index_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT index_debug

// ENTRY_ADDED is a position in krv_index_signals, and LAST_SIGNAL gives that array its size, so a
// new signal goes before it.
enum {
  ENTRY_ADDED,
  LAST_SIGNAL
};

// GObject reserves property id 0, so PROP_0 takes that value and real properties start at 1.
enum {
  PROP_0,
  PROP_RESOLVER
};

static guint krv_index_signals[LAST_SIGNAL] = { 0 };

static void krv_index_dispose (GObject *object);
static void krv_index_set_property (GObject *object, guint prop_id, const GValue *value,
                                    GParamSpec *pspec);
static void krv_index_get_property (GObject *object, guint prop_id, GValue *value,
                                    GParamSpec *pspec);
static gboolean krv_index_path_resolver (KrvIndex *index, KrvObject *writer,
                                         gchar **writer_string, gpointer data);
static gboolean krv_index_gtype_resolver (KrvIndex *index, KrvObject *writer,
                                          gchar **writer_string, gpointer data);
static void krv_index_add_entry (KrvIndex *index, KrvIndexEntry *entry);

struct ResolverEntry {
  KrvIndexResolverMethod method;
  KrvIndexResolver resolver;
};

// The resolver property uses the enum value as a position in this table, so the rows must stay in
// the order of the enum's values. The custom row has no function: one has to be supplied through
// krv_index_set_resolver or its full variant.
static constexpr ResolverEntry resolvers[] = {
  { KRV_INDEX_RESOLVER_CUSTOM, NULL },
  { KRV_INDEX_RESOLVER_GTYPE, krv_index_gtype_resolver },
  { KRV_INDEX_RESOLVER_PATH, krv_index_path_resolver },
};

/* The property's own enumeration, named as the resolver callback type. */
static GType
krv_index_resolver_get_type (void)
{
  static gsize type_id = 0;
  // The first caller registers the type while other threads wait here; later callers skip the
  // block because type_id is no longer zero.
  if (g_once_init_enter (&type_id)) {
    // GObject keeps a pointer to this array instead of copying it, so it must be static. The
    // zeroed row marks its end.
    static const GEnumValue values[] = {
      { KRV_INDEX_RESOLVER_CUSTOM, "KRV_INDEX_RESOLVER_CUSTOM", "custom" },
      { KRV_INDEX_RESOLVER_GTYPE, "KRV_INDEX_RESOLVER_GTYPE", "gtype" },
      { KRV_INDEX_RESOLVER_PATH, "KRV_INDEX_RESOLVER_PATH", "path" },
      { 0, NULL, NULL },
    };
    GType t = g_enum_register_static ("KrvIndexResolver", values);
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

/* ---- type registration ---- */

G_DEFINE_BOXED_TYPE (KrvIndexEntry, krv_index_entry, krv_index_entry_copy,
                     krv_index_entry_free)

G_DEFINE_TYPE (KrvIndex, krv_index, KRV_TYPE_OBJECT)

static void
krv_index_class_init (KrvIndexClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  // Class setup runs before the first instance is initialised, so the category is ready when
  // krv_index_init logs its message.
  KRV_DEBUG_CATEGORY_INIT (index_debug, "KRV_INDEX", 0, "Generic indexing support");

  // Handlers get one boxed entry and return nothing. With run-last, the class's entry_added slot
  // is called after handlers connected in the ordinary way.
  krv_index_signals[ENTRY_ADDED] =
      g_signal_new ("entry-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvIndexClass, entry_added), NULL, NULL,
                    g_cclosure_marshal_VOID__BOXED, G_TYPE_NONE, 1, KRV_TYPE_INDEX_ENTRY);

  gobject_class->set_property = krv_index_set_property;
  gobject_class->get_property = krv_index_get_property;
  gobject_class->dispose = krv_index_dispose;

  // This is not a construct property, so its default is not applied to new objects; krv_index_init
  // has to set the same path resolver itself.
  g_object_class_install_property (
      gobject_class, PROP_RESOLVER,
      g_param_spec_enum ("resolver", "Resolver", "Select a predefined object to string mapper",
                         krv_index_resolver_get_type (), KRV_INDEX_RESOLVER_PATH,
                         (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

// A new group starts with no entries and unknown certainty. The caller links it into the index's
// list, which then owns it.
static KrvIndexGroup *
krv_index_group_new (guint groupnum)
{
  KrvIndexGroup *group = g_slice_new (KrvIndexGroup);
  group->groupnum = (gint) groupnum;
  group->entries = NULL;
  group->certainty = KRV_INDEX_UNKNOWN;
  group->peergroup = -1;
  KRV_DEBUG ("created new index group %d", groupnum);
  return group;
}

// Frees the entries along with the group, so an entry in this list must not also be owned
// elsewhere.
static void
krv_index_group_free (KrvIndexGroup *group)
{
  g_list_free_full (group->entries, (GDestroyNotify) krv_index_entry_free);
  g_slice_free (KrvIndexGroup, group);
}

static void
krv_index_init (KrvIndex *index)
{
  // Group 0 exists from the start, so curgroup can be used before any call to krv_index_new_group.
  index->curgroup = krv_index_group_new (0);
  index->maxgroup = 0;
  index->groups = g_list_prepend (NULL, index->curgroup);
  // Without hash and equality functions the table compares writers by address. Values are entries
  // owned by the table and freed with it, which is why only copies or otherwise unowned entries
  // may go in.
  index->writers = g_hash_table_new_full (NULL, NULL, NULL,
                                          (GDestroyNotify) krv_index_entry_free);
  index->last_id = 0;
  // method is what the property reports and resolver is what gets called, so the two must change
  // together. The filter fields and the kept list are not set here because GObject zeroes instance
  // memory.
  index->method = KRV_INDEX_RESOLVER_PATH;
  index->resolver = krv_index_path_resolver;
  index->resolver_user_data = NULL;
  index->resolver_user_data_destroy = NULL;

  KRV_OBJECT_FLAG_SET (index, KRV_INDEX_WRITABLE);
  KRV_OBJECT_FLAG_SET (index, KRV_INDEX_READABLE);

  KRV_DEBUG ("created new index");
}

/* Drops what a filter or resolver was given (through its destroy function) and
 * stores the new pair. */
static void
replace_user_data (gpointer *user_data, GDestroyNotify *destroy, gpointer new_user_data,
                   GDestroyNotify new_destroy)
{
  // Data given without a destroy function stays the caller's and is merely forgotten. The old data
  // is released before the new pair is stored.
  if (*user_data && *destroy)
    (*destroy) (*user_data);
  *user_data = new_user_data;
  *destroy = new_destroy;
}

// GObject may run dispose more than once, so each step leaves its field NULL and a second pass
// finds nothing to free.
static void
krv_index_dispose (GObject *object)
{
  KrvIndex *index = KRV_INDEX (object);

  if (index->groups) {
    g_list_free_full (index->groups, (GDestroyNotify) krv_index_group_free);
    index->groups = NULL;
    // curgroup only borrows a member of the list just freed, so it is cleared with it.
    index->curgroup = NULL;
  }
  g_list_free_full (index->_krv_kept, (GDestroyNotify) krv_index_entry_free);
  index->_krv_kept = NULL;
  g_clear_pointer (&index->writers, g_hash_table_destroy);
  replace_user_data (&index->filter_user_data, &index->filter_user_data_destroy, NULL, NULL);
  replace_user_data (&index->resolver_user_data, &index->resolver_user_data_destroy, NULL, NULL);

  G_OBJECT_CLASS (krv_index_parent_class)->dispose (object);
}

static void
krv_index_set_property (GObject *object, guint prop_id, const GValue *value,
                        GParamSpec *pspec)
{
  KrvIndex *index = KRV_INDEX (object);
  switch (prop_id) {
    case PROP_RESOLVER: {
      gint method = g_value_get_enum (value);
      // The data belonged to the previous resolver and the predefined ones use none, so it is
      // released before the switch.
      replace_user_data (&index->resolver_user_data, &index->resolver_user_data_destroy, NULL,
                         NULL);
      index->method = (KrvIndexResolverMethod) method;
      // Choosing custom here stores a NULL resolver, and krv_index_get_writer_id then warns and
      // fails for writers it does not yet know until a function is set.
      index->resolver = resolvers[method].resolver;
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_index_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvIndex *index = KRV_INDEX (object);
  switch (prop_id) {
    case PROP_RESOLVER:
      g_value_set_enum (value, index->method);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

/* ---- public API ---- */

KrvIndex *
krv_index_new (void)
{
  return KRV_INDEX (g_object_new (KRV_TYPE_INDEX, NULL));
}

// Does nothing when the class has no commit method.
void
krv_index_commit (KrvIndex *index, gint id)
{
  krv_return_if_fail (KRV_IS_INDEX (index));
  KrvIndexClass *iclass = KRV_INDEX_GET_CLASS (index);
  if (iclass->commit)
    iclass->commit (index, id);
}

gint
krv_index_get_group (KrvIndex *index)
{
  krv_return_val_if_fail (KRV_IS_INDEX (index), 0);
  return index->curgroup->groupnum;
}

// Makes the new group current as well as adding it. The number is raised before use, so the first
// call on a fresh index returns 1, next to the initial group 0.
gint
krv_index_new_group (KrvIndex *index)
{
  krv_return_val_if_fail (KRV_IS_INDEX (index), -1);
  index->curgroup = krv_index_group_new (++index->maxgroup);
  index->groups = g_list_append (index->groups, index->curgroup);
  KRV_DEBUG ("created new group %d in index", index->maxgroup);
  return index->maxgroup;
}

// Selects an existing group and never creates one. For an unknown number it returns FALSE and the
// current group stays as it was.
gboolean
krv_index_set_group (KrvIndex *index, gint groupnum)
{
  krv_return_val_if_fail (KRV_IS_INDEX (index), FALSE);

  if (groupnum == index->curgroup->groupnum)
    return TRUE;
  for (GList *l = index->groups; l; l = l->next) {
    KrvIndexGroup *group = (KrvIndexGroup *) l->data;
    if (group->groupnum == groupnum) {
      index->curgroup = group;
      KRV_DEBUG ("switched to index group %d", groupnum);
      return TRUE;
    }
  }
  KRV_DEBUG ("couldn't find index group %d", groupnum);
  return FALSE;
}

// Applies to the current group only; other groups keep their own certainty.
void
krv_index_set_certainty (KrvIndex *index, KrvIndexCertainty certainty)
{
  krv_return_if_fail (KRV_IS_INDEX (index));
  index->curgroup->certainty = certainty;
}

KrvIndexCertainty
krv_index_get_certainty (KrvIndex *index)
{
  krv_return_val_if_fail (KRV_IS_INDEX (index), KRV_INDEX_UNKNOWN);
  return index->curgroup->certainty;
}

// The data is stored without a destroy function, so the caller stays responsible for freeing it.
void
krv_index_set_filter (KrvIndex *index, KrvIndexFilter filter, gpointer user_data)
{
  krv_return_if_fail (KRV_IS_INDEX (index));
  krv_index_set_filter_full (index, filter, user_data, NULL);
}

void
krv_index_set_filter_full (KrvIndex *index, KrvIndexFilter filter, gpointer user_data,
                           GDestroyNotify user_data_destroy)
{
  krv_return_if_fail (KRV_IS_INDEX (index));
  replace_user_data (&index->filter_user_data, &index->filter_user_data_destroy, user_data,
                     user_data_destroy);
  index->filter = filter;
}

void
krv_index_set_resolver (KrvIndex *index, KrvIndexResolver resolver, gpointer user_data)
{
  krv_return_if_fail (KRV_IS_INDEX (index));
  krv_index_set_resolver_full (index, resolver, user_data, NULL);
}

// Takes over user_data when a destroy function comes with it; that function runs when the resolver
// is replaced or the index is disposed. Writers already in the table keep their ids, because the
// new resolver is asked only about writers not found there.
void
krv_index_set_resolver_full (KrvIndex *index, KrvIndexResolver resolver, gpointer user_data,
                             GDestroyNotify user_data_destroy)
{
  krv_return_if_fail (KRV_IS_INDEX (index));
  replace_user_data (&index->resolver_user_data, &index->resolver_user_data_destroy, user_data,
                     user_data_destroy);
  index->resolver = resolver;
  // Makes the property read back as custom, whichever function was passed.
  index->method = KRV_INDEX_RESOLVER_CUSTOM;
}

// Makes a deep copy that the caller releases with krv_index_entry_free.
KrvIndexEntry *
krv_index_entry_copy (KrvIndexEntry *entry)
{
  krv_return_val_if_fail (entry != NULL, NULL);

  KrvIndexEntry *copy = g_slice_new (KrvIndexEntry);
  // This also copies the pointers, so memory that an entry owns has to be duplicated below;
  // otherwise freeing both entries would free it twice.
  memcpy (copy, entry, sizeof (KrvIndexEntry));
  switch (entry->type) {
    case KRV_INDEX_ENTRY_ID:
      copy->data.id.description = g_strdup (entry->data.id.description);
      break;
    case KRV_INDEX_ENTRY_ASSOCIATION:
      copy->data.assoc.assocs = (KrvIndexAssociation *) g_memdup2 (
          entry->data.assoc.assocs,
          sizeof (KrvIndexAssociation) * (gsize) entry->data.assoc.nassocs);
      break;
    // A format entry's key is borrowed from the format definition, so sharing the pointer is
    // enough.
    default:
      break;
  }
  return copy;
}

// Must free exactly what krv_index_entry_copy duplicates, so a new entry type with owned memory
// needs a case in both. The entry itself must come from the slice allocator. NULL is accepted.
void
krv_index_entry_free (KrvIndexEntry *entry)
{
  if (entry == NULL)
    return;
  switch (entry->type) {
    case KRV_INDEX_ENTRY_ID:
      g_free (entry->data.id.description);
      break;
    case KRV_INDEX_ENTRY_ASSOCIATION:
      g_free (entry->data.assoc.assocs);
      break;
    default:
      break;
  }
  g_slice_free (KrvIndexEntry, entry);
}

/* The class stores it (or, without storage, the base keeps it so that the returned
 * pointer stays valid for the index's life); then "entry-added" announces it. */
static void
krv_index_add_entry (KrvIndex *index, KrvIndexEntry *entry)
{
  KrvIndexClass *iclass = KRV_INDEX_GET_CLASS (index);
  if (iclass->add_entry)
    iclass->add_entry (index, entry);
  else
    index->_krv_kept = g_list_prepend (index->_krv_kept, entry);
  // Emitted after storing, so a handler that queries the index runs when the class has already
  // been given the entry.
  g_signal_emit (index, krv_index_signals[ENTRY_ADDED], 0, entry);
}

// Returns NULL when the index is not writable or the id is -1. The returned entry stays with the
// index, so the caller must not free it.
KrvIndexEntry *
krv_index_add_format (KrvIndex *index, gint id, KrvFormat format)
{
  krv_return_val_if_fail (KRV_IS_INDEX (index), NULL);
  krv_return_val_if_fail (format != 0, NULL);

  if (!KRV_INDEX_IS_WRITABLE (index) || id == -1)
    return NULL;

  KrvIndexEntry *entry = g_slice_new (KrvIndexEntry);
  entry->type = KRV_INDEX_ENTRY_FORMAT;
  entry->id = id;
  entry->data.format.format = format;
  const KrvFormatDefinition *def = krv_format_get_details (format);
  // The nick is borrowed, not copied, and the key is NULL for a format without details.
  entry->data.format.key = def ? def->nick : NULL;

  krv_index_add_entry (index, entry);
  return entry;
}

KrvIndexEntry *
krv_index_add_id (KrvIndex *index, gint id, gchar *description)
{
  /* the description is the entry's on every path */
  if (!KRV_IS_INDEX (index)) {
    // The usual guard macro would return without freeing the description, so the check is written
    // out and the same warning is issued by hand.
    g_free (description);
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "KRV_IS_INDEX (index)");
    return NULL;
  }
  krv_return_val_if_fail (description != NULL, NULL);

  if (!KRV_INDEX_IS_WRITABLE (index) || id == -1) {
    g_free (description);
    return NULL;
  }

  KrvIndexEntry *entry = g_slice_new (KrvIndexEntry);
  entry->type = KRV_INDEX_ENTRY_ID;
  entry->id = id;
  entry->data.id.description = description;

  krv_index_add_entry (index, entry);
  return entry;
}

// The new string passes to the caller, which places it in an entry that later frees it.
static gboolean
krv_index_path_resolver (KrvIndex *, KrvObject *writer, gchar **writer_string, gpointer)
{
  *writer_string = krv_object_get_path_string (writer);
  return TRUE;
}

// Names a pad by its parent's type and its own name, and other objects by type alone: a pad "sink"
// in an element of type Foo gives "Foo.sink". Two elements of the same type therefore give equal
// strings.
static gboolean
krv_index_gtype_resolver (KrvIndex *, KrvObject *writer, gchar **writer_string, gpointer)
{
  krv_return_val_if_fail (writer != NULL, FALSE);

  if (KRV_IS_PAD (writer)) {
    KrvObject *element = krv_object_get_parent (writer);
    gchar *name = krv_object_get_name (writer);
    // A pad without a parent uses its bare name, and that string is handed over instead of being
    // freed. With a parent, both the reference and the name are released after formatting.
    if (element) {
      *writer_string = g_strdup_printf ("%s.%s", G_OBJECT_TYPE_NAME (element), name);
      krv_object_unref (element);
      g_free (name);
    } else {
      *writer_string = name;
    }
  } else {
    *writer_string = g_strdup (G_OBJECT_TYPE_NAME (writer));
  }
  return TRUE;
}

// Looks in the writers table first, then asks the resolver for a string and the class for an id.
// Once the argument checks have passed, the id is preset to -1, so a missing or failing resolver
// leaves -1 behind along with FALSE.
gboolean
krv_index_get_writer_id (KrvIndex *index, KrvObject *writer, gint *id)
{
  krv_return_val_if_fail (KRV_IS_INDEX (index), FALSE);
  krv_return_val_if_fail (KRV_IS_OBJECT (writer), FALSE);
  krv_return_val_if_fail (id, FALSE);

  *id = -1;

  KrvIndexEntry *entry = (KrvIndexEntry *) g_hash_table_lookup (index->writers, writer);
  if (entry) {
    *id = entry->id;
    return TRUE;
  }

  if (!index->resolver) {
    g_warning ("no resolver found");
    return FALSE;
  }

  gchar *writer_string = NULL;
  if (!index->resolver (index, writer, &writer_string, index->resolver_user_data))
    return FALSE;

  KrvIndexClass *iclass = KRV_INDEX_GET_CLASS (index);
  // The counter is used when the class has no such method or does not know the string. It starts
  // at 0 and is raised first, so the first id handed out this way is 1.
  if (!(iclass->get_writer_id && iclass->get_writer_id (index, id, writer_string)))
    *id = ++index->last_id;

  // On a writable index the new writer is also stored and announced as an id entry. Either way
  // writer_string now belongs to the entry or has been freed, so it must not be used after this.
  if (KRV_INDEX_IS_WRITABLE (index)) {
    entry = krv_index_add_id (index, *id, writer_string);
  } else {
    /* kept for the writer table only */
    entry = g_slice_new (KrvIndexEntry);
    entry->type = KRV_INDEX_ENTRY_ID;
    entry->id = *id;
    entry->data.id.description = writer_string;
  }
  if (entry == NULL) {
    /* an id of -1 from the class adds nothing and has no entry to remember */
    return TRUE;
  }
  /* the table owns a copy: the added entry is the index's (and its subclass's) */
  g_hash_table_insert (index->writers, writer,
                       KRV_INDEX_IS_WRITABLE (index) ? krv_index_entry_copy (entry) : entry);
  return TRUE;
}

// Copies the n associations, so the caller keeps its list and may free it at once. An empty list
// is refused.
KrvIndexEntry *
krv_index_add_associationv (KrvIndex *index, gint id, KrvAssocFlags flags, gint n,
                            const KrvIndexAssociation *list)
{
  krv_return_val_if_fail (KRV_IS_INDEX (index), NULL);
  krv_return_val_if_fail (n > 0, NULL);
  krv_return_val_if_fail (list != NULL, NULL);

  if (!KRV_INDEX_IS_WRITABLE (index) || id == -1)
    return NULL;

  KrvIndexEntry *entry = g_slice_new (KrvIndexEntry);
  entry->type = KRV_INDEX_ENTRY_ASSOCIATION;
  entry->id = id;
  entry->data.assoc.flags = flags;
  entry->data.assoc.assocs =
      (KrvIndexAssociation *) g_memdup2 (list, sizeof (KrvIndexAssociation) * (gsize) n);
  entry->data.assoc.nassocs = n;

  krv_index_add_entry (index, entry);
  return entry;
}

// Takes further format and value pairs after the first and stops at a format of 0. Passing A, 10,
// B, (gint64) 20, 0 gives an entry with two associations. The closing 0 is required even when
// there is only one pair.
KrvIndexEntry *
krv_index_add_association (KrvIndex *index, gint id, KrvAssocFlags flags, KrvFormat format,
                           gint64 value, ...)
{
  krv_return_val_if_fail (KRV_IS_INDEX (index), NULL);
  krv_return_val_if_fail (format != 0, NULL);

  if (!KRV_INDEX_IS_WRITABLE (index) || id == -1)
    return NULL;

  GArray *array = g_array_new (FALSE, FALSE, sizeof (KrvIndexAssociation));
  // The named arguments form the first pair, so the array has at least one element, as
  // krv_index_add_associationv demands.
  KrvIndexAssociation a = { format, value };
  g_array_append_val (array, a);

  va_list args;
  va_start (args, value);
  for (;;) {
    /* an enum passes through the argument list as an int */
    KrvFormat f = (KrvFormat) va_arg (args, int);
    if (f == 0)
      break;
    a.format = f;
    // Read as 64 bits, so callers must pass a gint64; a plain int constant needs a cast.
    a.value = va_arg (args, gint64);
    g_array_append_val (array, a);
  }
  va_end (args);

  KrvIndexEntry *entry = krv_index_add_associationv (
      index, id, flags, (gint) array->len, (const KrvIndexAssociation *) array->data);
  // The entry holds its own copy of the pairs, so the array and its data can go.
  g_array_free (array, TRUE);
  return entry;
}

KrvIndexEntry *
krv_index_add_object (KrvIndex *index, gint id, gchar *key, GType type, gpointer object)
{
  (void) id;
  (void) key;
  (void) type;
  (void) object;
  krv_return_val_if_fail (KRV_IS_INDEX (index), NULL);
  return NULL;
}

// Orders by address, with 0x10 before 0x20. It compares instead of subtracting because a pointer
// difference may not fit in a gint.
static gint
krv_index_compare (gconstpointer a, gconstpointer b, gpointer)
{
  guintptr x = (guintptr) a, y = (guintptr) b;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Runs the full lookup with address order as the comparison and no user data.
KrvIndexEntry *
krv_index_get_assoc_entry (KrvIndex *index, gint id, KrvIndexLookupMethod method,
                           KrvAssocFlags flags, KrvFormat format, gint64 value)
{
  krv_return_val_if_fail (KRV_IS_INDEX (index), NULL);
  if (id == -1)
    return NULL;
  return krv_index_get_assoc_entry_full (index, id, method, flags, format, value,
                                         krv_index_compare, NULL);
}

// The class does the search and decides how func is applied. A class without a lookup method gives
// NULL, the same answer as for an id of -1.
KrvIndexEntry *
krv_index_get_assoc_entry_full (KrvIndex *index, gint id, KrvIndexLookupMethod method,
                                KrvAssocFlags flags, KrvFormat format, gint64 value,
                                GCompareDataFunc func, gpointer user_data)
{
  krv_return_val_if_fail (KRV_IS_INDEX (index), NULL);
  if (id == -1)
    return NULL;
  KrvIndexClass *iclass = KRV_INDEX_GET_CLASS (index);
  if (iclass->get_assoc_entry)
    return iclass->get_assoc_entry (index, id, method, flags, format, value, func, user_data);
  return NULL;
}

// Returns the value of the first association in the given format, so a later duplicate is ignored:
// with A=10, B=20, A=30, asking for A gives 10. When it returns FALSE, the value is left
// untouched.
gboolean
krv_index_entry_assoc_map (KrvIndexEntry *entry, KrvFormat format, gint64 *value)
{
  krv_return_val_if_fail (entry != NULL, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);

  if (entry->type != KRV_INDEX_ENTRY_ASSOCIATION)
    return FALSE;
  for (gint i = 0; i < KRV_INDEX_NASSOCS (entry); i++) {
    if (KRV_INDEX_ASSOC_FORMAT (entry, i) == format) {
      *value = KRV_INDEX_ASSOC_VALUE (entry, i);
      return TRUE;
    }
  }
  return FALSE;
}
