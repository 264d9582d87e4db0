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

#define KRV_TYPE_INDEX_ENTRY (krv_index_entry_get_type ())

typedef struct _KrvIndexEntry KrvIndexEntry;
typedef struct _KrvIndexGroup KrvIndexGroup;
typedef struct _KrvIndex KrvIndex;
typedef struct _KrvIndexClass KrvIndexClass;

typedef enum {
  KRV_INDEX_UNKNOWN,
  KRV_INDEX_CERTAIN,
  KRV_INDEX_FUZZY
} KrvIndexCertainty;

typedef enum {
  KRV_INDEX_ENTRY_ID,
  KRV_INDEX_ENTRY_ASSOCIATION,
  KRV_INDEX_ENTRY_OBJECT,
  KRV_INDEX_ENTRY_FORMAT
} KrvIndexEntryType;

typedef enum {
  KRV_INDEX_LOOKUP_EXACT,
  KRV_INDEX_LOOKUP_BEFORE,
  KRV_INDEX_LOOKUP_AFTER
} KrvIndexLookupMethod;

typedef struct _KrvIndexAssociation KrvIndexAssociation;
struct _KrvIndexAssociation {
  KrvFormat format;
  gint64 value;
};

typedef enum {
  KRV_ASSOCIATION_FLAG_NONE = 0,
  KRV_ASSOCIATION_FLAG_KEY_UNIT = (1 << 0),
  KRV_ASSOCIATION_FLAG_DELTA_UNIT = (1 << 1),
  /* the first flag free for subclasses */
  KRV_ASSOCIATION_FLAG_LAST = (1 << 8)
} KrvAssocFlags;

#define KRV_INDEX_NASSOCS(entry) ((entry)->data.assoc.nassocs)
#define KRV_INDEX_ASSOC_FLAGS(entry) ((entry)->data.assoc.flags)
#define KRV_INDEX_ASSOC_FORMAT(entry, i) ((entry)->data.assoc.assocs[(i)].format)
#define KRV_INDEX_ASSOC_VALUE(entry, i) ((entry)->data.assoc.assocs[(i)].value)
#define KRV_INDEX_ID_INVALID (-1)
#define KRV_INDEX_ID_DESCRIPTION(entry) ((entry)->data.id.description)
#define KRV_INDEX_FORMAT_FORMAT(entry) ((entry)->data.format.format)
#define KRV_INDEX_FORMAT_KEY(entry) ((entry)->data.format.key)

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

struct _KrvIndexGroup {
  /*< private >*/
  gint groupnum;
  /* entries, for subclasses */
  GList *entries;
  KrvIndexCertainty certainty;
  gint peergroup;
};

typedef gboolean (*KrvIndexFilter) (KrvIndex *index, KrvIndexEntry *entry,
                                    gpointer user_data);

typedef enum {
  KRV_INDEX_RESOLVER_CUSTOM,
  KRV_INDEX_RESOLVER_GTYPE,
  KRV_INDEX_RESOLVER_PATH
} KrvIndexResolverMethod;

/* Gives the writer's description in *writer_string (a new string); FALSE refuses. */
typedef gboolean (*KrvIndexResolver) (KrvIndex *index, KrvObject *writer,
                                      gchar **writer_string, gpointer user_data);

typedef enum {
  KRV_INDEX_WRITABLE = (KRV_OBJECT_FLAG_LAST << 0),
  KRV_INDEX_READABLE = (KRV_OBJECT_FLAG_LAST << 1),
  KRV_INDEX_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 8)
} KrvIndexFlags;

#define KRV_INDEX_IS_READABLE(obj) (KRV_OBJECT_FLAG_IS_SET (obj, KRV_INDEX_READABLE))
#define KRV_INDEX_IS_WRITABLE(obj) (KRV_OBJECT_FLAG_IS_SET (obj, KRV_INDEX_WRITABLE))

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

struct _KrvIndexClass {
  KrvObjectClass parent_class;

  gboolean (*get_writer_id) (KrvIndex *index, gint *writer_id, gchar *writer_string);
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
KrvIndex *krv_index_new (void);
void krv_index_commit (KrvIndex *index, gint id);

gint krv_index_get_group (KrvIndex *index);
gint krv_index_new_group (KrvIndex *index);
gboolean krv_index_set_group (KrvIndex *index, gint groupnum);

void krv_index_set_certainty (KrvIndex *index, KrvIndexCertainty certainty);
KrvIndexCertainty krv_index_get_certainty (KrvIndex *index);

void krv_index_set_filter (KrvIndex *index, KrvIndexFilter filter, gpointer user_data);
void krv_index_set_filter_full (KrvIndex *index, KrvIndexFilter filter, gpointer user_data,
                                GDestroyNotify user_data_destroy);
void krv_index_set_resolver (KrvIndex *index, KrvIndexResolver resolver, gpointer user_data);
void krv_index_set_resolver_full (KrvIndex *index, KrvIndexResolver resolver,
                                  gpointer user_data, GDestroyNotify user_data_destroy);

gboolean krv_index_get_writer_id (KrvIndex *index, KrvObject *writer, gint *id);

KrvIndexEntry *krv_index_add_format (KrvIndex *index, gint id, KrvFormat format);
KrvIndexEntry *krv_index_add_associationv (KrvIndex *index, gint id, KrvAssocFlags flags,
                                           gint n, const KrvIndexAssociation *list);
/* (format, gint64 value) pairs follow, ended by a format 0. */
KrvIndexEntry *krv_index_add_association (KrvIndex *index, gint id, KrvAssocFlags flags,
                                          KrvFormat format, gint64 value, ...);
/* Not implemented: always NULL. */
KrvIndexEntry *krv_index_add_object (KrvIndex *index, gint id, gchar *key, GType type,
                                     gpointer object);
/* Takes over `description`. */
KrvIndexEntry *krv_index_add_id (KrvIndex *index, gint id, gchar *description);

KrvIndexEntry *krv_index_get_assoc_entry (KrvIndex *index, gint id,
                                          KrvIndexLookupMethod method, KrvAssocFlags flags,
                                          KrvFormat format, gint64 value);
KrvIndexEntry *krv_index_get_assoc_entry_full (KrvIndex *index, gint id,
                                               KrvIndexLookupMethod method,
                                               KrvAssocFlags flags, KrvFormat format,
                                               gint64 value, GCompareDataFunc func,
                                               gpointer user_data);

GType krv_index_entry_get_type (void);
KrvIndexEntry *krv_index_entry_copy (KrvIndexEntry *entry);
void krv_index_entry_free (KrvIndexEntry *entry);
gboolean krv_index_entry_assoc_map (KrvIndexEntry *entry, KrvFormat format, gint64 *value);

KRV_END_DECLS

#endif /* __KRV_INDEX_H__ */
