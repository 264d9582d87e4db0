/* Proxy pads and ghost pads: a ghost pad on a bin and its internal proxy pad forward
 * everything between the outside and a pad inside the bin. */
#include "krv-private.h"

#include <korvid/krvcaps.h>
#include <korvid/krvghostpad.h>
#include <korvid/krvinfo.h>
#include <korvid/krviterator.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>

#include <libxml/tree.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_PADS

/* The proxy lock guards target and internal. It is taken before any pad's object
 * lock, and never held while a forwarded call runs. */
struct _KrvProxyPadPrivate {
  GMutex proxy_lock;
  KrvPad *target;        /* a reference, or NULL */
  KrvPad *internal;      /* the other pad of the pair; no reference */
  gboolean retargeting;  /* the ghost pad is unlinking us from its old target */
};

/* The retarget lock serialises target changes. Readers of the target never take
 * it, and it is held without the proxy lock while the internal pad is unlinked from
 * the old target and linked to the new one, so the link and unlink signal handlers
 * and the internal pad's unlink function may use the ghost pad. */
struct _KrvGhostPadPrivate {
  GRecMutex retarget_lock;
  gulong notify_internal; /* handler of the internal pad's "notify::caps" */
  gboolean constructed;
};

G_DEFINE_TYPE_WITH_PRIVATE (KrvProxyPad, krv_proxy_pad, KRV_TYPE_PAD)
G_DEFINE_TYPE_WITH_PRIVATE (KrvGhostPad, krv_ghost_pad, KRV_TYPE_PROXY_PAD)

#define PROXY_PRIV(pad) (((KrvProxyPad *) (pad))->priv)
#define GHOST_PRIV(pad) (((KrvGhostPad *) (pad))->priv)
#define PROXY_LOCK(pad) g_mutex_lock (&PROXY_PRIV (pad)->proxy_lock)
#define PROXY_UNLOCK(pad) g_mutex_unlock (&PROXY_PRIV (pad)->proxy_lock)
/* Set once at construction and cleared only at disposal: the data path reads it
 * without the proxy lock. */
#define KRV_PROXY_PAD_INTERNAL(pad) \
  ((KrvPad *) g_atomic_pointer_get (&PROXY_PRIV (pad)->internal))

/* ---- partners ---- */

/* A new reference to the pad's target, or NULL. */
static KrvPad *
proxy_get_target (KrvPad *pad)
{
  krv::MutexLock guard (&PROXY_PRIV (pad)->proxy_lock);
  KrvPad *target = PROXY_PRIV (pad)->target;
  return target ? KRV_PAD_CAST (g_object_ref (target)) : NULL;
}

/* A new reference to the other pad of the pair, or NULL. */
static KrvPad *
proxy_get_internal (KrvPad *pad)
{
  krv::MutexLock guard (&PROXY_PRIV (pad)->proxy_lock);
  KrvPad *internal = PROXY_PRIV (pad)->internal;
  return internal ? KRV_PAD_CAST (g_object_ref (internal)) : NULL;
}

/* With the pad's proxy lock held. A target must face the way the pad faces;
 * NULL clears. The old target is returned for the caller to release once it holds
 * no lock of that pad. */
static gboolean
proxy_set_target_unlocked (KrvPad *pad, KrvPad *target, KrvPad **old)
{
  *old = NULL;
  if (target != NULL && KRV_PAD_DIRECTION (target) != KRV_PAD_DIRECTION (pad)) {
    KRV_ERROR_OBJECT (pad, "target pad doesn't have the same direction as ourself");
    return FALSE;
  }
  KRV_LOG_OBJECT (pad, "setting target %s:%s", KRV_DEBUG_PAD_NAME (target));
  *old = PROXY_PRIV (pad)->target;
  PROXY_PRIV (pad)->target = target ? KRV_PAD_CAST (g_object_ref (target)) : NULL;
  return TRUE;
}

/* The same, taking the proxy lock; the old target is released after it. */
static gboolean
proxy_set_target (KrvPad *pad, KrvPad *target)
{
  KrvPad *old = NULL;
  PROXY_LOCK (pad);
  gboolean ok = proxy_set_target_unlocked (pad, target, &old);
  PROXY_UNLOCK (pad);
  g_clear_object (&old);
  return ok;
}

static void on_src_target_notify (GObject *target, GParamSpec *pspec, gpointer user_data);

/* With the ghost pad's proxy lock held: drops the target and the caps watch on it. */
static KrvPad *
ghost_clear_target_unlocked (KrvPad *gpad)
{
  KrvPad *old = PROXY_PRIV (gpad)->target;
  PROXY_PRIV (gpad)->target = NULL;
  if (old != NULL && KRV_PAD_IS_SRC (old))
    g_signal_handlers_disconnect_by_func (old, (gpointer) on_src_target_notify, gpad);
  return old;
}

