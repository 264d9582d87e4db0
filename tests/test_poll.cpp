/* The poll set with real socket pairs: readiness, close, restart and flushing
 * from other threads, timer wakeups shared by several threads. */
#include <korvid/korvid.h>

#include <errno.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

using namespace std::chrono_literals;

// Holds both ends of a connected Unix stream pair and closes them on destruction. By the default
// arguments the tests watch fds[0] and write from fds[1], so send_byte () then drain () passes one
// byte across and leaves the watched end empty again. A copy would close the same numbers twice,
// so pass it by reference.
struct SocketPair {
  int fds[2] = { -1, -1 };
  // EXPECT_ is needed here: a fatal ASSERT_ contains a return statement that a constructor can't
  // compile.
  SocketPair () { EXPECT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair ()
  {
    close_end (0);
    close_end (1);
  }
  void close_end (int i)
  {
    if (fds[i] >= 0)
      close (fds[i]);
    // The slot goes back to -1 so that a test can close an end early. Without this the destructor
    // would close the number again, by which time the process may have given it to another
    // descriptor.
    fds[i] = -1;
  }
  void send_byte (int i = 1) { ASSERT_EQ (write (fds[i], "x", 1), 1); }
  void drain (int i = 0)
  {
    char buf[64];
    // The sockets are blocking, so a call with nothing sent hangs while the other end is open. One
    // read takes at most 64 bytes, plenty for the single bytes that send_byte () writes.
    ASSERT_GT (read (fds[i], buf, sizeof (buf)), 0);
  }
};

// errno belongs to the thread that made the call, so a wait run on another thread has to carry it
// back together with the return value.
struct WaitResult {
  gint ret;
  int err;
};

WaitResult
wait_once (KrvPoll *set, KrvClockTime timeout)
{
  // Cleared first so that err can't be left over from an earlier call. The braces below are
  // evaluated left to right, with nothing between the wait and the read of errno.
  errno = 0;
  gint r = krv_poll_wait (set, timeout);
  return { r, errno };
}

class PollTest : public krvtest::Test {
 protected:
  // Runs after the test body has returned, so sockets held in the body are already closed. A
  // future from std::async blocks in its destructor until its thread is done, so no waiter started
  // that way still uses the set when it is freed here.
  void TearDown () override
  {
    if (set_)
      krv_poll_free (set_);
    krvtest::Test::TearDown ();
  }
  // A test that frees the set itself must put this back to nullptr, or TearDown () frees it a
  // second time.
  KrvPoll *set_ = nullptr;
};

double
elapsed_ms (std::chrono::steady_clock::time_point since)
{
  return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - since)
      .count ();
}

TEST_F (PollTest, TimerTimesOutAndHoldsWakeupsUntilAllConsumed)
{
  set_ = krv_poll_new_timer ();

  auto t0 = std::chrono::steady_clock::now ();
  EXPECT_EQ (krv_poll_wait (set_, 5 * KRV_MSECOND), 0);
  EXPECT_GE (elapsed_ms (t0), 5.0);

  // two raised wakeups need two reads before the set sleeps again
  EXPECT_TRUE (krv_poll_write_control (set_));
  EXPECT_TRUE (krv_poll_write_control (set_));
  // Waiting only reports a wakeup and doesn't consume it: after two raises the pending count stays
  // at 2 through all three waits. The reads below take it to 1, where the set still wakes, and
  // then to 0, where it sleeps.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ (krv_poll_wait (set_, KRV_SECOND), 1);
  EXPECT_TRUE (krv_poll_read_control (set_));
  EXPECT_EQ (krv_poll_wait (set_, KRV_SECOND), 1);
  EXPECT_TRUE (krv_poll_read_control (set_));
  EXPECT_EQ (krv_poll_wait (set_, 0), 0);

  // the wakeup descriptor is what a main loop would watch
  GPollFD gfd;
  krv_poll_get_read_gpollfd (set_, &gfd);
  EXPECT_EQ (gfd.events, G_IO_IN | G_IO_HUP | G_IO_ERR);
  // Polls the descriptor directly, bypassing krv_poll_wait (). With a zero timeout each poll ()
  // gives its present state: quiet at count 0, readable after one raise, quiet again after one
  // read.
  struct pollfd pfd = { gfd.fd, POLLIN, 0 };
  EXPECT_EQ (poll (&pfd, 1, 0), 0);
  krv_poll_write_control (set_);
  EXPECT_EQ (poll (&pfd, 1, 0), 1);
  krv_poll_read_control (set_);
  EXPECT_EQ (poll (&pfd, 1, 0), 0);
}

