#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "cli/cli_common.h"
#include "cli/png_writer.h"
#include "cli/viewport.h"
#include "core/stage_clock.h"
#include "platform/bitmap.h"
#include "platform/com.h"
#include "shell/thumbnail_render.h"

namespace morvane::cli {

namespace {

using platform::from_utf8;
using clock_type = std::chrono::steady_clock;

// More threads than this only add memory: every extraction holds a whole
// engine and its bitmap.
constexpr long k_max_jobs = 256;
constexpr auto k_progress_period = std::chrono::milliseconds(100);

// The last component of a path, trailing slashes ignored.
std::string file_name(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The processors this process may run on (taskset and cpusets count).
unsigned available_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

struct batch_options {
    LONG width = 256;
    LONG height = 256;
    unsigned jobs = 0; // 0: one per available core
    bool viewport = false;
    bool scripts = false;
    std::string out_dir;
    std::string timings; // the JSON lines file of --timings, or empty
    std::vector<std::string> inputs;
};

// One input file and what became of it.
struct batch_item {
    std::string input;
    std::string output;
    std::string error; // empty when the thumbnail was written
    double milliseconds = 0;
    // --timings: the engine's stages, the PNG writing, and the thread's CPU time for the file.
    stage_times stages;
    double encode_ms = 0;
    double cpu_ms = 0;
};

// Parses the batch arguments; a usage error is reported and gives false.
bool parse_options(const std::vector<std::string>& args, batch_options& options, int& status)
{
    bool have_size = false, have_width = false, have_height = false;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_done || a.empty() || a[0] != '-' || a == "-") {
            options.inputs.push_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--batch") {
            continue;
        } else if (a == "--viewport") {
            options.viewport = true;
        } else if (a == "--scripts") {
            options.scripts = true;
        } else if (a == "--size" || a == "--width" || a == "--height" || a == "--jobs" || a == "--out-dir" ||
                   a == "--timings") {
            if (i + 1 >= args.size()) {
                status = usage_error(a, "missing value");
                return false;
            }
            const std::string& value = args[++i];
            if (a == "--out-dir" || a == "--timings") {
                if (value.empty()) {
                    status = usage_error(a, a == "--out-dir" ? "empty directory name" : "empty file name");
                    return false;
                }
                (a == "--out-dir" ? options.out_dir : options.timings) = value;
                continue;
            }
            const long max = a == "--jobs" ? k_max_jobs : k_max_side;
            long v = 0;
            if (!parse_whole(value, max, v)) {
                status = usage_error(a, "expected a whole number from 1 to " + std::to_string(max) + ", got '" +
                                            value + "'");
                return false;
            }
            if (a == "--jobs") {
                options.jobs = static_cast<unsigned>(v);
            } else if (a == "--size") {
                options.width = options.height = static_cast<LONG>(v);
                have_size = true;
            } else if (a == "--width") {
                options.width = static_cast<LONG>(v);
                have_width = true;
            } else {
                options.height = static_cast<LONG>(v);
                have_height = true;
            }
        } else {
            status = usage_error(a, "unknown option");
            return false;
        }
    }
    if (have_size && (have_width || have_height)) {
        status = usage_error("--size", "cannot be combined with --width/--height");
        return false;
    }
    if (have_width != have_height) {
        status = usage_error(have_width ? "--width" : "--height", "needs its partner option");
        return false;
    }
    if (options.out_dir.empty()) {
        status = usage_error("--batch", "--out-dir DIR is required");
        return false;
    }
    if (options.inputs.empty()) {
        status = usage_error("--batch", "no input files");
        return false;
    }
    return true;
}

// The output directory exists afterwards, or the cause is in `error`.
bool prepare_out_dir(const std::string& dir, std::string& error)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "not a directory";
        return false;
    }
    if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return true;
    error = std::string("cannot create the directory: ") + std::strerror(errno);
    return false;
}

// Runs the file manager's calls for one file on the calling thread: the
// picture, or null with the cause in item.error.
HBITMAP extract_one(IClassFactory& factory, batch_item& item, LONG width, LONG height)
{
    SetErrorInfo(0, nullptr);
    com_ptr<IPersistFile> persist;
    HRESULT hr = factory.CreateInstance(nullptr, IID_IPersistFile, persist.out());
    if (FAILED(hr)) {
        item.error = cause_of(hr, "CreateInstance");
        return nullptr;
    }
    hr = persist.p->Load(from_utf8(absolute_path(item.input)).c_str(), 0);
    if (FAILED(hr)) {
        item.error = cause_of(hr, "Load");
        return nullptr;
    }
    com_ptr<IExtractImage> extract;
    hr = persist.p->QueryInterface(IID_IExtractImage, extract.out());
    if (FAILED(hr)) {
        item.error = cause_of(hr, "QueryInterface(IExtractImage)");
        return nullptr;
    }
    DWORD priority = 0;
    DWORD flags = IEIFLAG_CACHE;
    const SIZE size{width, height};
    hr = extract.p->GetLocation(nullptr, 0, &priority, &size, 32, &flags);
    if (FAILED(hr)) {
        item.error = cause_of(hr, "GetLocation");
        return nullptr;
    }
    HBITMAP bitmap = nullptr;
    hr = extract.p->Extract(&bitmap);
    if (FAILED(hr) || !bitmap) {
        item.error = cause_of(hr, "Extract");
        return nullptr;
    }
    return bitmap;
}

