#include "workbook/workbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "workbook/package_parts.h"
#include "workbook/sheet_parser.h"
#include "workbook/xml_scan.h"
#include "workbook/zip_archive.h"

namespace velmora::workbook {

namespace {

// The inflated size of a package may be this many times its file size (plus the floor, for tiny
// files): real workbooks stay far below (sheet XML of numbers inflates 3 to 15 times,
// formatting-heavy sheets some 100 times), while a zip bomb inflates a thousand times. Sheets are
// streamed, so the cap bounds time; memory is bounded by the caps on cells and text.
constexpr std::uint64_t inflate_ratio = 200;
constexpr std::uint64_t inflate_floor = 64ull << 20;
// Pieces of inflated XML small enough to stay in the core's cache between inflating and parsing;
// the buffer grows only for a single element longer than that.
constexpr std::size_t first_buffer = 256u << 10;
constexpr std::size_t largest_buffer = 256u << 20;

// The open file, read piece by piece through the archive.
struct open_file {
    int fd = -1;
    std::uint64_t size = 0;
    ~open_file() {
        if (fd >= 0) ::close(fd);
    }
};

std::string not_regular(mode_t mode) {
    const char* kind = S_ISDIR(mode)    ? "a folder"
                       : S_ISFIFO(mode) ? "a named pipe"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                                        : "something else";
    return std::string("not a regular file but ") + kind;
}

void open_for_reading(const std::filesystem::path& path, const std::string& name, open_file& out) {
    // Only regular files (links followed) are opened: opening a named pipe waits for a writer
    // that may never come, and a device may never end. O_NONBLOCK covers a swap between the
    // check and the open.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw workbook_error(name, std::string("cannot open the file: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw workbook_error(name, not_regular(st.st_mode));
    out.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (out.fd < 0)
        throw workbook_error(name, std::string("cannot open the file: ") + std::strerror(errno));
    if (fstat(out.fd, &st) != 0) {
        throw workbook_error(name, std::string("cannot read the file: ") + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw workbook_error(name, not_regular(st.st_mode));
    out.size = static_cast<std::uint64_t>(st.st_size);
    if (out.size == 0) throw workbook_error(name, "the file is empty");
    // The file is read once, front to back within each part.
    posix_fadvise(out.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

class loader {
public:
    loader(const zip::byte_source& source, std::string name, const progress_fn& progress)
        : name_(std::move(name)), progress_(progress), archive_(source, name_) {
        std::uint64_t phys = zip::physical_memory();
        if (phys == 0) phys = 8ull << 30;
        std::uint64_t by_file = source.size() * inflate_ratio + inflate_floor;
        budget_.limit = std::min(by_file, 2 * phys);
        budget_.reason = "the cap is " + std::to_string(inflate_floor >> 20) + " MiB plus " +
                         std::to_string(inflate_ratio) +
                         " times the file size, and at most twice this machine's memory";
        // Half the memory for the cells, and no more than a sheet's runs can index.
        cells_limit_ = std::min<std::uint64_t>(phys / 2 / sizeof(std::uint64_t), 0xFFFFFFFFu);
    }

    std::unique_ptr<workbook> run() {
        std::string wb_part = "xl/workbook.xml";
        if (const zip::entry* root = archive_.find_part("_rels/.rels")) {
            auto root_rels = parse(
                root->name, [&] { return package::parse_relationships(small_part(*root), ""); });
            for (const auto& r : root_rels) {
                if (package::has_type(r, "officeDocument") && !r.external) {
                    wb_part = r.target;
                    break;
                }
            }
        }
        const zip::entry* wb_entry = archive_.find_part(wb_part);
        if (!wb_entry) {
            throw workbook_error(
                name_, "not a workbook: the package has no workbook part (" + wb_part + ")");
        }
        std::vector<package::relationship> rels;
        if (const zip::entry* e = archive_.find_part(package::rels_name(wb_part))) {
            rels = parse(e->name,
                         [&] { return package::parse_relationships(small_part(*e), wb_part); });
        }
        package::workbook_part info =
            parse(wb_part, [&] { return package::parse_workbook(small_part(*wb_entry), rels); });
        auto wb = std::make_unique<workbook>(name_, info.date1904);

        std::string shared_pool;
        std::vector<std::uint64_t> shared;
        if (const zip::entry* e =
                related_part(rels, "sharedStrings", wb_part, "sharedStrings.xml")) {
            shared = parse(e->name, [&] {
                return package::parse_shared_strings(small_part(*e), shared_pool);
            });
        }
        const std::size_t shared_count = shared.size();
        wb->set_shared_strings(std::move(shared_pool), std::move(shared));
        std::vector<std::uint8_t> dates;
        if (const zip::entry* e = related_part(rels, "styles", wb_part, "styles.xml")) {
            dates = parse(e->name, [&] { return package::parse_date_styles(small_part(*e)); });
        }

        std::vector<const zip::entry*> parts;
        for (const auto& s : info.sheets) {
            if (s.chart) {
                parts.push_back(nullptr);  // nothing to read
                continue;
            }
            const zip::entry* e = s.part.empty() ? nullptr : archive_.find_part(s.part);
            if (!e) {
                throw workbook_error(name_,
                                     s.part.empty() ? "the workbook names no part for this sheet"
                                                    : "the sheet's part " + s.part + " is missing",
                                     s.name);
            }
            parts.push_back(e);
        }

        sheet_context ctx;
        ctx.file = name_;
        ctx.shared_strings = shared_count;
        ctx.date_styles = &dates;
        ctx.date1904 = info.date1904;
        ctx.cells_used = &cells_used_;
        ctx.cells_limit = cells_limit_;
        ctx.text_used = &text_used_;
        ctx.text_limit = std::min(budget_.limit, cells_limit_ * 16);

        std::vector<sheet> sheets(info.sheets.size());
        parse_sheets(ctx, info, parts, sheets);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (!parts[i]) sheets[i] = sheet_builder().finish(info.sheets[i].name);  // a chart
        }
        wb->reserve_sheets(sheets.size());
        for (auto& s : sheets) wb->add_sheet(std::move(s));
        if (progress_) progress_(1.0);
        return wb;
    }

private:
    template <class F>
    auto parse(const std::string& part, F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const xml::xml_error& e) {
            throw workbook_error(name_, "part " + part + ": " + e.cause);
        }
    }

    const zip::entry* related_part(const std::vector<package::relationship>& rels,
                                   std::string_view type, const std::string& wb_part,
                                   const char* usual) {
        // A missing table of strings or styles is not fatal by itself: a cell that needs a
        // shared string fails then, naming itself, and without styles no number is a date.
        for (const auto& r : rels) {
            if (package::has_type(r, type) && !r.external) return archive_.find_part(r.target);
        }
        // Some writers leave the relationship out but still write the part in its usual place.
        return archive_.find_part(package::resolve_target(wb_part, usual));
    }

    std::string small_part(const zip::entry& e) {
        std::uint64_t used = budget_.used.load();
        std::uint64_t room = used >= budget_.limit ? 0 : budget_.limit - used;
        if (e.uncompressed_size > room) {
            throw workbook_error(name_, "the part " + e.name + " inflates to more than the " +
                                            std::to_string(budget_.limit >> 20) + " MiB allowed (" +
                                            budget_.reason + "): a zip bomb or a damaged file");
        }
        std::string out = archive_.inflate(e, room);
        budget_.used += out.size();
        return out;
    }

    // Inflates and parses one sheet in pieces through `buf`, which each thread keeps for all
    // its sheets.
    void parse_one(const sheet_context& ctx, const std::string& sheet_name, const zip::entry& e,
                   sheet& out, std::string& buf, bool report) {
        zip::entry_reader reader(archive_, e, budget_);
        sheet_parser parser(ctx, sheet_name, std::min(e.uncompressed_size, budget_.limit));
        if (buf.size() < first_buffer) buf.resize(first_buffer);
        std::size_t len = 0;
        std::uint64_t reported = 0;
        for (;;) {
            if (stop_.load(std::memory_order_relaxed)) return;
            std::size_t n = reader.read(buf.data() + len, buf.size() - len);
            len += n;
            const bool final = n == 0;
            const char* rest = parser.feed(buf.data(), buf.data() + len, final);
            std::size_t used = static_cast<std::size_t>(rest - buf.data());
            std::uint64_t consumed = reader.consumed();
            done_bytes_ += consumed - reported;
            reported = consumed;
            if (report) report_progress();
            if (final) break;
            if (used == 0 && len == buf.size()) {
                if (buf.size() >= largest_buffer) {
                    throw workbook_error(name_,
                                         "an XML element longer than " +
                                             std::to_string(largest_buffer >> 20) + " MiB",
                                         sheet_name);
                }
                buf.resize(buf.size() * 2);
            }
            std::memmove(buf.data(), buf.data() + used, len - used);
            len -= used;
        }
        out = parser.finish();
        // A piece grown for one long element goes back to its usual size.
        if (buf.size() > first_buffer) {
            buf.resize(first_buffer);
            buf.shrink_to_fit();
        }
    }

    void report_progress() {
        if (!progress_ || total_bytes_ == 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_report_ < std::chrono::milliseconds(50)) return;
        last_report_ = now;
        progress_(std::min(0.99, static_cast<double>(done_bytes_.load()) / total_bytes_));
    }

    void parse_sheets(const sheet_context& ctx, const package::workbook_part& info,
                      const std::vector<const zip::entry*>& parts, std::vector<sheet>& sheets) {
        // Largest first, so that the cores finish together: each takes the next sheet as it
        // becomes free, inflating and parsing it while the other does the same with another.
        // Chart sheets (no part) stay without rows.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts[i]) order.push_back(i);
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return parts[a]->compressed_size > parts[b]->compressed_size;
        });
        for (std::size_t i : order) total_bytes_ += parts[i]->compressed_size;

        std::atomic<std::size_t> next{0};
        std::mutex m;
        std::condition_variable cv;
        std::exception_ptr error;
        std::size_t running = 0;
        auto work = [&](bool report) {
            std::string buf;
            for (;;) {
                std::size_t k = next++;
                if (k >= order.size() || stop_) break;
                std::size_t i = order[k];
                try {
                    parse_one(ctx, info.sheets[i].name, *parts[i], sheets[i], buf, report);
                } catch (...) {
                    std::lock_guard lock(m);
                    if (!error) error = std::current_exception();
                    stop_ = true;
                }
            }
        };
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        std::size_t helpers = std::min<std::size_t>(cores, order.size());
        helpers = helpers > 0 ? helpers - 1 : 0;
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < helpers; ++t) {
            {
                std::lock_guard lock(m);
                ++running;
            }
            try {
                threads.emplace_back([&] {
                    work(false);
                    std::lock_guard lock(m);
                    --running;
                    cv.notify_all();
                });
            } catch (const std::system_error&) {
                // Fewer helpers: this thread takes up the rest.
                std::lock_guard lock(m);
                --running;
                break;
            }
        }
        work(true);
        {
            std::unique_lock lock(m);
            while (running > 0) {
                cv.wait_for(lock, std::chrono::milliseconds(50));
                if (running > 0) {
                    lock.unlock();
                    report_progress();
                    lock.lock();
                }
            }
        }
        for (auto& t : threads) t.join();
        if (error) std::rethrow_exception(error);
    }

