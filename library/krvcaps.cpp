/* Caps: reference-counted ordered sets of structures, their algebra and text. */
#include "krv-private.h"

#include <korvid/krvcaps.h>
#include <korvid/krvinfo.h>
#include <korvid/krvstructure.h>
#include <korvid/krvvalue.h>

#include <gobject/gvaluecollector.h>
#include <libxml/tree.h>
#include <string.h>

#include <algorithm>

#undef KRV_CAT_CURRENT
// Implements caps as a reference-counted array of structures plus an ANY flag, with set algebra
// and conversions to and from text and XML. A structure in the array points at its caps' reference
// count, so adding and removing go through the unchecked append and steal helpers, which set and
// clear that link. Changing caps requires a count of exactly 1; shared caps are first copied with
// krv_caps_make_writable. Subset and equality tests are built on subtraction, which cuts
// structures field by field and then simplifies the result. Freed records go to a per-thread cache
// from which caps_new draws first.
#define KRV_CAT_CURRENT KRV_CAT_CAPS

// One reference means the caller is the sole holder, so a change cannot be seen by anyone else.
// The mutating functions below check this first.
#define IS_WRITABLE(caps) (g_atomic_int_get (&KRV_CAPS (caps)->refcount) == 1)
#define CAPS_IS_ANY(caps) (KRV_CAPS_FLAGS (caps) & KRV_CAPS_FLAGS_ANY)
// ANY caps normally carry no structures either, so a length of 0 alone does not mean empty; the
// flag has to be ruled out first.
#define CAPS_IS_EMPTY(caps) (!CAPS_IS_ANY (caps) && caps_len (caps) == 0)

static inline guint
caps_len (const KrvCaps *caps)
{
  return caps->structs ? caps->structs->len : 0;
}

static inline KrvStructure *
caps_at (const KrvCaps *caps, guint i)
{
  return (KrvStructure *) g_ptr_array_index (caps->structs, i);
}

/* Field access without the quark round trips of the public getters. */
static inline guint
n_fields (const KrvStructure *s)
{
  return s->fields->len;
}

typedef KrvStructureField FieldView;

static inline FieldView *
field_at (const KrvStructure *s, guint i)
{
  return &g_array_index (s->fields, FieldView, i);
}

// Linear search by quark. The result points into the structure's own field array, so it is
// borrowed and must not be kept across a change to that structure. NULL means the field is absent,
// which the set operations read as "not restricted".
static inline const GValue *
field_value (const KrvStructure *s, GQuark q)
{
  for (guint i = 0; i < s->fields->len; i++) {
    FieldView *f = field_at (s, i);
    if (f->name == q)
      return &f->value;
  }
  return NULL;
}

/* ---- type registration ---- */

static gpointer
caps_boxed_copy (gpointer boxed)
{
  // Copying a boxed value only takes another reference, so a GValue and its copies share one caps,
  // which is then no longer writable.
  return boxed ? krv_caps_ref ((KrvCaps *) boxed) : NULL;
}

static void
caps_boxed_free (gpointer boxed)
{
  if (boxed)
    krv_caps_unref ((KrvCaps *) boxed);
}

static void
caps_transform_to_string (const GValue *src_value, GValue *dest_value)
{
  krv_return_if_fail (G_VALUE_HOLDS (src_value, KRV_TYPE_CAPS));
  krv_return_if_fail (G_VALUE_HOLDS (dest_value, G_TYPE_STRING) ||
                      G_VALUE_HOLDS (dest_value, G_TYPE_POINTER));
  // The freshly allocated text is stored directly, without a second copy; a string destination
  // frees it when it is unset.
  dest_value->data[0].v_pointer =
      krv_caps_to_string ((const KrvCaps *) src_value->data[0].v_pointer);
}

static gchar *
caps_value_serialize (const GValue *value)
{
  /* Quoted when the string rule asks, as structure values are: written bare, the
   * commas and semicolons of the caps would end the field it sits in. */
  gchar *text = krv_caps_to_string ((const KrvCaps *) g_value_get_boxed (value));
  if (text == NULL || !_krv_value_string_needs_quoting (text))
    return text;
  gchar *quoted = krv_string_wrap (text);
  g_free (text);
  return quoted;
}

/* Reads caps text; quoted text (as a string would be written) is accepted too. */
static gboolean
caps_value_deserialize (GValue *dest, const gchar *s)
{
  /* a quoted structure name also starts with a quote: then the text is read as is */
  gchar *unquoted = *s == '"' ? krv_string_unwrap (s) : NULL;
  KrvCaps *caps = unquoted ? krv_caps_from_string (unquoted) : NULL;
  if (caps == NULL)
    caps = krv_caps_from_string (s);
  g_free (unquoted);
  if (caps == NULL)
    return FALSE;
  // The value takes over the reference from parsing, so there is no unref here.
  g_value_take_boxed (dest, caps);
  return TRUE;
}

GType
krv_caps_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GType t = g_boxed_type_register_static ("KrvCaps", caps_boxed_copy, caps_boxed_free);
    // The transform and the serialize functions are registered before g_once_init_leave publishes
    // the type, so no other thread can obtain the type id while they are still missing.
    g_value_register_transform_func (t, G_TYPE_STRING, caps_transform_to_string);
    KrvValueTable table;
    memset (&table, 0, sizeof (table));
    table.type = t;
    table.serialize = caps_value_serialize;
    table.deserialize = caps_value_deserialize;
    krv_value_register (&table);
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

GType
krv_static_caps_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    // A plain pointer type: values of it neither copy nor free the static caps they point at.
    GType t = g_pointer_type_register_static ("KrvStaticCaps");
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

/* ---- creation and lifetime ---- */

static void
caps_init (KrvCaps *caps, guint prealloc)
{
  // Fills a record without regard to where its memory came from. krv_static_caps_get uses this on
  // a stack record, which must not come from or go to the cache.
  caps->type = KRV_TYPE_CAPS;
  caps->refcount = 1;
  caps->flags = (KrvCapsFlags) 0;
  caps->structs = g_ptr_array_sized_new (prealloc);
}

/* Freed caps records are kept with their emptied structure arrays for the
 * next caps (see krv::BlockCache). */
static void caps_cache_free (gpointer data);

// The initial-exec model makes each access a fixed offset from the thread pointer instead of a
// call. The thread-local variable gives the speed, while the GPrivate beside it exists for its
// destructor, which runs at thread end.
static __thread krv::BlockCache *caps_cache __attribute__ ((tls_model ("initial-exec"))) = NULL;
static GPrivate caps_cache_key = G_PRIVATE_INIT (caps_cache_free);