// The drawing code of Extract run in this process, so that the engine's
// stages can be timed (the module's own copy of the engine cannot be
// reached from here): the same picture, without the COM calls around it.
HBITMAP draw_in_process(batch_item& item, LONG width, LONG height)
{
    std::u16string why;
    HBITMAP bitmap = shell::render_thumbnail(from_utf8(absolute_path(item.input)), width, height, why);
    if (!bitmap) item.error = why.empty() ? "the thumbnail could not be drawn" : platform::to_utf8(why);
    return bitmap;
}

double cpu_now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// What the threads share: the next file to take, the count of finished
// ones, and the terminal.
class batch_run {
public:
    batch_run(std::vector<batch_item>& items, const batch_options& options, bool progress)
        : m_items(items), m_options(options), m_progress(progress)
    {
    }

    void worker(shell_module& module)
    {
        com_ptr<IClassFactory> factory;
        SetErrorInfo(0, nullptr);
        const HRESULT hr = module.m_get_class_object(k_clsid_ext_thumbnail, IID_IClassFactory, factory.out());
        const std::string factory_error = FAILED(hr) ? cause_of(hr, "DllGetClassObject") : std::string();
        const bool timed = !m_options.timings.empty();
        if (timed) enable_stage_clock(true);
        for (;;) {
            const std::size_t index = m_next.fetch_add(1);
            if (index >= m_items.size()) break;
            batch_item& item = m_items[index];
            if (item.error.empty()) {
                // The thread's CPU clock is a system call: read before the
                // wall clock starts, so that the total does not count it.
                const double cpu_start = timed ? cpu_now_ms() : 0;
                const auto start = clock_type::now();
                if (timed) take_stage_times();
                make_picture(factory.p, factory_error, item);
                item.milliseconds = ms_since(start);
                if (timed) {
                    item.stages = take_stage_times();
                    item.cpu_ms = cpu_now_ms() - cpu_start;
                }
            }
            finished(item);
        }
        if (timed) enable_stage_clock(false);
    }

    // Redraws the progress line until every file is done.
    void watch()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (m_done < m_items.size()) {
            if (m_progress) draw_progress();
            m_changed.wait_for(lock, k_progress_period);
        }
        if (m_progress) std::fputs("\r\x1b[K", stderr);
    }

    std::size_t failed() const { return m_failed; }

private:
    void make_picture(IClassFactory* factory, const std::string& factory_error, batch_item& item)
    {
        // The module catches everything at its boundary; what is left here
        // (pixel copies of a large picture) can only run out of memory, and
        // that must cost one file, not the process.
        try {
            if (m_options.viewport || m_options.scripts) {
                platform::bitmap_pixels pixels;
                direct_options options;
                options.viewport = m_options.viewport;
                options.scripts = m_options.scripts;
                options.report = [this, &item](const std::string& line) { note(item, line); };
                if (!render_direct(item.input, m_options.width, m_options.height, options, pixels, item.error)) {
                    if (item.error.empty()) item.error = "cannot be drawn";
                    return;
                }
                write(item, pixels_of(pixels));
                return;
            }
            struct owned_bitmap {
                HBITMAP handle = nullptr;
                ~owned_bitmap()
                {
                    if (handle) DeleteObject(handle);
                }
            } bitmap;
            if (!m_options.timings.empty())
                bitmap.handle = draw_in_process(item, m_options.width, m_options.height);
            else if (factory)
                bitmap.handle = extract_one(*factory, item, m_options.width, m_options.height);
            else
                item.error = factory_error;
            if (!bitmap.handle) return;
            // Written straight from the bitmap's rows: no copy of the picture.
            png_pixels pixels;
            if (!pixels_of(bitmap.handle, pixels) || pixels.width != static_cast<std::uint32_t>(m_options.width) ||
                pixels.height != static_cast<std::uint32_t>(m_options.height))
                item.error = "the module returned a bitmap of the wrong shape";
            else
                write(item, pixels);
        } catch (const std::bad_alloc&) {
            item.error = "out of memory";
        }
    }

    static void write(batch_item& item, const png_pixels& pixels)
    {
        const auto start = clock_type::now();
        if (!write_png(item.output, pixels, item.error)) item.error = item.output + ": " + item.error;
        item.encode_ms = ms_since(start);
    }

    // A script's error or limit: reported, the file is still drawn.
    void note(const batch_item& item, const std::string& line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_progress) std::fputs("\r\x1b[K", stderr);
        report(item.input, line);
    }

    void finished(const batch_item& item)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_done;
        if (!item.error.empty()) {
            ++m_failed;
            if (m_progress) std::fputs("\r\x1b[K", stderr);
            report(item.input, item.error);
        }
        // The watcher redraws on its own period; it is woken only to finish.
        if (m_done == m_items.size()) m_changed.notify_one();
    }

    void draw_progress()
    {
        std::fprintf(stderr, "\r\x1b[K%s: %zu/%zu done, %zu failed", k_program, m_done, m_items.size(), m_failed);
        std::fflush(stderr);
    }

    std::vector<batch_item>& m_items;
    const batch_options& m_options;
    const bool m_progress;
    std::atomic<std::size_t> m_next{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_done = 0;
    std::size_t m_failed = 0;
};

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes pass as they are (file names are UTF-8 or taken as such).
std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One line of --timings: every stage in milliseconds, and the failure if any.
std::string timing_line(const batch_item& item)
{
    char numbers[256];
    std::snprintf(numbers, sizeof numbers,
                  ",\"load_ms\":%.3f,\"layout_ms\":%.3f,\"render_ms\":%.3f,\"encode_ms\":%.3f,\"total_ms\":%.3f,"
                  "\"cpu_ms\":%.3f",
                  item.stages[stage::load], item.stages[stage::layout], item.stages[stage::render], item.encode_ms,
                  item.milliseconds, item.cpu_ms);
    std::string line = "{\"file\":" + json_string(item.input) + numbers;
    if (!item.error.empty()) line += ",\"error\":" + json_string(item.error);
    return line + "}\n";
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2) return upper;
    return (upper + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
}

} // namespace

