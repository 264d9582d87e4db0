/* Value types, their comparison and set algebra, and their text forms. */
/* before krv-private.h, whose value checks it selects */
#define KRV_FAST_VALUE_CHECKS 1
#include "krv-private.h"

#include <korvid/krvcaps.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krvformat.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvstructure.h>
#include <korvid/krvutils.h>
#include <korvid/krvvalue.h>

#include <gobject/gvaluecollector.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

/* ---- registries ---- */

namespace {

// One way of joining a pair of types. krv_value_union tries it with the operands as registered and
// also swapped, so a pair is registered in one order only; func then still gets its type1 value
// first.
struct UnionRecord {
  GType type1, type2;
  KrvValueUnionFunc func;
};
// One way of intersecting a pair of types, matched in either order like a union. Unlike a union
// record, the first one that matches decides: when func returns FALSE the intersection is empty
// and no later record is tried.
struct IntersectRecord {
  GType type1, type2;
  KrvValueIntersectFunc func;
};
// One way of taking one type from another. Subtraction is not symmetric, so the pair is matched
// only in the order given here, and int minus int range needs a different record from int range
// minus int.
struct SubtractRecord {
  GType minuend, subtrahend;
  KrvValueSubtractFunc func;
};

/* Filled during initialisation and plugin loading, read from any thread.
 * Readers take the current snapshot without a lock; a registration copies it
 * under a mutex, changes the copy and publishes it. Old snapshots are kept
 * (registrations are few), so a reader never sees one freed under it, and
 * table pointers stay valid for the life of the process. */
struct Registry {
  // Tables in order of registration, including ones later replaced. find_table walks this list
  // when the exact type has no table with the function it wants.
  std::vector<KrvValueTable *> tables;
  // Exact lookup for types that are not fundamental, such as the boxed date. Registering a type
  // again overwrites its entry.
  std::unordered_map<GType, KrvValueTable *> by_type;
  // Exact lookup for fundamental types, indexed by the type number without its low flag bits.
  // G_TYPE_INT is 6 << G_TYPE_FUNDAMENTAL_SHIFT, so its table sits at index 6.
  KrvValueTable *fundamental[(G_TYPE_FUNDAMENTAL_MAX >> G_TYPE_FUNDAMENTAL_SHIFT) + 1] = {};
  // The three operation lists are searched from the front, so where two records take the same pair
  // the earlier one comes first.
  std::vector<UnionRecord> unions;
  std::vector<IntersectRecord> intersects;
  std::vector<SubtractRecord> subtracts;
};

}  // namespace

// Null until something first asks for the registry. Written with release and read with acquire, so
// a thread that sees the pointer also sees the filled registry behind it.
static std::atomic<Registry *> current_registry{ nullptr };
static GMutex registry_lock;
// Snapshots that have been replaced. Keeping them here holds them reachable for readers that still
// use them; the vector is made together with the first registry and is touched only under
// registry_lock.
static std::vector<Registry *> *retired_registries;

// Gives the current snapshot, making an empty one on first use. The reference stays usable after a
// later registration, but it then shows the old contents, so callers fetch it afresh for each
// operation rather than keep it.
static const Registry &
registry ()
{
  Registry *r = current_registry.load (std::memory_order_acquire);
  if (G_LIKELY (r))
    return *r;
  krv::MutexLock lock (&registry_lock);
  // Looked at again under the lock: another thread may have made the registry between the first
  // load and getting the mutex. Relaxed is enough here because the mutex already orders the two
  // threads.
  r = current_registry.load (std::memory_order_relaxed);
  if (!r) {
    r = new Registry ();
    retired_registries = new std::vector<Registry *> ();
    current_registry.store (r, std::memory_order_release);
  }
  return *r;
}

/* Applies change to a copy of the registry and publishes the copy. */
template <typename F>
static void
update_registry (F change)
{
  // Makes sure a registry and the retired list exist. This has to come before the lock is taken,
  // because registry () takes the same mutex when it creates them and a GMutex cannot be locked
  // twice by one thread.
  registry ();
  krv::MutexLock lock (&registry_lock);
  // Read under the lock, so two registrations at once follow one another and neither is lost by
  // both copying the same snapshot.
  Registry *old = current_registry.load (std::memory_order_relaxed);
  // Copies the containers but not the tables they point at, so a KrvValueTable pointer found in an
  // old snapshot is the same one as in the new.
  Registry *next = new Registry (*old);
  change (*next);
  current_registry.store (next, std::memory_order_release);
  retired_registries->push_back (old);
}

/* Set once a type's table is registered a second time: the in-place text of
 * the built-in types then no longer stands for what its table would write. */
static std::atomic<bool> builtin_tables_replaced{false};

// The library's own types, zero until _krv_value_initialize fills them. Code that compares against
// an entry therefore also rules out type 0 where an unset value could reach it.
GType _krv_fast_value_types[_KRV_N_FAST_VALUE_TYPES];

namespace {

// Names the function a lookup needs. A table may leave some of its functions NULL, so finding a
// table for a type is not enough by itself.
enum class Slot { COMPARE, SERIALIZE, DESERIALIZE };

}  // namespace

static bool
has_slot (const KrvValueTable *t, Slot s)
{
  switch (s) {
    case Slot::COMPARE: return t->compare != NULL;
    case Slot::SERIALIZE: return t->serialize != NULL;
    case Slot::DESERIALIZE: return t->deserialize != NULL;
  }
  return false;
}

// The table registered for exactly this type, or NULL. Ancestors are not considered; find_table
// adds them.
static const KrvValueTable *
exact_table (GType type)
{
  const Registry &r = registry ();
  if (G_TYPE_IS_FUNDAMENTAL (type))
    return r.fundamental[type >> G_TYPE_FUNDAMENTAL_SHIFT];
  auto it = r.by_type.find (type);
  return it == r.by_type.end () ? NULL : it->second;
}

/* The exact type's table, else the most derived registered ancestor with the
 * wanted function (one table for G_TYPE_ENUM serves every enum type). */
static const KrvValueTable *
find_table (GType type, Slot s)
{
  // A table without the wanted function does not end the search: a type may register only a
  // compare function and take its text form from an ancestor.
  const KrvValueTable *t = exact_table (type);
  if (t && has_slot (t, s))
    return t;
  const KrvValueTable *best = NULL;
  for (const KrvValueTable *c : registry ().tables) {
    if (!has_slot (c, s) || !g_type_is_a (type, c->type))
      continue;
    // A candidate replaces best when it is derived from it or is the same type, so the scan ends
    // at the nearest ancestor. For two tables of one type the later registered one wins, which
    // agrees with the exact lookup.
    if (!best || g_type_is_a (c->type, best->type))
      best = c;
  }
  return best;
}

static KrvValueCompareFunc
find_compare (GType type)
{
  const KrvValueTable *t = find_table (type, Slot::COMPARE);
  return t ? t->compare : NULL;
}

/* Moves src into an uninitialised dest and leaves src uninitialised. */
static inline void
move_value (GValue *dest, GValue *src)
{
  // Copying the bits hands over whatever the value owns, such as a list's array. Zeroing the
  // source then leaves a single owner, and its type of 0 marks it as unset.
  memcpy (dest, src, sizeof (GValue));
  memset (src, 0, sizeof (GValue));
}

static gint compare_impl (const GValue *value1, const GValue *value2);
static gboolean intersect_impl (GValue *dest, const GValue *value1, const GValue *value2);
static gboolean subtract_impl (GValue *dest, const GValue *minuend, const GValue *subtrahend);
static void list_concat (GValue *dest, const GValue *value1, const GValue *value2);

/* Where each type sits in _krv_fast_value_types (set by _krv_value_initialize). */
constexpr int FAST_TYPE_FOURCC = 0;
constexpr int FAST_TYPE_INT_RANGE = 1;
constexpr int FAST_TYPE_INT64_RANGE = 2;
constexpr int FAST_TYPE_DOUBLE_RANGE = 3;
constexpr int FAST_TYPE_FRACTION_RANGE = 4;
constexpr int FAST_TYPE_FRACTION = 5;
constexpr int FAST_TYPE_LIST = 6;
constexpr int FAST_TYPE_ARRAY = 7;

/* The library's fundamental types cannot be derived from, so an exact type
 * test is the same as G_VALUE_HOLDS and much cheaper in the inner loops. */
static inline bool
is_list (const GValue *v)
{
  /* the cached type once initialised: the getter is a call through the PLT */
  GType list_type = _krv_fast_value_types[FAST_TYPE_LIST];
  // Before initialisation the cached entry is 0, which would match an unset value and miss every
  // real list; asking the getter avoids both.
  if (G_UNLIKELY (list_type == 0))
    list_type = krv_value_list_get_type ();
  return G_VALUE_TYPE (v) == list_type;
}

/* The value tables of _krv_fast_value_types, in the same order; set with them. */
static const GTypeValueTable *fast_value_tables[_KRV_N_FAST_VALUE_TYPES];

// The GLib value table of one of the library's fundamental types, or NULL for other types. Eight
// entries at most are compared, in place of GLib's own lookup by type.
static inline const GTypeValueTable *
fast_value_table (GType type)
{
  // The test against 0 matters before initialisation, when the entries are 0 and the tables beside
  // them are still NULL.
  for (int i = 0; i < _KRV_N_FAST_VALUE_TYPES; i++)
    if (type == _krv_fast_value_types[i] && type != 0)
      return fast_value_tables[i];
  return NULL;
}

/* TRUE for the library's types held in the value's own two words, which are
 * copied with it and hold nothing to free. */
static inline bool
is_flat_type (GType type)
{
  // The fraction range is left out on purpose: its first word is a pointer to an allocated pair,
  // so copying its bits would give that pair two owners. Lists and arrays are left out for the
  // same reason.
  const GType *fast = _krv_fast_value_types;
  return type != 0 && (type == fast[FAST_TYPE_FOURCC] || type == fast[FAST_TYPE_FRACTION] ||
                       type == fast[FAST_TYPE_INT_RANGE] || type == fast[FAST_TYPE_INT64_RANGE] ||
                       type == fast[FAST_TYPE_DOUBLE_RANGE]);
}

/* g_value_init followed by g_value_copy, without GLib's checks and table
 * lookups for the types the library knows: the result is the same. */
static inline void
init_and_copy (GValue *dest, const GValue *src)
{
  GType type = G_VALUE_TYPE (src);
  // The span from G_TYPE_CHAR to G_TYPE_DOUBLE holds GLib's plain numbers and booleans, whose data
  // lies in the value itself. Strings come after it. A registered enum type has a number of its
  // own outside the span and takes the GLib path below.
  if ((type >= G_TYPE_CHAR && type <= G_TYPE_DOUBLE) || is_flat_type (type)) {
    *dest = *src;
    return;
  }
  const GTypeValueTable *table = fast_value_table (type);
  if (table != NULL) {
    // value_copy gets a zeroed destination, not one set up by value_init. The copy functions here
    // allow for that: value_copy_fraction_range allocates a pair when it finds none, and
    // value_copy_list replaces the pointer without looking at it.
    memset (dest, 0, sizeof (GValue));
    dest->g_type = type;
    table->value_copy (src, dest);
    return;
  }
  g_value_init (dest, type);
  g_value_copy (src, dest);
}

/* g_value_init for a zeroed or unset dest, likewise. */
static inline void
init_value (GValue *dest, GType type)
{
  const GTypeValueTable *table;
  // Zero bits are the initial value of the plain types, so setting the type is all that remains to
  // be done.
  if (type >= G_TYPE_CHAR && type <= G_TYPE_DOUBLE) {
    memset (dest, 0, sizeof (GValue));
    dest->g_type = type;
  } else if ((table = fast_value_table (type)) != NULL) {
    memset (dest, 0, sizeof (GValue));
    dest->g_type = type;
    // Needed even after the memset: a fraction starts as 0/1 rather than 0/0, and a list needs an
    // array to append to.
    table->value_init (dest);
  } else {
    g_value_init (dest, type);
  }
}

/* ---- storage helpers ---- */

#define VALUE_LIST_ARRAY(v) ((GArray *) (v)->data[0].v_pointer)
#define VALUE_LIST_SIZE(v) (VALUE_LIST_ARRAY (v)->len)
// The pointer leads into the array's storage, so it holds only until the array grows, shrinks or
// is freed.
#define VALUE_LIST_GET_VALUE(v, index) (&g_array_index (VALUE_LIST_ARRAY (v), GValue, (index)))

/* Emptied element arrays are kept for the next list (see krv::BlockCache). */

/* longer arrays are freed: they may have grown large */
static constexpr guint ARRAY_CACHE_MAX_LEN = 16;
/* room every array is made with */
static constexpr guint ARRAY_MIN_RESERVE = 4;

static void array_cache_free (gpointer data);

// One cache per thread, so arrays are taken and returned without a lock. The GPrivate beside it
// carries array_cache_free as its destructor, which empties the cache when the thread ends.
static __thread krv::BlockCache *array_cache __attribute__ ((tls_model ("initial-exec"))) = NULL;
static GPrivate array_cache_key = G_PRIVATE_INIT (array_cache_free);

/* Runs when the thread ends. */
static void
array_cache_free (gpointer data)
{
  // Cached arrays have length 0, their elements having been unset before they were put away, so
  // freeing the storage is enough.
  krv::block_cache_free (data, [] (gpointer a) { g_array_free ((GArray *) a, TRUE); });
  /* a value freed later on this thread starts a new cache */
  array_cache = NULL;
}

// An empty array for GValue elements, from this thread's cache if it has one. The reserve is only
// a hint: a cached array may have less room than asked for, and GArray grows as needed. The clear
// flag makes elements added by a resize start as zeroed, unset values.
static GArray *
new_value_array (guint reserve)
{
  if (GArray *a = (GArray *) krv::block_cache_pop (array_cache))
    return a;
  return g_array_sized_new (FALSE, TRUE, sizeof (GValue), MAX (reserve, ARRAY_MIN_RESERVE));
}

// A deep copy. The array is first brought to its full length, which gives zeroed elements, and
// each is then filled in place; a nested list is copied through its own value_copy, so nothing is
// shared with src.
static GArray *
copy_value_array (const GArray *src)
{
  GArray *dest = new_value_array (src->len);
  g_array_set_size (dest, src->len);
  for (guint i = 0; i < src->len; i++)
    init_and_copy (&g_array_index (dest, GValue, i), &g_array_index (src, GValue, i));
  return dest;
}

// Unsets the elements, then keeps the array for reuse or frees it. Each element must be unset by
// hand because the array has no clear function; g_array_free alone would leak strings and nested
// lists.
static void
free_value_array (GArray *a)
{
  for (guint i = 0; i < a->len; i++) {
    GValue *v = &g_array_index (a, GValue, i);
    /* plain scalars hold nothing: skip the value-table lookup of unsetting */
    _krv_value_unset (v);
  }
  if (a->len <= ARRAY_CACHE_MAX_LEN) {
    // new_value_array hands cached arrays out as they are, so the length has to be brought to 0
    // before the array is put away.
    g_array_set_size (a, 0);
    // The push can refuse the array, in which case it is still ours and is freed below.
    if (krv::block_cache_push (&array_cache, &array_cache_key, a))
      return;
  }
  g_array_free (a, TRUE);
}

/* Appends src to a list or array value, taking src over. */
static void
list_take (GValue *list, GValue *src)
{
  // GArray copies the bits, so the element in the array now owns what src held. Clearing src keeps
  // a later unset of it from freeing the same data again. src must not lie in the same array,
  // since appending may move the storage.
  g_array_append_vals (VALUE_LIST_ARRAY (list), src, 1);
  memset (src, 0, sizeof (GValue));
}

/* ---- type registration ---- */

static GType
register_fundamental (const gchar *name, const GTypeValueTable *vtable)
{
  // GLib copies the type information when it registers the type, so a local is enough. The value
  // table it names has to last, which is why the tables in this code are static.
  GTypeInfo info;
  memset (&info, 0, sizeof (info));
  info.value_table = vtable;
  // No fundamental flags: the types are not classed, instantiatable or derivable. The exact type
  // tests in is_list and the other fast paths depend on there being no derived types.
  static const GTypeFundamentalInfo finfo = { (GTypeFundamentalFlags) 0 };
  return g_type_register_fundamental (g_type_fundamental_next (), name, &info, &finfo,
                                      (GTypeFlags) 0);
}

// Defines a type getter that registers its type on the first call. g_once_init_enter lets one
// thread do so while others wait, and 0 means not yet registered, so the getter may be called
// before _krv_value_initialize.
#define KRV_DEFINE_FUNDAMENTAL(func, name, vtable)                               \
  GType func (void)                                                              \
  {                                                                              \
    static gsize type_id = 0;                                                    \
    if (g_once_init_enter (&type_id)) {                                          \
      GType t = register_fundamental (name, &vtable);                            \
      g_once_init_leave (&type_id, t);                                           \
    }                                                                            \
    return (GType) type_id;                                                      \
  }

/* ---- fourcc ---- */

static void
value_init_fourcc (GValue *value)
{
  value->data[0].v_int = 0;
}

static void
value_copy_fourcc (const GValue *src, GValue *dest)
{
  dest->data[0].v_int = src->data[0].v_int;
}

// Reads the varargs that GLib has gathered by the "i" format. As in the other collect functions,
// NULL means success and a returned string is an error message that the caller frees.
static gchar *
value_collect_fourcc (GValue *value, guint n_collect_values, GTypeCValue *collect_values,
                      guint)
{
  if (n_collect_values < 1)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  value->data[0].v_int = collect_values[0].v_int;
  return NULL;
}

