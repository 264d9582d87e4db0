/* Korvid: the base class of processing elements, their pads and their state machine. */
#ifndef __KRV_ELEMENT_H__
#define __KRV_ELEMENT_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvtypes.h>
#include <korvid/krvobject.h>
#include <korvid/krvinfo.h>
#include <korvid/krvclock.h>
#include <korvid/krvformat.h>
#include <korvid/krvevent.h>
#include <korvid/krvquery.h>
#include <korvid/krvmessage.h>
#include <korvid/krvbus.h>
#include <korvid/krviterator.h>
#include <korvid/krvstructure.h>
#include <korvid/krverror.h>
#include <korvid/krvcaps.h>
#include <korvid/krvpad.h>
#include <korvid/krvpadtemplate.h>

KRV_BEGIN_DECLS

typedef enum {
  KRV_STATE_CHANGE_FAILURE = 0,
  KRV_STATE_CHANGE_SUCCESS = 1,
  KRV_STATE_CHANGE_ASYNC = 2,
  KRV_STATE_CHANGE_NO_PREROLL = 3
} KrvStateChangeReturn;

/* A transition: (current state << 3) | next state. */
typedef enum {
  KRV_STATE_CHANGE_NULL_TO_READY = 10,
  KRV_STATE_CHANGE_READY_TO_PAUSED = 19,
  KRV_STATE_CHANGE_PAUSED_TO_PLAYING = 28,
  KRV_STATE_CHANGE_PLAYING_TO_PAUSED = 35,
  KRV_STATE_CHANGE_PAUSED_TO_READY = 26,
  KRV_STATE_CHANGE_READY_TO_NULL = 17
} KrvStateChange;

typedef enum {
  KRV_ELEMENT_LOCKED_STATE = (KRV_OBJECT_FLAG_LAST << 0),
  KRV_ELEMENT_IS_SINK = (KRV_OBJECT_FLAG_LAST << 1),
  KRV_ELEMENT_UNPARENTING = (KRV_OBJECT_FLAG_LAST << 2),
  KRV_ELEMENT_IS_SOURCE = (KRV_OBJECT_FLAG_LAST << 3),
  /* padding */
  KRV_ELEMENT_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 16)
} KrvElementFlags;

#define KRV_TYPE_ELEMENT (krv_element_get_type ())
#define KRV_IS_ELEMENT(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_ELEMENT))
#define KRV_IS_ELEMENT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_ELEMENT))
#define KRV_ELEMENT_GET_CLASS(obj)                                               \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_ELEMENT, KrvElementClass))
#define KRV_ELEMENT(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_ELEMENT, KrvElement))
#define KRV_ELEMENT_CLASS(klass)                                                 \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_ELEMENT, KrvElementClass))
#define KRV_ELEMENT_CAST(obj) ((KrvElement *) (obj))

/* Field access; the object lock guards the state fields, the pad lists, the bus,
 * the clock and the times. */
#define KRV_STATE(elem) (KRV_ELEMENT_CAST (elem)->current_state)
#define KRV_STATE_NEXT(elem) (KRV_ELEMENT_CAST (elem)->next_state)
#define KRV_STATE_PENDING(elem) (KRV_ELEMENT_CAST (elem)->pending_state)
#define KRV_STATE_TARGET(elem) (KRV_ELEMENT_CAST (elem)->target_state)
#define KRV_STATE_RETURN(elem) (KRV_ELEMENT_CAST (elem)->last_return)

#define __KRV_SIGN(val) ((val) < 0 ? -1 : ((val) > 0 ? 1 : 0))
/* One step from cur toward pending (cur itself when they are equal). */
#define KRV_STATE_GET_NEXT(cur, pending)                                         \
  ((KrvState) ((cur) + __KRV_SIGN ((gint) (pending) - (gint) (cur))))
#define KRV_STATE_TRANSITION(cur, next) ((KrvStateChange) (((cur) << 3) | (next)))
#define KRV_STATE_TRANSITION_CURRENT(trans) ((KrvState) ((trans) >> 3))
#define KRV_STATE_TRANSITION_NEXT(trans) ((KrvState) ((trans) & 0x7))

