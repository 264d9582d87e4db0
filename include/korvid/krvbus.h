/* Korvid: the bus, which carries messages from posting threads to the application. */
#ifndef __KRV_BUS_H__
#define __KRV_BUS_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>
#include <korvid/krvclock.h>
#include <korvid/krvmessage.h>

KRV_BEGIN_DECLS

typedef struct _KrvBus KrvBus;
typedef struct _KrvBusPrivate KrvBusPrivate;
typedef struct _KrvBusClass KrvBusClass;

#define KRV_TYPE_BUS (krv_bus_get_type ())
#define KRV_BUS(bus) (G_TYPE_CHECK_INSTANCE_CAST ((bus), KRV_TYPE_BUS, KrvBus))
#define KRV_IS_BUS(bus) (G_TYPE_CHECK_INSTANCE_TYPE ((bus), KRV_TYPE_BUS))
#define KRV_BUS_CLASS(bclass) (G_TYPE_CHECK_CLASS_CAST ((bclass), KRV_TYPE_BUS, KrvBusClass))
#define KRV_IS_BUS_CLASS(bclass) (G_TYPE_CHECK_CLASS_TYPE ((bclass), KRV_TYPE_BUS))
#define KRV_BUS_GET_CLASS(bus) (G_TYPE_INSTANCE_GET_CLASS ((bus), KRV_TYPE_BUS, KrvBusClass))
#define KRV_BUS_CAST(bus) ((KrvBus *) (bus))

typedef enum {
  KRV_BUS_FLUSHING = (KRV_OBJECT_FLAG_LAST << 0),
  /* padding */
  KRV_BUS_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 1)
} KrvBusFlags;

typedef enum {
  KRV_BUS_DROP = 0,
  KRV_BUS_PASS = 1,
  KRV_BUS_ASYNC = 2
} KrvBusSyncReply;

/* Runs in the posting thread. DROP hands the message over to the handler;
 * ASYNC queues it and blocks the poster until the message has been released. */
typedef KrvBusSyncReply (*KrvBusSyncHandler) (KrvBus *bus, KrvMessage *message,
                                              gpointer data);
/* Runs in the main loop; returning FALSE removes the watch. */
typedef gboolean (*KrvBusFunc) (KrvBus *bus, KrvMessage *message, gpointer data);

/* Locking: queue_lock guards queue; the object lock guards the rest and comes
 * first. Nothing else is taken under queue_lock (order at KrvObject). */
struct _KrvBus {
  KrvObject object;

  /*< private >*/
  GQueue queue;
  GMutex queue_lock;

  KrvBusSyncHandler sync_handler;
  gpointer sync_handler_data;

  guint signal_watch_id;
  guint num_signal_watchers;

  KrvBusPrivate *priv;

  gpointer _krv_reserved[KRV_PADDING - 1];
};

struct _KrvBusClass {
  KrvObjectClass parent_class;

  /* signals */
  void (*message) (KrvBus *bus, KrvMessage *message);
  void (*sync_message) (KrvBus *bus, KrvMessage *message);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_bus_get_type (void);

KrvBus *krv_bus_new (void);

/* Takes ownership of @message, also when a check refuses it. */
gboolean krv_bus_post (KrvBus *bus, KrvMessage *message);

gboolean krv_bus_have_pending (KrvBus *bus);
KrvMessage *krv_bus_peek (KrvBus *bus);
KrvMessage *krv_bus_pop (KrvBus *bus);
KrvMessage *krv_bus_pop_filtered (KrvBus *bus, KrvMessageType types);
KrvMessage *krv_bus_timed_pop (KrvBus *bus, KrvClockTime timeout);
KrvMessage *krv_bus_timed_pop_filtered (KrvBus *bus, KrvClockTime timeout,
                                        KrvMessageType types);
void krv_bus_set_flushing (KrvBus *bus, gboolean flushing);

void krv_bus_set_sync_handler (KrvBus *bus, KrvBusSyncHandler func, gpointer data);

GSource *krv_bus_create_watch (KrvBus *bus);
guint krv_bus_add_watch_full (KrvBus *bus, gint priority, KrvBusFunc func,
                              gpointer user_data, GDestroyNotify notify);
guint krv_bus_add_watch (KrvBus *bus, KrvBusFunc func, gpointer user_data);

KrvMessage *krv_bus_poll (KrvBus *bus, KrvMessageType events, KrvClockTimeDiff timeout);

gboolean krv_bus_async_signal_func (KrvBus *bus, KrvMessage *message, gpointer data);
KrvBusSyncReply krv_bus_sync_signal_handler (KrvBus *bus, KrvMessage *message,
                                             gpointer data);

void krv_bus_add_signal_watch (KrvBus *bus);
void krv_bus_add_signal_watch_full (KrvBus *bus, gint priority);
void krv_bus_remove_signal_watch (KrvBus *bus);

void krv_bus_enable_sync_message_emission (KrvBus *bus);
void krv_bus_disable_sync_message_emission (KrvBus *bus);

KRV_END_DECLS

#endif /* __KRV_BUS_H__ */
