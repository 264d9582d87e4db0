/* Mini objects: the light, lock-free reference-counted base of the data and
 * control records (buffers, events, queries, messages). */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvminiobject.h>
#include <korvid/krvtrace.h>

#include <gobject/gvaluecollector.h>
#include <string.h>

#include <atomic>

/* ---- recycling ----
 * Creating a type instance through GLib costs several times the allocation
 * itself (class reference, instance-init chain). The library's own record
 * types are created and released at stream rate, so each thread keeps a few
 * released instances of them and gives them out again, zeroed and initialised
 * as a fresh instance would be. Sanitizer builds keep to GLib's path so that a
 * use after release is still caught. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KRV_RECYCLE_RECORDS 0
#else
#define KRV_RECYCLE_RECORDS 1
#endif

#if KRV_RECYCLE_RECORDS
namespace {

constexpr guint RECYCLE_TYPES = 8;
constexpr guint RECYCLE_DEPTH = 64;

struct RecycledType {
  GType type;
  gsize size;
  GInstanceInitFunc init;
  gpointer klass; /* held for the process */
};


struct RecycleCache {
  guint n[RECYCLE_TYPES];
  gpointer items[RECYCLE_TYPES][RECYCLE_DEPTH];
};

/* Records often die on another thread than the one that made them (messages
 * on the bus reader, buffers in the sink): a full thread cache hands half of
 * its instances to a shared pool in one batch, and an empty one takes a batch
 * back, so that such a flow reuses too at one lock per batch. */
constexpr guint BATCH = RECYCLE_DEPTH / 2;
constexpr guint MAX_POOLED_BATCHES = 32;

struct Batch {
  Batch *next;
  gpointer items[BATCH];
};

struct SharedPool {
  GMutex lock;
  Batch *batches[RECYCLE_TYPES]; /* [lock] */
  /* [lock] for writers; read without it as a hint */
  std::atomic<guint> n_batches[RECYCLE_TYPES];
};
}  // namespace

/* Written during initialisation only, before any record of the type exists. */
static RecycledType recycled_types[RECYCLE_TYPES];
static std::atomic<guint> n_recycled_types{0};

static SharedPool shared_pool;

static __thread RecycleCache *recycle_cache __attribute__ ((tls_model ("initial-exec"))) = NULL;

static void recycle_cache_free (gpointer data);
static GPrivate recycle_cache_key = G_PRIVATE_INIT (recycle_cache_free);

static inline RecycleCache *
thread_cache ()
{
  RecycleCache *cache = recycle_cache;
  if (G_UNLIKELY (cache == NULL)) {
    cache = g_new0 (RecycleCache, 1);
    g_private_set (&recycle_cache_key, cache);
    recycle_cache = cache;
  }
  return cache;
}

static void
refill_from_pool (RecycleCache *cache, gint t)
{
  if (shared_pool.n_batches[t].load (std::memory_order_relaxed) == 0)
    return;
  g_mutex_lock (&shared_pool.lock);
  Batch *batch = shared_pool.batches[t];
  if (batch != NULL) {
    shared_pool.batches[t] = batch->next;
    shared_pool.n_batches[t].fetch_sub (1, std::memory_order_relaxed);
  }
  g_mutex_unlock (&shared_pool.lock);
  if (batch == NULL)
    return;
  memcpy (cache->items[t], batch->items, sizeof (batch->items));
  cache->n[t] = BATCH;
  g_free (batch);
}

/* Leaves the cache with room for BATCH more, one way or the other. */
static void
spill_to_pool (RecycleCache *cache, gint t)
{
  Batch *batch = g_new (Batch, 1);
  cache->n[t] -= BATCH;
  memcpy (batch->items, cache->items[t] + cache->n[t], sizeof (batch->items));
  g_mutex_lock (&shared_pool.lock);
  gboolean keep = shared_pool.n_batches[t] < MAX_POOLED_BATCHES;
  if (keep) {
    batch->next = shared_pool.batches[t];
    shared_pool.batches[t] = batch;
    shared_pool.n_batches[t].fetch_add (1, std::memory_order_relaxed);
  }
  g_mutex_unlock (&shared_pool.lock);
  if (!keep) {
    for (guint i = 0; i < BATCH; i++)
      g_type_free_instance ((GTypeInstance *) batch->items[i]);
    g_free (batch);
  }
}

