/* Tasks and task pools: the state machine, the stream lock hand-off, thread
 * callbacks, and starts that fail. */
#include <korvid/korvid.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

using namespace std::chrono_literals;
// The limit grows with the harness's time scale: a scale of 3 gives a join 30 seconds.
const auto kBound = 10s * krvtest::TimeScale ();

/* Joins on another thread, so a join that hangs fails the test instead. */
bool
join_bounded (KrvTask *task)
{
  auto f = std::async (std::launch::async, [task] { return krv_task_join (task); });
  if (f.wait_for (kBound) != std::future_status::ready) {
    ADD_FAILURE () << "join did not return";
    // The future from std::async waits for its thread when it is destroyed, so returning from here
    // would hang on the very join just reported. Ending the process is the way out.
    std::abort ();
  }
  return f.get ();
}

// Shared between the test thread and the task thread, hence the atomic counts. body is a plain
// std::function, so set it before the task starts and leave it alone while the task runs.
struct Counter {
  std::atomic<int> iterations{ 0 };
  std::atomic<int> enters{ 0 };
  std::atomic<int> leaves{ 0 };
  std::function<void ()> body;
};

void
count_func (gpointer data)
{
  Counter *c = (Counter *) data;
  // The count goes up before the body runs, so a test that sees iteration n may see it still in
  // progress. Only taking the stream lock of a paused task shows that the iteration is over.
  c->iterations++;
  if (c->body)
    c->body ();
  else
    std::this_thread::sleep_for (100us);
}

void
on_enter (KrvTask *, GThread *, gpointer data)
{
  ((Counter *) data)->enters++;
}

void
on_leave (KrvTask *, GThread *, gpointer data)
{
  ((Counter *) data)->leaves++;
}

class TaskTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    g_rec_mutex_init (&lock_);
    task_ = krv_task_create (count_func, &counter_);
    // Takes over the reference from creation, which leaves exactly one.
    // FailedStartIsUndoneSoJoinReturns counts on that number.
    krv_object_ref_sink (task_);
    // The empty initialiser clears the whole struct, so members not assigned below stay zero.
    KrvTaskThreadCallbacks cb = {};
    cb.enter_thread = on_enter;
    cb.leave_thread = on_leave;
    // No destroy notify is needed: the data is a member of the fixture, and TearDown joins the
    // task before the fixture goes away.
    krv_task_set_thread_callbacks (task_, &cb, &counter_, NULL);
  }
  void TearDown () override
  {
    // The join must come first, because the task thread uses lock_ and counter_, and clearing a
    // locked mutex is undefined. It stops a running or paused task by itself, and joining a second
    // time does no harm, so tests may leave the task in whatever state suits them.
    join_bounded (task_);
    krv_object_unref (task_);
    g_rec_mutex_clear (&lock_);
    krvtest::Test::TearDown ();
  }
  GRecMutex lock_;
  Counter counter_;
  KrvTask *task_ = nullptr;
};

TEST_F (TaskTest, NeedsAStreamLockToRun)
{
  EXPECT_EQ (krv_task_get_state (task_), KRV_TASK_STOPPED);
  // The number in the warning is the state asked for: 0 for started, 2 for paused. A stop goes
  // through without a lock, since the task is already stopped.
  EXPECT_FALSE (krv_task_start (task_));
  ExpectWarning ("task without a lock can't be set to state 0");
  EXPECT_FALSE (krv_task_pause (task_));
  ExpectWarning ("task without a lock can't be set to state 2");
  EXPECT_EQ (krv_task_get_state (task_), KRV_TASK_STOPPED);
  EXPECT_TRUE (krv_task_stop (task_));
  // never started: join returns at once
  EXPECT_TRUE (krv_task_join (task_));
  EXPECT_EQ (counter_.enters, 0);
}

