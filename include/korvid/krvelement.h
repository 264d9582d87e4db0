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

/* Lays out what an element instance and its class hold, and the macros and functions that act on
   them. A state change is broken into single steps: KRV_STATE_GET_NEXT finds the neighbouring
   state, KRV_STATE_TRANSITION packs both ends into one number, and the change_state slot receives
   a number of that type. Two locks share the work: the state lock covers state changes, while the
   object lock covers the fields and is the mutex that the state condition is waited on with. The
   message macros format their texts first, then pass them with the source position to
   krv_element_message_full. */
KRV_BEGIN_DECLS

/**
 * KrvStateChangeReturn:
 * @KRV_STATE_CHANGE_FAILURE: the state change failed
 * @KRV_STATE_CHANGE_SUCCESS: the state change succeeded
 * @KRV_STATE_CHANGE_ASYNC: the state change goes on in the background (preroll)
 * @KRV_STATE_CHANGE_NO_PREROLL: the state change succeeded, but the element cannot preroll
 * in PAUSED (a live source)
 *
 * The result of a state change.
 */
typedef enum {
  /* Failure is the only zero value, so a plain truth test separates it from the rest but cannot
     tell SUCCESS from ASYNC or NO_PREROLL; code that cares must compare with the constants. */
  KRV_STATE_CHANGE_FAILURE = 0,
  KRV_STATE_CHANGE_SUCCESS = 1,
  KRV_STATE_CHANGE_ASYNC = 2,
  KRV_STATE_CHANGE_NO_PREROLL = 3
} KrvStateChangeReturn;

/**
 * KrvStateChange:
 * @KRV_STATE_CHANGE_NULL_TO_READY: NULL to READY
 * @KRV_STATE_CHANGE_READY_TO_PAUSED: READY to PAUSED
 * @KRV_STATE_CHANGE_PAUSED_TO_PLAYING: PAUSED to PLAYING
 * @KRV_STATE_CHANGE_PLAYING_TO_PAUSED: PLAYING to PAUSED
 * @KRV_STATE_CHANGE_PAUSED_TO_READY: PAUSED to READY
 * @KRV_STATE_CHANGE_READY_TO_NULL: READY to NULL
 *
 * A transition between two neighbouring states: (current state << 3) | next state.
 */
typedef enum {
  /* Worked from the formula, 10 is (1 << 3) | 2, which puts NULL at 1 and READY at 2; 19 and 28
     put PAUSED at 3 and PLAYING at 4. These literals must stay in step with the KrvState values,
     or KRV_STATE_TRANSITION yields numbers that match no constant here. */
  KRV_STATE_CHANGE_NULL_TO_READY = 10,
  KRV_STATE_CHANGE_READY_TO_PAUSED = 19,
  KRV_STATE_CHANGE_PAUSED_TO_PLAYING = 28,
  KRV_STATE_CHANGE_PLAYING_TO_PAUSED = 35,
  KRV_STATE_CHANGE_PAUSED_TO_READY = 26,
  KRV_STATE_CHANGE_READY_TO_NULL = 17
} KrvStateChange;

/**
 * KrvElementFlags:
 * @KRV_ELEMENT_LOCKED_STATE: the element ignores the state changes of its parent
 * @KRV_ELEMENT_IS_SINK: the element is a sink
 * @KRV_ELEMENT_UNPARENTING: the element is being removed from its parent
 * @KRV_ELEMENT_IS_SOURCE: the element is a source
 * @KRV_ELEMENT_FLAG_LAST: the first bit a subclass may use
 *
 * Bits of an element in the object flags word.
 */
typedef enum {
  /* Element flags share one flag word with the object flags, so they start at the first bit the
     object leaves free. Subclasses start theirs at KRV_ELEMENT_FLAG_LAST, which keeps shifts 4 to
     15 spare for this enum. */
  KRV_ELEMENT_LOCKED_STATE = (KRV_OBJECT_FLAG_LAST << 0),
  KRV_ELEMENT_IS_SINK = (KRV_OBJECT_FLAG_LAST << 1),
  KRV_ELEMENT_UNPARENTING = (KRV_OBJECT_FLAG_LAST << 2),
  KRV_ELEMENT_IS_SOURCE = (KRV_OBJECT_FLAG_LAST << 3),
  /* padding */
  KRV_ELEMENT_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 16)
} KrvElementFlags;

/**
 * KRV_TYPE_ELEMENT:
 *
 * The #GType of #KrvElement.
 */
#define KRV_TYPE_ELEMENT (krv_element_get_type ())
/**
 * KRV_IS_ELEMENT:
 * @obj: an instance
 *
 * TRUE when @obj is a #KrvElement.
 */
#define KRV_IS_ELEMENT(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_ELEMENT))
/**
 * KRV_IS_ELEMENT_CLASS:
 * @klass: a class
 *
 * TRUE when @klass is the class of #KrvElement or of a subclass.
 */
#define KRV_IS_ELEMENT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_ELEMENT))
/**
 * KRV_ELEMENT_GET_CLASS:
 * @obj: an instance
 *
 * The class of @obj, as #KrvElementClass.
 */
