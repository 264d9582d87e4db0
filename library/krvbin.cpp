/* Bins: children, sorted iteration, state changes from the sinks upward, the child
 * message cache and its aggregate messages, clock selection, query folding and latency. */
#include "krv-private.h"

#include <korvid/krvbin.h>
#include <korvid/krvbus.h>
#include <korvid/krvchildproxy.h>
#include <korvid/krvclock.h>
#include <korvid/krvelement.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krverror.h>
#include <korvid/krvevent.h>
#include <korvid/krvindex.h>
#include <korvid/krvinfo.h>
#include <korvid/krviterator.h>
#include <korvid/krvmessage.h>
#include <korvid/krvobject.h>
#include <korvid/krvpad.h>
#include <korvid/krvquery.h>
#include <korvid/krvstructure.h>
#include <korvid/krvutils.h>
#include <korvid/krvxml.h>

#include <glib/gi18n-lib.h>
#include <libxml/tree.h>
#include <stdarg.h>
#include <string.h>

#include <new>

// Implements a container element that runs a group of child elements as one. Adding a child
// parents it and hands it the bin's bus, times and clock; its messages then return through a
// handler on that bus, which caches some kinds, swallows others and sums them up as messages from
// the bin itself. A state change walks the children in sorted order, sinks first. When a child
// answers asynchronously the bin stays pending until the cache holds no async-start any more, then
// commits and may schedule the next step on a thread pool. Cookies moved by additions, removals
// and link changes make running iterators start over.
KRV_DEBUG_CATEGORY_STATIC (bin_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT bin_debug

/* Locking: the bin's object lock guards children, the counters and cookies, messages,
 * polling, the clock fields and everything in the private part. It is released before
 * posting, forwarding, calling a child's set-state and running a continuation.
 * Order: bin state lock, child state lock, child object lock; bin object lock, child
 * object lock. */
struct _KrvBinPrivate {
  // When TRUE, a bin inside another bin acts like a top-level one during asynchronous changes: it
  // schedules its own continuation, posts no async-start to its parent and recalculates latency on
  // the way to PLAYING.
  gboolean asynchandling;
  /* an async commit asked for while change_state walked the children */
  gboolean pending_async_done;
  /* incremented on add, remove and the end of every structure change */
  guint32 structure_cookie;
  // An owned reference, or NULL while no index is set. A new child receives it on add;
  // krv_bin_set_index_func passes a replacement to the children already there.
  KrvIndex *index;
  // Read by bin_do_message_forward, which the end-of-stream, segment, async-start and async-done
  // handlers call. Those messages would otherwise end in the cache; an error goes upward as it is
  // and needs no wrapped copy.
  gboolean message_forward;
  /* [object] child name -> child, for the uniqueness check of add: a child
   * cannot be renamed while parented, so the keys stay true */
  GHashTable *names;
  /* set by dispose: the removals that empty a dying bin skip recomputing the
   * bin's sink, source and preroll state from the remaining children */
  gboolean disposing;
};

enum { ELEMENT_ADDED, ELEMENT_REMOVED, DO_LATENCY, LAST_SIGNAL };

// PROP_0 takes up id 0, which GObject does not accept for a property, so the real ids start at 1.
enum { PROP_0, PROP_ASYNC_HANDLING, PROP_MESSAGE_FORWARD };

#define DEFAULT_ASYNC_HANDLING FALSE
#define DEFAULT_MESSAGE_FORWARD FALSE

// Indexed by the signal enum. krv_bin_class_init fills it before an instance can exist, and
// nothing writes it later, so the emitting code reads it without a lock.
static guint krv_bin_signals[LAST_SIGNAL] = {0};

/* Whether a child still prerolling delays an upward state change; KRV_COMPAT. */
static gboolean enable_latency = TRUE;

static void krv_bin_dispose (GObject *object);
static void krv_bin_finalize (GObject *object);
static void krv_bin_set_property (GObject *object, guint prop_id, const GValue *value,
                                  GParamSpec *pspec);
static void krv_bin_get_property (GObject *object, guint prop_id, GValue *value,
                                  GParamSpec *pspec);

static KrvStateChangeReturn krv_bin_change_state_func (KrvElement *element,
                                                       KrvStateChange transition);
static KrvStateChangeReturn krv_bin_get_state_func (KrvElement *element, KrvState *state,
                                                    KrvState *pending, KrvClockTime timeout);
static gboolean krv_bin_set_clock_func (KrvElement *element, KrvClock *clock);
static KrvClock *krv_bin_provide_clock_func (KrvElement *element);
static struct _KrvIndex *krv_bin_get_index_func (KrvElement *element);
static gpointer krv_bin_save_thyself (KrvObject *object, gpointer parent);
static void krv_bin_restore_thyself (KrvObject *object, gpointer self);
static void krv_bin_set_index_func (KrvElement *element, struct _KrvIndex *index);
static gboolean krv_bin_send_event (KrvElement *element, KrvEvent *event);
static gboolean krv_bin_query (KrvElement *element, KrvQuery *query);

static gboolean krv_bin_add_func (KrvBin *bin, KrvElement *element);
static gboolean krv_bin_remove_func (KrvBin *bin, KrvElement *element);
static void krv_bin_handle_message_func (KrvBin *bin, KrvMessage *message);
static gboolean krv_bin_do_latency_func (KrvBin *bin);

static KrvBusSyncReply bin_bus_handler (KrvBus *bus, KrvMessage *message, gpointer data);
static void bin_continue_func (gpointer data, gpointer user_data);

static void krv_bin_child_proxy_init (gpointer g_iface, gpointer iface_data);

/* ---- type registration ---- */

static void
krv_bin_register_extra (GType type)
{
  // The category has to exist before the first log line that uses it, which is why it is set up
  // during type registration and not in an instance.
  KRV_DEBUG_CATEGORY_INIT (bin_debug, "bin", KRV_DEBUG_BOLD,
                           "debugging info for the 'bin' container element");

  // The order of the two tests matters: "no-live-preroll" contains "live-preroll", so testing the
  // shorter text first would match both values and switch the delay on when it was meant to be
  // off. A value with neither text leaves the default.
  const gchar *compat = g_getenv ("KRV_COMPAT");
  if (compat != NULL) {
    if (strstr (compat, "no-live-preroll"))
      enable_latency = FALSE;
    else if (strstr (compat, "live-preroll"))
      enable_latency = TRUE;
  }

  static const GInterfaceInfo child_proxy_info = {krv_bin_child_proxy_init, NULL, NULL};
  g_type_add_interface_static (type, KRV_TYPE_CHILD_PROXY, &child_proxy_info);
}

// The code argument runs inside the once-only registration, when the type id is already known.
// G_ADD_PRIVATE reserves room for the private struct there, and krv_bin_register_extra adds the
// child proxy interface before the class is first initialised.
G_DEFINE_TYPE_WITH_CODE (KrvBin, krv_bin, KRV_TYPE_ELEMENT,
                         G_ADD_PRIVATE (KrvBin) krv_bin_register_extra (g_define_type_id))

/* ---- class ---- */

/* The first handler that runs decides and stops the emission. */
static gboolean
first_handler_accumulator (GSignalInvocationHint *, GValue *return_accu,
                           const GValue *handler_return, gpointer)
{
  // Returning FALSE ends the emission, and the answer stored is that of the handler that just ran,
  // even when it is FALSE. Since do-latency is a run-last signal, an ordinary connected handler
  // comes before krv_bin_do_latency_func and so replaces it.
  g_value_set_boolean (return_accu, g_value_get_boolean (handler_return));
  return FALSE;
}

static void
krv_bin_class_init (KrvBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvElementClass *element_class = KRV_ELEMENT_CLASS (klass);

  gobject_class->set_property = krv_bin_set_property;
  gobject_class->get_property = krv_bin_get_property;
  gobject_class->dispose = krv_bin_dispose;
  KRV_OBJECT_CLASS (klass)->save_thyself = krv_bin_save_thyself;
  KRV_OBJECT_CLASS (klass)->restore_thyself = krv_bin_restore_thyself;
  gobject_class->finalize = krv_bin_finalize;

  g_object_class_install_property (
      gobject_class, PROP_ASYNC_HANDLING,
      g_param_spec_boolean ("async-handling", "Async Handling",
                            "The bin will handle Asynchronous state changes",
                            DEFAULT_ASYNC_HANDLING,
                            (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (
      gobject_class, PROP_MESSAGE_FORWARD,
      g_param_spec_boolean ("message-forward", "Message Forward",
                            "Forwards all children messages", DEFAULT_MESSAGE_FORWARD,
                            (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  // Run-first means a subclass's element_added method has finished before connected handlers see
  // the child. krv_bin_add_func and bin_release_child emit these signals with the bin's lock
  // released, so a handler may take it.
  krv_bin_signals[ELEMENT_ADDED] =
      g_signal_new ("element-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_FIRST,
                    G_STRUCT_OFFSET (KrvBinClass, element_added), NULL, NULL,
                    g_cclosure_marshal_generic, G_TYPE_NONE, 1, KRV_TYPE_ELEMENT);
  krv_bin_signals[ELEMENT_REMOVED] =
      g_signal_new ("element-removed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_FIRST,
                    G_STRUCT_OFFSET (KrvBinClass, element_removed), NULL, NULL,
                    g_cclosure_marshal_generic, G_TYPE_NONE, 1, KRV_TYPE_ELEMENT);
  krv_bin_signals[DO_LATENCY] =
      g_signal_new ("do-latency", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvBinClass, do_latency), first_handler_accumulator,
                    NULL, g_cclosure_marshal_generic, G_TYPE_BOOLEAN, 0, G_TYPE_NONE);

  element_class->change_state = krv_bin_change_state_func;
  element_class->get_state = krv_bin_get_state_func;
  element_class->set_clock = krv_bin_set_clock_func;
  element_class->provide_clock = krv_bin_provide_clock_func;
  element_class->get_index = krv_bin_get_index_func;
  element_class->set_index = krv_bin_set_index_func;
  element_class->send_event = krv_bin_send_event;
  element_class->query = krv_bin_query;

  krv_element_class_set_details_simple (element_class, "Generic bin", "Generic/Bin",
                                        "Simple container object",
                                        "Korvid developers");

  // These entries are the hooks a subclass replaces. krv_bin_add and krv_bin_remove report a NULL
  // entry as not supported and return FALSE, while bin_bus_handler just releases the message when
  // handle_message is NULL.
  klass->add_element = krv_bin_add_func;
  klass->remove_element = krv_bin_remove_func;
  klass->handle_message = krv_bin_handle_message_func;
  klass->do_latency = krv_bin_do_latency_func;

  GError *err = NULL;
  // No upper limit on threads (-1): a continuation can block on its bin's state lock, and a
  // bounded pool could fill up with such waiters. A subclass gets the same pool, as GObject copies
  // the parent's class structure into its own. The pointer may be NULL after a failure, which
  // bin_push_continuation_unlocked checks.
  klass->pool = g_thread_pool_new (bin_continue_func, NULL, -1, FALSE, &err);
  if (err != NULL) {
    g_critical ("could alloc threadpool %s", err->message);
    g_error_free (err);
  }
}

/* ---- instance lifecycle ---- */

static void
krv_bin_init (KrvBin *bin)
{
  bin->priv = (KrvBinPrivate *) krv_bin_get_instance_private (bin);
  bin->numchildren = 0;
  bin->children = NULL;
  bin->children_cookie = 0;
  bin->messages = NULL;
  bin->provided_clock = NULL;
  bin->clock_dirty = FALSE;
  bin->priv->asynchandling = DEFAULT_ASYNC_HANDLING;
  bin->priv->message_forward = DEFAULT_MESSAGE_FORWARD;
  bin->priv->structure_cookie = 0;
  // The table frees its copied names itself but has no destructor for the values: the children are
  // borrowed here, and the bin's reference to a child is the one that comes with parenting.
  bin->priv->names = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);

  KrvBus *bus = krv_bus_new ();
  krv_object_ref_sink (bus);
  bin->child_bus = bus;
  KRV_DEBUG_OBJECT (bin, "using bus %p to listen to children",
                    (gpointer) bus);
  // The handler receives the bin as a plain pointer without a reference, so dispose has to detach
  // it before the bin's memory goes.
  krv_bus_set_sync_handler (bus, bin_bus_handler, bin);
}

static void
krv_bin_dispose (GObject *object)
{
  KrvBin *bin = KRV_BIN_CAST (object);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_REFCOUNTING, object, "dispose");

  // The fields are emptied under the lock and released after it, because a last unref can run code
  // that takes locks of its own. Stealing leaves NULL behind, so a second dispose, which GObject
  // permits, finds nothing to release twice.
  KRV_OBJECT_LOCK (bin);
  KrvBus *child_bus = (KrvBus *) g_steal_pointer (&bin->child_bus);
  KrvClock *provided_clock = (KrvClock *) g_steal_pointer (&bin->provided_clock);
  KrvElement *clock_provider = (KrvElement *) g_steal_pointer (&bin->clock_provider);
  KrvIndex *index = (KrvIndex *) g_steal_pointer (&bin->priv->index);
  GList *messages = (GList *) g_steal_pointer (&bin->messages);
  KRV_OBJECT_UNLOCK (bin);

  if (child_bus) {
    /* a late post from a child must not reach a bin that is going away */
    krv_bus_set_sync_handler (child_bus, NULL, NULL);
    krv_object_unref (child_bus);
  }
  g_clear_pointer (&provided_clock, krv_object_unref);
  g_clear_pointer (&clock_provider, krv_object_unref);
  g_clear_pointer (&index, krv_object_unref);
  g_list_free_full (messages, (GDestroyNotify) krv_mini_object_unref);

  KRV_OBJECT_LOCK (bin);
  bin->priv->disposing = TRUE;
  KRV_OBJECT_UNLOCK (bin);
  // The head is read afresh each time round, since a successful removal deletes that link. A
  // refused removal would leave the same head in place and repeat for ever, hence the break. Going
  // through krv_bin_remove lets a subclass's own remove_element take part.
  while (bin->children) {
    KrvElement *child = KRV_ELEMENT_CAST (bin->children->data);
    if (!krv_bin_remove (bin, child)) {
      g_critical ("could not remove child %s from bin %s",
                  KRV_STR_NULL (KRV_OBJECT_NAME (child)), KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
      break;
    }
  }
  if (G_UNLIKELY (bin->children != NULL))
    g_critical ("could not remove elements from bin '%s'",
                KRV_STR_NULL (KRV_OBJECT_NAME (bin)));

  // The parent class comes last, after the children have been taken out with the bin's locks,
  // flags and name still usable.
  G_OBJECT_CLASS (krv_bin_parent_class)->dispose (object);
}

static void
krv_bin_finalize (GObject *object)
{
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_REFCOUNTING, object, "finalize");
  // The table has to live until finalize: the removals made by dispose still look names up in it.
  // Its remaining keys are freed along with it.
  g_hash_table_unref (KRV_BIN_CAST (object)->priv->names);
  G_OBJECT_CLASS (krv_bin_parent_class)->finalize (object);
}

static void
krv_bin_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvBin *bin = KRV_BIN_CAST (object);

  switch (prop_id) {
    case PROP_ASYNC_HANDLING: {
      // The braces give the guard a scope of its own: C++ forbids a jump to a later case label
      // across its initialisation, and the lock is released when the block is left.
      krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
      // Only the flag changes. A state change already under way is not restarted; it meets the new
      // value the next time it reads the flag under the lock.
      bin->priv->asynchandling = g_value_get_boolean (value);
      break;
    }
    case PROP_MESSAGE_FORWARD: {
      krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
      bin->priv->message_forward = g_value_get_boolean (value);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_bin_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvBin *bin = KRV_BIN_CAST (object);

  switch (prop_id) {
    case PROP_ASYNC_HANDLING: {
      krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
      g_value_set_boolean (value, bin->priv->asynchandling);
      break;
    }
    case PROP_MESSAGE_FORWARD: {
      krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
      g_value_set_boolean (value, bin->priv->message_forward);
      break;
    }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

/* ---- child proxy ---- */

static guint
krv_bin_child_proxy_get_children_count (KrvChildProxy *child_proxy)
{
  KrvBin *bin = KRV_BIN_CAST (child_proxy);
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  return (guint) bin->numchildren;
}

static KrvObject *
krv_bin_child_proxy_get_child_by_index (KrvChildProxy *child_proxy, guint index)
{
  KrvBin *bin = KRV_BIN_CAST (child_proxy);
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  // An index past the end gives NULL. Index 0 is the newest child, because add prepends: after
  // adding a, b and c it names c. The reference is taken under the lock, so a removal on another
  // thread cannot free the child before the caller holds it.
  gpointer child = g_list_nth_data (bin->children, index);
  return child ? KRV_OBJECT_CAST (krv_object_ref (child)) : NULL;
}

static void
krv_bin_child_proxy_init (gpointer g_iface, gpointer)
{
  KrvChildProxyInterface *iface = (KrvChildProxyInterface *) g_iface;
  iface->get_children_count = krv_bin_child_proxy_get_children_count;
  iface->get_child_by_index = krv_bin_child_proxy_get_child_by_index;
}

/* ---- the message cache ---- */

/* A cached message from src (NULL: any source) whose kind is in types; borrowed.
 * Bin lock held. */
static KrvMessage *
find_message_unlocked (KrvBin *bin, KrvObject *src, guint types)
{
  // Message kinds are single bits, so one call can search for several kinds at once. The caller
  // has to finish with the result before it drops the lock, as another thread may then replace or
  // remove that message.
  for (GList *walk = bin->messages; walk; walk = walk->next) {
    KrvMessage *message = (KrvMessage *) walk->data;
    if ((src == NULL || KRV_MESSAGE_SRC (message) == src) &&
        (KRV_MESSAGE_TYPE (message) & types) != 0)
      return message;
  }
  return NULL;
}

/* Caches message (taken over) in place of one from the same source whose kind is
 * in types. Bin lock held. */
static void
replace_message_unlocked (KrvBin *bin, KrvMessage *message, guint types)
{
  const gchar *name = KRV_MESSAGE_TYPE_NAME (message);
  KrvObject *src = KRV_MESSAGE_SRC (message);

  // A message without a source cannot be matched to a child later, so it is released here. The
  // caller has given its reference away in this case too and must not touch the message again.
  if (src == NULL) {
    KRV_DEBUG_OBJECT (bin, "got message %s from (NULL), not processing", name);
    krv_message_unref (message);
    return;
  }

  // The kind replaced may differ from the new one: an async-done or segment-done takes the place
  // of its child's start message. What is left of the start kind therefore shows who has not
  // finished. With A and B both started, A's done leaves B's start, and a search for starts still
  // finds one.
  for (GList *walk = bin->messages; walk; walk = walk->next) {
    KrvMessage *old = (KrvMessage *) walk->data;
    if (KRV_MESSAGE_SRC (old) == src && (KRV_MESSAGE_TYPE (old) & types) != 0) {
      KRV_DEBUG_OBJECT (bin, "replace old message %s with %s message", KRV_MESSAGE_TYPE_NAME (old),
                        name);
      walk->data = message;
      krv_message_unref (old);
      return;
    }
  }
  KRV_DEBUG_OBJECT (bin, "got new message %p, %s from %s", (gpointer) message, name,
                    KRV_OBJECT_NAME (src));
  bin->messages = g_list_prepend (bin->messages, message);
}

/* Drops every cached message from src (NULL: all) whose kind is in types (0: all).
 * Bin lock held. */
static void
remove_messages_unlocked (KrvBin *bin, KrvObject *src, guint types)
{
  GList *walk = bin->messages;
  while (walk) {
    // Read before the message is judged, because deleting the link frees it.
    GList *next = walk->next;
    KrvMessage *message = (KrvMessage *) walk->data;
    if ((src == NULL || KRV_MESSAGE_SRC (message) == src) &&
        (types == 0 || (KRV_MESSAGE_TYPE (message) & types) != 0)) {
      KRV_DEBUG_OBJECT (bin, "deleting message %p of type %s", (gpointer) message,
                        KRV_MESSAGE_TYPE_NAME (message));
      bin->messages = g_list_delete_link (bin->messages, walk);
      krv_message_unref (message);
    }
    walk = next;
  }
}

static void
post_state_changed (KrvBin *bin, KrvState old_state, KrvState new_state, KrvState pending)
{
  krv_element_post_message (KRV_ELEMENT_CAST (bin),
                            krv_message_new_state_changed (KRV_OBJECT_CAST (bin), old_state,
                                                           new_state, pending));
}

/* Unlinks every pad of element from its peer. */
static void
unlink_pads (KrvElement *element)
{
  // After a resync the walk may show a pad again. If it was unlinked the first time it has no peer
  // now and passes straight through, so nothing has to be undone and keep_on_resync is enough.
  krv::iterator_walk (
      krv_element_iterate_pads (element),
      [] (gpointer item) {
        KrvPad *pad = KRV_PAD_CAST (item);
        KrvPad *peer = krv_pad_get_peer (pad);
        if (peer) {
          // A link runs from source to sink, and krv_pad_unlink takes the pads in that order, so
          // the pad's direction decides which of the two comes first.
          if (KRV_PAD_IS_SRC (pad))
            krv_pad_unlink (pad, peer);
          else
            krv_pad_unlink (peer, pad);
          krv_object_unref (peer);
        }
        krv_object_unref (pad);
        return true;
      },
      krv::keep_on_resync);
}

/* Reads one of element's flags under its lock. */
static gboolean
element_flag_is_set (KrvElement *element, guint32 flag)
{
  // Callers such as is_eos_unlocked already hold the bin's lock when they get here; taking the
  // child's lock under it follows the permitted order.
  KRV_OBJECT_LOCK (element);
  gboolean set = KRV_OBJECT_FLAG_IS_SET (element, flag);
  KRV_OBJECT_UNLOCK (element);
  return set;
}

/* ---- async-done handling ---- */

namespace {

struct BinContinueData {
  // An owned reference, so the bin outlives the time its continuation spends in the pool's queue.
  // bin_continue_func drops it, or bin_push_continuation_unlocked when there is no pool.
  KrvBin *bin;
  // The element's state_cookie at the moment of scheduling, kept for the comparison in
  // bin_continue_func.
  guint32 cookie;
  // The final state of the change and not the next step, which is worked out when the continuation
  // runs.
  KrvState pending;
};

}  // namespace

/* After a commit to current on the way to pending: ends the change, or makes the
 * continuation that takes the next step (NULL when none is needed). Bin lock held. */
static BinContinueData *
bin_end_or_continue_unlocked (KrvBin *bin, KrvState current, KrvState pending)
{
  // A nested bin without async-handling stops here even short of its target, because its parent
  // takes it further. For other bins the target decides: after a commit to PAUSED with PAUSED
  // pending the change is over, while PLAYING pending leads to a continuation.
  if ((KRV_OBJECT_PARENT (bin) != NULL && !bin->priv->asynchandling) || pending == current) {
    KRV_STATE_PENDING (bin) = KRV_STATE_VOID_PENDING;
    KRV_STATE_NEXT (bin) = KRV_STATE_VOID_PENDING;
    KRV_DEBUG_OBJECT (bin, "completed state change, pending VOID");
    return NULL;
  }
  KRV_DEBUG_OBJECT (bin, "continue state change, pending %s",
                    krv_element_state_get_name (pending));
  BinContinueData *cont = g_new0 (BinContinueData, 1);
  cont->bin = KRV_BIN_CAST (krv_object_ref (bin));
  cont->cookie = KRV_ELEMENT_CAST (bin)->state_cookie;
  cont->pending = pending;
  // Replaces the result that bin_handle_async_done_unlocked has just stored: with a step still to
  // come the change counts as unfinished.
  KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_ASYNC;
  /* The step still to come, from the state just committed: counted from the old
   * state it would name that state again, and a request for it meanwhile would
   * be taken as busy and never be finished once the continuation stands down. */
  KRV_STATE_NEXT (bin) = KRV_STATE_GET_NEXT (current, pending);
  return cont;
}

/* Hands cont (taken over) to the class pool. Bin lock held; released around
 * dropping a continuation that has no pool to run on. */
static void
bin_push_continuation_unlocked (KrvBin *bin, BinContinueData *cont)
{
  KrvBinClass *klass = KRV_BIN_GET_CLASS (bin);
  KRV_DEBUG_OBJECT (bin, "pushing continue on thread pool");
  if (G_UNLIKELY (klass->pool == NULL)) {
    /* no pool was made for the class: nobody could ever continue the change */
    KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_FAILURE;
    // Wakes the threads waiting for the bin's state, so that they see the failure and do not wait
    // for a step that will not run.
    KRV_STATE_BROADCAST (bin);
    KRV_OBJECT_UNLOCK (bin);
    krv_object_unref (cont->bin);
    g_free (cont);
    KRV_OBJECT_LOCK (bin);
    return;
  }
  GError *err = NULL;
  /* on failure the continuation stays queued for the next pool thread */
  KRV_TSAN_RELEASE (cont);
  // The continuation belongs to the pool from here on, even when the push reports an error, since
  // GLib keeps the data queued in that case. Freeing it in the error branch would leave the queue
  // pointing at released memory.
  if (!g_thread_pool_push (klass->pool, cont, &err)) {
    g_warning ("could not start a thread to continue the state change of bin '%s': %s",
               KRV_STR_NULL (KRV_OBJECT_NAME (bin)), err ? err->message : "");
    g_clear_error (&err);
  }
}

/* Commits the bin's pending step once no child is prerolling any more: posts
 * state-changed and async-done upward and, for a bin that drives its own
 * continuation, schedules the next step on the class pool. Bin lock held; released
 * around the posting. */
static void
bin_handle_async_done_unlocked (KrvBin *bin, KrvStateChangeReturn ret, gboolean flag_pending)
{
  KrvElement *element = KRV_ELEMENT_CAST (bin);

  // A failure, such as one recorded by bin_handle_error_message, has to survive a commit that
  // arrives late. Going on would overwrite it with ret below.
  if (KRV_STATE_RETURN (bin) == KRV_STATE_CHANGE_FAILURE) {
    KRV_DEBUG_OBJECT (bin, "we had an error");
    return;
  }
  // krv_bin_change_state_func is still walking the children, and a commit now would move the state
  // under it. With flag_pending the request is remembered for bin_end_polling; callers that pass
  // FALSE leave no trace.
  if (bin->polling) {
    KRV_DEBUG_OBJECT (bin, "state change busy");
    if (flag_pending)
      bin->priv->pending_async_done = TRUE;
    return;
  }
  // A settled bin has no step to commit. This is the way out when, for example, a NO_PREROLL child
  // is added to a bin that is not changing state.
  if (KRV_STATE_PENDING (bin) == KRV_STATE_VOID_PENDING) {
    KRV_DEBUG_OBJECT (bin, "nothing pending");
    return;
  }

  // Saved before it is overwritten two lines down, because it helps decide whether a state-changed
  // message is posted.
  KrvStateChangeReturn old_ret = KRV_STATE_RETURN (bin);
  // The pending state is raised again to the target. A bin that fell from PLAYING while a child
  // prerolled has PAUSED pending but PLAYING as target; with PLAYING pending, the commit to PAUSED
  // below is followed by a continuation that goes back up.
  KrvState pending = KRV_STATE_TARGET (bin);
  KRV_STATE_RETURN (bin) = ret;
  KRV_STATE_PENDING (bin) = pending;

  KrvMessage *amessage = krv_message_new_async_done (KRV_OBJECT_CAST (bin));

  KrvState old_state = KRV_STATE (bin);
  KrvState old_next = KRV_STATE_NEXT (bin);

  // The step into PLAYING is not committed here. The state stays, say, PAUSED, so it differs from
  // the pending PLAYING, and a bin that drives itself gets a continuation which takes that step by
  // walking the children.
  if (old_next != KRV_STATE_PLAYING) {
    KRV_INFO_OBJECT (bin, "committing state from %s to %s, old pending %s",
                     krv_element_state_get_name (old_state),
                     krv_element_state_get_name (old_next),
                     krv_element_state_get_name (pending));
    KRV_STATE (bin) = old_next;
  } else {
    KRV_INFO_OBJECT (bin, "setting state from %s to %s, pending %s",
                     krv_element_state_get_name (old_state),
                     krv_element_state_get_name (old_state),
                     krv_element_state_get_name (pending));
  }

  BinContinueData *cont = bin_end_or_continue_unlocked (bin, KRV_STATE (bin), pending);
  KrvState new_pending = KRV_STATE_PENDING (bin);
  KRV_OBJECT_UNLOCK (bin);

  // Nothing is announced when the step led into PLAYING, as the state was left alone, or when a
  // change that was not asynchronous ends where it began. An asynchronous one is announced even
  // with equal states: a bin that fell to PAUSED and has prerolled again reports PAUSED to PAUSED.
  if (!(old_next == KRV_STATE_PLAYING ||
        (old_ret != KRV_STATE_CHANGE_ASYNC && old_next == old_state)))
    post_state_changed (bin, old_state, old_next, new_pending);
  KRV_DEBUG_OBJECT (bin, "posting ASYNC_DONE to parent");
  krv_element_post_message (element, amessage);

  KRV_OBJECT_LOCK (bin);
  // The continuation is pushed only after the messages have gone out, so the messages of this step
  // come before those the next step makes on a pool thread.
  if (cont) {
    bin_push_continuation_unlocked (bin, cont);
  } else {
    KRV_DEBUG_OBJECT (bin, "state change complete");
    KRV_STATE_BROADCAST (bin);
  }
}

static void
bin_continue_func (gpointer data, gpointer)
{
  BinContinueData *cont = (BinContinueData *) data;
  KRV_TSAN_ACQUIRE (cont);
  KrvBin *bin = cont->bin;
  KrvElement *element = KRV_ELEMENT_CAST (bin);

  KRV_DEBUG_OBJECT (bin, "waiting for state lock");
  // Taken before the object lock, as the lock order demands, and held until the step is over. A
  // thread that needs the state lock for its own change cannot slip in between the cookie check
  // and the step.
  KRV_STATE_LOCK (bin);
  KRV_DEBUG_OBJECT (bin, "doing state continue");
  KRV_OBJECT_LOCK (bin);
  /* a newer set-state has overtaken the continuation when the cookie moved on */
  gboolean current_change = cont->cookie == element->state_cookie;
  // The step starts from the state the bin has now, not from one stored with the continuation. In
  // PAUSED with PLAYING pending it is the transition PAUSED to PLAYING.
  KrvState current = KRV_STATE (bin);
  KrvState next = KRV_STATE_GET_NEXT (current, cont->pending);
  if (current_change) {
    KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_ASYNC;
    KRV_STATE_NEXT (bin) = next;
    KRV_STATE_PENDING (bin) = cont->pending;
  }
  KRV_OBJECT_UNLOCK (bin);

  if (current_change) {
    KRV_DEBUG_OBJECT (bin, "continue state change %s to %s, final %s",
                      krv_element_state_get_name (current), krv_element_state_get_name (next),
                      krv_element_state_get_name (cont->pending));
    krv_element_change_state (element, KRV_STATE_TRANSITION (current, next));
    KRV_DEBUG_OBJECT (bin, "state continue done");
  } else {
    KRV_DEBUG_OBJECT (bin, "state continue aborted due to intervening change");
  }
  KRV_STATE_UNLOCK (bin);

  // This may be the last reference, in which case the bin goes away here; both of its locks have
  // to be released by then.
  krv_object_unref (bin);
  g_free (cont);
}

/* ---- adding and removing ---- */

/* Takes a newly parented child in: flags, the children list and cookies, what the
 * bin hands every child, and the child's preroll state. Returns the messages to
 * post from the child once the bin's lock is released. Bin lock held. */
static void
bin_adopt_child_unlocked (KrvBin *bin, KrvElement *element, const gchar *elem_name,
                          guint32 flags, KrvMessage **clock_message, KrvMessage **async_message)
{
  // The flags climb with the child: a bin that holds a sink counts as a sink itself, so its
  // parent's krv_bin_iterate_sinks finds it and sends queries and events into it.
  // bin_forget_child_unlocked takes the flag back with the last such child.
  if (flags & KRV_ELEMENT_IS_SINK) {
    KRV_DEBUG_OBJECT (bin, "element \"%s\" was sink", elem_name);
    KRV_OBJECT_FLAG_SET (bin, KRV_ELEMENT_IS_SINK);
  }
  if (flags & KRV_ELEMENT_IS_SOURCE) {
    KRV_DEBUG_OBJECT (bin, "element \"%s\" was source", elem_name);
    KRV_OBJECT_FLAG_SET (bin, KRV_ELEMENT_IS_SOURCE);
  }
  if (krv_element_provides_clock (element)) {
    KRV_DEBUG_OBJECT (bin, "element \"%s\" can provide a clock", elem_name);
    *clock_message = krv_message_new_clock_provide (KRV_OBJECT_CAST (element), NULL, TRUE);
  }

  bin->children = g_list_prepend (bin->children, element);
  g_hash_table_insert (bin->priv->names, g_strdup (elem_name), element);
  bin->numchildren++;
  // Two cookies for two kinds of iterator: the plain ones watch children_cookie and the sorted one
  // watches structure_cookie. Both have to move, or a walk in progress would miss the new child.
  bin->children_cookie++;
  bin->priv->structure_cookie++;

  KrvElement *bin_element = KRV_ELEMENT_CAST (bin);
  // From here on the child's messages arrive at bin_bus_handler. The times are copied once now;
  // later values reach the child when bin_element_set_state writes them during a state change.
  krv_element_set_bus (element, bin->child_bus);
  krv_element_set_base_time (element, bin_element->base_time);
  krv_element_set_start_time (element, bin_element->start_time);
  /* the clock even when the child refuses it: nothing to roll back to */
  krv_element_set_clock (element, bin_element->clock);
  if (bin->priv->index)
    krv_element_set_index (element, bin->priv->index);

  // A bin that has failed keeps its result. The child stays added, but its own preroll state
  // changes nothing here.
  if (KRV_STATE_RETURN (bin) == KRV_STATE_CHANGE_FAILURE)
    return;
  KRV_OBJECT_LOCK (element);
  KrvStateChangeReturn child_ret = KRV_STATE_RETURN (element);
  KRV_OBJECT_UNLOCK (element);
  switch (child_ret) {
    case KRV_STATE_CHANGE_ASYNC:
      // Made on behalf of a child that is already prerolling. Once posted it sits in the cache
      // like any other async-start and keeps the bin from committing until the child's async-done
      // replaces it.
      KRV_DEBUG_OBJECT (bin, "child %s is async", elem_name);
      *async_message = krv_message_new_async_start (KRV_OBJECT_CAST (element), FALSE);
      break;
    case KRV_STATE_CHANGE_NO_PREROLL:
      // Completes a pending change with NO_PREROLL as its result and does nothing to a settled
      // bin. The call lets go of the bin's lock while it posts, so the children list may look
      // different when it returns.
      bin_handle_async_done_unlocked (bin, KRV_STATE_CHANGE_NO_PREROLL, FALSE);
      break;
    default:
      break;
  }
}

static gboolean
krv_bin_add_func (KrvBin *bin, KrvElement *element)
{
  /* A bin inside its own descendant would make a loop of parents that every
   * recursive walk follows for ever. */
  if (G_UNLIKELY (KRV_ELEMENT_CAST (bin) != element &&
                  krv_object_has_ancestor (KRV_OBJECT_CAST (bin), KRV_OBJECT_CAST (element)))) {
    gchar *name = krv_object_get_name (KRV_OBJECT_CAST (element));
    g_warning ("Cannot add bin '%s' to its own descendant '%s'", KRV_STR_NULL (name),
               KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    g_free (name);
    return FALSE;
  }
  if (G_UNLIKELY (KRV_ELEMENT_CAST (bin) == element)) {
    g_warning ("Cannot add bin '%s' to itself", KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    return FALSE;
  }

  KRV_OBJECT_LOCK (element);
  // A copy, because the name is needed after the child's lock is gone: as the key for the
  // uniqueness check and in the log lines. It is freed on each way out from here.
  gchar *elem_name = g_strdup (KRV_OBJECT_NAME (element));
  guint32 flags = KRV_OBJECT_FLAGS (element);
  KRV_OBJECT_UNLOCK (element);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  // An element without a name is refused along with a duplicate, since the table cannot hash a
  // NULL key. The check and the insertion happen under one hold of the lock, so two threads cannot
  // both add the same name.
  if (G_UNLIKELY (elem_name == NULL || g_hash_table_contains (bin->priv->names, elem_name))) {
    guard.unlock ();
    g_warning ("Name '%s' is not unique in bin '%s', not adding", KRV_STR_NULL (elem_name),
               KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    g_free (elem_name);
    return FALSE;
  }
  // This is the step that can still fail, so it comes before anything is recorded: a refusal
  // leaves the list, the table and the cookies as they were. The name was checked earlier so that
  // a clash leaves the element without a parent.
  if (G_UNLIKELY (!krv_object_set_parent (KRV_OBJECT_CAST (element), KRV_OBJECT_CAST (bin)))) {
    guard.unlock ();
    g_warning ("Element '%s' already has parent", elem_name);
    g_free (elem_name);
    return FALSE;
  }
  KrvMessage *clock_message = NULL, *async_message = NULL;
  bin_adopt_child_unlocked (bin, element, elem_name, flags, &clock_message, &async_message);
  guard.unlock ();

  // Both messages are posted by the child, whose bus is the bin's child bus by now, so they come
  // back to this bin: clock-provide marks the clock dirty, async-start enters the cache. Their
  // handlers take the bin's lock, which therefore has to be free.
  if (clock_message)
    krv_element_post_message (element, clock_message);
  if (async_message)
    krv_element_post_message (element, async_message);

  // Links the element brought along are broken, so a link made before the add does not survive it.
  // Whoever builds a graph has to add the elements first and link them afterwards.
  unlink_pads (element);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_PARENTAGE, bin, "added element \"%s\"", elem_name);
  g_free (elem_name);

  g_signal_emit (bin, krv_bin_signals[ELEMENT_ADDED], 0, element);
  krv_child_proxy_child_added (KRV_OBJECT_CAST (bin), KRV_OBJECT_CAST (element));
  return TRUE;
}

namespace {

/* What the removal's walk over the children noted about the others. */
struct ChildScan {
  gboolean found;
  // This and othersource are looked for only when the removed child was itself of that kind, so
  // FALSE may also mean that nobody checked.
  gboolean othersink;
  gboolean othersource;
  // Stays FALSE in a dying bin, where the other children are not asked for their state result.
  gboolean have_no_preroll;
};

/* The provided clock a removal took away, to release and announce unlocked. */
struct LostClock {
  // The three fields stay NULL unless the removed child was the clock provider. The clock and the
  // provider are the bin's former references; the message is handed over when it is posted.
  KrvMessage *message;
  KrvClock *clock;
  KrvElement *provider;
};

}  // namespace

static void
clear_unparenting (KrvElement *element)
{
  KRV_OBJECT_LOCK (element);
  KRV_OBJECT_FLAG_UNSET (element, KRV_ELEMENT_UNPARENTING);
  KRV_OBJECT_UNLOCK (element);
}

/* Marks element as being removed from bin; FALSE when another removal is under
 * way or element is not bin's child. On TRUE, *elem_name (a copy) and *flags are
 * set. */
static gboolean
bin_begin_removal (KrvBin *bin, KrvElement *element, gchar **elem_name, guint32 *flags)
{
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (element));
  // The flag is tested here and set below under one hold of the child's lock. Of two threads
  // removing the same child, one gets through and the other leaves with FALSE before it touches a
  // pad.
  if (KRV_OBJECT_FLAG_IS_SET (element, KRV_ELEMENT_UNPARENTING)) {
    guard.unlock ();
    KRV_INFO_OBJECT (bin, "already removing child");
    return FALSE;
  }
  /* Checked before anything is touched: unlinking the pads of an element that lives
   * in another bin would break that bin's graph. */
  if (G_UNLIKELY (KRV_OBJECT_PARENT (element) != KRV_OBJECT_CAST (bin))) {
    gchar *name = g_strdup (KRV_OBJECT_NAME (element));
    guard.unlock ();
    g_warning ("Element '%s' is not in bin '%s'", KRV_STR_NULL (name),
               KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    g_free (name);
    return FALSE;
  }
  KRV_OBJECT_FLAG_SET (element, KRV_ELEMENT_UNPARENTING);
  *elem_name = g_strdup (KRV_OBJECT_NAME (element));
  *flags = KRV_OBJECT_FLAGS (element);
  return TRUE;
}

/* Takes element out of the children list, noting what the other children still
 * are. Bin lock held. */
static ChildScan
bin_unlist_child_unlocked (KrvBin *bin, KrvElement *element, gboolean is_sink,
                           gboolean is_source)
{
  ChildScan scan = {FALSE, FALSE, FALSE, FALSE};
  /* A dying bin is emptied child by child: reading every remaining child each
   * time would make its end quadratic. Its preroll state no longer matters, so
   * only the removal of a sink or a source looks at the others, and only until
   * it finds one of its kind. */
  const gboolean disposing = bin->priv->disposing;
  for (GList *walk = bin->children; walk;) {
    // Read first, since deleting the child's link frees it.
    GList *next = walk->next;
    KrvElement *child = KRV_ELEMENT_CAST (walk->data);
    if (child == element) {
      scan.found = TRUE;
      bin->children = g_list_delete_link (bin->children, walk);
    } else if (!disposing || (is_sink && !scan.othersink) || (is_source && !scan.othersource)) {
      // The child's lock is taken under the bin's, in the documented order. One hold serves the
      // checks that are needed, which read the child's flags and its last state result.
      KRV_OBJECT_LOCK (child);
      if (is_sink && !scan.othersink && KRV_OBJECT_FLAG_IS_SET (child, KRV_ELEMENT_IS_SINK))
        scan.othersink = TRUE;
      if (is_source && !scan.othersource &&
          KRV_OBJECT_FLAG_IS_SET (child, KRV_ELEMENT_IS_SOURCE))
        scan.othersource = TRUE;
      if (!disposing && KRV_STATE_RETURN (child) == KRV_STATE_CHANGE_NO_PREROLL)
        scan.have_no_preroll = TRUE;
      KRV_OBJECT_UNLOCK (child);
    }
    // A dying bin stops as soon as it knows enough. Dispose removes the head of the list, so a
    // child that is neither sink nor source ends the walk at the first link, and a sink ends it at
    // the next sink.
    if (disposing && scan.found && (!is_sink || scan.othersink) &&
        (!is_source || scan.othersource))
      break;
    walk = next;
  }
  return scan;
}

/* Drops the cached messages from element and the structure changes it owns;
 * notes whether element, and whether another child, was still prerolling. Bin
 * lock held. */
static void
bin_drop_child_messages_unlocked (KrvBin *bin, KrvElement *element, const gchar *elem_name,
                                  gboolean *this_async, gboolean *other_async)
{
  for (GList *walk = bin->messages; walk;) {
    GList *next = walk->next;
    KrvMessage *message = (KrvMessage *) walk->data;
    gboolean remove = FALSE;
    if (KRV_MESSAGE_SRC (message) == KRV_OBJECT_CAST (element)) {
      // An async-start still in the cache means the child has not finished prerolling, because its
      // async-done would have taken that place.
      if (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_ASYNC_START)
        *this_async = TRUE;
      remove = TRUE;
    } else {
      if (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_ASYNC_START)
        *other_async = TRUE;
      // The source of a structure change is a pad, the key under which update_degree_unlocked
      // looks it up, so the owner field is what ties the message to the element being removed.
      if (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_STRUCTURE_CHANGE) {
        KrvElement *owner = NULL;
        krv_message_parse_structure_change (message, NULL, &owner, NULL);
        if (owner == element)
          remove = TRUE;
      }
    }
    if (remove) {
      KRV_DEBUG_OBJECT (bin, "deleting message %p of element \"%s\"", (gpointer) message,
                        elem_name);
      bin->messages = g_list_delete_link (bin->messages, walk);
      krv_message_unref (message);
    }
    walk = next;
  }
}

/* Updates the bin for a child just taken out of its list: cookies, names, sink
 * and source flags, the clock it provided, its messages and the bin's preroll
 * state. Bin lock held. */
static LostClock
bin_forget_child_unlocked (KrvBin *bin, KrvElement *element, const gchar *elem_name,
                           guint32 flags, const ChildScan &scan)
{
  gboolean is_sink = (flags & KRV_ELEMENT_IS_SINK) != 0;
  gboolean is_source = (flags & KRV_ELEMENT_IS_SOURCE) != 0;

  bin->children_cookie++;
  bin->priv->structure_cookie++;
  bin->numchildren--;
  // The entry goes only when it belongs to this very child. One of the same name that points to
  // another element is left alone.
  if (elem_name != NULL && g_hash_table_lookup (bin->priv->names, elem_name) == element)
    g_hash_table_remove (bin->priv->names, elem_name);

  // With two sinks, removing the first finds othersink TRUE and the bin stays a sink; removing the
  // second clears the flag. The source flag below follows the same rule.
  if (is_sink && !scan.othersink) {
    KRV_DEBUG_OBJECT (bin, "we removed the last sink");
    KRV_OBJECT_FLAG_UNSET (bin, KRV_ELEMENT_IS_SINK);
  }
  if (is_source && !scan.othersource) {
    KRV_DEBUG_OBJECT (bin, "we removed the last source");
    KRV_OBJECT_FLAG_UNSET (bin, KRV_ELEMENT_IS_SOURCE);
  }

  LostClock lost = {NULL, NULL, NULL};
  // The message is made while provided_clock is still set; then the clock and its provider leave
  // together and clock_dirty makes the next request search again. Dispose has emptied both fields
  // beforehand, so a dying bin announces no lost clock from here.
  if (bin->clock_provider == element) {
    KRV_DEBUG_OBJECT (bin, "element \"%s\" provided the clock", elem_name);
    bin->clock_dirty = TRUE;
    lost.message = krv_message_new_clock_lost (KRV_OBJECT_CAST (bin), bin->provided_clock);
    lost.clock = (KrvClock *) g_steal_pointer (&bin->provided_clock);
    lost.provider = (KrvElement *) g_steal_pointer (&bin->clock_provider);
  }

  gboolean this_async = FALSE, other_async = FALSE;
  bin_drop_child_messages_unlocked (bin, element, elem_name, &this_async, &other_async);

  if (KRV_STATE_RETURN (bin) == KRV_STATE_CHANGE_FAILURE)
    return lost;
  // The bin may have been waiting for this child alone, and no further async-done would come to
  // finish the change. With A done and B still prerolling, removing B gives this_async TRUE and
  // other_async FALSE, so the bin commits here, with NO_PREROLL if a remaining child last answered
  // so.
  if (this_async && !other_async) {
    KRV_DEBUG_OBJECT (bin, "we removed the last async element, have no_preroll %d",
                      scan.have_no_preroll);
    bin_handle_async_done_unlocked (
        bin, scan.have_no_preroll ? KRV_STATE_CHANGE_NO_PREROLL : KRV_STATE_CHANGE_SUCCESS,
        FALSE);
  } else if (scan.have_no_preroll) {
    KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_NO_PREROLL;
  } else if (other_async) {
    // Another child is still prerolling. A bin with nothing pending is given its present state as
    // the pending one, because bin_handle_async_done_unlocked turns away when nothing is pending
    // and the last async-done would then complete nothing.
    if (KRV_STATE_PENDING (bin) == KRV_STATE_VOID_PENDING) {
      KRV_STATE_PENDING (bin) = KRV_STATE (bin);
      KRV_STATE_NEXT (bin) = KRV_STATE (bin);
    }
    KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_ASYNC;
  }
  return lost;
}

/* The unlocked end of a removal: announces the lost clock, takes the bin's bus
 * and clock back from element, unparents it and tells the listeners. */
static void
bin_release_child (KrvBin *bin, KrvElement *element, const gchar *elem_name, LostClock lost)
{
  g_clear_pointer (&lost.clock, krv_object_unref);
  g_clear_pointer (&lost.provider, krv_object_unref);
  if (lost.message)
    krv_element_post_message (KRV_ELEMENT_CAST (bin), lost.message);

  // Cuts the way back: what the element posts from now on no longer reaches this bin's handler.
  krv_element_set_bus (element, NULL);
  krv_element_set_clock (element, NULL);

  /* held across the signals: unparenting drops the bin's reference */
  krv_object_ref (element);
  krv_object_unparent (KRV_OBJECT_CAST (element));
  // Cleared only after the parent is gone. A second removal thus meets either the flag or the
  // missing parent; the other way round there would be a moment in which it passed both checks.
  clear_unparenting (element);

  KRV_CAT_INFO_OBJECT (KRV_CAT_PARENTAGE, bin, "removed child \"%s\"", elem_name);

  g_signal_emit (bin, krv_bin_signals[ELEMENT_REMOVED], 0, element);
  krv_child_proxy_child_removed (KRV_OBJECT_CAST (bin), KRV_OBJECT_CAST (element));
  krv_object_unref (element);
}

static gboolean
krv_bin_remove_func (KrvBin *bin, KrvElement *element)
{
  gchar *elem_name = NULL;
  guint32 flags = 0;
  if (!bin_begin_removal (bin, element, &elem_name, &flags))
    return FALSE;

  // Done with no lock held. The flag set by bin_begin_removal keeps a second removal out during
  // this gap, and the element is still in the list until the bin's lock is taken below.
  unlink_pads (element);

  KRV_OBJECT_LOCK (bin);
  ChildScan scan = bin_unlist_child_unlocked (bin, element, (flags & KRV_ELEMENT_IS_SINK) != 0,
                                              (flags & KRV_ELEMENT_IS_SOURCE) != 0);
  LostClock lost = {NULL, NULL, NULL};
  if (G_LIKELY (scan.found))
    lost = bin_forget_child_unlocked (bin, element, elem_name, flags, scan);
  KRV_OBJECT_UNLOCK (bin);

  // The parent matched but the list did not hold the element. The removal mark is taken back, or a
  // later attempt would be mistaken for one already running.
  if (G_UNLIKELY (!scan.found)) {
    g_warning ("Element '%s' is not in bin '%s'", elem_name,
               KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    clear_unparenting (element);
    g_free (elem_name);
    return FALSE;
  }
  bin_release_child (bin, element, elem_name, lost);
  g_free (elem_name);
  return TRUE;
}

/* ---- public API: construction, adding and removing ---- */

KrvElement *
krv_bin_new (const gchar *name)
{
  return krv_element_factory_make ("bin", name);
}

gboolean
krv_bin_add (KrvBin *bin, KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), FALSE);
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);

  KrvBinClass *bclass = KRV_BIN_GET_CLASS (bin);
  if (G_UNLIKELY (bclass->add_element == NULL)) {
    g_warning ("adding elements to bin '%s' is not supported",
               KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    return FALSE;
  }

  KRV_CAT_DEBUG (KRV_CAT_PARENTAGE, "adding element %s to bin %s",
                 KRV_OBJECT_NAME_OR_NULL (element), KRV_OBJECT_NAME_OR_NULL (bin));
  gboolean result = bclass->add_element (bin, element);
  KRV_CAT_DEBUG (KRV_CAT_PARENTAGE, "add result %d", result);
  return result;
}

gboolean
krv_bin_remove (KrvBin *bin, KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), FALSE);
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);

  KrvBinClass *bclass = KRV_BIN_GET_CLASS (bin);
  if (G_UNLIKELY (bclass->remove_element == NULL)) {
    g_warning ("removing elements from bin '%s' is not supported",
               KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    return FALSE;
  }

  KRV_CAT_DEBUG (KRV_CAT_PARENTAGE, "removing element %s from bin %s",
                 KRV_OBJECT_NAME_OR_NULL (element), KRV_OBJECT_NAME_OR_NULL (bin));
  gboolean result = bclass->remove_element (bin, element);
  KRV_CAT_DEBUG (KRV_CAT_PARENTAGE, "remove result %d", result);
  return result;
}

/* ---- iterators ---- */

static KrvIteratorItem
iterate_child (KrvIterator *, gpointer child)
{
  // The item goes out with a reference, which the walk callbacks drop with krv_object_unref once
  // they are done with the child.
  krv_object_ref (child);
  return KRV_ITERATOR_ITEM_PASS;
}

/* Children follow their bin: a child bin's own recursive walk comes right after it. */
static KrvIteratorItem
iterate_child_recurse (KrvIterator *it, gpointer child)
{
  krv_object_ref (child);
  if (KRV_IS_BIN (child))
    krv_iterator_push (it, krv_bin_iterate_recurse (KRV_BIN_CAST (child)));
  return KRV_ITERATOR_ITEM_PASS;
}

/* Filters and searches own the reference of every item they reject. */
static gint
keep_if_flag_set (gconstpointer child, guint32 flag)
{
  // Answers like a compare function: 0 reports a match and keeps the item, 1 rejects it.
  KrvElement *element = KRV_ELEMENT_CAST (child);
  if (element_flag_is_set (element, flag))
    return 0;
  krv_object_unref (element);
  return 1;
}

static gint
sink_iterator_filter (gconstpointer child, gconstpointer)
{
  return keep_if_flag_set (child, KRV_ELEMENT_IS_SINK);
}

static gint
src_iterator_filter (gconstpointer child, gconstpointer)
{
  return keep_if_flag_set (child, KRV_ELEMENT_IS_SOURCE);
}

static gint
compare_interface (gconstpointer child, gconstpointer iface)
{
  // The type travels inside the pointer argument, packed by GSIZE_TO_POINTER in the callers. The
  // same function serves as a filter in krv_bin_iterate_all_by_interface and as a search in
  // krv_bin_get_by_interface.
  GType type = (GType) GPOINTER_TO_SIZE (iface);
  if (G_TYPE_CHECK_INSTANCE_TYPE (child, type))
    return 0;
  krv_object_unref ((gpointer) child);
  return 1;
}

static gint
compare_name (gconstpointer child, gconstpointer name)
{
  KrvObject *object = KRV_OBJECT_CAST (child);
  KRV_OBJECT_LOCK (object);
  // An object without a name does not match. The comparison is finished under the lock and the
  // reference dropped after it, since that unref could free the object together with the lock.
  gboolean eq = object->name != NULL && strcmp (object->name, (const gchar *) name) == 0;
  KRV_OBJECT_UNLOCK (object);
  if (eq)
    return 0;
  krv_object_unref (object);
  return 1;
}

/* A walk over the children that holds a reference to the bin. */
static KrvIterator *
bin_iterate_children (KrvBin *bin, KrvIteratorItemFunction item)
{
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  // The iterator is given the addresses of the cookie and of the list head, not their values,
  // which is how it notices additions and removals. This reference keeps both addresses valid
  // until the dispose function drops it.
  krv_object_ref (bin);
  return krv_iterator_new_list (KRV_TYPE_ELEMENT, KRV_OBJECT_GET_LOCK (bin),
                                &bin->children_cookie, &bin->children, bin, item,
                                (KrvIteratorDisposeFunction) krv_object_unref);
}

KrvIterator *
krv_bin_iterate_elements (KrvBin *bin)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);

  return bin_iterate_children (bin, iterate_child);
}

KrvIterator *
krv_bin_iterate_recurse (KrvBin *bin)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);

  return bin_iterate_children (bin, iterate_child_recurse);
}

KrvIterator *
krv_bin_iterate_sinks (KrvBin *bin)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);
  // Looks at the direct children only. A nested bin that holds a sink carries the flag itself, so
  // the bin is returned and the sink inside it is not.
  return krv_iterator_filter (krv_bin_iterate_elements (bin), sink_iterator_filter, NULL);
}