TEST_F (TaskTest, StartPauseResumeStopAndJoin)
{
  krv_task_set_lock (task_, &lock_);
  ASSERT_TRUE (krv_task_start (task_));
  EXPECT_TRUE (krv_task_start (task_));  // the same state again: nothing happens
  ASSERT_TRUE (krvtest::Eventually ([&] { return counter_.iterations > 5; }));
  // The second start must not have brought in a second thread, which would have entered too.
  EXPECT_EQ (counter_.enters, 1);
  EXPECT_TRUE (task_->running);

  // once paused the thread holds no lock: taking the stream lock means the
  // task is between iterations and stays there
  ASSERT_TRUE (krv_task_pause (task_));
  g_rec_mutex_lock (&lock_);
  int paused_at = counter_.iterations;
  // At 100us or more per iteration a task that ignored the pause could do up to 200 iterations
  // here, enough to show in the count.
  std::this_thread::sleep_for (20ms);
  EXPECT_EQ (counter_.iterations, paused_at);
  // The lock has to be given back before the restart; the task iterates under it, so the wait
  // below would otherwise time out.
  g_rec_mutex_unlock (&lock_);

  ASSERT_TRUE (krv_task_start (task_));
  ASSERT_TRUE (krvtest::Eventually ([&] { return counter_.iterations > paused_at + 5; }));

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  krv_task_set_priority (task_, G_THREAD_PRIORITY_HIGH);
  G_GNUC_END_IGNORE_DEPRECATIONS

  krv_task_set_lock (task_, NULL);
  ExpectWarning ("cannot call set_lock on a running task");

  ASSERT_TRUE (krv_task_stop (task_));
  EXPECT_TRUE (join_bounded (task_));
  EXPECT_FALSE (task_->running);
  // One enter and one leave belong to a whole run: the pause and resume above added neither.
  EXPECT_EQ (counter_.leaves, 1);
  int stopped_at = counter_.iterations;
  std::this_thread::sleep_for (5ms);
  EXPECT_EQ (counter_.iterations, stopped_at);

  // and it can run again after the join
  ASSERT_TRUE (krv_task_start (task_));
  ASSERT_TRUE (krvtest::Eventually ([&] { return counter_.iterations > stopped_at; }));
  // There is no stop before this join, so the join itself has to bring the running task to an end.
  EXPECT_TRUE (join_bounded (task_));
  EXPECT_EQ (counter_.enters, 2);
  EXPECT_EQ (counter_.leaves, 2);
}

TEST_F (TaskTest, PausedFromStoppedEntersThreadWithoutIteratingAndStopsFromElsewhere)
{
  krv_task_set_lock (task_, &lock_);
  ASSERT_TRUE (krv_task_pause (task_));
  // A pause from the stopped state does get a thread, which enters and then waits without calling
  // the function. The enter callback is the only sign that it has arrived.
  ASSERT_TRUE (krvtest::Eventually ([&] { return counter_.enters == 1; }));
  std::this_thread::sleep_for (10ms);
  EXPECT_EQ (counter_.iterations, 0);
  // the paused thread has released the stream lock
  EXPECT_TRUE (g_rec_mutex_trylock (&lock_));
  g_rec_mutex_unlock (&lock_);

  // The join has to wake the paused thread and let it leave; a thread left waiting would make this
  // time out.
  EXPECT_TRUE (join_bounded (task_));
  EXPECT_EQ (counter_.iterations, 0);
  EXPECT_EQ (counter_.leaves, 1);
  EXPECT_EQ (krv_task_get_state (task_), KRV_TASK_STOPPED);
}

TEST_F (TaskTest, JoinFromItsOwnThreadIsRefused)
{
  krv_task_set_lock (task_, &lock_);
  // -1 means not tried yet. The join gives FALSE or TRUE, 0 or 1, so the body tries it once and
  // later iterations skip it, which keeps the log to a single warning.
  std::atomic<int> result{ -1 };
  counter_.body = [&] {
    if (result == -1)
      result = krv_task_join (task_);
  };
  ASSERT_TRUE (krv_task_start (task_));
  ASSERT_TRUE (krvtest::Eventually ([&] { return result != -1; }));
  EXPECT_EQ (result, FALSE);
  ExpectWarning ("Trying to join task");
  // still running
  int seen = counter_.iterations;
  // The refused join must not have stopped the task as a side effect, so the count has to move on
  // from here.
  ASSERT_TRUE (krvtest::Eventually ([&] { return counter_.iterations > seen; }));
  // The body refers to the local result, so the thread must be gone before this function returns.
  EXPECT_TRUE (join_bounded (task_));
}

