// Secret: the bytes of a password or a key. Every buffer it ever held is wiped before the
// memory goes back to the allocator: on destruction, on clear(), and when growing moves the
// bytes to a larger buffer. Reserve before reading a secret piece by piece so that growth
// makes no copies in the first place. Copies are explicit (copy()), never accidental.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/bytes.hpp"

namespace brenik {

// Overwrites memory in a way the compiler may not remove.
void wipe_memory(void* data, std::size_t size);

// Overwrites the stack just below the caller's frame, where the functions it called
// had theirs. Called by a thread that is done with a key: a function it called while
// the key sat in vector registers may have saved them there (the first call of a
// lazily bound function in a system library saves every one of them).
void wipe_stack_below();

// An allocator that wipes each buffer before freeing it.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) {}
    // The standard allocator underneath, so that each free is matched with its allocation's size.
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        wipe_memory(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const { return true; }
};

// A text that holds a secret (a reply carrying a password): every buffer it held, as it grows
// too, is wiped before it is freed.
using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

class Secret {
public:
    Secret() = default;
    explicit Secret(std::size_t size) : bytes_(size, 0) {}
    explicit Secret(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    static Secret from_text(std::string_view text) { return Secret(as_bytes(text)); }

    Secret(Secret&&) noexcept = default;
    Secret& operator=(Secret&&) noexcept = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret copy() const { return Secret(bytes()); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::size_t capacity() const { return bytes_.capacity(); }

    void reserve(std::size_t size) { bytes_.reserve(size); }
    void push_back(std::uint8_t byte) { bytes_.push_back(byte); }
    void append(ByteView more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
    void append(std::string_view more) { append(as_bytes(more)); }
    void pop_back() {
        bytes_.back() = 0;
        bytes_.pop_back();
    }
    // Wipes and frees the buffer.
    void clear() { std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>().swap(bytes_); }

    ByteView bytes() const { return {bytes_.data(), bytes_.size()}; }
    operator ByteView() const { return bytes(); }
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    std::uint8_t back() const { return bytes_.back(); }

    // Compares in time independent of where the first difference lies.
    bool equals(ByteView other) const;
    friend bool operator==(const Secret& a, const Secret& b) { return a.equals(b); }

private:
    std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> bytes_;
};

// True when the password holds a zero byte, where a library that takes it as a C string
// would stop reading it.
bool password_holds_nul(const Secret& password);

// Wipes a text that held a secret (an argument, a JSON value) in place, then empties it.
void wipe_text(std::string& text);

}  // namespace brenik
