/* Tasks: a user function called over and over in a pool thread, with the
 * stream lock held, started, paused, stopped and joined from other threads. */
#include "krv-private.h"

#include <korvid/krvenumtypes.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvtask.h>
#include <korvid/krvtaskpool.h>

#include "krvrecmutex.h"

// Calls a user function again and again in a thread borrowed from a pool. Starting, pausing and
// stopping all go through krv_task_set_state; leaving the stopped state with no thread running
// takes a reference, marks the task running and pushes krv_task_func. The loop there looks at the
// state before each call and sleeps on the condition variable while the task is paused.
// krv_task_join sets the state to stopped and waits until the thread clears running. A stream lock
// must be set before a start or pause, and the join must come from another thread.
KRV_DEBUG_CATEGORY_STATIC (task_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT task_debug

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

/* Locking: the object lock guards every field; pool_lock guards the class's
 * default pool. */
struct _KrvTaskPrivate {
  // The callbacks are a copy of the caller's struct. thr_user_data is released through thr_notify,
  // if there is one, when the callbacks are replaced or the task is finalized.
  KrvTaskThreadCallbacks thr_callbacks;
  gpointer thr_user_data;
  GDestroyNotify thr_notify;

  // priority counts only once prio_set is TRUE; until then the pool thread keeps the priority it
  // came with.
  gboolean prio_set;
  GThreadPriority priority;

  KrvTaskPool *pool;

  /* the pool that runs the current thread, and its identifier for it */
  KrvTaskPool *pool_id;
  gpointer id;
};

static GMutex pool_lock;

static void krv_task_finalize (GObject *object);

G_DEFINE_TYPE_WITH_CODE (KrvTask, krv_task, KRV_TYPE_OBJECT,
    G_ADD_PRIVATE (KrvTask);
    KRV_DEBUG_CATEGORY_INIT (task_debug, "task", 0, "Processing tasks"));

// Replaces the class's pool with a fresh, prepared one. Tasks in the old default pool must be
// stopped first: its cleanup waits for all work to end, and it does so with pool_lock held, which
// also holds up krv_task_init in other threads.
static void
init_klass_pool (KrvTaskClass *klass)
{
  krv::MutexLock guard (&pool_lock);
  if (klass->pool) {
    krv_task_pool_cleanup (klass->pool);
    krv_object_unref (klass->pool);
  }
  klass->pool = krv_task_pool_new ();
  krv_object_ref_sink (klass->pool);
  krv_task_pool_prepare (klass->pool, NULL);
}

static void
krv_task_class_init (KrvTaskClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->finalize = krv_task_finalize;
  init_klass_pool (klass);
}

static void
krv_task_init (KrvTask *task)
{
  KrvTaskClass *klass = KRV_TASK_GET_CLASS (task);

  task->priv = (KrvTaskPrivate *) krv_task_get_instance_private (task);
  task->running = FALSE;
  task->thread = NULL;
  task->lock = NULL;
  g_cond_init (&task->cond);
  task->state = KRV_TASK_STOPPED;
  task->priv->prio_set = FALSE;

  // Reading klass->pool and referencing it must be one step under pool_lock, or init_klass_pool
  // could drop the pool in between.
  krv::MutexLock guard (&pool_lock);
  task->priv->pool = (KrvTaskPool *) krv_object_ref (klass->pool);
}

static void
krv_task_finalize (GObject *object)
{
  KrvTask *task = KRV_TASK (object);
  KrvTaskPrivate *priv = task->priv;

  KRV_DEBUG ("task %p finalize", task);

  // The object lock is not needed here: the last reference is gone, and a started task holds one
  // of its own until its thread is done.
  if (priv->thr_notify)
    priv->thr_notify (priv->thr_user_data);
  priv->thr_notify = NULL;
  priv->thr_user_data = NULL;

  krv_object_unref (priv->pool);
  g_cond_clear (&task->cond);

  G_OBJECT_CLASS (krv_task_parent_class)->finalize (object);
}

/* Sleeps while the task is paused, with the stream lock `lock` released
 * completely so that whoever waits for it gets it; FALSE when the task was
 * stopped meanwhile. Called with the stream lock held. */
static gboolean
wait_while_paused (KrvTask *task, GRecMutex *lock)
{
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (task));
  // The state is looked at again after each wake-up because the object lock was dropped in
  // between: a task started and at once paused again goes back to sleep.
  while (G_UNLIKELY (task->state == KRV_TASK_PAUSED)) {
    // t is how often this thread held the lock, 1 when only run_task_loop has taken it. The same
    // count is restored below, so the loop's final unlock still matches.
    gint t = krv::platform::rec_mutex_unlock_full (lock);
    if (t <= 0)
      g_warning ("wrong STREAM_LOCK count %d", t);
    KRV_TASK_BROADCAST (task);
    KRV_TASK_WAIT (task);
    // Waiting for the stream lock with the object lock held could deadlock with a thread that
    // holds the stream lock and wants the object lock.
    guard.unlock ();
    /* stream lock before object lock */
    if (t > 0)
      krv::platform::rec_mutex_lock_full (lock, t);
    guard.lock ();
    if (G_UNLIKELY (task->state == KRV_TASK_STOPPED))
      return FALSE;
  }
  return TRUE;
}

