/* Saving element trees as XML documents and building them again. Documents are
 * outside input: they are read with network access off, no entity substitution
 * and no DTD loading, and a document carrying a DTD is refused, so nothing in it
 * can name a file to read or expand without bound. */
#include "krv-private.h"

#include <korvid/krvbin.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krvinfo.h>
#include <korvid/krvxml.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <limits.h>
#include <stdarg.h>
#include <string.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_XML

enum {
  OBJECT_LOADED,
  LAST_SIGNAL
};

// Filled in by krv_xml_class_init and read by krv_xml_object_loaded when it emits, so no emission
// can come before the class is set up.
static guint krv_xml_signals[LAST_SIGNAL] = { 0 };

/* Parser options for documents from outside. */
static const int KRV_XML_PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

static void krv_xml_dispose (GObject *object);

G_DEFINE_TYPE (KrvXML, krv_xml, KRV_TYPE_OBJECT)

static void
krv_xml_class_init (KrvXMLClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  gobject_class->dispose = krv_xml_dispose;

  // Handlers receive the loaded object and, as a bare pointer, the second value that
  // krv_xml_object_loaded passes on. The signal returns nothing, so no accumulator is needed.
  krv_xml_signals[OBJECT_LOADED] =
      g_signal_new ("object-loaded", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvXMLClass, object_loaded), NULL, NULL,
                    g_cclosure_marshal_generic, G_TYPE_NONE, 2, KRV_TYPE_OBJECT,
                    G_TYPE_POINTER);
}

static void
krv_xml_init (KrvXML *xml)
{
  // An empty list is a NULL GList, and 0 is never a valid GLib handler id, so it can stand for
  // "not connected yet".
  xml->topelements = NULL;
  xml->ns = NULL;
  xml->loaded_handler = 0;
}

// GObject may run dispose more than once. Each resource is therefore cleared as it is given up,
// and a second run finds a zero id and an empty list.
static void
krv_xml_dispose (GObject *object)
{
  KrvXML *xml = KRV_XML (object);

  /* the class signal object outlives this one: leave no handler pointing here */
  if (xml->loaded_handler) {
    // Peeking takes no reference. The class is certain to exist here, because KrvXML itself
    // derives from KRV_TYPE_OBJECT.
    KrvObjectClass *oclass = KRV_OBJECT_CLASS (g_type_class_peek (KRV_TYPE_OBJECT));
    g_signal_handler_disconnect (oclass->signal_object, xml->loaded_handler);
    xml->loaded_handler = 0;
  }
  // The list owns one reference to each top element, the one krv_xml_make_element hands over when
  // it is given no parent.
  g_list_free_full (xml->topelements, (GDestroyNotify) krv_object_unref);
  xml->topelements = NULL;

  G_OBJECT_CLASS (krv_xml_parent_class)->dispose (object);
}

/* ---- public API ---- */

KrvXML *
krv_xml_new (void)
{
  return KRV_XML (g_object_new (KRV_TYPE_XML, NULL));
}

// Builds the whole document in memory: a root holding one "element" node, which the element then
// fills in itself. The caller owns the returned xmlDocPtr and must release it with xmlFreeDoc.
gpointer
krv_xml_write (KrvElement *element)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), NULL);

  xmlDocPtr doc = xmlNewDoc ((const xmlChar *) "1.0");
  xmlNodePtr root = xmlNewDocNode (doc, NULL, (const xmlChar *) "korvid", NULL);
  xmlDocSetRootElement (doc, root);
  // This declares the namespace on the root without putting the root in it. That matches the
  // reader, which checks the root by its plain name and searches for the namespace by its URI, but
  // wants "element" nodes to be inside the namespace.
  xmlNsPtr ns = xmlNewNs (root, (const xmlChar *) KRV_XML_CORE_NAMESPACE,
                          (const xmlChar *) "krv");
  xmlNodePtr elementnode = xmlNewChild (root, ns, (const xmlChar *) "element", NULL);
  krv_object_save_thyself (KRV_OBJECT_CAST (element), elementnode);
  return doc;
}

// Returns what xmlDocFormatDump returns: the number of bytes written, or -1 on failure. The stream
// stays open and belongs to the caller.
gint
krv_xml_write_file (KrvElement *element, FILE *out)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), -1);
  krv_return_val_if_fail (out != NULL, -1);

  xmlDocPtr doc = (xmlDocPtr) krv_xml_write (element);
  int ret = xmlDocFormatDump (out, doc, 1);
  xmlFreeDoc (doc);
  return ret;
}

static void
krv_xml_object_loaded (KrvSignalObject *, KrvObject *object, gpointer self, gpointer data)
{
  KrvXML *xml = KRV_XML (data);
  KRV_DEBUG_OBJECT (xml, "object %s loaded, signalling", KRV_OBJECT_NAME_OR_NULL (object));
  g_signal_emit (xml, krv_xml_signals[OBJECT_LOADED], 0, object, self);
}

