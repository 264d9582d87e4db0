/* krv-launch as a user runs it: spawned with arguments, its output and exit status
 * checked. */
#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// status keeps -1 when no process was started, as when Interrupt cannot spawn. Decode never yields
// a negative number for a process that exited or was killed, so -1 cannot pass for a real result.
struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// The program path goes first because the spawn calls take argv[0] as the file to run, and no flag
// here asks for a search of PATH. Args ({"-q"}) gives the path followed by "-q".
std::vector<std::string>
Args (std::initializer_list<std::string> args)
{
  std::vector<std::string> v = {KRV_LAUNCH_PATH};
  v.insert (v.end (), args);
  return v;
}

// The pointers refer to the characters inside args, so nothing is copied. The vector passed in
// must outlive the result and stay unchanged while it is in use.
std::vector<char *>
Argv (std::vector<std::string> &args)
{
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back (&a[0]);
  // The spawn functions take no count: the NULL entry ends the list.
  argv.push_back (NULL);
  return argv;
}

// Folds both ways of ending into one number, as a shell does: exit (1) gives 1, death by SIGKILL
// (9) gives 137. An exit status of 130 and death by SIGINT (2) therefore look the same, and a test
// that cares must also look at the output.
int
Decode (int wait_status)
{
  if (WIFEXITED (wait_status))
    return WEXITSTATUS (wait_status);
  if (WIFSIGNALED (wait_status))
    return 128 + WTERMSIG (wait_status);
  return -1;
}

// Blocks until the child has ended, so the description must finish by itself, by end of stream or
// by an error. Use Interrupt for one that runs on. args is taken by value because Argv needs
// strings it may point into and modify.
Outcome
Launch (std::vector<std::string> args)
{
  Outcome run;
  std::vector<char *> argv = Argv (args);
  gchar *out = NULL, *err = NULL;
  gint wait_status = 0;
  GError *error = NULL;
  gboolean ok = g_spawn_sync (NULL, argv.data (), NULL, G_SPAWN_DEFAULT, NULL, NULL, &out, &err,
                              &wait_status, &error);
  EXPECT_TRUE (ok) << (error ? error->message : "");
  g_clear_error (&error);
  // g_spawn_sync reports the raw wait status, not the exit code.
  run.status = Decode (wait_status);
  // Both stay NULL if the spawn failed, and a std::string must not be built from NULL.
  run.out = out ? out : "";
  run.err = err ? err : "";
  g_free (out);
  g_free (err);
  return run;
}

bool
Has (const std::string &text, const char *piece)
{
  return text.find (piece) != std::string::npos;
}

// Gives each test a fresh temporary directory, so files of one test cannot be seen by another.
class KrvLaunch : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    gchar *d = g_dir_make_tmp ("krv-launch-XXXXXX", NULL);
    dir_ = d;
    g_free (d);
  }
  void TearDown () override
  {
    // g_rmdir removes only an empty directory, so a test that creates a file under a new name must
    // add it here. Names that were not created just make g_unlink fail, which is ignored.
    for (const char *f : {"in.dat", "out.dat", "live.dat"})
      g_unlink ((dir_ + "/" + f).c_str ());
    g_rmdir (dir_.c_str ());
    krvtest::Test::TearDown ();
  }
  std::string Path (const char *name) { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F (KrvLaunch, CopiesAFileToEndOfStream)
{
  std::string data (300000, '\0');
  // The bytes run 0, 138, 25, ... and repeat after 251, a prime. The pattern does not line up with
  // power-of-two block sizes, so a block lost, repeated or out of place changes the comparison
  // below.
  for (size_t i = 0; i < data.size (); i++)
    data[i] = (char) (i * 7919 % 251);
  ASSERT_TRUE (g_file_set_contents (Path ("in.dat").c_str (), data.data (), data.size (), NULL));

  Outcome r = Launch (Args ({"filesrc", "location=" + Path ("in.dat"), "!", "queue", "!", "filesink",
                         "location=" + Path ("out.dat")}));
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_TRUE (Has (r.out, "Setting pipeline to PLAYING ...")) << r.out;
  /* the change to PLAYING is reported unless the end of stream overtook its message:
   * the sinks reach PLAYING and finish the short file before the pipeline posts it */
  EXPECT_TRUE (Has (r.out, "Pipeline state changed from READY to PAUSED")) << r.out;
  EXPECT_TRUE (Has (r.out, "Got EOS from element \"pipeline0\".")) << r.out;
  EXPECT_TRUE (Has (r.out, "Execution ended after ")) << r.out;
  EXPECT_TRUE (Has (r.out, "Freeing pipeline ...")) << r.out;

  gchar *copy = NULL;
  gsize len = 0;
  ASSERT_TRUE (g_file_get_contents (Path ("out.dat").c_str (), &copy, &len, NULL));
  // The length is passed because the data contains zero bytes, the very first one included.
  EXPECT_EQ (std::string (copy, len), data);
  g_free (copy);

  /* quiet: nothing on standard output, same result */
  r = Launch (Args ({"-q", "fakesrc", "num-buffers=3", "!", "fakesink"}));
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "");
}

