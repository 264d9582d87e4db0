// krvtest: internal (drives the plugin loader through its own entry points)
/* The plugin loader's parent side against peers that speak the protocol badly:
 * raw bytes over a pipe pair, and stand-in scanner programs. */
#include <gtest/gtest.h>
#include <korvid/korvid.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "krv-private.h"
#include "krvtesthelpers.h"
#include "logcapture.h"

namespace {

// Feeds the plugin loader byte streams and substitute scanner programs, then judges it by its
// return values, its registry entries and its debug output. Hand-made packets travel over two
// pipes set up by Connect, while the spawning tests choose the scanner and its behaviour through
// environment variables. The log callback appends to g_debug_lines under g_debug_lock, and Logged
// searches those lines for the reason of a refusal. The fixture compares open descriptors before
// and after and expects no child processes, so a test must close its pipe ends and free its
// loader.
std::mutex g_debug_lock;
std::vector<std::string> g_debug_lines;

// Keeps lines of the loader's own category as level name, space and message. Logged looks for
// substrings, so expected texts can leave the level out.
void
collect_debug (KrvDebugCategory *category, KrvDebugLevel level, const gchar *, const gchar *,
               gint, GObject *, KrvDebugMessage *message, gpointer)
{
  if (strcmp (krv_debug_category_get_name (category), "KRV_PLUGIN_LOADING") != 0)
    return;
  std::lock_guard<std::mutex> guard (g_debug_lock);
  g_debug_lines.push_back (std::string (krv_debug_level_get_name (level)) + " " +
                           krv_debug_message_get (message));
}

std::set<int>
open_fds ()
{
  std::set<int> fds;
  DIR *d = opendir ("/proc/self/fd");
  // Listing the directory needs a descriptor of its own, which appears in the listing and is
  // closed below. Left in, it would make two snapshots differ for no reason.
  int own = dirfd (d);
  while (struct dirent *e = readdir (d)) {
    if (e->d_name[0] != '.' && atoi (e->d_name) != own)
      fds.insert (atoi (e->d_name));
  }
  closedir (d);
  return fds;
}

/* Every process whose parent is this one, zombies included. */
std::vector<int>
child_processes ()
{
  std::vector<int> pids;
  DIR *d = opendir ("/proc");
  while (struct dirent *e = readdir (d)) {
    // Names that are not numbers convert to 0 and are skipped, which leaves the process
    // directories.
    int pid = atoi (e->d_name);
    if (pid <= 0)
      continue;
    std::ifstream stat ("/proc/" + std::string (e->d_name) + "/stat");
    std::string line;
    // A process can exit between the listing and this read; it is then passed over.
    if (!std::getline (stat, line))
      continue;
    /* the parent's pid is the second field after the parenthesised name */
    size_t close = line.rfind (')');
    int ppid = 0;
    char state;
    // The search runs from the last closing parenthesis because a process name may contain spaces
    // and parentheses: in "12 (a) b) S 34" the text after it still yields state S and parent 34.
    if (close != std::string::npos &&
        sscanf (line.c_str () + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid ())
      pids.push_back (pid);
  }
  closedir (d);
  return pids;
}

// Builds the 12 byte header: one byte of type, three of tag, four of length, then the magic, with
// the high byte first. header (2, 1, 9) starts 02, 00 00 01, 00 00 00 09. The length is whatever
// the caller claims, so it can disagree with the payload that follows.
std::string
header (guint8 type, guint32 tag, guint32 len, const guint8 magic[4] = nullptr)
{
  static const guint8 good[4] = { 0xbe, 0xfe, 0xc0, 0xae };
  const guint8 *m = magic ? magic : good;
  char h[12] = { (char) type,        (char) (tag >> 16), (char) (tag >> 8), (char) tag,
                 (char) (len >> 24), (char) (len >> 16), (char) (len >> 8), (char) len,
                 (char) m[0],        (char) m[1],        (char) m[2],       (char) m[3] };
  // The size is given explicitly because the header contains zero bytes, which would otherwise end
  // the string.
  return std::string (h, 12);
}

// Builds 68 bytes: a four byte protocol number, high byte first, and a 64 byte format field padded
// with zeros. The format may be at most 64 characters long; one that fills the field leaves no
// terminator.
std::string
version_payload (guint32 protocol, const char *format)
{
  std::string p (68, '\0');
  p[0] = (char) (protocol >> 24);
  p[1] = (char) (protocol >> 16);
  p[2] = (char) (protocol >> 8);
  p[3] = (char) protocol;
  memcpy (&p[4], format, strlen (format));
  return p;
}

void
write_all (int fd, const std::string &data)
{
  size_t off = 0;
  while (off < data.size ()) {
    // A pipe may accept just part of the data, so the rest is offered again from the new offset.
    // An error ends the loop quietly and leaves the reader with a short stream.
    ssize_t r = write (fd, data.data () + off, data.size () - off);
    if (r <= 0)
      return;
    off += (size_t) r;
  }
}

class PluginLoaderTest : public krvtest::Test {
 protected:
  void SetUp () override
  {
    krvtest::Test::SetUp ();
    {
      std::lock_guard<std::mutex> guard (g_debug_lock);
      g_debug_lines.clear ();
    }
    // The messages the tests look for are raised as low as LOG level, so the threshold has to be
    // lowered before the loader runs.
    krv_debug_set_threshold_for_name ("KRV_PLUGIN_LOADING", KRV_LEVEL_LOG);
    // Passing the fixture as user data gives TearDown a key by which to remove this callback
    // again.
    krv_debug_add_log_function (collect_debug, this);
    krv_debug_remove_log_function (krv_debug_log_default);
    // Taken before the loader or its pipes exist, as the baseline for the leak check in TearDown.
    fds_before_ = open_fds ();
    registry_ = (KrvRegistry *) g_object_new (KRV_TYPE_REGISTRY, NULL);
  }

  void TearDown () override
  {
    krv_object_unref (registry_);
    krv_debug_remove_log_function_by_data (this);
    krv_debug_add_log_function (krv_debug_log_default, NULL);
    krv_debug_unset_threshold_for_name ("KRV_PLUGIN_LOADING");
    // Environment variables belong to the whole process, so without this a scanner mode would
    // carry over into the next test.
    g_unsetenv ("KRV_PLUGIN_SCANNER");
    g_unsetenv ("KRV_FAKE_SCANNER_MODE");
    g_unsetenv ("KRV_FAKE_SCANNER_FDS");
    g_unsetenv ("KRV_PLUGIN_SCANNER_TIMEOUT");
    /* nothing the loader opened or started outlives it */
    EXPECT_EQ (open_fds (), fds_before_);
    // Zombies count as children, so the loader must have waited for a scanner it stopped, not just
    // killed it.
    EXPECT_TRUE (child_processes ().empty ());
    krvtest::Test::TearDown ();
  }

  bool Logged (const std::string &text)
  {
    std::lock_guard<std::mutex> guard (g_debug_lock);
    for (const std::string &line : g_debug_lines)
      if (line.find (text) != std::string::npos)
        return true;
    return false;
  }

  /* A parent side whose peer is the test: the test writes to peer_w_ what the
   * loader reads, and reads from peer_r_ what the loader writes. */
  KrvPluginLoader *Connect ()
  {
    int to_loader[2], from_loader[2];
    // Close-on-exec keeps these pipe ends out of a program started while they are open.
    EXPECT_EQ (pipe2 (to_loader, O_CLOEXEC), 0);
    EXPECT_EQ (pipe2 (from_loader, O_CLOEXEC), 0);
    peer_w_ = to_loader[1];
    peer_r_ = from_loader[0];
    // The loader receives the reading end of one pipe and the writing end of the other. The tests
    // close their own two ends alone, so the descriptor check also proves that the loader closes
    // these.
    return _krv_plugin_loader_new_connected (registry_, to_loader[0], from_loader[1]);
  }

  void ClosePeer ()
  {
    // The value -1 marks an end that is already closed, which lets a test close the writing end
    // early and still call this.
    if (peer_w_ >= 0)
      close (peer_w_);
    if (peer_r_ >= 0)
      close (peer_r_);
    peer_w_ = peer_r_ = -1;
  }

  // Blocks until n bytes have arrived; if the loader's end closes first, the result is shorter and
  // the comparison in the test fails.
  std::string ReadPeer (size_t n)
  {
    std::string out (n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = read (peer_r_, &out[got], n - got);
      if (r <= 0)
        break;
      got += (size_t) r;
    }
    out.resize (got);
    return out;
  }

  std::set<int> fds_before_;
  KrvRegistry *registry_ = nullptr;
  int peer_w_ = -1;
  int peer_r_ = -1;
};

TEST_F (PluginLoaderTest, PacketHeaderIsTypeTagLengthMagicBigEndian)
{
  KrvPluginLoader *loader = Connect ();
  // The answer is queued before the question is asked. The pipe buffers these few bytes, so one
  // thread can play both sides.
  write_all (peer_w_, header (3, 0, 0));
  EXPECT_TRUE (_krv_plugin_loader_sync (loader));
  std::string sync = ReadPeer (12);
  EXPECT_EQ (sync, header (3, 0, 0));

  _krv_plugin_loader_load (loader, "/p/a.so", 1, 2);
  _krv_plugin_loader_load (loader, "/p/bb.so", 1, 2);
  // Tags count up from 0 in the order of the load calls, and the length includes the terminating
  // zero: "/p/a.so" has 7 characters and is sent as 8 bytes. The size and time arguments do not
  // appear in the packet.
  EXPECT_EQ (ReadPeer (12 + 8), header (2, 0, 8) + std::string ("/p/a.so", 8));
  EXPECT_EQ (ReadPeer (12 + 9), header (2, 1, 9) + std::string ("/p/bb.so", 9));

  ClosePeer ();
  EXPECT_FALSE (_krv_plugin_loader_free (loader));
}

/* Each stream is refused (the connection closes, nothing crashes); the text
 * names the check that fired. */
TEST_F (PluginLoaderTest, RefusesHostileStreams)
{
  static const guint8 bad_magic[4] = { 0xde, 0xad, 0xbe, 0xef };
  // The limit covers header and payload together: a length of 0x2000000 - 12 + 1 plus 12 header
  // bytes makes 33554433, one byte over 32 MiB. The length is judged before the payload is read,
  // so these cases need no payload at all.
  struct Case {
    const char *what;
    std::string stream;
    const char *logged;
  } cases[] = {
    { "bad magic", header (3, 0, 0, bad_magic),
      "Invalid packet (bad magic number) received from plugin scanner subprocess" },
    { "one byte over the limit", header (3, 0, 0x2000000 - 12 + 1),
      "Received excessively large packet for plugin scanner subprocess" },
    { "largest length", header (3, 0, 0xffffffffu),
      "Received excessively large packet for plugin scanner subprocess" },
    { "short header", std::string ("\x03\x00\x00", 3), "Failed reading packet header" },
    { "payload cut short", header (3, 0, 0x1000000) + std::string (100, 'x'),
      "Packet payload read failed" },
    { "unknown type", header (9, 0, 0), "No payload to read for 0 length packet type 9" },
    { "type zero", header (0, 0, 4) + "abcd", "Poll res" },
    { "version too short", header (5, 0, 67) + std::string (67, '\0'), "Poll res" },
    { "version protocol 2", header (5, 0, 68) + version_payload (2, "0.10.30.1"),
      "Got VERSION 2 from child. Ours is 3" },
    { "version format 0.10.30.0", header (5, 0, 68) + version_payload (3, "0.10.30.0"),
      "Binary chunk format of child is different. Ours: 0.10.30.1, child 0.10.30.0" },
    { "version format unterminated",
      header (5, 0, 68) + version_payload (3, "0.10.30.1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
      "Binary chunk format of child is different" },
    { "details with garbage", header (4, 0, 8) + std::string ("\xff\xff\xff\xff\x01\x02\x03\x04", 8),
      "Problems loading plugin details with tag 0 from scanner" },
    { "peer closed", std::string (), "read fd" },
    { "goodbye before any answer", header (1, 0, 0),
      "No payload to read for 0 length packet type 1 tag 0" },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.what);
    {
      std::lock_guard<std::mutex> guard (g_debug_lock);
      // Cleared for each case, so that a message from an earlier stream cannot satisfy this one.
      g_debug_lines.clear ();
    }
    KrvPluginLoader *loader = Connect ();
    write_all (peer_w_, c.stream);
    // Closing the writing end turns a missing payload into end of file, so the loader does not
    // wait for the rest. The reading end stays open, so what the loader sends still has a
    // receiver.
    close (peer_w_);
    // Keeps ClosePeer from closing the same number again after it may have been given to another
    // descriptor.
    peer_w_ = -1;
    EXPECT_FALSE (_krv_plugin_loader_sync (loader));
    EXPECT_TRUE (Logged (c.logged));
    /* a closed connection stays closed */
    EXPECT_FALSE (_krv_plugin_loader_sync (loader));
    EXPECT_FALSE (_krv_plugin_loader_free (loader));
    ClosePeer ();
  }
  ExpectNoWarnings ();
}

/* An empty answer blacklists the file of that tag only; requests answered
 * out of turn are forgotten, not blacklisted. */
TEST_F (PluginLoaderTest, EmptyAnswerBlacklistsTheTaggedFile)
{
  KrvPluginLoader *loader = Connect ();
  EXPECT_TRUE (_krv_plugin_loader_load (loader, "/p/libkrvskipped.so", 11, 22));
  EXPECT_TRUE (_krv_plugin_loader_load (loader, "/p/libkrvanswered.so", 33, 44));
  // Answers tag 1 while tag 0 is still waiting, then answers the sync. The first file is thus
  // passed over, the second gets an empty reply.
  write_all (peer_w_, header (4, 1, 0) + header (3, 0, 0));
  EXPECT_TRUE (_krv_plugin_loader_sync (loader));

  EXPECT_EQ (krv_registry_lookup (registry_, "/p/libkrvskipped.so"), nullptr);
  KrvPlugin *plugin = krv_registry_lookup (registry_, "/p/libkrvanswered.so");
  krvtest::Ref<KrvPlugin> hold_plugin (plugin);
  ASSERT_NE (plugin, nullptr);
  EXPECT_TRUE (plugin->flags & KRV_PLUGIN_FLAG_BLACKLISTED);
  EXPECT_STREQ (krv_plugin_get_name (plugin), "libkrvanswered.so");
  EXPECT_STREQ (krv_plugin_get_version (plugin), "0.0.0");
  EXPECT_STREQ (krv_plugin_get_description (plugin), "Plugin for blacklisted file");
  for (const gchar *field : { krv_plugin_get_license (plugin), krv_plugin_get_source (plugin),
                              krv_plugin_get_package (plugin), krv_plugin_get_origin (plugin) })
    EXPECT_STREQ (field, "BLACKLIST");
  // The size and time come from the load call, 33 and 44, since the answer carried no data.
  EXPECT_EQ (plugin->file_size, 33u);
  EXPECT_EQ (plugin->file_mtime, 44u);
  hold_plugin.reset ();

  ClosePeer ();
  EXPECT_TRUE (_krv_plugin_loader_free (loader));
}

/* The limit counts the header: a packet of exactly 32 MiB is read whole. */
TEST_F (PluginLoaderTest, AcceptsPacketOfExactlyTheLimit)
{
  KrvPluginLoader *loader = Connect ();
  std::string stream = header (3, 7, 0x2000000 - 12) + std::string (0x2000000 - 12, 'p');
  // A pipe holds far less than 32 MiB, so the writer would block until someone reads. It runs in
  // its own thread because the reading happens inside the sync call.
  std::thread writer ([&] { write_all (peer_w_, stream); });
  EXPECT_TRUE (_krv_plugin_loader_sync (loader));
  // The thread uses stream and peer_w_ by reference, so it must end before ClosePeer changes the
  // descriptor.
  writer.join ();
  EXPECT_TRUE (Logged ("Expanding rx buf"));
  ClosePeer ();
  EXPECT_FALSE (_krv_plugin_loader_free (loader));
}

TEST_F (PluginLoaderTest, AcceptsMatchingVersionAndIgnoresLoadRequests)
{
  KrvPluginLoader *loader = Connect ();
  // Sends a matching version, a load request that the parent side has no use for, and the sync
  // answer. Sync can succeed only if the first two are consumed in full and the third is then
  // found.
  write_all (peer_w_, header (5, 0, 68) + version_payload (3, "0.10.30.1") +
                          header (2, 4, 6) + std::string ("/x.so", 6) + header (3, 0, 0));
  EXPECT_TRUE (_krv_plugin_loader_sync (loader));
  EXPECT_TRUE (Logged ("Got VERSION 3 from child. Ours is 3"));
  /* an EXIT echo ends the conversation */
  write_all (peer_w_, header (1, 0, 0));
  ClosePeer ();
  EXPECT_FALSE (_krv_plugin_loader_free (loader));
}

/* ---- spawned stand-ins ---- */

TEST_F (PluginLoaderTest, RefusesMisbehavingScanners)
{
  struct Case {
    const char *mode;
    const char *logged;
  } cases[] = {
    { "version2", "Got VERSION 2 from child. Ours is 3" },
    { "format0", "Binary chunk format of child is different" },
    { "badmagic", "Invalid packet (bad magic number) received from plugin scanner subprocess" },
    { "toolarge", "Received excessively large packet for plugin scanner subprocess" },
  };
  g_setenv ("KRV_PLUGIN_SCANNER", KRV_TEST_FAKE_SCANNER, TRUE);
  for (const Case &c : cases) {
    SCOPED_TRACE (c.mode);
    {
      std::lock_guard<std::mutex> guard (g_debug_lock);
      g_debug_lines.clear ();
    }
    g_setenv ("KRV_FAKE_SCANNER_MODE", c.mode, TRUE);
    // A loader without a connection starts its scanner on the first load, so the environment has
    // to be set before that call.
    KrvPluginLoader *loader = _krv_plugin_loader_new (NULL);
    // The version exchange fails, so no usable scanner is left and the load itself is refused,
    // unlike a file that fails later.
    EXPECT_FALSE (_krv_plugin_loader_load (loader, "/nowhere/libx.so", 10, 20));
    EXPECT_TRUE (Logged (c.logged));
    EXPECT_TRUE (Logged ("Trying KRV_PLUGIN_SCANNER env var: " KRV_TEST_FAKE_SCANNER));
    EXPECT_TRUE (Logged ("No krv-plugin-scanner available, or not working"));
    EXPECT_FALSE (_krv_plugin_loader_free (loader));
    // Checked per mode as well as in TearDown, so a process left behind is blamed on the mode that
    // caused it.
    EXPECT_TRUE (child_processes ().empty ());
  }
}

/* Details that are no registry record close the scanner; the retry fails the
 * same way, so the file is blacklisted, and the application goes on. */
TEST_F (PluginLoaderTest, GarbageDetailsEndInBlacklist)
{
  g_setenv ("KRV_PLUGIN_SCANNER", KRV_TEST_FAKE_SCANNER, TRUE);
  g_setenv ("KRV_FAKE_SCANNER_MODE", "garbage", TRUE);
  KrvPluginLoader *loader = _krv_plugin_loader_new (registry_);
  // The load succeeds because the handshake works and the request is merely sent; the bad answer
  // comes to light when the loader is freed and collects what is outstanding.
  EXPECT_TRUE (_krv_plugin_loader_load (loader, "/nowhere/libkrvjunk.so", 10, 20));
  EXPECT_TRUE (_krv_plugin_loader_free (loader));
  EXPECT_TRUE (Logged ("Problems loading plugin details with tag 0 from scanner"));
  EXPECT_TRUE (Logged ("Plugin file /nowhere/libkrvjunk.so failed to load. Blacklisting"));
  KrvPlugin *plugin = krv_registry_lookup (registry_, "/nowhere/libkrvjunk.so");
  krvtest::Ref<KrvPlugin> hold_plugin (plugin);
  ASSERT_NE (plugin, nullptr);
  EXPECT_TRUE (plugin->flags & KRV_PLUGIN_FLAG_BLACKLISTED);
}

TEST_F (PluginLoaderTest, NoScannerAtAll)
{
  // The path does not exist, so starting it fails and the loader goes on to the installed scanner,
  // which must not work either for the load to be refused.
  g_setenv ("KRV_PLUGIN_SCANNER", "/nonexistent/krv-plugin-scanner", TRUE);
  KrvPluginLoader *loader = _krv_plugin_loader_new (NULL);
  EXPECT_FALSE (_krv_plugin_loader_load (loader, "/nowhere/libx.so", 10, 20));
  EXPECT_TRUE (Logged ("Trying to spawn krv-plugin-scanner helper at /nonexistent/krv-plugin-scanner"));
  EXPECT_TRUE (Logged ("Trying installed plugin scanner"));
  EXPECT_FALSE (_krv_plugin_loader_free (loader));
}

/* The scanner holds only its standard descriptors; the parent keeps nothing
 * and no process once the loader is gone. */
TEST_F (PluginLoaderTest, ScannerHoldsOnlyStandardDescriptors)
{
  gchar *dir = g_dir_make_tmp ("krvloaderXXXXXX", NULL);
  gchar *list = g_build_filename (dir, "fds", NULL);
  /* a descriptor the application holds open without close-on-exec */
  int stray = open ("/dev/null", O_RDONLY);
  // This snapshot includes the stray descriptor, so it serves as the baseline for the parent while
  // that one is still open.
  std::set<int> with_stray = open_fds ();

  g_setenv ("KRV_PLUGIN_SCANNER", KRV_TEST_FAKE_SCANNER, TRUE);
  // Names the file into which the substitute scanner writes its open descriptors, read back once
  // the loader is gone.
  g_setenv ("KRV_FAKE_SCANNER_FDS", list, TRUE);
  KrvPluginLoader *loader = _krv_plugin_loader_new (NULL);
  EXPECT_TRUE (_krv_plugin_loader_load (loader, "/nowhere/liba.so", 1, 1));
  EXPECT_TRUE (_krv_plugin_loader_load (loader, "/nowhere/libb.so", 1, 1));
  // Two loads, one child: the second request reuses the scanner that is already running.
  EXPECT_EQ (child_processes ().size (), 1u);
  /* empty answers: both files go to the registry as blacklisted */
  EXPECT_TRUE (_krv_plugin_loader_free (loader));
  EXPECT_EQ (open_fds (), with_stray);

  std::ifstream in (list);
  std::set<int> child_fds;
  for (int fd; in >> fd;)
    child_fds.insert (fd);
  // The stray descriptor would show up here as a fourth number if the child had inherited it.
  EXPECT_EQ (child_fds, (std::set<int>{ 0, 1, 2 }));

  // Closed before TearDown, whose baseline was taken before it was opened.
  close (stray);
  unlink (list);
  rmdir (dir);
  g_free (list);
  g_free (dir);
}

/* A scanner that never answers is killed after the timeout; every retry
 * hangs too, so each file ends up blacklisted and the load does not hang. */
TEST_F (PluginLoaderTest, HungScannerIsKilledAfterTimeout)
{
  g_setenv ("KRV_PLUGIN_SCANNER", KRV_TEST_FAKE_SCANNER, TRUE);
  g_setenv ("KRV_FAKE_SCANNER_MODE", "hang", TRUE);
  // One second keeps the test short; the number also appears in the message expected below.
  g_setenv ("KRV_PLUGIN_SCANNER_TIMEOUT", "1", TRUE);
  KrvPluginLoader *loader = _krv_plugin_loader_new (NULL);
  /* the handshake itself hangs: no scanner starts */
  EXPECT_FALSE (_krv_plugin_loader_load (loader, "/nowhere/liba.so", 1, 1));
  EXPECT_TRUE (Logged ("Plugin scanner made no progress in 1 seconds, killing it"));
  EXPECT_FALSE (_krv_plugin_loader_free (loader));
}

}  // namespace