#define KRV_STATE_GET_LOCK(elem) (&KRV_ELEMENT_CAST (elem)->state_lock)
#define KRV_STATE_LOCK(elem) g_rec_mutex_lock (KRV_STATE_GET_LOCK (elem))
#define KRV_STATE_TRYLOCK(elem) g_rec_mutex_trylock (KRV_STATE_GET_LOCK (elem))
#define KRV_STATE_UNLOCK(elem) g_rec_mutex_unlock (KRV_STATE_GET_LOCK (elem))
#define KRV_STATE_GET_COND(elem) (&KRV_ELEMENT_CAST (elem)->state_cond)
/* Waiting on the condition needs the object lock held. */
#define KRV_STATE_WAIT(elem) _krv_element_state_wait (KRV_ELEMENT_CAST (elem))
/* end_time is on the monotonic clock, in microseconds (g_get_monotonic_time). */
#define KRV_STATE_TIMED_WAIT(elem, end_time)                                     \
  _krv_element_state_timed_wait (KRV_ELEMENT_CAST (elem), (end_time))
/* Waiters are counted under the object lock, so a wakeup nobody waits for is skipped. */
#define KRV_STATE_SIGNAL(elem)                                                   \
  G_STMT_START {                                                                 \
    if (g_atomic_int_get (&KRV_ELEMENT_CAST (elem)->_krv_state_waiters) > 0)     \
      g_cond_signal (KRV_STATE_GET_COND (elem));                                 \
  } G_STMT_END
#define KRV_STATE_BROADCAST(elem)                                                \
  G_STMT_START {                                                                 \
    if (g_atomic_int_get (&KRV_ELEMENT_CAST (elem)->_krv_state_waiters) > 0)     \
      g_cond_broadcast (KRV_STATE_GET_COND (elem));                              \
  } G_STMT_END

#define KRV_ELEMENT_NAME(elem) (KRV_OBJECT_NAME (elem))
#define KRV_ELEMENT_PARENT(elem) (KRV_ELEMENT_CAST (KRV_OBJECT_PARENT (elem)))
#define KRV_ELEMENT_BUS(elem) (KRV_ELEMENT_CAST (elem)->bus)
#define KRV_ELEMENT_CLOCK(elem) (KRV_ELEMENT_CAST (elem)->clock)
#define KRV_ELEMENT_PADS(elem) (KRV_ELEMENT_CAST (elem)->pads)
#define KRV_ELEMENT_START_TIME(elem) (KRV_ELEMENT_CAST (elem)->start_time)
#define KRV_ELEMENT_IS_LOCKED_STATE(elem)                                        \
  (KRV_OBJECT_FLAG_IS_SET (elem, KRV_ELEMENT_LOCKED_STATE))

/* Posting errors, warnings and infos from element code. `text` and `debug` are
 * parenthesised printf argument lists, or (NULL):
 *   KRV_ELEMENT_ERROR (src, RESOURCE, OPEN_READ, ("cannot open %s", name), (NULL));
 * A NULL text stands for the standard message of the domain and code. */
#define __KRV_ELEMENT_MESSAGE(el, type, domain, code, text, debug)              \
  G_STMT_START {                                                                 \
    gchar *__krv_txt = _krv_element_error_printf text;                           \
    gchar *__krv_dbg = _krv_element_error_printf debug;                          \
    krv_element_message_full (KRV_ELEMENT (el), type, KRV_##domain##_ERROR,      \
                              KRV_##domain##_ERROR_##code, __krv_txt, __krv_dbg, \
                              __FILE__, KRV_DEBUG_FUNCTION_NAME, __LINE__);      \
  } G_STMT_END
#define KRV_ELEMENT_ERROR(el, domain, code, text, debug)                         \
  __KRV_ELEMENT_MESSAGE (el, KRV_MESSAGE_ERROR, domain, code, text, debug)
#define KRV_ELEMENT_WARNING(el, domain, code, text, debug)                       \
  __KRV_ELEMENT_MESSAGE (el, KRV_MESSAGE_WARNING, domain, code, text, debug)
#define KRV_ELEMENT_INFO(el, domain, code, text, debug)                          \
  __KRV_ELEMENT_MESSAGE (el, KRV_MESSAGE_INFO, domain, code, text, debug)

/* Per-type data under this quark name holds the factory that made the type. */
#define KRV_ELEMENT_CLASS_FACTORY_QUARK_NAME "KRV_ELEMENTCLASS_FACTORY"