TEST_F (PollTest, ReadingAControlWithNonePendingChangesNothing)
{
  set_ = krv_poll_new_timer ();
  errno = 0;
  // A failed read must not take the count below zero. Had the two failures left it at -2, the
  // single raise below would only reach -1 and the wait would time out with 0 instead of returning
  // 1.
  EXPECT_FALSE (krv_poll_read_control (set_));
  EXPECT_EQ (errno, EWOULDBLOCK);
  EXPECT_FALSE (krv_poll_read_control (set_));
  // the count stayed at zero: the next raise wakes the set, one read puts it to sleep
  EXPECT_TRUE (krv_poll_write_control (set_));
  EXPECT_EQ (krv_poll_wait (set_, KRV_SECOND), 1);
  EXPECT_TRUE (krv_poll_read_control (set_));
  EXPECT_EQ (krv_poll_wait (set_, 0), 0);
  EXPECT_FALSE (krv_poll_read_control (set_));
}

// Bindings hold a set as a boxed value: a copy shares it, and the set lives
// until every holder has let go.
TEST_F (PollTest, BoxedCopySharesTheSetUntilBothAreFreed)
{
  set_ = krv_poll_new_timer ();
  ASSERT_TRUE (G_TYPE_IS_BOXED (KRV_TYPE_POLL));
  KrvPoll *copy = static_cast<KrvPoll *> (g_boxed_copy (KRV_TYPE_POLL, set_));
  EXPECT_EQ (copy, set_);
  krv_poll_free (set_);
  // The free above dropped one of two holds, and g_boxed_free () below drops the other. Clearing
  // the member keeps TearDown () from dropping a third.
  set_ = nullptr;
  EXPECT_TRUE (krv_poll_write_control (copy));
  EXPECT_EQ (krv_poll_wait (copy, KRV_SECOND), 1);
  EXPECT_TRUE (krv_poll_read_control (copy));
  g_boxed_free (KRV_TYPE_POLL, copy);
}

