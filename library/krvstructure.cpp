/* Structures: named, ordered collections of typed fields, and their text form. */
/* before krv-private.h, whose value checks it selects */
#define KRV_FAST_VALUE_CHECKS 1
#include "krv-private.h"

#include <korvid/krvbuffer.h>
#include <korvid/krvdatetime.h>
#include <korvid/krvinfo.h>
#include <korvid/krvstructure.h>
#include <korvid/krvutils.h>
#include <korvid/krvvalue.h>

#include <gobject/gvaluecollector.h>
#include <string.h>

#include <atomic>

namespace {

// Implements a named record of typed fields held in one growable array, with interned quarks as
// names so that lookups compare integers. Setters build a complete field and mostly hand it to
// set_field, which checks strings and dates and replaces a field of the same name; getters search
// with find_field and return a pointer into the array or a copied-out value. Text is parsed in a
// private copy into pending fields, and a structure is built only after it was accepted. Calls
// that change fields need the owner's count to be absent or one, and freeing needs it absent.
typedef KrvStructureField Field;

/* The fields array: laid out as a GArray's public part, so that g_array_index
 * reads it, and kept in the structure's own block while the fields fit, so that
 * a structure costs one allocation. The block has room for the fields the
 * structure is made with (copies, parsed text, intersections know them), and
 * for at least INLINE_FIELDS, so that a few more can be set. */
struct FieldArray {
  // Points at the block's own fields at first and at a separate heap array after the first growth.
  // fields_inline tells the two apart by this address.
  gchar *data;
  guint len;
  // Counts records, not bytes, and includes the unused slots. It starts at INLINE_FIELDS or more,
  // so growth can double it without a special case for zero.
  guint alloc;
};

// The structure has to stay the first member: fields_inline and krv_structure_free treat a
// KrvStructure pointer as the address of the whole block.
struct StructureBlock {
  KrvStructure structure;
  FieldArray array;
  // These slots are not cleared when the block is made, so a slot at or past len holds garbage
  // until an append writes it.
  Field fields[1]; /* as many as the block was allocated with */
};

}  // namespace

// Blocks with exactly this capacity are interchangeable, which is what lets the per-thread cache
// hand them out again.
static constexpr guint INLINE_FIELDS = 8;

// Undoes the cast made in structure_new_with_quark. The GArray pointer in the public structure
// really addresses a FieldArray, so GLib calls that resize or free an array must not be given it.
static inline FieldArray *
field_array (const KrvStructure *s)
{
  return reinterpret_cast<FieldArray *> (s->fields);
}

// Compares addresses rather than keeping a flag. Growth moves the records out for good, since
// removal lowers len but leaves data and alloc alone.
static inline gboolean
fields_inline (const KrvStructure *s)
{
  const StructureBlock *block = reinterpret_cast<const StructureBlock *> (s);
  return field_array (s)->data == reinterpret_cast<const gchar *> (block->fields);
}

/* The slot after the last field, room made; the length is the caller's to raise. */
static Field *
fields_reserve (KrvStructure *s)
{
  // Growth doubles the capacity, so 8 slots become 16 when the ninth field arrives. Field pointers
  // taken before this call may be stale after it.
  FieldArray *a = field_array (s);
  if (G_UNLIKELY (a->len == a->alloc)) {
    guint alloc = a->alloc * 2;
    // The first growth cannot use g_realloc, because the current records lie in the middle of the
    // structure's block and not at the start of an allocation.
    if (fields_inline (s)) {
      gchar *data = (gchar *) g_malloc (alloc * sizeof (Field));
      memcpy (data, a->data, a->len * sizeof (Field));
      a->data = data;
    } else {
      a->data = (gchar *) g_realloc (a->data, alloc * sizeof (Field));
    }
    a->alloc = alloc;
  }
  return reinterpret_cast<Field *> (a->data) + a->len;
}

// Copies the record bitwise, so the array becomes the owner of what the value holds and the caller
// must not unset its own copy. It does not look for a field of the same name.
static void
fields_append (KrvStructure *s, const Field *f)
{
  memcpy (fields_reserve (s), f, sizeof (Field));
  field_array (s)->len++;
}

// Closes the gap and keeps the order of the rest. The value at i is overwritten without being
// unset, which is why remove_field_at releases it first. With 5 fields and i at 1, three records
// move down; with i at the last field nothing moves.
static void
fields_remove_index (KrvStructure *s, guint i)
{
  FieldArray *a = field_array (s);
  memmove (a->data + i * sizeof (Field), a->data + (i + 1) * sizeof (Field),
           (a->len - i - 1) * sizeof (Field));
  a->len--;
}

/* Fields are stored by value; the array never clears on growth, so every append
 * writes a complete record. */
static inline Field *
field_at (const KrvStructure *s, guint i)
{
  return &g_array_index (s->fields, Field, i);
}

static inline guint
n_fields (const KrvStructure *s)
{
  return s->fields->len;
}

/* The enumeration type last collected (formats, mostly): telling an enum apart
 * otherwise means a type-node lookup per field. */
static std::atomic<GType> last_enum_type{G_TYPE_INVALID};

/* TRUE for types whose values hold no resource: unsetting them only clears. */
static inline gboolean
is_plain_scalar (GType type)
{
  // GLib numbers these fundamental types consecutively, so one range test covers them; strings and
  // boxed types come after the range.
  if (type >= G_TYPE_CHAR && type <= G_TYPE_DOUBLE)
    return TRUE;
  // A relaxed load is enough: the cached type is a hint, and a stale one just sends the value
  // through the ordinary unset.
  return type == last_enum_type.load (std::memory_order_relaxed);
}

// A structure without an owner may be changed; one with an owner only while the owner's count is
// 1, so that other holders of the owner do not see it change. The argument is evaluated more than
// once.
#define IS_MUTABLE(structure)                                                    \
  (!(structure)->parent_refcount || g_atomic_int_get ((structure)->parent_refcount) == 1)

// Compares quarks, so no text is compared. Under this name set_field also refuses NULL and empty
// strings and NULL dates.
#define IS_TAGLIST(structure) ((structure)->name == taglist_quark ())

static GQuark
taglist_quark (void)
{
  /* initialised once, also when streaming threads get here first together */
  static const GQuark q = g_quark_from_static_string ("taglist");
  return q;
}

/* ---- type registration ---- */

static gpointer
structure_boxed_copy (gpointer boxed)
{
  // The copy has no owner, whatever the source had, because krv_structure_copy starts with a NULL
  // parent_refcount.
  return boxed ? krv_structure_copy ((const KrvStructure *) boxed) : NULL;
}

// Ends in krv_structure_free, so a structure held by a GValue must have been released by its owner
// before the value is unset.
static void
structure_boxed_free (gpointer boxed)
{
  krv_structure_free ((KrvStructure *) boxed);
}

static void
structure_transform_to_string (const GValue *src, GValue *dest)
{
  const KrvStructure *s = (const KrvStructure *) g_value_get_boxed (src);
  // Stored straight into the value's pointer word: the text is freshly allocated and the string
  // value becomes its owner, which saves a second copy.
  dest->data[0].v_pointer = s ? krv_structure_to_string (s) : NULL;
}

/* A structure value is written as its text, quoted when the string rule asks. */
static gchar *
structure_value_serialize (const GValue *value)
{
  const KrvStructure *s = (const KrvStructure *) g_value_get_boxed (value);
  if (s == NULL)
    return NULL;
  gchar *text = krv_structure_to_string (s);
  // Either the plain text goes out as it is, or the wrapped form replaces it and the plain one is
  // freed. The caller gets one string to free in both cases.
  if (!_krv_value_string_needs_quoting (text))
    return text;
  gchar *quoted = krv_string_wrap (text);
  g_free (text);
  return quoted;
}

static gboolean
structure_value_deserialize (GValue *dest, const gchar *s)
{
  gchar *unquoted = NULL;
  // Mirrors structure_value_serialize: text that starts with a quote is unwrapped first. s then
  // points into the temporary buffer, which therefore has to live until parsing is done.
  if (*s == '"') {
    unquoted = krv_string_unwrap (s);
    if (unquoted == NULL)
      return FALSE;
    s = unquoted;
  }
  gchar *end = NULL;
  KrvStructure *structure = krv_structure_from_string (s, &end);
  // The whole text must be one structure. Something left after the closing semicolon makes the
  // value fail, and the structure that did parse is freed.
  gboolean ok = structure != NULL && *end == '\0';
  if (ok)
    g_value_take_boxed (dest, structure);
  else if (structure)
    krv_structure_free (structure);
  g_free (unquoted);
  return ok;
}