#define KRV_ELEMENT_GET_CLASS(obj)                                               \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_ELEMENT, KrvElementClass))
/**
 * KRV_ELEMENT:
 * @obj: an instance
 *
 * Casts @obj to #KrvElement, with a type check.
 */
#define KRV_ELEMENT(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_ELEMENT, KrvElement))
/**
 * KRV_ELEMENT_CLASS:
 * @klass: a class
 *
 * Casts @klass to #KrvElementClass, with a type check.
 */
#define KRV_ELEMENT_CLASS(klass)                                                 \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_ELEMENT, KrvElementClass))
/**
 * KRV_ELEMENT_CAST:
 * @obj: an instance
 *
 * Casts @obj to #KrvElement without a check.
 */
#define KRV_ELEMENT_CAST(obj) ((KrvElement *) (obj))

/* Field access; the object lock guards the state fields, the pad lists, the bus,
 * the clock and the times. */
/**
 * KRV_STATE:
 * @elem: a #KrvElement
 *
 * The current state; read it with the object lock held.
 */
#define KRV_STATE(elem) (KRV_ELEMENT_CAST (elem)->current_state)
/**
 * KRV_STATE_NEXT:
 * @elem: a #KrvElement
 *
 * The state the element is going to next, or #KRV_STATE_VOID_PENDING.
 */
#define KRV_STATE_NEXT(elem) (KRV_ELEMENT_CAST (elem)->next_state)
/**
 * KRV_STATE_PENDING:
 * @elem: a #KrvElement
 *
 * The final state of the change in progress, or #KRV_STATE_VOID_PENDING.
 */
#define KRV_STATE_PENDING(elem) (KRV_ELEMENT_CAST (elem)->pending_state)
/**
 * KRV_STATE_TARGET:
 * @elem: a #KrvElement
 *
 * The state the application last asked for.
 */
#define KRV_STATE_TARGET(elem) (KRV_ELEMENT_CAST (elem)->target_state)
/**
 * KRV_STATE_RETURN:
 * @elem: a #KrvElement
 *
 * The result of the last state change.
 */
#define KRV_STATE_RETURN(elem) (KRV_ELEMENT_CAST (elem)->last_return)

#define __KRV_SIGN(val) ((val) < 0 ? -1 : ((val) > 0 ? 1 : 0))
/**
 * KRV_STATE_GET_NEXT:
 * @cur: the current #KrvState
 * @pending: the final #KrvState
 *
 * One step from @cur toward @pending (@cur itself when they are equal).
 */
#define KRV_STATE_GET_NEXT(cur, pending)                                         \
  ((KrvState) ((cur) + __KRV_SIGN ((gint) (pending) - (gint) (cur))))
/**
 * KRV_STATE_TRANSITION:
 * @cur: the current #KrvState
 * @next: the next #KrvState
 *
 * The #KrvStateChange from @cur to @next.
 */
#define KRV_STATE_TRANSITION(cur, next) ((KrvStateChange) (((cur) << 3) | (next)))
/**
 * KRV_STATE_TRANSITION_CURRENT:
 * @trans: a #KrvStateChange
 *
 * The state @trans starts from.
 */
#define KRV_STATE_TRANSITION_CURRENT(trans) ((KrvState) ((trans) >> 3))
/**
 * KRV_STATE_TRANSITION_NEXT:
 * @trans: a #KrvStateChange
 *
 * The state @trans goes to.
 */
#define KRV_STATE_TRANSITION_NEXT(trans) ((KrvState) ((trans) & 0x7))

/**
 * KRV_STATE_GET_LOCK:
 * @elem: a #KrvElement
 *
 * The state lock of @elem, a #GRecMutex.
 */
#define KRV_STATE_GET_LOCK(elem) (&KRV_ELEMENT_CAST (elem)->state_lock)
/**
 * KRV_STATE_LOCK:
 * @elem: a #KrvElement
 *
 * Takes the element's recursive state lock, held for a whole state change; it comes before
 * the element's object lock, and a bin's before its children's.
 */
#define KRV_STATE_LOCK(elem) g_rec_mutex_lock (KRV_STATE_GET_LOCK (elem))
/**
 * KRV_STATE_TRYLOCK:
 * @elem: a #KrvElement
 *
 * Takes the state lock of @elem when it is free.
 */
#define KRV_STATE_TRYLOCK(elem) g_rec_mutex_trylock (KRV_STATE_GET_LOCK (elem))
/**
 * KRV_STATE_UNLOCK:
 * @elem: a #KrvElement
 *
 * Releases the state lock.
 */
#define KRV_STATE_UNLOCK(elem) g_rec_mutex_unlock (KRV_STATE_GET_LOCK (elem))
/**
 * KRV_STATE_GET_COND:
 * @elem: a #KrvElement
 *
 * The condition signalled when a state change of @elem ends.
 */