/* The same, taking the proxy lock; the old target is released after it. */
static void
ghost_clear_target (KrvPad *gpad)
{
  PROXY_LOCK (gpad);
  KrvPad *old = ghost_clear_target_unlocked (gpad);
  PROXY_UNLOCK (gpad);
  g_clear_object (&old);
}

/* Stores caps as the ghost pad's own and notifies when they changed. */
static void
ghost_store_caps (KrvPad *gpad, KrvCaps *caps)
{
  KRV_OBJECT_LOCK (gpad);
  gboolean changed = KRV_PAD_CAPS (gpad) != caps;
  KrvCaps *old = NULL;
  if (changed) {
    old = KRV_PAD_CAPS (gpad);
    KRV_PAD_CAPS (gpad) = caps ? krv_caps_ref (caps) : NULL;
  }
  KRV_OBJECT_UNLOCK (gpad);

  if (old)
    krv_caps_unref (old);
  if (changed) {
    KRV_DEBUG_OBJECT (gpad, "caps changed to %p", (void *) caps);
    g_object_notify (G_OBJECT (gpad), "caps");
  }
}

static KrvCaps *
read_caps (GObject *pad)
{
  KrvCaps *caps = NULL;
  g_object_get (pad, "caps", &caps, NULL);
  return caps;
}

/* The internal pad's caps become the ghost pad's. */
static void
on_int_notify (GObject *internal, GParamSpec *, gpointer user_data)
{
  KrvCaps *caps = read_caps (internal);
  ghost_store_caps (KRV_PAD_CAST (user_data), caps);
  if (caps)
    krv_caps_unref (caps);
}

/* Caps on a source target reach the ghost pad found through the target's peer, so a
 * watch left behind by a pad that is gone finds nothing. */
static void
on_src_target_notify (GObject *target, GParamSpec *, gpointer)
{
  KrvCaps *caps = read_caps (target);

  KrvPad *gpad = NULL;
  KRV_OBJECT_LOCK (target);
  KrvPad *peer = KRV_PAD_PEER (target);
  if (peer != NULL && KRV_IS_PROXY_PAD (peer)) {
    PROXY_LOCK (peer);
    KrvPad *partner = PROXY_PRIV (peer)->internal;
    if (partner != NULL && KRV_IS_GHOST_PAD (partner))
      gpad = KRV_PAD_CAST (g_object_ref (partner));
    PROXY_UNLOCK (peer);
  }
  KRV_OBJECT_UNLOCK (target);

  if (gpad != NULL) {
    ghost_store_caps (gpad, caps);
    g_object_unref (gpad);
  }
  if (caps)
    krv_caps_unref (caps);
}

/* ---- proxy pad slots ---- */

static gpointer krv_proxy_pad_save_thyself (KrvObject *object, gpointer parent);

static const KrvQueryType *
krv_proxy_pad_do_query_type (KrvPad *pad)
{
  KrvPad *target = proxy_get_target (pad);
  if (target == NULL)
    return NULL;
  const KrvQueryType *result = krv_pad_get_query_types (target);
  g_object_unref (target);
  return result;
}

static gboolean
krv_proxy_pad_do_event (KrvPad *pad, KrvEvent *event)
{
  KrvPad *internal = proxy_get_internal (pad);
  if (internal == NULL) {
    /* the event is ours: with nowhere to send it, it goes */
    krv_event_unref (event);
    return FALSE;
  }
  gboolean result = krv_pad_push_event (internal, event);
  g_object_unref (internal);
  return result;
}

static gboolean
krv_proxy_pad_do_query (KrvPad *pad, KrvQuery *query)
{
  KrvPad *target = proxy_get_target (pad);
  if (target == NULL)
    return FALSE;
  gboolean result = krv_pad_query (target, query);
  g_object_unref (target);
  return result;
}

static KrvIterator *
krv_proxy_pad_do_iterate_internal_links (KrvPad *pad)
{
  KrvPad *internal = proxy_get_internal (pad);
  if (internal == NULL)
    return NULL;
  KrvIterator *it = krv_iterator_new_single (KRV_TYPE_PAD, internal,
                                             (GBoxedCopyFunc) g_object_ref,
                                             (GFreeFunc) g_object_unref);
  g_object_unref (internal);
  return it;
}

