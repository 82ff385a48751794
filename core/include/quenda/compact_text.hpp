#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Texts of the records a session keeps by the hundred thousand (positions, instruments), in 16
// bytes where `std::string` takes 32 and `std::optional<std::string>` 40.

namespace quenda {

class OptionalText;

/// An immutable-size text in 16 bytes: up to 15 bytes inline, longer ones in one heap block of
/// exactly their size. Reads as a `std::string_view`.
class CompactText {
  public:
    // Converts from and to texts implicitly, as `std::string` does.
    CompactText() noexcept = default;
    CompactText(std::string_view text) { assign(text); }
    CompactText(const char* text) : CompactText(std::string_view(text)) {}
    CompactText(const std::string& text) : CompactText(std::string_view(text)) {}

    CompactText(const CompactText& other) {
        if (other.tag_ == kHeap) {
            assign(other.view());
        } else {
            std::memcpy(bytes_, other.bytes_, sizeof bytes_);
            tag_ = other.tag_;
        }
    }
    CompactText(CompactText&& other) noexcept { take(other); }
    CompactText& operator=(const CompactText& other) {
        if (this != &other) {
            CompactText copy(other);
            release();
            take(copy);
        }
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~CompactText() { release(); }

    std::string_view view() const noexcept {
        if (tag_ == kHeap) {
            return {heap_data(), heap_size()};
        }
        return {reinterpret_cast<const char*>(bytes_), tag_ <= kInline ? tag_ : 0U};
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }

    friend bool operator==(const CompactText& a, const CompactText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const CompactText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const CompactText& a, const char* b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const CompactText& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const CompactText& a, const CompactText& b) noexcept {
        return a.view() <=> b.view();
    }

  private:
    friend class OptionalText;

    static constexpr std::uint8_t kInline = 15;  ///< tags 0..15: that many bytes inline
    static constexpr std::uint8_t kHeap = 0x40;
    static constexpr std::uint8_t kAbsent = 0x80;  ///< an `OptionalText` without a value

    // Inline: the bytes. Heap: the block's address, then its size in 7 bytes, low byte first.
    alignas(8) unsigned char bytes_[15]{};
    std::uint8_t tag_ = 0;

    const char* heap_data() const noexcept {
        const char* data = nullptr;
        std::memcpy(&data, bytes_, sizeof data);
        return data;
    }
    std::size_t heap_size() const noexcept {
        std::size_t size = 0;
        for (std::size_t at = kSizeBytes; at-- > 0;) {
            size = (size << 8U) | bytes_[sizeof(char*) + at];
        }
        return size;
    }
    static constexpr std::size_t kSizeBytes = sizeof bytes_ - sizeof(char*);

    /// Fills a text that owns no block.
    void assign(std::string_view text) {
        if (text.size() <= kInline) {
            if (!text.empty()) {
                std::memcpy(bytes_, text.data(), text.size());
            }
            tag_ = static_cast<std::uint8_t>(text.size());
            return;
        }
        char* block = new char[text.size()];
        std::memcpy(block, text.data(), text.size());
        std::memcpy(bytes_, &block, sizeof block);
        std::size_t size = text.size();
        for (std::size_t at = 0; at < kSizeBytes; ++at, size >>= 8U) {
            bytes_[sizeof block + at] = static_cast<unsigned char>(size & 0xFFU);
        }
        tag_ = kHeap;
    }
    /// Moves `other`'s contents into this text, which owns no block; `other` is left empty.
    void take(CompactText& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        tag_ = other.tag_;
        other.tag_ = 0;
    }
    void release() noexcept {
        if (tag_ == kHeap) {
            delete[] heap_data();
        }
        tag_ = 0;
    }
};

static_assert(sizeof(CompactText) == 16);

/// An optional `CompactText` in the same 16 bytes, read like `std::optional<std::string>`:
/// `*text` and `text->` give the `CompactText`, `value_or` a `std::string`.
class OptionalText {
  public:
    // Converts from texts and absence implicitly, as `std::optional<std::string>` does.
    OptionalText() noexcept { text_.tag_ = CompactText::kAbsent; }
    OptionalText(std::nullopt_t) noexcept : OptionalText() {}
    OptionalText(std::string_view text) : text_(text) {}
    OptionalText(const char* text) : text_(text) {}
    OptionalText(const std::string& text) : text_(text) {}
    OptionalText(const std::optional<std::string>& text) : OptionalText() {
        if (text) {
            text_ = *text;
        }
    }

    bool has_value() const noexcept { return text_.tag_ != CompactText::kAbsent; }
    explicit operator bool() const noexcept { return has_value(); }
    const CompactText& operator*() const noexcept { return text_; }
    const CompactText* operator->() const noexcept { return &text_; }
    std::string value_or(std::string_view fallback) const {
        return std::string(has_value() ? text_.view() : fallback);
    }
    void reset() noexcept { *this = OptionalText(); }

    friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || a.text_ == b.text_);
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept {
        return !a.has_value();
    }
    friend bool operator==(const OptionalText& a, std::string_view b) noexcept {
        return a.has_value() && a.text_ == b;
    }
    friend bool operator==(const OptionalText& a, const char* b) noexcept {
        return a.has_value() && a.text_ == b;
    }
    friend bool operator==(const OptionalText& a, const std::string& b) noexcept {
        return a.has_value() && a.text_ == b;
    }
    /// Absent orders before every text, as `std::optional` does.
    friend std::strong_ordering operator<=>(const OptionalText& a, const OptionalText& b) noexcept {
        if (!a.has_value() || !b.has_value()) {
            return a.has_value() <=> b.has_value();
        }
        return a.text_ <=> b.text_;
    }

  private:
    CompactText text_;
};

static_assert(sizeof(OptionalText) == 16);

}  // namespace quenda
