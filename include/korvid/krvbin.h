/* Korvid: bins, elements that contain other elements and drive their states, messages,
 * clocks, queries and latency. */
#ifndef __KRV_BIN_H__
#define __KRV_BIN_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvtypes.h>
#include <korvid/krvobject.h>
#include <korvid/krvelement.h>
#include <korvid/krviterator.h>
#include <korvid/krvbus.h>
#include <korvid/krvclock.h>
#include <korvid/krvmessage.h>

KRV_BEGIN_DECLS

/**
 * KRV_TYPE_BIN:
 *
 * The #GType of #KrvBin.
 */
#define KRV_TYPE_BIN (krv_bin_get_type ())
/**
 * KRV_IS_BIN:
 * @obj: an instance
 *
 * TRUE when @obj is a #KrvBin.
 */
#define KRV_IS_BIN(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_BIN))
/**
 * KRV_IS_BIN_CLASS:
 * @klass: a class
 *
 * TRUE when @klass is the class of #KrvBin or of a subclass.
 */
#define KRV_IS_BIN_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_BIN))
/**
 * KRV_BIN_GET_CLASS:
 * @obj: an instance
 *
 * The class of @obj, as #KrvBinClass.
 */
#define KRV_BIN_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_BIN, KrvBinClass))
/**
 * KRV_BIN:
 * @obj: an instance
 *
 * Casts @obj to #KrvBin, with a type check.
 */
#define KRV_BIN(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_BIN, KrvBin))
/**
 * KRV_BIN_CLASS:
 * @klass: a class
 *
 * Casts @klass to #KrvBinClass, with a type check.
 */
#define KRV_BIN_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_BIN, KrvBinClass))
/**
 * KRV_BIN_CAST:
 * @obj: an instance
 *
 * Casts @obj to #KrvBin without a check.
 */
#define KRV_BIN_CAST(obj) ((KrvBin *) (obj))

/**
 * KrvBinFlags:
 * @KRV_BIN_FLAG_LAST: the first bit a subclass may use
 *
 * Bits of a bin in the object flags word; bins have none of their own yet.
 */
typedef enum {
  /* padding */
  KRV_BIN_FLAG_LAST = (KRV_ELEMENT_FLAG_LAST << 5) /*< nick=flag-last >*/
} KrvBinFlags;

/**
 * KRV_BIN_NUMCHILDREN:
 * @bin: a #KrvBin
 *
 * The number of children; read it with the object lock held.
 */
#define KRV_BIN_NUMCHILDREN(bin) (KRV_BIN_CAST (bin)->numchildren)
/**
 * KRV_BIN_CHILDREN:
 * @bin: a #KrvBin
 *
 * The list of children, newest first; read it with the object lock held.
 */
#define KRV_BIN_CHILDREN(bin) (KRV_BIN_CAST (bin)->children)
/**
 * KRV_BIN_CHILDREN_COOKIE:
 * @bin: a #KrvBin
 *
 * Changes on every add and remove; read it with the object lock held.
 */
#define KRV_BIN_CHILDREN_COOKIE(bin) (KRV_BIN_CAST (bin)->children_cookie)

typedef struct _KrvBinPrivate KrvBinPrivate;

/**
 * KrvBin:
 * @numchildren: the number of children
 * @children: (element-type KrvElement): the children, newest first, each a reference
 * @children_cookie: incremented on every add and remove
 * @child_bus: the bus given to every child; its sync handler is the bin's handle_message
 * @messages: (element-type KrvMessage): cached child messages, at most one per source and kind
 * @polling: TRUE while a state change walks the children
 * @clock_dirty: TRUE when the clock must be chosen again
 * @provided_clock: the clock the bin provides, or NULL
 * @clock_provider: the child that provides it, or NULL
 *
 * An element that contains other elements: it changes their states from the sinks upward,
 * collects their messages, chooses a clock and computes the latency. The object lock guards
 * every field.
 */
/**
 * KrvBin::element-added:
 * @bin: the bin
 * @child: the element added
 *
 * Emitted when an element was added to the bin.
 */
/**
 * KrvBin::element-removed:
 * @bin: the bin
 * @child: the element removed
 *
 * Emitted when an element was removed from the bin.
 */
/**
 * KrvBin::do-latency:
 * @bin: the bin
 *
 * Emitted when the bin's latency must be computed and set; a handler that returns TRUE
 * stops the emission and replaces the default computation.
 *
 * Returns: TRUE when the latency was handled
 */
/**
 * KrvBin:async-handling:
 *
 * Whether the bin handles asynchronous state changes of its children itself.
 */
/**
 * KrvBin:message-forward:
 *
 * Whether the bin forwards every child message, wrapped in an element message.
 */
struct _KrvBin {
  KrvElement element;

  /*< public >*/
  gint numchildren;
  /* references, newest first */
  GList *children;
  /* incremented on every add and remove */
  guint32 children_cookie;

  /* given to every child; its synchronous handler is the bin's handle_message */
  KrvBus *child_bus;
  /* cached child messages, at most one per source and kind */
  GList *messages;

  /* TRUE while change_state walks the children */
  gboolean polling;

  gboolean clock_dirty;
  KrvClock *provided_clock;
  KrvElement *clock_provider;

  /*< private >*/
  KrvBinPrivate *priv;

  gpointer _krv_reserved[KRV_PADDING - 1];
};

