/* The base class of named, parented, lockable objects. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvtrace.h>

#include <glib/gi18n-lib.h>
#include <string.h>

#ifdef KRV_TSAN
#include <mutex>
#endif

// Implements a GObject base type whose name, name prefix, flags and parent pointer are guarded by
// a mutex in the object. A new object carries a floating reference; setting a parent hands that
// reference over or takes a new one, and unparenting drops it again. The child points at its
// parent without holding a reference, so walks up the tree go through krv_object_get_parent, which
// returns a referenced parent. Signals are emitted with the object lock released, because handlers
// may call back into these functions. Load events go out on one signal object kept in the class
// record, so listeners can hear about objects they have not seen yet.
enum {
  PARENT_SET,
  PARENT_UNSET,
  OBJECT_SAVED,
  DEEP_NOTIFY,
  LAST_SIGNAL
};

// GObject reserves property id 0, so the real ids start at 1.
enum {
  PROP_0,
  PROP_NAME
};

enum {
  SO_OBJECT_LOADED,
  SO_LAST_SIGNAL
};

// Filled in by class init, which runs before the first instance exists, so the emitting functions
// can use the ids without a check.
static guint krv_object_signals[LAST_SIGNAL] = { 0 };
static KrvAllocTrace *_krv_object_trace;
static guint krv_signal_object_signals[SO_LAST_SIGNAL] = { 0 };

/* One counter per exact type (keyed by the type's name quark) for default names.
 * Never held together with an object lock. */
static GMutex name_counter_lock;
// Created on first use. The stored value is the next number to hand out, and it does not go down
// when an object dies, so a freed object's default number is not given out again.
static GHashTable *name_counts = NULL;

static void krv_object_dispose (GObject *object);
static void krv_object_finalize (GObject *object);
static void krv_object_set_property (GObject *object, guint prop_id, const GValue *value,
                                     GParamSpec *pspec);
static void krv_object_get_property (GObject *object, guint prop_id, GValue *value,
                                     GParamSpec *pspec);
static void krv_object_dispatch_properties_changed (GObject *object, guint n_pspecs,
                                                    GParamSpec **pspecs);
static void krv_object_real_restore_thyself (KrvObject *object, gpointer self);

/* ---- KrvSignalObject ---- */

G_DEFINE_TYPE (KrvSignalObject, krv_signal_object, G_TYPE_OBJECT)

static void
krv_signal_object_class_init (KrvSignalObjectClass *klass)
{
  // The two arguments are the restored object and the pointer passed to
  // krv_object_restore_thyself. krv_class_signal_emit_by_name passes them as plain varargs, so
  // their order and types must stay in step with this declaration.
  krv_signal_object_signals[SO_OBJECT_LOADED] =
      g_signal_new ("object-loaded", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvSignalObjectClass, object_loaded), NULL, NULL,
                    g_cclosure_marshal_generic, G_TYPE_NONE, 2, G_TYPE_OBJECT, G_TYPE_POINTER);
}

static void
krv_signal_object_init (KrvSignalObject *)
{
}

/* ---- KrvObject type ---- */

G_DEFINE_ABSTRACT_TYPE (KrvObject, krv_object, G_TYPE_OBJECT)

