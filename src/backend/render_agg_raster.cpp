// The rasteriser's sorts: all cells by row, and the cells of one row by x.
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

} // namespace agg
