/* <inttypes.h> for modules compiled by xcc, without the 64-bit part:
   printf and scanf convert 4-byte integers only ("%lld" prints the low half
   and scanf stores 4 bytes whatever the size prefix), so the PRI and SCN
   macros of 64-bit and greatest-width types, and the SCN macros of 8- and
   16-bit types, are left out rather than given a meaning they would not
   have. imaxabs, imaxdiv and strtoimax are left out with them. */
#ifndef __XC_INTTYPES_H
#define __XC_INTTYPES_H

#include <stdint.h>

#define PRId8 "d"
#define PRIi8 "i"
#define PRIo8 "o"
#define PRIu8 "u"
#define PRIx8 "x"
#define PRIX8 "X"
#define PRId16 "d"
#define PRIi16 "i"
#define PRIo16 "o"
#define PRIu16 "u"
#define PRIx16 "x"
#define PRIX16 "X"
#define PRId32 "d"
#define PRIi32 "i"
#define PRIo32 "o"
#define PRIu32 "u"
#define PRIx32 "x"
#define PRIX32 "X"
#define PRIdPTR "d"
#define PRIiPTR "i"
#define PRIoPTR "o"
#define PRIuPTR "u"
#define PRIxPTR "x"
#define PRIXPTR "X"

#define SCNd32 "d"
#define SCNi32 "i"
#define SCNo32 "o"
#define SCNu32 "u"
#define SCNx32 "x"
#define SCNdPTR "d"
#define SCNiPTR "i"
#define SCNoPTR "o"
#define SCNuPTR "u"
#define SCNxPTR "x"

#endif