static void
krv_object_class_init (KrvObjectClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  gobject_class->set_property = krv_object_set_property;
  gobject_class->get_property = krv_object_get_property;

  // Because this is a construct property, GObject sets it while building an object even when the
  // caller gives no name. The NULL default then reaches krv_object_set_name, which is how unnamed
  // objects get a generated name.
  g_object_class_install_property (
      gobject_class, PROP_NAME,
      g_param_spec_string ("name", "Name", "The name of the object", NULL,
                           (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT |
                                          G_PARAM_STATIC_STRINGS)));

  krv_object_signals[PARENT_SET] =
      g_signal_new ("parent-set", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvObjectClass, parent_set), NULL, NULL,
                    g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, G_TYPE_OBJECT);
  krv_object_signals[PARENT_UNSET] =
      g_signal_new ("parent-unset", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvObjectClass, parent_unset), NULL, NULL,
                    g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, G_TYPE_OBJECT);
  krv_object_signals[OBJECT_SAVED] =
      g_signal_new ("object-saved", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvObjectClass, object_saved), NULL, NULL,
                    g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  // The detail is the property name, so a handler on "deep-notify::name" hears about that property
  // alone. With the no-recurse flag, emitting again on the same ancestor and detail during an
  // emission restarts the running one instead of nesting.
  krv_object_signals[DEEP_NOTIFY] =
      g_signal_new ("deep-notify", G_TYPE_FROM_CLASS (klass),
                    (GSignalFlags) (G_SIGNAL_RUN_FIRST | G_SIGNAL_NO_RECURSE |
                                    G_SIGNAL_DETAILED | G_SIGNAL_NO_HOOKS),
                    G_STRUCT_OFFSET (KrvObjectClass, deep_notify), NULL, NULL,
                    g_cclosure_marshal_generic, G_TYPE_NONE, 2, KRV_TYPE_OBJECT, G_TYPE_PARAM);

  // Derived classes inherit this by copy and may set their own separator;
  // krv_object_get_path_string falls back to "/" if one sets it to NULL.
  klass->path_string_separator = "/";
  /* one of each for the whole class tree: derived class records start as copies */
  klass->lock = g_new0 (GRecMutex, 1);
  g_rec_mutex_init (klass->lock);
  klass->signal_object = G_OBJECT (g_object_new (KRV_TYPE_SIGNAL_OBJECT, NULL));

  // save_thyself gets no default here, which is why krv_object_save_thyself tests the pointer
  // before calling it.
  klass->restore_thyself = krv_object_real_restore_thyself;

  _krv_object_trace = _krv_alloc_trace_register (G_OBJECT_CLASS_NAME (klass));
  _krv_alloc_trace_mark_instances (_krv_object_trace);

  // Replacing this GObject hook is what makes an ordinary property change also travel to the
  // ancestors as "deep-notify".
  gobject_class->dispatch_properties_changed =
      krv_object_dispatch_properties_changed;
  _krv_debug_register_funcptr ((KrvDebugFuncPtr) krv_object_dispatch_properties_changed,
                               "krv_object_dispatch_properties_changed");

  gobject_class->dispose = krv_object_dispose;
  gobject_class->finalize = krv_object_finalize;
}

static void
krv_object_init (KrvObject *object)
{
  // The lock has to be ready here, because the construct-time "name" property is set right after
  // instance init and locks it.
  g_mutex_init (&object->lock);
  object->parent = NULL;
  object->name = NULL;
  object->name_prefix = NULL;
  // GObject starts the count at 1, and this flag marks that one reference as not yet owned by
  // anybody. ref_sink, sink and set_parent clear it.
  object->flags = KRV_OBJECT_FLOATING;
  krv_alloc_trace_new (_krv_object_trace, object);
}

// Refuses to go on while a parent is set. GObject runs dispose before the final decrement, so the
// extra reference taken on that path rescues the object: the count goes from 1 to 2, the pending
// unref brings it back to 1, and finalize is not reached.
static void
krv_object_dispose (GObject *gobject)
{
  KrvObject *object = KRV_OBJECT_CAST (gobject);

  KRV_CAT_TRACE_OBJECT (KRV_CAT_REFCOUNTING, object, "dispose");

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  KrvObject *parent = object->parent;
  if (parent != NULL) {
    // Both names are copied under the lock so that the message can be printed after unlocking; a
    // log handler may then use the object without blocking on its mutex.
    gchar *name = g_strdup (KRV_STR_NULL (object->name));
    gchar *pname = g_strdup (KRV_STR_NULL (KRV_OBJECT_NAME (parent)));
    guard.unlock ();
    g_critical ("\nTrying to dispose object \"%s\", but it still has a parent \"%s\".\n"
                "You need to let the parent manage the object instead of unreffing the "
                "object directly.\n",
                name, pname);
    g_free (name);
    g_free (pname);
    /* the parent still points at it: keep it alive and attached */
    g_object_ref (object);
    return;
  }
  object->parent = NULL;
  // The lock is not recursive, so it is released before chaining up, where code run by the base
  // dispose may need it.
  guard.unlock ();

  G_OBJECT_CLASS (krv_object_parent_class)->dispose (gobject);
}