static KrvCaps *
krv_proxy_pad_do_getcaps (KrvPad *pad)
{
  KrvPad *target = proxy_get_target (pad);
  KrvPadTemplate *templ = KRV_PAD_PAD_TEMPLATE (pad);
  KrvCaps *result;

  if (target != NULL) {
    result = krv_pad_get_caps_reffed (target);
    g_object_unref (target);
    if (templ != NULL && result != NULL) {
      KrvCaps *filtered = krv_caps_intersect (result, KRV_PAD_TEMPLATE_CAPS (templ));
      KRV_DEBUG_OBJECT (pad, "filtered against template gives %p", (void *) filtered);
      krv_caps_unref (result);
      result = filtered;
    }
  } else if (templ != NULL) {
    result = krv_caps_ref (KRV_PAD_TEMPLATE_CAPS (templ));
  } else {
    KRV_DEBUG_OBJECT (pad, "pad has no template, returning ANY");
    result = krv_caps_new_any ();
  }
  return result;
}

static gboolean
krv_proxy_pad_do_acceptcaps (KrvPad *pad, KrvCaps *caps)
{
  KrvPad *target = proxy_get_target (pad);
  if (target == NULL)
    return TRUE;
  gboolean result = krv_pad_accept_caps (target, caps);
  g_object_unref (target);
  return result;
}

static void
krv_proxy_pad_do_fixatecaps (KrvPad *pad, KrvCaps *caps)
{
  KrvPad *target = proxy_get_target (pad);
  if (target == NULL)
    return;
  krv_pad_fixate_caps (target, caps);
  g_object_unref (target);
}

static gboolean
krv_proxy_pad_do_setcaps (KrvPad *pad, KrvCaps *caps)
{
  KrvPad *target = proxy_get_target (pad);
  if (target == NULL)
    return TRUE;
  gboolean result = krv_pad_set_caps (target, caps);
  g_object_unref (target);
  return result;
}

/* Runs with the pad and its peer locked. An internal pad unlinked from its target
 * leaves the ghost pad without one, except while the ghost pad retargets. */
static void
krv_proxy_pad_do_unlink (KrvPad *pad)
{
  PROXY_LOCK (pad);
  gboolean retargeting = PROXY_PRIV (pad)->retargeting;
  KrvPad *partner = retargeting ? NULL : PROXY_PRIV (pad)->internal;
  if (partner != NULL)
    g_object_ref (partner);
  PROXY_UNLOCK (pad);

  if (retargeting) {
    KRV_DEBUG_OBJECT (pad, "unlinked while retargeting");
    return;
  }
  if (partner == NULL)
    return;
  KRV_DEBUG_OBJECT (pad, "pad is unlinked");
  /* whoever unlinks holds the old target: this is never the last reference */
  ghost_clear_target (partner);
  g_object_unref (partner);
}

/* ---- data slots, installed by ghost pad construction ---- */

static KrvFlowReturn
krv_proxy_pad_do_chain (KrvPad *pad, KrvBuffer *buffer)
{
  KrvPad *internal = KRV_PROXY_PAD_INTERNAL (pad);
  if (G_UNLIKELY (internal == NULL)) {
    krv_buffer_unref (buffer);
    return KRV_FLOW_WRONG_STATE;
  }
  return krv_pad_push (internal, buffer);
}

static KrvFlowReturn
krv_proxy_pad_do_chain_list (KrvPad *pad, KrvBufferList *list)
{
  KrvPad *internal = KRV_PROXY_PAD_INTERNAL (pad);
  if (G_UNLIKELY (internal == NULL)) {
    krv_buffer_list_unref (list);
    return KRV_FLOW_WRONG_STATE;
  }
  return krv_pad_push_list (internal, list);
}

static KrvFlowReturn
krv_proxy_pad_do_bufferalloc (KrvPad *pad, guint64 offset, gint size, KrvCaps *caps,
                              KrvBuffer **buf)
{
  KrvPad *internal = KRV_PROXY_PAD_INTERNAL (pad);
  if (internal == NULL)
    return KRV_FLOW_WRONG_STATE;
  return krv_pad_alloc_buffer (internal, offset, size, caps, buf);
}

static KrvFlowReturn
krv_proxy_pad_do_getrange (KrvPad *pad, guint64 offset, guint size, KrvBuffer **buffer)
{
  KrvPad *internal = KRV_PROXY_PAD_INTERNAL (pad);
  if (G_UNLIKELY (internal == NULL))
    return KRV_FLOW_WRONG_STATE;
  return krv_pad_pull_range (internal, offset, size, buffer);
}

