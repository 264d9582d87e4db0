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
#include <korvid/krvpadtemplate.h>

KRV_BEGIN_DECLS

/**
 * KRV_TYPE_PAD:
 *
 * The #GType of #KrvPad.
 */
#define KRV_TYPE_PAD (krv_pad_get_type ())
/**
 * KRV_IS_PAD:
 * @obj: an instance
 *
 * TRUE when @obj is a #KrvPad.
 */
#define KRV_IS_PAD(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PAD))
/**
 * KRV_IS_PAD_CLASS:
 * @klass: a class
 *
 * TRUE when @klass is the class of #KrvPad or of a subclass.
 */
#define KRV_IS_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_PAD))
/**
 * KRV_PAD:
 * @obj: an instance
 *
 * Casts @obj to #KrvPad, with a type check.
 */
#define KRV_PAD(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PAD, KrvPad))
/**
 * KRV_PAD_CLASS:
 * @klass: a class
 *
 * Casts @klass to #KrvPadClass, with a type check.
 */
#define KRV_PAD_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_PAD, KrvPadClass))
/**
 * KRV_PAD_GET_CLASS:
 * @obj: an instance
 *
 * The class of @obj, as #KrvPadClass.
 */
#define KRV_PAD_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_PAD, KrvPadClass))
/**
 * KRV_PAD_CAST:
 * @obj: an instance
 *
 * Casts @obj to #KrvPad without a check.
 */
#define KRV_PAD_CAST(obj) ((KrvPad *) (obj))

typedef struct _KrvPadPrivate KrvPadPrivate;

/**
 * KrvActivateMode:
 * @KRV_ACTIVATE_NONE: the pad is not active
 * @KRV_ACTIVATE_PUSH: the pad is active in push mode (its peer pushes into it, or it pushes)
 * @KRV_ACTIVATE_PULL: the pad is active in pull mode (data is pulled by range)
 *
 * The scheduling mode a pad is active in.
 */
typedef enum {
  KRV_ACTIVATE_NONE,
  KRV_ACTIVATE_PUSH,
  KRV_ACTIVATE_PULL
} KrvActivateMode;

/**
 * KrvPadLinkReturn:
 * @KRV_PAD_LINK_OK: the link succeeded
 * @KRV_PAD_LINK_WRONG_HIERARCHY: the pads have no common grandparent
 * @KRV_PAD_LINK_WAS_LINKED: one of the pads was already linked
 * @KRV_PAD_LINK_WRONG_DIRECTION: the pads have the wrong direction
 * @KRV_PAD_LINK_NOFORMAT: the pads have no common format
 * @KRV_PAD_LINK_NOSCHED: the pads cannot cooperate in scheduling
 * @KRV_PAD_LINK_REFUSED: a link function refused the link
 *
 * The result of krv_pad_link() and of a pad's link function.
 */
typedef enum {
  /* Success is zero, so a link result must not be tested as a boolean; use KRV_PAD_LINK_SUCCESSFUL
     or KRV_PAD_LINK_FAILED. A new failure has to be negative for those two to sort it correctly. */
  KRV_PAD_LINK_OK = 0,
  KRV_PAD_LINK_WRONG_HIERARCHY = -1,
  KRV_PAD_LINK_WAS_LINKED = -2,
  KRV_PAD_LINK_WRONG_DIRECTION = -3,
  KRV_PAD_LINK_NOFORMAT = -4,
  KRV_PAD_LINK_NOSCHED = -5,
  KRV_PAD_LINK_REFUSED = -6
} KrvPadLinkReturn;

/**
 * KRV_PAD_LINK_FAILED:
 * @ret: a #KrvPadLinkReturn
 *
 * TRUE when @ret is a failure.
 */
#define KRV_PAD_LINK_FAILED(ret) ((ret) < KRV_PAD_LINK_OK)
/**
 * KRV_PAD_LINK_SUCCESSFUL:
 * @ret: a #KrvPadLinkReturn
 *
 * TRUE when @ret is a success.
 */
#define KRV_PAD_LINK_SUCCESSFUL(ret) ((ret) >= KRV_PAD_LINK_OK)

/**
 * KrvPadLinkCheck:
 * @KRV_PAD_LINK_CHECK_NOTHING: check nothing
 * @KRV_PAD_LINK_CHECK_HIERARCHY: the pads' parents must be siblings or the pads' own parents
 * @KRV_PAD_LINK_CHECK_TEMPLATE_CAPS: the template caps of the pads must intersect
 * @KRV_PAD_LINK_CHECK_CAPS: the caps the pads report must intersect
 *
 * The checks krv_pad_link_full() runs before it links.
 */
typedef enum /*< flags >*/ {
  KRV_PAD_LINK_CHECK_NOTHING = 0,
  KRV_PAD_LINK_CHECK_HIERARCHY = 1 << 0,
  KRV_PAD_LINK_CHECK_TEMPLATE_CAPS = 1 << 1,
  KRV_PAD_LINK_CHECK_CAPS = 1 << 2
} KrvPadLinkCheck;

/**
 * KRV_PAD_LINK_CHECK_DEFAULT:
 *
 * The checks krv_pad_link() and krv_pad_can_link() run: hierarchy and caps.
 */
#define KRV_PAD_LINK_CHECK_DEFAULT \
  ((KrvPadLinkCheck) (KRV_PAD_LINK_CHECK_HIERARCHY | KRV_PAD_LINK_CHECK_CAPS))

/**
 * KrvFlowReturn:
 * @KRV_FLOW_CUSTOM_SUCCESS_2: a success code for an element's own use
 * @KRV_FLOW_CUSTOM_SUCCESS_1: a success code for an element's own use
 * @KRV_FLOW_CUSTOM_SUCCESS: the first success code for an element's own use
 * @KRV_FLOW_RESEND: resend the buffer
 * @KRV_FLOW_OK: the data was passed on
 * @KRV_FLOW_NOT_LINKED: the pad is not linked
 * @KRV_FLOW_WRONG_STATE: the pad is flushing or not active
 * @KRV_FLOW_UNEXPECTED: the stream ended (end of stream or segment)
 * @KRV_FLOW_NOT_NEGOTIATED: no format was negotiated
 * @KRV_FLOW_ERROR: an error occurred; the element that returns it posted an error message
 * @KRV_FLOW_NOT_SUPPORTED: the operation is not supported
 * @KRV_FLOW_CUSTOM_ERROR: the first error code for an element's own use
 * @KRV_FLOW_CUSTOM_ERROR_1: an error code for an element's own use
 * @KRV_FLOW_CUSTOM_ERROR_2: an error code for an element's own use
 *
 * The result of passing data: of a push, a chain, a pull or a buffer allocation.
 */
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

/**
 * KRV_FLOW_IS_FATAL:
 * @ret: a #KrvFlowReturn
 *
 * TRUE when @ret stops the stream with an error (unexpected, not negotiated, error and the
 * custom errors).
 */
#define KRV_FLOW_IS_FATAL(ret) ((ret) <= KRV_FLOW_UNEXPECTED)
/**
 * KRV_FLOW_IS_SUCCESS:
 * @ret: a #KrvFlowReturn
 *
 * TRUE when @ret is #KRV_FLOW_OK or a success code above it.
 */
#define KRV_FLOW_IS_SUCCESS(ret) ((ret) >= KRV_FLOW_OK)

/**
 * KrvPadFlags:
 * @KRV_PAD_BLOCKED: the pad is blocked
 * @KRV_PAD_FLUSHING: the pad is flushing: data is refused with #KRV_FLOW_WRONG_STATE
 * @KRV_PAD_IN_GETCAPS: the pad is running its getcaps function
 * @KRV_PAD_IN_SETCAPS: the pad is running its setcaps function
 * @KRV_PAD_BLOCKING: a streaming thread is waiting in the pad's block
 * @KRV_PAD_FLAG_LAST: the first bit a subclass may use
 *
 * Bits of a pad in the object flags word, above those of #KrvObject.
 */
typedef enum /*< flags >*/ {
  /* KRV_OBJECT_FLAG_LAST is 16, so the five pad bits are 16, 32, 64, 128 and 256. Subclasses begin
     at 16 << 8 = 4096, which leaves 512, 1024 and 2048 spare for the pad itself. */
  KRV_PAD_BLOCKED = (KRV_OBJECT_FLAG_LAST << 0),
  KRV_PAD_FLUSHING = (KRV_OBJECT_FLAG_LAST << 1),
  KRV_PAD_IN_GETCAPS = (KRV_OBJECT_FLAG_LAST << 2),
  KRV_PAD_IN_SETCAPS = (KRV_OBJECT_FLAG_LAST << 3),
  KRV_PAD_BLOCKING = (KRV_OBJECT_FLAG_LAST << 4),
  /* padding */
  KRV_PAD_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 8)
} KrvPadFlags;