static void
krv_object_finalize (GObject *gobject)
{
  KrvObject *object = KRV_OBJECT_CAST (gobject);

  KRV_TSAN_ACQUIRE (object);
  KRV_CAT_TRACE_OBJECT (KRV_CAT_REFCOUNTING, object, "finalize");

  // Handlers are disconnected while the name and the mutex still exist, so whatever their teardown
  // runs does not meet a half-cleared object.
  g_signal_handlers_destroy (gobject);
  g_clear_pointer (&object->name, g_free);
  g_clear_pointer (&object->name_prefix, g_free);
  g_mutex_clear (&object->lock);
  krv_alloc_trace_free (_krv_object_trace, object);

  G_OBJECT_CLASS (krv_object_parent_class)->finalize (gobject);
}

static void
krv_object_set_property (GObject *gobject, guint prop_id, const GValue *value,
                         GParamSpec *pspec)
{
  KrvObject *object = KRV_OBJECT_CAST (gobject);
  switch (prop_id) {
    case PROP_NAME:
      // The boolean result has nowhere to go here, so renaming a parented object through the
      // property leaves the name as it was and shows up just as a warning.
      krv_object_set_name (object, g_value_get_string (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (gobject, prop_id, pspec);
      break;
  }
}

static void
krv_object_get_property (GObject *gobject, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvObject *object = KRV_OBJECT_CAST (gobject);
  switch (prop_id) {
    case PROP_NAME:
      // krv_object_get_name returns a fresh copy, and the value takes ownership of it, so there is
      // no second copy and nothing to free here.
      g_value_take_string (value, krv_object_get_name (object));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (gobject, prop_id, pspec);
      break;
  }
}

/* Plain notify first, then "deep-notify" on every ancestor, one reference held
 * at a time so a concurrent unparent only ends the walk early. */
static void
krv_object_dispatch_properties_changed (GObject *gobject, guint n_pspecs, GParamSpec **pspecs)
{
  G_OBJECT_CLASS (krv_object_parent_class)->dispatch_properties_changed (gobject, n_pspecs,
                                                                         pspecs);

  KrvObject *object = KRV_OBJECT_CAST (gobject);
  KrvObject *parent = krv_object_get_parent (object);
  // With A inside B inside C and two changed properties, B gets two emissions and then C gets two,
  // and all four name A as the origin. An object without a parent skips the loop.
  while (parent) {
    for (guint i = 0; i < n_pspecs; i++) {
      KRV_CAT_LOG_OBJECT (KRV_CAT_PROPERTIES, object, "deep notification from %s (%s)",
                          KRV_OBJECT_NAME_OR_NULL (object), pspecs[i]->name);
      g_signal_emit (parent, krv_object_signals[DEEP_NOTIFY],
                     g_quark_from_string (pspecs[i]->name), object, pspecs[i]);
    }
    KrvObject *old_parent = parent;
    // The next ancestor is fetched while the current one is still referenced; dropping the
    // reference first could free the object being asked.
    parent = krv_object_get_parent (old_parent);
    g_object_unref (old_parent);
  }
}

static void
krv_object_real_restore_thyself (KrvObject *object, gpointer self)
{
  // A subclass that replaces restore_thyself has to chain up to this function, or "object-loaded"
  // is not emitted for its objects.
  krv_class_signal_emit_by_name (object, "object-loaded", self);
}

/* ---- public API ---- */

gpointer
krv_object_ref (gpointer object)
{
  krv_return_val_if_fail (object != NULL, NULL);

  KRV_CAT_TRACE_OBJECT (KRV_CAT_REFCOUNTING, object, "%p ref %d->%d", object,
                        KRV_OBJECT_REFCOUNT_VALUE (object),
                        KRV_OBJECT_REFCOUNT_VALUE (object) + 1);
  g_object_ref (object);
  // Handing the same pointer back lets a caller take the reference and store it in one expression.
  return object;
}

void
krv_object_unref (gpointer object)
{
  krv_return_if_fail (object != NULL);
  /* "((GObject *) object)->ref_count > 0", read atomically */
  if (G_UNLIKELY (g_atomic_int_get (&((GObject *) object)->ref_count) <= 0)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "((GObject *) object)->ref_count > 0");
    return;
  }

  KRV_CAT_TRACE_OBJECT (KRV_CAT_REFCOUNTING, object, "%p unref %d->%d", object,
                        KRV_OBJECT_REFCOUNT_VALUE (object),
                        KRV_OBJECT_REFCOUNT_VALUE (object) - 1);
  // This may be the last reference, and dispose takes the object lock, so callers must not hold
  // that lock here.
  g_object_unref (object);
}

// On a floating object this adopts the existing reference, otherwise it adds one. For a new object
// the first call leaves the count at 1 and a second call raises it to 2.
void
krv_object_ref_sink (gpointer object)
{
  krv_return_if_fail (KRV_IS_OBJECT (object));

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  if (G_LIKELY (KRV_OBJECT_IS_FLOATING (object))) {
    KRV_CAT_TRACE_OBJECT (KRV_CAT_REFCOUNTING, object, "unsetting floating flag");
    KRV_OBJECT_FLAG_UNSET (object, KRV_OBJECT_FLOATING);
    return;
  }
  guard.unlock ();
  krv_object_ref (object);
}

// Gives up the floating reference and does nothing if it was already claimed. A new object that
// nobody else referenced is destroyed by this call, while one that was referenced once goes from 2
// to 1 and lives on.
void
krv_object_sink (gpointer object)
{
  krv_return_if_fail (KRV_IS_OBJECT (object));

  KRV_CAT_TRACE_OBJECT (KRV_CAT_REFCOUNTING, object, "sink");

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  if (G_LIKELY (KRV_OBJECT_IS_FLOATING (object))) {
    KRV_CAT_TRACE_OBJECT (KRV_CAT_REFCOUNTING, object, "clear floating flag");
    KRV_OBJECT_FLAG_UNSET (object, KRV_OBJECT_FLOATING);
    // The unref below can run dispose, which locks the same mutex, and finalize, which clears it,
    // so the lock must be released first.
    guard.unlock ();
    krv_object_unref (object);
  }
}

// Makes the slot own newobj in place of what it held; either side may be NULL. The slot is read
// and written without a lock, so the caller must keep other threads away from it.
void
krv_object_replace (KrvObject **oldobj, KrvObject *newobj)
{
  krv_return_if_fail (oldobj != NULL);
  krv_return_if_fail (*oldobj == NULL || KRV_IS_OBJECT (*oldobj));
  krv_return_if_fail (newobj == NULL || KRV_IS_OBJECT (newobj));

  KRV_CAT_TRACE_OBJECT (
      KRV_CAT_REFCOUNTING, *oldobj, "replace %p %s (%d) with %p %s (%d)", (gpointer) *oldobj,
      *oldobj ? KRV_STR_NULL (KRV_OBJECT_NAME (*oldobj)) : "(NONE)",
      *oldobj ? KRV_OBJECT_REFCOUNT_VALUE (*oldobj) : 0, (gpointer) newobj,
      newobj ? KRV_STR_NULL (KRV_OBJECT_NAME (newobj)) : "(NONE)",
      newobj ? KRV_OBJECT_REFCOUNT_VALUE (newobj) : 0);

  // The new object is referenced before the old one is released, because the old one might hold
  // the last reference to it. If both are the same object, the counts stay untouched.
  if (G_LIKELY (*oldobj != newobj)) {
    if (newobj)
      krv_object_ref (newobj);
    KrvObject *old = *oldobj;
    if (G_LIKELY (old))
      krv_object_unref (old);
    *oldobj = newobj;
  }
}

/* Caller holds no lock: takes the name-counter lock, then the object lock. */
static gboolean
set_default_name (KrvObject *object)
{
  const gchar *type_name = G_OBJECT_TYPE_NAME (object);
  guint count;
  {
    krv::MutexLock guard (&name_counter_lock);
    if (name_counts == NULL)
      name_counts = g_hash_table_new (g_direct_hash, g_direct_equal);
    // The exact type is the key, so a derived type counts separately from its base. A missing
    // entry looks up as NULL, which reads as 0, so the first object of a type gets number 0.
    gpointer key = GUINT_TO_POINTER (g_type_qname (G_OBJECT_TYPE (object)));
    count = GPOINTER_TO_UINT (g_hash_table_lookup (name_counts, key));
    g_hash_table_insert (name_counts, key, GUINT_TO_POINTER (count + 1));
  }

  // The third object of a type called KrvBin has count 2, giving "Bin2" and then "bin2". A type
  // without the prefix keeps its full name, so the first MyFilter becomes "myfilter0".
  if (strncmp (type_name, "Krv", 3) == 0)
    type_name += 3;
  gchar *tmp = g_strdup_printf ("%s%u", type_name, count);
  gchar *name = g_ascii_strdown (tmp, -1);
  g_free (tmp);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  // The number drawn above stays used even when the rename is refused, so gaps in the numbering
  // are normal.
  if (G_UNLIKELY (object->parent != NULL)) {
    guard.unlock ();
    g_free (name);
    KRV_WARNING_OBJECT (object, "parented objects can't be renamed");
    return FALSE;
  }
  g_free (object->name);
  object->name = name;
  return TRUE;
}

// A NULL name asks for a generated one. Names are frozen while the object has a parent, so a
// parent that checked its children's names for uniqueness can rely on them until it unparents the
// child.
gboolean
krv_object_set_name (KrvObject *object, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_OBJECT (object), FALSE);

  if (name == NULL)
    return set_default_name (object);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  if (G_UNLIKELY (object->parent != NULL)) {
    guard.unlock ();
    KRV_WARNING_OBJECT (object, "parented objects can't be renamed");
    return FALSE;
  }
  // Copying before freeing keeps the call correct when the argument points at the object's current
  // name.
  gchar *copy = g_strdup (name);
  g_free (object->name);
  object->name = copy;
  return TRUE;
}

