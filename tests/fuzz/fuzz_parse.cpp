/* Fuzzes pipeline descriptions: texts made of the language's tokens mixed with raw
 * bytes must build or fail cleanly, without crash or leak. Nothing is played. */
#include <korvid/korvid.h>

#include <stdint.h>
#include <string.h>

#include <string>

static void
quiet_log (const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

static const char *const tokens[] = {
    "fakesrc", "fakesink", "identity", "queue", "tee", "capsfilter", "filesrc", "filesink",
    "bin", "pipeline", "nosuch", "!", "(", ")", "bin.(", "pipeline.(", "name=a", "name=b",
    "name=t", "a.", "b.", "t.", ".src", ".sink", "a.src", "t.src%d", ",src", ", sink",
    "num-buffers=1", "num-buffers=x", "caps=test/x", "caps=\"test/x, w=(int)[1,2]\"",
    "! test/x, w=(int)1 !", "! test/x; other/y !", "! \"a/b\", c=1 !", "file:///dev/null",
    "/tmp/krv-fuzz-none", "./rel", "x://", "=", ",", ";", "{", "}", ".", "\"", "'", "\\",
    "a::b::num=1", "a::name=c", "location=/nonexistent", "\\ ", "label=\"x y\"", " ", "\n",
};

extern "C" int
LLVMFuzzerInitialize (int *argc, char ***argv)
{
  krv_init (argc, argv);
  /* Bad descriptions log errors and warnings; that is fine here. */
  g_log_set_default_handler (quiet_log, NULL);
  g_log_set_handler ("Korvid", (GLogLevelFlags) (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                 G_LOG_FLAG_RECURSION),
                     quiet_log, NULL);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  /* bytes below 0x80 pick a token; a byte from 0x80 up puts the next byte in raw */
  const size_t n_tokens = sizeof (tokens) / sizeof (tokens[0]);
  std::string text;
  for (size_t i = 0; i < size; i++) {
    if (data[i] < 0x80) {
      text += tokens[data[i] % n_tokens];
      text += ' ';
    } else if (i + 1 < size) {
      text += (char) (data[++i] ? data[i] : ' ');
    }
  }

  for (guint flags : {(guint) KRV_PARSE_FLAG_NONE, (guint) KRV_PARSE_FLAG_FATAL_ERRORS}) {
    KrvParseContext *ctx = krv_parse_context_new ();
    GError *err = NULL;
    KrvElement *e = krv_parse_launch_full (text.c_str (), ctx, (KrvParseFlags) flags, &err);
    if (e)
      krv_object_unref (e);
    g_clear_error (&err);
    gchar **missing = krv_parse_context_get_missing_elements (ctx);
    g_strfreev (missing);
    krv_parse_context_free (ctx);
  }
  return 0;
}
