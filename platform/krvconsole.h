/* Console services for the debug output: whether a stream is a terminal. */
#ifndef __KRV_PLATFORM_CONSOLE_H__
#define __KRV_PLATFORM_CONSOLE_H__

#include <stdio.h>
#include <unistd.h>

/* TRUE when the stream writes to a terminal, where colour escapes make sense. */
static inline int
krv_platform_stream_is_terminal (FILE *stream)
{
  int fd;

  if (stream == NULL)
    return 0;
  fd = fileno (stream);
  return fd >= 0 && isatty (fd);
}

#endif /* __KRV_PLATFORM_CONSOLE_H__ */