#define KRV_STATE_GET_COND(elem) (&KRV_ELEMENT_CAST (elem)->state_cond)
/**
 * KRV_STATE_WAIT:
 * @elem: a #KrvElement
 *
 * Waits on the state condition; needs the object lock held.
 */
#define KRV_STATE_WAIT(elem) _krv_element_state_wait (KRV_ELEMENT_CAST (elem))
/**
 * KRV_STATE_TIMED_WAIT:
 * @elem: a #KrvElement
 * @end_time: the end of the wait on the monotonic clock, in microseconds (g_get_monotonic_time())
 *
 * Waits on the state condition until @end_time; needs the object lock held.
 */
#define KRV_STATE_TIMED_WAIT(elem, end_time)                                     \
  _krv_element_state_timed_wait (KRV_ELEMENT_CAST (elem), (end_time))
/**
 * KRV_STATE_SIGNAL:
 * @elem: a #KrvElement
 *
 * Wakes one waiter of the state condition. Waiters are counted under the object lock, so
 * a wakeup nobody waits for is skipped.
 */
#define KRV_STATE_SIGNAL(elem)                                                   \
  G_STMT_START {                                                                 \
    if (g_atomic_int_get (&KRV_ELEMENT_CAST (elem)->_krv_state_waiters) > 0)     \
      g_cond_signal (KRV_STATE_GET_COND (elem));                                 \
  } G_STMT_END
/**
 * KRV_STATE_BROADCAST:
 * @elem: a #KrvElement
 *
 * Wakes every waiter of the state condition (none when nobody waits).
 */
#define KRV_STATE_BROADCAST(elem)                                                \
  G_STMT_START {                                                                 \
    if (g_atomic_int_get (&KRV_ELEMENT_CAST (elem)->_krv_state_waiters) > 0)     \
      g_cond_broadcast (KRV_STATE_GET_COND (elem));                              \
  } G_STMT_END

/**
 * KRV_ELEMENT_NAME:
 * @elem: a #KrvElement
 *
 * The name of @elem, borrowed; read it with the object lock held.
 */
#define KRV_ELEMENT_NAME(elem) (KRV_OBJECT_NAME (elem))
/**
 * KRV_ELEMENT_PARENT:
 * @elem: a #KrvElement
 *
 * The parent of @elem, borrowed, or NULL.
 */
#define KRV_ELEMENT_PARENT(elem) (KRV_ELEMENT_CAST (KRV_OBJECT_PARENT (elem)))
/**
 * KRV_ELEMENT_BUS:
 * @elem: a #KrvElement
 *
 * The bus of @elem, borrowed, or NULL; read it with the object lock held.
 */
#define KRV_ELEMENT_BUS(elem) (KRV_ELEMENT_CAST (elem)->bus)
/**
 * KRV_ELEMENT_CLOCK:
 * @elem: a #KrvElement
 *
 * The clock of @elem, borrowed, or NULL; read it with the object lock held.
 */
#define KRV_ELEMENT_CLOCK(elem) (KRV_ELEMENT_CAST (elem)->clock)
/**
 * KRV_ELEMENT_PADS:
 * @elem: a #KrvElement
 *
 * The list of the pads of @elem; read it with the object lock held.
 */
#define KRV_ELEMENT_PADS(elem) (KRV_ELEMENT_CAST (elem)->pads)
/**
 * KRV_ELEMENT_START_TIME:
 * @elem: a #KrvElement
 *
 * The start time of @elem; read it with the object lock held.
 */
#define KRV_ELEMENT_START_TIME(elem) (KRV_ELEMENT_CAST (elem)->start_time)
/**
 * KRV_ELEMENT_IS_LOCKED_STATE:
 * @elem: a #KrvElement
 *
 * TRUE when @elem ignores the state changes of its parent.
 */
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
/**
 * KRV_ELEMENT_ERROR:
 * @el: the element posting
 * @domain: the error domain without prefix and suffix: CORE, LIBRARY, RESOURCE or STREAM
 * @code: the code in that domain without its prefix, e.g. OPEN_READ
 * @text: a parenthesised printf argument list for the message, or (NULL) for the standard one
 * @debug: a parenthesised printf argument list for the debug text, or (NULL)
 *
 * Posts an error message from element code, with the file, function and line:
 * `KRV_ELEMENT_ERROR (src, RESOURCE, OPEN_READ, ("cannot open %s", name), (NULL));`
 */
#define KRV_ELEMENT_ERROR(el, domain, code, text, debug)                         \
  __KRV_ELEMENT_MESSAGE (el, KRV_MESSAGE_ERROR, domain, code, text, debug)
/**
 * KRV_ELEMENT_WARNING:
 * @el: the element posting
 * @domain: the error domain, as for KRV_ELEMENT_ERROR()
 * @code: the code in that domain
 * @text: a parenthesised printf argument list, or (NULL)
 * @debug: a parenthesised printf argument list, or (NULL)
 *
 * Posts a warning message, as KRV_ELEMENT_ERROR() posts an error.
 */
#define KRV_ELEMENT_WARNING(el, domain, code, text, debug)                       \
  __KRV_ELEMENT_MESSAGE (el, KRV_MESSAGE_WARNING, domain, code, text, debug)
