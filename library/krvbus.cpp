/* The bus: carries messages from posting threads to the application. */
#include "krv-private.h"

#include <korvid/krvbus.h>
#include <korvid/krvenumtypes.h>
#include <korvid/krvinfo.h>
#include <korvid/krvmessage.h>
#include <korvid/krvobject.h>

#include "krvwakeup.h"

#include <atomic>
#include <new>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_BUS

/* Locking:
 * - queue_lock (in the instance) guards the queue and everything marked
 *   [queue] below; queue_cond is waited on with it.
 * - the object lock guards the sync handler, the signal-watch fields and
 *   everything marked [object].
 * Order: object lock before queue_lock. No lock is held while a handler runs,
 * and messages are released outside both locks.
 *
 * Posts take no lock: each pushes its link on the posts stack, newest first,
 * and readers move the whole stack, oldest first, to the tail of the queue
 * under queue_lock once the queue has run dry. The queue's messages are thus
 * always older than those still on the stack. A post takes queue_lock only to
 * wake a sleeping reader or a main loop. */
struct _KrvBusPrivate {
  /* The newest posted link (a GList chained through next) or NULL, or
   * POSTS_FLUSHING while the bus refuses posts. Pushed by posts with a CAS;
   * taken whole, or switched to and from POSTS_FLUSHING, only under queue_lock. */
  std::atomic<guintptr> posts{0};
  /* Keeps the readers' fields below off the line every post writes. */
  char posts_line_pad[64 - sizeof (std::atomic<guintptr>)];

  GCond queue_cond;
  /* [queue] for writers: pops about to sleep or asleep on queue_cond, which a
   * post reads after pushing to know whether to wake them. */
  std::atomic<guint> sleepers{0};

  /* Main loops learn of new messages through this descriptor, which is readable
   * exactly while the queue holds messages. It exists once a watch source has
   * been created and lives as long as the bus, which every source references. */
  krv::platform::Wakeup wakeup;        /* [queue] */
  std::atomic<bool> wakeup_open{false}; /* [queue] for writers; read by posts */
  gboolean wakeup_signalled;           /* [queue] */

  /* [object] for writers; read without the lock (atomically) by posts, which
   * take the object lock only when a handler or an emitter is there. */
  gint num_sync_message_emitters;

  /* [object] Not referenced: cleared when the source is destroyed. */
  GSource *watch;        /* the watch added by krv_bus_add_watch_full */
  GSource *signal_watch; /* the signal watch, when it is that watch */
};

struct KrvBusSource {
  GSource source;
  KrvBus *bus;
  gboolean inited;
  GPollFD pollfd;
};

/* The callback data of a watch added by krv_bus_add_watch_full: its destroy
 * notification tells the bus that the watch is gone, whether it was removed,
 * returned FALSE or went down with its main context. */
struct WatchData {
  KrvBusFunc func;
  gpointer user_data;
  GDestroyNotify notify;
  KrvBus *bus; /* not referenced: the source holds the bus */
  GSource *source;
};

/* The shared state of one krv_bus_poll call; freed by its last holder (the
 * caller, the timeout source and the signal connection). */
struct PollData {
  gint refcount;
  GMainLoop *loop;
  KrvMessageType events;
  KrvMessage *message;
};

enum { SYNC_MESSAGE, ASYNC_MESSAGE, LAST_SIGNAL };

static guint krv_bus_signals[LAST_SIGNAL] = {0};

G_DEFINE_TYPE_WITH_PRIVATE (KrvBus, krv_bus, KRV_TYPE_OBJECT)

static void krv_bus_dispose (GObject *object);
static void krv_bus_finalize (GObject *object);

static void
krv_bus_class_init (KrvBusClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  gobject_class->dispose = krv_bus_dispose;
  gobject_class->finalize = krv_bus_finalize;

  krv_bus_signals[SYNC_MESSAGE] =
    g_signal_new ("sync-message", G_TYPE_FROM_CLASS (klass),
                  (GSignalFlags) (G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED),
                  G_STRUCT_OFFSET (KrvBusClass, sync_message), NULL, NULL,
                  _krv_marshal_mini_object, G_TYPE_NONE, 1, KRV_TYPE_MESSAGE);
  krv_bus_signals[ASYNC_MESSAGE] =
    g_signal_new ("message", G_TYPE_FROM_CLASS (klass),
                  (GSignalFlags) (G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED),
                  G_STRUCT_OFFSET (KrvBusClass, message), NULL, NULL,
                  _krv_marshal_mini_object, G_TYPE_NONE, 1, KRV_TYPE_MESSAGE);
}

static void
krv_bus_init (KrvBus *bus)
{
  g_queue_init (&bus->queue);
  g_mutex_init (&bus->queue_lock);

  bus->priv = (KrvBusPrivate *) krv_bus_get_instance_private (bus);
  new (bus->priv) KrvBusPrivate ();
  g_cond_init (&bus->priv->queue_cond);

  KRV_DEBUG_OBJECT (bus, "created");
}

