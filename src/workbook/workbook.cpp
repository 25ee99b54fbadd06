#include "workbook/workbook.h"

#include <fcntl.h>
#include <malloc.h>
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
#include <system_error>
#include <thread>

#include "shell/worker_threads.h"
#include "workbook/package_parts.h"
#include "workbook/shared_strings.h"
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
    timespec modified{};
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

[[noreturn]] void cannot(const std::string& name, const char* what, int error) {
    const error_kind kind =
        error == ENOENT || error == ENOTDIR ? error_kind::not_found : error_kind::io;
    throw workbook_error(
        kind, name,
        std::string("cannot ") + what + " the file: " + std::system_category().message(error));
}

void open_for_reading(const std::filesystem::path& path, const std::string& name, open_file& out) {
    // Only regular files (links followed) are opened: opening a named pipe waits for a writer
    // that may never come, and a device may never end. O_NONBLOCK covers a swap between the
    // check and the open.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) cannot(name, "open", errno);
    if (!S_ISREG(st.st_mode))
        throw workbook_error(error_kind::not_a_workbook, name, not_regular(st.st_mode));
    out.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (out.fd < 0) cannot(name, "open", errno);
    if (fstat(out.fd, &st) != 0) cannot(name, "read", errno);
    if (!S_ISREG(st.st_mode))
        throw workbook_error(error_kind::not_a_workbook, name, not_regular(st.st_mode));
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.modified = st.st_mtim;
    if (out.size == 0) throw workbook_error(error_kind::not_a_workbook, name, "the file is empty");
    // The file is read once, front to back within each part.
    posix_fadvise(out.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Whether something wrote to the file since it was opened. A rename over it or its removal does
// not count: the open file keeps what it held.
bool written_since_open(const open_file& f) {
    struct stat st {};
    if (fstat(f.fd, &st) != 0) return false;
    return static_cast<std::uint64_t>(st.st_size) != f.size ||
           st.st_mtim.tv_sec != f.modified.tv_sec || st.st_mtim.tv_nsec != f.modified.tv_nsec;
}

class loader {
public:
    loader(const zip::byte_source& source, std::string name, const load_options& options)
        : name_(std::move(name)), options_(options), archive_(source, name_) {
        std::uint64_t phys = zip::physical_memory();
        if (phys == 0) phys = 8ull << 30;
        std::uint64_t by_file = source.size() * inflate_ratio + inflate_floor;
        budget_.limit = std::min(by_file, 2 * phys);
        budget_.reason = "the cap is " + std::to_string(inflate_floor >> 20) + " MiB plus " +
                         std::to_string(inflate_ratio) +
                         " times the file size, and at most twice this machine's memory";
        memory_limit_ = cell_memory_limit();
    }
    ~loader() {
        // The cells stay with the workbook; the loads that share the budget are bounded while
        // they read.
        if (options_.shared_memory) options_.shared_memory->used.fetch_sub(memory_used_.load());
    }
    loader(const loader&) = delete;
    loader& operator=(const loader&) = delete;

    std::unique_ptr<workbook> run() {
        report_progress(0.0);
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
                error_kind::not_a_workbook, name_,
                "not a workbook: the package has no workbook part (" + wb_part + ")");
        }
        std::vector<package::relationship> rels;
        if (const zip::entry* e = archive_.find_part(package::rels_name(wb_part))) {
            rels = parse(e->name,
                         [&] { return package::parse_relationships(small_part(*e), wb_part); });
        }
        package::workbook_part info =
            parse(wb_part, [&] { return package::parse_workbook(small_part(*wb_entry), rels); });
        auto wb = std::make_unique<workbook>(name_, info.date1904);

        // The sheets to read, and their parts. Chart sheets hold nothing to read.
        std::vector<bool> wanted(info.sheets.size());
        std::vector<const zip::entry*> parts(info.sheets.size(), nullptr);
        for (std::size_t i = 0; i < info.sheets.size(); ++i) {
            const package::sheet_entry& s = info.sheets[i];
            wanted[i] = !options_.sheets ||
                        std::find(options_.sheets->begin(), options_.sheets->end(), s.name) !=
                            options_.sheets->end();
            if (!wanted[i] || s.chart) continue;
            const zip::entry* e = s.part.empty() ? nullptr : archive_.find_part(s.part);
            if (!e) {
                throw workbook_error(error_kind::damaged, name_,
                                     s.part.empty() ? "the workbook names no part for this sheet"
                                                    : "the sheet's part " + s.part + " is missing",
                                     s.name);
            }
            parts[i] = e;
        }

        sheet_context ctx;
        ctx.file = name_;
        ctx.memory_used = &memory_used_;
        ctx.memory_limit = memory_limit_;
        if (options_.shared_memory) {
            ctx.shared_memory_used = &options_.shared_memory->used;
            ctx.shared_memory_limit = options_.shared_memory->limit;
            ctx.shared_refusals = &options_.shared_memory->refusals;
            ctx.shared_peak = &options_.shared_memory->peak;
        }
        ctx.text_used = &text_used_;
        ctx.text_limit = std::min(budget_.limit, memory_limit_ * 2);

        const zip::entry* shared_part =
            related_part(rels, "sharedStrings", wb_part, "sharedStrings.xml");
        if (shared_part) total_bytes_ += shared_part->compressed_size;
        for (const zip::entry* e : parts) {
            if (e) total_bytes_ += e->compressed_size;
        }

        std::string shared_pool;
        slot_array shared;
        if (shared_part) {
            shared_strings_parser parser(ctx, shared_part->name,
                                         std::min(shared_part->uncompressed_size, budget_.limit));
            std::string buf;
            stream(*shared_part, parser, buf, true, {});
            if (cancelled_) throw cancelled();
            parser.finish(shared_pool, shared);
        }
        ctx.shared_strings = shared.size();
        wb->set_shared_strings(std::move(shared_pool), std::move(shared));
        std::vector<std::uint8_t> dates;
        if (const zip::entry* e = related_part(rels, "styles", wb_part, "styles.xml")) {
            dates = parse(e->name, [&] { return package::parse_date_styles(small_part(*e)); });
        }
        ctx.date_styles = &dates;
        ctx.date1904 = info.date1904;

        std::vector<sheet> sheets(info.sheets.size());
        parse_sheets(ctx, info, parts, sheets);
        wb->reserve_sheets(sheets.size());
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            if (!wanted[i]) {
                wb->add_unread_sheet(info.sheets[i].name);
            } else if (!parts[i]) {
                wb->add_sheet(sheet_builder().finish(info.sheets[i].name));  // a chart
            } else {
                wb->add_sheet(std::move(sheets[i]));
            }
        }
        report_progress(1.0);
        if (cancelled_) throw cancelled();
        return wb;
    }

