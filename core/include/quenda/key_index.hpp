#pragma once

#include <sys/random.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace quenda {

namespace detail {

/// Chosen once per process: keys come from peers, and a peer that could predict the hash could
/// send keys that all land in one probe run.
inline std::uint64_t key_hash_seed() {
    static const std::uint64_t seed = [] {
        std::uint64_t value = 0;
        if (getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
            // Only before the kernel's pool is ready: the address of the stack differs per run.
            value = reinterpret_cast<std::uintptr_t>(&value) * 0x9E3779B97F4A7C15ULL;
        }
        return value;
    }();
    return seed;
}

}  // namespace detail

/// An open-addressing table from a text key to a position in some vector whose entry holds the
/// key itself, so keys are never copied: lookups compare through `key_of(position)`. Linear
/// probing at a load of at most one half, deletion by backward shift. Each slot also carries a
/// caller's `Extra` value.
template <typename Extra>
class KeyIndex {
  public:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t at = kFree;
        [[no_unique_address]] Extra extra{};
    };

    /// Reads the key eight bytes at a time and mixes by multiplication, starting from the
    /// process's seed; the upper half of the last product, whose low bits pick the home slot,
    /// depends on every byte.
    static std::uint32_t hash_of(std::string_view key) {
        std::uint64_t hash = (key.size() ^ detail::key_hash_seed()) * 0x9E3779B97F4A7C15ULL;
        std::size_t at = 0;
        for (; at + 8 <= key.size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, key.data() + at, 8);
            hash = (hash ^ word) * 0xBF58476D1CE4E5B9ULL;
            hash ^= hash >> 31;
        }
        std::uint64_t tail = 0;
        if (at < key.size()) {
            std::memcpy(&tail, key.data() + at, key.size() - at);
        }
        hash = (hash ^ tail) * 0x94D049BB133111EBULL;
        return static_cast<std::uint32_t>(hash >> 32);
    }

    /// The slot of `key`, or nullptr. `key_of(at)` gives the key stored at a position.
    template <typename KeyOf>
    const Slot* find(std::string_view key, std::uint32_t hash, KeyOf&& key_of) const {
        if (slots_.empty()) {
            return nullptr;
        }
        for (std::size_t i = hash & mask(); slots_[i].at != kFree; i = (i + 1) & mask()) {
            if (slots_[i].hash == hash && key_of(slots_[i].at) == key) {
                return &slots_[i];
            }
        }
        return nullptr;
    }
    template <typename KeyOf>
    Slot* find(std::string_view key, std::uint32_t hash, KeyOf&& key_of) {
        return const_cast<Slot*>(std::as_const(*this).find(key, hash, key_of));
    }

    /// Adds a key known to be absent, found at `at`; the returned slot is valid until the next
    /// change of the table.
    Slot& insert(std::uint32_t hash, std::uint32_t at) {
        if (2 * (size_ + 1) > slots_.size()) {
            grow();
        }
        ++size_;
        return place(Slot{hash, at, Extra{}});
    }

    /// Removes the slot `slot` (from `find`).
    void erase(Slot* slot) {
        --size_;
        std::size_t hole = static_cast<std::size_t>(slot - slots_.data());
        for (std::size_t i = (hole + 1) & mask(); slots_[i].at != kFree; i = (i + 1) & mask()) {
            // A slot may move back into the hole when its home is not cyclically in (hole, i].
            const std::size_t home = slots_[i].hash & mask();
            if (((i - home) & mask()) >= ((i - hole) & mask())) {
                slots_[hole] = slots_[i];
                hole = i;
            }
        }
        slots_[hole] = Slot{};
    }

    /// Makes room for `count` keys in all, growing at most once.
    void reserve(std::size_t count) {
        if (2 * count > slots_.size()) {
            rehash(capacity_for(count));
        }
    }

    std::size_t size() const { return size_; }

  private:
    static constexpr std::uint32_t kFree = UINT32_MAX;

    std::size_t mask() const { return slots_.size() - 1; }

    static std::size_t capacity_for(std::size_t count) {
        std::size_t slots = 16;
        while (slots < 2 * count) {
            slots *= 2;
        }
        return slots;
    }

    Slot& place(Slot slot) {
        std::size_t i = slot.hash & mask();
        while (slots_[i].at != kFree) {
            i = (i + 1) & mask();
        }
        slots_[i] = slot;
        return slots_[i];
    }

    void grow() { rehash(slots_.empty() ? capacity_for(0) : 2 * slots_.size()); }

    void rehash(std::size_t slots) {
        std::vector<Slot> old(slots, Slot{});
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.at != kFree) {
                place(slot);
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace quenda