/* Calls the task function, with the stream lock held, until the task stops. */
static void
run_task_loop (KrvTask *task, GRecMutex *lock)
{
  g_rec_mutex_lock (lock);
  // The state is read without the object lock. A stop or pause set while func runs takes effect
  // only when func returns; the call itself is not interrupted.
  while (G_LIKELY (__atomic_load_n (&task->state, __ATOMIC_SEQ_CST) != KRV_TASK_STOPPED)) {
    if (G_UNLIKELY (__atomic_load_n (&task->state, __ATOMIC_SEQ_CST) == KRV_TASK_PAUSED) &&
        !wait_while_paused (task, lock))
      break;
    task->func (task->data);
  }
  g_rec_mutex_unlock (lock);
}

/* The task's run in this thread, unless it was stopped before the thread came.
 * guard holds the object lock on entry and exit. */
static void
run_in_thread_unlocked (KrvTask *task, krv::MutexLock &guard, GThread *tself)
{
  KrvTaskPrivate *priv = task->priv;

  if (G_UNLIKELY (task->state == KRV_TASK_STOPPED))
    return;
  // The pointer stays the task's lock for the whole run, since krv_task_set_lock refuses a change
  // while running is TRUE, and running was set before the push.
  GRecMutex *lock = task->lock;
  if (G_UNLIKELY (lock == NULL)) {
    g_warning ("starting task without a lock");
    return;
  }

  // Setting thread and applying the stored priority under one hold of the lock leaves no gap:
  // krv_task_set_priority either stores its value before this point or finds the thread and
  // applies it itself.
  task->thread = tself;
  if (priv->prio_set)
    g_thread_set_priority (tself, priv->priority);
  // The callbacks and func run without the object lock, so they can call functions that take it,
  // such as krv_task_pause.
  guard.unlock ();

  if (priv->thr_callbacks.enter_thread)
    priv->thr_callbacks.enter_thread (task, tself, priv->thr_user_data);
  run_task_loop (task, lock);

  guard.lock ();
  task->thread = NULL;
}

/* Runs in the pool thread; the task reference taken at start is ours. */
static void
krv_task_func (KrvTask *task)
{
  KrvTaskPrivate *priv = task->priv;
  GThread *tself = g_thread_self ();

  KRV_DEBUG ("Entering task %p, thread %p", task, tself);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (task));
  run_in_thread_unlocked (task, guard, tself);

  // leave_thread is also called when the task was stopped before its thread came, in which case
  // enter_thread did not run. Without the callback the priority goes back to normal, because the
  // pool may use this thread for other work.
  if (priv->thr_callbacks.leave_thread) {
    guard.unlock ();
    priv->thr_callbacks.leave_thread (task, tself, priv->thr_user_data);
    guard.lock ();
  } else {
    g_thread_set_priority (tself, G_THREAD_PRIORITY_NORMAL);
  }
  // This comes after leave_thread because krv_task_join goes on as soon as running is FALSE. The
  // thread's own reference keeps the task alive from here to the end, even if the joiner drops its
  // reference at once.
  task->running = FALSE;
  KRV_TASK_BROADCAST (task);
  guard.unlock ();

  KRV_DEBUG ("Exit task %p, thread %p", task, tself);
  krv_object_unref (task);
}

static void
task_pool_func (void *user_data)
{
  krv_task_func (KRV_TASK_CAST (user_data));
}

// Does nothing if the task class was never created, as there is no pool then. Earlier tasks still
// on the old default pool keep a reference to it, but it is no longer prepared, so starting them
// fails until they are given another pool.
void
krv_task_cleanup_all (void)
{
  gpointer klass = g_type_class_peek (KRV_TYPE_TASK);
  if (klass)
    init_klass_pool (KRV_TASK_CLASS (klass));
}

