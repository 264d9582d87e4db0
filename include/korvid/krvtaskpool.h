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

typedef void (*KrvTaskPoolFunction) (void *user_data);

/* Locking: the object lock guards pool. */
struct _KrvTaskPool {
  KrvObject object;

  /*< private >*/
  GThreadPool *pool;

  gpointer _krv_reserved[KRV_PADDING];
};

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

GType krv_task_pool_get_type (void);

KrvTaskPool *krv_task_pool_new (void);
void krv_task_pool_prepare (KrvTaskPool *pool, GError **error);
gpointer krv_task_pool_push (KrvTaskPool *pool, KrvTaskPoolFunction func, gpointer user_data,
                             GError **error);
void krv_task_pool_join (KrvTaskPool *pool, gpointer id);
void krv_task_pool_cleanup (KrvTaskPool *pool);

KRV_END_DECLS

#endif /* __KRV_TASK_POOL_H__ */
