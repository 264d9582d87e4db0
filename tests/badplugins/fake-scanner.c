/* A stand-in for krv-plugin-scanner that misbehaves on purpose, chosen with
 * KRV_FAKE_SCANNER_MODE:
 *   ok        answers correctly; every file "fails to load" (empty details)
 *   version2  answers VERSION with protocol 2
 *   format0   answers VERSION with chunk format 0.10.30.0
 *   badmagic  answers with a packet whose magic is wrong
 *   toolarge  answers with a header announcing more than the packet limit
 *   garbage   answers VERSION correctly, then every file with bytes that are
 *             no registry record
 *   hang      reads and never answers
 * With KRV_FAKE_SCANNER_FDS set it first writes the descriptors it holds,
 * one a line, into that file. */
#define _GNU_SOURCE
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const unsigned char magic[4] = { 0xbe, 0xfe, 0xc0, 0xae };

static int
read_all (unsigned char *buf, size_t n)
{
  size_t got = 0;
  while (got < n) {
    ssize_t r = read (0, buf + got, n - got);
    if (r <= 0)
      return 0;
    got += (size_t) r;
  }
  return 1;
}

static void
write_all (const unsigned char *buf, size_t n)
{
  while (n > 0) {
    ssize_t r = write (1, buf, n);
    if (r <= 0)
      exit (3);
    buf += r;
    n -= (size_t) r;
  }
}

static void
put_be32 (unsigned char *p, uint32_t v)
{
  p[0] = v >> 24;
  p[1] = v >> 16;
  p[2] = v >> 8;
  p[3] = v;
}

static void
send_packet (int type, uint32_t tag, const unsigned char *payload, uint32_t len)
{
  unsigned char h[12];
  h[0] = (unsigned char) type;
  h[1] = tag >> 16;
  h[2] = tag >> 8;
  h[3] = tag;
  put_be32 (h + 4, len);
  memcpy (h + 8, magic, 4);
  write_all (h, 12);
  if (len)
    write_all (payload, len);
}

static void
list_fds (const char *path)
{
  FILE *out = fopen (path, "w");
  if (!out)
    return;
  DIR *d = opendir ("/proc/self/fd");
  int own = d ? dirfd (d) : -1;
  struct dirent *e;
  while (d && (e = readdir (d))) {
    if (e->d_name[0] == '.')
      continue;
    int fd = atoi (e->d_name);
    if (fd != own && fd != fileno (out))
      fprintf (out, "%d\n", fd);
  }
  if (d)
    closedir (d);
  fclose (out);
}

int
main (void)
{
  const char *mode = getenv ("KRV_FAKE_SCANNER_MODE");
  if (!mode)
    mode = "ok";
  const char *fds = getenv ("KRV_FAKE_SCANNER_FDS");
  if (fds)
    list_fds (fds);

  unsigned char h[12];
  static unsigned char payload[1 << 16];
  while (read_all (h, 12)) {
    uint32_t tag = ((uint32_t) h[1] << 16) | ((uint32_t) h[2] << 8) | h[3];
    uint32_t len = ((uint32_t) h[4] << 24) | ((uint32_t) h[5] << 16) |
                   ((uint32_t) h[6] << 8) | h[7];
    if (len > sizeof (payload) || !read_all (payload, len))
      return 2;

    if (strcmp (mode, "hang") == 0) {
      for (;;)
        pause ();
    }
    switch (h[0]) {
      case 1: /* exit */
        send_packet (1, 0, NULL, 0);
        return 0;
      case 2: /* load */
        if (strcmp (mode, "garbage") == 0) {
          /* a plugin element claiming more features than there are bytes */
          static const unsigned char junk[40] = { 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                                  0xff, 0xff, 0xff, 0xff };
          send_packet (4, tag, junk, sizeof (junk));
        } else {
          send_packet (4, tag, NULL, 0);
        }
        break;
      case 3: /* sync */
        send_packet (3, tag, NULL, 0);
        break;
      case 5: { /* version */
        unsigned char v[68];
        memset (v, 0, sizeof (v));
        put_be32 (v, strcmp (mode, "version2") == 0 ? 2 : 3);
        strcpy ((char *) v + 4, strcmp (mode, "format0") == 0 ? "0.10.30.0" : "0.10.30.1");
        if (strcmp (mode, "badmagic") == 0) {
          unsigned char bad[12] = { 5, 0, 0, 0, 0, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef };
          write_all (bad, 12);
        } else if (strcmp (mode, "toolarge") == 0) {
          unsigned char big[12] = { 5, 0, 0, 0, 0x01, 0xff, 0xff, 0xf5, 0xbe, 0xfe, 0xc0, 0xae };
          write_all (big, 12);
        } else {
          send_packet (5, tag, v, sizeof (v));
        }
        break;
      }
      default:
        return 2;
    }
  }
  return 0;
}