TEST_F (TaskTest, RecursiveStreamLockKeepsItsDepthAcrossAPause)
{
  krv_task_set_lock (task_, &lock_);
  // held by another thread right now?
  auto held_elsewhere = [this] {
    // The probe needs a thread of its own: the caller is the task thread, and trylock on a
    // recursive mutex succeeds for the thread that already owns it.
    return std::async (std::launch::async, [this] {
      if (g_rec_mutex_trylock (&lock_)) {
        g_rec_mutex_unlock (&lock_);
        return false;
      }
      return true;
    }).get ();
  };
  // The two threads take turns through this. The task moves 0 to 1 once it holds the lock twice,
  // the test moves 1 to 2 while the task is paused, and the task moves 2 to 3 after probing the
  // lock.
  std::atomic<int> phase{ 0 };
  std::atomic<bool> depth_kept{ false };
  counter_.body = [&] {
    if (phase == 0) {
      g_rec_mutex_lock (&lock_);  // depth 2 from here on
      phase = 1;
    } else if (phase == 2) {
      // If the resume had restored only one level, this unlock would free the mutex, the probe
      // would get it, and depth_kept would be false.
      g_rec_mutex_unlock (&lock_);  // back to depth 1: still held
      depth_kept = held_elsewhere ();
      phase = 3;
    }
    // count_func does not sleep when a body is set, so the body has to slow the loop down itself.
    std::this_thread::sleep_for (100us);
  };
  ASSERT_TRUE (krv_task_start (task_));
  ASSERT_TRUE (krvtest::Eventually ([&] { return phase == 1; }));
  // The pause arrives with the lock two deep. Giving up just one level would leave the task thread
  // as owner, and the lock call below would block for good.
  ASSERT_TRUE (krv_task_pause (task_));
  // released completely while paused
  g_rec_mutex_lock (&lock_);
  g_rec_mutex_unlock (&lock_);
  phase = 2;
  ASSERT_TRUE (krv_task_start (task_));
  ASSERT_TRUE (krvtest::Eventually ([&] { return phase == 3; }));
  EXPECT_TRUE (depth_kept);
  EXPECT_TRUE (join_bounded (task_));
  // The join must leave no level behind either; the trylock runs on the test thread, so it fails
  // if another thread still owns the mutex.
  EXPECT_TRUE (g_rec_mutex_trylock (&lock_));
  g_rec_mutex_unlock (&lock_);
}

std::atomic<int> notify_calls{ 0 };
void
count_notify (gpointer)
{
  notify_calls++;
}

TEST_F (TaskTest, ReplacingCallbacksNotifiesTheOldDataOnce)
{
  // The counter outlives a single test, so it starts from zero here.
  notify_calls = 0;
  KrvTaskThreadCallbacks cb = {};
  krv_task_set_thread_callbacks (task_, &cb, &counter_, count_notify);
  // The data pointer is the same as before, yet the old registration is still notified: what
  // counts is the replacement, not a change of data.
  krv_task_set_thread_callbacks (task_, &cb, &counter_, NULL);
  EXPECT_EQ (notify_calls, 1);
  // This replaces a registration without a notify, so the count stays at 1. The second call comes
  // from finalising other; the notify set here on task_ is still pending when the count is
  // checked.
  krv_task_set_thread_callbacks (task_, &cb, &counter_, count_notify);
  KrvTask *other = krv_task_create (count_func, &counter_);
  krv_task_set_thread_callbacks (other, &cb, &counter_, count_notify);
  krv_object_unref (other);  // finalising notifies too
  EXPECT_EQ (notify_calls, 2);

  krv_task_set_thread_callbacks (task_, NULL, NULL, NULL);
  ExpectCheck ("krv_task_set_thread_callbacks", "callbacks != NULL");
  EXPECT_EQ (krv_task_get_state (NULL), KRV_TASK_STOPPED);
  ExpectCheck ("krv_task_get_state", "KRV_IS_TASK (task)");
}

