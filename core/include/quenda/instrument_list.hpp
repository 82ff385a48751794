#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "quenda/types.hpp"

namespace quenda {

/// The known instruments in the order they were first added. Entries stay in the batches they
/// arrived in, so adding a batch moves no record; a pointer per entry keeps the order. Only
/// `AppState` changes it.
class InstrumentList {
  public:
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Instrument;
        using difference_type = std::ptrdiff_t;
        using pointer = const Instrument*;
        using reference = const Instrument&;

        Iterator() = default;
        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const Iterator&) const = default;

      private:
        friend class InstrumentList;
        explicit Iterator(Instrument* const* at) : at_(at) {}
        Instrument* const* at_ = nullptr;
    };

    InstrumentList() = default;
    /// A copy keeps its entries in one batch of its own.
    InstrumentList(const InstrumentList& other) { copy_from(other); }
    InstrumentList(InstrumentList&&) noexcept = default;
    InstrumentList& operator=(const InstrumentList& other) {
        if (this != &other) {
            batches_.clear();
            entries_.clear();
            copy_from(other);
        }
        return *this;
    }
    InstrumentList& operator=(InstrumentList&&) noexcept = default;
    ~InstrumentList() = default;

    Iterator begin() const { return Iterator(entries_.data()); }
    Iterator end() const { return Iterator(entries_.data() + entries_.size()); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    bool operator==(const InstrumentList& other) const {
        return std::equal(begin(), end(), other.begin(), other.end());
    }

  private:
    friend class AppState;

    /// The entry at position `at`.
    Instrument& at(std::size_t at) { return *entries_[at]; }
    const Instrument& at(std::size_t at) const { return *entries_[at]; }

    /// Appends an entry that lives in the batch being applied (see `keep`).
    void append(Instrument& entry) { entries_.push_back(&entry); }

    /// Takes ownership of `batch`, whose entries from position `first_new` on were appended from
    /// it in order while its other entries replaced older ones (and are left moved-from). A batch
    /// without such leftovers is kept whole; otherwise its appended entries move into a batch of
    /// their own, so that replacements never pile up.
    void keep(std::vector<Instrument>&& batch, std::size_t first_new) {
        const std::size_t added = entries_.size() - first_new;
        if (added == batch.size()) {
            batches_.push_back(std::move(batch));
            return;
        }
        if (added == 0) {
            return;
        }
        std::vector<Instrument> compact;
        compact.reserve(added);
        for (std::size_t at = first_new; at < entries_.size(); ++at) {
            compact.push_back(std::move(*entries_[at]));
            entries_[at] = &compact.back();
        }
        batches_.push_back(std::move(compact));
    }

    void copy_from(const InstrumentList& other) {
        std::vector<Instrument> copy(other.begin(), other.end());
        for (Instrument& entry : copy) {
            append(entry);
        }
        keep(std::move(copy), 0);
    }

    std::vector<std::vector<Instrument>> batches_;
    std::vector<Instrument*> entries_;
};

}  // namespace quenda