GType
krv_structure_get_type (void)
{
  static gsize type_id = 0;
  // One thread registers while others wait. The id is published last, after the transform and the
  // value table are in place, so a caller that sees the type can already convert, write and read
  // it.
  if (g_once_init_enter (&type_id)) {
    GType t = g_boxed_type_register_static ("KrvStructure", structure_boxed_copy,
                                            structure_boxed_free);
    g_value_register_transform_func (t, G_TYPE_STRING, structure_transform_to_string);
    KrvValueTable table;
    // Members not filled in below stay zero instead of holding stack garbage.
    memset (&table, 0, sizeof (table));
    table.type = t;
    table.serialize = structure_value_serialize;
    table.deserialize = structure_value_deserialize;
    krv_value_register (&table);
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

/* ---- names ---- */

namespace {

// A lookup table computed at compile time and indexed by byte value. It lists what may follow the
// first character of a structure name; bytes above 127 are absent, so names are plain ASCII.
struct NameChars {
  bool is[256];
  constexpr NameChars () : is ()
  {
    for (int c = 0; c < 256; c++)
      is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '-' || c == '_' || c == '.' || c == ':' || c == '+' || c == ' ';
  }
};

}  // namespace

static constexpr NameChars name_chars;

static inline gboolean
is_name_char (gchar c)
{
  // The cast matters where gchar is signed: a byte such as 0xC3 would otherwise become a negative
  // index.
  return name_chars.is[(guchar) c];
}

// Takes names such as video/x-raw and rejects an empty one, since the terminating zero is not
// alphanumeric. The first character follows a narrower rule than the rest, so -x fails at offset 0
// although a hyphen is accepted later on.
static gboolean
krv_structure_validate_name (const gchar *name)
{
  krv_return_val_if_fail (name != NULL, FALSE);

  if (G_UNLIKELY (!g_ascii_isalnum (*name))) {
    KRV_WARNING ("Invalid character '%c' at offset 0 in structure name: %s", *name, name);
    return FALSE;
  }
  const gchar *s = name + 1;
  while (*s && is_name_char (*s))
    s++;
  if (G_UNLIKELY (*s != '\0')) {
    KRV_WARNING ("Invalid character '%c' at offset %lu in structure name: %s", *s,
                 (gulong) (s - name), name);
    return FALSE;
  }
  return TRUE;
}

/* ---- creation and destruction ---- */

/* Freed blocks of the usual size are kept for the next structure (see
 * krv::BlockCache). */
static void structure_cache_free (gpointer data);

// Thread-local, so taking and returning blocks needs no lock. The GPrivate below exists for its
// destructor, which runs structure_cache_free at thread exit.
static __thread krv::BlockCache *structure_cache __attribute__ ((tls_model ("initial-exec"))) =
    NULL;
static GPrivate structure_cache_key = G_PRIVATE_INIT (structure_cache_free);

/* Runs when the thread ends. */
static void
structure_cache_free (gpointer data)
{
  // Blocks in the cache came from g_malloc, so g_free is the matching release.
  krv::block_cache_free (data, g_free);
  /* a structure freed later on this thread starts a new cache */
  structure_cache = NULL;
}

/* A structure with room for prealloc fields, and at least INLINE_FIELDS. */
static KrvStructure *
structure_new_with_quark (GQuark quark, guint prealloc)
{
  // A request below 8 is rounded up, so 3 gives 8 slots and can use a cached block, while 12 gives
  // exactly 12 and comes from the heap.
  guint room = MAX (prealloc, INLINE_FIELDS);
  StructureBlock *block = NULL;
  if (room == INLINE_FIELDS)
    block = (StructureBlock *) krv::block_cache_pop (structure_cache);
  // The struct declares one field already, so the size is counted from the offset of fields;
  // adding to sizeof would make the block a record too large.
  if (block == NULL)
    block = (StructureBlock *) g_malloc (offsetof (StructureBlock, fields) +
                                         room * sizeof (Field));
  KrvStructure *s = &block->structure;
  // A recycled block was overwritten when it was freed, so the members of the structure are set
  // again here. The field slots are left uninitialised.
  s->type = KRV_TYPE_STRUCTURE;
  s->name = quark;
  s->parent_refcount = NULL;
  s->_krv_reserved = NULL;
  block->array.len = 0;
  block->array.data = reinterpret_cast<gchar *> (block->fields);
  block->array.alloc = room;
  s->fields = reinterpret_cast<GArray *> (&block->array);
  return s;
}

// The quark's text is not validated here; zero is the one name that is refused.
KrvStructure *
krv_structure_id_empty_new (GQuark quark)
{
  krv_return_val_if_fail (quark != 0, NULL);
  return structure_new_with_quark (quark, 0);
}

// An invalid name yields NULL. It is checked before g_quark_from_string, so that rejected names do
// not enter the quark table.
KrvStructure *
krv_structure_empty_new (const gchar *name)
{
  krv_return_val_if_fail (krv_structure_validate_name (name), NULL);
  return structure_new_with_quark (g_quark_from_string (name), 0);
}

// The arguments after name come in groups: a field name, a GType, then the value in the form that
// type collects, with NULL in place of a further name. An example is "width", G_TYPE_INT, 320,
// NULL.
KrvStructure *
krv_structure_new (const gchar *name, const gchar *firstfield, ...)
{
  krv_return_val_if_fail (name != NULL, NULL);
  va_list varargs;
  va_start (varargs, firstfield);
  KrvStructure *s = krv_structure_new_valist (name, firstfield, varargs);
  va_end (varargs);
  return s;
}

// A name that fails validation gives NULL, and the arguments are left unread. A value that cannot
// be collected ends the list early, yet the structure is still returned with the fields set up to
// there.
KrvStructure *
krv_structure_new_valist (const gchar *name, const gchar *firstfield, va_list varargs)
{
  krv_return_val_if_fail (name != NULL, NULL);
  KrvStructure *s = krv_structure_empty_new (name);
  if (s)
    krv_structure_set_valist (s, firstfield, varargs);
  return s;
}

// Takes the same argument groups as krv_structure_new, with quarks for the names and 0 as the
// terminator. The new structure has no owner, so the setter's mutability check passes.
KrvStructure *
krv_structure_id_new (GQuark name_quark, GQuark field_quark, ...)
{
  krv_return_val_if_fail (name_quark != 0, NULL);
  krv_return_val_if_fail (field_quark != 0, NULL);
  KrvStructure *s = structure_new_with_quark (name_quark, 0);
  va_list varargs;
  va_start (varargs, field_quark);
  krv_structure_id_set_valist (s, field_quark, varargs);
  va_end (varargs);
  return s;
}

// Duplicates the values and keeps their order. The copy has no owner, so it can be changed even
// when the source is shared. Sizing the block from len means that the appends do not have to grow
// it.
KrvStructure *
krv_structure_copy (const KrvStructure *structure)
{
  krv_return_val_if_fail (structure != NULL, NULL);
  guint len = n_fields (structure);
  KrvStructure *s = structure_new_with_quark (structure->name, len);
  for (guint i = 0; i < len; i++) {
    Field f;
    f.name = field_at (structure, i)->name;
    f.value = G_VALUE_INIT;
    krv_value_init_and_copy (&f.value, &field_at (structure, i)->value);
    fields_append (s, &f);
  }
  return s;
}

// A linear search on integer names. Names are unique, so the first hit is the right one. The
// pointer goes into the array and may be stale once a field is added or removed.
static Field *
find_field (const KrvStructure *s, GQuark q)
{
  guint len = n_fields (s);
  for (guint i = 0; i < len; i++) {
    Field *f = field_at (s, i);
    if (f->name == q)
      return f;
  }
  return NULL;
}

/* Appends a field known not to be there yet, taking its value. */
static inline void
append_new_field (KrvStructure *s, GQuark name, const GValue *value)
{
  // Skipping the search is what sets this apart from set_field. A name already present would end
  // up in the array twice, and find_field would then see just the first.
  Field *f = fields_reserve (s);
  f->name = name;
  memcpy (&f->value, value, sizeof (GValue));
  field_array (s)->len++;
}

// A field present in both structures is narrowed to what its two values share, and a field present
// in one is copied as it is. Fields a, b and fields b, c give a, b, c in that order. NULL means
// different names or a shared field without a common value.
KrvStructure *
_krv_structure_intersect (const KrvStructure *s1, const KrvStructure *s2)
{
  if (s1->name != s2->name)
    return NULL;
  /* The fields of both are each unique, and valid where they came from, so
   * they are written straight in: no search, no checks. */
  guint n1 = n_fields (s1), n2 = n_fields (s2);
  // The sum is an upper bound on the result, reached when no name is shared, so the appends do not
  // have to grow the array.
  KrvStructure *dest = structure_new_with_quark (s1->name, n1 + n2);
  for (guint i = 0; i < n1; i++) {
    const Field *f = field_at (s1, i);
    const Field *other = find_field (s2, f->name);
    GValue v = G_VALUE_INIT;
    if (other == NULL) {
      krv_value_init_and_copy (&v, &f->value);
    } else if (!_krv_value_intersect (&v, &f->value, &other->value)) {
      // One field without a common value makes the whole intersection empty. Freeing dest also
      // releases the values gathered so far.
      krv_structure_free (dest);
      return NULL;
    }
    append_new_field (dest, f->name, &v);
  }
  // The second pass adds what s2 alone has. Shared names were settled in the first pass and are
  // skipped.
  for (guint i = 0; i < n2; i++) {
    const Field *f = field_at (s2, i);
    if (find_field (s1, f->name) == NULL) {
      GValue v = G_VALUE_INIT;
      krv_value_init_and_copy (&v, &f->value);
      append_new_field (dest, f->name, &v);
    }
  }
  return dest;
}

// The structure keeps the address, not the number, so IS_MUTABLE sees the owner's count as it
// changes. The counter must stay in memory until NULL is passed here to end the ownership, and
// that has to happen before krv_structure_free.
void
krv_structure_set_parent_refcount (KrvStructure *structure, gint *refcount)
{
  krv_return_if_fail (structure != NULL);
  /* Only adoption and release are allowed, never a hand-over between owners. */
  if (structure->parent_refcount)
    krv_return_if_fail (refcount == NULL);
  else
    krv_return_if_fail (refcount != NULL);
  structure->parent_refcount = refcount;
}

void
krv_structure_free (KrvStructure *structure)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (structure->parent_refcount == NULL);
  for (guint i = 0; i < n_fields (structure); i++) {
    Field *f = field_at (structure, i);
    // Plain scalars hold nothing to release, and the block is about to go, so clearing them would
    // be wasted work.
    if (G_IS_VALUE (&f->value) && !is_plain_scalar (G_VALUE_TYPE (&f->value)))
      _krv_value_unset (&f->value);
  }
  // Worked out before the structure is overwritten, since both tests read through its fields
  // pointer. A structure that has grown fails the first test and a block made for more than 8
  // fields fails the second; neither goes to the cache.
  bool usual_size = fields_inline (structure) && field_array (structure)->alloc == INLINE_FIELDS;
  if (!fields_inline (structure))
    g_free (field_array (structure)->data);
  // Leaves an invalid type, name and pointers behind, so that a stale use is likely to show
  // itself.
  memset (structure, 0xff, sizeof (KrvStructure));
  // The cache may decline the block, and then it goes back to the heap.
  if (!usual_size || !krv::block_cache_push (&structure_cache, &structure_cache_key, structure))
    g_free (structure);
}

/* ---- names ---- */

const gchar *
krv_structure_get_name (const KrvStructure *structure)
{
  krv_return_val_if_fail (structure != NULL, NULL);
  // The text belongs to the quark table, so the caller must not free it.
  return g_quark_to_string (structure->name);
}

gboolean
krv_structure_has_name (const KrvStructure *structure, const gchar *name)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (name != NULL, FALSE);
  // Compares text instead of interning name, so asking about an unknown name adds nothing to the
  // quark table.
  return strcmp (g_quark_to_string (structure->name), name) == 0;
}

GQuark
krv_structure_get_name_id (const KrvStructure *structure)
{
  krv_return_val_if_fail (structure != NULL, 0);
  return structure->name;
}

// The new name is interned after it has passed validation, and the fields stay as they are.
void
krv_structure_set_name (KrvStructure *structure, const gchar *name)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (IS_MUTABLE (structure));
  krv_return_if_fail (krv_structure_validate_name (name));
  structure->name = g_quark_from_string (name);
}

/* ---- setting fields ---- */

