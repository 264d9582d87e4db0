/* Bins: children, sorted iteration, state changes from the sinks upward, the child
 * message cache and its aggregate messages, clock selection, query folding and latency. */
#include "krv-private.h"

#include <cstring>
#include <new>

#include <libxml/tree.h>

#include <korvid/krvindex.h>
#include <korvid/krvxml.h>

#include <korvid/krvbin.h>
#include <korvid/krvbus.h>
#include <korvid/krvclock.h>
#include <korvid/krvelement.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krverror.h>
#include <korvid/krvevent.h>
#include <korvid/krvinfo.h>
#include <korvid/krviterator.h>
#include <korvid/krvmessage.h>
#include <korvid/krvobject.h>
#include <korvid/krvpad.h>
#include <korvid/krvquery.h>
#include <korvid/krvstructure.h>
#ifdef KRV_HAVE_MODULE_KRVCHILDPROXY
#include <korvid/krvchildproxy.h>
#endif
#if defined(KRV_HAVE_MODULE_KRVELEMENTFACTORY) && defined(KRV_HAVE_MODULE_KRVPLUGIN) && \
    defined(KRV_HAVE_MODULE_KRVPIPELINE)
#include <korvid/krvelementfactory.h>
#define KRV_BIN_FROM_FACTORY 1
#endif

#include <glib/gi18n-lib.h>
#include <string.h>

KRV_DEBUG_CATEGORY_STATIC (bin_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT bin_debug

/* Locking: the bin's object lock guards children, the counters and cookies, messages,
 * polling, the clock fields and everything in the private part. It is released before
 * posting, forwarding, calling a child's set-state and running a continuation.
 * Order: bin state lock, child state lock, child object lock; bin object lock, child
 * object lock. */
struct _KrvBinPrivate {
  gboolean asynchandling;
  /* an async commit asked for while change_state walked the children */
  gboolean pending_async_done;
  /* incremented on add, remove and the end of every structure change */
  guint32 structure_cookie;
  KrvIndex *index;
  gboolean message_forward;
  /* [object] child name -> child, for the uniqueness check of add: a child
   * cannot be renamed while parented, so the keys stay true */
  GHashTable *names;
  /* set by dispose: the removals that empty a dying bin skip recomputing the
   * bin's sink, source and preroll state from the remaining children */
  gboolean disposing;
};

enum { ELEMENT_ADDED, ELEMENT_REMOVED, DO_LATENCY, LAST_SIGNAL };

enum { PROP_0, PROP_ASYNC_HANDLING, PROP_MESSAGE_FORWARD };

#define DEFAULT_ASYNC_HANDLING FALSE
#define DEFAULT_MESSAGE_FORWARD FALSE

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

#ifdef KRV_HAVE_MODULE_KRVCHILDPROXY
static void krv_bin_child_proxy_init (gpointer g_iface, gpointer iface_data);
#endif

/* ---- type registration ---- */

static void
krv_bin_register_extra (GType type)
{
  KRV_DEBUG_CATEGORY_INIT (bin_debug, "bin", KRV_DEBUG_BOLD,
                           "debugging info for the 'bin' container element");

  const gchar *compat = g_getenv ("KRV_COMPAT");
  if (compat != NULL) {
    if (strstr (compat, "no-live-preroll"))
      enable_latency = FALSE;
    else if (strstr (compat, "live-preroll"))
      enable_latency = TRUE;
  }

#ifdef KRV_HAVE_MODULE_KRVCHILDPROXY
  static const GInterfaceInfo child_proxy_info = {krv_bin_child_proxy_init, NULL, NULL};
  g_type_add_interface_static (type, KRV_TYPE_CHILD_PROXY, &child_proxy_info);
#else
  (void) type;
#endif
}

G_DEFINE_TYPE_WITH_CODE (KrvBin, krv_bin, KRV_TYPE_ELEMENT,
                         G_ADD_PRIVATE (KrvBin) krv_bin_register_extra (g_define_type_id))

/* ---- class ---- */

/* The first handler that runs decides and stops the emission. */
static gboolean
first_handler_accumulator (GSignalInvocationHint *, GValue *return_accu,
                           const GValue *handler_return, gpointer)
{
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

  klass->add_element = krv_bin_add_func;
  klass->remove_element = krv_bin_remove_func;
  klass->handle_message = krv_bin_handle_message_func;
  klass->do_latency = krv_bin_do_latency_func;

  GError *err = NULL;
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
  bin->priv->names = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);

  KrvBus *bus = krv_bus_new ();
  krv_object_ref_sink (bus);
  bin->child_bus = bus;
  KRV_DEBUG_OBJECT (bin, "using bus %p to listen to children",
                    (gpointer) bus);
  krv_bus_set_sync_handler (bus, bin_bus_handler, bin);
}

static void
krv_bin_dispose (GObject *object)
{
  KrvBin *bin = KRV_BIN_CAST (object);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_REFCOUNTING, object, "dispose");

  KRV_OBJECT_LOCK (bin);
  KrvBus *child_bus = bin->child_bus;
  KrvClock *provided_clock = bin->provided_clock;
  KrvElement *clock_provider = bin->clock_provider;
  KrvIndex *index = bin->priv->index;
  GList *messages = bin->messages;
  bin->child_bus = NULL;
  bin->provided_clock = NULL;
  bin->clock_provider = NULL;
  bin->priv->index = NULL;
  bin->messages = NULL;
  KRV_OBJECT_UNLOCK (bin);

  if (child_bus) {
    /* a late post from a child must not reach a bin that is going away */
    krv_bus_set_sync_handler (child_bus, NULL, NULL);
    krv_object_unref (child_bus);
  }
  if (provided_clock)
    krv_object_unref (provided_clock);
  if (clock_provider)
    krv_object_unref (clock_provider);
  if (index)
    krv_object_unref (index);
  g_list_free_full (messages, (GDestroyNotify) krv_mini_object_unref);

  KRV_OBJECT_LOCK (bin);
  bin->priv->disposing = TRUE;
  KRV_OBJECT_UNLOCK (bin);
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

  G_OBJECT_CLASS (krv_bin_parent_class)->dispose (object);
}

static void
krv_bin_finalize (GObject *object)
{
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_REFCOUNTING, object, "finalize");
  g_hash_table_unref (KRV_BIN_CAST (object)->priv->names);
  G_OBJECT_CLASS (krv_bin_parent_class)->finalize (object);
}