/**
 * KrvBinClass:
 * @parent_class: the parent class
 * @pool: runs the state continuations of every bin of the class
 * @element_added: default handler of #KrvBin::element-added
 * @element_removed: default handler of #KrvBin::element-removed
 * @add_element: adds a child
 * @remove_element: removes a child
 * @handle_message: handles a message of a child, on the posting thread; owns the message
 * @do_latency: default handler of #KrvBin::do-latency
 *
 * The class of bins.
 */
/**
 * KrvBinClass::handle_message:
 * @bin: the bin
 * @message: (transfer full): the message of a child
 *
 * Runs synchronously on the posting thread for every message on the child bus.
 */
struct _KrvBinClass {
  KrvElementClass parent_class;

  /* runs the state continuations of every bin of the class */
  GThreadPool *pool;

  /* signals */
  void (*element_added) (KrvBin *bin, KrvElement *child);
  void (*element_removed) (KrvBin *bin, KrvElement *child);

  /* virtual operations */
  gboolean (*add_element) (KrvBin *bin, KrvElement *element);
  gboolean (*remove_element) (KrvBin *bin, KrvElement *element);

  /* run synchronously on the posting thread for every message on the child bus; takes
   * ownership of the message */
  void (*handle_message) (KrvBin *bin, KrvMessage *message);

  /* class handler of "do-latency" */
  gboolean (*do_latency) (KrvBin *bin);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING - 1];
};

GType krv_bin_get_type (void);

/**
 * krv_bin_new:
 * @name: (nullable): the name, or NULL for a default name (bin0, bin1, ...)
 *
 * Creates a bin.
 *
 * Returns: (transfer floating): a new bin
 */
KrvElement *krv_bin_new (const gchar *name);

/**
 * krv_bin_add:
 * @bin: a bin
 * @element: (transfer floating): the element to add
 *
 * Adds @element to @bin, which becomes its parent and sinks a floating reference (or takes
 * a new one). Refused, with a warning, for an element that has a parent, a name already used
 * in the bin, or the bin itself or one of its ancestors; a refused element stays the
 * caller's.
 *
 * Returns: TRUE when the element was added
 */
gboolean krv_bin_add (KrvBin *bin, KrvElement *element);
/**
 * krv_bin_remove:
 * @bin: a bin
 * @element: (transfer none): a child of @bin
 *
 * Removes @element from @bin, unlinking all its pads, and drops the bin's reference: take
 * one first to keep using the element.
 *
 * Returns: TRUE when the element was removed
 */
gboolean krv_bin_remove (KrvBin *bin, KrvElement *element);

/**
 * krv_bin_get_by_name:
 * @bin: a bin
 * @name: the name of the element
 *
 * Looks for an element named @name in @bin and, recursively, in the bins inside it.
 *
 * Returns: (transfer full) (nullable): the element
 */
KrvElement *krv_bin_get_by_name (KrvBin *bin, const gchar *name);
/**
 * krv_bin_get_by_name_recurse_up:
 * @bin: a bin
 * @name: the name of the element
 *
 * As krv_bin_get_by_name(), and then in the parent bins of @bin.
 *
 * Returns: (transfer full) (nullable): the element
 */
KrvElement *krv_bin_get_by_name_recurse_up (KrvBin *bin, const gchar *name);
/**
 * krv_bin_get_by_interface:
 * @bin: a bin
 * @iface: an interface type
 *
 * The first element found in @bin, recursively, that implements @iface.
 *
 * Returns: (transfer full) (nullable): the element
 */
KrvElement *krv_bin_get_by_interface (KrvBin *bin, GType iface);

/**
 * krv_bin_iterate_elements:
 * @bin: a bin
 *
 * Iterates the children of @bin.
 *
 * Returns: (transfer full): a new iterator of #KrvElement
 */
KrvIterator *krv_bin_iterate_elements (KrvBin *bin);
/**
 * krv_bin_iterate_sorted:
 * @bin: a bin
 *
 * Iterates the children of @bin in the order states change: sinks first, then their
 * upstream peers.
 *
 * Returns: (transfer full): a new iterator of #KrvElement
 */
KrvIterator *krv_bin_iterate_sorted (KrvBin *bin);
/**
 * krv_bin_iterate_recurse:
 * @bin: a bin
 *
 * Iterates the children of @bin and of the bins inside it.
 *
 * Returns: (transfer full): a new iterator of #KrvElement
 */
KrvIterator *krv_bin_iterate_recurse (KrvBin *bin);
/**
 * krv_bin_iterate_sinks:
 * @bin: a bin
 *
 * Iterates the children of @bin flagged as sinks.
 *
 * Returns: (transfer full): a new iterator of #KrvElement
 */
KrvIterator *krv_bin_iterate_sinks (KrvBin *bin);
/**
 * krv_bin_iterate_sources:
 * @bin: a bin
 *
 * Iterates the children of @bin flagged as sources.
 *
 * Returns: (transfer full): a new iterator of #KrvElement
 */
KrvIterator *krv_bin_iterate_sources (KrvBin *bin);
/**
 * krv_bin_iterate_all_by_interface:
 * @bin: a bin
 * @iface: an interface type
 *
 * Iterates the elements in @bin, recursively, that implement @iface.
 *
 * Returns: (transfer full): a new iterator of #KrvElement
 */
KrvIterator *krv_bin_iterate_all_by_interface (KrvBin *bin, GType iface);

/**
 * krv_bin_recalculate_latency:
 * @bin: a bin
 *
 * Computes the latency of @bin and distributes it, through #KrvBin::do-latency.
 *
 * Returns: TRUE when the latency was set
 */
gboolean krv_bin_recalculate_latency (KrvBin *bin);

KRV_END_DECLS

#endif /* __KRV_BIN_H__ */
