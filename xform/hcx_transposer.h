// Raster transformers: the transposer, which rotates or mirrors a raster of
// uint8_t or uint16_t samples while copying it through a pixel copier.
#pragma once

#include "hcx_transformer.h"

namespace Halcyra {

// Modes: output pixel (row r, column c) taken from input pixel (W, H the
// input's width and height):
//   0 rotate 90 clockwise       row H-1-c, column r        output H x W
//   1 rotate 180                row H-1-r, column W-1-c    output W x H
//   2 rotate 270 clockwise      row c, column W-1-r        output H x W
//   3 mirror left to right      row r, column W-1-c        output W x H
//   4 mirror top to bottom      row H-1-r, column c        output W x H
template <class T>
class Transposer : public BasicRasterTransformer<PixelCopier<T, T>> {
    static_assert(std::is_same<T, uint8_t>::value || std::is_same<T, uint16_t>::value,
                  "the transposer serves 8- and 16-bit samples");

public:
    // Any mode is accepted here; transform refuses the unknown ones.
    explicit Transposer(uint32_t mode) : mode(mode) {}

    // 15005 without pixels; the copier's prepare (15004, 15002, 15003);
    // 15008 for a mode outside 0 to 4; 15009 for a layout that cannot be
    // walked; 15007 when the output is smaller than the size in the table.
    // Then every input pixel is copied once into the output's region of that
    // size; the rest of the output is untouched. With equal bits per sample
    // the samples move unchanged, otherwise they are rescaled. Palettes and
    // windows are not used.
    void transform() override
    {
        const Raster<T>& out = this->outputRaster;
        const Raster<T>& in = this->inputRaster;
        if (!out.pixels || !in.pixels)
            throwTransformerError(HCX_NO_PIXELS);
        this->pixelOperator.prepare(out.info, in.info);
        if (mode > 4)
            throwTransformerError(HCX_BAD_MODE);
        out.checkLayout(true);
        in.checkLayout(true);
        const bool turned = mode == 0 || mode == 2;
        const uint32_t needWidth = turned ? in.height : in.width;
        const uint32_t needHeight = turned ? in.width : in.height;
        if (out.width < needWidth || out.height < needHeight)
            throwTransformerError(HCX_OUTPUT_TOO_SMALL);
        if (in.width == 0 || in.height == 0)
            return;
        if (out.info.bitsPerSample == in.info.bitsPerSample)
            run([this](T* d, const T* s) { this->pixelOperator.movePixel(d, s); });
        else
            run([this](T* d, const T* s) { this->pixelOperator.applyPixel(d, s); });
    }

    uint32_t getMode() const { return mode; }

private:
    // Each output row starts at an input pixel and walks the input by a
    // fixed byte step; offsets are signed 64-bit, so walking backward never
    // forms a pointer outside the input.
    template <class Copy>
    void run(Copy copy) const
    {
        const Raster<T>& out = this->outputRaster;
        const Raster<T>& in = this->inputRaster;
        const uint32_t w = in.width;
        const uint32_t h = in.height;
        const bool turned = mode == 0 || mode == 2;
        const uint32_t outRows = turned ? w : h;
        const uint32_t outColumns = turned ? h : w;
        const int64_t outStep = out.pixelOffset(1);
        const int64_t rowStep = static_cast<int64_t>(in.rowBytes);
        const int64_t pixelStep = in.pixelOffset(1);
        for (uint32_t r = 0; r < outRows; ++r) {
            int64_t start = 0;
            int64_t step = 0;
            switch (mode) {
            case 0: start = in.rowOffset(h - 1) + in.pixelOffset(r); step = -rowStep; break;
            case 1: start = in.rowOffset(h - 1 - r) + in.pixelOffset(w - 1); step = -pixelStep; break;
            case 2: start = in.pixelOffset(w - 1 - r); step = rowStep; break;
            case 3: start = in.rowOffset(r) + in.pixelOffset(w - 1); step = -pixelStep; break;
            default: start = in.rowOffset(h - 1 - r); step = pixelStep; break;
            }
            int64_t o = out.rowOffset(r);
            int64_t i = start;
            for (uint32_t c = 0; c < outColumns; ++c, o += outStep, i += step)
                copy(out.at(o), in.at(i));
        }
    }

    uint32_t mode;
};

} // namespace Halcyra