constexpr guintptr POSTS_FLUSHING = 1;
constexpr guint SPINS_BEFORE_SLEEP = 200;
constexpr guint MAX_CACHED_LINKS = 32;

namespace {

/* Links this thread popped, for its next posts: a thread that both posts and
 * pops allocates nothing once warm. Chained through next. */
struct LinkCache {
  GList *links;
  guint n_links;
};

}  // namespace

static __thread LinkCache *link_cache __attribute__ ((tls_model ("initial-exec"))) = NULL;

static void link_cache_free (gpointer data);
static GPrivate link_cache_key = G_PRIVATE_INIT (link_cache_free);

static void
link_cache_free (gpointer data)
{
  LinkCache *cache = (LinkCache *) data;
  link_cache = NULL;
  g_list_free (cache->links);
  g_free (cache);
}

static GList *
link_new (KrvMessage *message)
{
  LinkCache *cache = link_cache;
  GList *link;
  if (cache != NULL && cache->links != NULL) {
    link = cache->links;
    cache->links = link->next;
    cache->n_links--;
  } else {
    link = g_list_alloc ();
  }
  link->data = message;
  return link;
}

static void
link_free (GList *link)
{
  LinkCache *cache = link_cache;
  if (G_UNLIKELY (cache == NULL)) {
    cache = g_new0 (LinkCache, 1);
    g_private_set (&link_cache_key, cache);
    link_cache = cache;
  }
  if (cache->n_links >= MAX_CACHED_LINKS) {
    g_list_free_1 (link);
    return;
  }
  link->next = cache->links;
  cache->links = link;
  cache->n_links++;
}

/* Links are allocated with at least pointer alignment, so the low bit is free. */
static inline bool
posts_waiting (guintptr posts)
{
  return (posts & ~POSTS_FLUSHING) != 0;
}

/* Called with queue_lock held: replaces the posts stack with replacement and
 * appends what it held to the queue, oldest first. */
static void
take_posts_unlocked (KrvBus *bus, guintptr replacement)
{
  GList *newest = (GList *) bus->priv->posts.exchange (replacement, std::memory_order_acq_rel);
  if (!posts_waiting ((guintptr) newest))
    return;

  GList *oldest = NULL;
  guint n = 0;
  for (GList *link = newest; link != NULL; n++) {
    GList *older = link->next;
    link->next = oldest;
    if (oldest != NULL)
      oldest->prev = link;
    oldest = link;
    link = older;
  }
  oldest->prev = bus->queue.tail;
  if (bus->queue.tail != NULL)
    bus->queue.tail->next = oldest;
  else
    bus->queue.head = oldest;
  bus->queue.tail = newest;
  bus->queue.length += n;
}

/* Called with queue_lock held: moves posts in once the queue is empty, which
 * keeps the order and touches the posts' line once per batch. */
static void
refill_queue_unlocked (KrvBus *bus)
{
  if (g_queue_is_empty (&bus->queue) &&
      posts_waiting (bus->priv->posts.load (std::memory_order_relaxed)))
    take_posts_unlocked (bus, 0);
}

/* Called with queue_lock held. The seq_cst load pairs with the post's CAS and
 * its read of sleepers and wakeup_open: either the post sees the reader, or
 * the reader sees the post. */
static bool
queue_empty_unlocked (KrvBus *bus)
{
  return g_queue_is_empty (&bus->queue) &&
         !posts_waiting (bus->priv->posts.load (std::memory_order_seq_cst));
}

/* Called with queue_lock held. */
static void
reset_wakeup_unlocked (KrvBus *bus)
{
  KrvBusPrivate *priv = bus->priv;
  if (priv->wakeup_signalled) {
    krv::platform::wakeup_reset (&priv->wakeup);
    priv->wakeup_signalled = FALSE;
  }
}

/* Takes every queued message out and switches the posts stack to
 * replacement; the caller releases them outside the lock. */
static GQueue
steal_queue_unlocked (KrvBus *bus, guintptr replacement)
{
  take_posts_unlocked (bus, replacement);
  GQueue stolen = bus->queue;
  g_queue_init (&bus->queue);
  reset_wakeup_unlocked (bus);
  return stolen;
}

/* Called with queue_lock held. */
static KrvMessage *
pop_head_unlocked (KrvBus *bus)
{
  refill_queue_unlocked (bus);
  GList *link = g_queue_pop_head_link (&bus->queue);
  if (link == NULL)
    return NULL;
  KrvMessage *message = (KrvMessage *) link->data;
  link_free (link);
  return message;
}

static void
release_messages (GQueue *messages)
{
  KrvMessage *message;
  while ((message = (KrvMessage *) g_queue_pop_head (messages)) != NULL)
    krv_message_unref (message);
}

