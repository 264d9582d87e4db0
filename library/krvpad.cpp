/* Pads: linking and negotiation, activation, data flow, events, queries, blocking,
 * probes and the tasks pads start. */
#include "krv-private.h"

#include <korvid/krvbin.h>
#include <korvid/krvbuffer.h>
#include <korvid/krvbufferlist.h>
#include <korvid/krvcaps.h>
#include <korvid/krvelement.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krverror.h>
#include <korvid/krvevent.h>
#include <korvid/krvinfo.h>
#include <korvid/krviterator.h>
#include <korvid/krvmessage.h>
#include <korvid/krvobject.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>
#include <korvid/krvquery.h>
#include <korvid/krvstructure.h>
#include <korvid/krvtask.h>
#include <korvid/krvutils.h>
#include <korvid/krvvalue.h>

#include <libxml/tree.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_PADS

/* One entry of the push cache: the peer a source pad pushed to directly last time
 * and the caps that push carried. Owned by whoever holds it in the slot or has
 * taken it out of the slot. */
struct PadCache {
  // The record's own reference keeps the peer alive while push_common runs its chain function from
  // the record, even if another thread unlinks the two pads in the meantime.
  KrvPad *peer;  /* reference */
  // Compared by pointer with the caps of the next buffer. Holding a reference means the address
  // cannot be reused for different caps while the record exists, so an equal pointer proves equal
  // caps.
  KrvCaps *caps; /* reference or NULL */
};

static gpointer krv_pad_save_thyself (KrvObject *object, gpointer parent);

/* Never a record and never NULL: marks a slot whose cache must not be used. */
static gchar pad_cache_invalid_marker;
// The slot has three states. NULL means empty or taken by a push in progress, the marker means the
// link changed since the record was taken, and anything else is a PadCache. Keeping NULL and the
// marker apart lets a push that holds the record find out that it went stale.
#define PAD_CACHE_INVALID ((gpointer) &pad_cache_invalid_marker)
#define PAD_CACHE_IS_RECORD(c) ((c) != NULL && (c) != PAD_CACHE_INVALID)

/* Locking: `cache` is lock-free (atomic swaps only); `block_gen` is guarded by the
 * object lock. */
struct _KrvPadPrivate {
  // Takes whole buffer lists, from chain_data and from the cached path of push_common. While it is
  // NULL, chain_data breaks a list into one merged buffer per group and hands those to the plain
  // chain function.
  KrvPadChainListFunction chainlistfunc;
  // Holds NULL, PAD_CACHE_INVALID or an owned PadCache. It is used on source pads: a sink pad's
  // invalidation goes to the slot of its peer.
  gpointer cache;
  /* Bumped on every broadcast of block_cond, so that waiters tell a real wakeup
   * from a spurious one. */
  guint block_gen;
  /* Threads from outside the stream (deactivation, flushing, serialised events)
   * waiting for the stream lock. A streaming thread retakes the lock for every
   * buffer; on a slow or loaded machine it would keep it from them indefinitely,
   * so before taking it again it lets them in first. */
  gint stream_waiters;
  /* Threads in a wait on block_cond, counted under the object lock, so that
   * the core's broadcasts skip the wakeup when nobody waits. */
  gint block_waiters;
};

/* Takes the pad's stream lock from outside the streaming thread. */
static void
stream_lock_wanted (KrvPad *pad)
{
  // The count goes up before the thread blocks on the lock, so a streaming thread about to retake
  // the lock can see it, and goes down only once the lock is held. Raising it later would leave
  // the waiter invisible for the time it matters.
  g_atomic_int_inc (&pad->priv->stream_waiters);
  KRV_PAD_STREAM_LOCK (pad);
  g_atomic_int_add (&pad->priv->stream_waiters, -1);
}

/* Before a streaming thread takes the pad's stream lock for one more buffer, it
 * lets waiting threads in first. Bounded: the caller may itself hold the lock
 * further up its stack. */
static inline void
let_stream_waiters_in (KrvPad *pad)
{
  // The common case costs one atomic read. The clock is read only when somebody waits.
  if (G_UNLIKELY (g_atomic_int_get (&pad->priv->stream_waiters) > 0)) {
    // The limit is 20 * 1000 = 20000 microseconds. If the calling thread already holds this
    // recursive lock further up its stack, the waiter cannot get in however long it yields, so
    // after 20 ms the stream goes on.
    gint64 until = g_get_monotonic_time () + 20 * G_TIME_SPAN_MILLISECOND;
    while (g_atomic_int_get (&pad->priv->stream_waiters) > 0 &&
           g_get_monotonic_time () < until)
      g_thread_yield ();
  }
}

enum { PAD_LINKED, PAD_UNLINKED, PAD_REQUEST_LINK, PAD_HAVE_DATA, LAST_SIGNAL };
enum { PAD_PROP_0, PAD_PROP_CAPS, PAD_PROP_DIRECTION, PAD_PROP_TEMPLATE };

static guint krv_pad_signals[LAST_SIGNAL] = {0};
// Kept from class initialisation so that krv_pad_set_caps can notify through the spec itself
// instead of looking the property up by name.
static GParamSpec *pspec_caps = NULL;
// Signal details set in class initialisation. emit_have_data picks one of them, which is what
// separates "have-data::buffer" handlers from "have-data::event" handlers.
static GQuark buffer_quark = 0;
static GQuark event_quark = 0;

struct FlowName {
  KrvFlowReturn ret;
  const gchar *name;
  GQuark quark;
};

// Serves both lookups below. The quarks stay 0 until the pad class is initialised, while the names
// can be used at any time.
static FlowName flow_names[] = {
  {KRV_FLOW_CUSTOM_SUCCESS, "custom-success", 0},
  {KRV_FLOW_RESEND, "resend", 0},
  {KRV_FLOW_OK, "ok", 0},
  {KRV_FLOW_NOT_LINKED, "not-linked", 0},
  {KRV_FLOW_WRONG_STATE, "wrong-state", 0},
  {KRV_FLOW_UNEXPECTED, "unexpected", 0},
  {KRV_FLOW_NOT_NEGOTIATED, "not-negotiated", 0},
  {KRV_FLOW_ERROR, "error", 0},
  {KRV_FLOW_NOT_SUPPORTED, "not-supported", 0},
  {KRV_FLOW_CUSTOM_ERROR, "custom-error", 0},
};

G_DEFINE_TYPE_WITH_PRIVATE (KrvPad, krv_pad, KRV_TYPE_OBJECT)

static void krv_pad_dispose (GObject *object);
static void krv_pad_finalize (GObject *object);
static void krv_pad_set_property (GObject *object, guint prop_id, const GValue *value,
                                  GParamSpec *pspec);
static void krv_pad_get_property (GObject *object, guint prop_id, GValue *value,
                                  GParamSpec *pspec);
static gboolean krv_pad_activate_default (KrvPad *pad);
static gboolean krv_pad_acceptcaps_default (KrvPad *pad, KrvCaps *caps);
static gboolean krv_pad_have_data_default (KrvPad *pad, KrvMiniObject *data);

/* ---- helpers ---- */

static inline KrvCaps *
caps_ref_or_null (KrvCaps *caps)
{
  return caps ? krv_caps_ref (caps) : NULL;
}

static void
pad_cache_free (gpointer c)
{
  // NULL and the invalid marker are accepted and ignored, so callers can pass on whatever an
  // exchange returned without testing it. Dropping the peer reference may dispose of that pad,
  // which takes object locks, hence the rule that no pad lock is held here.
  if (!PAD_CACHE_IS_RECORD (c))
    return;
  PadCache *cache = static_cast<PadCache *> (c);
  g_clear_pointer (&cache->caps, krv_caps_unref);
  g_object_unref (cache->peer);
  g_free (cache);
}

/* Marks the cache of the link through this pad invalid and returns the record that
 * came out of the slot, which the caller frees once it holds no pad lock (the
 * record holds a reference to a pad). Called with the pad's object lock held. */
static gpointer
invalidate_cache_unlocked (KrvPad *pad)
{
  // The record sits on the source pad, so a sink pad reaches it through its peer. This pad's
  // object lock keeps the peer pointer in place, since unlinking needs both locks. The peer's own
  // lock is not held, which is why the slot is swapped atomically.
  if (KRV_PAD_IS_SINK (pad)) {
    pad = pad->peer;
    if (pad == NULL)
      return NULL;
  }
  // The marker is stored even when the slot was empty. A push may have the record out at this
  // moment. It then either sees the marker under the stream lock or fails to put the record back,
  // so a stale record does not return to the slot.
  gpointer old = g_atomic_pointer_exchange (&pad->priv->cache, PAD_CACHE_INVALID);
  if (PAD_CACHE_IS_RECORD (old))
    KRV_LOG_OBJECT (pad, "invalidated cache");
  return PAD_CACHE_IS_RECORD (old) ? old : NULL;
}

/* Wakes every thread waiting on block_cond. Object lock held. */
static inline void
block_broadcast_unlocked (KrvPad *pad)
{
  // The generation moves even when nobody is counted as waiting. It changes under the object lock
  // that waiters hold when they sample it, so no broadcast can fall between sampling and sleeping.
  pad->priv->block_gen++;
  if (pad->priv->block_waiters > 0)
    KRV_PAD_BLOCK_BROADCAST (pad);
}

void
_krv_pad_block_wait (KrvPad *pad)
{
  // The count brackets the wait under the object lock. g_cond_wait gives that lock up while asleep
  // and has it again on return, so both changes to the count are guarded.
  pad->priv->block_waiters++;
  g_cond_wait (KRV_PAD_BLOCK_GET_COND (pad), KRV_OBJECT_GET_LOCK (pad));
  pad->priv->block_waiters--;
}

/* Waits for the next broadcast of block_cond. Object lock held. */
static void
block_wait_unlocked (KrvPad *pad)
{
  // A waiter that samples 7 sleeps until the counter reads something else, so a spurious return
  // from the condition finds 7 again and goes back to sleep. Only inequality is tested, which
  // keeps a wrapped counter harmless.
  guint gen = pad->priv->block_gen;
  while (gen == pad->priv->block_gen)
    KRV_PAD_BLOCK_WAIT (pad);
}

static gboolean
negotiation_debug_enabled (void)
{
  // The cheap global level test comes first and rules out the category lookup when debug output is
  // off altogether.
  return G_UNLIKELY ((guint) KRV_LEVEL_DEBUG <= _KRV_DEBUG_MIN ()) &&
         krv_debug_category_get_threshold (KRV_CAT_NEGOTIATION) >= KRV_LEVEL_DEBUG;
}

/* Logs why two caps did not meet, naming both pads and both caps. */
static void
log_incompatible (const gchar *what, KrvPad *a, const KrvCaps *acaps, KrvPad *b,
                  const KrvCaps *bcaps)
{
  // Turning caps into strings is costly and negotiation can repeat often, so nothing is formatted
  // unless the category will print it.
  if (!negotiation_debug_enabled ())
    return;
  gchar *as = acaps ? krv_caps_to_string (acaps) : g_strdup ("NULL");
  gchar *bs = bcaps ? krv_caps_to_string (bcaps) : g_strdup ("NULL");
  if (b != NULL)
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_NEGOTIATION, a,
                          "%s: pad %s:%s caps %s do not intersect pad %s:%s caps %s", what,
                          KRV_DEBUG_PAD_NAME (a), as, KRV_DEBUG_PAD_NAME (b), bs);
  else
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_NEGOTIATION, a,
                          "%s: pad %s:%s caps %s do not intersect %s", what,
                          KRV_DEBUG_PAD_NAME (a), as, bs);
  g_free (as);
  g_free (bs);
}

/* Emission stops at the first handler that returns FALSE. */
static gboolean
have_data_accumulator (GSignalInvocationHint *, GValue *return_accu,
                       const GValue *handler_return, gpointer)
{
  // The last handler's answer becomes the result of the emission. Returning it as well makes FALSE
  // stop the emission, so one probe that drops the data keeps the later ones from seeing it.
  gboolean ret = g_value_get_boolean (handler_return);
  g_value_set_boolean (return_accu, ret);
  return ret;
}

/* Offers the data to the probes; FALSE means drop it. No pad lock held. */
static gboolean
emit_have_data (KrvPad *pad, KrvMiniObject *obj)
{
  GValue args[2] = {G_VALUE_INIT, G_VALUE_INIT};
  GValue ret = G_VALUE_INIT;

  g_value_init (&args[0], KRV_TYPE_PAD);
  g_value_set_object (&args[0], pad);
  g_value_init (&args[1], KRV_TYPE_MINI_OBJECT);
  krv_value_set_mini_object (&args[1], obj);
  g_value_init (&ret, G_TYPE_BOOLEAN);
  // The result starts as TRUE, meaning that the data passes.
  g_value_set_boolean (&ret, TRUE);

  // The detail limits who is called: handlers connected to plain "have-data" see both kinds, while
  // those with a detail see their own kind. Everything that is not an event, buffers from a pull
  // included, goes out as a buffer.
  GQuark detail = KRV_IS_EVENT (obj) ? event_quark : buffer_quark;
  g_signal_emitv (args, krv_pad_signals[PAD_HAVE_DATA], detail, &ret);
  gboolean res = g_value_get_boolean (&ret);

  g_value_unset (&ret);
  g_value_unset (&args[0]);
  g_value_unset (&args[1]);
  return res;
}

/* What a refused check releases of the data it was handed: anything that is a
 * mini object (a wrong kind included, it was still the caller's to give up). */
static void
drop_data (gpointer data)
{
  if (data != NULL && KRV_IS_MINI_OBJECT (data))
    krv_mini_object_unref (KRV_MINI_OBJECT_CAST (data));
}

static void
post_pad_error (KrvPad *pad, const gchar *format)
{
  // Without a parent element there is nobody to report through, so the error is silently left out
  // and the caller's flow return is the remaining sign of it.
  KrvElement *parent = krv_pad_get_parent_element (pad);
  if (parent == NULL)
    return;
  KRV_ELEMENT_ERROR (parent, CORE, PAD, (NULL), (format, KRV_DEBUG_PAD_NAME (pad)));
  g_object_unref (parent);
}

/* ---- type registration ---- */