/* Provided by the element factories. */
struct _KrvElementFactory;
/* Provided by the indexes. */
struct _KrvIndex;

typedef struct _KrvElementDetails KrvElementDetails;
struct _KrvElementDetails {
  /*< public >*/
  gchar *longname;
  gchar *klass;
  gchar *description;
  gchar *author;
  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

#define KRV_ELEMENT_DETAILS(longname, klass, description, author)               \
  { longname, klass, description, author, { NULL, NULL, NULL, NULL } }

/* Locking: state_lock serialises state changes; the object lock guards the rest.
 * state_lock comes before the element's object lock and a bin's before its
 * children's (the whole order is written at KrvObject). */
struct _KrvElement {
  KrvObject object;

  /*< public >*/
  GRecMutex state_lock;
  GCond state_cond;
  guint32 state_cookie;
  KrvState current_state;
  KrvState next_state;
  KrvState pending_state;
  KrvStateChangeReturn last_return;

  KrvBus *bus;

  KrvClock *clock;
  KrvClockTime base_time;

  guint16 numpads;
  GList *pads;
  guint16 numsrcpads;
  GList *srcpads;
  guint16 numsinkpads;
  GList *sinkpads;
  guint32 pads_cookie;

  KrvState target_state;
  KrvClockTime start_time;

  /*< private >*/
  gint _krv_state_waiters;
  gpointer _krv_reserved[KRV_PADDING - 1];
};

struct _KrvElementClass {
  KrvObjectClass parent_class;

  /*< public >*/
  KrvElementDetails details;
  /* the factory that made this class, or NULL (not a reference) */
  struct _KrvElementFactory *elementfactory;
  /* pad templates, in the order they were added; the class holds a reference each */
  GList *padtemplates;
  gint numpadtemplates;
  guint32 pad_templ_cookie;

  /* signals */
  void (*pad_added) (KrvElement *element, KrvPad *pad);
  void (*pad_removed) (KrvElement *element, KrvPad *pad);
  void (*no_more_pads) (KrvElement *element);

  /* virtual operations */
  KrvPad *(*request_new_pad) (KrvElement *element, KrvPadTemplate *templ,
                              const gchar *name);
  void (*release_pad) (KrvElement *element, KrvPad *pad);

  KrvStateChangeReturn (*get_state) (KrvElement *element, KrvState *state,
                                     KrvState *pending, KrvClockTime timeout);
  KrvStateChangeReturn (*set_state) (KrvElement *element, KrvState state);
  KrvStateChangeReturn (*change_state) (KrvElement *element, KrvStateChange transition);

  void (*set_bus) (KrvElement *element, KrvBus *bus);

  KrvClock *(*provide_clock) (KrvElement *element);
  gboolean (*set_clock) (KrvElement *element, KrvClock *clock);

  struct _KrvIndex *(*get_index) (KrvElement *element);
  void (*set_index) (KrvElement *element, struct _KrvIndex *index);

  gboolean (*send_event) (KrvElement *element, KrvEvent *event);

  const KrvQueryType *(*get_query_types) (KrvElement *element);
  gboolean (*query) (KrvElement *element, KrvQuery *query);

  /* a structure named "metadata" with the string fields "icon-name" and "doc-uri" */
  KrvStructure *meta_data;

  KrvPad *(*request_new_pad_full) (KrvElement *element, KrvPadTemplate *templ,
                                   const gchar *name, const KrvCaps *caps);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING - 2];
};

/* class */
void krv_element_class_add_pad_template (KrvElementClass *klass, KrvPadTemplate *templ);
KrvPadTemplate *krv_element_class_get_pad_template (KrvElementClass *element_class,
                                                    const gchar *name);
GList *krv_element_class_get_pad_template_list (KrvElementClass *element_class);
void krv_element_class_set_details (KrvElementClass *klass,
                                    const KrvElementDetails *details);
void krv_element_class_set_details_simple (KrvElementClass *klass, const gchar *longname,
                                           const gchar *classification,
                                           const gchar *description,
                                           const gchar *author);
void krv_element_class_set_icon_name (KrvElementClass *klass, const gchar *name);
void krv_element_class_set_documentation_uri (KrvElementClass *klass, const gchar *uri);

GType krv_element_get_type (void);

/* names */
const gchar *krv_element_state_get_name (KrvState state);
const gchar *krv_element_state_change_return_get_name (KrvStateChangeReturn state_ret);

