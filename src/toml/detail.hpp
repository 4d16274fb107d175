// Internal layout of the parse tree. toml.hpp includes this file at its end
// so that every accessor inlines into the tree walk; nothing here is part of
// the public interface, and only parser.cpp builds these structures.
//
// Memory: every Node, Entry array, ArrayData, TableData, hash index and
// decoded text lives in one Arena owned by the Document. Containers that can
// still grow while the document is read (tables, arrays of tables) double
// their storage inside the arena, in place when their block is the arena's
// last; otherwise the old block is simply abandoned, so the waste is bounded
// by the final size. Empty static arrays all share kEmptyArray. The items of
// a large static array get a block of their own (Arena::allocate_large).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace toml {
namespace detail {

// How a table came to exist; decides what may still add to it.
enum class TableKind : std::uint8_t {
    Root,      // the document's root table
    Implicit,  // made as a parent on a header path ([a.b] makes `a`); a header may still define it once
    Header,    // defined by a [header], or an element of an array of tables
    Dotted,    // made by a dotted key; extensible by dotted keys of the same section only
    Inline,    // an inline table: closed once its `}` is read
};

struct ArrayData;
struct TableData;

// One value in 16 bytes: an 8-byte payload and a word holding the value's
// type, its flags and its offset in the input. The tree is written once and
// read back once, and its size is most of what that costs. What does not fit
// the payload lives apart in the arena: a date-time, an integer of 2^64 or
// more (or one that overflowed), a string of kLongString bytes or more.
//
// meta: bits 0-2 the Type, 3 ascii (String: every byte < 0x80), 4 the flag
// (Integer: negative; Float: overflowed), 5 big (Integer: the payload points
// to an Integer), 6-45 the offset (inputs stay below 2^40 bytes), 46-63 a
// String's size (kLongString: the payload points to a LongString).
struct LongString {
    const char* data;
    std::size_t size;
};

struct alignas(16) Node {
    union Payload {
        const char* string;
        const LongString* long_string;
        std::uint64_t magnitude;  // Integer below 2^64
        const Integer* big;       // any other Integer
        double floating;
        bool boolean;
        DateTime* datetime;
        ArrayData* array;
        TableData* table;
    } as;
    std::uint64_t meta;

    static constexpr std::uint64_t kTypeMask = 7;
    static constexpr std::uint64_t kAscii = 8;
    static constexpr std::uint64_t kFlag = 16;
    static constexpr std::uint64_t kBig = 32;
    static constexpr unsigned kOffsetShift = 6;
    static constexpr unsigned kSizeShift = 46;
    static constexpr std::uint64_t kLongString = (std::uint64_t(1) << 18) - 1;
    static constexpr std::uint64_t kMaxOffset = (std::uint64_t(1) << 40) - 1;

    Type type() const noexcept { return static_cast<Type>(meta & kTypeMask); }
    std::size_t offset() const noexcept { return static_cast<std::size_t>((meta >> kOffsetShift) & kMaxOffset); }
    static std::uint64_t at(std::size_t offset) noexcept { return std::uint64_t(offset) << kOffsetShift; }
};
static_assert(sizeof(Node) == 16, "four nodes per cache line");

// A table entry: the decoded key and its value, in 32 bytes.
struct Entry {
    const char* key;
    std::uint32_t key_info;  // the key's size, and kKeyAscii when every byte is < 0x80
    std::uint32_t key_hash;  // hash of the key (valid once the table is indexed)
    Node value;

    static constexpr std::uint32_t kKeyAscii = std::uint32_t(1) << 31;
    static constexpr std::size_t kMaxKeySize = kKeyAscii - 1;
    std::size_t key_size() const noexcept { return key_info & ~kKeyAscii; }
};
static_assert(sizeof(Entry) == 32, "two entries per cache line");

// What a large static array (one whose items were spilled to a block of
// their own) leaves for a walk that reads the tree once: the arena ranges its
// elements' contents were built in. Range i holds only what items below
// `items` own, so once a walk has read those it may give the range back.
struct SpillRange {
    std::size_t items;
    char* from;
    char* to;
};
struct Spill {
    std::size_t count;
    SpillRange ranges[1];  // `count` of them, in order of `items`
};

struct ArrayData {
    Node* items;
    std::size_t size;
    // Static arrays: non-null once spilled. Arrays of tables: non-null when
    // the arena memory of their elements was recorded as they were read
    // (whatever each element's header and the lines after it made).
    const Spill* spill;
    std::uint32_t capacity;  // arrays of tables, which grow
    std::uint16_t depth;     // nesting level of the array itself (root table = 0; an array of tables has its parent's)
    bool of_tables;          // made by [[header]]s; a static array otherwise
};
static_assert(sizeof(ArrayData) == 32, "an array's header stays two nodes wide");

// 64 bytes, followed in the arena by room for its first entries.
struct TableData {
    Entry* entries;
    // Open-addressing index of entry numbers (+1; 0 = empty slot), built once
    // the table grows past a handful of keys; null below that (linear scan).
    std::uint32_t* index;
    std::size_t offset;      // where the table was first defined
    std::uint64_t seed;      // hash seed, chosen per parse so key collisions cannot be planned
    std::uint32_t size;
    std::uint32_t capacity;  // at most kMaxEntries
    // The index's slot mask; before the table has an index, a filter of the
    // keys it holds (a bit per key_bit), so that looking up a key that is
    // not there (every new key) mostly skips the scan.
    std::uint32_t index_mask;
    std::uint32_t depth;     // nesting level (root = 0)
    std::uint32_t section;   // the header section or inline table that made it (Dotted tables)
    std::uint32_t entries_block;  // Arena::large number + 1 of the entries once large; 0 before
    std::uint32_t index_block;    // the same for the index
    TableKind kind;