static void
krv_pad_class_init (KrvPadClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  KrvObjectClass *object_class = KRV_OBJECT_CLASS (klass);

  gobject_class->dispose = krv_pad_dispose;
  gobject_class->finalize = krv_pad_finalize;
  gobject_class->set_property = krv_pad_set_property;
  gobject_class->get_property = krv_pad_get_property;
  object_class->save_thyself = krv_pad_save_thyself;

  krv_pad_signals[PAD_LINKED] =
    g_signal_new ("linked", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                  G_STRUCT_OFFSET (KrvPadClass, linked), NULL, NULL,
                  g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, KRV_TYPE_PAD);
  krv_pad_signals[PAD_UNLINKED] =
    g_signal_new ("unlinked", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                  G_STRUCT_OFFSET (KrvPadClass, unlinked), NULL, NULL,
                  g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, KRV_TYPE_PAD);
  krv_pad_signals[PAD_REQUEST_LINK] =
    g_signal_new ("request-link", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                  G_STRUCT_OFFSET (KrvPadClass, request_link), NULL, NULL,
                  g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  // Handlers run before the class handler because of RUN_LAST. The default class handler answers
  // TRUE, so data passes when no probe objects, and the accumulator ends the emission at the first
  // FALSE.
  krv_pad_signals[PAD_HAVE_DATA] =
    g_signal_new ("have-data", G_TYPE_FROM_CLASS (klass),
                  (GSignalFlags) (G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED),
                  G_STRUCT_OFFSET (KrvPadClass, have_data), have_data_accumulator, NULL,
                  _krv_marshal_mini_object, G_TYPE_BOOLEAN, 1, KRV_TYPE_MINI_OBJECT);

  pspec_caps = g_param_spec_boxed ("caps", "Caps", "The capabilities of the pad", KRV_TYPE_CAPS,
                                   (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property (gobject_class, PAD_PROP_CAPS, pspec_caps);
  g_object_class_install_property (
    gobject_class, PAD_PROP_DIRECTION,
    g_param_spec_enum ("direction", "Direction", "The direction of the pad",
                       KRV_TYPE_PAD_DIRECTION, KRV_PAD_UNKNOWN,
                       (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY |
                                      G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (
    gobject_class, PAD_PROP_TEMPLATE,
    g_param_spec_object ("template", "Template", "The KrvPadTemplate of this pad",
                         KRV_TYPE_PAD_TEMPLATE,
                         (GParamFlags) (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  object_class->path_string_separator = ".";
  klass->have_data = krv_pad_have_data_default;

  // Filled once, before the first pad exists. krv_flow_to_quark reads these entries without a
  // lock.
  for (FlowName &f : flow_names)
    f.quark = g_quark_from_static_string (f.name);
  buffer_quark = g_quark_from_static_string ("buffer");
  event_quark = g_quark_from_static_string ("event");

  KRV_DEBUG_FUNCPTR (krv_pad_activate_default);
  KRV_DEBUG_FUNCPTR (krv_pad_event_default);
  KRV_DEBUG_FUNCPTR (krv_pad_get_query_types_default);
  KRV_DEBUG_FUNCPTR (krv_pad_query_default);
  KRV_DEBUG_FUNCPTR (krv_pad_get_internal_links_default);
  KRV_DEBUG_FUNCPTR (krv_pad_iterate_internal_links_default);
  KRV_DEBUG_FUNCPTR (krv_pad_acceptcaps_default);
  KRV_DEBUG_FUNCPTR (krv_pad_get_fixed_caps_func);
}

static void
krv_pad_init (KrvPad *pad)
{
  pad->priv = (KrvPadPrivate *) krv_pad_get_instance_private (pad);
  // The private block is raw zeroed memory from GObject, so the C++ object is constructed in place
  // and krv_pad_finalize calls its destructor by hand. The value-initialising parentheses set all
  // counters to 0 and both pointers to NULL.
  new (pad->priv) KrvPadPrivate ();

  pad->direction = KRV_PAD_UNKNOWN;
  pad->mode = KRV_ACTIVATE_NONE;
  // Each default works through the parent element's pads or the pad's own caps, so a plain pad can
  // answer events, queries and caps checks without any function being set on it.
  pad->activatefunc = krv_pad_activate_default;
  pad->eventfunc = krv_pad_event_default;
  pad->querytypefunc = krv_pad_get_query_types_default;
  pad->queryfunc = krv_pad_query_default;
  pad->intlinkfunc = krv_pad_get_internal_links_default;
  pad->iterintlinkfunc = krv_pad_iterate_internal_links_default;
  pad->acceptcapsfunc = krv_pad_acceptcaps_default;

  // A new pad refuses data until it is activated: pre_activate clears the flag when a push or pull
  // mode is set.
  KRV_OBJECT_FLAG_SET (pad, KRV_PAD_FLUSHING);

  // The stream lock is recursive because a chain or event function that runs under it may come
  // back to the same pad, for instance to pause its task, and take the lock again.
  g_rec_mutex_init (&pad->stream_lock);
  g_mutex_init (&pad->preroll_lock);
  g_cond_init (&pad->preroll_cond);
  g_cond_init (&pad->block_cond);
}

static void
krv_pad_dispose (GObject *object)
{
  KrvPad *pad = KRV_PAD (object);

  KRV_DEBUG_OBJECT (pad, "dispose");

  KRV_OBJECT_LOCK (pad);
  // The peer is referenced under the lock and used outside it, because krv_pad_unlink takes the
  // object locks of both pads itself.
  KrvPad *peer = pad->peer ? KRV_PAD (g_object_ref (pad->peer)) : NULL;
  KRV_OBJECT_UNLOCK (pad);
  if (peer) {
    // krv_pad_unlink wants the source pad first, so the argument order depends on which side is
    // being disposed of.
    if (KRV_PAD_IS_SRC (pad))
      krv_pad_unlink (pad, peer);
    else
      krv_pad_unlink (peer, pad);
    g_object_unref (peer);
  }

  // The fields are emptied under the lock and released after it, since releasing can run foreign
  // code. Emptying them also makes a second dispose, which GObject permits, find nothing left to
  // release.
  KRV_OBJECT_LOCK (pad);
  KrvCaps *caps = g_steal_pointer (&pad->caps);
  KrvPadTemplate *templ = g_steal_pointer (&pad->padtemplate);
  GDestroyNotify destroy = g_steal_pointer (&pad->block_destroy_data);
  gpointer block_data = g_steal_pointer (&pad->block_data);
  KRV_OBJECT_UNLOCK (pad);

  g_clear_pointer (&caps, krv_caps_unref);
  g_clear_object (&templ);
  // The destroy function of the last block request runs here when no later request replaced it.
  // NULL user data is not passed to it.
  if (destroy && block_data)
    destroy (block_data);
  // Unlinking may have left the invalid marker in the slot. The exchange with NULL clears it, and
  // pad_cache_free ignores it.
  pad_cache_free (g_atomic_pointer_exchange (&pad->priv->cache, NULL));

  G_OBJECT_CLASS (krv_pad_parent_class)->dispose (object);
}

static void
krv_pad_finalize (GObject *object)
{
  KrvPad *pad = KRV_PAD (object);

  // The task runs with this pad's stream lock, so it is stopped and joined before that mutex is
  // cleared below.
  KrvTask *task = g_steal_pointer (&pad->task);
  if (task) {
    krv_task_stop (task);
    krv_task_join (task);
    g_object_unref (task);
  }
  // Nobody else can reach the pad in finalize, so a plain read is enough here. This catches a
  // record that arrived after dispose.
  pad_cache_free (pad->priv->cache);

  g_rec_mutex_clear (&pad->stream_lock);
  g_mutex_clear (&pad->preroll_lock);
  g_cond_clear (&pad->preroll_cond);
  g_cond_clear (&pad->block_cond);
  pad->priv->~KrvPadPrivate ();

  G_OBJECT_CLASS (krv_pad_parent_class)->finalize (object);
}

/* Replaces the template; "pad-created" is emitted when one is set. */
static void
pad_set_pad_template (KrvPad *pad, KrvPadTemplate *templ)
{
  // The new reference is taken and the pointers are swapped under the lock. The old template is
  // released after it, and the "pad-created" notice also goes out unlocked so that its handlers
  // may use the pad.
  KRV_OBJECT_LOCK (pad);
  KrvPadTemplate *old = pad->padtemplate;
  pad->padtemplate = templ ? KRV_PAD_TEMPLATE (g_object_ref (templ)) : NULL;
  KRV_OBJECT_UNLOCK (pad);
  if (old)
    g_object_unref (old);
  if (templ)
    krv_pad_template_pad_created (templ, pad);
}

static void
krv_pad_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  KrvPad *pad = KRV_PAD (object);

  switch (prop_id) {
    case PAD_PROP_DIRECTION:
      // The property is construct-only, so this write happens before any other thread can know the
      // pad. Later reads of the direction need no lock for that reason.
      pad->direction = (KrvPadDirection) g_value_get_enum (value);
      break;
    case PAD_PROP_TEMPLATE:
      pad_set_pad_template (pad, KRV_PAD_TEMPLATE (g_value_get_object (value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

static void
krv_pad_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  KrvPad *pad = KRV_PAD (object);

  switch (prop_id) {
    case PAD_PROP_CAPS:
      KRV_OBJECT_LOCK (pad);
      g_value_set_boxed (value, pad->caps);
      KRV_OBJECT_UNLOCK (pad);
      break;
    case PAD_PROP_DIRECTION:
      g_value_set_enum (value, pad->direction);
      break;
    case PAD_PROP_TEMPLATE:
      KRV_OBJECT_LOCK (pad);
      g_value_set_object (value, pad->padtemplate);
      KRV_OBJECT_UNLOCK (pad);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
  }
}

// Class handler of "have-data", run after the connected handlers. Its TRUE is what lets data
// through when every probe agreed or only other details were connected.
static gboolean
krv_pad_have_data_default (KrvPad *, KrvMiniObject *)
{
  return TRUE;
}

/* ---- flow names ---- */

const gchar *
krv_flow_get_name (KrvFlowReturn ret)
{
  // Values outside the known range take the name of the nearer end. Anything above
  // KRV_FLOW_CUSTOM_SUCCESS reads "custom-success" and anything below KRV_FLOW_CUSTOM_ERROR reads
  // "custom-error", while an unlisted value in between gives "unknown".
  ret = CLAMP (ret, KRV_FLOW_CUSTOM_ERROR, KRV_FLOW_CUSTOM_SUCCESS);
  for (const FlowName &f : flow_names)
    if (f.ret == ret)
      return f.name;
  return "unknown";
}

GQuark
krv_flow_to_quark (KrvFlowReturn ret)
{
  // Clamped in the same way as in krv_flow_get_name. A value in range without an entry gives 0,
  // which GLib treats as no quark.
  ret = CLAMP (ret, KRV_FLOW_CUSTOM_ERROR, KRV_FLOW_CUSTOM_SUCCESS);
  for (const FlowName &f : flow_names)
    if (f.ret == ret)
      return f.quark;
  return 0;
}

/* ---- creation ---- */

KrvPad *
krv_pad_new (const gchar *name, KrvPadDirection direction)
{
  return KRV_PAD (g_object_new (KRV_TYPE_PAD, "name", name, "direction", direction, NULL));
}

// The direction comes from the template, so the two cannot disagree. Setting the template property
// also announces the new pad through "pad-created". The caller keeps its own reference to the
// template.
KrvPad *
krv_pad_new_from_template (KrvPadTemplate *templ, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_PAD_TEMPLATE (templ), NULL);

  return KRV_PAD (g_object_new (KRV_TYPE_PAD, "name", name, "direction", templ->direction,
                                "template", templ, NULL));
}

KrvPad *
krv_pad_new_from_static_template (KrvStaticPadTemplate *templ, const gchar *name)
{
  krv_return_val_if_fail (templ != NULL, NULL);

  KrvPadTemplate *pad_template = krv_static_pad_template_get (templ);
  if (pad_template == NULL)
    return NULL;
  KrvPad *pad = krv_pad_new_from_template (pad_template, name);
  // The pad took its own reference through the "template" property, so the one obtained here is
  // given back.
  g_object_unref (pad_template);
  return pad;
}

KrvPadDirection
krv_pad_get_direction (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), KRV_PAD_UNKNOWN);
  return KRV_PAD_DIRECTION (pad);
}

void
krv_pad_set_element_private (KrvPad *pad, gpointer priv)
{
  pad->element_private = priv;
}

gpointer
krv_pad_get_element_private (KrvPad *pad)
{
  return pad->element_private;
}

// The template can be NULL for pads made with krv_pad_new.
KrvPadTemplate *
krv_pad_get_pad_template (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);
  return KRV_PAD_PAD_TEMPLATE (pad);
}

KrvElement *
krv_pad_get_parent_element (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);

  // Returns a new reference that the caller must release. A parent that is not an element counts
  // as no parent: its reference is dropped and NULL is returned.
  KrvObject *p = krv_object_get_parent (KRV_OBJECT_CAST (pad));
  if (p && !KRV_IS_ELEMENT (p))
    g_clear_object (&p);
  return KRV_ELEMENT_CAST (p);
}

/* ---- activation ---- */

static gboolean
krv_pad_activate_default (KrvPad *pad)
{
  // An activation without a custom function goes to push mode. Pull mode has to be asked for by a
  // pad's own activate function or by krv_pad_activate_pull.
  return krv_pad_activate_push (pad, TRUE);
}

static void
pre_activate (KrvPad *pad, KrvActivateMode new_mode)
{
  gpointer stale = NULL;
  KRV_OBJECT_LOCK (pad);
  // On the way down the order matters. Flushing is set and blocked threads are woken here, before
  // the activation function and post_activate run, so a streaming thread leaves the pad and the
  // later wait for the stream lock can end.
  if (new_mode == KRV_ACTIVATE_NONE) {
    stale = invalidate_cache_unlocked (pad);
    pad->mode = KRV_ACTIVATE_NONE;
    KRV_PAD_SET_FLUSHING (pad);
    /* wakes a streaming thread waiting in a block */
    block_broadcast_unlocked (pad);
  } else {
    KRV_DEBUG_OBJECT (pad, "setting ACTIVATE_MODE %d, unset flushing", new_mode);
    // The mode is in place and flushing is off before the activation function is called, so a
    // function that starts a task finds a pad that already accepts data.
    pad->mode = new_mode;
    KRV_PAD_UNSET_FLUSHING (pad);
  }
  KRV_OBJECT_UNLOCK (pad);
  // Freed after the unlock, since the record's reference may be the last one to the peer.
  pad_cache_free (stale);
}

static void
post_activate (KrvPad *pad, KrvActivateMode new_mode)
{
  if (new_mode == KRV_ACTIVATE_NONE) {
    /* waits for a streaming thread still inside the pad */
    stream_lock_wanted (pad);
    KRV_DEBUG_OBJECT (pad, "stopped streaming");
    KRV_PAD_STREAM_UNLOCK (pad);
  }
}

static KrvActivateMode
pad_get_mode (KrvPad *pad)
{
  KRV_OBJECT_LOCK (pad);
  KrvActivateMode mode = pad->mode;
  KRV_OBJECT_UNLOCK (pad);
  return mode;
}

/* An activation function failed: the pad goes back to its old mode, flushing. */
static void
activation_failed (KrvPad *pad, KrvActivateMode old, gboolean active, const gchar *where)
{
  KRV_OBJECT_LOCK (pad);
  KRV_INFO_OBJECT (pad, "failed to %s in %s mode", active ? "activate" : "deactivate", where);
  gpointer stale = invalidate_cache_unlocked (pad);
  // The mode given back is the one read just before the attempt. A failed activation from NONE
  // ends in NONE, and a failed deactivation keeps the pad in push or pull mode but flushing, so it
  // passes no data.
  pad->mode = old;
  KRV_PAD_SET_FLUSHING (pad);
  KRV_OBJECT_UNLOCK (pad);
  pad_cache_free (stale);
}

// The public switch. Turning on goes through the pad's activate function, which picks the mode.
// Turning off goes by the mode the pad is really in, so a caller need not know whether it is
// pushing or pulling. Asking for the state it already has succeeds without calling anything.
gboolean
krv_pad_set_active (KrvPad *pad, gboolean active)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  KrvActivateMode old = pad_get_mode (pad);
  gboolean ret = FALSE;

  if (active) {
    // Either active mode satisfies the request. A pad in pull mode is not moved to push mode here.
    if (old == KRV_ACTIVATE_PUSH || old == KRV_ACTIVATE_PULL)
      ret = TRUE;
    else
      ret = pad->activatefunc ? pad->activatefunc (pad) : FALSE;
  } else {
    switch (old) {
      case KRV_ACTIVATE_PUSH:
        ret = krv_pad_activate_push (pad, FALSE);
        break;
      case KRV_ACTIVATE_PULL:
        ret = krv_pad_activate_pull (pad, FALSE);
        break;
      default:
        ret = TRUE;
        break;
    }
  }

  if (!ret) {
    // A failed activation can happen in normal use and is a warning. A failed deactivation is a
    // critical message, because the owner goes on as if the streaming had stopped.
    if (active)
      KRV_WARNING_OBJECT (pad, "Failed to activate pad");
    else
      g_critical ("Failed to deactivate pad %s:%s, very bad", KRV_DEBUG_PAD_NAME (pad));
  }
  return ret;
}

gboolean
krv_pad_is_active (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  return pad_get_mode (pad) != KRV_ACTIVATE_NONE;
}

// Moves the pad into push mode or out of whichever mode it is in. Activating a pad in pull mode
// first deactivates the pull side, and deactivating a pad in pull mode is handed to
// krv_pad_activate_pull, so the matching mode function sees the change.
gboolean
krv_pad_activate_push (KrvPad *pad, gboolean active)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  const gchar *verb = active ? "activate" : "deactivate";
  KrvActivateMode old = pad_get_mode (pad);

  if (active) {
    if (old == KRV_ACTIVATE_PUSH) {
      KRV_DEBUG_OBJECT (pad, "already %s in push mode", "activated");
      return TRUE;
    }
    if (old == KRV_ACTIVATE_PULL && !krv_pad_activate_pull (pad, FALSE)) {
      KRV_WARNING_OBJECT (pad, "failed to %s in switch to push from mode %d", verb, old);
      return FALSE;
    }
  } else {
    if (old == KRV_ACTIVATE_NONE) {
      KRV_DEBUG_OBJECT (pad, "already %s in push mode", "deactivated");
      return TRUE;
    }
    // The pull variant also takes the peer out of pull mode, which this function does not do by
    // itself.
    if (old == KRV_ACTIVATE_PULL)
      return krv_pad_activate_pull (pad, FALSE);
  }

  // Read again because a switch from the other mode has just gone through NONE. Going from pull to
  // push, old is PULL but prev is NONE, so a failing push function leaves the pad inactive instead
  // of back in pull mode.
  KrvActivateMode prev = pad_get_mode (pad);
  KrvActivateMode new_mode = active ? KRV_ACTIVATE_PUSH : KRV_ACTIVATE_NONE;
  pre_activate (pad, new_mode);

  // A pad without a mode function activates successfully. The state changes in pre_activate are
  // then all there is to do.
  if (pad->activatepushfunc && !pad->activatepushfunc (pad, active)) {
    activation_failed (pad, prev, active, "push");
    return FALSE;
  }
  post_activate (pad, new_mode);
  KRV_DEBUG_OBJECT (pad, "%s in push mode", active ? "activated" : "deactivated");
  return TRUE;
}

// Mirrors krv_pad_activate_push, with one addition: a sink pad drives its peer. Callers change the
// mode on the sink pad and the source pad follows, and each pad runs its own pull function.
gboolean
krv_pad_activate_pull (KrvPad *pad, gboolean active)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  const gchar *verb = active ? "activate" : "deactivate";
  KrvActivateMode old = pad_get_mode (pad);

  if (active) {
    if (old == KRV_ACTIVATE_PULL) {
      KRV_DEBUG_OBJECT (pad, "already %s in pull mode", "activated");
      return TRUE;
    }
    if (old == KRV_ACTIVATE_PUSH && !krv_pad_activate_push (pad, FALSE)) {
      KRV_WARNING_OBJECT (pad, "failed to %s in switch to pull from mode %d", verb, old);
      return FALSE;
    }
  } else {
    if (old == KRV_ACTIVATE_NONE) {
      KRV_DEBUG_OBJECT (pad, "already %s in pull mode", "deactivated");
      return TRUE;
    }
    if (old == KRV_ACTIVATE_PUSH)
      return krv_pad_activate_push (pad, FALSE);
  }

  KrvActivateMode prev = pad_get_mode (pad);
  KrvActivateMode new_mode = active ? KRV_ACTIVATE_PULL : KRV_ACTIVATE_NONE;

  if (KRV_PAD_IS_SINK (pad)) {
    // The peer goes first in both directions. When activating, the source side must be ready
    // before this pad's pull function can start pulling. If the peer refuses, this pad's state is
    // left untouched, since pre_activate has not run yet.
    KrvPad *peer = krv_pad_get_peer (pad);
    if (peer) {
      gboolean ok = krv_pad_activate_pull (peer, active);
      if (!ok)
        KRV_DEBUG_OBJECT (pad, "activate_pull on peer (%s:%s) failed", KRV_DEBUG_PAD_NAME (peer));
      g_object_unref (peer);
      if (!ok)
        return FALSE;
    } else if (active) {
      // Pulling needs somebody to pull from. Deactivating is allowed without a peer, so that a pad
      // unlinked while active can still be stopped.
      KRV_DEBUG_OBJECT (pad, "can't activate unlinked sink pad in pull mode");
      return FALSE;
    }
  } else if (pad->getrangefunc == NULL) {
    // A source pad can serve pull mode only through a getrange function. The pad is left in its
    // earlier mode and flushing.
    activation_failed (pad, prev, active, "pull");
    return FALSE;
  }

  // From here on the steps are those of push activation: state first, then the pad's function,
  // then the wait for the stream when going down.
  pre_activate (pad, new_mode);
  if (pad->activatepullfunc && !pad->activatepullfunc (pad, active)) {
    activation_failed (pad, prev, active, "pull");
    return FALSE;
  }
  post_activate (pad, new_mode);
  KRV_DEBUG_OBJECT (pad, "%s in pull mode", active ? "activated" : "deactivated");
  return TRUE;
}

/* ---- blocking ---- */

gboolean
krv_pad_set_blocked_async_full (KrvPad *pad, gboolean blocked, KrvPadBlockCallback callback,
                                gpointer user_data, GDestroyNotify destroy_data)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  // The lock is held from the state test to the wait, so a streaming thread cannot enter or leave
  // the block unnoticed in between. The wait itself releases it while asleep.
  krv::MutexLock lock (KRV_OBJECT_GET_LOCK (pad));
  gboolean was_blocked = KRV_PAD_IS_BLOCKED (pad);
  // A request for the state the pad already has changes nothing: the earlier callback stays, and
  // the new user data is not taken over, so its destroy function is not called from here.
  if (was_blocked == blocked) {
    KRV_DEBUG_OBJECT (pad, "pad was in right state (%d)", was_blocked);
    return FALSE;
  }

  // The data of the earlier request is replaced below but released after the unlock, because its
  // destroy function is foreign code that may use the pad.
  GDestroyNotify old_destroy = pad->block_destroy_data;
  gpointer old_data = pad->block_data;
  gpointer stale = NULL;

  if (blocked) {
    KRV_DEBUG_OBJECT (pad, "blocking");
    // A cached push skips the check of the blocked flag, so the record must go before the flag can
    // take effect. The next push then takes push_data, which stops at the block.
    stale = invalidate_cache_unlocked (pad);
    KRV_OBJECT_FLAG_SET (pad, KRV_PAD_BLOCKED);
  } else {
    KRV_DEBUG_OBJECT (pad, "unblocking");
    KRV_OBJECT_FLAG_UNSET (pad, KRV_PAD_BLOCKED);
  }
  pad->block_callback = callback;
  pad->block_data = user_data;
  pad->block_destroy_data = destroy_data;
  // Marks this request as not yet announced. A streaming thread that is inside
  // handle_pad_block_unlocked sees the reset flag and tells the new owner as well.
  pad->block_callback_called = FALSE;

  if (blocked) {
    if (!callback) {
      KRV_DEBUG_OBJECT (pad, "waiting for block");
      // Without a callback the call is synchronous: it sleeps until a streaming thread reaches the
      // block and broadcasts. Flushing or deactivating the pad broadcasts too and ends the wait.
      // On a pad without data flow it can therefore last a long time.
      block_wait_unlocked (pad);
    }
    KRV_DEBUG_OBJECT (pad, "blocked");
  } else {
    /* A streaming thread waiting in the block acknowledges the wakeup; with
     * nobody waiting there is nothing to wait for. */
    gboolean someone_waits = KRV_PAD_IS_BLOCKING (pad);
    // The waiting state was sampled just before this broadcast, under the same lock. Sampling
    // after a wait would find the flag already cleared by the thread that woke up.
    block_broadcast_unlocked (pad);
    if (!callback && someone_waits) {
      KRV_DEBUG_OBJECT (pad, "waiting for unblock");
      block_wait_unlocked (pad);
    }
    KRV_DEBUG_OBJECT (pad, "unblocked");
  }
  lock.unlock ();

  // Both releases wait until the lock is given up. The record may hold the last reference to a
  // pad, and the old destroy function may call back into this one.
  pad_cache_free (stale);
  if (old_destroy && old_data)
    old_destroy (old_data);
  return TRUE;
}

gboolean
krv_pad_set_blocked_async (KrvPad *pad, gboolean blocked, KrvPadBlockCallback callback,
                           gpointer user_data)
{
  return krv_pad_set_blocked_async_full (pad, blocked, callback, user_data, NULL);
}

// The synchronous form. With a NULL callback the caller sleeps until the streaming thread
// confirms, so calling it from that same streaming thread would leave nobody to do so.
gboolean
krv_pad_set_blocked (KrvPad *pad, gboolean blocked)
{
  return krv_pad_set_blocked_async (pad, blocked, NULL, NULL);
}

gboolean
krv_pad_is_blocked (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  KRV_OBJECT_LOCK (pad);
  gboolean res = KRV_PAD_IS_BLOCKED (pad);
  KRV_OBJECT_UNLOCK (pad);
  return res;
}

// Asks whether a streaming thread is being held in the block right now, which is narrower than
// krv_pad_is_blocked. A flushing pad answers FALSE even if the thread has not yet left, as it is
// on its way out.
gboolean
krv_pad_is_blocking (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  KRV_OBJECT_LOCK (pad);
  gboolean res = KRV_PAD_IS_BLOCKING (pad) && !KRV_PAD_IS_FLUSHING (pad);
  KRV_OBJECT_UNLOCK (pad);
  return res;
}

/* Holds a streaming thread in the pad's block. Entered and left with the object
 * lock held and the blocked flag set on entry. */
static KrvFlowReturn
handle_pad_block_unlocked (KrvPad *pad)
{
  KRV_LOG_OBJECT (pad, "signal block taken");

  // Tested before anything is announced. A stream on a flushing pad must not enter the block,
  // because the wakeup that came with the flush has already gone by.
  if (KRV_PAD_IS_FLUSHING (pad)) {
    KRV_DEBUG_OBJECT (pad, "pad was flushing");
    return KRV_FLOW_WRONG_STATE;
  }

  // The callbacks below run without the lock and may drop the last outside reference to the pad.
  g_object_ref (pad);
  KrvFlowReturn ret = KRV_FLOW_OK;
  while (KRV_PAD_IS_BLOCKED (pad)) {
    // Remembers whether an earlier pass or another stream already announced this block, before the
    // flag is set for this pass.
    gboolean told = pad->block_callback_called;
    pad->block_callback_called = TRUE;
    KrvPadBlockCallback callback = pad->block_callback;
    if (callback) {
      // The data pointer is read under the lock together with the callback, so the two belong to
      // the same request even if another one arrives during the call.
      gpointer user_data = pad->block_data;
      KRV_OBJECT_UNLOCK (pad);
      // Runs unlocked so that the callback may unblock the pad, block it anew or push events.
      // Everything known about the pad is stale afterwards, so the flushing, callback and blocked
      // states are all looked at again.
      callback (pad, TRUE, user_data);
      KRV_OBJECT_LOCK (pad);
      if (KRV_PAD_IS_FLUSHING (pad)) {
        KRV_DEBUG_OBJECT (pad, "pad became flushing");
        ret = KRV_FLOW_WRONG_STATE;
        goto done;
      }
    } else if (!told) {
      /* Wakes the thread waiting for this block once. A stream that finds the
       * block already announced stays quiet: two streams in one block would
       * otherwise wake each other forever. */
      block_broadcast_unlocked (pad);
    }

    /* a new block request arrived meanwhile: tell its owner too */
    if (!pad->block_callback_called)
      continue;

    if (KRV_PAD_IS_BLOCKED (pad)) {
      // The flag covers just the sleep. krv_pad_set_blocked_async_full reads it to decide whether
      // an unblocking caller has an acknowledgement to wait for.
      KRV_OBJECT_FLAG_SET (pad, KRV_PAD_BLOCKING);
      KRV_DEBUG_OBJECT (pad, "Waiting to be unblocked or set flushing");
      block_wait_unlocked (pad);
      KRV_OBJECT_FLAG_UNSET (pad, KRV_PAD_BLOCKING);
      if (KRV_PAD_IS_FLUSHING (pad)) {
        KRV_DEBUG_OBJECT (pad, "pad became flushing");
        /* an unblocking thread may wait for this stream to leave */
        block_broadcast_unlocked (pad);
        ret = KRV_FLOW_WRONG_STATE;
        goto done;
      }
    }
  }

  KRV_DEBUG_OBJECT (pad, "got unblocked");
  {
    // Read again, because by now it belongs to the unblock request that ended the loop. The call
    // gets FALSE to tell it apart from the blocking call.
    KrvPadBlockCallback callback = pad->block_callback;
    if (callback) {
      gpointer user_data = pad->block_data;
      KRV_OBJECT_UNLOCK (pad);
      callback (pad, FALSE, user_data);
      KRV_OBJECT_LOCK (pad);
    } else {
      // Acknowledges the unblock to a synchronous caller, which sleeps in
      // krv_pad_set_blocked_async_full until the generation moves once more.
      block_broadcast_unlocked (pad);
    }
  }

done:
  g_object_unref (pad);
  return ret;
}

/* Holds a streaming thread for as long as the pad is blocked; the first result
 * that is not OK (the pad became flushing). Object lock held. */
static inline KrvFlowReturn
wait_while_blocked_unlocked (KrvPad *pad)
{
  // A loop, since the unblock callback runs unlocked and may block the pad again before control
  // comes back. On OK the pad was seen unblocked with the lock held, and the caller can go on to
  // read the peer safely under that same lock.
  while (G_UNLIKELY (KRV_PAD_IS_BLOCKED (pad))) {
    KrvFlowReturn ret = handle_pad_block_unlocked (pad);
    if (ret != KRV_FLOW_OK)
      return ret;
  }
  return KRV_FLOW_OK;
}

/* ---- function slots ---- */

#define SET_SLOT(field, func, text)                                              \
  G_STMT_START {                                                                 \
    pad->field = func;                                                           \
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_PADS, pad, text, KRV_DEBUG_FUNCPTR_NAME (func)); \
  } G_STMT_END

// Like the other setters below, this stores the pointer without a lock and replaces any default
// from krv_pad_init. The functions are meant to be set up before data flows. Chain, chain list and
// buffer allocation functions belong to sink pads, and the getrange pair to source pads.
void
krv_pad_set_activate_function (KrvPad *pad, KrvPadActivateFunction activate)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (activatefunc, activate, "activatefunc set to %s");
}

void
krv_pad_set_activatepull_function (KrvPad *pad, KrvPadActivateModeFunction activatepull)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (activatepullfunc, activatepull, "activatepullfunc set to %s");
}