static void
krv_bus_dispose (GObject *object)
{
  KrvBus *bus = KRV_BUS (object);

  g_mutex_lock (&bus->queue_lock);
  /* the flushing mark, if any, stays */
  guintptr keep = bus->priv->posts.load (std::memory_order_relaxed) & POSTS_FLUSHING;
  GQueue stolen = steal_queue_unlocked (bus, keep);
  g_mutex_unlock (&bus->queue_lock);
  release_messages (&stolen);

  G_OBJECT_CLASS (krv_bus_parent_class)->dispose (object);
}

static void
krv_bus_finalize (GObject *object)
{
  KrvBus *bus = KRV_BUS (object);
  KrvBusPrivate *priv = bus->priv;

  if (priv->wakeup_open.load (std::memory_order_relaxed))
    krv::platform::wakeup_close (&priv->wakeup);
  g_cond_clear (&priv->queue_cond);
  priv->~KrvBusPrivate ();
  g_mutex_clear (&bus->queue_lock);

  G_OBJECT_CLASS (krv_bus_parent_class)->finalize (object);
}

KrvBus *
krv_bus_new (void)
{
  KrvBus *result = KRV_BUS_CAST (g_object_new (KRV_TYPE_BUS, NULL));
  KRV_DEBUG_OBJECT (result, "created new bus");
  return result;
}

/* ---- posting ---- */

/* After a push: wakes the readers asleep on queue_cond and signals the main
 * loops' descriptor. Nobody waiting and no watch: no lock, no system call. */
static void
wake_readers (KrvBus *bus)
{
  KrvBusPrivate *priv = bus->priv;
  if (priv->sleepers.load (std::memory_order_seq_cst) == 0 &&
      !priv->wakeup_open.load (std::memory_order_seq_cst))
    return;

  krv::MutexLock guard (&bus->queue_lock);
  if (priv->sleepers.load (std::memory_order_relaxed) > 0)
    g_cond_broadcast (&priv->queue_cond);
  /* A reader may have taken the message and reset the descriptor meanwhile:
   * signalling an empty queue would keep the main loop spinning. */
  if (priv->wakeup_open.load (std::memory_order_relaxed) && !priv->wakeup_signalled &&
      !queue_empty_unlocked (bus)) {
    krv::platform::wakeup_signal (&priv->wakeup);
    priv->wakeup_signalled = TRUE;
  }
}

/* Appends a message the caller owns; FALSE (the message still the caller's)
 * when the bus went flushing after the post checked it. */
static gboolean
push_message (KrvBus *bus, KrvMessage *message)
{
  KrvBusPrivate *priv = bus->priv;

  KRV_DEBUG_OBJECT (bus, "[msg %p] pushing on async queue", message);
  GList *link = link_new (message);
  guintptr head = priv->posts.load (std::memory_order_relaxed);
  do {
    if (G_UNLIKELY (head & POSTS_FLUSHING)) {
      link_free (link);
      KRV_DEBUG_OBJECT (bus, "bus is flushing");
      return FALSE;
    }
    link->next = (GList *) head;
  } while (!priv->posts.compare_exchange_weak (head, (guintptr) link, std::memory_order_seq_cst,
                                               std::memory_order_relaxed));
  wake_readers (bus);
  KRV_DEBUG_OBJECT (bus, "[msg %p] pushed on async queue", message);
  return TRUE;
}

/* Reads the synchronous handler and whether to emit "sync-message"; FALSE when
 * the bus is flushing. */
static gboolean
read_sync_targets (KrvBus *bus, KrvBusSyncHandler *handler, gpointer *handler_data,
                   gboolean *emit_sync_message)
{
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bus));
  if (KRV_OBJECT_FLAG_IS_SET (bus, KRV_BUS_FLUSHING)) {
    KRV_DEBUG_OBJECT (bus, "bus is flushing");
    return FALSE;
  }
  *handler = bus->sync_handler;
  *handler_data = bus->sync_handler_data;
  *emit_sync_message = bus->priv->num_sync_message_emitters > 0;
  return TRUE;
}

/* Queues a message the caller owns and waits until its reader has released
 * it; FALSE (the message released here) when the bus was flushing. */
static gboolean
post_and_wait_for_release (KrvBus *bus, KrvMessage *message)
{
  /* The waiter lives on this stack: the message points at it until its
   * finalisation marks it released, and only then do we return. */
  KrvMessageWaiter waiter;
  g_mutex_init (&waiter.lock);
  g_cond_init (&waiter.cond);
  waiter.released = FALSE;
  message->lock = &waiter.lock;
  message->cond = &waiter.cond;
  _KRV_MESSAGE_WAITER (message) = &waiter;

  KRV_DEBUG_OBJECT (bus, "[msg %p] waiting for async delivery", message);
  g_mutex_lock (&waiter.lock);
  gboolean queued = push_message (bus, message);
  if (queued) {
    while (!waiter.released)
      g_cond_wait (&waiter.cond, &waiter.lock);
  }
  g_mutex_unlock (&waiter.lock);
  if (!queued) {
    message->lock = NULL;
    message->cond = NULL;
    _KRV_MESSAGE_WAITER (message) = NULL;
    krv_message_unref (message);
  } else {
    KRV_DEBUG_OBJECT (bus, "[msg %p] delivered asynchronously", message);
  }
  g_cond_clear (&waiter.cond);
  g_mutex_clear (&waiter.lock);
  return queued;
}