TEST_F (KrvLaunch, DescriptionThatDoesNotBuild)
{
  Outcome r = Launch (Args ({"fakesrc", "!", "nosuchelement"}));
  EXPECT_NE (r.status, 0);
  EXPECT_TRUE (Has (r.err, "no element \"nosuchelement\"")) << r.err;
  EXPECT_TRUE (Has (r.err, "missing element: nosuchelement")) << r.err;

  r = Launch (Args ({"(", "fakesrc"}));
  EXPECT_NE (r.status, 0);
  EXPECT_TRUE (Has (r.err, "Unrecoverable syntax error while parsing pipeline")) << r.err;

  /* a link that cannot be made is an error too, and says why */
  r = Launch (Args ({"fakesrc", "name=a", "!", "fakesrc", "name=b"}));
  EXPECT_NE (r.status, 0);
  EXPECT_TRUE (Has (r.err, "could not link a to b")) << r.err;

  // Only the program path is left in argv: no description at all.
  r = Launch (Args ({}));
  EXPECT_NE (r.status, 0);
  EXPECT_TRUE (Has (r.err, "Usage:")) << r.err;
}

TEST_F (KrvLaunch, RuntimeErrorWithDebugText)
{
  // The file is never created in the fresh directory. The description itself builds, so unlike the
  // cases above the failure comes when the pipeline is started. The 0 in pipeline0 and filesrc0
  // can be relied on since every launch is a new process.
  Outcome r = Launch (Args ({"filesrc", "location=" + Path ("missing.dat"), "!", "fakesink"}));
  EXPECT_EQ (r.status, 1) << r.out << r.err;
  EXPECT_TRUE (Has (r.err, "ERROR: from element /KrvPipeline:pipeline0/KrvFileSrc:filesrc0:"))
      << r.err;
  EXPECT_TRUE (Has (r.err, "missing.dat")) << r.err;
  EXPECT_TRUE (Has (r.err, "Additional debug info:")) << r.err;
}

TEST_F (KrvLaunch, VerboseMessagesAndVersion)
{
  // num-buffers ends the stream; without it Launch would wait forever. The bare test/x between the
  // links is a caps filter, which gives the sink pad caps to report.
  Outcome r = Launch (Args ({"-v", "fakesrc", "num-buffers=2", "!", "test/x", "!", "fakesink"}));
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (Has (r.out, "KrvPad:sink: caps = test/x")) << r.out;

  r = Launch (Args ({"-m", "fakesrc", "num-buffers=2", "!", "fakesink"}));
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (Has (r.out, "Got message #")) << r.out;
  EXPECT_TRUE (Has (r.out, "(eos)")) << r.out;

  r = Launch (Args ({"--version"}));
  EXPECT_EQ (r.status, 0);
  EXPECT_TRUE (Has (r.out, "krv-launch version 0.10.35")) << r.out;

  r = Launch (Args ({"--help"}));
  EXPECT_EQ (r.status, 0);
  EXPECT_TRUE (Has (r.out, "--eos-on-shutdown")) << r.out;
}

