/* Korvid: pools of threads that tasks run on. */
#ifndef __KRV_TASK_POOL_H__
#define __KRV_TASK_POOL_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_TASK_POOL (krv_task_pool_get_type ())
#define KRV_TASK_POOL(pool) (G_TYPE_CHECK_INSTANCE_CAST ((pool), KRV_TYPE_TASK_POOL, KrvTaskPool))
#define KRV_IS_TASK_POOL(pool) (G_TYPE_CHECK_INSTANCE_TYPE ((pool), KRV_TYPE_TASK_POOL))
#define KRV_TASK_POOL_CLASS(pclass) (G_TYPE_CHECK_CLASS_CAST ((pclass), KRV_TYPE_TASK_POOL, KrvTaskPoolClass))
#define KRV_IS_TASK_POOL_CLASS(pclass) (G_TYPE_CHECK_CLASS_TYPE ((pclass), KRV_TYPE_TASK_POOL))
#define KRV_TASK_POOL_GET_CLASS(pool) (G_TYPE_INSTANCE_GET_CLASS ((pool), KRV_TYPE_TASK_POOL, KrvTaskPoolClass))
#define KRV_TASK_POOL_CAST(pool) ((KrvTaskPool *) (pool))

typedef struct _KrvTaskPool KrvTaskPool;
typedef struct _KrvTaskPoolClass KrvTaskPoolClass;

/**
 * KrvTaskPoolFunction:
 * @user_data: the data given to krv_task_pool_push()
 *
 * Work run once on a thread of a task pool.
 */
typedef void (*KrvTaskPoolFunction) (void *user_data);

/**
 * KrvTaskPool:
 * @object: the parent object
 *
 * A pool of threads that tasks run on. The default pool runs each piece of
 * work on a #GThreadPool thread; subclasses may supply their own threads.
 */
/* Locking: the object lock guards pool. */
struct _KrvTaskPool {
  KrvObject object;

  /*< private >*/
  GThreadPool *pool;

  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvTaskPoolClass:
 * @parent_class: the parent class
 * @prepare: gets the threads ready
 * @cleanup: waits for the queued work and releases the threads
 * @push: queues work that will run, returning an id for @join; or fails with
 *   an error, and then the work never runs
 * @join: waits for the work of an id that @push returned
 *
 * The virtual functions of a task pool.
 */
/* push either queues work that will run, or fails with an error and the
 * work never runs: a task undoes its start on failure relying on that. */
struct _KrvTaskPoolClass {
  KrvObjectClass parent_class;

  /*< public >*/
  void (*prepare) (KrvTaskPool *pool, GError **error);
  void (*cleanup) (KrvTaskPool *pool);
  gpointer (*push) (KrvTaskPool *pool, KrvTaskPoolFunction func, gpointer user_data,
                    GError **error);
  void (*join) (KrvTaskPool *pool, gpointer id);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * krv_task_pool_get_type:
 *
 * The type of task pools.
 *
 * Returns: the #GType of #KrvTaskPool
 */
GType krv_task_pool_get_type (void);

/**
 * krv_task_pool_new:
 *
 * Creates a default task pool; call krv_task_pool_prepare() before pushing
 * work.
 *
 * Returns: (transfer floating): the new pool
 */
KrvTaskPool *krv_task_pool_new (void);
/**
 * krv_task_pool_prepare:
 * @pool: the pool
 *
 * Gets the pool's threads ready.
 */
void krv_task_pool_prepare (KrvTaskPool *pool, GError **error);
/**
 * krv_task_pool_push:
 * @pool: a prepared pool
 * @func: (scope async) (closure user_data): the work, run once
 * @user_data: data for @func
 *
 * Queues @func to run once on a thread of the pool. Either the work will run,
 * or an error is returned and it never runs.
 *
 * Returns: (transfer none) (nullable): an id to give to krv_task_pool_join(), or
 *   %NULL (the default pool needs no join)
 */
gpointer krv_task_pool_push (KrvTaskPool *pool, KrvTaskPoolFunction func, gpointer user_data,
                             GError **error);
/**
 * krv_task_pool_join:
 * @pool: the pool
 * @id: (nullable): an id krv_task_pool_push() returned
 *
 * Waits for the work of @id to end. Blocks.
 */
void krv_task_pool_join (KrvTaskPool *pool, gpointer id);
/**
 * krv_task_pool_cleanup:
 * @pool: the pool
 *
 * Waits for all queued work to run, then releases the threads. Blocks.
 */
void krv_task_pool_cleanup (KrvTaskPool *pool);

KRV_END_DECLS

#endif /* __KRV_TASK_POOL_H__ */