static void
caps_block_free (gpointer block)
{
  // Cached records still own their emptied pointer array, so both have to be released.
  g_ptr_array_free (((KrvCaps *) block)->structs, TRUE);
  g_free (block);
}

/* Runs when the thread ends. */
static void
caps_cache_free (gpointer data)
{
  krv::block_cache_free (data, caps_block_free);
  /* a caps freed later on this thread starts a new cache */
  caps_cache = NULL;
}

// Returns caps with one reference, no flags and no structures. A cached record brings its old
// array along, in which case prealloc is not used; it is only a size hint, as the array grows on
// demand.
static KrvCaps *
caps_new (guint prealloc)
{
  KrvCaps *caps = (KrvCaps *) krv::block_cache_pop (caps_cache);
  if (caps != NULL) {
    // The array pointer has to be saved across the memset, which wipes the 0xff fill left by
    // caps_free.
    GPtrArray *structs = caps->structs;
    memset (caps, 0, sizeof (KrvCaps));
    caps->type = KRV_TYPE_CAPS;
    caps->refcount = 1;
    caps->structs = structs;
  } else {
    caps = g_new0 (KrvCaps, 1);
    caps_init (caps, prealloc);
  }
  KRV_CAT_LOG (KRV_CAT_CAPS, "created caps %p", (void *) caps);
  return caps;
}

KrvCaps *
krv_caps_new_empty (void)
{
  return caps_new (0);
}

KrvCaps *
krv_caps_new_any (void)
{
  KrvCaps *caps = caps_new (0);
  caps->flags = KRV_CAPS_FLAGS_ANY;
  return caps;
}

/* Adopts a free-standing structure at the end, without any checks. */
static void
caps_append_unchecked (KrvCaps *caps, KrvStructure *structure)
{
  // The structure keeps the address of this count, so a caps record must not be moved or copied
  // bytewise while it holds structures. Copies are made structure by structure for this reason.
  krv_structure_set_parent_refcount (structure, &caps->refcount);
  g_ptr_array_add (caps->structs, structure);
}

static KrvStructure *
caps_steal_unchecked (KrvCaps *caps, guint i)
{
  // Removal shifts the later structures down and so keeps their order, which expresses preference.
  // With the parent link cleared, the structure is free-standing and belongs to the caller.
  KrvStructure *s = (KrvStructure *) g_ptr_array_remove_index (caps->structs, i);
  krv_structure_set_parent_refcount (s, NULL);
  return s;
}

static void
caps_remove_unchecked (KrvCaps *caps, guint i)
{
  krv_structure_free (caps_steal_unchecked (caps, i));
}

static void
caps_clear_structures (KrvCaps *caps)
{
  // Going from the back means no removal has to shift the remaining pointers.
  for (guint i = caps_len (caps); i > 0; i--)
    caps_remove_unchecked (caps, i - 1);
}

KrvCaps *
krv_caps_new_simple (const char *media_type, const char *fieldname, ...)
{
  krv_return_val_if_fail (media_type != NULL, NULL);
  KrvCaps *caps = caps_new (1);
  va_list var_args;
  va_start (var_args, fieldname);
  KrvStructure *s = krv_structure_new_valist (media_type, fieldname, var_args);
  va_end (var_args);
  // No structure could be built from the arguments, so the new caps is given back and the caller
  // gets NULL rather than empty caps.
  if (s == NULL) {
    krv_caps_unref (caps);
    return NULL;
  }
  caps_append_unchecked (caps, s);
  return caps;
}

KrvCaps *
krv_caps_new_full (KrvStructure *struct1, ...)
{
  va_list var_args;
  va_start (var_args, struct1);
  KrvCaps *caps = krv_caps_new_full_valist (struct1, var_args);
  va_end (var_args);
  return caps;
}

// Takes structures up to a terminating NULL and adopts each. It reads from a copy of the argument
// list, so the caller's own list is not advanced and still needs its va_end. A NULL first
// structure gives empty caps.
KrvCaps *
krv_caps_new_full_valist (KrvStructure *structure, va_list var_args)
{
  KrvCaps *caps = caps_new (0);
  va_list args;
  va_copy (args, var_args);
  while (structure) {
    krv_caps_append_structure (caps, structure);
    structure = va_arg (args, KrvStructure *);
  }
  va_end (args);
  return caps;
}

KrvCaps *
krv_caps_ref (KrvCaps *caps)
{
  krv_return_val_if_fail (caps != NULL, NULL);
  krv_return_val_if_fail (KRV_CAPS_REFCOUNT_VALUE (caps) > 0, NULL);
  // The atomic add returns the previous count, so the trace shows the exact step this call made
  // even when other threads take references at the same time.
  gint old = g_atomic_int_add (&caps->refcount, 1);
  KRV_CAT_TRACE (KRV_CAT_REFCOUNTING, "%p %d->%d", (void *) caps, old, old + 1);
  return caps;
}

/* Arrays that held more structures than this are not kept. */
constexpr guint CAPS_CACHE_MAX_LEN = 16;

static void
caps_free (KrvCaps *caps)
{
  // The length is read before clearing because it stands for how large the array has grown:
  // clearing leaves the memory allocated, and a thread should not hold on to big arrays.
  guint len = caps_len (caps);
  caps_clear_structures (caps);
  GPtrArray *structs = caps->structs;
  // Overwrites the record so that use after the last unref shows up as nonsense values instead of
  // plausible ones. The array pointer is put back afterwards, since the cache or the free below
  // needs it.
  memset (caps, 0xff, sizeof (KrvCaps));
  KRV_CAT_LOG (KRV_CAT_CAPS, "freeing caps %p", (void *) caps);
  caps->structs = structs;
  if (structs != NULL && len <= CAPS_CACHE_MAX_LEN &&
      krv::block_cache_push (&caps_cache, &caps_cache_key, caps))
    return;
  if (structs != NULL)
    g_ptr_array_free (structs, TRUE);
  g_free (caps);
}

void
krv_caps_unref (KrvCaps *caps)
{
  krv_return_if_fail (caps != NULL);
  krv_return_if_fail (KRV_CAPS_REFCOUNT_VALUE (caps) > 0);
  gint old = g_atomic_int_add (&caps->refcount, -1);
  KRV_CAT_TRACE (KRV_CAT_REFCOUNTING, "%p %d->%d", (void *) caps, old, old - 1);
  // Just one thread can see the count go from 1 to 0, so the record is freed once.
  if (old == 1)
    caps_free (caps);
}