void
krv_pad_set_activatepush_function (KrvPad *pad, KrvPadActivateModeFunction activatepush)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (activatepushfunc, activatepush, "activatepushfunc set to %s");
}

void
krv_pad_set_chain_function (KrvPad *pad, KrvPadChainFunction chain)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  krv_return_if_fail (KRV_PAD_IS_SINK (pad));
  SET_SLOT (chainfunc, chain, "chainfunc set to %s");
}

// The list function lives in the private data, so it cannot go through SET_SLOT, which writes a
// public field.
void
krv_pad_set_chain_list_function (KrvPad *pad, KrvPadChainListFunction chainlist)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  krv_return_if_fail (KRV_PAD_IS_SINK (pad));
  pad->priv->chainlistfunc = chainlist;
  KRV_DEBUG_OBJECT (pad, "chainlistfunc set to %s", KRV_DEBUG_FUNCPTR_NAME (chainlist));
}

void
krv_pad_set_getrange_function (KrvPad *pad, KrvPadGetRangeFunction get)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  krv_return_if_fail (KRV_PAD_IS_SRC (pad));
  SET_SLOT (getrangefunc, get, "getrangefunc set to %s");
}

void
krv_pad_set_checkgetrange_function (KrvPad *pad, KrvPadCheckGetRangeFunction check)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  krv_return_if_fail (KRV_PAD_IS_SRC (pad));
  SET_SLOT (checkgetrangefunc, check, "checkgetrangefunc set to %s");
}

void
krv_pad_set_bufferalloc_function (KrvPad *pad, KrvPadBufferAllocFunction bufalloc)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  krv_return_if_fail (KRV_PAD_IS_SINK (pad));
  SET_SLOT (bufferallocfunc, bufalloc, "bufferallocfunc set to %s");
}

void
krv_pad_set_event_function (KrvPad *pad, KrvPadEventFunction event)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (eventfunc, event, "eventfunc for set to %s");
}

// Setting NULL makes krv_pad_query answer FALSE, whereas the default passes the query on to the
// peers of the internally linked pads.
void
krv_pad_set_query_function (KrvPad *pad, KrvPadQueryFunction query)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (queryfunc, query, "queryfunc set to %s");
}

void
krv_pad_set_query_type_function (KrvPad *pad, KrvPadQueryTypeFunction type_func)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (querytypefunc, type_func, "querytypefunc set to %s");
}

void
krv_pad_set_internal_link_function (KrvPad *pad, KrvPadIntLinkFunction intlink)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (intlinkfunc, intlink, "internal link set to %s");
}

void
krv_pad_set_iterate_internal_links_function (KrvPad *pad, KrvPadIterIntLinkFunction iterintlink)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (iterintlinkfunc, iterintlink, "internal link iterator set to %s");
}

void
krv_pad_set_link_function (KrvPad *pad, KrvPadLinkFunction link)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (linkfunc, link, "linkfunc set to %s");
}

void
krv_pad_set_unlink_function (KrvPad *pad, KrvPadUnlinkFunction unlink)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (unlinkfunc, unlink, "unlinkfunc set to %s");
}

void
krv_pad_set_getcaps_function (KrvPad *pad, KrvPadGetCapsFunction getcaps)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (getcapsfunc, getcaps, "getcapsfunc set to %s");
}

// With NULL, krv_pad_accept_caps falls back to the default check, which intersects with the pad's
// possible caps.
void
krv_pad_set_acceptcaps_function (KrvPad *pad, KrvPadAcceptCapsFunction acceptcaps)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (acceptcapsfunc, acceptcaps, "acceptcapsfunc set to %s");
}

void
krv_pad_set_fixatecaps_function (KrvPad *pad, KrvPadFixateCapsFunction fixatecaps)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (fixatecapsfunc, fixatecaps, "fixatecapsfunc set to %s");
}

void
krv_pad_set_setcaps_function (KrvPad *pad, KrvPadSetCapsFunction setcaps)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  SET_SLOT (setcapsfunc, setcaps, "setcapsfunc set to %s");
}

/* ---- getting caps ---- */

/* Pads whose getcaps function runs in this thread: a query that comes round a loop
 * of links to one of them again takes its template caps instead of recursing
 * without end. */
static thread_local std::vector<KrvPad *> getcaps_in_thread;

/* The pad's possible caps, as a new reference. Entered and left with the object
 * lock held; released around the getcaps function. */
static KrvCaps *
get_caps_unlocked (KrvPad *pad)
{
  // If pad A's function asks its peer, whose function asks back to A, the second request on A
  // finds A in the list and answers with its template caps. The list is per thread, so two threads
  // may still run the same function at once.
  if (pad->getcapsfunc &&
      std::find (getcaps_in_thread.begin (), getcaps_in_thread.end (), pad) ==
          getcaps_in_thread.end ()) {
    // The flag and the function pointer are handled under the lock, the call is not: a getcaps
    // function commonly asks other pads, and holding this lock meanwhile could deadlock with a
    // query coming the other way.
    KrvPadGetCapsFunction func = pad->getcapsfunc;
    KRV_OBJECT_FLAG_SET (pad, KRV_PAD_IN_GETCAPS);
    KRV_OBJECT_UNLOCK (pad);
    getcaps_in_thread.push_back (pad);
    KrvCaps *result = func (pad);
    // Calls nest strictly within the thread, so the last entry is this pad again.
    getcaps_in_thread.pop_back ();
    KRV_OBJECT_LOCK (pad);
    KRV_OBJECT_FLAG_UNSET (pad, KRV_PAD_IN_GETCAPS);
    // The function's answer is handed on with its reference. A NULL answer is reported and then
    // treated as if there were no function.
    if (result)
      return result;
    g_critical ("pad %s:%s returned NULL caps from getcaps function", KRV_DEBUG_PAD_NAME (pad));
  }
  // The template comes before the current caps, because the question is what the pad could take
  // and not what it takes now. krv_pad_get_fixed_caps_func has the opposite order. Without either,
  // the answer is empty caps, which intersect with nothing.
  if (pad->padtemplate && KRV_PAD_TEMPLATE_CAPS (pad->padtemplate))
    return krv_caps_ref (KRV_PAD_TEMPLATE_CAPS (pad->padtemplate));
  if (pad->caps)
    return krv_caps_ref (pad->caps);
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CAPS, pad, "pad has no caps");
  return krv_caps_new_empty ();
}

/* ---- linking ---- */

/* Both pads' object locks held (the parents are read). */
static gboolean
check_hierarchy_unlocked (KrvPad *src, KrvPad *sink)
{
  KrvObject *psrc = KRV_OBJECT_PARENT (src);
  KrvObject *psink = KRV_OBJECT_PARENT (sink);

  // Pads without a parent, or with a parent that is not an element, cannot be judged and are let
  // through.
  if (psrc == NULL || psink == NULL)
    return TRUE;
  if (!KRV_IS_ELEMENT (psrc) || !KRV_IS_ELEMENT (psink))
    return TRUE;
  // Linking an element to itself would send its output straight back to its own input.
  if (psrc == psink) {
    KRV_CAT_DEBUG (KRV_CAT_CAPS, "pads have same parent %" G_GUINTPTR_FORMAT,
                   (guintptr) psrc);
    return FALSE;
  }
  // Both elements must sit in the same container. Two elements that have no container at all
  // compare as equal and pass.
  if (KRV_OBJECT_PARENT (psrc) != KRV_OBJECT_PARENT (psink)) {
    KRV_CAT_DEBUG (KRV_CAT_CAPS, "pads have different grandparents %s:%s and %s:%s",
                   KRV_DEBUG_PAD_NAME (src), KRV_DEBUG_PAD_NAME (sink));
    return FALSE;
  }
  return TRUE;
}

/* Compares what the two pads can take. Neither pad's lock is held while the getcaps
 * functions run: a caps query can travel along existing links back to the other
 * pad of this link. The peers are checked again once both locks are back. */
static KrvPadLinkReturn
link_check_caps_unlocked (KrvPad *srcpad, KrvPad *sinkpad, krv::PadPairLock &pair)
{
  pair.unlock ();
  KrvCaps *srccaps = krv_pad_get_caps_reffed (srcpad);
  KrvCaps *sinkcaps = krv_pad_get_caps_reffed (sinkpad);
  pair.lock ();

  KrvPadLinkReturn result = KRV_PAD_LINK_OK;
  if (srcpad->peer != NULL || sinkpad->peer != NULL) {
    result = KRV_PAD_LINK_WAS_LINKED;
  } else if (!krv_caps_can_intersect (srccaps, sinkcaps)) {
    log_incompatible ("caps are incompatible", srcpad, srccaps, sinkpad, sinkcaps);
    result = KRV_PAD_LINK_NOFORMAT;
  }
  // The caps came back as new references, so they are released on every path, including the one
  // where the pads were linked meanwhile.
  krv_caps_unref (srccaps);
  krv_caps_unref (sinkcaps);
  return result;
}

/* The link checks, with both pads' object locks held through pair (given up for
 * a while when caps are compared). */
static KrvPadLinkReturn
link_prepare_unlocked (KrvPad *srcpad, KrvPad *sinkpad, KrvPadLinkCheck flags,
                       krv::PadPairLock &pair)
{
  if (G_UNLIKELY (srcpad->peer != NULL)) {
    KRV_CAT_INFO (KRV_CAT_PADS, "src %s:%s was already linked to %s:%s",
                  KRV_DEBUG_PAD_NAME (srcpad), KRV_DEBUG_PAD_NAME (srcpad->peer));
    return KRV_PAD_LINK_WAS_LINKED;
  }
  if (G_UNLIKELY (sinkpad->peer != NULL)) {
    KRV_CAT_INFO (KRV_CAT_PADS, "sink %s:%s was already linked to %s:%s",
                  KRV_DEBUG_PAD_NAME (sinkpad), KRV_DEBUG_PAD_NAME (sinkpad->peer));
    return KRV_PAD_LINK_WAS_LINKED;
  }

  // The tests run from cheap to costly, and the hierarchy is judged before any getcaps function
  // gets called.
  if ((flags & KRV_PAD_LINK_CHECK_HIERARCHY) && !check_hierarchy_unlocked (srcpad, sinkpad))
    return KRV_PAD_LINK_WRONG_HIERARCHY;

  // The full comparison takes the place of the template comparison when both flags are given,
  // since it asks the pads themselves.
  if (flags & KRV_PAD_LINK_CHECK_CAPS)
    return link_check_caps_unlocked (srcpad, sinkpad, pair);

  // If either pad lacks a template there is nothing to compare and the link is allowed. With
  // neither caps flag set, the formats are first tested when data arrives.
  if ((flags & KRV_PAD_LINK_CHECK_TEMPLATE_CAPS) && srcpad->padtemplate &&
      sinkpad->padtemplate) {
    KrvCaps *a = KRV_PAD_TEMPLATE_CAPS (srcpad->padtemplate);
    KrvCaps *b = KRV_PAD_TEMPLATE_CAPS (sinkpad->padtemplate);
    if (!krv_caps_can_intersect (a, b)) {
      log_incompatible ("template caps are incompatible", srcpad, a, sinkpad, b);
      return KRV_PAD_LINK_NOFORMAT;
    }
  }
  return KRV_PAD_LINK_OK;
}

static void
log_link_attempt (KrvPad *srcpad, KrvPad *sinkpad)
{
  KRV_CAT_INFO (KRV_CAT_PADS, "trying to link %s:%s and %s:%s", KRV_DEBUG_PAD_NAME (srcpad),
                KRV_DEBUG_PAD_NAME (sinkpad));
}

// Runs the default checks of krv_pad_link without linking. The answer describes the moment of the
// call only: the locks are released on return, so a later link can still fail.
gboolean
krv_pad_can_link (KrvPad *srcpad, KrvPad *sinkpad)
{
  krv_return_val_if_fail (KRV_IS_PAD (srcpad), FALSE);
  krv_return_val_if_fail (KRV_IS_PAD (sinkpad), FALSE);

  log_link_attempt (srcpad, sinkpad);
  krv::PadPairLock pair (KRV_OBJECT_GET_LOCK (srcpad), KRV_OBJECT_GET_LOCK (sinkpad));
  return link_prepare_unlocked (srcpad, sinkpad, KRV_PAD_LINK_CHECK_DEFAULT, pair) ==
         KRV_PAD_LINK_OK;
}

// Posted in pairs around a link or unlink, first with busy TRUE and then with FALSE, whatever the
// outcome. A listener can thus tell when the element graph is being changed.
static void
post_structure_change (KrvPad *sinkpad, KrvStructureChangeType type, KrvElement *owner,
                       gboolean busy)
{
  KrvMessage *msg = krv_message_new_structure_change (KRV_OBJECT_CAST (sinkpad), type, owner, busy);
  krv_element_post_message (owner, msg);
}

/* The peers are set and both locks held through pair: the pads' link functions
 * have their say without the locks, and a refusal undoes the link. Returns with
 * the locks released. */