/* Takes ownership of field->value on every path. */
static void
set_field (KrvStructure *structure, Field *field)
{
  // The checks run before the search, so a refused value leaves an existing field of that name
  // with its old content. A refusal unsets the new value and logs; the caller gets no status.
  GType type = G_VALUE_TYPE (&field->value);

  if (type == G_TYPE_STRING) {
    const gchar *s = g_value_get_string (&field->value);
    // This check applies under every structure name. A NULL string passes it and is refused below
    // for tag lists alone.
    if (G_UNLIKELY (s != NULL && !g_utf8_validate (s, -1, NULL))) {
      g_warning ("Trying to set string on %s field '%s', but string is not valid UTF-8. "
                 "Please file a bug.",
                 IS_TAGLIST (structure) ? "taglist" : "structure",
                 g_quark_to_string (field->name));
      g_value_unset (&field->value);
      return;
    }
    if (G_UNLIKELY (IS_TAGLIST (structure) && s == NULL)) {
      KRV_WARNING ("Trying to set NULL string on field '%s' on taglist. Please file a bug.",
                   g_quark_to_string (field->name));
      g_value_unset (&field->value);
      return;
    }
    if (G_UNLIKELY (IS_TAGLIST (structure) && s != NULL && *s == '\0')) {
      KRV_WARNING ("Trying to set empty string on taglist field '%s'. Please file a bug.",
                   g_quark_to_string (field->name));
      g_value_unset (&field->value);
      return;
    }
  } else if (G_UNLIKELY (type > G_TYPE_FUNDAMENTAL_MAX && type == KRV_TYPE_DATE)) {
    // A NULL date is refused for tag lists alone; an invalid date is refused whatever the
    // structure's name.
    const GDate *d = (const GDate *) g_value_get_boxed (&field->value);
    if (d == NULL && IS_TAGLIST (structure)) {
      KRV_DEBUG ("Trying to set NULL GDate on field '%s' on taglist. Please file a bug.",
                 g_quark_to_string (field->name));
      g_value_unset (&field->value);
      return;
    }
    if (d != NULL && !g_date_valid (d)) {
      g_warning ("Trying to set invalid GDate on %s field '%s'. Please file a bug.",
                 IS_TAGLIST (structure) ? "taglist" : "structure",
                 g_quark_to_string (field->name));
      g_value_unset (&field->value);
      return;
    }
  }

  // An existing field is overwritten where it stands, so setting it again changes neither its
  // position nor the field count.
  Field *old = find_field (structure, field->name);
  if (old) {
    g_value_unset (&old->value);
    old->value = field->value;
  } else {
    fields_append (structure, field);
  }
}

void
krv_structure_id_set_value (KrvStructure *structure, GQuark field, const GValue *value)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (field != 0);
  krv_return_if_fail (G_IS_VALUE (value));
  krv_return_if_fail (IS_MUTABLE (structure));

  Field f;
  f.name = field;
  f.value = G_VALUE_INIT;
  // Copied before set_field touches the structure, so value may point into this very structure,
  // even at the field being replaced.
  krv_value_init_and_copy (&f.value, value);
  set_field (structure, &f);
}

void
krv_structure_set_value (KrvStructure *structure, const gchar *fieldname,
                         const GValue *value)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (fieldname != NULL);
  krv_return_if_fail (G_IS_VALUE (value));
  krv_return_if_fail (IS_MUTABLE (structure));
  krv_structure_id_set_value (structure, g_quark_from_string (fieldname), value);
}

/* A refused take still empties the caller's value: its content was handed over. */
static void
drop_value (GValue *value)
{
  // Accepts NULL and unset values, because some refusal paths call it before the value itself has
  // been checked.
  if (value != NULL && G_IS_VALUE (value))
    g_value_unset (value);
}

// Moves the value in: its content changes hands without being copied, and the caller's GValue ends
// up zeroed even when set_field refused the content and unset it. The caller may initialise it
// again afterwards.
void
krv_structure_id_take_value (KrvStructure *structure, GQuark field, GValue *value)
{
  krv_take_return_if_fail_drop (structure != NULL, drop_value (value));
  krv_take_return_if_fail_drop (field != 0, drop_value (value));
  krv_return_if_fail (G_IS_VALUE (value));
  krv_take_return_if_fail_drop (IS_MUTABLE (structure), drop_value (value));

  Field f;
  f.name = field;
  f.value = *value;
  set_field (structure, &f);
  /* The caller's value no longer owns anything. */
  memset (value, 0, sizeof (GValue));
}

void
krv_structure_take_value (KrvStructure *structure, const gchar *fieldname, GValue *value)
{
  krv_take_return_if_fail_drop (structure != NULL, drop_value (value));
  krv_take_return_if_fail_drop (fieldname != NULL, drop_value (value));
  krv_return_if_fail (G_IS_VALUE (value));
  krv_take_return_if_fail_drop (IS_MUTABLE (structure), drop_value (value));
  krv_structure_id_take_value (structure, g_quark_from_string (fieldname), value);
}

/* The scalars the records use, collected into v as GLib's own tables collect
 * them, without the table lookup. FALSE (nothing read) for other types. */
static inline gboolean
collect_scalar (GValue *v, GType type, va_list *varargs)
{
  switch (type) {
    case G_TYPE_BOOLEAN:
    case G_TYPE_INT:
      // The whole eight-byte word is cleared before the narrower member is written, so that the
      // unused half does not keep garbage from an uninitialised field.
      v->data[0].v_int64 = 0;
      v->data[0].v_int = va_arg (*varargs, gint);
      break;
    case G_TYPE_UINT:
      v->data[0].v_int64 = 0;
      v->data[0].v_uint = va_arg (*varargs, guint);
      break;
    case G_TYPE_INT64:
      v->data[0].v_int64 = va_arg (*varargs, gint64);
      break;
    case G_TYPE_UINT64:
      v->data[0].v_uint64 = va_arg (*varargs, guint64);
      break;
    case G_TYPE_DOUBLE:
      v->data[0].v_double = va_arg (*varargs, gdouble);
      break;
    default:
      // The first comparison catches a repeat of the last enumeration type without a lookup. The
      // range test keeps fundamental types away from G_TYPE_FUNDAMENTAL.
      if (type == last_enum_type.load (std::memory_order_relaxed) ||
          (type > G_TYPE_FUNDAMENTAL_MAX && G_TYPE_FUNDAMENTAL (type) == G_TYPE_ENUM)) {
        last_enum_type.store (type, std::memory_order_relaxed);
        // An enumeration argument arrives as an int but GLib stores it in the long member, hence
        // the widening.
        v->data[0].v_long = va_arg (*varargs, gint);
        break;
      }
      // No argument was consumed and v is untouched, so the caller can go on to the general
      // collector with the same list.
      return FALSE;
  }
  // Completes the record: the value may sit in an uninitialised slot, so the type and the second
  // word have to be written too.
  v->g_type = type;
  v->data[1].v_int64 = 0;
  return TRUE;
}

/* Collects one value of `type` from the argument list into field->value. Returns
 * FALSE after logging the collection error. */
static gboolean
collect_field (Field *field, GType type, va_list *varargs)
{
  // The fast route covers the common scalars; the rest goes through GLib's collector, which looks
  // up the type's value table.
  if (collect_scalar (&field->value, type, varargs))
    return TRUE;

  if (type == G_TYPE_DATE) {
    g_warning ("Don't use G_TYPE_DATE, use KRV_TYPE_DATE instead\n");
    // Swapped for the library's own date type, the one that set_field and krv_structure_get_date
    // look for.
    type = KRV_TYPE_DATE;
  }
  gchar *err = NULL;
  // collect_scalar leaves the value as it found it when it declines, possibly uninitialised, and
  // G_VALUE_COLLECT_INIT needs a zeroed one.
  field->value = G_VALUE_INIT;
  G_VALUE_COLLECT_INIT (&field->value, type, *varargs, 0, &err);
  if (G_UNLIKELY (err)) {
    g_critical ("%s", err);
    g_free (err);
    /* The value may be half collected; like GObject, drop it rather than free
     * what it might not own. */
    memset (&field->value, 0, sizeof (GValue));
    return FALSE;
  }
  return TRUE;
}

// Fields are set one after another, so a list that names x twice, first with 1 and then with 2,
// leaves one field x holding 2.
void
krv_structure_set (KrvStructure *structure, const gchar *field, ...)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (IS_MUTABLE (structure) || field == NULL);
  va_list varargs;
  va_start (varargs, field);
  krv_structure_set_valist (structure, field, varargs);
  va_end (varargs);
}

void
krv_structure_set_valist (KrvStructure *structure, const gchar *fieldname,
                          va_list varargs)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (IS_MUTABLE (structure));

  // The copy serves two ends. The caller's list is not advanced, and the address of a real va_list
  // can be passed on; where va_list is an array type, a parameter of that type has decayed to a
  // pointer and its address would have the wrong type.
  va_list args;
  va_copy (args, varargs);
  while (fieldname) {
    Field f;
    f.name = g_quark_from_string (fieldname);
    GType type = va_arg (args, GType);
    // After a failed collection the position in the argument list is unknown, so the loop stops.
    // Fields set before it stay set.
    if (!collect_field (&f, type, &args))
      break;
    set_field (structure, &f);
    fieldname = va_arg (args, gchar *);
  }
  va_end (args);
}

void
krv_structure_id_set (KrvStructure *structure, GQuark field, ...)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (IS_MUTABLE (structure) || field == 0);
  va_list varargs;
  va_start (varargs, field);
  krv_structure_id_set_valist (structure, field, varargs);
  va_end (varargs);
}

void
krv_structure_id_set_valist (KrvStructure *structure, GQuark fieldname, va_list varargs)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (IS_MUTABLE (structure));

  va_list args;
  va_copy (args, varargs);
  while (fieldname) {
    GType type = va_arg (args, GType);
    /* A new scalar field is collected straight into its place: it needs none
     * of set_field's checks. */
    if (find_field (structure, fieldname) == NULL) {
      // The slot stays outside len until it is complete, so giving it up when collect_scalar
      // declines the type leaves the structure's fields as they were.
      Field *slot = fields_reserve (structure);
      if (collect_scalar (&slot->value, type, &args)) {
        slot->name = fieldname;
        field_array (structure)->len++;
        fieldname = va_arg (args, GQuark);
        continue;
      }
    }
    // Reached when the field exists already, so that its old value is replaced, or when the type
    // is not one that collect_scalar reads.
    Field f;
    f.name = fieldname;
    if (!collect_field (&f, type, &args))
      break;
    set_field (structure, &f);
    fieldname = va_arg (args, GQuark);
  }
  va_end (args);
}

/* ---- reading fields ---- */

const GValue *
krv_structure_id_get_value (const KrvStructure *structure, GQuark field)
{
  krv_return_val_if_fail (structure != NULL, NULL);
  Field *f = find_field (structure, field);
  // Borrowed from the array: replacing the field changes the value underneath the caller, and
  // adding or removing fields may move it.
  return f ? &f->value : NULL;
}

const GValue *
krv_structure_get_value (const KrvStructure *structure, const gchar *fieldname)
{
  krv_return_val_if_fail (structure != NULL, NULL);
  krv_return_val_if_fail (fieldname != NULL, NULL);
  Field *f = find_field (structure, g_quark_from_string (fieldname));
  return f ? &f->value : NULL;
}

