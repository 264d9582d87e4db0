/* Korvid: pads, the connection points of elements, with linking, negotiation and data flow. */
#ifndef __KRV_PAD_H__
#define __KRV_PAD_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvtypes.h>
#include <korvid/krvobject.h>
#include <korvid/krvbuffer.h>
#include <korvid/krvbufferlist.h>
#include <korvid/krvcaps.h>
#include <korvid/krvevent.h>
#include <korvid/krvquery.h>
#include <korvid/krviterator.h>
#include <korvid/krvtask.h>

KRV_BEGIN_DECLS

typedef enum {
  KRV_PAD_UNKNOWN,
  KRV_PAD_SRC,
  KRV_PAD_SINK
} KrvPadDirection;

KRV_END_DECLS

/* The template header needs the direction above; it includes this header in turn. */
#include <korvid/krvpadtemplate.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_PAD (krv_pad_get_type ())
#define KRV_IS_PAD(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PAD))
#define KRV_IS_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_PAD))
#define KRV_PAD(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PAD, KrvPad))
#define KRV_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_PAD, KrvPadClass))
#define KRV_PAD_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_PAD, KrvPadClass))
#define KRV_PAD_CAST(obj) ((KrvPad *) (obj))

typedef struct _KrvPadPrivate KrvPadPrivate;

typedef enum {
  KRV_ACTIVATE_NONE,
  KRV_ACTIVATE_PUSH,
  KRV_ACTIVATE_PULL
} KrvActivateMode;

typedef enum {
  KRV_PAD_LINK_OK = 0,
  KRV_PAD_LINK_WRONG_HIERARCHY = -1,
  KRV_PAD_LINK_WAS_LINKED = -2,
  KRV_PAD_LINK_WRONG_DIRECTION = -3,
  KRV_PAD_LINK_NOFORMAT = -4,
  KRV_PAD_LINK_NOSCHED = -5,
  KRV_PAD_LINK_REFUSED = -6
} KrvPadLinkReturn;

#define KRV_PAD_LINK_FAILED(ret) ((ret) < KRV_PAD_LINK_OK)
#define KRV_PAD_LINK_SUCCESSFUL(ret) ((ret) >= KRV_PAD_LINK_OK)

typedef enum /*< flags >*/ {
  KRV_PAD_LINK_CHECK_NOTHING = 0,
  KRV_PAD_LINK_CHECK_HIERARCHY = 1 << 0,
  KRV_PAD_LINK_CHECK_TEMPLATE_CAPS = 1 << 1,
  KRV_PAD_LINK_CHECK_CAPS = 1 << 2
} KrvPadLinkCheck;

/* The checks krv_pad_link and krv_pad_can_link run. */
#define KRV_PAD_LINK_CHECK_DEFAULT \
  ((KrvPadLinkCheck) (KRV_PAD_LINK_CHECK_HIERARCHY | KRV_PAD_LINK_CHECK_CAPS))

typedef enum {
  KRV_FLOW_CUSTOM_SUCCESS_2 = 102,
  KRV_FLOW_CUSTOM_SUCCESS_1 = 101,
  KRV_FLOW_CUSTOM_SUCCESS = 100,
  KRV_FLOW_RESEND = 1,
  KRV_FLOW_OK = 0,
  KRV_FLOW_NOT_LINKED = -1,
  KRV_FLOW_WRONG_STATE = -2,
  KRV_FLOW_UNEXPECTED = -3,
  KRV_FLOW_NOT_NEGOTIATED = -4,
  KRV_FLOW_ERROR = -5,
  KRV_FLOW_NOT_SUPPORTED = -6,
  KRV_FLOW_CUSTOM_ERROR = -100,
  KRV_FLOW_CUSTOM_ERROR_1 = -101,
  KRV_FLOW_CUSTOM_ERROR_2 = -102
} KrvFlowReturn;

#define KRV_FLOW_IS_FATAL(ret) ((ret) <= KRV_FLOW_UNEXPECTED)
#define KRV_FLOW_IS_SUCCESS(ret) ((ret) >= KRV_FLOW_OK)

