// The rasteriser's sorts (all cells by row, the cells of one row by x) and its row sweep.
#include "backend/render_agg_impl.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace agg {

// Rows of a thumbnail cross a handful of edges, so their cells are sorted
// by insertion, moving each cell pointer once per place it passes. AGG's
// own insertion sort swaps neighbours, which the compiler turns into
// overlapping 16-byte stores and loads that stall on every step. Long rows
// go to introsort. Cells of equal x may come out in any order: the sweep
// sums them.
template <>
void qsort_cells<cell_aa>(cell_aa** start, unsigned num)
{
    constexpr unsigned k_insertion_limit = 16;
    if (num > k_insertion_limit) {
        std::sort(start, start + num, [](const cell_aa* a, const cell_aa* b) { return a->x < b->x; });
        return;
    }
    for (unsigned i = 1; i < num; ++i) {
        cell_aa* const cell = start[i];
        const int x = cell->x;
        unsigned j = i;
        for (; j > 0 && start[j - 1]->x > x; --j) start[j] = start[j - 1];
        start[j] = cell;
    }
}

// The cells ordered by row and, within a row, by x, as AGG's sort orders
// them. Where the outline's width is not much more than its number of
// cells, they are counted into place by x first and then, keeping that
// order, by row: two passes over the cells instead of a sort of every row,
// which chases a pointer per comparison. Wide sparse outlines keep AGG's
// way (a count per column would cost more than the sorts).
template <>
void rasterizer_cells_aa<cell_aa>::sort_cells()
{
    if (m_sorted) return;
    add_curr_cell();
    m_curr_cell.x = std::numeric_limits<int>::max();
    m_curr_cell.y = std::numeric_limits<int>::max();
    m_curr_cell.cover = 0;
    m_curr_cell.area = 0;
    if (m_num_cells == 0) return;

    m_sorted_cells.allocate(m_num_cells, 16);
    m_sorted_y.allocate(m_max_y - m_min_y + 1, 16);
    m_sorted_y.zero();

    // Every cell, block by block, in the order the outline made them.
    auto for_each_cell = [this](auto&& fn) {
        cell_aa** block = m_cells;
        for (unsigned left = m_num_cells; left;) {
            cell_aa* cell = *block++;
            const unsigned n = left > cell_block_size ? unsigned(cell_block_size) : left;
            left -= n;
            for (const cell_aa* end = cell + n; cell != end; ++cell) fn(cell);
        }
    };
    auto rows_to_starts = [this] {
        unsigned start = 0;
        for (unsigned i = 0; i < m_sorted_y.size(); ++i) {
            const unsigned v = m_sorted_y[i].start;
            m_sorted_y[i].start = start;
            start += v;
        }
    };

    const long long width = (long long)m_max_x - m_min_x + 1;
    if (width > 0 && width <= 2 * (long long)m_num_cells + 64) {
        thread_local std::vector<unsigned> column;
        thread_local std::vector<cell_aa*> by_x;
        column.assign(std::size_t(width) + 1, 0);
        by_x.resize(m_num_cells);
        const int min_x = m_min_x, min_y = m_min_y;
        const unsigned columns = unsigned(width);
        unsigned* const col = column.data();
        // The bounds come from the ends of the lines; a cell beyond them
        // (which no line should make) is not counted outside the columns.
        bool inside = true;
        for_each_cell([&](cell_aa* c) {
            const unsigned at = unsigned(c->x) - unsigned(min_x);
            if (at < columns) ++col[at + 1];
            else inside = false;
            ++m_sorted_y[c->y - min_y].start;
        });
        if (inside) {
            for (std::size_t i = 1; i < column.size(); ++i) col[i] += col[i - 1];
            cell_aa** const order = by_x.data();
            for_each_cell([&](cell_aa* c) { order[col[c->x - min_x]++] = c; });
            rows_to_starts();
            cell_aa** const sorted = m_sorted_cells.data();
            for (unsigned i = 0; i < m_num_cells; ++i) {
                cell_aa* const c = order[i];
                sorted_y& row = m_sorted_y[c->y - min_y];
                sorted[row.start + row.num++] = c;
            }
            m_sorted = true;
            return;
        }
        m_sorted_y.zero();
    }

    for_each_cell([this](cell_aa* c) { ++m_sorted_y[c->y - m_min_y].start; });
    rows_to_starts();
    for_each_cell([this](cell_aa* c) {
        sorted_y& row = m_sorted_y[c->y - m_min_y];
        m_sorted_cells[row.start + row.num++] = c;
    });
    for (unsigned i = 0; i < m_sorted_y.size(); ++i) {
        const sorted_y& row = m_sorted_y[i];
        if (row.num) qsort_cells(m_sorted_cells.data() + row.start, row.num);
    }
    m_sorted = true;
}

// AGG's sweep of one row into a scanline, with the same coverage. The
// filling rule, the gamma table and the row are held in locals: AGG reads
// them from the rasteriser for every cell, after the scanline's byte
// stores, which may alias anything.
template <>
template <>
bool rasterizer_scanline_aa<rasterizer_sl_clip_dbl>::sweep_scanline<scanline_u8>(scanline_u8& sl)
{
    const bool even_odd = m_filling_rule == fill_even_odd;
    const int* const gamma = m_gamma;
    auto alpha_of = [even_odd, gamma](int area) {
        int cover = area >> (poly_subpixel_shift * 2 + 1 - aa_shift);
        if (cover < 0) cover = -cover;
        if (even_odd) {
            cover &= aa_mask2;
            if (cover > aa_scale) cover = aa_scale2 - cover;
        }
        if (cover > aa_mask) cover = aa_mask;
        return unsigned(gamma[cover]);
    };
    const int max_y = m_outline.max_y();
    int y = m_scan_y;
    for (;;) {
        if (y > max_y) {
            m_scan_y = y;
            return false;
        }
        sl.reset_spans();
        unsigned num_cells = m_outline.scanline_num_cells(y);
        const cell_aa* const* cells = m_outline.scanline_cells(y);
        int cover = 0;
        while (num_cells) {
            const cell_aa* cur_cell = *cells;
            int x = cur_cell->x;
            int area = cur_cell->area;
            cover += cur_cell->cover;
            // All the cells of one x.
            while (--num_cells) {
                cur_cell = *++cells;
                if (cur_cell->x != x) break;
                area += cur_cell->area;
                cover += cur_cell->cover;
            }
            if (area) {
                const unsigned alpha = alpha_of((cover << (poly_subpixel_shift + 1)) - area);
                if (alpha) sl.add_cell(x, alpha);
                x++;
            }
            if (num_cells && cur_cell->x > x) {
                const unsigned alpha = alpha_of(cover << (poly_subpixel_shift + 1));
                if (alpha) sl.add_span(x, cur_cell->x - x, alpha);
            }
        }
        if (sl.num_spans()) break;
        ++y;
    }
    sl.finalize(y);
    m_scan_y = y + 1;
    return true;
}

} // namespace agg