static KrvPadLinkReturn
link_commit_unlocked (KrvPad *srcpad, KrvPad *sinkpad, krv::PadPairLock &pair)
{
  // The peers are set before the link functions run, so those functions can already ask the other
  // pad about caps or send it queries. It also means that data may pass before the link has been
  // confirmed.
  srcpad->peer = sinkpad;
  sinkpad->peer = srcpad;
  pair.unlock ();

  KrvPadLinkReturn result = KRV_PAD_LINK_OK;
  // At most one of the two functions is called. The source pad's function takes precedence, and
  // the sink pad's is used only when the source has none.
  if (srcpad->linkfunc)
    result = srcpad->linkfunc (srcpad, sinkpad);
  else if (sinkpad->linkfunc)
    result = sinkpad->linkfunc (sinkpad, srcpad);

  if (result == KRV_PAD_LINK_OK) {
    // Emitted without locks, so handlers may inspect, push through or even unlink the pads.
    g_signal_emit (srcpad, krv_pad_signals[PAD_LINKED], 0, sinkpad);
    g_signal_emit (sinkpad, krv_pad_signals[PAD_LINKED], 0, srcpad);
    KRV_CAT_INFO (KRV_CAT_PADS, "linked %s:%s and %s:%s, successful",
                  KRV_DEBUG_PAD_NAME (srcpad), KRV_DEBUG_PAD_NAME (sinkpad));
    return result;
  }

  pair.lock ();
  KRV_CAT_INFO (KRV_CAT_PADS, "link between %s:%s and %s:%s failed",
                KRV_DEBUG_PAD_NAME (srcpad), KRV_DEBUG_PAD_NAME (sinkpad));
  /* a push while the link function ran may have cached the refused peer */
  gpointer stale = srcpad->peer == sinkpad ? invalidate_cache_unlocked (srcpad) : NULL;
  // Each side is cleared only if it still points to the other. While the locks were released
  // another thread may have unlinked the pads and linked one of them elsewhere, and that newer
  // link must survive.
  if (srcpad->peer == sinkpad)
    srcpad->peer = NULL;
  if (sinkpad->peer == srcpad)
    sinkpad->peer = NULL;
  pair.unlock ();
  pad_cache_free (stale);
  return result;
}

// Links in three stages: the busy message, the checks and the commit under both locks, then the
// message that the change is over. The result tells why a link was refused. No caps are fixed
// here; that happens when the first data carries some.
KrvPadLinkReturn
krv_pad_link_full (KrvPad *srcpad, KrvPad *sinkpad, KrvPadLinkCheck flags)
{
  krv_return_val_if_fail (KRV_IS_PAD (srcpad), KRV_PAD_LINK_REFUSED);
  krv_return_val_if_fail (KRV_PAD_IS_SRC (srcpad), KRV_PAD_LINK_WRONG_DIRECTION);
  krv_return_val_if_fail (KRV_IS_PAD (sinkpad), KRV_PAD_LINK_REFUSED);
  krv_return_val_if_fail (KRV_PAD_IS_SINK (sinkpad), KRV_PAD_LINK_WRONG_DIRECTION);

  // The parent reference is held over the whole operation, so both messages go through the same
  // element even if the pad is removed from it meanwhile.
  KrvElement *parent = krv_pad_get_parent_element (srcpad);
  if (parent)
    post_structure_change (sinkpad, KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK, parent, TRUE);

  log_link_attempt (srcpad, sinkpad);
  KrvPadLinkReturn result;
  {
    // The pair lock takes both object locks together, so this function does not have to care about
    // their order. The block ends before the closing message, which must be posted without pad
    // locks.
    krv::PadPairLock pair (KRV_OBJECT_GET_LOCK (srcpad), KRV_OBJECT_GET_LOCK (sinkpad));
    result = link_prepare_unlocked (srcpad, sinkpad, flags, pair);
    if (result == KRV_PAD_LINK_OK)
      result = link_commit_unlocked (srcpad, sinkpad, pair);
  }

  if (parent) {
    post_structure_change (sinkpad, KRV_STRUCTURE_CHANGE_TYPE_PAD_LINK, parent, FALSE);
    g_object_unref (parent);
  }
  return result;
}

KrvPadLinkReturn
krv_pad_link (KrvPad *srcpad, KrvPad *sinkpad)
{
  return krv_pad_link_full (srcpad, sinkpad, KRV_PAD_LINK_CHECK_DEFAULT);
}

// Succeeds only for two pads that are linked to each other. Any other pair leaves everything as it
// is and gives FALSE, though both structure messages are still posted. The "unlinked" signals
// follow once the pointers are gone.
gboolean
krv_pad_unlink (KrvPad *srcpad, KrvPad *sinkpad)
{
  krv_return_val_if_fail (KRV_IS_PAD (srcpad), FALSE);
  krv_return_val_if_fail (KRV_PAD_IS_SRC (srcpad), FALSE);
  krv_return_val_if_fail (KRV_IS_PAD (sinkpad), FALSE);
  krv_return_val_if_fail (KRV_PAD_IS_SINK (sinkpad), FALSE);

  KRV_CAT_INFO (KRV_CAT_PADS, "unlinking %s:%s(%p) and %s:%s(%p)", KRV_DEBUG_PAD_NAME (srcpad),
                (void *) srcpad, KRV_DEBUG_PAD_NAME (sinkpad), (void *) sinkpad);

  KrvElement *parent = krv_pad_get_parent_element (srcpad);
  if (parent)
    post_structure_change (sinkpad, KRV_STRUCTURE_CHANGE_TYPE_PAD_UNLINK, parent, TRUE);

  gboolean result = FALSE;
  gpointer stale = NULL;
  {
    krv::PadPairLock pair (KRV_OBJECT_GET_LOCK (srcpad), KRV_OBJECT_GET_LOCK (sinkpad));
    // One side is tested, which is enough because both peer pointers are set and cleared together
    // under both locks.
    if (srcpad->peer == sinkpad) {
      /* the one place a pad function runs under the pad locks */
      if (srcpad->unlinkfunc)
        srcpad->unlinkfunc (srcpad);
      if (sinkpad->unlinkfunc)
        sinkpad->unlinkfunc (sinkpad);
      // The record must go before the peer pointer does. A push already inside the sink's chain
      // function keeps its record's reference and fails to put it back afterwards.
      stale = invalidate_cache_unlocked (srcpad);
      srcpad->peer = NULL;
      sinkpad->peer = NULL;
      result = TRUE;
    }
  }
  if (result) {
    // Freeing waits for the end of the lock scope, as the record may hold the last reference to
    // the sink pad.
    pad_cache_free (stale);
    g_signal_emit (srcpad, krv_pad_signals[PAD_UNLINKED], 0, sinkpad);
    g_signal_emit (sinkpad, krv_pad_signals[PAD_UNLINKED], 0, srcpad);
    KRV_CAT_INFO (KRV_CAT_PADS, "unlinked %s:%s and %s:%s", KRV_DEBUG_PAD_NAME (srcpad),
                  KRV_DEBUG_PAD_NAME (sinkpad));
  }

  if (parent) {
    post_structure_change (sinkpad, KRV_STRUCTURE_CHANGE_TYPE_PAD_UNLINK, parent, FALSE);
    g_object_unref (parent);
  }
  return result;
}

gboolean
krv_pad_is_linked (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  KRV_OBJECT_LOCK (pad);
  gboolean result = pad->peer != NULL;
  KRV_OBJECT_UNLOCK (pad);
  return result;
}

// Returns a new reference or NULL. It is taken under the lock, so the peer stays valid even if the
// pads are unlinked right after, but it may then no longer be the peer.
KrvPad *
krv_pad_get_peer (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);
  KRV_OBJECT_LOCK (pad);
  KrvPad *result = pad->peer ? KRV_PAD (g_object_ref (pad->peer)) : NULL;
  KRV_OBJECT_UNLOCK (pad);
  return result;
}

/* ---- caps ---- */

const KrvCaps *
krv_pad_get_pad_template_caps (KrvPad *pad)
{
  static KrvStaticCaps anycaps = KRV_STATIC_CAPS ("ANY");

  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);

  if (KRV_PAD_PAD_TEMPLATE (pad))
    return KRV_PAD_TEMPLATE_CAPS (KRV_PAD_PAD_TEMPLATE (pad));
  /* the static instance lives for the process; hand it out without a reference */
  KrvCaps *any = krv_static_caps_get (&anycaps);
  krv_caps_unref (any);
  return any;
}

// The entry for callers that hold no lock. The result is shared and must not be changed;
// krv_pad_get_caps gives a version that may be.
KrvCaps *
krv_pad_get_caps_reffed (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);

  KRV_OBJECT_LOCK (pad);
  KrvCaps *result = get_caps_unlocked (pad);
  KRV_OBJECT_UNLOCK (pad);
  return result;
}

KrvCaps *
krv_pad_get_caps (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);
  KrvCaps *result = krv_pad_get_caps_reffed (pad);
  // The reference just obtained is used up here, and the caller gets caps it may edit without
  // affecting the template or the pad.
  return result ? krv_caps_make_writable (result) : NULL;
}

// NULL means that the pad has no peer. Empty caps mean that there is a peer which accepts nothing,
// so callers must keep the two apart.
KrvCaps *
krv_pad_peer_get_caps_reffed (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);

  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer == NULL)
    return NULL;
  KrvCaps *result = krv_pad_get_caps_reffed (peer);
  g_object_unref (peer);
  return result;
}

KrvCaps *
krv_pad_peer_get_caps (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);
  KrvCaps *result = krv_pad_peer_get_caps_reffed (pad);
  return result ? krv_caps_make_writable (result) : NULL;
}

/* Replaces a fixable value by its fixed form; FALSE when it has none. dest is
 * uninitialised on entry and set only on TRUE. */
static gboolean
fixate_value (const GValue *src, GValue *dest)
{
  // Ranges collapse to their lower end: a width of [16, 4096] becomes 16. An element that prefers
  // a better value must choose it in its own fixate function, which runs before this.
  if (KRV_VALUE_HOLDS_INT_RANGE (src)) {
    g_value_init (dest, G_TYPE_INT);
    g_value_set_int (dest, krv_value_get_int_range_min (src));
  } else if (KRV_VALUE_HOLDS_DOUBLE_RANGE (src)) {
    g_value_init (dest, G_TYPE_DOUBLE);
    g_value_set_double (dest, krv_value_get_double_range_min (src));
  } else if (KRV_VALUE_HOLDS_FRACTION_RANGE (src)) {
    krv_value_init_and_copy (dest, krv_value_get_fraction_range_min (src));
  } else if (KRV_VALUE_HOLDS_LIST (src)) {
    // A list stands for alternatives and the first one wins, fixated in turn if needed: {30, 25}
    // gives 30 and {[8, 16], 32} gives 8. An empty list has no fixed form and is left as it is.
    if (krv_value_list_get_size (src) == 0)
      return FALSE;
    const GValue *first = krv_value_list_get_value (src, 0);
    if (!fixate_value (first, dest))
      krv_value_init_and_copy (dest, first);
  } else if (KRV_VALUE_HOLDS_ARRAY (src)) {
    // An array is one value with several parts, so all parts stay and each is fixated by itself:
    // <2, [5, 10]> becomes <2, 5>.
    gboolean changed = FALSE;
    guint n = krv_value_array_get_size (src);
    g_value_init (dest, KRV_TYPE_ARRAY);
    for (guint i = 0; i < n; i++) {
      const GValue *orig = krv_value_array_get_value (src, i);
      GValue kid = G_VALUE_INIT;
      if (fixate_value (orig, &kid))
        changed = TRUE;
      else
        krv_value_init_and_copy (&kid, orig);
      krv_value_array_append_value (dest, &kid);
      g_value_unset (&kid);
    }
    // An array whose parts were all fixed already is reported as unchanged. The copy is discarded,
    // which leaves dest uninitialised as promised.
    if (!changed) {
      g_value_unset (dest);
      return FALSE;
    }
  } else {
    return FALSE;
  }
  return TRUE;
}

static gboolean
fixate_field (GQuark, GValue *value, gpointer)
{
  GValue fixed = G_VALUE_INIT;
  if (fixate_value (value, &fixed)) {
    // The new value is moved by plain assignment, so its contents now belong to the structure and
    // the local must not be unset.
    g_value_unset (value);
    *value = fixed;
  }
  return TRUE;
}

// Edits the caps in place, so the caller must own a writable copy. Fixed caps and ANY are left
// alone. Otherwise the pad's own function decides first, then one structure is kept and the fields
// that are still open get the default choice.
void
krv_pad_fixate_caps (KrvPad *pad, KrvCaps *caps)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  krv_return_if_fail (caps != NULL);
  krv_return_if_fail (!krv_caps_is_empty (caps));

  if (krv_caps_is_fixed (caps) || krv_caps_is_any (caps))
    return;

  KrvPadFixateCapsFunction fixatefunc = pad->fixatecapsfunc;
  // The function works on all structures, so a pad may reorder or narrow them before the
  // truncation below makes its choice final.
  if (fixatefunc)
    fixatefunc (pad, caps);

  // Only the first structure survives, as caps with several alternatives cannot be fixed.
  krv_caps_truncate (caps);
  KrvStructure *s = krv_caps_get_structure (caps, 0);
  if (s)
    krv_structure_map_in_place (s, fixate_field, NULL);
}

// Accepts caps that share at least one format with what the pad could take. The current caps play
// no part in it, so a change of format in mid-stream is accepted if the pad can handle the new
// one.
static gboolean
krv_pad_acceptcaps_default (KrvPad *pad, KrvCaps *caps)
{
  KrvCaps *allowed = krv_pad_get_caps_reffed (pad);
  if (allowed == NULL)
    return FALSE;
  gboolean result = krv_caps_can_intersect (allowed, caps);
  if (!result)
    log_incompatible ("acceptcaps", pad, allowed, NULL, caps);
  krv_caps_unref (allowed);
  return result;
}

// A check without side effects: it does not set the caps. NULL passes, because data without caps
// leaves the format as it is.
gboolean
krv_pad_accept_caps (KrvPad *pad, KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  if (caps == NULL)
    return TRUE;

  KrvPadAcceptCapsFunction acceptfunc;
  {
    krv::MutexLock lock (KRV_OBJECT_GET_LOCK (pad));
    KrvCaps *existing = pad->caps;
    // Caps that are already in use are accepted without calling the pad's function, which spares
    // the element a question it has answered before. The pointer test avoids the full comparison
    // in the usual case.
    if (existing && (existing == caps || krv_caps_is_equal (existing, caps))) {
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CAPS, pad, "pad had same caps");
      return TRUE;
    }
    acceptfunc = pad->acceptcapsfunc;
  }

  if (acceptfunc)
    return acceptfunc (pad, caps);
  return krv_pad_acceptcaps_default (pad, caps);
}

// An unlinked pad answers TRUE, since nothing downstream objects yet. krv_pad_get_allowed_caps
// reports the missing peer as NULL instead.
gboolean
krv_pad_peer_accept_caps (KrvPad *pad, KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer == NULL)
    return TRUE;
  gboolean result = krv_pad_accept_caps (peer, caps);
  g_object_unref (peer);
  return result;
}

/* Offers caps to the pad's setcaps function, which runs without the object lock;
 * TRUE when there is none, it is already running, or it agreed. Object lock held
 * through lock. */
static gboolean
run_setcaps_unlocked (KrvPad *pad, KrvCaps *caps, krv::MutexLock &lock)
{
  if (caps == NULL || pad->setcapsfunc == NULL)
    return TRUE;
  // A setcaps function may set caps on the other pads of its element, and that can come round to
  // this pad again. The inner call is agreed to without another run, which ends the recursion.
  if (KRV_PAD_IS_IN_SETCAPS (pad)) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CAPS, pad, "pad was dispatching");
    return TRUE;
  }
  KrvPadSetCapsFunction setcaps = pad->setcapsfunc;
  // The flag is set under the lock before the lock is released, so a nested or concurrent call
  // finds it. On return the lock is held again, but the pad's caps may have changed meanwhile.
  KRV_OBJECT_FLAG_SET (pad, KRV_PAD_IN_SETCAPS);
  lock.unlock ();
  gboolean ok = setcaps (pad, caps);
  lock.lock ();
  KRV_OBJECT_FLAG_UNSET (pad, KRV_PAD_IN_SETCAPS);
  return ok;
}

static void
log_setcaps_refused (KrvPad *pad, KrvCaps *caps)
{
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_CAPS, pad, "caps %p could not be set", (void *) caps);
  if (!negotiation_debug_enabled ())
    return;
  gchar *s = krv_caps_to_string (caps);
  KRV_CAT_DEBUG_OBJECT (KRV_CAT_NEGOTIATION, pad, "setcaps function of pad %s:%s refused caps %s",
                        KRV_DEBUG_PAD_NAME (pad), s);
  g_free (s);
}

// The pad keeps its own reference to the caps, which must be fixed, while NULL clears the current
// ones. The pad's setcaps function can veto the change, and in that case the old caps stay in
// place.
gboolean
krv_pad_set_caps (KrvPad *pad, KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (caps == NULL || krv_caps_is_fixed (caps), FALSE);

  KrvCaps *old = NULL;
  gboolean changed = FALSE;
  {
    krv::MutexLock lock (KRV_OBJECT_GET_LOCK (pad));
    KrvCaps *existing = pad->caps;
    if (existing == caps)
      return TRUE;
    // Equal contents under a new pointer replace the old pointer without calling setcaps or
    // notifying. The data flow compares pointers only, so storing the new one spares the following
    // buffers this comparison.
    if (caps && existing && krv_caps_is_equal (caps, existing)) {
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_CAPS, pad, "caps %p same as existing, updating ptr only",
                            (void *) caps);
    } else if (!run_setcaps_unlocked (pad, caps, lock)) {
      lock.unlock ();
      log_setcaps_refused (pad, caps);
      return FALSE;
    } else {
      changed = TRUE;
    }
    // Read again instead of using the earlier value, because a nested call may have replaced the
    // caps while the setcaps function ran unlocked. The earlier pointer may be freed by now.
    old = pad->caps;
    pad->caps = caps_ref_or_null (caps);
  }
  g_clear_pointer (&old, krv_caps_unref);
  if (changed) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CAPS, pad, "caps %p set", (void *) caps);
    // Sent after the unlock, so handlers can read the caps property, which takes the object lock.
    g_object_notify_by_pspec (G_OBJECT (pad), pspec_caps);
  }
  return TRUE;
}

// What both ends of the link could agree on, as a new reference. NULL stands for an unlinked pad,
// while empty caps stand for two linked pads without a common format.
KrvCaps *
krv_pad_get_allowed_caps (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);

  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer == NULL) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_PROPERTIES, pad, "no peer");
    return NULL;
  }
  KrvCaps *mycaps = krv_pad_get_caps_reffed (pad);
  KrvCaps *peercaps = krv_pad_get_caps_reffed (peer);
  KrvCaps *caps = krv_caps_intersect (mycaps, peercaps);
  if (krv_caps_is_empty (caps))
    log_incompatible ("allowed caps are empty", pad, mycaps, peer, peercaps);
  krv_caps_unref (peercaps);
  krv_caps_unref (mycaps);
  g_object_unref (peer);
  return caps;
}

// The caps in use on a linked pad, or NULL when it is unlinked or nothing has been negotiated yet.
KrvCaps *
krv_pad_get_negotiated_caps (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);

  KRV_OBJECT_LOCK (pad);
  KrvCaps *caps = pad->peer ? caps_ref_or_null (pad->caps) : NULL;
  KRV_OBJECT_UNLOCK (pad);
  return caps;
}

// For pads that cannot change format once it is set. Later caps requests report the current caps
// in place of the whole template.
void
krv_pad_use_fixed_caps (KrvPad *pad)
{
  krv_pad_set_getcaps_function (pad, krv_pad_get_fixed_caps_func);
}

KrvCaps *
krv_pad_get_fixed_caps_func (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);

  KrvCaps *result;
  KRV_OBJECT_LOCK (pad);
  // Caps already set take precedence over the template, which is what pins the format. Before
  // anything is set the template is offered, so the first negotiation stays open.
  if (pad->caps) {
    result = krv_caps_ref (pad->caps);
  } else if (pad->padtemplate && KRV_PAD_TEMPLATE_CAPS (pad->padtemplate)) {
    result = krv_caps_ref (KRV_PAD_TEMPLATE_CAPS (pad->padtemplate));
  } else {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_CAPS, pad, "pad has no caps");
    result = krv_caps_new_empty ();
  }
  KRV_OBJECT_UNLOCK (pad);
  return result;
}