    // Entry numbers and index slots are 32-bit; a table stops growing (with
    // std::bad_alloc) long before they could overflow.
    static constexpr std::uint32_t kMaxEntries = std::uint32_t(1) << 29;
};

// Gives the whole pages within [from, to) back to the system; their contents
// read as zero afterwards. For storage nothing will read again.
void release_pages(const void* from, const void* to) noexcept;

inline constexpr TableData kEmptyTable{};
inline constexpr ArrayData kEmptyArray{};  // every empty static array of every document
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

inline std::uint64_t load64(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline std::uint32_t load32(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
inline std::uint16_t load16(const char* p) noexcept {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

// Whether the n bytes at a and b are equal; short keys without a call.
inline bool same_key(const char* a, const char* b, std::size_t n) noexcept {
    if (n >= 8) {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        return ((load64(a) ^ load64(b)) | (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
    }
    if (n >= 4) return ((load32(a) ^ load32(b)) | (load32(a + n - 4) ^ load32(b + n - 4))) == 0;
    if (n >= 2) return ((load16(a) ^ load16(b)) | (load16(a + n - 2) ^ load16(b + n - 2))) == 0;
    return n == 0 || a[0] == b[0];
}

// The bit of a key in an unindexed table's filter (TableData::index_mask).
inline std::uint32_t key_bit(const char* p, std::size_t n) noexcept {
    if (n == 0) return 1;
    unsigned mix = static_cast<unsigned>(n) * 9u + static_cast<unsigned char>(p[n - 1]);
    return std::uint32_t(1) << (mix & 31);
}

// Hash of a table key under a table's seed.
std::uint32_t hash_key(std::uint64_t seed, const char* data, std::size_t size) noexcept;

// The index of `key` in `table`, or kNotFound.
std::size_t find_key(const TableData* table, std::string_view key) noexcept;

// Blocks of memory for arenas, recycled within a thread: a parse's tree is
// dropped soon after it is read, and the next parse on the thread takes its
// blocks again, already mapped, instead of touching fresh pages. A thread
// keeps at most kKeptBytes of them; bigger or further blocks go back to the
// system at once, and the rest when the thread ends. Any tree built in
// arenas (the parser's, an editor's) may take and give blocks here.
struct BlockPool {
    static constexpr std::size_t kKeptBytes = std::size_t(8) << 20;
    // A block of at least `size` bytes (its real size in *got): the largest
    // kept block if it is big enough, else a new one. Throws std::bad_alloc only.
    static void* take(std::size_t size, std::size_t* got);
    // Hands back a block from take(); its contents are never read again.
    static void give(void* block, std::size_t size) noexcept;
};

// A bump allocator over a list of chunks (from BlockPool); everything is
// given back with it.
struct Arena {
    struct Chunk {
        Chunk* next;
        std::size_t size;
    };

    explicit Arena(std::size_t first_chunk) noexcept : next_chunk_(first_chunk) {}

    // While a text is read into the arena: where the reader is (`*cursor`
    // within [begin, end)), so that a chunk added part way sizes itself for
    // the rest of the text at the rate the tree has grown so far instead of
    // doubling blindly. Null once reading is over.
    void track(const char* const* cursor, const char* begin, const char* end) noexcept {
        cursor_ = cursor;
        input_begin_ = begin;
        input_end_ = end;
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    // Where the next allocation goes: the newest chunk and its free space.
    struct Mark {
        const Chunk* chunk;
        char* at;
    };
    Mark mark() const noexcept { return {head_, cur_}; }
    // The usable bytes of a chunk.
    static char* chunk_begin(const Chunk* c) noexcept {
        return const_cast<char*>(reinterpret_cast<const char*>(c)) + ((sizeof(Chunk) + 15) & ~std::size_t(15));
    }
    static char* chunk_end(const Chunk* c) noexcept {
        return const_cast<char*>(reinterpret_cast<const char*>(c)) + c->size;
    }

    // 16-byte aligned storage for `size` bytes; throws std::bad_alloc only.
    void* allocate(std::size_t size) {
        size = (size + 15) & ~std::size_t(15);
        if (static_cast<std::size_t>(limit_ - cur_) < size) return grow(size);
        void* result = cur_;
        cur_ += size;
        return result;
    }

    template <class T>
    T* make_array(std::size_t count) {
        return static_cast<T*>(allocate(count * sizeof(T)));
    }

    // Grows the block at `block` of `size` bytes to `new_size` bytes where it
    // lies if it is the most recent allocation and the chunk has room;
    // returns false (changing nothing) otherwise.
    bool extend(void* block, std::size_t size, std::size_t new_size) noexcept {
        size = (size + 15) & ~std::size_t(15);
        new_size = (new_size + 15) & ~std::size_t(15);
        char* b = static_cast<char*>(block);
        if (b + size != cur_ || static_cast<std::size_t>(limit_ - b) < new_size) return false;
        cur_ = b + new_size;
        return true;
    }

    // A block of its own, outside the chunks, for the items of a large
    // array: grown (and finally trimmed) with realloc, which for blocks this
    // size remaps pages instead of copying them, so a growing array never
    // holds two copies of its items and only what is written is resident.
    // Blocks are known by number; each lives as long as the arena. Throws
    // std::bad_alloc only.
    std::size_t allocate_large(std::size_t size);
    void* large(std::size_t id) const noexcept { return large_[id]; }
    void* resize_large(std::size_t id, std::size_t size);
    // Replaces a large block by a new one of `size` bytes, contents not kept.
    void renew_large(std::size_t id, std::size_t size);

private:
    void* grow(std::size_t size);

    char* cur_ = nullptr;
    char* limit_ = nullptr;
    Chunk* head_ = nullptr;
    std::size_t next_chunk_;
    std::size_t reserved_ = 0;  // bytes of all chunks
    const char* const* cursor_ = nullptr;
    const char* input_begin_ = nullptr;
    const char* input_end_ = nullptr;
    std::vector<void*> large_;
};

}  // namespace detail

inline Type Value::type() const noexcept { return node_->type(); }
inline std::size_t Value::offset() const noexcept { return node_->offset(); }
inline std::string_view Value::string() const noexcept {
    std::size_t size = node_->meta >> detail::Node::kSizeShift;
    if (size != detail::Node::kLongString) return {node_->as.string, size};
    return {node_->as.long_string->data, node_->as.long_string->size};
}
inline bool Value::string_is_ascii() const noexcept { return (node_->meta & detail::Node::kAscii) != 0; }
inline Integer Value::integer() const noexcept {
    if (node_->meta & detail::Node::kBig) return *node_->as.big;
    return Integer{node_->as.magnitude, (node_->meta & detail::Node::kFlag) != 0, false};
}
inline bool Value::int64(std::int64_t* out) const noexcept {
    if (node_->meta & detail::Node::kBig) return false;
    std::uint64_t m = node_->as.magnitude;
    if (node_->meta & detail::Node::kFlag) {
        if (m > (std::uint64_t(1) << 63)) return false;
        *out = static_cast<std::int64_t>(std::uint64_t(0) - m);
        return true;
    }
    if (m >= (std::uint64_t(1) << 63)) return false;
    *out = static_cast<std::int64_t>(m);
    return true;
}
inline Float Value::floating() const noexcept {
    return Float{node_->as.floating, (node_->meta & detail::Node::kFlag) != 0};
}
inline bool Value::boolean() const noexcept { return node_->as.boolean; }
inline const DateTime& Value::datetime() const noexcept { return *node_->as.datetime; }
inline Array Value::array() const noexcept { return Array(node_->as.array); }
inline Table Value::table() const noexcept { return Table(node_->as.table); }

inline std::size_t Array::size() const noexcept { return data_->size; }
inline Value Array::operator[](std::size_t index) const noexcept { return Value(&data_->items[index]); }

inline std::size_t Table::size() const noexcept { return data_->size; }
inline std::size_t Table::offset() const noexcept { return data_->offset; }
inline Table::Entry Table::operator[](std::size_t index) const noexcept {
    const detail::Entry& e = data_->entries[index];
    return Entry{Key{std::string_view(e.key, e.key_size()), (e.key_info & detail::Entry::kKeyAscii) != 0},
                 Value(&e.value)};
}
inline bool Table::find(std::string_view key, Value* out) const noexcept {
    std::size_t i = detail::find_key(data_, key);
    if (i == detail::kNotFound) return false;
    if (out != nullptr) *out = Value(&data_->entries[i].value);
    return true;
}

inline Table Document::root() const noexcept { return Table(root_ != nullptr ? root_ : &detail::kEmptyTable); }

}  // namespace toml