/**
 * KRV_ELEMENT_INFO:
 * @el: the element posting
 * @domain: the error domain, as for KRV_ELEMENT_ERROR()
 * @code: the code in that domain
 * @text: a parenthesised printf argument list, or (NULL)
 * @debug: a parenthesised printf argument list, or (NULL)
 *
 * Posts an info message, as KRV_ELEMENT_ERROR() posts an error.
 */
#define KRV_ELEMENT_INFO(el, domain, code, text, debug)                          \
  __KRV_ELEMENT_MESSAGE (el, KRV_MESSAGE_INFO, domain, code, text, debug)

/**
 * KRV_ELEMENT_CLASS_FACTORY_QUARK_NAME:
 *
 * The quark name under which the per-type data holds the factory that made the type.
 */
#define KRV_ELEMENT_CLASS_FACTORY_QUARK_NAME "KRV_ELEMENTCLASS_FACTORY"

/* Provided by the element factories. */
struct _KrvElementFactory;
/* Provided by the indexes. */
struct _KrvIndex;

typedef struct _KrvElementDetails KrvElementDetails;
/**
 * KrvElementDetails:
 * @longname: the long, English name of the element
 * @klass: the classification, e.g. "Source/Video"
 * @description: what the element does
 * @author: who wrote it, with an e-mail address
 *
 * The description of an element class, set with krv_element_class_set_details().
 */
struct _KrvElementDetails {
  /*< public >*/
  gchar *longname;
  gchar *klass;
  gchar *description;
  gchar *author;
  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KRV_ELEMENT_DETAILS:
 * @longname: the long name
 * @klass: the classification
 * @description: the description
 * @author: the author
 *
 * Initialises a #KrvElementDetails.
 */
#define KRV_ELEMENT_DETAILS(longname, klass, description, author)               \
  { longname, klass, description, author, { NULL, NULL, NULL, NULL } }

/**
 * KrvElement:
 * @state_lock: serialises state changes (KRV_STATE_LOCK())
 * @state_cond: signalled when a state change ends
 * @state_cookie: changes whenever a new state change starts
 * @current_state: the current state
 * @next_state: the next state, or #KRV_STATE_VOID_PENDING
 * @pending_state: the final state, or #KRV_STATE_VOID_PENDING
 * @last_return: the result of the last state change
 * @bus: the bus messages are posted on
 * @clock: the clock the element runs on, or NULL
 * @base_time: the clock time of running time 0
 * @numpads: the number of pads
 * @pads: (element-type KrvPad): all the pads
 * @numsrcpads: the number of source pads
 * @srcpads: (element-type KrvPad): the source pads
 * @numsinkpads: the number of sink pads
 * @sinkpads: (element-type KrvPad): the sink pads
 * @pads_cookie: changes whenever a pad is added or removed
 * @target_state: the state the application asked for
 * @start_time: the running time of the last PAUSED state
 *
 * The base class of processing elements: pads, a state machine from NULL to PLAYING, a bus
 * and a clock. The state lock serialises state changes; the object lock guards the rest.
 */
/**
 * KrvElement::pad-added:
 * @element: the element
 * @pad: the pad added
 *
 * Emitted when a pad was added to the element, in the thread that added it (often a
 * streaming thread).
 */
/**
 * KrvElement::pad-removed:
 * @element: the element
 * @pad: the pad removed
 *
 * Emitted when a pad was removed from the element.
 */
/**
 * KrvElement::no-more-pads:
 * @element: the element
 *
 * Emitted when the element will add no more sometimes pads (krv_element_no_more_pads()).
 */
struct _KrvElement {
  /* The parent instance has to come first: GObject casts between the types reuse the same address,
     and KRV_OBJECT_GET_LOCK is applied to elements through it. */
  KrvObject object;

  /*< public >*/
  GRecMutex state_lock;
  /* Waited on with the object lock, through KRV_STATE_WAIT and KRV_STATE_TIMED_WAIT. */
  GCond state_cond;
  guint32 state_cookie;
  /* KRV_STATE_GET_NEXT relates these fields: with a current state of 1 and a pending state of 4
     the next state is 2, and later steps give 3 and then 4. Since they describe one change
     together, read them under a single hold of the object lock. */
  KrvState current_state;
  KrvState next_state;
  KrvState pending_state;
  KrvStateChangeReturn last_return;

  KrvBus *bus;

  KrvClock *clock;
  KrvClockTime base_time;