// Returns a copy that the caller frees, because the stored string may be replaced as soon as the
// lock is dropped. An unnamed object gives NULL.
gchar *
krv_object_get_name (KrvObject *object)
{
  krv_return_val_if_fail (KRV_IS_OBJECT (object), NULL);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  return g_strdup (object->name);
}

void
krv_object_set_name_prefix (KrvObject *object, const gchar *name_prefix)
{
  krv_return_if_fail (KRV_IS_OBJECT (object));

  // The copy is made before the lock is taken, which keeps the locked part short; a NULL prefix
  // clears the stored one. Unlike the name, the prefix may change while the object has a parent.
  gchar *copy = g_strdup (name_prefix);
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  g_free (object->name_prefix);
  object->name_prefix = copy;
}

gchar *
krv_object_get_name_prefix (KrvObject *object)
{
  krv_return_val_if_fail (KRV_IS_OBJECT (object), NULL);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  return g_strdup (object->name_prefix);
}

// The parent gains one reference to the child, while the child stores a bare pointer back. Direct
// self-parenting is rejected; callers must keep longer loops out, since the walks up the tree end
// on reaching an object with no parent.
gboolean
krv_object_set_parent (KrvObject *object, KrvObject *parent)
{
  krv_return_val_if_fail (KRV_IS_OBJECT (object), FALSE);
  krv_return_val_if_fail (KRV_IS_OBJECT (parent), FALSE);
  krv_return_val_if_fail (object != parent, FALSE);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_REFCOUNTING, object, "set parent (ref and sink)");

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  if (G_UNLIKELY (object->parent != NULL)) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_REFCOUNTING, object,
                          "set parent failed, object already had a parent");
    // On failure neither the floating flag nor the count has changed, so the caller still owns
    // what it passed in.
    return FALSE;
  }
  object->parent = parent;
  /* the parent takes the floating reference, or a new one */
  const gboolean floating = KRV_OBJECT_IS_FLOATING (object);
  // A new object keeps its count of 1, now owned by the parent. One that was already sunk, also at
  // 1, goes to 2, so the earlier owner keeps its own reference.
  if (G_LIKELY (floating)) {
    KRV_CAT_TRACE_OBJECT (KRV_CAT_REFCOUNTING, object, "unsetting floating flag");
    KRV_OBJECT_FLAG_UNSET (object, KRV_OBJECT_FLOATING);
  }
  guard.unlock ();
  if (!floating)
    krv_object_ref (object);

  // Emitted after unlocking, so a handler can call krv_object_get_parent or krv_object_get_name on
  // the object without deadlock.
  g_signal_emit (object, krv_object_signals[PARENT_SET], 0, parent);
  return TRUE;
}

