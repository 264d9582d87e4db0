/* Korvid: caps, ordered sets of structures describing media formats. */
#ifndef __KRV_CAPS_H__
#define __KRV_CAPS_H__

#include <stdarg.h>
#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvstructure.h>

/* Describes which media formats are possible, as an array of structures held in a
   reference-counted record. Caps are built from structures, field lists or text, or on first use
   from a static description. They can then be compared, intersected, subtracted or turned back
   into text. Because references share one record, code that edits caps in place must first make
   them writable and go on with the returned pointer. */
KRV_BEGIN_DECLS

/**
 * krv_caps_get_type:
 *
 * The boxed type of #KrvCaps; copying a boxed caps takes a reference.
 *
 * Returns: the #GType of #KrvCaps
 */
GType krv_caps_get_type (void);
/**
 * krv_static_caps_get_type:
 *
 * The pointer type of #KrvStaticCaps.
 *
 * Returns: the #GType of #KrvStaticCaps
 */
GType krv_static_caps_get_type (void);

#define KRV_TYPE_CAPS (krv_caps_get_type ())
#define KRV_TYPE_STATIC_CAPS (krv_static_caps_get_type ())
#define KRV_CAPS(object) ((KrvCaps *) (object))
/* Compares the type field directly, because the record has no GObject class pointer for the usual
   GLib check. The argument is evaluated twice. Static caps that have not been built yet have type
   0 and so fail this test. */
#define KRV_IS_CAPS(object)                                                      \
  ((object) != NULL && (KRV_CAPS (object)->type == KRV_TYPE_CAPS))

/**
 * KrvCapsFlags:
 * @KRV_CAPS_FLAGS_ANY: the caps accept any format; they hold no structures
 *
 * Flags of a #KrvCaps.
 */
typedef enum {
  KRV_CAPS_FLAGS_ANY = (1 << 0) /*< nick=any >*/
} KrvCapsFlags;

/**
 * KrvCapsIntersectMode:
 * @KRV_CAPS_INTERSECT_ZIG_ZAG: walk both caps along the diagonals, so that the
 *   result keeps the structures that are early in both
 * @KRV_CAPS_INTERSECT_FIRST: keep the order of the first caps: each of its
 *   structures is intersected with all of the second in turn
 *
 * How krv_caps_intersect_full() orders the structures of its result.
 */
typedef enum {
  KRV_CAPS_INTERSECT_ZIG_ZAG = 0, /*< nick=zig-zag >*/
  KRV_CAPS_INTERSECT_FIRST = 1    /*< nick=first >*/
} KrvCapsIntersectMode;

typedef struct _KrvCaps KrvCaps;
typedef struct _KrvStaticCaps KrvStaticCaps;

/**
 * KrvCaps:
 * @type: the #GType of caps, %KRV_TYPE_CAPS
 * @refcount: the reference count; read it with KRV_CAPS_REFCOUNT_VALUE()
 * @flags: the #KrvCapsFlags
 *
 * Caps describe media formats: an ordered set of #KrvStructure, each naming a
 * media type with its fields (fixed values, ranges and lists). Caps are
 * reference counted and may only change while the count is 1 (see
 * krv_caps_make_writable()); the structures belong to the caps.
 */
struct _KrvCaps {
  /* Holds KRV_TYPE_CAPS in live caps; KRV_IS_CAPS depends on it. */
  GType type;

  /*< public >*/ /* read only */
  gint refcount;
  KrvCapsFlags flags;

