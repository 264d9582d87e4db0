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

/**
 * KRV_XML_CORE_NAMESPACE:
 *
 * The namespace of every node a document of element trees holds.
 */
#define KRV_XML_CORE_NAMESPACE "http://korvid.org/korvid-core/0.10/"

/**
 * KrvXML:
 * @topelements: (element-type KrvElement): the top-level elements read last,
 *   each with a reference held by the object
 * @ns: the core namespace found in the document (an xmlNsPtr)
 *
 * Saves element trees as XML documents (libxml2's xmlDocPtr) and builds them
 * again. Reading a document creates its elements through the element
 * factories, loading plugins in the calling thread.
 */
/**
 * KrvXML::object-loaded:
 * @xml: the reader
 * @object: the object that was built
 * @self: the node it was built from (an xmlNodePtr)
 *
 * Emitted, while a document is read, for every object restored from it, in
 * the reading thread.
 */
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

/**
 * KrvXMLClass:
 * @parent_class: the parent class
 * @object_loaded: class handler of #KrvXML::object-loaded
 *
 * The class of #KrvXML.
 */
struct _KrvXMLClass {
  KrvObjectClass parent_class;

  /* class handler of "object-loaded" (the node is an xmlNodePtr) */
  void (*object_loaded) (KrvXML *xml, KrvObject *object, gpointer self);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_xml_get_type (void);

/**
 * krv_xml_new:
 *
 * Makes a reader of element-tree documents.
 *
 * Returns: (transfer floating): a new reader
 */
KrvXML *krv_xml_new (void);

/**
 * krv_xml_write:
 * @element: the element whose tree to save
 *
 * Saves the element's tree (its properties and, for a bin, its children) as a
 * document.
 *
 * Returns: (transfer full): a new document (an xmlDocPtr, free with
 *   xmlFreeDoc()) holding the element's tree
 */
gpointer krv_xml_write (KrvElement *element);
/**
 * krv_xml_write_file:
 * @element: the element whose tree to save
 * @out: (not nullable): the stream to write to (a FILE *)
 *
 * Writes the element's tree to @out as an indented XML document.
 *
 * Returns: the number of bytes written, or -1
 */
gint krv_xml_write_file (KrvElement *element, FILE *out);

/**
 * krv_xml_parse_doc:
 * @xml: a reader
 * @doc: a document (an xmlDocPtr); it stays the caller's
 * @root: (nullable): not used
 *
 * Builds the element trees the document describes; they replace the
 * top-level elements read before. A document with a DTD is refused.
 *
 * Returns: %TRUE when the document was of the right kind
 */
gboolean krv_xml_parse_doc (KrvXML *xml, gpointer doc, const guchar *root);
/**
 * krv_xml_parse_file:
 * @xml: a reader
 * @fname: (type filename): the path of a document
 * @root: (nullable): not used
 *
 * As krv_xml_parse_doc() on the document in @fname.
 *
 * Returns: %TRUE when the file was read and of the right kind
 */
gboolean krv_xml_parse_file (KrvXML *xml, const guchar *fname, const guchar *root);
/**
 * krv_xml_parse_memory:
 * @xml: a reader
 * @buffer: (array length=size): the document's text
 * @size: the length of @buffer in bytes
 * @root: (nullable): not used
 *
 * As krv_xml_parse_doc() on the document in @buffer.
 *
 * Returns: %TRUE when the text was read and of the right kind
 */
gboolean krv_xml_parse_memory (KrvXML *xml, guchar *buffer, guint size, const gchar *root);

/**
 * krv_xml_get_topelements:
 * @xml: a reader
 *
 * Gets the top-level elements of the document read last.
 *
 * Returns: (transfer none) (element-type KrvElement): the reader's own list of
 *   the top-level elements read last
 */
GList *krv_xml_get_topelements (KrvXML *xml);
/**
 * krv_xml_get_element:
 * @xml: a reader
 * @name: an element name
 *
 * Looks among the top-level elements read last and inside them.
 *
 * Returns: (transfer full) (nullable): a new reference to the element of that
 *   name, or %NULL
 */
KrvElement *krv_xml_get_element (KrvXML *xml, const guchar *name);

/**
 * krv_xml_make_element:
 * @cur: an "element" node (an xmlNodePtr)
 * @parent: (nullable): the object to add the element to (a bin adds it as a
 *   child), or %NULL
 *
 * Builds the element the node describes, through its element factory, and
 * restores its properties and children.
 *
 * With a parent, the parent holds the element and the result is borrowed.
 * Without one, the result is a (non-floating) reference of the caller's own,
 * which C callers unref. Bindings treat the result as borrowed.
 *
 * Returns: (transfer none) (nullable): the element, or %NULL when the node is
 *   incomplete, its factory is missing or the parent refused the element
 */
KrvElement *krv_xml_make_element (gpointer cur, KrvObject *parent);

KRV_END_DECLS

#endif /* __KRV_XML_H__ */
