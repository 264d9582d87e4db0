/* Korvid: the registry cache file. */
#ifndef __KRV_REGISTRY_BINARY_H__
#define __KRV_REGISTRY_BINARY_H__

#include <glib.h>
#include <korvid/krvconfig.h>
#include <korvid/krvregistry.h>

KRV_BEGIN_DECLS

/* TRUE when the file was valid (also when it was skipped because the loading
 * whitelist changed since it was written). */
gboolean krv_registry_binary_read_cache (KrvRegistry *registry, const char *location);
/* Replaces the file atomically; TRUE when it was written. */
gboolean krv_registry_binary_write_cache (KrvRegistry *registry, const char *location);

/* The old text format is gone: both only return FALSE. */
gboolean krv_registry_xml_read_cache (KrvRegistry *registry, const char *location);
gboolean krv_registry_xml_write_cache (KrvRegistry *registry, const char *location);

KRV_END_DECLS

#endif /* __KRV_REGISTRY_BINARY_H__ */