KrvIterator *
krv_bin_iterate_sources (KrvBin *bin)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);
  return krv_iterator_filter (krv_bin_iterate_elements (bin), src_iterator_filter, NULL);
}

KrvIterator *
krv_bin_iterate_all_by_interface (KrvBin *bin, GType iface)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);
  krv_return_val_if_fail (G_TYPE_IS_INTERFACE (iface), NULL);

  // Unlike the sink and source walks this one goes down into nested bins. The type is packed into
  // a pointer for compare_interface.
  return krv_iterator_filter (krv_bin_iterate_recurse (bin), compare_interface,
                              GSIZE_TO_POINTER ((gsize) iface));
}

/* The sorted walk: a queue of elements whose downstream siblings have all been
 * returned, and per child a degree (the number of sibling sink pads still to come
 * that its source pads feed). Table values: 0 queued or returned, v > 0 degree v - 1. */
namespace {

/* Element -> table value, open addressing: a walk fills it once per resync
 * with every child, and only ever looks up, updates and clears. */
struct DegreeTable {
  struct Entry {
    // NULL marks a free slot, which is why reset and grow hand out zeroed memory.
    gpointer key;
    gint value;
  };
  Entry *entries = nullptr;
  // The capacity is a power of two, so masking wraps an index round. The table starts without an
  // array, and reset has to run before the first lookup.
  gsize mask = 0; /* capacity - 1 */
  gsize count = 0;