// Writes the value out through a pointer the caller passed. A NULL location is reported as an
// error and nothing is written.
static gchar *
value_lcopy_fourcc (const GValue *value, guint n_collect_values, GTypeCValue *collect_values,
                    guint)
{
  if (n_collect_values < 1)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  guint32 *loc = (guint32 *) collect_values[0].v_pointer;
  if (!loc)
    return g_strdup_printf ("value location for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  *loc = value->data[0].v_uint;
  return NULL;
}

// The entries follow GTypeValueTable's order: init, free, copy, peek, collect format, collect,
// lcopy format, lcopy. A NULL free tells _krv_value_unset that there is nothing to release.
static const GTypeValueTable fourcc_vtable = {
  value_init_fourcc, NULL, value_copy_fourcc, NULL, "i", value_collect_fourcc, "p",
  value_lcopy_fourcc,
};
KRV_DEFINE_FUNDAMENTAL (krv_fourcc_get_type, "KrvFourcc", fourcc_vtable)

/* ---- int range, int64 range, double range ---- */

static void
value_init_range (GValue *value)
{
  // Both words are set whole, so the unused upper half of an int range's words is zero as well. A
  // fresh range is [0, 0], which the setters and collect functions would refuse; it stands for a
  // range not yet given.
  value->data[0].v_int64 = 0;
  value->data[1].v_int64 = 0;
}

/* The two data words are copied bit for bit; this serves all three. */
static void
value_copy_range (const GValue *src, GValue *dest)
{
  dest->data[0] = src->data[0];
  dest->data[1] = src->data[1];
}

static gchar *
value_collect_int_range (GValue *value, guint n_collect_values, GTypeCValue *collect_values,
                         guint)
{
  if (n_collect_values < 2)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  // Ranges must hold at least two values: start and end are both included and start must be
  // smaller. [5, 5] is refused here, and the set operations give the plain number 5 in such a
  // case.
  if (collect_values[0].v_int >= collect_values[1].v_int)
    return g_strdup_printf ("range start is not smaller than end for `%s'", G_VALUE_TYPE_NAME (value));
  value->data[0].v_int = collect_values[0].v_int;
  value->data[1].v_int = collect_values[1].v_int;
  return NULL;
}

static gchar *
value_lcopy_int_range (const GValue *value, guint n_collect_values, GTypeCValue *collect_values,
                       guint)
{
  if (n_collect_values < 2)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  gint *start = (gint *) collect_values[0].v_pointer;
  gint *end = (gint *) collect_values[1].v_pointer;
  // Both locations are checked before either is written, so a failed call leaves the caller's
  // variables as they were.
  if (!start)
    return g_strdup_printf ("start value location for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  if (!end)
    return g_strdup_printf ("end value location for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  *start = value->data[0].v_int;
  *end = value->data[1].v_int;
  return NULL;
}

static const GTypeValueTable int_range_vtable = {
  value_init_range, NULL, value_copy_range, NULL, "ii", value_collect_int_range, "pp",
  value_lcopy_int_range,
};
KRV_DEFINE_FUNDAMENTAL (krv_int_range_get_type, "KrvIntRange", int_range_vtable)

static gchar *
value_collect_int64_range (GValue *value, guint n_collect_values, GTypeCValue *collect_values,
                           guint)
{
  if (n_collect_values < 2)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  // The same rule as for int ranges, on the full 64 bits. The "qq" format below makes GLib gather
  // two gint64 arguments, so callers must pass that type and not a plain int.
  if (collect_values[0].v_int64 >= collect_values[1].v_int64)
    return g_strdup_printf ("range start is not smaller than end for `%s'", G_VALUE_TYPE_NAME (value));
  value->data[0].v_int64 = collect_values[0].v_int64;
  value->data[1].v_int64 = collect_values[1].v_int64;
  return NULL;
}

static gchar *
value_lcopy_int64_range (const GValue *value, guint n_collect_values,
                         GTypeCValue *collect_values, guint)
{
  if (n_collect_values < 2)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  gint64 *start = (gint64 *) collect_values[0].v_pointer;
  gint64 *end = (gint64 *) collect_values[1].v_pointer;
  if (!start)
    return g_strdup_printf ("start value location for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  if (!end)
    return g_strdup_printf ("end value location for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  *start = value->data[0].v_int64;
  *end = value->data[1].v_int64;
  return NULL;
}

static const GTypeValueTable int64_range_vtable = {
  value_init_range, NULL, value_copy_range, NULL, "qq", value_collect_int64_range, "pp",
  value_lcopy_int64_range,
};
KRV_DEFINE_FUNDAMENTAL (krv_int64_range_get_type, "KrvInt64Range", int64_range_vtable)

static gchar *
value_collect_double_range (GValue *value, guint n_collect_values, GTypeCValue *collect_values,
                            guint)
{
  if (n_collect_values < 2)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  // Written as a negated less-than so that a NaN bound is refused too: with NaN both < and >= are
  // false, and a test for start >= end would let it through.
  if (!(collect_values[0].v_double < collect_values[1].v_double))
    return g_strdup_printf ("range start is not smaller than end for `%s'", G_VALUE_TYPE_NAME (value));
  value->data[0].v_double = collect_values[0].v_double;
  value->data[1].v_double = collect_values[1].v_double;
  return NULL;
}

static gchar *
value_lcopy_double_range (const GValue *value, guint n_collect_values,
                          GTypeCValue *collect_values, guint)
{
  if (n_collect_values < 2)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  gdouble *start = (gdouble *) collect_values[0].v_pointer;
  gdouble *end = (gdouble *) collect_values[1].v_pointer;
  if (!start)
    return g_strdup_printf ("start value location for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  if (!end)
    return g_strdup_printf ("end value location for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  *start = value->data[0].v_double;
  *end = value->data[1].v_double;
  return NULL;
}

// Copying both words as they are keeps a double's bits, so value_copy_range can serve here
// although it knows nothing of the type.
static const GTypeValueTable double_range_vtable = {
  value_init_range, NULL, value_copy_range, NULL, "dd", value_collect_double_range, "pp",
  value_lcopy_double_range,
};
KRV_DEFINE_FUNDAMENTAL (krv_double_range_get_type, "KrvDoubleRange", double_range_vtable)

/* ---- fraction ---- */

static void
value_init_fraction (GValue *value)
{
  // A denominator of 1 rather than 0 makes a fresh fraction the number zero, which compares and
  // prints like any other.
  value->data[0].v_int = 0;
  value->data[1].v_int = 1;
}

static void
value_copy_fraction (const GValue *src, GValue *dest)
{
  dest->data[0].v_int = src->data[0].v_int;
  dest->data[1].v_int = src->data[1].v_int;
}

/* The greatest common divisor by shifts and subtractions: fractions are
 * reduced on every parse, and divisions cost more. gcd (0, b) is b. */
static inline guint32
gcd_u32 (guint32 a, guint32 b)
{
  // Zero has no lowest set bit and __builtin_ctz is undefined for it, so this case has to be
  // settled before the shifts below.
  if (a == 0 || b == 0)
    return a | b;
  // The powers of two common to both are set aside and put back at the end. For 12 and 18 the
  // shift is 1; a becomes 3 and b becomes 9, then 9 - 3 = 6, shifted to 3, then 0. The result is 3
  // << 1 = 6.
  int shift = __builtin_ctz (a | b);
  a >>= __builtin_ctz (a);
  do {
    // b is not 0 here, and once shifted it is odd like a. The difference of two odd numbers is
    // even, so each round can shift again and the loop comes to an end.
    b >>= __builtin_ctz (b);
    if (a > b)
      std::swap (a, b);
    b -= a;
  } while (b != 0);
  return a << shift;
}

/* Stores num/den reduced, with a positive denominator; den != 0 and neither
 * part is G_MININT. */
static void
set_fraction_unchecked (GValue *value, gint num, gint den)
{
  // The sign moves to the numerator, so that equal fractions have the same two words and can be
  // compared directly. Negating is why G_MININT must not get here: its positive counterpart does
  // not fit a gint.
  if (den < 0) {
    num = -num;
    den = -den;
  }
  /* n/1 is already reduced */
  guint32 magnitude = num < 0 ? 0u - (guint32) num : (guint32) num;
  // For 6/-4 the sign moves first, giving -6/4; the divisor of 6 and 4 is 2 and -3/2 is stored.
  // For 0/5 the divisor is 5, so zero is stored as 0/1 whatever its denominator was.
  gint gcd = den == 1 ? 1 : (gint) gcd_u32 (magnitude, (guint32) den);
  if (gcd != 0) {
    num /= gcd;
    den /= gcd;
  }
  value->data[0].v_int = num;
  value->data[1].v_int = den;
}

static gchar *
value_collect_fraction (GValue *value, guint n_collect_values, GTypeCValue *collect_values,
                        guint)
{
  if (n_collect_values < 2)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  gint num = collect_values[0].v_int, den = collect_values[1].v_int;
  // These three checks establish what set_fraction_unchecked requires of its arguments; it does
  // not test them itself.
  if (den == 0)
    return g_strdup_printf ("passed '0' as denominator for `%s'", G_VALUE_TYPE_NAME (value));
  if (den < -G_MAXINT)
    return g_strdup_printf ("passed value smaller than -G_MAXINT as denominator for `%s'",
                            G_VALUE_TYPE_NAME (value));
  if (num < -G_MAXINT)
    return g_strdup_printf ("passed value smaller than -G_MAXINT as numerator for `%s'",
                            G_VALUE_TYPE_NAME (value));
  set_fraction_unchecked (value, num, den);
  return NULL;
}

static gchar *
value_lcopy_fraction (const GValue *value, guint n_collect_values, GTypeCValue *collect_values,
                      guint)
{
  // Hands out the stored pair, which is reduced: a value set as 50/2 gives back 25 and 1.
  if (n_collect_values < 2)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  gint *num = (gint *) collect_values[0].v_pointer;
  gint *den = (gint *) collect_values[1].v_pointer;
  if (!num)
    return g_strdup_printf ("numerator for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  if (!den)
    return g_strdup_printf ("denominator for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  *num = value->data[0].v_int;
  *den = value->data[1].v_int;
  return NULL;
}

static const GTypeValueTable fraction_vtable = {
  value_init_fraction, NULL, value_copy_fraction, NULL, "ii", value_collect_fraction, "pp",
  value_lcopy_fraction,
};
KRV_DEFINE_FUNDAMENTAL (krv_fraction_get_type, "KrvFraction", fraction_vtable)

/* ---- fraction range: data[0] points at a pair of fraction values ---- */

/* Fractions hold no resources: the pair is set up, copied and dropped
 * without GLib's value calls. */
static GValue *
new_fraction_pair (void)
{
  // One block for both bounds, the lower first. Each is a full GValue, so
  // krv_value_get_fraction_range_min and its counterpart can hand out a pointer to it.
  GValue *vals = g_new0 (GValue, 2);
  for (int i = 0; i < 2; i++) {
    vals[i].g_type = KRV_TYPE_FRACTION;
    value_init_fraction (&vals[i]);
  }
  return vals;
}

// Each fraction range owns its pair. It is made here, released in value_free_fraction_range and
// duplicated on copy.
static void
value_init_fraction_range (GValue *value)
{
  value->data[0].v_pointer = new_fraction_pair ();
}

static void
value_free_fraction_range (GValue *value)
{
  // Clears the pointer as well as freeing the block, so freeing the same value twice does nothing
  // the second time. The two fractions own nothing and need no unsetting.
  g_clear_pointer (&value->data[0].v_pointer, g_free);
}

static void
value_copy_fraction_range (const GValue *src, GValue *dest)
{
  const GValue *s = (const GValue *) src->data[0].v_pointer;
  GValue *d = (GValue *) dest->data[0].v_pointer;
  // A destination set up by value_init already has a pair, which is reused; one that was only
  // zeroed, as init_and_copy does, gets a new one.
  if (!d) {
    d = new_fraction_pair ();
    dest->data[0].v_pointer = d;
  }
  // A source without a pair leaves the destination's own pair untouched, which for a new one means
  // 0/1 for both bounds.
  if (s) {
    value_copy_fraction (&s[0], &d[0]);
    value_copy_fraction (&s[1], &d[1]);
  }
}

static gchar *
value_collect_fraction_range (GValue *value, guint n_collect_values,
                              GTypeCValue *collect_values, guint)
{
  if (n_collect_values < 4)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  gint n1 = collect_values[0].v_int, d1 = collect_values[1].v_int;
  gint n2 = collect_values[2].v_int, d2 = collect_values[3].v_int;
  // The denominators are checked before the comparison below, which works on the raw arguments
  // before anything is reduced. The value is changed only after the last check has passed.
  if (d1 == 0)
    return g_strdup_printf ("passed '0' as first denominator for `%s'", G_VALUE_TYPE_NAME (value));
  if (d2 == 0)
    return g_strdup_printf ("passed '0' as second denominator for `%s'", G_VALUE_TYPE_NAME (value));
  if (n1 < -G_MAXINT || d1 < -G_MAXINT || n2 < -G_MAXINT || d2 < -G_MAXINT)
    return g_strdup_printf ("passed value smaller than -G_MAXINT as numerator for `%s'",
                            G_VALUE_TYPE_NAME (value));
  // Compares by value and not by form: 1/2 to 2/4 is refused because both bounds are the same
  // number.
  if (krv_util_fraction_compare (n1, d1, n2, d2) >= 0)
    return g_strdup_printf ("range start is not smaller than end for `%s'", G_VALUE_TYPE_NAME (value));
  // The pair from value_init is reused if there is one; a value that was only zeroed gets its own
  // here.
  GValue *vals = (GValue *) value->data[0].v_pointer;
  if (!vals) {
    vals = new_fraction_pair ();
    value->data[0].v_pointer = vals;
  }
  set_fraction_unchecked (&vals[0], n1, d1);
  set_fraction_unchecked (&vals[1], n2, d2);
  return NULL;
}

static gchar *
value_lcopy_fraction_range (const GValue *value, guint n_collect_values,
                            GTypeCValue *collect_values, guint)
{
  if (n_collect_values < 4)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  const GValue *vals = (const GValue *) value->data[0].v_pointer;
  if (!vals)
    return g_strdup_printf ("Uninitialised `%s' passed", G_VALUE_TYPE_NAME (value));
  gint *locs[4];
  // All four locations are collected and checked first, so an error leaves every one of the
  // caller's variables unwritten.
  for (int i = 0; i < 4; i++) {
    locs[i] = (gint *) collect_values[i].v_pointer;
    if (!locs[i])
      return g_strdup_printf ("value location for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  }
  *locs[0] = vals[0].data[0].v_int;
  *locs[1] = vals[0].data[1].v_int;
  *locs[2] = vals[1].data[0].v_int;
  *locs[3] = vals[1].data[1].v_int;
  return NULL;
}

static const GTypeValueTable fraction_range_vtable = {
  value_init_fraction_range, value_free_fraction_range, value_copy_fraction_range, NULL,
  "iiii", value_collect_fraction_range, "pppp", value_lcopy_fraction_range,
};
KRV_DEFINE_FUNDAMENTAL (krv_fraction_range_get_type, "KrvFractionRange", fraction_range_vtable)

/* ---- list and array: data[0] is a GArray of GValue, data[1] a flag word ---- */

static void
value_init_list (GValue *value)
{
  /* Room for the few items a caps list usually has, so building one does not
   * move it at every other append. */
  value->data[0].v_pointer = new_value_array (4);
  value->data[1].v_uint = 0;
}

static void
value_free_list (GValue *value)
{
  // The flag marks an array lent by a caller through the collect function. It is not ours, so
  // neither its elements nor the array are released here.
  if (!(value->data[1].v_uint & G_VALUE_NOCOPY_CONTENTS) && value->data[0].v_pointer)
    free_value_array (VALUE_LIST_ARRAY (value));
  value->data[0].v_pointer = NULL;
}

static void
value_copy_list (const GValue *src, GValue *dest)
{
  const GArray *s = (const GArray *) src->data[0].v_pointer;
  // The copy owns its array even when the source only borrowed one, hence the flag word is cleared
  // rather than copied. A source without an array becomes an empty list.
  dest->data[0].v_pointer = s ? copy_value_array (s) : new_value_array (0);
  dest->data[1].v_uint = 0;
}

// Lends the array itself; the value goes on owning it.
static gpointer
value_peek_list (const GValue *value)
{
  return value->data[0].v_pointer;
}

static gchar *
value_collect_list (GValue *value, guint n_collect_values, GTypeCValue *collect_values,
                    guint collect_flags)
{
  if (n_collect_values < 1)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  GArray *a = (GArray *) collect_values[0].v_pointer;
  // There are three ways in. NULL gives an empty list; with G_VALUE_NOCOPY_CONTENTS the caller's
  // array is used as it is and must outlive the value; otherwise the elements are copied deeply
  // and the caller keeps its own.
  if (!a) {
    value->data[0].v_pointer = new_value_array (0);
    value->data[1].v_uint = 0;
  } else if (collect_flags & G_VALUE_NOCOPY_CONTENTS) {
    value->data[0].v_pointer = a;
    value->data[1].v_uint = G_VALUE_NOCOPY_CONTENTS;
  } else {
    value->data[0].v_pointer = copy_value_array (a);
    value->data[1].v_uint = 0;
  }
  return NULL;
}

static gchar *
value_lcopy_list (const GValue *value, guint n_collect_values, GTypeCValue *collect_values,
                  guint collect_flags)
{
  if (n_collect_values < 1)
    return g_strdup_printf ("not enough value locations for `%s' passed", G_VALUE_TYPE_NAME (value));
  GArray **dest = (GArray **) collect_values[0].v_pointer;
  if (!dest)
    return g_strdup_printf ("value location for `%s' passed as NULL", G_VALUE_TYPE_NAME (value));
  if (!value->data[0].v_pointer)
    return g_strdup_printf ("invalid value given for `%s'", G_VALUE_TYPE_NAME (value));
  // With the flag the caller sees the value's own array and must not free it. Without it the
  // caller gets a deep copy that it has to release, elements included.
  if (collect_flags & G_VALUE_NOCOPY_CONTENTS)
    *dest = VALUE_LIST_ARRAY (value);
  else
    *dest = copy_value_array (VALUE_LIST_ARRAY (value));
  return NULL;
}

static const GTypeValueTable list_vtable = {
  value_init_list, value_free_list, value_copy_list, value_peek_list, "p", value_collect_list,
  "p", value_lcopy_list,
};
KRV_DEFINE_FUNDAMENTAL (krv_value_list_get_type, "KrvValueList", list_vtable)
KRV_DEFINE_FUNDAMENTAL (krv_value_array_get_type, "KrvValueArray", list_vtable)

/* ---- boxed date and date-time ---- */

static gpointer
date_copy (gpointer boxed)
{
  const GDate *date = (const GDate *) boxed;
  // g_date_copy is reached only with a valid date. An invalid one copies to NULL, so the copied
  // value then holds no date at all.
  if (!g_date_valid (date)) {
    KRV_WARNING ("invalid GDate");
    return NULL;
  }
  return g_date_copy (date);
}

static void
date_free (gpointer boxed)
{
  g_date_free ((GDate *) boxed);
}

GType
krv_date_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GType t = g_boxed_type_register_static ("KrvDate", date_copy, date_free);
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

// Date-times are shared, not duplicated: copying such a value takes a reference on the same
// KrvDateTime and unsetting it drops that reference.
GType
krv_date_time_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GType t = g_boxed_type_register_static ("KrvDateTime", (GBoxedCopyFunc) krv_date_time_ref,
                                            (GBoxedFreeFunc) krv_date_time_unref);
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

/* ---- text helpers ---- */

static inline gboolean
is_safe_char (guchar c)
{
  // The characters that stand for themselves in serialised text. Space, comma, brackets, quotes,
  // backslash and '=' are not among them, so a bare word ends at the punctuation of a list. Bytes
  // above 0x7f fail g_ascii_isalnum as well.
  return g_ascii_isalnum (c) || c == '_' || c == '-' || c == '+' || c == '/' || c == ':' ||
         c == '.';
}

// Decides whether a string may be written bare. An empty string would leave nothing to read, and a
// string made of the letters NULL would be read back by deserialize_string as no string, so both
// are quoted.
gboolean
_krv_value_string_needs_quoting (const gchar *s)
{
  if (*s == '\0' || strcmp (s, "NULL") == 0)
    return TRUE;
  for (const guchar *p = (const guchar *) s; *p; p++)
    if (!is_safe_char (*p))
      return TRUE;
  return FALSE;
}

// Puts a string in quotes and escapes it so that krv_string_unwrap gives back the same bytes. The
// result belongs to the caller; NULL gives NULL.
gchar *
krv_string_wrap (const gchar *s)
{
  if (!s)
    return NULL;
  std::string out;
  out.reserve (strlen (s) + 2);
  out += '"';
  for (const guchar *p = (const guchar *) s; *p; p++) {
    guchar c = *p;
    if (is_safe_char (c)) {
      // Digits are written bare, never after a backslash as themselves. A backslash followed by a
      // digit can therefore only be the start of an octal escape when the text is read.
      out += (char) c;
    } else if (c >= 0x20 && c <= 0x7e) {
      out += '\\';
      out += (char) c;
    } else {
      // Control characters and bytes from 0x7f up become three octal digits, the first from the
      // top two bits. The byte 0xc3 gives 3, 0 and 3, written \303; a newline gives \012.
      out += '\\';
      out += (char) ('0' + ((c >> 6) & 3));
      out += (char) ('0' + ((c >> 3) & 7));
      out += (char) ('0' + (c & 7));
    }
  }
  out += '"';
  return g_strndup (out.data (), out.size ());
}

// Undoes krv_string_wrap. The text must start with a quote and end at the matching one; NULL is
// returned for text that does not, for a bad escape or for an unescaped special character. The
// caller frees the result.
gchar *
krv_string_unwrap (const gchar *s)
{
  if (!s || *s != '"')
    return NULL;
  std::string out;
  const guchar *p = (const guchar *) s + 1;
  for (;;) {
    guchar c = *p;
    if (c == '"') {
      // The closing quote must be the last character, so text that goes on after it is refused
      // rather than cut off.
      if (p[1] != '\0')
        return NULL;
      break;
    }
    if (c == '\0')
      return NULL;
    if (is_safe_char (c)) {
      out += (char) c;
      p++;
    } else if (c == '\\') {
      guchar e = p[1];
      // A first digit up to 3 keeps the three octal digits within one byte: \303 gives 192 + 0 + 3
      // = 195, and \377 gives 255. The digits are tested in order, so the end of the text stops
      // the test before anything past it is read.
      if (e >= '0' && e <= '3') {
        if (p[2] < '0' || p[2] > '7' || p[3] < '0' || p[3] > '7')
          return NULL;
        guchar byte = (guchar) (((e - '0') << 6) | ((p[2] - '0') << 3) | (p[3] - '0'));
        /* A NUL byte would silently cut the string short. */
        if (byte == 0)
          return NULL;
        out += (char) byte;
        p += 4;
      } else if (e == '\0') {
        return NULL;
      } else {
        out += (char) e;
        p += 2;
      }
    } else {
      // Reached by a character that wrap would have escaped, such as a bare space or comma inside
      // the quotes.
      return NULL;
    }
  }
  return g_strndup (out.data (), out.size ());
}

/* A keyword compared case-insensitively with the text [s, end). */
static inline bool
is_keyword (const gchar *s, const gchar *end, const char *kw)
{
  // The lengths are compared first, so text that merely begins with a keyword, such as "maximum",
  // does not match, and the comparison stays within the given extent of text that may not be
  // NUL-terminated there.
  size_t n = strlen (kw);
  return (size_t) (end - s) == n && g_ascii_strncasecmp (s, kw, n) == 0;
}

/* Integer text [s, end): optional sign, "0x" hex, leading "0" octal, else
 * decimal; all of it. FALSE when there is no digit, a stray character, or
 * more than 64 bits. */
static gboolean
parse_integer (const gchar *s, const gchar *end, guint64 *magnitude, gboolean *negative)
{
  const gchar *p = s;
  *negative = FALSE;
  if (p < end && *p == '-') {
    *negative = TRUE;
    p++;
  } else if (p < end && *p == '+') {
    p++;
  }
  guint base = 10;
  // The base follows C: "0x1f" is 31 and "010" is 8. A lone "0" is too short for either prefix and
  // is read as decimal.
  if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (end - p >= 2 && p[0] == '0') {
    base = 8;
    p++;
  }
  // Catches empty text, a sign alone and "0x" with no digit after it.
  if (p == end)
    return FALSE;
  guint64 v = 0;
  for (; p < end; p++) {
    guint d;
    if (*p >= '0' && *p <= '9')
      d = (guint) (*p - '0');
    else if (*p >= 'a' && *p <= 'f')
      d = (guint) (*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'F')
      d = (guint) (*p - 'A' + 10);
    else
      return FALSE;
    // Letters are accepted as digits up to f and then held against the base, so "08" fails on the
    // 8 and "1a" fails without the hex prefix.
    if (d >= base)
      return FALSE;
    // Both steps are checked, so a number over 64 bits is refused and does not wrap to a smaller
    // one.
    if (__builtin_mul_overflow (v, (guint64) base, &v) || __builtin_add_overflow (v, (guint64) d, &v))
      return FALSE;
  }
  *magnitude = v;
  return TRUE;
}

/* Signed integer of `bits` width (32 or 64) with the keywords. */
static gboolean
parse_signed (const gchar *s, const gchar *end, guint bits, gint64 *out)
{
  // The limits serve the "min" and "max" keywords as well as the range test for negative numbers.
  gint64 min = bits == 64 ? G_MININT64 : (gint64) G_MININT32;
  gint64 max = bits == 64 ? G_MAXINT64 : (gint64) G_MAXINT32;
  /* Keywords all start with a letter; numbers never do. */
  if (s < end && g_ascii_isalpha (*s)) {
    if (is_keyword (s, end, "little_endian"))
      *out = G_LITTLE_ENDIAN;
    else if (is_keyword (s, end, "big_endian"))
      *out = G_BIG_ENDIAN;
    else if (is_keyword (s, end, "byte_order"))
      *out = G_BYTE_ORDER;
    else if (is_keyword (s, end, "min"))
      *out = min;
    else if (is_keyword (s, end, "max"))
      *out = max;
    else
      return FALSE;
    return TRUE;
  }
  guint64 mag;
  gboolean neg;
  if (!parse_integer (s, end, &mag, &neg))
    return FALSE;
  if (neg) {
    // The limit is the size of min, worked out without negating min itself, which would overflow.
    // For 32 bits it is 2147483647 + 1 = 2147483648, so "-2147483648" passes and "-2147483649"
    // does not.
    if (mag > (guint64) (-(min + 1)) + 1)
      return FALSE;
    *out = mag == 0 ? 0 : -(gint64) (mag - 1) - 1;
    return TRUE;
  }
  // At 64 bits the magnitude is taken as a bit pattern, so 0xffffffffffffffff becomes -1, in step
  // with the 32-bit rule below.
  if (bits == 64) {
    *out = (gint64) mag;
    return TRUE;
  }
  /* Any 32-bit pattern: 0xffffffff is -1. */
  if (mag > G_MAXUINT32)
    return FALSE;
  *out = (gint32) (guint32) mag;
  return TRUE;
}

// The same for text that ends at its NUL.
static gboolean
parse_signed (const gchar *s, guint bits, gint64 *out)
{
  return parse_signed (s, s + strlen (s), bits, out);
}

/* Unsigned: keywords, then the 64-bit result for the caller to truncate. */
static gboolean
parse_unsigned (const gchar *s, guint64 max, gboolean byte_keywords, guint64 *out)
{
  // The result is not yet held against the target type. max serves only the "max" keyword, and the
  // callers narrow the number afterwards.
  const gchar *end = s + strlen (s);
  // Whether the byte order words are understood depends on the caller: deserialize_uchar turns
  // them off, since G_BIG_ENDIAN is 4321 and does not fit a byte.
  if (g_ascii_isalpha (*s)) {
    if (byte_keywords && is_keyword (s, end, "little_endian"))
      *out = G_LITTLE_ENDIAN;
    else if (byte_keywords && is_keyword (s, end, "big_endian"))
      *out = G_BIG_ENDIAN;
    else if (byte_keywords && is_keyword (s, end, "byte_order"))
      *out = G_BYTE_ORDER;
    else if (is_keyword (s, end, "min"))
      *out = 0;
    else if (is_keyword (s, end, "max"))
      *out = max;
    else
      return FALSE;
    return TRUE;
  }
  // A minus sign wraps round as in C: "-1" gives the largest 64-bit number, which the callers
  // narrow to the largest number of their own type.
  guint64 mag;
  gboolean neg;
  if (!parse_integer (s, end, &mag, &neg))
    return FALSE;
  *out = neg ? (guint64) 0 - mag : mag;
  return TRUE;
}

/* Decimal int32 at *pp (optional sign), before end, advancing *pp; refuses
 * G_MININT, which no fraction part may hold. */
static gboolean
parse_fraction_part (const gchar **pp, const gchar *end, gint *out)
{
  // Works on a local pointer and writes back only on success, so after a failure the caller's
  // position has not moved. Reading stops at the first character that is not a digit, which the
  // caller has to judge.
  const gchar *p = *pp;
  gboolean neg = FALSE;
  if (p < end && *p == '-') {
    neg = TRUE;
    p++;
  } else if (p < end && *p == '+') {
    p++;
  }
  if (p == end || !(*p >= '0' && *p <= '9'))
    return FALSE;
  gint64 v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    // Tested after each digit. v is at most G_MAXINT before a step, so v * 10 + 9 cannot overflow
    // the 64-bit sum however long the text is. Since the magnitude stays within G_MAXINT, negating
    // it cannot give G_MININT.
    if (v > G_MAXINT)
      return FALSE;
  }
  *out = neg ? (gint) -v : (gint) v;
  *pp = p;
  return TRUE;
}

// Takes a number only if it ends exactly at end. g_ascii_strtod itself knows nothing of end and
// runs on to whatever follows, so the text must have a character there that stops a number, such
// as a comma, a space or the NUL.
static gboolean
parse_double (const gchar *s, const gchar *end, gdouble *out)
{
  gchar *stop = NULL;
  gdouble d = g_ascii_strtod (s, &stop);
  if (stop != s && stop == end) {
    *out = d;
    return TRUE;
  }
  // Tried after the number, as neither word begins like one. They stand for the largest finite
  // magnitudes and not for infinity.
  if (is_keyword (s, end, "min")) {
    *out = -G_MAXDOUBLE;
    return TRUE;
  }
  if (is_keyword (s, end, "max")) {
    *out = G_MAXDOUBLE;
    return TRUE;
  }
  return FALSE;
}

static gboolean
parse_double (const gchar *s, gdouble *out)
{
  return parse_double (s, s + strlen (s), out);
}

// g_ascii_dtostr writes enough digits to read the same double back and uses a point whatever the
// locale, so the text can be stored and exchanged.
static gchar *
double_to_text (gdouble d)
{
  gchar buf[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_dtostr (buf, sizeof (buf), d);
  return g_strdup (buf);
}

/* Decimal text of v into buf (room for 21 bytes), NUL-terminated; returns its
 * length. Caps text is mostly numbers, and printf's format parsing costs
 * several times the conversion. */
static gsize
format_uint64 (gchar *buf, guint64 v)
{
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Digits are produced from the right, so they are built at the end of a scratch buffer and then
  // moved to the front of buf. The largest 64-bit number has 20 digits, which is exactly its size.
  gchar tmp[20];
  gsize n = sizeof (tmp);
  // Two digits per division. For 1234 the first round takes 34 from the table at offset 68 and
  // leaves 12, which the branch below writes as a pair.
  while (v >= 100) {
    guint d = (guint) (v % 100) * 2;
    v /= 100;
    tmp[--n] = pairs[d + 1];
    tmp[--n] = pairs[d];
  }
  // One or two digits are left. The single digit branch also covers v == 0, which is written as
  // "0".
  if (v >= 10) {
    guint d = (guint) v * 2;
    tmp[--n] = pairs[d + 1];
    tmp[--n] = pairs[d];
  } else {
    tmp[--n] = (gchar) ('0' + v);
  }
  gsize len = sizeof (tmp) - n;
  memcpy (buf, tmp + n, len);
  buf[len] = '\0';
  return len;
}

// Negating in unsigned arithmetic makes the smallest gint64 work, whose magnitude has no signed
// form. buf must hold the sign, up to 19 digits and the NUL.
static gsize
format_int64 (gchar *buf, gint64 v)
{
  if (v >= 0)
    return format_uint64 (buf, (guint64) v);
  buf[0] = '-';
  return 1 + format_uint64 (buf + 1, (guint64) 0 - (guint64) v);
}

static gchar *
int64_to_text (gint64 v)
{
  gchar buf[24];
  return g_strndup (buf, format_int64 (buf, v));
}

/* Room for 46 bytes. */
static gsize
format_fraction (gchar *buf, gint num, gint den)
{
  // The sign is worked out from both parts and their magnitudes are written after it, so at most
  // one minus appears, in front. Widening to 64 bits before ABS keeps G_MININT from overflowing.
  gsize n = 0;
  if ((num < 0) != (den < 0))
    buf[n++] = '-';
  n += format_uint64 (buf + n, (guint64) ABS ((gint64) num));
  buf[n++] = '/';
  n += format_uint64 (buf + n, (guint64) ABS ((gint64) den));
  return n;
}

static void
append_fraction_text (std::string &out, gint num, gint den)
{
  gchar buf[48];
  out.append (buf, format_fraction (buf, num, den));
}

/* ---- per-type functions ---- */

/* ---- fourcc ---- */

static gint
compare_fourcc (const GValue *v1, const GValue *v2)
{
  // Codes have no order, only sameness, so different ones are unordered and not less or greater.
  return v1->data[0].v_uint == v2->data[0].v_uint ? KRV_VALUE_EQUAL : KRV_VALUE_UNORDERED;
}

// Written as four characters when each byte is a letter, digit or space, and otherwise as hex with
// all eight digits. Ten characters of hex cannot be taken for a code when read back, because codes
// have at most four.
static gchar *
serialize_fourcc (const GValue *value)
{
  guint32 f = value->data[0].v_uint;
  gboolean printable = TRUE;
  for (int i = 0; i < 4; i++) {
    guchar c = (guchar) ((f >> (8 * i)) & 0xff);
    if (!g_ascii_isalnum (c) && c != ' ')
      printable = FALSE;
  }
  if (printable) {
    gchar text[5] = {KRV_FOURCC_ARGS (f), '\0'};
    return g_strndup (text, 4);
  }
  return g_strdup_printf ("0x%08x", f);
}

/* The fourcc text [s, s + len). */
static gboolean
deserialize_fourcc_text (GValue *dest, const gchar *s, gsize len)
{
  guint32 f;
  // Length decides first: up to four characters are the code itself, padded with spaces on the
  // right, so "Y8" becomes Y, 8 and two spaces, and "1234" is four characters and not a number.
  // Longer text must be a number of at most 32 bits.
  if (len >= 1 && len <= 4) {
    gchar c[4] = { ' ', ' ', ' ', ' ' };
    memcpy (c, s, len);
    f = KRV_MAKE_FOURCC (c[0], c[1], c[2], c[3]);
  } else if (g_ascii_isdigit (*s)) {
    guint64 mag;
    gboolean neg;
    if (!parse_integer (s, s + len, &mag, &neg) || neg || mag > G_MAXUINT32)
      return FALSE;
    f = (guint32) mag;
  } else {
    return FALSE;
  }
  dest->data[0].v_uint = f;
  return TRUE;
}

static gboolean
deserialize_fourcc (GValue *dest, const gchar *s)
{
  return deserialize_fourcc_text (dest, s, strlen (s));
}

/* ---- ranges ---- */

static gint
compare_int_range (const GValue *v1, const GValue *v2)
{
  // Ranges have no order either. Two that differ are unordered even when one contains the other;
  // overlap is a matter for the set operations.
  return (v1->data[0].v_int == v2->data[0].v_int && v1->data[1].v_int == v2->data[1].v_int)
             ? KRV_VALUE_EQUAL
             : KRV_VALUE_UNORDERED;
}

static gint
compare_int64_range (const GValue *v1, const GValue *v2)
{
  return (v1->data[0].v_int64 == v2->data[0].v_int64 &&
          v1->data[1].v_int64 == v2->data[1].v_int64)
             ? KRV_VALUE_EQUAL
             : KRV_VALUE_UNORDERED;
}

// Exact comparison of the bounds, with no tolerance, so ranges whose bounds differ by rounding are
// not equal.
static gint
compare_double_range (const GValue *v1, const GValue *v2)
{
  return (v1->data[0].v_double == v2->data[0].v_double &&
          v1->data[1].v_double == v2->data[1].v_double)
             ? KRV_VALUE_EQUAL
             : KRV_VALUE_UNORDERED;
}

// Gives "[ 1, 5 ]", the same text that _krv_value_append_serialized writes in place. The two must
// stay in step, since which one runs depends on whether a built-in table has been replaced.
static gchar *
serialize_int_range (const GValue *value)
{
  std::string out = "[ ";
  gchar buf[24];
  out.append (buf, format_int64 (buf, value->data[0].v_int));
  out += ", ";
  out.append (buf, format_int64 (buf, value->data[1].v_int));
  out += " ]";
  return g_strndup (out.data (), out.size ());
}

static gchar *
serialize_int64_range (const GValue *value)
{
  return g_strdup_printf ("[ %" G_GINT64_FORMAT ", %" G_GINT64_FORMAT " ]",
                          value->data[0].v_int64, value->data[1].v_int64);
}

// Formats the bounds with g_ascii_dtostr, because a printf conversion would use the locale's
// decimal comma, which would then look like the separator between the bounds.
static gchar *
serialize_double_range (const GValue *value)
{
  gchar a[G_ASCII_DTOSTR_BUF_SIZE], b[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_dtostr (a, sizeof (a), value->data[0].v_double);
  g_ascii_dtostr (b, sizeof (b), value->data[1].v_double);
  return g_strdup_printf ("[ %s, %s ]", a, b);
}

/* Splits "[ a, b ]" (white space optional) into its two bound texts, as
 * [a0, a1) and [b0, b1) in s. */
static gboolean
split_range_text (const gchar *s, const gchar **a0, const gchar **a1, const gchar **b0,
                  const gchar **b1)
{
  // Each character is tested before the pointer goes past it, and a NUL fails each test, so
  // truncated text ends in a refusal. The bounds come back as extents in s, without a copy, which
  // is why the number parsers take an end pointer.
  const gchar *p = s;
  while (g_ascii_isspace (*p))
    p++;
  if (*p++ != '[')
    return FALSE;
  while (g_ascii_isspace (*p))
    p++;
  *a0 = p;
  while (*p && *p != ',' && !g_ascii_isspace (*p))
    p++;
  *a1 = p;
  while (g_ascii_isspace (*p))
    p++;
  if (*p++ != ',')
    return FALSE;
  while (g_ascii_isspace (*p))
    p++;
  *b0 = p;
  while (*p && *p != ']' && !g_ascii_isspace (*p))
    p++;
  *b1 = p;
  while (g_ascii_isspace (*p))
    p++;
  if (*p++ != ']')
    return FALSE;
  while (g_ascii_isspace (*p))
    p++;
  // White space after the bracket is allowed, other text is not, and neither bound may be empty:
  // "[ , 5 ]" is refused here.
  return *p == '\0' && *a1 > *a0 && *b1 > *b0;
}

// The bounds take whatever parse_signed does, so "[ 0, max ]" is the range up to G_MAXINT. The
// destination is written only once both bounds are read and known to be in order.
static gboolean
deserialize_int_range (GValue *dest, const gchar *s)
{
  const gchar *a0, *a1, *b0, *b1;
  gint64 lo, hi;
  if (!split_range_text (s, &a0, &a1, &b0, &b1) || !parse_signed (a0, a1, 32, &lo) ||
      !parse_signed (b0, b1, 32, &hi) || lo >= hi)
    return FALSE;
  dest->data[0].v_int = (gint) lo;
  dest->data[1].v_int = (gint) hi;
  return TRUE;
}

static gboolean
deserialize_int64_range (GValue *dest, const gchar *s)
{
  const gchar *a0, *a1, *b0, *b1;
  gint64 lo, hi;
  if (!split_range_text (s, &a0, &a1, &b0, &b1) || !parse_signed (a0, a1, 64, &lo) ||
      !parse_signed (b0, b1, 64, &hi) || lo >= hi)
    return FALSE;
  dest->data[0].v_int64 = lo;
  dest->data[1].v_int64 = hi;
  return TRUE;
}

static gboolean
deserialize_double_range (GValue *dest, const gchar *s)
{
  const gchar *a0, *a1, *b0, *b1;
  gdouble lo, hi;
  // !(lo < hi) also refuses a NaN bound, which g_ascii_strtod can read from the text "nan".
  if (!split_range_text (s, &a0, &a1, &b0, &b1) || !parse_double (a0, a1, &lo) ||
      !parse_double (b0, b1, &hi) || !(lo < hi))
    return FALSE;
  dest->data[0].v_double = lo;
  dest->data[1].v_double = hi;
  return TRUE;
}

/* ---- fraction ---- */

static gint
compare_fraction (const GValue *v1, const GValue *v2)
{
  gint n1 = v1->data[0].v_int, d1 = v1->data[1].v_int;
  gint n2 = v2->data[0].v_int, d2 = v2->data[1].v_int;
  // Fractions are stored reduced with the sign in the numerator, so equal numbers have equal parts
  // and the commonest answer needs no arithmetic.
  if (n1 == n2 && d1 == d2)
    return KRV_VALUE_EQUAL;
  if (d1 == 0 && d2 == 0)
    return KRV_VALUE_UNORDERED;
  // A zero denominator counts as larger than a number with a proper one, and two such values that
  // differ cannot be ordered. These cases are settled before any product is formed.
  if (d1 == 0)
    return KRV_VALUE_GREATER_THAN;
  if (d2 == 0)
    return KRV_VALUE_LESS_THAN;
  if (G_LIKELY (d1 > 0 && d2 > 0)) {
    /* Stored fractions are already reduced with a positive denominator, so
     * the cross products decide without reducing again. */
    gint64 l = (gint64) n1 * d2, r = (gint64) n2 * d1;
    // Comparing 1/2 with 2/3 gives l = 1 * 3 = 3 and r = 2 * 2 = 4, hence less. The products of
    // two 32-bit numbers fit in 64 bits, so nothing overflows or is rounded.
    if (l != r)
      return l < r ? KRV_VALUE_LESS_THAN : KRV_VALUE_GREATER_THAN;
  }
  gint ret = krv_util_fraction_compare (n1, d1, n2, d2);
  if (ret == -1)
    return KRV_VALUE_LESS_THAN;
  if (ret == 1)
    return KRV_VALUE_GREATER_THAN;
  /* Equal pairs were handled above, and stored fractions are reduced. */
  krv_return_val_if_reached (KRV_VALUE_UNORDERED);
}

static gchar *
serialize_fraction (const GValue *value)
{
  std::string out;
  append_fraction_text (out, value->data[0].v_int, value->data[1].v_int);
  return g_strndup (out.data (), out.size ());
}

static gboolean
parse_fraction_text (const gchar *s, const gchar *end, gint *num, gint *den)
{
  const gchar *p = s;
  gint n, d = 1;
  // A number is tried first: a whole number such as "25" stands for 25/1, while "30000/1001" goes
  // on to the second part.
  if (parse_fraction_part (&p, end, &n)) {
    if (p == end) {
      *num = n;
      *den = 1;
      return TRUE;
    }
    // The character after the slash is looked at before going on, so that "1/max" does not fail
    // here but falls through to the keywords below.
    if (*p == '/' && p + 1 < end && (g_ascii_isdigit (p[1]) || p[1] == '-' || p[1] == '+')) {
      p++;
      // The second part must use up the text and must not be 0. Together with parse_fraction_part
      // refusing G_MININT, this gives set_fraction_unchecked what it needs.
      if (!parse_fraction_part (&p, end, &d) || d == 0 || p != end)
        return FALSE;
      *num = n;
      *den = d;
      return TRUE;
    }
  }
  // The lowest value is -G_MAXINT and not G_MININT, as a numerator must be negatable.
  if (is_keyword (s, end, "min")) {
    *num = -G_MAXINT;
    *den = 1;
    return TRUE;
  }
  if (is_keyword (s, end, "max")) {
    *num = G_MAXINT;
    *den = 1;
    return TRUE;
  }
  // The smallest positive fraction that can be stored.
  if (is_keyword (s, end, "1/max")) {
    *num = 1;
    *den = G_MAXINT;
    return TRUE;
  }
  return FALSE;
}

static gboolean
deserialize_fraction_text (GValue *dest, const gchar *s, const gchar *end)
{
  gint n, d;
  if (!parse_fraction_text (s, end, &n, &d))
    return FALSE;
  set_fraction_unchecked (dest, n, d);
  return TRUE;
}

static gboolean
deserialize_fraction (GValue *dest, const gchar *s)
{
  return deserialize_fraction_text (dest, s, s + strlen (s));
}

/* ---- fraction range ---- */

static gint
compare_fraction_range (const GValue *v1, const GValue *v2)
{
  const GValue *a = (const GValue *) v1->data[0].v_pointer;
  const GValue *b = (const GValue *) v2->data[0].v_pointer;
  // The same pair, or no pair on both sides, is equal without looking further. With one side
  // missing there is nothing to compare.
  if (a == b)
    return KRV_VALUE_EQUAL;
  if (!a || !b)
    return KRV_VALUE_UNORDERED;
  if (compare_fraction (&a[0], &b[0]) == KRV_VALUE_EQUAL &&
      compare_fraction (&a[1], &b[1]) == KRV_VALUE_EQUAL)
    return KRV_VALUE_EQUAL;
  return KRV_VALUE_UNORDERED;
}

static gchar *
serialize_fraction_range (const GValue *value)
{
  const GValue *vals = (const GValue *) value->data[0].v_pointer;
  // A range without a pair gets the text of a freshly made one. deserialize_fraction_range does
  // not read this back, as its bounds are equal.
  if (!vals)
    return g_strdup ("[ 0/1, 0/1 ]");
  std::string out = "[ ";
  append_fraction_text (out, vals[0].data[0].v_int, vals[0].data[1].v_int);
  out += ", ";
  append_fraction_text (out, vals[1].data[0].v_int, vals[1].data[1].v_int);
  out += " ]";
  return g_strndup (out.data (), out.size ());
}

// The order test runs on the bounds as written, before reducing, and comes before the
// destination's pair is touched, so refused text leaves the value as it was.
static gboolean
deserialize_fraction_range (GValue *dest, const gchar *s)
{
  const gchar *a0, *a1, *b0, *b1;
  gint n1, d1, n2, d2;
  if (!split_range_text (s, &a0, &a1, &b0, &b1) || !parse_fraction_text (a0, a1, &n1, &d1) ||
      !parse_fraction_text (b0, b1, &n2, &d2) || krv_util_fraction_compare (n1, d1, n2, d2) >= 0)
    return FALSE;
  GValue *vals = (GValue *) dest->data[0].v_pointer;
  if (!vals) {
    vals = new_fraction_pair ();
    dest->data[0].v_pointer = vals;
  }
  set_fraction_unchecked (&vals[0], n1, d1);
  set_fraction_unchecked (&vals[1], n2, d2);
  return TRUE;
}

/* ---- list and array ---- */

static gint
compare_list (const GValue *v1, const GValue *v2)
{
  const GArray *a = VALUE_LIST_ARRAY (v1);
  const GArray *b = VALUE_LIST_ARRAY (v2);
  // Equal lengths and a distinct partner for each element of a together mean that nothing in b is
  // left over, so b need not be searched in turn.
  if (a->len != b->len)
    return KRV_VALUE_UNORDERED;
  /* Order is ignored: pair each element with a distinct equal one. */
  std::vector<bool> used (b->len, false);
  for (guint i = 0; i < a->len; i++) {
    const GValue *x = &g_array_index (a, GValue, i);
    bool found = false;
    // Marking partners as used is what counts duplicates: for { 1, 1, 2 } and { 1, 2, 2 } the
    // second 1 finds no free partner and the lists differ. The search is quadratic in the worst
    // case, but lists in the same order match at once.
    for (guint j = 0; j < b->len; j++) {
      if (used[j])
        continue;
      const GValue *y = &g_array_index (b, GValue, j);
      // The type test saves a call for mixed lists; compare_impl would answer unordered for such a
      // pair.
      if (G_VALUE_TYPE (x) == G_VALUE_TYPE (y) && compare_impl (x, y) == KRV_VALUE_EQUAL) {
        used[j] = true;
        found = true;
        break;
      }
    }
    if (!found)
      return KRV_VALUE_UNORDERED;
  }
  return KRV_VALUE_EQUAL;
}

// Arrays are compared position by position, so < 1, 2 > and < 2, 1 > differ where the lists with
// the same elements would be equal.
static gint
compare_array (const GValue *v1, const GValue *v2)
{
  const GArray *a = VALUE_LIST_ARRAY (v1);
  const GArray *b = VALUE_LIST_ARRAY (v2);
  if (a->len != b->len)
    return KRV_VALUE_UNORDERED;
  for (guint i = 0; i < a->len; i++)
    if (compare_impl (&g_array_index (a, GValue, i), &g_array_index (b, GValue, i)) !=
        KRV_VALUE_EQUAL)
      return KRV_VALUE_UNORDERED;
  return KRV_VALUE_EQUAL;
}

// The open and close texts must be exactly two characters long, as their length is given as 2.
// Elements go through _krv_value_append_serialized, so a nested list is written into the same
// buffer without a string of its own.
static void
append_collection (krv::TextBuffer &out, const GValue *value, const char *open,
                   const char *close)
{
  const GArray *a = VALUE_LIST_ARRAY (value);
  out.append (open, 2);
  for (guint i = 0; i < a->len; i++) {
    if (i > 0)
      out.literal (", ");
    _krv_value_append_serialized (out, &g_array_index (a, GValue, i));
  }
  out.append (close, 2);
}

static gchar *
serialize_collection (const GValue *value, const char *open, const char *close)
{
  krv::TextBuffer out;
  append_collection (out, value, open, close);
  return g_strndup (out.data (), out.size ());
}

static gchar *
serialize_list (const GValue *value)
{
  return serialize_collection (value, "{ ", " }");
}

static gchar *
serialize_array (const GValue *value)
{
  return serialize_collection (value, "< ", " >");
}

void
_krv_value_append_serialized (krv::TextBuffer &out, const GValue *value)
{
  /* The built-in text of the common caps types, written in place; anything
   * else, or a type whose table was registered again, goes the general way. */
  if (!builtin_tables_replaced.load (std::memory_order_acquire)) {
    GType type = G_VALUE_TYPE (value);
    // The text is formatted straight into the buffer. reserve asks for the longest text including
    // the NUL that the formatter writes, and advance then counts only the length without that NUL.
    if (type == G_TYPE_INT) {
      out.advance (format_int64 (out.reserve (24), value->data[0].v_int));
      return;
    }
    if (type == G_TYPE_BOOLEAN) {
      if (value->data[0].v_int)
        out.literal ("true");
      else
        out.literal ("false");
      return;
    }
    if (type == KRV_TYPE_INT_RANGE) {
      // The longest int range is 28 characters: two bounds of up to 11, such as -2147483648, and
      // six of brackets, spaces and comma.
      char *p = out.reserve (56);
      gsize n = 0;
      p[n++] = '[';
      p[n++] = ' ';
      n += format_int64 (p + n, value->data[0].v_int);
      p[n++] = ',';
      p[n++] = ' ';
      n += format_int64 (p + n, value->data[1].v_int);
      p[n++] = ' ';
      p[n++] = ']';
      out.advance (n);
      return;
    }
    if (type == KRV_TYPE_FRACTION) {
      out.advance (format_fraction (out.reserve (48), value->data[0].v_int,
                                    value->data[1].v_int));
      return;
    }
    // A range without its pair is left to the general way, where serialize_fraction_range has a
    // text for it.
    if (type == KRV_TYPE_FRACTION_RANGE && value->data[0].v_pointer != NULL) {
      const GValue *vals = (const GValue *) value->data[0].v_pointer;
      char *p = out.reserve (104);
      gsize n = 0;
      p[n++] = '[';
      p[n++] = ' ';
      n += format_fraction (p + n, vals[0].data[0].v_int, vals[0].data[1].v_int);
      p[n++] = ',';
      p[n++] = ' ';
      n += format_fraction (p + n, vals[1].data[0].v_int, vals[1].data[1].v_int);
      p[n++] = ' ';
      p[n++] = ']';
      out.advance (n);
      return;
    }
    if (type == KRV_TYPE_LIST) {
      append_collection (out, value, "{ ", " }");
      return;
    }
    if (type == KRV_TYPE_ARRAY) {
      append_collection (out, value, "< ", " >");
      return;
    }
  }
  // The general way looks the type up and gets a string that has to be freed. A type without a
  // text form, or a string value holding NULL, gives NULL here and is written as the word NULL,
  // which deserialize_string understands.
  gchar *text = krv_value_serialize (value);
  if (text)
    out.append (text);
  else
    out.literal ("NULL");
  g_free (text);
}

/* Reading list and array text. The text carries no element types, so each
 * plain element is taken as the first of int, double, fraction, boolean and
 * string that reads it; quoted elements are strings. */
namespace {

/* Deeper nesting than this is refused rather than risking the stack. */
constexpr int kMaxNesting = 256;

// A recursive descent reader. p is the next character to read and only moves forward. Each read
// function fills an unset out value on success; on failure it returns false with whatever it had
// built released, and the position no longer matters because the whole text is refused.
struct TextReader {
  const gchar *p;

  void skip_space ()
  {
    while (g_ascii_isspace (*p))
      p++;
  }

  bool read_element (GValue *out, int depth);
  bool read_collection (GValue *out, GType type, char close, int depth);
  bool read_range (GValue *out, int depth);
  bool read_plain (GValue *out);
};

bool
TextReader::read_element (GValue *out, int depth)
{
  // depth counts the brackets that are open. Collections and ranges both raise it, so a long run
  // of opening brackets ends here and not in a stack overflow.
  if (depth > kMaxNesting)
    return false;
  skip_space ();
  switch (*p) {
    // The opening character alone decides what follows. Whatever opens no bracket is read as a
    // single plain element.
    case '{':
      p++;
      return read_collection (out, KRV_TYPE_LIST, '}', depth + 1);
    case '<':
      p++;
      return read_collection (out, KRV_TYPE_ARRAY, '>', depth + 1);
    case '[':
      p++;
      return read_range (out, depth + 1);
    default:
      return read_plain (out);
  }
}

bool
TextReader::read_collection (GValue *out, GType type, char close, int depth)
{
  // Elements gather in a local that reaches out only once the closing character is found, so a
  // failure can drop the whole of it with one unset.
  GValue coll = G_VALUE_INIT;
  g_value_init (&coll, type);
  skip_space ();
  // An empty collection is settled ahead of the loop, because the loop expects an element first.
  // That also means a trailing comma, as in "{ 1, }", is refused.
  if (*p == close) {
    p++;
    move_value (out, &coll);
    return true;
  }
  for (;;) {
    GValue e = G_VALUE_INIT;
    if (!read_element (&e, depth)) {
      g_value_unset (&coll);
      return false;
    }
    // Takes the element over without a copy; e is unset afterwards and needs no cleaning up.
    list_take (&coll, &e);
    skip_space ();
    if (*p == close) {
      p++;
      break;
    }
    if (*p != ',') {
      g_value_unset (&coll);
      return false;
    }
    p++;
  }
  move_value (out, &coll);
  return true;
}

bool
TextReader::read_range (GValue *out, int depth)
{
  // Both bounds start unset, so the end of the function can tell which of them were read and
  // release just those.
  GValue lo = G_VALUE_INIT, hi = G_VALUE_INIT;
  bool ok = read_element (&lo, depth);
  if (ok) {
    skip_space ();
    ok = *p == ',';
    if (ok) {
      p++;
      ok = read_element (&hi, depth);
    }
  }
  if (ok) {
    skip_space ();
    ok = *p == ']';
    if (ok)
      p++;
  }
  // Both bounds must have been read as the same type. "[ 1, 2.5 ]" is refused, since 1 reads as an
  // int and 2.5 as a double; "[ 1.0, 2.5 ]" works.
  ok = ok && G_VALUE_TYPE (&lo) == G_VALUE_TYPE (&hi);
  if (ok) {
    GType t = G_VALUE_TYPE (&lo);
    GValue r = G_VALUE_INIT;
    if (t == G_TYPE_INT && g_value_get_int (&lo) < g_value_get_int (&hi)) {
      g_value_init (&r, KRV_TYPE_INT_RANGE);
      r.data[0].v_int = g_value_get_int (&lo);
      r.data[1].v_int = g_value_get_int (&hi);
    } else if (t == G_TYPE_INT64 && g_value_get_int64 (&lo) < g_value_get_int64 (&hi)) {
      g_value_init (&r, KRV_TYPE_INT64_RANGE);
      r.data[0].v_int64 = g_value_get_int64 (&lo);
      r.data[1].v_int64 = g_value_get_int64 (&hi);
    } else if (t == G_TYPE_DOUBLE && g_value_get_double (&lo) < g_value_get_double (&hi)) {
      g_value_init (&r, KRV_TYPE_DOUBLE_RANGE);
      r.data[0].v_double = g_value_get_double (&lo);
      r.data[1].v_double = g_value_get_double (&hi);
    } else if (t == KRV_TYPE_FRACTION && compare_fraction (&lo, &hi) == KRV_VALUE_LESS_THAN) {
      g_value_init (&r, KRV_TYPE_FRACTION_RANGE);
      GValue *vals = (GValue *) r.data[0].v_pointer;
      g_value_copy (&lo, &vals[0]);
      g_value_copy (&hi, &vals[1]);
    }
    // r still has no type when the bounds are of a kind that has no ranges, such as strings, or
    // when the lower is not below the upper. Either way the range is refused.
    ok = G_IS_VALUE (&r);
    if (ok)
      move_value (out, &r);
  }
  if (G_IS_VALUE (&lo))
    g_value_unset (&lo);
  if (G_IS_VALUE (&hi))
    g_value_unset (&hi);
  return ok;
}

bool
TextReader::read_plain (GValue *out)
{
  if (*p == '"') {
    // start includes the opening quote, because krv_string_unwrap wants the text with both of its
    // quotes.
    const gchar *start = p++;
    while (*p && *p != '"') {
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // string. Whether the escape is well formed is left to the unwrapping.
      if (*p == '\\') {
        if (p[1] == '\0')
          return false;
        p++;
      }
      p++;
    }
    if (*p != '"')
      return false;
    p++;
    std::string tok (start, (size_t) (p - start));
    gchar *s = krv_string_unwrap (tok.c_str ());
    if (!s)
      return false;
    g_value_init (out, G_TYPE_STRING);
    g_value_take_string (out, s);
    return true;
  }
  const gchar *start = p;
  while (is_safe_char ((guchar) *p))
    p++;
  // An empty word means that the next character is punctuation, as in "{ , 1 }", or the end of the
  // text.
  if (p == start)
    return false;
  std::string tok (start, (size_t) (p - start));
  static const GType order[] = { G_TYPE_INT, G_TYPE_DOUBLE, G_TYPE_INVALID, G_TYPE_BOOLEAN,
                                 G_TYPE_STRING };
  // The order matters, as the first type that accepts the word wins. "5" is an int, "2.5" a
  // double, "1/2" a fraction since the double stops at the slash, "yes" a boolean and "abc" a
  // string. The fraction type is only known at run time, so G_TYPE_INVALID holds its place in the
  // table.
  for (GType t : order) {
    if (t == G_TYPE_INVALID)
      t = KRV_TYPE_FRACTION;
    g_value_init (out, t);
    if (krv_value_deserialize (out, tok.c_str ()))
      return true;
    // Each try sets out up for one type, so it has to be unset before the next type is tried.
    g_value_unset (out);
  }
  return false;
}

}  // namespace

// Reads into a separate value and replaces dest only when the whole text is used up and its kind
// is the one asked for. Text in '<' brackets given for a list is refused, and dest keeps its old
// contents.
static gboolean
deserialize_collection (GValue *dest, const gchar *s, GType type)
{
  TextReader r{ s };
  GValue v = G_VALUE_INIT;
  if (!r.read_element (&v, 0))
    return FALSE;
  r.skip_space ();
  if (*r.p != '\0' || G_VALUE_TYPE (&v) != type) {
    g_value_unset (&v);
    return FALSE;
  }
  // dest was an initialised value with an array of its own, which has to go before the bits of the
  // new value overwrite it.
  g_value_unset (dest);
  move_value (dest, &v);
  return TRUE;
}

static gboolean
deserialize_list (GValue *dest, const gchar *s)
{
  return deserialize_collection (dest, s, KRV_TYPE_LIST);
}

static gboolean
deserialize_array (GValue *dest, const gchar *s)
{
  return deserialize_collection (dest, s, KRV_TYPE_ARRAY);
}

/* ---- date ---- */

static gint
compare_date (const GValue *v1, const GValue *v2)
{
  const GDate *a = (const GDate *) g_value_get_boxed (v1);
  const GDate *b = (const GDate *) g_value_get_boxed (v2);
  // Also covers two values that hold no date.
  if (a == b)
    return KRV_VALUE_EQUAL;
  // A missing date and an invalid one count the same and sort before a valid date; two of them
  // cannot be ordered. The Julian day is asked for only when both are valid.
  gboolean va = a && g_date_valid (a), vb = b && g_date_valid (b);
  if (!va && !vb)
    return KRV_VALUE_UNORDERED;
  if (!vb)
    return KRV_VALUE_GREATER_THAN;
  if (!va)
    return KRV_VALUE_LESS_THAN;
  guint32 ja = g_date_get_julian (a), jb = g_date_get_julian (b);
  if (ja == jb)
    return KRV_VALUE_EQUAL;
  return ja < jb ? KRV_VALUE_LESS_THAN : KRV_VALUE_GREATER_THAN;
}

static gchar *
serialize_date (const GValue *value)
{
  const GDate *d = (const GDate *) g_value_get_boxed (value);
  // Text for a missing or invalid date. It has the usual shape, but its month and day keep
  // deserialize_date from accepting it.
  if (!d || !g_date_valid (d))
    return g_strdup ("9999-99-99");
  return g_strdup_printf ("%04u-%02u-%02u", (guint) g_date_get_year (d),
                          (guint) g_date_get_month (d), (guint) g_date_get_day (d));
}

static gboolean
deserialize_date (GValue *dest, const gchar *s)
{
  guint year, month, day;
  if (sscanf (s, "%04u-%02u-%02u", &year, &month, &day) != 3)
    return FALSE;
  // The casts to GLib's small date types can turn a wrong number into a good one, so the full
  // numbers are tested too. A year written "-001" scans as 4294967295 and is cut to 65535, a valid
  // year; the test against G_MAXUINT16 refuses it.
  if (!g_date_valid_dmy ((GDateDay) day, (GDateMonth) month, (GDateYear) year) ||
      year > G_MAXUINT16 || month > 12 || day > 31)
    return FALSE;
  g_value_take_boxed (dest, g_date_new_dmy ((GDateDay) day, (GDateMonth) month,
                                            (GDateYear) year));
  return TRUE;
}

/* ---- date-time ---- */

static gint
compare_date_time (const GValue *v1, const GValue *v2)
{
  const KrvDateTime *a = (const KrvDateTime *) g_value_get_boxed (v1);
  const KrvDateTime *b = (const KrvDateTime *) g_value_get_boxed (v2);
  if (a == b)
    return KRV_VALUE_EQUAL;
  if (!a || !b)
    return KRV_VALUE_LESS_THAN;
  gint r = _krv_date_time_compare (a, b);
  return r < 0 ? KRV_VALUE_LESS_THAN : r > 0 ? KRV_VALUE_GREATER_THAN : KRV_VALUE_EQUAL;
}

static gchar *
serialize_date_time (const GValue *value)
{
  // The text is the date, a T, the time with six digits of microseconds and the zone as hours and
  // minutes, all in quotes. A value without a date-time gives the bare word null.
  const KrvDateTime *dt = (const KrvDateTime *) g_value_get_boxed (value);
  if (!dt)
    return g_strdup ("null");
  gfloat offset = krv_date_time_get_time_zone_offset (dt);
  /* Whole seconds first: float hours times 60 can fall a hair short of the
   * minute and lose it (+0520 would come out as +0519). */
  glong seconds = lroundf (ABS (offset) * 3600.0f);
  // An offset of 5 hours 20 minutes is 19200 seconds, which gives 5 hours and 1200 / 60 = 20
  // minutes, written +0520. The sign was taken off before and is written separately.
  gint tzhour = (gint) (seconds / 3600);
  gint tzminute = (gint) ((seconds % 3600) / 60);
  return g_strdup_printf ("\"%04d-%02d-%02dT%02d:%02d:%02d.%06d%c%02d%02d\"",
                          krv_date_time_get_year (dt), krv_date_time_get_month (dt),
                          krv_date_time_get_day (dt), krv_date_time_get_hour (dt),
                          krv_date_time_get_minute (dt), krv_date_time_get_second (dt),
                          krv_date_time_get_microsecond (dt), offset >= 0 ? '+' : '-',
                          tzhour, tzminute);
}

static gboolean
deserialize_date_time (GValue *dest, const gchar *s)
{
  /* The serialised form carries its own quotes; accept it with or without. */
  std::string text = s;
  if (text.size () >= 2 && text.front () == '"' && text.back () == '"')
    text = text.substr (1, text.size () - 2);
  gint year, month, day, hour, minute, second, usecond, tz;
  gchar sign;
  // Nine items must be read, so the microseconds and the zone are required. The sign is read as a
  // character apart from the number, which keeps it for a zone such as -0030, whose hours are 0.
  if (sscanf (text.c_str (), "%04d-%02d-%02dT%02d:%02d:%02d.%06d%c%04d", &year, &month, &day,
              &hour, &minute, &second, &usecond, &sign, &tz) != 9)
    return FALSE;
  if (sign != '+' && sign != '-')
    return FALSE;
  if (tz < 0 || usecond < 0 || second < 0)
    return FALSE;
  // The zone digits are hours times 100 plus minutes: 530 gives 5 + 30 / 60 = 5.5 hours.
  gfloat offset = (gfloat) (tz / 100) + (gfloat) (tz % 100) / 60.0f;
  if (sign == '-')
    offset = -offset;
  KrvDateTime *dt = krv_date_time_new (offset, year, month, day, hour, minute,
                                       second + usecond / 1000000.0);
  // krv_date_time_new returns NULL for fields it does not accept, which is reported as unreadable
  // text. On success dest takes over the reference that was just made.
  if (!dt)
    return FALSE;
  g_value_take_boxed (dest, dt);
  return TRUE;
}

/* ---- GLib types ---- */

template <typename T>
static gint
order (T a, T b)
{
  // Shared by the types whose < and > cover every pair. The floating types have their own
  // functions below, because NaN would come out of this one as equal.
  return a < b ? KRV_VALUE_LESS_THAN : a > b ? KRV_VALUE_GREATER_THAN : KRV_VALUE_EQUAL;
}

static gint
compare_int (const GValue *a, const GValue *b)
{
  return order (a->data[0].v_int, b->data[0].v_int);
}
static gint
compare_long (const GValue *a, const GValue *b)
{
  return order (a->data[0].v_long, b->data[0].v_long);
}
static gint
compare_int64 (const GValue *a, const GValue *b)
{
  return order (a->data[0].v_int64, b->data[0].v_int64);
}
// Unsigned numbers are read from their unsigned member; as signed ones the upper half of the range
// would sort below zero.
static gint
compare_uint (const GValue *a, const GValue *b)
{
  return order (a->data[0].v_uint, b->data[0].v_uint);
}
static gint
compare_ulong (const GValue *a, const GValue *b)
{
  return order (a->data[0].v_ulong, b->data[0].v_ulong);
}
static gint
compare_uint64 (const GValue *a, const GValue *b)
{
  return order (a->data[0].v_uint64, b->data[0].v_uint64);
}
static gint
compare_uchar (const GValue *a, const GValue *b)
{
  return order (g_value_get_uchar (a), g_value_get_uchar (b));
}

// Tests equality as well instead of taking it as what remains. NaN fails all three tests and is
// unordered, even against itself.
static gint
compare_double (const GValue *a, const GValue *b)
{
  gdouble x = a->data[0].v_double, y = b->data[0].v_double;
  if (x > y)
    return KRV_VALUE_GREATER_THAN;
  if (x < y)
    return KRV_VALUE_LESS_THAN;
  if (x == y)
    return KRV_VALUE_EQUAL;
  return KRV_VALUE_UNORDERED;
}

static gint
compare_float (const GValue *a, const GValue *b)
{
  gfloat x = a->data[0].v_float, y = b->data[0].v_float;
  if (x > y)
    return KRV_VALUE_GREATER_THAN;
  if (x < y)
    return KRV_VALUE_LESS_THAN;
  if (x == y)
    return KRV_VALUE_EQUAL;
  return KRV_VALUE_UNORDERED;
}

// Any non-zero int counts as true, so 1 and 2 are equal. False and true have no order.
static gint
compare_boolean (const GValue *a, const GValue *b)
{
  return (!a->data[0].v_int == !b->data[0].v_int) ? KRV_VALUE_EQUAL : KRV_VALUE_UNORDERED;
}

// Strings are ordered by their bytes, not by the locale. A missing string equals only another
// missing one and differs from an empty string.
static gint
compare_string (const GValue *a, const GValue *b)
{
  const gchar *x = (const gchar *) a->data[0].v_pointer;
  const gchar *y = (const gchar *) b->data[0].v_pointer;
  if (!x && !y)
    return KRV_VALUE_EQUAL;
  if (!x || !y)
    return KRV_VALUE_UNORDERED;
  int r = strcmp (x, y);
  return r < 0 ? KRV_VALUE_LESS_THAN : r > 0 ? KRV_VALUE_GREATER_THAN : KRV_VALUE_EQUAL;
}

// Orders by the number of the enum member. Values that are not members of the type cannot be
// looked up; they are unordered and give a warning. Both class references are released on the way
// out, whichever branch was taken.
static gint
compare_enum (const GValue *a, const GValue *b)
{
  GEnumClass *klass1 = (GEnumClass *) g_type_class_ref (G_VALUE_TYPE (a));
  GEnumClass *klass2 = (GEnumClass *) g_type_class_ref (G_VALUE_TYPE (b));
  gint result = KRV_VALUE_UNORDERED;
  if (!klass1) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "klass1");
  } else if (!klass2) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "klass2");
  } else {
    GEnumValue *en1 = g_enum_get_value (klass1, g_value_get_enum (a));
    GEnumValue *en2 = g_enum_get_value (klass2, g_value_get_enum (b));
    if (!en1)
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "en1");
    else if (!en2)
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "en2");
    else
      result = order (en1->value, en2->value);
  }
  if (klass1)
    g_type_class_unref (klass1);
  if (klass2)
    g_type_class_unref (klass2);
  return result;
}

// Compared as one unsigned number, so the order says nothing about which set of flags contains the
// other.
static gint
compare_flags (const GValue *a, const GValue *b)
{
  return order (a->data[0].v_uint, b->data[0].v_uint);
}

static gchar *
serialize_int (const GValue *v)
{
  return int64_to_text (v->data[0].v_int);
}
static gchar *
serialize_long (const GValue *v)
{
  return int64_to_text (v->data[0].v_long);
}
static gchar *
serialize_int64 (const GValue *v)
{
  return int64_to_text (v->data[0].v_int64);
}
// A 32-bit unsigned number fits in the signed 64-bit one, so the shared function serves here. The
// 64-bit unsigned types need format_uint64, as their upper half would come out negative.
static gchar *
serialize_uint (const GValue *v)
{
  return int64_to_text (v->data[0].v_uint);
}
static gchar *
serialize_ulong (const GValue *v)
{
  gchar buf[24];
  return g_strndup (buf, format_uint64 (buf, v->data[0].v_ulong));
}
static gchar *
serialize_uint64 (const GValue *v)
{
  gchar buf[24];
  return g_strndup (buf, format_uint64 (buf, v->data[0].v_uint64));
}
static gchar *
serialize_uchar (const GValue *v)
{
  return g_strdup_printf ("%u", (guint) g_value_get_uchar (v));
}
static gchar *
serialize_double (const GValue *v)
{
  return double_to_text (v->data[0].v_double);
}
static gchar *
serialize_float (const GValue *v)
{
  return double_to_text ((gdouble) v->data[0].v_float);
}
static gchar *
serialize_boolean (const GValue *v)
{
  return g_strdup (v->data[0].v_int ? "true" : "false");
}

// Quotes the string only where it could not be read back bare. It also serves krv_value_serialize
// for types that have only a conversion to string. NULL in gives NULL out.
static gchar *
serialize_string_text (const gchar *s)
{
  if (!s)
    return NULL;
  if (_krv_value_string_needs_quoting (s))
    return krv_string_wrap (s);
  return g_strdup (s);
}

static gchar *
serialize_string (const GValue *v)
{
  return serialize_string_text ((const gchar *) v->data[0].v_pointer);
}

// Writes the data word directly, which is enough for an int since there is no old content to
// release. An unreadable text leaves dest unchanged.
static gboolean
deserialize_int (GValue *dest, const gchar *s)
{
  gint64 v;
  if (!parse_signed (s, 32, &v))
    return FALSE;
  dest->data[0].v_int = (gint) v;
  return TRUE;
}

// A long is 32 or 64 bits wide depending on the platform, and the parser's limits and its "min"
// and "max" follow that width.
static gboolean
deserialize_long (GValue *dest, const gchar *s)
{
  gint64 v;
  if (!parse_signed (s, sizeof (glong) * 8, &v))
    return FALSE;
  g_value_set_long (dest, (glong) v);
  return TRUE;
}

static gboolean
deserialize_int64 (GValue *dest, const gchar *s)
{
  gint64 v;
  if (!parse_signed (s, 64, &v))
    return FALSE;
  g_value_set_int64 (dest, v);
  return TRUE;
}

// The narrowing takes the low 32 bits, so "-1" and "max" both give G_MAXUINT.
static gboolean
deserialize_uint (GValue *dest, const gchar *s)
{
  guint64 v;
  if (!parse_unsigned (s, G_MAXUINT, TRUE, &v))
    return FALSE;
  g_value_set_uint (dest, (guint) v);
  return TRUE;
}

static gboolean
deserialize_ulong (GValue *dest, const gchar *s)
{
  guint64 v;
  if (!parse_unsigned (s, G_MAXULONG, TRUE, &v))
    return FALSE;
  g_value_set_ulong (dest, (gulong) v);
  return TRUE;
}

static gboolean
deserialize_uint64 (GValue *dest, const gchar *s)
{
  guint64 v;
  if (!parse_unsigned (s, G_MAXUINT64, TRUE, &v))
    return FALSE;
  g_value_set_uint64 (dest, v);
  return TRUE;
}

// Cut to eight bits in the same way: "-1" gives 255, and so does "max".
static gboolean
deserialize_uchar (GValue *dest, const gchar *s)
{
  guint64 v;
  if (!parse_unsigned (s, G_MAXUINT8, FALSE, &v))
    return FALSE;
  g_value_set_uchar (dest, (guchar) v);
  return TRUE;
}

static gboolean
deserialize_double (GValue *dest, const gchar *s)
{
  gdouble d;
  if (!parse_double (s, &d))
    return FALSE;
  dest->data[0].v_double = d;
  return TRUE;
}

// "min" and "max" are taken here first, because parse_double would give the limits of a double,
// which the range test would then refuse. A number beyond the range of a float is refused and does
// not become infinity.
static gboolean
deserialize_float (GValue *dest, const gchar *s)
{
  gdouble d;
  if (g_ascii_strcasecmp (s, "min") == 0)
    d = -G_MAXFLOAT;
  else if (g_ascii_strcasecmp (s, "max") == 0)
    d = G_MAXFLOAT;
  else if (!parse_double (s, &d) || d > G_MAXFLOAT || d < -G_MAXFLOAT)
    return FALSE;
  g_value_set_float (dest, (gfloat) d);
  return TRUE;
}

// Takes several spellings, while the writer uses only "true" and "false". Other numbers than 1 and
// 0 are refused.
static gboolean
deserialize_boolean (GValue *dest, const gchar *s)
{
  if (g_ascii_strcasecmp (s, "true") == 0 || g_ascii_strcasecmp (s, "yes") == 0 ||
      g_ascii_strcasecmp (s, "t") == 0 || strcmp (s, "1") == 0) {
    dest->data[0].v_int = TRUE;
    return TRUE;
  }
  if (g_ascii_strcasecmp (s, "false") == 0 || g_ascii_strcasecmp (s, "no") == 0 ||
      g_ascii_strcasecmp (s, "f") == 0 || strcmp (s, "0") == 0) {
    dest->data[0].v_int = FALSE;
    return TRUE;
  }
  return FALSE;
}

// The bare word NULL means no string; a string with those letters arrives in quotes, as
// _krv_value_string_needs_quoting sees to. Quoted text is unescaped, and other text is taken as it
// stands if it is valid UTF-8.
static gboolean
deserialize_string (GValue *dest, const gchar *s)
{
  if (strcmp (s, "NULL") == 0) {
    g_value_set_string (dest, NULL);
    return TRUE;
  }
  if (*s == '"') {
    gchar *str = krv_string_unwrap (s);
    if (!str)
      return FALSE;
    g_value_take_string (dest, str);
    return TRUE;
  }
  if (!g_utf8_validate (s, -1, NULL))
    return FALSE;
  g_value_set_string (dest, s);
  return TRUE;
}

// Looks through the formats registered at run time, which are numbered from just after
// KRV_FORMAT_PERCENT and are not members of the enum class. The walk ends at the first number
// without a definition, giving NULL if nothing matched. Both the nick and the description are
// accepted, in any case.
static const KrvFormatDefinition *
find_custom_format (const gchar *s)
{
  for (gint f = KRV_FORMAT_PERCENT + 1;; f++) {
    const KrvFormatDefinition *def = krv_format_get_details ((KrvFormat) f);
    if (!def)
      return NULL;
    if ((def->nick && g_ascii_strcasecmp (def->nick, s) == 0) ||
        (def->description && g_ascii_strcasecmp (def->description, s) == 0))
      return def;
  }
}

// Writes the member's full name. A value that is not a member falls back to the description of a
// run-time format where the type is KRV_TYPE_FORMAT, and otherwise to its number.
static gchar *
serialize_enum (const GValue *value)
{
  GEnumClass *klass = (GEnumClass *) g_type_class_ref (G_VALUE_TYPE (value));
  GEnumValue *en = g_enum_get_value (klass, g_value_get_enum (value));
  gchar *result = NULL;
  if (en) {
    result = g_strdup (en->value_name);
  } else {
    if (G_VALUE_TYPE (value) == KRV_TYPE_FORMAT) {
      const KrvFormatDefinition *def = krv_format_get_details ((KrvFormat) g_value_get_enum (value));
      if (def && def->description)
        result = g_strdup (def->description);
    }
    if (!result)
      result = g_strdup_printf ("%d", g_value_get_enum (value));
  }
  g_type_class_unref (klass);
  return result;
}

// Tries the full name, then the nick, then a number. A number counts only if it belongs to a
// member, so the text of an unknown value is refused when it is read back.
static gboolean
deserialize_enum (GValue *dest, const gchar *s)
{
  GEnumClass *klass = (GEnumClass *) g_type_class_ref (G_VALUE_TYPE (dest));
  GEnumValue *en = g_enum_get_value_by_name (klass, s);
  if (!en)
    en = g_enum_get_value_by_nick (klass, s);
  if (!en) {
    gint64 v;
    if (parse_signed (s, 32, &v))
      en = g_enum_get_value (klass, (gint) v);
  }
  // Run-time formats are not in the class, so for this type a failed lookup goes on to the format
  // definitions by nick or description.
  if (!en && G_VALUE_TYPE (dest) == KRV_TYPE_FORMAT) {
    g_type_class_unref (klass);
    const KrvFormatDefinition *format_def = find_custom_format (s);
    krv_return_val_if_fail (format_def != NULL, FALSE);
    g_value_set_enum (dest, (gint) format_def->value);
    return TRUE;
  }
  // The number is taken out before the class reference is dropped, because en points into the
  // class.
  gint v = en ? en->value : 0;
  g_type_class_unref (klass);
  krv_return_val_if_fail (en, FALSE);
  g_value_set_enum (dest, v);
  return TRUE;
}

// Joins the members' names with '+'. The text is built by repeatedly picking the first member, in
// the order of the class, whose bits are all still to be written, and then removing those bits.
static gchar *
serialize_flags (const GValue *value)
{
  GFlagsClass *klass = (GFlagsClass *) g_type_class_ref (G_VALUE_TYPE (value));
  guint flags = g_value_get_flags (value);
  std::string out;
  // No bits set: the class may have a member for that, and "0" is written if it has none.
  if (flags == 0) {
    GFlagsValue *zero = g_flags_get_first_value (klass, 0);
    out = (zero && zero->value == 0) ? zero->value_name : "0";
  }
  while (flags) {
    GFlagsValue *fl = NULL;
    for (guint i = 0; i < klass->n_values; i++) {
      guint v = klass->values[i].value;
      // Members with the value 0 are skipped, since they match whatever is left and remove
      // nothing, which would keep the loop from ending.
      if (v != 0 && (v & flags) == v) {
        fl = &klass->values[i];
        break;
      }
    }
    if (!out.empty ())
      out += '+';
    if (!fl) {
      /* Bits no member covers: written as a number, which reads back. */
      gchar buf[16];
      // With members 1, 2 and 4 a value of 13 is written as the names of 1 and 4 followed by
      // 0x00000008. All bits still left go into that one number, so the loop can stop.
      g_snprintf (buf, sizeof (buf), "0x%08x", flags);
      out += buf;
      break;
    }
    out += fl->value_name;
    flags &= ~fl->value;
  }
  g_type_class_unref (klass);
  return g_strndup (out.data (), out.size ());
}

static gboolean
deserialize_flags (GValue *dest, const gchar *s)
{
  GFlagsClass *klass = (GFlagsClass *) g_type_class_ref (G_VALUE_TYPE (dest));
  guint flags = 0;
  gchar **tokens = g_strsplit (s, "+", 0);
  // Each part is a member's name, its nick or a number, and their bits are joined. A part that is
  // none of these adds nothing and does not make the call fail.
  for (gchar **t = tokens; *t; t++) {
    GFlagsValue *fl = g_flags_get_value_by_name (klass, *t);
    if (!fl)
      fl = g_flags_get_value_by_nick (klass, *t);
    if (fl) {
      flags |= fl->value;
    } else {
      guint64 v;
      gboolean neg;
      if (parse_integer (*t, *t + strlen (*t), &v, &neg) && !neg)
        flags |= (guint) v;
    }
  }
  g_strfreev (tokens);
  g_type_class_unref (klass);
  g_value_set_flags (dest, flags);
  return TRUE;
}

/* ---- registered operations ---- */

/* ---- intersect ---- */

namespace {

/* Where a number type keeps its value and its range bounds in a GValue. */
template <typename T> struct Numeric;
// get and put take a bound's index: 0 is the lower bound or the single number, 1 the upper bound.
// The member of the data union is what differs between the three types, so one template can serve
// the operations on them.
template <> struct Numeric<gint> {
  static gint get (const GValue *v, int i) { return v->data[i].v_int; }
  static void put (GValue *v, int i, gint x) { v->data[i].v_int = x; }
  static GType single () { return G_TYPE_INT; }
  static GType range () { return KRV_TYPE_INT_RANGE; }
};
template <> struct Numeric<gint64> {
  static gint64 get (const GValue *v, int i) { return v->data[i].v_int64; }
  static void put (GValue *v, int i, gint64 x) { v->data[i].v_int64 = x; }
  static GType single () { return G_TYPE_INT64; }
  static GType range () { return KRV_TYPE_INT64_RANGE; }
};
template <> struct Numeric<gdouble> {
  static gdouble get (const GValue *v, int i) { return v->data[i].v_double; }
  static void put (GValue *v, int i, gdouble x) { v->data[i].v_double = x; }
  static GType single () { return G_TYPE_DOUBLE; }
  static GType range () { return KRV_TYPE_DOUBLE_RANGE; }
};

}  // namespace

template <typename T>
static gboolean
intersect_number_range (GValue *dest, const GValue *src1, const GValue *src2)
{
  using N = Numeric<T>;
  // src1 is the number and src2 the range, as registered; the caller swaps its operands to fit.
  // Both bounds belong to the range, so 5 meets [5, 10] and the result is the number itself.
  T v = N::get (src1, 0);
  if (N::get (src2, 0) <= v && v <= N::get (src2, 1)) {
    krv_value_init_and_copy (dest, src1);
    return TRUE;
  }
  return FALSE;
}

template <typename T>
static gboolean
intersect_range_range (GValue *dest, const GValue *src1, const GValue *src2)
{
  using N = Numeric<T>;
  // The overlap runs from the larger start to the smaller end. [1, 10] and [5, 20] give [5, 10];
  // [1, 5] and [5, 9] give min == max and so the number 5; [1, 3] and [5, 9] give 5 and 3, which
  // is no overlap.
  T min = MAX (N::get (src1, 0), N::get (src2, 0));
  T max = MIN (N::get (src1, 1), N::get (src2, 1));
  if (min < max) {
    init_value (dest, N::range ());
    N::put (dest, 0, min);
    N::put (dest, 1, max);
    return TRUE;
  }
  if (min == max) {
    /* a range narrowed to one point is that number */
    init_value (dest, N::single ());
    N::put (dest, 0, min);
    return TRUE;
  }
  return FALSE;
}

// Arrays meet position by position and must have the same length. < [1, 5], 2 > and < 3, [1, 4] >
// give < 3, 2 >. One position without a common value makes the whole result empty.
static gboolean
intersect_array (GValue *dest, const GValue *src1, const GValue *src2)
{
  const GArray *a = VALUE_LIST_ARRAY (src1);
  const GArray *b = VALUE_LIST_ARRAY (src2);
  if (a->len != b->len)
    return FALSE;
  GValue result = G_VALUE_INIT;
  g_value_init (&result, KRV_TYPE_ARRAY);
  for (guint i = 0; i < a->len; i++) {
    GValue e = G_VALUE_INIT;
    if (!intersect_impl (&e, &g_array_index (a, GValue, i), &g_array_index (b, GValue, i))) {
      // The elements gathered so far are released, and dest has not been touched.
      g_value_unset (&result);
      return FALSE;
    }
    list_take (&result, &e);
  }
  move_value (dest, &result);
  return TRUE;
}

static gboolean
intersect_fraction_fraction_range (GValue *dest, const GValue *src1, const GValue *src2)
{
  const GValue *vals = (const GValue *) src2->data[0].v_pointer;
  if (!vals)
    return FALSE;
  // Both comparisons are put as lower against upper, so the fraction lies within the range when
  // each comes out as less or equal. An unordered result fails the test as well.
  gint lo = compare_impl (&vals[0], src1);
  gint hi = compare_impl (src1, &vals[1]);
  if ((lo == KRV_VALUE_LESS_THAN || lo == KRV_VALUE_EQUAL) &&
      (hi == KRV_VALUE_LESS_THAN || hi == KRV_VALUE_EQUAL)) {
    init_and_copy (dest, src1);
    return TRUE;
  }
  return FALSE;
}

static gboolean
intersect_fraction_range_fraction_range (GValue *dest, const GValue *src1, const GValue *src2)
{
  const GValue *vals1 = (const GValue *) src1->data[0].v_pointer;
  const GValue *vals2 = (const GValue *) src2->data[0].v_pointer;
  krv_return_val_if_fail (vals1 != NULL && vals2 != NULL, FALSE);

  // Picks the larger start and the smaller end by pointing at one of the four bounds. Nothing is
  // copied until the overlap is known to exist.
  gint res = compare_impl (&vals1[0], &vals2[0]);
  krv_return_val_if_fail (res != KRV_VALUE_UNORDERED, FALSE);
  const GValue *min = res == KRV_VALUE_LESS_THAN ? &vals2[0] : &vals1[0];

  res = compare_impl (&vals1[1], &vals2[1]);
  krv_return_val_if_fail (res != KRV_VALUE_UNORDERED, FALSE);
  const GValue *max = res == KRV_VALUE_GREATER_THAN ? &vals2[1] : &vals1[1];

  res = compare_impl (min, max);
  krv_return_val_if_fail (res != KRV_VALUE_UNORDERED, FALSE);
  if (res == KRV_VALUE_LESS_THAN) {
    init_value (dest, KRV_TYPE_FRACTION_RANGE);
    GValue *d = (GValue *) dest->data[0].v_pointer;
    g_value_copy (min, &d[0]);
    g_value_copy (max, &d[1]);
    return TRUE;
  }
  // The ranges touch in one point, which is then the plain fraction.
  if (res == KRV_VALUE_EQUAL) {
    init_and_copy (dest, min);
    return TRUE;
  }
  return FALSE;
}

/* ---- union ---- */

static gboolean
union_int_int_range (GValue *dest, const GValue *src1, const GValue *src2)
{
  // A number within the range adds nothing, so the union is the range. FALSE means that this
  // function has no single value to offer, and krv_value_union then makes a list.
  gint v = src1->data[0].v_int;
  if (src2->data[0].v_int <= v && v <= src2->data[1].v_int) {
    init_and_copy (dest, src2);
    return TRUE;
  }
  return FALSE;
}

static gboolean
union_int_range_int_range (GValue *dest, const GValue *src1, const GValue *src2)
{
  // The two ranges join when they share a value: for [1, 5] and [3, 9] the larger start 3 is not
  // above the smaller end 5, and the result is [1, 9]. Ranges that are only neighbours, [1, 5] and
  // [6, 9], share none and stay apart.
  gint min = MAX (src1->data[0].v_int, src2->data[0].v_int);
  gint max = MIN (src1->data[1].v_int, src2->data[1].v_int);
  if (min <= max) {
    init_value (dest, KRV_TYPE_INT_RANGE);
    dest->data[0].v_int = MIN (src1->data[0].v_int, src2->data[0].v_int);
    dest->data[1].v_int = MAX (src1->data[1].v_int, src2->data[1].v_int);
    return TRUE;
  }
  return FALSE;
}

/* ---- subtract ---- */

gboolean
krv_value_create_new_range (GValue *dest, gint min1, gint max1, gint min2, gint max2)
{
  // Makes what is left of a range after a cut from its two possible pieces. A piece with min above
  // max is empty and dropped, one with min equal to max becomes a plain int, and the others become
  // ranges. None left gives FALSE, one is returned as it is and two become a list.
  GValue pieces[2] = { G_VALUE_INIT, G_VALUE_INIT };
  gint mins[2] = { min1, min2 }, maxs[2] = { max1, max2 };
  guint n = 0;
  for (int i = 0; i < 2; i++) {
    if (mins[i] < maxs[i]) {
      g_value_init (&pieces[n], KRV_TYPE_INT_RANGE);
      pieces[n].data[0].v_int = mins[i];
      pieces[n].data[1].v_int = maxs[i];
      n++;
    } else if (mins[i] == maxs[i]) {
      g_value_init (&pieces[n], G_TYPE_INT);
      g_value_set_int (&pieces[n], mins[i]);
      n++;
    }
  }
  if (n == 0)
    return FALSE;
  if (n == 1) {
    move_value (dest, &pieces[0]);
    return TRUE;
  }
  init_value (dest, KRV_TYPE_LIST);
  list_take (dest, &pieces[0]);
  list_take (dest, &pieces[1]);
  return TRUE;
}

// The 64-bit form of krv_value_create_new_range, with the same rules for empty and single-value
// pieces.
static gboolean
create_new_int64_range (GValue *dest, gint64 min1, gint64 max1, gint64 min2, gint64 max2)
{
  GValue pieces[2] = { G_VALUE_INIT, G_VALUE_INIT };
  gint64 mins[2] = { min1, min2 }, maxs[2] = { max1, max2 };
  guint n = 0;
  for (int i = 0; i < 2; i++) {
    if (mins[i] < maxs[i]) {
      g_value_init (&pieces[n], KRV_TYPE_INT64_RANGE);
      pieces[n].data[0].v_int64 = mins[i];
      pieces[n].data[1].v_int64 = maxs[i];
      n++;
    } else if (mins[i] == maxs[i]) {
      g_value_init (&pieces[n], G_TYPE_INT64);
      g_value_set_int64 (&pieces[n], mins[i]);
      n++;
    }
  }
  if (n == 0)
    return FALSE;
  if (n == 1) {
    move_value (dest, &pieces[0]);
    return TRUE;
  }
  init_value (dest, KRV_TYPE_LIST);
  list_take (dest, &pieces[0]);
  list_take (dest, &pieces[1]);
  return TRUE;
}

static gboolean
subtract_int_int_range (GValue *dest, const GValue *minuend, const GValue *subtrahend)
{
  gint v = minuend->data[0].v_int;
  // A number that lies in the range is taken away entirely, and FALSE says that nothing is left.
  // dest is then not set.
  if (subtrahend->data[0].v_int <= v && v <= subtrahend->data[1].v_int)
    return FALSE;
  init_and_copy (dest, minuend);
  return TRUE;
}

static gboolean
subtract_int_range_int (GValue *dest, const GValue *minuend, const GValue *subtrahend)
{
  gint min = minuend->data[0].v_int, max = minuend->data[1].v_int;
  gint val = subtrahend->data[0].v_int;
  krv_return_val_if_fail (min < max, FALSE);
  // A value outside the range takes nothing from it.
  if (val < min || val > max) {
    init_and_copy (dest, minuend);
    return TRUE;
  }
  /* val - 1 and val + 1 only overflow when that piece is empty anyway. */
  if (val == min)
    return krv_value_create_new_range (dest, 1, 0, min + 1, max);
  if (val == max)
    return krv_value_create_new_range (dest, min, max - 1, 1, 0);
  // A cut in the middle leaves both sides: [1, 5] without 3 gives { [1, 2], [4, 5] }, and [1, 3]
  // without 2 gives the plain ints { 1, 3 }.
  return krv_value_create_new_range (dest, min, val - 1, val + 1, max);
}

static gboolean
subtract_int_range_int_range (GValue *dest, const GValue *minuend, const GValue *subtrahend)
{
  gint min1 = minuend->data[0].v_int, max1 = minuend->data[1].v_int;
  gint min2 = subtrahend->data[0].v_int, max2 = subtrahend->data[1].v_int;
  if (min2 == G_MININT && max2 == G_MAXINT)
    return FALSE;
  /* Empty pieces are written as [1, 0]. */
  gint lo_min = 1, lo_max = 0, hi_min = 1, hi_max = 0;
  // For [1, 10] without [4, 6] the lower piece is [1, 3] and the upper one [7, 10]. Taking the
  // smaller and larger bound keeps the pieces within the minuend when the two do not overlap: [1,
  // 5] without [8, 9] gives [1, 5] and an empty piece from 10 to 5.
  if (min2 != G_MININT) {
    lo_min = min1;
    lo_max = MIN (min2 - 1, max1);
  }
  // At the limits of the type there is no room below or above the subtrahend, so that piece stays
  // empty, and min2 - 1 or max2 + 1, which would overflow, is not computed.
  if (max2 != G_MAXINT) {
    hi_min = MAX (max2 + 1, min1);
    hi_max = max1;
  }
  return krv_value_create_new_range (dest, lo_min, lo_max, hi_min, hi_max);
}

static gboolean
subtract_int64_int64_range (GValue *dest, const GValue *minuend, const GValue *subtrahend)
{
  gint64 v = minuend->data[0].v_int64;
  if (subtrahend->data[0].v_int64 <= v && v <= subtrahend->data[1].v_int64)
    return FALSE;
  init_and_copy (dest, minuend);
  return TRUE;
}

static gboolean
subtract_int64_range_int64 (GValue *dest, const GValue *minuend, const GValue *subtrahend)
{
  gint64 min = minuend->data[0].v_int64, max = minuend->data[1].v_int64;
  gint64 val = subtrahend->data[0].v_int64;
  krv_return_val_if_fail (min < max, FALSE);
  if (val < min || val > max) {
    init_and_copy (dest, minuend);
    return TRUE;
  }
  // The ends are handled apart from the middle for the same reason as with 32 bits: val - 1 or val
  // + 1 could leave the type's range.
  if (val == min)
    return create_new_int64_range (dest, 1, 0, min + 1, max);
  if (val == max)
    return create_new_int64_range (dest, min, max - 1, 1, 0);
  return create_new_int64_range (dest, min, val - 1, val + 1, max);
}

static gboolean
subtract_int64_range_int64_range (GValue *dest, const GValue *minuend,
                                  const GValue *subtrahend)
{
  gint64 min1 = minuend->data[0].v_int64, max1 = minuend->data[1].v_int64;
  gint64 min2 = subtrahend->data[0].v_int64, max2 = subtrahend->data[1].v_int64;
  if (min2 == G_MININT64 && max2 == G_MAXINT64)
    return FALSE;
  gint64 lo_min = 1, lo_max = 0, hi_min = 1, hi_max = 0;
  // The same two pieces as subtract_int_range_int_range builds, with the same care at the limits
  // of the type.
  if (min2 != G_MININT64) {
    lo_min = min1;
    lo_max = MIN (min2 - 1, max1);
  }
  if (max2 != G_MAXINT64) {
    hi_min = MAX (max2 + 1, min1);
    hi_max = max1;
  }
  return create_new_int64_range (dest, lo_min, lo_max, hi_min, hi_max);
}

static gboolean
subtract_double_double_range (GValue *dest, const GValue *minuend, const GValue *subtrahend)
{
  // The range includes both of its bounds, so a double equal to one of them is removed.
  gdouble v = minuend->data[0].v_double;
  if (subtrahend->data[0].v_double <= v && v <= subtrahend->data[1].v_double)
    return FALSE;
  init_and_copy (dest, minuend);
  return TRUE;
}

static gboolean
subtract_double_range_double (GValue *dest, const GValue *minuend, const GValue *)
{
  /* A single point cannot be cut out of a continuous range. */
  init_and_copy (dest, minuend);
  return TRUE;
}

static gboolean
subtract_double_range_double_range (GValue *dest, const GValue *minuend,
                                    const GValue *subtrahend)
{
  gdouble min1 = minuend->data[0].v_double, max1 = minuend->data[1].v_double;
  gdouble min2 = subtrahend->data[0].v_double, max2 = subtrahend->data[1].v_double;
  GValue pieces[2] = { G_VALUE_INIT, G_VALUE_INIT };
  guint n = 0;
  // The part below the subtrahend, then the part above it. [0, 10] without [4, 6] gives { [0, 4],
  // [6, 10] }: the cut points stay in the result, because ranges always include their bounds and
  // there is no next smaller number to step to as with ints.
  gdouble lo = min1, hi = MIN (max1, min2);
  if (lo < hi) {
    g_value_init (&pieces[n], KRV_TYPE_DOUBLE_RANGE);
    pieces[n].data[0].v_double = lo;
    pieces[n].data[1].v_double = hi;
    n++;
  }
  lo = MAX (min1, max2);
  hi = max1;
  // A piece that shrinks to one point is dropped, so a range without itself leaves nothing.
  if (lo < hi) {
    g_value_init (&pieces[n], KRV_TYPE_DOUBLE_RANGE);
    pieces[n].data[0].v_double = lo;
    pieces[n].data[1].v_double = hi;
    n++;
  }
  if (n == 0)
    return FALSE;
  if (n == 1) {
    move_value (dest, &pieces[0]);
    return TRUE;
  }
  init_value (dest, KRV_TYPE_LIST);
  list_take (dest, &pieces[0]);
  list_take (dest, &pieces[1]);
  return TRUE;
}

static gboolean
subtract_fraction_fraction_range (GValue *dest, const GValue *minuend,
                                  const GValue *subtrahend)
{
  const GValue *vals = (const GValue *) subtrahend->data[0].v_pointer;
  // A subtrahend without its pair holds nothing to take away, so the minuend is kept.
  if (vals) {
    gint lo = compare_impl (&vals[0], minuend);
    gint hi = compare_impl (minuend, &vals[1]);
    if ((lo == KRV_VALUE_LESS_THAN || lo == KRV_VALUE_EQUAL) &&
        (hi == KRV_VALUE_LESS_THAN || hi == KRV_VALUE_EQUAL))
      return FALSE;
  }
  init_and_copy (dest, minuend);
  return TRUE;
}

static gboolean
subtract_fraction_range_fraction (GValue *dest, const GValue *minuend, const GValue *)
{
  // Like a double range, a fraction range is treated as continuous, and taking out one point
  // leaves it whole.
  init_and_copy (dest, minuend);
  return TRUE;
}

static gboolean
subtract_fraction_range_fraction_range (GValue *dest, const GValue *minuend,
                                        const GValue *subtrahend)
{
  const GValue *vals1 = (const GValue *) minuend->data[0].v_pointer;
  const GValue *vals2 = (const GValue *) subtrahend->data[0].v_pointer;
  krv_return_val_if_fail (vals1 != NULL && vals2 != NULL, FALSE);
  const GValue *min1 = &vals1[0], *max1 = &vals1[1];
  const GValue *min2 = &vals2[0], *max2 = &vals2[1];

  /* Pieces [min1, min(max1, min2)] and [max(min1, max2), max1]. */
  gint res = compare_impl (max1, min2);
  krv_return_val_if_fail (res != KRV_VALUE_UNORDERED, FALSE);
  const GValue *lo_max = res == KRV_VALUE_LESS_THAN ? max1 : min2;
  res = compare_impl (min1, max2);
  krv_return_val_if_fail (res != KRV_VALUE_UNORDERED, FALSE);
  const GValue *hi_min = res == KRV_VALUE_GREATER_THAN ? min1 : max2;

  GValue pieces[2] = { G_VALUE_INIT, G_VALUE_INIT };
  guint n = 0;
  const GValue *bounds[2][2] = { { min1, lo_max }, { hi_min, max1 } };
  // Only a true range is kept as a piece. Equal bounds mean that the piece is a single point at
  // the edge of the cut, and it is dropped as for doubles.
  for (auto &b : bounds) {
    res = compare_impl (b[0], b[1]);
    krv_return_val_if_fail (res != KRV_VALUE_UNORDERED, FALSE);
    if (res == KRV_VALUE_LESS_THAN) {
      g_value_init (&pieces[n], KRV_TYPE_FRACTION_RANGE);
      GValue *d = (GValue *) pieces[n].data[0].v_pointer;
      g_value_copy (b[0], &d[0]);
      g_value_copy (b[1], &d[1]);
      n++;
    }
  }
  if (n == 0)
    return FALSE;
  if (n == 1) {
    move_value (dest, &pieces[0]);
    return TRUE;
  }
  init_value (dest, KRV_TYPE_LIST);
  list_take (dest, &pieces[0]);
  list_take (dest, &pieces[1]);
  return TRUE;
}

/* ---- public API ---- */

void
krv_value_register (const KrvValueTable *table)
{
  krv_return_if_fail (table != NULL);
  // The registry keeps its own copy, so the caller's table may be a local, as it is in
  // register_table. The copy is not freed, since find_table's callers may hold a pointer to it at
  // any time.
  KrvValueTable *copy = g_new (KrvValueTable, 1);
  *copy = *table;
  // From now on the shortcuts for the built-in types are off for good, and each operation looks
  // its table up, so that the replacement is the one that gets used.
  if (exact_table (table->type)) {
    g_warning ("adding type %s multiple times", g_type_name (table->type));
    builtin_tables_replaced.store (true, std::memory_order_release);
  }
  update_registry ([copy] (Registry &r) {
    // The list keeps the older table too, while the exact lookup is overwritten. The scan in
    // find_table prefers the later of two tables for one type, so both routes give the new one.
    r.tables.push_back (copy);
    if (G_TYPE_IS_FUNDAMENTAL (copy->type))
      r.fundamental[copy->type >> G_TYPE_FUNDAMENTAL_SHIFT] = copy;
    else
      r.by_type[copy->type] = copy;
  });
}

// Records are added at the end and an equal pair is not looked for, so an earlier record for the
// same types keeps its precedence.
void
krv_value_register_union_func (GType type1, GType type2, KrvValueUnionFunc func)
{
  update_registry ([=] (Registry &r) { r.unions.push_back ({ type1, type2, func }); });
}

// After the built-in records are in place, adding one here makes the record count differ from
// n_builtin_intersects. That is what turns off the shortcuts in meets_only_equal and
// intersect_with_record.
void
krv_value_register_intersect_func (GType type1, GType type2, KrvValueIntersectFunc func)
{
  update_registry ([=] (Registry &r) { r.intersects.push_back ({ type1, type2, func }); });
}

void
krv_value_register_subtract_func (GType minuend_type, GType subtrahend_type,
                                  KrvValueSubtractFunc func)
{
  // Two fixed types need no function: subtract_impl settles them by comparison, leaving the
  // minuend unless the two are equal.
  krv_return_if_fail (!krv_type_is_fixed (minuend_type) || !krv_type_is_fixed (subtrahend_type));
  update_registry ([=] (Registry &r) {
    r.subtracts.push_back ({ minuend_type, subtrahend_type, func });
  });
}

void
krv_value_init_and_copy (GValue *dest, const GValue *src)
{
  // For a dest that is zeroed or unset. The copy owns its own data and has to be unset by the
  // caller.
  krv_return_if_fail (G_IS_VALUE (src));
  krv_return_if_fail (dest != NULL);
  if (G_UNLIKELY (G_VALUE_TYPE (dest) != 0)) {
    /* GLib's own warning about an initialised destination */
    g_value_init (dest, G_VALUE_TYPE (src));
    g_value_copy (src, dest);
    return;
  }
  init_and_copy (dest, src);
}

// The caller frees the text. A type without a serialize function in its own or an ancestor's table
// is converted to a string by GLib if it can be, and that string is quoted as needed. NULL means
// that there is no text form, or that the string is missing.
gchar *
krv_value_serialize (const GValue *value)
{
  krv_return_val_if_fail (G_IS_VALUE (value), NULL);
  const KrvValueTable *t = find_table (G_VALUE_TYPE (value), Slot::SERIALIZE);
  if (t)
    return t->serialize (value);
  if (!g_value_type_transformable (G_VALUE_TYPE (value), G_TYPE_STRING))
    return NULL;
  GValue s = G_VALUE_INIT;
  g_value_init (&s, G_TYPE_STRING);
  g_value_transform (value, &s);
  gchar *result = serialize_string_text (g_value_get_string (&s));
  g_value_unset (&s);
  return result;
}

gboolean
krv_value_deserialize (GValue *dest, const gchar *src)
{
  // dest must already be initialised: its type chooses the parser. Compare krv_value_serialize,
  // whose text this reads.
  krv_return_val_if_fail (src != NULL, FALSE);
  krv_return_val_if_fail (G_IS_VALUE (dest), FALSE);
  /* the commonest caps types, without the registry lookup */
  if (!builtin_tables_replaced.load (std::memory_order_acquire)) {
    GType type = G_VALUE_TYPE (dest);
    const GType *fast = _krv_fast_value_types;
    if (type == G_TYPE_INT)
      return deserialize_int (dest, src);
    if (type == G_TYPE_BOOLEAN)
      return deserialize_boolean (dest, src);
    if (type == G_TYPE_DOUBLE)
      return deserialize_double (dest, src);
    if (type != 0 && type == fast[FAST_TYPE_FRACTION])
      return deserialize_fraction (dest, src);
    if (type != 0 && type == fast[FAST_TYPE_FOURCC])
      return deserialize_fourcc (dest, src);
    if (type != 0 && type == fast[FAST_TYPE_INT_RANGE])
      return deserialize_int_range (dest, src);
  }
  // Types outside the shortcuts, and every type once a built-in table has been replaced, come
  // here. An enum finds the parser registered for G_TYPE_ENUM this way.
  const KrvValueTable *t = find_table (G_VALUE_TYPE (dest), Slot::DESERIALIZE);
  if (!t)
    return FALSE;
  return t->deserialize (dest, src);
}

gboolean
_krv_value_deserialize_token (GValue *dest, const gchar *s, gsize len)
{
  /* the commonest caps types read from the known extent of the text */
  if (!builtin_tables_replaced.load (std::memory_order_acquire)) {
    GType type = G_VALUE_TYPE (dest);
    if (type == G_TYPE_INT) {
      gint64 v;
      if (!parse_signed (s, s + len, 32, &v))
        return FALSE;
      dest->data[0].v_int = (gint) v;
      return TRUE;
    }
    if (type == _krv_fast_value_types[FAST_TYPE_FRACTION] && type != 0)
      return deserialize_fraction_text (dest, s, s + len);
    if (type == _krv_fast_value_types[FAST_TYPE_FOURCC] && type != 0)
      return deserialize_fourcc_text (dest, s, len);
  }
  // The general way reads s up to its NUL and does not use len. For types not handled above the
  // text must therefore end at s + len.
  return krv_value_deserialize (dest, s);
}

gint
krv_value_compare (const GValue *value1, const GValue *value2)
{
  krv_return_val_if_fail (G_IS_VALUE (value1), KRV_VALUE_LESS_THAN);
  krv_return_val_if_fail (G_IS_VALUE (value2), KRV_VALUE_GREATER_THAN);
  return compare_impl (value1, value2);
}

static gint
compare_impl (const GValue *value1, const GValue *value2)
{
  // Values of different types are never equal or ordered here, not even an int and an int64 with
  // the same number. The functions called below can rely on both operands having the type they
  // were registered for.
  if (G_VALUE_TYPE (value1) != G_VALUE_TYPE (value2))
    return KRV_VALUE_UNORDERED;
  /* the commonest caps types, without the registry lookup */
  if (!builtin_tables_replaced.load (std::memory_order_acquire)) {
    GType type = G_VALUE_TYPE (value1);
    if (type == G_TYPE_INT)
      return compare_int (value1, value2);
    if (type == G_TYPE_BOOLEAN)
      return compare_boolean (value1, value2);
    if (type == KRV_TYPE_FOURCC)
      return compare_fourcc (value1, value2);
    if (type == KRV_TYPE_FRACTION)
      return compare_fraction (value1, value2);
    if (type == KRV_TYPE_INT_RANGE)
      return compare_int_range (value1, value2);
    if (type == KRV_TYPE_FRACTION_RANGE)
      return compare_fraction_range (value1, value2);
  }
  KrvValueCompareFunc compare = find_compare (G_VALUE_TYPE (value1));
  // A type that neither has a compare function nor inherits one is unordered, also against itself,
  // and a critical message is logged.
  if (!compare) {
    g_critical ("unable to compare values of type %s\n", G_VALUE_TYPE_NAME (value1));
    return KRV_VALUE_UNORDERED;
  }
  return compare (value1, value2);
}

// TRUE when the two have the same type and a compare function exists for it. The result for a
// given pair may still be unordered.
gboolean
krv_value_can_compare (const GValue *value1, const GValue *value2)
{
  krv_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  krv_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  if (G_VALUE_TYPE (value1) != G_VALUE_TYPE (value2))
    return FALSE;
  return find_compare (G_VALUE_TYPE (value1)) != NULL;
}

/* Adds piece to the running result acc of a list operation: lists are
 * flattened in, so a result never holds a list as an element. */
static void
accumulate (GValue *acc, GValue *piece)
{
  /* acc is unset (type 0) or a value the operation made */
  if (G_VALUE_TYPE (acc) == 0) {
    // The first piece becomes the result as it is, so an operation that yields one value gives
    // that value and not a list of one.
    move_value (acc, piece);
    return;
  }
  /* Both are the caller's to give up: move them rather than copy. */
  if (!is_list (acc)) {
    GValue list = G_VALUE_INIT;
    list.g_type = KRV_TYPE_LIST;
    value_init_list (&list);
    list_take (&list, acc);
    move_value (acc, &list);
  }
  if (!is_list (piece)) {
    list_take (acc, piece);
    return;
  }
  // A piece that is itself a list gives up its elements one by one, in order. list_take zeroes
  // each one it moves, so nothing is left in the old array to release.
  GArray *items = VALUE_LIST_ARRAY (piece);
  for (guint i = 0; i < items->len; i++)
    list_take (acc, &g_array_index (items, GValue, i));
  /* the items were moved out: only the array is left to drop */
  g_array_free (items, TRUE);
  memset (piece, 0, sizeof (GValue));
}

/* Intersect records registered by _krv_value_initialize; more come only from
 * outside the library. */
static std::atomic<gsize> n_builtin_intersects{0};

/* The built-in intersection of a pair, found without the scan: built-in
 * records come first in the registry and no two of them share a pair, so the
 * scan would find the same one. NULL for other pairs. */
static KrvValueIntersectFunc
builtin_intersect (GType t1, GType t2, bool *swap)
{
  const GType int_range = _krv_fast_value_types[FAST_TYPE_INT_RANGE];
  const GType int64_range = _krv_fast_value_types[FAST_TYPE_INT64_RANGE];
  const GType double_range = _krv_fast_value_types[FAST_TYPE_DOUBLE_RANGE];
  const GType fraction = _krv_fast_value_types[FAST_TYPE_FRACTION];
  const GType fraction_range = _krv_fast_value_types[FAST_TYPE_FRACTION_RANGE];
  const GType array = _krv_fast_value_types[FAST_TYPE_ARRAY];
  *swap = false;
  // Two operands of one type need no swap. Types such as int and fraction reach the NULL: single
  // values that differ have nothing in common, and equal ones were answered before.
  if (t1 == t2) {
    if (t1 == int_range)
      return intersect_range_range<gint>;
    if (t1 == fraction_range)
      return intersect_fraction_range_fraction_range;
    if (t1 == int64_range)
      return intersect_range_range<gint64>;
    if (t1 == double_range)
      return intersect_range_range<gdouble>;
    if (t1 == array)
      return intersect_array;
    return NULL;
  }
  // The built-in functions take the single value first and the range second. When the single value
  // comes second the types are exchanged here, and swap tells the caller to exchange the operands
  // too.
  if (t2 == G_TYPE_INT || t2 == fraction || t2 == G_TYPE_INT64 || t2 == G_TYPE_DOUBLE) {
    std::swap (t1, t2);
    *swap = true;
  }
  if (t1 == G_TYPE_INT && t2 == int_range)
    return intersect_number_range<gint>;
  if (t1 == fraction && t2 == fraction_range)
    return intersect_fraction_fraction_range;
  if (t1 == G_TYPE_INT64 && t2 == int64_range)
    return intersect_number_range<gint64>;
  if (t1 == G_TYPE_DOUBLE && t2 == double_range)
    return intersect_number_range<gdouble>;
  return NULL;
}

/* TRUE when two values of type meet only if equal, and then as the first:
 * flat types no built-in record takes, while no other record exists. */
static bool
meets_only_equal (GType type)
{
  const GType *fast = _krv_fast_value_types;
  // Only types held in the value's own words qualify, because intersect_impl copies such an
  // element bit by bit. Strings meet only when equal as well, but need a real copy.
  if (!(type == G_TYPE_INT || type == G_TYPE_BOOLEAN ||
        (type != 0 && (type == fast[FAST_TYPE_FOURCC] || type == fast[FAST_TYPE_FRACTION]))))
    return false;
  // A count of 0 means that the built-in records are not in place yet. A larger list than the
  // count means that someone has added a record, which might take one of these types, so the
  // shortcut no longer applies.
  gsize n_builtin = n_builtin_intersects.load (std::memory_order_acquire);
  return n_builtin != 0 && registry ().intersects.size () == n_builtin;
}

/* Intersects a pair that is neither equal nor holds a list. */
static gboolean
intersect_with_record (GValue *dest, const GValue *value1, const GValue *value2)
{
  GType t1 = G_VALUE_TYPE (value1), t2 = G_VALUE_TYPE (value2);
  gsize n_builtin = n_builtin_intersects.load (std::memory_order_acquire);
  // Before initialisation the cached types are still 0, so the built-in functions are looked for
  // only once the count has been set.
  if (G_LIKELY (n_builtin != 0)) {
    bool swap;
    if (KrvValueIntersectFunc func = builtin_intersect (t1, t2, &swap))
      return swap ? func (dest, value2, value1) : func (dest, value1, value2);
  }
  const Registry &r = registry ();
  /* no record was added to the built-in ones, none of which takes this pair */
  if (G_LIKELY (n_builtin != 0 && r.intersects.size () == n_builtin))
    return FALSE;
  // Reached when records were added from outside, or before initialisation. The first record for
  // the pair, in either order, gives the answer, and its function gets the operands in the order
  // it was registered with.
  for (const IntersectRecord &rec : r.intersects) {
    if (rec.type1 == t1 && rec.type2 == t2)
      return rec.func (dest, value1, value2);
    if (rec.type1 == t2 && rec.type2 == t1)
      return rec.func (dest, value2, value1);
  }
  return FALSE;
}

gboolean
krv_value_intersect (GValue *dest, const GValue *value1, const GValue *value2)
{
  // Checks the arguments once for a call from outside; the recursion goes through intersect_impl
  // and skips these checks. dest is set only when the result is TRUE.
  krv_return_val_if_fail (dest != NULL, FALSE);
  krv_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  krv_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  return intersect_impl (dest, value1, value2);
}

// The same without the checks, for callers inside the library that know their values to be
// initialised.
gboolean
_krv_value_intersect (GValue *dest, const GValue *value1, const GValue *value2)
{
  return intersect_impl (dest, value1, value2);
}

static gboolean
intersect_impl (GValue *dest, const GValue *value1, const GValue *value2)
{
  if (is_list (value1) || is_list (value2)) {
    // The list is walked and the other operand is met with each element in turn. If both are
    // lists, the recursion then walks the second one for each element of the first.
    bool first_is_list = is_list (value1);
    const GValue *list = first_is_list ? value1 : value2;
    const GValue *other = first_is_list ? value2 : value1;
    /* Elements of other's type, when only equal values of it meet, are
     * answered here: what the call for the pair would do. */
    GType only_equal = meets_only_equal (G_VALUE_TYPE (other)) ? G_VALUE_TYPE (other) : 0;
    GValue acc = G_VALUE_INIT;
    // For { 1, 2, 3 } and [2, 5] the 1 gives nothing, 2 becomes the result and 3 turns it into {
    // 2, 3 }. The order of the list is kept, and an element that occurs twice can occur twice in
    // the result.
    for (guint i = 0; i < VALUE_LIST_SIZE (list); i++) {
      const GValue *e = VALUE_LIST_GET_VALUE (list, i);
      GValue piece = G_VALUE_INIT;
      if (G_VALUE_TYPE (e) == only_equal && only_equal != 0) {
        if (compare_impl (e, other) != KRV_VALUE_EQUAL)
          continue;
        // Copying the bits is enough, since only_equal is set just for types that own nothing.
        piece = *e;
        accumulate (&acc, &piece);
      } else if (intersect_impl (&piece, e, other)) {
        accumulate (&acc, &piece);
      }
    }
    // No element had anything in common, so dest is left alone.
    if (G_VALUE_TYPE (&acc) == 0)
      return FALSE;
    move_value (dest, &acc);
    return TRUE;
  }

  // Equal values meet in themselves whatever their type. This is how types without an intersect
  // record, such as strings, intersect at all, and it saves the search for the others.
  if (compare_impl (value1, value2) == KRV_VALUE_EQUAL) {
    init_and_copy (dest, value1);
    return TRUE;
  }

  return intersect_with_record (dest, value1, value2);
}

// Tells whether the types could have an intersection, not whether these two values do: 1 and [5,
// 9] give TRUE here although they have nothing in common. A list always may, since its elements
// are not looked at.
gboolean
krv_value_can_intersect (const GValue *value1, const GValue *value2)
{
  krv_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  krv_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  if (KRV_VALUE_HOLDS_LIST (value1) || KRV_VALUE_HOLDS_LIST (value2))
    return TRUE;
  GType t1 = G_VALUE_TYPE (value1), t2 = G_VALUE_TYPE (value2);
  if (t1 == t2)
    return TRUE;
  for (const IntersectRecord &rec : registry ().intersects)
    if ((rec.type1 == t1 && rec.type2 == t2) || (rec.type1 == t2 && rec.type2 == t1))
      return TRUE;
  return krv_value_can_compare (value1, value2);
}

gboolean
krv_value_union (GValue *dest, const GValue *value1, const GValue *value2)
{
  krv_return_val_if_fail (dest != NULL, FALSE);
  krv_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  krv_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  GType t1 = G_VALUE_TYPE (value1), t2 = G_VALUE_TYPE (value2);
  // Each matching record gets its chance, and one that returns FALSE does not end the search. For
  // two int ranges that do not overlap the search comes to nothing and the list below is made.
  for (const UnionRecord &rec : registry ().unions) {
    if (rec.type1 == t1 && rec.type2 == t2 && rec.func (dest, value1, value2))
      return TRUE;
    if (rec.type1 == t2 && rec.type2 == t1 && rec.func (dest, value2, value1))
      return TRUE;
  }
  // A list of both always serves as a union, so with valid arguments the call succeeds. Duplicates
  // are not removed: "a" and "a" give a list with both.
  list_concat (dest, value1, value2);
  return TRUE;
}

// Asks only whether a function is registered for the pair. krv_value_union itself also works
// without one, by making a list.
gboolean
krv_value_can_union (const GValue *value1, const GValue *value2)
{
  krv_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  krv_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  GType t1 = G_VALUE_TYPE (value1), t2 = G_VALUE_TYPE (value2);
  for (const UnionRecord &rec : registry ().unions)
    if ((rec.type1 == t1 && rec.type2 == t2) || (rec.type1 == t2 && rec.type2 == t1))
      return TRUE;
  return FALSE;
}

gboolean
krv_value_subtract (GValue *dest, const GValue *minuend, const GValue *subtrahend)
{
  krv_return_val_if_fail (dest != NULL, FALSE);
  krv_return_val_if_fail (G_IS_VALUE (minuend), FALSE);
  krv_return_val_if_fail (G_IS_VALUE (subtrahend), FALSE);
  // dest must be unset and is filled only when something is left; FALSE means that the subtrahend
  // covered the whole minuend.
  return subtract_impl (dest, minuend, subtrahend);
}

static gboolean
subtract_impl (GValue *dest, const GValue *minuend, const GValue *subtrahend)
{
  // What is left of each element is gathered. This case comes before the test of the subtrahend,
  // so with two lists each element of the first has the whole second list taken from it.
  if (is_list (minuend)) {
    GValue acc = G_VALUE_INIT;
    for (guint i = 0; i < VALUE_LIST_SIZE (minuend); i++) {
      GValue piece = G_VALUE_INIT;
      if (subtract_impl (&piece, VALUE_LIST_GET_VALUE (minuend, i), subtrahend))
        accumulate (&acc, &piece);
    }
    if (G_VALUE_TYPE (&acc) == 0)
      return FALSE;
    move_value (dest, &acc);
    return TRUE;
  }

  if (is_list (subtrahend)) {
    // The elements are taken away one after another, each from what the last one left. [1, 10]
    // without { 3, 5 } is first { [1, 2], [4, 10] } and then { [1, 2], 4, [6, 10] }. result may
    // thus turn into a list midway, which the recursion handles as a list minuend.
    GValue result = G_VALUE_INIT;
    init_and_copy (&result, minuend);
    for (guint i = 0; i < VALUE_LIST_SIZE (subtrahend); i++) {
      GValue next = G_VALUE_INIT;
      gboolean left = subtract_impl (&next, &result, VALUE_LIST_GET_VALUE (subtrahend, i));
      // The old remainder is released before leaving on either path; when nothing is left, next
      // was not set and needs no release.
      g_value_unset (&result);
      if (!left)
        return FALSE;
      move_value (&result, &next);
    }
    move_value (dest, &result);
    return TRUE;
  }

  // The pair must match in this order. A matching record decides, even when its answer is that
  // nothing is left.
  GType mt = G_VALUE_TYPE (minuend), st = G_VALUE_TYPE (subtrahend);
  for (const SubtractRecord &rec : registry ().subtracts)
    if (rec.minuend == mt && rec.subtrahend == st)
      return rec.func (dest, minuend, subtrahend);

  // Without a record a value can only be removed whole, by an equal one. Different or unordered
  // values leave the minuend as it is, so "a" without "b" is "a".
  if (compare_impl (minuend, subtrahend) != KRV_VALUE_EQUAL) {
    init_and_copy (dest, minuend);
    return TRUE;
  }
  return FALSE;
}

// Judges the types alone. Beyond lists and registered pairs, types that can be compared qualify,
// because subtract_impl falls back on comparison.
gboolean
krv_value_can_subtract (const GValue *minuend, const GValue *subtrahend)
{
  krv_return_val_if_fail (G_IS_VALUE (minuend), FALSE);
  krv_return_val_if_fail (G_IS_VALUE (subtrahend), FALSE);
  if (KRV_VALUE_HOLDS_LIST (minuend) || KRV_VALUE_HOLDS_LIST (subtrahend))
    return TRUE;
  GType mt = G_VALUE_TYPE (minuend), st = G_VALUE_TYPE (subtrahend);
  for (const SubtractRecord &rec : registry ().subtracts)
    if (rec.minuend == mt && rec.subtrahend == st)
      return TRUE;
  return krv_value_can_compare (minuend, subtrahend);
}

gboolean
krv_type_is_fixed (GType type)
{
  /* The buffer type lives in another module; found by name once it exists. */
  static std::atomic<GType> buffer_type{ 0 };
  GType buffer = buffer_type.load (std::memory_order_relaxed);
  // g_type_from_name gives 0 until the type is registered, so the name is looked up again on later
  // calls until it is found. Two threads may both look, but they store the same number.
  if (G_UNLIKELY (buffer == 0)) {
    buffer = g_type_from_name ("KrvBuffer");
    buffer_type.store (buffer, std::memory_order_relaxed);
  }
  if (buffer != 0 && type == buffer)
    return TRUE;
  // GLib's own fundamental types have the lowest type numbers, so one comparison covers ints,
  // strings, booleans and the rest of them.
  if (type <= G_TYPE_MAKE_FUNDAMENTAL (G_TYPE_RESERVED_GLIB_LAST))
    return TRUE;
  // The types that stand for a choice of values. KRV_TYPE_ARRAY is not among them, because whether
  // an array is fixed depends on its elements, which krv_value_is_fixed looks at.
  if (type == KRV_TYPE_INT_RANGE || type == KRV_TYPE_DOUBLE_RANGE ||
      type == KRV_TYPE_INT64_RANGE || type == KRV_TYPE_LIST || type == KRV_TYPE_FRACTION_RANGE)
    return FALSE;
  if (G_TYPE_IS_FUNDAMENTAL (type))
    return TRUE;
  // A derived type is judged by its root, so registered enums, flags and boxed types such as the
  // date count as fixed.
  return G_TYPE_FUNDAMENTAL (type) <= G_TYPE_MAKE_FUNDAMENTAL (G_TYPE_RESERVED_GLIB_LAST);
}

// An array is fixed when each of its elements is, with nested arrays followed down; an empty one
// is fixed. A list is not, however many elements it has.
gboolean
krv_value_is_fixed (const GValue *value)
{
  krv_return_val_if_fail (G_IS_VALUE (value), FALSE);
  if (KRV_VALUE_HOLDS_ARRAY (value)) {
    for (guint i = 0; i < VALUE_LIST_SIZE (value); i++)
      if (!krv_value_is_fixed (VALUE_LIST_GET_VALUE (value, i)))
        return FALSE;
    return TRUE;
  }
  return krv_type_is_fixed (G_VALUE_TYPE (value));
}

/* ---- fourcc ---- */

void
krv_value_set_fourcc (GValue *value, guint32 fourcc)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_FOURCC (value));
  value->data[0].v_uint = fourcc;
}

guint32
krv_value_get_fourcc (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_FOURCC (value), 0);
  return value->data[0].v_uint;
}

/* ---- ranges ---- */

void
krv_value_set_int_range (GValue *value, gint start, gint end)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_INT_RANGE (value));
  // Equal bounds are refused too, so a caller with a single value has to store a plain int. After
  // a failed check the value keeps its old range.
  krv_return_if_fail (start < end);
  value->data[0].v_int = start;
  value->data[1].v_int = end;
}

gint
krv_value_get_int_range_min (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_INT_RANGE (value), 0);
  return value->data[0].v_int;
}

