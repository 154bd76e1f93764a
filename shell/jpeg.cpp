/*
 * Decodes a JPEG held in memory into an RGB888 QImage with libjpeg. It returns a null image on
 * empty input, on a bad header or on any fatal libjpeg error; library warnings are dropped by
 * Silent.
 */
#include "shell/jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace veresk {

namespace {

// base must stay the first member: OnError casts libjpeg's err pointer straight back to the whole
// ErrorManager to reach escape.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

// libjpeg reports fatal errors through this; it must not return.
void OnError(j_common_ptr info) {
    auto* e = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(e->escape, 1);
}

void Silent(j_common_ptr, int) {}

}  // namespace

QImage DecodeJpeg(const QByteArray& data) {
    if (data.isEmpty()) return {};
    jpeg_decompress_struct info{};
    ErrorManager err{};
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = &OnError;
    err.base.emit_message = &Silent;
    QImage image;
    // A fatal error inside any later libjpeg call lands here, so the decompressor is destroyed
    // before the null image is returned.
    if (setjmp(err.escape) != 0) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    // RGB output gives three bytes per pixel, the layout of Format_RGB888, so each scanline is
    // decoded straight into the image's row.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

}  // namespace veresk
