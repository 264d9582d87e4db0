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

/**
 * KrvTaskFunction:
 * @data: the data given to krv_task_create()
 *
 * One iteration of a task, called again and again on the task's thread while
 * it is started.
 */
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

/**
 * KrvTaskState:
 * @KRV_TASK_STARTED: the task's function is being called in a loop
 * @KRV_TASK_STOPPED: the task has no thread, or its thread is ending
 * @KRV_TASK_PAUSED: the task's thread waits without calling the function
 *
 * The states of a task.
 */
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

/**
 * KrvTaskThreadCallbacks:
 * @enter_thread: called on the task's thread when it starts running the task
 * @leave_thread: called on the task's thread when it stops running the task
 *
 * Functions a task calls on its thread, with the user data given to
 * krv_task_set_thread_callbacks().
 */
typedef struct {
  void (*enter_thread) (KrvTask *task, GThread *thread, gpointer user_data);
  void (*leave_thread) (KrvTask *task, GThread *thread, gpointer user_data);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
} KrvTaskThreadCallbacks;

/**
 * KrvTask:
 * @object: the parent object
 * @state: the state; read it with krv_task_get_state()
 * @cond: signalled on state changes, with the object lock
 * @lock: the lock held around each call of @func
 * @func: the function called in a loop
 * @data: the data for @func
 * @running: set while the thread runs the task
 *
 * The controller of a streaming thread: once started, a thread of the task's
 * pool calls its function in a loop, with the task's lock held, until the
 * task is paused or stopped.
 */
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

/**
 * KrvTaskClass:
 * @parent_class: the parent class
 *
 * The class of tasks; it holds the default pool.
 */
struct _KrvTaskClass {
  KrvObjectClass parent_class;

  /*< private >*/
  KrvTaskPool *pool;

  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * krv_task_get_type:
 *
 * The type of tasks.
 *
 * Returns: the #GType of #KrvTask
 */
GType krv_task_get_type (void);

/**
 * krv_task_cleanup_all:
 *
 * Waits for the threads of the default pool to end and gives tasks a fresh
 * default pool. Blocks; for shutdown and tests.
 */
void krv_task_cleanup_all (void);

/**
 * krv_task_create:
 * @func: (scope forever): called in a loop on the task's thread; kept for the
 *   task's life
 * @data: (closure func): data for @func
 *
 * Creates a stopped task. Give it a lock with krv_task_set_lock() before
 * starting it.
 *
 * Returns: (transfer floating): the new task
 */
KrvTask *krv_task_create (KrvTaskFunction func, gpointer data);
/**
 * krv_task_set_lock:
 * @task: a task that is not running
 * @mutex: (nullable): the lock held around each call of the task's
 *   function; it stays the caller's
 *
 * Sets the lock the task's thread holds while it calls the function; the
 * lock must outlive the task's thread.
 */
void krv_task_set_lock (KrvTask *task, GRecMutex *mutex);

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
/**
 * krv_task_set_priority:
 * @task: the task
 * @priority: (type gint): the thread priority, a #GThreadPriority
 *
 * Sets the priority of the task's thread, now and when it starts again.
 */
void krv_task_set_priority (KrvTask *task, GThreadPriority priority);
G_GNUC_END_IGNORE_DEPRECATIONS

/**
 * krv_task_get_pool:
 * @task: the task
 *
 * Gives the pool the task's thread comes from.
 *
 * Returns: (transfer full): a new reference to the pool
 */
KrvTaskPool *krv_task_get_pool (KrvTask *task);
/**
 * krv_task_set_pool:
 * @task: the task
 * @pool: (transfer none): the pool; the task takes its own reference
 *
 * Sets the pool the task's thread will come from the next time it starts.
 */
void krv_task_set_pool (KrvTask *task, KrvTaskPool *pool);

/**
 * krv_task_set_thread_callbacks:
 * @task: the task
 * @callbacks: the functions, copied
 * @user_data: data for the functions
 * @notify: (nullable): frees @user_data when replaced or when the task is
 *   finalized
 *
 * Sets the functions the task calls when its thread enters and leaves it.
 */
void krv_task_set_thread_callbacks (KrvTask *task, KrvTaskThreadCallbacks *callbacks,
                                    gpointer user_data, GDestroyNotify notify);

/**
 * krv_task_get_state:
 * @task: the task
 *
 * Gives the task's state.
 *
 * Returns: the state
 */
KrvTaskState krv_task_get_state (KrvTask *task);
/**
 * krv_task_set_state:
 * @task: the task
 * @state: the new state
 *
 * Changes the task's state: starting it takes a thread from its pool, pausing
 * it makes the thread wait, stopping it makes the thread end after the
 * current iteration. Does not wait for the thread.
 *
 * Returns: %FALSE when the task has no lock (except when stopping) or no thread
 *   could be had
 */
gboolean krv_task_set_state (KrvTask *task, KrvTaskState state);

/**
 * krv_task_start:
 * @task: the task
 *
 * Sets the task to %KRV_TASK_STARTED.
 *
 * Returns: as krv_task_set_state()
 */
gboolean krv_task_start (KrvTask *task);
/**
 * krv_task_stop:
 * @task: the task
 *
 * Sets the task to %KRV_TASK_STOPPED. The thread ends after its current
 * iteration; krv_task_join() waits for it.
 *
 * Returns: as krv_task_set_state()
 */
gboolean krv_task_stop (KrvTask *task);
/**
 * krv_task_pause:
 * @task: the task
 *
 * Sets the task to %KRV_TASK_PAUSED, starting a thread when there is none.
 *
 * Returns: as krv_task_set_state()
 */
gboolean krv_task_pause (KrvTask *task);

/**
 * krv_task_join:
 * @task: the task
 *
 * Stops the task and waits for its thread to end. Blocks; must not be
 * called from the task's own thread (it would deadlock, so it refuses).
 *
 * Returns: %FALSE when called from the task's own thread
 */
gboolean krv_task_join (KrvTask *task);

KRV_END_DECLS

#endif /* __KRV_TASK_H__ */