static void
recycle_cache_free (gpointer data)
{
  RecycleCache *cache = (RecycleCache *) data;
  recycle_cache = NULL;
  /* A streaming thread going away leaves its records to the others. */
  for (guint t = 0; t < RECYCLE_TYPES; t++)
    while (cache->n[t] >= BATCH)
      spill_to_pool (cache, (gint) t);
  for (guint t = 0; t < RECYCLE_TYPES; t++)
    for (guint i = 0; i < cache->n[t]; i++)
      g_type_free_instance ((GTypeInstance *) cache->items[t][i]);
  g_free (cache);
}

static inline gint
recycled_index (GType type)
{
  guint n = n_recycled_types.load (std::memory_order_acquire);
  for (guint i = 0; i < n; i++)
    if (recycled_types[i].type == type)
      return (gint) i;
  return -1;
}
#endif

void
_krv_mini_object_set_recycled (GType type, GInstanceInitFunc init)
{
#if KRV_RECYCLE_RECORDS
  guint n = n_recycled_types.load (std::memory_order_relaxed);
  for (guint i = 0; i < n; i++)
    if (recycled_types[i].type == type)
      return;
  g_return_if_fail (n < RECYCLE_TYPES);

  GTypeQuery query;
  g_type_query (type, &query);
  recycled_types[n].type = type;
  recycled_types[n].size = query.instance_size;
  recycled_types[n].init = init;
  recycled_types[n].klass = g_type_class_ref (type);
  n_recycled_types.store (n + 1, std::memory_order_release);
#else
  (void) type;
  (void) init;
#endif
}

/* Every ref and unref checks its argument's type. A thread remembers the last
 * few classes it saw pass, so the check is mostly one comparison: the type
 * node lookup sat between reading a shared record's line and changing its
 * count, and other threads took the line away in that gap. */
static constexpr int CHECKED_CLASSES = 4;
static __thread GTypeClass *checked_classes[CHECKED_CLASSES]
    __attribute__ ((tls_model ("initial-exec")));

static inline gboolean
is_mini_object (gconstpointer p)
{
  const GTypeInstance *instance = (const GTypeInstance *) p;
  if (instance == NULL)
    return FALSE;
  GTypeClass *klass = instance->g_class;
  for (int i = 0; i < CHECKED_CLASSES; i++)
    if (klass == checked_classes[i] && klass != NULL)
      return TRUE;
  if (!G_TYPE_CHECK_INSTANCE_TYPE (instance, krv_mini_object_get_type ()))
    return FALSE;
  for (int i = CHECKED_CLASSES - 1; i > 0; i--)
    checked_classes[i] = checked_classes[i - 1];
  checked_classes[0] = klass;
  return TRUE;
}

/* Same answer as the public macro; the check texts keep its spelling. */
#undef KRV_IS_MINI_OBJECT
#define KRV_IS_MINI_OBJECT(obj) (is_mini_object (obj))

/* ---- type registration ---- */

static KrvAllocTrace *_krv_mini_object_trace;

static KrvMiniObject *
krv_mini_object_copy_default (const KrvMiniObject *obj)
{
  (void) obj;
  // Reached through the class's copy slot when a subclass has not installed its own function, so
  // krv_mini_object_copy() then returns NULL to its caller.
  g_warning ("KrvMiniObject classes must implement KrvMiniObject::copy");
  return NULL;
}

