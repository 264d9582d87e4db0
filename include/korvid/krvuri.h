/* Korvid: URI text rules and the interface of elements that handle URIs. */
#ifndef __KRV_URI_H__
#define __KRV_URI_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvtypes.h>

KRV_BEGIN_DECLS

/**
 * KrvURIType:
 * @KRV_URI_UNKNOWN: no URI handling
 * @KRV_URI_SINK: the element writes to URIs
 * @KRV_URI_SRC: the element reads from URIs
 *
 * The direction in which an element handles URIs.
 */
typedef enum {
  KRV_URI_UNKNOWN,
  KRV_URI_SINK,
  KRV_URI_SRC
} KrvURIType;

/**
 * KRV_URI_TYPE_IS_VALID:
 * @type: a #KrvURIType
 *
 * Whether @type is a direction: only sinks and sources handle URIs.
 */
#define KRV_URI_TYPE_IS_VALID(type) ((type) == KRV_URI_SRC || (type) == KRV_URI_SINK)

#define KRV_TYPE_URI_HANDLER (krv_uri_handler_get_type ())
#define KRV_URI_HANDLER(obj)                                                     \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_URI_HANDLER, KrvURIHandler))
#define KRV_IS_URI_HANDLER(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_URI_HANDLER))
#define KRV_URI_HANDLER_GET_INTERFACE(obj)                                       \
  (G_TYPE_INSTANCE_GET_INTERFACE ((obj), KRV_TYPE_URI_HANDLER, KrvURIHandlerInterface))

typedef struct _KrvURIHandler KrvURIHandler;
typedef struct _KrvURIHandlerInterface KrvURIHandlerInterface;

/**
 * KrvURIHandler:
 *
 * The interface of elements that read from or write to URIs, so that
 * krv_element_make_from_uri() can make one for a URI.
 */
/**
 * KrvURIHandler::new-uri:
 * @handler: the handler
 * @uri: (nullable): its new URI
 *
 * Emitted by krv_uri_handler_new_uri() when the handler's URI changed, in the
 * thread that called it.
 */
/**
 * KrvURIHandlerInterface:
 * @parent: the parent interface
 * @new_uri: class handler of #KrvURIHandler::new-uri
 * @get_type: returns the handler's #KrvURIType
 * @get_protocols: returns the protocols handled, a %NULL-terminated array
 *   owned by the implementation
 * @get_uri: returns the handler's URI, owned by the handler
 * @set_uri: sets the handler's URI; returns %FALSE to refuse it
 * @get_type_full: as @get_type, for implementations shared by several types
 * @get_protocols_full: as @get_protocols, for implementations shared by
 *   several types
 *
 * The virtual functions of #KrvURIHandler: an implementation sets @get_type or
 * @get_type_full, @get_protocols or @get_protocols_full, @get_uri and
 * @set_uri.
 */
struct _KrvURIHandlerInterface {
  GTypeInterface parent;

  /* class handler of the "new-uri" signal */
  void (*new_uri) (KrvURIHandler *handler, const gchar *uri);

  KrvURIType (*get_type) (void);
  /* NULL-terminated, owned by the implementation */
  gchar **(*get_protocols) (void);

  /* owned by the handler */
  const gchar *(*get_uri) (KrvURIHandler *handler);
  gboolean (*set_uri) (KrvURIHandler *handler, const gchar *uri);

  /* as get_type and get_protocols, for implementations shared by several types */
  KrvURIType (*get_type_full) (GType type);
  gchar **(*get_protocols_full) (GType type);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING - 2];
};

/**
 * krv_uri_protocol_is_valid:
 * @protocol: a protocol name
 *
 * Checks the text of a URI protocol.
 *
 * Returns: %TRUE when @protocol is not empty and holds only letters, digits
 *   and "+-."
 */
gboolean krv_uri_protocol_is_valid (const gchar *protocol);
/**
 * krv_uri_is_valid:
 * @uri: a text
 *
 * Checks the text of a URI: a valid protocol and a colon.
 *
 * Returns: %TRUE when @uri starts with a valid protocol followed by ":"
 */
gboolean krv_uri_is_valid (const gchar *uri);
/**
 * krv_uri_get_protocol:
 * @uri: a valid URI
 *
 * Extracts the protocol of a URI.
 *
 * Returns: (transfer full) (nullable): the URI's protocol in lower case, or
 *   %NULL for an invalid URI
 */