gint
krv_value_get_int_range_max (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_INT_RANGE (value), 0);
  return value->data[1].v_int;
}

void
krv_value_set_int64_range (GValue *value, gint64 start, gint64 end)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_INT64_RANGE (value));
  krv_return_if_fail (start < end);
  value->data[0].v_int64 = start;
  value->data[1].v_int64 = end;
}

gint64
krv_value_get_int64_range_min (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_INT64_RANGE (value), 0);
  return value->data[0].v_int64;
}

gint64
krv_value_get_int64_range_max (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_INT64_RANGE (value), 0);
  return value->data[1].v_int64;
}

void
krv_value_set_double_range (GValue *value, gdouble start, gdouble end)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_DOUBLE_RANGE (value));
  // False for NaN bounds as well, which keeps them out of ranges made here.
  krv_return_if_fail (start < end);
  value->data[0].v_double = start;
  value->data[1].v_double = end;
}

gdouble
krv_value_get_double_range_min (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_DOUBLE_RANGE (value), 0);
  return value->data[0].v_double;
}

gdouble
krv_value_get_double_range_max (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_DOUBLE_RANGE (value), 0);
  return value->data[1].v_double;
}

/* ---- fractions ---- */

void
krv_value_set_fraction (GValue *value, gint numerator, gint denominator)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_FRACTION (value));
  // The three checks keep a zero denominator and G_MININT away from set_fraction_unchecked, which
  // divides and negates without testing. The stored fraction is reduced, so the getters may return
  // other numbers than were passed in: 50/2 is read back as 25 and 1.
  krv_return_if_fail (denominator != 0);
  krv_return_if_fail (denominator >= -G_MAXINT);
  krv_return_if_fail (numerator >= -G_MAXINT);
  set_fraction_unchecked (value, numerator, denominator);
}