/* Interrupts a live pipeline once data reaches the file; returns the run. */
Outcome
Interrupt (std::vector<std::string> args, const std::string &file)
{
  std::vector<char *> argv = Argv (args);
  GPid pid = 0;
  gint out_fd = -1, err_fd = -1;
  GError *error = NULL;
  Outcome run;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself, and the waitpid calls
  // below could not get its status.
  if (!g_spawn_async_with_pipes (NULL, argv.data (), NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL,
                                 &pid, NULL, &out_fd, &err_fd, &error)) {
    ADD_FAILURE () << error->message;
    g_error_free (error);
    return run;
  }
  /* wait (bounded) until the sink has written something */
  struct stat st;
  // The result is not checked: after a timeout the interrupt is sent all the same, and the
  // caller's checks on the file and output decide.
  krvtest::Eventually ([&] { return stat (file.c_str (), &st) == 0 && st.st_size > 0; },
                       5 * KRV_SECOND);
  g_usleep (100000);
  kill (pid, SIGINT);
  int wait_status = 0;
  // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, which is
  // also when wait_status is filled in.
  if (!krvtest::Eventually ([&] { return waitpid (pid, &wait_status, WNOHANG) == pid; },
                            10 * KRV_SECOND)) {
    // The second waitpid may block, as SIGKILL cannot be caught. It reaps the child, and the
    // status becomes 137.
    kill (pid, SIGKILL);
    waitpid (pid, &wait_status, 0);
    ADD_FAILURE () << "krv-launch did not stop after SIGINT";
  }
  run.status = Decode (wait_status);
  // The child has ended by now, so read returns the buffered output and then 0 at its end.
  for (int fd : {out_fd, err_fd}) {
    std::string &dst = fd == out_fd ? run.out : run.err;
    char buf[4096];
    ssize_t n;
    while ((n = read (fd, buf, sizeof buf)) > 0)
      dst.append (buf, (size_t) n);
    close (fd);
  }
  g_spawn_close_pid (pid);
  return run;
}

TEST_F (KrvLaunch, InterruptWithEosCompletesTheFile)
{
  std::string file = Path ("live.dat");
  Outcome r = Interrupt (Args ({"-e", "fakesrc", "is-live=true", "rate=200", "!", "filesink",
                            "location=" + file}),
                     file);
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_TRUE (Has (r.out, "EOS on shutdown enabled -- Forcing EOS on the pipeline")) << r.out;
  EXPECT_TRUE (Has (r.out, "Got EOS from element")) << r.out;
  /* every buffer written whole */
  struct stat st;
  ASSERT_EQ (stat (file.c_str (), &st), 0);
  EXPECT_GT (st.st_size, 0);
  // A remainder means a buffer cut short: 8192 bytes pass, 6000 would leave 1904.
  EXPECT_EQ (st.st_size % 4096, 0) << st.st_size;

  /* without -e the interrupt stops the pipeline and says so in the status */
  g_unlink (file.c_str ());
  r = Interrupt (Args ({"fakesrc", "is-live=true", "rate=200", "!", "filesink", "location=" + file}),
                 file);
  // 130 is 128 + SIGINT (2). The message checked next shows that the program handled the signal
  // instead of being killed by it.
  EXPECT_EQ (r.status, 130) << r.out << r.err;
  EXPECT_TRUE (Has (r.out, "Caught interrupt -- handling interrupt.")) << r.out;
  EXPECT_FALSE (Has (r.out, "Got EOS")) << r.out;
}

}  // namespace