/* Copies `value` out through the locations the argument list holds for it. */
static gboolean
lcopy_field (const gchar *fieldname, const GValue *value, va_list *args)
{
  // The value table tells how the type is read back: lcopy_format has one letter for each location
  // the caller must supply.
  GTypeValueTable *vtab = g_type_value_table_peek (G_VALUE_TYPE (value));
  const gchar *format = vtab ? vtab->lcopy_format : NULL;
  if (format == NULL || *format == '\0') {
    g_critical ("%s: type `%s' cannot be read back", "krv_structure_get_valist",
                G_VALUE_TYPE_NAME (value));
    return FALSE;
  }

  GTypeCValue cvalues[G_VALUE_COLLECT_FORMAT_MAX_LENGTH];
  guint n = 0, n_null = 0;
  // The locations are gathered before they are judged, so the argument list is already past this
  // field when it is skipped below.
  for (; format[n] != '\0' && n < G_VALUE_COLLECT_FORMAT_MAX_LENGTH; n++) {
    /* Read-back locations are always pointers. */
    cvalues[n].v_pointer = va_arg (*args, gpointer);
    if (cvalues[n].v_pointer == NULL)
      n_null++;
  }
  // With several locations, NULL in all of them means that the field is checked but not copied. A
  // single location goes on to the type's own function even when it is NULL.
  if (n > 1 && n_null == n)
    return TRUE;
  // A mix of NULL and real locations is refused before anything of this field is written.
  if (n > 1 && n_null != 0) {
    gchar *msg = g_strdup_printf (
        "either all or none of the return locations for field '%s' need to be NULL",
        fieldname);
    g_warning ("%s: %s", "krv_structure_get_valist", msg);
    g_free (msg);
    return FALSE;
  }
  // The zero flags ask for copies, so GLib's strings and boxed values handed out here are the
  // caller's to free.
  gchar *err = vtab->lcopy_value (value, n, cvalues, 0);
  if (err) {
    g_critical ("%s: %s", "krv_structure_get_valist", err);
    g_free (err);
    return FALSE;
  }
  return TRUE;
}

// Each round reads a GType, then the locations for that type, then the next name or quark. It
// stops at the first field that is missing, has a different type or cannot be copied; locations
// filled in earlier rounds keep what they got.
static gboolean
get_valist_common (const KrvStructure *structure, GQuark field_id,
                   const gchar *fieldname, va_list *args, gboolean by_id)
{
  while (by_id ? field_id != 0 : fieldname != NULL) {
    // Both forms of the name are needed: the quark for the search, the text for the messages.
    if (by_id)
      fieldname = g_quark_to_string (field_id);
    else
      field_id = g_quark_from_string (fieldname);
    GType expected = va_arg (*args, GType);
    const GValue *val = krv_structure_id_get_value (structure, field_id);
    if (val == NULL) {
      KRV_WARNING ("Expected field '%s' in structure: %p", fieldname, (void *) structure);
      return FALSE;
    }
    // An exact match, stricter than typed_field, which also accepts derived types.
    if (G_VALUE_TYPE (val) != expected) {
      const gchar *tname = g_type_name (expected);
      KRV_WARNING ("Expected field '%s' in structure to be of type '%s', but field was of "
                   "type '%s': %p",
                   fieldname, tname ? tname : "(NULL)", G_VALUE_TYPE_NAME (val),
                   (void *) structure);
      return FALSE;
    }
    if (!lcopy_field (fieldname, val, args))
      return FALSE;
    if (by_id)
      field_id = va_arg (*args, GQuark);
    else
      fieldname = va_arg (*args, const gchar *);
  }
  return TRUE;
}

gboolean
krv_structure_get_valist (const KrvStructure *structure, const char *first_fieldname,
                          va_list args)
{
  krv_return_val_if_fail (KRV_IS_STRUCTURE (structure), FALSE);
  krv_return_val_if_fail (first_fieldname != NULL, FALSE);
  va_list copy;
  va_copy (copy, args);
  gboolean ret = get_valist_common (structure, 0, first_fieldname, &copy, FALSE);
  va_end (copy);
  return ret;
}

gboolean
krv_structure_id_get_valist (const KrvStructure *structure, GQuark first_field_id,
                             va_list args)
{
  krv_return_val_if_fail (KRV_IS_STRUCTURE (structure), FALSE);
  krv_return_val_if_fail (first_field_id != 0, FALSE);
  va_list copy;
  va_copy (copy, args);
  gboolean ret = get_valist_common (structure, first_field_id, NULL, &copy, TRUE);
  va_end (copy);
  return ret;
}

// The list has the shape "width", G_TYPE_INT, &w, NULL, with w a gint. A FALSE result can leave
// earlier locations already written.
gboolean
krv_structure_get (const KrvStructure *structure, const char *first_fieldname, ...)
{
  krv_return_val_if_fail (KRV_IS_STRUCTURE (structure), FALSE);
  krv_return_val_if_fail (first_fieldname != NULL, FALSE);
  va_list args;
  va_start (args, first_fieldname);
  gboolean ret = krv_structure_get_valist (structure, first_fieldname, args);
  va_end (args);
  return ret;
}

gboolean
krv_structure_id_get (const KrvStructure *structure, GQuark first_field_id, ...)
{
  krv_return_val_if_fail (KRV_IS_STRUCTURE (structure), FALSE);
  krv_return_val_if_fail (first_field_id != 0, FALSE);
  va_list args;
  va_start (args, first_field_id);
  gboolean ret = krv_structure_id_get_valist (structure, first_field_id, args);
  va_end (args);
  return ret;
}

/* ---- removing fields ---- */

static void
remove_field_at (KrvStructure *s, guint i)
{
  Field *f = field_at (s, i);
  if (G_IS_VALUE (&f->value))
    g_value_unset (&f->value);
  fields_remove_index (s, i);
}

void
krv_structure_remove_field (KrvStructure *structure, const gchar *fieldname)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (fieldname != NULL);
  krv_return_if_fail (IS_MUTABLE (structure));
  GQuark q = g_quark_from_string (fieldname);
  // Ends after the first hit, since a name occurs once. A name that is not there is silently
  // ignored.
  for (guint i = 0; i < n_fields (structure); i++) {
    if (field_at (structure, i)->name == q) {
      remove_field_at (structure, i);
      return;
    }
  }
}

void
krv_structure_remove_fields (KrvStructure *structure, const gchar *fieldname, ...)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (fieldname != NULL);
  va_list varargs;
  va_start (varargs, fieldname);
  krv_structure_remove_fields_valist (structure, fieldname, varargs);
  va_end (varargs);
}

// Each name costs its own search, and absent ones are skipped. The list ends with NULL.
void
krv_structure_remove_fields_valist (KrvStructure *structure, const gchar *fieldname,
                                    va_list varargs)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (fieldname != NULL);
  va_list args;
  va_copy (args, varargs);
  while (fieldname) {
    krv_structure_remove_field (structure, fieldname);
    fieldname = va_arg (args, gchar *);
  }
  va_end (args);
}

void
krv_structure_remove_all_fields (KrvStructure *structure)
{
  krv_return_if_fail (structure != NULL);
  krv_return_if_fail (IS_MUTABLE (structure));
  // Going from the end means that no records have to be shifted. The capacity is kept, and a
  // separate array is given back only when the structure is freed.
  for (guint i = n_fields (structure); i > 0; i--)
    remove_field_at (structure, i - 1);
}

/* ---- inspection ---- */

GType
krv_structure_get_field_type (const KrvStructure *structure, const gchar *fieldname)
{
  krv_return_val_if_fail (structure != NULL, G_TYPE_INVALID);
  krv_return_val_if_fail (fieldname != NULL, G_TYPE_INVALID);
  Field *f = find_field (structure, g_quark_from_string (fieldname));
  // A missing field gives the same G_TYPE_INVALID as a failed argument check.
  return f ? G_VALUE_TYPE (&f->value) : G_TYPE_INVALID;
}

gint
krv_structure_n_fields (const KrvStructure *structure)
{
  krv_return_val_if_fail (structure != NULL, 0);
  return (gint) n_fields (structure);
}

const gchar *
krv_structure_nth_field_name (const KrvStructure *structure, guint index)
{
  krv_return_val_if_fail (structure != NULL, NULL);
  krv_return_val_if_fail (index < structure->fields->len, NULL);
  return g_quark_to_string (field_at (structure, index)->name);
}

gboolean
krv_structure_foreach (const KrvStructure *structure, KrvStructureForeachFunc func,
                       gpointer user_data)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (func != NULL, FALSE);
  // The callback gets a pointer into the array, so it must not add or remove fields. Its first
  // FALSE ends the walk and becomes the result.
  for (guint i = 0; i < n_fields (structure); i++) {
    Field *f = field_at (structure, i);
    if (!func (f->name, &f->value, user_data))
      return FALSE;
  }
  return TRUE;
}

// The callback edits values where they lie, so set_field's string and date checks do not apply to
// what it writes. If it returns FALSE the walk ends there and earlier changes remain.
gboolean
krv_structure_map_in_place (KrvStructure *structure, KrvStructureMapFunc func,
                            gpointer user_data)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (IS_MUTABLE (structure), FALSE);
  krv_return_val_if_fail (func != NULL, FALSE);
  for (guint i = 0; i < n_fields (structure); i++) {
    Field *f = field_at (structure, i);
    if (!func (f->name, &f->value, user_data))
      return FALSE;
  }
  return TRUE;
}

gboolean
krv_structure_id_has_field (const KrvStructure *structure, GQuark field)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (field != 0, FALSE);
  return find_field (structure, field) != NULL;
}

gboolean
krv_structure_has_field (const KrvStructure *structure, const gchar *fieldname)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  return find_field (structure, g_quark_from_string (fieldname)) != NULL;
}

// Wants the exact type; a derived type counts as different here, unlike in the typed getters
// below.
gboolean
krv_structure_id_has_field_typed (const KrvStructure *structure, GQuark field, GType type)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (field != 0, FALSE);
  Field *f = find_field (structure, field);
  return f != NULL && G_VALUE_TYPE (&f->value) == type;
}

gboolean
krv_structure_has_field_typed (const KrvStructure *structure, const gchar *fieldname,
                               GType type)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  Field *f = find_field (structure, g_quark_from_string (fieldname));
  return f != NULL && G_VALUE_TYPE (&f->value) == type;
}

/* ---- typed getters ---- */

static const GValue *
typed_field (const KrvStructure *structure, const gchar *fieldname, GType type)
{
  // Accepts a value whose type is, or derives from, the one asked for. NULL covers both a missing
  // field and one of another type; the getters turn it into FALSE or NULL and leave their outputs
  // unwritten.
  Field *f = find_field (structure, g_quark_from_string (fieldname));
  if (f == NULL || !G_VALUE_HOLDS (&f->value, type))
    return NULL;
  return &f->value;
}

gboolean
krv_structure_get_boolean (const KrvStructure *structure, const gchar *fieldname,
                           gboolean *value)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_BOOLEAN);
  if (!v)
    return FALSE;
  *value = g_value_get_boolean (v);
  return TRUE;
}

gboolean
krv_structure_get_int (const KrvStructure *structure, const gchar *fieldname, gint *value)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_INT);
  if (!v)
    return FALSE;
  *value = g_value_get_int (v);
  return TRUE;
}

gboolean
krv_structure_get_uint (const KrvStructure *structure, const gchar *fieldname,
                        guint *value)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_UINT);
  if (!v)
    return FALSE;
  *value = g_value_get_uint (v);
  return TRUE;
}