/* Function slots; every one takes the pad first. */
/**
 * KrvPadActivateFunction:
 * @pad: the pad
 *
 * Activates @pad in the mode it chooses (push or pull), from krv_pad_set_active().
 *
 * Returns: TRUE when the pad was activated
 */
typedef gboolean (*KrvPadActivateFunction) (KrvPad *pad);
/**
 * KrvPadActivateModeFunction:
 * @pad: the pad
 * @active: TRUE to activate, FALSE to deactivate
 *
 * Activates or deactivates @pad in one scheduling mode.
 *
 * Returns: TRUE on success
 */
typedef gboolean (*KrvPadActivateModeFunction) (KrvPad *pad, gboolean active);
/**
 * KrvPadChainFunction:
 * @pad: the sink pad the buffer arrives on
 * @buffer: (transfer full): the buffer, owned by the function
 *
 * Receives one buffer pushed into @pad; called with the pad's stream lock held.
 *
 * Returns: the flow result
 */
typedef KrvFlowReturn (*KrvPadChainFunction) (KrvPad *pad, KrvBuffer *buffer);
/**
 * KrvPadChainListFunction:
 * @pad: the sink pad the list arrives on
 * @list: (transfer full): the buffer list, owned by the function
 *
 * Receives a buffer list pushed into @pad; called with the pad's stream lock held.
 *
 * Returns: the flow result
 */
typedef KrvFlowReturn (*KrvPadChainListFunction) (KrvPad *pad, KrvBufferList *list);
/**
 * KrvPadGetRangeFunction:
 * @pad: the source pad pulled from
 * @offset: the offset of the data wanted
 * @length: the number of bytes wanted
 * @buffer: (out) (transfer full) (nullable): where the buffer goes
 *
 * Produces a buffer for a pull on @pad; called with the pad's stream lock held.
 *
 * Returns: the flow result; on anything but #KRV_FLOW_OK no buffer is returned
 */
typedef KrvFlowReturn (*KrvPadGetRangeFunction) (KrvPad *pad, guint64 offset, guint length,
                                                 KrvBuffer **buffer);
/**
 * KrvPadCheckGetRangeFunction:
 * @pad: the source pad
 *
 * Tells whether pulling random ranges from @pad is efficient.
 *
 * Returns: TRUE when @pad can work in pull mode
 */
typedef gboolean (*KrvPadCheckGetRangeFunction) (KrvPad *pad);
/**
 * KrvPadEventFunction:
 * @pad: the pad the event arrives on
 * @event: (transfer full): the event, owned by the function
 *
 * Handles an event sent to @pad.
 *
 * Returns: TRUE when the event was handled
 */
typedef gboolean (*KrvPadEventFunction) (KrvPad *pad, KrvEvent *event);
/**
 * KrvPadQueryFunction:
 * @pad: the pad queried
 * @query: (transfer none): the query, to be answered in place
 *
 * Answers a query on @pad.
 *
 * Returns: TRUE when the query was answered
 */
typedef gboolean (*KrvPadQueryFunction) (KrvPad *pad, KrvQuery *query);
/**
 * KrvPadQueryTypeFunction:
 * @pad: the pad
 *
 * Lists the query types @pad answers.
 *
 * Returns: (transfer none) (array zero-terminated=1): the types, ending with #KRV_QUERY_NONE
 */
typedef const KrvQueryType *(*KrvPadQueryTypeFunction) (KrvPad *pad);
/**
 * KrvPadIntLinkFunction:
 * @pad: the pad
 *
 * Lists the pads of the same element that @pad passes data to or from.
 *
 * Returns: (transfer container) (element-type KrvPad): a new list holding no references
 */
typedef GList *(*KrvPadIntLinkFunction) (KrvPad *pad);
/**
 * KrvPadIterIntLinkFunction:
 * @pad: the pad
 *
 * Iterates the pads of the same element that @pad passes data to or from.
 *
 * Returns: (transfer full) (nullable): a new iterator of #KrvPad
 */
typedef KrvIterator *(*KrvPadIterIntLinkFunction) (KrvPad *pad);
/**
 * KrvPadLinkFunction:
 * @pad: the pad being linked
 * @peer: the pad it is linked to
 *
 * Accepts or refuses a link; called without the pads' locks, after the peers are set.
 *
 * Returns: the link result
 */
typedef KrvPadLinkReturn (*KrvPadLinkFunction) (KrvPad *pad, KrvPad *peer);
/**
 * KrvPadUnlinkFunction:
 * @pad: the pad being unlinked
 *
 * Notifies an unlink; called with the object locks of both pads held, so it must not take them.
 */
typedef void (*KrvPadUnlinkFunction) (KrvPad *pad);
/**
 * KrvPadGetCapsFunction:
 * @pad: the pad
 *
 * Reports the caps @pad can handle now.
 *
 * Returns: (transfer full): the caps
 */
typedef KrvCaps *(*KrvPadGetCapsFunction) (KrvPad *pad);
/**
 * KrvPadSetCapsFunction:
 * @pad: the pad
 * @caps: (transfer none): the fixed caps to use
 *
 * Configures @pad for @caps.
 *
 * Returns: TRUE when the caps were accepted
 */
typedef gboolean (*KrvPadSetCapsFunction) (KrvPad *pad, KrvCaps *caps);
/**
 * KrvPadAcceptCapsFunction:
 * @pad: the pad
 * @caps: (transfer none): the caps to check
 *
 * Tells whether @pad can take @caps.
 *
 * Returns: TRUE when @caps are acceptable
 */
typedef gboolean (*KrvPadAcceptCapsFunction) (KrvPad *pad, KrvCaps *caps);
/**
 * KrvPadFixateCapsFunction:
 * @pad: the pad
 * @caps: (transfer none): the writable caps to fixate in place
 *
 * Fixates @caps in place with the pad's preferred values.
 */
typedef void (*KrvPadFixateCapsFunction) (KrvPad *pad, KrvCaps *caps);
/**
 * KrvPadBufferAllocFunction:
 * @pad: the sink pad asked for a buffer
 * @offset: the offset of the buffer
 * @size: the size of the buffer
 * @caps: (transfer none) (nullable): the caps of the buffer
 * @buf: (out) (transfer full) (nullable): where the buffer goes
 *
 * Allocates a buffer for the upstream peer of @pad.
 *
 * Returns: the flow result; on anything but #KRV_FLOW_OK no buffer is returned
 */
typedef KrvFlowReturn (*KrvPadBufferAllocFunction) (KrvPad *pad, guint64 offset, gint size,
                                                    KrvCaps *caps, KrvBuffer **buf);
/**
 * KrvPadDispatcherFunction:
 * @pad: the peer of an internally linked pad
 * @data: (closure): the data given to krv_pad_dispatcher()
 *
 * Called by krv_pad_dispatcher() for the peer of each internally linked pad.
 *
 * Returns: TRUE to stop the dispatch
 */
typedef gboolean (*KrvPadDispatcherFunction) (KrvPad *pad, gpointer data);
/**
 * KrvPadBlockCallback:
 * @pad: the pad
 * @blocked: TRUE when the pad has just blocked, FALSE once it is unblocked
 * @user_data: (closure): the data given with the callback
 *
 * Told when a block set with krv_pad_set_blocked_async() takes effect; called from the streaming
 * thread, with no pad lock held.
 */
typedef void (*KrvPadBlockCallback) (KrvPad *pad, gboolean blocked, gpointer user_data);
/**
 * KrvPadProbeCallback:
 * @pad: the pad the data passes
 * @data: (transfer none): the buffer or event
 * @user_data: (closure): the data given with the handler
 *
 * A pad probe handler, called from the streaming thread for each buffer or event.
 *
 * Returns: FALSE to drop the data
 */
typedef gboolean (*KrvPadProbeCallback) (KrvPad *pad, KrvMiniObject *data, gpointer user_data);

/**
 * KrvPad:
 *
 * The connection point of an element: a source pad links to one sink pad and passes
 * buffers and events down to it, queries and events travel both ways. The object lock
 * guards peer, caps, padtemplate, mode, the flags and the probe counts; the stream lock is
 * held while data or a serialised event passes. Function slots are set before the pad is
 * used, without locking.
 */
/**
 * KrvPad::linked:
 * @pad: the pad
 * @peer: the pad it was linked to
 *
 * Emitted on both pads after a successful link.
 */
/**
 * KrvPad::unlinked:
 * @pad: the pad
 * @peer: the pad it was unlinked from
 *
 * Emitted on both pads after an unlink.
 */
/**
 * KrvPad::request-link:
 * @pad: the pad
 *
 * Emitted when a link to @pad is requested.
 */
/**
 * KrvPad::have-data:
 * @pad: the pad
 * @data: (transfer none): the buffer or event passing
 *
 * Emitted for each buffer or event passing when probes are installed; a handler returning
 * FALSE drops the data. Detailed "buffer" or "event".
 *
 * Returns: FALSE to drop the data
 */