// Does nothing, but keeps the slot filled so that krv_mini_object_free() can call klass->finalize
// without a NULL test.
static void
krv_mini_object_finalize_default (KrvMiniObject *obj)
{
  (void) obj;
}

// Subclasses start from a copy of these slots and override them in their own class_init.
static void
krv_mini_object_class_init (gpointer g_class, gpointer class_data)
{
  (void) class_data;
  KrvMiniObjectClass *klass = (KrvMiniObjectClass *) g_class;
  klass->copy = krv_mini_object_copy_default;
  klass->finalize = krv_mini_object_finalize_default;
}

static void
krv_mini_object_instance_init (GTypeInstance *instance, gpointer g_class)
{
  (void) g_class;
  KrvMiniObject *mini_object = KRV_MINI_OBJECT_CAST (instance);
  // The creator owns this first reference and gives it up with krv_mini_object_unref() or by
  // handing it over, for example to krv_value_take_mini_object().
  mini_object->refcount = 1;
  mini_object->flags = 0;
}

/* GValue table: a value holds one reference to a mini object; copies share it. */

static void
value_init (GValue *value)
{
  value->data[0].v_pointer = NULL;
}

static void
value_free (GValue *value)
{
  if (value->data[0].v_pointer)
    krv_mini_object_unref (KRV_MINI_OBJECT_CAST (value->data[0].v_pointer));
}

// Overwrites the destination without releasing anything, so it must not hold a reference on entry.
// An empty source gives an empty destination.
static void
value_copy (const GValue *src_value, GValue *dest_value)
{
  if (src_value->data[0].v_pointer)
    dest_value->data[0].v_pointer =
        krv_mini_object_ref (KRV_MINI_OBJECT_CAST (src_value->data[0].v_pointer));
  else
    dest_value->data[0].v_pointer = NULL;
}

static gpointer
value_peek_pointer (const GValue *value)
{
  return value->data[0].v_pointer;
}

// Collects one pointer from a varargs list and takes a new reference, leaving the caller's own
// untouched. Success is signalled by NULL; otherwise the result is an allocated error message and
// the value is not written.
static gchar *
value_collect (GValue *value, guint n_collect_values, GTypeCValue *collect_values,
               guint collect_flags)
{
  (void) n_collect_values;
  (void) collect_flags;
  if (collect_values[0].v_pointer) {
    KrvMiniObject *mini_object = (KrvMiniObject *) collect_values[0].v_pointer;
    // The class pointer must be tested first, because the type lookup below reads through it.
    if (mini_object->instance.g_class == NULL)
      return g_strconcat ("invalid unclassed mini object pointer for value type '",
                          G_VALUE_TYPE_NAME (value), "'", NULL);
    // An instance of a subtype is accepted for a value of a parent type, but not the reverse.
    if (!g_value_type_compatible (G_TYPE_FROM_INSTANCE (mini_object), G_VALUE_TYPE (value)))
      return g_strconcat ("invalid mini object type '",
                          g_type_name (G_TYPE_FROM_INSTANCE (mini_object)),
                          "' for value type '", G_VALUE_TYPE_NAME (value), "'", NULL);
    value->data[0].v_pointer = krv_mini_object_ref (mini_object);
  } else {
    value->data[0].v_pointer = NULL;
  }
  return NULL;
}

// Stores the value's object in a location supplied by the caller. By default the caller receives
// its own reference and must drop it; with G_VALUE_NOCOPY_CONTENTS the pointer is borrowed and no
// count changes.
static gchar *
value_lcopy (const GValue *value, guint n_collect_values, GTypeCValue *collect_values,
             guint collect_flags)
{
  (void) n_collect_values;
  KrvMiniObject **mini_object_p = (KrvMiniObject **) collect_values[0].v_pointer;

  if (!mini_object_p)
    return g_strdup_printf ("value location for '%s' passed as NULL",
                            G_VALUE_TYPE_NAME (value));

  KrvMiniObject *mini_object = (KrvMiniObject *) value->data[0].v_pointer;
  if (!mini_object)
    *mini_object_p = NULL;
  else if (collect_flags & G_VALUE_NOCOPY_CONTENTS)
    *mini_object_p = mini_object;
  else
    *mini_object_p = krv_mini_object_ref (mini_object);
  return NULL;
}

