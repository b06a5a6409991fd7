/* <errno.h> for modules compiled by xcc. No native sets errno: the C
   library answers failures through its results only, so errno stays 0
   unless the module sets it itself. It is a weak global, one for all the
   files of a module, and like every global it starts again at 0 in each
   event. The values are the host's, so strerror names them. */
#ifndef __XC_ERRNO_H
#define __XC_ERRNO_H

extern int errno;
__attribute__((weak)) int errno;

#define EDOM 33
#define ERANGE 34
#define EILSEQ 84

#endif