private:
    workbook_error cancelled() const {
        return workbook_error(error_kind::cancelled, name_, "the load was cancelled");
    }

    template <class F>
    auto parse(const std::string& part, F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const xml::xml_error& e) {
            throw workbook_error(error_kind::damaged, name_, "part " + part + ": " + e.cause);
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
            throw workbook_error(error_kind::too_large, name_,
                                 "the part " + e.name + " inflates to more than the " +
                                     std::to_string(budget_.limit >> 20) + " MiB allowed (" +
                                     budget_.reason + "): a zip bomb or a damaged file");
        }
        std::string out = archive_.inflate(e, room);
        budget_.used += out.size();
        return out;
    }

    // Inflates one part in pieces through `buf`, which each thread keeps for all its parts, and
    // feeds them to `parser`. Returns early, leaving the part unfinished, once the load stops.
    template <class Parser>
    void stream(const zip::entry& e, Parser& parser, std::string& buf, bool report,
                const std::string& sheet_name) {
        zip::entry_reader reader(archive_, e, budget_);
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
                    throw workbook_error(error_kind::too_large, name_,
                                         "an XML element longer than " +
                                             std::to_string(largest_buffer >> 20) + " MiB",
                                         sheet_name);
                }
                buf.resize(buf.size() * 2);
            }
            std::memmove(buf.data(), buf.data() + used, len - used);
            len -= used;
        }
        // A piece grown for one long element goes back to its usual size.
        if (buf.size() > first_buffer) {
            buf.resize(first_buffer);
            buf.shrink_to_fit();
        }
    }

    void parse_one(const sheet_context& ctx, const std::string& sheet_name, const zip::entry& e,
                   sheet& out, std::string& buf, bool report) {
        sheet_parser parser(ctx, sheet_name, std::min(e.uncompressed_size, budget_.limit));
        try {
            stream(e, parser, buf, report, sheet_name);
        } catch (const workbook_error& error) {
            // The zip names the part ("xl/worksheets/sheet7.xml"); a person knows the sheet.
            if (error.kind() != error_kind::damaged || !error.sheet().empty()) throw;
            throw workbook_error(error.kind(), error.file(), error.cause(), sheet_name);
        }
        if (!stop_) out = parser.finish();
    }

    // On the calling thread only: tells the caller how far the load is, a few times a second,
    // and stops the load when the caller says so.
    void report_progress() {
        if (!options_.progress || total_bytes_ == 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_report_ < std::chrono::milliseconds(50)) return;
        last_report_ = now;
        report_progress(std::min(0.99, static_cast<double>(done_bytes_.load()) / total_bytes_));
    }
    void report_progress(double fraction) {
        if (options_.progress && !cancelled_ && !options_.progress(fraction)) {
            cancelled_ = true;
            stop_ = true;
        }
    }

    void parse_sheets(const sheet_context& ctx, const package::workbook_part& info,
                      const std::vector<const zip::entry*>& parts, std::vector<sheet>& sheets) {
        // Largest first, so that the cores finish together: each takes the next sheet as it
        // becomes free, inflating and parsing it while the other does the same with another.
        // Chart sheets and sheets not asked for (no part) stay without rows.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (parts[i]) order.push_back(i);
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return parts[a]->compressed_size > parts[b]->compressed_size;
        });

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
        const unsigned cores = options_.threads ? options_.threads : shell::usable_cpus();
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
            } catch (...) {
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
        if (cancelled_) throw cancelled();
        if (error) std::rethrow_exception(error);
    }

    std::string name_;
    const load_options& options_;
    zip::archive archive_;
    zip::inflate_budget budget_;
    std::atomic<std::uint64_t> memory_used_{0};
    std::uint64_t memory_limit_ = 0;
    std::atomic<std::uint64_t> text_used_{0};
    std::atomic<bool> stop_{false};
    bool cancelled_ = false;  // the caller said stop; the calling thread's own
    std::atomic<std::uint64_t> done_bytes_{0};
    std::uint64_t total_bytes_ = 0;
    std::chrono::steady_clock::time_point last_report_{};
};