KrvObject *
krv_object_get_parent (KrvObject *object)
{
  krv_return_val_if_fail (KRV_IS_OBJECT (object), NULL);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  // The reference is taken under the child's lock so that an unparent cannot slip in between the
  // read and the ref. This counts on a parent detaching its children before it goes away. The
  // caller must unref the result.
  KrvObject *result = object->parent;
  if (G_LIKELY (result))
    g_object_ref (result);
  return result;
}

void
krv_object_unparent (KrvObject *object)
{
  krv_return_if_fail (KRV_IS_OBJECT (object));

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (object));
  KrvObject *parent = object->parent;
  if (G_LIKELY (parent != NULL)) {
    KRV_CAT_TRACE_OBJECT (KRV_CAT_REFCOUNTING, object, "unparent");
    // Clearing the pointer under the lock means that of two racing calls one finds the parent and
    // drops the reference, and the other does nothing.
    object->parent = NULL;
    guard.unlock ();

    // The signal comes before the unref because the parent's reference may be the last one.
    // Handlers already see no parent on the object and get the former one as the argument.
    g_signal_emit (object, krv_object_signals[PARENT_UNSET], 0, parent);
    krv_object_unref (object);
  }
}

// The walk starts at the object itself, so an object counts as its own ancestor. One reference is
// held at a time and no lock is kept between steps, so the answer can be outdated if the tree
// changes meanwhile.
gboolean
krv_object_has_ancestor (KrvObject *object, KrvObject *ancestor)
{
  if (object == NULL || ancestor == NULL)
    return FALSE;
  krv_return_val_if_fail (KRV_IS_OBJECT (object), FALSE);
  krv_return_val_if_fail (KRV_IS_OBJECT (ancestor), FALSE);

  KrvObject *parent = KRV_OBJECT_CAST (g_object_ref (object));
  while (parent) {
    if (parent == ancestor) {
      g_object_unref (parent);
      return TRUE;
    }
    KrvObject *tmp = krv_object_get_parent (parent);
    g_object_unref (parent);
    parent = tmp;
  }
  return FALSE;
}