TEST_F (PollTest, ReportsReadWriteAndCloseOfASocketPair)
{
  set_ = krv_poll_new (TRUE);
  SocketPair sp;
  KrvPollFD fd = KRV_POLL_FD_INIT;
  fd.fd = sp.fds[0];
  ASSERT_TRUE (krv_poll_add_fd (set_, &fd));
  ASSERT_TRUE (krv_poll_fd_ctl_read (set_, &fd, TRUE));

  // nothing to read: the wait times out, and the socket reads as idle
  EXPECT_EQ (krv_poll_wait (set_, 2 * KRV_MSECOND), 0);

  sp.send_byte ();
  EXPECT_EQ (krv_poll_wait (set_, KRV_SECOND), 1);
  EXPECT_TRUE (krv_poll_fd_can_read (set_, &fd));
  EXPECT_FALSE (krv_poll_fd_can_write (set_, &fd));  // no write interest
  EXPECT_FALSE (krv_poll_fd_has_closed (set_, &fd));
  EXPECT_FALSE (krv_poll_fd_has_error (set_, &fd));
  // Takes the byte out, so the readable check after the write wait starts from an empty socket.
  sp.drain ();

  ASSERT_TRUE (krv_poll_fd_ctl_read (set_, &fd, FALSE));
  ASSERT_TRUE (krv_poll_fd_ctl_write (set_, &fd, TRUE));
  // An empty Unix socket has buffer space, so it is writable straight away and the wait ends
  // without the peer doing anything.
  EXPECT_EQ (krv_poll_wait (set_, KRV_SECOND), 1);
  EXPECT_TRUE (krv_poll_fd_can_write (set_, &fd));
  EXPECT_FALSE (krv_poll_fd_can_read (set_, &fd));

  // close interest is always there, even with no other interest
  ASSERT_TRUE (krv_poll_fd_ctl_write (set_, &fd, FALSE));
  EXPECT_EQ (krv_poll_wait (set_, 2 * KRV_MSECOND), 0);
  sp.close_end (1);
  EXPECT_EQ (krv_poll_wait (set_, KRV_SECOND), 1);
  EXPECT_TRUE (krv_poll_fd_has_closed (set_, &fd));

  EXPECT_TRUE (krv_poll_remove_fd (set_, &fd));
  // Removal resets the index, which marks the structure as belonging to no set. The two calls
  // after it then return FALSE quietly: ExpectNoWarnings () at the end would catch a logged
  // complaint.
  EXPECT_EQ (fd.idx, -1);
  EXPECT_FALSE (krv_poll_remove_fd (set_, &fd));
  EXPECT_FALSE (krv_poll_fd_ctl_read (set_, &fd, TRUE));
  ExpectNoWarnings ();
}

TEST_F (PollTest, RefusedConnectionReportsAnError)
{
  // a port nobody listens on: bind one, then close it
  int probe = socket (AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  // The port in addr is still 0 here, which makes the kernel choose a free one. getsockname ()
  // then writes the chosen port back into addr for the connect () below.
  ASSERT_EQ (bind (probe, (struct sockaddr *) &addr, sizeof (addr)), 0);
  socklen_t len = sizeof (addr);
  getsockname (probe, (struct sockaddr *) &addr, &len);
  close (probe);

  int s = socket (AF_INET, SOCK_STREAM, 0);
  // Non-blocking, so that connect () returns with EINPROGRESS and the refusal arrives later as an
  // event on the set.
  fcntl (s, F_SETFL, fcntl (s, F_GETFL) | O_NONBLOCK);
  int r = connect (s, (struct sockaddr *) &addr, sizeof (addr));
  // If connect () finishes at once, either way, no event is pending and there is nothing to wait
  // for.
  if (r == 0 || errno != EINPROGRESS) {
    close (s);
    GTEST_SKIP () << "connect did not go asynchronous";
  }
  set_ = krv_poll_new (TRUE);
  KrvPollFD fd = KRV_POLL_FD_INIT;
  fd.fd = s;
  krv_poll_add_fd (set_, &fd);
  krv_poll_fd_ctl_write (set_, &fd, TRUE);
  // The refused socket raises both an error and a hang-up, yet counts once in the result.
  EXPECT_EQ (krv_poll_wait (set_, 5 * KRV_SECOND), 1);
  EXPECT_TRUE (krv_poll_fd_has_error (set_, &fd));
  EXPECT_TRUE (krv_poll_fd_has_closed (set_, &fd));
  close (s);
}

TEST_F (PollTest, ClosedDescriptorFailsWithEbadf)
{
  set_ = krv_poll_new (TRUE);
  int fds[2];
  ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, fds), 0);
  KrvPollFD fd = KRV_POLL_FD_INIT;
  fd.fd = fds[0];
  krv_poll_add_fd (set_, &fd);
  // Closed while still in the set. The next wait then fails as a whole with EBADF; it doesn't skip
  // the dead entry or sleep out its second.
  close (fds[0]);
  close (fds[1]);
  WaitResult r = wait_once (set_, KRV_SECOND);
  EXPECT_EQ (r.ret, -1);
  EXPECT_EQ (r.err, EBADF);
  // Removal works on the set's entry and doesn't need the descriptor to be open. Once the entry is
  // gone the set can be waited on again.
  krv_poll_remove_fd (set_, &fd);
  EXPECT_EQ (krv_poll_wait (set_, 0), 0);
}