static void
krv_bin_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvBin *bin = KRV_BIN_CAST (object);

  switch (prop_id) {
    case PROP_ASYNC_HANDLING: {
      krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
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

#ifdef KRV_HAVE_MODULE_KRVCHILDPROXY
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
#endif

/* ---- the message cache ---- */

namespace {

/* A cached message from src (NULL: any source) whose kind is in types; borrowed.
 * Bin lock held. */
KrvMessage *
find_message_unlocked (KrvBin *bin, KrvObject *src, guint types)
{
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
void
replace_message_unlocked (KrvBin *bin, KrvMessage *message, guint types)
{
  const gchar *name = KRV_MESSAGE_TYPE_NAME (message);
  KrvObject *src = KRV_MESSAGE_SRC (message);

  if (src == NULL) {
    KRV_DEBUG_OBJECT (bin, "got message %s from (NULL), not processing", name);
    krv_message_unref (message);
    return;
  }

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
void
remove_messages_unlocked (KrvBin *bin, KrvObject *src, guint types)
{
  GList *walk = bin->messages;
  while (walk) {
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

void
post_state_changed (KrvBin *bin, KrvState old_state, KrvState new_state, KrvState pending)
{
  krv_element_post_message (KRV_ELEMENT_CAST (bin),
                            krv_message_new_state_changed (KRV_OBJECT_CAST (bin), old_state,
                                                           new_state, pending));
}

/* Unlinks every pad of element from its peer. */
void
unlink_pads (KrvElement *element)
{
  KrvIterator *it = krv_element_iterate_pads (element);
  for (gboolean done = FALSE; !done;) {
    gpointer item = NULL;
    switch (krv_iterator_next (it, &item)) {
      case KRV_ITERATOR_OK: {
        KrvPad *pad = KRV_PAD_CAST (item);
        KrvPad *peer = krv_pad_get_peer (pad);
        if (peer) {
          if (KRV_PAD_IS_SRC (pad))
            krv_pad_unlink (pad, peer);
          else
            krv_pad_unlink (peer, pad);
          krv_object_unref (peer);
        }
        krv_object_unref (pad);
        break;
      }
      case KRV_ITERATOR_RESYNC:
        krv_iterator_resync (it);
        break;
      default:
        done = TRUE;
        break;
    }
  }
  krv_iterator_free (it);
}

}  // namespace

/* ---- async-done handling ---- */

namespace {

struct BinContinueData {
  KrvBin *bin;
  guint32 cookie;
  KrvState pending;
};

/* Commits the bin's pending step once no child is prerolling any more: posts
 * state-changed and async-done upward and, for a bin that drives its own
 * continuation, schedules the next step on the class pool. Bin lock held; released
 * around the posting. */
void
bin_handle_async_done_unlocked (KrvBin *bin, KrvStateChangeReturn ret, gboolean flag_pending)
{
  KrvElement *element = KRV_ELEMENT_CAST (bin);

  if (KRV_STATE_RETURN (bin) == KRV_STATE_CHANGE_FAILURE) {
    KRV_DEBUG_OBJECT (bin, "we had an error");
    return;
  }
  if (bin->polling) {
    KRV_DEBUG_OBJECT (bin, "state change busy");
    if (flag_pending)
      bin->priv->pending_async_done = TRUE;
    return;
  }
  if (KRV_STATE_PENDING (bin) == KRV_STATE_VOID_PENDING) {
    KRV_DEBUG_OBJECT (bin, "nothing pending");
    return;
  }

  KrvStateChangeReturn old_ret = KRV_STATE_RETURN (bin);
  KrvState pending = KRV_STATE_TARGET (bin);
  KRV_STATE_RETURN (bin) = ret;
  KRV_STATE_PENDING (bin) = pending;

  KrvMessage *amessage = krv_message_new_async_done (KRV_OBJECT_CAST (bin));

  KrvState old_state = KRV_STATE (bin);
  KrvState old_next = KRV_STATE_NEXT (bin);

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
  KrvState current = KRV_STATE (bin);

  BinContinueData *cont = NULL;
  if ((KRV_OBJECT_PARENT (bin) != NULL && !bin->priv->asynchandling) || pending == current) {
    KRV_STATE_PENDING (bin) = KRV_STATE_VOID_PENDING;
    KRV_STATE_NEXT (bin) = KRV_STATE_VOID_PENDING;
    KRV_DEBUG_OBJECT (bin, "completed state change, pending VOID");
  } else {
    KRV_DEBUG_OBJECT (bin, "continue state change, pending %s",
                      krv_element_state_get_name (pending));
    cont = g_new0 (BinContinueData, 1);
    cont->bin = KRV_BIN_CAST (krv_object_ref (bin));
    cont->cookie = element->state_cookie;
    cont->pending = pending;
    KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_ASYNC;
    /* The step still to come, from the state just committed: counted from the old
     * state it would name that state again, and a request for it meanwhile would
     * be taken as busy and never be finished once the continuation stands down. */
    KRV_STATE_NEXT (bin) = KRV_STATE_GET_NEXT (current, pending);
  }
  KrvState new_pending = KRV_STATE_PENDING (bin);
  KRV_OBJECT_UNLOCK (bin);

  if (!(old_next == KRV_STATE_PLAYING ||
        (old_ret != KRV_STATE_CHANGE_ASYNC && old_next == old_state)))
    post_state_changed (bin, old_state, old_next, new_pending);
  KRV_DEBUG_OBJECT (bin, "posting ASYNC_DONE to parent");
  krv_element_post_message (element, amessage);

  KRV_OBJECT_LOCK (bin);
  if (cont) {
    KrvBinClass *klass = KRV_BIN_GET_CLASS (bin);
    KRV_DEBUG_OBJECT (bin, "pushing continue on thread pool");
    if (G_UNLIKELY (klass->pool == NULL)) {
      /* no pool was made for the class: nobody could ever continue the change */
      KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_FAILURE;
      KRV_STATE_BROADCAST (bin);
      KRV_OBJECT_UNLOCK (bin);
      krv_object_unref (cont->bin);
      g_free (cont);
      KRV_OBJECT_LOCK (bin);
    } else {
      GError *err = NULL;
      /* on failure the continuation stays queued for the next pool thread */
      KRV_TSAN_RELEASE (cont);
      if (!g_thread_pool_push (klass->pool, cont, &err)) {
        g_warning ("could not start a thread to continue the state change of bin '%s': %s",
                   KRV_STR_NULL (KRV_OBJECT_NAME (bin)), err ? err->message : "");
        g_clear_error (&err);
      }
    }
  } else {
    KRV_DEBUG_OBJECT (bin, "state change complete");
    KRV_STATE_BROADCAST (bin);
  }
}

}  // namespace

static void
bin_continue_func (gpointer data, gpointer)
{
  BinContinueData *cont = (BinContinueData *) data;
  KRV_TSAN_ACQUIRE (cont);
  KrvBin *bin = cont->bin;
  KrvElement *element = KRV_ELEMENT_CAST (bin);

  KRV_DEBUG_OBJECT (bin, "waiting for state lock");
  KRV_STATE_LOCK (bin);
  KRV_DEBUG_OBJECT (bin, "doing state continue");
  KRV_OBJECT_LOCK (bin);
  if (cont->cookie == element->state_cookie) {
    KrvState current = KRV_STATE (bin);
    KrvState next = KRV_STATE_GET_NEXT (current, cont->pending);
    KrvStateChange transition = KRV_STATE_TRANSITION (current, next);
    KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_ASYNC;
    KRV_STATE_NEXT (bin) = next;
    KRV_STATE_PENDING (bin) = cont->pending;
    KRV_OBJECT_UNLOCK (bin);

    KRV_DEBUG_OBJECT (bin, "continue state change %s to %s, final %s",
                      krv_element_state_get_name (current), krv_element_state_get_name (next),
                      krv_element_state_get_name (cont->pending));
    krv_element_change_state (element, transition);
    KRV_DEBUG_OBJECT (bin, "state continue done");
  } else {
    KRV_OBJECT_UNLOCK (bin);
    KRV_DEBUG_OBJECT (bin, "state continue aborted due to intervening change");
  }
  KRV_STATE_UNLOCK (bin);

  krv_object_unref (bin);
  g_free (cont);
}

/* ---- adding and removing ---- */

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

  KRV_OBJECT_LOCK (element);
  if (G_UNLIKELY (KRV_ELEMENT_CAST (bin) == element)) {
    KRV_OBJECT_UNLOCK (element);
    g_warning ("Cannot add bin '%s' to itself", KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    return FALSE;
  }
  gchar *elem_name = g_strdup (KRV_OBJECT_NAME (element));
  guint32 flags = KRV_OBJECT_FLAGS (element);
  KRV_OBJECT_UNLOCK (element);

  KRV_OBJECT_LOCK (bin);
  if (G_UNLIKELY (elem_name == NULL || g_hash_table_contains (bin->priv->names, elem_name))) {
    KRV_OBJECT_UNLOCK (bin);
    g_warning ("Name '%s' is not unique in bin '%s', not adding", KRV_STR_NULL (elem_name),
               KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    g_free (elem_name);
    return FALSE;
  }
  if (G_UNLIKELY (!krv_object_set_parent (KRV_OBJECT_CAST (element), KRV_OBJECT_CAST (bin)))) {
    KRV_OBJECT_UNLOCK (bin);
    g_warning ("Element '%s' already has parent", elem_name);
    g_free (elem_name);
    return FALSE;
  }

  if (flags & KRV_ELEMENT_IS_SINK) {
    KRV_DEBUG_OBJECT (bin, "element \"%s\" was sink", elem_name);
    KRV_OBJECT_FLAG_SET (bin, KRV_ELEMENT_IS_SINK);
  }
  if (flags & KRV_ELEMENT_IS_SOURCE) {
    KRV_DEBUG_OBJECT (bin, "element \"%s\" was source", elem_name);
    KRV_OBJECT_FLAG_SET (bin, KRV_ELEMENT_IS_SOURCE);
  }
  KrvMessage *clock_message = NULL;
  if (krv_element_provides_clock (element)) {
    KRV_DEBUG_OBJECT (bin, "element \"%s\" can provide a clock", elem_name);
    clock_message = krv_message_new_clock_provide (KRV_OBJECT_CAST (element), NULL, TRUE);
  }

  bin->children = g_list_prepend (bin->children, element);
  g_hash_table_insert (bin->priv->names, g_strdup (elem_name), element);
  bin->numchildren++;
  bin->children_cookie++;
  bin->priv->structure_cookie++;

  KrvElement *bin_element = KRV_ELEMENT_CAST (bin);
  krv_element_set_bus (element, bin->child_bus);
  krv_element_set_base_time (element, bin_element->base_time);
  krv_element_set_start_time (element, bin_element->start_time);
  /* the clock even when the child refuses it: nothing to roll back to */
  krv_element_set_clock (element, bin_element->clock);
  if (bin->priv->index)
    krv_element_set_index (element, bin->priv->index);

  KrvMessage *async_message = NULL;
  if (KRV_STATE_RETURN (bin) != KRV_STATE_CHANGE_FAILURE) {
    KRV_OBJECT_LOCK (element);
    KrvStateChangeReturn child_ret = KRV_STATE_RETURN (element);
    KRV_OBJECT_UNLOCK (element);
    switch (child_ret) {
      case KRV_STATE_CHANGE_ASYNC:
        KRV_DEBUG_OBJECT (bin, "child %s is async", elem_name);
        async_message = krv_message_new_async_start (KRV_OBJECT_CAST (element), FALSE);
        break;
      case KRV_STATE_CHANGE_NO_PREROLL:
        bin_handle_async_done_unlocked (bin, KRV_STATE_CHANGE_NO_PREROLL, FALSE);
        break;
      default:
        break;
    }
  }
  KRV_OBJECT_UNLOCK (bin);

  if (clock_message)
    krv_element_post_message (element, clock_message);
  if (async_message)
    krv_element_post_message (element, async_message);

  unlink_pads (element);

  KRV_CAT_DEBUG_OBJECT (KRV_CAT_PARENTAGE, bin, "added element \"%s\"", elem_name);
  g_free (elem_name);

  g_signal_emit (bin, krv_bin_signals[ELEMENT_ADDED], 0, element);
#ifdef KRV_HAVE_MODULE_KRVCHILDPROXY
  krv_child_proxy_child_added (KRV_OBJECT_CAST (bin), KRV_OBJECT_CAST (element));
#endif
  return TRUE;
}

static gboolean
krv_bin_remove_func (KrvBin *bin, KrvElement *element)
{
  KRV_OBJECT_LOCK (element);
  if (KRV_OBJECT_FLAG_IS_SET (element, KRV_ELEMENT_UNPARENTING)) {
    KRV_OBJECT_UNLOCK (element);
    KRV_INFO_OBJECT (bin, "already removing child");
    return FALSE;
  }
  /* Checked before anything is touched: unlinking the pads of an element that lives
   * in another bin would break that bin's graph. */
  if (G_UNLIKELY (KRV_OBJECT_PARENT (element) != KRV_OBJECT_CAST (bin))) {
    gchar *name = g_strdup (KRV_OBJECT_NAME (element));
    KRV_OBJECT_UNLOCK (element);
    g_warning ("Element '%s' is not in bin '%s'", KRV_STR_NULL (name),
               KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    g_free (name);
    return FALSE;
  }
  KRV_OBJECT_FLAG_SET (element, KRV_ELEMENT_UNPARENTING);
  gchar *elem_name = g_strdup (KRV_OBJECT_NAME (element));
  guint32 flags = KRV_OBJECT_FLAGS (element);
  KRV_OBJECT_UNLOCK (element);

  gboolean is_sink = (flags & KRV_ELEMENT_IS_SINK) != 0;
  gboolean is_source = (flags & KRV_ELEMENT_IS_SOURCE) != 0;

  unlink_pads (element);

  KRV_OBJECT_LOCK (bin);
  gboolean found = FALSE, othersink = FALSE, othersource = FALSE, have_no_preroll = FALSE;
  /* A dying bin is emptied child by child: reading every remaining child each
   * time would make its end quadratic. Its preroll state no longer matters, so
   * only the removal of a sink or a source looks at the others, and only until
   * it finds one of its kind. */
  const gboolean disposing = bin->priv->disposing;
  for (GList *walk = bin->children; walk;) {
    GList *next = walk->next;
    KrvElement *child = KRV_ELEMENT_CAST (walk->data);
    if (child == element) {
      found = TRUE;
      bin->children = g_list_delete_link (bin->children, walk);
    } else if (!disposing || (is_sink && !othersink) || (is_source && !othersource)) {
      KRV_OBJECT_LOCK (child);
      if (is_sink && !othersink && KRV_OBJECT_FLAG_IS_SET (child, KRV_ELEMENT_IS_SINK))
        othersink = TRUE;
      if (is_source && !othersource && KRV_OBJECT_FLAG_IS_SET (child, KRV_ELEMENT_IS_SOURCE))
        othersource = TRUE;
      if (!disposing && KRV_STATE_RETURN (child) == KRV_STATE_CHANGE_NO_PREROLL)
        have_no_preroll = TRUE;
      KRV_OBJECT_UNLOCK (child);
    }
    if (disposing && found && (!is_sink || othersink) && (!is_source || othersource))
      break;
    walk = next;
  }

  if (G_UNLIKELY (!found)) {
    KRV_OBJECT_UNLOCK (bin);
    g_warning ("Element '%s' is not in bin '%s'", elem_name,
               KRV_STR_NULL (KRV_OBJECT_NAME (bin)));
    KRV_OBJECT_LOCK (element);
    KRV_OBJECT_FLAG_UNSET (element, KRV_ELEMENT_UNPARENTING);
    KRV_OBJECT_UNLOCK (element);
    g_free (elem_name);
    return FALSE;
  }

  bin->children_cookie++;
  bin->priv->structure_cookie++;
  bin->numchildren--;
  if (elem_name != NULL && g_hash_table_lookup (bin->priv->names, elem_name) == element)
    g_hash_table_remove (bin->priv->names, elem_name);

  if (is_sink && !othersink) {
    KRV_DEBUG_OBJECT (bin, "we removed the last sink");
    KRV_OBJECT_FLAG_UNSET (bin, KRV_ELEMENT_IS_SINK);
  }
  if (is_source && !othersource) {
    KRV_DEBUG_OBJECT (bin, "we removed the last source");
    KRV_OBJECT_FLAG_UNSET (bin, KRV_ELEMENT_IS_SOURCE);
  }

  KrvMessage *clock_message = NULL;
  KrvClock *lost_clock = NULL;
  KrvElement *lost_provider = NULL;
  if (bin->clock_provider == element) {
    KRV_DEBUG_OBJECT (bin, "element \"%s\" provided the clock", elem_name);
    bin->clock_dirty = TRUE;
    clock_message = krv_message_new_clock_lost (KRV_OBJECT_CAST (bin), bin->provided_clock);
    lost_clock = bin->provided_clock;
    lost_provider = bin->clock_provider;
    bin->provided_clock = NULL;
    bin->clock_provider = NULL;
  }

  gboolean this_async = FALSE, other_async = FALSE;
  for (GList *walk = bin->messages; walk;) {
    GList *next = walk->next;
    KrvMessage *message = (KrvMessage *) walk->data;
    gboolean remove = FALSE;
    if (KRV_MESSAGE_SRC (message) == KRV_OBJECT_CAST (element)) {
      if (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_ASYNC_START)
        this_async = TRUE;
      remove = TRUE;
    } else {
      if (KRV_MESSAGE_TYPE (message) == KRV_MESSAGE_ASYNC_START)
        other_async = TRUE;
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

  if (KRV_STATE_RETURN (bin) != KRV_STATE_CHANGE_FAILURE) {
    if (this_async && !other_async) {
      KRV_DEBUG_OBJECT (bin, "we removed the last async element, have no_preroll %d",
                        have_no_preroll);
      bin_handle_async_done_unlocked (
          bin, have_no_preroll ? KRV_STATE_CHANGE_NO_PREROLL : KRV_STATE_CHANGE_SUCCESS, FALSE);
    } else if (have_no_preroll) {
      KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_NO_PREROLL;
    } else if (other_async) {
      if (KRV_STATE_PENDING (bin) == KRV_STATE_VOID_PENDING) {
        KRV_STATE_PENDING (bin) = KRV_STATE (bin);
        KRV_STATE_NEXT (bin) = KRV_STATE (bin);
      }
      KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_ASYNC;
    }
  }
  KRV_OBJECT_UNLOCK (bin);

  if (lost_clock)
    krv_object_unref (lost_clock);
  if (lost_provider)
    krv_object_unref (lost_provider);
  if (clock_message)
    krv_element_post_message (KRV_ELEMENT_CAST (bin), clock_message);

  krv_element_set_bus (element, NULL);
  krv_element_set_clock (element, NULL);

  /* held across the signals: unparenting drops the bin's reference */
  krv_object_ref (element);
  krv_object_unparent (KRV_OBJECT_CAST (element));

  KRV_OBJECT_LOCK (element);
  KRV_OBJECT_FLAG_UNSET (element, KRV_ELEMENT_UNPARENTING);
  KRV_OBJECT_UNLOCK (element);

  KRV_CAT_INFO_OBJECT (KRV_CAT_PARENTAGE, bin, "removed child \"%s\"", elem_name);
  g_free (elem_name);

  g_signal_emit (bin, krv_bin_signals[ELEMENT_REMOVED], 0, element);
#ifdef KRV_HAVE_MODULE_KRVCHILDPROXY
  krv_child_proxy_child_removed (KRV_OBJECT_CAST (bin), KRV_OBJECT_CAST (element));
#endif
  krv_object_unref (element);
  return TRUE;
}

/* ---- public API: construction, adding and removing ---- */

KrvElement *
krv_bin_new (const gchar *name)
{
#ifdef KRV_BIN_FROM_FACTORY
  return krv_element_factory_make ("bin", name);
#else
  return KRV_ELEMENT_CAST (g_object_new (KRV_TYPE_BIN, "name", name, NULL));
#endif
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

namespace {

KrvIteratorItem
iterate_child (KrvIterator *, gpointer child)
{
  krv_object_ref (child);
  return KRV_ITERATOR_ITEM_PASS;
}

/* Children follow their bin: a child bin's own recursive walk comes right after it. */
KrvIteratorItem
iterate_child_recurse (KrvIterator *it, gpointer child)
{
  krv_object_ref (child);
  if (KRV_IS_BIN (child))
    krv_iterator_push (it, krv_bin_iterate_recurse (KRV_BIN_CAST (child)));
  return KRV_ITERATOR_ITEM_PASS;
}

/* Filters and searches own the reference of every item they reject. */
gint
sink_iterator_filter (gconstpointer child, gconstpointer)
{
  KrvElement *element = KRV_ELEMENT_CAST (child);
  KRV_OBJECT_LOCK (element);
  gboolean is_sink = KRV_OBJECT_FLAG_IS_SET (element, KRV_ELEMENT_IS_SINK);
  KRV_OBJECT_UNLOCK (element);
  if (is_sink)
    return 0;
  krv_object_unref (element);
  return 1;
}

gint
src_iterator_filter (gconstpointer child, gconstpointer)
{
  KrvElement *element = KRV_ELEMENT_CAST (child);
  KRV_OBJECT_LOCK (element);
  gboolean is_source = KRV_OBJECT_FLAG_IS_SET (element, KRV_ELEMENT_IS_SOURCE);
  KRV_OBJECT_UNLOCK (element);
  if (is_source)
    return 0;
  krv_object_unref (element);
  return 1;
}

gint
compare_interface (gconstpointer child, gconstpointer iface)
{
  GType type = (GType) GPOINTER_TO_SIZE (iface);
  if (G_TYPE_CHECK_INSTANCE_TYPE (child, type))
    return 0;
  krv_object_unref ((gpointer) child);
  return 1;
}

gint
compare_name (gconstpointer child, gconstpointer name)
{
  KrvObject *object = KRV_OBJECT_CAST (child);
  KRV_OBJECT_LOCK (object);
  gboolean eq = object->name != NULL && strcmp (object->name, (const gchar *) name) == 0;
  KRV_OBJECT_UNLOCK (object);
  if (eq)
    return 0;
  krv_object_unref (object);
  return 1;
}

}  // namespace

KrvIterator *
krv_bin_iterate_elements (KrvBin *bin)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  krv_object_ref (bin);
  return krv_iterator_new_list (KRV_TYPE_ELEMENT, KRV_OBJECT_GET_LOCK (bin),
                                &bin->children_cookie, &bin->children, bin, iterate_child,
                                (KrvIteratorDisposeFunction) krv_object_unref);
}

KrvIterator *
krv_bin_iterate_recurse (KrvBin *bin)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bin));
  krv_object_ref (bin);
  return krv_iterator_new_list (KRV_TYPE_ELEMENT, KRV_OBJECT_GET_LOCK (bin),
                                &bin->children_cookie, &bin->children, bin,
                                iterate_child_recurse,
                                (KrvIteratorDisposeFunction) krv_object_unref);
}

KrvIterator *
krv_bin_iterate_sinks (KrvBin *bin)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);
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
    gpointer key;
    gint value;
  };
  Entry *entries = nullptr;
  gsize mask = 0; /* capacity - 1 */
  gsize count = 0;

  static gsize hash (gconstpointer key)
  {
    return (gsize) (((guint64) (guintptr) key * G_GUINT64_CONSTANT (0x9E3779B97F4A7C15)) >> 32);
  }
  Entry *slot (gconstpointer key) const
  {
    gsize i = hash (key) & mask;
    while (entries[i].key != nullptr && entries[i].key != key)
      i = (i + 1) & mask;
    return &entries[i];
  }
  /* Empties the table, with room for n entries at most half full. */
  void reset (gsize n)
  {
    gsize capacity = 16;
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
    return e->key ? e->value : 0;
  }
  bool contains (gconstpointer key) const { return slot (key)->key != nullptr; }
  void set (gpointer key, gint value)
  {
    Entry *e = slot (key);
    if (e->key == nullptr) {
      if (2 * (count + 1) > mask + 1) {
        grow ();
        e = slot (key);
      }
      e->key = key;
      count++;
    }
    e->value = value;
  }
  void free_entries () { g_free (entries); }
};

struct SortIterator {
  KrvIterator it;
  GQueue queue;       /* references */
  KrvBin *bin;        /* a reference */
  gint mode;
  DegreeTable table;  /* every child has an entry */
  gboolean dirty;     /* a structure change is in progress */
};

inline gint
table_get (SortIterator *bit, KrvElement *element)
{
  return bit->table.get (element);
}

inline void
table_set (SortIterator *bit, KrvElement *element, gint value)
{
  bit->table.set (element, value);
}

void
add_to_queue (SortIterator *bit, KrvElement *element)
{
  KRV_DEBUG_OBJECT (bit->bin, "adding '%s' to queue", KRV_ELEMENT_NAME (element));
  krv_object_ref (element);
  g_queue_push_tail (&bit->queue, element);
  table_set (bit, element, 0);
}

void
remove_from_queue (SortIterator *bit, KrvElement *element)
{
  GList *link = g_queue_find (&bit->queue, element);
  if (link) {
    KRV_DEBUG_OBJECT (bit->bin, "removing '%s' from queue", KRV_ELEMENT_NAME (element));
    g_queue_delete_link (&bit->queue, link);
    krv_object_unref (element);
  } else {
    KRV_DEBUG_OBJECT (bit->bin, "unable to remove '%s' from queue", KRV_ELEMENT_NAME (element));
  }
}

void
clear_queue (GQueue *queue)
{
  gpointer p;
  while ((p = g_queue_pop_head (queue)))
    krv_object_unref (p);
}

/* Adds mode to the degree of every sibling that feeds a sink pad of element.
 * Bin lock held. */
void
update_degree (KrvElement *element, SortIterator *bit)
{
  gboolean linked = FALSE;

  KRV_OBJECT_LOCK (element);
  for (GList *pads = element->sinkpads; pads; pads = pads->next) {
    KrvPad *pad = KRV_PAD_CAST (pads->data);

    /* a link being made or broken: the graph is not stable yet */
    if (find_message_unlocked (bit->bin, KRV_OBJECT_CAST (pad), KRV_MESSAGE_STRUCTURE_CHANGE)) {
      KRV_DEBUG_OBJECT (bit->bin, "have structure change on pad %s:%s",
                        KRV_ELEMENT_NAME (element), KRV_PAD_NAME (pad));
      bit->dirty = TRUE;
      continue;
    }

    /* The peer stays linked, hence alive, while the pad's lock is held, and its
     * parent is read under its own lock: no reference to either is needed. The
     * parent is only compared with the children, which the bin's lock (held)
     * keeps alive. Locking the peer under the pad may only be tried, as it
     * inverts the order of a link; when that fails, references are taken. */
    gpointer peer_parent = NULL;
    KRV_OBJECT_LOCK (pad);
    KrvPad *peer = KRV_PAD_PEER (pad);
    if (peer && KRV_OBJECT_TRYLOCK (peer)) {
      peer_parent = KRV_OBJECT_PARENT (peer);
      KRV_OBJECT_UNLOCK (peer);
      KRV_OBJECT_UNLOCK (pad);
    } else {
      if (peer)
        krv_object_ref (peer);
      KRV_OBJECT_UNLOCK (pad);
      if (peer) {
        KRV_OBJECT_LOCK (peer);
        peer_parent = KRV_OBJECT_PARENT (peer);
        KRV_OBJECT_UNLOCK (peer);
        krv_object_unref (peer);
      }
    }
    if (peer_parent) {
      /* only siblings count: the children are exactly the table's keys */
      if (bit->table.contains (peer_parent)) {
        KrvElement *peer_element = KRV_ELEMENT_CAST (peer_parent);
        linked = TRUE;
        gint old_deg = table_get (bit, peer_element);
        gint degree;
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
        if (new_deg == 0)
          add_to_queue (bit, peer_element);
        else
          table_set (bit, peer_element, new_deg + 1);
      }
    }
  }
  if (!linked)
    KRV_DEBUG_OBJECT (bit->bin, "element %s not linked on any sinkpads",
                      KRV_ELEMENT_NAME (element));
  KRV_OBJECT_UNLOCK (element);
}

/* Iterator lock (the bin's) held. */
void
sort_iterator_resync (KrvIterator *it)
{
  SortIterator *bit = reinterpret_cast<SortIterator *> (it);
  KrvBin *bin = bit->bin;

  KRV_DEBUG_OBJECT (bin, "resync");
  bit->dirty = FALSE;
  clear_queue (&bit->queue);
  bit->table.reset ((gsize) MAX (bin->numchildren, 0));

  for (GList *walk = bin->children; walk; walk = walk->next) {
    KrvElement *child = KRV_ELEMENT_CAST (walk->data);
    KRV_OBJECT_LOCK (child);
    gboolean is_sink = KRV_OBJECT_FLAG_IS_SET (child, KRV_ELEMENT_IS_SINK);
    KRV_OBJECT_UNLOCK (child);
    if (is_sink)
      add_to_queue (bit, child);
    else
      table_set (bit, child, 1);
  }
  bit->mode = 1;
  for (GList *walk = bin->children; walk; walk = walk->next)
    update_degree (KRV_ELEMENT_CAST (walk->data), bit);
  bit->mode = -1;
}

KrvIteratorResult
sort_iterator_next (KrvIterator *it, gpointer *result)
{
  SortIterator *bit = reinterpret_cast<SortIterator *> (it);
  KrvBin *bin = bit->bin;

  KrvElement *best = KRV_ELEMENT_CAST (g_queue_pop_head (&bit->queue));
  if (best == NULL) {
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
    krv_object_ref (best);
  } else {
    KRV_DEBUG_OBJECT (bin, "queue head gives %s", KRV_ELEMENT_NAME (best));
  }
  table_set (bit, best, 0);
  update_degree (best, bit);

  /* the queue's reference goes to the caller */
  *result = best;
  return KRV_ITERATOR_OK;
}

void
sort_iterator_free (KrvIterator *it)
{
  SortIterator *bit = reinterpret_cast<SortIterator *> (it);
  clear_queue (&bit->queue);
  bit->table.free_entries ();
  krv_object_unref (bit->bin);
  g_free (bit);
}

}  // namespace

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
  new (&result->table) DegreeTable ();
  result->bin = KRV_BIN_CAST (krv_object_ref (bin));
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

namespace {

/* Brings one child to next, or leaves it where it is when the bin's own path
 * does not need it to move. */
KrvStateChangeReturn
bin_element_set_state (KrvBin *bin, KrvElement *element, KrvClockTime base_time,
                       KrvClockTime start_time, KrvState current, KrvState next)
{
  KrvStateChangeReturn ret;

  KRV_STATE_LOCK (element);

  KRV_OBJECT_LOCK (element);
  element->start_time = start_time;
  element->base_time = base_time;
  KrvState child_current = KRV_STATE (element);
  KrvState child_pending = KRV_STATE_PENDING (element);
  KrvStateChangeReturn last = KRV_STATE_RETURN (element);
  gboolean locked = KRV_ELEMENT_IS_LOCKED_STATE (element);
  KRV_OBJECT_UNLOCK (element);

  if (locked) {
    KRV_DEBUG_OBJECT (element, "element is locked, return previous return %s",
                      krv_element_state_change_return_get_name (last));
    ret = last;
    goto done;
  }

  if (last == KRV_STATE_CHANGE_NO_PREROLL) {
    KRV_DEBUG_OBJECT (element, "element is NO_PREROLL, ignore async elements");
  } else {
    KRV_OBJECT_LOCK (bin);
    KrvState bin_pending = KRV_STATE_PENDING (bin);
    if (!(next == KRV_STATE_PLAYING || child_pending != KRV_STATE_VOID_PENDING ||
          (child_current < next && child_current < bin_pending) ||
          (child_current > next && child_current > bin_pending))) {
      KRV_OBJECT_UNLOCK (bin);
      KRV_DEBUG_OBJECT (element,
                        "skipping transition from %s to  %s, since bin pending is %s : last "
                        "change state return follows",
                        krv_element_state_get_name (child_current),
                        krv_element_state_get_name (next),
                        krv_element_state_get_name (bin_pending));
      ret = last;
      goto done;
    }

    if (current < next &&
        find_message_unlocked (bin, KRV_OBJECT_CAST (element), KRV_MESSAGE_ASYNC_START)) {
      if (enable_latency) {
        KRV_OBJECT_UNLOCK (bin);
        KRV_DEBUG_OBJECT (element, "element was busy, delaying state change");
        ret = KRV_STATE_CHANGE_ASYNC;
        goto done;
      }
      g_warning ("Future versions of Korvid will wait for element \"%s\"\n"
                 "\tto preroll in order to perform correct latency calculations.\n"
                 "\tPlease verify that the application continues to work correctly by\n"
                 "\tsetting the environment variable KRV_COMPAT to a value containing\n"
                 "\tthe string 'live-preroll'.",
                 KRV_STR_NULL (KRV_ELEMENT_NAME (element)));
    }
    KRV_OBJECT_UNLOCK (bin);
  }

  KRV_DEBUG_OBJECT (bin, "setting element %s to %s, base_time %" KRV_TIME_FORMAT,
                    KRV_ELEMENT_NAME (element), krv_element_state_get_name (next),
                    KRV_TIME_ARGS (base_time));
  ret = krv_element_set_state (element, next);

done:
  KRV_STATE_UNLOCK (element);
  return ret;
}

/* Sets the bin's own source pads (in)active; deactivation clears their caps. */
gboolean
set_src_pads_active (KrvBin *bin, gboolean active)
{
  gboolean result = TRUE;
  KrvIterator *it = krv_element_iterate_src_pads (KRV_ELEMENT_CAST (bin));
  for (gboolean done = FALSE; !done;) {
    gpointer item = NULL;
    switch (krv_iterator_next (it, &item)) {
      case KRV_ITERATOR_OK: {
        KrvPad *pad = KRV_PAD_CAST (item);
        if (!krv_pad_set_active (pad, active))
          result = FALSE;
        else if (!active)
          krv_pad_set_caps (pad, NULL);
        krv_object_unref (pad);
        break;
      }
      case KRV_ITERATOR_RESYNC:
        result = TRUE;
        krv_iterator_resync (it);
        break;
      case KRV_ITERATOR_ERROR:
        result = FALSE;
        done = TRUE;
        break;
      default:
        done = TRUE;
        break;
    }
  }
  krv_iterator_free (it);
  return result;
}

}  // namespace

static KrvStateChangeReturn
krv_bin_change_state_func (KrvElement *element, KrvStateChange transition)
{
  KrvBin *bin = KRV_BIN_CAST (element);
  KrvState current = KRV_STATE_TRANSITION_CURRENT (transition);
  KrvState next = KRV_STATE_TRANSITION_NEXT (transition);
  KrvStateChangeReturn ret = KRV_STATE_CHANGE_SUCCESS;
  gboolean have_async = FALSE;
  KrvIterator *it;

  KRV_DEBUG_OBJECT (bin, "changing state of children from %s to %s",
                    krv_element_state_get_name (current), krv_element_state_get_name (next));

  switch (next) {
    case KRV_STATE_PLAYING: {
      KRV_OBJECT_LOCK (bin);
      gboolean toplevel = KRV_OBJECT_PARENT (bin) == NULL || bin->priv->asynchandling;
      KRV_OBJECT_UNLOCK (bin);
      if (toplevel)
        krv_bin_recalculate_latency (bin);
      break;
    }
    case KRV_STATE_PAUSED:
      KRV_OBJECT_LOCK (bin);
      KRV_DEBUG_OBJECT (bin, "clearing EOS elements");
      remove_messages_unlocked (bin, NULL, KRV_MESSAGE_EOS);
      KRV_OBJECT_UNLOCK (bin);
      if (current == KRV_STATE_READY && !set_src_pads_active (bin, TRUE))
        goto activate_failure;
      break;
    case KRV_STATE_READY:
      KRV_OBJECT_LOCK (bin);
      KRV_DEBUG_OBJECT (bin, "clearing all cached messages");
      remove_messages_unlocked (bin, NULL, 0);
      KRV_OBJECT_UNLOCK (bin);
      if (current == KRV_STATE_PAUSED && !set_src_pads_active (bin, FALSE))
        goto activate_failure;
      break;
    case KRV_STATE_NULL:
      if (current == KRV_STATE_READY && !set_src_pads_active (bin, FALSE))
        goto activate_failure;
      break;
    default:
      break;
  }

  KRV_OBJECT_LOCK (bin);
  bin->polling = TRUE;
  KRV_OBJECT_UNLOCK (bin);

  it = krv_bin_iterate_sorted (bin);

restart : {
  KRV_OBJECT_LOCK (bin);
  KrvClockTime base_time = element->base_time;
  KrvClockTime start_time = element->start_time;
  KRV_OBJECT_UNLOCK (bin);
  gboolean have_no_preroll = FALSE;

  for (gboolean done = FALSE; !done;) {
    gpointer item = NULL;
    switch (krv_iterator_next (it, &item)) {
      case KRV_ITERATOR_OK: {
        KrvElement *child = KRV_ELEMENT_CAST (item);
        KrvStateChangeReturn child_ret =
            bin_element_set_state (bin, child, base_time, start_time, current, next);
        /* a child's own set_state may return anything: a value we do not know
         * cannot count as progress */
        if (G_UNLIKELY (child_ret != KRV_STATE_CHANGE_SUCCESS &&
                        child_ret != KRV_STATE_CHANGE_ASYNC &&
                        child_ret != KRV_STATE_CHANGE_FAILURE &&
                        child_ret != KRV_STATE_CHANGE_NO_PREROLL)) {
          g_critical ("%s: unknown return value %d from child '%s' going to state %s",
                      KRV_STR_NULL (KRV_ELEMENT_NAME (bin)), (gint) child_ret,
                      KRV_STR_NULL (KRV_ELEMENT_NAME (child)), krv_element_state_get_name (next));
          child_ret = KRV_STATE_CHANGE_FAILURE;
        }
        switch (child_ret) {
          case KRV_STATE_CHANGE_SUCCESS:
            KRV_DEBUG_OBJECT (bin, "child '%s' changed state to %d(%s) successfully",
                              KRV_ELEMENT_NAME (child), next, krv_element_state_get_name (next));
            break;
          case KRV_STATE_CHANGE_ASYNC:
            KRV_INFO_OBJECT (bin, "child '%s' is changing state asynchronously to %s",
                             KRV_ELEMENT_NAME (child), krv_element_state_get_name (next));
            have_async = TRUE;
            break;
          case KRV_STATE_CHANGE_FAILURE: {
            KRV_INFO_OBJECT (bin, "child '%s' failed to go to state %d(%s)",
                             KRV_ELEMENT_NAME (child), next, krv_element_state_get_name (next));
            KRV_OBJECT_LOCK (child);
            gboolean ours = KRV_OBJECT_PARENT (child) == KRV_OBJECT_CAST (bin);
            KRV_OBJECT_UNLOCK (child);
            if (ours) {
              krv_object_unref (child);
              ret = KRV_STATE_CHANGE_FAILURE;
              goto done;
            }
            KRV_INFO_OBJECT (bin, "child '%s' was removed from the bin",
                             KRV_ELEMENT_NAME (child));
            break;
          }
          case KRV_STATE_CHANGE_NO_PREROLL:
            KRV_DEBUG_OBJECT (bin, "child '%s' changed state to %d(%s) successfully without preroll",
                              KRV_ELEMENT_NAME (child), next, krv_element_state_get_name (next));
            have_no_preroll = TRUE;
            break;
          default:
            break;
        }
        krv_object_unref (child);
        break;
      }
      case KRV_ITERATOR_RESYNC:
        KRV_DEBUG_OBJECT (bin, "iterator doing resync");
        krv_iterator_resync (it);
        goto restart;
      case KRV_ITERATOR_ERROR:
        KRV_WARNING_OBJECT (bin, "error iterating the children");
        ret = KRV_STATE_CHANGE_FAILURE;
        goto done;
      case KRV_ITERATOR_DONE:
      default:
        done = TRUE;
        break;
    }
  }

  ret = KRV_ELEMENT_CLASS (krv_bin_parent_class)->change_state (element, transition);
  if (ret != KRV_STATE_CHANGE_FAILURE) {
    if (have_no_preroll)
      ret = KRV_STATE_CHANGE_NO_PREROLL;
    else if (have_async)
      ret = KRV_STATE_CHANGE_ASYNC;
  }
}

done:
  krv_iterator_free (it);

  KRV_OBJECT_LOCK (bin);
  bin->polling = FALSE;
  if (ret == KRV_STATE_CHANGE_ASYNC || bin->priv->pending_async_done) {
    if (KRV_STATE_TARGET (bin) <= KRV_STATE_READY) {
      KRV_DEBUG_OBJECT (bin, "target state %s <= READY",
                        krv_element_state_get_name (KRV_STATE_TARGET (bin)));
    } else if (find_message_unlocked (bin, NULL, KRV_MESSAGE_ASYNC_START) == NULL) {
      remove_messages_unlocked (bin, NULL, KRV_MESSAGE_ASYNC_DONE);
      KRV_DEBUG_OBJECT (bin, "async elements commited");
      bin_handle_async_done_unlocked (bin, KRV_STATE_CHANGE_SUCCESS, FALSE);
    }
  } else {
    KRV_DEBUG_OBJECT (bin, "no async elements");
  }
  bin->priv->pending_async_done = FALSE;
  KRV_OBJECT_UNLOCK (bin);

  KRV_INFO_OBJECT (bin, "done changing bin's state from %s to %s, now in %s, ret %s",
                   krv_element_state_get_name (current), krv_element_state_get_name (next),
                   krv_element_state_get_name (KRV_STATE (bin)),
                   krv_element_state_change_return_get_name (ret));
  return ret;

activate_failure:
  KRV_DEBUG_OBJECT (bin, "failure (de)activating src pads");
  return KRV_STATE_CHANGE_FAILURE;
}

/* ---- events and queries ---- */

static gboolean
krv_bin_send_event (KrvElement *element, KrvEvent *event)
{
  KrvBin *bin = KRV_BIN_CAST (element);
  KrvIterator *it = KRV_EVENT_IS_DOWNSTREAM (event) ? krv_bin_iterate_sources (bin)
                                                     : krv_bin_iterate_sinks (bin);
  gboolean res = TRUE;

  KRV_DEBUG_OBJECT (bin, "send event %s", KRV_EVENT_TYPE_NAME (event));

  for (gboolean done = FALSE; !done;) {
    gpointer item = NULL;
    switch (krv_iterator_next (it, &item)) {
      case KRV_ITERATOR_OK: {
        KrvElement *child = KRV_ELEMENT_CAST (item);
        krv_event_ref (event);
        res &= krv_element_send_event (child, event);
        KRV_LOG_OBJECT (child, "after send event res %d", res);
        krv_object_unref (child);
        break;
      }
      case KRV_ITERATOR_RESYNC:
        krv_iterator_resync (it);
        res = TRUE;
        break;
      case KRV_ITERATOR_ERROR:
        res = FALSE;
        done = TRUE;
        break;
      default:
        done = TRUE;
        break;
    }
  }
  krv_iterator_free (it);
  krv_event_unref (event);
  return res;
}

namespace {

struct QueryFold {
  KrvQuery *query;
  gint64 max;
  KrvClockTime min_latency;
  KrvClockTime max_latency;
  gboolean live;
};

typedef void (*QueryFoldDone) (gboolean res, QueryFold *fold);
typedef void (*QueryFoldInit) (QueryFold *fold);

gboolean
fold_position_duration (gpointer item, GValue *ret, gpointer user_data)
{
  KrvElement *child = KRV_ELEMENT_CAST (item);
  QueryFold *fold = (QueryFold *) user_data;

  if (krv_element_query (child, fold->query)) {
    gint64 value = -1;
    if (KRV_QUERY_TYPE (fold->query) == KRV_QUERY_POSITION)
      krv_query_parse_position (fold->query, NULL, &value);
    else
      krv_query_parse_duration (fold->query, NULL, &value);
    g_value_set_boolean (ret, TRUE);
    KRV_DEBUG_OBJECT (child, "got value %" G_GINT64_FORMAT, value);
    if (value > fold->max)
      fold->max = value;
  }
  krv_object_unref (child);
  return TRUE;
}

gboolean
fold_latency (gpointer item, GValue *ret, gpointer user_data)
{
  KrvElement *child = KRV_ELEMENT_CAST (item);
  QueryFold *fold = (QueryFold *) user_data;

  if (krv_element_query (child, fold->query)) {
    gboolean live = FALSE;
    KrvClockTime min = 0, max = KRV_CLOCK_TIME_NONE;
    krv_query_parse_latency (fold->query, &live, &min, &max);
    KRV_DEBUG_OBJECT (child, "got latency min %" KRV_TIME_FORMAT ", max %" KRV_TIME_FORMAT
                      ", live %d", KRV_TIME_ARGS (min), KRV_TIME_ARGS (max), live);
    if (live) {
      if (min > fold->min_latency)
        fold->min_latency = min;
      /* none counts as infinite, which unsigned comparison gives for free */
      if (max < fold->max_latency)
        fold->max_latency = max;
      fold->live = TRUE;
    }
  } else {
    g_value_set_boolean (ret, FALSE);
    KRV_DEBUG_OBJECT (child, "failed query");
  }
  krv_object_unref (child);
  return TRUE;
}

gboolean
fold_generic (gpointer item, GValue *ret, gpointer user_data)
{
  KrvElement *child = KRV_ELEMENT_CAST (item);
  QueryFold *fold = (QueryFold *) user_data;

  gboolean res = krv_element_query (child, fold->query);
  if (res) {
    g_value_set_boolean (ret, TRUE);
    KRV_DEBUG_OBJECT (child, "answered query %p", (gpointer) fold->query);
  }
  krv_object_unref (child);
  /* the first answer ends the fold */
  return !res;
}

}  // namespace

static gboolean
krv_bin_query (KrvElement *element, KrvQuery *query)
{
  KrvBin *bin = KRV_BIN_CAST (element);
  KrvIteratorFoldFunction fold_func;
  gboolean initial;
  KrvFormat format = KRV_FORMAT_UNDEFINED;

  switch (KRV_QUERY_TYPE (query)) {
    case KRV_QUERY_POSITION:
      krv_query_parse_position (query, &format, NULL);
      fold_func = fold_position_duration;
      initial = FALSE;
      break;
    case KRV_QUERY_DURATION:
      krv_query_parse_duration (query, &format, NULL);
      fold_func = fold_position_duration;
      initial = FALSE;
      break;
    case KRV_QUERY_LATENCY:
      fold_func = fold_latency;
      initial = TRUE;
      break;
    default:
      fold_func = fold_generic;
      initial = FALSE;
      break;
  }

  QueryFold fold;
  GValue ret = G_VALUE_INIT;
  g_value_init (&ret, G_TYPE_BOOLEAN);
  KrvIterator *it = krv_bin_iterate_sinks (bin);
  KRV_DEBUG_OBJECT (bin, "query %p: %s", (gpointer) query, KRV_QUERY_TYPE_NAME (query));

  gboolean res = FALSE;
  for (;;) {
    fold.query = query;
    fold.max = -1;
    fold.min_latency = 0;
    fold.max_latency = KRV_CLOCK_TIME_NONE;
    fold.live = FALSE;
    g_value_set_boolean (&ret, initial);

    KrvIteratorResult ires = krv_iterator_fold (it, fold_func, &ret, &fold);
    if (ires == KRV_ITERATOR_RESYNC) {
      krv_iterator_resync (it);
      continue;
    }
    if (ires == KRV_ITERATOR_ERROR) {
      res = FALSE;
      break;
    }
    res = g_value_get_boolean (&ret);
    if (res) {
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
    break;
  }
  krv_iterator_free (it);
  g_value_unset (&ret);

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
  gboolean res = krv_element_query (element, query);
  if (res) {
    gboolean live = FALSE;
    KrvClockTime min_latency = 0, max_latency = KRV_CLOCK_TIME_NONE;
    krv_query_parse_latency (query, &live, &min_latency, &max_latency);

    KRV_DEBUG_OBJECT (element, "got min latency %" KRV_TIME_FORMAT ", max latency %" KRV_TIME_FORMAT
                      ", live %d", KRV_TIME_ARGS (min_latency), KRV_TIME_ARGS (max_latency), live);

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
  g_signal_emit (bin, krv_bin_signals[DO_LATENCY], 0, &res);
  KRV_DEBUG_OBJECT (bin, "latency returned %d", res);
  return res;
}

/* ---- clock and index ---- */

static gboolean
krv_bin_set_clock_func (KrvElement *element, KrvClock *clock)
{
  KrvBin *bin = KRV_BIN_CAST (element);
  gboolean res = TRUE;

  KrvIterator *it = krv_bin_iterate_elements (bin);
  for (gboolean done = FALSE; !done;) {
    gpointer item = NULL;
    switch (krv_iterator_next (it, &item)) {
      case KRV_ITERATOR_OK: {
        KrvElement *child = KRV_ELEMENT_CAST (item);
        res &= krv_element_set_clock (child, clock);
        krv_object_unref (child);
        break;
      }
      case KRV_ITERATOR_RESYNC:
        krv_iterator_resync (it);
        res = TRUE;
        break;
      default:
        done = TRUE;
        break;
    }
  }
  krv_iterator_free (it);
  return res;
}

namespace {

struct ClockCandidate {
  KrvClock *clock;
  KrvElement *provider;
};

/* Every provider replaces the candidate: the most upstream one in sorted order wins. */
gboolean
find_clock_provider (gpointer item, GValue *, gpointer user_data)
{
  KrvElement *child = KRV_ELEMENT_CAST (item);
  ClockCandidate *candidate = (ClockCandidate *) user_data;

  KrvClock *clock = krv_element_provide_clock (child);
  if (clock) {
    KRV_DEBUG_OBJECT (child, "found candidate clock %p by element %s", (gpointer) clock,
                      KRV_ELEMENT_NAME (child));
    if (candidate->clock)
      krv_object_unref (candidate->clock);
    if (candidate->provider)
      krv_object_unref (candidate->provider);
    candidate->clock = clock;
    candidate->provider = KRV_ELEMENT_CAST (krv_object_ref (child));
  }
  krv_object_unref (child);
  return TRUE;
}

}  // namespace

static KrvClock *
krv_bin_provide_clock_func (KrvElement *element)
{
  KrvBin *bin = KRV_BIN_CAST (element);

  KRV_OBJECT_LOCK (bin);
  if (!bin->clock_dirty) {
    KrvClock *result = bin->provided_clock;
    if (result)
      krv_object_ref (result);
    KRV_DEBUG_OBJECT (bin, "returning old clock %p", (gpointer) result);
    KRV_OBJECT_UNLOCK (bin);
    return result;
  }
  KRV_OBJECT_UNLOCK (bin);

  /* the sorted walk takes the bin's lock itself, step by step */
  ClockCandidate candidate = {NULL, NULL};
  KrvIterator *it = krv_bin_iterate_sorted (bin);
  for (;;) {
    KrvIteratorResult res = krv_iterator_fold (it, find_clock_provider, NULL, &candidate);
    if (res != KRV_ITERATOR_RESYNC)
      break;
    if (candidate.clock)
      krv_object_unref (candidate.clock);
    if (candidate.provider)
      krv_object_unref (candidate.provider);
    candidate.clock = NULL;
    candidate.provider = NULL;
    krv_iterator_resync (it);
  }
  krv_iterator_free (it);

  KRV_OBJECT_LOCK (bin);
  KrvClock *old_clock = bin->provided_clock;
  KrvElement *old_provider = bin->clock_provider;
  bin->provided_clock = candidate.clock;
  bin->clock_provider = candidate.provider;
  bin->clock_dirty = FALSE;
  KRV_DEBUG_OBJECT (bin, "provided new clock %p by provider %p", (gpointer) candidate.clock,
                    (gpointer) candidate.provider);
  KrvClock *result = candidate.clock;
  if (result)
    krv_object_ref (result);
  KRV_OBJECT_UNLOCK (bin);

  if (old_clock)
    krv_object_unref (old_clock);
  if (old_provider)
    krv_object_unref (old_provider);
  return result;
}

static void
krv_bin_set_index_func (KrvElement *element, struct _KrvIndex *index)
{
  KrvBin *bin = KRV_BIN_CAST (element);
  KrvIndex *new_index = index;

  KRV_OBJECT_LOCK (bin);
  KrvIndex *old = bin->priv->index;
  if (old == new_index) {
    KRV_OBJECT_UNLOCK (bin);
    KRV_DEBUG_OBJECT (bin, "index was already set");
    return;
  }
  bin->priv->index = new_index ? KRV_INDEX (krv_object_ref (new_index)) : NULL;
  KRV_OBJECT_UNLOCK (bin);
  if (old)
    krv_object_unref (old);

  KrvIterator *it = krv_bin_iterate_elements (bin);
  for (gboolean done = FALSE; !done;) {
    gpointer item = NULL;
    switch (krv_iterator_next (it, &item)) {
      case KRV_ITERATOR_OK: {
        KrvElement *child = KRV_ELEMENT_CAST (item);
        KRV_DEBUG_OBJECT (bin, "setting index on '%s'", KRV_ELEMENT_NAME (child));
        krv_element_set_index (child, index);
        krv_object_unref (child);
        break;
      }
      case KRV_ITERATOR_RESYNC:
        krv_iterator_resync (it);
        break;
      default:
        done = TRUE;
        break;
    }
  }
  krv_iterator_free (it);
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
  return KRV_BUS_DROP;
}

namespace {

/* With "message-forward" on, the child's message also goes upward wrapped in an
 * element message. Called without the bin's lock. */
void
bin_do_message_forward (KrvBin *bin, KrvMessage *message)
{
  KRV_OBJECT_LOCK (bin);
  gboolean forward = bin->priv->message_forward;
  KRV_OBJECT_UNLOCK (bin);
  if (!forward)
    return;

  KRV_DEBUG_OBJECT (bin, "pass %s message upward", KRV_MESSAGE_TYPE_NAME (message));
  KrvStructure *s =
      krv_structure_new ("KrvBinForwarded", "message", KRV_TYPE_MESSAGE, message, NULL);
  krv_element_post_message (KRV_ELEMENT_CAST (bin),
                            krv_message_new_element (KRV_OBJECT_CAST (bin), s));
}

/* TRUE when every sink child has a cached end-of-stream. Bin lock held. */
gboolean
is_eos_unlocked (KrvBin *bin)
{
  gboolean result = TRUE;
  for (GList *walk = bin->children; walk && result; walk = walk->next) {
    KrvElement *child = KRV_ELEMENT_CAST (walk->data);
    KRV_OBJECT_LOCK (child);
    gboolean is_sink = KRV_OBJECT_FLAG_IS_SET (child, KRV_ELEMENT_IS_SINK);
    KRV_OBJECT_UNLOCK (child);
    if (is_sink && !find_message_unlocked (bin, KRV_OBJECT_CAST (child), KRV_MESSAGE_EOS)) {
      KRV_DEBUG_OBJECT (bin, "sink '%s' did not post EOS yet", KRV_ELEMENT_NAME (child));
      result = FALSE;
    }
  }
  return result;
}

}  // namespace

static void
krv_bin_handle_message_func (KrvBin *bin, KrvMessage *message)
{
  KrvElement *element = KRV_ELEMENT_CAST (bin);
  KrvObject *src = KRV_MESSAGE_SRC (message);
  KrvMessageType type = KRV_MESSAGE_TYPE (message);

  KRV_DEBUG_OBJECT (bin, "[msg %p] handling child %s message of type %s", (gpointer) message,
                    src ? KRV_OBJECT_NAME (src) : "(NULL)", KRV_MESSAGE_TYPE_NAME (message));

  switch (type) {
    case KRV_MESSAGE_EOS: {
      bin_do_message_forward (bin, message);
      guint32 seqnum = krv_message_get_seqnum (message);
      KRV_OBJECT_LOCK (bin);
      replace_message_unlocked (bin, message, KRV_MESSAGE_EOS);
      gboolean eos = is_eos_unlocked (bin);
      KRV_OBJECT_UNLOCK (bin);
      if (eos) {
        KRV_DEBUG_OBJECT (bin, "all sinks posted EOS, posting seqnum #%u", seqnum);
        KrvMessage *tmessage = krv_message_new_eos (KRV_OBJECT_CAST (bin));
        krv_message_set_seqnum (tmessage, seqnum);
        krv_element_post_message (element, tmessage);
      }
      return;
    }
    case KRV_MESSAGE_ERROR:
      KRV_OBJECT_LOCK (bin);
      KRV_DEBUG_OBJECT (bin, "got ERROR message, unlocking state change");
      KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_FAILURE;
      KRV_STATE_BROADCAST (bin);
      KRV_OBJECT_UNLOCK (bin);
      break;
    case KRV_MESSAGE_STATE_DIRTY:
      KRV_WARNING_OBJECT (bin, "received deprecated STATE_DIRTY message");
      krv_message_unref (message);
      return;
    case KRV_MESSAGE_CLOCK_PROVIDE: {
      KRV_OBJECT_LOCK (bin);
      bin->clock_dirty = TRUE;
      gboolean forward = KRV_OBJECT_PARENT (bin) != NULL;
      KRV_OBJECT_UNLOCK (bin);
      KRV_DEBUG_OBJECT (bin, "got clock provide message from %s",
                        src ? KRV_OBJECT_NAME (src) : "(NULL)");
      if (!forward) {
        krv_message_unref (message);
        return;
      }
      break;
    }
    case KRV_MESSAGE_CLOCK_LOST: {
      KrvClock *clock = NULL;
      krv_message_parse_clock_lost (message, &clock);
      gboolean playing = FALSE, provided = FALSE;
      KrvClock *lost_clock = NULL;
      KrvElement *lost_provider = NULL;
      KRV_OBJECT_LOCK (bin);
      bin->clock_dirty = TRUE;
      if (clock == bin->provided_clock) {
        KRV_DEBUG_OBJECT (bin, "Lost clock %p provided by %p", (gpointer) bin->provided_clock,
                          (gpointer) bin->clock_provider);
        provided = TRUE;
        playing = KRV_STATE (bin) == KRV_STATE_PLAYING;
        lost_clock = bin->provided_clock;
        lost_provider = bin->clock_provider;
        bin->provided_clock = NULL;
        bin->clock_provider = NULL;
      }
      KRV_OBJECT_UNLOCK (bin);
      if (lost_clock)
        krv_object_unref (lost_clock);
      if (lost_provider)
        krv_object_unref (lost_provider);
      if (!(provided && playing)) {
        krv_message_unref (message);
        return;
      }
      break;
    }
    case KRV_MESSAGE_STRUCTURE_CHANGE: {
      gboolean busy = FALSE;
      krv_message_parse_structure_change (message, NULL, NULL, &busy);
      KRV_OBJECT_LOCK (bin);
      if (busy) {
        replace_message_unlocked (bin, message, KRV_MESSAGE_STRUCTURE_CHANGE);
      } else {
        remove_messages_unlocked (bin, src, KRV_MESSAGE_STRUCTURE_CHANGE);
        bin->priv->structure_cookie++;
        krv_message_unref (message);
      }
      KRV_OBJECT_UNLOCK (bin);
      return;
    }
    case KRV_MESSAGE_SEGMENT_START: {
      bin_do_message_forward (bin, message);
      KrvFormat format = KRV_FORMAT_UNDEFINED;
      gint64 position = 0;
      krv_message_parse_segment_start (message, &format, &position);
      guint32 seqnum = krv_message_get_seqnum (message);
      KRV_OBJECT_LOCK (bin);
      gboolean post = KRV_OBJECT_PARENT (bin) != NULL &&
                      find_message_unlocked (bin, NULL, KRV_MESSAGE_SEGMENT_START) == NULL;
      replace_message_unlocked (bin, message, KRV_MESSAGE_SEGMENT_START);
      KRV_OBJECT_UNLOCK (bin);
      if (post) {
        KrvMessage *tmessage =
            krv_message_new_segment_start (KRV_OBJECT_CAST (bin), format, position);
        krv_message_set_seqnum (tmessage, seqnum);
        KRV_DEBUG_OBJECT (bin, "posting SEGMENT_START (%u) bus message: %p", seqnum,
                          (gpointer) tmessage);
        krv_element_post_message (element, tmessage);
      }
      return;
    }
    case KRV_MESSAGE_SEGMENT_DONE: {
      bin_do_message_forward (bin, message);
      KrvFormat format = KRV_FORMAT_UNDEFINED;
      gint64 position = 0;
      krv_message_parse_segment_done (message, &format, &position);
      guint32 seqnum = krv_message_get_seqnum (message);
      KRV_OBJECT_LOCK (bin);
      replace_message_unlocked (bin, message, KRV_MESSAGE_SEGMENT_START);
      gboolean post = find_message_unlocked (bin, NULL, KRV_MESSAGE_SEGMENT_START) == NULL;
      if (post)
        remove_messages_unlocked (bin, NULL, KRV_MESSAGE_SEGMENT_DONE);
      KRV_OBJECT_UNLOCK (bin);
      if (post) {
        KrvMessage *tmessage =
            krv_message_new_segment_done (KRV_OBJECT_CAST (bin), format, position);
        krv_message_set_seqnum (tmessage, seqnum);
        KRV_DEBUG_OBJECT (bin, "posting SEGMENT_DONE (%u) bus message: %p", seqnum,
                          (gpointer) tmessage);
        krv_element_post_message (element, tmessage);
      }
      return;
    }
    case KRV_MESSAGE_DURATION:
      KRV_OBJECT_LOCK (bin);
      remove_messages_unlocked (bin, NULL, KRV_MESSAGE_DURATION);
      KRV_OBJECT_UNLOCK (bin);
      break;
    case KRV_MESSAGE_ASYNC_START: {
      bin_do_message_forward (bin, message);
      gboolean new_base_time = FALSE;
      krv_message_parse_async_start (message, &new_base_time);

      KRV_OBJECT_LOCK (bin);
      KrvState target = KRV_STATE_TARGET (bin);
      if (target <= KRV_STATE_READY) {
        KRV_OBJECT_UNLOCK (bin);
        KRV_DEBUG_OBJECT (bin, "ignoring message, target %s",
                          krv_element_state_get_name (target));
        krv_message_unref (message);
        return;
      }
      replace_message_unlocked (bin, message, KRV_MESSAGE_ASYNC_START);

      KrvMessage *parent_message = NULL;
      gboolean lost = FALSE;
      KrvState lost_state = KRV_STATE_VOID_PENDING;
      if (KRV_STATE_RETURN (bin) != KRV_STATE_CHANGE_FAILURE) {
        if (KRV_OBJECT_PARENT (bin) != NULL && !bin->priv->asynchandling)
          parent_message = krv_message_new_async_start (KRV_OBJECT_CAST (bin), new_base_time);
        if (bin->polling || KRV_STATE_PENDING (bin) != KRV_STATE_VOID_PENDING) {
          KRV_DEBUG_OBJECT (bin, "state change busy");
        } else if (KRV_STATE_RETURN (bin) != KRV_STATE_CHANGE_NO_PREROLL) {
          KrvState old_state = KRV_STATE (bin);
          lost_state = MIN (old_state, KRV_STATE_PAUSED);
          KRV_STATE (bin) = lost_state;
          KRV_STATE_NEXT (bin) = lost_state;
          KRV_STATE_PENDING (bin) = lost_state;
          KRV_STATE_RETURN (bin) = KRV_STATE_CHANGE_ASYNC;
          lost = TRUE;
          KRV_DEBUG_OBJECT (bin, "lost state of %s, new %s",
                            krv_element_state_get_name (old_state),
                            krv_element_state_get_name (lost_state));
        } else {
          KRV_DEBUG_OBJECT (bin, "ignoring, we are NO_PREROLL");
        }
      }
      KRV_OBJECT_UNLOCK (bin);

      if (lost)
        post_state_changed (bin, lost_state, lost_state, lost_state);
      if (parent_message) {
        KRV_DEBUG_OBJECT (bin, "posting ASYNC_START to parent");
        krv_element_post_message (element, parent_message);
      }
      return;
    }
    case KRV_MESSAGE_ASYNC_DONE: {
      bin_do_message_forward (bin, message);
      KRV_OBJECT_LOCK (bin);
      KrvState target = KRV_STATE_TARGET (bin);
      if (target <= KRV_STATE_READY) {
        KRV_OBJECT_UNLOCK (bin);
        KRV_DEBUG_OBJECT (bin, "ignoring message, target %s",
                          krv_element_state_get_name (target));
        krv_message_unref (message);
        return;
      }
      replace_message_unlocked (bin, message, KRV_MESSAGE_ASYNC_START);
      if (find_message_unlocked (bin, NULL, KRV_MESSAGE_ASYNC_START) == NULL) {
        remove_messages_unlocked (bin, NULL, KRV_MESSAGE_ASYNC_DONE);
        KRV_DEBUG_OBJECT (bin, "async elements commited");
        bin_handle_async_done_unlocked (bin, KRV_STATE_CHANGE_SUCCESS, TRUE);
      } else {
        KRV_DEBUG_OBJECT (bin, "there are more async elements pending");
      }
      KRV_OBJECT_UNLOCK (bin);
      return;
    }
    default:
      break;
  }

  KRV_DEBUG_OBJECT (bin, "posting message upward");
  krv_element_post_message (element, message);
}

/* ---- XML ---- */

static gpointer
krv_bin_save_thyself (KrvObject *object, gpointer parent)
{
  KrvBin *bin = KRV_BIN_CAST (object);
  KrvObjectClass *element_class = KRV_OBJECT_CLASS (g_type_class_peek (KRV_TYPE_ELEMENT));
  if (element_class->save_thyself)
    element_class->save_thyself (object, parent);

  /* in the order they were added, saved without the lock held */
  GList *children = NULL;
  KRV_OBJECT_LOCK (bin);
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
    if (field->type != XML_ELEMENT_NODE || strcmp ((const char *) field->name, "children") != 0)
      continue;
    KRV_CAT_INFO_OBJECT (KRV_CAT_XML, bin, "[%s]: loading children", KRV_ELEMENT_NAME (bin));
    for (xmlNodePtr child = field->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE &&
          strcmp ((const char *) child->name, "element") == 0)
        krv_xml_make_element (child, object);
  }
  KrvObjectClass *element_class = KRV_OBJECT_CLASS (g_type_class_peek (KRV_TYPE_ELEMENT));
  if (element_class->restore_thyself)
    element_class->restore_thyself (object, self);
}

/* ---- convenience ---- */

#include <korvid/krvutils.h>

#include <stdarg.h>

void
krv_bin_add_many (KrvBin *bin, KrvElement *element_1, ...)
{
  krv_return_if_fail (KRV_IS_BIN (bin));
  krv_return_if_fail (KRV_IS_ELEMENT (element_1));

  va_list args;
  va_start (args, element_1);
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
  while (element_1) {
    krv_bin_remove (bin, element_1);
    element_1 = va_arg (args, KrvElement *);
  }
  va_end (args);
}

namespace {

/* The first pad of `direction` on `element` without peer, referenced; *failed is set
 * when the pad iterator errors. */
KrvPad *
element_unlinked_pad (KrvElement *element, KrvPadDirection direction, gboolean *failed)
{
  KrvIterator *it = direction == KRV_PAD_SRC ? krv_element_iterate_src_pads (element)
                                             : krv_element_iterate_sink_pads (element);
  KrvPad *found = NULL;
  gboolean done = FALSE;
  while (!done) {
    gpointer item = NULL;
    switch (krv_iterator_next (it, &item)) {
      case KRV_ITERATOR_OK: {
        KrvPad *pad = KRV_PAD_CAST (item);
        KrvPad *peer = krv_pad_get_peer (pad);
        if (peer == NULL) {
          KRV_CAT_DEBUG (KRV_CAT_ELEMENT_PADS, "found existing unlinked pad %s:%s",
                         KRV_DEBUG_PAD_NAME (pad));
          found = pad;
          done = TRUE;
        } else {
          krv_object_unref (peer);
          krv_object_unref (pad);
        }
        break;
      }
      case KRV_ITERATOR_RESYNC:
        krv_iterator_resync (it);
        break;
      case KRV_ITERATOR_ERROR:
        *failed = TRUE;
        done = TRUE;
        break;
      default:
        done = TRUE;
        break;
    }
  }
  krv_iterator_free (it);
  return found;
}

}  // namespace

KrvPad *
krv_bin_find_unlinked_pad (KrvBin *bin, KrvPadDirection direction)
{
  krv_return_val_if_fail (KRV_IS_BIN (bin), NULL);
  krv_return_val_if_fail (direction != KRV_PAD_UNKNOWN, NULL);

  KrvIterator *it = krv_bin_iterate_recurse (bin);
  KrvPad *found = NULL;
  gboolean failed = FALSE, done = FALSE;
  while (!done) {
    gpointer item = NULL;
    switch (krv_iterator_next (it, &item)) {
      case KRV_ITERATOR_OK: {
        KrvElement *element = KRV_ELEMENT_CAST (item);
        found = element_unlinked_pad (element, direction, &failed);
        krv_object_unref (element);
        done = found != NULL || failed;
        break;
      }
      case KRV_ITERATOR_RESYNC:
        krv_iterator_resync (it);
        break;
      case KRV_ITERATOR_ERROR:
        failed = TRUE;
        done = TRUE;
        break;
      default:
        done = TRUE;
        break;
    }
  }
  krv_iterator_free (it);
  if (failed && found == NULL)
    krv_return_val_if_reached (NULL);
  return found;
}

KrvPad *
krv_bin_find_unconnected_pad (KrvBin *bin, KrvPadDirection direction)
{
  return krv_bin_find_unlinked_pad (bin, direction);
}
