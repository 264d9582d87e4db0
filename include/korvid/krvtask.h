/* Korvid: tasks, the controllers of streaming threads. */
#ifndef __KRV_TASK_H__
#define __KRV_TASK_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>
#include <korvid/krvtaskpool.h>

/* Controls a function that runs repeatedly on a streaming thread, through an object with three
   states. A task is created from a function and its data pointer, can be given a recursive lock, a
   pool and thread callbacks, and is then driven by start, pause, stop and join. Waiting and
   signalling go through the condition embedded in the task, paired with the object lock, while the
   lock set by krv_task_set_lock is a separate mutex. */
KRV_BEGIN_DECLS

typedef void (*KrvTaskFunction) (gpointer data);

#define KRV_TYPE_TASK (krv_task_get_type ())
#define KRV_TASK(task) (G_TYPE_CHECK_INSTANCE_CAST ((task), KRV_TYPE_TASK, KrvTask))
#define KRV_IS_TASK(task) (G_TYPE_CHECK_INSTANCE_TYPE ((task), KRV_TYPE_TASK))
#define KRV_TASK_CLASS(tclass) (G_TYPE_CHECK_CLASS_CAST ((tclass), KRV_TYPE_TASK, KrvTaskClass))
#define KRV_IS_TASK_CLASS(tclass) (G_TYPE_CHECK_CLASS_TYPE ((tclass), KRV_TYPE_TASK))
#define KRV_TASK_GET_CLASS(task) (G_TYPE_INSTANCE_GET_CLASS ((task), KRV_TYPE_TASK, KrvTaskClass))
#define KRV_TASK_CAST(task) ((KrvTask *) (task))

typedef struct _KrvTask KrvTask;
typedef struct _KrvTaskClass KrvTaskClass;
typedef struct _KrvTaskPrivate KrvTaskPrivate;

/* KRV_TASK_STARTED is 0, and GObject hands out zero-filled instances, so a new task reads as
   started until its state is stored explicitly. */
typedef enum {
  KRV_TASK_STARTED,
  KRV_TASK_STOPPED,
  KRV_TASK_PAUSED
} KrvTaskState;

#define KRV_TASK_STATE(task) (KRV_TASK_CAST (task)->state)
#define KRV_TASK_GET_COND(task) (&KRV_TASK_CAST (task)->cond)
/* Call with the object lock held: g_cond_wait releases it while sleeping and takes it again before
   returning. Wakeups can be spurious, so test the state in a loop around this. */
#define KRV_TASK_WAIT(task) g_cond_wait (KRV_TASK_GET_COND (task), KRV_OBJECT_GET_LOCK (task))
#define KRV_TASK_SIGNAL(task) g_cond_signal (KRV_TASK_GET_COND (task))
#define KRV_TASK_BROADCAST(task) g_cond_broadcast (KRV_TASK_GET_COND (task))
#define KRV_TASK_GET_LOCK(task) (KRV_TASK_CAST (task)->lock)

typedef struct {
  void (*enter_thread) (KrvTask *task, GThread *thread, gpointer user_data);
  void (*leave_thread) (KrvTask *task, GThread *thread, gpointer user_data);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
} KrvTaskThreadCallbacks;

/* Locking: the object lock guards the fields; the streaming thread reads
 * state without it between iterations. */
struct _KrvTask {
  KrvObject object;

  /*< public >*/
  KrvTaskState state;
  GCond cond;

  /* Kept as a pointer, so the mutex must outlive its use by the task. */
  GRecMutex *lock;

  KrvTaskFunction func;
  gpointer data;

  gboolean running;

  /*< private >*/
  GThread *thread;

  KrvTaskPrivate *priv;

  /* One slot shorter because priv takes a pointer; together they still fill KRV_PADDING pointers. */
  gpointer _krv_reserved[KRV_PADDING - 1];
};

struct _KrvTaskClass {
  KrvObjectClass parent_class;

  /*< private >*/
  KrvTaskPool *pool;

  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_task_get_type (void);

void krv_task_cleanup_all (void);

KrvTask *krv_task_create (KrvTaskFunction func, gpointer data);
void krv_task_set_lock (KrvTask *task, GRecMutex *mutex);

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void krv_task_set_priority (KrvTask *task, GThreadPriority priority);
G_GNUC_END_IGNORE_DEPRECATIONS

KrvTaskPool *krv_task_get_pool (KrvTask *task);
void krv_task_set_pool (KrvTask *task, KrvTaskPool *pool);

void krv_task_set_thread_callbacks (KrvTask *task, KrvTaskThreadCallbacks *callbacks,
                                    gpointer user_data, GDestroyNotify notify);

KrvTaskState krv_task_get_state (KrvTask *task);
gboolean krv_task_set_state (KrvTask *task, KrvTaskState state);

gboolean krv_task_start (KrvTask *task);
gboolean krv_task_stop (KrvTask *task);
gboolean krv_task_pause (KrvTask *task);

gboolean krv_task_join (KrvTask *task);

KRV_END_DECLS

#endif /* __KRV_TASK_H__ */
