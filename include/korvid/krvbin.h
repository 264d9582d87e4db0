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

#define KRV_TYPE_BIN (krv_bin_get_type ())
#define KRV_IS_BIN(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_BIN))
#define KRV_IS_BIN_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_BIN))
#define KRV_BIN_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_BIN, KrvBinClass))
#define KRV_BIN(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_BIN, KrvBin))
#define KRV_BIN_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_BIN, KrvBinClass))
#define KRV_BIN_CAST(obj) ((KrvBin *) (obj))

typedef enum {
  /* padding */
  KRV_BIN_FLAG_LAST = (KRV_ELEMENT_FLAG_LAST << 5) /*< nick=flag-last >*/
} KrvBinFlags;

/* Field access; the object lock guards all of them. */
#define KRV_BIN_NUMCHILDREN(bin) (KRV_BIN_CAST (bin)->numchildren)
#define KRV_BIN_CHILDREN(bin) (KRV_BIN_CAST (bin)->children)
#define KRV_BIN_CHILDREN_COOKIE(bin) (KRV_BIN_CAST (bin)->children_cookie)

typedef struct _KrvBinPrivate KrvBinPrivate;

/* Locking: the object lock guards every field, the private part included. */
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

/* A new floating bin; name NULL gives the default name (bin0, bin1, ...). */
KrvElement *krv_bin_new (const gchar *name);

/* The element is sunk by the bin; removing drops the bin's reference. */
gboolean krv_bin_add (KrvBin *bin, KrvElement *element);
gboolean krv_bin_remove (KrvBin *bin, KrvElement *element);

/* New references or NULL. */
KrvElement *krv_bin_get_by_name (KrvBin *bin, const gchar *name);
KrvElement *krv_bin_get_by_name_recurse_up (KrvBin *bin, const gchar *name);
KrvElement *krv_bin_get_by_interface (KrvBin *bin, GType iface);

KrvIterator *krv_bin_iterate_elements (KrvBin *bin);
KrvIterator *krv_bin_iterate_sorted (KrvBin *bin);
KrvIterator *krv_bin_iterate_recurse (KrvBin *bin);
KrvIterator *krv_bin_iterate_sinks (KrvBin *bin);
KrvIterator *krv_bin_iterate_sources (KrvBin *bin);
KrvIterator *krv_bin_iterate_all_by_interface (KrvBin *bin, GType iface);

gboolean krv_bin_recalculate_latency (KrvBin *bin);

KRV_END_DECLS

#endif /* __KRV_BIN_H__ */
