/* Fixture tool (not part of the build): writes JPEG files that cjpeg cannot
 * make and dumps libjpeg's decoded samples as the tests' oracle.
 *   jpegfixture cmyk OUT.jpg W H      Adobe CMYK file of a pattern
 *   jpegfixture two OUT.jpg W H       two-component file
 *   jpegfixture dump IN.jpg OUT.raw   decoded samples, interleaved, no
 *                                     colour conversion of CMYK */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>

static int write_file(const char *path, int w, int h, int comps, J_COLOR_SPACE cs)
{
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr e;
    FILE *f = fopen(path, "wb");
    if (!f)
        return 1;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = comps;
    c.in_color_space = cs;
    jpeg_set_defaults(&c);
    if (cs == JCS_UNKNOWN)
        jpeg_set_colorspace(&c, JCS_UNKNOWN);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    unsigned char *row = malloc((size_t)w * comps);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            for (int k = 0; k < comps; k++)
                row[x * comps + k] = (unsigned char)((x * (3 + k) * 5 + y * (7 - k) * 3 + k * 60) & 255);
        JSAMPROW r = row;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(row);
    return fclose(f) != 0;
}

static int dump(const char *in, const char *out)
{
    struct jpeg_decompress_struct d;
    struct jpeg_error_mgr e;
    FILE *f = fopen(in, "rb"), *o = fopen(out, "wb");
    if (!f || !o)
        return 1;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    size_t stride = (size_t)d.output_width * d.output_components;
    unsigned char *row = malloc(stride);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row;
        jpeg_read_scanlines(&d, &r, 1);
        fwrite(row, 1, stride, o);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    free(row);
    fclose(f);
    return fclose(o) != 0;
}

int main(int argc, char **argv)
{
    if (argc == 5 && !strcmp(argv[1], "cmyk"))
        return write_file(argv[2], atoi(argv[3]), atoi(argv[4]), 4, JCS_CMYK);
    if (argc == 5 && !strcmp(argv[1], "two"))
        return write_file(argv[2], atoi(argv[3]), atoi(argv[4]), 2, JCS_UNKNOWN);
    if (argc == 4 && !strcmp(argv[1], "dump"))
        return dump(argv[2], argv[3]);
    fprintf(stderr, "usage: jpegfixture cmyk|two OUT W H | dump IN OUT\n");
    return 2;
}