// Returns TRUE when no child in the list has this name, which includes an empty list; unnamed
// children do not match. The caller must keep the list stable and must not hold the lock of a
// child in it, since each one is locked here in turn.
gboolean
krv_object_check_uniqueness (GList *list, const gchar *name)
{
  krv_return_val_if_fail (name != NULL, FALSE);

  for (GList *walk = list; walk; walk = walk->next) {
    KrvObject *child = KRV_OBJECT_CAST (walk->data);
    KRV_OBJECT_LOCK (child);
    gboolean eq = child->name != NULL && strcmp (child->name, name) == 0;
    KRV_OBJECT_UNLOCK (child);
    if (eq)
      return FALSE;
  }
  return TRUE;
}

gchar *
krv_object_get_path_string (KrvObject *object)
{
  krv_return_val_if_fail (KRV_IS_OBJECT (object), NULL);

  /* root first, one reference held on each */
  GSList *parentage = g_slist_prepend (NULL, g_object_ref (object));
  gpointer item = object;
  // Prepending while walking upwards leaves the topmost ancestor at the head. The reference
  // returned by krv_object_get_parent passes to the list, which releases it at the end.
  while (KRV_IS_OBJECT (item)) {
    KrvObject *parent = krv_object_get_parent (KRV_OBJECT_CAST (item));
    if (parent == NULL)
      break;
    parentage = g_slist_prepend (parentage, parent);
    item = parent;
  }

  GString *path = g_string_new ("");
  for (GSList *walk = parentage; walk; walk = walk->next) {
    gpointer p = walk->data;
    if (KRV_IS_OBJECT (p)) {
      gchar *name = krv_object_get_name (KRV_OBJECT_CAST (p));
      // The separator comes from the class of the object being added and goes in front of it, also
      // for the root. A KrvBin named "b" in a KrvPipeline named "p" gives
      // "/KrvPipeline:p/KrvBin:b" with the default separators.
      const gchar *sep = KRV_OBJECT_GET_CLASS (p)->path_string_separator;
      g_string_append_printf (path, "%s%s:%s", sep ? sep : "/", G_OBJECT_TYPE_NAME (p),
                              KRV_STR_NULL (name));
      g_free (name);
    } else if (G_IS_OBJECT (p)) {
      g_string_append_printf (path, "/%s:%p", G_OBJECT_TYPE_NAME (p), p);
    } else {
      g_string_append_printf (path, "/%p", p);
    }
  }

  g_slist_free_full (parentage, g_object_unref);
  return g_string_free (path, FALSE);
}