// Compares the namespace URI rather than the prefix, so a document may bind any prefix to it. The
// type test comes first and skips the text nodes that indentation leaves between elements.
static gboolean
node_in_namespace (xmlNodePtr node, const char *name)
{
  return node->type == XML_ELEMENT_NODE && strcmp ((const char *) node->name, name) == 0 &&
         node->ns && node->ns->href &&
         strcmp ((const char *) node->ns->href, KRV_XML_CORE_NAMESPACE) == 0;
}

// The document is only borrowed, and the caller still has to free it. Every refusal returns before
// the old top elements are touched, so a rejected document leaves the earlier trees in place. A
// valid root with no usable elements still gives TRUE, with an empty list.
gboolean
krv_xml_parse_doc (KrvXML *xml, gpointer doc, const guchar *root)
{
  (void) root;
  krv_return_val_if_fail (KRV_IS_XML (xml), FALSE);
  krv_return_val_if_fail (doc != NULL, FALSE);

  xmlDocPtr xdoc = (xmlDocPtr) doc;
  xmlNodePtr cur = xmlDocGetRootElement (xdoc);
  if (cur == NULL) {
    g_warning ("krvxml: empty document\n");
    return FALSE;
  }
  xmlNsPtr ns = xmlSearchNsByHref (xdoc, cur, (const xmlChar *) KRV_XML_CORE_NAMESPACE);
  if (ns == NULL) {
    g_warning ("krvxml: document of wrong type, core namespace not found\n");
    return FALSE;
  }
  /* entity references in a DTD could name files or expand without bound when the
   * texts are read; documents this library writes have none */
  if (strcmp ((const char *) cur->name, "korvid") != 0 || xdoc->intSubset || xdoc->extSubset) {
    g_warning ("krvxml: XML file is in wrong format\n");
    return FALSE;
  }

  // Connected on the first accepted document and kept for later ones; connecting at each parse
  // would emit "object-loaded" several times per object. It has to precede the loop below, which
  // is where objects get restored.
  if (!xml->loaded_handler) {
    KrvObjectClass *oclass = KRV_OBJECT_CLASS (g_type_class_peek (KRV_TYPE_OBJECT));
    xml->loaded_handler = krv_class_signal_connect (
        oclass, "object-loaded", (gpointer) krv_xml_object_loaded, xml);
  }
  xml->ns = ns;

  g_list_free_full (xml->topelements, (GDestroyNotify) krv_object_unref);
  xml->topelements = NULL;
  for (xmlNodePtr field = cur->children; field; field = field->next) {
    if (!node_in_namespace (field, "element"))
      continue;
    // An element that can't be built is left out and the rest still load, so TRUE doesn't mean
    // that every node became an element.
    KrvElement *element = krv_xml_make_element (field, NULL);
    if (element)
      xml->topelements = g_list_prepend (xml->topelements, element);
  }
  // Prepending avoids walking the list for each element, but leaves it backwards: nodes a, b, c
  // give c, b, a, and the reversal restores document order.
  xml->topelements = g_list_reverse (xml->topelements);
  return TRUE;
}

/* libxml2's own complaints about a bad document go to the debug log, not to
 * standard error. */
static void
parser_message (void *, const char *msg, ...)
{
  va_list args;
  va_start (args, msg);
  gchar *text = g_strdup_vprintf (msg, args);
  va_end (args);
  // g_strchomp trims the trailing newline in place and returns the same pointer, so the single
  // g_free below is enough.
  KRV_CAT_DEBUG (KRV_CAT_XML, "libxml2: %s", g_strchomp (text));
  g_free (text);
}

/* The handlers are per thread in libxml2: swapped around one parse. */
class QuietParser {
 public:
  // The old handler and its context are saved before the body replaces them, so the destructor can
  // put both back.
  QuietParser () : old_ (xmlGenericError), old_ctx_ (xmlGenericErrorContext)
  {
    xmlSetGenericErrorFunc (NULL, parser_message);
  }
  ~QuietParser () { xmlSetGenericErrorFunc (old_ctx_, old_); }
  // A copy would restore the handlers a second time, possibly in the middle of another parse.
  QuietParser (const QuietParser &) = delete;
  QuietParser &operator= (const QuietParser &) = delete;

 private:
  xmlGenericErrorFunc old_;
  void *old_ctx_;
};

// Takes ownership of the document and frees it on every path, so callers must not use it
// afterwards. A NULL document is reported as unreadable.
static gboolean
parse_and_free (KrvXML *xml, xmlDocPtr doc, const gchar *what)
{
  if (doc == NULL || doc->intSubset || doc->extSubset) {
    g_warning ("krvxml: XML file \"%s\" could not be read\n", what);
    if (doc)
      xmlFreeDoc (doc);
    return FALSE;
  }
  gboolean ret = krv_xml_parse_doc (xml, doc, NULL);
  xmlFreeDoc (doc);
  return ret;
}

