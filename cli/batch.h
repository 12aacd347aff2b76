// Batch mode of morvane-thumb: thumbnails for many files at once, one
// thumbnail object per file as a file manager makes them, the extractions
// spread over several threads.
#pragma once

#include <string>
#include <vector>

namespace morvane::cli {

// True when the arguments (without the program name) ask for the batch mode.
bool is_batch_request(const std::vector<std::string>& args);

// Runs `--batch [--viewport] [--scripts] [--size N | --width W --height H] [--jobs J]
// [--timings FILE] --out-dir DIR IN...`: writes DIR/<file name of IN>.png for
// every IN, reports each failure as one line "morvane-thumb: IN: cause" on
// stderr, a progress line while stderr is a terminal and a summary on stdout.
// With --timings, FILE gets one JSON object a line per IN, in input order:
// file, load_ms, layout_ms, render_ms, encode_ms, total_ms, cpu_ms (and
// error for a failure); the thumbnails are then drawn by Extract's drawing
// code in this process, whose stages can be timed. Returns the exit status:
// 0 when every file got its thumbnail, 1 when any failed, 2 for a usage
// error.
int run_batch(const std::vector<std::string>& args);

} // namespace morvane::cli
