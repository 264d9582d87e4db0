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

/**
 * KrvCoreError:
 * @KRV_CORE_ERROR_FAILED: a general error in the core
 * @KRV_CORE_ERROR_TOO_LAZY: the code is not written yet
 * @KRV_CORE_ERROR_NOT_IMPLEMENTED: a function that should be there is not
 * @KRV_CORE_ERROR_STATE_CHANGE: a state change failed
 * @KRV_CORE_ERROR_PAD: a pad failed
 * @KRV_CORE_ERROR_THREAD: a thread failed
 * @KRV_CORE_ERROR_NEGOTIATION: caps could not be negotiated
 * @KRV_CORE_ERROR_EVENT: an event failed
 * @KRV_CORE_ERROR_SEEK: a seek failed
 * @KRV_CORE_ERROR_CAPS: caps failed
 * @KRV_CORE_ERROR_TAG: tags failed
 * @KRV_CORE_ERROR_MISSING_PLUGIN: a plugin is missing
 * @KRV_CORE_ERROR_CLOCK: a clock failed
 * @KRV_CORE_ERROR_DISABLED: the feature is disabled in this build
 * @KRV_CORE_ERROR_NUM_ERRORS: the number of codes; not a code
 *
 * The codes of the #KRV_CORE_ERROR domain: faults of the core and of element
 * implementations.
 */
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

/**
 * KrvLibraryError:
 * @KRV_LIBRARY_ERROR_FAILED: a general error in a supporting library
 * @KRV_LIBRARY_ERROR_TOO_LAZY: the code is not written yet
 * @KRV_LIBRARY_ERROR_INIT: the library could not be initialised
 * @KRV_LIBRARY_ERROR_SHUTDOWN: the library could not be shut down
 * @KRV_LIBRARY_ERROR_SETTINGS: the library refused its settings
 * @KRV_LIBRARY_ERROR_ENCODE: encoding through the library failed
 * @KRV_LIBRARY_ERROR_NUM_ERRORS: the number of codes; not a code
 *
 * The codes of the #KRV_LIBRARY_ERROR domain: faults of libraries an element
 * uses.
 */
typedef enum {
  KRV_LIBRARY_ERROR_FAILED = 1,
  KRV_LIBRARY_ERROR_TOO_LAZY,
  KRV_LIBRARY_ERROR_INIT,
  KRV_LIBRARY_ERROR_SHUTDOWN,
  KRV_LIBRARY_ERROR_SETTINGS,
  KRV_LIBRARY_ERROR_ENCODE,
  KRV_LIBRARY_ERROR_NUM_ERRORS
} KrvLibraryError;

/**
 * KrvResourceError:
 * @KRV_RESOURCE_ERROR_FAILED: a general resource error
 * @KRV_RESOURCE_ERROR_TOO_LAZY: the code is not written yet
 * @KRV_RESOURCE_ERROR_NOT_FOUND: the resource was not found
 * @KRV_RESOURCE_ERROR_BUSY: the resource is busy or in use
 * @KRV_RESOURCE_ERROR_OPEN_READ: opening for reading failed
 * @KRV_RESOURCE_ERROR_OPEN_WRITE: opening for writing failed
 * @KRV_RESOURCE_ERROR_OPEN_READ_WRITE: opening for reading and writing failed
 * @KRV_RESOURCE_ERROR_CLOSE: closing failed
 * @KRV_RESOURCE_ERROR_READ: reading failed
 * @KRV_RESOURCE_ERROR_WRITE: writing failed
 * @KRV_RESOURCE_ERROR_SEEK: seeking failed
 * @KRV_RESOURCE_ERROR_SYNC: synchronising failed
 * @KRV_RESOURCE_ERROR_SETTINGS: the resource refused its settings
 * @KRV_RESOURCE_ERROR_NO_SPACE_LEFT: no space is left on the resource
 * @KRV_RESOURCE_ERROR_NUM_ERRORS: the number of codes; not a code
 *
 * The codes of the #KRV_RESOURCE_ERROR domain: files, devices and the like.
 */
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

/**
 * KrvStreamError:
 * @KRV_STREAM_ERROR_FAILED: a general stream error
 * @KRV_STREAM_ERROR_TOO_LAZY: the code is not written yet
 * @KRV_STREAM_ERROR_NOT_IMPLEMENTED: a function that should be there is not
 * @KRV_STREAM_ERROR_TYPE_NOT_FOUND: the type of the stream was not found
 * @KRV_STREAM_ERROR_WRONG_TYPE: the stream is of a type the element cannot handle
 * @KRV_STREAM_ERROR_CODEC_NOT_FOUND: no codec handles the stream
 * @KRV_STREAM_ERROR_DECODE: decoding failed
 * @KRV_STREAM_ERROR_ENCODE: encoding failed
 * @KRV_STREAM_ERROR_DEMUX: demultiplexing failed
 * @KRV_STREAM_ERROR_MUX: multiplexing failed
 * @KRV_STREAM_ERROR_FORMAT: the stream is in a wrong format
 * @KRV_STREAM_ERROR_DECRYPT: the stream is encrypted and cannot be decrypted
 * @KRV_STREAM_ERROR_DECRYPT_NOKEY: the stream is encrypted and no key was given
 * @KRV_STREAM_ERROR_NUM_ERRORS: the number of codes; not a code
 *
 * The codes of the #KRV_STREAM_ERROR domain: faults of the data itself.
 */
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

/**
 * KRV_CORE_ERROR:
 *
 * The error domain of #KrvCoreError.
 */
#define KRV_CORE_ERROR krv_core_error_quark ()
/**
 * KRV_LIBRARY_ERROR:
 *
 * The error domain of #KrvLibraryError.
 */
#define KRV_LIBRARY_ERROR krv_library_error_quark ()
/**
 * KRV_RESOURCE_ERROR:
 *
 * The error domain of #KrvResourceError.
 */
#define KRV_RESOURCE_ERROR krv_resource_error_quark ()
/**
 * KRV_STREAM_ERROR:
 *
 * The error domain of #KrvStreamError.
 */
#define KRV_STREAM_ERROR krv_stream_error_quark ()

/**
 * KRV_TYPE_G_ERROR:
 *
 * GLib's boxed #GType for #GError (%G_TYPE_ERROR), as error messages carry it.
 */
#define KRV_TYPE_G_ERROR (krv_g_error_get_type ())
/* The type belongs to GLib: bindings use theirs, so the scanner is not shown it. */
#ifndef __GI_SCANNER__
GType krv_g_error_get_type (void);
#endif

/**
 * krv_core_error_quark:
 *
 * Returns: the quark of the core error domain
 */
GQuark krv_core_error_quark (void);
/**
 * krv_library_error_quark:
 *
 * Returns: the quark of the library error domain
 */
GQuark krv_library_error_quark (void);
/**
 * krv_resource_error_quark:
 *
 * Returns: the quark of the resource error domain
 */
GQuark krv_resource_error_quark (void);
/**
 * krv_stream_error_quark:
 *
 * Returns: the quark of the stream error domain
 */
GQuark krv_stream_error_quark (void);

/**
 * krv_error_get_message:
 * @domain: one of the library's error domains
 * @code: a code of @domain
 *
 * Gives the default text for an error code, translated, as elements use it
 * when they post an error without a text of their own. For a domain that is
 * not the library's it warns and gives a text saying so.
 *
 * Returns: (transfer full): a newly allocated string
 */
gchar *krv_error_get_message (GQuark domain, gint code);

KRV_END_DECLS

#endif /* __KRV_ERROR_H__ */
