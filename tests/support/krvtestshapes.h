/* Test support: element types built from a table of pad templates, for the
 * linking and description suites.
 *
 * krvtest_shape_register (factory, specs, rank) registers (once per factory name)
 * an element type whose class has one template per spec (caps as caps text) and
 * whose instances have a pad for each always template. Request templates hand out
 * pads named as asked or "<template prefix><n>". Every shape has the properties
 * "num" (int), "label" (string) and "inner" (a KrvElement, taken with a reference).
 *
 * krvtest_uri_register (factory, type, protocol, rank, refuse) registers a shape
 * that is also a URI handler of `type` for `protocol`; it refuses URIs containing
 * `refuse` (NULL: accepts all). It has an always pad "src" for a source, "sink"
 * for a sink, caps ANY. The URI it took reads back from "uri" (string). */
#ifndef KRV_TEST_SHAPES_H
#define KRV_TEST_SHAPES_H

#include <korvid/korvid.h>

G_BEGIN_DECLS

typedef struct {
  const gchar *name;
  KrvPadDirection direction;
  KrvPadPresence presence;
  const gchar *caps;
} KrvTestPadSpec;

/* specs ends with an entry whose name is NULL. */
GType krvtest_shape_register (const gchar *factory, const KrvTestPadSpec *specs, guint rank);
GType krvtest_uri_register (const gchar *factory, KrvURIType type, const gchar *protocol,
                            guint rank, const gchar *refuse);

G_END_DECLS

#endif