TEST_F (PollTest, SecondWaiterOnControllableSetGetsEpermAndFlushingEndsTheWait)
{
  set_ = krv_poll_new (TRUE);
  auto waiter = std::async (std::launch::async, [this] { return wait_once (set_, KRV_CLOCK_TIME_NONE); });

  // the waiter blocks forever unless flushed; meanwhile any other wait is refused
  WaitResult second{ 0, 0 };
  krvtest::Eventually ([&] {
    /* the first waiter must be in its wait before the second tries */
    std::this_thread::sleep_for (1ms);
    // The zero timeout makes an attempt that comes before the waiter return 0 at once, and the
    // lambda then asks for another try. It ends on the first refusal, -1.
    second = wait_once (set_, 0);
    return second.ret != 0;
  });
  EXPECT_EQ (second.ret, -1);
  EXPECT_EQ (second.err, EPERM);
  // Being refused must not disturb the first waiter, which is still asleep.
  EXPECT_EQ (waiter.wait_for (20ms), std::future_status::timeout);

  // Has to come before waiter.get (): that wait has no timeout, so nothing else would end it.
  krv_poll_set_flushing (set_, TRUE);
  krvtest::EnsureReady (waiter);
  WaitResult r = waiter.get ();
  EXPECT_EQ (r.ret, -1);
  EXPECT_EQ (r.err, EBUSY);

  // Flushing is a lasting state. A second failing wait shows that the first didn't use it up; only
  // clearing it lets waits work again.
  for (int i = 0; i < 2; i++) {
    r = wait_once (set_, 0);
    EXPECT_EQ (r.ret, -1);
    EXPECT_EQ (r.err, EBUSY);
  }
  krv_poll_set_flushing (set_, FALSE);
  EXPECT_EQ (krv_poll_wait (set_, 0), 0);
}

TEST_F (PollTest, RestartPicksUpANewSocketInsteadOfReturning)
{
  set_ = krv_poll_new (TRUE);
  SocketPair first, added;
  KrvPollFD fd1 = KRV_POLL_FD_INIT, fd2 = KRV_POLL_FD_INIT;
  fd1.fd = first.fds[0];
  fd2.fd = added.fds[0];
  krv_poll_add_fd (set_, &fd1);
  krv_poll_fd_ctl_read (set_, &fd1, TRUE);

  // Declared after the sockets and their KrvPollFD structures, so on any exit its destructor waits
  // for the thread before those are destroyed.
  auto waiter = std::async (std::launch::async, [this] { return wait_once (set_, 20 * KRV_SECOND); });
  std::this_thread::sleep_for (20ms);

  krv_poll_add_fd (set_, &fd2);
  krv_poll_fd_ctl_read (set_, &fd2, TRUE);
  // The sleeping waiter went to sleep with only the first socket. The restart wakes it inside
  // krv_poll_wait () to take in the new one, and that wakeup isn't counted: the result below is 1,
  // for the added socket alone.
  krv_poll_restart (set_);
  // the restarted waiter keeps waiting, now on both sockets
  EXPECT_EQ (waiter.wait_for (50ms), std::future_status::timeout);

  added.send_byte ();
  krvtest::EnsureReady (waiter);
  WaitResult r = waiter.get ();
  EXPECT_EQ (r.ret, 1);
  EXPECT_TRUE (krv_poll_fd_can_read (set_, &fd2));
  EXPECT_FALSE (krv_poll_fd_can_read (set_, &fd1));
}