gint
krv_value_get_fraction_numerator (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_FRACTION (value), 0);
  return value->data[0].v_int;
}

gint
krv_value_get_fraction_denominator (const GValue *value)
{
  // A wrong type gives 1 and not 0, so that a caller dividing by the result does not divide by
  // zero.
  krv_return_val_if_fail (KRV_VALUE_HOLDS_FRACTION (value), 1);
  return value->data[1].v_int;
}

// product must already hold a fraction. FALSE means that krv_util_fraction_multiply could not give
// a result; product is then unchanged. The factors are read before product is written, so it may
// be one of them.
gboolean
krv_value_fraction_multiply (GValue *product, const GValue *factor1, const GValue *factor2)
{
  krv_return_val_if_fail (product != NULL, FALSE);
  krv_return_val_if_fail (KRV_VALUE_HOLDS_FRACTION (factor1), FALSE);
  krv_return_val_if_fail (KRV_VALUE_HOLDS_FRACTION (factor2), FALSE);
  gint n, d;
  if (!krv_util_fraction_multiply (factor1->data[0].v_int, factor1->data[1].v_int,
                                   factor2->data[0].v_int, factor2->data[1].v_int, &n, &d))
    return FALSE;
  krv_value_set_fraction (product, n, d);
  return TRUE;
}