/**
 * KrvPad:caps:
 *
 * The caps set on the pad (read-only; #KrvCaps or NULL).
 */
/**
 * KrvPad:direction:
 *
 * The direction of the pad (construct-only).
 */
/**
 * KrvPad:template:
 *
 * The #KrvPadTemplate the pad was made from, or NULL.
 */
struct _KrvPad {
  /* Must come first so that a pad can be cast to KrvObject and GObject. The pad has no flags or
     lock of its own; it uses the ones in here. */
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
  /* Forms one set with block_data, block_destroy_data and block_callback_called. Replace them
     together under the object lock; otherwise a destroy function could be run on data that belongs
     to a different callback. */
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

  /* Guarded by the object lock. KRV_PAD_IS_ACTIVE reads it without locking, so that answer may be
     out of date at once unless the caller holds the lock. */
  KrvActivateMode mode;

  KrvPadQueryTypeFunction querytypefunc;
  KrvPadQueryFunction queryfunc;
  KrvPadIntLinkFunction intlinkfunc;
  KrvPadBufferAllocFunction bufferallocfunc;

  /* A count and not a boolean: with two buffer probes attached, removing one has to leave 1, or
     the other would go unheard. Events are counted apart from buffers in the next field. */
  gint do_buffer_signals;
  gint do_event_signals;

  KrvPadIterIntLinkFunction iterintlinkfunc;
  /* Releases block_data, although it stands far from it in the struct. */
  GDestroyNotify block_destroy_data;
  gboolean block_callback_called;

  /*< private >*/
  KrvPadPrivate *priv;
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvPadClass:
 * @parent_class: the parent class
 * @linked: default handler of #KrvPad::linked
 * @unlinked: default handler of #KrvPad::unlinked
 * @request_link: default handler of #KrvPad::request-link
 * @have_data: default handler of #KrvPad::have-data
 *
 * The class of pads.
 */
struct _KrvPadClass {
  KrvObjectClass parent_class;