  /* The counts are 16 bits wide and kept apart from the lists, so code that changes a list must
     change its count under the same hold of the object lock. */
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

/**
 * KrvElementClass:
 * @parent_class: the parent class
 * @details: the class's description
 * @elementfactory: the factory that made the class, or NULL (no reference)
 * @padtemplates: (element-type KrvPadTemplate): the pad templates, each holding a reference
 * @numpadtemplates: the number of pad templates
 * @pad_templ_cookie: changes whenever a template is added
 * @pad_added: default handler of #KrvElement::pad-added
 * @pad_removed: default handler of #KrvElement::pad-removed
 * @no_more_pads: default handler of #KrvElement::no-more-pads
 * @request_new_pad: makes and adds a request pad
 * @release_pad: removes a request pad
 * @get_state: reports the state, waiting for an asynchronous change
 * @set_state: sets a new target state
 * @change_state: runs one transition
 * @set_bus: sets the bus
 * @provide_clock: returns a clock the element provides
 * @set_clock: sets the clock the element runs on
 * @get_index: returns the element's index
 * @set_index: sets an index
 * @send_event: handles an event sent to the element
 * @get_query_types: lists the query types the element answers
 * @query: answers a query
 * @meta_data: a structure named "metadata" with the string fields "icon-name" and "doc-uri"
 * @request_new_pad_full: makes and adds a request pad for caps
 *
 * The class of elements, with their pad templates and virtual operations.
 */
/**
 * KrvElementClass::request_new_pad:
 * @element: the element
 * @templ: a request template of the element's class
 * @name: (nullable): the name of the new pad, or NULL for the element's choice
 *
 * Makes a pad from @templ and adds it to @element.
 *
 * Returns: (transfer none) (nullable): the new pad, owned by the element
 */
/**
 * KrvElementClass::request_new_pad_full:
 * @element: the element
 * @templ: a request template of the element's class
 * @name: (nullable): the name of the new pad, or NULL for the element's choice
 * @caps: (nullable): caps the pad should handle, or NULL
 *
 * Makes a pad from @templ for @caps and adds it to @element.
 *
 * Returns: (transfer none) (nullable): the new pad, owned by the element
 */
/**
 * KrvElementClass::get_state:
 * @element: the element
 * @state: (out) (optional): the current state
 * @pending: (out) (optional): the pending state
 * @timeout: how long to wait, or #KRV_CLOCK_TIME_NONE for ever
 *
 * Reports the state, waiting for an asynchronous change to end.
 *
 * Returns: the result of the state change
 */
/**
 * KrvElementClass::provide_clock:
 * @element: the element
 *
 * Returns: (transfer full) (nullable): a clock the element provides
 */
/**
 * KrvElementClass::get_index:
 * @element: the element
 *
 * Returns: (transfer full) (nullable): the element's index
 */
/**
 * KrvElementClass::send_event:
 * @element: the element
 * @event: (transfer full): the event
 *
 * Returns: TRUE when the event was handled
 */
/**
 * KrvElementClass::get_query_types:
 * @element: the element
 *
 * Returns: (transfer none) (array zero-terminated=1) (nullable): the query types
 */
struct _KrvElementClass {
  /* First for the same reason as in the instance: a pointer to this class is also used as a
     pointer to its parent class. */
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
  /* Takes one packed step, whereas set_state takes a destination state that may be several steps
     away. */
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