GType
krv_mini_object_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id)) {
    static const GTypeValueTable value_table = {
      value_init, value_free, value_copy, value_peek_pointer,
      "p",        value_collect, "p",     value_lcopy,
    };
    static const GTypeInfo info = {
      sizeof (KrvMiniObjectClass),
      NULL, /* base_init */
      NULL, /* base_finalize */
      krv_mini_object_class_init,
      NULL, /* class_finalize */
      NULL, /* class_data */
      sizeof (KrvMiniObject),
      0, /* n_preallocs */
      krv_mini_object_instance_init,
      &value_table,
    };
    static const GTypeFundamentalInfo finfo = {
      (GTypeFundamentalFlags) (G_TYPE_FLAG_CLASSED | G_TYPE_FLAG_INSTANTIATABLE |
                               G_TYPE_FLAG_DERIVABLE | G_TYPE_FLAG_DEEP_DERIVABLE),
    };

    GType type = g_type_register_fundamental (g_type_fundamental_next (), "KrvMiniObject",
                                              &info, &finfo, G_TYPE_FLAG_ABSTRACT);
    _krv_mini_object_trace = _krv_alloc_trace_register ("KrvMiniObject");
    _krv_alloc_trace_mark_instances (_krv_mini_object_trace);
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

/* ---- public API ---- */

KrvMiniObject *
krv_mini_object_new (GType type)
{
#if KRV_RECYCLE_RECORDS
  gint t = recycled_index (type);
  if (t >= 0) {
    RecycleCache *cache = thread_cache ();
    if (cache->n[t] == 0)
      refill_from_pool (cache, t);
    if (cache->n[t] > 0) {
      const RecycledType &rt = recycled_types[t];
      KrvMiniObject *mini_object = (KrvMiniObject *) cache->items[t][--cache->n[t]];
      memset ((guint8 *) mini_object + sizeof (GTypeInstance), 0,
              rt.size - sizeof (GTypeInstance));
      mini_object->refcount = 1;
      if (rt.init != NULL)
        rt.init ((GTypeInstance *) mini_object, rt.klass);
      krv_alloc_trace_new (_krv_mini_object_trace, mini_object);
      return mini_object;
    }
  }
#endif
  KrvMiniObject *mini_object = (KrvMiniObject *) g_type_create_instance (type);
  krv_alloc_trace_new (_krv_mini_object_trace, mini_object);

  return mini_object;
}

KrvMiniObject *
krv_mini_object_copy (const KrvMiniObject *mini_object)
{
  krv_return_val_if_fail (mini_object != NULL, NULL);

  KrvMiniObjectClass *klass = KRV_MINI_OBJECT_GET_CLASS (mini_object);
  return klass->copy (mini_object);
}

// A count of 1 means the caller's reference is the only one, so nobody else can observe a change.
// A count of 2, or a count of 1 with the READONLY flag set, gives FALSE.
gboolean
krv_mini_object_is_writable (const KrvMiniObject *mini_object)
{
  krv_return_val_if_fail (mini_object != NULL, FALSE);

  return g_atomic_int_get (&mini_object->refcount) == 1 &&
         (mini_object->flags & KRV_MINI_OBJECT_FLAG_READONLY) == 0;
}

// Consumes the caller's reference and returns one in its place: the same object if it is writable,
// otherwise the result of the copy. The caller must continue with the returned pointer only.
KrvMiniObject *
krv_mini_object_make_writable (KrvMiniObject *mini_object)
{
  krv_return_val_if_fail (mini_object != NULL, NULL);

  if (krv_mini_object_is_writable (mini_object))
    return mini_object;

  KRV_CAT_DEBUG (KRV_CAT_PERFORMANCE, "copy %s miniobject",
                 g_type_name (KRV_MINI_OBJECT_TYPE (mini_object)));
  KrvMiniObject *copy = krv_mini_object_copy (mini_object);
  // Dropped only after copying, since this may be the last reference, as with a read-only object
  // whose count is 1.
  krv_mini_object_unref (mini_object);
  return copy;
}

KrvMiniObject *
krv_mini_object_ref (KrvMiniObject *mini_object)
{
  krv_return_val_if_fail (mini_object != NULL, NULL);
  krv_return_val_if_fail (KRV_IS_MINI_OBJECT (mini_object), NULL);

  /* Traced after the change, so that the level test does not widen the gap
   * between the type check's read of the record and the change; the figures
   * are then the ones this call changed. */
  gint old = g_atomic_int_add (&mini_object->refcount, 1);
  KRV_CAT_TRACE (KRV_CAT_REFCOUNTING, "%p ref %d->%d", (void *) mini_object, old, old + 1);
  return mini_object;
}

static void
krv_mini_object_free (KrvMiniObject *mini_object)
{
  /* finalize runs on an object with one reference, so that it may resurrect
   * the object by taking another. */
  KRV_CAT_TRACE (KRV_CAT_REFCOUNTING, "%p ref %d->%d", (void *) mini_object,
                 g_atomic_int_get (&mini_object->refcount),
                 g_atomic_int_get (&mini_object->refcount) + 1);
  /* Nobody else holds a reference at 0: a plain store does. */
  __atomic_store_n (&mini_object->refcount, 1, __ATOMIC_RELAXED);

  KrvMiniObjectClass *klass = KRV_MINI_OBJECT_GET_CLASS (mini_object);
  klass->finalize (mini_object);

  /* Still 1: not resurrected, and nobody can take a reference without one. */
  if (g_atomic_int_get (&mini_object->refcount) != 1 &&
      !g_atomic_int_dec_and_test (&mini_object->refcount))
    return;

  krv_alloc_trace_free (_krv_mini_object_trace, mini_object);
#if KRV_RECYCLE_RECORDS
  gint t = recycled_index (KRV_MINI_OBJECT_TYPE (mini_object));
  if (t >= 0) {
    RecycleCache *cache = thread_cache ();
    if (cache->n[t] == RECYCLE_DEPTH)
      spill_to_pool (cache, t);
    if (cache->n[t] < RECYCLE_DEPTH) {
      cache->items[t][cache->n[t]++] = mini_object;
      return;
    }
  }
#endif
  g_type_free_instance ((GTypeInstance *) mini_object);
}

/* Whether this thread's last unref found other owners. Reading the count
 * before changing it lets the last unref of a sole owner skip the atomic, but
 * on a record other threads change too it costs a second transfer of the line.
 * A thread that keeps dropping shared records goes straight to the atomic
 * change; one that keeps dropping its own keeps the read. A wrong guess only
 * picks the slower path, and the next unref corrects it. (A prefetch for
 * writing before the type check measured slower on a shared record: it takes
 * the line from the other owners earlier, in the middle of their own change.) */
static __thread gboolean unref_found_shared __attribute__ ((tls_model ("initial-exec")));

void
krv_mini_object_unref (KrvMiniObject *mini_object)
{
  krv_return_if_fail (KRV_IS_MINI_OBJECT (mini_object));
  /* Same check as "mini_object->refcount > 0", read atomically: other threads
   * change the count concurrently. */
  gint old;
  if (!unref_found_shared && g_atomic_int_get (&mini_object->refcount) == 1) {
    /* The only reference is the caller's: nobody else may change the count, so
     * the last unref needs no atomic change. */
    old = 1;
    __atomic_store_n (&mini_object->refcount, 0, __ATOMIC_RELAXED);
  } else {
    old = g_atomic_int_add (&mini_object->refcount, -1);
    if (G_UNLIKELY (old <= 0)) {
      /* One change instead of a read and a change: a shared record's line
       * moves once. The count was not ours to lower: put it back. */
      g_atomic_int_inc (&mini_object->refcount);
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "mini_object->refcount > 0");
      return;
    }
  }
  unref_found_shared = old != 1;
  KRV_CAT_TRACE (KRV_CAT_REFCOUNTING, "%p unref %d->%d", (void *) mini_object, old, old - 1);
  if (old == 1)
    krv_mini_object_free (mini_object);
}