static gboolean
krv_proxy_pad_do_checkgetrange (KrvPad *pad)
{
  KrvPad *internal = KRV_PROXY_PAD_INTERNAL (pad);
  if (G_UNLIKELY (internal == NULL))
    return FALSE;
  return krv_pad_check_pull_range (internal);
}

/* ---- proxy pad lifecycle ---- */

static void
krv_proxy_pad_dispose (GObject *object)
{
  KrvPad *pad = KRV_PAD_CAST (object);

  PROXY_LOCK (pad);
  KrvPad *old = g_steal_pointer (&PROXY_PRIV (pad)->target);
  PROXY_UNLOCK (pad);
  g_clear_object (&old);

  G_OBJECT_CLASS (krv_proxy_pad_parent_class)->dispose (object);
}

static void
krv_proxy_pad_finalize (GObject *object)
{
  g_mutex_clear (&PROXY_PRIV (object)->proxy_lock);
  G_OBJECT_CLASS (krv_proxy_pad_parent_class)->finalize (object);
}

static void
krv_proxy_pad_class_init (KrvProxyPadClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  gobject_class->dispose = krv_proxy_pad_dispose;
  gobject_class->finalize = krv_proxy_pad_finalize;
  KRV_OBJECT_CLASS (klass)->save_thyself = krv_proxy_pad_save_thyself;

  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_query_type);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_event);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_query);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_iterate_internal_links);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_getcaps);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_acceptcaps);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_fixatecaps);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_setcaps);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_unlink);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_chain);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_chain_list);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_bufferalloc);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_getrange);
  KRV_DEBUG_FUNCPTR (krv_proxy_pad_do_checkgetrange);
}

static void
krv_proxy_pad_init (KrvProxyPad *ppad)
{
  KrvPad *pad = KRV_PAD_CAST (ppad);

  ppad->priv = (KrvProxyPadPrivate *) krv_proxy_pad_get_instance_private (ppad);
  g_mutex_init (&ppad->priv->proxy_lock);

  /* the direction is not known yet: only the slots of both directions go here */
  krv_pad_set_query_type_function (pad, krv_proxy_pad_do_query_type);
  krv_pad_set_event_function (pad, krv_proxy_pad_do_event);
  krv_pad_set_query_function (pad, krv_proxy_pad_do_query);
  krv_pad_set_iterate_internal_links_function (pad, krv_proxy_pad_do_iterate_internal_links);
  krv_pad_set_getcaps_function (pad, krv_proxy_pad_do_getcaps);
  krv_pad_set_acceptcaps_function (pad, krv_proxy_pad_do_acceptcaps);
  krv_pad_set_fixatecaps_function (pad, krv_proxy_pad_do_fixatecaps);
  krv_pad_set_setcaps_function (pad, krv_proxy_pad_do_setcaps);
  krv_pad_set_unlink_function (pad, krv_proxy_pad_do_unlink);
}

/* ---- ghost pad slots ---- */

static gboolean
krv_ghost_pad_do_setcaps (KrvPad *pad, KrvCaps *caps)
{
  /* what leaves the bin was configured by the inner pad already */
  if (KRV_PAD_IS_SRC (pad))
    return TRUE;
  return krv_proxy_pad_do_setcaps (pad, caps);
}

static gboolean
krv_ghost_pad_do_activate_push (KrvPad *pad, gboolean active)
{
  KrvPad *internal = proxy_get_internal (pad);
  if (internal == NULL)
    return FALSE;
  KRV_LOG_OBJECT (pad, "%sactivate push on %p, proxy internal", active ? "" : "de",
                  (void *) pad);
  gboolean result = krv_pad_activate_push (internal, active);
  g_object_unref (internal);
  return result;
}

static gboolean
krv_ghost_pad_internal_do_activate_push (KrvPad *pad, gboolean active)
{
  KrvPad *gpad = proxy_get_internal (pad);
  if (gpad == NULL)
    return FALSE;
  KRV_LOG_OBJECT (pad, "%sactivate push on %p, we're ok", active ? "" : "de", (void *) pad);
  gboolean result = krv_pad_activate_push (gpad, active);
  g_object_unref (gpad);
  return result;
}

/* Pull mode, the same for both pads of the pair: a source pad pulls through its
 * partner, a sink pad from its peer. */
static gboolean
activate_pull_pair (KrvPad *pad, gboolean active, const gchar *no_peer_message)
{
  if (KRV_PAD_IS_SRC (pad)) {
    KrvPad *partner = proxy_get_internal (pad);
    if (partner == NULL)
      return FALSE;
    KRV_LOG_OBJECT (pad, "pad is src, activate internal");
    gboolean result = krv_pad_activate_pull (partner, active);
    g_object_unref (partner);
    return result;
  }

  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer == NULL) {
    /* nothing upstream to stop: deactivating still succeeds */
    if (!active)
      return TRUE;
    KRV_LOG_OBJECT (pad, "%s", no_peer_message);
    return FALSE;
  }
  KRV_LOG_OBJECT (pad, "activating peer");
  gboolean result = krv_pad_activate_pull (peer, active);
  g_object_unref (peer);
  return result;
}

