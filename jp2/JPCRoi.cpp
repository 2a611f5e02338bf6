/*
 * Builds region-of-interest masks of 255 and 0 bytes and hands them out row by row through nodes.
 * The rectangle source maps one image rectangle onto each component's sample grid by rounding up
 * through its sub-sampling. Each node it creates crops that rectangle to one tile-component region
 * and deletes itself on release. The mask-image source keeps one node per tile span and reads its
 * mask one row at a time, only when some node's queue is empty; each row is binarised, resampled
 * to every component's size and queued, with a repeat count, on every node. Its nodes must be
 * acquired top to bottom and released before the next region of the same span.
 */
#include "JPCRoi.h"

#include "JPCWriterStatus.h"
#include "hc_status.h"
#include "hci_bandbuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Halcyra {

namespace {

// ceil(a / b) for b > 0, negative a included.
int64_t ceilDiv(int64_t a, int64_t b)
{
    // For a = -3, b = 2: -(3 / 2) = -1, the ceiling of -1.5; for a = 3: (3 + 1) / 2 = 2.
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

} // namespace

kdu_roi_node::~kdu_roi_node() = default;

// ------------------------------------------------------------- rectangles

kdu_roi_rect::kdu_roi_rect(const std::vector<RoiDims>& subsampling, const RoiDims& region, bool inside)
    : m_inside(inside)
{
    try {
        for (const RoiDims& s : subsampling) {
            // A sub-sampling of zero or less is treated as 1, so the division is never by zero.
            const int64_t sy = std::max(1, s.rows);
            const int64_t sx = std::max(1, s.cols);
            const int64_t top = ceilDiv(region.row, sy);
            const int64_t left = ceilDiv(region.col, sx);
            // Bottom and right are exclusive edges, rounded up like top and left, and summed in 64
            // bits before dividing. Row 10 with 20 rows at sub-sampling 2 gives top 5 and bottom
            // ceil(30 / 2) = 15, so rows 5 to 14.
            const int64_t bottom = ceilDiv(int64_t(region.row) + region.rows, sy);
            const int64_t right = ceilDiv(int64_t(region.col) + region.cols, sx);
            RoiDims r;
            r.row = int32_t(top);
            r.col = int32_t(left);
            r.rows = int32_t(bottom - top);
            r.cols = int32_t(right - left);
            m_rects.push_back(r);
        }
    } catch (const std::bad_alloc&) {
        throw HCUtilException(HC_OUT_OF_MEMORY);
    }
}

kdu_roi_node* kdu_roi_rect::acquire_node(int32_t component, const RoiDims& region)
{
    // An unknown component gives null, the same as an allocation failure; a returned node belongs
    // to the caller until its release() deletes it.
    if (component < 0 || size_t(component) >= m_rects.size())
        return nullptr;
    // The rectangle's part inside the region.
    const RoiDims& r = m_rects[size_t(component)];
    const int64_t top = std::max<int64_t>(r.row, region.row);
    const int64_t left = std::max<int64_t>(r.col, region.col);
    const int64_t bottom = std::min<int64_t>(int64_t(r.row) + r.rows, int64_t(region.row) + region.rows);
    const int64_t right = std::min<int64_t>(int64_t(r.col) + r.cols, int64_t(region.col) + region.cols);
    RoiDims part;
    part.row = int32_t(top);
    part.col = int32_t(left);
    // Clamping to zero turns a rectangle that misses the region into an empty part, which pull()
    // then reports as all outside.
    part.rows = int32_t(std::max<int64_t>(0, bottom - top));
    part.cols = int32_t(std::max<int64_t>(0, right - left));
    return new (std::nothrow) kd_roi_rect_node(region, part, m_inside);
}

kd_roi_rect_node::kd_roi_rect_node(const RoiDims& region, const RoiDims& rect, bool inside)
    : m_region(region), m_rect(rect), m_inside(inside)
{
}

void kd_roi_rect_node::pull(uint8_t* buffer, int32_t width)
{
    const uint8_t in = m_inside ? 255 : 0;
    const uint8_t out = m_inside ? 0 : 255;
    // Width zero or less returns before the row counter moves, so such a call does not consume a
    // row.
    if (width <= 0)
        return;
    // A row is all outside when the part is empty, when its rows are used up, or while the next
    // row still lies above the part's top.
    if (m_rect.rows <= 0 || m_rect.cols <= 0 || m_region.row < m_rect.row) {
        std::memset(buffer, out, size_t(width));
    } else {
        // Columns before the part's left edge are clamped to [0, width], and the inside span is
        // cut so that the three spans fill exactly width bytes.
        const int32_t before = std::min(width, std::max(0, m_rect.col - m_region.col));
        const int32_t inside = std::min(width - before, m_rect.cols);
        std::memset(buffer, out, size_t(before));
        std::memset(buffer + before, in, size_t(inside));
        std::memset(buffer + before + inside, out, size_t(width - before - inside));
        // The part's top moves down with each row delivered inside it; once its row count reaches
        // zero, the rest of the region is outside.
        ++m_rect.row;
        --m_rect.rows;
    }
    ++m_region.row;
}

// ------------------------------------------------------------ mask images

kd_roi_graphics_node::kd_roi_graphics_node(kdu_roi_graphics* owner, int32_t col, int32_t width, int32_t rows)
    : m_owner(owner), m_col(col), m_width(width), m_rowsLeft(rows)
{
}

void kd_roi_graphics_node::pull(uint8_t* buffer, int32_t width)
{
    // A read can queue nothing for this node, for example when the mask row stands for no row of a
    // smaller component, so reading repeats until a row arrives or the mask ends.
    while (m_queue.empty()) {
        if (!m_owner->readMaskRow()) {
            // Nothing more to read: the rest lies outside the region.
            std::memset(buffer, 0, size_t(std::max(0, width)));
            m_pending = std::max(0, m_pending - 1);
            return;
        }
    }
    Row& row = m_queue.front();
    const size_t n = std::min(row.bytes.size(), size_t(std::max(0, width)));
    std::memcpy(buffer, row.bytes.data(), n);
    std::memset(buffer + n, 0, size_t(std::max(0, width)) - n);
    // One queued Row can stand for several component rows; it stays at the front until its count
    // is used up.
    if (--row.count == 0)
        m_queue.pop_front();
    m_pending = std::max(0, m_pending - 1);
}

void kd_roi_graphics_node::release()
{
    // Rows acquired but not pulled are dropped from the queue first; any not yet queued go to
    // m_skip, so that later mask reads discard them for this node.
    while (m_pending > 0 && !m_queue.empty()) {
        Row& row = m_queue.front();
        const int32_t used = std::min(row.count, m_pending);
        row.count -= used;
        m_pending -= used;
        if (row.count == 0)
            m_queue.pop_front();
    }
    m_skip += m_pending;
    m_pending = 0;
}

kdu_roi_graphics::kdu_roi_graphics(const std::vector<Component>& components, HCIImageStage* mask, int32_t maskWidth,
                                   int32_t maskHeight)
    : m_mask(mask), m_maskWidth(maskWidth), m_maskHeight(maskHeight)
{
    // Only a non-null, one-band, 8-bit mask with a positive size is accepted; anything else throws
    // code 3.
    if (!mask || maskWidth <= 0 || maskHeight <= 0 || mask->getNumBands() != 1 ||
        mask->getDataType() != HCI_SAMPLE_UINT8)
        throw HCUtilException(3);
    try {
        m_row.assign(size_t(maskWidth), 0);
        for (const Component& c : components) {
            ComponentState state;
            state.width = std::max(0, c.width);
            state.height = std::max(0, c.height);
            state.rowsLeft = state.height;
            // Starting the vertical accumulator at half the height centres the sampling: with
            // height 2 and mask height 4, mask rows 0 and 2 are selected.
            state.vertical = state.height / 2;
            // Sized width plus ceil(width / maskWidth); the horizontal loop stops at this size,
            // and the fill loop pads up to it.
            state.resampled.assign(size_t(state.width) + size_t(ceilDiv(state.width, maskWidth)), 0);
            for (const auto& span : c.tiles)
                state.nodes.emplace_back(new kd_roi_graphics_node(this, span.first, span.second, state.height));
            m_components.push_back(std::move(state));
        }
    } catch (const std::bad_alloc&) {
        throw HCUtilException(HC_OUT_OF_MEMORY);
    }
}

kdu_roi_graphics::~kdu_roi_graphics() = default;

kdu_roi_node* kdu_roi_graphics::acquire_node(int32_t component, const RoiDims& region)
{
    if (component < 0 || size_t(component) >= m_components.size())
        throw HCUtilException(J2K_ROI_UNKNOWN_REGION);
    for (auto& node : m_components[size_t(component)].nodes) {
        // Nodes are matched on column and width only; the region's row is used just for the order
        // check below.
        if (node->m_col != region.col || node->m_width != region.cols)
            continue;
        // A node must be released before its next region, and regions must follow with no gap:
        // after rows 0 to 3, the next must start at row 4.
        if (node->m_pending != 0 || region.row != node->m_nextRow)
            throw HCUtilException(J2K_ROI_OUT_OF_ORDER);
        // A zero-width node never takes rows from its queue, so nothing is marked pending for it.
        node->m_pending = node->m_width == 0 ? 0 : region.rows;
        node->m_nextRow += region.rows;
        node->m_rowsLeft -= region.rows;
        // The node stays owned by this source's unique_ptr; its release() settles rows and never
        // deletes it.
        return node.get();
    }
    throw HCUtilException(J2K_ROI_UNKNOWN_REGION);
}

bool kdu_roi_graphics::readMaskRow()
{
    if (m_rowsRead >= m_maskHeight)
        return false;
    {
        uint8_t* planes[1] = {m_row.data()};
        HCIBandBuffer row(*m_mask->getPixelProps(), uint32_t(m_maskWidth), 1, planes);
        // Reads mask row m_rowsRead, one row high across the full mask width, into m_row; a failed
        // read ends reading just as running out of rows does.
        if (m_mask->read(HCISceneRect(0.0, double(m_rowsRead), double(m_maskWidth), 1.0, 1.0), row) != HC_OK)
            return false;
    }
    ++m_rowsRead;
    for (uint8_t& b : m_row)
        b = b != 0 ? 255 : 0;
    const bool last = m_rowsRead == m_maskHeight;
    for (ComponentState& c : m_components) {
        // Component rows this mask row stands for.
        int32_t count = 0;
        if (c.vertical >= 0) {
            // Each mask row adds height and each component row taken subtracts maskHeight. With
            // height 2, maskHeight 4 and a start of 1: row 0 counts 1 (1 to -3, then -1), row 1
            // counts 0 (back to 1), row 2 counts 1, row 3 counts 0.
            while (c.vertical >= 0) {
                c.vertical -= m_maskHeight;
                ++count;
            }
        }
        c.vertical += c.height;
        count = std::min(count, c.rowsLeft);
        // The last mask row supplies every component row still owed, so rounding never leaves a
        // component short.
        if (last)
            count = c.rowsLeft;
        c.rowsLeft -= count;
        if (count <= 0)
            continue;
        // Resampled across to the component's width.
        int64_t across = c.width / 2;
        size_t out = 0;
        for (int32_t i = 0; i < m_maskWidth; ++i) {
            while (across >= 0 && out < c.resampled.size()) {
                c.resampled[out++] = m_row[size_t(i)];
                across -= m_maskWidth;
            }
            across += c.width;
        }
        // Slots the loop did not reach repeat the previous sample, or 0 at the start.
        for (; out < c.resampled.size(); ++out)
            c.resampled[out] = out > 0 ? c.resampled[out - 1] : 0;
        // Each tile node takes its span.
        size_t offset = 0;
        for (auto& node : c.nodes) {
            if (node->m_width <= 0)
                continue;
            // Spans are cut from the resampled row by adding up the node widths in order; the
            // nodes' column values play no part here.
            const size_t begin = std::min(offset, c.resampled.size());
            const size_t end = std::min(offset + size_t(node->m_width), c.resampled.size());
            offset += size_t(node->m_width);
            int32_t left = count;
            // Rows released without being pulled are used up here first, before anything is
            // queued.
            const int32_t skipped = std::min(node->m_skip, left);
            node->m_skip -= skipped;
            left -= skipped;
            // One Row with a count covers all the component rows this mask row stands for.
            if (left > 0)
                node->m_queue.push_back(kd_roi_graphics_node::Row{
                    left, std::vector<uint8_t>(c.resampled.begin() + long(begin), c.resampled.begin() + long(end))});
        }
    }
    return true;
}

} // namespace Halcyra