// Makes *caps hold its own reference to newcaps, which may be NULL. The new reference is taken
// before the old one is dropped, and the pointer is already updated when the old caps goes away.
// The exchange itself is not atomic, so threads sharing the pointer need their own lock.
void
krv_caps_replace (KrvCaps **caps, KrvCaps *newcaps)
{
  krv_return_if_fail (caps != NULL);
  KrvCaps *oldcaps = *caps;
  KRV_CAT_TRACE (KRV_CAT_REFCOUNTING, "%p, %p -> %p", (void *) caps, (void *) oldcaps,
                 (void *) newcaps);
  if (newcaps == oldcaps)
    return;
  if (newcaps)
    krv_caps_ref (newcaps);
  *caps = newcaps;
  if (oldcaps)
    krv_caps_unref (oldcaps);
}

KrvCaps *
krv_caps_copy (const KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps), NULL);
  guint n = caps_len (caps);
  KrvCaps *copy = caps_new (n);
  copy->flags = caps->flags;
  // Each structure is copied, not shared, because a structure can have only one parent count.
  for (guint i = 0; i < n; i++)
    caps_append_unchecked (copy, krv_structure_copy (caps_at (caps, i)));
  return copy;
}

// Copies a single structure along with the flags. An index past the end yields caps without
// structures, not NULL.
KrvCaps *
krv_caps_copy_nth (const KrvCaps *caps, guint nth)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps), NULL);
  KrvCaps *copy = caps_new (1);
  copy->flags = caps->flags;
  if (nth < caps_len (caps))
    caps_append_unchecked (copy, krv_structure_copy (caps_at (caps, nth)));
  return copy;
}

// Consumes the caller's reference and returns one that may be changed. A sole reference comes back
// as the same pointer; otherwise the caller gets a copy and other holders keep the old caps.
// Callers must go on with the returned pointer only.
KrvCaps *
krv_caps_make_writable (KrvCaps *caps)
{
  krv_return_val_if_fail (caps != NULL, NULL);
  if (IS_WRITABLE (caps))
    return caps;
  KRV_CAT_DEBUG (KRV_CAT_PERFORMANCE, "copy caps");
  KrvCaps *copy = krv_caps_copy (caps);
  krv_caps_unref (caps);
  return copy;
}

/* ---- structures ---- */

guint
krv_caps_get_size (const KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps), 0);
  return caps_len (caps);
}

// The structure stays owned by the caps and is valid only while the caps is held and the structure
// is not removed.
KrvStructure *
krv_caps_get_structure (const KrvCaps *caps, guint index)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps), NULL);
  krv_return_val_if_fail (index < caps->structs->len, NULL);
  return caps_at (caps, index);
}

/* What a refused check releases of the arguments it was handed: a structure
 * that belongs to something else stays with its owner. */
static void
drop_structure (KrvStructure *structure)
{
  if (structure != NULL && structure->parent_refcount == NULL)
    krv_structure_free (structure);
}

static void
drop_caps (KrvCaps *caps)
{
  if (KRV_IS_CAPS (caps))
    krv_caps_unref (caps);
}

// Takes ownership of the structure and adds it at the end, without looking for duplicates;
// krv_caps_merge_structure does that. A NULL structure is ignored, and one that already has a
// parent is left with it.
void
krv_caps_append_structure (KrvCaps *caps, KrvStructure *structure)
{
  krv_take_return_if_fail_drop (KRV_IS_CAPS (caps), drop_structure (structure));
  krv_take_return_if_fail_drop (IS_WRITABLE (caps), drop_structure (structure));
  if (G_LIKELY (structure)) {
    krv_return_if_fail (structure->parent_refcount == NULL);
    caps_append_unchecked (caps, structure);
  }
}

/* N.F lies strictly inside E.F: N.F - E.F is empty while E.F - N.F is not. */
static gboolean
value_strictly_inside (const GValue *n, const GValue *e)
{
  // krv_value_subtract returns TRUE and fills diff only if something remains. For n = 2 and e =
  // {1, 2, 3}, n - e leaves nothing and e - n leaves 1 and 3, so n is strictly inside. Equal
  // values leave nothing either way and give FALSE.
  GValue diff = G_VALUE_INIT;
  if (krv_value_subtract (&diff, n, e)) {
    g_value_unset (&diff);
    return FALSE;
  }
  if (krv_value_subtract (&diff, e, n)) {
    g_value_unset (&diff);
    return TRUE;
  }
  return FALSE;
}

/* TRUE when every field of n is expressed by the same field of e. */
static gboolean
structure_is_expressed_by (const KrvStructure *n, const KrvStructure *e)
{
  // With equal field counts, finding each field of n in e means both have the same fields,
  // whatever their order.
  if (n->name != e->name || n_fields (n) != n_fields (e))
    return FALSE;
  for (guint i = 0; i < n_fields (n); i++) {
    FieldView *f = field_at (n, i);
    const GValue *ev = field_value (e, f->name);
    if (ev == NULL)
      return FALSE;
    if (krv_value_compare (ev, &f->value) == KRV_VALUE_EQUAL)
      continue;
    if (!value_strictly_inside (&f->value, ev))
      return FALSE;
  }
  return TRUE;
}

// Takes ownership of the structure and appends it unless one already present covers it, in which
// case it is freed. The test goes one way only: with x = {1, 2, 3} present, x = 2 is dropped, but
// with x = 2 present, x = {1, 2, 3} is added and both stay.
void
krv_caps_merge_structure (KrvCaps *caps, KrvStructure *structure)
{
  krv_take_return_if_fail_drop (KRV_IS_CAPS (caps), drop_structure (structure));
  krv_take_return_if_fail_drop (IS_WRITABLE (caps), drop_structure (structure));
  if (G_UNLIKELY (structure == NULL))
    return;
  krv_return_if_fail (structure->parent_refcount == NULL);

  for (guint i = caps_len (caps); i > 0; i--) {
    if (structure_is_expressed_by (structure, caps_at (caps, i - 1))) {
      krv_structure_free (structure);
      return;
    }
  }
  caps_append_unchecked (caps, structure);
}

void
krv_caps_remove_structure (KrvCaps *caps, guint idx)
{
  krv_return_if_fail (caps != NULL);
  krv_return_if_fail (idx <= krv_caps_get_size (caps));
  krv_return_if_fail (IS_WRITABLE (caps));
  if (idx < caps_len (caps))
    caps_remove_unchecked (caps, idx);
}

// Hands the structure over to the caller, who must free it or give it to other caps. An index past
// the end returns NULL without a warning.
KrvStructure *
krv_caps_steal_structure (KrvCaps *caps, guint index)
{
  krv_return_val_if_fail (caps != NULL, NULL);
  krv_return_val_if_fail (IS_WRITABLE (caps), NULL);
  if (G_UNLIKELY (index >= caps_len (caps)))
    return NULL;
  return caps_steal_unchecked (caps, index);
}

