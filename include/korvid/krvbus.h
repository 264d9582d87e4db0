/* Korvid: the bus, which carries messages from posting threads to the application. */
#ifndef __KRV_BUS_H__
#define __KRV_BUS_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>
#include <korvid/krvclock.h>
#include <korvid/krvmessage.h>

/* Passes messages from the threads that post them to the code that handles them. A posted message
   can first meet the sync handler in the posting thread, whose reply decides whether it is queued.
   Queued messages are then taken by popping or polling, or by a watch that runs in the main loop.
   Signal emission is layered on the same two hooks. */
KRV_BEGIN_DECLS

typedef struct _KrvBus KrvBus;
typedef struct _KrvBusPrivate KrvBusPrivate;
typedef struct _KrvBusClass KrvBusClass;

/**
 * KRV_TYPE_BUS:
 *
 * The #GType of #KrvBus.
 */
#define KRV_TYPE_BUS (krv_bus_get_type ())
/**
 * KRV_BUS:
 * @bus: an instance
 *
 * Casts @bus to #KrvBus, with a type check.
 */
#define KRV_BUS(bus) (G_TYPE_CHECK_INSTANCE_CAST ((bus), KRV_TYPE_BUS, KrvBus))
/**
 * KRV_IS_BUS:
 * @bus: an instance
 *
 * TRUE when @bus is a #KrvBus.
 */
#define KRV_IS_BUS(bus) (G_TYPE_CHECK_INSTANCE_TYPE ((bus), KRV_TYPE_BUS))
/**
 * KRV_BUS_CLASS:
 * @bclass: a class
 *
 * Casts @bclass to #KrvBusClass, with a type check.
 */
#define KRV_BUS_CLASS(bclass) (G_TYPE_CHECK_CLASS_CAST ((bclass), KRV_TYPE_BUS, KrvBusClass))
/**
 * KRV_IS_BUS_CLASS:
 * @bclass: a class
 *
 * TRUE when @bclass is the class of #KrvBus or of a subclass.
 */
#define KRV_IS_BUS_CLASS(bclass) (G_TYPE_CHECK_CLASS_TYPE ((bclass), KRV_TYPE_BUS))
/**
 * KRV_BUS_GET_CLASS:
 * @bus: an instance
 *
 * The class of @bus, as #KrvBusClass.
 */
#define KRV_BUS_GET_CLASS(bus) (G_TYPE_INSTANCE_GET_CLASS ((bus), KRV_TYPE_BUS, KrvBusClass))
/**
 * KRV_BUS_CAST:
 * @bus: an instance
 *
 * Casts @bus to #KrvBus without a check.
 */
#define KRV_BUS_CAST(bus) ((KrvBus *) (bus))

/**
 * KrvBusFlags:
 * @KRV_BUS_FLUSHING: the bus drops every message posted on it
 * @KRV_BUS_FLAG_LAST: the first bit a subclass may use
 *
 * Bits of a bus in the object flags word.
 */
typedef enum {
  /* Lives in the flags word of KrvObject, starting at the first bit that the base leaves free. */
  KRV_BUS_FLUSHING = (KRV_OBJECT_FLAG_LAST << 0),
  /* padding */
  KRV_BUS_FLAG_LAST = (KRV_OBJECT_FLAG_LAST << 1)
} KrvBusFlags;

/**
 * KrvBusSyncReply:
 * @KRV_BUS_DROP: the handler takes the message over; it is not queued
 * @KRV_BUS_PASS: queue the message
 * @KRV_BUS_ASYNC: queue the message and block the poster until it has been released
 *
 * The answer of a #KrvBusSyncHandler.
 */
typedef enum {
  KRV_BUS_DROP = 0,
  KRV_BUS_PASS = 1,
  KRV_BUS_ASYNC = 2
} KrvBusSyncReply;

/**
 * KrvBusSyncHandler:
 * @bus: the bus
 * @message: (transfer none): the message posted; when the handler answers #KRV_BUS_DROP it
 * owns the message and must unref it
 * @data: (closure): the data given with the handler
 *
 * Runs in the posting thread (often a streaming thread), before the message is queued.
 *
 * Returns: what to do with the message
 */
typedef KrvBusSyncReply (*KrvBusSyncHandler) (KrvBus *bus, KrvMessage *message,
                                              gpointer data);
/**
 * KrvBusFunc:
 * @bus: the bus
 * @message: (transfer none): the message, released after the call
 * @data: (closure): the data given with the watch
 *
 * Runs in the main loop for each message of a bus watch.
 *
 * Returns: FALSE to remove the watch
 */
typedef gboolean (*KrvBusFunc) (KrvBus *bus, KrvMessage *message, gpointer data);