/* clocking */
gboolean krv_element_requires_clock (KrvElement *element);
gboolean krv_element_provides_clock (KrvElement *element);
KrvClock *krv_element_provide_clock (KrvElement *element);
KrvClock *krv_element_get_clock (KrvElement *element);
gboolean krv_element_set_clock (KrvElement *element, KrvClock *clock);
void krv_element_set_base_time (KrvElement *element, KrvClockTime time);
KrvClockTime krv_element_get_base_time (KrvElement *element);
void krv_element_set_start_time (KrvElement *element, KrvClockTime time);
KrvClockTime krv_element_get_start_time (KrvElement *element);

/* indexes */
gboolean krv_element_is_indexable (KrvElement *element);
void krv_element_set_index (KrvElement *element, struct _KrvIndex *index);
struct _KrvIndex *krv_element_get_index (KrvElement *element);

/* bus */
void krv_element_set_bus (KrvElement *element, KrvBus *bus);
KrvBus *krv_element_get_bus (KrvElement *element);

/* pads */
gboolean krv_element_add_pad (KrvElement *element, KrvPad *pad);
gboolean krv_element_remove_pad (KrvElement *element, KrvPad *pad);
void krv_element_no_more_pads (KrvElement *element);
KrvPad *krv_element_get_pad (KrvElement *element, const gchar *name);
KrvPad *krv_element_get_static_pad (KrvElement *element, const gchar *name);
KrvPad *krv_element_get_request_pad (KrvElement *element, const gchar *name);
KrvPad *krv_element_request_pad (KrvElement *element, KrvPadTemplate *templ,
                                 const gchar *name, const KrvCaps *caps);
void krv_element_release_request_pad (KrvElement *element, KrvPad *pad);
KrvIterator *krv_element_iterate_pads (KrvElement *element);
KrvIterator *krv_element_iterate_src_pads (KrvElement *element);
KrvIterator *krv_element_iterate_sink_pads (KrvElement *element);

/* events and queries */
/* Takes ownership of @event, also when a check refuses it. */
gboolean krv_element_send_event (KrvElement *element, KrvEvent *event);
gboolean krv_element_seek (KrvElement *element, gdouble rate, KrvFormat format,
                           KrvSeekFlags flags, KrvSeekType cur_type, gint64 cur,
                           KrvSeekType stop_type, gint64 stop);
const KrvQueryType *krv_element_get_query_types (KrvElement *element);
gboolean krv_element_query (KrvElement *element, KrvQuery *query);

/* messages */
/* Takes ownership of @message, also when a check refuses it. */
gboolean krv_element_post_message (KrvElement *element, KrvMessage *message);
gchar *_krv_element_error_printf (const gchar *format, ...);
/* Takes ownership of @text and @debug, also when a check refuses them. */
void krv_element_message_full (KrvElement *element, KrvMessageType type, GQuark domain,
                               gint code, gchar *text, gchar *debug, const gchar *file,
                               const gchar *function, gint line);

/* states */
gboolean krv_element_is_locked_state (KrvElement *element);
gboolean krv_element_set_locked_state (KrvElement *element, gboolean locked_state);
gboolean krv_element_sync_state_with_parent (KrvElement *element);
KrvStateChangeReturn krv_element_get_state (KrvElement *element, KrvState *state,
                                            KrvState *pending, KrvClockTime timeout);
KrvStateChangeReturn krv_element_set_state (KrvElement *element, KrvState state);
void krv_element_abort_state (KrvElement *element);
KrvStateChangeReturn krv_element_change_state (KrvElement *element,
                                               KrvStateChange transition);
KrvStateChangeReturn krv_element_continue_state (KrvElement *element,
                                                 KrvStateChangeReturn ret);
void krv_element_lost_state (KrvElement *element);
void krv_element_lost_state_full (KrvElement *element, gboolean new_base_time);
/* behind KRV_STATE_WAIT and KRV_STATE_TIMED_WAIT */
void _krv_element_state_wait (KrvElement *element);
gboolean _krv_element_state_timed_wait (KrvElement *element, gint64 end_time);

/* factory: borrowed, NULL for classes not made by a factory */
struct _KrvElementFactory *krv_element_get_factory (KrvElement *element);

KRV_END_DECLS

#endif /* __KRV_ELEMENT_H__ */