// Keeps just the first, most preferred structure. Empty caps and caps with one structure are
// unchanged.
void
krv_caps_truncate (KrvCaps *caps)
{
  krv_return_if_fail (KRV_IS_CAPS (caps));
  krv_return_if_fail (IS_WRITABLE (caps));
  for (guint i = caps_len (caps); i > 1; i--)
    caps_remove_unchecked (caps, i - 1);
}

void
krv_caps_set_value (KrvCaps *caps, const char *field, const GValue *value)
{
  krv_return_if_fail (KRV_IS_CAPS (caps));
  krv_return_if_fail (IS_WRITABLE (caps));
  krv_return_if_fail (field != NULL);
  krv_return_if_fail (G_IS_VALUE (value));
  // The name is turned into a quark once, and the same value is then set in each structure. Caps
  // without structures are therefore left as they are.
  GQuark q = g_quark_from_string (field);
  for (guint i = 0; i < caps_len (caps); i++)
    krv_structure_id_set_value (caps_at (caps, i), q, value);
}

void
krv_caps_set_simple (KrvCaps *caps, const char *field, ...)
{
  krv_return_if_fail (KRV_IS_CAPS (caps));
  krv_return_if_fail (IS_WRITABLE (caps));
  va_list var_args;
  va_start (var_args, field);
  krv_caps_set_simple_valist (caps, field, var_args);
  va_end (var_args);
}

// Reads name, type and value in turn until a NULL name, setting each field in all structures. The
// caller's argument list is copied, not advanced.
void
krv_caps_set_simple_valist (KrvCaps *caps, const char *field, va_list varargs)
{
  krv_return_if_fail (KRV_IS_CAPS (caps));
  krv_return_if_fail (IS_WRITABLE (caps));
  va_list args;
  va_copy (args, varargs);
  while (field) {
    GType type = va_arg (args, GType);
    if (type == G_TYPE_DATE) {
      g_warning ("Don't use G_TYPE_DATE, use KRV_TYPE_DATE instead\n");
      type = KRV_TYPE_DATE;
    }
    GValue value = G_VALUE_INIT;
    gchar *err = NULL;
    // How many arguments are read here depends on the type. After an error the position in the
    // list is unknown, so the loop has to stop; fields set before that stay set.
    G_VALUE_COLLECT_INIT (&value, type, args, 0, &err);
    if (G_UNLIKELY (err)) {
      g_critical ("%s", err);
      g_free (err);
      /* possibly half collected: dropped, not freed */
      break;
    }
    krv_caps_set_value (caps, field, &value);
    g_value_unset (&value);
    field = va_arg (args, const gchar *);
  }
  va_end (args);
}

// Moves the structures of caps2 to the end of caps1 and consumes the caller's reference to caps2.
// Both must be writable, since both are changed. No duplicates are looked for.
void
krv_caps_append (KrvCaps *caps1, KrvCaps *caps2)
{
  krv_take_return_if_fail_drop (KRV_IS_CAPS (caps1), drop_caps (caps2));
  krv_return_if_fail (KRV_IS_CAPS (caps2));
  /* moving structures out of caps2 into itself would never end; the caller's
   * reference stays, as it is caps1's too */
  krv_return_if_fail (caps1 != caps2);
  krv_take_return_if_fail_drop (IS_WRITABLE (caps1), drop_caps (caps2));
  krv_take_return_if_fail_drop (IS_WRITABLE (caps2), drop_caps (caps2));

  // ANY absorbs everything, so if either side is ANY the result is ANY, and the structures of
  // caps1 would say nothing more.
  if (G_UNLIKELY (CAPS_IS_ANY (caps1) || CAPS_IS_ANY (caps2))) {
    caps1->flags = (KrvCapsFlags) (caps1->flags | KRV_CAPS_FLAGS_ANY);
    caps_clear_structures (caps1);
  } else {
    // Stealing from the front keeps the order of caps2, and each structure gets its parent link
    // moved from one count to the other.
    while (caps_len (caps2) > 0)
      caps_append_unchecked (caps1, caps_steal_unchecked (caps2, 0));
  }
  krv_caps_unref (caps2);
}

// Like krv_caps_append, this consumes caps2, but it passes each structure through
// krv_caps_merge_structure, so those already covered by caps1 are dropped. Structures moved
// earlier in the same call count as present for later ones.
void
krv_caps_merge (KrvCaps *caps1, KrvCaps *caps2)
{
  krv_take_return_if_fail_drop (KRV_IS_CAPS (caps1), drop_caps (caps2));
  krv_return_if_fail (KRV_IS_CAPS (caps2));
  /* moving structures out of caps2 into itself would never end; the caller's
   * reference stays, as it is caps1's too */
  krv_return_if_fail (caps1 != caps2);
  krv_take_return_if_fail_drop (IS_WRITABLE (caps1), drop_caps (caps2));
  krv_take_return_if_fail_drop (IS_WRITABLE (caps2), drop_caps (caps2));

  if (G_UNLIKELY (CAPS_IS_ANY (caps1))) {
    /* caps2's structures go with it */
  } else if (G_UNLIKELY (CAPS_IS_ANY (caps2))) {
    caps1->flags = (KrvCapsFlags) (caps1->flags | KRV_CAPS_FLAGS_ANY);
    caps_clear_structures (caps1);
  } else {
    while (caps_len (caps2) > 0)
      krv_caps_merge_structure (caps1, caps_steal_unchecked (caps2, 0));
  }
  krv_caps_unref (caps2);
}

/* ---- tests ---- */

gboolean
krv_caps_is_any (const KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps), FALSE);
  return CAPS_IS_ANY (caps) != 0;
}

gboolean
krv_caps_is_empty (const KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps), FALSE);
  return CAPS_IS_EMPTY (caps);
}

static gboolean
structure_is_fixed (const KrvStructure *s)
{
  // A structure without fields passes, as nothing in it is left open.
  for (guint i = 0; i < n_fields (s); i++) {
    if (!krv_value_is_fixed (&field_at (s, i)->value))
      return FALSE;
  }
  return TRUE;
}

gboolean
krv_caps_is_fixed (const KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps), FALSE);
  // Fixed caps describe one exact format, so neither empty caps nor several alternatives qualify.
  if (caps_len (caps) != 1)
    return FALSE;
  return structure_is_fixed (caps_at (caps, 0));
}

