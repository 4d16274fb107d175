// A growable byte buffer for text being written: what std::string does for
// appends, with the checks and the growth kept apart so that an append is a
// compare and a copy. The writers append many short pieces (a quote, " = ",
// a key of a few bytes), where std::string's general append costs a call
// into the library for each.
//
// reserve_more(n) hands out room for n bytes to write straight into, and
// commit_to(end) marks where the writing stopped. Growth doubles the
// capacity (at least 256 bytes); a failed allocation throws std::bad_alloc,
// as std::string does.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "toml/compiler.hpp"

namespace toml {

// memcpy for the short copies that most appends are (a key, a number, a
// short string): up to 16 bytes as two fixed-size copies that may overlap,
// compiled to a few moves instead of a call into the library.
VEXIL_ALWAYS_INLINE void copy_bytes(char* to, const char* from, std::size_t count) noexcept {
    if (count >= 8) {
        if (count > 16) {
            std::memcpy(to, from, count);
            return;
        }
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count != 0) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}

class TextBuffer {
public:
    TextBuffer() noexcept = default;
    ~TextBuffer() { std::free(data_); }
    TextBuffer(TextBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    TextBuffer& operator=(TextBuffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    const char* data() const noexcept { return data_; }
    char* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return std::string_view(data_, size_); }

    // Drops the text, keeping the memory.
    void clear() noexcept { size_ = 0; }
    // Drops the text after the first `size` bytes (never grows).
    void truncate(std::size_t size) noexcept {
        if (size < size_) {
            size_ = size;
        }
    }

    // Room for `count` more bytes at the end; returns where they start.
    VEXIL_ALWAYS_INLINE char* reserve_more(std::size_t count) {
        if (capacity_ - size_ < count) {
            grow(count);
        }
        return data_ + size_;
    }
    // The text now ends at `end`, a pointer into the room reserve_more gave.
    VEXIL_ALWAYS_INLINE void commit_to(const char* end) noexcept {
        size_ = static_cast<std::size_t>(end - data_);
    }
    void reserve(std::size_t capacity) {
        if (capacity > capacity_) {
            grow(capacity - size_);
        }
    }

    VEXIL_ALWAYS_INLINE void push_back(char c) {
        if (size_ == capacity_) {
            grow(1);
        }
        data_[size_++] = c;
    }
    VEXIL_ALWAYS_INLINE void append(const char* text, std::size_t count) {
        if (count == 0) {
            return;  // `text` may be null then, and so may the storage of an empty buffer
        }
        char* at = reserve_more(count);
        std::memcpy(at, text, count);
        size_ += count;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void append(std::size_t count, char c) {
        char* at = reserve_more(count);
        std::memset(at, c, count);
        size_ += count;
    }

private:
    VEXIL_NOINLINE void grow(std::size_t count) {
        std::size_t wanted = size_ + count;
        if (wanted < count) {
            throw std::bad_alloc();
        }
        std::size_t capacity = capacity_ < 128 ? 256 : capacity_ * 2;
        if (capacity < wanted) {
            capacity = wanted;
        }
        void* grown = std::realloc(data_, capacity);
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace toml
