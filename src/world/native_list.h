// The native table's one list: index, name and host function of every
// native, in registration order. Module code and the server's instruction
// stream call natives by these indices, so the order, the gaps (native_none)
// and the duplicates are part of the wire format. Registration, the
// assembler, the disassembler, the docs and xcc's <u3d.h> all expand this
// list.
#pragma once

#include <cstddef>
#include <string_view>

// X(index, name, function, prototype, arguments, result). The prototype is
// the C function type that xcc's headers give the native ("" where C does
// not call it by this index); <u3d.h> is generated from the world natives'
// ones, and the C library's headers are checked against theirs. The last two
// are for the docs: a result is what the native answers when it acts, then
// (after ';') its failure value. "f" is a 4-byte VM float, "real" an 8-byte
// one.
#define U3D_NATIVE_LIST(X) \
    /* character handling */ \
    X(0, isalnum, native_isalnum, "int (int c)", "int c", "c's class bits & 0x107; 0") \
    X(1, isalpha, native_isalpha, "int (int c)", "int c", "c's class bits & 0x103 ('A' gives 257); 0") \
    X(2, iscntrl, native_iscntrl, "int (int c)", "int c", "c's class bits & 0x20; 0") \
    X(3, isdigit, native_isdigit, "int (int c)", "int c", "c's class bits & 0x4; 0") \
    X(4, isgraph, native_isgraph, "int (int c)", "int c", "c's class bits & 0x117; 0") \
    X(5, islower, native_islower, "int (int c)", "int c", "c's class bits & 0x2; 0") \
    X(6, isprint, native_isprint, "int (int c)", "int c", "c's class bits & 0x157; 0") \
    X(7, ispunct, native_ispunct, "int (int c)", "int c", "c's class bits & 0x10; 0") \
    X(8, isspace, native_isspace, "int (int c)", "int c", "c's class bits & 0x8; 0") \
    X(9, isupper, native_isupper, "int (int c)", "int c", "c's class bits & 0x1; 0") \
    X(10, isxdigit, native_isxdigit, "int (int c)", "int c", "c's class bits & 0x80; 0") \
    X(11, tolower, native_tolower, "int (int c)", "int c", "as in C; 0") \
    X(12, toupper, native_toupper, "int (int c)", "int c", "as in C; 0") \
    /* mathematics */ \
    X(13, acos, native_acos, "double (double x)", "real x", "real; 0") \
    X(14, asin, native_asin, "double (double x)", "real x", "real; 0") \
    X(15, atan, native_atan, "double (double x)", "real x", "real; 0") \
    X(16, atan2, native_atan2, "double (double y, double x)", "real y, real x", "real; 0") \
    X(17, cos, native_cos, "double (double x)", "real x", "real; 0") \
    X(18, sin, native_sin, "double (double x)", "real x", "real; 0") \
    X(19, tan, native_tan, "double (double x)", "real x", "real; 0") \
    X(20, cosh, native_cosh, "double (double x)", "real x", "real; 0") \
    X(21, sinh, native_sinh, "double (double x)", "real x", "real; 0") \
    X(22, tanh, native_tanh, "double (double x)", "real x", "real; 0") \
    X(23, exp, native_exp, "double (double x)", "real x", "real; 0") \
    X(24, frexp, native_frexp, "double (double x, int *exponent)", "real x, address of a 4-byte int", "the fraction; stores the exponent; 0") \
    X(25, ldexp, native_ldexp, "double (double x, int n)", "real x, int n", "real; 0") \
    X(26, log, native_log, "double (double x)", "real x", "real; 0") \
    X(27, log10, native_log10, "double (double x)", "real x", "real; 0") \
    X(28, modf, native_modf, "double (double x, double *integral)", "real x, address of an 8-byte real", "the fraction; stores the integral part; 0") \
    X(29, pow, native_pow, "double (double x, double y)", "real x, real y", "real; 0") \
    X(30, sqrt, native_sqrt, "double (double x)", "real x", "real; 0") \
    X(31, ceil, native_ceil, "double (double x)", "real x", "real; 0") \
    X(32, fabs, native_fabs, "double (double x)", "real x", "real; 0") \
    X(33, floor, native_floor, "double (double x)", "real x", "real; 0") \
    X(34, fmod, native_fmod, "double (double x, double y)", "real x, real y", "real; 0") \
    /* files and streams */ \
    X(35, remove, native_remove, "int (const char *name)", "string name", "0 done; 1 refused, -1 failed") \
    X(36, rename, native_rename, "int (const char *old_name, const char *new_name)", "string old, string new", "0 done; 1 refused, -1 failed") \
    X(37, tmpfile, native_tmpfile, "FILE *(void)", "-", "new handle; 0") \
    X(38, tmpnam, native_tmpnam, "char *(char *buffer)", "address of 14 bytes, or 0", "the buffer, or a heap copy (slot 0); 0") \
    X(39, fclose, native_fclose, "int (FILE *stream)", "handle", "0; -1") \
    X(40, fflush, native_fflush, "int (FILE *stream)", "handle", "host result; -1") \
    X(41, fopen, native_fopen, "FILE *(const char *name, const char *mode)", "string name, string mode", "new handle; 0") \
    X(42, freopen, native_freopen, "FILE *(const char *name, const char *mode, FILE *stream)", "string name, string mode, handle", "the handle argument; 0") \
    X(43, setbuf, native_setbuf, "void (FILE *stream, char *buffer)", "handle, address of 512 bytes or 0", "0; 0") \
    X(44, setvbuf, native_setvbuf, "int (FILE *stream, char *buffer, int mode, size_t size)", "handle, address or 0, int mode, int size", "host result; 0") \
    X(45, fprintf, native_fprintf, "int (FILE *stream, const char *format, ...)", "handle, string format, values...", "characters written; 0, -1 bad handle or refused write") \
    X(46, fscanf, native_fscanf, "int (FILE *stream, const char *format, ...)", "handle, string format, addresses...", "conversions (input engine); 0") \
    X(47, printf, native_printf, "int (const char *format, ...)", "string format, values...", "characters written; 0") \
    X(48, scanf, native_scanf, "int (const char *format, ...)", "string format, addresses...", "conversions (input engine); 0") \
    X(49, sprintf, native_sprintf, "int (char *buffer, const char *format, ...)", "address, string format, values...", "characters written; 0") \
    X(50, sscanf, native_sscanf, "int (const char *input, const char *format, ...)", "string input, string format, addresses...", "conversions (input engine); 0") \
    X(51, fgetc, native_fgetc, "int (FILE *stream)", "handle", "host result; -1") \
    X(52, fgets, native_fgets, "char *(char *buffer, int n, FILE *stream)", "address, int n, handle", "the buffer argument; 0") \
    X(53, fputc, native_fputc, "int (int c, FILE *stream)", "int c, handle", "host result; -1") \
    X(54, fputs, native_fputs, "int (const char *text, FILE *stream)", "string, handle", "host result; -1") \
    X(55, getc, native_getc, "int (FILE *stream)", "handle", "host result; -1") \
    X(56, getchar, native_getchar, "int (void)", "-", "host result") \
    X(57, gets, native_gets, "char *(char *buffer)", "address", "the buffer argument; 0") \
    X(58, putc, native_putc, "int (int c, FILE *stream)", "int c, handle", "host result; -1") \
    X(59, putchar, native_putchar, "int (int c)", "int c", "host result; -1") \
    X(60, puts, native_puts, "int (const char *text)", "string", "host result; -1") \
    X(61, ungetc, native_ungetc, "int (int c, FILE *stream)", "int c, handle", "c; -1 (one per stream)") \
    X(62, fread, native_fread, "size_t (void *buffer, size_t size, size_t count, FILE *stream)", "address, int size, int count, handle", "items read; -1") \
    X(63, fwrite, native_fwrite, "size_t (const void *buffer, size_t size, size_t count, FILE *stream)", "address, int size, int count, handle", "items written; -1 (0 refused)") \
    X(64, fgetpos, native_fgetpos, "int (FILE *stream, fpos_t *position)", "handle, address of 4 bytes", "host result; 1") \
    X(65, fseek, native_fseek, "int (FILE *stream, long offset, int origin)", "handle, int offset, int origin", "host result; -1") \
    X(66, fsetpos, native_fsetpos, "int (FILE *stream, const fpos_t *position)", "handle, address of 4 bytes", "host result; 1") \
    X(67, ftell, native_ftell, "long (FILE *stream)", "handle", "host result; -1") \
    X(68, rewind, native_rewind, "void (FILE *stream)", "handle", "0; 0") \
    X(69, clearerr, native_clearerr, "void (FILE *stream)", "handle", "0; 0") \
    X(70, feof, native_feof, "int (FILE *stream)", "handle", "16 at end of file, else 0; -1") \
    X(71, ferror, native_ferror, "int (FILE *stream)", "handle", "32 on error, else 0; -1") \
    X(72, perror, native_perror, "void (const char *text)", "string", "0; 0") \
    /* conversions, memory, process */ \
    X(73, atof, native_atof, "double (const char *text)", "string", "real; 0") \
    X(74, atoi, native_atoi, "int (const char *text)", "string", "int; 0") \
    X(75, atol, native_atol, "long (const char *text)", "string", "int; 0") \
    X(76, strtod, native_strtod, "double (const char *text, char **end)", "string, address of a 4-byte end or 0", "real; 0") \
    X(77, strtol, native_strtol, "long (const char *text, char **end, int base)", "string, address of end or 0, int base", "int; 0") \
    X(78, strtoul, native_strtoul, "unsigned long (const char *text, char **end, int base)", "string, address of end or 0, int base", "unsigned; 0") \
    X(79, rand, native_rand, "int (void)", "-", "0 to 32767") \
    X(80, srand, native_srand, "void (unsigned seed)", "int seed", "0; 1") \
    X(81, calloc, native_calloc, "void *(size_t count, size_t size)", "int count, int size", "address of a zeroed block; 0") \
    X(82, free, native_free, "void (void *block)", "address", "0; 0") \
    X(83, malloc, native_malloc, "void *(size_t size)", "int size", "address of a block; 0") \
    X(84, realloc, native_realloc, "void *(void *block, size_t size)", "address, int size", "address of the new block; 0") \
    X(85, abort, native_abort, "void (void)", "-", "0 (no module code runs again)") \
    X(86, atexit, native_atexit, "int (void (*function)(void))", "code offset", "0; 0") \
    X(87, exit, native_exit, "void (int status)", "(status, ignored)", "0 (no module code runs again)") \
    X(88, getenv, native_getenv, "char *(const char *name)", "string name", "address of a copy (slot 5); 0") \
    X(89, system, native_system, "int (const char *command)", "string command", "-1 (nothing runs); 0 for 0, 1") \
    X(90, bsearch, native_bsearch, "void *(const void *key, const void *base, size_t count, size_t size, int (*compare)(const void *, const void *))", "address key, address base, int count, int size, code offset", "address found; 0") \
    X(91, qsort, native_qsort, "void (void *base, size_t count, size_t size, int (*compare)(const void *, const void *))", "address base, int count, int size, code offset", "0; 0") \
    X(92, abs, native_abs, "int (int n)", "int", "absolute value; 0") \
    X(93, div, native_none, "", "-", "0 (does nothing)") \
    X(94, labs, native_labs, "long (long n)", "int", "absolute value; 0") \
    X(95, ldiv, native_none, "", "-", "0 (does nothing)") \
    /* strings and memory blocks */ \
    X(96, memcpy, native_memcpy, "void *(void *dst, const void *src, size_t n)", "address dst, address src, int n", "dst; 0") \
    X(97, memmove, native_memmove, "void *(void *dst, const void *src, size_t n)", "address dst, address src, int n", "dst; 0") \
    X(98, strcpy, native_strcpy, "char *(char *dst, const char *src)", "address dst, string src", "dst; 0") \
    X(99, strncpy, native_strncpy, "char *(char *dst, const char *src, size_t n)", "address dst, string src, int n", "dst; 0") \
    X(100, strcat, native_strcat, "char *(char *dst, const char *src)", "string dst, string src", "dst; 0") \
    X(101, strncat, native_strncat, "char *(char *dst, const char *src, size_t n)", "string dst, string src, int n", "dst; 0") \
    X(102, memcmp, native_memcmp, "int (const void *a, const void *b, size_t n)", "address a, address b, int n", "-1, 0 or 1; 0") \
    X(103, strcmp, native_strcmp, "int (const char *a, const char *b)", "string a, string b", "-1, 0 or 1; 0") \
    X(104, strncmp, native_strncmp, "int (const char *a, const char *b, size_t n)", "string a, string b, int n", "-1, 0 or 1; 0") \
    X(105, strxfrm, native_strxfrm, "size_t (char *dst, const char *src, size_t n)", "address dst, string src, int n", "host result; 0") \
    X(106, memchr, native_memchr, "void *(const void *s, int c, size_t n)", "address s, int c, int n", "address or 0; 0") \
    X(107, strchr, native_strchr, "char *(const char *s, int c)", "string s, int c", "address or 0; 0") \
    X(108, strcspn, native_strcspn, "size_t (const char *s, const char *reject)", "string s, string reject", "count; 0") \
    X(109, strpbrk, native_strpbrk, "char *(const char *s, const char *accept)", "string s, string accept", "address or 0; 0") \
    X(110, strrchr, native_strrchr, "char *(const char *s, int c)", "string s, int c", "address or 0; 0") \
    X(111, strspn, native_strspn, "size_t (const char *s, const char *accept)", "string s, string accept", "count; 0") \
    X(112, strstr, native_strstr, "char *(const char *s, const char *sub)", "string s, string sub", "address or 0; 0") \
    X(113, strtok, native_strtok, "char *(char *s, const char *delimiters)", "string s or 0, string delimiters", "token address or 0; 0") \
    X(114, memset, native_memset, "void *(void *dst, int c, size_t n)", "address dst, int c, int n", "0; 0") \
    X(115, strerror, native_strerror, "char *(int errnum)", "int errnum", "address of the text (slot 2); 0") \
    X(116, strlen, native_strlen, "size_t (const char *s)", "string", "length; 0") \
    /* time */ \
    X(117, clock, native_clock, "clock_t (void)", "-", "milliseconds since start") \
    X(118, difftime, native_difftime, "double (time_t t1, time_t t0)", "int t1, int t0", "real t1 - t0; 0") \
    X(119, mktime, native_mktime, "time_t (struct tm *broken_down)", "address of a broken-down time", "time; 0") \
    X(120, time, native_time, "time_t (time_t *stored)", "address of 4 bytes or 0", "the time, also stored; 0") \
    X(121, asctime, native_asctime, "char *(const struct tm *broken_down)", "address of a broken-down time", "address of the text (slot 3); 0") \
    X(122, ctime, native_ctime, "char *(const time_t *time)", "address of a 4-byte time", "address of the text (slot 4); 0") \
    X(123, gmtime, native_gmtime, "struct tm *(const time_t *time)", "address of a 4-byte time", "address of a new broken-down time; 0") \
    X(124, localtime, native_localtime, "struct tm *(const time_t *time)", "address of a 4-byte time", "address of a new broken-down time; 0") \
    X(125, strftime, native_strftime, "size_t (char *dst, size_t max, const char *format, const struct tm *broken_down)", "address dst, int max, string format, address of a broken-down time", "host result; 0") \
    /* drawing lists */ \
    X(126, prim_begin, native_prim_begin, "int (int mode)", "int mode", "0; 1") \
    X(127, prim_end, native_prim_end, "int (void)", "-", "0; 1") \
    X(128, prim_vertex, native_prim_vertex, "int (float x, float y, float z)", "f x, f y, f z", "0; 1") \
    X(129, prim_color, native_prim_color, "int (float r, float g, float b)", "f r, f g, f b", "0; 1") \
    X(130, prim_enable, native_prim_enable, "int (int capability)", "int capability", "0; 1") \
    X(131, prim_disable, native_prim_disable, "int (int capability)", "int capability", "0; 1") \
    X(132, prim_texcoord, native_prim_texcoord, "int (float s, float t)", "f s, f t", "0; 1") \
    X(133, prim_texture, native_prim_texture, "int (const char *file_name)", "string file name", "0; 1") \
    X(134, prim_normal, native_prim_normal, "int (float x, float y, float z)", "f x, f y, f z", "0; 1") \
    X(135, prim_clear, native_prim_clear, "int (int unused)", "one argument (unused)", "0; 1") \
    X(136, prim_material, native_prim_material, "int (int face, int parameter, const float *values)", "int face, int parameter, address of up to 4 floats", "0; 1") \
    X(137, prim_material1, native_prim_material1, "int (int face, int parameter, float value)", "int face, int parameter, f value", "0; 1") \
    /* parts and collision geometry */ \
    X(138, part_add, native_part_add, "int (void)", "-", "new part number; 1") \
    X(139, part_add_solid, native_part_add_solid, "int (void)", "-", "new part number; 1") \
    X(140, part_triangle, native_part_triangle, "int (float ax, float ay, float az, float bx, float by, float bz, float cx, float cy, float cz)", "9 f: vertices A, B, C", "0; 0 too few arguments, 1 no entity") \
    X(141, part_finish, native_part_finish, "int (void)", "-", "0; 1") \
    /* entity access */ \
    X(142, entity_open, native_entity_open, "int (int id, int mode)", "int id, int mode", "0; 1") \
    X(143, entity_close, native_entity_close, "int (int id)", "int id", "0; 1") \
    X(144, entity_select, native_entity_select, "int (int id)", "int id", "0; 1") \
    X(145, entity_create, native_entity_create, "int (const char *module, const char *text, const char *label, int id)", "string module or 0, string or 0[, string label or 0[, int id]]", "the new id; 0") \
    X(146, entity_delete, native_entity_delete, "int (void)", "-", "0; 1") \
    X(147, entity_id, native_entity_id, "int (void)", "-", "the current entity's id; -1") \
    X(148, entity_module_name, native_entity_module_name, "int (char *buffer)", "address of 80 bytes", "0; 1") \
    X(149, entity_module2_name, native_entity_module2_name, "int (char *buffer)", "address of 80 bytes", "0 (writes an empty string); 1") \
    X(150, entity_name, native_entity_name, "int (char *buffer)", "address of a buffer", "0; 1") \
    X(151, entity_set_name, native_entity_set_name, "int (const char *name)", "string", "0; 1") \
    /* part state */ \
    X(152, part_set_position, native_part_set_position, "int (const float *vector)", "address of a vector (3 f)", "0; 1") \
    X(153, part_get_position, native_part_get_position, "int (float *vector)", "address of a vector", "0; 1") \
    X(154, part_set_velocity, native_part_set_velocity, "int (const float *vector)", "address of a vector", "0; 1") \
    X(155, part_get_velocity, native_part_get_velocity, "int (float *vector)", "address of a vector", "0; 1") \
    X(156, part_select, native_part_select, "int (int part)", "int part number (0 = root)", "0; 1") \
    /* entity data buffers */ \
    X(157, data1_resize, native_data1_resize, "int (int size)", "int size, 0 to 10240", "0; 1") \
    X(158, data1_read, native_data1_read, "int (void *dst, int offset, int n)", "address, int offset, int n", "0; 1") \
    X(159, data1_write, native_data1_write, "int (const void *src, int offset, int n)", "address, int offset, int n", "1 always") \
    X(160, data2_resize, native_data2_resize, "int (int size)", "int size, 0 to 10240", "0; 1") \
    X(161, data2_read, native_data2_read, "int (void *dst, int offset, int n)", "address, int offset, int n", "1 always") \
    X(162, data2_write, native_data2_write, "int (const void *src, int offset, int n)", "address, int offset, int n", "1 always") \
    /* entity state and flags */ \
    X(163, entity_get_mass, native_entity_get_mass, "float (void)", "-", "f mass; 1") \
    X(164, entity_set_mass, native_entity_set_mass, "int (float mass)", "f", "0; 1") \
    X(165, entity_get_elasticity, native_entity_get_elasticity, "float (void)", "-", "f elasticity; 1") \
    X(166, entity_set_elasticity, native_entity_set_elasticity, "int (float elasticity)", "f", "0; 1") \
    X(167, entity_get_speed, native_entity_get_speed, "float (void)", "-", "f speed; 1") \
    X(168, entity_set_speed, native_entity_set_speed, "int (float speed)", "f", "0; 1") \
    X(169, part_get_orientation, native_part_get_orientation, "int (float *matrix)", "address of a matrix (16 f)", "0; 1") \
    X(170, part_set_orientation, native_part_set_orientation, "int (const float *matrix)", "address of a matrix", "0; 1") \
    X(171, part_get_aux_matrix, native_part_get_aux_matrix, "int (float *matrix)", "address of a matrix", "0; 1") \
    X(172, part_set_aux_matrix, native_part_set_aux_matrix, "int (const float *matrix)", "address of a matrix", "0; 1") \
    X(173, entity_get_visible, native_entity_get_visible, "int (void)", "-", "0 or 1; 1") \
    X(174, entity_set_visible, native_entity_set_visible, "int (int visible)", "int", "0; 1") \
    X(175, entity_get_active, native_entity_get_active, "int (void)", "-", "0 or 1; 1") \
    X(176, entity_set_active, native_entity_set_active, "int (int active)", "int", "0; 1") \
    X(177, entity_get_fixed, native_entity_get_fixed, "int (void)", "-", "fixed mode 0-3; 1") \
    X(178, entity_set_fixed, native_entity_set_fixed, "int (int mode)", "int", "0; 1") \
    X(179, entity_get_unbounded, native_entity_get_unbounded, "int (void)", "-", "0 or 1; 1") \
    X(180, entity_set_unbounded, native_entity_set_unbounded, "int (int unbounded)", "int", "0; 1") \
    X(181, entity_get_reserved, native_entity_get_reserved, "int (void)", "-", "0; -1") \
    /* world, bindings, event texts, maths, session */ \
    X(182, native_none, native_none, "", "-", "0") \
    X(183, world_add_force, native_world_add_force, "int (float x, float y, float z)", "f x, f y, f z (server entity only)", "0; 1") \
    X(184, world_buffer_resize, native_world_buffer_resize, "int (int size)", "int size", "0; 1") \
    X(185, world_buffer_read, native_world_buffer_read, "int (void *dst, int offset, int n)", "address, int offset, int n", "0; 1") \
    X(186, world_buffer_write, native_world_buffer_write, "int (const void *src, int offset, int n)", "address, int offset, int n", "1 always") \
    X(187, bind_key, native_bind_key, "int (int key, int event)", "int key, int event", "0; 1") \
    X(188, native_none, native_none, "", "-", "0") \
    X(189, bind_command, native_bind_command, "int (const char *command, int event)", "string, int event", "0; 1") \
    X(190, native_none, native_none, "", "-", "0") \
    X(191, bind_default, native_bind_default, "int (int event)", "int event", "0; 1") \
    X(192, native_none, native_none, "", "-", "0") \
    X(193, native_none, native_none, "", "-", "0") \
    X(194, event_text1, native_event_text1, "int (char *buffer)", "address of a buffer", "0; 1") \
    X(195, event_text2, native_event_text2, "int (char *buffer)", "address of a buffer", "0; 1") \
    X(196, console_print, native_console_print, "int (const char *text)", "string", "0; 1") \
    X(197, console_print, native_console_print, "int (const char *text)", "string", "0; 1 (the same as 196)") \
    X(198, native_none, native_none, "", "-", "0") \
    X(199, native_none, native_none, "", "-", "0") \
    X(200, vec_transform, native_vec_transform, "int (float *out, const float *in, const float *matrix)", "address out, address in (vectors), address of a matrix", "0; 1") \
    X(201, mat_multiply, native_mat_multiply, "int (float *out, const float *a, const float *b)", "address out, address a, address b (matrices)", "0; 1") \
    X(202, mat_rotation, native_mat_rotation, "int (float *out, float x, float y, float z, float degrees)", "address out, f x, f y, f z, f degrees", "0; 1") \
    X(203, server_connect, native_server_connect, "int (const char *host, const char *user, const char *password)", "string host, string user, string password", "0; 1") \
    X(204, server_time, native_server_time, "int (int seconds)", "int seconds since 1970", "0; 1") \
    X(205, server_terminated, native_server_terminated, "int (const char *text)", "string", "0; 1") \
    X(206, avatar_id, native_avatar_id, "int (void)", "-", "the avatar's id, 0 if none") \
    X(207, avatar_connect, native_avatar_connect, "int (int id)", "int id", "0; 1") \
    X(208, avatar_set, native_avatar_set, "int (int id)", "int id", "0; 1") \
    X(209, toggle_full_screen, native_toggle_full_screen, "int (void)", "-", "0") \
    /* thirteen empty slots */ \
    X(210, native_none, native_none, "", "-", "0") \
    X(211, native_none, native_none, "", "-", "0") \
    X(212, native_none, native_none, "", "-", "0") \
    X(213, native_none, native_none, "", "-", "0") \
    X(214, native_none, native_none, "", "-", "0") \
    X(215, native_none, native_none, "", "-", "0") \
    X(216, native_none, native_none, "", "-", "0") \
    X(217, native_none, native_none, "", "-", "0") \
    X(218, native_none, native_none, "", "-", "0") \
    X(219, native_none, native_none, "", "-", "0") \
    X(220, native_none, native_none, "", "-", "0") \
    X(221, native_none, native_none, "", "-", "0") \
    X(222, native_none, native_none, "", "-", "0") \
    /* further entity and world natives */ \
    X(223, entity_label, native_entity_label, "int (char *buffer)", "address of a buffer", "the address; 1, 0 when it does not fit") \
    X(224, entity_set_label, native_entity_set_label, "int (const char *label)", "string", "0; 1") \
    X(225, file_request, native_file_request, "int (const char *name, int event, int a, int b)", "string name, int event, int a, int b", "1 always") \
    X(226, entity_post, native_entity_post, "int (int event, int a)", "int event, int a", "0; 1") \
    X(227, timer_add, native_timer_add, "int (int ticks, int event, int a)", "int ticks, int event, int a", "0; 1") \
    X(228, timer_add_event, native_timer_add_event, "int (int ticks, int event, int a)", "int ticks, int event, int a", "0; 1") \
    X(229, motion_is_paused, native_motion_is_paused, "int (void)", "-", "0 or 1") \
    X(230, motion_pause, native_motion_pause, "int (int paused)", "int", "0; 1") \
    X(231, entity_open, native_entity_open, "int (int id, int mode)", "int id, int mode", "0; 1 (the same as 142)") \
    X(232, entity_close, native_entity_close, "int (int id)", "int id", "0; 1 (the same as 143)") \
    X(233, entity_select, native_entity_select, "int (int id)", "int id", "0; 1 (the same as 144)") \
    X(234, part_select, native_part_select, "int (int part)", "int part number", "0; 1 (the same as 156)") \
    X(235, world_grid, native_world_grid, "int (float x, float y, float z, float cell_size)", "f X, f Y, f Z, f cell size", "0; 1") \
    X(236, world_size_x, native_world_size_x, "float (void)", "-", "f X") \
    X(237, world_size_y, native_world_size_y, "float (void)", "-", "f Y") \
    X(238, world_size_z, native_world_size_z, "float (void)", "-", "f Z") \
    X(239, world_cell_size, native_world_cell_size, "float (void)", "-", "f cell size") \
    X(240, entity_refile, native_entity_refile, "int (void)", "-", "0; -1 unbounded, 1 no entity") \
    X(241, native_none, native_none, "", "-", "0") \
    X(242, part_get_spin, native_part_get_spin, "int (float *spin)", "address of a vector", "0; 1") \
    X(243, part_set_spin, native_part_set_spin, "int (const float *spin)", "address of a vector", "0; 1") \
    X(244, entity_send, native_entity_send, "int (const char *module, int event, int a, int b)", "address of a module name or 0, int event, int a, int b", "0 queued, 1 dropped; 1") \
    X(245, native_none, native_none, "", "-", "0") \
    X(246, native_none, native_none, "", "-", "0") \
    X(247, client_shutdown, native_client_shutdown, "int (void)", "- (server entity only)", "0; 1")