static gboolean
krv_ghost_pad_do_activate_pull (KrvPad *pad, gboolean active)
{
  return activate_pull_pair (pad, active, "pad not src and no peer, failing");
}

static gboolean
krv_ghost_pad_internal_do_activate_pull (KrvPad *pad, gboolean active)
{
  return activate_pull_pair (pad, active, "not src and no peer, failing");
}

/* Called by krv_pad_link_full without pad locks once the peers are set. */
static KrvPadLinkReturn
krv_ghost_pad_do_link (KrvPad *pad, KrvPad *peer)
{
  KRV_DEBUG_OBJECT (pad, "linking ghostpad");

  KrvPad *internal = proxy_get_internal (pad);
  if (internal == NULL)
    return KRV_PAD_LINK_REFUSED;

  if (!proxy_set_target (internal, peer)) {
    KRV_DEBUG_OBJECT (pad, "setting target failed");
    g_object_unref (internal);
    return KRV_PAD_LINK_REFUSED;
  }

  KrvPadLinkReturn result = KRV_PAD_LINK_OK;
  /* link_full calls only the source pad's link function: give the peer its say */
  if (KRV_PAD_IS_SRC (pad) && KRV_PAD_LINKFUNC (peer) != NULL) {
    result = KRV_PAD_LINKFUNC (peer) (peer, pad);
    if (result != KRV_PAD_LINK_OK) {
      KRV_DEBUG_OBJECT (pad, "linking failed");
      proxy_set_target (internal, NULL);
    }
  }
  g_object_unref (internal);
  return result;
}

/* Runs with the pad and its peer locked. */
static void
krv_ghost_pad_do_unlink (KrvPad *pad)
{
  KRV_DEBUG_OBJECT (pad, "unlinking ghostpad");

  KrvPad *internal = proxy_get_internal (pad);
  if (internal == NULL)
    return;
  /* the unlinking caller holds the peer: this is never the last reference */
  proxy_set_target (internal, NULL);
  g_object_unref (internal);
}

/* ---- ghost pad lifecycle ---- */

static void
krv_ghost_pad_dispose (GObject *object)
{
  KrvPad *pad = KRV_PAD_CAST (object);

  KRV_DEBUG_OBJECT (pad, "dispose");

  if (KRV_PROXY_PAD_INTERNAL (pad) != NULL)
    krv_ghost_pad_set_target (KRV_GHOST_PAD_CAST (pad), NULL);

  KrvPad *peer = krv_pad_get_peer (pad);
  if (peer != NULL) {
    if (KRV_PAD_IS_SRC (pad))
      krv_pad_unlink (pad, peer);
    else
      krv_pad_unlink (peer, pad);
    g_object_unref (peer);
  }

  PROXY_LOCK (pad);
  KrvPad *internal = PROXY_PRIV (pad)->internal;
  if (internal != NULL) {
    KRV_PAD_ACTIVATEPULLFUNC (internal) = NULL;
    KRV_PAD_ACTIVATEPUSHFUNC (internal) = NULL;
    g_clear_signal_handler (&GHOST_PRIV (pad)->notify_internal, internal);
    /* the internal pad may outlive us in someone's hands: it must not reach back */
    PROXY_LOCK (internal);
    g_atomic_pointer_set (&PROXY_PRIV (internal)->internal, NULL);
    PROXY_UNLOCK (internal);
    g_atomic_pointer_set (&PROXY_PRIV (pad)->internal, NULL);
  }
  PROXY_UNLOCK (pad);

  /* unparenting drops our reference on the internal pad */
  if (internal != NULL)
    krv_object_unparent (KRV_OBJECT_CAST (internal));

  G_OBJECT_CLASS (krv_ghost_pad_parent_class)->dispose (object);
}

static void
krv_ghost_pad_finalize (GObject *object)
{
  g_rec_mutex_clear (&GHOST_PRIV (object)->retarget_lock);
  G_OBJECT_CLASS (krv_ghost_pad_parent_class)->finalize (object);
}

