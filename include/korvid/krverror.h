/* Korvid: the error domains of errors and warnings, with their default texts. */
#ifndef __KRV_ERROR_H__
#define __KRV_ERROR_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

/* Identifies an error by a pair: a GLib quark for the domain and a number from that domain's enum.
   The numbers overlap between domains, so a code means nothing without its quark: 5 is PAD in
   core, SETTINGS in library and OPEN_READ in resource. The element message macros build both names
   by token pasting, so a new domain needs a KRV_..._ERROR macro and an enum prefix that follow the
   same pattern. */
KRV_BEGIN_DECLS

typedef enum {
  /* Codes start at 1, which leaves 0 free to mean no code. */
  KRV_CORE_ERROR_FAILED = 1,
  KRV_CORE_ERROR_TOO_LAZY,
  KRV_CORE_ERROR_NOT_IMPLEMENTED,
  KRV_CORE_ERROR_STATE_CHANGE,
  KRV_CORE_ERROR_PAD,
  KRV_CORE_ERROR_THREAD,
  KRV_CORE_ERROR_NEGOTIATION,
  KRV_CORE_ERROR_EVENT,
  KRV_CORE_ERROR_SEEK,
  KRV_CORE_ERROR_CAPS,
  KRV_CORE_ERROR_TAG,
  KRV_CORE_ERROR_MISSING_PLUGIN,
  KRV_CORE_ERROR_CLOCK,
  KRV_CORE_ERROR_DISABLED,
  /* One past the last real code, here 15, so a table of this size can be indexed directly by code
     with slot 0 unused. New codes go just before it to keep the existing numbers. */
  KRV_CORE_ERROR_NUM_ERRORS
} KrvCoreError;

typedef enum {
  KRV_LIBRARY_ERROR_FAILED = 1,
  KRV_LIBRARY_ERROR_TOO_LAZY,
  KRV_LIBRARY_ERROR_INIT,
  KRV_LIBRARY_ERROR_SHUTDOWN,
  KRV_LIBRARY_ERROR_SETTINGS,
  KRV_LIBRARY_ERROR_ENCODE,
  KRV_LIBRARY_ERROR_NUM_ERRORS
} KrvLibraryError;

typedef enum {
  KRV_RESOURCE_ERROR_FAILED = 1,
  KRV_RESOURCE_ERROR_TOO_LAZY,
  KRV_RESOURCE_ERROR_NOT_FOUND,
  KRV_RESOURCE_ERROR_BUSY,
  KRV_RESOURCE_ERROR_OPEN_READ,
  KRV_RESOURCE_ERROR_OPEN_WRITE,
  KRV_RESOURCE_ERROR_OPEN_READ_WRITE,
  KRV_RESOURCE_ERROR_CLOSE,
  KRV_RESOURCE_ERROR_READ,
  KRV_RESOURCE_ERROR_WRITE,
  KRV_RESOURCE_ERROR_SEEK,
  KRV_RESOURCE_ERROR_SYNC,
  KRV_RESOURCE_ERROR_SETTINGS,
  KRV_RESOURCE_ERROR_NO_SPACE_LEFT,
  KRV_RESOURCE_ERROR_NUM_ERRORS
} KrvResourceError;

typedef enum {
  KRV_STREAM_ERROR_FAILED = 1,
  KRV_STREAM_ERROR_TOO_LAZY,
  KRV_STREAM_ERROR_NOT_IMPLEMENTED,
  KRV_STREAM_ERROR_TYPE_NOT_FOUND,
  KRV_STREAM_ERROR_WRONG_TYPE,
  KRV_STREAM_ERROR_CODEC_NOT_FOUND,
  KRV_STREAM_ERROR_DECODE,
  KRV_STREAM_ERROR_ENCODE,
  KRV_STREAM_ERROR_DEMUX,
  KRV_STREAM_ERROR_MUX,
  KRV_STREAM_ERROR_FORMAT,
  KRV_STREAM_ERROR_DECRYPT,
  KRV_STREAM_ERROR_DECRYPT_NOKEY,
  KRV_STREAM_ERROR_NUM_ERRORS
} KrvStreamError;

/* Quarks are assigned at run time, so compare them within one process and do not store their
   numbers. */
#define KRV_CORE_ERROR krv_core_error_quark ()
#define KRV_LIBRARY_ERROR krv_library_error_quark ()
#define KRV_RESOURCE_ERROR krv_resource_error_quark ()
#define KRV_STREAM_ERROR krv_stream_error_quark ()

/* GLib's boxed type for GError, as error messages carry it. */
#define KRV_TYPE_G_ERROR (krv_g_error_get_type ())
GType krv_g_error_get_type (void);

GQuark krv_core_error_quark (void);
GQuark krv_library_error_quark (void);
GQuark krv_resource_error_quark (void);
GQuark krv_stream_error_quark (void);

/* A newly allocated, translated copy of the default text for the code. */
gchar *krv_error_get_message (GQuark domain, gint code);

KRV_END_DECLS

#endif /* __KRV_ERROR_H__ */