// Usable as a "deep-notify" handler that prints the changed property. excluded_props is the
// handler's user data, either NULL or a NULL-terminated array of names to keep quiet about.
void
krv_object_default_deep_notify (GObject *object, KrvObject *orig, GParamSpec *pspec,
                                gchar **excluded_props)
{
  (void) object;
  krv_return_if_fail (KRV_IS_OBJECT (orig));
  krv_return_if_fail (pspec != NULL);

  // Tested before the exclusion list, so an unreadable property gives the warning even when it is
  // excluded.
  if (!(pspec->flags & G_PARAM_READABLE)) {
    gchar *path = krv_object_get_path_string (orig);
    g_warning ("Parameter %s not readable in %s.", pspec->name, path);
    g_free (path);
    return;
  }

  if (excluded_props) {
    for (gchar **ex = excluded_props; *ex; ex++)
      if (strcmp (pspec->name, *ex) == 0)
        return;
  }

  GValue value = G_VALUE_INIT;
  g_value_init (&value, pspec->value_type);
  // The value is read now, not carried by the signal, so after quick successive changes the
  // printed value may be newer than the one that caused the notification.
  g_object_get_property (G_OBJECT (orig), pspec->name, &value);

  gchar *str;
  if (G_IS_PARAM_SPEC_ENUM (pspec)) {
    // The lookup gives NULL for a number the enum does not define; the text then reads "(NULL)"
    // with the raw number after it.
    GEnumValue *ev = g_enum_get_value (G_PARAM_SPEC_ENUM (pspec)->enum_class,
                                       g_value_get_enum (&value));
    str = g_strdup_printf ("%s (%d)", ev ? ev->value_nick : "(NULL)", g_value_get_enum (&value));
  } else {
    str = g_strdup_value_contents (&value);
  }

  gchar *path = krv_object_get_path_string (orig);
  g_print ("%s: %s = %s\n", path, pspec->name, str);
  g_free (path);
  g_free (str);
  g_value_unset (&value);
}