  /* Takes the parameters of request_new_pad plus the caps. This slot and meta_data use two
     pointers and the reserve below holds KRV_PADDING - 2, so together they fill KRV_PADDING slots.
     Another pointer added here must come out of the reserve, or the members of every derived class
     structure would move. */
  KrvPad *(*request_new_pad_full) (KrvElement *element, KrvPadTemplate *templ,
                                   const gchar *name, const KrvCaps *caps);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING - 2];
};

/* class */
/**
 * krv_element_class_add_pad_template:
 * @klass: an element class
 * @templ: (transfer none): a template whose name the class does not have yet
 *
 * Adds @templ to the class, which takes its own reference (it does not sink a floating
 * one). Call from the class or base init function.
 */
void krv_element_class_add_pad_template (KrvElementClass *klass, KrvPadTemplate *templ);
/**
 * krv_element_class_get_pad_template:
 * @element_class: an element class
 * @name: the name template to look for
 *
 * Returns: (transfer none) (nullable): the template named @name, owned by the class
 */
KrvPadTemplate *krv_element_class_get_pad_template (KrvElementClass *element_class,
                                                    const gchar *name);
/**
 * krv_element_class_get_pad_template_list:
 * @element_class: an element class
 *
 * Returns: (transfer none) (element-type KrvPadTemplate): the class's own list of templates
 */
GList *krv_element_class_get_pad_template_list (KrvElementClass *element_class);
/**
 * krv_element_class_set_details:
 * @klass: an element class
 * @details: the details, copied
 *
 * Sets the description of the class.
 */
void krv_element_class_set_details (KrvElementClass *klass,
                                    const KrvElementDetails *details);
/**
 * krv_element_class_set_details_simple:
 * @klass: an element class
 * @longname: the long, English name of the element
 * @classification: the classification, e.g. "Source/Video"
 * @description: what the element does
 * @author: who wrote it
 *
 * Sets the description of the class from four strings, copied.
 */
void krv_element_class_set_details_simple (KrvElementClass *klass, const gchar *longname,
                                           const gchar *classification,
                                           const gchar *description,
                                           const gchar *author);
/**
 * krv_element_class_set_icon_name:
 * @klass: an element class
 * @name: the name of an icon for the element
 *
 * Stores the icon name in the class's metadata.
 */
void krv_element_class_set_icon_name (KrvElementClass *klass, const gchar *name);
/**
 * krv_element_class_set_documentation_uri:
 * @klass: an element class
 * @uri: where the element's documentation is
 *
 * Stores the documentation URI in the class's metadata.
 */
void krv_element_class_set_documentation_uri (KrvElementClass *klass, const gchar *uri);

GType krv_element_get_type (void);

/* names */
/**
 * krv_element_state_get_name:
 * @state: a state
 *
 * Returns: (transfer none): the name of @state ("NULL", "READY", ...), "UNKNOWN!(n)" for
 * another value
 */
const gchar *krv_element_state_get_name (KrvState state);
/**
 * krv_element_state_change_return_get_name:
 * @state_ret: a state change result
 *
 * Returns: (transfer none): the name of @state_ret ("SUCCESS", "ASYNC", ...), "UNKNOWN!(n)"
 * for another value
 */
const gchar *krv_element_state_change_return_get_name (KrvStateChangeReturn state_ret);

/* clocking */
/**
 * krv_element_requires_clock:
 * @element: an element
 *
 * Returns: TRUE when @element needs a clock (its class can set one)
 */
gboolean krv_element_requires_clock (KrvElement *element);
/**
 * krv_element_provides_clock:
 * @element: an element
 *
 * Returns: TRUE when @element can provide a clock
 */
gboolean krv_element_provides_clock (KrvElement *element);
/**
 * krv_element_provide_clock:
 * @element: an element
 *
 * Returns: (transfer full) (nullable): the clock @element provides, NULL when it provides
 * none now
 */
KrvClock *krv_element_provide_clock (KrvElement *element);
/**
 * krv_element_get_clock:
 * @element: an element
 *
 * Returns: (transfer full) (nullable): the clock @element runs on
 */
KrvClock *krv_element_get_clock (KrvElement *element);
/**
 * krv_element_set_clock:
 * @element: an element
 * @clock: (nullable): the clock, or NULL
 *
 * Sets the clock @element runs on, after its class accepts it; the element takes a reference.
 *
 * Returns: TRUE when the clock was accepted
 */
gboolean krv_element_set_clock (KrvElement *element, KrvClock *clock);
/**
 * krv_element_set_base_time:
 * @element: an element
 * @time: the clock time of running time 0
 *
 * Sets the base time of @element.
 */
void krv_element_set_base_time (KrvElement *element, KrvClockTime time);
/**
 * krv_element_get_base_time:
 * @element: an element
 *
 * Returns: the base time of @element
 */
KrvClockTime krv_element_get_base_time (KrvElement *element);
/**
 * krv_element_set_start_time:
 * @element: an element
 * @time: a running time
 *
 * Sets the start time of @element: the running time it reached when it last paused.
 */
void krv_element_set_start_time (KrvElement *element, KrvClockTime time);
/**
 * krv_element_get_start_time:
 * @element: an element
 *
 * Returns: the start time of @element
 */
KrvClockTime krv_element_get_start_time (KrvElement *element);

/* indexes */
/**
 * krv_element_is_indexable:
 * @element: an element
 *
 * Returns: TRUE when @element can use an index
 */
gboolean krv_element_is_indexable (KrvElement *element);
/**
 * krv_element_set_index:
 * @element: an element
 * @index: (nullable): the index, or NULL
 *
 * Gives @element an index through its class.
 */
void krv_element_set_index (KrvElement *element, struct _KrvIndex *index);
/**
 * krv_element_get_index:
 * @element: an element
 *
 * Returns: (transfer full) (nullable): the index of @element
 */
struct _KrvIndex *krv_element_get_index (KrvElement *element);

/* bus */
/**
 * krv_element_set_bus:
 * @element: an element
 * @bus: (nullable): the bus, or NULL
 *
 * Sets the bus @element posts on; the element takes a reference. Bins set their children's
 * bus: applications rarely call this.
 */
void krv_element_set_bus (KrvElement *element, KrvBus *bus);
/**
 * krv_element_get_bus:
 * @element: an element
 *
 * Returns: (transfer full) (nullable): the bus of @element
 */
KrvBus *krv_element_get_bus (KrvElement *element);

/* pads */
/**
 * krv_element_add_pad:
 * @element: an element
 * @pad: (transfer floating): a pad with a direction and a name unique in @element
 *
 * Adds @pad to @element, which becomes its parent (sinking a floating reference), and emits
 * #KrvElement::pad-added. A refused pad is left as it was.
 *
 * Returns: TRUE when the pad was added
 */
gboolean krv_element_add_pad (KrvElement *element, KrvPad *pad);
/**
 * krv_element_remove_pad:
 * @element: an element
 * @pad: (transfer none): a pad of @element
 *
 * Unlinks @pad, removes it from @element (dropping the element's reference) and emits
 * #KrvElement::pad-removed.
 *
 * Returns: TRUE when the pad was removed
 */
gboolean krv_element_remove_pad (KrvElement *element, KrvPad *pad);
/**
 * krv_element_no_more_pads:
 * @element: an element
 *
 * Emits #KrvElement::no-more-pads: the element adds no more sometimes pads.
 */
void krv_element_no_more_pads (KrvElement *element);
/**
 * krv_element_get_pad:
 * @element: an element
 * @name: the name of the pad
 *
 * A static pad named @name, else a request pad requested under that name.
 *
 * Returns: (transfer full) (nullable): the pad
 */
KrvPad *krv_element_get_pad (KrvElement *element, const gchar *name);
/**
 * krv_element_get_static_pad:
 * @element: an element
 * @name: the name of the pad
 *
 * Returns: (transfer full) (nullable): the pad of @element named @name
 */
KrvPad *krv_element_get_static_pad (KrvElement *element, const gchar *name);
/**
 * krv_element_get_request_pad:
 * @element: an element
 * @name: the name of the new pad, or a request template's name template to let the element
 * choose the name
 *
 * Requests a new pad from the request template that matches @name; release it with
 * krv_element_release_request_pad().
 *
 * Returns: (transfer full) (nullable): the new pad
 */
KrvPad *krv_element_get_request_pad (KrvElement *element, const gchar *name);
/**
 * krv_element_request_pad:
 * @element: an element
 * @templ: a request template of the element's class
 * @name: (nullable): the name of the new pad, or NULL for the element's choice
 * @caps: (nullable): caps the pad should handle, or NULL
 *
 * Requests a new pad from @templ.
 *
 * Returns: (transfer full) (nullable): the new pad
 */
KrvPad *krv_element_request_pad (KrvElement *element, KrvPadTemplate *templ,
                                 const gchar *name, const KrvCaps *caps);
/**
 * krv_element_release_request_pad:
 * @element: an element
 * @pad: a request pad of @element
 *
 * Releases a pad requested from @element (its class's release function, else the pad is
 * removed). The caller still drops its own reference.
 */
void krv_element_release_request_pad (KrvElement *element, KrvPad *pad);
/**
 * krv_element_iterate_pads:
 * @element: an element
 *
 * Returns: (transfer full): a new iterator of the pads of @element, each a new reference
 */
KrvIterator *krv_element_iterate_pads (KrvElement *element);
/**
 * krv_element_iterate_src_pads:
 * @element: an element
 *
 * Returns: (transfer full): a new iterator of the source pads of @element
 */
KrvIterator *krv_element_iterate_src_pads (KrvElement *element);
/**
 * krv_element_iterate_sink_pads:
 * @element: an element
 *
 * Returns: (transfer full): a new iterator of the sink pads of @element
 */
KrvIterator *krv_element_iterate_sink_pads (KrvElement *element);

/* events and queries */
/**
 * krv_element_send_event:
 * @element: an element
 * @event: (transfer full): the event, taken on every path
 *
 * Sends @event to @element through its class, with the state lock held; by default it is
 * pushed out of the first linked source pad (a downstream event) or sink pad (upstream).
 *
 * Returns: TRUE when the event was handled
 */
gboolean krv_element_send_event (KrvElement *element, KrvEvent *event);
/**
 * krv_element_seek:
 * @element: an element
 * @rate: the playback rate
 * @format: the format of @cur and @stop
 * @flags: the seek flags
 * @cur_type: how @cur is meant
 * @cur: the new position
 * @stop_type: how @stop is meant
 * @stop: the new stop position
 *
 * Sends a seek event made of the arguments to @element.
 *
 * Returns: TRUE when the event was handled
 */
gboolean krv_element_seek (KrvElement *element, gdouble rate, KrvFormat format,
                           KrvSeekFlags flags, KrvSeekType cur_type, gint64 cur,
                           KrvSeekType stop_type, gint64 stop);
/**
 * krv_element_get_query_types:
 * @element: an element
 *
 * Returns: (transfer none) (array zero-terminated=1) (nullable): the query types @element
 * answers
 */
const KrvQueryType *krv_element_get_query_types (KrvElement *element);
/**
 * krv_element_query:
 * @element: an element
 * @query: (transfer none): the query, answered in place
 *
 * Answers @query through the class; by default the first source pad answers it, else
 * the peer of the first linked sink pad.
 *
 * Returns: TRUE when the query was answered
 */
gboolean krv_element_query (KrvElement *element, KrvQuery *query);

/* messages */
/**
 * krv_element_post_message:
 * @element: an element
 * @message: (transfer full): the message, taken on every path
 *
 * Posts @message on the bus of @element; may be called from any thread.
 *
 * Returns: TRUE when posted, FALSE when @element has no bus or the bus is flushing
 */
gboolean krv_element_post_message (KrvElement *element, KrvMessage *message);
/**
 * _krv_element_error_printf: (skip)
 * @format: (nullable): a printf format, or NULL
 * @...: the arguments
 *
 * For the message macros: formats their text argument.
 *
 * Returns: (transfer full) (nullable): the text, NULL when @format is NULL or the text is
 * empty
 */
gchar *_krv_element_error_printf (const gchar *format, ...);
/**
 * krv_element_message_full:
 * @element: the element posting
 * @type: #KRV_MESSAGE_ERROR, #KRV_MESSAGE_WARNING or #KRV_MESSAGE_INFO
 * @domain: the error domain
 * @code: the error code
 * @text: (transfer full) (nullable): the message, or NULL for the standard one; taken on
 * every path
 * @debug: (transfer full) (nullable): the debug text, or NULL; taken on every path
 * @file: the source file
 * @function: the function
 * @line: the line
 *
 * Posts an error, warning or info message from @element, as the KRV_ELEMENT_ERROR() family
 * does.
 */
void krv_element_message_full (KrvElement *element, KrvMessageType type, GQuark domain,
                               gint code, gchar *text, gchar *debug, const gchar *file,
                               const gchar *function, gint line);

/* states */
/**
 * krv_element_is_locked_state:
 * @element: an element
 *
 * Returns: TRUE when @element ignores the state changes of its parent
 */
gboolean krv_element_is_locked_state (KrvElement *element);
/**
 * krv_element_set_locked_state:
 * @element: an element
 * @locked_state: TRUE to lock the state
 *
 * Makes @element ignore (or follow again) the state changes of its parent.
 *
 * Returns: TRUE when the setting changed
 */
gboolean krv_element_set_locked_state (KrvElement *element, gboolean locked_state);
/**
 * krv_element_sync_state_with_parent:
 * @element: an element
 *
 * Sets @element to the pending (else current) state of its parent element.
 *
 * Returns: FALSE when @element has no parent element or the state change failed
 */
gboolean krv_element_sync_state_with_parent (KrvElement *element);
/**
 * krv_element_get_state:
 * @element: an element
 * @state: (out) (optional): the current state
 * @pending: (out) (optional): the pending state, #KRV_STATE_VOID_PENDING when none
 * @timeout: how long to wait, in nanoseconds, or #KRV_CLOCK_TIME_NONE for ever
 *
 * Reports the state of @element; while an asynchronous change runs, blocks up to @timeout
 * for it to end. Must not be called from a streaming thread of the element.
 *
 * Returns: SUCCESS when no change is pending, ASYNC when the wait timed out, FAILURE
 * when the change failed, NO_PREROLL for a live element
 */
KrvStateChangeReturn krv_element_get_state (KrvElement *element, KrvState *state,
                                            KrvState *pending, KrvClockTime timeout);
/**
 * krv_element_set_state:
 * @element: an element
 * @state: the target state
 *
 * Takes @element to @state one transition at a time, with the state lock held. May return
 * ASYNC: then krv_element_get_state() waits for the end. Must not be called from a
 * streaming thread of the element.
 *
 * Returns: the result of the state change
 */
KrvStateChangeReturn krv_element_set_state (KrvElement *element, KrvState state);
/**
 * krv_element_abort_state:
 * @element: an element
 *
 * Ends an asynchronous state change with a failure and wakes the waiters of
 * krv_element_get_state().
 */
void krv_element_abort_state (KrvElement *element);
/**
 * krv_element_change_state:
 * @element: an element
 * @transition: the transition to run
 *
 * Runs one transition through the class's change_state and goes on toward the pending state.
 *
 * Returns: the result of the transition
 */
KrvStateChangeReturn krv_element_change_state (KrvElement *element,
                                               KrvStateChange transition);
/**
 * krv_element_continue_state:
 * @element: an element
 * @ret: the result of the transition that ended
 *
 * Commits the state an asynchronous transition reached (posting a state-changed message)
 * and starts the next transition toward the pending state, if any.
 *
 * Returns: the result of the next transition, or @ret
 */
KrvStateChangeReturn krv_element_continue_state (KrvElement *element,
                                                 KrvStateChangeReturn ret);
/**
 * krv_element_lost_state:
 * @element: an element
 *
 * As krv_element_lost_state_full() with a new base time.
 */
void krv_element_lost_state (KrvElement *element);
/**
 * krv_element_lost_state_full:
 * @element: an element
 * @new_base_time: TRUE to have the pipeline choose a new base time
 *
 * Tells that @element lost its state (after a flush): PLAYING becomes PAUSED with an ASYNC
 * result and an async-start message is posted, so the parent prerolls again.
 */
void krv_element_lost_state_full (KrvElement *element, gboolean new_base_time);
/* behind KRV_STATE_WAIT and KRV_STATE_TIMED_WAIT */
void _krv_element_state_wait (KrvElement *element);
gboolean _krv_element_state_timed_wait (KrvElement *element, gint64 end_time);

/**
 * krv_element_get_factory:
 * @element: an element
 *
 * Returns: (transfer none) (nullable): the factory that made the class of @element, NULL for
 * a class no factory made
 */
struct _KrvElementFactory *krv_element_get_factory (KrvElement *element);

/* Pops the visibility pushed by KRV_BEGIN_DECLS; without the pair, default visibility would leak
   into whatever the including file declares next. */
KRV_END_DECLS

#endif /* __KRV_ELEMENT_H__ */