    std::string name_;
    const progress_fn& progress_;
    zip::archive archive_;
    zip::inflate_budget budget_;
    std::atomic<std::uint64_t> cells_used_{0};
    std::uint64_t cells_limit_ = 0;
    std::atomic<std::uint64_t> text_used_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> done_bytes_{0};
    std::uint64_t total_bytes_ = 0;
    std::chrono::steady_clock::time_point last_report_{};
};

}  // namespace

std::unique_ptr<workbook> load_workbook(const std::filesystem::path& file,
                                        const progress_fn& progress) {
    const std::string name = file.string();
    open_file f;
    open_for_reading(file, name, f);
    try {
        zip::byte_source source(f.fd, f.size);
        loader l(source, name, progress);
        auto wb = l.run();
        wb->set_path(file);
        return wb;
    } catch (const std::bad_alloc&) {
        throw workbook_error(name, "not enough memory to load the workbook");
    }
}

std::unique_ptr<workbook> load_workbook_from_memory(std::string_view bytes, const std::string& name,
                                                    const progress_fn& progress) {
    try {
        zip::byte_source source(bytes);
        loader l(source, name, progress);
        return l.run();
    } catch (const std::bad_alloc&) {
        throw workbook_error(name, "not enough memory to load the workbook");
    }
}

}  // namespace velmora::workbook