/* A pool whose work waits until the test releases it, or whose pushes fail. */
struct TestPool {
  // The parent instance must stay the first member, since GObject casts between the two pointer
  // types.
  KrvTaskPool parent;
  // GObject hands out zeroed memory and runs no C++ constructors, so these two are pointers,
  // created in test_pool_init and deleted in test_pool_finalize.
  std::mutex *lock;
  std::deque<std::pair<KrvTaskPoolFunction, gpointer>> *queued;
  // Starts as FALSE through the zeroed instance; a test sets it to make pushes fail.
  gboolean fail;
};
struct TestPoolClass {
  KrvTaskPoolClass parent_class;
};
GType test_pool_get_type ();
G_DEFINE_TYPE (TestPool, test_pool, KRV_TYPE_TASK_POOL)

gpointer
test_pool_push (KrvTaskPool *pool, KrvTaskPoolFunction func, gpointer data, GError **error)
{
  TestPool *tp = (TestPool *) pool;
  if (tp->fail) {
    // A failed push reports through the error as well as NULL; its message ends up in the warning
    // that krv_task_start logs.
    g_set_error (error, G_THREAD_ERROR, G_THREAD_ERROR_AGAIN, "no threads left");
    return NULL;
  }
  std::lock_guard<std::mutex> g (*tp->lock);
  tp->queued->emplace_back (func, data);
  // An arbitrary identifier that is not NULL. test_pool_join counts only this value, which shows
  // that the task hands back what push returned.
  return GINT_TO_POINTER (7);
}

std::atomic<int> pool_joins{ 0 };
void
test_pool_join (KrvTaskPool *, gpointer id)
{
  if (id == GINT_TO_POINTER (7))
    pool_joins++;
}

void
test_pool_finalize (GObject *object)
{
  TestPool *tp = (TestPool *) object;
  delete tp->lock;
  delete tp->queued;
  // Chaining up comes last, because the parent's finalize may tear down the instance that the
  // members are read from.
  G_OBJECT_CLASS (test_pool_parent_class)->finalize (object);
}

void
test_pool_class_init (TestPoolClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = test_pool_finalize;
  // There is nothing to set up or wait for, so tests can push to this pool without preparing it.
  KRV_TASK_POOL_CLASS (klass)->prepare = NULL;
  KRV_TASK_POOL_CLASS (klass)->cleanup = NULL;
  KRV_TASK_POOL_CLASS (klass)->push = test_pool_push;
  KRV_TASK_POOL_CLASS (klass)->join = test_pool_join;
}

void
test_pool_init (TestPool *tp)
{
  tp->lock = new std::mutex;
  tp->queued = new std::deque<std::pair<KrvTaskPoolFunction, gpointer>>;
}

// A pool class without a push function, for the start that has nothing to call.
struct NoPushPool {
  KrvTaskPool parent;
};
struct NoPushPoolClass {
  KrvTaskPoolClass parent_class;
};
GType no_push_pool_get_type ();
G_DEFINE_TYPE (NoPushPool, no_push_pool, KRV_TYPE_TASK_POOL)
void no_push_pool_class_init (NoPushPoolClass *klass) { KRV_TASK_POOL_CLASS (klass)->push = NULL; }
void no_push_pool_init (NoPushPool *) {}