// Runs a load. A load cancelled or short of memory leaves much freed memory in the heap; it goes
// back to the system at once, so that the load costs nothing afterwards.
template <class F>
std::unique_ptr<workbook> guarded(const std::string& name, F&& load) {
    try {
        return load();
    } catch (const std::bad_alloc&) {
        malloc_trim(0);
        throw workbook_error(error_kind::too_large, name, "not enough memory to load the workbook");
    } catch (const workbook_error& e) {
        if (e.kind() == error_kind::cancelled) malloc_trim(0);
        throw;
    }
}

load_options with_progress(const progress_fn& progress) {
    load_options o;
    if (progress) {
        o.progress = [&progress](double fraction) {
            progress(fraction);
            return true;
        };
    }
    return o;
}

}  // namespace

std::uint64_t cell_memory_limit() {
    std::uint64_t phys = zip::physical_memory();
    if (phys == 0) phys = 8ull << 30;
    // Half the memory for the cells, and no more than a sheet's runs can index.
    return std::min<std::uint64_t>(phys / 2, 0xFFFFFFFFull * sizeof(std::uint64_t));
}

std::unique_ptr<workbook> load_workbook_from_source(const zip::byte_source& source,
                                                    const std::string& name,
                                                    const load_options& options) {
    return guarded(name, [&] {
        loader l(source, name, options);
        return l.run();
    });
}

std::unique_ptr<workbook> load_workbook(const std::filesystem::path& file,
                                        const load_options& options) {
    const std::string name = file.string();
    open_file f;
    open_for_reading(file, name, f);
    zip::byte_source source(f.fd, f.size);
    std::unique_ptr<workbook> wb;
    try {
        wb = load_workbook_from_source(source, name, options);
    } catch (const workbook_error& e) {
        // Parts read after a writer began rewriting the file no longer match its directory and
        // look damaged, though the file may be whole once the writer is done. A read that ended
        // early already says that the file changed, and a system's reason stands as it is.
        if (e.kind() == error_kind::cancelled || e.kind() == error_kind::io ||
            !written_since_open(f)) {
            throw;
        }
        throw workbook_error(error_kind::io, e.file(),
                             "the file changed while it was read (" + e.cause() + ")", e.sheet(),
                             e.cell());
    }
    wb->set_path(file);
    return wb;
}

std::unique_ptr<workbook> load_workbook(const std::filesystem::path& file,
                                        const progress_fn& progress) {
    return load_workbook(file, with_progress(progress));
}

std::unique_ptr<workbook> load_workbook_from_memory(std::string_view bytes, const std::string& name,
                                                    const load_options& options) {
    zip::byte_source source(bytes);
    return load_workbook_from_source(source, name, options);
}

std::unique_ptr<workbook> load_workbook_from_memory(std::string_view bytes, const std::string& name,
                                                    const progress_fn& progress) {
    return load_workbook_from_memory(bytes, name, with_progress(progress));
}

}  // namespace velmora::workbook