static void
krv_ghost_pad_class_init (KrvGhostPadClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  gobject_class->dispose = krv_ghost_pad_dispose;
  gobject_class->finalize = krv_ghost_pad_finalize;

  KRV_DEBUG_FUNCPTR (krv_ghost_pad_do_setcaps);
  KRV_DEBUG_FUNCPTR (krv_ghost_pad_do_activate_push);
  KRV_DEBUG_FUNCPTR (krv_ghost_pad_do_activate_pull);
  KRV_DEBUG_FUNCPTR (krv_ghost_pad_internal_do_activate_push);
  KRV_DEBUG_FUNCPTR (krv_ghost_pad_internal_do_activate_pull);
  KRV_DEBUG_FUNCPTR (krv_ghost_pad_do_link);
  KRV_DEBUG_FUNCPTR (krv_ghost_pad_do_unlink);
}

static void
krv_ghost_pad_init (KrvGhostPad *gpad)
{
  KrvPad *pad = KRV_PAD_CAST (gpad);

  gpad->priv = (KrvGhostPadPrivate *) krv_ghost_pad_get_instance_private (gpad);
  g_rec_mutex_init (&gpad->priv->retarget_lock);

  krv_pad_set_setcaps_function (pad, krv_ghost_pad_do_setcaps);
  krv_pad_set_activatepull_function (pad, krv_ghost_pad_do_activate_pull);
  krv_pad_set_activatepush_function (pad, krv_ghost_pad_do_activate_push);
}

/* ---- public API ---- */

/* The chain, chain-list and bufferalloc slots on a sink pad of the pair, the
 * getrange and checkgetrange slots on a source pad. */
static void
install_data_slots (KrvPad *pad, KrvPadDirection direction)
{
  if (direction == KRV_PAD_SINK) {
    krv_pad_set_chain_function (pad, krv_proxy_pad_do_chain);
    krv_pad_set_chain_list_function (pad, krv_proxy_pad_do_chain_list);
    krv_pad_set_bufferalloc_function (pad, krv_proxy_pad_do_bufferalloc);
  } else {
    krv_pad_set_getrange_function (pad, krv_proxy_pad_do_getrange);
    krv_pad_set_checkgetrange_function (pad, krv_proxy_pad_do_checkgetrange);
  }
}

/* Drops a pad that failed to become whole. */
static KrvPad *
discard (KrvPad *pad)
{
  krv_object_ref_sink (pad);
  krv_object_unref (pad);
  return NULL;
}

gboolean
krv_ghost_pad_construct (KrvGhostPad *gpad)
{
  krv_return_val_if_fail (KRV_IS_GHOST_PAD (gpad), FALSE);
  krv_return_val_if_fail (GHOST_PRIV (gpad)->constructed == FALSE, FALSE);

  KrvPad *pad = KRV_PAD_CAST (gpad);
  KrvPadDirection dir = KRV_PAD_UNKNOWN;
  g_object_get (gpad, "direction", &dir, NULL);

  krv_return_val_if_fail (dir != KRV_PAD_UNKNOWN, FALSE);

  KrvPadTemplate *templ = NULL;
  g_object_get (gpad, "template", &templ, NULL);

  install_data_slots (pad, dir);
  krv_pad_set_link_function (pad, krv_ghost_pad_do_link);
  krv_pad_set_unlink_function (pad, krv_ghost_pad_do_unlink);

  KrvPadDirection otherdir = dir == KRV_PAD_SRC ? KRV_PAD_SINK : KRV_PAD_SRC;
  KrvPad *internal;
  if (templ != NULL) {
    internal = KRV_PAD_CAST (g_object_new (KRV_TYPE_PROXY_PAD, "name", NULL, "direction",
                                           otherdir, "template", templ, NULL));
    g_object_unref (templ);
  } else {
    internal = KRV_PAD_CAST (
        g_object_new (KRV_TYPE_PROXY_PAD, "name", NULL, "direction", otherdir, NULL));
  }
  /* it is activated only through the ghost pad */
  KRV_OBJECT_LOCK (internal);
  KRV_PAD_UNSET_FLUSHING (internal);
  KRV_OBJECT_UNLOCK (internal);
  install_data_slots (internal, otherdir);

  /* parented before the proxy lock is taken: unlinking the internal pad takes the
   * ghost pad's proxy lock under the internal pad's object lock */
  if (!krv_object_set_parent (KRV_OBJECT_CAST (internal), KRV_OBJECT_CAST (pad))) {
    g_critical ("Could not set internal pad %s:%s", KRV_DEBUG_PAD_NAME (internal));
    discard (internal);
    return FALSE;
  }

  /* the parent reference keeps the internal pad; the pair points at each other */
  PROXY_LOCK (pad);
  g_atomic_pointer_set (&PROXY_PRIV (pad)->internal, internal);
  PROXY_LOCK (internal);
  g_atomic_pointer_set (&PROXY_PRIV (internal)->internal, pad);
  PROXY_UNLOCK (internal);

  GHOST_PRIV (pad)->notify_internal =
      g_signal_connect (internal, "notify::caps", G_CALLBACK (on_int_notify), pad);
  krv_pad_set_activatepull_function (internal, krv_ghost_pad_internal_do_activate_pull);
  krv_pad_set_activatepush_function (internal, krv_ghost_pad_internal_do_activate_push);
  PROXY_UNLOCK (pad);

  on_int_notify (G_OBJECT (internal), NULL, pad);
  GHOST_PRIV (pad)->constructed = TRUE;
  return TRUE;
}

