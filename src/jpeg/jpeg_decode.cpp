#include "jpeg/jpeg_decode.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>
#include <setjmp.h>

#include <cstring>

namespace {

// The library's standard error handler ends the process; this one returns
// to the decoder's caller with the message.
struct ErrorManager {
    jpeg_error_mgr standard;
    jmp_buf return_point;
    char message[JMSG_LENGTH_MAX];
};

void error_exit(j_common_ptr info) {
    ErrorManager* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    longjmp(manager->return_point, 1);
}

// Warnings are not failures (the library mends what it can and goes on),
// except the end of a truncated file: the library would pad the image with
// grey, and a texture that is half there is better reported than shown.
void emit_message(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) error_exit(info);
}

}  // namespace

bool jpeg_decode_file(FILE* file, DecodedImage* image, char* error, size_t error_size) {
    jpeg_decompress_struct info;
    ErrorManager manager;
    manager.message[0] = 0;
    info.err = jpeg_std_error(&manager.standard);
    manager.standard.error_exit = error_exit;
    manager.standard.emit_message = emit_message;
    // Nothing below the setjmp that lives across a longjmp is changed
    // between the two, except through `image`, which the caller owns.
    if (setjmp(manager.return_point)) {
        jpeg_destroy_decompress(&info);
        snprintf(error, error_size, "%s", manager.message);
        image->rgb.clear();
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    if ((uint64_t)info.image_width * info.image_height > JPEG_PIXEL_LIMIT) {
        jpeg_destroy_decompress(&info);
        snprintf(error, error_size, "image of %ux%u pixels is too large", info.image_width,
                 info.image_height);
        return false;
    }
    // Greyscale (and YCbCr) files come out as RGB, so every pixel is three
    // bytes; CMYK files can't be converted and fail here.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const int width = (int)info.output_width, height = (int)info.output_height;
    const size_t row_size = (size_t)width * 3;
    image->width = width;
    image->height = height;
    image->rgb.assign(row_size * (size_t)height, 0);
    JSAMPARRAY row = (*info.mem->alloc_sarray)((j_common_ptr)&info, JPOOL_IMAGE, (JDIMENSION)row_size, 1);
    while (info.output_scanline < info.output_height) {
        jpeg_read_scanlines(&info, row, 1);
        // The first decoded row becomes the last row of the image.
        size_t s = info.output_scanline;
        memcpy(image->rgb.data() + row_size * ((size_t)height - s), row[0], row_size);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}
