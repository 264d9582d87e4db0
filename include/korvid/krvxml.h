/* Korvid: saving element trees as XML documents and building them again. The
 * document and node pointers are libxml2's (xmlDocPtr, xmlNodePtr). */
#ifndef __KRV_XML_H__
#define __KRV_XML_H__

#include <stdio.h>

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>
#include <korvid/krvelement.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_XML (krv_xml_get_type ())
#define KRV_XML(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_XML, KrvXML))
#define KRV_IS_XML(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_XML))
#define KRV_XML_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_XML, KrvXMLClass))
#define KRV_IS_XML_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_XML))
#define KRV_XML_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_XML, KrvXMLClass))

typedef struct _KrvXML KrvXML;
typedef struct _KrvXMLClass KrvXMLClass;

/* The namespace of every node a document of element trees holds. */
#define KRV_XML_CORE_NAMESPACE "http://korvid.org/korvid-core/0.10/"

struct _KrvXML {
  KrvObject object;

  /*< public >*/
  /* the top-level elements read last, each with a reference */
  GList *topelements;
  /* the core namespace found in the document (an xmlNsPtr) */
  gpointer ns;

  /*< private >*/
  gulong loaded_handler;
  gpointer _krv_reserved[KRV_PADDING - 1];
};

struct _KrvXMLClass {
  KrvObjectClass parent_class;

  /* class handler of "object-loaded" (the node is an xmlNodePtr) */
  void (*object_loaded) (KrvXML *xml, KrvObject *object, gpointer self);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_xml_get_type (void);

KrvXML *krv_xml_new (void);

/* A new document (free with xmlFreeDoc) holding the element's tree. */
gpointer krv_xml_write (KrvElement *element);
/* Bytes written, or -1. */
gint krv_xml_write_file (KrvElement *element, FILE *out);

/* `root` is not used. */
gboolean krv_xml_parse_doc (KrvXML *xml, gpointer doc, const guchar *root);
gboolean krv_xml_parse_file (KrvXML *xml, const guchar *fname, const guchar *root);
gboolean krv_xml_parse_memory (KrvXML *xml, guchar *buffer, guint size, const gchar *root);

/* The list itself, not a copy. */
GList *krv_xml_get_topelements (KrvXML *xml);
/* A new reference, or NULL. */
KrvElement *krv_xml_get_element (KrvXML *xml, const guchar *name);

/* Builds the element of an "element" node. With a parent (a bin adds it as a child)
 * the parent holds the element and the result is borrowed; without one the caller
 * owns the (non-floating) reference. */
KrvElement *krv_xml_make_element (gpointer cur, KrvObject *parent);

KRV_END_DECLS

#endif /* __KRV_XML_H__ */