  /* signals */
  void (*linked) (KrvPad *pad, KrvPad *peer);
  void (*unlinked) (KrvPad *pad, KrvPad *peer);
  void (*request_link) (KrvPad *pad);
  /* One signal carries both buffers and events, typed as their common base, so a handler must
     check the runtime type of data before casting it. The result is a keep-or-drop answer, FALSE
     meaning drop. */
  gboolean (*have_data) (KrvPad *pad, KrvMiniObject *data);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/* Field accessors */
/**
 * KRV_PAD_NAME:
 * @pad: a #KrvPad
 *
 * The name of @pad, borrowed; read it with the object lock held.
 */
#define KRV_PAD_NAME(pad) (KRV_OBJECT_NAME (pad))
/**
 * KRV_PAD_PARENT:
 * @pad: a #KrvPad
 *
 * The parent element of @pad, borrowed, or NULL.
 */
#define KRV_PAD_PARENT(pad) ((KrvElement *) (KRV_OBJECT_PARENT (pad)))
/**
 * KRV_PAD_ELEMENT_PRIVATE:
 * @pad: a #KrvPad
 *
 * The pointer stored with krv_pad_set_element_private().
 */
#define KRV_PAD_ELEMENT_PRIVATE(pad) (KRV_PAD_CAST (pad)->element_private)
/**
 * KRV_PAD_PAD_TEMPLATE:
 * @pad: a #KrvPad
 *
 * The template of @pad, borrowed, or NULL.
 */
#define KRV_PAD_PAD_TEMPLATE(pad) (KRV_PAD_CAST (pad)->padtemplate)
/**
 * KRV_PAD_DIRECTION:
 * @pad: a #KrvPad
 *
 * The direction of @pad.
 */
#define KRV_PAD_DIRECTION(pad) (KRV_PAD_CAST (pad)->direction)
/**
 * KRV_PAD_TASK:
 * @pad: a #KrvPad
 *
 * The task of @pad, borrowed, or NULL.
 */
#define KRV_PAD_TASK(pad) (KRV_PAD_CAST (pad)->task)
/**
 * KRV_PAD_ACTIVATE_MODE:
 * @pad: a #KrvPad
 *
 * The #KrvActivateMode @pad is active in.
 */
#define KRV_PAD_ACTIVATE_MODE(pad) (KRV_PAD_CAST (pad)->mode)
/**
 * KRV_PAD_ACTIVATEFUNC:
 * @pad: a #KrvPad
 *
 * The activate function slot of @pad.
 */
#define KRV_PAD_ACTIVATEFUNC(pad) (KRV_PAD_CAST (pad)->activatefunc)
/**
 * KRV_PAD_ACTIVATEPUSHFUNC:
 * @pad: a #KrvPad
 *
 * The push-mode activation function slot of @pad.
 */
#define KRV_PAD_ACTIVATEPUSHFUNC(pad) (KRV_PAD_CAST (pad)->activatepushfunc)
/**
 * KRV_PAD_ACTIVATEPULLFUNC:
 * @pad: a #KrvPad
 *
 * The pull-mode activation function slot of @pad.
 */
#define KRV_PAD_ACTIVATEPULLFUNC(pad) (KRV_PAD_CAST (pad)->activatepullfunc)
/**
 * KRV_PAD_CHAINFUNC:
 * @pad: a #KrvPad
 *
 * The chain function slot of @pad.
 */
#define KRV_PAD_CHAINFUNC(pad) (KRV_PAD_CAST (pad)->chainfunc)
/**
 * KRV_PAD_CHECKGETRANGEFUNC:
 * @pad: a #KrvPad
 *
 * The check-getrange function slot of @pad.
 */
#define KRV_PAD_CHECKGETRANGEFUNC(pad) (KRV_PAD_CAST (pad)->checkgetrangefunc)
/**
 * KRV_PAD_GETRANGEFUNC:
 * @pad: a #KrvPad
 *
 * The getrange function slot of @pad.
 */
#define KRV_PAD_GETRANGEFUNC(pad) (KRV_PAD_CAST (pad)->getrangefunc)
/**
 * KRV_PAD_EVENTFUNC:
 * @pad: a #KrvPad
 *
 * The event function slot of @pad.
 */
#define KRV_PAD_EVENTFUNC(pad) (KRV_PAD_CAST (pad)->eventfunc)
/**
 * KRV_PAD_QUERYTYPEFUNC:
 * @pad: a #KrvPad
 *
 * The query-type function slot of @pad.
 */
#define KRV_PAD_QUERYTYPEFUNC(pad) (KRV_PAD_CAST (pad)->querytypefunc)
/**
 * KRV_PAD_QUERYFUNC:
 * @pad: a #KrvPad
 *
 * The query function slot of @pad.
 */
#define KRV_PAD_QUERYFUNC(pad) (KRV_PAD_CAST (pad)->queryfunc)
/**
 * KRV_PAD_INTLINKFUNC:
 * @pad: a #KrvPad
 *
 * The internal-link function slot of @pad.
 */
#define KRV_PAD_INTLINKFUNC(pad) (KRV_PAD_CAST (pad)->intlinkfunc)
/**
 * KRV_PAD_ITERINTLINKFUNC:
 * @pad: a #KrvPad
 *
 * The internal-link iterate function slot of @pad.
 */
#define KRV_PAD_ITERINTLINKFUNC(pad) (KRV_PAD_CAST (pad)->iterintlinkfunc)
/**
 * KRV_PAD_PEER:
 * @pad: a #KrvPad
 *
 * The peer of @pad, borrowed, or NULL; read it with the object lock held.
 */
#define KRV_PAD_PEER(pad) (KRV_PAD_CAST (pad)->peer)
/**
 * KRV_PAD_LINKFUNC:
 * @pad: a #KrvPad
 *
 * The link function slot of @pad.
 */
#define KRV_PAD_LINKFUNC(pad) (KRV_PAD_CAST (pad)->linkfunc)
/**
 * KRV_PAD_UNLINKFUNC:
 * @pad: a #KrvPad
 *
 * The unlink function slot of @pad.
 */
#define KRV_PAD_UNLINKFUNC(pad) (KRV_PAD_CAST (pad)->unlinkfunc)
/**
 * KRV_PAD_CAPS:
 * @pad: a #KrvPad
 *
 * The caps set on @pad, borrowed, or NULL; read them with the object lock held.
 */
#define KRV_PAD_CAPS(pad) (KRV_PAD_CAST (pad)->caps)
/**
 * KRV_PAD_GETCAPSFUNC:
 * @pad: a #KrvPad
 *
 * The getcaps function slot of @pad.
 */
#define KRV_PAD_GETCAPSFUNC(pad) (KRV_PAD_CAST (pad)->getcapsfunc)
/**
 * KRV_PAD_SETCAPSFUNC:
 * @pad: a #KrvPad
 *
 * The setcaps function slot of @pad.
 */
#define KRV_PAD_SETCAPSFUNC(pad) (KRV_PAD_CAST (pad)->setcapsfunc)
/**
 * KRV_PAD_ACCEPTCAPSFUNC:
 * @pad: a #KrvPad
 *
 * The acceptcaps function slot of @pad.
 */
#define KRV_PAD_ACCEPTCAPSFUNC(pad) (KRV_PAD_CAST (pad)->acceptcapsfunc)
/**
 * KRV_PAD_FIXATECAPSFUNC:
 * @pad: a #KrvPad
 *
 * The fixatecaps function slot of @pad.
 */
#define KRV_PAD_FIXATECAPSFUNC(pad) (KRV_PAD_CAST (pad)->fixatecapsfunc)
/**
 * KRV_PAD_BUFFERALLOCFUNC:
 * @pad: a #KrvPad
 *
 * The bufferalloc function slot of @pad.
 */
#define KRV_PAD_BUFFERALLOCFUNC(pad) (KRV_PAD_CAST (pad)->bufferallocfunc)
/**
 * KRV_PAD_DO_BUFFER_SIGNALS:
 * @pad: a #KrvPad
 *
 * The number of buffer probes on @pad.
 */
#define KRV_PAD_DO_BUFFER_SIGNALS(pad) (KRV_PAD_CAST (pad)->do_buffer_signals)
/**
 * KRV_PAD_DO_EVENT_SIGNALS:
 * @pad: a #KrvPad
 *
 * The number of event probes on @pad.
 */
#define KRV_PAD_DO_EVENT_SIGNALS(pad) (KRV_PAD_CAST (pad)->do_event_signals)

/**
 * KRV_PAD_IS_LINKED:
 * @pad: a #KrvPad
 *
 * TRUE when @pad has a peer.
 */
#define KRV_PAD_IS_LINKED(pad) (KRV_PAD_PEER (pad) != NULL)
/**
 * KRV_PAD_IS_SRC:
 * @pad: a #KrvPad
 *
 * TRUE when @pad is a source pad.
 */
#define KRV_PAD_IS_SRC(pad) (KRV_PAD_DIRECTION (pad) == KRV_PAD_SRC)
/**
 * KRV_PAD_IS_SINK:
 * @pad: a #KrvPad
 *
 * TRUE when @pad is a sink pad.
 */
#define KRV_PAD_IS_SINK(pad) (KRV_PAD_DIRECTION (pad) == KRV_PAD_SINK)
/**
 * KRV_PAD_IS_ACTIVE:
 * @pad: a #KrvPad
 *
 * TRUE when @pad is active in push or pull mode.
 */
#define KRV_PAD_IS_ACTIVE(pad) (KRV_PAD_ACTIVATE_MODE (pad) != KRV_ACTIVATE_NONE)
/**
 * KRV_PAD_IS_BLOCKED:
 * @pad: a #KrvPad
 *
 * TRUE when @pad is set to block.
 */
#define KRV_PAD_IS_BLOCKED(pad) (KRV_OBJECT_FLAG_IS_SET (pad, KRV_PAD_BLOCKED))
/**
 * KRV_PAD_IS_BLOCKING:
 * @pad: a #KrvPad
 *
 * TRUE when a streaming thread waits in the block of @pad.
 */
#define KRV_PAD_IS_BLOCKING(pad) (KRV_OBJECT_FLAG_IS_SET (pad, KRV_PAD_BLOCKING))
/**
 * KRV_PAD_IS_FLUSHING:
 * @pad: a #KrvPad
 *
 * TRUE when @pad is flushing.
 */
#define KRV_PAD_IS_FLUSHING(pad) (KRV_OBJECT_FLAG_IS_SET (pad, KRV_PAD_FLUSHING))
/**
 * KRV_PAD_IS_IN_GETCAPS:
 * @pad: a #KrvPad
 *
 * TRUE while @pad runs its getcaps function.
 */
#define KRV_PAD_IS_IN_GETCAPS(pad) (KRV_OBJECT_FLAG_IS_SET (pad, KRV_PAD_IN_GETCAPS))
/**
 * KRV_PAD_IS_IN_SETCAPS:
 * @pad: a #KrvPad
 *
 * TRUE while @pad runs its setcaps function.
 */
#define KRV_PAD_IS_IN_SETCAPS(pad) (KRV_OBJECT_FLAG_IS_SET (pad, KRV_PAD_IN_SETCAPS))
/**
 * KRV_PAD_SET_FLUSHING:
 * @pad: a #KrvPad
 *
 * Sets @pad flushing; needs the object lock held.
 */
#define KRV_PAD_SET_FLUSHING(pad) (KRV_OBJECT_FLAG_SET (pad, KRV_PAD_FLUSHING))
/**
 * KRV_PAD_UNSET_FLUSHING:
 * @pad: a #KrvPad
 *
 * Clears the flushing flag of @pad; needs the object lock held.
 */
#define KRV_PAD_UNSET_FLUSHING(pad) (KRV_OBJECT_FLAG_UNSET (pad, KRV_PAD_FLUSHING))

/* The stream lock (recursive): taken before the pad's object lock. */
/**
 * KRV_PAD_GET_STREAM_LOCK:
 * @pad: a #KrvPad
 *
 * The stream lock of @pad, a #GRecMutex.
 */
#define KRV_PAD_GET_STREAM_LOCK(pad) (&(KRV_PAD_CAST (pad)->stream_lock))
/**
 * KRV_PAD_STREAM_LOCK:
 * @pad: a #KrvPad
 *
 * Takes the pad's recursive stream lock: before the pad's object lock in the lock order.
 */
#define KRV_PAD_STREAM_LOCK(pad) g_rec_mutex_lock (KRV_PAD_GET_STREAM_LOCK (pad))
/**
 * KRV_PAD_STREAM_TRYLOCK:
 * @pad: a #KrvPad
 *
 * Takes the stream lock of @pad when it is free.
 */
#define KRV_PAD_STREAM_TRYLOCK(pad) g_rec_mutex_trylock (KRV_PAD_GET_STREAM_LOCK (pad))
/**
 * KRV_PAD_STREAM_UNLOCK:
 * @pad: a #KrvPad
 *
 * Releases the pad's stream lock.
 */
#define KRV_PAD_STREAM_UNLOCK(pad) g_rec_mutex_unlock (KRV_PAD_GET_STREAM_LOCK (pad))

/* For the element's own use; the core never waits on them. */
/**
 * KRV_PAD_GET_PREROLL_LOCK:
 * @pad: a #KrvPad
 *
 * The preroll lock of @pad, for the element's own use.
 */
#define KRV_PAD_GET_PREROLL_LOCK(pad) (&(KRV_PAD_CAST (pad)->preroll_lock))
/**
 * KRV_PAD_PREROLL_LOCK:
 * @pad: a #KrvPad
 *
 * Takes the preroll lock of @pad.
 */
#define KRV_PAD_PREROLL_LOCK(pad) g_mutex_lock (KRV_PAD_GET_PREROLL_LOCK (pad))
/**
 * KRV_PAD_PREROLL_TRYLOCK:
 * @pad: a #KrvPad
 *
 * Takes the preroll lock of @pad when it is free.
 */
#define KRV_PAD_PREROLL_TRYLOCK(pad) g_mutex_trylock (KRV_PAD_GET_PREROLL_LOCK (pad))
/**
 * KRV_PAD_PREROLL_UNLOCK:
 * @pad: a #KrvPad
 *
 * Releases the preroll lock of @pad.
 */
#define KRV_PAD_PREROLL_UNLOCK(pad) g_mutex_unlock (KRV_PAD_GET_PREROLL_LOCK (pad))
/**
 * KRV_PAD_GET_PREROLL_COND:
 * @pad: a #KrvPad
 *
 * The preroll condition of @pad.
 */
#define KRV_PAD_GET_PREROLL_COND(pad) (&(KRV_PAD_CAST (pad)->preroll_cond))
/**
 * KRV_PAD_PREROLL_WAIT:
 * @pad: a #KrvPad
 *
 * Waits on the preroll condition; needs the preroll lock held.
 */
#define KRV_PAD_PREROLL_WAIT(pad) \
  g_cond_wait (KRV_PAD_GET_PREROLL_COND (pad), KRV_PAD_GET_PREROLL_LOCK (pad))
/**
 * KRV_PAD_PREROLL_SIGNAL:
 * @pad: a #KrvPad
 *
 * Wakes one waiter of the preroll condition.
 */
#define KRV_PAD_PREROLL_SIGNAL(pad) g_cond_signal (KRV_PAD_GET_PREROLL_COND (pad))
/**
 * KRV_PAD_PREROLL_BROADCAST:
 * @pad: a #KrvPad
 *
 * Wakes every waiter of the preroll condition.
 */
#define KRV_PAD_PREROLL_BROADCAST(pad) g_cond_broadcast (KRV_PAD_GET_PREROLL_COND (pad))

/**
 * KRV_PAD_BLOCK_GET_COND:
 * @pad: a #KrvPad
 *
 * The condition a streaming thread blocked in @pad waits on.
 */
#define KRV_PAD_BLOCK_GET_COND(pad) (&(KRV_PAD_CAST (pad)->block_cond))
/**
 * KRV_PAD_BLOCK_WAIT:
 * @pad: a #KrvPad
 *
 * Waits on the block condition; needs the object lock held. Waiters are counted, so a
 * wakeup nobody waits for costs nothing.
 */
#define KRV_PAD_BLOCK_WAIT(pad) _krv_pad_block_wait (KRV_PAD_CAST (pad))
/**
 * KRV_PAD_BLOCK_SIGNAL:
 * @pad: a #KrvPad
 *
 * Wakes one waiter of the block condition.
 */
#define KRV_PAD_BLOCK_SIGNAL(pad) g_cond_signal (KRV_PAD_BLOCK_GET_COND (pad))
/**
 * KRV_PAD_BLOCK_BROADCAST:
 * @pad: a #KrvPad
 *
 * Wakes every waiter of the block condition.
 */
#define KRV_PAD_BLOCK_BROADCAST(pad) g_cond_broadcast (KRV_PAD_BLOCK_GET_COND (pad))

/**
 * KRV_DEBUG_PAD_NAME:
 * @pad: a #KrvPad or NULL
 *
 * Two arguments, the parent's name and the pad's, for a "%s:%s" in a log line.
 */
#define KRV_DEBUG_PAD_NAME(pad)                                                  \
  ((pad) != NULL && KRV_OBJECT_PARENT (pad) != NULL)                             \
      ? KRV_STR_NULL (KRV_OBJECT_NAME (KRV_OBJECT_PARENT (pad)))                 \
      : "''",                                                                    \
  ((pad) != NULL) ? KRV_STR_NULL (KRV_OBJECT_NAME (pad)) : "''"

GType krv_pad_get_type (void);

/* Flow names */
/**
 * krv_flow_get_name:
 * @ret: a flow result
 *
 * The name of @ret ("ok", "not-linked", ...); custom codes are clamped to the nearest named one.
 *
 * Returns: (transfer none): a static string, "unknown" for a value with no name
 */
const gchar *krv_flow_get_name (KrvFlowReturn ret);
/**
 * krv_flow_to_quark:
 * @ret: a flow result
 *
 * The quark of the name of @ret.
 *
 * Returns: the quark, 0 for a value with no name
 */
GQuark krv_flow_to_quark (KrvFlowReturn ret);

/* Creation */
/**
 * krv_pad_new:
 * @name: (nullable): the name, or NULL for a unique default name
 * @direction: the direction
 *
 * Creates a pad with no template.
 *
 * Returns: (transfer floating): a new pad
 */
KrvPad *krv_pad_new (const gchar *name, KrvPadDirection direction);
/**
 * krv_pad_new_from_template:
 * @templ: the template
 * @name: (nullable): the name, or NULL for a unique default name
 *
 * Creates a pad with the direction and caps of @templ; the pad holds a reference on @templ.
 *
 * Returns: (transfer floating) (nullable): a new pad
 */
KrvPad *krv_pad_new_from_template (KrvPadTemplate *templ, const gchar *name);
/**
 * krv_pad_new_from_static_template:
 * @templ: the static template
 * @name: (nullable): the name, or NULL for a unique default name
 *
 * Creates a pad from a static template, through krv_static_pad_template_get().
 *
 * Returns: (transfer floating) (nullable): a new pad
 */
KrvPad *krv_pad_new_from_static_template (KrvStaticPadTemplate *templ, const gchar *name);

/**
 * krv_pad_get_direction:
 * @pad: a pad
 *
 * Returns: the direction of @pad
 */
KrvPadDirection krv_pad_get_direction (KrvPad *pad);
/**
 * krv_pad_set_element_private:
 * @pad: a pad
 * @priv: (nullable): any pointer
 *
 * Stores a pointer for the element's own use; the pad does not own it. Unlike the other
 * functions this one does not check its argument.
 */
void krv_pad_set_element_private (KrvPad *pad, gpointer priv);
/**
 * krv_pad_get_element_private:
 * @pad: a pad
 *
 * Returns: (transfer none) (nullable): the pointer stored with krv_pad_set_element_private()
 */
gpointer krv_pad_get_element_private (KrvPad *pad);
/**
 * krv_pad_get_pad_template:
 * @pad: a pad
 *
 * The template @pad was made from. Unlike most getters this one returns no reference.
 *
 * Returns: (transfer none) (nullable): the template, valid while @pad holds it
 */
KrvPadTemplate *krv_pad_get_pad_template (KrvPad *pad);
/**
 * krv_pad_get_parent_element:
 * @pad: a pad
 *
 * The parent of @pad when that is an element.
 *
 * Returns: (transfer full) (nullable): the parent element
 */
KrvElement *krv_pad_get_parent_element (KrvPad *pad);

/* Activation */
/**
 * krv_pad_set_active:
 * @pad: a pad
 * @active: TRUE to activate
 *
 * Activates @pad through its activate function (the default one activates push mode), or
 * deactivates it in whatever mode it is in; an inactive pad refuses data.
 *
 * Returns: TRUE on success
 */
gboolean krv_pad_set_active (KrvPad *pad, gboolean active);
/* behind KRV_PAD_BLOCK_WAIT */
void _krv_pad_block_wait (KrvPad *pad);
/**
 * krv_pad_is_active:
 * @pad: a pad
 *
 * Returns: TRUE when @pad is active in push or pull mode
 */
gboolean krv_pad_is_active (KrvPad *pad);
/**
 * krv_pad_activate_pull:
 * @pad: a pad
 * @active: TRUE to activate
 *
 * Activates or deactivates @pad in pull mode; a sink pad also activates its peer.
 *
 * Returns: TRUE on success
 */
gboolean krv_pad_activate_pull (KrvPad *pad, gboolean active);
/**
 * krv_pad_activate_push:
 * @pad: a pad
 * @active: TRUE to activate
 *
 * Activates or deactivates @pad in push mode.
 *
 * Returns: TRUE on success
 */
gboolean krv_pad_activate_push (KrvPad *pad, gboolean active);

/* Blocking */
/**
 * krv_pad_set_blocked:
 * @pad: a pad
 * @blocked: TRUE to block
 *
 * Blocks or unblocks the data flow through @pad. Blocking waits until a streaming thread
 * has reached the block, so it must not be called from the pad's own streaming thread.
 *
 * Returns: TRUE when the state changed, FALSE when @pad was already in it
 */
gboolean krv_pad_set_blocked (KrvPad *pad, gboolean blocked);
/**
 * krv_pad_set_blocked_async:
 * @pad: a pad
 * @blocked: TRUE to block
 * @callback: (scope forever) (nullable): told when the block takes effect
 * @user_data: (closure): data for @callback
 *
 * Blocks or unblocks @pad without waiting: @callback runs in the streaming thread when the
 * pad blocks (and when it is unblocked). @callback is kept until the next block call
 * replaces it; use krv_pad_set_blocked_async_full() to be told when @user_data is dropped.
 *
 * Returns: TRUE when the state changed
 */
gboolean krv_pad_set_blocked_async (KrvPad *pad, gboolean blocked, KrvPadBlockCallback callback,
                                    gpointer user_data);
/**
 * krv_pad_set_blocked_async_full:
 * @pad: a pad
 * @blocked: TRUE to block
 * @callback: (scope notified) (nullable): told when the block takes effect
 * @user_data: (closure): data for @callback
 * @destroy_data: (destroy user_data) (nullable): frees @user_data once @callback is replaced
 *
 * As krv_pad_set_blocked_async(), with a function that frees @user_data when the callback
 * is replaced or the pad goes away.
 *
 * Returns: TRUE when the state changed
 */
gboolean krv_pad_set_blocked_async_full (KrvPad *pad, gboolean blocked,
                                         KrvPadBlockCallback callback, gpointer user_data,
                                         GDestroyNotify destroy_data);
/**
 * krv_pad_is_blocked:
 * @pad: a pad
 *
 * Returns: TRUE when @pad is set to block
 */
gboolean krv_pad_is_blocked (KrvPad *pad);
/**
 * krv_pad_is_blocking:
 * @pad: a pad
 *
 * Returns: TRUE when a streaming thread is waiting in the block of @pad
 */
gboolean krv_pad_is_blocking (KrvPad *pad);

/* Function slots */
/**
 * krv_pad_set_activate_function:
 * @pad: a pad
 * @activate: (scope forever): the function
 *
 * Sets the function krv_pad_set_active() calls to activate @pad. Set function slots before
 * the pad is used: they are written without locking. Each slot keeps its function for the
 * pad's lifetime or until replaced.
 */
void krv_pad_set_activate_function (KrvPad *pad, KrvPadActivateFunction activate);
/**
 * krv_pad_set_activatepull_function:
 * @pad: a pad
 * @activatepull: (scope forever): the function
 *
 * Sets the function run when @pad is activated or deactivated in pull mode.
 */
void krv_pad_set_activatepull_function (KrvPad *pad, KrvPadActivateModeFunction activatepull);
/**
 * krv_pad_set_activatepush_function:
 * @pad: a pad
 * @activatepush: (scope forever): the function
 *
 * Sets the function run when @pad is activated or deactivated in push mode.
 */
void krv_pad_set_activatepush_function (KrvPad *pad, KrvPadActivateModeFunction activatepush);
/**
 * krv_pad_set_chain_function:
 * @pad: a sink pad
 * @chain: (scope forever): the function
 *
 * Sets the function that receives the buffers pushed into @pad.
 */
void krv_pad_set_chain_function (KrvPad *pad, KrvPadChainFunction chain);
/**
 * krv_pad_set_chain_list_function:
 * @pad: a sink pad
 * @chainlist: (scope forever): the function
 *
 * Sets the function that receives the buffer lists pushed into @pad; without one each
 * group of a list reaches the chain function as one merged buffer.
 */
void krv_pad_set_chain_list_function (KrvPad *pad, KrvPadChainListFunction chainlist);
/**
 * krv_pad_set_getrange_function:
 * @pad: a source pad
 * @get: (scope forever): the function
 *
 * Sets the function that produces data when the peer of @pad pulls a range.
 */
void krv_pad_set_getrange_function (KrvPad *pad, KrvPadGetRangeFunction get);
/**
 * krv_pad_set_checkgetrange_function:
 * @pad: a source pad
 * @check: (scope forever): the function
 *
 * Sets the function krv_pad_check_pull_range() asks.
 */
void krv_pad_set_checkgetrange_function (KrvPad *pad, KrvPadCheckGetRangeFunction check);
/**
 * krv_pad_set_bufferalloc_function:
 * @pad: a sink pad
 * @bufalloc: (scope forever): the function
 *
 * Sets the function that allocates buffers for the upstream peer of @pad.
 */
void krv_pad_set_bufferalloc_function (KrvPad *pad, KrvPadBufferAllocFunction bufalloc);
/**
 * krv_pad_set_event_function:
 * @pad: a pad
 * @event: (scope forever): the function
 *
 * Sets the function that handles the events sent to @pad.
 */
void krv_pad_set_event_function (KrvPad *pad, KrvPadEventFunction event);
/**
 * krv_pad_set_query_function:
 * @pad: a pad
 * @query: (scope forever): the function
 *
 * Sets the function that answers the queries on @pad.
 */
void krv_pad_set_query_function (KrvPad *pad, KrvPadQueryFunction query);
/**
 * krv_pad_set_query_type_function:
 * @pad: a pad
 * @type_func: (scope forever): the function
 *
 * Sets the function that lists the query types @pad answers.
 */
void krv_pad_set_query_type_function (KrvPad *pad, KrvPadQueryTypeFunction type_func);
/**
 * krv_pad_set_internal_link_function:
 * @pad: a pad
 * @intlink: (scope forever): the function
 *
 * Sets the function that lists the internal links of @pad.
 */
void krv_pad_set_internal_link_function (KrvPad *pad, KrvPadIntLinkFunction intlink);
/**
 * krv_pad_set_iterate_internal_links_function:
 * @pad: a pad
 * @iterintlink: (scope forever): the function
 *
 * Sets the function that iterates the internal links of @pad.
 */
void krv_pad_set_iterate_internal_links_function (KrvPad *pad,
                                                  KrvPadIterIntLinkFunction iterintlink);
/**
 * krv_pad_set_link_function:
 * @pad: a pad
 * @link: (scope forever): the function
 *
 * Sets the function that accepts or refuses links of @pad.
 */
void krv_pad_set_link_function (KrvPad *pad, KrvPadLinkFunction link);
/**
 * krv_pad_set_unlink_function:
 * @pad: a pad
 * @unlink: (scope forever): the function
 *
 * Sets the function told of unlinks of @pad; it runs with both pads' object locks held.
 */
void krv_pad_set_unlink_function (KrvPad *pad, KrvPadUnlinkFunction unlink);
/**
 * krv_pad_set_getcaps_function:
 * @pad: a pad
 * @getcaps: (scope forever): the function
 *
 * Sets the function that reports the caps of @pad.
 */
void krv_pad_set_getcaps_function (KrvPad *pad, KrvPadGetCapsFunction getcaps);
/**
 * krv_pad_set_acceptcaps_function:
 * @pad: a pad
 * @acceptcaps: (scope forever): the function
 *
 * Sets the function that checks caps for @pad.
 */
void krv_pad_set_acceptcaps_function (KrvPad *pad, KrvPadAcceptCapsFunction acceptcaps);
/**
 * krv_pad_set_fixatecaps_function:
 * @pad: a pad
 * @fixatecaps: (scope forever): the function
 *
 * Sets the function that fixates caps for @pad.
 */
void krv_pad_set_fixatecaps_function (KrvPad *pad, KrvPadFixateCapsFunction fixatecaps);
/**
 * krv_pad_set_setcaps_function:
 * @pad: a pad
 * @setcaps: (scope forever): the function
 *
 * Sets the function that configures @pad for new caps.
 */
void krv_pad_set_setcaps_function (KrvPad *pad, KrvPadSetCapsFunction setcaps);

/* Linking */
/**
 * krv_pad_link:
 * @srcpad: the source pad
 * @sinkpad: the sink pad
 *
 * Links @srcpad to @sinkpad with the default checks (hierarchy and caps); emits
 * #KrvPad::linked on both pads. Takes no reference: a pad's peer is borrowed.
 *
 * Returns: the link result
 */
KrvPadLinkReturn krv_pad_link (KrvPad *srcpad, KrvPad *sinkpad);
/**
 * krv_pad_link_full:
 * @srcpad: the source pad
 * @sinkpad: the sink pad
 * @flags: the checks to run
 *
 * Links @srcpad to @sinkpad running the checks in @flags. Calls only the source pad's link
 * function when it has one (the sink pad's otherwise): a source pad's link function is
 * expected to call its peer's, as a sink ghost pad relies on.
 *
 * Returns: the link result
 */
KrvPadLinkReturn krv_pad_link_full (KrvPad *srcpad, KrvPad *sinkpad, KrvPadLinkCheck flags);
/**
 * krv_pad_can_link:
 * @srcpad: the source pad
 * @sinkpad: the sink pad
 *
 * Tells whether the pads could be linked with the default checks, without linking them.
 *
 * Returns: TRUE when they could
 */
gboolean krv_pad_can_link (KrvPad *srcpad, KrvPad *sinkpad);
/**
 * krv_pad_unlink:
 * @srcpad: the source pad
 * @sinkpad: the sink pad
 *
 * Unlinks the pads when @srcpad is linked to @sinkpad, running their unlink functions and
 * emitting #KrvPad::unlinked.
 *
 * Returns: TRUE when they were linked to each other and are now unlinked
 */
gboolean krv_pad_unlink (KrvPad *srcpad, KrvPad *sinkpad);
/**
 * krv_pad_is_linked:
 * @pad: a pad
 *
 * Returns: TRUE when @pad has a peer
 */
gboolean krv_pad_is_linked (KrvPad *pad);
/**
 * krv_pad_get_peer:
 * @pad: a pad
 *
 * Returns: (transfer full) (nullable): the peer of @pad
 */
KrvPad *krv_pad_get_peer (KrvPad *pad);

/* Caps */
/**
 * krv_pad_get_pad_template_caps:
 * @pad: a pad
 *
 * The caps of the pad's template, or ANY caps when it has none.
 *
 * Returns: (transfer none): caps that stay valid while @pad keeps its template (the ANY caps
 * live for the process)
 */
const KrvCaps *krv_pad_get_pad_template_caps (KrvPad *pad);
/**
 * krv_pad_get_caps_reffed:
 * @pad: a pad
 *
 * The caps @pad can handle now: its getcaps function's answer, else its set caps, else its
 * template's caps, else empty caps. The result may be shared: make it writable before changing it.
 *
 * Returns: (transfer full): the caps
 */
KrvCaps *krv_pad_get_caps_reffed (KrvPad *pad);
/**
 * krv_pad_get_caps:
 * @pad: a pad
 *
 * As krv_pad_get_caps_reffed(), made writable.
 *
 * Returns: (transfer full): writable caps
 */
KrvCaps *krv_pad_get_caps (KrvPad *pad);
/**
 * krv_pad_fixate_caps:
 * @pad: a pad
 * @caps: (transfer none): writable, non-empty caps, fixated in place
 *
 * Fixates @caps in place: the pad's fixatecaps function first, then the first structure is
 * kept and each of its fields is fixated to its nearest simple value.
 */
void krv_pad_fixate_caps (KrvPad *pad, KrvCaps *caps);
/**
 * krv_pad_accept_caps:
 * @pad: a pad
 * @caps: (transfer none) (nullable): the caps to check
 *
 * Tells whether @pad can take @caps, through its acceptcaps function or the default check
 * (the caps intersect those the pad reports).
 *
 * Returns: TRUE when @caps are acceptable, or NULL
 */
gboolean krv_pad_accept_caps (KrvPad *pad, KrvCaps *caps);
/**
 * krv_pad_set_caps:
 * @pad: a pad
 * @caps: (transfer none) (nullable): fixed caps, or NULL to clear
 *
 * Sets the caps of @pad after its setcaps function accepts them; the pad takes its own
 * reference. Notifies #KrvPad:caps when they change.
 *
 * Returns: TRUE when the caps were set
 */
gboolean krv_pad_set_caps (KrvPad *pad, KrvCaps *caps);
/**
 * krv_pad_peer_get_caps_reffed:
 * @pad: a pad
 *
 * The caps the peer of @pad can handle (see krv_pad_get_caps_reffed()).
 *
 * Returns: (transfer full) (nullable): the caps, NULL when @pad has no peer
 */
KrvCaps *krv_pad_peer_get_caps_reffed (KrvPad *pad);
/**
 * krv_pad_peer_get_caps:
 * @pad: a pad
 *
 * As krv_pad_peer_get_caps_reffed(), made writable.
 *
 * Returns: (transfer full) (nullable): writable caps, NULL when @pad has no peer
 */
KrvCaps *krv_pad_peer_get_caps (KrvPad *pad);
/**
 * krv_pad_peer_accept_caps:
 * @pad: a pad
 * @caps: (transfer none) (nullable): the caps to check
 *
 * Tells whether the peer of @pad accepts @caps.
 *
 * Returns: TRUE when it does, or when @pad has no peer
 */
gboolean krv_pad_peer_accept_caps (KrvPad *pad, KrvCaps *caps);
/**
 * krv_pad_get_allowed_caps:
 * @pad: a pad
 *
 * The intersection of the caps of @pad and of its peer.
 *
 * Returns: (transfer full) (nullable): the caps, NULL when @pad has no peer
 */
KrvCaps *krv_pad_get_allowed_caps (KrvPad *pad);
/**
 * krv_pad_get_negotiated_caps:
 * @pad: a pad
 *
 * The caps set on @pad while it is linked.
 *
 * Returns: (transfer full) (nullable): the caps, NULL when unlinked or none are set
 */
KrvCaps *krv_pad_get_negotiated_caps (KrvPad *pad);
/**
 * krv_pad_use_fixed_caps:
 * @pad: a pad
 *
 * Makes @pad report only its set caps (or its template's before any are set), through
 * krv_pad_get_fixed_caps_func().
 */
void krv_pad_use_fixed_caps (KrvPad *pad);
/**
 * krv_pad_get_fixed_caps_func:
 * @pad: a pad
 *
 * A getcaps function: the set caps of @pad, else its template's caps, else empty caps.
 *
 * Returns: (transfer full): the caps
 */
KrvCaps *krv_pad_get_fixed_caps_func (KrvPad *pad);
/**
 * krv_pad_proxy_getcaps:
 * @pad: a pad
 *
 * A getcaps function for elements that pass caps through: the intersection of the peer caps
 * of the element's pads of the other direction, limited by the template caps of @pad.
 *
 * Returns: (transfer full): the caps
 */
KrvCaps *krv_pad_proxy_getcaps (KrvPad *pad);
/**
 * krv_pad_proxy_setcaps:
 * @pad: a pad
 * @caps: (transfer none): the caps
 *
 * A setcaps function for elements that pass caps through: sets @caps on every pad of the
 * element of the other direction.
 *
 * Returns: TRUE when every pad took them, FALSE when @pad has no parent element
 */
gboolean krv_pad_proxy_setcaps (KrvPad *pad, KrvCaps *caps);

/* Data flow */
/**
 * krv_pad_push:
 * @pad: a source pad
 * @buffer: (transfer full): the buffer, taken on every path
 *
 * Pushes @buffer into the peer's chain function; blocks while the pad is blocked. Called from
 * the streaming thread.
 *
 * Returns: the flow result
 */
KrvFlowReturn krv_pad_push (KrvPad *pad, KrvBuffer *buffer);
/**
 * krv_pad_push_list:
 * @pad: a source pad
 * @list: (transfer full): the buffer list, taken on every path
 *
 * Pushes @list into the peer's chain-list function (without one, each group of the list
 * reaches the chain function as one merged buffer).
 *
 * Returns: the flow result
 */
KrvFlowReturn krv_pad_push_list (KrvPad *pad, KrvBufferList *list);
/**
 * krv_pad_check_pull_range:
 * @pad: a sink pad
 *
 * Asks the peer of @pad whether pulling random ranges from it is efficient.
 *
 * Returns: TRUE when it is
 */
gboolean krv_pad_check_pull_range (KrvPad *pad);
/**
 * krv_pad_pull_range:
 * @pad: a sink pad
 * @offset: the offset of the data
 * @size: the number of bytes
 * @buffer: (out) (transfer full) (nullable): the buffer, NULL on failure
 *
 * Pulls a range from the peer of @pad; blocks while the pad is blocked. Called from the
 * streaming thread.
 *
 * Returns: the flow result
 */
KrvFlowReturn krv_pad_pull_range (KrvPad *pad, guint64 offset, guint size, KrvBuffer **buffer);
/**
 * krv_pad_chain:
 * @pad: a sink pad
 * @buffer: (transfer full): the buffer, taken on every path
 *
 * Runs the chain function of @pad on @buffer, with its stream lock held.
 *
 * Returns: the flow result
 */
KrvFlowReturn krv_pad_chain (KrvPad *pad, KrvBuffer *buffer);
/**
 * krv_pad_chain_list:
 * @pad: a sink pad
 * @list: (transfer full): the buffer list, taken on every path
 *
 * Runs the chain-list function of @pad on @list (without one, the chain function on each
 * group of the list merged into one buffer).
 *
 * Returns: the flow result
 */
KrvFlowReturn krv_pad_chain_list (KrvPad *pad, KrvBufferList *list);
/**
 * krv_pad_get_range:
 * @pad: a source pad
 * @offset: the offset of the data
 * @size: the number of bytes
 * @buffer: (out) (transfer full) (nullable): the buffer, NULL on failure
 *
 * Runs the getrange function of @pad, with its stream lock held.
 *
 * Returns: the flow result
 */
KrvFlowReturn krv_pad_get_range (KrvPad *pad, guint64 offset, guint size, KrvBuffer **buffer);
/**
 * krv_pad_alloc_buffer:
 * @pad: a source pad
 * @offset: the offset of the buffer
 * @size: the size of the buffer
 * @caps: (transfer none) (nullable): the caps of the buffer
 * @buf: (out) (transfer full) (nullable): the buffer, NULL on failure
 *
 * Asks the peer of @pad for a buffer (its bufferalloc function, else a new buffer of @size).
 *
 * Returns: the flow result
 */
KrvFlowReturn krv_pad_alloc_buffer (KrvPad *pad, guint64 offset, gint size, KrvCaps *caps,
                                    KrvBuffer **buf);
/**
 * krv_pad_alloc_buffer_and_set_caps:
 * @pad: a source pad
 * @offset: the offset of the buffer
 * @size: the size of the buffer
 * @caps: (transfer none) (nullable): the caps of the buffer
 * @buf: (out) (transfer full) (nullable): the buffer, NULL on failure
 *
 * As krv_pad_alloc_buffer(), and sets the buffer's caps on @pad when they differ from its own.
 *
 * Returns: the flow result
 */
KrvFlowReturn krv_pad_alloc_buffer_and_set_caps (KrvPad *pad, guint64 offset, gint size,
                                                 KrvCaps *caps, KrvBuffer **buf);

/* Events */
/**
 * krv_pad_push_event:
 * @pad: a pad
 * @event: (transfer full): the event, taken on every path
 *
 * Sends @event to the peer of @pad, in the direction the event travels.
 *
 * Returns: TRUE when the peer handled it
 */
gboolean krv_pad_push_event (KrvPad *pad, KrvEvent *event);
/**
 * krv_pad_send_event:
 * @pad: a pad
 * @event: (transfer full): the event, taken on every path
 *
 * Runs the event function of @pad on @event; serialised events take the stream lock.
 *
 * Returns: TRUE when the event was handled
 */
gboolean krv_pad_send_event (KrvPad *pad, KrvEvent *event);
/**
 * krv_pad_event_default:
 * @pad: a pad
 * @event: (transfer full): the event, taken on every path
 *
 * The default event handling: pushes @event out of every internally linked pad (an
 * end-of-stream event first pauses the pad's task).
 *
 * Returns: TRUE when one of them handled it
 */
gboolean krv_pad_event_default (KrvPad *pad, KrvEvent *event);

/* Queries */
/**
 * krv_pad_get_query_types:
 * @pad: a pad
 *
 * Returns: (transfer none) (array zero-terminated=1) (nullable): the query types @pad
 * answers, from its query-type function
 */
const KrvQueryType *krv_pad_get_query_types (KrvPad *pad);
/**
 * krv_pad_get_query_types_default:
 * @pad: a pad
 *
 * The query types of the peer of the first internally linked pad that has a peer.
 *
 * Returns: (transfer none) (array zero-terminated=1) (nullable): the query types
 */
const KrvQueryType *krv_pad_get_query_types_default (KrvPad *pad);
/**
 * krv_pad_query:
 * @pad: a pad
 * @query: (transfer none): the query, answered in place
 *
 * Runs the query function of @pad on @query.
 *
 * Returns: TRUE when the query was answered
 */
gboolean krv_pad_query (KrvPad *pad, KrvQuery *query);
/**
 * krv_pad_peer_query:
 * @pad: a pad
 * @query: (transfer none): the query, answered in place
 *
 * Runs krv_pad_query() on the peer of @pad.
 *
 * Returns: TRUE when the query was answered, FALSE when @pad has no peer
 */
gboolean krv_pad_peer_query (KrvPad *pad, KrvQuery *query);
/**
 * krv_pad_query_default:
 * @pad: a pad
 * @query: (transfer none): the query, answered in place
 *
 * The default query handling: forwards @query to the peers of the internally linked pads
 * until one answers it.
 *
 * Returns: TRUE when the query was answered
 */
gboolean krv_pad_query_default (KrvPad *pad, KrvQuery *query);
/**
 * krv_pad_dispatcher:
 * @pad: a pad
 * @dispatch: (scope call): called with the peer of each internally linked pad
 * @data: (closure): data for @dispatch
 *
 * Calls @dispatch with the peer of each pad internally linked to @pad, until one returns TRUE.
 *
 * Returns: the last result of @dispatch, FALSE when it was never called
 */
gboolean krv_pad_dispatcher (KrvPad *pad, KrvPadDispatcherFunction dispatch, gpointer data);

/* Internal links */
/**
 * krv_pad_get_internal_links:
 * @pad: a pad
 *
 * The internal links of @pad, from its internal-link function.
 *
 * Returns: (transfer container) (element-type KrvPad) (nullable): a new list; the pads in it
 * hold no reference
 */
GList *krv_pad_get_internal_links (KrvPad *pad);
/**
 * krv_pad_get_internal_links_default:
 * @pad: a pad
 *
 * The pads of the parent element of the other direction (or the pads of @pad's iterate
 * function).
 *
 * Returns: (transfer container) (element-type KrvPad) (nullable): a new list; the pads in it
 * hold no reference
 */
GList *krv_pad_get_internal_links_default (KrvPad *pad);
/**
 * krv_pad_iterate_internal_links:
 * @pad: a pad
 *
 * Iterates the internal links of @pad, through its iterate function.
 *
 * Returns: (transfer full) (nullable): a new iterator of #KrvPad, NULL when @pad has no
 * iterate function
 */
KrvIterator *krv_pad_iterate_internal_links (KrvPad *pad);
/**
 * krv_pad_iterate_internal_links_default:
 * @pad: a pad
 *
 * Iterates the pads of the parent element of the other direction (or the list of the pad's
 * internal-link function).
 *
 * Returns: (transfer full) (nullable): a new iterator of #KrvPad, NULL when @pad has no parent
 */
KrvIterator *krv_pad_iterate_internal_links_default (KrvPad *pad);

/**
 * krv_pad_add_data_probe:
 * @pad: a pad
 * @handler: (scope forever) (type KrvPadProbeCallback): a #KrvPadProbeCallback
 * @data: (closure): data for @handler
 *
 * Calls @handler for every buffer and event that passes @pad; the handler stays until
 * removed with krv_pad_remove_data_probe().
 *
 * Returns: the handler id
 */
gulong krv_pad_add_data_probe (KrvPad *pad, GCallback handler, gpointer data);
/**
 * krv_pad_add_data_probe_full:
 * @pad: a pad
 * @handler: (scope notified) (type KrvPadProbeCallback): a #KrvPadProbeCallback
 * @data: (closure): data for @handler
 * @notify: (destroy data) (nullable): frees @data when the probe is removed
 *
 * As krv_pad_add_data_probe(), with a function that frees @data.
 *
 * Returns: the handler id
 */
gulong krv_pad_add_data_probe_full (KrvPad *pad, GCallback handler, gpointer data,
                                    GDestroyNotify notify);
/**
 * krv_pad_remove_data_probe:
 * @pad: a pad
 * @handler_id: the id krv_pad_add_data_probe() returned
 *
 * Removes a data probe.
 */
void krv_pad_remove_data_probe (KrvPad *pad, guint handler_id);
/**
 * krv_pad_add_event_probe:
 * @pad: a pad
 * @handler: (scope forever) (type KrvPadProbeCallback): a #KrvPadProbeCallback
 * @data: (closure): data for @handler
 *
 * Calls @handler for every event that passes @pad.
 *
 * Returns: the handler id
 */
gulong krv_pad_add_event_probe (KrvPad *pad, GCallback handler, gpointer data);
/**
 * krv_pad_add_event_probe_full:
 * @pad: a pad
 * @handler: (scope notified) (type KrvPadProbeCallback): a #KrvPadProbeCallback
 * @data: (closure): data for @handler
 * @notify: (destroy data) (nullable): frees @data when the probe is removed
 *
 * As krv_pad_add_event_probe(), with a function that frees @data.
 *
 * Returns: the handler id
 */
gulong krv_pad_add_event_probe_full (KrvPad *pad, GCallback handler, gpointer data,
                                     GDestroyNotify notify);
/**
 * krv_pad_remove_event_probe:
 * @pad: a pad
 * @handler_id: the id krv_pad_add_event_probe() returned
 *
 * Removes an event probe.
 */
void krv_pad_remove_event_probe (KrvPad *pad, guint handler_id);
/**
 * krv_pad_add_buffer_probe:
 * @pad: a pad
 * @handler: (scope forever) (type KrvPadProbeCallback): a #KrvPadProbeCallback
 * @data: (closure): data for @handler
 *
 * Calls @handler for every buffer that passes @pad.
 *
 * Returns: the handler id
 */
gulong krv_pad_add_buffer_probe (KrvPad *pad, GCallback handler, gpointer data);
/**
 * krv_pad_add_buffer_probe_full:
 * @pad: a pad
 * @handler: (scope notified) (type KrvPadProbeCallback): a #KrvPadProbeCallback
 * @data: (closure): data for @handler
 * @notify: (destroy data) (nullable): frees @data when the probe is removed
 *
 * As krv_pad_add_buffer_probe(), with a function that frees @data.
 *
 * Returns: the handler id
 */
gulong krv_pad_add_buffer_probe_full (KrvPad *pad, GCallback handler, gpointer data,
                                      GDestroyNotify notify);
/**
 * krv_pad_remove_buffer_probe:
 * @pad: a pad
 * @handler_id: the id krv_pad_add_buffer_probe() returned
 *
 * Removes a buffer probe.
 */
void krv_pad_remove_buffer_probe (KrvPad *pad, guint handler_id);

/* Tasks */
/**
 * krv_pad_start_task:
 * @pad: a pad
 * @func: (scope forever): the function the task loops on
 * @data: (closure): data for @func
 *
 * Starts a task that calls @func again and again with the pad's stream lock held, creating it
 * on first use (a stream-status message is posted). The task keeps @func until it is stopped.
 *
 * Returns: TRUE when the task runs
 */
gboolean krv_pad_start_task (KrvPad *pad, KrvTaskFunction func, gpointer data);
/**
 * krv_pad_pause_task:
 * @pad: a pad
 *
 * Pauses the task of @pad and waits for the current iteration to end.
 *
 * Returns: TRUE on success, FALSE when @pad has no task
 */
gboolean krv_pad_pause_task (KrvPad *pad);
/**
 * krv_pad_stop_task:
 * @pad: a pad
 *
 * Stops the task of @pad and joins its thread: blocks, and must not be called from that task.
 *
 * Returns: TRUE on success (also when @pad has no task)
 */
gboolean krv_pad_stop_task (KrvPad *pad);

/**
 * krv_pad_load_and_link:
 * @self: an xmlNodePtr, a "pad" node of an element
 * @parent: the element
 *
 * Finds the pad the node names (requesting it when the element has no such pad) and links it
 * to the peer the node records, when that peer can be found.
 */
void krv_pad_load_and_link (gpointer self, KrvObject *parent);

KRV_END_DECLS

#endif /* __KRV_PAD_H__ */