KrvPad *
krv_ghost_pad_new_no_target (const gchar *name, KrvPadDirection dir)
{
  krv_return_val_if_fail (dir != KRV_PAD_UNKNOWN, NULL);

  KRV_LOG ("name:%s, direction:%d", KRV_STR_NULL (name), dir);

  KrvPad *pad =
      KRV_PAD_CAST (g_object_new (KRV_TYPE_GHOST_PAD, "name", name, "direction", dir, NULL));
  if (!krv_ghost_pad_construct (KRV_GHOST_PAD_CAST (pad)))
    return discard (pad);
  return pad;
}

KrvPad *
krv_ghost_pad_new (const gchar *name, KrvPad *target)
{
  krv_return_val_if_fail (KRV_IS_PAD (target), NULL);
  krv_return_val_if_fail (!krv_pad_is_linked (target), NULL);

  KRV_LOG ("name:%s, target:%s:%s", KRV_STR_NULL (name), KRV_DEBUG_PAD_NAME (target));

  KrvPad *pad = krv_ghost_pad_new_no_target (name, KRV_PAD_DIRECTION (target));
  if (pad == NULL)
    return NULL;
  if (!krv_ghost_pad_set_target (KRV_GHOST_PAD_CAST (pad), target)) {
    KRV_WARNING_OBJECT (pad, "failed to set target %s:%s", KRV_DEBUG_PAD_NAME (target));
    return discard (pad);
  }
  return pad;
}

KrvPad *
krv_ghost_pad_new_from_template (const gchar *name, KrvPad *target, KrvPadTemplate *templ)
{
  krv_return_val_if_fail (KRV_IS_PAD (target), NULL);
  krv_return_val_if_fail (!krv_pad_is_linked (target), NULL);
  krv_return_val_if_fail (templ != NULL, NULL);
  krv_return_val_if_fail (KRV_PAD_TEMPLATE_DIRECTION (templ) == KRV_PAD_DIRECTION (target),
                          NULL);

  KRV_LOG ("name:%s, target:%s:%s, templ:%p", KRV_STR_NULL (name),
           KRV_DEBUG_PAD_NAME (target), (void *) templ);

  KrvPad *pad = KRV_PAD_CAST (g_object_new (KRV_TYPE_GHOST_PAD, "name", name, "direction",
                                            KRV_PAD_DIRECTION (target), "template", templ,
                                            NULL));
  if (!krv_ghost_pad_construct (KRV_GHOST_PAD_CAST (pad)))
    return discard (pad);
  if (!krv_ghost_pad_set_target (KRV_GHOST_PAD_CAST (pad), target)) {
    KRV_WARNING_OBJECT (pad, "failed to set target %s:%s", KRV_DEBUG_PAD_NAME (target));
    return discard (pad);
  }
  return pad;
}

KrvPad *
krv_ghost_pad_new_no_target_from_template (const gchar *name, KrvPadTemplate *templ)
{
  krv_return_val_if_fail (templ != NULL, NULL);

  KrvPad *pad = KRV_PAD_CAST (g_object_new (KRV_TYPE_GHOST_PAD, "name", name, "direction",
                                            KRV_PAD_TEMPLATE_DIRECTION (templ), "template",
                                            templ, NULL));
  if (!krv_ghost_pad_construct (KRV_GHOST_PAD_CAST (pad)))
    return discard (pad);
  return pad;
}

KrvPad *
krv_ghost_pad_get_target (KrvGhostPad *gpad)
{
  krv_return_val_if_fail (KRV_IS_GHOST_PAD (gpad), NULL);

  KrvPad *target = proxy_get_target (KRV_PAD_CAST (gpad));
  KRV_DEBUG_OBJECT (gpad, "get target %s:%s", KRV_DEBUG_PAD_NAME (target));
  return target;
}

static void
set_retargeting (KrvPad *internal, gboolean retargeting)
{
  PROXY_LOCK (internal);
  PROXY_PRIV (internal)->retargeting = retargeting;
  PROXY_UNLOCK (internal);
}

