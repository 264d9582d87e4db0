/* The task pool; the default implementation runs work on a GLib thread pool. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvtaskpool.h>

KRV_DEBUG_CATEGORY_STATIC (taskpool_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT taskpool_debug

namespace {

enum : gint {
  WORK_QUEUED = 0,
  WORK_CLAIMED,
  WORK_WITHDRAWN
};

/* One pushed work item. GLib queues the item even when it fails to start a
 * thread for it, so a failed push withdraws the item: whichever of the pusher
 * and a pool thread changes state first decides whether it runs. Both hold a
 * reference. */
struct TaskPoolItem {
  KrvTaskPoolFunction func;
  gpointer user_data;
  gint state;
  gint refcount;
};

}  // namespace

static void
item_unref (TaskPoolItem *item)
{
  if (g_atomic_int_dec_and_test (&item->refcount))
    g_free (item);
}

static void
default_func (gpointer data, gpointer pool_data)
{
  (void) pool_data;
  TaskPoolItem *item = (TaskPoolItem *) data;
  KRV_TSAN_ACQUIRE (item);
  KrvTaskPoolFunction func = item->func;
  gpointer user_data = item->user_data;
  gboolean run = g_atomic_int_compare_and_exchange (&item->state, WORK_QUEUED, WORK_CLAIMED);
  item_unref (item);
  if (run)
    func (user_data);
}

static void
default_prepare (KrvTaskPool *pool, GError **error)
{
  KRV_OBJECT_LOCK (pool);
  pool->pool = g_thread_pool_new (default_func, pool, -1, FALSE, error);
  KRV_OBJECT_UNLOCK (pool);
}

static void
default_cleanup (KrvTaskPool *pool)
{
  KRV_OBJECT_LOCK (pool);
  if (pool->pool) {
    /* keep queued work and wait until all of it has run */
    g_thread_pool_free ((GThreadPool *) g_steal_pointer (&pool->pool), FALSE, TRUE);
  }
  KRV_OBJECT_UNLOCK (pool);
}

static gpointer
default_push (KrvTaskPool *pool, KrvTaskPoolFunction func, gpointer user_data,
              GError **error)
{
  TaskPoolItem *item = g_new (TaskPoolItem, 1);
  item->func = func;
  item->user_data = user_data;
  item->state = WORK_QUEUED;
  item->refcount = 2;

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (pool));
  if (pool->pool == NULL) {
    /* dropping the work silently would leave its task running forever */
    guard.unlock ();
    g_free (item);
    g_set_error (error, G_THREAD_ERROR, G_THREAD_ERROR_AGAIN, "task pool %p is not prepared",
                 (void *) pool);
    return NULL;
  }
  GError *local_error = NULL;
  KRV_TSAN_RELEASE (item);
  if (!g_thread_pool_push (pool->pool, item, &local_error)) {
    if (g_atomic_int_compare_and_exchange (&item->state, WORK_QUEUED, WORK_WITHDRAWN)) {
      g_propagate_error (error, local_error);
    } else {
      /* a running pool thread took the item: it runs after all */
      g_error_free (local_error);
    }
  }
  guard.unlock ();
  item_unref (item);
  return NULL;
}

static void
default_join (KrvTaskPool *pool, gpointer id)
{
  (void) pool;
  (void) id;
}

static void krv_task_pool_finalize (GObject *object);

G_DEFINE_TYPE_WITH_CODE (KrvTaskPool, krv_task_pool, KRV_TYPE_OBJECT,
    KRV_DEBUG_CATEGORY_INIT (taskpool_debug, "taskpool", 0, "Thread pool"));

static void
krv_task_pool_class_init (KrvTaskPoolClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = krv_task_pool_finalize;

  klass->prepare = default_prepare;
  klass->cleanup = default_cleanup;
  klass->push = default_push;
  klass->join = default_join;
}

static void
krv_task_pool_init (KrvTaskPool *pool)
{
  pool->pool = NULL;
}

static void
krv_task_pool_finalize (GObject *object)
{
  KRV_DEBUG ("taskpool %p finalize", object);
  G_OBJECT_CLASS (krv_task_pool_parent_class)->finalize (object);
}

KrvTaskPool *
krv_task_pool_new (void)
{
  return KRV_TASK_POOL (g_object_new (KRV_TYPE_TASK_POOL, NULL));
}

void
krv_task_pool_prepare (KrvTaskPool *pool, GError **error)
{
  krv_return_if_fail (KRV_IS_TASK_POOL (pool));
  KrvTaskPoolClass *klass = KRV_TASK_POOL_GET_CLASS (pool);
  if (klass->prepare)
    klass->prepare (pool, error);
}

void
krv_task_pool_cleanup (KrvTaskPool *pool)
{
  krv_return_if_fail (KRV_IS_TASK_POOL (pool));
  KrvTaskPoolClass *klass = KRV_TASK_POOL_GET_CLASS (pool);
  if (klass->cleanup)
    klass->cleanup (pool);
}

gpointer
krv_task_pool_push (KrvTaskPool *pool, KrvTaskPoolFunction func, gpointer user_data,
                    GError **error)
{
  krv_return_val_if_fail (KRV_IS_TASK_POOL (pool), NULL);
  KrvTaskPoolClass *klass = KRV_TASK_POOL_GET_CLASS (pool);
  if (klass->push == NULL) {
    g_warning ("pushing tasks on pool %p is not supported", pool);
    return NULL;
  }
  return klass->push (pool, func, user_data, error);
}

void
krv_task_pool_join (KrvTaskPool *pool, gpointer id)
{
  krv_return_if_fail (KRV_IS_TASK_POOL (pool));
  KrvTaskPoolClass *klass = KRV_TASK_POOL_GET_CLASS (pool);
  if (klass->join)
    klass->join (pool, id);
}