// A native's index by its name in a list made by one of these X-macro lists
// (its first index for a name listed twice), found at compile time; -1 for a
// name not in the list. What sends the client calls by index (the server's
// updates, a benchmark that reads them) names them this way.
struct NativeListEntry {
    // The name as the X row spells it, made by stringizing the row's second argument, so it views
    // a string literal with static storage and never dangles. For example, the row X(11, tolower,
    // ...) gives "tolower", and every gap row gives "native_none". Names are matched exactly and
    // with case, since string_view equality compares the characters one by one.
    std::string_view name;
    // The wire index from the row's first argument. Lookups return it rather than the entry's
    // position in the array. In this list the rows run 0 to 247 in order, so the two agree. A list
    // whose rows skipped or reordered indices would still give the right wire index.
    int index;
};
// Turns one X row into one array element and drops the function, prototype, arguments and result,
// which only the registration and the docs need. The trailing comma lets the whole expansion sit
// inside one brace list, since C++ accepts a comma after the last initializer. For example, X(197,
// console_print, ...) becomes NativeListEntry{"console_print", 197},.
#define U3D_NATIVE_LIST_ENTRY(index, name, function, prototype, arguments, result) NativeListEntry{#name, index},
// One entry per row, 248 in all (indices 0 to 247), in the list's order. That order is what makes
// the first listed index win for a name listed twice. Being inline constexpr, it is a single array
// shared by every translation unit, and it can be read inside constant expressions. That lets
// native_list_index resolve a name while compiling.
inline constexpr NativeListEntry kNativeListEntries[] = {U3D_NATIVE_LIST(U3D_NATIVE_LIST_ENTRY)};

// The array is taken by reference with its length N deduced, so the same scan serves this list and
// any other array of NativeListEntry built the same way from an X list. No pointer and count pair
// is needed, and the bound comes from the type rather than a separate argument.
template <size_t N>
constexpr int native_list_index(const NativeListEntry (&list)[N], std::string_view name) {
    // A linear scan in array order that stops at the first equal name. For duplicates this gives
    // the earlier row: console_print gives 196 rather than 197, entity_open 142 rather than 231,
    // entity_close 143, entity_select 144, part_select 156, and native_none 182, its first row
    // under that name. Names whose function is native_none but whose name is their own, such as
    // div and ldiv, give their own index, 93 and 95. In a constant expression the scan costs
    // nothing at run time; otherwise it compares up to 248 names.
    for (const NativeListEntry& entry : list)
        if (entry.name == name) return entry.index;
    // Reached only when no entry matches, for example a misspelled or differently cased name. -1
    // is not a valid index, so a caller that uses the result as an index must test for it. If the
    // result feeds a constant expression, such as a static_assert or a template argument, a bad
    // name can be caught while compiling. Without such a test it is not an error.
    return -1;
}
// The client's natives.
constexpr int native_list_index(std::string_view name) { return native_list_index(kNativeListEntries, name); }