  /*< private >*/
  GPtrArray *structs;

  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvStaticCaps:
 * @caps: the caps, built on first use
 * @string: the text the caps are built from
 *
 * Caps built on first use from their text, for declaring in static storage
 * with KRV_STATIC_CAPS(); krv_static_caps_get() builds them (once, from any
 * thread) and hands out references.
 */
struct _KrvStaticCaps {
  /*< public >*/
  KrvCaps caps;
  /* The initialiser stores just the pointer, so the text must outlive the static caps; a string
     literal does. */
  const char *string;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/* The values are positional and must follow the field order: type, refcount, flags, structs, then
   the reserved slots. A change to either struct or to KRV_PADDING has to be checked against this
   list. */
#define KRV_STATIC_CAPS(string)                                                  \
  {                                                                              \
    { 0, 0, (KrvCapsFlags) 0, NULL, { NULL, NULL, NULL, NULL } }, string,        \
    { NULL, NULL, NULL, NULL }                                                   \
  }

/* Calls a constructor at each use, so the result is a new object to be released, and comparing a
   pointer with this macro does not test for ANY. Use krv_caps_is_any for that. */
#define KRV_CAPS_ANY krv_caps_new_any ()
#define KRV_CAPS_NONE krv_caps_new_empty ()
/* An initialiser for a KrvStaticCaps variable, not an expression like KRV_CAPS_ANY. */
#define KRV_STATIC_CAPS_ANY KRV_STATIC_CAPS ("ANY")
#define KRV_STATIC_CAPS_NONE KRV_STATIC_CAPS ("EMPTY")

#define KRV_CAPS_FLAGS(caps) (KRV_CAPS (caps)->flags)
#define KRV_CAPS_REFCOUNT(caps) (KRV_CAPS (caps)->refcount)
/* Reads the count atomically, which KRV_CAPS_REFCOUNT does not. Other threads may still change it
   right afterwards, unless the caller holds the sole reference. */
#define KRV_CAPS_REFCOUNT_VALUE(caps) (g_atomic_int_get (&(KRV_CAPS (caps))->refcount))
#define KRV_CAPS_IS_SIMPLE(caps) (krv_caps_get_size (caps) == 1)
#define KRV_CAPS_FLAG_IS_SET(caps, flag) ((KRV_CAPS_FLAGS (caps) & (flag)) != 0)
/* A plain read, OR and write that evaluates caps twice. Two threads doing this at once could lose
   a flag, so the caps must not be shared. */
#define KRV_CAPS_FLAG_SET(caps, flag) (KRV_CAPS_FLAGS (caps) = (KrvCapsFlags) (KRV_CAPS_FLAGS (caps) | (flag)))
#define KRV_CAPS_FLAG_UNSET(caps, flag) (KRV_CAPS_FLAGS (caps) = (KrvCapsFlags) (KRV_CAPS_FLAGS (caps) & ~(flag)))

/* Creation and lifetime */
/**
 * krv_caps_new_empty:
 *
 * Creates caps that hold no structure and so accept no format.
 *
 * Returns: (transfer full): new empty caps
 */
KrvCaps *krv_caps_new_empty (void);
/**
 * krv_caps_new_any:
 *
 * Creates caps that accept any format.
 *
 * Returns: (transfer full): new ANY caps
 */
KrvCaps *krv_caps_new_any (void);
/**
 * krv_caps_new_simple: (skip)
 * @media_type: the media type of the one structure
 * @fieldname: the first field name, followed by its #GType and value, then
 *   further name, type and value triples, ending with %NULL
 * @...: the rest of the fields
 *
 * Creates caps of one structure built as krv_structure_new() does. Bindings
 * use krv_caps_new_empty(), krv_caps_append_structure() and
 * krv_caps_set_value().
 *
 * Returns: (transfer full): the new caps
 */
KrvCaps *krv_caps_new_simple (const char *media_type, const char *fieldname, ...)
  G_GNUC_NULL_TERMINATED;
/**
 * krv_caps_new_full: (skip)
 * @struct1: (transfer full): the first structure
 * @...: further structures, ending with %NULL
 *
 * Creates caps holding the structures, in order. Takes ownership of the
 * structures; one that belongs to something else is refused and stays with its
 * owner. Bindings use krv_caps_new_empty() and krv_caps_append_structure().
 *
 * Returns: (transfer full): the new caps
 */
KrvCaps *krv_caps_new_full (KrvStructure *struct1, ...) G_GNUC_NULL_TERMINATED;
/**
 * krv_caps_new_full_valist: (skip)
 * @structure: (transfer full): the first structure
 * @var_args: further structures, ending with %NULL
 *
 * Creates caps as krv_caps_new_full() does, with the rest of the structures
 * in a #va_list. Takes ownership of the structures.
 *
 * Returns: (transfer full): the new caps
 */
KrvCaps *krv_caps_new_full_valist (KrvStructure *structure, va_list var_args);

/**
 * krv_caps_ref:
 * @caps: the caps
 *
 * Takes a reference to @caps. Caps with more than one reference are read-only.
 *
 * Returns: (transfer full): @caps
 */
KrvCaps *krv_caps_ref (KrvCaps *caps);
/**
 * krv_caps_unref:
 * @caps: (transfer full): the caps
 *
 * Drops a reference to @caps; the last one frees them with their structures.
 */
void krv_caps_unref (KrvCaps *caps);
/**
 * krv_caps_replace:
 * @caps: (inout) (transfer full) (nullable): the location of a caps reference
 * @newcaps: (transfer none) (nullable): the caps to store
 *
 * Stores a new reference to @newcaps at @caps and drops the reference that
 * was there. Nothing changes when both are the same caps.
 */
void krv_caps_replace (KrvCaps **caps, KrvCaps *newcaps);
/**
 * krv_caps_copy:
 * @caps: the caps
 *
 * Copies @caps and all their structures; the copy is writable.
 *
 * Returns: (transfer full): the copy
 */
KrvCaps *krv_caps_copy (const KrvCaps *caps);
/**
 * krv_caps_copy_nth:
 * @caps: the caps
 * @nth: the index of the structure to copy
 *
 * Creates caps holding a copy of the structure at @nth of @caps, with the same
 * flags; they are empty when @nth is out of range.
 *
 * Returns: (transfer full): the new caps
 */
KrvCaps *krv_caps_copy_nth (const KrvCaps *caps, guint nth);
/**
 * krv_caps_make_writable:
 * @caps: (transfer full): the caps
 *
 * Makes sure the caller holds the only reference: takes ownership of @caps and
 * returns them when the reference was the only one, or else a copy after
 * dropping the reference.
 *
 * Returns: (transfer full): writable caps
 */
KrvCaps *krv_caps_make_writable (KrvCaps *caps) G_GNUC_WARN_UNUSED_RESULT;

/**
 * krv_static_caps_get:
 * @static_caps: the static caps
 *
 * Builds @static_caps from their text on first use (thread-safe) and returns
 * a reference to them. Text that does not parse gives empty caps with a
 * critical warning.
 *
 * Returns: (transfer full) (nullable): the caps, or %NULL when the static caps
 *   have no text
 */
KrvCaps *krv_static_caps_get (KrvStaticCaps *static_caps);

/* Structures */
/**
 * krv_caps_append:
 * @caps1: the writable caps to append to
 * @caps2: (transfer full): the caps to append
 *
 * Moves the structures of @caps2 to the end of @caps1, keeping duplicates;
 * either being ANY makes @caps1 ANY. Takes ownership of @caps2, also when a
 * check refuses it, except when it is @caps1 itself.
 */
void krv_caps_append (KrvCaps *caps1, KrvCaps *caps2);
/**
 * krv_caps_merge:
 * @caps1: the writable caps to merge into
 * @caps2: (transfer full): the caps to merge
 *
 * Appends the structures of @caps2 that @caps1 does not already express;
 * either being ANY makes @caps1 ANY. Takes ownership of @caps2, also when a
 * check refuses it, except when it is @caps1 itself.
 */
void krv_caps_merge (KrvCaps *caps1, KrvCaps *caps2);
/**
 * krv_caps_append_structure:
 * @caps: the writable caps
 * @structure: (transfer full): the structure to append
 *
 * Appends @structure to @caps, which then own it. Takes ownership of
 * @structure, also when a check refuses it; a structure that belongs to
 * something else is refused and stays with its owner.
 */
void krv_caps_append_structure (KrvCaps *caps, KrvStructure *structure);
/**
 * krv_caps_merge_structure:
 * @caps: the writable caps
 * @structure: (transfer full) (nullable): the structure to merge
 *
 * Appends @structure unless one of the structures of @caps is a superset of
 * it, in which case it is freed. Takes ownership of @structure as
 * krv_caps_append_structure() does.
 */
void krv_caps_merge_structure (KrvCaps *caps, KrvStructure *structure);
/**
 * krv_caps_remove_structure:
 * @caps: the writable caps
 * @idx: the index of the structure
 *
 * Removes and frees the structure at @idx.
 */
void krv_caps_remove_structure (KrvCaps *caps, guint idx);
/**
 * krv_caps_steal_structure:
 * @caps: the writable caps
 * @index: the index of the structure
 *
 * Removes the structure at @index from @caps and gives it to the caller.
 *
 * Returns: (transfer full) (nullable): the structure, or %NULL when @index is
 *   out of range
 */
KrvStructure *krv_caps_steal_structure (KrvCaps *caps, guint index);
/**
 * krv_caps_get_size:
 * @caps: the caps
 *
 * Counts the structures of @caps (0 for ANY and for empty caps).
 *
 * Returns: the number of structures
 */
guint krv_caps_get_size (const KrvCaps *caps);
/**
 * krv_caps_get_structure:
 * @caps: the caps
 * @index: the index of the structure, below krv_caps_get_size()
 *
 * Gives the structure at @index. It still belongs to @caps and may only be
 * changed while @caps are writable.
 *
 * Returns: (transfer none): the structure
 */
KrvStructure *krv_caps_get_structure (const KrvCaps *caps, guint index);
/**
 * krv_caps_truncate:
 * @caps: the writable caps
 *
 * Drops every structure but the first.
 */
void krv_caps_truncate (KrvCaps *caps);
/**
 * krv_caps_set_value:
 * @caps: the writable caps
 * @field: the field name
 * @value: the value, copied
 *
 * Sets @field to a copy of @value in every structure of @caps.
 */
void krv_caps_set_value (KrvCaps *caps, const char *field, const GValue *value);
/**
 * krv_caps_set_simple: (skip)
 * @caps: the writable caps
 * @field: the first field name, followed by its #GType and value, then
 *   further triples, ending with %NULL
 * @...: the rest of the fields
 *
 * Sets fields in every structure of @caps; bindings use krv_caps_set_value().
 */
void krv_caps_set_simple (KrvCaps *caps, const char *field, ...) G_GNUC_NULL_TERMINATED;
/**
 * krv_caps_set_simple_valist: (skip)
 * @caps: the writable caps
 * @field: the first field name
 * @varargs: its type and value, then further triples, ending with %NULL
 *
 * Sets fields as krv_caps_set_simple() does, from a #va_list.
 */
void krv_caps_set_simple_valist (KrvCaps *caps, const char *field, va_list varargs);

/* Tests */
/**
 * krv_caps_is_any:
 * @caps: the caps
 *
 * Tells whether @caps accept any format.
 *
 * Returns: %TRUE when @caps accept any format
 */
gboolean krv_caps_is_any (const KrvCaps *caps);
/**
 * krv_caps_is_empty:
 * @caps: the caps
 *
 * Tells whether @caps accept no format.
 *
 * Returns: %TRUE when @caps accept no format (no structures and not ANY)
 */
gboolean krv_caps_is_empty (const KrvCaps *caps);
/**
 * krv_caps_is_fixed:
 * @caps: the caps
 *
 * Tells whether @caps describe exactly one format: a single structure whose
 * fields all hold fixed values.
 *
 * Returns: %TRUE when @caps are fixed
 */
gboolean krv_caps_is_fixed (const KrvCaps *caps);
/**
 * krv_caps_is_always_compatible:
 * @caps1: the caps to test
 * @caps2: the caps to test against
 *
 * Tells whether every format of @caps1 is also one of @caps2.
 *
 * Returns: %TRUE when @caps1 is a subset of @caps2
 */
gboolean krv_caps_is_always_compatible (const KrvCaps *caps1, const KrvCaps *caps2);
/**
 * krv_caps_is_subset:
 * @subset: the caps that may be a subset
 * @superset: the caps that may be a superset
 *
 * Tells whether @subset describes only formats that @superset accepts.
 *
 * Returns: %TRUE when every format of @subset is also one of @superset
 */
gboolean krv_caps_is_subset (const KrvCaps *subset, const KrvCaps *superset);
/**
 * krv_caps_is_equal:
 * @caps1: the first caps
 * @caps2: the second caps
 *
 * Tells whether both caps describe the same set of formats, whatever the
 * order of their structures.
 *
 * Returns: %TRUE when the caps are equal
 */
gboolean krv_caps_is_equal (const KrvCaps *caps1, const KrvCaps *caps2);
/**
 * krv_caps_is_equal_fixed:
 * @caps1: the first fixed caps
 * @caps2: the second fixed caps
 *
 * Compares two fixed caps, faster than krv_caps_is_equal().
 *
 * Returns: %TRUE when the caps are equal
 */
gboolean krv_caps_is_equal_fixed (const KrvCaps *caps1, const KrvCaps *caps2);
/**
 * krv_caps_can_intersect:
 * @caps1: the first caps
 * @caps2: the second caps
 *
 * Tells, without building it, whether the intersection is not empty.
 *
 * Returns: %TRUE when the caps have a format in common
 */
gboolean krv_caps_can_intersect (const KrvCaps *caps1, const KrvCaps *caps2);

/* Algebra: every operation but do_simplify returns new caps and leaves its arguments. */
/**
 * krv_caps_intersect:
 * @caps1: the first caps
 * @caps2: the second caps
 *
 * Builds the formats that both caps accept, in %KRV_CAPS_INTERSECT_ZIG_ZAG
 * order. Neither argument changes.
 *
 * Returns: (transfer full): the intersection, possibly empty
 */
KrvCaps *krv_caps_intersect (const KrvCaps *caps1, const KrvCaps *caps2);
/**
 * krv_caps_intersect_full:
 * @caps1: the first caps
 * @caps2: the second caps
 * @mode: the order of the result
 *
 * Builds the formats that both caps accept, in the order @mode gives.
 *
 * Returns: (transfer full): the intersection, possibly empty
 */
KrvCaps *krv_caps_intersect_full (const KrvCaps *caps1, const KrvCaps *caps2,
                                  KrvCapsIntersectMode mode);
/**
 * krv_caps_subtract:
 * @minuend: the caps to subtract from
 * @subtrahend: the caps to subtract
 *
 * Builds the formats of @minuend that @subtrahend does not accept.
 *
 * Returns: (transfer full): the difference, possibly empty
 */
KrvCaps *krv_caps_subtract (const KrvCaps *minuend, const KrvCaps *subtrahend);
/**
 * krv_caps_union:
 * @caps1: the first caps
 * @caps2: the second caps
 *
 * Builds caps accepting the formats of either.
 *
 * Returns: (transfer full): the union
 */
KrvCaps *krv_caps_union (const KrvCaps *caps1, const KrvCaps *caps2);
/**
 * krv_caps_normalize:
 * @caps: the caps
 *
 * Builds caps of the same formats in which no field holds a list: each list
 * is spread over as many structures as it has values.
 *
 * Returns: (transfer full): the normalized caps
 */
KrvCaps *krv_caps_normalize (const KrvCaps *caps);
/**
 * krv_caps_do_simplify:
 * @caps: the writable caps
 *
 * Rewrites @caps in place with fewer structures where structures can be
 * joined, keeping the same formats.
 *
 * Returns: %TRUE when @caps changed
 */
gboolean krv_caps_do_simplify (KrvCaps *caps);

/* Text */
/**
 * krv_caps_to_string:
 * @caps: the caps
 *
 * Writes @caps as text that krv_caps_from_string() reads back: "ANY",
 * "EMPTY" or the structures separated by "; ".
 *
 * Returns: (transfer full): the text
 */
gchar *krv_caps_to_string (const KrvCaps *caps);
/**
 * krv_caps_from_string:
 * @string: the text of caps
 *
 * Parses caps from their text.
 *
 * Returns: (transfer full) (nullable): the caps, or %NULL when @string does
 *   not parse
 */
KrvCaps *krv_caps_from_string (const gchar *string);

/**
 * krv_caps_save_thyself:
 * @caps: the caps
 * @parent: the libxml2 node to add to
 *
 * Adds a child "caps" holding the text of @caps to @parent.
 *
 * Returns: (transfer none): the new libxml2 node, which belongs to @parent
 */
gpointer krv_caps_save_thyself (const KrvCaps *caps, gpointer parent);
/**
 * krv_caps_load_thyself:
 * @parent: a libxml2 node
 *
 * Reads caps back from a "caps" node as krv_caps_save_thyself() wrote it.
 *
 * Returns: (transfer full) (nullable): the caps, or %NULL for any other node
 *   or text that does not parse
 */
KrvCaps *krv_caps_load_thyself (gpointer parent);

KRV_END_DECLS

#endif /* __KRV_CAPS_H__ */
