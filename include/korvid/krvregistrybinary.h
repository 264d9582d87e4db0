/* Korvid: the registry cache file. */
#ifndef __KRV_REGISTRY_BINARY_H__
#define __KRV_REGISTRY_BINARY_H__

#include <glib.h>
#include <korvid/krvconfig.h>
#include <korvid/krvregistry.h>

KRV_BEGIN_DECLS

/**
 * krv_registry_binary_read_cache:
 * @registry: a registry
 * @location: (type filename): the path of the cache file
 *
 * Adds the plugins and features the cache file describes to @registry,
 * without loading any module. A file written while another set of plugins
 * was allowed to load is skipped.
 *
 * Returns: %TRUE when the file was valid (also when it was skipped for that
 *   reason), %FALSE when it is missing or damaged
 */
gboolean krv_registry_binary_read_cache (KrvRegistry *registry, const char *location);
/**
 * krv_registry_binary_write_cache:
 * @registry: a registry
 * @location: (type filename): the path of the cache file
 *
 * Writes the registry's plugins and features to @location, replacing the file
 * atomically (readers see the old file or the new one).
 *
 * Returns: %TRUE when the file was written
 */
gboolean krv_registry_binary_write_cache (KrvRegistry *registry, const char *location);

/**
 * krv_registry_xml_read_cache:
 * @registry: a registry
 * @location: (type filename): ignored
 *
 * The old text cache format is gone.
 *
 * Returns: %FALSE
 */
gboolean krv_registry_xml_read_cache (KrvRegistry *registry, const char *location);
/**
 * krv_registry_xml_write_cache:
 * @registry: a registry
 * @location: (type filename): ignored
 *
 * The old text cache format is gone.
 *
 * Returns: %FALSE
 */
gboolean krv_registry_xml_write_cache (KrvRegistry *registry, const char *location);

KRV_END_DECLS

#endif /* __KRV_REGISTRY_BINARY_H__ */
