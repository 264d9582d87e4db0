/* Korvid: version numbers and the declaration wrappers every public header uses. */
#ifndef __KRV_CONFIG_H__
#define __KRV_CONFIG_H__

#include <glib.h>

/**
 * KRV_VERSION_MAJOR:
 *
 * The major version of the headers compiled against.
 */
#define KRV_VERSION_MAJOR 0
/**
 * KRV_VERSION_MINOR:
 *
 * The minor version of the headers compiled against.
 */
#define KRV_VERSION_MINOR 10
/**
 * KRV_VERSION_MICRO:
 *
 * The micro version of the headers compiled against.
 */
#define KRV_VERSION_MICRO 35
/**
 * KRV_VERSION_NANO:
 *
 * The nano version of the headers compiled against: 0 for a release, 1 for a
 * development snapshot, 2 and up for a prerelease.
 */
#define KRV_VERSION_NANO 0

/**
 * KRV_CHECK_VERSION:
 * @major: a major version
 * @minor: a minor version
 * @micro: a micro version
 *
 * Evaluates to %TRUE when the headers compiled against are at least of version
 * @major.@minor.@micro.
 */
#define KRV_CHECK_VERSION(major, minor, micro)                                   \
  (KRV_VERSION_MAJOR > (major) ||                                                \
   (KRV_VERSION_MAJOR == (major) && KRV_VERSION_MINOR > (minor)) ||              \
   (KRV_VERSION_MAJOR == (major) && KRV_VERSION_MINOR == (minor) &&              \
    KRV_VERSION_MICRO >= (micro)))

/* Everything declared between these is part of the library's interface: the
 * library is built with hidden visibility, so only these names are exported. */
#if defined(__GNUC__)
#define KRV_BEGIN_DECLS G_BEGIN_DECLS _Pragma ("GCC visibility push(default)")
#define KRV_END_DECLS _Pragma ("GCC visibility pop") G_END_DECLS
#else
#define KRV_BEGIN_DECLS G_BEGIN_DECLS
#define KRV_END_DECLS G_END_DECLS
#endif

/**
 * KRV_PADDING:
 *
 * The number of reserved pointers at the end of public structures, so that
 * fields can be added later without breaking the ABI.
 */
#define KRV_PADDING 4
/**
 * KRV_PADDING_LARGE:
 *
 * The reserved pointers of the structures expected to grow most.
 */
#define KRV_PADDING_LARGE 20

#endif /* __KRV_CONFIG_H__ */