gboolean
krv_bus_post (KrvBus *bus, KrvMessage *message)
{
  /* The message is the caller's to give up on every path, a refused bus too. */
  if (G_UNLIKELY (!KRV_IS_BUS (bus))) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "KRV_IS_BUS (bus)");
    if (KRV_IS_MESSAGE (message))
      krv_message_unref (message);
    return FALSE;
  }
  krv_return_val_if_fail (KRV_IS_MESSAGE (message), FALSE);

  KRV_DEBUG_OBJECT (bus, "[msg %p] posting on bus, type %s, %p from source %p", message,
                    KRV_MESSAGE_TYPE_NAME (message), message->structure, message->src);

  KrvBusSyncHandler handler = NULL;
  gpointer handler_data = NULL;
  gboolean emit_sync_message = FALSE;
  /* Without a handler or an emitter, the flushing check under the queue lock
   * is the only one a post needs: the object lock is left alone. */
  if (g_atomic_pointer_get (&bus->sync_handler) != NULL ||
      g_atomic_int_get (&bus->priv->num_sync_message_emitters) > 0) {
    if (!read_sync_targets (bus, &handler, &handler_data, &emit_sync_message)) {
      krv_message_unref (message);
      return FALSE;
    }
  }

  /* an int: a handler written in C may answer anything */
  gint reply = KRV_BUS_PASS;
  if (handler != NULL)
    reply = handler (bus, message, handler_data);

  if (reply != KRV_BUS_DROP && emit_sync_message && handler != krv_bus_sync_signal_handler)
    krv_bus_sync_signal_handler (bus, message, NULL);

  switch (reply) {
    case KRV_BUS_DROP:
      /* the handler has taken the message over */
      KRV_DEBUG_OBJECT (bus, "[msg %p] dropped", message);
      break;
    case KRV_BUS_PASS:
      if (!push_message (bus, message)) {
        krv_message_unref (message);
        return FALSE;
      }
      break;
    case KRV_BUS_ASYNC:
      if (!post_and_wait_for_release (bus, message))
        return FALSE;
      break;
    default:
      g_warning ("invalid return from bus sync handler");
      /* neither queued nor taken over: the bus still owns it */
      krv_message_unref (message);
      break;
  }
  return TRUE;
}

/* ---- taking messages out ---- */

gboolean
krv_bus_have_pending (KrvBus *bus)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), FALSE);

  g_mutex_lock (&bus->queue_lock);
  gboolean result = !queue_empty_unlocked (bus);
  g_mutex_unlock (&bus->queue_lock);
  return result;
}

KrvMessage *
krv_bus_peek (KrvBus *bus)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), NULL);

  g_mutex_lock (&bus->queue_lock);
  refill_queue_unlocked (bus);
  KrvMessage *message = (KrvMessage *) g_queue_peek_head (&bus->queue);
  if (message != NULL)
    krv_message_ref (message);
  g_mutex_unlock (&bus->queue_lock);

  KRV_DEBUG_OBJECT (bus, "peek on bus, got message %p", message);
  return message;
}

/* Pops the first queued message of one of types, releasing the others on the
 * way; NULL once the queue is empty. guard holds queue_lock on entry and exit
 * and gives it up while a message is released. */
static KrvMessage *
pop_matching_unlocked (KrvBus *bus, krv::MutexLock &guard, KrvMessageType types)
{
  KrvMessage *message;
  while ((message = pop_head_unlocked (bus)) != NULL) {
    if (bus->priv->wakeup_signalled && queue_empty_unlocked (bus))
      reset_wakeup_unlocked (bus);
    KRV_DEBUG_OBJECT (bus, "got message %p, %s, type mask is %u", message,
                      KRV_MESSAGE_TYPE_NAME (message), (guint) types);
    if ((KRV_MESSAGE_TYPE (message) & types) != 0)
      return message;
    KRV_DEBUG_OBJECT (bus, "discarding message, does not match mask");
    /* Releasing may run arbitrary finalisers (and wake a poster): not under the lock. */
    guard.unlock ();
    krv_message_unref (message);
    guard.lock ();
  }
  return NULL;
}

/* A poster is often about to come: a short look without the lock saves both
 * sides a sleep and a wake-up in the kernel. guard holds queue_lock on entry
 * and exit. */
static void
spin_for_poster_unlocked (KrvBus *bus, krv::MutexLock &guard)
{
  guard.unlock ();
  for (guint i = 0; i < SPINS_BEFORE_SLEEP; i++) {
    if (posts_waiting (bus->priv->posts.load (std::memory_order_relaxed)))
      break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause ();
#endif
  }
  guard.lock ();
}

/* Sleeps on queue_cond, queue_lock held, unless a post came after the queue
 * was found empty. Announcing the sleep before the last look makes a post
 * that the look missed see the sleeper and wake it. */