gboolean
krv_caps_is_equal_fixed (const KrvCaps *caps1, const KrvCaps *caps2)
{
  krv_return_val_if_fail (krv_caps_is_fixed (caps1), FALSE);
  krv_return_val_if_fail (krv_caps_is_fixed (caps2), FALSE);
  const KrvStructure *s1 = caps_at (caps1, 0);
  const KrvStructure *s2 = caps_at (caps2, 0);
  // Fields are matched by name, so their order does not matter. Equal counts together with a match
  // for each field of s1 rule out extra fields in s2.
  if (s1->name != s2->name || n_fields (s1) != n_fields (s2))
    return FALSE;
  for (guint i = 0; i < n_fields (s1); i++) {
    FieldView *f = field_at (s1, i);
    const GValue *v2 = field_value (s2, f->name);
    if (v2 == NULL || krv_value_compare (&f->value, v2) != KRV_VALUE_EQUAL)
      return FALSE;
  }
  return TRUE;
}

gboolean
krv_caps_is_always_compatible (const KrvCaps *caps1, const KrvCaps *caps2)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps1), FALSE);
  krv_return_val_if_fail (KRV_IS_CAPS (caps2), FALSE);
  return krv_caps_is_subset (caps1, caps2);
}

// Tests whether subtracting superset leaves nothing. For x = {1, 2} against x = {1, 2, 3} nothing
// remains, so the answer is TRUE; the other way round 3 remains and it is FALSE.
gboolean
krv_caps_is_subset (const KrvCaps *subset, const KrvCaps *superset)
{
  krv_return_val_if_fail (subset != NULL, FALSE);
  krv_return_val_if_fail (superset != NULL, FALSE);
  // Empty caps are a subset of anything, empty caps included, so this test must precede the next
  // one. Together they also keep ANY from reaching krv_caps_subtract as the minuend, which it
  // refuses.
  if (CAPS_IS_EMPTY (subset) || CAPS_IS_ANY (superset))
    return TRUE;
  if (CAPS_IS_ANY (subset) || CAPS_IS_EMPTY (superset))
    return FALSE;
  KrvCaps *diff = krv_caps_subtract (subset, superset);
  gboolean ret = diff != NULL && CAPS_IS_EMPTY (diff);
  if (diff)
    krv_caps_unref (diff);
  return ret;
}

// Compares the sets described, not the layout: the same formats split differently over structures
// are equal, because each side is then a subset of the other. Two NULL pointers are equal, and
// NULL differs from any caps. Fixed caps take the cheaper field comparison.
gboolean
krv_caps_is_equal (const KrvCaps *caps1, const KrvCaps *caps2)
{
  if (caps1 == caps2)
    return TRUE;
  if (caps1 == NULL || caps2 == NULL)
    return FALSE;
  if (krv_caps_is_fixed (caps1) && krv_caps_is_fixed (caps2))
    return krv_caps_is_equal_fixed (caps1, caps2);
  return krv_caps_is_subset (caps1, caps2) && krv_caps_is_subset (caps2, caps1);
}

/* ---- intersection ---- */

/* Calls visit (j, k) for each structure pair in zig-zag order, i.e. along the
 * anti-diagonals j + k = d, so that the preference order of both caps is kept;
 * stops when visit returns FALSE. */
template <typename Visit>
static void
zig_zag (guint n1, guint n2, Visit visit)
{
  // Without this return, n1 - 1 below would wrap around for n1 = 0.
  if (n1 == 0 || n2 == 0)
    return;
  // For n1 = 2 and n2 = 3, d runs from 0 to 3 and the pairs are (0,0), (1,0), (0,1), (1,1), (0,2),
  // (1,2). The start j is capped at n1 - 1, and k takes the rest of d.
  for (guint d = 0; d < n1 + n2 - 1; d++) {
    guint j = MIN (d, n1 - 1);
    guint k = d - j;
    while (k < n2) {
      if (!visit (j, k))
        return;
      // j is unsigned, so the diagonal has to end before j would be decremented below 0.
      if (j == 0)
        break;
      k++;
      j--;
    }
  }
}

// Returns new caps holding the intersections of all structure pairs that have one; if none do, the
// result is empty caps, not NULL. The mode sets only the order of the results. The inputs are not
// changed, and the caller owns the result.
KrvCaps *
krv_caps_intersect_full (const KrvCaps *caps1, const KrvCaps *caps2,
                         KrvCapsIntersectMode mode)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps1), NULL);
  krv_return_val_if_fail (KRV_IS_CAPS (caps2), NULL);

  if (G_UNLIKELY (caps1 == caps2))
    return krv_caps_copy (caps1);
  // Comes before the ANY tests so that empty with ANY gives empty. After those, each side has
  // structures to pair up.
  if (G_UNLIKELY (CAPS_IS_EMPTY (caps1) || CAPS_IS_EMPTY (caps2)))
    return krv_caps_new_empty ();
  if (G_UNLIKELY (CAPS_IS_ANY (caps1)))
    return krv_caps_copy (caps2);
  if (G_UNLIKELY (CAPS_IS_ANY (caps2)))
    return krv_caps_copy (caps1);

  guint n1 = caps_len (caps1), n2 = caps_len (caps2);
  KrvCaps *dest = caps_new (0);

  if (mode != KRV_CAPS_INTERSECT_ZIG_ZAG && mode != KRV_CAPS_INTERSECT_FIRST) {
    g_warning ("Unknown caps intersect mode: %d", (int) mode);
    mode = KRV_CAPS_INTERSECT_ZIG_ZAG;
  }

  // All matches of the first structure of caps1 come first, then those of the second, so the
  // preferences of caps1 outrank those of caps2. Zig-zag weighs both sides alike.
  if (mode == KRV_CAPS_INTERSECT_FIRST) {
    for (guint j = 0; j < n1; j++) {
      for (guint k = 0; k < n2; k++) {
        KrvStructure *s = _krv_structure_intersect (caps_at (caps1, j), caps_at (caps2, k));
        if (s)
          caps_append_unchecked (dest, s);
      }
    }
  } else {
    zig_zag (n1, n2, [&] (guint j, guint k) {
      KrvStructure *s = _krv_structure_intersect (caps_at (caps1, j), caps_at (caps2, k));
      if (s)
        caps_append_unchecked (dest, s);
      return true;
    });
  }
  return dest;
}

KrvCaps *
krv_caps_intersect (const KrvCaps *caps1, const KrvCaps *caps2)
{
  return krv_caps_intersect_full (caps1, caps2, KRV_CAPS_INTERSECT_ZIG_ZAG);
}

