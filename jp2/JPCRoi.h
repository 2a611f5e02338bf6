// Region-of-interest masks: for each tile-component, row by row, 255 where
// a sample belongs to the region and 0 elsewhere. kdu_roi_rect describes a
// rectangle (or everything but it), kdu_roi_graphics a mask image resampled
// to each component. Each hands out one node per tile-component region,
// which delivers the rows.
//
// The encoder under this system has no region-of-interest coding, so the
// codestream writer refuses regions (J2K_ROI_UNSUPPORTED); these classes
// stand alone for callers that want the masks.
//
// One thread at a time; a mask source serves all its nodes from one
// sequential reading of the mask image, so each component's regions must
// be asked for top to bottom.
#pragma once

#include "hci_stage.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Halcyra {

// A position (row, column) and a size (rows, columns).
struct RoiDims {
    int32_t row = 0;
    int32_t col = 0;
    int32_t rows = 0;
    int32_t cols = 0;
};

class kdu_roi_node {
public:
    virtual ~kdu_roi_node();
    // Gives the node back to its source.
    virtual void release() = 0;
    // The next row of the region: width bytes of 255 or 0.
    virtual void pull(uint8_t* buffer, int32_t width) = 0;
};

class kd_roi_rect_node : public kdu_roi_node {
public:
    kd_roi_rect_node(const RoiDims& region, const RoiDims& rect, bool inside);
    void release() override { delete this; }
    void pull(uint8_t* buffer, int32_t width) override;

private:
    RoiDims m_region; // row: the next row delivered
    RoiDims m_rect;   // the rectangle's part inside the region
    bool m_inside;
};

class kdu_roi_rect {
public:
    // One sub-sampling (rows, columns) per component; the region in image
    // coordinates. Throws HCUtilException 8 when out of memory.
    kdu_roi_rect(const std::vector<RoiDims>& subsampling, const RoiDims& region, bool inside);
    // The component's rectangle on its own sample grid.
    const RoiDims& getComponentRect(int32_t component) const { return m_rects.at(size_t(component)); }
    // A node for the tile-component region; null when out of memory.
    kdu_roi_node* acquire_node(int32_t component, const RoiDims& region);

private:
    std::vector<RoiDims> m_rects;
    bool m_inside;
};

class kdu_roi_graphics;

class kd_roi_graphics_node : public kdu_roi_node {
public:
    kd_roi_graphics_node(kdu_roi_graphics* owner, int32_t col, int32_t width, int32_t rows);
    void release() override;
    void pull(uint8_t* buffer, int32_t width) override;

private:
    friend class kdu_roi_graphics;
    struct Row {
        int32_t count;
        std::vector<uint8_t> bytes;
    };
    kdu_roi_graphics* m_owner;
    int32_t m_nextRow = 0;
    int32_t m_col;
    int32_t m_width;
    int32_t m_rowsLeft; // rows of the component column not yet asked for
    int32_t m_pending = 0;
    int32_t m_skip = 0;
    std::deque<Row> m_queue;
};

class kdu_roi_graphics {
public:
    // A component: its size and its tiles across, as (column, width) spans
    // of the first tile row.
    struct Component {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<std::pair<int32_t, int32_t>> tiles;
    };

    // mask: an 8-bit grey image (retained) of maskWidth x maskHeight, the
    // full image size. Throws HCUtilException 8 when out of memory, 3 for a
    // mask that is not 8-bit grey or a size of 0.
    kdu_roi_graphics(const std::vector<Component>& components, HCIImageStage* mask, int32_t maskWidth,
                     int32_t maskHeight);
    ~kdu_roi_graphics();
    kdu_roi_graphics(const kdu_roi_graphics&) = delete;
    kdu_roi_graphics& operator=(const kdu_roi_graphics&) = delete;

    // The component's node whose span is the region's. Throws
    // HCUtilException 50945 when none is, 50946 when the node still has
    // rows pending or the region does not start where the node left off.
    // The node stays owned by the source.
    kdu_roi_node* acquire_node(int32_t component, const RoiDims& region);

private:
    friend class kd_roi_graphics_node;
    struct ComponentState {
        int32_t width = 0;
        int32_t height = 0;
        int32_t rowsLeft = 0;
        int64_t vertical = 0; // accumulator
        std::vector<std::unique_ptr<kd_roi_graphics_node>> nodes;
        std::vector<uint8_t> resampled;
    };

    // Reads the next mask row and queues it on every node; false when the
    // mask has no rows left or cannot be read.
    bool readMaskRow();

    std::vector<ComponentState> m_components;
    HCIRefPtr<HCIImageStage> m_mask;
    int32_t m_maskWidth;
    int32_t m_maskHeight;
    int32_t m_rowsRead = 0;
    std::vector<uint8_t> m_row;
};

} // namespace Halcyra