static gboolean
sleep_unless_posted_unlocked (KrvBus *bus, gint64 deadline)
{
  KrvBusPrivate *priv = bus->priv;
  gboolean woken = TRUE;
  priv->sleepers.fetch_add (1, std::memory_order_seq_cst);
  if (queue_empty_unlocked (bus)) {
    if (deadline == 0)
      g_cond_wait (&priv->queue_cond, &bus->queue_lock);
    else
      woken = g_cond_wait_until (&priv->queue_cond, &bus->queue_lock, deadline);
  }
  priv->sleepers.fetch_sub (1, std::memory_order_relaxed);
  return woken;
}

/* Sleeps on queue_cond, queue_lock held, until a post wakes it or the time is
 * up (FALSE). *deadline is 0 until the first wait of a pop sets it. */
static gboolean
wait_for_post_unlocked (KrvBus *bus, KrvClockTime timeout, gint64 *deadline)
{
  if (timeout == KRV_CLOCK_TIME_NONE)
    return sleep_unless_posted_unlocked (bus, 0);
  if (*deadline == 0) {
    guint64 usecs = timeout / 1000;
    if (usecs == 0)
      return FALSE;
    gint64 now = g_get_monotonic_time ();
    /* A timeout too long to add is as good as none. */
    *deadline = usecs > (guint64) (G_MAXINT64 - now) ? G_MAXINT64 : now + (gint64) usecs;
    KRV_DEBUG_OBJECT (bus, "blocking for message, timeout %ld", (glong) usecs);
  } else {
    KRV_DEBUG_OBJECT (bus, "blocking for message, again");
  }
  gboolean woken = sleep_unless_posted_unlocked (bus, *deadline);
  if (!woken)
    KRV_INFO_OBJECT (bus, "timed out, breaking loop");
  return woken;
}

KrvMessage *
krv_bus_timed_pop_filtered (KrvBus *bus, KrvClockTime timeout, KrvMessageType types)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), NULL);
  krv_return_val_if_fail (types != 0, NULL);

  gboolean spun = FALSE;
  gint64 deadline = 0;

  krv::MutexLock guard (&bus->queue_lock);
  for (;;) {
    refill_queue_unlocked (bus);
    KRV_LOG_OBJECT (bus, "have %d messages", (gint) g_queue_get_length (&bus->queue));

    KrvMessage *message = pop_matching_unlocked (bus, guard, types);
    if (message != NULL || timeout == 0)
      return message;

    if (!spun) {
      spun = TRUE;
      spin_for_poster_unlocked (bus, guard);
      continue;
    }
    if (!wait_for_post_unlocked (bus, timeout, &deadline))
      return NULL;
    KRV_DEBUG_OBJECT (bus, "we got woken up, recheck for message");
  }
}

KrvMessage *
krv_bus_timed_pop (KrvBus *bus, KrvClockTime timeout)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), NULL);
  return krv_bus_timed_pop_filtered (bus, timeout, KRV_MESSAGE_ANY);
}

KrvMessage *
krv_bus_pop_filtered (KrvBus *bus, KrvMessageType types)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), NULL);
  krv_return_val_if_fail (types != 0, NULL);
  return krv_bus_timed_pop_filtered (bus, 0, types);
}

KrvMessage *
krv_bus_pop (KrvBus *bus)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), NULL);
  return krv_bus_timed_pop_filtered (bus, 0, KRV_MESSAGE_ANY);
}

void
krv_bus_set_flushing (KrvBus *bus, gboolean flushing)
{
  krv_return_if_fail (KRV_IS_BUS (bus));

  GQueue stolen = G_QUEUE_INIT;

  KRV_OBJECT_LOCK (bus);
  g_mutex_lock (&bus->queue_lock);
  if (flushing) {
    KRV_OBJECT_FLAG_SET (bus, KRV_BUS_FLUSHING);
    KRV_DEBUG_OBJECT (bus, "set bus flushing");
    /* Marked in the posts stack too, in the same exchange that empties it, so
     * that a post that checked the flag before cannot slip a message in. */
    stolen = steal_queue_unlocked (bus, POSTS_FLUSHING);
  } else {
    KRV_DEBUG_OBJECT (bus, "unset bus flushing");
    KRV_OBJECT_FLAG_UNSET (bus, KRV_BUS_FLUSHING);
    /* a flushing stack holds nothing but the mark */
    guintptr mark = POSTS_FLUSHING;
    bus->priv->posts.compare_exchange_strong (mark, 0, std::memory_order_acq_rel);
  }
  g_mutex_unlock (&bus->queue_lock);
  KRV_OBJECT_UNLOCK (bus);

  release_messages (&stolen);
}

/* ---- synchronous handling ---- */

void
krv_bus_set_sync_handler (KrvBus *bus, KrvBusSyncHandler func, gpointer data)
{
  krv_return_if_fail (KRV_IS_BUS (bus));

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bus));
  if (func != NULL && bus->sync_handler != NULL) {
    guard.unlock ();
    g_warning ("cannot replace existing sync handler");
    return;
  }
  bus->sync_handler_data = data;
  g_atomic_pointer_set (&bus->sync_handler, func);
}

