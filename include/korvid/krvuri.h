/* Korvid: URI text rules and the interface of elements that handle URIs. */
#ifndef __KRV_URI_H__
#define __KRV_URI_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvtypes.h>

KRV_BEGIN_DECLS

typedef enum {
  KRV_URI_UNKNOWN,
  KRV_URI_SINK,
  KRV_URI_SRC
} KrvURIType;

/* Only sinks and sources handle URIs. */
#define KRV_URI_TYPE_IS_VALID(type) ((type) == KRV_URI_SRC || (type) == KRV_URI_SINK)

#define KRV_TYPE_URI_HANDLER (krv_uri_handler_get_type ())
#define KRV_URI_HANDLER(obj)                                                     \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_URI_HANDLER, KrvURIHandler))
#define KRV_IS_URI_HANDLER(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_URI_HANDLER))
#define KRV_URI_HANDLER_GET_INTERFACE(obj)                                       \
  (G_TYPE_INSTANCE_GET_INTERFACE ((obj), KRV_TYPE_URI_HANDLER, KrvURIHandlerInterface))

typedef struct _KrvURIHandler KrvURIHandler;
typedef struct _KrvURIHandlerInterface KrvURIHandlerInterface;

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

/* text rules */
gboolean krv_uri_protocol_is_valid (const gchar *protocol);
gboolean krv_uri_is_valid (const gchar *uri);
gchar *krv_uri_get_protocol (const gchar *uri);
gboolean krv_uri_has_protocol (const gchar *uri, const gchar *protocol);
gchar *krv_uri_get_location (const gchar *uri);
gchar *krv_uri_construct (const gchar *protocol, const gchar *location);
gchar *krv_filename_to_uri (const gchar *filename, GError **error);

/* the interface */
GType krv_uri_handler_get_type (void);
KrvURIType krv_uri_handler_get_uri_type (KrvURIHandler *handler);
gchar **krv_uri_handler_get_protocols (KrvURIHandler *handler);
const gchar *krv_uri_handler_get_uri (KrvURIHandler *handler);
gboolean krv_uri_handler_set_uri (KrvURIHandler *handler, const gchar *uri);
void krv_uri_handler_new_uri (KrvURIHandler *handler, const gchar *uri);

/* elements from URIs, through the element factories of the default registry */
gboolean krv_uri_protocol_is_supported (const KrvURIType type, const gchar *protocol);
/* A new floating element that accepted the URI, from the highest-ranked factory
 * declaring the protocol for that direction, or NULL. */
KrvElement *krv_element_make_from_uri (const KrvURIType type, const gchar *uri,
                                       const gchar *elementname);

KRV_END_DECLS

#endif /* __KRV_URI_H__ */