gboolean
krv_value_fraction_subtract (GValue *dest, const GValue *minuend, const GValue *subtrahend)
{
  krv_return_val_if_fail (dest != NULL, FALSE);
  krv_return_val_if_fail (KRV_VALUE_HOLDS_FRACTION (minuend), FALSE);
  krv_return_val_if_fail (KRV_VALUE_HOLDS_FRACTION (subtrahend), FALSE);
  gint n, d;
  // Done as an addition of the negated subtrahend: 1/2 minus 1/3 is 1/2 plus -1/3, which is 1/6.
  // Negating the numerator cannot overflow, as the setter and the parser keep G_MININT out of
  // fractions.
  if (!krv_util_fraction_add (minuend->data[0].v_int, minuend->data[1].v_int,
                              -subtrahend->data[0].v_int, subtrahend->data[1].v_int, &n, &d))
    return FALSE;
  krv_value_set_fraction (dest, n, d);
  return TRUE;
}

void
krv_value_set_fraction_range (GValue *value, const GValue *start, const GValue *end)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_FRACTION_RANGE (value));
  krv_return_if_fail (KRV_VALUE_HOLDS_FRACTION (start));
  krv_return_if_fail (KRV_VALUE_HOLDS_FRACTION (end));
  // Checked before the pair is touched, so a refused call leaves the old bounds in place. The
  // bounds are copied, and start and end stay with the caller.
  krv_return_if_fail (krv_util_fraction_compare (start->data[0].v_int, start->data[1].v_int, end->data[0].v_int, end->data[1].v_int) < 0);
  GValue *vals = (GValue *) value->data[0].v_pointer;
  if (!vals) {
    vals = new_fraction_pair ();
    value->data[0].v_pointer = vals;
  }
  g_value_copy (start, &vals[0]);
  g_value_copy (end, &vals[1]);
}