  static gsize hash (gconstpointer key)
  {
    // Objects are aligned, so the low bits of their addresses hardly differ. Multiplying by a
    // large odd number and keeping the upper half carries the differences into the bits that the
    // mask selects.
    return (gsize) (((guint64) (guintptr) key * G_GUINT64_CONSTANT (0x9E3779B97F4A7C15)) >> 32);
  }
  Entry *slot (gconstpointer key) const
  {
    // Probes one slot after the other until it meets the key or a free slot, and returns either.
    // The search ends because the table is kept at most half full. Keys are not deleted one by
    // one, so a free slot proves the key absent.
    gsize i = hash (key) & mask;
    while (entries[i].key != nullptr && entries[i].key != key)
      i = (i + 1) & mask;
    return &entries[i];
  }
  /* Empties the table, with room for n entries at most half full. */
  void reset (gsize n)
  {
    gsize capacity = 16;
    // For 20 children the capacity goes 16, 32, 64 and stops, as 64 is the first value not below
    // 40. The array is replaced only when the size changes, so a resync with a similar number of
    // children just clears it.
    while (capacity < 2 * n)
      capacity <<= 1;
    if (capacity != mask + 1) {
      g_free (entries);
      entries = g_new (Entry, capacity);
      mask = capacity - 1;
    }
    memset (entries, 0, capacity * sizeof (Entry));
    count = 0;
  }
  void grow ()
  {
    Entry *old = entries;
    gsize old_capacity = mask + 1;
    // The new array and mask are in place before the loop, because slot probes with them. Each key
    // has to be placed anew, since its position depends on the mask.
    entries = g_new0 (Entry, 2 * old_capacity);
    mask = 2 * old_capacity - 1;
    for (gsize i = 0; i < old_capacity; i++)
      if (old[i].key)
        *slot (old[i].key) = old[i];
    g_free (old);
  }
  gint get (gconstpointer key) const
  {
    Entry *e = slot (key);
    // A missing key reads as 0, the same as one queued or returned, so callers that need the
    // difference ask contains.
    return e->key ? e->value : 0;
  }
  bool contains (gconstpointer key) const { return slot (key)->key != nullptr; }
  void set (gpointer key, gint value)
  {
    Entry *e = slot (key);
    if (e->key == nullptr) {
      // The new key is counted in before the test: at capacity 16 the ninth key gives 18 > 16 and
      // the table grows to 32. The entry is then looked up again, because the old pointer leads
      // into the freed array.
      if (2 * (count + 1) > mask + 1) {
        grow ();
        e = slot (key);
      }
      e->key = key;
      count++;
    }
    e->value = value;
  }
  // There is no destructor to do this, as the iterator's memory is released with g_free;
  // sort_iterator_free has to call it.
  void free_entries () { g_free (entries); }
};

struct SortIterator {
  // Has to stay the first field: the iterator callbacks receive a pointer to it and cast that back
  // to the SortIterator.
  KrvIterator it;
  GQueue queue;       /* references */
  GQueue dropped;     /* references a resync let go of, released at free */
  KrvBin *bin;        /* a reference */
  // 1 while a resync counts the links, -1 afterwards, when a returned element takes its links off
  // the degrees of the siblings that feed it.
  gint mode;
  DegreeTable table;  /* every child has an entry */
  gboolean dirty;     /* a structure change is in progress */
};

}  // namespace