KrvTask *
krv_task_create (KrvTaskFunction func, gpointer data)
{
  KrvTask *task = KRV_TASK (g_object_new (KRV_TYPE_TASK, NULL));
  task->func = func;
  task->data = data;
  KRV_DEBUG ("Created task %p", task);
  return task;
}

void
krv_task_set_lock (KrvTask *task, GRecMutex *mutex)
{
  krv_return_if_fail (KRV_IS_TASK (task));

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (task));
  if (G_UNLIKELY (task->running)) {
    guard.unlock ();
    g_warning ("cannot call set_lock on a running task");
    return;
  }
  task->lock = mutex;
}

void
krv_task_set_priority (KrvTask *task, GThreadPriority priority)
{
  krv_return_if_fail (KRV_IS_TASK (task));

  KRV_OBJECT_LOCK (task);
  task->priv->prio_set = TRUE;
  task->priv->priority = priority;
  if (task->thread)
    g_thread_set_priority (task->thread, priority);
  KRV_OBJECT_UNLOCK (task);
}

// The caller gets a reference of its own and must drop it. It is taken under the lock so that
// krv_task_set_pool cannot release the pool first.
KrvTaskPool *
krv_task_get_pool (KrvTask *task)
{
  krv_return_val_if_fail (KRV_IS_TASK (task), NULL);

  KRV_OBJECT_LOCK (task);
  KrvTaskPool *result = (KrvTaskPool *) krv_object_ref (task->priv->pool);
  KRV_OBJECT_UNLOCK (task);
  return result;
}

// Takes effect at the next start: a thread already running stays with pool_id, which is also the
// pool krv_task_join uses.
void
krv_task_set_pool (KrvTask *task, KrvTaskPool *pool)
{
  krv_return_if_fail (KRV_IS_TASK (task));
  krv_return_if_fail (KRV_IS_TASK_POOL (pool));

  KrvTaskPool *old = NULL;
  KRV_OBJECT_LOCK (task);
  if (task->priv->pool != pool) {
    // The old reference is dropped after the unlock, as it may be the last one and finalize the
    // pool. old stays NULL when the pool does not change.
    old = task->priv->pool;
    task->priv->pool = (KrvTaskPool *) krv_object_ref (pool);
  }
  KRV_OBJECT_UNLOCK (task);
  g_clear_pointer (&old, krv_object_unref);
}

void
krv_task_set_thread_callbacks (KrvTask *task, KrvTaskThreadCallbacks *callbacks,
                               gpointer user_data, GDestroyNotify notify)
{
  krv_return_if_fail (task != NULL);
  krv_return_if_fail (KRV_IS_TASK (task));
  krv_return_if_fail (callbacks != NULL);

  KrvTaskPrivate *priv = task->priv;
  KRV_OBJECT_LOCK (task);
  GDestroyNotify old_notify = priv->thr_notify;
  if (old_notify) {
    gpointer old_data = priv->thr_user_data;
    // Both fields are cleared before the lock is released, so that no other call finds the same
    // notify and releases the data twice. The notify runs unlocked because it is user code that
    // may call back into the task.
    priv->thr_user_data = NULL;
    priv->thr_notify = NULL;
    KRV_OBJECT_UNLOCK (task);
    old_notify (old_data);
    KRV_OBJECT_LOCK (task);
  }
  priv->thr_callbacks = *callbacks;
  priv->thr_user_data = user_data;
  priv->thr_notify = notify;
  KRV_OBJECT_UNLOCK (task);
}

KrvTaskState
krv_task_get_state (KrvTask *task)
{
  krv_return_val_if_fail (KRV_IS_TASK (task), KRV_TASK_STOPPED);
  return (KrvTaskState) __atomic_load_n (&task->state, __ATOMIC_SEQ_CST);
}

/* Called with the object lock held. A failed push is undone completely, so a
 * join after it returns at once; the pool's contract is that work it failed
 * to push never runs. */
static gboolean
start_task_unlocked (KrvTask *task)
{
  KrvTaskPrivate *priv = task->priv;
  GError *error = NULL;

  // This reference belongs to the thread, which drops it at the end of krv_task_func; after a
  // failed push krv_task_set_state drops it.
  krv_object_ref (task);
  task->running = TRUE;
  priv->pool_id = (KrvTaskPool *) krv_object_ref (priv->pool);
  // The new thread cannot get past the object lock in krv_task_func until the caller releases it,
  // so it does not see the task half set up.
  priv->id = krv_task_pool_push (priv->pool_id, task_pool_func, task, &error);

  // A pool class without a push function reports no error, so that case is tested separately. A
  // NULL id is no sign of failure: the default pool returns NULL for work it has accepted too.
  gboolean pushed = error == NULL && KRV_TASK_POOL_GET_CLASS (priv->pool_id)->push != NULL;
  if (G_LIKELY (pushed))
    return TRUE;

  if (error) {
    g_warning ("failed to create thread: %s", error->message);
    g_error_free (error);
  }
  task->running = FALSE;
  __atomic_store_n (&task->state, KRV_TASK_STOPPED, __ATOMIC_SEQ_CST);
  priv->id = NULL;
  KRV_TASK_BROADCAST (task);
  return FALSE;
}