/* The pads on the other side of the pad's element: sink pads for a source pad. */
static KrvIterator *
iterate_opposite_pads (KrvElement *element, KrvPad *pad)
{
  return KRV_PAD_IS_SRC (pad) ? krv_element_iterate_sink_pads (element)
                              : krv_element_iterate_src_pads (element);
}

// For elements that pass data through unchanged: this pad can take whatever all the pads across
// the element can exchange with their peers, limited by its own template. Each call asks those
// peers afresh.
KrvCaps *
krv_pad_proxy_getcaps (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);

  const KrvCaps *templ = krv_pad_get_pad_template_caps (pad);
  KrvElement *element = krv_pad_get_parent_element (pad);
  if (element == NULL)
    return krv_caps_copy (templ);

  // ANY is neutral for intersection. If no opposite pad has a peer, the result is exactly the
  // template. With peers that take {A, B} and {B, C} the running value becomes {A, B} and then
  // {B}.
  KrvCaps *running = krv_caps_new_any ();
  KrvIteratorResult res = krv::iterator_walk (
      iterate_opposite_pads (element, pad),
      [&running] (gpointer item) {
        // Unlinked pads give NULL and place no limit on the result.
        KrvCaps *peercaps = krv_pad_peer_get_caps_reffed (KRV_PAD (item));
        if (peercaps) {
          KrvCaps *tmp = krv_caps_intersect (running, peercaps);
          krv_caps_unref (running);
          krv_caps_unref (peercaps);
          running = tmp;
        }
        g_object_unref (item);
        // Nothing can widen empty caps again, so the walk stops there and the remaining peers are
        // not asked.
        return !krv_caps_is_empty (running);
      },
      [&running] {
        // When the pad list changes in mid-walk, the peers seen so far may be gone, so the
        // intersection starts over.
        krv_caps_unref (running);
        running = krv_caps_new_any ();
      });

  KrvCaps *result;
  if (res == KRV_ITERATOR_ERROR) {
    KRV_WARNING_OBJECT (pad, "Pad list returned error on element %s",
                        KRV_OBJECT_NAME (element));
    result = krv_caps_copy (templ);
  } else {
    result = krv_caps_intersect (running, templ);
  }
  krv_caps_unref (running);
  g_object_unref (element);
  return result;
}

// Counterpart of krv_pad_proxy_getcaps for a setcaps function: the caps go to all pads across the
// element. A refusal stops the walk, but pads that were already set keep the new caps.
gboolean
krv_pad_proxy_setcaps (KrvPad *pad, KrvCaps *caps)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (caps != NULL, FALSE);

  KrvElement *element = krv_pad_get_parent_element (pad);
  if (element == NULL)
    return FALSE;

  gboolean result = TRUE;
  KrvIteratorResult res = krv::iterator_walk (
      iterate_opposite_pads (element, pad),
      [pad, caps, &result] (gpointer item) {
        if (item != pad && !krv_pad_set_caps (KRV_PAD (item), caps))
          result = FALSE;
        // The walk hands over a reference with each item, and it is released here whether or not
        // the pad agreed.
        g_object_unref (item);
        return result;
      },
      [&result] { result = TRUE; });

  // Success needs both a walk that ran to its end and no refusal on the way. An iterator error
  // counts as a failure even if every visited pad agreed.
  if (res != KRV_ITERATOR_DONE || !result) {
    KRV_WARNING_OBJECT (pad, "Pad list return error on element %s", KRV_OBJECT_NAME (element));
    result = FALSE;
  }
  g_object_unref (element);
  return result;
}

/* ---- data flow ---- */

static inline KrvCaps *
data_caps (KrvMiniObject *data, gboolean is_list)
{
  if (is_list) {
    // A list is judged by the first buffer of its first group. An empty list has no caps and so
    // does not trigger a negotiation. The pointer is borrowed from the data and valid only as long
    // as the data is.
    KrvBuffer *first = krv_buffer_list_get (KRV_BUFFER_LIST_CAST (data), 0, 0);
    return first ? KRV_BUFFER_CAPS (first) : NULL;
  }
  return KRV_BUFFER_CAPS (data);
}

/* Sends a list group by group, each group merged into one buffer (an empty group
 * or list as one empty buffer), stopping at the first result that is not OK.
 * Takes the list. */
static KrvFlowReturn
send_list_as_buffers (KrvPad *pad, KrvBufferList *list,
                      KrvFlowReturn (*send) (KrvPad *pad, KrvBuffer *buffer))
{
  KrvFlowReturn ret = KRV_FLOW_OK;
  // For groups of 1, 3 and 0 buffers, send is called three times: with the single buffer itself,
  // with one buffer merged from three, and with a new empty buffer. Group boundaries thus reach a
  // pad that knows nothing of lists.
  KrvBufferListIterator *it = krv_buffer_list_iterate (list);
  if (krv_buffer_list_iterator_next_group (it)) {
    do {
      KrvBuffer *buffer;
      if (krv_buffer_list_iterator_n_buffers (it) == 1) {
        // The list owns the buffer and send takes one, hence the extra reference. A merged or new
        // buffer is already owned here.
        buffer = krv_buffer_ref (krv_buffer_list_iterator_next (it));
      } else {
        buffer = krv_buffer_list_iterator_merge_group (it);
        if (buffer == NULL)
          buffer = krv_buffer_new ();
      }
      ret = send (pad, buffer);
    } while (ret == KRV_FLOW_OK && krv_buffer_list_iterator_next_group (it));
  } else {
    KRV_INFO_OBJECT (pad, "chaining empty group");
    ret = send (pad, krv_buffer_new ());
  }
  krv_buffer_list_iterator_free (it);
  // Released at the end, as the iterator walks the list up to then. Groups left over after a
  // failure are dropped with it.
  krv_buffer_list_unref (list);
  return ret;
}

/* Makes the sink pad take caps that arrived with data. */
static gboolean
configure_sink (KrvPad *pad, KrvCaps *caps)
{
  const KrvCaps *templ = krv_pad_get_pad_template_caps (pad);
  // The template is tested first, so a setcaps function does not get to see caps outside what its
  // pad declared. Fixedness and equality with the current caps are dealt with by krv_pad_set_caps.
  if (!krv_caps_can_intersect (caps, templ)) {
    log_incompatible ("caps do not match the pad template", pad,
                      templ, NULL, caps);
    return FALSE;
  }
  return krv_pad_set_caps (pad, caps);
}

/* Makes a source pad take caps it produced. */
static gboolean
configure_src (KrvPad *pad, KrvCaps *caps)
{
  // The source side asks its acceptcaps function, where the sink side tests the template alone.
  // Unchanged caps pass here without a call.
  if (!krv_pad_accept_caps (pad, caps)) {
    log_incompatible ("pad refused its own caps", pad, pad->caps, NULL, caps);
    return FALSE;
  }
  return krv_pad_set_caps (pad, caps);
}

static KrvFlowReturn chain_data (KrvPad *pad, gboolean is_list, KrvMiniObject *data,
                                 PadCache **cache);

static KrvFlowReturn
chain_buffer_nocache (KrvPad *pad, KrvBuffer *buffer)
{
  return chain_data (pad, FALSE, KRV_MINI_OBJECT_CAST (buffer), NULL);
}

/* Releases data refused under the stream lock, once the lock is given up. */
static KrvFlowReturn
drop_refused (krv::RecMutexLock &stream, KrvMiniObject *data, KrvFlowReturn ret)
{
  // Unlocking comes first because freeing the data can run foreign code, which should not hold up
  // the stream.
  stream.unlock ();
  krv_mini_object_unref (data);
  return ret;
}

/* Remembers the pad a push reached directly, for the next push through the link. */
static inline void
fill_cache (PadCache **cache, KrvPad *pad, KrvCaps *caps)
{
  if (cache == NULL)
    return;
  // Called just before the chain function, while the caps are still kept alive by the data, which
  // the chain function takes. The finished record waits in the caller's variable until push_common
  // stores it.
  PadCache *c = g_new (PadCache, 1);
  c->peer = KRV_PAD (g_object_ref (pad));
  c->caps = caps_ref_or_null (caps);
  *cache = c;
}

static KrvFlowReturn
chain_list_as_groups (KrvPad *pad, krv::RecMutexLock &stream, KrvMiniObject *data)
{
  // Each merged buffer passes through chain_data again and takes the lock itself, so other threads
  // can get in between two groups. The nested calls cache nothing, because the list as a whole was
  // not delivered directly.
  stream.unlock ();
  KRV_INFO_OBJECT (pad, "chaining each group in list as a merged buffer");
  return send_list_as_buffers (pad, KRV_BUFFER_LIST_CAST (data), chain_buffer_nocache);
}

/* The sink side of a push. Takes the data. */
static KrvFlowReturn
chain_data (KrvPad *pad, gboolean is_list, KrvMiniObject *data, PadCache **cache)
{
  let_stream_waiters_in (pad);
  // The stream lock is taken before the object lock and stays held while the chain function runs,
  // so one thread at a time delivers data to this pad. Holding it is also what post_activate and
  // serialised events wait for.
  krv::RecMutexLock stream (KRV_PAD_GET_STREAM_LOCK (pad));
  KRV_OBJECT_LOCK (pad);
  gboolean flushing = KRV_PAD_IS_FLUSHING (pad);
  KrvCaps *caps = data_caps (data, is_list);
  // Compared by pointer, which is cheap enough for each buffer. Equal caps at another address
  // count as changed here and are sorted out in krv_pad_set_caps.
  gboolean caps_changed = caps && caps != pad->caps;
  gboolean emit = pad->do_buffer_signals > 0;
  KRV_OBJECT_UNLOCK (pad);

  if (G_UNLIKELY (flushing)) {
    KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad, "chaining, but pad was flushing");
    return drop_refused (stream, data, KRV_FLOW_WRONG_STATE);
  }

  if (G_UNLIKELY (emit)) {
    // Probes work on single buffers, so a list is split and each merged buffer then comes through
    // here with its own emission.
    if (is_list)
      return chain_list_as_groups (pad, stream, data);
    if (!emit_have_data (pad, data)) {
      KRV_DEBUG_OBJECT (pad, "Dropping buffer due to FALSE probe return");
      // The data counts as delivered. Returning OK keeps the stream upstream running, as a probe
      // that filters data is not an error.
      return drop_refused (stream, data, KRV_FLOW_OK);
    }
    // A pad with probes must not be cached, since the cached path calls the chain function without
    // emitting the signal.
    cache = NULL;
  }

  if (G_UNLIKELY (caps_changed)) {
    KRV_DEBUG_OBJECT (pad, "caps changed to %p", (void *) caps);
    if (!configure_sink (pad, caps)) {
      // Noted before the data is dropped, because caps is borrowed from it.
      _krv_pad_note_not_negotiated (pad, caps);
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_NEGOTIATION, pad, "pushing data but pad did not accept");
      return drop_refused (stream, data, KRV_FLOW_NOT_NEGOTIATED);
    }
  }

  if (is_list) {
    KrvPadChainListFunction chainlistfunc = pad->priv->chainlistfunc;
    if (chainlistfunc == NULL)
      return chain_list_as_groups (pad, stream, data);
    // Filled before the call. If the link changes while the chain function runs, the slot is
    // marked invalid and push_common then discards the record.
    fill_cache (cache, pad, caps);
    return chainlistfunc (pad, KRV_BUFFER_LIST_CAST (data));
  }

  KrvPadChainFunction chainfunc = pad->chainfunc;
  if (G_UNLIKELY (chainfunc == NULL)) {
    // Unlocks before posting, so that whoever handles the error message can change the pad's state
    // without waiting for this stream.
    KrvFlowReturn ret = drop_refused (stream, data, KRV_FLOW_NOT_SUPPORTED);
    post_pad_error (pad, "push on pad %s:%s but it has no chainfunction");
    return ret;
  }
  fill_cache (cache, pad, caps);
  KrvFlowReturn ret = chainfunc (pad, KRV_BUFFER_CAST (data));
  KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad, "called chainfunction, returned %s",
                      krv_flow_get_name (ret));
  return ret;
}

static KrvFlowReturn push_data (KrvPad *pad, gboolean is_list, KrvMiniObject *data,
                                PadCache **cache);

static KrvFlowReturn
push_buffer_nocache (KrvPad *pad, KrvBuffer *buffer)
{
  return push_data (pad, FALSE, KRV_MINI_OBJECT_CAST (buffer), NULL);
}

/* The source side of a push, with every check. Takes the data. */
static KrvFlowReturn
push_data (KrvPad *pad, gboolean is_list, KrvMiniObject *data, PadCache **cache)
{
  krv::MutexLock lock (KRV_OBJECT_GET_LOCK (pad));
  // The blocked test and the reading of the peer share one lock hold. A thread that was held here
  // continues with the link as it is now, which may have been changed during the block.
  KrvFlowReturn ret = wait_while_blocked_unlocked (pad);
  if (G_UNLIKELY (ret != KRV_FLOW_OK)) {
    lock.unlock ();
    KRV_DEBUG_OBJECT (pad, "pad block stopped by flush");
    krv_mini_object_unref (data);
    return ret;
  }

  if (G_UNLIKELY (pad->do_buffer_signals > 0)) {
    lock.unlock ();
    // Each merged buffer runs through this function again, block and probes included. The list
    // itself is taken by the call.
    if (is_list)
      return send_list_as_buffers (pad, KRV_BUFFER_LIST_CAST (data), push_buffer_nocache);
    if (!emit_have_data (pad, data)) {
      KRV_DEBUG_OBJECT (pad, "Dropping buffer due to FALSE probe return");
      krv_mini_object_unref (data);
      // As on the sink side, data dropped by a probe is reported as OK so that the source keeps
      // producing.
      return KRV_FLOW_OK;
    }
    cache = NULL;
    // The probes ran unlocked and may have relinked the pad, so the peer is read only after the
    // lock is back.
    lock.lock ();
  }

  KrvPad *peer = pad->peer;
  if (G_UNLIKELY (peer == NULL)) {
    KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad, "pushing, but it was not linked");
    lock.unlock ();
    krv_mini_object_unref (data);
    return KRV_FLOW_NOT_LINKED;
  }

  KrvCaps *caps = data_caps (data, is_list);
  gboolean caps_changed = caps && caps != pad->caps;
  // Holds the peer through the delivery, as another thread may unlink it once the lock is
  // released.
  g_object_ref (peer);
  lock.unlock ();

  if (G_UNLIKELY (caps_changed)) {
    KRV_DEBUG_OBJECT (pad, "caps changed to %p", (void *) caps);
    // The source pad takes the new caps before the sink pad sees the data, so by the time
    // chain_data negotiates, both ends can agree on the same caps. If it refuses, the data does
    // not reach the peer.
    if (!krv_pad_set_caps (pad, caps)) {
      _krv_pad_note_not_negotiated (pad, caps);
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_NEGOTIATION, pad,
                            "element pushed data then refused to accept the caps");
      g_object_unref (peer);
      krv_mini_object_unref (data);
      return KRV_FLOW_NOT_NEGOTIATED;
    }
  }

  ret = chain_data (peer, is_list, data, cache);
  g_object_unref (peer);
  return ret;
}

/* Puts a record back into an empty slot; a slot that was invalidated or refilled
 * meanwhile wins and the record is freed. */
static inline void
cache_put_back (KrvPad *pad, PadCache *cache)
{
  // The slot is expected to be empty because the push took the record out of it. Finding the
  // marker means that the link, a probe, a block or flushing changed meanwhile, and a foreign
  // record means that another push has finished first.
  if (!g_atomic_pointer_compare_and_exchange (&pad->priv->cache, NULL, cache))
    pad_cache_free (cache);
}

// Pushes through the cached record when nothing about the link has changed, and otherwise through
// push_data, which also builds the next record. The fast path tests neither block, probes,
// flushing nor the peer pointer, so every change of those must invalidate the cache before it
// takes effect.
static KrvFlowReturn
push_common (KrvPad *pad, gboolean is_list, KrvMiniObject *data)
{
  // Taking the record makes this push its owner, so no other thread can free it during the call. A
  // second thread pushing at the same time finds NULL and takes the slow path. A marker is also
  // cleared here, which lets the next record in.
  gpointer taken = g_atomic_pointer_exchange (&pad->priv->cache, NULL);

  if (G_LIKELY (PAD_CACHE_IS_RECORD (taken))) {
    PadCache *cache = static_cast<PadCache *> (taken);
    KrvCaps *caps = data_caps (data, is_list);
    KrvPad *peer = cache->peer;
    // Data without caps keeps the current format. Any other pointer has to be negotiated, so the
    // record is dropped and the slow path handles the push.
    if (caps == NULL || caps == cache->caps) {
      KrvFlowReturn ret = KRV_FLOW_OK;
      gboolean called = FALSE;
      let_stream_waiters_in (peer);
      KRV_PAD_STREAM_LOCK (peer);
      // Tested again once the stream lock is held, because the wait for it may have been long. A
      // deactivation marks the slot before it waits for this lock, so either the marker is seen
      // here or the deactivation waits for the chain function to return.
      if (G_LIKELY (g_atomic_pointer_get (&pad->priv->cache) != PAD_CACHE_INVALID)) {
        if (!is_list) {
          KrvPadChainFunction chainfunc = peer->chainfunc;
          // Stays FALSE when the record was stale or the function is gone. The data has then not
          // been handed over and the slow path can still use it.
          called = chainfunc != NULL;
          if (G_LIKELY (called))
            ret = chainfunc (peer, KRV_BUFFER_CAST (data));
        } else {
          KrvPadChainListFunction chainlistfunc = peer->priv->chainlistfunc;
          called = chainlistfunc != NULL;
          if (G_LIKELY (called))
            ret = chainlistfunc (peer, KRV_BUFFER_LIST_CAST (data));
        }
      }
      // Released before the record goes back or is freed, as dropping its peer reference must not
      // happen under that peer's lock.
      KRV_PAD_STREAM_UNLOCK (peer);
      if (G_LIKELY (called)) {
        cache_put_back (pad, cache);
        return ret;
      }
    }
  }
  // Reached with a record that did not fit, with NULL or with the marker; the last two are
  // ignored.
  pad_cache_free (taken);

  KRV_LOG_OBJECT (pad, "Taking slow path");
  // Stays NULL unless the data reached a chain function with no probe, refusal or list splitting
  // on the way.
  PadCache *filled = NULL;
  KrvFlowReturn ret = push_data (pad, is_list, data, &filled);
  if (filled) {
    KRV_LOG_OBJECT (pad, "Caching push data");
    cache_put_back (pad, filled);
  }
  return ret;
}

KrvFlowReturn
krv_pad_push (KrvPad *pad, KrvBuffer *buffer)
{
  // A push takes the data even when the arguments are refused, so the checks release it. Otherwise
  // each faulty call would leak a buffer.
  krv_take_return_val_if_fail_drop (KRV_IS_PAD (pad), KRV_FLOW_ERROR, drop_data (buffer));
  krv_take_return_val_if_fail_drop (KRV_PAD_IS_SRC (pad), KRV_FLOW_ERROR, drop_data (buffer));
  krv_take_return_val_if_fail_drop (KRV_IS_BUFFER (buffer), KRV_FLOW_ERROR, drop_data (buffer));

  return push_common (pad, FALSE, KRV_MINI_OBJECT_CAST (buffer));
}

KrvFlowReturn
krv_pad_push_list (KrvPad *pad, KrvBufferList *list)
{
  krv_take_return_val_if_fail_drop (KRV_IS_PAD (pad), KRV_FLOW_ERROR, drop_data (list));
  krv_take_return_val_if_fail_drop (KRV_PAD_IS_SRC (pad), KRV_FLOW_ERROR, drop_data (list));
  krv_take_return_val_if_fail_drop (KRV_IS_BUFFER_LIST (list), KRV_FLOW_ERROR, drop_data (list));

  return push_common (pad, TRUE, KRV_MINI_OBJECT_CAST (list));
}

