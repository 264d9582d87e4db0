/* Korvid: caps, ordered sets of structures describing media formats. */
#ifndef __KRV_CAPS_H__
#define __KRV_CAPS_H__

#include <stdarg.h>
#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvstructure.h>

KRV_BEGIN_DECLS

GType krv_caps_get_type (void);
GType krv_static_caps_get_type (void);

#define KRV_TYPE_CAPS (krv_caps_get_type ())
#define KRV_TYPE_STATIC_CAPS (krv_static_caps_get_type ())
#define KRV_CAPS(object) ((KrvCaps *) (object))
#define KRV_IS_CAPS(object)                                                      \
  ((object) != NULL && (KRV_CAPS (object)->type == KRV_TYPE_CAPS))

typedef enum {
  KRV_CAPS_FLAGS_ANY = (1 << 0) /*< nick=any >*/
} KrvCapsFlags;

typedef enum {
  KRV_CAPS_INTERSECT_ZIG_ZAG = 0, /*< nick=zig-zag >*/
  KRV_CAPS_INTERSECT_FIRST = 1    /*< nick=first >*/
} KrvCapsIntersectMode;

typedef struct _KrvCaps KrvCaps;
typedef struct _KrvStaticCaps KrvStaticCaps;

struct _KrvCaps {
  GType type;

  /*< public >*/ /* read only */
  gint refcount;
  KrvCapsFlags flags;

  /*< private >*/
  GPtrArray *structs;

  gpointer _krv_reserved[KRV_PADDING];
};