void
krv_value_set_fraction_range_full (GValue *value, gint numerator_start, gint denominator_start,
                                   gint numerator_end, gint denominator_end)
{
  krv_return_if_fail (value != NULL);
  krv_return_if_fail (denominator_start != 0);
  krv_return_if_fail (denominator_end != 0);
  krv_return_if_fail (krv_util_fraction_compare (numerator_start, denominator_start, numerator_end, denominator_end) < 0);
  // Goes through two temporary fractions so that krv_value_set_fraction reduces the bounds and
  // checks them, and krv_value_set_fraction_range then checks the type of value.
  GValue start = G_VALUE_INIT, end = G_VALUE_INIT;
  g_value_init (&start, KRV_TYPE_FRACTION);
  g_value_init (&end, KRV_TYPE_FRACTION);
  krv_value_set_fraction (&start, numerator_start, denominator_start);
  krv_value_set_fraction (&end, numerator_end, denominator_end);
  krv_value_set_fraction_range (value, &start, &end);
  g_value_unset (&start);
  g_value_unset (&end);
}

// The bound is lent from inside the range: it is not to be unset or freed, and it is gone once the
// range is unset. NULL if the range has no pair.
const GValue *
krv_value_get_fraction_range_min (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_FRACTION_RANGE (value), NULL);
  const GValue *vals = (const GValue *) value->data[0].v_pointer;
  return vals ? &vals[0] : NULL;
}