TEST_F (TaskTest, StoppedBeforeItsThreadRunsOnlyLeaves)
{
  TestPool *pool = (TestPool *) g_object_new (test_pool_get_type (), NULL);
  krv_task_set_lock (task_, &lock_);
  krv_task_set_pool (task_, KRV_TASK_POOL (pool));
  KrvTaskPool *got = krv_task_get_pool (task_);
  EXPECT_EQ (got, KRV_TASK_POOL (pool));
  // The getter returns a new reference, which the caller must drop.
  krv_object_unref (got);

  pool_joins = 0;
  ASSERT_TRUE (krv_task_start (task_));
  // The pool only queued the work, so the stop is certain to come before the task function gets a
  // thread. With a real pool this order would be a race.
  ASSERT_TRUE (krv_task_stop (task_));
  ASSERT_EQ (pool->queued->size (), 1u);
  auto work = pool->queued->front ();
  pool->queued->pop_front ();
  // Plays the part of the pool's worker. It must finish before the join below, which waits for the
  // task to stop running.
  std::thread runner ([work] { work.first (work.second); });
  runner.join ();
  EXPECT_EQ (counter_.enters, 0);
  EXPECT_EQ (counter_.iterations, 0);
  EXPECT_EQ (counter_.leaves, 1);
  EXPECT_FALSE (task_->running);
  EXPECT_TRUE (join_bounded (task_));
  EXPECT_EQ (pool_joins, 1);  // the pool is asked to join its own identifier
  krv_object_unref (pool);
}

TEST_F (TaskTest, FailedStartIsUndoneSoJoinReturns)
{
  TestPool *pool = (TestPool *) g_object_new (test_pool_get_type (), NULL);
  pool->fail = TRUE;
  krv_task_set_lock (task_, &lock_);
  krv_task_set_pool (task_, KRV_TASK_POOL (pool));
  // The task keeps the pool alive from here on; the pushes below still go through it.
  krv_object_unref (pool);

  EXPECT_FALSE (krv_task_start (task_));
  ExpectWarning ("failed to create thread: no threads left");
  // running has to be cleared again after the failure, or the join would wait for a thread that
  // does not exist.
  EXPECT_FALSE (task_->running);
  EXPECT_EQ (krv_task_get_state (task_), KRV_TASK_STOPPED);
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (task_), 1);  // no thread reference left behind
  EXPECT_TRUE (join_bounded (task_));

  // a pool that cannot push at all, and a pool never prepared, fail the same way
  KrvTaskPool *nopush = KRV_TASK_POOL (g_object_new (no_push_pool_get_type (), NULL));
  krv_task_set_pool (task_, nopush);
  krv_object_unref (nopush);
  EXPECT_FALSE (krv_task_start (task_));
  ExpectWarning ("pushing tasks on pool");
  EXPECT_TRUE (join_bounded (task_));

  KrvTaskPool *unprepared = krv_task_pool_new ();
  krvtest::Ref<KrvTaskPool> hold_unprepared (unprepared);
  krv_task_set_pool (task_, unprepared);
  EXPECT_FALSE (krv_task_start (task_));
  ExpectWarning ("is not prepared");
  EXPECT_TRUE (join_bounded (task_));

  // once prepared, the same task runs
  krv_task_pool_prepare (unprepared, NULL);
  ASSERT_TRUE (krv_task_start (task_));
  ASSERT_TRUE (krvtest::Eventually ([&] { return counter_.iterations > 0; }));
  EXPECT_TRUE (join_bounded (task_));
  // Cleanup waits for the pool's threads, so the exact reference count can be checked below
  // without polling, unlike in the stress test.
  krv_task_pool_cleanup (unprepared);
  hold_unprepared.reset ();
  EXPECT_EQ (KRV_OBJECT_REFCOUNT_VALUE (task_), 1);
}