/* Bits in the object flags word, above the object's own. */
typedef enum /*< flags >*/ {
  KRV_PAD_BLOCKED = (KRV_OBJECT_FLAG_LAST << 0),
  KRV_PAD_FLUSHING = (KRV_OBJECT_FLAG_LAST << 1),
  KRV_PAD_IN_GETCAPS = (KRV_OBJECT_FLAG_LAST << 2),
  KRV_PAD_IN_SETCAPS = (KRV_OBJECT_FLAG_LAST << 3),
  KRV_PAD_BLOCKING = (KRV_OBJECT_FLAG_LAST << 4),
  /* padding */
  KRV_PAD_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 8)
} KrvPadFlags;

/* Function slots; every one takes the pad first. */
typedef gboolean (*KrvPadActivateFunction) (KrvPad *pad);
typedef gboolean (*KrvPadActivateModeFunction) (KrvPad *pad, gboolean active);
typedef KrvFlowReturn (*KrvPadChainFunction) (KrvPad *pad, KrvBuffer *buffer);
typedef KrvFlowReturn (*KrvPadChainListFunction) (KrvPad *pad, KrvBufferList *list);
typedef KrvFlowReturn (*KrvPadGetRangeFunction) (KrvPad *pad, guint64 offset, guint length,
                                                 KrvBuffer **buffer);
typedef gboolean (*KrvPadCheckGetRangeFunction) (KrvPad *pad);
typedef gboolean (*KrvPadEventFunction) (KrvPad *pad, KrvEvent *event);
typedef gboolean (*KrvPadQueryFunction) (KrvPad *pad, KrvQuery *query);
typedef const KrvQueryType *(*KrvPadQueryTypeFunction) (KrvPad *pad);
typedef GList *(*KrvPadIntLinkFunction) (KrvPad *pad);
typedef KrvIterator *(*KrvPadIterIntLinkFunction) (KrvPad *pad);
typedef KrvPadLinkReturn (*KrvPadLinkFunction) (KrvPad *pad, KrvPad *peer);
typedef void (*KrvPadUnlinkFunction) (KrvPad *pad);
typedef KrvCaps *(*KrvPadGetCapsFunction) (KrvPad *pad);
typedef gboolean (*KrvPadSetCapsFunction) (KrvPad *pad, KrvCaps *caps);
typedef gboolean (*KrvPadAcceptCapsFunction) (KrvPad *pad, KrvCaps *caps);
typedef void (*KrvPadFixateCapsFunction) (KrvPad *pad, KrvCaps *caps);
typedef KrvFlowReturn (*KrvPadBufferAllocFunction) (KrvPad *pad, guint64 offset, gint size,
                                                    KrvCaps *caps, KrvBuffer **buf);
/* Called by krv_pad_dispatcher with each internally linked pad's peer; TRUE stops. */
typedef gboolean (*KrvPadDispatcherFunction) (KrvPad *pad, gpointer data);
/* blocked is TRUE when the pad has just blocked, FALSE once it is unblocked. */
typedef void (*KrvPadBlockCallback) (KrvPad *pad, gboolean blocked, gpointer user_data);
/* A probe handler: return FALSE to drop the data. data is a buffer or an event. */
typedef gboolean (*KrvPadProbeCallback) (KrvPad *pad, KrvMiniObject *data, gpointer user_data);

/* Locking: the object lock guards peer, caps, padtemplate, mode, the flags and the
 * probe counts; the stream lock is held while data or a serialised event passes.
 * Function slots are written without locking, before the pad is used. */
struct _KrvPad {
  KrvObject object;

  /*< public >*/
  gpointer element_private;
  KrvPadTemplate *padtemplate;
  KrvPadDirection direction;

  /*< public >*/ /* with the stream lock; it comes before the pad's object lock
   * and before the stream lock of the peer it pushes into (order at KrvObject) */
  GRecMutex stream_lock;
  KrvTask *task;
  GMutex preroll_lock;
  GCond preroll_cond;

  /*< public >*/ /* with the object lock */
  GCond block_cond;
  KrvPadBlockCallback block_callback;
  gpointer block_data;