// Makes the slot hold its own reference to newdata and releases the one it held before; either may
// be NULL. With A and B both at count 1, replacing A by B raises B to 2 and frees A.
void
krv_mini_object_replace (KrvMiniObject **olddata, KrvMiniObject *newdata)
{
  krv_return_if_fail (olddata != NULL);

  KrvMiniObject *current = (KrvMiniObject *) g_atomic_pointer_get (olddata);

  KRV_CAT_TRACE (KRV_CAT_REFCOUNTING, "replace %p (%d) with %p (%d)", (void *) current,
                 current ? g_atomic_int_get (&current->refcount) : 0, (void *) newdata,
                 newdata ? g_atomic_int_get (&newdata->refcount) : 0);

  if (G_UNLIKELY (current == newdata))
    return;

  // Referenced before it is published: once in the slot, another thread could swap it out and drop
  // the slot's reference at once.
  if (newdata)
    krv_mini_object_ref (newdata);

  /* Lock-free swap: whatever leaves the slot loses exactly the one reference
   * the slot held, however many threads replace it at once. */
  do {
    // Reloaded on each attempt, because a failed exchange means another thread changed the slot.
    // If the slot holds newdata by now, the extra reference is balanced by the unref below.
    current = (KrvMiniObject *) g_atomic_pointer_get (olddata);
  } while (G_UNLIKELY (!g_atomic_pointer_compare_and_exchange (olddata, current, newdata)));

  if (current)
    krv_mini_object_unref (current);
}