gchar *krv_uri_get_protocol (const gchar *uri);
/**
 * krv_uri_has_protocol:
 * @uri: a valid URI
 * @protocol: a protocol name
 *
 * Compares the protocol of a URI.
 *
 * Returns: %TRUE when the URI's whole protocol is @protocol, ignoring case
 */
gboolean krv_uri_has_protocol (const gchar *uri, const gchar *protocol);
/**
 * krv_uri_get_location:
 * @uri: a valid URI
 *
 * Extracts what follows "://", unescaped; "/c|/dir" and "/c:/dir" give
 * "c:/dir".
 *
 * Returns: (transfer full) (nullable): the location, or %NULL when the URI has
 *   no "://" or escapes a NUL or "/"
 */
gchar *krv_uri_get_location (const gchar *uri);
/**
 * krv_uri_construct:
 * @protocol: a valid protocol name
 * @location: the location, unescaped
 *
 * Builds a URI from a protocol and a location.
 *
 * Returns: (transfer full) (nullable): a new URI, the protocol in lower case
 *   and every reserved character of @location escaped, or %NULL for an
 *   invalid protocol
 */
gchar *krv_uri_construct (const gchar *protocol, const gchar *location);
/**
 * krv_filename_to_uri:
 * @filename: (type filename): an absolute or relative path
 * @error: where to report a failure
 *
 * Makes a "file" URI for the path, made absolute from the current directory
 * and with "." and ".." components resolved.
 *
 * Returns: (transfer full) (nullable): a new URI, or %NULL with @error set
 */
gchar *krv_filename_to_uri (const gchar *filename, GError **error);

/**
 * krv_uri_handler_get_type:
 *
 * Gets the type of the interface of URI handlers.
 *
 * Returns: the interface type #KrvURIHandler
 */
GType krv_uri_handler_get_type (void);
/**
 * krv_uri_handler_get_uri_type:
 * @handler: a URI handler
 *
 * Asks the handler's implementation for its direction.
 *
 * Returns: whether the handler is a sink or a source, #KRV_URI_UNKNOWN when
 *   the implementation gives no valid direction
 */
KrvURIType krv_uri_handler_get_uri_type (KrvURIHandler *handler);
/**
 * krv_uri_handler_get_protocols:
 * @handler: a URI handler
 *
 * Asks the handler's implementation for the protocols it handles.
 *
 * Returns: (transfer none) (array zero-terminated=1) (nullable): the
 *   implementation's own array of the protocols the handler supports
 */
gchar **krv_uri_handler_get_protocols (KrvURIHandler *handler);
/**
 * krv_uri_handler_get_uri:
 * @handler: a URI handler
 *
 * Asks the handler for its current URI.
 *
 * Returns: (transfer none) (nullable): the handler's URI, or %NULL when it has
 *   none (or the implementation's is not valid)
 */
const gchar *krv_uri_handler_get_uri (KrvURIHandler *handler);
/**
 * krv_uri_handler_set_uri:
 * @handler: a URI handler
 * @uri: a valid URI
 *
 * Gives the handler a URI; it may refuse it.
 *
 * Returns: %TRUE when the handler accepted the URI
 */
gboolean krv_uri_handler_set_uri (KrvURIHandler *handler, const gchar *uri);
/**
 * krv_uri_handler_new_uri:
 * @handler: a URI handler
 * @uri: (nullable): the handler's new URI
 *
 * For implementations: emits #KrvURIHandler::new-uri.
 */
void krv_uri_handler_new_uri (KrvURIHandler *handler, const gchar *uri);

/**
 * krv_uri_protocol_is_supported:
 * @type: the direction
 * @protocol: a protocol name
 *
 * Tells whether an element can be made for URIs of that protocol and
 * direction, without loading plugins.
 *
 * Returns: %TRUE when an element factory of the default registry handles
 *   @protocol in that direction
 */
gboolean krv_uri_protocol_is_supported (const KrvURIType type, const gchar *protocol);
/**
 * krv_element_make_from_uri:
 * @type: whether to make a sink or a source
 * @uri: a valid URI
 * @elementname: (nullable): the new element's name, or %NULL for a unique one
 *
 * Tries the element factories that declare the URI's protocol for that
 * direction, highest rank first, until an element accepts the URI. Loads
 * plugins in the calling thread.
 *
 * Returns: (transfer floating) (nullable): a new element that accepted the
 *   URI, or %NULL
 */
KrvElement *krv_element_make_from_uri (const KrvURIType type, const gchar *uri,
                                       const gchar *elementname);

KRV_END_DECLS

#endif /* __KRV_URI_H__ */