gboolean
krv_structure_get_fourcc (const KrvStructure *structure, const gchar *fieldname,
                          guint32 *value)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);
  const GValue *v = typed_field (structure, fieldname, KRV_TYPE_FOURCC);
  if (!v)
    return FALSE;
  *value = krv_value_get_fourcc (v);
  return TRUE;
}

gboolean
krv_structure_get_double (const KrvStructure *structure, const gchar *fieldname,
                          gdouble *value)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_DOUBLE);
  if (!v)
    return FALSE;
  *value = g_value_get_double (v);
  return TRUE;
}

// Hands out a copy that the caller has to free. A field that holds no date still gives TRUE, with
// NULL stored in value.
gboolean
krv_structure_get_date (const KrvStructure *structure, const gchar *fieldname,
                        GDate **value)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);
  const GValue *v = typed_field (structure, fieldname, KRV_TYPE_DATE);
  if (!v)
    return FALSE;
  *value = (GDate *) g_value_dup_boxed (v);
  return TRUE;
}

gboolean
krv_structure_get_date_time (const KrvStructure *structure, const gchar *fieldname,
                             struct _KrvDateTime **value)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);
  const GValue *v = typed_field (structure, fieldname, KRV_TYPE_DATE_TIME);
  if (!v)
    return FALSE;
  /* The boxed copy of a date-time is a new reference. */
  *value = (struct _KrvDateTime *) g_value_dup_boxed (v);
  return TRUE;
}

// Clock times are stored as plain unsigned 64-bit values, so a uint64 field with another meaning
// is read just the same.
gboolean
krv_structure_get_clock_time (const KrvStructure *structure, const gchar *fieldname,
                              KrvClockTime *value)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_UINT64);
  if (!v)
    return FALSE;
  *value = g_value_get_uint64 (v);
  return TRUE;
}

const gchar *
krv_structure_get_string (const KrvStructure *structure, const gchar *fieldname)
{
  krv_return_val_if_fail (structure != NULL, NULL);
  krv_return_val_if_fail (fieldname != NULL, NULL);
  const GValue *v = typed_field (structure, fieldname, G_TYPE_STRING);
  // Borrowed text that lasts until the field is replaced or removed. NULL may also be the stored
  // value, so it does not prove that the field is missing.
  return v ? g_value_get_string (v) : NULL;
}

gboolean
krv_structure_get_enum (const KrvStructure *structure, const gchar *fieldname,
                        GType enumtype, gint *value)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  krv_return_val_if_fail (enumtype != G_TYPE_INVALID, FALSE);
  krv_return_val_if_fail (value != NULL, FALSE);
  const GValue *v = typed_field (structure, fieldname, enumtype);
  // The second test matters when enumtype is not an enumeration: without it, an int field asked
  // for as G_TYPE_INT would be read as one.
  if (!v || !G_VALUE_HOLDS_ENUM (v))
    return FALSE;
  *value = g_value_get_enum (v);
  return TRUE;
}

// Both outputs are written together or, when the result is FALSE, not at all.
gboolean
krv_structure_get_fraction (const KrvStructure *structure, const gchar *fieldname,
                            gint *value_numerator, gint *value_denominator)
{
  krv_return_val_if_fail (structure != NULL, FALSE);
  krv_return_val_if_fail (fieldname != NULL, FALSE);
  krv_return_val_if_fail (value_numerator != NULL, FALSE);
  krv_return_val_if_fail (value_denominator != NULL, FALSE);
  const GValue *v = typed_field (structure, fieldname, KRV_TYPE_FRACTION);
  if (!v)
    return FALSE;
  *value_numerator = krv_value_get_fraction_numerator (v);
  *value_denominator = krv_value_get_fraction_denominator (v);
  return TRUE;
}

/* ---- type abbreviations ---- */

namespace {

struct Abbreviation {
  const char *name;
  GType type;
};

}  // namespace

// Has to match the number of rows in get_abbreviations: with fewer rows the rest would have a null
// name, which strlen cannot take.
static const int kNumAbbreviations = 21;
static Abbreviation abbreviations[kNumAbbreviations];
// Filled together with abbreviations, so get_abbreviations must have run before this is read.
static gsize abbreviation_lengths[kNumAbbreviations];

static const Abbreviation *
get_abbreviations (void)
{
  static gsize done = 0;
  if (g_once_init_enter (&done)) {
    GType buffer_type = G_TYPE_INVALID;
    buffer_type = KRV_TYPE_BUFFER;
    // Order matters for writing: to_abbr takes the first row of a type, so int is written while i
    // is merely understood. The table is filled on first use, when the library's own types can be
    // asked for their ids.
    const Abbreviation table[kNumAbbreviations] = {
        {"int", G_TYPE_INT},
        {"i", G_TYPE_INT},
        {"uint", G_TYPE_UINT},
        {"u", G_TYPE_UINT},
        {"float", G_TYPE_FLOAT},
        {"f", G_TYPE_FLOAT},
        {"double", G_TYPE_DOUBLE},
        {"d", G_TYPE_DOUBLE},
        {"buffer", buffer_type},
        {"fourcc", KRV_TYPE_FOURCC},
        {"4", KRV_TYPE_FOURCC},
        {"fraction", KRV_TYPE_FRACTION},
        {"boolean", G_TYPE_BOOLEAN},
        {"bool", G_TYPE_BOOLEAN},
        {"b", G_TYPE_BOOLEAN},
        {"string", G_TYPE_STRING},
        {"str", G_TYPE_STRING},
        {"s", G_TYPE_STRING},
        {"structure", KRV_TYPE_STRUCTURE},
        {"date", KRV_TYPE_DATE},
        {"datetime", KRV_TYPE_DATE_TIME},
    };
    for (int i = 0; i < kNumAbbreviations; i++) {
      abbreviations[i] = table[i];
      abbreviation_lengths[i] = strlen (table[i].name);
    }
    g_once_init_leave (&done, 1);
  }
  return abbreviations;
}

static GType
type_from_abbr (const char *type_name, gsize len)
{
  krv_return_val_if_fail (type_name != NULL, G_TYPE_INVALID);
  const Abbreviation *t = get_abbreviations ();
  for (int i = 0; i < kNumAbbreviations; i++) {
    // Length and first letter rule out rows cheaply before the bytes are compared.
    if (abbreviation_lengths[i] == len && t[i].name[0] == type_name[0] &&
        t[i].type != G_TYPE_INVALID && memcmp (t[i].name, type_name, len) == 0)
      return t[i].type;
  }
  // Other names are taken as registered type names, such as gint64. This reads up to a zero byte
  // and ignores len, so the caller has to terminate the name.
  return g_type_from_name (type_name);
}

static const char *
to_abbr (GType type)
{
  krv_return_val_if_fail (type != G_TYPE_INVALID, NULL);
  const Abbreviation *t = get_abbreviations ();
  for (int i = 0; i < kNumAbbreviations; i++) {
    if (type == t[i].type)
      return t[i].name;
  }
  // Types without a row go out under their registered name, which type_from_abbr can look up
  // again.
  return g_type_name (type);
}

/* The type a field's text names: collections and ranges are written with the
 * type of what they hold. */
static GType
written_type (const GValue *value)
{
  GType type = G_VALUE_TYPE (value);
  // Goes down through nested collections by way of the first item, so a list of lists of doubles
  // is written as double. Later items are not looked at.
  while (type == KRV_TYPE_LIST || type == KRV_TYPE_ARRAY) {
    guint size = type == KRV_TYPE_LIST ? krv_value_list_get_size (value)
                                       : krv_value_array_get_size (value);
    // An empty collection has no item to ask, so int is written, a type the parser knows.
    if (size == 0)
      return G_TYPE_INT;
    value = type == KRV_TYPE_LIST ? krv_value_list_get_value (value, 0)
                                  : krv_value_array_get_value (value, 0);
    type = G_VALUE_TYPE (value);
  }
  // Naming the bounds' type is enough for a range, because parse_range gives that type to both
  // bounds and works out the range type from them.
  if (type == KRV_TYPE_INT_RANGE)
    return G_TYPE_INT;
  if (type == KRV_TYPE_INT64_RANGE)
    return G_TYPE_INT64;
  if (type == KRV_TYPE_DOUBLE_RANGE)
    return G_TYPE_DOUBLE;
  if (type == KRV_TYPE_FRACTION_RANGE)
    return KRV_TYPE_FRACTION;
  return type;
}

/* ---- writing text ---- */

void
_krv_structure_append_to_string (const KrvStructure *structure, GString *s)
{
  /* Built in one piece and appended once: GString's append is not cheap. */
  krv::TextBuffer text;
  // Produces text such as video/x-raw, width=(int)320; with the closing semicolon present even
  // when there are no fields.
  text.append (g_quark_to_string (structure->name));
  for (guint i = 0; i < n_fields (structure); i++) {
    Field *f = field_at (structure, i);
    const char *abbr = to_abbr (written_type (&f->value));
    text.literal (", ");
    text.append (g_quark_to_string (f->name));
    text.literal ("=(");
    if (abbr)
      text.append (abbr);
    text.push (')');
    _krv_value_append_serialized (text, &f->value);
  }
  text.push (';');
  g_string_append_len (s, text.data (), (gssize) text.size ());
}

gchar *
krv_structure_to_string (const KrvStructure *structure)
{
  krv_return_val_if_fail (structure != NULL, NULL);
  // An estimate of the final length, 16 bytes plus 22 per field, so 3 fields reserve 82. A wrong
  // estimate costs a reallocation and nothing more.
  GString *s = g_string_sized_new (16 + 22 * n_fields (structure));
  _krv_structure_append_to_string (structure, s);
  return g_string_free (s, FALSE);
}

/* ---- reading text ---- */

namespace {

// One table holds the characters of an unquoted token, the other white space. Unlike NameChars the
// first leaves out the space, so a structure name with a space is read only in quotes.
struct SimpleChars {
  bool is[256];
  bool space[256];
  constexpr SimpleChars () : is (), space ()
  {
    for (int c = 0; c < 256; c++) {
      is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '+' || c == '/' || c == ':' || c == '.';
      /* what g_ascii_isspace takes, without the library's table */
      space[c] = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    }
  }
};

/* Names come back over and over: a small table per thread in front of GLib's
 * quark table saves its global lock and hashing for most of them. Entries
 * point at interned text, which lives as long as the process. */
struct QuarkCacheEntry {
  const gchar *text;
  // Compared before the text and used as the length of the memcmp, since the names looked up are
  // not zero-terminated.
  gsize len;
  GQuark quark;
};

}  // namespace

static constexpr SimpleChars simple_chars;
// A power of two, because the slot is picked by masking with the size minus one.
static constexpr guint QUARK_CACHE_SIZE = 256;

static void quark_cache_free (gpointer data);

