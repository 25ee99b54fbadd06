/*
 * Stores spreadsheet cells as 8-byte slots and finds them again by row and column. A builder
 * appends slots and notes where each stretch of neighbouring columns starts, and its final step
 * sorts if needed, adds an end mark and moves the arrays into a sheet. Row views and iterators
 * then turn a column into a slot index, and back, by comparing a run with the one after it, which
 * is why the end mark must exist. Decoding looks up the sheet's own texts and dates, but shared
 * texts come from the workbook, so a sheet must be added to one before those are read.
 */
#include "workbook/cell_model.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "workbook/cell_ref.h"
#include "workbook/package_parts.h"

namespace velmora::workbook {

namespace {

constexpr std::size_t page = 4096;
constexpr std::size_t huge_page = 2u << 20;
// Slot arrays at least this large are mapped rather than put on the heap,
constexpr std::size_t map_from = 64u << 10;
// and these in huge pages.
constexpr std::size_t huge_from = 4u << 20;

// Rounds up to a multiple of `to`: with 4096, 5000 gives 8192, while 8192 and 0 stay as they are.
std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Address space for `bytes`, aligned to a huge page when it is large enough to use them. Pages
// are only backed when first written.
void* map_slots(std::size_t bytes) {
    if (bytes < huge_from) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    // One extra huge page guarantees that an aligned start with `bytes` behind it lies somewhere
    // inside. If the mapping starts at 3 MiB, the aligned start is 4 MiB, and 1 MiB is unmapped in
    // front and 1 MiB behind.
    void* p = mmap(nullptr, bytes + huge_page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<std::uintptr_t>(p);
    auto aligned = round_up(start, huge_page);
    if (aligned > start) munmap(p, aligned - start);
    // When the start was aligned already, the whole extra huge page is the tail.
    const std::size_t tail = start + bytes + huge_page - (aligned + bytes);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    // Without transparent huge pages this is refused, and small pages serve as well.
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// slot_array

slot_array::~slot_array() { free_memory(); }

// Leaves the members as they are, so a caller that lives on must overwrite `data_` and `mapped_`
// afterwards. `mapped_` picks the release that matches how the memory was obtained.
void slot_array::free_memory() {
    if (!data_) return;
    if (mapped_) {
        munmap(data_, mapped_);
    } else {
        std::free(data_);
    }
}

slot_array::slot_array(slot_array&& o) noexcept
    : data_(o.data_), size_(o.size_), capacity_(o.capacity_), mapped_(o.mapped_) {
    // The source must let go, or both destructors would release the same memory. With all fields
    // zero it is an empty heap array again.
    o.data_ = nullptr;
    o.size_ = o.capacity_ = o.mapped_ = 0;
}

slot_array& slot_array::operator=(slot_array&& o) noexcept {
    // Moving onto itself would otherwise free the very memory it is about to take over.
    if (this != &o) {
        free_memory();
        data_ = o.data_;
        size_ = o.size_;
        capacity_ = o.capacity_;
        mapped_ = o.mapped_;
        o.data_ = nullptr;
        o.size_ = o.capacity_ = o.mapped_ = 0;
    }
    return *this;
}

void slot_array::reserve(std::size_t slots) {
    if (slots <= capacity_) return;
    // Keeps the multiplication by 8 below from wrapping around.
    if (slots > (std::size_t{1} << 40)) throw std::bad_alloc();
    const std::size_t want = slots * sizeof(std::uint64_t);
    if (want < map_from) {
        // Still small, so still on the heap (a larger array would be mapped already).
        void* p = std::realloc(data_, want);
        // A failed realloc leaves the old block valid, and no member has changed yet, so the array
        // keeps its contents when this throws.
        if (!p) throw std::bad_alloc();
        data_ = static_cast<std::uint64_t*>(p);
        capacity_ = slots;
        return;
    }
    const std::size_t bytes = round_up(want, page);
    void* p = nullptr;
    // Remapping is used while the old and new sizes fall on the same side of `huge_from`. Crossing
    // it, or leaving the heap, takes a new mapping and a copy, so that the array gets the
    // alignment and the advice `map_slots` gives to large ones.
    if (mapped_ && (bytes >= huge_from) == (mapped_ >= huge_from)) {
        // The kernel moves the pages instead of copying them.
        p = mremap(data_, mapped_, bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
    } else {
        p = map_slots(bytes);
        if (!p) throw std::bad_alloc();
        if (data_) {
            // Copies the slots in use, not the whole capacity, so the spare room of the new
            // mapping stays untouched. The old memory goes after the copy.
            std::memcpy(p, data_, size_ * sizeof(std::uint64_t));
            free_memory();
        }
    }
    data_ = static_cast<std::uint64_t*>(p);
    mapped_ = bytes;
    // The rounding becomes usable room: 8193 slots need 65544 bytes, which round up to 69632 and
    // give a capacity of 8704.
    capacity_ = bytes / sizeof(std::uint64_t);
}

// Starts at 64 slots and doubles, so appending stays cheap on average. The step to 8192 slots
// reaches 64 KiB and moves the array from the heap to a mapping.
void slot_array::grow() { reserve(std::max<std::size_t>(capacity_ * 2, 64)); }

void slot_array::release_unused() {
    if (!data_) return;
    if (!mapped_) {
        if (size_ == capacity_) return;
        // Handled apart because realloc to a size of zero need not give a usable block.
        if (size_ == 0) {
            std::free(data_);
            data_ = nullptr;
            capacity_ = 0;
            return;
        }
        // If shrinking fails, the larger block is still valid and simply stays.
        if (void* p = std::realloc(data_, size_ * sizeof(std::uint64_t))) {
            data_ = static_cast<std::uint64_t*>(p);
            capacity_ = size_;
        }
        return;
    }
    // Rounded up so that the page holding the last slot survives: 1000 slots fill 8000 bytes, and
    // 8192 are kept. The rest gives up its memory but stays mapped, so `mapped_` and `capacity_`
    // still hold and later appends can use it.
    const std::size_t used = round_up(size_ * sizeof(std::uint64_t), page);
    if (used < mapped_)
        madvise(reinterpret_cast<char*>(data_) + used, mapped_ - used, MADV_DONTNEED);
}

std::size_t slot_array::footprint_bytes() const {
    if (!mapped_) return capacity_ * sizeof(std::uint64_t);
    return round_up(size_ * sizeof(std::uint64_t), page);
}

// ---------------------------------------------------------------------------------------------
// sheet, rows and cells

cell_value sheet::decode(std::uint64_t bits) const {
    cell_value v;
    // Must come first, since the top bits of a plain double are not a tag.
    if (slot::is_number(bits)) {
        v.kind = cell_kind::number;
        v.number = std::bit_cast<double>(bits);
        return v;
    }
    const std::uint64_t payload = bits & slot::payload_mask;
    auto own_text = [&] {
        // The upper 40 bits are the offset and the low 24 the length, so 100 << 24 | 5 means five
        // bytes from offset 100. The result is a view into `pool_`, not a copy.
        const std::uint64_t ref = texts_[payload];
        return std::string_view(pool_).substr(ref >> 24, ref & 0xFFFFFF);
    };
    switch (slot::tag_of(bits)) {
        case slot::tag::empty:
            break;
        case slot::tag::shared_text:
            v.kind = cell_kind::text;
            // `owner_` is null until `workbook::add_sheet` sets it, so this case needs a sheet
            // that already belongs to a workbook.
            v.text = owner_->shared_string(payload);
            break;
        case slot::tag::text:
            v.kind = cell_kind::text;
            v.text = own_text();
            break;
        case slot::tag::formula:
            v.kind = cell_kind::formula;
            v.text = own_text();
            break;
        case slot::tag::error:
            v.kind = cell_kind::error;
            v.text = own_text();
            break;
        case slot::tag::boolean:
            v.kind = cell_kind::boolean;
            v.number = payload ? 1.0 : 0.0;
            break;
        case slot::tag::date:
            v.kind = cell_kind::date;
            v.number = dates_[payload];
            break;
    }
    return v;
}

namespace {
// Reads the kind from the bits alone, so that a walk over a row touches no texts or dates until a
// value is asked for.
cell_kind kind_of(std::uint64_t bits) {
    if (slot::is_number(bits)) return cell_kind::number;
    switch (slot::tag_of(bits)) {
        case slot::tag::empty:
            return cell_kind::empty;
        case slot::tag::shared_text:
        case slot::tag::text:
            return cell_kind::text;
        case slot::tag::formula:
            return cell_kind::formula;
        case slot::tag::error:
            return cell_kind::error;
        case slot::tag::boolean:
            return cell_kind::boolean;
        case slot::tag::date:
            return cell_kind::date;
    }
    return cell_kind::empty;
}
}  // namespace

// Counts elements in use rather than capacities, and leaves out the sheet's name.
std::size_t sheet::memory_bytes() const {
    return slots_.resident_bytes() + runs_.size() * sizeof(cell_run) +
           row_runs_.size() * sizeof(std::uint32_t) + pool_.size() +
           texts_.size() * sizeof(std::uint64_t) + dates_.size() * sizeof(double);
}

// The end position carries the slot number where the next row starts, so loading it would read a
// cell of another row or nothing at all.
cell_iterator::cell_iterator(const sheet* s, const cell_run* run, std::uint32_t slot, bool at_end)
    : sheet_(s), run_(run), slot_(slot) {
    if (!at_end) load();
}

// Moves `run_` forward until it holds `slot_`, then derives the column from the distance to the
// run's first slot. With runs starting at slot 0, column 0 and at slot 3, column 10, slot 4 is
// column 11. The size check comes first because the end mark has no run after it to compare with.
void cell_iterator::load() {
    // Past the row's last cell the run pointer rests on the next row's first run.
    if (!sheet_ || slot_ >= sheet_->slots_.size()) return;
    while (slot_ >= run_[1].first) ++run_;
    const std::uint64_t bits = sheet_->slots_.data()[slot_];
    cur_.col = run_->col + (slot_ - run_->first);
    cur_.kind = kind_of(bits);
    cur_.bits = bits;
}

cell_iterator& cell_iterator::operator++() {
    ++slot_;
    load();
    return *this;
}

// `load` does not step back to an earlier run, so a negative `n` must not lead before the first
// slot of the current run.
cell_iterator cell_iterator::operator+(difference_type n) const {
    cell_iterator it = *this;
    it.slot_ = static_cast<std::uint32_t>(static_cast<difference_type>(slot_) + n);
    it.load();
    return it;
}

cell_iterator row_view::begin() const {
    // For a row without runs `first_` may be null or belong to a later row, so it must not be read
    // as this row's start.
    if (first_ == last_) return end();
    return cell_iterator(sheet_, first_, first_->first);
}

cell_iterator row_view::end() const {
    // A row outside the sheet has null run pointers; `begin` comes here too, so both ends compare
    // equal and a loop does nothing.
    if (!last_) return cell_iterator();
    return cell_iterator(sheet_, last_, last_->first, true);
}

cell_value row_view::value(const stored_cell& c) const { return sheet_->decode(c.bits); }

cell_value row_view::at(std::uint32_t col) const {
    if (col >= width_ || first_ == last_) return {};
    // Rows are usually one run from column A, where the position is the index.
    const cell_run* run = first_;
    if (last_ - first_ > 1) {
        // Finds the first run that starts after `col`; the one before it is the only candidate.
        // With runs at columns 0 and 10, column 12 yields `last_`, and stepping back gives the run
        // at 10 with offset 2.
        run = std::upper_bound(first_, last_, col,
                               [](std::uint32_t x, const cell_run& r) { return x < r.col; });
        if (run == first_) return {};
        --run;
    }
    // Needed for a single run that starts right of column A, where the subtraction below would
    // wrap around.
    if (col < run->col) return {};
    const std::uint32_t offset = col - run->col;
    // The column falls in the gap after the run. `run[1]` exists even for the sheet's last run,
    // thanks to the end mark.
    if (offset >= run[1].first - run->first) return {};
    return sheet_->decode(sheet_->slots_.data()[run->first + offset]);
}

std::span<const std::uint64_t> row_view::from_column_a() const {
    if (first_ == last_ || first_->col != 0) return {};
    return {sheet_->slots_.data() + first_->first, first_[1].first - first_->first};
}

row_view sheet::row(std::uint32_t r) const {
    // Also covers a sheet without cells, whose `row_runs_` is empty. A row within range but
    // without cells needs no special case: its two indexes are equal.
    if (r >= rows_ || row_runs_.size() < static_cast<std::size_t>(r) + 2) {
        return row_view(this, nullptr, nullptr, cols_);
    }
    const cell_run* base = runs_.data();
    return row_view(this, base + row_runs_[r], base + row_runs_[r + 1], cols_);
}

// ---------------------------------------------------------------------------------------------
// sheet_builder

sheet_builder::sheet_builder(std::uint64_t expected_cells) {
    // Beyond what the address space can hold (or a strict overcommit policy allows) the room set
    // aside shrinks, and the array grows as cells come.
    std::uint64_t want = std::min<std::uint64_t>(expected_cells, 1ull << 32);
    // Each refusal quarters the request, so 2^32 slots become 2^30. Should it reach zero, the
    // array starts empty and `push_back` makes the room.
    while (want > 0) {
        try {
            slots_.reserve(static_cast<std::size_t>(want));
            return;
        } catch (const std::bad_alloc&) {
            want /= 4;
        }
    }
}

void sheet_builder::record_run(std::uint32_t row, std::uint32_t col) {
    while (row_runs_.size() <= row) row_runs_.push_back(static_cast<std::uint32_t>(runs_.size()));
    // Uses the current slot count as the run's start, so it must happen before the cell's own slot
    // is pushed. Rows skipped on the way were given this same run index by the loop above, which
    // makes them start and end at one place and read as empty.
    runs_.push_back({static_cast<std::uint32_t>(slots_.size()), col});
}

void sheet_builder::add_elsewhere(std::uint32_t row, std::uint32_t col, std::uint64_t bits) {
    if (slots_.size() >= 0xFFFFFFFFu) throw std::bad_alloc();  // beyond what a run can index
    if (ordered_) {
        // The same row may go on further right, leaving a gap and starting a second run; going
        // left, repeating a column or returning to an earlier row counts as out of order.
        const bool after =
            cur_row_ == ~0u || row > cur_row_ || (row == cur_row_ && col >= next_col_);
        if (after) {
            record_run(row, col);
            slots_.push_back(bits);
            cur_row_ = row;
            next_col_ = col + 1;
            return;
        }
        // Out of order: from here on every cell keeps its position, sorted at the end.
        ordered_ = false;
        positions_.reserve(slots_.size() + 1);
        // A temporary end mark, so that the last run also has a successor that bounds its slots.
        runs_.push_back({static_cast<std::uint32_t>(slots_.size()), 0});
        // `r` follows the row that run `k` belongs to. With `row_runs_` of 0, 1, 1, 1, run 1 moves
        // it from row 0 past the empty rows 1 and 2 to row 3.
        std::uint32_t r = 0;
        for (std::size_t k = 0; k + 1 < runs_.size(); ++k) {
            while (r + 1 < row_runs_.size() && row_runs_[r + 1] <= k) ++r;
            for (std::uint32_t i = runs_[k].first; i < runs_[k + 1].first; ++i) {
                positions_.push_back({r, runs_[k].col + (i - runs_[k].first)});
            }
        }
        // The positions now say everything the runs did, and `finish` builds the runs anew after
        // sorting.
        runs_.clear();
        row_runs_.clear();
        cur_row_ = ~0u;  // keeps every later cell off the quick path of add()
    }
    // Both arrays grow together, so the position of slot `i` is `positions_[i]`; the sort relies
    // on that.
    positions_.push_back({row, col});
    slots_.push_back(bits);
}

std::size_t sheet_builder::footprint_bytes() const {
    return slots_.footprint_bytes() + runs_.capacity() * sizeof(cell_run) +
           row_runs_.capacity() * sizeof(std::uint32_t) + positions_.capacity() * sizeof(position) +
           texts_.capacity() * sizeof(std::uint64_t) + dates_.capacity() * sizeof(double);
}

// This is the index array of the sort, 4 bytes a cell. The sorted slots take the place of the
// positions, which are just as large and freed before, so they add nothing to the peak.
std::size_t sheet_builder::finish_bytes() const {
    return ordered_ ? 0 : slots_.size() * sizeof(std::uint32_t);
}

std::uint64_t sheet_builder::text(cell_kind kind, std::string_view t) {
    const std::size_t at = pool_.size();
    pool_.append(t);
    return text_from(kind, at);
}

// The text is taken to run from `offset` to the end of the pool, so nothing else may be appended
// before this call.
std::uint64_t sheet_builder::text_from(cell_kind kind, std::size_t offset) {
    texts_.push_back(package::text_ref(offset, pool_.size() - offset));
    const std::uint64_t index = texts_.size() - 1;
    switch (kind) {
        case cell_kind::formula:
            return slot::boxed(slot::tag::formula, index);
        case cell_kind::error:
            return slot::boxed(slot::tag::error, index);
        // Any kind other than formula or error is stored as plain text.
        default:
            return slot::boxed(slot::tag::text, index);
    }
}

std::uint64_t sheet_builder::date(double serial) {
    dates_.push_back(serial);
    return slot::boxed(slot::tag::date, dates_.size() - 1);
}

// Moves the arrays out, so the builder is used up afterwards.
sheet sheet_builder::finish(std::string name) {
    sheet out;
    out.name_ = std::move(name);
    if (!ordered_) {
        // Sort by position; of a position written twice, the later cell comes last and stays.
        const std::size_t n = slots_.size();
        std::vector<std::uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const position& x = positions_[a];
            const position& y = positions_[b];
            // The index breaks ties because std::sort does not keep equal elements in order, and
            // the later cell must come last.
            if (x.row != y.row) return x.row < y.row;
            return x.col != y.col ? x.col < y.col : a < b;
        });
        constexpr std::uint32_t dropped = ~0u;  // no slot has this index
        std::uint32_t kept = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const position p = positions_[order[k]];
            // Looking one ahead is enough, as equal positions are neighbours now. If cells 2 and 7
            // share a position, 2 is dropped and 7 stays; of three, the first two go.
            if (k + 1 < n && positions_[order[k + 1]].row == p.row &&
                positions_[order[k + 1]].col == p.col) {
                order[k] = dropped;  // the later one follows
                continue;
            }
            // Extends the open run if this cell is its right-hand neighbour. `cur_row_` still
            // holds the "none" value on the first pass, so the first cell opens a run.
            if (row_runs_.size() > p.row && cur_row_ == p.row && next_col_ == p.col) {
                ++next_col_;
            } else {
                while (row_runs_.size() <= p.row)
                    row_runs_.push_back(static_cast<std::uint32_t>(runs_.size()));
                // `kept` is the index the slot will have in the sorted array, which differs from
                // `k` once a duplicate has been dropped.
                runs_.push_back({kept, p.col});
                cur_row_ = p.row;
                next_col_ = p.col + 1;
            }
            ++kept;
        }
        // The positions go before the sorted slots come, so that the two never meet: at most
        // 20 bytes a cell at any time.
        std::vector<position>().swap(positions_);
        slot_array sorted;
        // Reserved for the exact count, so that filling it never has to grow.
        sorted.reserve(kept);
        for (const std::uint32_t i : order) {
            if (i != dropped) sorted.push_back(slots_[i]);
        }
        slots_ = std::move(sorted);
    }
    slots_.release_unused();
    // Without cells the row and column counts stay 0 and no end mark is made; `sheet::row` answers
    // for such a sheet without touching the runs.
    if (slots_.size() == 0) return out;
    std::uint32_t max_col = 0;
    for (std::size_t k = 0; k < runs_.size(); ++k) {
        // The end mark is not there yet, so the last run is bounded by the slot count.
        const std::size_t end = k + 1 < runs_.size() ? runs_[k + 1].first : slots_.size();
        max_col = std::max<std::uint32_t>(
            max_col, runs_[k].col + static_cast<std::uint32_t>(end - runs_[k].first) - 1);
    }
    // Taken before the closing entry is added, which would count as one row too many.
    out.rows_ = static_cast<std::uint32_t>(row_runs_.size());
    out.cols_ = max_col + 1;
    // Must come before the end mark is pushed, so that it holds the end mark's index and closes
    // the last row.
    row_runs_.push_back(static_cast<std::uint32_t>(runs_.size()));
    runs_.push_back({static_cast<std::uint32_t>(slots_.size()), 0});  // the end mark
    runs_.shrink_to_fit();
    row_runs_.shrink_to_fit();
    out.slots_ = std::move(slots_);
    out.runs_ = std::move(runs_);
    out.row_runs_ = std::move(row_runs_);
    pool_.shrink_to_fit();
    out.pool_ = std::move(pool_);
    texts_.shrink_to_fit();
    out.texts_ = std::move(texts_);
    out.dates_ = std::move(dates_);
    return out;
}

// ---------------------------------------------------------------------------------------------
// workbook

void workbook::set_shared_strings(std::string pool, std::vector<std::uint64_t> refs) {
    slot_array kept;
    kept.reserve(refs.size());
    for (const std::uint64_t r : refs) kept.push_back(r);
    set_shared_strings(std::move(pool), std::move(kept));
}

// The references are offsets into this pool, so the two are replaced together.
void workbook::set_shared_strings(std::string pool, slot_array refs) {
    shared_pool_ = std::move(pool);
    shared_refs_ = std::move(refs);
}

void workbook::add_sheet(sheet s) {
    // A plain pointer back to the workbook, which stays valid because a workbook can be neither
    // copied nor moved.
    s.owner_ = this;
    // The name is copied first, since the next line moves the sheet away.
    names_.push_back(s.name_);
    sheets_.push_back(std::move(s));
}

std::size_t workbook::text_bytes() const {
    std::size_t n = shared_pool_.size();
    for (const auto& s : sheets_) n += s.pool_.size();
    return n;
}

std::size_t workbook::memory_bytes() const {
    std::size_t n = shared_pool_.size() + shared_refs_.resident_bytes();
    for (const auto& s : sheets_) n += s.memory_bytes();
    return n;
}

bool workbook::has_sheet(std::string_view name) const {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

const sheet* workbook::find_sheet(std::string_view name) const {
    // Looks through the sheets that were read, and the first match wins. The pointer returned
    // lasts until `add_sheet` makes the vector reallocate, which `reserve_sheets` can prevent.
    for (const auto& s : sheets_) {
        if (s.name_ == name) return &s;
    }
    return nullptr;
}

const sheet& workbook::sheet_by_name(std::string_view name) const {
    if (const sheet* s = find_sheet(name)) return *s;
    // `names_` also lists unread sheets, which tells a sheet left out of the load from one the
    // file does not have.
    const std::string cause =
        has_sheet(name)
            ? "the sheet \"" + std::string(name) + "\" was not read: the load asked for others"
            : "the workbook has no sheet named \"" + std::string(name) + "\"";
    throw workbook_error(error_kind::missing_sheet, path_.string(), cause, std::string(name));
}

std::string cell_name(std::uint32_t row, std::uint32_t col) {
    // Widened before adding 1, so that the highest 32-bit row does not wrap to 0.
    return column_letters(col) + std::to_string(static_cast<std::uint64_t>(row) + 1);
}

}  // namespace velmora::workbook