/**
 * KrvBus:
 *
 * Carries messages from the threads that post them to the application: popped from its
 * queue, delivered by a main-loop watch, or handled synchronously in the posting thread.
 * The queue lock guards the queue; the object lock guards the rest and comes first.
 * A post takes neither lock unless a sync handler or sync emission is set, a reader is
 * asleep, or a watch has been created: it hands its message over with atomics alone.
 */
/**
 * KrvBus::message:
 * @bus: the bus
 * @message: (transfer none): the message
 *
 * Emitted in the main loop for each message, while a signal watch is in place
 * (krv_bus_add_signal_watch()). Detailed with the message type's name ("eos", "error", ...).
 */
/**
 * KrvBus::sync-message:
 * @bus: the bus
 * @message: (transfer none): the message
 *
 * Emitted in the posting thread for each message, once sync emission is enabled
 * (krv_bus_enable_sync_message_emission()). Detailed with the message type's name.
 */
struct _KrvBus {
  /* Must stay first so that a KrvBus pointer is also a valid KrvObject pointer. */
  KrvObject object;

  /*< private >*/
  GQueue queue;
  GMutex queue_lock;

  /* The function and its data belong together: read or replace both under the object lock, or a
     poster could call one handler with the data of another. */
  KrvBusSyncHandler sync_handler;
  gpointer sync_handler_data;

  guint signal_watch_id;
  guint num_signal_watchers;

  KrvBusPrivate *priv;

  /* Subclasses embed this struct, so its size must not change. A new pointer field has to take the
     place of a reserved slot. */
  gpointer _krv_reserved[KRV_PADDING - 1];
};

/**
 * KrvBusClass:
 * @parent_class: the parent class
 * @message: default handler of #KrvBus::message
 * @sync_message: default handler of #KrvBus::sync-message
 *
 * The class of buses.
 */
struct _KrvBusClass {
  KrvObjectClass parent_class;