  KrvCaps *caps;
  KrvPadGetCapsFunction getcapsfunc;
  KrvPadSetCapsFunction setcapsfunc;
  KrvPadAcceptCapsFunction acceptcapsfunc;
  KrvPadFixateCapsFunction fixatecapsfunc;

  KrvPadActivateFunction activatefunc;
  KrvPadActivateModeFunction activatepushfunc;
  KrvPadActivateModeFunction activatepullfunc;

  KrvPadLinkFunction linkfunc;
  KrvPadUnlinkFunction unlinkfunc;
  KrvPad *peer;

  KrvPadChainFunction chainfunc;
  KrvPadCheckGetRangeFunction checkgetrangefunc;
  KrvPadGetRangeFunction getrangefunc;
  KrvPadEventFunction eventfunc;

  KrvActivateMode mode;

  KrvPadQueryTypeFunction querytypefunc;
  KrvPadQueryFunction queryfunc;
  KrvPadIntLinkFunction intlinkfunc;
  KrvPadBufferAllocFunction bufferallocfunc;

  gint do_buffer_signals;
  gint do_event_signals;

  KrvPadIterIntLinkFunction iterintlinkfunc;
  GDestroyNotify block_destroy_data;
  gboolean block_callback_called;

  /*< private >*/
  KrvPadPrivate *priv;
  gpointer _krv_reserved[KRV_PADDING];
};

struct _KrvPadClass {
  KrvObjectClass parent_class;