static inline gint
table_get (SortIterator *bit, KrvElement *element)
{
  return bit->table.get (element);
}

static inline void
table_set (SortIterator *bit, KrvElement *element, gint value)
{
  bit->table.set (element, value);
}

static void
add_to_queue (SortIterator *bit, KrvElement *element)
{
  KRV_DEBUG_OBJECT (bit->bin, "adding '%s' to queue", KRV_ELEMENT_NAME (element));
  krv_object_ref (element);
  g_queue_push_tail (&bit->queue, element);
  // The value 0 marks the element as placed, so the fallback scan in sort_iterator_next, which
  // considers values above 0, passes over it.
  table_set (bit, element, 0);
}

static void
remove_from_queue (SortIterator *bit, KrvElement *element)
{
  // Not finding the element is an ordinary case: one that has already been returned carries the
  // value 0 too but is no longer in the queue.
  GList *link = g_queue_find (&bit->queue, element);
  if (link) {
    KRV_DEBUG_OBJECT (bit->bin, "removing '%s' from queue", KRV_ELEMENT_NAME (element));
    g_queue_delete_link (&bit->queue, link);
    krv_object_unref (element);
  } else {
    KRV_DEBUG_OBJECT (bit->bin, "unable to remove '%s' from queue", KRV_ELEMENT_NAME (element));
  }
}

static void
clear_queue (GQueue *queue)
{
  gpointer p;
  while ((p = g_queue_pop_head (queue)))
    krv_object_unref (p);
}

/* The parent of pad's peer, or NULL; only to be compared, never dereferenced.
 * The peer stays linked, hence alive, while the pad's lock is held, and its
 * parent is read under its own lock: no reference to either is needed. Locking
 * the peer under the pad may only be tried, as it inverts the order of a link;
 * when that fails, a reference is taken. */
static gpointer
pad_peer_parent (KrvPad *pad)
{
  gpointer peer_parent = NULL;
  KRV_OBJECT_LOCK (pad);
  KrvPad *peer = KRV_PAD_PEER (pad);
  gboolean peer_locked = peer && KRV_OBJECT_TRYLOCK (peer);
  if (peer_locked) {
    peer_parent = KRV_OBJECT_PARENT (peer);
    KRV_OBJECT_UNLOCK (peer);
  } else if (peer) {
    krv_object_ref (peer);
  }
  KRV_OBJECT_UNLOCK (pad);
  // The slow way, taken when the peer's lock was busy. With the pad's lock released it is allowed
  // to block, and the reference keeps the peer alive even if the link is broken in the meantime.
  if (peer && !peer_locked) {
    KRV_OBJECT_LOCK (peer);
    peer_parent = KRV_OBJECT_PARENT (peer);
    KRV_OBJECT_UNLOCK (peer);
    krv_object_unref (peer);
  }
  return peer_parent;
}