gboolean
krv_task_set_state (KrvTask *task, KrvTaskState state)
{
  krv_return_val_if_fail (KRV_IS_TASK (task), FALSE);

  KRV_DEBUG_OBJECT (task, "Changing task %p to state %d", task, state);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (task));
  if (state != KRV_TASK_STOPPED && G_UNLIKELY (task->lock == NULL)) {
    KRV_WARNING_OBJECT (task, "state %d set on task without a lock", state);
    guard.unlock ();
    g_warning ("task without a lock can't be set to state %d", state);
    return FALSE;
  }

  KrvTaskState old = task->state;
  if (old == state)
    return TRUE;

  // Atomic because run_task_loop and krv_task_get_state read the state without the object lock.
  __atomic_store_n (&task->state, state, __ATOMIC_SEQ_CST);
  gboolean res = TRUE;
  KrvTaskPool *failed_pool = NULL;
  switch (old) {
    case KRV_TASK_STOPPED:
      // A stopped task whose thread has not finished still has running set, and no second thread
      // is pushed for it.
      if (!task->running) {
        res = start_task_unlocked (task);
        if (!res)
          failed_pool = (KrvTaskPool *) g_steal_pointer (&task->priv->pool_id);
      }
      break;
    case KRV_TASK_PAUSED:
      // The thread may be asleep in wait_while_paused and must wake for a stop as well as for a
      // start.
      KRV_TASK_BROADCAST (task);
      break;
    case KRV_TASK_STARTED:
      break;
  }
  guard.unlock ();

  // Both references are dropped after the unlock, since the object lock is part of the task and
  // must not be held if the task goes away.
  if (failed_pool) {
    krv_object_unref (failed_pool);
    /* the reference the thread would have dropped */
    krv_object_unref (task);
  }
  return res;
}

gboolean
krv_task_start (KrvTask *task)
{
  return krv_task_set_state (task, KRV_TASK_STARTED);
}

gboolean
krv_task_stop (KrvTask *task)
{
  return krv_task_set_state (task, KRV_TASK_STOPPED);
}

gboolean
krv_task_pause (KrvTask *task)
{
  return krv_task_set_state (task, KRV_TASK_PAUSED);
}

gboolean
krv_task_join (KrvTask *task)
{
  krv_return_val_if_fail (KRV_IS_TASK (task), FALSE);

  GThread *tself = g_thread_self ();
  KRV_DEBUG_OBJECT (task, "Joining task %p, thread %p", task, task->thread);

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (task));
  if (G_UNLIKELY (tself == task->thread)) {
    KRV_WARNING_OBJECT (task, "trying to join task from its thread");
    guard.unlock ();
    g_warning ("\nTrying to join task %p from its thread would deadlock.\n"
               "You cannot change the state of an element from its streaming\n"
               "thread. Use g_idle_add() or post a KrvMessage on the bus to\n"
               "schedule the state change from the main thread.\n", task);
    return FALSE;
  }

  __atomic_store_n (&task->state, KRV_TASK_STOPPED, __ATOMIC_SEQ_CST);
  KRV_TASK_BROADCAST (task);
  // Waiting on running rather than thread also covers a task that was pushed but whose thread has
  // not arrived yet.
  while (G_LIKELY (task->running))
    KRV_TASK_WAIT (task);

  task->thread = NULL;
  // Taken under the lock, so that of several joiners only one gets the pool and releases it; the
  // others find NULL.
  KrvTaskPool *pool = (KrvTaskPool *) g_steal_pointer (&task->priv->pool_id);
  gpointer id = g_steal_pointer (&task->priv->id);
  guard.unlock ();

  if (pool) {
    // The default pool gives no id, so for it the wait above is the whole join. A pool that does
    // give one has its join called without the object lock.
    if (id)
      krv_task_pool_join (pool, id);
    krv_object_unref (pool);
  }

  KRV_DEBUG_OBJECT (task, "Joined task %p", task);
  return TRUE;
}

G_GNUC_END_IGNORE_DEPRECATIONS