bool is_batch_request(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--batch") return true;
    }
    return false;
}

int run_batch(const std::vector<std::string>& args)
{
    batch_options options;
    int status = 0;
    if (!parse_options(args, options, status)) return status;

    std::string error;
    if (!prepare_out_dir(options.out_dir, error)) {
        report(options.out_dir, error);
        return k_exit_failed;
    }
    // Opened before any work, so that a bad name costs nothing.
    std::FILE* timings = nullptr;
    if (!options.timings.empty()) {
        timings = std::fopen(options.timings.c_str(), "w");
        if (!timings) {
            report(options.timings, std::string("cannot write: ") + std::strerror(errno));
            return k_exit_failed;
        }
    }
    struct closer {
        std::FILE*& file;
        ~closer()
        {
            if (file) std::fclose(file);
        }
    } close_timings{timings};
    const std::string module_path = cli::module_path();
    shell_module module;
    if (!module.open(module_path, error)) {
        report(module_path, error);
        return k_exit_failed;
    }

    // Two inputs with the same file name would write the same output from
    // two threads at once: the later one is refused instead.
    std::vector<batch_item> items(options.inputs.size());
    std::map<std::string, std::string> owners;
    const std::string prefix = options.out_dir.back() == '/' ? options.out_dir : options.out_dir + "/";
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].input = options.inputs[i];
        items[i].output = prefix + file_name(options.inputs[i]) + ".png";
        const auto owner = owners.emplace(items[i].output, items[i].input);
        if (!owner.second) items[i].error = "same output file " + items[i].output + " as " + owner.first->second;
    }

    unsigned jobs = options.jobs ? options.jobs : available_cores();
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, items.size()));
    batch_run run(items, options, isatty(STDERR_FILENO) == 1);
    const auto start = clock_type::now();
    std::vector<std::thread> threads;
    threads.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) {
        try {
            threads.emplace_back([&] { run.worker(module); });
        } catch (const std::system_error&) {
            break; // the system has no more threads to give: go on with those made
        }
    }
    if (threads.empty()) run.worker(module);
    jobs = static_cast<unsigned>(std::max<std::size_t>(threads.size(), 1));
    run.watch();
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();

    if (timings) {
        for (const batch_item& item : items) std::fputs(timing_line(item).c_str(), timings);
        const bool written = std::ferror(timings) == 0;
        const bool closed = std::fclose(timings) == 0;
        timings = nullptr;
        if (!written || !closed) {
            report(options.timings, std::string("cannot write: ") + std::strerror(errno));
            status = k_exit_failed;
        }
    }
    std::vector<double> times;
    for (const batch_item& item : items)
        if (item.error.empty()) times.push_back(item.milliseconds);
    std::printf("%s: %zu files: %zu written to %s, %zu failed; %.2f s on %u thread%s, median %.1f ms per file\n",
                k_program, items.size(), times.size(), options.out_dir.c_str(), run.failed(), seconds, jobs,
                jobs == 1 ? "" : "s", median(times));
    return run.failed() ? k_exit_failed : status;
}

} // namespace morvane::cli