/* Adds mode to the degree of the sibling peer_element, which feeds element. */
static void
change_degree (SortIterator *bit, KrvElement *peer_element, KrvElement *element)
{
  gint old_deg = table_get (bit, peer_element);
  gint degree;
  // A value above 0 stands for that value less one. With 0 the sibling may be queued, as a sink is
  // at the start; if that sink also feeds a sibling, the resync takes it off the queue and gives
  // it degree 1, so it has to wait for that sibling.
  if (old_deg > 0) {
    degree = old_deg - 1;
  } else {
    degree = 0;
    remove_from_queue (bit, peer_element);
  }
  gint new_deg = degree + bit->mode;
  KRV_DEBUG_OBJECT (bit->bin, "change element %s, degree %d->%d, linked to %s",
                    KRV_ELEMENT_NAME (peer_element), degree, new_deg,
                    KRV_ELEMENT_NAME (element));
  // At 0 nothing downstream is left and the sibling's turn has come. In a loop, a sibling already
  // returned can be reached again: 0 plus the mode -1 gives -1, which is stored as 0 and still
  // reads as returned.
  if (new_deg == 0)
    add_to_queue (bit, peer_element);
  else
    table_set (bit, peer_element, new_deg + 1);
}

/* Adds mode to the degree of every sibling that feeds a sink pad of element.
 * Bin lock (the iterator's) held. */
static void
update_degree_unlocked (KrvElement *element, SortIterator *bit)
{
  gboolean linked = FALSE;

  // The lock keeps the list of sink pads in place during the walk. The bin's lock is already held,
  // so the order is kept.
  KRV_OBJECT_LOCK (element);
  for (GList *pads = element->sinkpads; pads; pads = pads->next) {
    KrvPad *pad = KRV_PAD_CAST (pads->data);

    /* a link being made or broken: the graph is not stable yet */
    if (find_message_unlocked (bit->bin, KRV_OBJECT_CAST (pad), KRV_MESSAGE_STRUCTURE_CHANGE)) {
      KRV_DEBUG_OBJECT (bit->bin, "have structure change on pad %s:%s",
                        KRV_ELEMENT_NAME (element), KRV_PAD_NAME (pad));
      // The link goes uncounted, so the degrees may not come out even. The mark stops
      // sort_iterator_next from taking that for a loop.
      bit->dirty = TRUE;
      continue;
    }

    /* only siblings count: the children are exactly the table's keys, which the
     * bin's lock (held) keeps alive */
    gpointer peer_parent = pad_peer_parent (pad);
    if (peer_parent && bit->table.contains (peer_parent)) {
      linked = TRUE;
      change_degree (bit, KRV_ELEMENT_CAST (peer_parent), element);
    }
  }
  if (!linked)
    KRV_DEBUG_OBJECT (bit->bin, "element %s not linked on any sinkpads",
                      KRV_ELEMENT_NAME (element));
  KRV_OBJECT_UNLOCK (element);
}

/* Iterator lock (the bin's) held. */
static void
sort_iterator_resync (KrvIterator *it)
{
  SortIterator *bit = reinterpret_cast<SortIterator *> (it);
  KrvBin *bin = bit->bin;

  KRV_DEBUG_OBJECT (bin, "resync");
  bit->dirty = FALSE;
  /* A resync runs under the bin's lock, and a queued child removed meanwhile may
   * hang on our reference alone: its last unref must wait until free. */
  while (gpointer p = g_queue_pop_head (&bit->queue))
    g_queue_push_tail (&bit->dropped, p);
  bit->table.reset ((gsize) MAX (bin->numchildren, 0));

  // Sinks are queued at once; the others get the value 1, which is degree 0. This loop has to
  // finish before links are counted, since the next one recognises siblings by their entry in the
  // table.
  for (GList *walk = bin->children; walk; walk = walk->next) {
    KrvElement *child = KRV_ELEMENT_CAST (walk->data);
    if (element_flag_is_set (child, KRV_ELEMENT_IS_SINK))
      add_to_queue (bit, child);
    else
      table_set (bit, child, 1);
  }
  // Take A linked to B and B to the sink C. Counting gives A and B the value 2, degree 1 each,
  // with C queued. Returning C lowers B to 0 and queues it, and returning B does the same for A,
  // so the order is C, B, A.
  bit->mode = 1;
  for (GList *walk = bin->children; walk; walk = walk->next)
    update_degree_unlocked (KRV_ELEMENT_CAST (walk->data), bit);
  bit->mode = -1;
}

static KrvIteratorResult
sort_iterator_next (KrvIterator *it, gpointer *result)
{
  SortIterator *bit = reinterpret_cast<SortIterator *> (it);
  KrvBin *bin = bit->bin;

  KrvElement *best = KRV_ELEMENT_CAST (g_queue_pop_head (&bit->queue));
  if (best == NULL) {
    // The queue is empty but elements may remain. One that is no sink and feeds no sibling was
    // never queued and has degree 0, which is normal. If the smallest degree is higher, the
    // elements left wait for one another, and taking the lowest breaks the deadlock.
    gint best_deg = G_MAXINT;
    for (GList *walk = bin->children; walk; walk = walk->next) {
      KrvElement *child = KRV_ELEMENT_CAST (walk->data);
      gint value = table_get (bit, child);
      if (value > 0 && value - 1 < best_deg) {
        best = child;
        best_deg = value - 1;
      }
    }
    if (best == NULL) {
      KRV_DEBUG_OBJECT (bin, "queue empty, elements exhausted");
      return KRV_ITERATOR_DONE;
    }
    if (best_deg != 0 && !bit->dirty)
      g_warning ("loop detected in the graph of bin '%s'!!",
                 KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    KRV_DEBUG_OBJECT (bin, "next best element %s with degree %d", KRV_ELEMENT_NAME (best),
                      best_deg);
    // An element found by the scan has no queue reference to pass on, so one is taken here; the
    // caller receives a reference either way.
    krv_object_ref (best);
  } else {
    KRV_DEBUG_OBJECT (bin, "queue head gives %s", KRV_ELEMENT_NAME (best));
  }
  // Marked as returned before its links are taken off, so that neither this step nor a later scan
  // offers it again.
  table_set (bit, best, 0);
  update_degree_unlocked (best, bit);

  /* the queue's reference goes to the caller */
  *result = best;
  return KRV_ITERATOR_OK;
}

static void
sort_iterator_free (KrvIterator *it)
{
  SortIterator *bit = reinterpret_cast<SortIterator *> (it);
  clear_queue (&bit->queue);
  clear_queue (&bit->dropped);
  bit->table.free_entries ();
  krv_object_unref (bit->bin);
  g_free (bit);
}

KrvIterator *
krv_bin_iterate_sorted (KrvBin *bin)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  SortIterator *result = reinterpret_cast<SortIterator *> (krv_iterator_new (
      sizeof (SortIterator), KRV_TYPE_ELEMENT, KRV_OBJECT_GET_LOCK (bin),
      &bin->priv->structure_cookie, sort_iterator_next, NULL, sort_iterator_resync,
      sort_iterator_free));
  g_queue_init (&result->queue);
  g_queue_init (&result->dropped);
  // The memory comes from krv_iterator_new and not from a C++ constructor, so the table is
  // constructed in place before the resync uses it.
  new (&result->table) DegreeTable ();
  result->bin = KRV_BIN_CAST (krv_object_ref (bin));
  // A new iterator is filled by the same code that a resync uses. It needs the bin's lock, which
  // the guard holds until the function returns.
  sort_iterator_resync (&result->it);
  return &result->it;
}

/* ---- lookups ---- */

KrvElement *
krv_bin_get_by_name (KrvBin *bin, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);

  krv_return_val_if_fail (name != NULL, NULL);

  KRV_CAT_INFO (KRV_CAT_PARENTAGE, "[%s]: looking up child element %s",
                KRV_OBJECT_NAME_OR_NULL (bin), name);

  // Names are unique within one bin but not across nested bins, so the first match in walk order
  // wins. The match comes back with its reference; compare_name has dropped those of the others.
  KrvIterator *children = krv_bin_iterate_recurse (bin);
  gpointer result = krv_iterator_find_custom (children, (GCompareFunc) compare_name,
                                              (gpointer) name);
  krv_iterator_free (children);
  return KRV_ELEMENT_CAST (result);
}

KrvElement *
krv_bin_get_by_name_recurse_up (KrvBin *bin, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);
  krv_return_val_if_fail (name != NULL, NULL);

  // The nearest bin with a match wins. Each level upward searches its whole subtree, so the
  // children already looked at are visited again from the parent.
  KrvElement *result = krv_bin_get_by_name (bin, name);
  if (result == NULL) {
    KrvObject *parent = krv_object_get_parent (KRV_OBJECT_CAST (bin));
    if (parent) {
      if (KRV_IS_BIN (parent))
        result = krv_bin_get_by_name_recurse_up (KRV_BIN_CAST (parent), name);
      krv_object_unref (parent);
    }
  }
  return result;
}

KrvElement *
krv_bin_get_by_interface (KrvBin *bin, GType iface)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);
  krv_return_val_if_fail (G_TYPE_IS_INTERFACE (iface), NULL);

  // With several elements that implement the interface, the first in the recursive walk is
  // returned and the rest go unreported. The caller owns the reference.
  KrvIterator *children = krv_bin_iterate_recurse (bin);
  gpointer result = krv_iterator_find_custom (children, (GCompareFunc) compare_interface,
                                              GSIZE_TO_POINTER ((gsize) iface));
  krv_iterator_free (children);
  return KRV_ELEMENT_CAST (result);
}

/* ---- state changes ---- */

static KrvStateChangeReturn
krv_bin_get_state_func (KrvElement *element, KrvState *state, KrvState *pending,
                        KrvClockTime timeout)
{
  KRV_DEBUG_OBJECT (element, "getting state");
  return KRV_ELEMENT_CLASS (krv_bin_parent_class)->get_state (element, state, pending, timeout);
}

/* FALSE when a child is to stay where it is while the bin moves from current to
 * next; *ret is then the child's answer. */
