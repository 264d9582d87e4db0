/* Fuzzes the plugin loader's packet reader: the input is what a scanner
 * process sends. Whatever arrives, the parent must refuse it or take it,
 * never crash, never allocate what a header merely claims. */
#include <korvid/korvid.h>

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <thread>

#include "krv-private.h"

static void
quiet_log (const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

extern "C" int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
  krv_init (argc, argv);
  /* the writer thread may outlive the loader's end of its pipe */
  signal (SIGPIPE, SIG_IGN);
  g_log_set_default_handler (quiet_log, NULL);
  g_log_set_handler ("Korvid", (GLogLevelFlags) (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                 G_LOG_FLAG_RECURSION),
                     quiet_log, NULL);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  int to_loader[2], from_loader[2];
  if (pipe2 (to_loader, O_CLOEXEC) < 0)
    return 0;
  if (pipe2 (from_loader, O_CLOEXEC) < 0) {
    close (to_loader[0]);
    close (to_loader[1]);
    return 0;
  }

  /* the peer sends the input and goes away; what the loader writes is drained */
  std::thread writer ([&] {
    size_t off = 0;
    while (off < size) {
      ssize_t r = write (to_loader[1], data + off, size - off);
      if (r <= 0)
        break;
      off += (size_t) r;
    }
    close (to_loader[1]);
  });
  std::thread drain ([&] {
    char sink[4096];
    while (read (from_loader[0], sink, sizeof (sink)) > 0)
      ;
    close (from_loader[0]);
  });

  KrvRegistry *registry = (KrvRegistry *) g_object_new (KRV_TYPE_REGISTRY, NULL);
  KrvPluginLoader *loader = _krv_plugin_loader_new_connected (registry, to_loader[0],
                                                              from_loader[1]);
  /* two files outstanding, so that details and empty answers have takers */
  if (_krv_plugin_loader_load (loader, "/fuzz/libkrvfuzz0.so", 100, 200) &&
      _krv_plugin_loader_load (loader, "/fuzz/libkrvfuzz1.so", 100, 200)) {
    while (_krv_plugin_loader_sync (loader))
      ;
  }
  _krv_plugin_loader_free (loader);
  writer.join ();
  drain.join ();
  krv_object_unref (registry);
  return 0;
}