  /* signals */
  void (*message) (KrvBus *bus, KrvMessage *message);
  void (*sync_message) (KrvBus *bus, KrvMessage *message);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_bus_get_type (void);

/**
 * krv_bus_new:
 *
 * Creates a bus. Pipelines make their own: applications get theirs with krv_pipeline_get_bus().
 *
 * Returns: (transfer floating): a new bus
 */
KrvBus *krv_bus_new (void);

/**
 * krv_bus_post:
 * @bus: a bus
 * @message: (transfer full): the message, taken on every path
 *
 * Posts @message: runs the sync handler, then queues the message unless the handler dropped
 * it. With an #KRV_BUS_ASYNC answer, blocks until the message has been released. May be
 * called from any thread.
 *
 * Returns: TRUE when posted, FALSE when the bus is flushing
 */
gboolean krv_bus_post (KrvBus *bus, KrvMessage *message);

/**
 * krv_bus_have_pending:
 * @bus: a bus
 *
 * Returns: TRUE when messages are queued
 */
gboolean krv_bus_have_pending (KrvBus *bus);
/**
 * krv_bus_peek:
 * @bus: a bus
 *
 * The first queued message, left in the queue.
 *
 * Returns: (transfer full) (nullable): a new reference to the message, NULL when none is queued
 */
KrvMessage *krv_bus_peek (KrvBus *bus);
/**
 * krv_bus_pop:
 * @bus: a bus
 *
 * Takes the first message off the queue without waiting.
 *
 * Returns: (transfer full) (nullable): the message, NULL when none is queued
 */
KrvMessage *krv_bus_pop (KrvBus *bus);
/**
 * krv_bus_pop_filtered:
 * @bus: a bus
 * @types: the message types wanted
 *
 * Takes messages off the queue without waiting until one of @types comes; the others are
 * dropped.
 *
 * Returns: (transfer full) (nullable): the message, NULL when none was queued
 */
KrvMessage *krv_bus_pop_filtered (KrvBus *bus, KrvMessageType types);
/**
 * krv_bus_timed_pop:
 * @bus: a bus
 * @timeout: how long to wait, in nanoseconds; 0 for no wait, #KRV_CLOCK_TIME_NONE for ever
 *
 * Takes the first message off the queue, waiting up to @timeout for one.
 *
 * Returns: (transfer full) (nullable): the message, NULL when the wait timed out
 */
KrvMessage *krv_bus_timed_pop (KrvBus *bus, KrvClockTime timeout);
/**
 * krv_bus_timed_pop_filtered:
 * @bus: a bus
 * @timeout: how long to wait, in nanoseconds; 0 for no wait, #KRV_CLOCK_TIME_NONE for ever
 * @types: the message types wanted
 *
 * Takes messages off the queue, waiting up to @timeout, until one of @types comes; the
 * others are dropped.
 *
 * Returns: (transfer full) (nullable): the message, NULL when the wait timed out
 */
KrvMessage *krv_bus_timed_pop_filtered (KrvBus *bus, KrvClockTime timeout,
                                        KrvMessageType types);
/**
 * krv_bus_set_flushing:
 * @bus: a bus
 * @flushing: TRUE to flush
 *
 * Drops the queued messages and every message posted until flushing is turned off again.
 */
void krv_bus_set_flushing (KrvBus *bus, gboolean flushing);

/**
 * krv_bus_set_sync_handler:
 * @bus: a bus
 * @func: (scope forever) (nullable): the handler, or NULL to remove it
 * @data: (closure): data for @func
 *
 * Sets the handler that runs in the posting thread for each message. A handler is not
 * replaced by another: set NULL first. @data is never freed by the bus.
 */
void krv_bus_set_sync_handler (KrvBus *bus, KrvBusSyncHandler func, gpointer data);

/**
 * krv_bus_create_watch:
 * @bus: a bus
 *
 * Creates a main-loop source that dispatches the messages of @bus to its callback, a
 * #KrvBusFunc set with g_source_set_callback().
 *
 * Returns: (transfer full) (nullable): a new source, NULL when the bus has no wakeup
 */
GSource *krv_bus_create_watch (KrvBus *bus);
/**
 * krv_bus_add_watch_full:
 * @bus: a bus
 * @priority: the priority of the watch
 * @func: (scope notified) (closure user_data) (destroy notify): called with each message
 * @user_data: data for @func
 * @notify: (nullable): frees @user_data when the watch is removed
 *
 * Adds a watch to the thread-default main context that calls @func with each message, until
 * it returns FALSE or the source is removed. A bus has one watch at a time.
 *
 * Returns: the source id, 0 when the bus already had a watch
 */
guint krv_bus_add_watch_full (KrvBus *bus, gint priority, KrvBusFunc func,
                              gpointer user_data, GDestroyNotify notify);
/**
 * krv_bus_add_watch:
 * @bus: a bus
 * @func: (scope forever) (closure user_data): called with each message
 * @user_data: data for @func
 *
 * As krv_bus_add_watch_full() at the default priority, with no function to free @user_data.
 *
 * Returns: the source id, 0 when the bus already had a watch
 */
guint krv_bus_add_watch (KrvBus *bus, KrvBusFunc func, gpointer user_data);

/**
 * krv_bus_poll:
 * @bus: a bus
 * @events: the message types wanted
 * @timeout: how long to wait, in nanoseconds, or -1 for ever
 *
 * Runs a main loop on the thread-default context until a message of @events arrives; the
 * others are still dispatched to the bus's signal handlers. Blocks.
 *
 * Returns: (transfer full) (nullable): the message, NULL when the wait timed out
 */
KrvMessage *krv_bus_poll (KrvBus *bus, KrvMessageType events, KrvClockTimeDiff timeout);

/**
 * krv_bus_async_signal_func:
 * @bus: a bus
 * @message: (transfer none): the message
 * @data: (nullable): ignored
 *
 * A #KrvBusFunc that emits #KrvBus::message.
 *
 * Returns: TRUE, to keep the watch
 */
gboolean krv_bus_async_signal_func (KrvBus *bus, KrvMessage *message, gpointer data);
/**
 * krv_bus_sync_signal_handler:
 * @bus: a bus
 * @message: (transfer none): the message
 * @data: (nullable): ignored
 *
 * A #KrvBusSyncHandler that emits #KrvBus::sync-message.
 *
 * Returns: #KRV_BUS_PASS
 */
KrvBusSyncReply krv_bus_sync_signal_handler (KrvBus *bus, KrvMessage *message,
                                             gpointer data);

/**
 * krv_bus_add_signal_watch:
 * @bus: a bus
 *
 * Makes the bus emit #KrvBus::message in the thread-default main context; calls are
 * counted, each one is undone by krv_bus_remove_signal_watch().
 */
void krv_bus_add_signal_watch (KrvBus *bus);
/**
 * krv_bus_add_signal_watch_full:
 * @bus: a bus
 * @priority: the priority of the watch
 *
 * As krv_bus_add_signal_watch(), at @priority.
 */
void krv_bus_add_signal_watch_full (KrvBus *bus, gint priority);
/**
 * krv_bus_remove_signal_watch:
 * @bus: a bus
 *
 * Undoes one krv_bus_add_signal_watch(); the last one removes the watch.
 */
void krv_bus_remove_signal_watch (KrvBus *bus);

/**
 * krv_bus_enable_sync_message_emission:
 * @bus: a bus
 *
 * Makes the bus emit #KrvBus::sync-message in the posting thread; calls are counted.
 */
void krv_bus_enable_sync_message_emission (KrvBus *bus);
/**
 * krv_bus_disable_sync_message_emission:
 * @bus: a bus
 *
 * Undoes one krv_bus_enable_sync_message_emission().
 */
void krv_bus_disable_sync_message_emission (KrvBus *bus);

KRV_END_DECLS

#endif /* __KRV_BUS_H__ */