static gboolean
bin_child_must_change (KrvBin *bin, KrvElement *element, KrvState current, KrvState next,
                       KrvState child_current, KrvState child_pending,
                       KrvStateChangeReturn last, KrvStateChangeReturn *ret)
{
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  KrvState bin_pending = KRV_STATE_PENDING (bin);
  // A child without a pending change moves only if next lies between it and the bin's pending
  // state. On the way from PAUSED down to NULL, a child already in NULL is not lifted to READY: it
  // lies below next but not below the pending state. PLAYING is passed on in any case.
  if (!(next == KRV_STATE_PLAYING || child_pending != KRV_STATE_VOID_PENDING ||
        (child_current < next && child_current < bin_pending) ||
        (child_current > next && child_current > bin_pending))) {
    guard.unlock ();
    KRV_DEBUG_OBJECT (element,
                      "skipping transition from %s to  %s, since bin pending is %s : last "
                      "change state return follows",
                      krv_element_state_get_name (child_current),
                      krv_element_state_get_name (next),
                      krv_element_state_get_name (bin_pending));
    *ret = last;
    return FALSE;
  }

  // Applies on the way up only. The child's async-start in the cache says that it has not finished
  // prerolling, so it stays put and the answer ASYNC keeps the bin waiting for it. Downward a
  // child is moved even while it prerolls.
  if (current < next &&
      find_message_unlocked (bin, KRV_OBJECT_CAST (element), KRV_MESSAGE_ASYNC_START)) {
    if (enable_latency) {
      guard.unlock ();
      KRV_DEBUG_OBJECT (element, "element was busy, delaying state change");
      *ret = KRV_STATE_CHANGE_ASYNC;
      return FALSE;
    }
    g_warning ("Future versions of Korvid will wait for element \"%s\"\n"
               "\tto preroll in order to perform correct latency calculations.\n"
               "\tPlease verify that the application continues to work correctly by\n"
               "\tsetting the environment variable KRV_COMPAT to a value containing\n"
               "\tthe string 'live-preroll'.",
               KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
  }
  return TRUE;
}

/* Brings one child to next, or leaves it where it is when the bin's own path
 * does not need it to move. */
static KrvStateChangeReturn
bin_element_set_state (KrvBin *bin, KrvElement *element, KrvClockTime base_time,
                       KrvClockTime start_time, KrvState current, KrvState next)
{
  // Held from the reading of the child's state to the end of its set-state, so the decision is
  // still true when it is acted on. It comes before the child's object lock, as the lock order
  // asks.
  krv::RecMutexLock state_guard (KRV_STATE_GET_LOCK (element));

  KRV_OBJECT_LOCK (element);
  // Written before the decisions below, so that a child which is locked or skipped still carries
  // the bin's present times.
  element->start_time = start_time;
  element->base_time = base_time;
  KrvState child_current = KRV_STATE (element);
  KrvState child_pending = KRV_STATE_PENDING (element);
  KrvStateChangeReturn last = KRV_STATE_RETURN (element);
  gboolean locked = KRV_ELEMENT_IS_LOCKED_STATE (element);
  KRV_OBJECT_UNLOCK (element);

  // A locked child's earlier answer still counts towards the bin's result: if it was ASYNC the bin
  // becomes asynchronous, and if it was FAILURE the bin's change fails.
  if (locked) {
    KRV_DEBUG_OBJECT (element, "element is locked, return previous return %s",
                      krv_element_state_change_return_get_name (last));
    return last;
  }

  KrvStateChangeReturn ret = last;
  // Such a child goes straight to the set-state, without the checks for a skip or for an
  // async-start.
  if (last == KRV_STATE_CHANGE_NO_PREROLL) {
    KRV_DEBUG_OBJECT (element, "element is NO_PREROLL, ignore async elements");
  } else if (!bin_child_must_change (bin, element, current, next, child_current, child_pending,
                                     last, &ret)) {
    return ret;
  }

  KRV_DEBUG_OBJECT (bin, "setting element %s to %s, base_time %" KRV_TIME_FORMAT,
                    KRV_ELEMENT_NAME (element), krv_element_state_get_name (next),
                    KRV_TIME_ARGS (base_time));
  return krv_element_set_state (element, next);
}

/* Sets the bin's own source pads (in)active; deactivation clears their caps. */
static gboolean
set_src_pads_active (KrvBin *bin, gboolean active)
{
  // A refusal is remembered but does not stop the walk, so the remaining pads are still set. A
  // resync shows the pads again from the start, and the result starts again with them.
  gboolean result = TRUE;
  KrvIteratorResult walk = krv::iterator_walk (
      krv_element_iterate_src_pads (KRV_ELEMENT_CAST (bin)),
      [&] (gpointer item) {
        KrvPad *pad = KRV_PAD_CAST (item);
        if (!krv_pad_set_active (pad, active))
          result = FALSE;
        else if (!active)
          krv_pad_set_caps (pad, NULL);
        krv_object_unref (pad);
        return true;
      },
      [&] { result = TRUE; });
  return walk != KRV_ITERATOR_ERROR && result;
}

/* What the bin does itself before its children move from current to next: it
 * drops cached messages, (de)activates its own source pads and, at the top,
 * recomputes the latency. FALSE when its pads refuse. */
static gboolean
bin_prepare_change (KrvBin *bin, KrvState current, KrvState next)
{
  switch (next) {
    case KRV_STATE_PLAYING: {
      KRV_OBJECT_LOCK (bin);
      // A nested bin leaves latency to the bin above it, unless it handles asynchronous changes
      // itself. The outcome is not used: failing to set a latency does not keep the bin from
      // PLAYING.
      gboolean toplevel = KRV_OBJECT_PARENT (bin) == NULL || bin->priv->asynchandling;
      KRV_OBJECT_UNLOCK (bin);
      if (toplevel)
        krv_bin_recalculate_latency (bin);
      return TRUE;
    }
    case KRV_STATE_PAUSED:
      KRV_OBJECT_LOCK (bin);
      KRV_DEBUG_OBJECT (bin, "clearing EOS elements");
      // An end-of-stream from an earlier run must not count: after this, is_eos_unlocked needs a
      // new one from the sinks. This case is reached from READY and from PLAYING, but only the way
      // up from READY activates the pads.
      remove_messages_unlocked (bin, NULL, KRV_MESSAGE_EOS);
      KRV_OBJECT_UNLOCK (bin);
      return current != KRV_STATE_READY || set_src_pads_active (bin, TRUE);
    case KRV_STATE_READY:
      KRV_OBJECT_LOCK (bin);
      KRV_DEBUG_OBJECT (bin, "clearing all cached messages");
      // This takes the async-starts as well, so nothing left from an interrupted preroll holds the
      // bin back later. The case is also passed on the way up from NULL, where the pads are not
      // touched.
      remove_messages_unlocked (bin, NULL, 0);
      KRV_OBJECT_UNLOCK (bin);
      return current != KRV_STATE_PAUSED || set_src_pads_active (bin, FALSE);
    case KRV_STATE_NULL:
      return current != KRV_STATE_READY || set_src_pads_active (bin, FALSE);
    default:
      return TRUE;
  }
}

/* Notes what a child answered on the bin's way to next; FALSE when the answer
 * fails the bin's change. */
static gboolean
bin_note_child_return (KrvBin *bin, KrvElement *child, KrvState next,
                       KrvStateChangeReturn child_ret, gboolean *have_async,
                       gboolean *have_no_preroll)
{
  switch (child_ret) {
    case KRV_STATE_CHANGE_SUCCESS:
      KRV_DEBUG_OBJECT (bin, "child '%s' changed state to %d(%s) successfully",
                        KRV_ELEMENT_NAME (child), next, krv_element_state_get_name (next));
      return TRUE;
    case KRV_STATE_CHANGE_ASYNC:
      KRV_INFO_OBJECT (bin, "child '%s' is changing state asynchronously to %s",
                       KRV_ELEMENT_NAME (child), krv_element_state_get_name (next));
      *have_async = TRUE;
      return TRUE;
    case KRV_STATE_CHANGE_NO_PREROLL:
      KRV_DEBUG_OBJECT (bin, "child '%s' changed state to %d(%s) successfully without preroll",
                        KRV_ELEMENT_NAME (child), next, krv_element_state_get_name (next));
      *have_no_preroll = TRUE;
      return TRUE;
    case KRV_STATE_CHANGE_FAILURE:
      break;
    default:
      /* a child's own set_state may return anything: a value we do not know
       * cannot count as progress */
      g_critical ("%s: unknown return value %d from child '%s' going to state %s",
                  KRV_STR_NULL (KRV_ELEMENT_NAME (bin)), (gint) child_ret,
                  KRV_STR_NULL (KRV_ELEMENT_NAME (child)), krv_element_state_get_name (next));
      break;
  }
  KRV_INFO_OBJECT (bin, "child '%s' failed to go to state %d(%s)", KRV_ELEMENT_NAME (child),
                   next, krv_element_state_get_name (next));
  // A child that was taken out while its state changed cannot fail the bin any more. The parent is
  // read under the child's lock, and a child that is no longer this bin's lets the walk go on.
  KRV_OBJECT_LOCK (child);
  gboolean ours = KRV_OBJECT_PARENT (child) == KRV_OBJECT_CAST (bin);
  KRV_OBJECT_UNLOCK (child);
  if (!ours)
    KRV_INFO_OBJECT (bin, "child '%s' was removed from the bin", KRV_ELEMENT_NAME (child));
  return !ours;
}

/* Sets every child, sinks first, on the bin's way from current to next, then the
 * bin itself with the element default. A resync starts the children over with
 * the bin's times read again; an asynchronous answer counts across resyncs. */
static KrvStateChangeReturn
bin_change_children (KrvBin *bin, KrvStateChange transition)
{
  KrvElement *element = KRV_ELEMENT_CAST (bin);
  KrvState current = KRV_STATE_TRANSITION_CURRENT (transition);
  KrvState next = KRV_STATE_TRANSITION_NEXT (transition);
  gboolean have_async = FALSE, have_no_preroll = FALSE;
  KrvClockTime base_time = 0, start_time = 0;
  auto start_over = [&] {
    // The two times are read together under the lock, so the children do not get a pair of which
    // one half is older. The callback for a resync calls this again.
    KRV_OBJECT_LOCK (bin);
    base_time = element->base_time;
    start_time = element->start_time;
    KRV_OBJECT_UNLOCK (bin);
    have_no_preroll = FALSE;
  };

  start_over ();
  // The sinks come first so that an element is ready before those that feed it. The callback owns
  // the child's reference and drops it after the answer has been judged, as the judging still
  // reads the child.
  KrvIteratorResult walk = krv::iterator_walk (
      krv_bin_iterate_sorted (bin),
      [&] (gpointer item) {
        KrvElement *child = KRV_ELEMENT_CAST (item);
        KrvStateChangeReturn child_ret =
            bin_element_set_state (bin, child, base_time, start_time, current, next);
        gboolean go_on =
            bin_note_child_return (bin, child, next, child_ret, &have_async, &have_no_preroll);
        krv_object_unref (child);
        return go_on;
      },
      [&] {
        KRV_DEBUG_OBJECT (bin, "iterator doing resync");
        start_over ();
      });
  /* OK: a child's failure stopped the walk */
  if (walk == KRV_ITERATOR_OK)
    return KRV_STATE_CHANGE_FAILURE;
  if (walk == KRV_ITERATOR_ERROR) {
    KRV_WARNING_OBJECT (bin, "error iterating the children");
    return KRV_STATE_CHANGE_FAILURE;
  }

  // The bin's own step comes after its children's and is reached only if none of them failed the
  // walk.
  KrvStateChangeReturn ret =
      KRV_ELEMENT_CLASS (krv_bin_parent_class)->change_state (element, transition);
  // A failure of the bin's own step stands. Otherwise NO_PREROLL outranks ASYNC: with one child of
  // each kind the bin answers NO_PREROLL.
  if (ret != KRV_STATE_CHANGE_FAILURE) {
    if (have_no_preroll)
      ret = KRV_STATE_CHANGE_NO_PREROLL;
    else if (have_async)
      ret = KRV_STATE_CHANGE_ASYNC;
  }
  return ret;
}

/* Ends the walk over the children: commits now when every asynchronous child
 * prerolled while the bin was busy. */
static void
bin_end_polling (KrvBin *bin, KrvStateChangeReturn ret)
{
  KRV_OBJECT_LOCK (bin);
  // Cleared before the commit below, because bin_handle_async_done_unlocked turns away while the
  // bin is busy.
  bin->polling = FALSE;
  // A child's async-done may have arrived during the walk, when the commit had to be put off. Its
  // async-start is already replaced by then and no later message would finish the change, so the
  // cache is checked here.
  if (ret == KRV_STATE_CHANGE_ASYNC || bin->priv->pending_async_done) {
    if (KRV_STATE_TARGET (bin) <= KRV_STATE_READY) {
      KRV_DEBUG_OBJECT (bin, "target state %s <= READY",
                        krv_element_state_get_name (KRV_STATE_TARGET (bin)));
    } else if (find_message_unlocked (bin, NULL, KRV_MESSAGE_ASYNC_START) == NULL) {
      // The async-done messages have served their purpose of displacing the starts. They are
      // cleared so that the next round begins without them.
      remove_messages_unlocked (bin, NULL, KRV_MESSAGE_ASYNC_DONE);
      KRV_DEBUG_OBJECT (bin, "async elements commited");
      bin_handle_async_done_unlocked (bin, KRV_STATE_CHANGE_SUCCESS, FALSE);
    }
  } else {
    KRV_DEBUG_OBJECT (bin, "no async elements");
  }
  // The note belongs to this walk only; left standing, it would make the next change try a commit
  // that nobody asked for.
  bin->priv->pending_async_done = FALSE;
  KRV_OBJECT_UNLOCK (bin);
}

static KrvStateChangeReturn
krv_bin_change_state_func (KrvElement *element, KrvStateChange transition)
{
  KrvBin *bin = KRV_BIN_CAST (element);
  KrvState current = KRV_STATE_TRANSITION_CURRENT (transition);
  KrvState next = KRV_STATE_TRANSITION_NEXT (transition);

  KRV_DEBUG_OBJECT (bin, "changing state of children from %s to %s",
                    krv_element_state_get_name (current), krv_element_state_get_name (next));

  // Comes before the busy mark is set, so a refusal can return directly with nothing to take back.
  if (!bin_prepare_change (bin, current, next)) {
    KRV_DEBUG_OBJECT (bin, "failure (de)activating src pads");
    return KRV_STATE_CHANGE_FAILURE;
  }

  KRV_OBJECT_LOCK (bin);
  // From here to bin_end_polling a child's async-done is noted but not committed. bin_end_polling
  // also runs when the children failed, or the bin would stay busy and ignore later commits.
  bin->polling = TRUE;
  KRV_OBJECT_UNLOCK (bin);

  KrvStateChangeReturn ret = bin_change_children (bin, transition);
  bin_end_polling (bin, ret);

  KRV_INFO_OBJECT (bin, "done changing bin's state from %s to %s, now in %s, ret %s",
                   krv_element_state_get_name (current), krv_element_state_get_name (next),
                   krv_element_state_get_name (KRV_STATE (bin)),
                   krv_element_state_change_return_get_name (ret));
  return ret;
}

/* ---- events and queries ---- */

static gboolean
krv_bin_send_event (KrvElement *element, KrvEvent *event)
{
  KrvBin *bin = KRV_BIN_CAST (element);
  // A downstream event enters at the source children and any other at the sinks, to travel on
  // through the links from there. Only direct children are asked; a nested bin passes the event on
  // with this same method.
  KrvIterator *it = KRV_EVENT_IS_DOWNSTREAM (event) ? krv_bin_iterate_sources (bin)
                                                     : krv_bin_iterate_sinks (bin);
  gboolean res = TRUE;

  KRV_DEBUG_OBJECT (bin, "send event %s", KRV_EVENT_TYPE_NAME (event));

  KrvIteratorResult walk = krv::iterator_walk (
      it,
      [&] (gpointer item) {
        KrvElement *child = KRV_ELEMENT_CAST (item);
        // Sending uses up a reference, so one is added for each child, and the bin's own is
        // dropped at the end.
        krv_event_ref (event);
        // The event is sent even after a child has refused it; one refusal makes the result FALSE.
        // With no matching child the result stays TRUE.
        res &= krv_element_send_event (child, event);
        KRV_LOG_OBJECT (child, "after send event res %d", res);
        krv_object_unref (child);
        return true;
      },
      [&] { res = TRUE; });
  if (walk == KRV_ITERATOR_ERROR)
    res = FALSE;
  krv_event_unref (event);
  return res;
}

namespace {

/* A query's answer folded over the sink children; reset when the walk starts over. */
struct QueryFold {
  // One query object goes to child after child and each answer overwrites the one before, so a
  // step has to read it before the next child is asked.
  KrvQuery *query;
  gboolean res;
  // The largest answer so far; -1 until a child has given a value.
  gint64 max;
  // The largest minimum among the live children, as the slowest one sets the pace; max_latency is
  // the smallest of their maxima.
  KrvClockTime min_latency;
  KrvClockTime max_latency;
  gboolean live;
};

}  // namespace

/* Each fold step answers whether to go on asking the other children. */
typedef gboolean (*QueryFoldStep) (KrvElement *child, QueryFold *fold);

static gboolean
fold_position_duration (KrvElement *child, QueryFold *fold)
{
  // One answer is enough for success, and a child that cannot answer is passed over. Sinks
  // reporting durations of 3 s and 5 s give 5 s.
  if (krv_element_query (child, fold->query)) {
    gint64 value = -1;
    if (KRV_QUERY_TYPE (fold->query) == KRV_QUERY_POSITION)
      krv_query_parse_position (fold->query, NULL, &value);
    else
      krv_query_parse_duration (fold->query, NULL, &value);
    fold->res = TRUE;
    KRV_DEBUG_OBJECT (child, "got value %" G_GINT64_FORMAT, value);
    if (value > fold->max)
      fold->max = value;
  }
  return TRUE;
}

static gboolean
fold_latency (KrvElement *child, QueryFold *fold)
{
  if (krv_element_query (child, fold->query)) {
    gboolean live = FALSE;
    KrvClockTime min = 0, max = KRV_CLOCK_TIME_NONE;
    krv_query_parse_latency (fold->query, &live, &min, &max);
    KRV_DEBUG_OBJECT (child, "got latency min %" KRV_TIME_FORMAT ", max %" KRV_TIME_FORMAT
                      ", live %d", KRV_TIME_ARGS (min), KRV_TIME_ARGS (max), live);
    // A child that is not live answers the query but does not limit the latency. Two live sinks,
    // one with 20 ms to 100 ms and one with 50 ms to none, fold to a minimum of 50 ms and a
    // maximum of 100 ms.
    if (live) {
      if (min > fold->min_latency)
        fold->min_latency = min;
      /* none counts as infinite, which unsigned comparison gives for free */
      if (max < fold->max_latency)
        fold->max_latency = max;
      fold->live = TRUE;
    }
  } else {
    // One failure settles the result, since no step sets it back to TRUE, though the walk goes on
    // to the other children. Only a resync starts it afresh.
    fold->res = FALSE;
    KRV_DEBUG_OBJECT (child, "failed query");
  }
  return TRUE;
}

static gboolean
fold_generic (KrvElement *child, QueryFold *fold)
{
  gboolean res = krv_element_query (child, fold->query);
  if (res) {
    fold->res = TRUE;
    KRV_DEBUG_OBJECT (child, "answered query %p", (gpointer) fold->query);
  }
  /* the first answer ends the fold */
  return !res;
}

static void
query_fold_reset (QueryFold *fold, KrvQuery *query, gboolean initial)
{
  fold->query = query;
  fold->res = initial;
  fold->max = -1;
  fold->min_latency = 0;
  fold->max_latency = KRV_CLOCK_TIME_NONE;
  fold->live = FALSE;
}

static gboolean
krv_bin_query (KrvElement *element, KrvQuery *query)
{
  KrvBin *bin = KRV_BIN_CAST (element);
  QueryFoldStep step;
  gboolean initial = FALSE;
  KrvFormat format = KRV_FORMAT_UNDEFINED;

  switch (KRV_QUERY_TYPE (query)) {
    case KRV_QUERY_POSITION:
      // The format is read now, while the query is as the asker made it; it is needed again to
      // write the folded value back after the children have used the query.
      krv_query_parse_position (query, &format, NULL);
      step = fold_position_duration;
      break;
    case KRV_QUERY_DURATION:
      krv_query_parse_duration (query, &format, NULL);
      step = fold_position_duration;
      break;
    case KRV_QUERY_LATENCY:
      step = fold_latency;
      // Latency starts from TRUE because it needs the consent of the sinks it asks, where the
      // other kinds need one answer. A bin without sinks therefore answers as not live, with a
      // minimum of 0 and no maximum.
      initial = TRUE;
      break;
    default:
      step = fold_generic;
      break;
  }

  KrvIterator *it = krv_bin_iterate_sinks (bin);
  KRV_DEBUG_OBJECT (bin, "query %p: %s", (gpointer) query, KRV_QUERY_TYPE_NAME (query));

  QueryFold fold;
  query_fold_reset (&fold, query, initial);
  KrvIteratorResult walk = krv::iterator_walk (
      it,
      [&] (gpointer item) {
        KrvElement *child = KRV_ELEMENT_CAST (item);
        gboolean go_on = step (child, &fold);
        krv_object_unref (child);
        return go_on;
      },
      [&] { query_fold_reset (&fold, query, initial); });

  gboolean res = walk != KRV_ITERATOR_ERROR && fold.res;
  if (res) {
    // The query still holds what the last child wrote, so the folded value replaces it. For other
    // kinds the first child's answer is already in the query and stays as it is.
    switch (KRV_QUERY_TYPE (query)) {
      case KRV_QUERY_POSITION:
        krv_query_set_position (query, format, fold.max);
        break;
      case KRV_QUERY_DURATION:
        krv_query_set_duration (query, format, fold.max);
        break;
      case KRV_QUERY_LATENCY:
        krv_query_set_latency (query, fold.live, fold.min_latency, fold.max_latency);
        break;
      default:
        break;
    }
  }

  KRV_DEBUG_OBJECT (bin, "query %p result %d", (gpointer) query, res);
  return res;
}

/* ---- latency ---- */

static gboolean
krv_bin_do_latency_func (KrvBin *bin)
{
  KrvElement *element = KRV_ELEMENT_CAST (bin);

  KRV_DEBUG_OBJECT (element, "querying latency");
  KrvQuery *query = krv_query_new_latency ();
  // The bin asks itself as an element, which by default leads to krv_bin_query and the fold over
  // the sinks. The event below goes through the bin's own send-event in the same manner.
  gboolean res = krv_element_query (element, query);
  if (res) {
    gboolean live = FALSE;
    KrvClockTime min_latency = 0, max_latency = KRV_CLOCK_TIME_NONE;
    krv_query_parse_latency (query, &live, &min_latency, &max_latency);

    KRV_DEBUG_OBJECT (element, "got min latency %" KRV_TIME_FORMAT ", max latency %" KRV_TIME_FORMAT
                      ", live %d", KRV_TIME_ARGS (min_latency), KRV_TIME_ARGS (max_latency), live);

    // An absent maximum is the largest clock time, so it does not trip this test. A minimum of 50
    // ms with a maximum of 20 ms does: a warning is posted, and the minimum is configured all the
    // same.
    if (max_latency < min_latency) {
      KRV_ELEMENT_WARNING (element, CORE, CLOCK, (NULL),
                           ("Impossible to configure latency: max %" KRV_TIME_FORMAT
                            " < min %" KRV_TIME_FORMAT
                            ". Add queues or other buffering elements.",
                            KRV_TIME_ARGS (max_latency), KRV_TIME_ARGS (min_latency)));
    }

    res = krv_element_send_event (element, krv_event_new_latency (min_latency));
    if (res)
      KRV_INFO_OBJECT (element, "configured latency of %" KRV_TIME_FORMAT,
                       KRV_TIME_ARGS (min_latency));
    else
      KRV_WARNING_OBJECT (element, "did not really configure latency of %" KRV_TIME_FORMAT,
                          KRV_TIME_ARGS (min_latency));
  } else {
    KRV_WARNING_OBJECT (element, "failed to query latency");
  }
  krv_query_unref (query);
  return res;
}

gboolean
krv_bin_recalculate_latency (KrvBin *bin)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), FALSE);

  gboolean res = FALSE;
  // Emitting the signal, rather than calling the method, lets an application's handler take over
  // the calculation. The result stays FALSE if nothing sets it.
  g_signal_emit (bin, krv_bin_signals[DO_LATENCY], 0, &res);
  KRV_DEBUG_OBJECT (bin, "latency returned %d", res);
  return res;
}