// Answers whether an intersection exists without building the resulting structure. Only the fields
// of s1 need a look: a field that one side lacks is unrestricted there and cannot prevent a match.
static gboolean
structures_can_intersect (const KrvStructure *s1, const KrvStructure *s2)
{
  if (s1->name != s2->name)
    return FALSE;
  for (guint i = 0; i < n_fields (s1); i++) {
    FieldView *f = field_at (s1, i);
    const GValue *v2 = field_value (s2, f->name);
    if (v2 == NULL)
      continue;
    if (!krv_value_can_intersect (&f->value, v2))
      return FALSE;
    switch (krv_value_compare (&f->value, v2)) {
      case KRV_VALUE_EQUAL:
        break;
      // Neither equal nor ordered, as with {1, 2} and {2, 3}: only computing the intersection
      // tells whether they share a value. Values that compare as less or greater, such as 5 and 7,
      // share none and end in the default case.
      case KRV_VALUE_UNORDERED: {
        GValue dummy = G_VALUE_INIT;
        if (!krv_value_intersect (&dummy, &f->value, v2))
          return FALSE;
        g_value_unset (&dummy);
        break;
      }
      default:
        return FALSE;
    }
  }
  return TRUE;
}

gboolean
krv_caps_can_intersect (const KrvCaps *caps1, const KrvCaps *caps2)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps1), FALSE);
  krv_return_val_if_fail (KRV_IS_CAPS (caps2), FALSE);

  if (G_UNLIKELY (caps1 == caps2))
    return TRUE;
  if (G_UNLIKELY (CAPS_IS_EMPTY (caps1) || CAPS_IS_EMPTY (caps2)))
    return FALSE;
  if (G_UNLIKELY (CAPS_IS_ANY (caps1) || CAPS_IS_ANY (caps2)))
    return TRUE;

  gboolean found = FALSE;
  zig_zag (caps_len (caps1), caps_len (caps2), [&] (guint j, guint k) {
    found = structures_can_intersect (caps_at (caps1, j), caps_at (caps2, k));
    // Returning FALSE from the visitor ends the walk at the first pair that matches.
    return !found;
  });
  return found;
}

/* ---- subtraction ---- */

/* Subtracts s from m. On success *pieces holds what is left (NULL when m lies
 * inside s), the piece for s's last field first. FALSE when the structures do
 * not overlap in a way that can be cut (m is then left whole). */
static gboolean
structure_subtract (GSList **pieces, const KrvStructure *m, const KrvStructure *s)
{
  // A piece is m with one field reduced to what s does not cover; what remains of m is the union
  // of the pieces. With m as a = {1, 2}, b = {3, 4} and s as a = 1, b = 3, the pieces are a = {1,
  // 2}, b = 4 and a = 2, b = {3, 4}. They may overlap, here in a = 2, b = 4. Fields found only in
  // m are carried over unchanged.
  GSList *list = NULL;
  for (guint i = 0; i < n_fields (s); i++) {
    FieldView *f = field_at (s, i);
    const GValue *mv = field_value (m, f->name);
    // m leaves this field open while s restricts it, and the remainder of an open field cannot be
    // written as a value.
    if (mv == NULL)
      goto fail;
    GValue diff = G_VALUE_INIT;
    if (!krv_value_subtract (&diff, mv, &f->value))
      continue; /* fully covered */
    /* Values of a type without a compare function (caps, structures) cannot
     * show an overlap: keeping m whole describes the same set, where adding
     * copies of m as pieces would double the caps at every step. */
    if (krv_value_compare (&diff, mv) == KRV_VALUE_EQUAL ||
        (G_VALUE_TYPE (&diff) == G_VALUE_TYPE (mv) && !krv_value_can_compare (&diff, mv))) {
      g_value_unset (&diff);
      goto fail; /* no overlap */
    }
    KrvStructure *piece = krv_structure_copy (m);
    // The piece takes over the contents of diff, so diff is not unset on this path.
    krv_structure_id_take_value (piece, f->name, &diff);
    list = g_slist_prepend (list, piece);
  }
  *pieces = list;
  return TRUE;

fail:
  // A later field can fail after earlier ones produced pieces; those are freed, and the caller's
  // pieces pointer is left untouched.
  g_slist_free_full (list, (GDestroyNotify) krv_structure_free);
  return FALSE;
}

// Takes the structures of subtrahend away from minuend one after another, each working on what the
// previous one left. From x = {1, 2, 3}, subtracting x = 1 and then x = 3 leaves only 2. Returns
// new caps, possibly empty, or NULL if ANY is the minuend and subtrahend is not ANY.
KrvCaps *
krv_caps_subtract (const KrvCaps *minuend, const KrvCaps *subtrahend)
{
  krv_return_val_if_fail (minuend != NULL, NULL);
  krv_return_val_if_fail (subtrahend != NULL, NULL);

  if (CAPS_IS_EMPTY (minuend) || CAPS_IS_ANY (subtrahend))
    return krv_caps_new_empty ();
  if (CAPS_IS_EMPTY (subtrahend))
    return krv_caps_copy (minuend);
  krv_return_val_if_fail (!CAPS_IS_ANY (minuend), NULL);

  KrvCaps *src = krv_caps_copy (minuend);
  for (guint i = 0; i < caps_len (subtrahend); i++) {
    const KrvStructure *sub = caps_at (subtrahend, i);
    KrvCaps *dest = caps_new (caps_len (src));
    for (guint j = 0; j < caps_len (src); j++) {
      const KrvStructure *min = caps_at (src, j);
      GSList *pieces = NULL;
      if (min->name == sub->name && structure_subtract (&pieces, min, sub)) {
        for (GSList *l = pieces; l; l = l->next)
          caps_append_unchecked (dest, (KrvStructure *) l->data);
        // Only the list cells are freed, as dest now owns the structures.
        g_slist_free (pieces);
      } else {
        // A copy is needed because src still owns min and is released after this round.
        caps_append_unchecked (dest, krv_structure_copy (min));
      }
    }
    krv_caps_unref (src);
    if (CAPS_IS_EMPTY (dest))
      return dest;
    src = dest;
  }
  // The pieces of one cut can overlap, so the result is simplified to keep the caps from growing.
  krv_caps_do_simplify (src);
  return src;
}

/* ---- union, normalisation, simplification ---- */

KrvCaps *
krv_caps_union (const KrvCaps *caps1, const KrvCaps *caps2)
{
  krv_return_val_if_fail (caps1 != NULL, NULL);
  krv_return_val_if_fail (caps2 != NULL, NULL);

  // An empty side contributes nothing, so a plain copy of the other is enough. This path skips the
  // simplification and keeps the order of the structures.
  if (CAPS_IS_EMPTY (caps1))
    return krv_caps_copy (caps2);
  if (CAPS_IS_EMPTY (caps2))
    return krv_caps_copy (caps1);
  if (CAPS_IS_ANY (caps1) || CAPS_IS_ANY (caps2))
    return krv_caps_new_any ();

  KrvCaps *dest1 = krv_caps_copy (caps1);
  KrvCaps *dest2 = krv_caps_copy (caps2);
  // dest2 is consumed here. Copies are used because append needs writable caps on both sides.
  krv_caps_append (dest1, dest2);
  // Simplifying sorts by structure name, so the order of preference of the inputs is not kept in
  // the union.
  krv_caps_do_simplify (dest1);
  return dest1;
}