void
krv_object_default_error (KrvObject *source, const GError *error, const gchar *debug)
{
  // The placeholder is duplicated so that both cases yield a string that the g_free at the end may
  // release.
  gchar *name = source ? krv_object_get_path_string (source) : g_strdup ("(NULL)");

  g_print (_("ERROR: from element %s: %s\n"), name,
           error ? KRV_STR_NULL (error->message) : "(NULL)");
  if (debug)
    g_print (_("Additional debug info:\n%s\n"), debug);
  g_free (name);
}

// Runs the class hook first, so "object-saved" handlers see the parent node after the subclass has
// written to it. The return value is the parent passed in, whatever the hook returns.
gpointer
krv_object_save_thyself (KrvObject *object, gpointer parent)
{
  krv_return_val_if_fail (KRV_IS_OBJECT (object), NULL);
  krv_return_val_if_fail (parent != NULL, NULL);

  KrvObjectClass *oclass = KRV_OBJECT_GET_CLASS (object);
  if (oclass->save_thyself)
    oclass->save_thyself (object, parent);

  g_signal_emit (object, krv_object_signals[OBJECT_SAVED], 0, parent);
  return parent;
}

void
krv_object_restore_thyself (KrvObject *object, gpointer self)
{
  krv_return_if_fail (KRV_IS_OBJECT (object));
  krv_return_if_fail (self != NULL);

  KrvObjectClass *oclass = KRV_OBJECT_GET_CLASS (object);
  if (oclass->restore_thyself)
    oclass->restore_thyself (object, self);
}

// Derived classes share the signal object, so a handler connected through one class also hears
// about objects of the others. It receives the signal object first, then the restored object, the
// self pointer and func_data.
guint
krv_class_signal_connect (KrvObjectClass *klass, const gchar *name, gpointer func,
                          gpointer func_data)
{
  krv_return_val_if_fail (klass != NULL, 0);
  krv_return_val_if_fail (name != NULL, 0);
  return g_signal_connect (klass->signal_object, name, G_CALLBACK (func), func_data);
}

// The name must be a signal of the shared signal object that takes an object and a pointer, since
// the arguments are passed unchecked as varargs.
void
krv_class_signal_emit_by_name (KrvObject *object, const gchar *name, gpointer self)
{
  krv_return_if_fail (KRV_IS_OBJECT (object));
  krv_return_if_fail (name != NULL);

  KrvObjectClass *oclass = KRV_OBJECT_GET_CLASS (object);
  g_signal_emit_by_name (oclass->signal_object, name, object, self);
}

#ifdef KRV_TSAN
#undef g_object_unref
/* The unrefs of one object meet at one of these; an unref that leaves others is
 * done while holding it, so the thread that then finds the last reference has
 * seen every earlier one (the detector sees these pthread-based locks). */
static std::recursive_mutex tsan_unref_stripes[64];

void
_krv_tsan_object_unref (gpointer object)
{
  // The low four bits are dropped because allocated addresses tend to share them, which would
  // crowd the stripes. Address 0x1230 becomes 0x123, or 291, and 291 % 64 picks stripe 35.
  std::recursive_mutex &stripe = tsan_unref_stripes[(GPOINTER_TO_SIZE (object) >> 4) % 64];
  stripe.lock ();
  // With two references dropped by two threads, the first sees 2, publishes its accesses and
  // unrefs under the stripe. The second then sees 1 and takes the path below.
  if (g_atomic_int_get (&((GObject *) object)->ref_count) > 1) {
    __tsan_release (object);
    g_object_unref (object);
    stripe.unlock ();
    return;
  }
  // The last unref runs dispose and finalize, which can unref further objects, so the stripe is
  // released first. The acquire pairs with the releases above, so teardown is ordered after the
  // earlier users' accesses.
  stripe.unlock ();
  __tsan_acquire (object);
  g_object_unref (object);
}
#endif