/* ---- GLib values ---- */

void
krv_value_set_mini_object (GValue *value, KrvMiniObject *mini_object)
{
  krv_return_if_fail (KRV_VALUE_HOLDS_MINI_OBJECT (value));
  krv_return_if_fail (mini_object == NULL || KRV_IS_MINI_OBJECT (mini_object));

  krv_mini_object_replace ((KrvMiniObject **) &value->data[0].v_pointer, mini_object);
}

void
krv_value_take_mini_object (GValue *value, KrvMiniObject *mini_object)
{
  krv_take_return_if_fail_drop (KRV_VALUE_HOLDS_MINI_OBJECT (value),
                                if (KRV_IS_MINI_OBJECT (mini_object))
                                  krv_mini_object_unref (mini_object));
  krv_return_if_fail (mini_object == NULL || KRV_IS_MINI_OBJECT (mini_object));

  KrvMiniObject *old = (KrvMiniObject *) value->data[0].v_pointer;
  value->data[0].v_pointer = mini_object;
  if (old)
    krv_mini_object_unref (old);
}

// The result is borrowed: it stays valid only while something holds a reference. Use
// krv_value_dup_mini_object() to keep it longer.
KrvMiniObject *
krv_value_get_mini_object (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_MINI_OBJECT (value), NULL);

  return (KrvMiniObject *) value->data[0].v_pointer;
}

KrvMiniObject *
krv_value_dup_mini_object (const GValue *value)
{
  krv_return_val_if_fail (KRV_VALUE_HOLDS_MINI_OBJECT (value), NULL);

  KrvMiniObject *mini_object = (KrvMiniObject *) value->data[0].v_pointer;
  return mini_object ? krv_mini_object_ref (mini_object) : NULL;
}

/* ---- signal marshalling ---- */