// Filled when a thread first looks up a parsed name. The GPrivate holds the same pointer, so that
// the table is freed when the thread ends.
static __thread QuarkCacheEntry *quark_cache __attribute__ ((tls_model ("initial-exec"))) = NULL;
static GPrivate quark_cache_key = G_PRIVATE_INIT (quark_cache_free);

/* Runs when the thread ends. */
static void
quark_cache_free (gpointer data)
{
  g_free (data);
  /* a name read later on this thread starts a new cache */
  quark_cache = NULL;
}

static GQuark
quark_from_text (const gchar *s, gsize len)
{
  /* the first and last four characters and the length: names differ there */
  guint h;
  // memcpy reads the four bytes without requiring alignment. In names of 4 to 7 characters the two
  // pieces overlap, which does no harm in a hash.
  if (len >= 4) {
    guint32 head, tail;
    memcpy (&head, s, 4);
    memcpy (&tail, s + len - 4, 4);
    h = (head * 0x9e3779b1u) ^ (tail * 0x85ebca77u) ^ (guint) len;
  } else {
    // Short names are hashed byte by byte: id starts from its length 2, becomes 2*31+105=167 and
    // then 167*31+100=5277, which lands in slot 157 of 256.
    h = (guint) len;
    for (gsize i = 0; i < len; i++)
      h = h * 31 + (guchar) s[i];
  }
  QuarkCacheEntry *cache = quark_cache;
  if (G_UNLIKELY (cache == NULL)) {
    // Zeroed, so an unused entry has a NULL text and cannot match.
    cache = g_new0 (QuarkCacheEntry, QUARK_CACHE_SIZE);
    g_private_set (&quark_cache_key, cache);
    quark_cache = cache;
  }
  // Folding in the upper half lets the high bits of the products affect the slot.
  QuarkCacheEntry *e = &cache[(h ^ (h >> 16)) & (QUARK_CACHE_SIZE - 1)];
  // The hash skips the middle of long names, so the text itself decides. Two names in the same
  // slot displace each other, which costs a lookup but gives no wrong quark.
  if (e->text != NULL && e->len == len && memcmp (e->text, s, len) == 0)
    return e->quark;
  // GLib needs a terminated string, so a miss makes a temporary copy. The entry then refers to the
  // quark's own text and not to s, which goes away with the parse.
  gchar *name = g_strndup (s, len);
  GQuark q = g_quark_from_string (name);
  g_free (name);
  e->text = g_quark_to_string (q);
  e->len = len;
  e->quark = q;
  return q;
}

static inline gboolean
is_simple_char (gchar c)
{
  return simple_chars.is[(guchar) c];
}

static inline gboolean
is_space_char (gchar c)
{
  return simple_chars.space[(guchar) c];
}

static void
skip_spaces (gchar **s)
{
  while (is_space_char (**s))
    (*s)++;
}

/* Also skips backslashes that escape white space. */
static void
skip_spaces_and_escapes (gchar **s)
{
  gchar *p = *s;
  // A backslash followed by something other than white space ends the skip and is left for the
  // caller.
  for (;;) {
    if (is_space_char (*p)) {
      p++;
    } else if (*p == '\\' && is_space_char (p[1])) {
      p += 2;
    } else {
      break;
    }
  }
  *s = p;
}

static gboolean
parse_simple_string (gchar *s, gchar **end)
{
  gchar *p = s;
  // The terminating zero is not in the table, so the scan stops at the end of the text.
  while (is_simple_char (*p))
    p++;
  *end = p;
  // An empty token counts as a failure, which is how a missing value, as in x=, is caught.
  return p != s;
}

/* Reads a token; the token text is [s, *end) (unescaped in place when asked)
 * and parsing continues at *next. */
static gboolean
parse_string (gchar *s, gchar **end, gchar **next, gboolean unescape)
{
  if (*s == '\0')
    return FALSE;
  // Without quotes a token ends at the first character outside the simple set, and end and next
  // coincide. They differ for an unescaped token, whose text is shorter than its source.
  if (*s != '"') {
    gboolean ret = parse_simple_string (s, end);
    *next = *end;
    return ret;
  }
  if (unescape) {
    // The write pointer starts on the opening quote and stays behind the read pointer, so the text
    // is rewritten in its own space. The source "a\"b" becomes a"b, with end after the b and next
    // after the closing quote.
    gchar *w = s;
    gchar *r = s + 1;
    while (*r != '"') {
      if (*r == '\0')
        return FALSE;
      if (*r == '\\') {
        r++;
        // A backslash as the last character leaves nothing to escape, so the token is unfinished
        // and fails.
        if (*r == '\0')
          return FALSE;
      }
      *w++ = *r++;
    }
    *end = w;
    *next = r + 1;
  } else {
    // Here the quotes and backslashes stay part of the token, and the scan only has to avoid
    // taking an escaped quote for the closing one.
    gchar *r = s + 1;
    while (*r != '"') {
      if (*r == '\0')
        return FALSE;
      if (*r == '\\') {
        r++;
        if (*r == '\0')
          return FALSE;
      }
      r++;
    }
    *end = r + 1;
    *next = r + 1;
  }
  return TRUE;
}

// Declared ahead because ranges and collections parse their parts with it, and it calls them in
// turn.
static gboolean krv_structure_parse_value (gchar *str, gchar **after, GValue *value,
                                           GType default_type);

/* g_value_init and g_value_unset for the plain scalars and the library's own
 * types without the value-table lookups. */
static inline void
value_init_fast (GValue *value, GType type)
{
  _krv_value_init (value, type);
}

static inline void
value_unset_fast (GValue *value)
{
  _krv_value_unset (value);
}

static gboolean
parse_range (gchar *s, gchar **after, GValue *value, GType type)
{
  // Both start unset, so the exit path can tell from G_IS_VALUE which of them has to be released.
  GValue v1 = G_VALUE_INIT, v2 = G_VALUE_INIT;
  gboolean ok = FALSE;

  s++; /* '[' */
  // The bounds go through the general parser, so each may carry a type of its own. A type given
  // before the bracket applies to both: (double)[1, 2] is read as two doubles.
  if (!krv_structure_parse_value (s, &s, &v1, type))
    return FALSE;
  skip_spaces (&s);
  if (*s != ',')
    goto out;
  s++;
  skip_spaces (&s);
  if (!krv_structure_parse_value (s, &s, &v2, type))
    goto out;
  skip_spaces (&s);
  if (*s != ']')
    goto out;
  s++;
  // Without a declared type each bound is guessed on its own, so one can come out as int and the
  // other as double. Such a pair is refused.
  if (G_VALUE_TYPE (&v1) != G_VALUE_TYPE (&v2))
    goto out;

  /* A range whose bounds are not in order is refused here rather than left to
   * the setter's check, so bad text fails quietly. The bounds' types are
   * known, so their words are read and written directly. */
  if (G_VALUE_TYPE (&v1) == G_TYPE_DOUBLE) {
    // Written as a negated less-than, so that a NaN bound is refused along with equal or reversed
    // ones.
    if (!(v1.data[0].v_double < v2.data[0].v_double))
      goto out;
    value_init_fast (value, KRV_TYPE_DOUBLE_RANGE);
    value->data[0].v_double = v1.data[0].v_double;
    value->data[1].v_double = v2.data[0].v_double;
  } else if (G_VALUE_TYPE (&v1) == G_TYPE_INT) {
    // Strict, so [5, 5] is not a range.
    if (!(v1.data[0].v_int < v2.data[0].v_int))
      goto out;
    value_init_fast (value, KRV_TYPE_INT_RANGE);
    value->data[0].v_int = v1.data[0].v_int;
    value->data[1].v_int = v2.data[0].v_int;
  } else if (G_VALUE_TYPE (&v1) == G_TYPE_INT64) {
    if (!(v1.data[0].v_int64 < v2.data[0].v_int64))
      goto out;
    value_init_fast (value, KRV_TYPE_INT64_RANGE);
    value->data[0].v_int64 = v1.data[0].v_int64;
    value->data[1].v_int64 = v2.data[0].v_int64;
  } else if (G_VALUE_TYPE (&v1) == KRV_TYPE_FRACTION) {
    if (krv_util_fraction_compare (v1.data[0].v_int, v1.data[1].v_int, v2.data[0].v_int,
                                   v2.data[1].v_int) >= 0)
      goto out;
    value_init_fast (value, KRV_TYPE_FRACTION_RANGE);
    // A fraction range keeps its bounds in a pair of values behind the first word. Initialising
    // the range has to provide that pair, and just the numerator and denominator words are copied
    // into it.
    GValue *pair = (GValue *) value->data[0].v_pointer;
    pair[0].data[0] = v1.data[0];
    pair[0].data[1] = v1.data[1];
    pair[1].data[0] = v2.data[0];
    pair[1].data[1] = v2.data[1];
  } else {
    goto out;
  }
  *after = s;
  ok = TRUE;

// Success and failure both pass here. The bounds were copied word by word, so releasing them does
// not affect the range.
out:
  if (G_IS_VALUE (&v1))
    value_unset_fast (&v1);
  if (G_IS_VALUE (&v2))
    value_unset_fast (&v2);
  return ok;
}

static gboolean
parse_collection (gchar *s, gchar **after, GValue *value, GType type, GType list_type,
                  gchar begin, gchar close)
{
  if (*s != begin)
    return FALSE;
  s++;
  // Initialised before the items are read, so from here on a failure has to go through fail, which
  // releases the items taken so far.
  value_init_fast (value, list_type);

  skip_spaces (&s);
  // An empty collection is accepted, in contrast to one with a trailing comma: {1,} fails because
  // a value must follow each comma.
  if (*s == close) {
    *after = s + 1;
    return TRUE;
  }
  for (gboolean first = TRUE;; first = FALSE) {
    if (!first) {
      if (*s != ',')
        goto fail;
      s++;
      skip_spaces (&s);
    }
    // A fresh value for each item. A failed parse leaves it unset, so the failure path has nothing
    // to release but the collection.
    GValue item = G_VALUE_INIT;
    if (!krv_structure_parse_value (s, &s, &item, type))
      goto fail;
    // The item's content moves into the collection, so it is not unset here.
    _krv_value_collection_take (value, &item);
    skip_spaces (&s);
    if (*s == close)
      break;
  }
  *after = s + 1;
  return TRUE;

fail:
  value_unset_fast (value);
  return FALSE;
}