// Delivers data straight to a sink pad, without a source pad in front. Negotiation, probes and the
// flushing test of the sink side apply as in a push, but nothing is cached and the block of the
// peer is not looked at.
KrvFlowReturn
krv_pad_chain (KrvPad *pad, KrvBuffer *buffer)
{
  krv_take_return_val_if_fail_drop (KRV_IS_PAD (pad), KRV_FLOW_ERROR, drop_data (buffer));
  krv_take_return_val_if_fail_drop (KRV_PAD_IS_SINK (pad), KRV_FLOW_ERROR, drop_data (buffer));
  krv_take_return_val_if_fail_drop (KRV_IS_BUFFER (buffer), KRV_FLOW_ERROR, drop_data (buffer));

  return chain_data (pad, FALSE, KRV_MINI_OBJECT_CAST (buffer), NULL);
}

KrvFlowReturn
krv_pad_chain_list (KrvPad *pad, KrvBufferList *list)
{
  krv_take_return_val_if_fail_drop (KRV_IS_PAD (pad), KRV_FLOW_ERROR, drop_data (list));
  krv_take_return_val_if_fail_drop (KRV_PAD_IS_SINK (pad), KRV_FLOW_ERROR, drop_data (list));
  krv_take_return_val_if_fail_drop (KRV_IS_BUFFER_LIST (list), KRV_FLOW_ERROR, drop_data (list));

  return chain_data (pad, TRUE, KRV_MINI_OBJECT_CAST (list), NULL);
}

// Asked on the sink pad before it chooses pull mode. The peer's check function decides if there is
// one, and otherwise having a getrange function is taken as a yes. Other directions and unlinked
// pads give FALSE.
gboolean
krv_pad_check_pull_range (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  if (!KRV_PAD_IS_SINK (pad))
    return FALSE;
  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer == NULL)
    return FALSE;

  gboolean ret;
  if (peer->checkgetrangefunc)
    ret = peer->checkgetrangefunc (peer);
  else
    ret = peer->getrangefunc != NULL;
  g_object_unref (peer);
  return ret;
}

/* The source side of a pull. */
static KrvFlowReturn
getrange_unchecked (KrvPad *pad, guint64 offset, guint size, KrvBuffer **buffer)
{
  let_stream_waiters_in (pad);
  // In pull mode the source pad's own stream lock guards the getrange function, in the way the
  // sink pad's lock guards the chain function in a push.
  krv::RecMutexLock stream (KRV_PAD_GET_STREAM_LOCK (pad));
  KRV_OBJECT_LOCK (pad);
  gboolean flushing = KRV_PAD_IS_FLUSHING (pad);
  // Sampled together with the flushing state, so a probe added during the getrange call takes
  // effect from the next pull.
  gboolean emit = pad->do_buffer_signals > 0;
  KRV_OBJECT_UNLOCK (pad);
  if (G_UNLIKELY (flushing)) {
    KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad, "getrange, but pad was flushing");
    *buffer = NULL;
    return KRV_FLOW_WRONG_STATE;
  }

  KrvPadGetRangeFunction getrangefunc = pad->getrangefunc;
  if (G_UNLIKELY (getrangefunc == NULL)) {
    stream.unlock ();
    post_pad_error (pad, "pullrange on pad %s:%s but it has no getrangefunction");
    *buffer = NULL;
    return KRV_FLOW_NOT_SUPPORTED;
  }

  // Runs with the stream lock held and the object lock free. On OK a buffer belongs to the caller;
  // on any other result the pointer is set to NULL so that nobody uses what the function left
  // there.
  KrvFlowReturn ret = getrangefunc (pad, offset, size, buffer);
  if (G_UNLIKELY (ret != KRV_FLOW_OK)) {
    KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad, "getrange failed, flow: %s",
                        krv_flow_get_name (ret));
    *buffer = NULL;
    return ret;
  }
  /* the callers dereference the buffer from here on */
  if (G_UNLIKELY (*buffer == NULL)) {
    stream.unlock ();
    g_critical ("getrange function of pad %s:%s returned OK without a buffer",
                KRV_DEBUG_PAD_NAME (pad));
    return KRV_FLOW_ERROR;
  }

  if (G_UNLIKELY (emit) && !emit_have_data (pad, KRV_MINI_OBJECT_CAST (*buffer))) {
    stream.unlock ();
    KRV_DEBUG_OBJECT (pad, "Dropping data after FALSE probe return");
    g_clear_pointer (buffer, krv_buffer_unref);
    // A pull has to produce a buffer, so a dropped one cannot be reported as OK as it is in a
    // push. The caller gets KRV_FLOW_UNEXPECTED and stops.
    return KRV_FLOW_UNEXPECTED;
  }
  // The caps are negotiated without the stream lock; the buffer is already owned by this call and
  // nothing below touches the stream.
  stream.unlock ();

  KrvCaps *caps = KRV_BUFFER_CAPS (*buffer);
  KRV_OBJECT_LOCK (pad);
  gboolean caps_changed = caps && caps != pad->caps;
  KRV_OBJECT_UNLOCK (pad);
  if (G_UNLIKELY (caps_changed) && !configure_src (pad, caps)) {
    _krv_pad_note_not_negotiated (pad, caps);
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_NEGOTIATION, pad,
                          "getrange returned buffer of unaccaptable caps");
    g_clear_pointer (buffer, krv_buffer_unref);
    return KRV_FLOW_NOT_NEGOTIATED;
  }
  return KRV_FLOW_OK;
}

// Reads directly from a source pad, past any link. The block and the probes of a sink pad are not
// involved, while the source pad's own probes and negotiation are.
KrvFlowReturn
krv_pad_get_range (KrvPad *pad, guint64 offset, guint size, KrvBuffer **buffer)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), KRV_FLOW_ERROR);
  krv_return_val_if_fail (KRV_PAD_IS_SRC (pad), KRV_FLOW_ERROR);
  krv_return_val_if_fail (buffer != NULL, KRV_FLOW_ERROR);

  return getrange_unchecked (pad, offset, size, buffer);
}

KrvFlowReturn
krv_pad_pull_range (KrvPad *pad, guint64 offset, guint size, KrvBuffer **buffer)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), KRV_FLOW_ERROR);
  krv_return_val_if_fail (KRV_PAD_IS_SINK (pad), KRV_FLOW_ERROR);
  krv_return_val_if_fail (buffer != NULL, KRV_FLOW_ERROR);

  KrvPad *peer;
  gboolean emit;
  {
    krv::MutexLock lock (KRV_OBJECT_GET_LOCK (pad));
    // The sink pad is the one that starts a pull, so its block is what holds the streaming thread
    // here, like the source pad's in a push.
    KrvFlowReturn ret = wait_while_blocked_unlocked (pad);
    if (ret != KRV_FLOW_OK) {
      KRV_DEBUG_OBJECT (pad, "pad block stopped by flush");
      *buffer = NULL;
      return ret;
    }
    peer = pad->peer;
    if (G_UNLIKELY (peer == NULL)) {
      KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad, "pulling range, but it was not linked");
      *buffer = NULL;
      return KRV_FLOW_NOT_LINKED;
    }
    // Taken before the pull, so adding a probe while the peer produces the buffer affects the next
    // call.
    emit = pad->do_buffer_signals > 0;
    g_object_ref (peer);
  }

  // The peer has already run its probes and set the caps on its own pad. What follows is the
  // sink's half of the same work on the same buffer.
  KrvFlowReturn ret = getrange_unchecked (peer, offset, size, buffer);
  g_object_unref (peer);
  if (G_UNLIKELY (ret != KRV_FLOW_OK)) {
    KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad, "pullrange failed, flow: %s",
                        krv_flow_get_name (ret));
    *buffer = NULL;
    return ret;
  }

  if (G_UNLIKELY (emit) && !emit_have_data (pad, KRV_MINI_OBJECT_CAST (*buffer))) {
    KRV_DEBUG_OBJECT (pad, "Dropping data after FALSE probe return");
    g_clear_pointer (buffer, krv_buffer_unref);
    return KRV_FLOW_UNEXPECTED;
  }

  KrvCaps *caps = KRV_BUFFER_CAPS (*buffer);
  KRV_OBJECT_LOCK (pad);
  gboolean caps_changed = caps && caps != pad->caps;
  KRV_OBJECT_UNLOCK (pad);
  // The sink pad negotiates after the source pad. A refusal releases the buffer and leaves NULL,
  // so the caller has nothing to free.
  if (G_UNLIKELY (caps_changed) && !configure_sink (pad, caps)) {
    _krv_pad_note_not_negotiated (pad, caps);
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_NEGOTIATION, pad, "pullrange returned buffer of different caps");
    g_clear_pointer (buffer, krv_buffer_unref);
    return KRV_FLOW_NOT_NEGOTIATED;
  }
  return KRV_FLOW_OK;
}

/* A plain buffer of size bytes at offset with caps; NULL when out of memory. */
static KrvBuffer *
fallback_buffer (guint64 offset, gint size, KrvCaps *caps)
{
  KrvBuffer *buf = krv_buffer_try_new_and_alloc ((guint) size);
  // The trying allocator reports failure as NULL, so a huge request becomes a flow error instead
  // of ending the process.
  if (G_UNLIKELY (buf == NULL)) {
    KRV_ERROR ("out of memory allocating %d bytes", size);
    return NULL;
  }
  KRV_BUFFER_OFFSET (buf) = offset;
  if (caps)
    krv_buffer_set_caps (buf, caps);
  return buf;
}

/* Asks the peer's allocation function, if it has one, for a buffer. */
static KrvFlowReturn
alloc_from_peer (KrvPad *pad, guint64 offset, gint size, KrvCaps *caps, KrvBuffer **buf)
{
  KrvPad *peer;
  {
    krv::MutexLock lock (KRV_OBJECT_GET_LOCK (pad));
    // A thread asking for a buffer is held by a block just as one that pushes is, so a blocked pad
    // also stops the work that precedes a push.
    KrvFlowReturn ret = wait_while_blocked_unlocked (pad);
    if (ret != KRV_FLOW_OK)
      return ret;
    peer = pad->peer;
    if (G_UNLIKELY (peer == NULL))
      return KRV_FLOW_NOT_LINKED;
    g_object_ref (peer);
  }

  KRV_OBJECT_LOCK (peer);
  gboolean flushing = KRV_PAD_IS_FLUSHING (peer);
  KrvPadBufferAllocFunction allocfunc = peer->bufferallocfunc;
  KRV_OBJECT_UNLOCK (peer);

  KrvFlowReturn ret = KRV_FLOW_OK;
  // The peer's allocation function is not called while it flushes, and the same flow value as in a
  // refused push tells the caller to stop.
  if (G_UNLIKELY (flushing)) {
    ret = KRV_FLOW_WRONG_STATE;
  } else if (allocfunc) {
    // The function may answer OK and still leave the buffer NULL, which asks for the fallback. The
    // same happens when the peer has no function at all.
    ret = allocfunc (peer, offset, size, caps, buf);
    // The buffer must carry the requested caps or others chosen by the peer. Missing ones are
    // filled in so that the comparison in alloc_buffer_full can rely on them.
    if (ret == KRV_FLOW_OK && *buf && caps && KRV_BUFFER_CAPS (*buf) == NULL) {
      KRV_WARNING_OBJECT (pad, "Buffer allocation function did not set caps. Setting");
      krv_buffer_set_caps (*buf, caps);
    }
  }
  g_object_unref (peer);
  return ret;
}

// Shared by both public calls. It asks the peer, falls back to a plain buffer, lets the source pad
// take new caps if setcaps says so, and then checks the size. On success the buffer belongs to the
// caller.
static KrvFlowReturn
alloc_buffer_full (KrvPad *pad, guint64 offset, gint size, KrvCaps *caps, KrvBuffer **buf,
                   gboolean setcaps)
{
  *buf = NULL;
  KrvFlowReturn ret = alloc_from_peer (pad, offset, size, caps, buf);
  if (ret != KRV_FLOW_OK)
    return ret;
  if (*buf == NULL) {
    *buf = fallback_buffer (offset, size, caps);
    if (*buf == NULL)
      return KRV_FLOW_ERROR;
  }

  KrvCaps *newcaps = KRV_BUFFER_CAPS (*buf);
  KRV_OBJECT_LOCK (pad);
  gboolean caps_changed = newcaps && newcaps != pad->caps;
  KRV_OBJECT_UNLOCK (pad);
  // The peer may propose another format by returning a buffer with different caps. Without setcaps
  // the pad is left as it is, and the caller has to look at the buffer's caps itself.
  if (caps_changed && setcaps && !configure_src (pad, newcaps)) {
    _krv_pad_note_not_negotiated (pad, newcaps);
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_NEGOTIATION, pad, "alloc function returned unacceptable buffer");
    g_clear_pointer (buf, krv_buffer_unref);
    return KRV_FLOW_NOT_NEGOTIATED;
  }

  // The size was computed for the requested caps, so it is compared only if the buffer still has
  // them. Asked for 4096 bytes and given 1024 with the same caps, the small buffer is replaced by
  // a plain one of 4096. A buffer with other caps passes whatever its size.
  if (KRV_BUFFER_CAPS (*buf) == caps && KRV_BUFFER_SIZE (*buf) < (guint) size) {
    KRV_ERROR_OBJECT (pad,
                      "buffer returned by alloc function is too small (%u < %d), doing"
                      " fallback buffer alloc",
                      KRV_BUFFER_SIZE (*buf), size);
    krv_buffer_unref (*buf);
    *buf = fallback_buffer (offset, size, caps);
    if (*buf == NULL)
      return KRV_FLOW_ERROR;
  }
  return KRV_FLOW_OK;
}

// Leaves the caps of this pad alone, even if the buffer comes with different ones. They are then
// set when the buffer is pushed.
KrvFlowReturn
krv_pad_alloc_buffer (KrvPad *pad, guint64 offset, gint size, KrvCaps *caps, KrvBuffer **buf)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), KRV_FLOW_ERROR);
  krv_return_val_if_fail (KRV_PAD_IS_SRC (pad), KRV_FLOW_ERROR);
  krv_return_val_if_fail (buf != NULL, KRV_FLOW_ERROR);
  krv_return_val_if_fail (size >= 0, KRV_FLOW_ERROR);

  return alloc_buffer_full (pad, offset, size, caps, buf, FALSE);
}

// Sets the caps of the returned buffer on the pad at once, so a refusal shows up before the caller
// fills the buffer.
KrvFlowReturn
krv_pad_alloc_buffer_and_set_caps (KrvPad *pad, guint64 offset, gint size, KrvCaps *caps,
                                   KrvBuffer **buf)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), KRV_FLOW_ERROR);
  krv_return_val_if_fail (KRV_PAD_IS_SRC (pad), KRV_FLOW_ERROR);
  krv_return_val_if_fail (buf != NULL, KRV_FLOW_ERROR);
  krv_return_val_if_fail (size >= 0, KRV_FLOW_ERROR);

  return alloc_buffer_full (pad, offset, size, caps, buf, TRUE);
}

/* ---- events ---- */

/* Gives the event this pad as its source when it has none. */
static KrvEvent *
event_set_source (KrvEvent *event, KrvPad *pad)
{
  if (KRV_EVENT_SRC (event) == NULL) {
    // The event may be shared, and then a private version is written to instead. The pointer can
    // change, so callers must go on with the returned one. An existing source is kept, which
    // preserves where a forwarded event started.
    event = KRV_EVENT_CAST (krv_mini_object_make_writable (KRV_MINI_OBJECT_CAST (event)));
    KRV_EVENT_SRC (event) = KRV_OBJECT_CAST (g_object_ref (pad));
  }
  return event;
}

/* Whether the event may be sent to the pad: downstream events to sink pads,
 * upstream events to source pads. Warns when not. */
static gboolean
event_direction_allowed (KrvPad *pad, KrvEvent *event)
{
  if (KRV_PAD_IS_SINK (pad) ? KRV_EVENT_IS_DOWNSTREAM (event)
                            : KRV_PAD_IS_SRC (pad) && KRV_EVENT_IS_UPSTREAM (event))
    return TRUE;
  if (KRV_PAD_IS_SINK (pad) || KRV_PAD_IS_SRC (pad))
    g_warning ("pad %s:%s sending %s event in wrong direction", KRV_DEBUG_PAD_NAME (pad),
               KRV_EVENT_TYPE_NAME (event));
  else
    g_warning ("pad %s:%s has invalid direction", KRV_DEBUG_PAD_NAME (pad));
  return FALSE;
}

/* How an event that reached the pad goes on. */
enum class EventDelivery { DISCARD, DIRECT, STREAM_LOCKED, STREAM_LOCKED_UNLESS_FLUSHING };

/* Starts or stops flushing for the flush events and decides how the event is
 * delivered. */
static EventDelivery
send_event_admit (KrvPad *pad, KrvEvent *event, gboolean serialized)
{
  gpointer stale = NULL;
  EventDelivery how;
  KRV_OBJECT_LOCK (pad);
  switch (KRV_EVENT_TYPE (event)) {
    case KRV_EVENT_FLUSH_START:
      KRV_CAT_DEBUG_OBJECT (KRV_CAT_EVENT, pad, "have event type %s", KRV_EVENT_TYPE_NAME (event));
      // A second flush-start would bring nothing new to a pad that is already flushing, and
      // dropping it also ends its way through a loop of links.
      if (KRV_PAD_IS_FLUSHING (pad)) {
        how = EventDelivery::DISCARD;
        break;
      }
      // Without the stream lock, on purpose: the streaming thread may be stuck inside the pad
      // holding it, and this event is what gets it out. New data is refused from this moment on.
      stale = invalidate_cache_unlocked (pad);
      KRV_PAD_SET_FLUSHING (pad);
      how = EventDelivery::DIRECT;
      break;
    case KRV_EVENT_FLUSH_STOP:
      // An inactive pad stays flushing, since its flushing state belongs to activation. The event
      // is delivered in either case.
      if (pad->mode != KRV_ACTIVATE_NONE)
        KRV_PAD_UNSET_FLUSHING (pad);
      // Waiting for the stream lock lets the stream that was flushed leave the pad before the
      // event function resets the element.
      how = EventDelivery::STREAM_LOCKED;
      break;
    default:
      // Other events on a flushing pad are dropped, like data. Those that are not serialised go
      // straight to the event function and may overtake buffers.
      if (KRV_PAD_IS_FLUSHING (pad))
        how = EventDelivery::DISCARD;
      else if (serialized)
        how = EventDelivery::STREAM_LOCKED_UNLESS_FLUSHING;
      else
        how = EventDelivery::DIRECT;
      break;
  }
  KRV_OBJECT_UNLOCK (pad);
  pad_cache_free (stale);
  return how;
}

// FALSE tells the sender that the event did not arrive. The event was taken by the sender's call,
// so it is released here.
static gboolean
discard_flushing_event (KrvPad *pad, KrvEvent *event)
{
  KRV_CAT_INFO_OBJECT (KRV_CAT_EVENT, pad, "Received event on flushing pad. Discarding");
  krv_event_unref (event);
  return FALSE;
}

static gboolean
call_event_function (KrvPad *pad, KrvPadEventFunction eventfunc, KrvEvent *event)
{
  // The event function takes the event, so it has to be released here only when there is no
  // function to take it.
  if (G_UNLIKELY (eventfunc == NULL)) {
    g_warning ("pad %s:%s has no event handler, file a bug.", KRV_DEBUG_PAD_NAME (pad));
    krv_event_unref (event);
    return FALSE;
  }
  return eventfunc (pad, event);
}

/* Runs the event function under the stream lock, so that the event stays in
 * order with the data; a pad set flushing meanwhile drops it when asked to. */
