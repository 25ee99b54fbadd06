#include "workbook/workbook.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "workbook/package_parts.h"
#include "workbook/sheet_parser.h"
#include "workbook/xml_scan.h"
#include "workbook/zip_archive.h"

namespace velmora::workbook {

namespace {

std::string error_text(const std::string& file, const std::string& cause, const std::string& sheet,
                       const std::string& cell) {
    std::string s = file + ": ";
    if (!sheet.empty()) {
        s += "sheet \"" + sheet + "\"";
        if (!cell.empty()) s += ", cell " + cell;
        s += ": ";
    }
    return s + cause;
}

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

// The file's bytes in pages of our own, so that parts already parsed can be handed back.
struct file_bytes {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t mapped = 0;
    ~file_bytes() {
        if (data) munmap(data, mapped);
    }
};

void read_file(const std::filesystem::path& path, const std::string& name, file_bytes& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw workbook_error(name, std::string("cannot open the file: ") + std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_fd{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        throw workbook_error(name, std::string("cannot read the file: ") + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw workbook_error(name, "not a regular file");
    std::size_t size = static_cast<std::size_t>(st.st_size);
    if (size == 0) throw workbook_error(name, "the file is empty");
    out.mapped = size;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw workbook_error(name, "not enough memory to read the file");
    out.data = static_cast<char*>(p);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, out.data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw workbook_error(name,
                                 std::string("cannot read the file: ") + std::strerror(errno));
        if (n == 0) break;  // shrank while we read
        got += static_cast<std::size_t>(n);
    }
    out.size = got;
}

class loader {
public:
    loader(std::string_view bytes, std::string name, bool release, const progress_fn& progress)
        : name_(std::move(name)), release_(release), progress_(progress), archive_(bytes, name_) {
        std::uint64_t phys = zip::physical_memory();
        if (phys == 0) phys = 8ull << 30;
        std::uint64_t by_file = bytes.size() * inflate_ratio + inflate_floor;
        budget_.limit = std::min(by_file, 2 * phys);
        budget_.reason = "the cap is " + std::to_string(inflate_floor >> 20) + " MiB plus " +
                         std::to_string(inflate_ratio) +
                         " times the file size, and at most twice this machine's memory";
        cells_limit_ = phys / 2 / sizeof(stored_cell);
    }

    std::unique_ptr<workbook> run() {
        auto wb = std::make_unique<workbook>();
        wb->path_ = name_;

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
        wb->date1904_ = info.date1904;

        std::vector<std::uint64_t> shared;
        if (const zip::entry* e =
                related_part(rels, "sharedStrings", wb_part, "sharedStrings.xml")) {
            shared = parse(
                e->name, [&] { return package::parse_shared_strings(small_part(*e), wb->pool_); });
        }
        std::vector<std::uint8_t> dates;
        if (const zip::entry* e = related_part(rels, "styles", wb_part, "styles.xml")) {
            dates = parse(e->name, [&] { return package::parse_date_styles(small_part(*e)); });
        }

        std::vector<const zip::entry*> parts;
        for (const auto& s : info.sheets) {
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
        ctx.shared_strings = &shared;
        ctx.date_styles = &dates;
        ctx.date1904 = info.date1904;
        ctx.cells_used = &cells_used_;
        ctx.cells_limit = cells_limit_;
        ctx.text_used = &text_used_;
        ctx.text_limit = std::min(budget_.limit, cells_limit_ * sizeof(stored_cell));

        wb->sheets_.resize(info.sheets.size());
        std::vector<std::string> pools(info.sheets.size());
        parse_sheets(ctx, info, parts, wb->sheets_, pools);

        // One pool: the shared strings first, then each sheet's own texts.
        std::size_t total = wb->pool_.size();
        for (const auto& p : pools) total += p.size();
        wb->pool_.reserve(total);
        for (std::size_t i = 0; i < pools.size(); ++i) {
            const std::uint64_t base = wb->pool_.size();
            wb->pool_ += pools[i];
            std::string().swap(pools[i]);
            for (auto& c : wb->sheets_[i].cells_) {
                if (c.reserved == local_text) {
                    c.text_ref += base << 24;
                    c.reserved = 0;
                }
            }
        }
        for (std::size_t i = 0; i < wb->sheets_.size(); ++i) {
            wb->sheets_[i].name_ = info.sheets[i].name;
            wb->sheets_[i].owner_ = wb.get();
        }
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

    void parse_one(const sheet_context& ctx, const std::string& sheet_name, const zip::entry& e,
                   sheet& out, std::string& pool, bool report, bool release) {
        zip::entry_reader reader(archive_, e, budget_, release);
        sheet_parser parser(ctx, sheet_name);
        parser.expect(std::min(e.uncompressed_size, budget_.limit));
        std::string buf;
        buf.resize(first_buffer);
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
        parser.finish(out);
        pool = std::move(parser.pool());
        pool.shrink_to_fit();
    }

    void report_progress() {
        if (!progress_ || total_bytes_ == 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_report_ < std::chrono::milliseconds(50)) return;
        last_report_ = now;
        progress_(std::min(0.99, static_cast<double>(done_bytes_.load()) / total_bytes_));
    }

    void parse_sheets(const sheet_context& ctx, const package::workbook_part& info,
                      const std::vector<const zip::entry*>& parts, std::vector<sheet>& sheets,
                      std::vector<std::string>& pools) {
        // Largest first, so that the two cores finish together.
        std::vector<std::size_t> order(parts.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return parts[a]->compressed_size > parts[b]->compressed_size;
        });
        for (const auto* e : parts) total_bytes_ += e->compressed_size;
        // A part that several sheets name is read several times, so its bytes must stay.
        std::unordered_map<const zip::entry*, std::size_t> uses;
        for (const auto* e : parts) ++uses[e];

        std::atomic<std::size_t> next{0};
        std::mutex m;
        std::condition_variable cv;
        std::exception_ptr error;
        std::size_t running = 0;
        auto work = [&](bool report) {
            for (;;) {
                std::size_t k = next++;
                if (k >= order.size() || stop_) break;
                std::size_t i = order[k];
                try {
                    parse_one(ctx, info.sheets[i].name, *parts[i], sheets[i], pools[i], report,
                              release_ && uses.at(parts[i]) == 1);
                } catch (...) {
                    std::lock_guard lock(m);
                    if (!error) error = std::current_exception();
                    stop_ = true;
                }
            }
        };
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        std::size_t helpers = std::min<std::size_t>(cores, parts.size());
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
    bool release_;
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

workbook_error::workbook_error(std::string file, std::string cause, std::string sheet,
                               std::string cell)
    : std::runtime_error(error_text(file, cause, sheet, cell)),
      file_(std::move(file)),
      cause_(std::move(cause)),
      sheet_(std::move(sheet)),
      cell_(std::move(cell)) {}

std::string cell_name(std::uint32_t row, std::uint32_t col) {
    char letters[8];
    int n = 0;
    for (std::uint64_t c = static_cast<std::uint64_t>(col) + 1; c > 0 && n < 8; c = (c - 1) / 26) {
        letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    }
    std::string s;
    while (n > 0) s += letters[--n];
    return s + std::to_string(static_cast<std::uint64_t>(row) + 1);
}

cell_value row_view::value(const stored_cell& c) const {
    cell_value v;
    v.kind = c.kind;
    switch (c.kind) {
        case cell_kind::empty:
            break;
        case cell_kind::number:
        case cell_kind::boolean:
        case cell_kind::date:
            v.number = c.number;
            break;
        case cell_kind::text:
        case cell_kind::formula:
        case cell_kind::error:
            v.text = wb_->text(c.text_ref);
            break;
    }
    return v;
}

cell_value row_view::at(std::uint32_t col) const {
    if (col >= width_ || begin_ == end_) return {};
    const std::size_t n = static_cast<std::size_t>(end_ - begin_);
    // Rows are usually dense from column A, where the position is the index.
    if (col < n && begin_[col].col == col) return value(begin_[col]);
    const stored_cell* it = std::lower_bound(
        begin_, end_, col, [](const stored_cell& c, std::uint32_t x) { return c.col < x; });
    if (it != end_ && it->col == col) return value(*it);
    return {};
}

row_view sheet::row(std::uint32_t r) const {
    if (r >= rows_ || row_start_.size() < static_cast<std::size_t>(r) + 2) {
        return row_view(owner_, nullptr, nullptr, cols_);
    }
    const stored_cell* base = cells_.data();
    return row_view(owner_, base + row_start_[r], base + row_start_[r + 1], cols_);
}

std::vector<std::string> workbook::sheet_names() const {
    std::vector<std::string> names;
    names.reserve(sheets_.size());
    for (const auto& s : sheets_) names.push_back(s.name_);
    return names;
}

bool workbook::has_sheet(std::string_view name) const { return find_sheet(name) != nullptr; }

const sheet* workbook::find_sheet(std::string_view name) const {
    for (const auto& s : sheets_) {
        if (s.name_ == name) return &s;
    }
    return nullptr;
}

const sheet& workbook::sheet_by_name(std::string_view name) const {
    if (const sheet* s = find_sheet(name)) return *s;
    throw workbook_error(path_.string(),
                         "the workbook has no sheet named \"" + std::string(name) + "\"",
                         std::string(name));
}

std::unique_ptr<workbook> load_workbook(const std::filesystem::path& file,
                                        const progress_fn& progress) {
    const std::string name = file.string();
    file_bytes bytes;
    read_file(file, name, bytes);
    try {
        loader l(std::string_view(bytes.data, bytes.size), name, true, progress);
        auto wb = l.run();
        wb->path_ = file;
        return wb;
    } catch (const std::bad_alloc&) {
        throw workbook_error(name, "not enough memory to load the workbook");
    }
}

std::unique_ptr<workbook> load_workbook_from_memory(std::string_view bytes, const std::string& name,
                                                    const progress_fn& progress) {
    try {
        loader l(bytes, name, false, progress);
        return l.run();
    } catch (const std::bad_alloc&) {
        throw workbook_error(name, "not enough memory to load the workbook");
    }
}

}  // namespace velmora::workbook