// Expands list fields until each structure holds single alternatives. One structure with a = {1,
// 2}, b = {3, 4} becomes four, in the order (1,3), (2,3), (1,4), (2,4). The number of structures
// is the product of the list lengths, so several long lists get expensive.
KrvCaps *
krv_caps_normalize (const KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps), NULL);

  KrvCaps *newcaps = krv_caps_copy (caps);
  for (guint i = 0; i < caps_len (newcaps);) {
    KrvStructure *s = caps_at (newcaps, i);
    guint f;
    for (f = 0; f < n_fields (s); f++) {
      if (G_VALUE_TYPE (&field_at (s, f)->value) == KRV_TYPE_LIST)
        break;
    }
    if (f == n_fields (s)) {
      i++;
      continue;
    }

    /* Take the list out of the field; the elements then go one per structure. */
    GQuark name = field_at (s, f)->name;
    // The elements are read from a private copy, since setting the field below replaces the list
    // inside the structure.
    GValue list = G_VALUE_INIT;
    krv_value_init_and_copy (&list, &field_at (s, f)->value);
    guint n = krv_value_list_get_size (&list);
    if (n == 0) {
      /* An empty list admits no value: the structure describes nothing. */
      caps_remove_unchecked (newcaps, i);
      g_value_unset (&list);
      // i is not advanced, because the removal has moved the next structure into this place.
      continue;
    }
    krv_structure_id_set_value (s, name, krv_value_list_get_value (&list, 0));
    // Element 0 went into the structure itself; each further one gets a copy at the end, where the
    // outer loop reaches it later and expands its remaining lists.
    for (guint k = 1; k < n; k++) {
      KrvStructure *copy = krv_structure_copy (s);
      krv_structure_id_set_value (copy, name, krv_value_list_get_value (&list, k));
      caps_append_unchecked (newcaps, copy);
    }
    g_value_unset (&list);
    /* rescan the same structure for its next list */
  }
  return newcaps;
}

static bool
simplify_order (const KrvStructure *a, const KrvStructure *b)
{
  // Names are compared as text because quark numbers depend on the order of registration. This
  // puts structures of one name side by side, as krv_caps_do_simplify needs, with those having the
  // most fields first.
  int c = strcmp (g_quark_to_string (a->name), g_quark_to_string (b->name));
  if (c != 0)
    return c < 0;
  return n_fields (a) > n_fields (b);
}

/* Tries to fold simplify into compare by a value union: TRUE when simplify is
 * no longer needed. */
static gboolean
simplify_by_union (KrvStructure *simplify, KrvStructure *compare)
{
  // Works only if exactly one field differs: a = 1, b = 2 and a = 1, b = 3 become a = 1 with b
  // holding both 2 and 3. With two differing fields, joining each would also admit combinations
  // that neither structure allows.
  FieldView *differ = NULL;
  for (guint i = 0; i < n_fields (simplify); i++) {
    FieldView *f = field_at (simplify, i);
    const GValue *cv = field_value (compare, f->name);
    if (cv == NULL)
      return FALSE;
    if (krv_value_compare (&f->value, cv) != KRV_VALUE_EQUAL) {
      if (differ)
        return FALSE;
      differ = f;
    }
  }
  if (differ == NULL) {
    if (n_fields (compare) < n_fields (simplify)) {
      KRV_ERROR ("caps mismatch: structures %s and %s claim to be possible to unify, but "
                 "aren't",
                 g_quark_to_string (simplify->name), g_quark_to_string (compare->name));
    } else {
      KRV_LOG ("found a case that will be optimized later.");
    }
    return FALSE;
  }
  // If compare has a field that simplify lacks, it is restricted there while simplify is not, so
  // merging into compare would lose formats.
  if (n_fields (simplify) != n_fields (compare))
    return FALSE;

  GValue u = G_VALUE_INIT;
  krv_value_union (&u, field_value (compare, differ->name), &differ->value);
  // Changes compare in place. differ points into simplify, so it is not disturbed by this.
  krv_structure_id_take_value (compare, differ->name, &u);
  return TRUE;
}

// Reduces the number of structures without changing the set they describe; the caps must be
// writable and get reordered. Structures x = {1, 2} and x = {2, 3} show both steps: the second is
// first cut down to x = 3, then the first is folded into it, leaving one structure with all three
// values.
gboolean
krv_caps_do_simplify (KrvCaps *caps)
{
  krv_return_val_if_fail (caps != NULL, FALSE);
  krv_return_val_if_fail (IS_WRITABLE (caps), FALSE);

  if (caps_len (caps) < 2)
    return FALSE;

  KrvStructure **p = (KrvStructure **) caps->structs->pdata;
  // Sorts the pointers in place. Being stable, it leaves structures with equal name and field
  // count in their previous order.
  std::stable_sort (p, p + caps->structs->len, simplify_order);

  gboolean changed = FALSE;
  // start is the index of the last structure with the current name. The inner loop walks from
  // there down through the whole group, including the structures after i.
  gint start = (gint) caps_len (caps) - 1;
  for (gint i = (gint) caps_len (caps) - 1; i >= 0; i--) {
    KrvStructure *simplify = caps_at (caps, (guint) i);
    if (simplify->name != caps_at (caps, (guint) start)->name)
      start = i;
    for (gint j = start; j >= 0; j--) {
      if (j == i)
        continue;
      KrvStructure *compare = caps_at (caps, (guint) j);
      if (compare->name != simplify->name)
        break;

      GSList *pieces = NULL;
      if (structure_subtract (&pieces, simplify, compare)) {
        if (pieces == NULL) {
          // compare covers simplify completely. The removal shortens the group by one, hence start
          // moves down, and the break is required because simplify has been freed.
          caps_remove_unchecked (caps, (guint) i);
          start--;
          break;
        }
        // A single remaining piece can replace simplify without adding a structure, and it goes on
        // to be compared with the rest of the group. Several pieces would enlarge the caps, so
        // they are thrown away and the union is tried instead.
        if (pieces->next == NULL) {
          KrvStructure *r = (KrvStructure *) pieces->data;
          g_slist_free (pieces);
          // The old structure must be detached before it is freed, and its replacement must be
          // tied to this caps' count, as the append and steal helpers would do.
          krv_structure_set_parent_refcount (simplify, NULL);
          krv_structure_free (simplify);
          krv_structure_set_parent_refcount (r, &caps->refcount);
          g_ptr_array_index (caps->structs, (guint) i) = r;
          simplify = r;
          changed = TRUE;
          continue;
        }
        g_slist_free_full (pieces, (GDestroyNotify) krv_structure_free);
      }
      if (simplify_by_union (simplify, compare)) {
        caps_remove_unchecked (caps, (guint) i);
        start--;
        break;
      }
    }
  }
  return changed;
}

