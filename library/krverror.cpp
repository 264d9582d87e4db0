/* Error domains: the four domains of errors and warnings and their default texts. */
#include "krv-private.h"

#include <korvid/krverror.h>

#include <glib/gi18n-lib.h>

/* Where users report bugs; packagers may point it elsewhere at build time. */
#ifndef KRV_PACKAGE_BUGREPORT
#define KRV_PACKAGE_BUGREPORT "https://bugs.korvid.org/"
#endif

// Adjacent literals are joined at compile time, so an overriding KRV_PACKAGE_BUGREPORT has to be a
// quoted string. The address becomes part of the text that gettext looks up, so a translation is
// found only if the catalogue has the same address in it.
#define FILE_A_BUG "  Please file a bug at " KRV_PACKAGE_BUGREPORT "."
// N_ only marks the text for extraction and yields it unchanged, as a static table cannot be
// filled with translations; krv_error_get_message translates on request.
#define TOO_LAZY_TEXT                                                            \
  N_("Korvid developers were too lazy to assign an error code to this error." FILE_A_BUG)

namespace {

// Pairs a code with its untranslated text. The code has a meaning only within its own table,
// because different domains may use the same number.
struct ErrorText {
  gint code;
  const gchar *text;
};

}  // namespace

// Searched by code, not indexed by it, so the order is free and gaps are allowed. If a code
// appeared twice, the first entry would win.
static const ErrorText core_texts[] = {
  {KRV_CORE_ERROR_FAILED, N_("Korvid encountered a general core library error.")},
  {KRV_CORE_ERROR_TOO_LAZY, TOO_LAZY_TEXT},
  {KRV_CORE_ERROR_NOT_IMPLEMENTED,
   N_("Internal Korvid error: code not implemented." FILE_A_BUG)},
  {KRV_CORE_ERROR_STATE_CHANGE,
   N_("Korvid error: state change failed and some element failed to post a proper "
      "error message with the reason for the failure.")},
  {KRV_CORE_ERROR_PAD, N_("Internal Korvid error: pad problem." FILE_A_BUG)},
  {KRV_CORE_ERROR_THREAD, N_("Internal Korvid error: thread problem." FILE_A_BUG)},
  {KRV_CORE_ERROR_NEGOTIATION, N_("Internal Korvid error: negotiation problem." FILE_A_BUG)},
  {KRV_CORE_ERROR_EVENT, N_("Internal Korvid error: event problem." FILE_A_BUG)},
  {KRV_CORE_ERROR_SEEK, N_("Internal Korvid error: seek problem." FILE_A_BUG)},
  {KRV_CORE_ERROR_CAPS, N_("Internal Korvid error: caps problem." FILE_A_BUG)},
  {KRV_CORE_ERROR_TAG, N_("Internal Korvid error: tag problem." FILE_A_BUG)},
  {KRV_CORE_ERROR_MISSING_PLUGIN, N_("Your Korvid installation is missing a plug-in.")},
  {KRV_CORE_ERROR_CLOCK, N_("Internal Korvid error: clock problem." FILE_A_BUG)},
  {KRV_CORE_ERROR_DISABLED,
   N_("This application is trying to use Korvid functionality that has been disabled.")},
};

// A code that gets no line in its table still yields a message, but only the generic one that
// names the domain and the number.
static const ErrorText library_texts[] = {
  {KRV_LIBRARY_ERROR_FAILED, N_("Korvid encountered a general supporting library error.")},
  {KRV_LIBRARY_ERROR_TOO_LAZY, TOO_LAZY_TEXT},
  {KRV_LIBRARY_ERROR_INIT, N_("Could not initialize supporting library.")},
  {KRV_LIBRARY_ERROR_SHUTDOWN, N_("Could not close supporting library.")},
  {KRV_LIBRARY_ERROR_SETTINGS, N_("Could not configure supporting library.")},
  {KRV_LIBRARY_ERROR_ENCODE, N_("Encoding error.")},
};

static const ErrorText resource_texts[] = {
  {KRV_RESOURCE_ERROR_FAILED, N_("Korvid encountered a general resource error.")},
  {KRV_RESOURCE_ERROR_TOO_LAZY, TOO_LAZY_TEXT},
  {KRV_RESOURCE_ERROR_NOT_FOUND, N_("Resource not found.")},
  {KRV_RESOURCE_ERROR_BUSY, N_("Resource busy or not available.")},
  {KRV_RESOURCE_ERROR_OPEN_READ, N_("Could not open resource for reading.")},
  {KRV_RESOURCE_ERROR_OPEN_WRITE, N_("Could not open resource for writing.")},
  {KRV_RESOURCE_ERROR_OPEN_READ_WRITE, N_("Could not open resource for reading and writing.")},
  {KRV_RESOURCE_ERROR_CLOSE, N_("Could not close resource.")},
  {KRV_RESOURCE_ERROR_READ, N_("Could not read from resource.")},
  {KRV_RESOURCE_ERROR_WRITE, N_("Could not write to resource.")},
  {KRV_RESOURCE_ERROR_SEEK, N_("Could not perform seek on resource.")},
  {KRV_RESOURCE_ERROR_SYNC, N_("Could not synchronize on resource.")},
  {KRV_RESOURCE_ERROR_SETTINGS, N_("Could not get/set settings from/on resource.")},
  {KRV_RESOURCE_ERROR_NO_SPACE_LEFT, N_("No space left on the resource.")},
};