KrvBusSyncReply
krv_bus_sync_signal_handler (KrvBus *bus, KrvMessage *message, gpointer)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), KRV_BUS_DROP);
  krv_return_val_if_fail (message != NULL, KRV_BUS_DROP);

  GQuark detail = krv_message_type_to_quark (KRV_MESSAGE_TYPE (message));
  g_signal_emit (bus, krv_bus_signals[SYNC_MESSAGE], detail, message);
  return KRV_BUS_PASS;
}

void
krv_bus_enable_sync_message_emission (KrvBus *bus)
{
  krv_return_if_fail (KRV_IS_BUS (bus));

  KRV_OBJECT_LOCK (bus);
  g_atomic_int_inc (&bus->priv->num_sync_message_emitters);
  KRV_OBJECT_UNLOCK (bus);
}

void
krv_bus_disable_sync_message_emission (KrvBus *bus)
{
  krv_return_if_fail (KRV_IS_BUS (bus));
  krv_return_if_fail (bus->num_signal_watchers == 0);

  KRV_OBJECT_LOCK (bus);
  g_atomic_int_add (&bus->priv->num_sync_message_emitters, -1);
  KRV_OBJECT_UNLOCK (bus);
}

/* ---- main-loop watch ---- */

static gboolean watch_data_dispatch (KrvBus *bus, KrvMessage *message, gpointer data);

static gboolean
krv_bus_source_prepare (GSource *source, gint *timeout)
{
  KrvBusSource *bsrc = (KrvBusSource *) source;

  if (G_UNLIKELY (!bsrc->inited)) {
    KRV_DEBUG_OBJECT (bsrc->bus, "setting main context to %p, GLib default context: %p",
                      g_source_get_context (source), g_main_context_default ());
    bsrc->inited = TRUE;
  }
  *timeout = -1;
  return krv_bus_have_pending (bsrc->bus);
}

static gboolean
krv_bus_source_check (GSource *source)
{
  KrvBusSource *bsrc = (KrvBusSource *) source;
  return krv_bus_have_pending (bsrc->bus);
}

static gboolean
krv_bus_source_dispatch (GSource *source, GSourceFunc callback, gpointer user_data)
{
  KrvBusSource *bsource = (KrvBusSource *) source;

  krv_return_val_if_fail (bsource != NULL, FALSE);

  KrvBus *bus = bsource->bus;
  KrvBusFunc handler = (KrvBusFunc) (void (*) (void)) callback;
  /* a watch added without a function has no callback either */
  if (handler == watch_data_dispatch && ((WatchData *) user_data)->func == NULL)
    handler = NULL;

  KrvMessage *message = krv_bus_pop (bus);
  /* another reader may have taken it since check */
  if (message == NULL)
    return TRUE;

  if (handler == NULL) {
    g_warning ("KrvBus watch dispatched without callback\n"
               "You must call g_source_set_callback().");
    krv_message_unref (message);
    return FALSE;
  }

  KRV_DEBUG_OBJECT (bus, "source %p calling dispatch with %p", source, message);
  gboolean keep = handler (bus, message, user_data);
  krv_message_unref (message);
  KRV_DEBUG_OBJECT (bus, "source %p handler returns %d", source, keep);
  return keep;
}

static void
krv_bus_source_finalize (GSource *source)
{
  KrvBusSource *bsource = (KrvBusSource *) source;
  KrvBus *bus = bsource->bus;

  KRV_DEBUG_OBJECT (bus, "finalize source %p", source);

  /* The watch pointers were cleared when the source was destroyed; a source
   * finalised without ever being destroyed was never attached. */
  KRV_OBJECT_LOCK (bus);
  if (bus->priv->watch == source)
    bus->priv->watch = NULL;
  if (bus->priv->signal_watch == source)
    bus->priv->signal_watch = NULL;
  KRV_OBJECT_UNLOCK (bus);

  g_clear_pointer (&bsource->bus, krv_object_unref);
}

static GSourceFuncs krv_bus_source_funcs = {
  krv_bus_source_prepare,
  krv_bus_source_check,
  krv_bus_source_dispatch,
  krv_bus_source_finalize,
  NULL,
  NULL,
};