gboolean
krv_ghost_pad_set_target (KrvGhostPad *gpad, KrvPad *newtarget)
{
  krv_return_val_if_fail (KRV_IS_GHOST_PAD (gpad), FALSE);
  krv_return_val_if_fail (newtarget == NULL || KRV_IS_PAD (newtarget), FALSE);
  krv_return_val_if_fail (KRV_PAD_CAST (gpad) != newtarget, FALSE);
  krv_return_val_if_fail (newtarget != KRV_PROXY_PAD_INTERNAL (gpad), FALSE);
  krv_return_val_if_fail (KRV_PROXY_PAD_INTERNAL (gpad) != NULL, FALSE);

  KrvPad *pad = KRV_PAD_CAST (gpad);
  KrvPad *internal = KRV_PROXY_PAD_INTERNAL (pad);

  if (newtarget)
    KRV_DEBUG_OBJECT (gpad, "setting target %s:%s", KRV_DEBUG_PAD_NAME (newtarget));
  else
    KRV_DEBUG_OBJECT (gpad, "clearing target");

  /* refuse before touching the current link, so a refused target leaves the old
   * one linked */
  if (newtarget != NULL && KRV_PAD_DIRECTION (newtarget) != KRV_PAD_DIRECTION (pad)) {
    KRV_ERROR_OBJECT (gpad, "target pad doesn't have the same direction as ourself");
    return FALSE;
  }

  krv::RecMutexLock serial (&GHOST_PRIV (pad)->retarget_lock);

  KrvPad *oldtarget = proxy_get_target (pad);
  if (oldtarget != NULL) {
    if (KRV_PAD_IS_SRC (oldtarget))
      g_signal_handlers_disconnect_by_func (oldtarget, (gpointer) on_src_target_notify, pad);

    /* the target stays set meanwhile: the internal pad's unlink leaves it alone */
    KRV_LOG_OBJECT (gpad, "unlinking old target");
    set_retargeting (internal, TRUE);
    if (KRV_PAD_IS_SRC (internal))
      krv_pad_unlink (internal, oldtarget);
    else
      krv_pad_unlink (oldtarget, internal);
    set_retargeting (internal, FALSE);
    g_object_unref (oldtarget);
  }

  proxy_set_target (pad, newtarget);

  if (newtarget == NULL)
    return TRUE;

  if (KRV_PAD_IS_SRC (newtarget))
    g_signal_connect (newtarget, "notify::caps", G_CALLBACK (on_src_target_notify), pad);

  KrvPadLinkReturn lret;
  if (KRV_PAD_IS_SRC (internal))
    lret = krv_pad_link_full (internal, newtarget, KRV_PAD_LINK_CHECK_NOTHING);
  else
    lret = krv_pad_link_full (newtarget, internal, KRV_PAD_LINK_CHECK_NOTHING);

  if (lret != KRV_PAD_LINK_OK) {
    KRV_WARNING_OBJECT (gpad, "could not link internal and target, reason:%d", lret);
    ghost_clear_target (pad);
    return FALSE;
  }
  return TRUE;
}

/* ---- XML ---- */

static gpointer
krv_proxy_pad_save_thyself (KrvObject *object, gpointer parent)
{
  xmlNodePtr self = xmlNewChild ((xmlNodePtr) parent, NULL, (const xmlChar *) "ghostpad", NULL);

  gchar *name = krv_object_get_name (object);
  xmlNewTextChild (self, NULL, (const xmlChar *) "name", (const xmlChar *) name);
  g_free (name);
  KrvObject *pad_parent = krv_object_get_parent (object);
  gchar *pname = pad_parent ? krv_object_get_name (pad_parent) : NULL;
  xmlNewTextChild (self, NULL, (const xmlChar *) "parent", (const xmlChar *) pname);
  g_free (pname);
  if (pad_parent)
    krv_object_unref (pad_parent);

  const gchar *direction = "unknown";
  gchar *peer = NULL;
  if (KRV_IS_PAD (object)) {
    KrvPad *pad = KRV_PAD_CAST (object);
    if (KRV_PAD_IS_SRC (pad))
      direction = "source";
    else if (KRV_PAD_IS_SINK (pad))
      direction = "sink";
    peer = _krv_pad_peer_text (pad);
  }
  xmlNewChild (self, NULL, (const xmlChar *) "direction", (const xmlChar *) direction);
  xmlNewTextChild (self, NULL, (const xmlChar *) "peer", (const xmlChar *) peer);
  g_free (peer);
  return self;
}