TEST (TaskPool, DefaultPoolRunsWorkAndCleanupWaitsForIt)
{
  KrvTaskPool *pool = krv_task_pool_new ();
  krvtest::Ref<KrvTaskPool> hold_pool (pool);
  GError *error = NULL;
  krv_task_pool_prepare (pool, &error);
  ASSERT_EQ (error, nullptr);
  std::atomic<int> done{ 0 };
  for (int i = 0; i < 16; i++) {
    // The default pool returns NULL as its identifier even on success, so only the error can tell
    // whether a push failed.
    EXPECT_EQ (krv_task_pool_push (pool, [] (void *d) {
      std::this_thread::sleep_for (2ms);
      (*(std::atomic<int> *) d)++;
    }, &done, &error), nullptr);
  }
  krv_task_pool_cleanup (pool);
  // Every item sleeps 2ms before it counts, so some are likely unfinished when cleanup is called;
  // 16 means that it waited for them.
  EXPECT_EQ (done, 16);
  krv_task_pool_join (pool, NULL);
}

TEST (TaskPool, CleanupAllGivesNewTasksAFreshDefaultPool)
{
  KrvTask *before = krv_task_create (count_func, NULL);
  krvtest::Ref<KrvTask> hold_before (before);
  KrvTaskPool *old_pool = krv_task_get_pool (before);
  // Holding the old pool also keeps its address in use, so the new pool can't be placed there and
  // make the comparison below fail by accident.
  krvtest::Ref<KrvTaskPool> hold_old_pool (old_pool);
  krv_task_cleanup_all ();
  KrvTask *after = krv_task_create (count_func, NULL);
  KrvTaskPool *new_pool = krv_task_get_pool (after);
  EXPECT_NE (old_pool, new_pool);

  // the new default pool works
  GRecMutex lock;
  g_rec_mutex_init (&lock);
  Counter counter;
  // The task was created with NULL data, which count_func would dereference, so this has to be set
  // before the start.
  after->data = &counter;
  krv_task_set_lock (after, &lock);
  ASSERT_TRUE (krv_task_start (after));
  ASSERT_TRUE (krvtest::Eventually ([&] { return counter.iterations > 0; }));
  EXPECT_TRUE (join_bounded (after));
  g_rec_mutex_clear (&lock);

  krv_object_unref (new_pool);
  krv_object_unref (after);
}

TEST (TaskStress, ManyTasksDrivenFromManyThreadsAllJoin)
{
  constexpr int kTasks = 8;
  GRecMutex locks[kTasks];
  Counter counters[kTasks];
  KrvTask *tasks[kTasks];
  for (int i = 0; i < kTasks; i++) {
    g_rec_mutex_init (&locks[i]);
    tasks[i] = krv_task_create (count_func, &counters[i]);
    krv_task_set_lock (tasks[i], &locks[i]);
  }
  std::vector<std::thread> controllers;
  for (int c = 0; c < 4; c++) {
    controllers.emplace_back ([&, c] {
      // joins stay with the main thread: a join racing a restart waits for
      // the next stop
      for (int r = 0; r < 300; r++) {
        // Task and operation both follow from n = c + r: thread 1 in round 2 has n = 3 and starts
        // task 3. As 8 and 3 share no factor, 24 successive values of n give each task all three
        // operations, and the threads overlap on the same tasks.
        KrvTask *t = tasks[(c + r) % kTasks];
        switch ((r + c) % 3) {
          case 0: krv_task_start (t); break;
          case 1: krv_task_pause (t); break;
          case 2: krv_task_stop (t); break;
        }
      }
    });
  }
  // The controllers must be finished first, or one of them could restart a task that is being
  // joined below.
  for (auto &th : controllers)
    th.join ();
  for (int i = 0; i < kTasks; i++) {
    EXPECT_TRUE (join_bounded (tasks[i]));
    EXPECT_FALSE (tasks[i]->running);
    // the pool thread drops its reference just after it clears running
    EXPECT_TRUE (krvtest::Eventually ([&] { return KRV_OBJECT_REFCOUNT_VALUE (tasks[i]) == 1; }));
    krv_object_unref (tasks[i]);
    g_rec_mutex_clear (&locks[i]);
  }
}

}  // namespace