static gboolean
send_event_stream_locked (KrvPad *pad, KrvEvent *event, gboolean unless_flushing)
{
  // The same counting as in stream_lock_wanted, written out because the lock must be held by an
  // object that can release it early.
  g_atomic_int_inc (&pad->priv->stream_waiters);
  krv::RecMutexLock stream (KRV_PAD_GET_STREAM_LOCK (pad));
  g_atomic_int_add (&pad->priv->stream_waiters, -1);

  KRV_OBJECT_LOCK (pad);
  // Tested again, since the pad may have started flushing while this thread waited for the stream
  // lock. For flush-stop the test is off, as that event has to get through to an inactive pad too.
  gboolean flushing = unless_flushing && KRV_PAD_IS_FLUSHING (pad);
  KrvPadEventFunction eventfunc = pad->eventfunc;
  KRV_OBJECT_UNLOCK (pad);
  if (G_UNLIKELY (flushing)) {
    stream.unlock ();
    return discard_flushing_event (pad, event);
  }
  return call_event_function (pad, eventfunc, event);
}

// Hands an event to the pad itself, where krv_pad_push_event hands it to the peer. The steps are
// direction, source, probes, the flushing rules and then the event function. The event is taken in
// every case, and FALSE means it was dropped or not handled.
gboolean
krv_pad_send_event (KrvPad *pad, KrvEvent *event)
{
  krv_take_return_val_if_fail_drop (KRV_IS_PAD (pad), FALSE, drop_data (event));
  krv_return_val_if_fail (event != NULL, FALSE);

  if (!event_direction_allowed (pad, event)) {
    krv_event_unref (event);
    return FALSE;
  }
  // Only downstream events travel in order with the data. On a source pad the serialised property
  // is ignored, so an upstream event does not wait for the stream.
  gboolean serialized = KRV_PAD_IS_SINK (pad) && KRV_EVENT_IS_SERIALIZED (event);

  KRV_OBJECT_LOCK (pad);
  event = event_set_source (event, pad);
  gboolean probed = pad->do_event_signals > 0;
  KRV_OBJECT_UNLOCK (pad);
  // Probes see the event before the flushing rules apply, so a probe that drops a flush-start also
  // keeps the pad from flushing.
  if (G_UNLIKELY (probed) && !emit_have_data (pad, KRV_MINI_OBJECT_CAST (event))) {
    KRV_DEBUG_OBJECT (pad, "Dropping event after FALSE probe return");
    krv_event_unref (event);
    return FALSE;
  }

  switch (send_event_admit (pad, event, serialized)) {
    case EventDelivery::DISCARD:
      return discard_flushing_event (pad, event);
    case EventDelivery::STREAM_LOCKED:
      return send_event_stream_locked (pad, event, FALSE);
    case EventDelivery::STREAM_LOCKED_UNLESS_FLUSHING:
      return send_event_stream_locked (pad, event, TRUE);
    case EventDelivery::DIRECT:
      break;
  }
  KRV_OBJECT_LOCK (pad);
  // Read under the lock and called after it, so the event function may use the pad freely.
  KrvPadEventFunction eventfunc = pad->eventfunc;
  KRV_OBJECT_UNLOCK (pad);
  return call_event_function (pad, eventfunc, event);
}

/* The flush events and a pad block decide whether the event goes to the peer;
 * FALSE when it must not, answering TRUE for it. Object lock held through lock. */
static gboolean
push_event_admit_unlocked (KrvPad *pad, KrvEvent *event, krv::MutexLock &lock)
{
  switch (KRV_EVENT_TYPE (event)) {
    case KRV_EVENT_FLUSH_START: {
      gpointer stale = invalidate_cache_unlocked (pad);
      // Set on the pushing pad as well as on the receiving one, so data still to come from this
      // side stops here. Invalidating the cache beforehand sends later pushes through the checked
      // path.
      KRV_PAD_SET_FLUSHING (pad);
      gboolean blocked = KRV_PAD_IS_BLOCKED (pad);
      if (G_UNLIKELY (blocked)) {
        KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad,
                            "Pad is blocked, not forwarding flush-start, doing block signal.");
        // Wakes the streaming thread held in the block. It finds the pad flushing and leaves with
        // KRV_FLOW_WRONG_STATE. A synchronous caller waiting for the block to be reached is woken
        // as well.
        block_broadcast_unlocked (pad);
      }
      // The lock is given up for the release, since the record may hold the last reference to the
      // peer. The blocked state was sampled before that, and the answer rests on the sample.
      lock.unlock ();
      pad_cache_free (stale);
      lock.lock ();
      return !blocked;
    }
    case KRV_EVENT_FLUSH_STOP:
      // Cleared even if the pad is blocked and the event stops here, so the stream can enter the
      // block again when data resumes.
      KRV_PAD_UNSET_FLUSHING (pad);
      if (G_UNLIKELY (KRV_PAD_IS_BLOCKED (pad))) {
        KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad, "Pad is blocked, not forwarding flush-stop");
        return FALSE;
      }
      return TRUE;
    default:
      // Other events wait in a block like data does, which keeps them in order with the buffers
      // held back there.
      if (wait_while_blocked_unlocked (pad) != KRV_FLOW_OK) {
        KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad,
                            "Not forwarding event since we're flushing and blocking");
        return FALSE;
      }
      return TRUE;
  }
}

gboolean
krv_pad_push_event (KrvPad *pad, KrvEvent *event)
{
  krv_take_return_val_if_fail_drop (KRV_IS_PAD (pad), FALSE, drop_data (event));
  krv_return_val_if_fail (event != NULL, FALSE);

  KRV_CAT_LOG_OBJECT (KRV_CAT_SCHEDULING, pad, "event: %s", KRV_EVENT_TYPE_NAME (event));

  krv::MutexLock lock (KRV_OBJECT_GET_LOCK (pad));
  // A held-back event is treated as handled and answered with TRUE, in contrast to the FALSE for
  // an unlinked pad or a probe that dropped it.
  if (!push_event_admit_unlocked (pad, event, lock)) {
    lock.unlock ();
    krv_event_unref (event);
    return TRUE;
  }

  event = event_set_source (event, pad);

  if (G_UNLIKELY (pad->do_event_signals > 0)) {
    lock.unlock ();
    if (!emit_have_data (pad, KRV_MINI_OBJECT_CAST (event))) {
      KRV_DEBUG_OBJECT (pad, "Dropping event after FALSE probe return");
      krv_event_unref (event);
      return FALSE;
    }
    // The peer is read only after this, because a probe may have changed the link while the lock
    // was free.
    lock.lock ();
  }

  KrvPad *peer = pad->peer;
  if (peer == NULL) {
    KRV_DEBUG_OBJECT (pad, "Dropping event because pad is not linked");
    lock.unlock ();
    krv_event_unref (event);
    return FALSE;
  }
  g_object_ref (peer);
  lock.unlock ();

  // The receiving pad takes the event over and applies its own probes and flushing rules, so an
  // event across a link can meet probes on both sides.
  gboolean result = krv_pad_send_event (peer, event);
  g_object_unref (peer);
  return result;
}

gboolean
krv_pad_event_default (KrvPad *pad, KrvEvent *event)
{
  krv_take_return_val_if_fail_drop (KRV_IS_PAD (pad), FALSE, drop_data (event));
  krv_return_val_if_fail (event != NULL, FALSE);

  if (KRV_EVENT_TYPE (event) == KRV_EVENT_EOS) {
    KRV_DEBUG_OBJECT (pad, "pausing task because of eos");
    // After the end of the stream there is nothing left to produce. The call usually comes from
    // the streaming thread itself, and the recursive stream lock lets it return at once.
    krv_pad_pause_task (pad);
  }

  gboolean result = FALSE;
  gboolean delivered = FALSE;
  KrvIterator *it = krv_pad_iterate_internal_links (pad);
  if (it) {
    /* kept over a resync: a pad already served does not get the event twice */
    GList *served = NULL;
    KrvIteratorResult res = krv::iterator_walk (
        it,
        [pad, &event, &served, &delivered, &result] (gpointer item) -> gboolean {
          KrvPad *eventpad = KRV_PAD (item);
          // After a resync the walk starts again from the front with the new pad list, so pads
          // from the first round turn up once more.
          if (g_list_find (served, eventpad)) {
            g_object_unref (eventpad);
            return TRUE;
          }
          served = g_list_prepend (served, eventpad);
          delivered = TRUE;
          // The direction decides how far to go. Downstream, all source pads across the element
          // get the event. Upstream, the first sink pad alone gets it, since sending it along
          // several branches would repeat it further up.
          gboolean go_on = KRV_PAD_IS_SRC (eventpad);
          if (go_on) {
            KRV_LOG_OBJECT (pad, "Reffing and sending event %p to %s:%s", (void *) event,
                            KRV_DEBUG_PAD_NAME (eventpad));
            // Each source pad gets a reference of its own, and one success is enough for the
            // whole: results FALSE, TRUE, FALSE give TRUE.
            result |= krv_pad_push_event (eventpad, krv_event_ref (event));
          } else {
            KRV_LOG_OBJECT (pad, "sending event %p to %s:%s", (void *) event,
                            KRV_DEBUG_PAD_NAME (eventpad));
            // The single receiver gets the reference held here. Stealing leaves event as NULL, so
            // the release at the end does nothing.
            result = krv_pad_push_event (eventpad, g_steal_pointer (&event));
          }
          g_object_unref (eventpad);
          return go_on;
        },
        krv::keep_on_resync);
    if (res == KRV_ITERATOR_ERROR)
      KRV_ERROR_OBJECT (pad, "Could not iterate over internally linked pads");
    g_list_free (served);
  }

  // An element with no pads on the other side ends the journey. For a sink pad that is success,
  // because the event arrived where the stream ends; for a source pad nobody could act on it.
  if (!delivered)
    result = KRV_PAD_IS_SINK (pad);
  g_clear_pointer (&event, krv_event_unref);
  return result;
}

/* ---- queries ---- */

const KrvQueryType *
krv_pad_get_query_types (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);
  KrvPadQueryTypeFunction func = pad->querytypefunc;
  return func ? func (pad) : NULL;
}

// Answers TRUE whatever it found, so the dispatcher stops at the first linked peer and its list of
// types becomes the result, even if it is NULL.
static gboolean
query_types_dispatch (KrvPad *peer, gpointer data)
{
  *static_cast<const KrvQueryType **> (data) = krv_pad_get_query_types (peer);
  return TRUE;
}

// Asks across the element: the first internally linked pad that has a peer passes the question to
// that peer. NULL means that no such peer exists or that it offers none.
const KrvQueryType *
krv_pad_get_query_types_default (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);
  const KrvQueryType *result = NULL;
  krv_pad_dispatcher (pad, query_types_dispatch, &result);
  return result;
}

// Runs the pad's query function in the calling thread and without pad locks. The query stays the
// caller's, and the answer is written into it. FALSE means that nobody answered, and the contents
// should then not be used.
gboolean
krv_pad_query (KrvPad *pad, KrvQuery *query)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (KRV_IS_QUERY (query), FALSE);

  KrvPadQueryFunction func = pad->queryfunc;
  if (func == NULL) {
    KRV_DEBUG_OBJECT (pad, "had no query function");
    return FALSE;
  }
  return func (pad, query);
}

gboolean
krv_pad_peer_query (KrvPad *pad, KrvQuery *query)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (KRV_IS_QUERY (query), FALSE);

  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer == NULL) {
    KRV_INFO_OBJECT (pad, "pad has no peer");
    return FALSE;
  }
  gboolean result = krv_pad_query (peer, query);
  g_object_unref (peer);
  return result;
}

static gboolean
query_dispatch (KrvPad *peer, gpointer data)
{
  return krv_pad_query (peer, static_cast<KrvQuery *> (data));
}

// Sends the query on through the element. Each peer may have the same default, so a query travels
// from element to element until somebody answers it or the links end.
gboolean
krv_pad_query_default (KrvPad *pad, KrvQuery *query)
{
  return krv_pad_dispatcher (pad, query_dispatch, query);
}

// Calls dispatch with the peers of the internally linked pads, in order, until one returns TRUE.
// The pads themselves are not passed, only their peers, and unlinked ones are skipped. FALSE
// covers both no peer and no positive answer.
gboolean
krv_pad_dispatcher (KrvPad *pad, KrvPadDispatcherFunction dispatch, gpointer data)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (dispatch != NULL, FALSE);

  KrvIterator *it = krv_pad_iterate_internal_links (pad);
  if (it == NULL)
    return FALSE;

  /* only a TRUE answer stops the walk: a resync leaves nothing to undo */
  gboolean res = FALSE;
  KrvIteratorResult walked = krv::iterator_walk (
      it,
      [dispatch, data, &res] (gpointer item) {
        // Gives a reference that keeps the peer valid during the call even if the link is taken
        // away meanwhile.
        KrvPad *peer = krv_pad_get_peer (KRV_PAD (item));
        if (peer) {
          res = dispatch (peer, data);
          g_object_unref (peer);
        }
        g_object_unref (item);
        return !res;
      },
      krv::keep_on_resync);
  if (walked == KRV_ITERATOR_ERROR)
    KRV_ERROR_OBJECT (pad, "Could not iterate internally linked pads");
  return res;
}

/* ---- internal links ---- */

/* Owns the list a custom internal-link function returned, for an iterator. */
struct IntLinkList {
  // The nodes are owned, the pads in them are not referenced.
  GList *list;
  // Stays 0 for the life of the iterator. Nothing changes it, so the iterator does not see the
  // list as modified and asks for no resync.
  guint32 cookie;
};

static KrvIteratorItem
intlink_list_item (KrvIterator *, gpointer item)
{
  // Walkers release each item they get, and the list holds no references, so one is added for each
  // item handed out.
  g_object_ref (item);
  return KRV_ITERATOR_ITEM_PASS;
}

static void
intlink_list_free (gpointer owner)
{
  IntLinkList *l = static_cast<IntLinkList *> (owner);
  g_list_free (l->list);
  g_free (l);
}

KrvIterator *
krv_pad_iterate_internal_links_default (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);

  // The list function and the iterator function can each be built on the other. The test for the
  // default keeps the two defaults from calling each other forever: the default list function
  // counts as none, and the parent's pads are used.
  if (pad->intlinkfunc && pad->intlinkfunc != krv_pad_get_internal_links_default) {
    KRV_DEBUG_OBJECT (pad, "Making unsafe iterator");
    IntLinkList *l = g_new0 (IntLinkList, 1);
    l->list = pad->intlinkfunc (pad);
    // There is no lock to pass, since the list is private to this iterator. The struct serves as
    // owner, so intlink_list_free runs when the iterator is done with it.
    return krv_iterator_new_list (KRV_TYPE_PAD, NULL, &l->cookie, &l->list, l,
                                  intlink_list_item, intlink_list_free);
  }

  KrvElement *parent = krv_pad_get_parent_element (pad);
  if (parent == NULL) {
    KRV_DEBUG_OBJECT (pad, "no parent element");
    return NULL;
  }
  // Without further knowledge each pad is taken to be connected to all pads on the other side of
  // its element.
  KrvIterator *res = iterate_opposite_pads (parent, pad);
  g_object_unref (parent);
  return res;
}

KrvIterator *
krv_pad_iterate_internal_links (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);
  KrvPadIterIntLinkFunction func = pad->iterintlinkfunc;
  return func ? func (pad) : NULL;
}

// The list counterpart of krv_pad_iterate_internal_links_default. The caller frees the list but
// not the pads, which may go away at any time because no references are held.
GList *
krv_pad_get_internal_links_default (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);

  GList *res = NULL;
  // A custom iterator function is turned into a list here. The default one is skipped, as it would
  // come straight back to this function's slot.
  if (pad->iterintlinkfunc && pad->iterintlinkfunc != krv_pad_iterate_internal_links_default) {
    KrvIterator *it = pad->iterintlinkfunc (pad);
    if (it == NULL)
      return NULL;
    KrvIteratorResult walked = krv::iterator_walk (
        it,
        [&res] (gpointer item) {
          /* the list form holds no references */
          res = g_list_prepend (res, item);
          g_object_unref (item);
          return TRUE;
        },
        [&res] { g_clear_pointer (&res, g_list_free); });
    if (walked == KRV_ITERATOR_ERROR)
      KRV_ERROR_OBJECT (pad, "Could not iterate over internally linked pads");
    // Prepending keeps the collection linear, and the reversal restores the iterator's order.
    // After an error the pads found so far are still returned.
    return g_list_reverse (res);
  }

  KrvElement *parent = krv_pad_get_parent_element (pad);
  if (parent == NULL)
    return NULL;
  // Guards the element's pad lists during the copy. The copy stays usable afterwards even when
  // pads are added or removed.
  KRV_OBJECT_LOCK (parent);
  res = g_list_copy (KRV_PAD_IS_SRC (pad) ? parent->sinkpads : parent->srcpads);
  KRV_OBJECT_UNLOCK (parent);
  g_object_unref (parent);
  return res;
}

// May return NULL both for no function and for no pads, which GLib lists do not tell apart.
GList *
krv_pad_get_internal_links (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), NULL);
  KrvPadIntLinkFunction func = pad->intlinkfunc;
  return func ? func (pad) : NULL;
}

/* ---- probes ---- */

static gulong
add_probe (KrvPad *pad, const gchar *signal, GCallback handler, gpointer data,
           GDestroyNotify notify, gboolean buffers, gboolean events)
{
  // The closure owns the data: GLib calls notify with it when the handler is disconnected or the
  // pad goes away.
  GClosure *closure =
      g_cclosure_new (handler, data, (GClosureNotify) (void (*) (void)) notify);
  /* a streaming thread may find the handler the moment it is connected, through
   * GLib's signal lock; the marshaller acquires what is released here */
  KRV_TSAN_RELEASE (closure);
  KRV_OBJECT_LOCK (pad);
  gulong sigid = g_signal_connect_closure (pad, signal, closure, FALSE);
  // The counts let the data path skip the emission entirely while nobody listens. A data probe
  // raises both, so with one data probe and one buffer probe the buffer count is 2 and the event
  // count 1.
  if (buffers)
    pad->do_buffer_signals++;
  if (events)
    pad->do_event_signals++;
  if (buffers && events)
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_PROBE, pad, "adding data probe, now %d buffer, %d event probes",
                          pad->do_buffer_signals, pad->do_event_signals);
  else if (buffers)
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_PROBE, pad, "adding buffer probe, now %d probes",
                          pad->do_buffer_signals);
  else
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_PROBE, pad, "adding event probe, now %d probes",
                          pad->do_event_signals);
  // The cached path emits no signal, so it must be switched off once a probe exists. On a sink pad
  // this reaches the slot of the source pad, since pushes start there.
  gpointer stale = invalidate_cache_unlocked (pad);
  KRV_OBJECT_UNLOCK (pad);
  pad_cache_free (stale);
  return sigid;
}

static void
remove_probe (KrvPad *pad, guint handler_id, gboolean buffers, gboolean events)
{
  krv::MutexLock lock (KRV_OBJECT_GET_LOCK (pad));
  // Checked before the counts are lowered, because a wrong or repeated id would otherwise turn
  // them negative or switch off the emission for a probe that is still connected.
  if (G_UNLIKELY (!g_signal_handler_is_connected (pad, handler_id))) {
    /* GLib warns about the unknown id; the counts must stay as they are */
    g_signal_handler_disconnect (pad, handler_id);
    return;
  }
  g_signal_handler_disconnect (pad, handler_id);
  // The flags must match those used when the probe was added. The cache needs no attention here:
  // while the probe existed no record was stored, and the next push fills the slot again.
  if (buffers)
    pad->do_buffer_signals--;
  if (events)
    pad->do_event_signals--;
  if (buffers && events)
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_PROBE, pad, "removed data probe, now %d event, %d buffer probes",
                          pad->do_event_signals, pad->do_buffer_signals);
  else if (buffers)
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_PROBE, pad, "removed buffer probe, now %d probes",
                          pad->do_buffer_signals);
  else
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_PROBE, pad, "removed event probe, now %d probes",
                          pad->do_event_signals);
}