/* Called with the object lock held. */
static GSource *
create_watch_unlocked (KrvBus *bus)
{
  KrvBusPrivate *priv = bus->priv;

  krv::MutexLock guard (&bus->queue_lock);
  if (!priv->wakeup_open.load (std::memory_order_relaxed)) {
    if (!krv::platform::wakeup_open (&priv->wakeup)) {
      int err = errno;
      guard.unlock ();
      g_warning ("could not create the wakeup of bus %s: %s", KRV_OBJECT_NAME (bus),
                 g_strerror (err));
      return NULL;
    }
    /* seq_cst, paired with the posts' CAS: a post this look misses sees the flag */
    priv->wakeup_open.store (true, std::memory_order_seq_cst);
    if (!queue_empty_unlocked (bus)) {
      krv::platform::wakeup_signal (&priv->wakeup);
      priv->wakeup_signalled = TRUE;
    }
  }
  int fd = priv->wakeup.read_fd;
  guard.unlock ();

  GSource *source = g_source_new (&krv_bus_source_funcs, sizeof (KrvBusSource));
  g_source_set_name (source, "KrvBusSource");

  KrvBusSource *bsource = (KrvBusSource *) source;
  bsource->bus = KRV_BUS_CAST (krv_object_ref (bus));
  bsource->inited = FALSE;
  bsource->pollfd.fd = fd;
  bsource->pollfd.events = G_IO_IN;
  bsource->pollfd.revents = 0;
  g_source_add_poll (source, &bsource->pollfd);
  return source;
}

GSource *
krv_bus_create_watch (KrvBus *bus)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), NULL);

  KRV_OBJECT_LOCK (bus);
  GSource *source = create_watch_unlocked (bus);
  KRV_OBJECT_UNLOCK (bus);
  return source;
}

static gboolean
watch_data_dispatch (KrvBus *bus, KrvMessage *message, gpointer data)
{
  WatchData *wd = (WatchData *) data;
  return wd->func (bus, message, wd->user_data);
}

/* Runs once, when the source is destroyed or, never attached, finalised. */
static void
watch_data_destroy (gpointer data)
{
  WatchData *wd = (WatchData *) data;
  KrvBus *bus = wd->bus;

  KRV_OBJECT_LOCK (bus);
  if (bus->priv->watch == wd->source)
    bus->priv->watch = NULL;
  if (bus->priv->signal_watch == wd->source) {
    bus->priv->signal_watch = NULL;
    bus->signal_watch_id = 0;
  }
  KRV_OBJECT_UNLOCK (bus);

  if (wd->notify != NULL)
    wd->notify (wd->user_data);
  g_free (wd);
}

/* Called with the object lock held. */
static guint
add_watch_full_unlocked (KrvBus *bus, gint priority, KrvBusFunc func, gpointer user_data,
                         GDestroyNotify notify)
{
  if (bus->priv->watch != NULL) {
    KRV_ERROR_OBJECT (bus, "Tried to add new watch while one was already there");
    return 0;
  }

  GSource *source = create_watch_unlocked (bus);
  if (source == NULL)
    return 0;

  if (priority != G_PRIORITY_DEFAULT)
    g_source_set_priority (source, priority);

  WatchData *wd = g_new0 (WatchData, 1);
  wd->func = func;
  wd->user_data = user_data;
  wd->notify = notify;
  wd->bus = bus;
  wd->source = source;
  g_source_set_callback (source, (GSourceFunc) (void (*) (void)) watch_data_dispatch, wd,
                         watch_data_destroy);

  guint id = g_source_attach (source, g_main_context_get_thread_default ());
  g_source_unref (source);

  if (id != 0)
    bus->priv->watch = source;

  KRV_DEBUG_OBJECT (bus, "New source %p with id %u", source, id);
  return id;
}

guint
krv_bus_add_watch_full (KrvBus *bus, gint priority, KrvBusFunc func, gpointer user_data,
                        GDestroyNotify notify)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), 0);

  KRV_OBJECT_LOCK (bus);
  guint id = add_watch_full_unlocked (bus, priority, func, user_data, notify);
  KRV_OBJECT_UNLOCK (bus);
  return id;
}

guint
krv_bus_add_watch (KrvBus *bus, KrvBusFunc func, gpointer user_data)
{
  return krv_bus_add_watch_full (bus, G_PRIORITY_DEFAULT, func, user_data, NULL);
}

gboolean
krv_bus_async_signal_func (KrvBus *bus, KrvMessage *message, gpointer)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), TRUE);
  krv_return_val_if_fail (message != NULL, TRUE);

  GQuark detail = krv_message_type_to_quark (KRV_MESSAGE_TYPE (message));
  g_signal_emit (bus, krv_bus_signals[ASYNC_MESSAGE], detail, message);
  return TRUE;
}

/* TRUE when the signal watch is in place after the call. */
static gboolean
add_signal_watch (KrvBus *bus, gint priority)
{
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bus));
  if (bus->num_signal_watchers > 0 && bus->priv->signal_watch != NULL) {
    bus->num_signal_watchers++;
    return TRUE;
  }

  /* First caller, or the watch went down with its main context while callers
   * still counted on it: put a new one in place. */
  guint id = add_watch_full_unlocked (bus, priority, krv_bus_async_signal_func, NULL, NULL);
  if (id == 0) {
    guard.unlock ();
    g_critical ("Could not add signal watch to bus %s", KRV_OBJECT_NAME (bus));
    return FALSE;
  }
  bus->signal_watch_id = id;
  bus->priv->signal_watch = bus->priv->watch;
  bus->num_signal_watchers++;
  return TRUE;
}