/* ---- clock and index ---- */

static gboolean
krv_bin_set_clock_func (KrvElement *element, KrvClock *clock)
{
  KrvBin *bin = KRV_BIN_CAST (element);
  // A refusal turns the result FALSE, but the remaining children still get the clock. A child that
  // is a bin hands it on to its own children with this same method.
  gboolean res = TRUE;

  /* an iterator error ends the walk with what the children answered so far */
  krv::iterator_walk (
      krv_bin_iterate_elements (bin),
      [&] (gpointer item) {
        KrvElement *child = KRV_ELEMENT_CAST (item);
        res &= krv_element_set_clock (child, clock);
        krv_object_unref (child);
        return true;
      },
      [&] { res = TRUE; });
  return res;
}

namespace {

struct ClockCandidate {
  // A reference, set and cleared together with the provider's, so the two describe the same child.
  KrvClock *clock;
  KrvElement *provider;
};

}  // namespace

static void
clock_candidate_clear (ClockCandidate *candidate)
{
  g_clear_pointer (&candidate->clock, krv_object_unref);
  g_clear_pointer (&candidate->provider, krv_object_unref);
}

/* Every provider replaces the candidate: the most upstream one in sorted order wins. */
static void
offer_clock_candidate (KrvElement *child, ClockCandidate *candidate)
{
  KrvClock *clock = krv_element_provide_clock (child);
  if (clock) {
    KRV_DEBUG_OBJECT (child, "found candidate clock %p by element %s", (gpointer) clock,
                      KRV_ELEMENT_NAME (child));
    clock_candidate_clear (candidate);
    // The reference returned by krv_element_provide_clock moves into the candidate; the provider
    // needs one of its own, because the walk drops the child's when the callback ends.
    candidate->clock = clock;
    candidate->provider = KRV_ELEMENT_CAST (krv_object_ref (child));
  }
}

static KrvClock *
krv_bin_provide_clock_func (KrvElement *element)
{
  KrvBin *bin = KRV_BIN_CAST (element);

  KRV_OBJECT_LOCK (bin);
  gboolean dirty = bin->clock_dirty;
  KrvClock *result = NULL;
  // Without the dirty mark the cached answer stands, even if it is that there is no clock. The
  // reference for the caller is taken under the lock, as a clock-lost message may clear the field
  // at any time.
  if (!dirty && bin->provided_clock)
    result = KRV_CLOCK_CAST (krv_object_ref (bin->provided_clock));
  KRV_OBJECT_UNLOCK (bin);
  if (!dirty) {
    KRV_DEBUG_OBJECT (bin, "returning old clock %p", (gpointer) result);
    return result;
  }

  /* the sorted walk takes the bin's lock itself, step by step */
  ClockCandidate candidate = {NULL, NULL};
  krv::iterator_walk (
      krv_bin_iterate_sorted (bin),
      [&] (gpointer item) {
        KrvElement *child = KRV_ELEMENT_CAST (item);
        offer_clock_candidate (child, &candidate);
        krv_object_unref (child);
        return true;
      },
      [&] { clock_candidate_clear (&candidate); });

  KRV_OBJECT_LOCK (bin);
  // The old pair is moved aside under the lock and released after it, so that a last unref does
  // not run with the bin's lock held.
  ClockCandidate old = {bin->provided_clock, bin->clock_provider};
  bin->provided_clock = candidate.clock;
  bin->clock_provider = candidate.provider;
  bin->clock_dirty = FALSE;
  KRV_DEBUG_OBJECT (bin, "provided new clock %p by provider %p", (gpointer) candidate.clock,
                    (gpointer) candidate.provider);
  // A second reference, for the caller; the bin keeps the one that came from the candidate.
  if (candidate.clock)
    result = KRV_CLOCK_CAST (krv_object_ref (candidate.clock));
  KRV_OBJECT_UNLOCK (bin);

  clock_candidate_clear (&old);
  return result;
}

static void
krv_bin_set_index_func (KrvElement *element, struct _KrvIndex *index)
{
  KrvBin *bin = KRV_BIN_CAST (element);

  KRV_OBJECT_LOCK (bin);
  KrvIndex *old = bin->priv->index;
  gboolean same = old == index;
  // The bin takes a reference of its own, while the one it held on the old index stays in the
  // local variable and is dropped once the lock is released.
  if (!same)
    bin->priv->index = index ? KRV_INDEX (krv_object_ref (index)) : NULL;
  KRV_OBJECT_UNLOCK (bin);
  if (same) {
    KRV_DEBUG_OBJECT (bin, "index was already set");
    return;
  }
  g_clear_pointer (&old, krv_object_unref);

  /* nothing gathered to drop on a resync: children already given the index get
   * it again */
  krv::iterator_walk (
      krv_bin_iterate_elements (bin),
      [&] (gpointer item) {
        KrvElement *child = KRV_ELEMENT_CAST (item);
        KRV_DEBUG_OBJECT (bin, "setting index on '%s'", KRV_ELEMENT_NAME (child));
        krv_element_set_index (child, index);
        krv_object_unref (child);
        return true;
      },
      krv::keep_on_resync);
}

static struct _KrvIndex *
krv_bin_get_index_func (KrvElement *element)
{
  KrvBin *bin = KRV_BIN_CAST (element);
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  KrvIndex *result = bin->priv->index;
  if (result)
    krv_object_ref (result);
  return result;
}

/* ---- message handling ---- */

static KrvBusSyncReply
bin_bus_handler (KrvBus *, KrvMessage *message, gpointer data)
{
  KrvBin *bin = KRV_BIN_CAST (data);
  KrvBinClass *bclass = KRV_BIN_GET_CLASS (bin);

  if (bclass->handle_message)
    bclass->handle_message (bin, message);
  else
    krv_message_unref (message);
  // The message has been taken over by the handler or released just above, so the bus is told not
  // to keep it.
  return KRV_BUS_DROP;
}

/* With "message-forward" on, the child's message also goes upward wrapped in an
 * element message. Called without the bin's lock. */
static void
bin_do_message_forward (KrvBin *bin, KrvMessage *message)
{
  KRV_OBJECT_LOCK (bin);
  gboolean forward = bin->priv->message_forward;
  KRV_OBJECT_UNLOCK (bin);
  if (!forward)
    return;

  KRV_DEBUG_OBJECT (bin, "pass %s message upward", KRV_MESSAGE_TYPE_NAME (message));
  // The wrapped copy goes out before the caller handles the message itself, so a listener sees the
  // child's message ahead of any aggregate that follows from it.
  KrvStructure *s =
      krv_structure_new ("KrvBinForwarded", "message", KRV_TYPE_MESSAGE, message, NULL);
  krv_element_post_message (KRV_ELEMENT_CAST (bin),
                            krv_message_new_element (KRV_OBJECT_CAST (bin), s));
}

/* Passes a child's message (taken over) on to the bin's own bus. */
static void
bin_post_upward (KrvBin *bin, KrvMessage *message)
{
  KRV_DEBUG_OBJECT (bin, "posting message upward");
  krv_element_post_message (KRV_ELEMENT_CAST (bin), message);
}

/* Posts an aggregate message (taken over) from the bin with the child's seqnum. */
static void
bin_post_aggregate (KrvBin *bin, KrvMessage *aggregate, guint32 seqnum)
{
  // The child's number lets a listener connect the bin's message with the one that completed it.
  krv_message_set_seqnum (aggregate, seqnum);
  krv_element_post_message (KRV_ELEMENT_CAST (bin), aggregate);
}

/* TRUE when every sink child has a cached end-of-stream. Bin lock held. */
static gboolean
is_eos_unlocked (KrvBin *bin)
{
  // An end-of-stream from a child that is no sink is cached but not asked for here. In a bin
  // without sinks the loop finds nothing missing and the result is TRUE.
  gboolean result = TRUE;
  for (GList *walk = bin->children; walk && result; walk = walk->next) {
    KrvElement *child = KRV_ELEMENT_CAST (walk->data);
    if (element_flag_is_set (child, KRV_ELEMENT_IS_SINK) &&
        !find_message_unlocked (bin, KRV_OBJECT_CAST (child), KRV_MESSAGE_EOS)) {
      KRV_DEBUG_OBJECT (bin, "sink '%s' did not post EOS yet", KRV_ELEMENT_NAME (child));
      result = FALSE;
    }
  }
  return result;
}

/* The handlers of a child's message, by kind: each takes the message over. */

static void
bin_handle_eos_message (KrvBin *bin, KrvMessage *message)
{
  bin_do_message_forward (bin, message);
  // Read before the message is given away: replace_message_unlocked takes it over and may release
  // it.
  guint32 seqnum = krv_message_get_seqnum (message);
  KRV_OBJECT_LOCK (bin);
  replace_message_unlocked (bin, message, KRV_MESSAGE_EOS);
  // With two sinks the first end-of-stream leaves the other one missing and nothing is posted. The
  // second completes the set, and the bin's message carries that one's sequence number.
  gboolean eos = is_eos_unlocked (bin);
  KRV_OBJECT_UNLOCK (bin);
  if (eos) {
    KRV_DEBUG_OBJECT (bin, "all sinks posted EOS, posting seqnum #%u", seqnum);
    bin_post_aggregate (bin, krv_message_new_eos (KRV_OBJECT_CAST (bin)), seqnum);
  }
}

static void
bin_handle_error_message (KrvBin *bin, KrvMessage *message)
{
  KRV_OBJECT_LOCK (bin);
  KRV_DEBUG_OBJECT (bin, "got ERROR message, unlocking state change");
  // The failure is recorded before the message goes up, so whoever reacts to the error finds the
  // bin already failed. It also makes bin_handle_async_done_unlocked refuse commits that arrive
  // afterwards.
  KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_FAILURE;
  KRV_STATE_BROADCAST (bin);
  KRV_OBJECT_UNLOCK (bin);
  bin_post_upward (bin, message);
}

static void
bin_handle_clock_provide_message (KrvBin *bin, KrvMessage *message)
{
  KrvObject *src = KRV_MESSAGE_SRC (message);
  KRV_OBJECT_LOCK (bin);
  bin->clock_dirty = TRUE;
  // A bin with a parent passes the news on, so that its ancestors mark their clocks dirty too. At
  // the top the mark is enough, and the message ends here.
  gboolean forward = KRV_OBJECT_PARENT (bin) != NULL;
  KRV_OBJECT_UNLOCK (bin);
  KRV_DEBUG_OBJECT (bin, "got clock provide message from %s",
                    src ? KRV_OBJECT_NAME (src) : "(NULL)");
  if (forward)
    bin_post_upward (bin, message);
  else
    krv_message_unref (message);
}

static void
bin_handle_clock_lost_message (KrvBin *bin, KrvMessage *message)
{
  KrvClock *clock = NULL;
  krv_message_parse_clock_lost (message, &clock);
  gboolean playing = FALSE, provided = FALSE;
  KrvClock *lost_clock = NULL;
  KrvElement *lost_provider = NULL;
  KRV_OBJECT_LOCK (bin);
  bin->clock_dirty = TRUE;
  // The loss of a clock other than the one provided only leaves the dirty mark. For the provided
  // one the references are moved out, to be dropped without the lock.
  if (clock == bin->provided_clock) {
    KRV_DEBUG_OBJECT (bin, "Lost clock %p provided by %p", (gpointer) bin->provided_clock,
                      (gpointer) bin->clock_provider);
    provided = TRUE;
    playing = KRV_STATE (bin) == KRV_STATE_PLAYING;
    lost_clock = (KrvClock *) g_steal_pointer (&bin->provided_clock);
    lost_provider = (KrvElement *) g_steal_pointer (&bin->clock_provider);
  }
  KRV_OBJECT_UNLOCK (bin);
  g_clear_pointer (&lost_clock, krv_object_unref);
  g_clear_pointer (&lost_provider, krv_object_unref);
  // Only a bin in PLAYING that lost its own clock tells those above. In the other cases the dirty
  // mark makes the next krv_bin_provide_clock_func search anew.
  if (provided && playing)
    bin_post_upward (bin, message);
  else
    krv_message_unref (message);
}

static void
bin_handle_structure_change_message (KrvBin *bin, KrvMessage *message)
{
  gboolean busy = FALSE;
  krv_message_parse_structure_change (message, NULL, NULL, &busy);
  KRV_OBJECT_LOCK (bin);
  // While a link is being changed the message stays cached under its pad, and the sorted walk
  // leaves that link out. At the end the cached one goes and structure_cookie moves, so sorted
  // walks start over with the new links.
  if (busy) {
    replace_message_unlocked (bin, message, KRV_MESSAGE_STRUCTURE_CHANGE);
  } else {
    remove_messages_unlocked (bin, KRV_MESSAGE_SRC (message), KRV_MESSAGE_STRUCTURE_CHANGE);
    bin->priv->structure_cookie++;
    krv_message_unref (message);
  }
  KRV_OBJECT_UNLOCK (bin);
}