/* A caps built on first use from its description; declare with KRV_STATIC_CAPS. */
struct _KrvStaticCaps {
  /*< public >*/
  KrvCaps caps;
  const char *string;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

#define KRV_STATIC_CAPS(string)                                                  \
  {                                                                              \
    { 0, 0, (KrvCapsFlags) 0, NULL, { NULL, NULL, NULL, NULL } }, string,        \
    { NULL, NULL, NULL, NULL }                                                   \
  }

#define KRV_CAPS_ANY krv_caps_new_any ()
#define KRV_CAPS_NONE krv_caps_new_empty ()
#define KRV_STATIC_CAPS_ANY KRV_STATIC_CAPS ("ANY")
#define KRV_STATIC_CAPS_NONE KRV_STATIC_CAPS ("EMPTY")

#define KRV_CAPS_FLAGS(caps) (KRV_CAPS (caps)->flags)
#define KRV_CAPS_REFCOUNT(caps) (KRV_CAPS (caps)->refcount)
#define KRV_CAPS_REFCOUNT_VALUE(caps) (g_atomic_int_get (&(KRV_CAPS (caps))->refcount))
#define KRV_CAPS_IS_SIMPLE(caps) (krv_caps_get_size (caps) == 1)
#define KRV_CAPS_FLAG_IS_SET(caps, flag) ((KRV_CAPS_FLAGS (caps) & (flag)) != 0)
#define KRV_CAPS_FLAG_SET(caps, flag) (KRV_CAPS_FLAGS (caps) = (KrvCapsFlags) (KRV_CAPS_FLAGS (caps) | (flag)))
#define KRV_CAPS_FLAG_UNSET(caps, flag) (KRV_CAPS_FLAGS (caps) = (KrvCapsFlags) (KRV_CAPS_FLAGS (caps) & ~(flag)))

/**
 * krv_caps_new_empty:
 *
 * Makes caps that accept nothing.
 *
 * Returns: (transfer full): the new caps
 */
KrvCaps *krv_caps_new_empty (void);
/**
 * krv_caps_new_any:
 *
 * Makes caps that accept everything.
 *
 * Returns: (transfer full): the new caps
 */
KrvCaps *krv_caps_new_any (void);
KrvCaps *krv_caps_new_simple (const char *media_type, const char *fieldname, ...)
  G_GNUC_NULL_TERMINATED;
/* Takes ownership of the structures; one that belongs to something else is refused
 * and stays with its owner. */
KrvCaps *krv_caps_new_full (KrvStructure *struct1, ...) G_GNUC_NULL_TERMINATED;
/* Takes ownership of the structures, as krv_caps_new_full. */
KrvCaps *krv_caps_new_full_valist (KrvStructure *structure, va_list var_args);

/**
 * krv_caps_ref:
 * @caps: caps
 *
 * Takes a reference; thread-safe.
 *
 * Returns: (transfer full): @caps
 */
KrvCaps *krv_caps_ref (KrvCaps *caps);
/**
 * krv_caps_unref:
 * @caps: (transfer full): caps
 *
 * Drops a reference; the last frees the caps.
 */
void krv_caps_unref (KrvCaps *caps);
void krv_caps_replace (KrvCaps **caps, KrvCaps *newcaps);
/**
 * krv_caps_copy:
 * @caps: caps
 *
 * Makes a deep, writable copy.
 *
 * Returns: (transfer full): the copy
 */
KrvCaps *krv_caps_copy (const KrvCaps *caps);
KrvCaps *krv_caps_copy_nth (const KrvCaps *caps, guint nth);
/* Takes ownership of @caps: returns it, or a copy after dropping the reference. */
KrvCaps *krv_caps_make_writable (KrvCaps *caps) G_GNUC_WARN_UNUSED_RESULT;

KrvCaps *krv_static_caps_get (KrvStaticCaps *static_caps);

/* Structures */
/* Takes ownership of @caps2, also when a check refuses it (except when it is @caps1). */
void krv_caps_append (KrvCaps *caps1, KrvCaps *caps2);
/* Takes ownership of @caps2, also when a check refuses it (except when it is @caps1). */
void krv_caps_merge (KrvCaps *caps1, KrvCaps *caps2);
/* Takes ownership of @structure, also when a check refuses it (one that belongs to
 * something else stays with its owner). */
void krv_caps_append_structure (KrvCaps *caps, KrvStructure *structure);
/* Takes ownership of @structure, also when a check refuses it (one that belongs to
 * something else stays with its owner). */
void krv_caps_merge_structure (KrvCaps *caps, KrvStructure *structure);
void krv_caps_remove_structure (KrvCaps *caps, guint idx);
KrvStructure *krv_caps_steal_structure (KrvCaps *caps, guint index);
/**
 * krv_caps_get_size:
 * @caps: caps
 *
 * Gives the number of structures in the caps.
 *
 * Returns: the number of structures; 0 for empty and for any caps
 */
guint krv_caps_get_size (const KrvCaps *caps);
/**
 * krv_caps_get_structure:
 * @caps: caps
 * @index: the index of the structure
 *
 * Gives one structure of the caps, borrowed: it stays the caps' and may be
 * changed only while the caps are writable.
 *
 * Returns: (transfer none): the structure
 */
KrvStructure *krv_caps_get_structure (const KrvCaps *caps, guint index);
void krv_caps_truncate (KrvCaps *caps);
void krv_caps_set_value (KrvCaps *caps, const char *field, const GValue *value);
void krv_caps_set_simple (KrvCaps *caps, const char *field, ...) G_GNUC_NULL_TERMINATED;
void krv_caps_set_simple_valist (KrvCaps *caps, const char *field, va_list varargs);

/**
 * krv_caps_is_any:
 * @caps: caps
 *
 * Tells whether the caps accept everything.
 *
 * Returns: %TRUE when they do
 */
gboolean krv_caps_is_any (const KrvCaps *caps);
/**
 * krv_caps_is_empty:
 * @caps: caps
 *
 * Tells whether the caps accept nothing.
 *
 * Returns: %TRUE when they do
 */
gboolean krv_caps_is_empty (const KrvCaps *caps);
/**
 * krv_caps_is_fixed:
 * @caps: caps
 *
 * Tells whether the caps describe exactly one format: one structure without
 * ranges or lists.
 *
 * Returns: %TRUE when they do
 */
gboolean krv_caps_is_fixed (const KrvCaps *caps);
gboolean krv_caps_is_always_compatible (const KrvCaps *caps1, const KrvCaps *caps2);
/**
 * krv_caps_is_subset:
 * @subset: caps
 * @superset: other caps
 *
 * Tells whether every format of @subset is one of @superset.
 *
 * Returns: %TRUE when it is
 */
gboolean krv_caps_is_subset (const KrvCaps *subset, const KrvCaps *superset);
/**
 * krv_caps_is_equal:
 * @caps1: caps
 * @caps2: other caps
 *
 * Tells whether two caps accept the same formats.
 *
 * Returns: %TRUE when they do
 */
gboolean krv_caps_is_equal (const KrvCaps *caps1, const KrvCaps *caps2);
gboolean krv_caps_is_equal_fixed (const KrvCaps *caps1, const KrvCaps *caps2);
/**
 * krv_caps_can_intersect:
 * @caps1: caps
 * @caps2: other caps
 *
 * Tells whether two caps have a format in common, without making the
 * intersection.
 *
 * Returns: %TRUE when they have
 */
gboolean krv_caps_can_intersect (const KrvCaps *caps1, const KrvCaps *caps2);

/**
 * krv_caps_intersect:
 * @caps1: caps
 * @caps2: other caps
 *
 * Makes the caps of the formats both accept.
 *
 * Returns: (transfer full): the intersection, empty when they have nothing in
 *   common
 */
KrvCaps *krv_caps_intersect (const KrvCaps *caps1, const KrvCaps *caps2);
KrvCaps *krv_caps_intersect_full (const KrvCaps *caps1, const KrvCaps *caps2,
                                  KrvCapsIntersectMode mode);
KrvCaps *krv_caps_subtract (const KrvCaps *minuend, const KrvCaps *subtrahend);
KrvCaps *krv_caps_union (const KrvCaps *caps1, const KrvCaps *caps2);
KrvCaps *krv_caps_normalize (const KrvCaps *caps);
gboolean krv_caps_do_simplify (KrvCaps *caps);

/**
 * krv_caps_to_string:
 * @caps: caps
 *
 * Writes caps as text, which krv_caps_from_string() reads back.
 *
 * Returns: (transfer full): a newly allocated string
 */
gchar *krv_caps_to_string (const KrvCaps *caps);
/**
 * krv_caps_from_string:
 * @string: the text
 *
 * Reads caps from text, such as "video/x-raw-yuv, width=(int)[ 16, 4096 ]".
 *
 * Returns: (transfer full) (nullable): the new caps, or %NULL when the text is
 *   not caps
 */
KrvCaps *krv_caps_from_string (const gchar *string);

/* XML persistence; the nodes are libxml2 node pointers. save adds a child
 * "caps" holding the caps text and returns it; load reads such a node back
 * (NULL for any other node). */
gpointer krv_caps_save_thyself (const KrvCaps *caps, gpointer parent);
KrvCaps *krv_caps_load_thyself (gpointer parent);

KRV_END_DECLS

#endif /* __KRV_CAPS_H__ */