void
krv_bus_add_signal_watch_full (KrvBus *bus, gint priority)
{
  krv_return_if_fail (KRV_IS_BUS (bus));
  add_signal_watch (bus, priority);
}

void
krv_bus_add_signal_watch (KrvBus *bus)
{
  krv_return_if_fail (KRV_IS_BUS (bus));
  add_signal_watch (bus, G_PRIORITY_DEFAULT);
}

void
krv_bus_remove_signal_watch (KrvBus *bus)
{
  krv_return_if_fail (KRV_IS_BUS (bus));

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (bus));
  if (bus->num_signal_watchers == 0) {
    guard.unlock ();
    g_critical ("Bus %s has no signal watches attached", KRV_OBJECT_NAME (bus));
    return;
  }
  bus->num_signal_watchers--;
  if (bus->num_signal_watchers > 0)
    return;

  guint id = bus->signal_watch_id;
  bus->signal_watch_id = 0;
  /* Until its destroy notification clears the pointer the source is still
   * attached, so its context holds a reference and taking one is safe. The
   * source is removed through its own context, which need not be the
   * default one. */
  GSource *source = bus->priv->signal_watch;
  if (source != NULL)
    g_source_ref (source);
  KRV_DEBUG_OBJECT (bus, "removing signal watch %u", id);
  guard.unlock ();

  if (source != NULL) {
    g_source_destroy (source);
    g_source_unref (source);
  }
}

/* ---- poll ---- */

static PollData *
poll_data_ref (PollData *pd)
{
  g_atomic_int_inc (&pd->refcount);
  return pd;
}

static void
poll_data_unref (gpointer data)
{
  PollData *pd = (PollData *) data;
  if (!g_atomic_int_dec_and_test (&pd->refcount))
    return;
  g_clear_pointer (&pd->message, krv_message_unref);
  g_main_loop_unref (pd->loop);
  g_free (pd);
}

static void
poll_data_closure_notify (gpointer data, GClosure *)
{
  poll_data_unref (data);
}

static void
poll_func (KrvBus *bus, KrvMessage *message, PollData *pd)
{
  if (!g_main_loop_is_running (pd->loop)) {
    KRV_DEBUG_OBJECT (bus, "mainloop %p not running", pd->loop);
    return;
  }

  KrvMessageType type = KRV_MESSAGE_TYPE (message);
  if ((type & pd->events) != 0 && pd->message == NULL) {
    pd->message = krv_message_ref (message);
    KRV_DEBUG_OBJECT (bus, "mainloop %p quit", pd->loop);
    g_main_loop_quit (pd->loop);
  } else {
    KRV_DEBUG_OBJECT (bus, "type %08x does not match %08x", (guint) type, (guint) pd->events);
  }
}

static gboolean
poll_timeout (gpointer data)
{
  PollData *pd = (PollData *) data;
  KRV_DEBUG ("mainloop %p quit", pd->loop);
  g_main_loop_quit (pd->loop);
  /* stays installed until the poll removes it */
  return TRUE;
}

KrvMessage *
krv_bus_poll (KrvBus *bus, KrvMessageType events, KrvClockTimeDiff timeout)
{
  krv_return_val_if_fail (KRV_IS_BUS (bus), NULL);

  /* The loop runs where the signal watch is attached: the thread's default context. */
  GMainContext *context = g_main_context_get_thread_default ();

  PollData *pd = g_new0 (PollData, 1);
  pd->refcount = 1;
  pd->loop = g_main_loop_new (context, FALSE);
  pd->events = events;
  pd->message = NULL;

  GSource *timeout_source = NULL;
  if (timeout >= 0) {
    gint64 msecs = timeout / 1000000;
    timeout_source = g_timeout_source_new ((guint) MIN (msecs, (gint64) G_MAXUINT));
    g_source_set_priority (timeout_source, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback (timeout_source, poll_timeout, poll_data_ref (pd), poll_data_unref);
    g_source_attach (timeout_source, context);
  }

  gulong id = g_signal_connect_data (bus, "message", G_CALLBACK (poll_func),
                                     poll_data_ref (pd), poll_data_closure_notify,
                                     (GConnectFlags) 0);

  /* Without the watch nothing could end a loop without a timeout. */
  if (add_signal_watch (bus, G_PRIORITY_DEFAULT)) {
    KRV_DEBUG_OBJECT (bus, "running mainloop %p", pd->loop);
    g_main_loop_run (pd->loop);
    KRV_DEBUG_OBJECT (bus, "mainloop stopped %p", pd->loop);
    krv_bus_remove_signal_watch (bus);
  }

  if (timeout_source != NULL) {
    g_source_destroy (timeout_source);
    g_clear_pointer (&timeout_source, g_source_unref);
  }
  g_signal_handler_disconnect (bus, id);

  KrvMessage *result = (KrvMessage *) g_steal_pointer (&pd->message);
  KRV_DEBUG_OBJECT (bus, "finished poll with message %p", result);
  poll_data_unref (pd);
  return result;
}