static gboolean
parse_plain (gchar *s, gchar **after, GValue *value, GType type)
{
  gchar *end, *next;
  // Strings keep their quotes and escapes for the deserialiser. For other types, the undeclared
  // case included, they are removed here, so (int)"5" reads like (int)5.
  if (!parse_string (s, &end, &next, type != G_TYPE_STRING))
    return FALSE;

  // The token is terminated in place for the deserialisers. The character under end can be the
  // comma or semicolon that parsing goes on with, so it is put back before leaving.
  gchar saved = *end;
  *end = '\0';
  gsize len = (gsize) (end - s);
  gboolean ok = FALSE;
  if (type == G_TYPE_INVALID) {
    // G_TYPE_INVALID holds the place of the fraction type, which is filled in at run time. The
    // order decides: the first type that accepts the token wins, with int ahead of double and
    // string last as the fallback.
    static const GType try_types[] = {G_TYPE_INT, G_TYPE_DOUBLE, G_TYPE_INVALID,
                                      G_TYPE_BOOLEAN, G_TYPE_STRING};
    for (guint i = 0; i < G_N_ELEMENTS (try_types) && !ok; i++) {
      GType t = try_types[i] == G_TYPE_INVALID ? KRV_TYPE_FRACTION : try_types[i];
      value_init_fast (value, t);
      ok = _krv_value_deserialize_token (value, s, len);
      // A failed attempt releases the value, so that the next type can be initialised in it.
      if (!ok)
        value_unset_fast (value);
    }
  } else {
    value_init_fast (value, type);
    ok = _krv_value_deserialize_token (value, s, len);
    if (!ok)
      value_unset_fast (value);
  }
  *end = saved;
  if (ok)
    *after = next;
  return ok;
}

// Reads an optional type in parentheses and then picks a parser by the first character. The type,
// or default_type when none is given, is passed down, so in (int){1, 2} both items are read as
// int. On FALSE value is left unset and after is not written.
static gboolean
krv_structure_parse_value (gchar *str, gchar **after, GValue *value, GType default_type)
{
  gchar *s = str;
  GType type = default_type;

  skip_spaces (&s);
  if (*s == '(') {
    s++;
    skip_spaces (&s);
    gchar *type_end;
    if (!parse_simple_string (s, &type_end))
      return FALSE;
    gchar *type_name = s;
    s = type_end;
    skip_spaces (&s);
    if (*s != ')')
      return FALSE;
    // The cut is made at type_end and not at s, because blanks may stand between the name and the
    // parenthesis. The lookup by registered name needs the zero.
    gchar c = *type_end;
    *type_end = '\0';
    type = type_from_abbr (type_name, (gsize) (type_end - type_name));
    KRV_DEBUG ("trying type name '%s'", type_name);
    *type_end = c;
    s++;
    skip_spaces (&s);
    // An unknown type name fails at once. Passed on, G_TYPE_INVALID would mean that the type is to
    // be guessed.
    if (type == G_TYPE_INVALID) {
      KRV_DEBUG ("invalid type");
      return FALSE;
    }
  }

  skip_spaces (&s);
  switch (*s) {
    case '[':
      return parse_range (s, after, value, type);
    case '{':
      return parse_collection (s, after, value, type, KRV_TYPE_LIST, '{', '}');
    case '<':
      return parse_collection (s, after, value, type, KRV_TYPE_ARRAY, '<', '>');
    default:
      return parse_plain (s, after, value, type);
  }
}

/* A parsed field whose name is not interned yet: names are interned only once
 * the whole structure has parsed, so garbage text does not grow the quark
 * table (which never shrinks). */
struct PendingField {
  const gchar *name; /* in the parsed copy, not terminated */
  gsize name_len;
  GValue value;
};

namespace {

/* The fields of one structure's text, in place while they are few: parsing
 * allocates nothing of its own for a structure of the usual size. */
class PendingFields {
public:
  PendingFields () = default;
  ~PendingFields ()
  {
    clear ();
    if (items_ != local_)
      g_free (items_);
  }
  PendingFields (const PendingFields &) = delete;
  PendingFields &operator= (const PendingFields &) = delete;

  PendingField *
  add ()
  {
    // Growing moves the records, so a pointer from an earlier add is stale afterwards. The first
    // move starts from local_, which is not heap memory, hence g_new and a copy instead of
    // g_realloc.
    if (G_UNLIKELY (len_ == alloc_)) {
      guint alloc = alloc_ * 2;
      PendingField *items = g_new (PendingField, alloc);
      memcpy (items, items_, len_ * sizeof (PendingField));
      if (items_ != local_)
        g_free (items_);
      items_ = items;
      alloc_ = alloc;
    }
    // The record is counted before it is filled. Its value must be set, or drop_last called,
    // before clear runs, which would otherwise read garbage.
    return &items_[len_++];
  }

  /* Drops the last add, whose value was never set. */
  void drop_last () { len_--; }

  guint size () const { return len_; }
  PendingField &operator[] (guint i) { return items_[i]; }

  /* Forgets the fields whose values were handed on. */
  void forget () { len_ = 0; }

  void
  clear ()
  {
    // Reached from the destructor when parsing was given up. After forget it finds nothing to
    // release.
    for (guint i = 0; i < len_; i++)
      if (G_IS_VALUE (&items_[i].value))
        g_value_unset (&items_[i].value);
    len_ = 0;
  }

private:
  // 16 fields fit without the heap; the 17th moves them to an array of 32.
  static constexpr guint LOCAL = 16;
  PendingField local_[LOCAL];
  PendingField *items_ = local_;
  guint len_ = 0;
  guint alloc_ = LOCAL;
};

/* A structure's text copied for in-place parsing: on the stack when short. */
class TextCopy {
public:
  TextCopy (const gchar *text, gsize len)
  {
    // Strictly less, because the terminating zero needs a byte: 511 characters still fit in
    // local_, 512 go to the heap.
    data_ = len < sizeof (local_) ? local_ : (gchar *) g_malloc (len + 1);
    memcpy (data_, text, len);
    data_[len] = '\0';
  }
  ~TextCopy ()
  {
    if (data_ != local_)
      g_free (data_);
  }
  // A member-wise copy would have a data_ that points into the source's local_ or is freed twice.
  TextCopy (const TextCopy &) = delete;
  TextCopy &operator= (const TextCopy &) = delete;

  gchar *data () { return data_; }

private:
  gchar local_[512];
  gchar *data_;
};

}  // namespace

static gboolean
parse_field (gchar *str, gchar **after, PendingField *field)
{
  gchar *s = str;
  skip_spaces_and_escapes (&s);
  gchar *name = s;
  gchar *name_end;
  if (!parse_simple_string (s, &name_end)) {
    KRV_WARNING ("failed to parse simple string, str=%s", str);
    return FALSE;
  }
  s = name_end;
  skip_spaces_and_escapes (&s);
  if (*s != '=') {
    KRV_WARNING ("missing assignment operator in the field, str=%s", str);
    return FALSE;
  }
  s++;
  // The name is kept as a position and a length in the parsed copy, which has to outlive the
  // pending field.
  field->name = name;
  field->name_len = (gsize) (name_end - name);
  KRV_DEBUG ("trying field name '%.*s'", (int) field->name_len, field->name);

  // Set before parsing, so that after a failed parse the value is unset and dropping the record
  // loses nothing.
  field->value = G_VALUE_INIT;
  // No default type is passed, so a field without parentheses has its type guessed from the token.
  if (!krv_structure_parse_value (s, &s, &field->value, G_TYPE_INVALID)) {
    KRV_WARNING ("failed to parse value %s", str);
    return FALSE;
  }
  *after = s;
  return TRUE;
}

/* Where one structure's text ends: after the first ';' outside quotes, or at
 * the end of the text. */
static const gchar *
structure_text_end (const gchar *s)
{
  for (;;) {
    // Stops at a quote, a semicolon or the final zero. In a, s="x;y"; b the semicolon inside the
    // quotes is stepped over, and the end lies after the second one.
    s += strcspn (s, "\";");
    if (*s == '\0')
      return s;
    if (*s == ';')
      return s + 1;
    /* a quoted token: up to its closing quote, escaped characters skipped */
    s++;
    for (;;) {
      s += strcspn (s, "\\\"");
      if (*s == '\0')
        return s;
      if (*s == '"') {
        s++;
        break;
      }
      // Skips a backslash with the character it escapes, unless it is the last one, where a step
      // of 2 would jump over the terminating zero.
      s += s[1] != '\0' ? 2 : 1;
    }
  }
}

/* Parses ", field=value" pairs from *r up to and past the closing ';' or the
 * end of the text. */
static gboolean
parse_fields (gchar **r, PendingFields &pending)
{
  for (;;) {
    skip_spaces_and_escapes (r);
    if (**r == '\0')
      return TRUE;
    if (**r == ';') {
      (*r)++;
      return TRUE;
    }
    if (**r != ',') {
      KRV_WARNING ("Failed to find delimiter, r=%s", *r);
      return FALSE;
    }
    (*r)++;
    PendingField *field = pending.add ();
    // parse_field takes its own copy of the position and writes the new one back only on success,
    // so the message below shows the text from where the field began.
    if (!parse_field (*r, r, field)) {
      pending.drop_last ();
      KRV_WARNING ("Failed to parse field, r=%s", *r);
      return FALSE;
    }
  }
}

/* Reads and checks the structure name at *r, which is left after it. */
static gboolean
parse_structure_name (gchar **r, const gchar *string, const gchar **name, gsize *name_len)
{
  skip_spaces_and_escapes (r);
  gchar *name_end, *next;
  // A quoted name is unescaped in place. name_end then lies before next, and parsing goes on from
  // next.
  if (!parse_string (*r, &name_end, &next, TRUE)) {
    KRV_WARNING ("Failed to parse structure string '%s'", string);
    return FALSE;
  }
  /* checked terminated in place: the text goes on right after it */
  gchar saved = *name_end;
  *name_end = '\0';
  gboolean valid = krv_structure_validate_name (*r);
  *name_end = saved;
  if (!valid)
    return FALSE;
  *name = *r;
  *name_len = (gsize) (name_end - *r);
  *r = next;
  return TRUE;
}

static KrvStructure *
structure_from_pending (const gchar *name, gsize name_len, PendingFields &pending)
{
  // The block gets room for each pending field; a name given twice just leaves a slot unused.
  KrvStructure *structure =
      structure_new_with_quark (quark_from_text (name, name_len), pending.size ());
  for (guint i = 0; i < pending.size (); i++) {
    Field f;
    f.name = quark_from_text (pending[i].name, pending[i].name_len);
    // A bitwise move: pending holds the same words until forget is called after the loop. A return
    // in between would let both the structure and pending release them.
    f.value = pending[i].value;
    // For x=1, x=2 the second value ends up in the first one's place. A string that is not valid
    // UTF-8 is dropped by set_field, and the structure is returned without that field.
    GType type = G_VALUE_TYPE (&f.value);
    /* set_field checks strings and dates; for the rest it only replaces a
     * field named twice */
    if (type == G_TYPE_STRING || type > G_TYPE_FUNDAMENTAL_MAX ||
        find_field (structure, f.name) != NULL)
      set_field (structure, &f);
    else
      fields_append (structure, &f);
  }
  // Ownership has passed to the structure, so the destructor must not find the values any more.
  pending.forget ();
  return structure;
}