// The request to file a bug is written out here without FILE_A_BUG, so a changed address does not
// reach this table.
static const ErrorText stream_texts[] = {
  {KRV_STREAM_ERROR_FAILED, N_("Korvid encountered a general stream error.")},
  {KRV_STREAM_ERROR_TOO_LAZY, TOO_LAZY_TEXT},
  {KRV_STREAM_ERROR_NOT_IMPLEMENTED,
   N_("Element doesn't implement handling of this stream. Please file a bug.")},
  {KRV_STREAM_ERROR_TYPE_NOT_FOUND, N_("Could not determine type of stream.")},
  {KRV_STREAM_ERROR_WRONG_TYPE,
   N_("The stream is of a different type than handled by this element.")},
  {KRV_STREAM_ERROR_CODEC_NOT_FOUND,
   N_("There is no codec present that can handle the stream's type.")},
  {KRV_STREAM_ERROR_DECODE, N_("Could not decode stream.")},
  {KRV_STREAM_ERROR_ENCODE, N_("Could not encode stream.")},
  {KRV_STREAM_ERROR_DEMUX, N_("Could not demultiplex stream.")},
  {KRV_STREAM_ERROR_MUX, N_("Could not multiplex stream.")},
  {KRV_STREAM_ERROR_FORMAT, N_("The stream is in the wrong format.")},
  {KRV_STREAM_ERROR_DECRYPT, N_("The stream is encrypted and decryption is not supported.")},
  {KRV_STREAM_ERROR_DECRYPT_NOKEY,
   N_("The stream is encrypted and can't be decrypted because no suitable key has been "
      "supplied.")},
};

// Taking the table as an array reference lets the compiler deduce N, so the loop knows where to
// end and the tables need no closing entry. A plain pointer would not compile here. NULL means
// that the code has no entry.
template <gsize N>
static const gchar *
lookup (const ErrorText (&table)[N], gint code)
{
  for (const ErrorText &entry : table)
    if (entry.code == code)
      return entry.text;
  return NULL;
}

// Hands out GLib's own boxed type for GError and registers no new one.
GType
krv_g_error_get_type (void)
{
  return G_TYPE_ERROR;
}

/* Each quark is interned on first use; g_quark_from_static_string is itself
 * thread-safe, so a race only interns the same string twice. */
#define DEFINE_ERROR_QUARK(func, name)                                           \
  GQuark func (void)                                                             \
  {                                                                              \
    static gsize quark = 0;                                                      \
    if (g_once_init_enter (&quark))                                              \
      g_once_init_leave (&quark, (gsize) g_quark_from_static_string (name));     \
    return (GQuark) quark;                                                       \
  }

// The macro expands to whole functions, hence no semicolons. Zero can stand for "not yet set"
// because the quark of a non-NULL string is never 0. GLib keeps the name's pointer without copying
// it, so the name has to be a literal or live equally long.
DEFINE_ERROR_QUARK (krv_core_error_quark, "krv-core-error-quark")
DEFINE_ERROR_QUARK (krv_library_error_quark, "krv-library-error-quark")
DEFINE_ERROR_QUARK (krv_resource_error_quark, "krv-resource-error-quark")
DEFINE_ERROR_QUARK (krv_stream_error_quark, "krv-stream-error-quark")

gchar *
krv_error_get_message (GQuark domain, gint code)
{
  const gchar *text;

  // Quarks are numbers given out at run time, so a switch over them is not possible. The domain
  // picks the table first, which keeps equal codes of different domains apart.
  if (domain == KRV_CORE_ERROR)
    text = lookup (core_texts, code);
  else if (domain == KRV_LIBRARY_ERROR)
    text = lookup (library_texts, code);
  else if (domain == KRV_RESOURCE_ERROR)
    text = lookup (resource_texts, code);
  else if (domain == KRV_STREAM_ERROR)
    text = lookup (stream_texts, code);
  else {
    // An unknown domain is logged, yet the caller still gets a readable sentence instead of NULL.
    // Returning here also means text is set whenever the code below reads it.
    g_warning ("No error messages for domain %s", g_quark_to_string (domain));
    return g_strdup_printf (_("No error message for domain %s."), g_quark_to_string (domain));
  }

  // Here the domain is known and only the code is not, and nothing is logged. If core_texts had no
  // entry for 99, the untranslated result would be "No standard error message for domain
  // krv-core-error-quark and code 99."
  if (text == NULL)
    return g_strdup_printf (_("No standard error message for domain %s and code %d."),
                            g_quark_to_string (domain), code);
  // The translated text belongs to gettext or to the table, so it is copied; the caller can then
  // release the result with g_free, whichever path produced it.
  return g_strdup (_(text));
}