gboolean
krv_xml_parse_file (KrvXML *xml, const guchar *fname, const guchar *root)
{
  (void) root;
  krv_return_val_if_fail (KRV_IS_XML (xml), FALSE);
  krv_return_val_if_fail (fname != NULL, FALSE);

  xmlDocPtr doc;
  {
    // The inner block ends the swap as soon as the parse is over, so libxml2's previous handlers
    // are back before any elements are built.
    QuietParser quiet;
    doc = xmlReadFile ((const char *) fname, NULL, KRV_XML_PARSE_OPTIONS);
  }
  return parse_and_free (xml, doc, (const gchar *) fname);
}

gboolean
krv_xml_parse_memory (KrvXML *xml, guchar *buffer, guint size, const gchar *root)
{
  (void) root;
  krv_return_val_if_fail (KRV_IS_XML (xml), FALSE);
  krv_return_val_if_fail (buffer != NULL, FALSE);

  xmlDocPtr doc = NULL;
  // xmlReadMemory takes a signed size. A buffer of 2147483648 bytes would turn negative in the
  // cast, so it is not parsed; doc stays NULL and the call fails as unreadable.
  if (size <= (guint) INT_MAX) {
    QuietParser quiet;
    doc = xmlReadMemory ((const char *) buffer, (int) size, NULL, NULL, KRV_XML_PARSE_OPTIONS);
  }
  return parse_and_free (xml, doc, "(memory)");
}

// The list and its elements still belong to the loader. They last until the next accepted document
// or dispose, so a caller who needs an element longer must take a reference.
GList *
krv_xml_get_topelements (KrvXML *xml)
{
  krv_return_val_if_fail (xml != NULL, NULL);
  return xml->topelements;
}

// Searches each top element and then its contents before moving to the next one. If the first top
// element is a bin containing "x" and the second is itself named "x", the one inside the bin is
// returned. A matching top element comes back with a new reference for the caller.
KrvElement *
krv_xml_get_element (KrvXML *xml, const guchar *name)
{
  krv_return_val_if_fail (xml != NULL, NULL);
  krv_return_val_if_fail (name != NULL, NULL);

  KRV_DEBUG ("krvxml: getting element \"%s\"", name);
  for (GList *l = xml->topelements; l; l = l->next) {
    KrvElement *top = KRV_ELEMENT_CAST (l->data);
    if (strcmp (KRV_ELEMENT_NAME (top), (const char *) name) == 0)
      return KRV_ELEMENT_CAST (krv_object_ref (top));
    if (KRV_IS_BIN (top)) {
      KrvElement *element = krv_bin_get_by_name (KRV_BIN (top), (const gchar *) name);
      if (element)
        return element;
    }
  }
  return NULL;
}

// Looks at direct children only and takes the first match, whatever its namespace. The result is
// freed with g_free, and NULL means there is no such child.
static gchar *
child_text (xmlNodePtr node, const char *name)
{
  for (xmlNodePtr c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && strcmp ((const char *) c->name, name) == 0) {
      xmlChar *t = xmlNodeGetContent (c);
      // Copied because libxml2's memory must go back through xmlFree, while callers here use
      // g_free.
      gchar *r = g_strdup ((const gchar *) t);
      xmlFree (t);
      return r;
    }
  return NULL;
}

// Reads name and type, creates the element, attaches it, then restores the rest from the same
// node. Without a parent the caller owns the returned reference; with one, the parent holds the
// element and the caller must not unref it.
KrvElement *
krv_xml_make_element (gpointer cur, KrvObject *parent)
{
  krv_return_val_if_fail (cur != NULL, NULL);
  xmlNodePtr node = (xmlNodePtr) cur;

  gchar *name = child_text (node, "name");
  gchar *type = child_text (node, "type");
  // Written out instead of using krv_return_val_if_fail, which would return without freeing the
  // other string.
  if (!(name != NULL)) {
    g_free (type);
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "name != NULL");
    return NULL;
  }
  if (!(type != NULL)) {
    g_free (name);
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "type != NULL");
    return NULL;
  }

  KRV_CAT_INFO (KRV_CAT_XML, "loading \"%s\" of type \"%s\"", name, type);
  KrvElement *element = krv_element_factory_make (type, name);
  g_free (type);
  g_free (name);
  if (!(element != NULL)) {
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "element != NULL");
    return NULL;
  }

  if (parent) {
    gboolean added;
    if (KRV_IS_BIN (parent))
      added = krv_bin_add (KRV_BIN (parent), element);
    else
      added = krv_object_set_parent (KRV_OBJECT_CAST (element), parent);
    if (!added) {
      /* refused (a name taken twice): nothing else holds it */
      krv_object_ref_sink (element);
      krv_object_unref (element);
      return NULL;
    }
  } else {
    krv_object_ref_sink (element);
  }

  // Comes last, so the element already has its name and its place under the parent while it reads
  // its node.
  krv_object_restore_thyself (KRV_OBJECT_CAST (element), node);
  return element;
}