// Returns a structure without an owner, which the caller frees, or NULL when the name or a field
// does not parse; end is not written then. Parsing changes its buffer in place, so it works on a
// copy and string stays as it was.
KrvStructure *
krv_structure_from_string (const gchar *string, gchar **end)
{
  krv_return_val_if_fail (string != NULL, NULL);

  /* Only this structure's text is copied, so parsing caps of many structures
   * does not copy the rest of the text again for each. */
  TextCopy copy (string, (gsize) (structure_text_end (string) - string));
  gchar *r = copy.data ();
  PendingFields pending;
  const gchar *name;
  gsize name_len;
  // On failure the destructors release the values parsed so far and the copied text.
  if (!parse_structure_name (&r, string, &name, &name_len) || !parse_fields (&r, pending))
    return NULL;

  KrvStructure *structure = structure_from_pending (name, name_len, pending);
  // Offsets in the copy equal offsets in string, since unescaping moves characters within a token
  // but not the text after it. For a, x=1;b, y=2 end points at the b, ready for the next call.
  if (end) {
    *end = (gchar *) string + (r - copy.data ());
  } else if (string[r - copy.data ()] != '\0') {
    // Leftover text is merely reported; the parsed structure is still returned.
    g_warning ("krv_structure_from_string did not consume whole string, but caller did "
               "not provide end pointer (\"%s\")",
               string);
  }
  return structure;
}

/* ---- fixation ---- */

gboolean
krv_structure_fixate_field_nearest_int (KrvStructure *structure, const char *field_name,
                                        int target)
{
  krv_return_val_if_fail (krv_structure_has_field (structure, field_name), FALSE);
  krv_return_val_if_fail (IS_MUTABLE (structure), FALSE);

  const GValue *value = krv_structure_get_value (structure, field_name);
  // A field that already holds a single int needs no change, so FALSE does not have to mean an
  // error.
  if (G_VALUE_TYPE (value) == G_TYPE_INT)
    return FALSE;
  if (G_VALUE_TYPE (value) == KRV_TYPE_INT_RANGE) {
    // A target outside the range is moved to the nearer end: for 1 to 100, 500 gives 100 and 0
    // gives 1.
    int x = CLAMP (target, krv_value_get_int_range_min (value),
                   krv_value_get_int_range_max (value));
    // value points into the field that this call replaces, so x had to be worked out first.
    krv_structure_set (structure, field_name, G_TYPE_INT, x, NULL);
    return TRUE;
  }
  if (G_VALUE_TYPE (value) == KRV_TYPE_LIST) {
    const GValue *best = NULL;
    gint64 best_diff = 0;
    for (guint i = 0; i < krv_value_list_get_size (value); i++) {
      const GValue *v = krv_value_list_get_value (value, i);
      // List items of other types, int ranges among them, are passed over.
      if (G_VALUE_TYPE (v) != G_TYPE_INT)
        continue;
      // Widened to 64 bits, since the distance between two ints, such as -2000000000 and
      // 2000000000, can exceed an int.
      gint64 diff = ABS ((gint64) g_value_get_int (v) - (gint64) target);
      // Strictly less keeps the earlier item on a tie: with 10 and 20 and a target of 15 the
      // result is 10.
      if (best == NULL || diff < best_diff) {
        best = v;
        best_diff = diff;
      }
    }
    if (best) {
      int x = g_value_get_int (best);
      krv_structure_set (structure, field_name, G_TYPE_INT, x, NULL);
      return TRUE;
    }
    return FALSE;
  }
  return FALSE;
}

// Follows the int version with double ranges and items. List items of type int are not converted
// and so are not considered.
gboolean
krv_structure_fixate_field_nearest_double (KrvStructure *structure,
                                           const char *field_name, double target)
{
  krv_return_val_if_fail (krv_structure_has_field (structure, field_name), FALSE);
  krv_return_val_if_fail (IS_MUTABLE (structure), FALSE);

  const GValue *value = krv_structure_get_value (structure, field_name);
  if (G_VALUE_TYPE (value) == G_TYPE_DOUBLE)
    return FALSE;
  if (G_VALUE_TYPE (value) == KRV_TYPE_DOUBLE_RANGE) {
    double x = CLAMP (target, krv_value_get_double_range_min (value),
                      krv_value_get_double_range_max (value));
    krv_structure_set (structure, field_name, G_TYPE_DOUBLE, x, NULL);
    return TRUE;
  }
  if (G_VALUE_TYPE (value) == KRV_TYPE_LIST) {
    const GValue *best = NULL;
    double best_diff = 0;
    for (guint i = 0; i < krv_value_list_get_size (value); i++) {
      const GValue *v = krv_value_list_get_value (value, i);
      if (G_VALUE_TYPE (v) != G_TYPE_DOUBLE)
        continue;
      double diff = ABS (g_value_get_double (v) - target);
      if (best == NULL || diff < best_diff) {
        best = v;
        best_diff = diff;
      }
    }
    if (best) {
      double x = g_value_get_double (best);
      krv_structure_set (structure, field_name, G_TYPE_DOUBLE, x, NULL);
      return TRUE;
    }
    return FALSE;
  }
  return FALSE;
}

gboolean
krv_structure_fixate_field_nearest_fraction (KrvStructure *structure,
                                             const char *field_name,
                                             const gint target_numerator,
                                             const gint target_denominator)
{
  krv_return_val_if_fail (krv_structure_has_field (structure, field_name), FALSE);
  krv_return_val_if_fail (IS_MUTABLE (structure), FALSE);

  const GValue *value = krv_structure_get_value (structure, field_name);
  GType type = G_VALUE_TYPE (value);
  if (type == KRV_TYPE_FRACTION)
    return FALSE;
  if (type == KRV_TYPE_FRACTION_RANGE) {
    // The target becomes a fraction value so that krv_value_compare can set it against the bounds.
    GValue target = G_VALUE_INIT;
    g_value_init (&target, KRV_TYPE_FRACTION);
    krv_value_set_fraction (&target, target_numerator, target_denominator);
    // The target is kept unless it lies below min or above max.
    const GValue *x = &target;
    const GValue *min = krv_value_get_fraction_range_min (value);
    const GValue *max = krv_value_get_fraction_range_max (value);
    if (min && max) {
      if (krv_value_compare (&target, min) == KRV_VALUE_LESS_THAN)
        x = min;
      else if (krv_value_compare (&target, max) == KRV_VALUE_GREATER_THAN)
        x = max;
    }
    /* x may point into the field that set replaces: copy it out first. */
    GValue chosen = G_VALUE_INIT;
    krv_value_init_and_copy (&chosen, x);
    krv_structure_set_value (structure, field_name, &chosen);
    g_value_unset (&chosen);
    g_value_unset (&target);
    return TRUE;
  }
  if (type == KRV_TYPE_LIST) {
    // The distances below are taken between quotients, and a zero denominator has none. List items
    // with a zero denominator are skipped for the same reason.
    if (target_denominator == 0)
      return FALSE;
    double target = (double) target_numerator / (double) target_denominator;
    KRV_DEBUG ("target %g, best %g", target, 0.0);
    const GValue *best = NULL;
    double best_diff = 0;
    for (guint i = 0; i < krv_value_list_get_size (value); i++) {
      const GValue *v = krv_value_list_get_value (value, i);
      if (G_VALUE_TYPE (v) != KRV_TYPE_FRACTION)
        continue;
      gint d = krv_value_get_fraction_denominator (v);
      if (d == 0)
        continue;
      // For a target of 30/1, the item 25/1 is off by 5 and 30000/1001 by about 0.03, so the
      // latter wins. On a tie the earlier item stays.
      double cur = (double) krv_value_get_fraction_numerator (v) / (double) d;
      double diff = ABS (target - cur);
      KRV_DEBUG ("curr diff %g, list %g", diff, cur);
      if (best == NULL || diff < best_diff) {
        best = v;
        best_diff = diff;
        KRV_DEBUG ("new best %g", cur);
      }
    }
    if (best) {
      gint n = krv_value_get_fraction_numerator (best);
      gint d = krv_value_get_fraction_denominator (best);
      // Both parts were read out before this call releases the list that best points into.
      krv_structure_set (structure, field_name, KRV_TYPE_FRACTION, n, d, NULL);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean
krv_structure_fixate_field_boolean (KrvStructure *structure, const char *field_name,
                                    gboolean target)
{
  krv_return_val_if_fail (krv_structure_has_field (structure, field_name), FALSE);
  krv_return_val_if_fail (IS_MUTABLE (structure), FALSE);

  const GValue *value = krv_structure_get_value (structure, field_name);
  if (G_VALUE_TYPE (value) == G_TYPE_BOOLEAN)
    return FALSE;
  if (G_VALUE_TYPE (value) == KRV_TYPE_LIST) {
    // Minus one means that no boolean has been seen yet, as FALSE and TRUE are 0 and 1.
    int nearest = -1;
    for (guint i = 0; i < krv_value_list_get_size (value); i++) {
      const GValue *v = krv_value_list_get_value (value, i);
      if (G_VALUE_TYPE (v) != G_TYPE_BOOLEAN)
        continue;
      gboolean x = g_value_get_boolean (v);
      // An item equal to the target ends the search; comparing with FALSE first treats non-zero
      // values alike. If none matches, the first boolean in the list is used, so a list holding
      // just TRUE gives TRUE for a target of FALSE.
      if ((x != FALSE) == (target != FALSE)) {
        nearest = x;
        break;
      }
      if (nearest == -1)
        nearest = x;
    }
    if (nearest != -1) {
      krv_structure_set (structure, field_name, G_TYPE_BOOLEAN, (gboolean) nearest, NULL);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean
krv_structure_fixate_field_string (KrvStructure *structure, const gchar *field_name,
                                   const gchar *target)
{
  krv_return_val_if_fail (krv_structure_has_field (structure, field_name), FALSE);
  krv_return_val_if_fail (IS_MUTABLE (structure), FALSE);

  const GValue *value = krv_structure_get_value (structure, field_name);
  if (G_VALUE_TYPE (value) == G_TYPE_STRING)
    return FALSE;
  if (G_VALUE_TYPE (value) == KRV_TYPE_LIST) {
    const gchar *nearest = NULL;
    // Kept apart from nearest because a string item can itself be NULL, so a NULL there does not
    // prove that nothing was found.
    gboolean found = FALSE;
    for (guint i = 0; i < krv_value_list_get_size (value); i++) {
      const GValue *v = krv_value_list_get_value (value, i);
      if (G_VALUE_TYPE (v) != G_TYPE_STRING)
        continue;
      const gchar *x = g_value_get_string (v);
      // g_strcmp0 takes NULL on either side. An exact match wins wherever it stands in the list.
      if (g_strcmp0 (x, target) == 0) {
        nearest = x;
        found = TRUE;
        break;
      }
      // Without an exact match the first string item is chosen, so the order of the list is the
      // preference.
      if (!found && nearest == NULL) {
        nearest = x;
        found = TRUE;
      }
    }
    if (found) {
      /* nearest points into the field that set replaces. */
      gchar *chosen = g_strdup (nearest);
      krv_structure_set (structure, field_name, G_TYPE_STRING, chosen, NULL);
      g_free (chosen);
      return TRUE;
    }
  }
  return FALSE;
}
