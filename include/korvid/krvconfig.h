/* Korvid: version numbers and the declaration wrappers every public header uses. */
#ifndef __KRV_CONFIG_H__
#define __KRV_CONFIG_H__

#include <glib.h>

#define KRV_VERSION_MAJOR 0
#define KRV_VERSION_MINOR 10
#define KRV_VERSION_MICRO 35
#define KRV_VERSION_NANO 0

/* TRUE when this build is at least major.minor.micro. */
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

/* Padding for public structures, so fields can be added later. */
#define KRV_PADDING 4
#define KRV_PADDING_LARGE 20

#endif /* __KRV_CONFIG_H__ */