// The handler gets buffers as well as events and returns FALSE to drop the item. The returned id
// must be given to krv_pad_remove_data_probe, as the other removal functions adjust different
// counts.
gulong
krv_pad_add_data_probe_full (KrvPad *pad, GCallback handler, gpointer data,
                             GDestroyNotify notify)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), 0);
  krv_return_val_if_fail (handler != NULL, 0);
  return add_probe (pad, "have-data", handler, data, notify, TRUE, TRUE);
}

gulong
krv_pad_add_data_probe (KrvPad *pad, GCallback handler, gpointer data)
{
  return krv_pad_add_data_probe_full (pad, handler, data, NULL);
}

// The detail keeps buffers from reaching the handler, and the event count alone goes up, so
// buffers are not slowed down by an emission.
gulong
krv_pad_add_event_probe_full (KrvPad *pad, GCallback handler, gpointer data,
                              GDestroyNotify notify)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), 0);
  krv_return_val_if_fail (handler != NULL, 0);
  return add_probe (pad, "have-data::event", handler, data, notify, FALSE, TRUE);
}

gulong
krv_pad_add_event_probe (KrvPad *pad, GCallback handler, gpointer data)
{
  return krv_pad_add_event_probe_full (pad, handler, data, NULL);
}

// Buffers pulled through the pad reach the handler too. On a probed pad, lists arrive as one
// merged buffer per group.
gulong
krv_pad_add_buffer_probe_full (KrvPad *pad, GCallback handler, gpointer data,
                               GDestroyNotify notify)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), 0);
  krv_return_val_if_fail (handler != NULL, 0);
  return add_probe (pad, "have-data::buffer", handler, data, notify, TRUE, FALSE);
}

gulong
krv_pad_add_buffer_probe (KrvPad *pad, GCallback handler, gpointer data)
{
  return krv_pad_add_buffer_probe_full (pad, handler, data, NULL);
}

void
krv_pad_remove_data_probe (KrvPad *pad, guint handler_id)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  krv_return_if_fail (handler_id > 0);
  remove_probe (pad, handler_id, TRUE, TRUE);
}

void
krv_pad_remove_event_probe (KrvPad *pad, guint handler_id)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  krv_return_if_fail (handler_id > 0);
  remove_probe (pad, handler_id, FALSE, TRUE);
}

void
krv_pad_remove_buffer_probe (KrvPad *pad, guint handler_id)
{
  krv_return_if_fail (KRV_IS_PAD (pad));
  krv_return_if_fail (handler_id > 0);
  remove_probe (pad, handler_id, TRUE, FALSE);
}

/* ---- tasks ---- */

static void
post_stream_status (KrvPad *pad, KrvStreamStatusType type, KrvTask *task)
{
  KrvElement *parent = krv_pad_get_parent_element (pad);
  if (parent == NULL) {
    KRV_DEBUG_OBJECT (pad, "no parent element, no stream-status message");
    return;
  }

  // The task is named when its thread starts, for example "dec0:src" for pad src of element dec0,
  // which makes threads easy to tell apart in logs. The two names are copied under their own
  // locks, one after the other, so no two locks are held together.
  if (type == KRV_STREAM_STATUS_TYPE_ENTER) {
    KRV_OBJECT_LOCK (parent);
    gchar *ename = g_strdup (KRV_OBJECT_NAME (parent));
    KRV_OBJECT_UNLOCK (parent);
    KRV_OBJECT_LOCK (pad);
    gchar *pname = g_strdup (KRV_OBJECT_NAME (pad));
    KRV_OBJECT_UNLOCK (pad);
    gchar *tname = g_strdup_printf ("%s:%s", ename, pname);
    krv_object_set_name (KRV_OBJECT_CAST (task), tname);
    g_free (tname);
    g_free (ename);
    g_free (pname);
  }

  // The message carries the task as an object, so a receiver can act on it before the thread
  // starts or while it runs. The GValue holds its own reference, which is released after the
  // message has taken the value.
  KrvMessage *message = krv_message_new_stream_status (KRV_OBJECT_CAST (pad), type, parent);
  GValue value = G_VALUE_INIT;
  g_value_init (&value, KRV_TYPE_TASK);
  g_value_set_object (&value, task);
  krv_message_set_stream_status_object (message, &value);
  g_value_unset (&value);

  KRV_DEBUG_OBJECT (pad, "posting stream-status %d", type);
  krv_element_post_message (parent, message);
  g_object_unref (parent);
}

// Runs in the new thread itself, so handlers that receive the message synchronously can adjust
// that thread.
static void
pad_enter_thread (KrvTask *task, GThread *, gpointer user_data)
{
  post_stream_status (KRV_PAD (user_data), KRV_STREAM_STATUS_TYPE_ENTER, task);
}

static void
pad_leave_thread (KrvTask *task, GThread *, gpointer user_data)
{
  post_stream_status (KRV_PAD (user_data), KRV_STREAM_STATUS_TYPE_LEAVE, task);
}

static KrvTaskThreadCallbacks pad_thread_callbacks = {
  pad_enter_thread, pad_leave_thread, {NULL, NULL, NULL, NULL}};

/* Waits for the streaming thread to finish what it is doing in the pad. */
static void
wait_for_stream (KrvPad *pad)
{
  // The lock is recursive. From outside, this waits until the current chain, getrange or task call
  // is done; from the streaming thread itself it passes at once and does not deadlock.
  KRV_PAD_STREAM_LOCK (pad);
  KRV_PAD_STREAM_UNLOCK (pad);
}

// Creates the task on the first call and starts it. If the pad already has a task, for instance a
// paused one, that task is resumed and the new func and data are ignored; krv_pad_stop_task has to
// come first to change them.
gboolean
krv_pad_start_task (KrvPad *pad, KrvTaskFunction func, gpointer data)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (func != NULL, FALSE);

  KRV_DEBUG_OBJECT (pad, "start task");

  krv::MutexLock lock (KRV_OBJECT_GET_LOCK (pad));
  KrvTask *task = pad->task;
  if (task == NULL) {
    task = krv_task_create (func, data);
    // Turns the initial floating reference into one that the pad owns.
    krv_object_ref_sink (task);
    // The task works under the pad's stream lock, so pausing, stopping or deactivating the pad can
    // wait for an iteration to finish by taking that lock.
    krv_task_set_lock (task, KRV_PAD_GET_STREAM_LOCK (pad));
    krv_task_set_thread_callbacks (task, &pad_thread_callbacks, pad, NULL);
    KRV_DEBUG_OBJECT (pad, "created task");
    pad->task = task;
    // Keeps the task alive for the message below, as another thread may take it from the pad as
    // soon as the lock is free.
    g_object_ref (task);
    // The lock is released for the message, because its handlers may call back into the pad. The
    // CREATE message goes out before the thread exists, which gives them a chance to configure the
    // task.
    lock.unlock ();
    post_stream_status (pad, KRV_STREAM_STATUS_TYPE_CREATE, task);
    g_object_unref (task);
    lock.lock ();
    // The task was stopped or replaced while the message was out. Starting it now would revive a
    // task the pad no longer owns.
    if (pad->task != task)
      return TRUE;
  }
  g_object_ref (task);
  lock.unlock ();

  // Called without the object lock, under a reference of its own, so the starting thread can use
  // the pad at once.
  gboolean res = krv_task_set_state (task, KRV_TASK_STARTED);
  g_object_unref (task);
  return res;
}

// Keeps the task for a later krv_pad_start_task. On return no iteration is running, unless the
// caller is the streaming thread itself. A pad without a task gives FALSE.
gboolean
krv_pad_pause_task (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  KRV_DEBUG_OBJECT (pad, "pause task");

  KrvTask *task;
  {
    krv::MutexLock lock (KRV_OBJECT_GET_LOCK (pad));
    task = pad->task;
    if (task == NULL) {
      KRV_DEBUG_OBJECT (pad, "pad has no task");
      return FALSE;
    }
    g_object_ref (task);
  }

  gboolean res = krv_task_set_state (task, KRV_TASK_PAUSED);
  g_object_unref (task);
  // The new state is set first, so that the iteration waited for here is the last one. Waiting
  // first would let the task start another in between.
  wait_for_stream (pad);
  return res;
}

// Takes the task off the pad and ends its thread. The thread has to leave its function first: a
// task blocked downstream must be released beforehand by flushing or deactivating, or the wait
// here does not end.
gboolean
krv_pad_stop_task (KrvPad *pad)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);

  KRV_DEBUG_OBJECT (pad, "stop task");

  KRV_OBJECT_LOCK (pad);
  // Taken out under the lock, so of two concurrent stop calls only one gets to join the task. A
  // start that comes after this creates a new one.
  KrvTask *task = g_steal_pointer (&pad->task);
  KRV_OBJECT_UNLOCK (pad);
  if (task == NULL) {
    // Even without a task, a thread from elsewhere may be streaming through the pad, and the
    // callers count on it having left.
    wait_for_stream (pad);
    return TRUE;
  }

  // The order is state, wait, join. The state keeps the thread from beginning another iteration,
  // the stream lock shows the current one is over, and the join waits for the thread to end.
  gboolean res = krv_task_set_state (task, KRV_TASK_STOPPED);
  wait_for_stream (pad);

  if (!krv_task_join (task)) {
    KRV_WARNING_OBJECT (pad, "join failed");
    /* the pad keeps the task unless a new one was started meanwhile */
    KRV_OBJECT_LOCK (pad);
    // Putting the task back lets a later stop or the finalizer try the join again. If a newer task
    // has taken the place, the reference is dropped instead.
    if (pad->task == NULL)
      pad->task = g_steal_pointer (&task);
    KRV_OBJECT_UNLOCK (pad);
    g_clear_object (&task);
    return FALSE;
  }
  g_object_unref (task);
  return res;
}

/* ---- XML ---- */

static const gchar *
xml_direction_text (KrvPadDirection direction)
{
  switch (direction) {
    case KRV_PAD_SRC:
      return "source";
    case KRV_PAD_SINK:
      return "sink";
    default:
      return "unknown";
  }
}

/* "element.pad" of the pad's peer, or NULL when it is not linked. */
gchar *
_krv_pad_peer_text (KrvPad *pad)
{
  KrvPad *peer = krv_pad_get_peer (pad);
  if (!peer)
    return NULL;
  KrvObject *peer_parent = krv_object_get_parent (KRV_OBJECT_CAST (peer));
  gchar *pname = peer_parent ? krv_object_get_name (peer_parent) : NULL;
  gchar *name = krv_object_get_name (KRV_OBJECT_CAST (peer));
  // Splits on the first dot when read back, so "mux0.sink_1" gives element mux0 and pad sink_1.
  // Missing names are replaced by a placeholder text instead of being passed as NULL to printf.
  gchar *text = g_strdup_printf ("%s.%s", KRV_STR_NULL (pname), KRV_STR_NULL (name));
  g_free (pname);
  g_free (name);
  if (peer_parent)
    krv_object_unref (peer_parent);
  krv_object_unref (peer);
  return text;
}

static gpointer
krv_pad_save_thyself (KrvObject *object, gpointer parent)
{
  KrvPad *pad = KRV_PAD_CAST (object);
  xmlNodePtr node = (xmlNodePtr) parent;

  gchar *name = krv_object_get_name (object);
  // The text variant of the libxml2 call escapes characters such as & and <, which a pad name may
  // contain. The direction below is one of three fixed words and does not need that.
  xmlNewTextChild (node, NULL, (const xmlChar *) "name", (const xmlChar *) name);
  g_free (name);
  xmlNewChild (node, NULL, (const xmlChar *) "direction",
               (const xmlChar *) xml_direction_text (KRV_PAD_DIRECTION (pad)));
  gchar *peer = _krv_pad_peer_text (pad);
  // For an unlinked pad the text is NULL and an empty element is written, which
  // krv_pad_load_and_link reads as no peer.
  xmlNewTextChild (node, NULL, (const xmlChar *) "peer", (const xmlChar *) peer);
  g_free (peer);
  return node;
}

// Looks for an existing pad before asking the element to create one, so the same name does not
// lead to a second pad. Returns a reference, or NULL when the element can provide neither.
static KrvPad *
static_or_request_pad (KrvElement *element, const gchar *name)
{
  KrvPad *pad = krv_element_get_static_pad (element, name);
  if (!pad)
    pad = krv_element_get_request_pad (element, name);
  return pad;
}

// Restores one saved pad: finds it by name on the parent element and links it to the saved peer if
// that can be found. A link that cannot be made is left out without an error, since the peer may
// be restored later and link from its own side.
void
krv_pad_load_and_link (gpointer self, KrvObject *parent)
{
  krv_return_if_fail (self != NULL);
  krv_return_if_fail (KRV_IS_ELEMENT (parent));

  KrvElement *element = KRV_ELEMENT_CAST (parent);
  KrvPad *pad = NULL;
  gchar *peer = NULL;

  for (xmlNodePtr field = ((xmlNodePtr) self)->children; field; field = field->next) {
    // libxml2 also lists whitespace between elements as text nodes, and these have no names to
    // compare.
    if (field->type != XML_ELEMENT_NODE)
      continue;
    // The first entry of each kind counts, so repeated entries neither leak a pad reference nor
    // replace the peer.
    if (strcmp ((const char *) field->name, "name") == 0 && pad == NULL) {
      xmlChar *name = xmlNodeGetContent (field);
      /* a request pad made earlier (when its peer was restored first) is found as
       * a static pad: only a missing pad is requested */
      pad = static_or_request_pad (element, (const gchar *) name);
      xmlFree (name);
    } else if (strcmp ((const char *) field->name, "peer") == 0 && peer == NULL) {
      xmlChar *text = xmlNodeGetContent (field);
      // An empty peer element stands for an unlinked pad. The text is copied because libxml2
      // memory has to be freed with xmlFree, while the rest of the function uses g_free.
      if (text && *text)
        peer = g_strdup ((const gchar *) text);
      xmlFree (text);
    }
  }

  if (!(pad != NULL)) {
    g_free (peer);
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "pad != NULL");
    return;
  }
  if (!peer) {
    krv_object_unref (pad);
    return;
  }

  // At most two parts are made, so further dots stay with the pad name: "mux0.sink.1" gives "mux0"
  // and "sink.1". Text without a dot gives one part, and the pad is left unlinked.
  gchar **split = g_strsplit (peer, ".", 2);
  if (split[0] == NULL || split[1] == NULL) {
    KRV_CAT_DEBUG_OBJECT (KRV_CAT_XML, pad, "Could not parse peer '%s', leaving unlinked",
                          peer);
    g_strfreev (split);
    g_free (peer);
    krv_object_unref (pad);
    return;
  }
  g_free (peer);

  KrvObject *grandparent = krv_object_get_parent (parent);
  if (grandparent && KRV_IS_BIN (grandparent)) {
    // The search begins in the bin around the element and goes outwards, as the saved text holds a
    // bare name and no path.
    KrvElement *target = krv_bin_get_by_name_recurse_up (KRV_BIN (grandparent), split[0]);
    if (target) {
      KrvPad *targetpad = static_or_request_pad (target, split[1]);
      if (targetpad) {
        // Linking wants the source pad first, and either end may be the one being restored. When
        // the other end has already made the link, this attempt is refused as already linked and
        // changes nothing.
        if (KRV_PAD_IS_SRC (pad))
          krv_pad_link (pad, targetpad);
        else
          krv_pad_link (targetpad, pad);
        krv_object_unref (targetpad);
      }
      krv_object_unref (target);
    }
  }
  if (grandparent)
    krv_object_unref (grandparent);
  g_strfreev (split);
  krv_object_unref (pad);
}

/* ---- query convenience ---- */

static gboolean
run_pad_query (gpointer pad, KrvQuery *query)
{
  return krv_pad_query (KRV_PAD_CAST (pad), query);
}

// The format is both input and output: it names the wanted unit and may come back changed by
// whoever answers. The pad's query function is asked in the normal way, so the answer can come
// from an element further along.
gboolean
krv_pad_query_position (KrvPad *pad, KrvFormat *format, gint64 *cur)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (format != NULL, FALSE);
  return _krv_query_run_position (run_pad_query, pad, format, cur);
}

gboolean
krv_pad_query_duration (KrvPad *pad, KrvFormat *format, gint64 *duration)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (format != NULL, FALSE);
  return _krv_query_run_duration (run_pad_query, pad, format, duration);
}

gboolean
krv_pad_query_convert (KrvPad *pad, KrvFormat src_format, gint64 src_val,
                       KrvFormat *dest_format, gint64 *dest_val)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (dest_format != NULL, FALSE);
  krv_return_val_if_fail (dest_val != NULL, FALSE);
  return _krv_query_run_convert (run_pad_query, pad, src_format, src_val, dest_format, dest_val);
}

// Asks the pad at the other end of the link, for sink pads only. The format pointer is checked by
// the inner call. An unlinked pad gives FALSE and leaves the outputs untouched.
gboolean
krv_pad_query_peer_position (KrvPad *pad, KrvFormat *format, gint64 *cur)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (KRV_PAD_IS_SINK (pad), FALSE);

  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer == NULL)
    return FALSE;
  gboolean ret = krv_pad_query_position (peer, format, cur);
  krv_object_unref (peer);
  return ret;
}

gboolean
krv_pad_query_peer_duration (KrvPad *pad, KrvFormat *format, gint64 *duration)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (KRV_PAD_IS_SINK (pad), FALSE);

  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer == NULL)
    return FALSE;
  gboolean ret = krv_pad_query_duration (peer, format, duration);
  krv_object_unref (peer);
  return ret;
}

gboolean
krv_pad_query_peer_convert (KrvPad *pad, KrvFormat src_format, gint64 src_val,
                            KrvFormat *dest_format, gint64 *dest_val)
{
  krv_return_val_if_fail (KRV_IS_PAD (pad), FALSE);
  krv_return_val_if_fail (KRV_PAD_IS_SINK (pad), FALSE);

  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer == NULL)
    return FALSE;
  gboolean ret = krv_pad_query_convert (peer, src_format, src_val, dest_format, dest_val);
  krv_object_unref (peer);
  return ret;
}

/* ---- why negotiation failed ---- */

/* Remembers, for the error this streaming thread is about to post, which pads and
 * which caps field made `pad` refuse `caps`. */
void
_krv_pad_note_not_negotiated (KrvPad *pad, KrvCaps *caps)
{
  // Takes the object lock and may run the pad's getcaps function, so callers must not hold an
  // object lock. They also call this before dropping the data, because the caps are borrowed from
  // it.
  KrvCaps *accepted = krv_pad_get_caps_reffed (pad);
  gchar *mismatch = _krv_caps_describe_mismatch (caps, accepted);
  gchar *offered = caps ? krv_caps_to_string (caps) : g_strdup ("(NULL)");
  KrvPad *peer = krv_pad_get_peer (pad);
  // The text names the link from source to sink whichever side refused, and then the pad that did.
  KrvPad *srcpad = KRV_PAD_IS_SRC (pad) ? pad : peer;
  KrvPad *sinkpad = KRV_PAD_IS_SRC (pad) ? peer : pad;
  // The result reads like "dec0:src to out0:sink: out0:sink refused caps ...", followed by the
  // mismatching field when one could be named. The strings are freed right after the call, so they
  // only have to last for its duration.
  _krv_negotiation_failure_set ("%s:%s to %s:%s: %s:%s refused caps %s%s%s",
                                KRV_DEBUG_PAD_NAME (srcpad), KRV_DEBUG_PAD_NAME (sinkpad),
                                KRV_DEBUG_PAD_NAME (pad), offered, mismatch ? ": " : "",
                                mismatch ? mismatch : "");
  if (peer)
    krv_object_unref (peer);
  g_free (offered);
  g_free (mismatch);
  if (accepted)
    krv_caps_unref (accepted);
}
