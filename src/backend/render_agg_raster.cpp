// The rasteriser's row sort: the cells of one row ordered by x.
#include "backend/render_agg_impl.h"

#include <algorithm>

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

} // namespace agg