/* The bin posts its own segment-start with its first child's, and its own
 * segment-done (done TRUE) once no child is inside a segment any more. */
static void
bin_handle_segment_message (KrvBin *bin, KrvMessage *message, gboolean done)
{
  bin_do_message_forward (bin, message);
  KrvFormat format = KRV_FORMAT_UNDEFINED;
  gint64 position = 0;
  if (done)
    krv_message_parse_segment_done (message, &format, &position);
  else
    krv_message_parse_segment_start (message, &format, &position);
  // Read, like the format and position, while the message is still ours; the cache takes it over
  // below.
  guint32 seqnum = krv_message_get_seqnum (message);

  KRV_OBJECT_LOCK (bin);
  gboolean post;
  // A done displaces its child's start. With A and B started, A's done leaves B's start and
  // nothing is posted; B's done leaves none, so the bin posts its own and clears the collected
  // ones.
  if (done) {
    replace_message_unlocked (bin, message, KRV_MESSAGE_SEGMENT_START);
    post = find_message_unlocked (bin, NULL, KRV_MESSAGE_SEGMENT_START) == NULL;
    if (post)
      remove_messages_unlocked (bin, NULL, KRV_MESSAGE_SEGMENT_DONE);
  } else {
    // The search comes before this child's start is cached, otherwise it would find that very
    // message and no start would count as the first. A bin without a parent posts no
    // segment-start.
    post = KRV_OBJECT_PARENT (bin) != NULL &&
           find_message_unlocked (bin, NULL, KRV_MESSAGE_SEGMENT_START) == NULL;
    replace_message_unlocked (bin, message, KRV_MESSAGE_SEGMENT_START);
  }
  KRV_OBJECT_UNLOCK (bin);
  if (!post)
    return;

  KrvObject *self = KRV_OBJECT_CAST (bin);
  KrvMessage *tmessage = done ? krv_message_new_segment_done (self, format, position)
                              : krv_message_new_segment_start (self, format, position);
  KRV_DEBUG_OBJECT (bin, "posting %s (%u) bus message: %p",
                    done ? "SEGMENT_DONE" : "SEGMENT_START", seqnum, (gpointer) tmessage);
  bin_post_aggregate (bin, tmessage, seqnum);
}

static void
bin_handle_duration_message (KrvBin *bin, KrvMessage *message)
{
  KRV_OBJECT_LOCK (bin);
  remove_messages_unlocked (bin, NULL, KRV_MESSAGE_DURATION);
  KRV_OBJECT_UNLOCK (bin);
  bin_post_upward (bin, message);
}

/* Caches a child's async message (taken over) in place of its async-start;
 * FALSE when it was dropped instead, as async messages mean nothing while the
 * bin is on its way down to READY or below. Bin lock held. */
static gboolean
bin_keep_async_message_unlocked (KrvBin *bin, KrvMessage *message)
{
  KrvState target = KRV_STATE_TARGET (bin);
  if (target <= KRV_STATE_READY) {
    KRV_DEBUG_OBJECT (bin, "ignoring message, target %s", krv_element_state_get_name (target));
    /* dropped under the lock, as a replaced one is: the posting child is alive */
    krv_message_unref (message);
    return FALSE;
  }
  // A second async-start from the same child replaces the first, so one async-done is enough to
  // clear it.
  replace_message_unlocked (bin, message, KRV_MESSAGE_ASYNC_START);
  return TRUE;
}

/* A committed bin loses its state to a child that starts prerolling, unless it
 * is busy or NO_PREROLL. Returns whether it did; *lost_state is then its new
 * state. Bin lock held. */
static gboolean
bin_lose_state_unlocked (KrvBin *bin, KrvState *lost_state)
{
  // During a change the walk or the pending commit already takes care of the child: its
  // async-start is in the cache, and the commit waits for that to go.
  if (bin->polling || KRV_STATE_PENDING (bin) != KRV_STATE_VOID_PENDING) {
    KRV_DEBUG_OBJECT (bin, "state change busy");
    return FALSE;
  }
  if (KRV_STATE_RETURN (bin) == KRV_STATE_CHANGE_NO_PREROLL) {
    KRV_DEBUG_OBJECT (bin, "ignoring, we are NO_PREROLL");
    return FALSE;
  }
  // PLAYING falls to PAUSED, while PAUSED stays as it is. With next and pending set to that same
  // state, the last async-done finds a step to commit, and the untouched target then leads the bin
  // back up.
  KrvState old_state = KRV_STATE (bin);
  *lost_state = MIN (old_state, KRV_STATE_PAUSED);
  KRV_STATE (bin) = *lost_state;
  KRV_STATE_NEXT (bin) = *lost_state;
  KRV_STATE_PENDING (bin) = *lost_state;
  KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_ASYNC;
  KRV_DEBUG_OBJECT (bin, "lost state of %s, new %s", krv_element_state_get_name (old_state),
                    krv_element_state_get_name (*lost_state));
  return TRUE;
}

static void
bin_handle_async_start_message (KrvBin *bin, KrvMessage *message)
{
  bin_do_message_forward (bin, message);
  gboolean new_base_time = FALSE;
  // Parsed before bin_keep_async_message_unlocked takes the message over, as it may be released
  // there.
  krv_message_parse_async_start (message, &new_base_time);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  if (!bin_keep_async_message_unlocked (bin, message))
    return;

  KrvMessage *parent_message = NULL;
  gboolean lost = FALSE;
  KrvState lost_state = KRV_STATE_VOID_PENDING;
  if (KRV_STATE_RETURN (bin) != KRV_STATE_CHANGE_FAILURE) {
    if (KRV_OBJECT_PARENT (bin) != NULL && !bin->priv->asynchandling)
      parent_message = krv_message_new_async_start (KRV_OBJECT_CAST (bin), new_base_time);
    lost = bin_lose_state_unlocked (bin, &lost_state);
  }
  guard.unlock ();

  // The three equal states tell listeners that the bin has lost its state and is reaching it
  // again. The message goes out before the async-start to the parent, and both after the guard has
  // been released.
  if (lost)
    post_state_changed (bin, lost_state, lost_state, lost_state);
  if (parent_message) {
    KRV_DEBUG_OBJECT (bin, "posting ASYNC_START to parent");
    krv_element_post_message (KRV_ELEMENT_CAST (bin), parent_message);
  }
}

static void
bin_handle_async_done_message (KrvBin *bin, KrvMessage *message)
{
  bin_do_message_forward (bin, message);
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  if (!bin_keep_async_message_unlocked (bin, message))
    return;
  // This child's async-start has just been replaced, so a start still found belongs to another
  // child. The TRUE passed to the commit has it remembered if the bin is busy, for bin_end_polling
  // to make up.
  if (find_message_unlocked (bin, NULL, KRV_MESSAGE_ASYNC_START) == NULL) {
    remove_messages_unlocked (bin, NULL, KRV_MESSAGE_ASYNC_DONE);
    KRV_DEBUG_OBJECT (bin, "async elements commited");
    bin_handle_async_done_unlocked (bin, KRV_STATE_CHANGE_SUCCESS, TRUE);
  } else {
    KRV_DEBUG_OBJECT (bin, "there are more async elements pending");
  }
}

static void
bin_handle_state_dirty_message (KrvBin *bin, KrvMessage *message)
{
  KRV_WARNING_OBJECT (bin, "received deprecated STATE_DIRTY message");
  krv_message_unref (message);
}

static void
bin_handle_segment_start_message (KrvBin *bin, KrvMessage *message)
{
  bin_handle_segment_message (bin, message, FALSE);
}

static void
bin_handle_segment_done_message (KrvBin *bin, KrvMessage *message)
{
  bin_handle_segment_message (bin, message, TRUE);
}

namespace {

struct MessageHandler {
  // Compared for equality with the message's kind, not used as a mask, so an entry names a single
  // kind.
  KrvMessageType type;
  void (*handle) (KrvBin *bin, KrvMessage *message);
};

}  // namespace

/* Every other kind goes upward as it is. */
static const MessageHandler message_handlers[] = {
    {KRV_MESSAGE_EOS, bin_handle_eos_message},
    {KRV_MESSAGE_ERROR, bin_handle_error_message},
    {KRV_MESSAGE_STATE_DIRTY, bin_handle_state_dirty_message},
    {KRV_MESSAGE_CLOCK_PROVIDE, bin_handle_clock_provide_message},
    {KRV_MESSAGE_CLOCK_LOST, bin_handle_clock_lost_message},
    {KRV_MESSAGE_STRUCTURE_CHANGE, bin_handle_structure_change_message},
    {KRV_MESSAGE_SEGMENT_START, bin_handle_segment_start_message},
    {KRV_MESSAGE_SEGMENT_DONE, bin_handle_segment_done_message},
    {KRV_MESSAGE_DURATION, bin_handle_duration_message},
    {KRV_MESSAGE_ASYNC_START, bin_handle_async_start_message},
    {KRV_MESSAGE_ASYNC_DONE, bin_handle_async_done_message},
};

static void
krv_bin_handle_message_func (KrvBin *bin, KrvMessage *message)
{
  KrvObject *src = KRV_MESSAGE_SRC (message);

  KRV_DEBUG_OBJECT (bin, "[msg %p] handling child %s message of type %s", (gpointer) message,
                    src ? KRV_OBJECT_NAME (src) : "(NULL)", KRV_MESSAGE_TYPE_NAME (message));

  for (const MessageHandler &handler : message_handlers) {
    if (handler.type == KRV_MESSAGE_TYPE (message)) {
      // The message belongs to the handler now and may be gone when it returns, so nothing after
      // this line may touch it.
      handler.handle (bin, message);
      return;
    }
  }
  bin_post_upward (bin, message);
}

/* ---- XML ---- */

static gpointer
krv_bin_save_thyself (KrvObject *object, gpointer parent)
{
  KrvBin *bin = KRV_BIN_CAST (object);
  // Peeking takes no reference on the class. None is needed, because the element class stays alive
  // while an instance of a class derived from it exists.
  KrvObjectClass *element_class = KRV_OBJECT_CLASS (g_type_class_peek (KRV_TYPE_ELEMENT));
  if (element_class->save_thyself)
    element_class->save_thyself (object, parent);

  /* in the order they were added, saved without the lock held */
  GList *children = NULL;
  KRV_OBJECT_LOCK (bin);
  // The list holds the newest child first, and prepending turns it round: c, b, a becomes a, b, c.
  // The references keep a child alive if it is removed while the others are being written.
  for (GList *l = bin->children; l; l = l->next)
    children = g_list_prepend (children, krv_object_ref (l->data));
  KRV_OBJECT_UNLOCK (bin);

  xmlNodePtr childlist =
      xmlNewChild ((xmlNodePtr) parent, NULL, (const xmlChar *) "children", NULL);
  KRV_CAT_INFO_OBJECT (KRV_CAT_XML, bin, "[%s]: saving %d children",
                       KRV_ELEMENT_NAME (bin), (gint) g_list_length (children));
  for (GList *l = children; l; l = l->next) {
    xmlNodePtr elementnode = xmlNewChild (childlist, NULL, (const xmlChar *) "element", NULL);
    krv_object_save_thyself (KRV_OBJECT_CAST (l->data), elementnode);
  }
  g_list_free_full (children, (GDestroyNotify) krv_object_unref);
  return childlist;
}

static void
krv_bin_restore_thyself (KrvObject *object, gpointer self)
{
  KrvBin *bin = KRV_BIN_CAST (object);
  for (xmlNodePtr field = ((xmlNodePtr) self)->children; field; field = field->next) {
    // libxml2 can keep the white space between tags as text nodes, so the node type is checked
    // before the name is looked at.
    if (field->type != XML_ELEMENT_NODE || strcmp ((const char *) field->name, "children") != 0)
      continue;
    KRV_CAT_INFO_OBJECT (KRV_CAT_XML, bin, "[%s]: loading children", KRV_ELEMENT_NAME (bin));
    for (xmlNodePtr child = field->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE &&
          strcmp ((const char *) child->name, "element") == 0)
        krv_xml_make_element (child, object);
  }
  // The children are restored before the element's own part, the reverse of the order in which
  // krv_bin_save_thyself writes them.
  KrvObjectClass *element_class = KRV_OBJECT_CLASS (g_type_class_peek (KRV_TYPE_ELEMENT));
  if (element_class->restore_thyself)
    element_class->restore_thyself (object, self);
}

/* ---- convenience ---- */

void
krv_bin_add_many (KrvBin *bin, KrvElement *element_1, ...)
{
  krv_return_if_fail (KRV_IS_BIN (bin));
  krv_return_if_fail (KRV_IS_ELEMENT (element_1));

  va_list args;
  va_start (args, element_1);
  // The argument list has to end with NULL, which is the only thing that stops the loop. A refused
  // add is not reported to the caller, and the elements after it are still tried.
  while (element_1) {
    krv_bin_add (bin, element_1);
    element_1 = va_arg (args, KrvElement *);
  }
  va_end (args);
}

void
krv_bin_remove_many (KrvBin *bin, KrvElement *element_1, ...)
{
  krv_return_if_fail (KRV_IS_BIN (bin));
  krv_return_if_fail (KRV_IS_ELEMENT (element_1));

  va_list args;
  va_start (args, element_1);
  // Needs the closing NULL as well. A removal that fails does not stop the loop, and only the
  // first element is checked before it starts.
  while (element_1) {
    krv_bin_remove (bin, element_1);
    element_1 = va_arg (args, KrvElement *);
  }
  va_end (args);
}

/* The first pad of `direction` on `element` without peer, referenced; *failed is set
 * when the pad iterator errors. */
static KrvPad *
element_unlinked_pad (KrvElement *element, KrvPadDirection direction, gboolean *failed)
{
  KrvIterator *it = direction == KRV_PAD_SRC ? krv_element_iterate_src_pads (element)
                                             : krv_element_iterate_sink_pads (element);
  KrvPad *found = NULL;
  KrvIteratorResult walk = krv::iterator_walk (
      it,
      [&] (gpointer item) {
        KrvPad *pad = KRV_PAD_CAST (item);
        KrvPad *peer = krv_pad_get_peer (pad);
        if (peer == NULL) {
          KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "found existing unlinked pad %s:%s",
                         KRV_DEBUG_PAD_NAME (pad));
          // The pad keeps its reference, which passes to the caller, and returning false ends the
          // walk. Linked pads are released on the way.
          found = pad;
          return false;
        }
        krv_object_unref (peer);
        krv_object_unref (pad);
        return true;
      },
      krv::keep_on_resync);
  if (walk == KRV_ITERATOR_ERROR)
    *failed = TRUE;
  return found;
}

KrvPad *
krv_bin_find_unlinked_pad (KrvBin *bin, KrvPadDirection direction)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);
  krv_return_val_if_fail (direction != KRV_PAD_UNKNOWN, NULL);

  KrvPad *found = NULL;
  gboolean failed = FALSE;
  /* an iterator error, the elements' or a pad walk's, is a failure: nothing found */
  KrvIteratorResult walk = krv::iterator_walk (
      krv_bin_iterate_recurse (bin),
      [&] (gpointer item) {
        KrvElement *element = KRV_ELEMENT_CAST (item);
        found = element_unlinked_pad (element, direction, &failed);
        krv_object_unref (element);
        // Stops at the first pad found and also after a failed pad walk, so an error in one
        // element is not hidden by searching on in the others.
        return found == NULL && !failed;
      },
      krv::keep_on_resync);
  if (walk == KRV_ITERATOR_ERROR)
    failed = TRUE;
  // A pad found before an error is still returned, with its reference for the caller. Only an
  // error with nothing found is reported; finding no unlinked pad at all simply gives NULL.
  if (failed && found == NULL)
    krv_return_val_if_reached (NULL);
  return found;
}

KrvPad *
krv_bin_find_unconnected_pad (KrvBin *bin, KrvPadDirection direction)
{
  return krv_bin_find_unlinked_pad (bin, direction);
}