TEST_F (PollTest, RemovingFromTheMiddleKeepsTheMovedSocketReachable)
{
  set_ = krv_poll_new (TRUE);
  SocketPair a, b, c;
  KrvPollFD fa = KRV_POLL_FD_INIT, fb = KRV_POLL_FD_INIT, fc = KRV_POLL_FD_INIT;
  fa.fd = a.fds[0];
  fb.fd = b.fds[0];
  fc.fd = c.fds[0];
  krv_poll_add_fd (set_, &fa);
  krv_poll_add_fd (set_, &fb);
  krv_poll_add_fd (set_, &fc);
  EXPECT_EQ (fc.idx, 2);

  // a second add leaves the set as it is
  krv_poll_add_fd (set_, &fc);
  EXPECT_EQ (fc.idx, 2);

  EXPECT_TRUE (krv_poll_remove_fd (set_, &fb));
  EXPECT_EQ (fc.idx, 2);  // stale now: the last socket moved into the hole
  // The index is only a hint. Slots were a=0, b=1, c=2; removing b puts c in slot 1 while fc.idx
  // still says 2. The call finds the entry all the same and writes the correct index back.
  EXPECT_TRUE (krv_poll_fd_ctl_read (set_, &fc, TRUE));
  EXPECT_EQ (fc.idx, 1);

  c.send_byte ();
  EXPECT_EQ (krv_poll_wait (set_, KRV_SECOND), 1);
  EXPECT_TRUE (krv_poll_fd_can_read (set_, &fc));
  EXPECT_FALSE (krv_poll_fd_can_read (set_, &fa));
}

TEST_F (PollTest, IgnoredSocketCountsOnceAndIsWatchedAgainAfterwards)
{
  set_ = krv_poll_new (TRUE);
  SocketPair sp;
  KrvPollFD fd = KRV_POLL_FD_INIT;
  fd.fd = sp.fds[0];
  krv_poll_add_fd (set_, &fd);
  krv_poll_fd_ctl_read (set_, &fd, TRUE);
  krv_poll_fd_ignored (set_, &fd);

  // the ignored socket makes the wait return at once, counted as ready
  auto t0 = std::chrono::steady_clock::now ();
  EXPECT_EQ (krv_poll_wait (set_, 5 * KRV_SECOND), 1);
  // The bound lies far below the 5 second timeout, so the wait was ended by the ignored socket and
  // not by time running out.
  EXPECT_LT (elapsed_ms (t0), 1000.0 * krvtest::TimeScale ());

  // then it is back in the wait: idle until data arrives
  EXPECT_EQ (krv_poll_wait (set_, 2 * KRV_MSECOND), 0);
  sp.send_byte ();
  EXPECT_EQ (krv_poll_wait (set_, KRV_SECOND), 1);
  EXPECT_TRUE (krv_poll_fd_can_read (set_, &fd));

  // removing the interest it was ignored for clears the ignore
  krv_poll_fd_ignored (set_, &fd);
  krv_poll_fd_ctl_read (set_, &fd, FALSE);
  // The byte sent above is still unread, but with the read interest gone it doesn't count. Were
  // the ignore still in force, this would return 1.
  EXPECT_EQ (krv_poll_wait (set_, 2 * KRV_MSECOND), 0);
  ExpectNoWarnings ();
}