void
_krv_marshal_mini_object (GClosure *closure, GValue *return_value, guint n_param_values,
                          const GValue *param_values, gpointer, gpointer marshal_data)
{
  typedef gboolean (*BooleanFunc) (gpointer data1, gpointer arg, gpointer data2);
  typedef void (*VoidFunc) (gpointer data1, gpointer arg, gpointer data2);

  krv_return_if_fail (n_param_values == 2);
  /* pairs with the release of a closure connected while another thread emits */
  KRV_TSAN_ACQUIRE (closure);

  gpointer data1, data2;
  if (G_CCLOSURE_SWAP_DATA (closure)) {
    data1 = closure->data;
    data2 = g_value_peek_pointer (param_values + 0);
  } else {
    data1 = g_value_peek_pointer (param_values + 0);
    data2 = closure->data;
  }
  gpointer callback = marshal_data ? marshal_data : ((GCClosure *) closure)->callback;
  KrvMiniObject *arg = krv_value_get_mini_object (param_values + 1);
  if (return_value != NULL && G_VALUE_HOLDS_BOOLEAN (return_value))
    g_value_set_boolean (return_value, ((BooleanFunc) callback) (data1, arg, data2));
  else
    ((VoidFunc) callback) (data1, arg, data2);
}

/* ---- parameter specifications ---- */

static void
param_mini_object_set_default (GParamSpec *pspec, GValue *value)
{
  (void) pspec;
  value->data[0].v_pointer = NULL;
}

// Returns TRUE when the value had to be changed, as GLib expects. An object of an unsuitable type
// is released and replaced by NULL; NULL itself is accepted.
static gboolean
param_mini_object_validate (GParamSpec *pspec, GValue *value)
{
  KrvMiniObject *mini_object = (KrvMiniObject *) value->data[0].v_pointer;

  if (mini_object &&
      !g_value_type_compatible (G_TYPE_FROM_INSTANCE (mini_object), pspec->value_type)) {
    krv_mini_object_unref (mini_object);
    value->data[0].v_pointer = NULL;
    return TRUE;
  }
  return FALSE;
}

// Orders by address, not content, so two distinct objects with equal contents compare as
// different. NULL equals only NULL.
static gint
param_mini_object_values_cmp (GParamSpec *pspec, const GValue *value1, const GValue *value2)
{
  (void) pspec;
  guint8 *p1 = (guint8 *) value1->data[0].v_pointer;
  guint8 *p2 = (guint8 *) value2->data[0].v_pointer;

  return p1 < p2 ? -1 : (p1 > p2 ? 1 : 0);
}

GType
krv_param_spec_mini_object_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id)) {
    static GParamSpecTypeInfo info = {
      sizeof (KrvParamSpecMiniObject),
      16,   /* n_preallocs */
      NULL, /* instance_init */
      G_TYPE_INVALID,
      NULL, /* finalize */
      param_mini_object_set_default,
      param_mini_object_validate,
      param_mini_object_values_cmp,
    };
    // Filled in here because the fundamental type id is assigned at run time.
    info.value_type = KRV_TYPE_MINI_OBJECT;
    GType type = g_param_type_register_static ("GParamSpecMiniObject", &info);
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

GParamSpec *
krv_param_spec_mini_object (const char *name, const char *nick, const char *blurb,
                            GType object_type, GParamFlags flags)
{
  krv_return_val_if_fail (g_type_is_a (object_type, KRV_TYPE_MINI_OBJECT), NULL);

  KrvParamSpecMiniObject *ospec = (KrvParamSpecMiniObject *) g_param_spec_internal (
      KRV_TYPE_PARAM_MINI_OBJECT, name, nick, blurb, flags);
  // Narrows the spec from the base type to object_type, which is what param_mini_object_validate()
  // checks against.
  G_PARAM_SPEC (ospec)->value_type = object_type;
  return G_PARAM_SPEC (ospec);
}