const GValue *
krv_value_get_fraction_range_max (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_FRACTION_RANGE (value), NULL);
  const GValue *vals = (const GValue *) value->data[0].v_pointer;
  return vals ? &vals[1] : NULL;
}

/* ---- lists and arrays ---- */

static void
collection_insert (GValue *value, const GValue *element, bool prepend)
{
  GValue copy = G_VALUE_INIT;
  // The copy is made before the array is touched, so element may even be one of this collection's
  // own: growing the array can move its storage and leave the element pointer stale.
  krv_value_init_and_copy (&copy, element);
  GArray *a = VALUE_LIST_ARRAY (value);
  if (prepend) {
    // Inserting in front moves all the elements along by one, so building a long list this way
    // costs more than appending. The array takes the copy over, as list_take does.
    g_array_insert_vals (a, 0, &copy, 1);
    memset (&copy, 0, sizeof (copy));
  } else {
    list_take (value, &copy);
  }
}

void
_krv_value_init (GValue *value, GType type)
{
  // Only the type is set, so the value must come in zeroed, as G_VALUE_INIT leaves it. init_value
  // is the form that clears the value itself.
  if (type >= G_TYPE_CHAR && type <= G_TYPE_DOUBLE) {
    value->g_type = type;
    return;
  }
  const GTypeValueTable *table = fast_value_table (type);
  if (table == NULL) {
    g_value_init (value, type);
    return;
  }
  value->g_type = type;
  table->value_init (value);
}

void
_krv_value_unset (GValue *value)
{
  GType type = G_VALUE_TYPE (value);
#ifdef KRV_TSAN
  /* the announced unset (krv-tsan.h): the object's reference would otherwise go
   * inside GLib, where the detector can't see it */
  if (G_TYPE_IS_OBJECT (type)) {
    g_value_unset (value);
    return;
  }
#endif
  // Plain and flat values own nothing and are only cleared. Lists, arrays and fraction ranges
  // release their data through their value table, and other types, strings among them, are left to
  // GLib.
  if (!(type >= G_TYPE_CHAR && type <= G_TYPE_DOUBLE) && !is_flat_type (type)) {
    const GTypeValueTable *table = fast_value_table (type);
    if (table == NULL) {
      g_value_unset (value);
      return;
    }
    if (table->value_free != NULL)
      table->value_free (value);
  }
  // Leaves type 0, so the value can be initialised again.
  memset (value, 0, sizeof (GValue));
}

// The cheap way to add to a list or an array: the element is moved in, not copied, and comes back
// unset. Neither argument is checked here.
void
_krv_value_collection_take (GValue *collection, GValue *element)
{
  list_take (collection, element);
}

void
krv_value_list_append_value (GValue *value, const GValue *append_value)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_LIST (value));
  krv_return_if_fail (G_IS_VALUE (append_value));
  // Appends the value as one element: a list given here is nested, not joined.
  // krv_value_list_concat is the call that flattens.
  collection_insert (value, append_value, false);
}

void
krv_value_list_prepend_value (GValue *value, const GValue *prepend_value)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_LIST (value));
  krv_return_if_fail (G_IS_VALUE (prepend_value));
  collection_insert (value, prepend_value, true);
}

guint
krv_value_list_get_size (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_LIST (value), 0);
  return VALUE_LIST_SIZE (value);
}

const GValue *
krv_value_list_get_value (const GValue *value, guint index)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_LIST (value), NULL);
  krv_return_val_if_fail (index < VALUE_LIST_SIZE (value), NULL);
  // Lent from the list's storage. Adding to the list may move that storage, so the pointer is good
  // only until the list changes.
  return VALUE_LIST_GET_VALUE (value, index);
}

/* Copies the elements of v (or v itself when it is not a list) onto list. */
static void
append_flattened (GValue *list, const GValue *v)
{
  // Only one level is opened: a list inside v is copied as a list.
  if (KRV_VALUE_HOLDS_LIST (v)) {
    for (guint i = 0; i < VALUE_LIST_SIZE (v); i++)
      collection_insert (list, VALUE_LIST_GET_VALUE (v, i), false);
  } else {
    collection_insert (list, v, false);
  }
}