TEST_F (PollTest, TimerWakeupsRaisedAndConsumedByManyThreads)
{
  set_ = krv_poll_new_timer ();
  constexpr int kWaiters = 4;

  // one raised wakeup wakes every sleeper at once
  std::vector<std::future<WaitResult>> sleepers;
  // A timer set admits several waiters at once, unlike the controllable set above, which refuses
  // the second with EPERM.
  for (int i = 0; i < kWaiters; i++)
    sleepers.push_back (std::async (std::launch::async, [this] { return wait_once (set_, 30 * KRV_SECOND); }));
  std::this_thread::sleep_for (20ms);
  EXPECT_TRUE (krv_poll_write_control (set_));
  // No thread reads the control until all four have returned, so the wakeup stays pending and also
  // reaches a sleeper that was slow to start.
  for (auto &f : sleepers) {
    krvtest::EnsureReady (f);
    EXPECT_EQ (f.get ().ret, 1);
  }
  EXPECT_TRUE (krv_poll_read_control (set_));

  // raising and consuming from several threads balances out
  krvtest::Watchdog watchdog (60s);
  std::atomic<bool> failed{ false };
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; i++) {
    threads.emplace_back ([this, &failed] {
      // Each round raises before it waits and reads after, so a thread between its own raise and
      // read keeps the count at 1 or more. Its wait therefore can't time out and its read can't
      // find nothing. The 12000 raises and 12000 reads of the six threads leave 0, hence the final
      // timeout.
      for (int k = 0; k < 2000; k++) {
        if (!krv_poll_write_control (set_))
          failed = true;
        if (krv_poll_wait (set_, KRV_SECOND) != 1)
          failed = true;
        if (!krv_poll_read_control (set_))
          failed = true;
      }
    });
  }
  for (auto &t : threads)
    t.join ();
  EXPECT_FALSE (failed);
  EXPECT_EQ (krv_poll_wait (set_, KRV_MSECOND), 0);
}

// Does nothing, but must be installed: by default SIGUSR1 ends the process, and an ignored signal
// wouldn't interrupt the wait.
void
on_sigusr1 (int)
{
}

TEST_F (PollTest, SignalInterruptsTheWaitWithEintr)
{
  set_ = krv_poll_new_timer ();
  struct sigaction sa = {};
  sa.sa_handler = on_sigusr1;
  sigemptyset (&sa.sa_mask);
  struct sigaction old;
  ASSERT_EQ (sigaction (SIGUSR1, &sa, &old), 0);

  std::promise<pthread_t> who;
  auto waiter = std::async (std::launch::async, [this, &who] {
    who.set_value (pthread_self ());
    return wait_once (set_, 20 * KRV_SECOND);
  });
  pthread_t tid = who.get_future ().get ();
  // The thread publishes its id before it starts to wait. A signal delivered in that gap would be
  // handled and gone, and the wait would run its full 20 seconds, so the pause lets it fall asleep
  // first.
  std::this_thread::sleep_for (20ms);
  pthread_kill (tid, SIGUSR1);
  krvtest::EnsureReady (waiter);
  WaitResult r = waiter.get ();
  EXPECT_EQ (r.ret, -1);
  EXPECT_EQ (r.err, EINTR);
  // Restored only after the waiter has finished, so the signal can't meet the default action.
  sigaction (SIGUSR1, &old, NULL);
}

TEST_F (PollTest, ArgumentChecks)
{
  set_ = krv_poll_new (FALSE);
  // Each refused call is followed by ExpectCheck () with the function and the condition it logged,
  // so the checks pair up one to one.
  EXPECT_EQ (krv_poll_wait (NULL, 0), -1);
  ExpectCheck ("krv_poll_wait", "set != NULL");
  EXPECT_FALSE (krv_poll_write_control (set_));
  ExpectCheck ("krv_poll_write_control", "set->timer");
  EXPECT_FALSE (krv_poll_read_control (set_));
  ExpectCheck ("krv_poll_read_control", "set->timer");
  KrvPollFD fd;
  krv_poll_fd_init (&fd);
  EXPECT_EQ (fd.fd, -1);
  EXPECT_EQ (fd.idx, -1);
  EXPECT_FALSE (krv_poll_add_fd (set_, &fd));
  ExpectCheck ("krv_poll_add_fd", "fd->fd >= 0");
  EXPECT_FALSE (krv_poll_fd_can_read (set_, NULL));
  ExpectCheck ("krv_poll_fd_can_read", "fd != NULL");

  // a non-controllable set ignores restart and flushing wakeups
  krv_poll_restart (set_);
  // Returning 0 shows that the restart left no wakeup behind.
  EXPECT_EQ (krv_poll_wait (set_, 0), 0);
  EXPECT_TRUE (krv_poll_set_controllable (set_, TRUE));
}

}  // namespace