/* ---- text ---- */

gchar *
krv_caps_to_string (const KrvCaps *caps)
{
  // Special cases are returned as allocated text too, so the caller can free the result in each
  // case.
  if (caps == NULL)
    return g_strdup ("NULL");
  if (CAPS_IS_ANY (caps))
    return g_strdup ("ANY");
  if (caps_len (caps) == 0)
    return g_strdup ("EMPTY");

  guint n = caps_len (caps);
  // A rough estimate of the final length to save reallocations; the string grows if it is too
  // small.
  gsize slen = 0;
  for (guint i = 0; i < n; i++)
    slen += 16 + 22 * n_fields (caps_at (caps, i));
  GString *s = g_string_sized_new (slen);
  for (guint i = 0; i < n; i++) {
    if (i > 0)
      g_string_append_c (s, ' ');
    _krv_structure_append_to_string (caps_at (caps, i), s);
  }
  /* drop the last structure's ";" */
  if (s->len && s->str[s->len - 1] == ';')
    g_string_truncate (s, s->len - 1);
  return g_string_free (s, FALSE);
}

/* Parses structures into caps, which must be writable or being built. */
static gboolean
caps_from_string_inplace (KrvCaps *caps, const gchar *string)
{
  // The two keywords must match the whole text exactly. Anything else is read as a sequence of
  // structures.
  if (strcmp ("ANY", string) == 0) {
    caps->flags = KRV_CAPS_FLAGS_ANY;
    return TRUE;
  }
  if (strcmp ("EMPTY", string) == 0)
    return TRUE;

  const gchar *s = string;
  for (;;) {
    gchar *end = NULL;
    KrvStructure *structure = krv_structure_from_string (s, &end);
    if (structure == NULL)
      return FALSE;
    caps_append_unchecked (caps, structure);
    // Parsing resumes where the previous structure ended. White space is skipped before the end
    // test, so trailing blanks are accepted.
    s = end;
    while (g_ascii_isspace (*s))
      s++;
    if (*s == '\0')
      return TRUE;
  }
}

KrvCaps *
krv_caps_from_string (const gchar *string)
{
  krv_return_val_if_fail (string, NULL);
  KrvCaps *caps = caps_new (0);
  if (caps_from_string_inplace (caps, string))
    return caps;
  // Structures read before the failure are already in the caps and go with it; callers never see a
  // partial result.
  krv_caps_unref (caps);
  return NULL;
}

/* ---- XML ---- */

gpointer
krv_caps_save_thyself (const KrvCaps *caps, gpointer parent)
{
  krv_return_val_if_fail (KRV_IS_CAPS (caps), NULL);
  krv_return_val_if_fail (parent != NULL, NULL);
  gchar *s = krv_caps_to_string (caps);
  /* the text child escapes what XML would misread ("<" of arrays, "&") */
  xmlNodePtr node = xmlNewTextChild ((xmlNodePtr) parent, NULL, (const xmlChar *) "caps",
                                     (const xmlChar *) s);
  g_free (s);
  // The node belongs to the parent's document, so the caller must not free it separately.
  return node;
}

// Expects the "caps" element itself, not the node around it. Returns NULL if the element has
// another name or its text does not parse.
KrvCaps *
krv_caps_load_thyself (gpointer parent)
{
  xmlNodePtr node = (xmlNodePtr) parent;
  krv_return_val_if_fail (node != NULL, NULL);
  if (strcmp ("caps", (const char *) node->name) != 0)
    return NULL;
  // libxml2 returns an allocated copy of the text, which has to be released with xmlFree and not
  // g_free.
  xmlChar *content = xmlNodeGetContent (node);
  KrvCaps *caps = content ? krv_caps_from_string ((const gchar *) content) : NULL;
  xmlFree (content);
  return caps;
}

/* ---- static caps ---- */

static GMutex static_caps_lock;

// Builds the caps from its string on first use and returns a new reference, which the caller must
// unref. The static record keeps a reference of its own, so the returned caps has a count of at
// least 2 and is not writable; callers wanting changes go through krv_caps_make_writable. That own
// reference must never be dropped, as the record is embedded in static_caps and not allocated by
// itself.
KrvCaps *
krv_static_caps_get (KrvStaticCaps *static_caps)
{
  krv_return_val_if_fail (static_caps != NULL, NULL);
  KrvCaps *caps = &static_caps->caps;

  /* Fast path: the count is set last, so non-zero means fully built. */
  if (G_UNLIKELY (g_atomic_int_get (&caps->refcount) == 0)) {
    krv::MutexLock lock (&static_caps_lock);
    // Another thread may have finished the build while this one waited for the lock, so the count
    // is tested again.
    if (G_LIKELY (g_atomic_int_get (&caps->refcount) == 0)) {
      const char *string = static_caps->string;
      if (G_UNLIKELY (string == NULL)) {
        g_warning ("static caps %p string is NULL", (void *) static_caps);
        // The count is still 0, so a later call tries again; leaving the scope releases the lock.
        return NULL;
      }
      KRV_CAT_LOG (KRV_CAT_CAPS, "creating %p", (void *) static_caps);

      /* Build in a scratch record, then move the structures over so that they
       * point at the static caps' own count. */
      KrvCaps temp;
      memset (&temp, 0, sizeof (temp));
      caps_init (&temp, 0);
      if (G_UNLIKELY (!caps_from_string_inplace (&temp, string)))
        g_critical ("Could not convert static caps \"%s\"", string);

      caps->type = KRV_TYPE_CAPS;
      caps->flags = temp.flags;
      caps->structs = g_ptr_array_sized_new (temp.structs->len);
      while (temp.structs->len > 0)
        caps_append_unchecked (caps, caps_steal_unchecked (&temp, 0));
      // Only the emptied array remains to be freed, as the scratch record itself is on the stack.
      g_ptr_array_free (temp.structs, TRUE);

      // Everything above must be stored before this, since threads on the fast path read the caps
      // without taking the lock as soon as the count is non-zero.
      g_atomic_int_set (&caps->refcount, 1);
      KRV_CAT_LOG (KRV_CAT_CAPS, "created %p", (void *) static_caps);
    }
  }
  return krv_caps_ref (caps);
}