void
krv_value_list_concat (GValue *dest, const GValue *value1, const GValue *value2)
{
  krv_return_if_fail (dest != NULL);
  // dest must be unset, as it is overwritten without releasing anything.
  krv_return_if_fail (G_VALUE_TYPE (dest) == 0);
  krv_return_if_fail (G_IS_VALUE (value1));
  krv_return_if_fail (G_IS_VALUE (value2));
  list_concat (dest, value1, value2);
}

static void
list_concat (GValue *dest, const GValue *value1, const GValue *value2)
{
  // Built in a local and moved to dest at the end, so the operands are read completely before dest
  // is written. The checks are left to the callers.
  GValue result = G_VALUE_INIT;
  g_value_init (&result, KRV_TYPE_LIST);
  append_flattened (&result, value1);
  append_flattened (&result, value2);
  move_value (dest, &result);
}

void
krv_value_list_merge (GValue *dest, const GValue *value1, const GValue *value2)
{
  krv_return_if_fail (dest != NULL);
  krv_return_if_fail (G_VALUE_TYPE (dest) == 0);
  krv_return_if_fail (G_IS_VALUE (value1));
  krv_return_if_fail (G_IS_VALUE (value2));
  GValue result = G_VALUE_INIT;
  g_value_init (&result, KRV_TYPE_LIST);
  append_flattened (&result, value1);
  // The number of elements from value1. Those of value2 are compared only with this first part, so
  // what value2 repeats within itself is kept: { 1, 2 } with { 2, 3, 3 } gives { 1, 2, 3, 3 }.
  guint n1 = VALUE_LIST_SIZE (&result);
  bool list2 = KRV_VALUE_HOLDS_LIST (value2);
  guint n2 = list2 ? VALUE_LIST_SIZE (value2) : 1;
  for (guint i = 0; i < n2; i++) {
    // A value that is not a list counts as a list of one, so both cases can share the loop.
    const GValue *e = list2 ? VALUE_LIST_GET_VALUE (value2, i) : value2;
    bool dup = false;
    for (guint j = 0; j < n1 && !dup; j++)
      dup = krv_value_compare (VALUE_LIST_GET_VALUE (&result, j), e) == KRV_VALUE_EQUAL;
    if (!dup)
      collection_insert (&result, e, false);
  }
  // A single value is returned bare and not as a list of one: merging 5 with 5 gives the int 5. It
  // is moved out of the array, which then holds nothing and can be freed without unsetting its
  // element.
  if (VALUE_LIST_SIZE (&result) == 1) {
    GValue *only = VALUE_LIST_GET_VALUE (&result, 0);
    move_value (dest, only);
    g_array_free (VALUE_LIST_ARRAY (&result), TRUE);
    return;
  }
  move_value (dest, &result);
}

void
krv_value_array_append_value (GValue *value, const GValue *append_value)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_ARRAY (value));
  krv_return_if_fail (G_IS_VALUE (append_value));
  // The element may be of a type other than those already in the array; it is copied in as it is.
  collection_insert (value, append_value, false);
}

void
krv_value_array_prepend_value (GValue *value, const GValue *prepend_value)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_ARRAY (value));
  krv_return_if_fail (G_IS_VALUE (prepend_value));
  collection_insert (value, prepend_value, true);
}

guint
krv_value_array_get_size (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_ARRAY (value), 0);
  return VALUE_LIST_SIZE (value);
}

const GValue *
krv_value_array_get_value (const GValue *value, guint index)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_ARRAY (value), NULL);
  krv_return_val_if_fail (index < krv_value_array_get_size (value), NULL);
  // Lent like a list's element, and good only until the array changes.
  return VALUE_LIST_GET_VALUE (value, index);
}

/* ---- dates, structures, caps ---- */

void
krv_value_set_date (GValue *value, const GDate *date)
{
  krv_return_if_fail (G_VALUE_TYPE (value) == KRV_TYPE_DATE);
  // g_value_set_boxed copies the date through date_copy, which turns an invalid date into none, so
  // such a date is refused here with a message.
  krv_return_if_fail (g_date_valid (date));
  g_value_set_boxed (value, date);
}

const GDate *
krv_value_get_date (const GValue *value)
{
  krv_return_val_if_fail (G_VALUE_TYPE (value) == KRV_TYPE_DATE, NULL);
  return (const GDate *) g_value_get_boxed (value);
}

void
krv_value_set_structure (GValue *value, const KrvStructure *structure)
{
  krv_return_if_fail (G_VALUE_TYPE (value) == KRV_TYPE_STRUCTURE);
  krv_return_if_fail (structure == NULL || KRV_IS_STRUCTURE (structure));
  // A structure may be NULL, which empties the value. Otherwise the value takes its own copy
  // through the boxed type, and the caller keeps its structure.
  g_value_set_boxed (value, structure);
}

const KrvStructure *
krv_value_get_structure (const GValue *value)
{
  krv_return_val_if_fail (G_VALUE_TYPE (value) == KRV_TYPE_STRUCTURE, NULL);
  return (const KrvStructure *) g_value_get_boxed (value);
}

void
krv_value_set_caps (GValue *value, const KrvCaps *caps)
{
  krv_return_if_fail (G_VALUE_TYPE (value) == KRV_TYPE_CAPS);
  krv_return_if_fail (caps == NULL || KRV_IS_CAPS (caps));
  g_value_set_boxed (value, caps);
}

const KrvCaps *
krv_value_get_caps (const GValue *value)
{
  krv_return_val_if_fail (G_VALUE_TYPE (value) == KRV_TYPE_CAPS, NULL);
  return (const KrvCaps *) g_value_get_boxed (value);
}

/* ---- string transforms ---- */

static void
transform_fourcc_string (const GValue *src, GValue *dest)
{
  // GLib clears the destination before it calls a transform, so the new string can be stored
  // without freeing an old one. The destination value owns it from then on.
  dest->data[0].v_pointer = serialize_fourcc (src);
}

static void
transform_int_range_string (const GValue *src, GValue *dest)
{
  // A shorter form than the serialised one, "[1,5]" against "[ 1, 5 ]". It is meant for
  // g_value_transform; krv_value_serialize uses the table's function instead.
  dest->data[0].v_pointer =
      g_strdup_printf ("[%d,%d]", src->data[0].v_int, src->data[1].v_int);
}

static void
transform_int64_range_string (const GValue *src, GValue *dest)
{
  dest->data[0].v_pointer = g_strdup_printf ("(gint64)[%" G_GINT64_FORMAT ",%" G_GINT64_FORMAT "]",
                                             src->data[0].v_int64, src->data[1].v_int64);
}

static void
transform_double_range_string (const GValue *src, GValue *dest)
{
  // g_ascii_dtostr keeps the decimal point whatever the locale, so the comma in the text can only
  // be the separator.
  gchar a[G_ASCII_DTOSTR_BUF_SIZE], b[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_dtostr (a, sizeof (a), src->data[0].v_double);
  g_ascii_dtostr (b, sizeof (b), src->data[1].v_double);
  dest->data[0].v_pointer = g_strdup_printf ("[%s,%s]", a, b);
}

static void
transform_fraction_range_string (const GValue *src, GValue *dest)
{
  dest->data[0].v_pointer = serialize_fraction_range (src);
}

static void
transform_collection_string (const GValue *src, GValue *dest, const char *open,
                             const char *close)
{
  // The elements are shown by g_strdup_value_contents, GLib's form for display, which differs from
  // the serialised text: strings, for one, always come out in double quotes.
  std::string out = open;
  for (guint i = 0; i < VALUE_LIST_SIZE (src); i++) {
    if (i > 0)
      out += ", ";
    gchar *e = g_strdup_value_contents (VALUE_LIST_GET_VALUE (src, i));
    out += e;
    g_free (e);
  }
  out += close;
  dest->data[0].v_pointer = g_strndup (out.data (), out.size ());
}

static void
transform_list_string (const GValue *src, GValue *dest)
{
  transform_collection_string (src, dest, "{ ", " }");
}

static void
transform_array_string (const GValue *src, GValue *dest)
{
  transform_collection_string (src, dest, "< ", " >");
}

static void
transform_fraction_string (const GValue *src, GValue *dest)
{
  dest->data[0].v_pointer = serialize_fraction (src);
}

static void
transform_string_fraction (const GValue *src, GValue *dest)
{
  const gchar *s = (const gchar *) src->data[0].v_pointer;
  // A conversion cannot report failure here, so a missing or unreadable string becomes 0/1. The
  // destination arrives with both words zero, and leaving it so would give a denominator of 0.
  if (!s || !deserialize_fraction (dest, s))
    set_fraction_unchecked (dest, 0, 1);
}

static void
transform_fraction_double (const GValue *src, GValue *dest)
{
  // Both parts are converted before dividing, so 30000/1001 gives about 29.97 and not the whole
  // number 29.
  dest->data[0].v_double = (gdouble) src->data[0].v_int / (gdouble) src->data[1].v_int;
}

static void
transform_fraction_float (const GValue *src, GValue *dest)
{
  dest->data[0].v_float = (gfloat) src->data[0].v_int / (gfloat) src->data[1].v_int;
}

static void
transform_double_fraction (const GValue *src, GValue *dest)
{
  gint n, d;
  // The nearest fraction is worked out elsewhere and stored through the checking setter, which
  // also reduces it.
  krv_util_double_to_fraction (src->data[0].v_double, &n, &d);
  krv_value_set_fraction (dest, n, d);
}

static void
transform_float_fraction (const GValue *src, GValue *dest)
{
  gint n, d;
  krv_util_double_to_fraction ((gdouble) src->data[0].v_float, &n, &d);
  krv_value_set_fraction (dest, n, d);
}

static void
transform_date_string (const GValue *src, GValue *dest)
{
  dest->data[0].v_pointer = serialize_date (src);
}

static void
transform_string_date (const GValue *src, GValue *dest)
{
  const gchar *s = (const gchar *) src->data[0].v_pointer;
  // Text that is missing or unreadable leaves the destination without a date, the state in which
  // GLib passed it in.
  if (s)
    deserialize_date (dest, s);
}

static void
transform_object_string (const GValue *src, GValue *dest)
{
  // An object is shown as its type name in parentheses followed by its own name, and a value
  // without an object as the word NULL. The name is a copy and is freed once it has been used.
  KrvObject *obj = (KrvObject *) g_value_get_object (src);
  if (obj) {
    /* under the object's lock: a task is renamed by its own thread as it starts */
    gchar *name = krv_object_get_name (obj);
    dest->data[0].v_pointer =
        g_strdup_printf ("(%s) %s", G_OBJECT_TYPE_NAME (obj), name ? name : "(NULL)");
    g_free (name);
  } else {
    dest->data[0].v_pointer = g_strdup ("NULL");
  }
}

/* ---- initialisation ---- */

static void
register_table (GType type, KrvValueCompareFunc compare, KrvValueSerializeFunc serialize,
                KrvValueDeserializeFunc deserialize)
{
  // Cleared first, so that members of the table not set below are zero. krv_value_register copies
  // the table, which is why a local is enough.
  KrvValueTable t;
  memset (&t, 0, sizeof (t));
  t.type = type;
  t.compare = compare;
  t.serialize = serialize;
  t.deserialize = deserialize;
  krv_value_register (&t);
}

/* The compare, text and parse functions of the built-in types. */
static void
register_builtin_tables (void)
{
  // Each of these types must be registered just once, as a second registration would turn off the
  // shortcuts for the built-in types. Those shortcuts call the same functions as are named here,
  // so a change of function has to be made in both places.
  register_table (KRV_TYPE_FOURCC, compare_fourcc, serialize_fourcc, deserialize_fourcc);
  register_table (KRV_TYPE_INT_RANGE, compare_int_range, serialize_int_range,
                  deserialize_int_range);
  register_table (KRV_TYPE_INT64_RANGE, compare_int64_range, serialize_int64_range,
                  deserialize_int64_range);
  register_table (KRV_TYPE_DOUBLE_RANGE, compare_double_range, serialize_double_range,
                  deserialize_double_range);
  register_table (KRV_TYPE_FRACTION_RANGE, compare_fraction_range, serialize_fraction_range,
                  deserialize_fraction_range);
  register_table (KRV_TYPE_LIST, compare_list, serialize_list, deserialize_list);
  register_table (KRV_TYPE_ARRAY, compare_array, serialize_array, deserialize_array);
  /* Buffers, caps and structures register their own tables from their modules. */
  register_table (KRV_TYPE_FRACTION, compare_fraction, serialize_fraction,
                  deserialize_fraction);
  register_table (KRV_TYPE_DATE, compare_date, serialize_date, deserialize_date);
  register_table (KRV_TYPE_DATE_TIME, compare_date_time, serialize_date_time,
                  deserialize_date_time);

  register_table (G_TYPE_DOUBLE, compare_double, serialize_double, deserialize_double);
  register_table (G_TYPE_FLOAT, compare_float, serialize_float, deserialize_float);
  register_table (G_TYPE_STRING, compare_string, serialize_string, deserialize_string);
  register_table (G_TYPE_BOOLEAN, compare_boolean, serialize_boolean, deserialize_boolean);
  // Registered for the root type only. A particular enum or flags type has no table of its own and
  // finds this one through the ancestor scan in find_table.
  register_table (G_TYPE_ENUM, compare_enum, serialize_enum, deserialize_enum);
  register_table (G_TYPE_FLAGS, compare_flags, serialize_flags, deserialize_flags);
  register_table (G_TYPE_INT, compare_int, serialize_int, deserialize_int);
  register_table (G_TYPE_INT64, compare_int64, serialize_int64, deserialize_int64);
  register_table (G_TYPE_LONG, compare_long, serialize_long, deserialize_long);
  register_table (G_TYPE_UINT, compare_uint, serialize_uint, deserialize_uint);
  register_table (G_TYPE_UINT64, compare_uint64, serialize_uint64, deserialize_uint64);
  register_table (G_TYPE_ULONG, compare_ulong, serialize_ulong, deserialize_ulong);
  register_table (G_TYPE_UCHAR, compare_uchar, serialize_uchar, deserialize_uchar);
}

/* Conversions of the library's types to and from GLib's. */
static void
register_transforms (void)
{
  // These serve g_value_transform and whatever uses it. The string forms here need not match the
  // serialised ones: the int, int64 and double ranges differ from theirs.
  g_value_register_transform_func (KRV_TYPE_FOURCC, G_TYPE_STRING, transform_fourcc_string);
  g_value_register_transform_func (KRV_TYPE_INT_RANGE, G_TYPE_STRING, transform_int_range_string);
  g_value_register_transform_func (KRV_TYPE_INT64_RANGE, G_TYPE_STRING,
                                   transform_int64_range_string);
  g_value_register_transform_func (KRV_TYPE_DOUBLE_RANGE, G_TYPE_STRING,
                                   transform_double_range_string);
  g_value_register_transform_func (KRV_TYPE_FRACTION_RANGE, G_TYPE_STRING,
                                   transform_fraction_range_string);
  g_value_register_transform_func (KRV_TYPE_LIST, G_TYPE_STRING, transform_list_string);
  g_value_register_transform_func (KRV_TYPE_ARRAY, G_TYPE_STRING, transform_array_string);
  g_value_register_transform_func (KRV_TYPE_FRACTION, G_TYPE_STRING, transform_fraction_string);
  g_value_register_transform_func (G_TYPE_STRING, KRV_TYPE_FRACTION, transform_string_fraction);
  g_value_register_transform_func (KRV_TYPE_FRACTION, G_TYPE_DOUBLE, transform_fraction_double);
  g_value_register_transform_func (KRV_TYPE_FRACTION, G_TYPE_FLOAT, transform_fraction_float);
  g_value_register_transform_func (G_TYPE_DOUBLE, KRV_TYPE_FRACTION, transform_double_fraction);
  g_value_register_transform_func (G_TYPE_FLOAT, KRV_TYPE_FRACTION, transform_float_fraction);
  g_value_register_transform_func (KRV_TYPE_DATE, G_TYPE_STRING, transform_date_string);
  g_value_register_transform_func (G_TYPE_STRING, KRV_TYPE_DATE, transform_string_date);
  g_value_register_transform_func (KRV_TYPE_OBJECT, G_TYPE_STRING, transform_object_string);
}

/* The built-in intersections, subtractions and unions. */
static void
register_operations (void)
{
  // The pairs and functions here are the same as in builtin_intersect, which answers for them
  // without a search. A record added or changed here has to be changed there too, and the number
  // must stay the first of its pair.
  krv_value_register_intersect_func (G_TYPE_INT, KRV_TYPE_INT_RANGE, intersect_number_range<gint>);
  krv_value_register_intersect_func (KRV_TYPE_INT_RANGE, KRV_TYPE_INT_RANGE,
                                     intersect_range_range<gint>);
  krv_value_register_intersect_func (G_TYPE_INT64, KRV_TYPE_INT64_RANGE,
                                     intersect_number_range<gint64>);
  krv_value_register_intersect_func (KRV_TYPE_INT64_RANGE, KRV_TYPE_INT64_RANGE,
                                     intersect_range_range<gint64>);
  krv_value_register_intersect_func (G_TYPE_DOUBLE, KRV_TYPE_DOUBLE_RANGE,
                                     intersect_number_range<gdouble>);
  krv_value_register_intersect_func (KRV_TYPE_DOUBLE_RANGE, KRV_TYPE_DOUBLE_RANGE,
                                     intersect_range_range<gdouble>);
  krv_value_register_intersect_func (KRV_TYPE_ARRAY, KRV_TYPE_ARRAY, intersect_array);
  krv_value_register_intersect_func (KRV_TYPE_FRACTION, KRV_TYPE_FRACTION_RANGE,
                                     intersect_fraction_fraction_range);
  krv_value_register_intersect_func (KRV_TYPE_FRACTION_RANGE, KRV_TYPE_FRACTION_RANGE,
                                     intersect_fraction_range_fraction_range);
  // Taken right after the last built-in intersection, so the count covers exactly those above.
  // Publishing it is also what switches on the intersection shortcuts, which must not happen while
  // records are still being added.
  n_builtin_intersects.store (registry ().intersects.size (), std::memory_order_release);

  // A range minus a number and a number minus a range are separate operations here, so both orders
  // are registered. Ranges of different number types have no record and are left to comparison,
  // which finds them unordered and keeps the minuend.
  krv_value_register_subtract_func (G_TYPE_INT, KRV_TYPE_INT_RANGE, subtract_int_int_range);
  krv_value_register_subtract_func (KRV_TYPE_INT_RANGE, G_TYPE_INT, subtract_int_range_int);
  krv_value_register_subtract_func (KRV_TYPE_INT_RANGE, KRV_TYPE_INT_RANGE,
                                    subtract_int_range_int_range);
  krv_value_register_subtract_func (G_TYPE_INT64, KRV_TYPE_INT64_RANGE,
                                    subtract_int64_int64_range);
  krv_value_register_subtract_func (KRV_TYPE_INT64_RANGE, G_TYPE_INT64,
                                    subtract_int64_range_int64);
  krv_value_register_subtract_func (KRV_TYPE_INT64_RANGE, KRV_TYPE_INT64_RANGE,
                                    subtract_int64_range_int64_range);
  krv_value_register_subtract_func (G_TYPE_DOUBLE, KRV_TYPE_DOUBLE_RANGE,
                                    subtract_double_double_range);
  krv_value_register_subtract_func (KRV_TYPE_DOUBLE_RANGE, G_TYPE_DOUBLE,
                                    subtract_double_range_double);
  krv_value_register_subtract_func (KRV_TYPE_DOUBLE_RANGE, KRV_TYPE_DOUBLE_RANGE,
                                    subtract_double_range_double_range);
  krv_value_register_subtract_func (KRV_TYPE_FRACTION, KRV_TYPE_FRACTION_RANGE,
                                    subtract_fraction_fraction_range);
  krv_value_register_subtract_func (KRV_TYPE_FRACTION_RANGE, KRV_TYPE_FRACTION,
                                    subtract_fraction_range_fraction);
  krv_value_register_subtract_func (KRV_TYPE_FRACTION_RANGE, KRV_TYPE_FRACTION_RANGE,
                                    subtract_fraction_range_fraction_range);

  // Unions that give one value exist only for ints. Other pairs become lists in krv_value_union.
  krv_value_register_union_func (G_TYPE_INT, KRV_TYPE_INT_RANGE, union_int_int_range);
  krv_value_register_union_func (KRV_TYPE_INT_RANGE, KRV_TYPE_INT_RANGE,
                                 union_int_range_int_range);
}

void
_krv_value_initialize (void)
{
  static gsize done = 0;
  // The first caller does the work, and others arriving meanwhile wait here until it is finished.
  // Later calls return at once.
  if (!g_once_init_enter (&done))
    return;

  // The getters register the types on their first call. The results are gathered in a local first,
  // in the order that the FAST_TYPE constants lay down.
  GType fast_types[_KRV_N_FAST_VALUE_TYPES];
  fast_types[FAST_TYPE_FOURCC] = KRV_TYPE_FOURCC;
  fast_types[FAST_TYPE_INT_RANGE] = KRV_TYPE_INT_RANGE;
  fast_types[FAST_TYPE_INT64_RANGE] = KRV_TYPE_INT64_RANGE;
  fast_types[FAST_TYPE_DOUBLE_RANGE] = KRV_TYPE_DOUBLE_RANGE;
  fast_types[FAST_TYPE_FRACTION_RANGE] = KRV_TYPE_FRACTION_RANGE;
  fast_types[FAST_TYPE_FRACTION] = KRV_TYPE_FRACTION;
  fast_types[FAST_TYPE_LIST] = KRV_TYPE_LIST;
  fast_types[FAST_TYPE_ARRAY] = KRV_TYPE_ARRAY;
  for (int i = 0; i < _KRV_N_FAST_VALUE_TYPES; i++) {
    // The table is stored ahead of the type, because fast_value_table looks for a matching type
    // and then uses the table beside it. The eight types and their tables must keep the same
    // index.
    fast_value_tables[i] = g_type_value_table_peek (fast_types[i]);
    _krv_fast_value_types[i] = fast_types[i];
  }

  // The types are in place before this, as the registrations and the shortcuts refer to them. The
  // tables come first, then GLib's conversions, and the operations last, ending the set-up of this
  // module.
  register_builtin_tables ();
  register_transforms ();
  register_operations ();

  // Lets waiting threads go on, which then see everything that was registered above.
  g_once_init_leave (&done, 1);
}