  /* signals */
  void (*linked) (KrvPad *pad, KrvPad *peer);
  void (*unlinked) (KrvPad *pad, KrvPad *peer);
  void (*request_link) (KrvPad *pad);
  gboolean (*have_data) (KrvPad *pad, KrvMiniObject *data);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/* Field accessors */
#define KRV_PAD_NAME(pad) (KRV_OBJECT_NAME (pad))
#define KRV_PAD_PARENT(pad) ((KrvElement *) (KRV_OBJECT_PARENT (pad)))
#define KRV_PAD_ELEMENT_PRIVATE(pad) (KRV_PAD_CAST (pad)->element_private)
#define KRV_PAD_PAD_TEMPLATE(pad) (KRV_PAD_CAST (pad)->padtemplate)
#define KRV_PAD_DIRECTION(pad) (KRV_PAD_CAST (pad)->direction)
#define KRV_PAD_TASK(pad) (KRV_PAD_CAST (pad)->task)
#define KRV_PAD_ACTIVATE_MODE(pad) (KRV_PAD_CAST (pad)->mode)
#define KRV_PAD_ACTIVATEFUNC(pad) (KRV_PAD_CAST (pad)->activatefunc)
#define KRV_PAD_ACTIVATEPUSHFUNC(pad) (KRV_PAD_CAST (pad)->activatepushfunc)
#define KRV_PAD_ACTIVATEPULLFUNC(pad) (KRV_PAD_CAST (pad)->activatepullfunc)
#define KRV_PAD_CHAINFUNC(pad) (KRV_PAD_CAST (pad)->chainfunc)
#define KRV_PAD_CHECKGETRANGEFUNC(pad) (KRV_PAD_CAST (pad)->checkgetrangefunc)
#define KRV_PAD_GETRANGEFUNC(pad) (KRV_PAD_CAST (pad)->getrangefunc)
#define KRV_PAD_EVENTFUNC(pad) (KRV_PAD_CAST (pad)->eventfunc)
#define KRV_PAD_QUERYTYPEFUNC(pad) (KRV_PAD_CAST (pad)->querytypefunc)
#define KRV_PAD_QUERYFUNC(pad) (KRV_PAD_CAST (pad)->queryfunc)
#define KRV_PAD_INTLINKFUNC(pad) (KRV_PAD_CAST (pad)->intlinkfunc)
#define KRV_PAD_ITERINTLINKFUNC(pad) (KRV_PAD_CAST (pad)->iterintlinkfunc)
#define KRV_PAD_PEER(pad) (KRV_PAD_CAST (pad)->peer)
#define KRV_PAD_LINKFUNC(pad) (KRV_PAD_CAST (pad)->linkfunc)
#define KRV_PAD_UNLINKFUNC(pad) (KRV_PAD_CAST (pad)->unlinkfunc)
#define KRV_PAD_CAPS(pad) (KRV_PAD_CAST (pad)->caps)
#define KRV_PAD_GETCAPSFUNC(pad) (KRV_PAD_CAST (pad)->getcapsfunc)
#define KRV_PAD_SETCAPSFUNC(pad) (KRV_PAD_CAST (pad)->setcapsfunc)
#define KRV_PAD_ACCEPTCAPSFUNC(pad) (KRV_PAD_CAST (pad)->acceptcapsfunc)
#define KRV_PAD_FIXATECAPSFUNC(pad) (KRV_PAD_CAST (pad)->fixatecapsfunc)
#define KRV_PAD_BUFFERALLOCFUNC(pad) (KRV_PAD_CAST (pad)->bufferallocfunc)
#define KRV_PAD_DO_BUFFER_SIGNALS(pad) (KRV_PAD_CAST (pad)->do_buffer_signals)
#define KRV_PAD_DO_EVENT_SIGNALS(pad) (KRV_PAD_CAST (pad)->do_event_signals)

#define KRV_PAD_IS_LINKED(pad) (KRV_PAD_PEER (pad) != NULL)
#define KRV_PAD_IS_SRC(pad) (KRV_PAD_DIRECTION (pad) == KRV_PAD_SRC)
#define KRV_PAD_IS_SINK(pad) (KRV_PAD_DIRECTION (pad) == KRV_PAD_SINK)
#define KRV_PAD_IS_ACTIVE(pad) (KRV_PAD_ACTIVATE_MODE (pad) != KRV_ACTIVATE_NONE)
#define KRV_PAD_IS_BLOCKED(pad) (KRV_OBJECT_FLAG_IS_SET (pad, KRV_PAD_BLOCKED))
#define KRV_PAD_IS_BLOCKING(pad) (KRV_OBJECT_FLAG_IS_SET (pad, KRV_PAD_BLOCKING))
#define KRV_PAD_IS_FLUSHING(pad) (KRV_OBJECT_FLAG_IS_SET (pad, KRV_PAD_FLUSHING))
#define KRV_PAD_IS_IN_GETCAPS(pad) (KRV_OBJECT_FLAG_IS_SET (pad, KRV_PAD_IN_GETCAPS))
#define KRV_PAD_IS_IN_SETCAPS(pad) (KRV_OBJECT_FLAG_IS_SET (pad, KRV_PAD_IN_SETCAPS))
#define KRV_PAD_SET_FLUSHING(pad) (KRV_OBJECT_FLAG_SET (pad, KRV_PAD_FLUSHING))
#define KRV_PAD_UNSET_FLUSHING(pad) (KRV_OBJECT_FLAG_UNSET (pad, KRV_PAD_FLUSHING))

/* The stream lock (recursive): taken before the pad's object lock. */
#define KRV_PAD_GET_STREAM_LOCK(pad) (&(KRV_PAD_CAST (pad)->stream_lock))
#define KRV_PAD_STREAM_LOCK(pad) g_rec_mutex_lock (KRV_PAD_GET_STREAM_LOCK (pad))
#define KRV_PAD_STREAM_TRYLOCK(pad) g_rec_mutex_trylock (KRV_PAD_GET_STREAM_LOCK (pad))
#define KRV_PAD_STREAM_UNLOCK(pad) g_rec_mutex_unlock (KRV_PAD_GET_STREAM_LOCK (pad))

/* For the element's own use; the core never waits on them. */
#define KRV_PAD_GET_PREROLL_LOCK(pad) (&(KRV_PAD_CAST (pad)->preroll_lock))
#define KRV_PAD_PREROLL_LOCK(pad) g_mutex_lock (KRV_PAD_GET_PREROLL_LOCK (pad))
#define KRV_PAD_PREROLL_TRYLOCK(pad) g_mutex_trylock (KRV_PAD_GET_PREROLL_LOCK (pad))
#define KRV_PAD_PREROLL_UNLOCK(pad) g_mutex_unlock (KRV_PAD_GET_PREROLL_LOCK (pad))
#define KRV_PAD_GET_PREROLL_COND(pad) (&(KRV_PAD_CAST (pad)->preroll_cond))
#define KRV_PAD_PREROLL_WAIT(pad) \
  g_cond_wait (KRV_PAD_GET_PREROLL_COND (pad), KRV_PAD_GET_PREROLL_LOCK (pad))
#define KRV_PAD_PREROLL_SIGNAL(pad) g_cond_signal (KRV_PAD_GET_PREROLL_COND (pad))
#define KRV_PAD_PREROLL_BROADCAST(pad) g_cond_broadcast (KRV_PAD_GET_PREROLL_COND (pad))

#define KRV_PAD_BLOCK_GET_COND(pad) (&(KRV_PAD_CAST (pad)->block_cond))
#define KRV_PAD_BLOCK_WAIT(pad) _krv_pad_block_wait (KRV_PAD_CAST (pad))
#define KRV_PAD_BLOCK_SIGNAL(pad) g_cond_signal (KRV_PAD_BLOCK_GET_COND (pad))
#define KRV_PAD_BLOCK_BROADCAST(pad) g_cond_broadcast (KRV_PAD_BLOCK_GET_COND (pad))

/* "parent:pad" for log lines: use with "%s:%s". */
#define KRV_DEBUG_PAD_NAME(pad)                                                  \
  ((pad) != NULL && KRV_OBJECT_PARENT (pad) != NULL)                             \
      ? KRV_STR_NULL (KRV_OBJECT_NAME (KRV_OBJECT_PARENT (pad)))                 \
      : "''",                                                                    \
  ((pad) != NULL) ? KRV_STR_NULL (KRV_OBJECT_NAME (pad)) : "''"

GType krv_pad_get_type (void);

/* Flow names */
const gchar *krv_flow_get_name (KrvFlowReturn ret);
GQuark krv_flow_to_quark (KrvFlowReturn ret);

/* Creation */
KrvPad *krv_pad_new (const gchar *name, KrvPadDirection direction);
KrvPad *krv_pad_new_from_template (KrvPadTemplate *templ, const gchar *name);
KrvPad *krv_pad_new_from_static_template (KrvStaticPadTemplate *templ, const gchar *name);

KrvPadDirection krv_pad_get_direction (KrvPad *pad);
void krv_pad_set_element_private (KrvPad *pad, gpointer priv);
gpointer krv_pad_get_element_private (KrvPad *pad);
KrvPadTemplate *krv_pad_get_pad_template (KrvPad *pad);
KrvElement *krv_pad_get_parent_element (KrvPad *pad);

/* Activation */
gboolean krv_pad_set_active (KrvPad *pad, gboolean active);
/* behind KRV_PAD_BLOCK_WAIT */
void _krv_pad_block_wait (KrvPad *pad);
gboolean krv_pad_is_active (KrvPad *pad);
gboolean krv_pad_activate_pull (KrvPad *pad, gboolean active);
gboolean krv_pad_activate_push (KrvPad *pad, gboolean active);

/* Blocking */
gboolean krv_pad_set_blocked (KrvPad *pad, gboolean blocked);
gboolean krv_pad_set_blocked_async (KrvPad *pad, gboolean blocked, KrvPadBlockCallback callback,
                                    gpointer user_data);
gboolean krv_pad_set_blocked_async_full (KrvPad *pad, gboolean blocked,
                                         KrvPadBlockCallback callback, gpointer user_data,
                                         GDestroyNotify destroy_data);
gboolean krv_pad_is_blocked (KrvPad *pad);
gboolean krv_pad_is_blocking (KrvPad *pad);

/* Function slots */
void krv_pad_set_activate_function (KrvPad *pad, KrvPadActivateFunction activate);
void krv_pad_set_activatepull_function (KrvPad *pad, KrvPadActivateModeFunction activatepull);
void krv_pad_set_activatepush_function (KrvPad *pad, KrvPadActivateModeFunction activatepush);
void krv_pad_set_chain_function (KrvPad *pad, KrvPadChainFunction chain);
void krv_pad_set_chain_list_function (KrvPad *pad, KrvPadChainListFunction chainlist);
void krv_pad_set_getrange_function (KrvPad *pad, KrvPadGetRangeFunction get);
void krv_pad_set_checkgetrange_function (KrvPad *pad, KrvPadCheckGetRangeFunction check);
void krv_pad_set_bufferalloc_function (KrvPad *pad, KrvPadBufferAllocFunction bufalloc);
void krv_pad_set_event_function (KrvPad *pad, KrvPadEventFunction event);
void krv_pad_set_query_function (KrvPad *pad, KrvPadQueryFunction query);
void krv_pad_set_query_type_function (KrvPad *pad, KrvPadQueryTypeFunction type_func);
void krv_pad_set_internal_link_function (KrvPad *pad, KrvPadIntLinkFunction intlink);
void krv_pad_set_iterate_internal_links_function (KrvPad *pad,
                                                  KrvPadIterIntLinkFunction iterintlink);
void krv_pad_set_link_function (KrvPad *pad, KrvPadLinkFunction link);
void krv_pad_set_unlink_function (KrvPad *pad, KrvPadUnlinkFunction unlink);
void krv_pad_set_getcaps_function (KrvPad *pad, KrvPadGetCapsFunction getcaps);
void krv_pad_set_acceptcaps_function (KrvPad *pad, KrvPadAcceptCapsFunction acceptcaps);
void krv_pad_set_fixatecaps_function (KrvPad *pad, KrvPadFixateCapsFunction fixatecaps);
void krv_pad_set_setcaps_function (KrvPad *pad, KrvPadSetCapsFunction setcaps);

/* Linking */
KrvPadLinkReturn krv_pad_link (KrvPad *srcpad, KrvPad *sinkpad);
/* Calls only the source pad's link function when it has one (the sink pad's otherwise):
 * a source pad's link function is expected to call its peer's, as a sink ghost pad
 * relies on. */
KrvPadLinkReturn krv_pad_link_full (KrvPad *srcpad, KrvPad *sinkpad, KrvPadLinkCheck flags);
gboolean krv_pad_can_link (KrvPad *srcpad, KrvPad *sinkpad);
gboolean krv_pad_unlink (KrvPad *srcpad, KrvPad *sinkpad);
gboolean krv_pad_is_linked (KrvPad *pad);
KrvPad *krv_pad_get_peer (KrvPad *pad);

/* Caps */
const KrvCaps *krv_pad_get_pad_template_caps (KrvPad *pad);
KrvCaps *krv_pad_get_caps_reffed (KrvPad *pad);
KrvCaps *krv_pad_get_caps (KrvPad *pad);
void krv_pad_fixate_caps (KrvPad *pad, KrvCaps *caps);
gboolean krv_pad_accept_caps (KrvPad *pad, KrvCaps *caps);
gboolean krv_pad_set_caps (KrvPad *pad, KrvCaps *caps);
KrvCaps *krv_pad_peer_get_caps_reffed (KrvPad *pad);
KrvCaps *krv_pad_peer_get_caps (KrvPad *pad);
gboolean krv_pad_peer_accept_caps (KrvPad *pad, KrvCaps *caps);
KrvCaps *krv_pad_get_allowed_caps (KrvPad *pad);
KrvCaps *krv_pad_get_negotiated_caps (KrvPad *pad);
/* Pass-through and fixed-caps helpers */
void krv_pad_use_fixed_caps (KrvPad *pad);
KrvCaps *krv_pad_get_fixed_caps_func (KrvPad *pad);
KrvCaps *krv_pad_proxy_getcaps (KrvPad *pad);
gboolean krv_pad_proxy_setcaps (KrvPad *pad, KrvCaps *caps);

/* Data flow */
/* Takes ownership of @buffer, also when a check refuses it. */
KrvFlowReturn krv_pad_push (KrvPad *pad, KrvBuffer *buffer);
/* Takes ownership of @list, also when a check refuses it. */
KrvFlowReturn krv_pad_push_list (KrvPad *pad, KrvBufferList *list);
gboolean krv_pad_check_pull_range (KrvPad *pad);
KrvFlowReturn krv_pad_pull_range (KrvPad *pad, guint64 offset, guint size, KrvBuffer **buffer);
/* Takes ownership of @buffer, also when a check refuses it. */
KrvFlowReturn krv_pad_chain (KrvPad *pad, KrvBuffer *buffer);
/* Takes ownership of @list, also when a check refuses it. */
KrvFlowReturn krv_pad_chain_list (KrvPad *pad, KrvBufferList *list);
KrvFlowReturn krv_pad_get_range (KrvPad *pad, guint64 offset, guint size, KrvBuffer **buffer);
KrvFlowReturn krv_pad_alloc_buffer (KrvPad *pad, guint64 offset, gint size, KrvCaps *caps,
                                    KrvBuffer **buf);
KrvFlowReturn krv_pad_alloc_buffer_and_set_caps (KrvPad *pad, guint64 offset, gint size,
                                                 KrvCaps *caps, KrvBuffer **buf);

/* Events */
/* Takes ownership of @event, also when a check refuses it. */
gboolean krv_pad_push_event (KrvPad *pad, KrvEvent *event);
/* Takes ownership of @event, also when a check refuses it. */
gboolean krv_pad_send_event (KrvPad *pad, KrvEvent *event);
/* Takes ownership of @event, also when a check refuses it. */
gboolean krv_pad_event_default (KrvPad *pad, KrvEvent *event);

/* Queries */
const KrvQueryType *krv_pad_get_query_types (KrvPad *pad);
const KrvQueryType *krv_pad_get_query_types_default (KrvPad *pad);
gboolean krv_pad_query (KrvPad *pad, KrvQuery *query);
gboolean krv_pad_peer_query (KrvPad *pad, KrvQuery *query);
gboolean krv_pad_query_default (KrvPad *pad, KrvQuery *query);
gboolean krv_pad_dispatcher (KrvPad *pad, KrvPadDispatcherFunction dispatch, gpointer data);

/* Internal links */
GList *krv_pad_get_internal_links (KrvPad *pad);
GList *krv_pad_get_internal_links_default (KrvPad *pad);
KrvIterator *krv_pad_iterate_internal_links (KrvPad *pad);
KrvIterator *krv_pad_iterate_internal_links_default (KrvPad *pad);

/* Probes (handlers are KrvPadProbeCallback) */
gulong krv_pad_add_data_probe (KrvPad *pad, GCallback handler, gpointer data);
gulong krv_pad_add_data_probe_full (KrvPad *pad, GCallback handler, gpointer data,
                                    GDestroyNotify notify);
void krv_pad_remove_data_probe (KrvPad *pad, guint handler_id);
gulong krv_pad_add_event_probe (KrvPad *pad, GCallback handler, gpointer data);
gulong krv_pad_add_event_probe_full (KrvPad *pad, GCallback handler, gpointer data,
                                     GDestroyNotify notify);
void krv_pad_remove_event_probe (KrvPad *pad, guint handler_id);
gulong krv_pad_add_buffer_probe (KrvPad *pad, GCallback handler, gpointer data);
gulong krv_pad_add_buffer_probe_full (KrvPad *pad, GCallback handler, gpointer data,
                                      GDestroyNotify notify);
void krv_pad_remove_buffer_probe (KrvPad *pad, guint handler_id);

/* Tasks */
gboolean krv_pad_start_task (KrvPad *pad, KrvTaskFunction func, gpointer data);
gboolean krv_pad_pause_task (KrvPad *pad);
gboolean krv_pad_stop_task (KrvPad *pad);

/* XML persistence: finds the pad an element's "pad" node (an xmlNodePtr) names and
 * links it to the peer the node records, when that peer can be found. */
void krv_pad_load_and_link (gpointer self, KrvObject *parent);

KRV_END_DECLS

#endif /* __KRV_PAD_H__ */
