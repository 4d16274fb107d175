// The value builder: walks a parsed TOML document depth-first in document
// order and creates every Python object exactly once.
//
// Builders return an owned PyRef, empty on failure; the failure itself (its
// message and position) is a value kept in the Context and handed back by
// build_document. No Python exception is left pending.
#include "vexil/de.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "vexil/datetime.hpp"
#include "toml/stack.hpp"
#include "toml/text_buffer.hpp"
#include "py/unicode.hpp"

namespace vexil {

namespace {

// With BuildOptions::read_once, containers of this many values or more give
// their memory back to the system in steps of this many values.
constexpr std::size_t kReleaseStep = 4096;

// Per-call state shared by the nested builds: the first failure and the
// stack guard.
struct Context {
    ReadFailure failure;
    // Checked at each array and table: the parser's depth limit bounds the
    // recursion, but the read may start with little of the stack left.
    toml::StackGuard stack = toml::StackGuard::current();

    PyRef fail(std::string message, std::size_t position) {
        failure.message = std::move(message);
        failure.position = position;
        return PyRef();
    }
    // The pending Python exception becomes the failure's text.
    PyRef fail_with_exception(std::size_t position) { return fail(take_exception_text(), position); }
};

// A str from UTF-8 text with an explicit length, the same object the
// interpreter's UTF-8 decoder would make. Pure ASCII text (the parser knows)
// is copied straight into a compact one-byte str; one character below U+0100
// is the interpreter's shared str for it.
VEXIL_ALWAYS_INLINE PyObject* make_str(std::string_view text, bool is_ascii) {
    if (!is_ascii) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        if (text.size() == 2 && (bytes[0] == 0xC2 || bytes[0] == 0xC3) && (bytes[1] & 0xC0) == 0x80) {
            return PyUnicode_FromOrdinal(((bytes[0] & 0x1Fu) << 6) | (bytes[1] & 0x3F));
        }
        return str_from_utf8(text);
    }
    if (text.size() == 1) {
        return PyUnicode_FromOrdinal(static_cast<unsigned char>(text[0]));
    }
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (str != nullptr) {
        toml::copy_bytes(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(str)), text.data(), text.size());
    }
    return str;
}

// The strs of one build's table keys, so that a key met again reuses the
// str made the first time (BuildOptions::share_keys); its hash, computed by
// the first dict it went into, comes along with it.
//
// Only ASCII keys are kept: a cached str is recognised by its own characters,
// which for an ASCII str are the key's bytes, so nothing points into the
// tree (whose memory a read-once build gives back as it goes). The table is
// open-addressed with a short probe and a fill limit: a key that finds
// neither itself nor a free slot within kProbes slots is built anew, so
// documents of many distinct keys, or of keys made to collide, cost a few
// compares per key and no more.
class KeyCache {
public:
    explicit KeyCache(std::size_t input_size)
        : slots_(std::bit_ceil(std::clamp<std::size_t>(input_size / 1024, kMinSlots, kMaxSlots))),
          mask_(slots_.size() - 1),
          room_(slots_.size() / 2) {}
    ~KeyCache() {
        std::size_t filled = slots_.size() / 2 - room_;
        for (std::size_t i = 0; filled > 0; ++i) {
            if (slots_[i].str != nullptr) {
                Py_DECREF(slots_[i].str);
                --filled;
            }
        }
    }
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

    // The key's str, or null with the exception pending: borrowed from the
    // cache while it lasts, or a new one that `owner` takes.
    VEXIL_ALWAYS_INLINE PyObject* get(const toml::Key& key, PyRef& owner) {
        const std::size_t size = key.text.size();
        if (!key.is_ascii || size > kMaxKeySize) {
            return make_new(key, owner);
        }
        const std::uint32_t hash = quick_hash(key.text.data(), size);
        std::size_t at = hash & mask_;
        for (int probe = 0; probe < kProbes; ++probe, at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.str == nullptr) {
                return add(slot, key, hash, owner);
            }
            if (slot.hash == hash && slot.size == size && toml::detail::same_key(slot.text, key.text.data(), size)) {
                return slot.str;
            }
        }
        return make_new(key, owner);
    }

private:
    // A hash of a key of up to kMaxKeySize bytes, inline: whole words (two
    // that may overlap for up to 16 bytes), multiplied and folded. Its
    // quality only decides how often a key is built anew, never a result.
    static std::uint32_t quick_hash(const char* p, std::size_t n) noexcept {
        using toml::detail::load32;
        using toml::detail::load64;
        constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
        std::uint64_t a, b;
        if (n >= 8) {
            a = load64(p);
            b = load64(p + n - 8);
            for (std::size_t i = 8; i + 8 < n; i += 8) {
                a = (a ^ load64(p + i)) * k1;
            }
        } else if (n >= 4) {
            a = load32(p);
            b = load32(p + n - 4);
        } else {
            a = n == 0 ? 0
                       : static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
                             static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
                             static_cast<unsigned char>(p[n - 1]);
            b = 0;
        }
        // The 128-bit product folded: every bit of both words reaches the
        // middle bits, which the slot is taken from.
        const toml::uint128 m = static_cast<toml::uint128>(a ^ k1) * (b ^ k2 ^ n);
        const std::uint64_t h = static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
        return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h);
    }

    struct Slot {
        PyObject* str = nullptr;     // owned
        const char* text = nullptr;  // the str's own characters (ASCII: its bytes)
        std::uint32_t size = 0;
        std::uint32_t hash = 0;
    };

    // The first str of a key, kept in `slot` while the table has room.
    VEXIL_NOINLINE PyObject* add(Slot& slot, const toml::Key& key, std::uint32_t hash, PyRef& owner) {
        PyObject* str = make_str(key.text, true);
        if (str != nullptr && room_ > 0) {
            --room_;
            slot = Slot{str, static_cast<const char*>(PyUnicode_DATA(str)), static_cast<std::uint32_t>(key.text.size()),
                        hash};
            return str;
        }
        owner = PyRef::steal(str);
        return str;
    }
    // A key the table does not keep.
    VEXIL_NOINLINE static PyObject* make_new(const toml::Key& key, PyRef& owner) {
        owner = PyRef::steal(make_str(key.text, key.is_ascii));
        return owner.get();
    }

    static constexpr std::size_t kMinSlots = 64;
    static constexpr std::size_t kMaxSlots = 2048;
    static constexpr std::size_t kMaxKeySize = 256;
    static constexpr int kProbes = 4;

    std::vector<Slot> slots_;
    std::size_t mask_;
    std::size_t room_;  // slots still to fill (the table is kept at most half full)
};

constexpr toml::uint128 one128 = 1;
constexpr toml::uint128 max_u64 = UINT64_MAX;
constexpr toml::uint128 two_pow_63 = one128 << 63;
constexpr toml::uint128 two_pow_127 = one128 << 127;

// The int for a 128-bit two's-complement value, little-endian.
PyObject* long_from_bytes(toml::uint128 bits, bool is_signed) {
    unsigned char bytes[16];
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(bits);
        bits >>= 8;
    }
#if PY_VERSION_HEX >= 0x030D0000
    int flags = Py_ASNATIVEBYTES_LITTLE_ENDIAN | (is_signed ? 0 : Py_ASNATIVEBYTES_UNSIGNED_BUFFER);
    return PyLong_FromNativeBytes(bytes, sizeof bytes, flags);
#else
    return _PyLong_FromByteArray(bytes, sizeof bytes, /*little_endian=*/1, is_signed ? 1 : 0);
#endif
}

// The int of an integer literal: 64-bit paths first, 128 bits beyond them.
PyObject* make_int(const toml::Integer& integer) {
    toml::uint128 magnitude = integer.magnitude;
    if (!integer.negative) {
        if (magnitude < two_pow_63) {
            return PyLong_FromLongLong(static_cast<long long>(magnitude));
        }
        if (magnitude <= max_u64) {
            return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(magnitude));
        }
        // 2^64 .. 2^128-1: the same bits read as unsigned are the value.
        return long_from_bytes(magnitude, /*is_signed=*/false);
    }
    if (magnitude <= two_pow_63) {
        // -2^63 .. 0; negate in unsigned arithmetic so -2^63 does not overflow.
        return PyLong_FromLongLong(static_cast<long long>(static_cast<std::uint64_t>(0) -
                                                          static_cast<std::uint64_t>(magnitude)));
    }
    return long_from_bytes(static_cast<toml::uint128>(0) - magnitude, /*is_signed=*/true);
}

bool fits(const toml::Integer& integer) {
    if (integer.overflow) {
        return false;
    }
    // The parser's range is -2^127 .. 2^128-1; a negative magnitude past
    // 2^127 would not survive the two's-complement form, so guard it here.
    return !integer.negative || integer.magnitude <= two_pow_127;
}

// The text of the number token starting at `offset`: the parser has made
// sure that it ends at the first byte that cannot continue a number.
std::string_view number_text(std::string_view input, std::size_t offset) {
    std::size_t end = offset;
    while (end < input.size()) {
        char c = input[end];
        bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                    c == '+' || c == '-' || c == '.';
        if (!word) {
            break;
        }
        ++end;
    }
    return input.substr(offset, end - offset);
}

// Builds the Python object of one TOML value, carrying the none_value text
// into every nested build. With Hooked, floats come from options.parse_float;
// with Shared, keys come from a KeyCache. Without either (_vexil's
// deserialize) the instance has no trace of them.
template <bool Hooked, bool Shared>
class PyDeserializer {
public:
    explicit PyDeserializer(const BuildOptions& options, KeyCache* keys = nullptr) noexcept
        : none_value_(options.none_value),
          parse_float_(options.parse_float),
          input_(options.input),
          keys_(keys),
          release_(options.read_once) {}

    PyRef build(toml::Value value, Context& context) const {
        switch (value.type()) {
            case toml::Type::String:
                return build_string(value, context);
            case toml::Type::Integer: {
                std::int64_t small;
                if (value.int64(&small)) {
                    return checked(PyLong_FromLongLong(small), value, context);
                }
                const toml::Integer& integer = value.integer();
                if (!fits(integer)) {
                    return context.fail("integer number overflowed", value.offset());
                }
                return checked(make_int(integer), value, context);
            }
            case toml::Type::Float: {
                if constexpr (Hooked) {
                    return call_parse_float(value, context);
                }
                const toml::Float& number = value.floating();
                if (number.overflow) {
                    return context.fail("floating-point number overflowed", value.offset());
                }
                return checked(PyFloat_FromDouble(number.value), value, context);
            }
            case toml::Type::Boolean:
                return PyRef::steal(Py_NewRef(value.boolean() ? Py_True : Py_False));
            case toml::Type::DateTime:
                return checked(parse(value.datetime()), value, context);
            case toml::Type::Array:
                return build_array(value, context);
            case toml::Type::Table:
                return build_table(value.table(), context);
        }
        return context.fail("internal error: unknown value type", value.offset());
    }

    PyRef build_table(toml::Table table, Context& context) const {
        if (context.stack.exhausted()) {
            return context.fail(toml::kStackExhaustedMessage, table.offset());
        }
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) {
            return context.fail_with_exception(table.offset());
        }
        const std::size_t count = table.size();
        if (release_ && count >= kReleaseStep) {
            if (!fill_releasing(dict.get(), table, context)) {
                return PyRef();
            }
            return dict;
        }
        for (const toml::Table::Entry& entry : table) {
            PyRef owner;
            PyObject* key = make_key(entry.key, owner);
            if (key == nullptr) {
                return context.fail_with_exception(table.offset());
            }
            PyRef value = build(entry.value, context);
            if (!value) {
                return PyRef();
            }
            if (!insert(dict.get(), key, value, table, entry, context)) {
                return PyRef();
            }
        }
        return dict;
    }

private:
    // The str for one table key (keys are never compared with none_value):
    // borrowed from the key cache, or new and held by `owner`. Null with the
    // exception pending on failure.
    VEXIL_ALWAYS_INLINE PyObject* make_key(const toml::Key& key, PyRef& owner) const {
        if constexpr (Shared) {
            return keys_->get(key, owner);
        }
        owner = PyRef::steal(make_str(key.text, key.is_ascii));
        return owner.get();
    }

    // Fills a large table's dict, giving the table's memory back in steps as
    // its entries are read (BuildOptions::read_once). Kept out of line, as
    // is the array's twin: the builder recurses once per level of nesting,
    // and these loops would otherwise widen every level's stack frame.
    VEXIL_NOINLINE bool fill_releasing(PyObject* dict, toml::Table table, Context& context) const {
        const std::size_t count = table.size();
        table.release(0, 0);
        for (std::size_t done = 0; done < count;) {
            std::size_t next = std::min(count, done + kReleaseStep);
            for (std::size_t i = done; i < next; ++i) {
                if (!add_entry(dict, table, table[i], context)) {
                    return false;
                }
            }
            table.release(done, next);
            done = next;
        }
        return true;
    }

    // Builds one entry's key and value into `dict`.
    bool add_entry(PyObject* dict, toml::Table table, const toml::Table::Entry& entry, Context& context) const {
        PyRef owner;
        PyObject* key = make_key(entry.key, owner);
        if (key == nullptr) {
            context.fail_with_exception(table.offset());
            return false;
        }
        PyRef value = build(entry.value, context);
        if (!value) {
            return false;
        }
        return insert(dict, key, value, table, entry, context);
    }

    // Puts a built entry into `dict`.
    VEXIL_ALWAYS_INLINE static bool insert(PyObject* dict, PyObject* key, const PyRef& value, toml::Table table,
                                           const toml::Table::Entry& entry, Context& context) {
        Py_ssize_t size_before = PyDict_GET_SIZE(dict);
        if (PyDict_SetItem(dict, key, value.get()) < 0) {
            context.fail_with_exception(table.offset());
            return false;
        }
        // The parser rejects keys defined twice; this guard makes sure no
        // value is ever silently replaced.
        if (PyDict_GET_SIZE(dict) == size_before) {
            std::string message = "duplicate key: `";
            message.append(entry.key.text);
            message += '`';
            context.fail(std::move(message), table.offset());
            return false;
        }
        return true;
    }

    // `obj` made for `value`; the value's position is looked up only on failure.
    static PyRef checked(PyObject* obj, toml::Value value, Context& context) {
        if (obj == nullptr) {
            return context.fail_with_exception(value.offset());
        }
        return PyRef::steal(obj);
    }

    VEXIL_ALWAYS_INLINE PyRef build_string(toml::Value value, Context& context) const {
        std::string_view text = value.string();
        if (none_value_ && none_value_->size() == text.size() &&
            std::memcmp(none_value_->data(), text.data(), text.size()) == 0) {
            return PyRef::steal(Py_NewRef(Py_None));
        }
        return checked(make_str(text, value.string_is_ascii()), value, context);
    }

    PyRef build_array(toml::Value value, Context& context) const {
        if (context.stack.exhausted()) {
            return context.fail(toml::kStackExhaustedMessage, value.offset());
        }
        toml::Array array = value.array();
        const std::size_t count = array.size();
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(count)));
        if (!list) {
            return context.fail_with_exception(value.offset());
        }
        if (count == 0) {
            return list;
        }
        // The list is made at its final length and filled in place (no copy
        // of its elements is held anywhere else). Until it is full it is
        // kept out of the collector's sight, so nothing (gc.get_objects(), a
        // callback) ever sees its empty slots; freeing it half filled is
        // fine, the list's deallocator skips empty slots.
        PyObject_GC_UnTrack(list.get());
        if (release_ && count >= kReleaseStep) {
            if (!fill_releasing(list.get(), array, context)) {
                return PyRef();
            }
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                PyRef built = build(array[i], context);
                if (!built) {
                    return PyRef();
                }
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), built.release());
            }
        }
        PyObject_GC_Track(list.get());
        return list;
    }

    // Fills a large array's list, giving the array's memory back in steps
    // as its items are read (BuildOptions::read_once).
    VEXIL_NOINLINE bool fill_releasing(PyObject* list, toml::Array array, Context& context) const {
        const std::size_t count = array.size();
        for (std::size_t done = 0; done < count;) {
            std::size_t next = std::min(count, done + kReleaseStep);
            for (std::size_t i = done; i < next; ++i) {
                PyRef built = build(array[i], context);
                if (!built) {
                    return false;
                }
                PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), built.release());
            }
            array.release(done, next);
            done = next;
        }
        return true;
    }

    // parse_float(text): an exception it raises is kept to be raised
    // unchanged; so is the ValueError for a dict or list result (what
    // tomllib refuses, as it would stand for a table or an array).
    PyRef call_parse_float(toml::Value value, Context& context) const {
        std::string_view text = number_text(input_, value.offset());
        PyRef arg = PyRef::steal(make_str(text, /*is_ascii=*/true));
        if (!arg) {
            return context.fail_with_exception(value.offset());
        }
        PyRef result = PyRef::steal(PyObject_CallOneArg(parse_float_, arg.get()));
        if (result && (PyDict_Check(result.get()) || PyList_Check(result.get()))) {
            PyErr_SetString(PyExc_ValueError, "parse_float must not return dicts or lists");
            result = PyRef();
        }
        if (!result) {
            context.failure.raised = PyRef::steal(fetch_exception());
            return context.fail("parse_float raised", value.offset());
        }
        return result;
    }

    NoneValue none_value_;
    PyObject* parse_float_;
    std::string_view input_;
    KeyCache* keys_;  // with Shared only
    bool release_;  // the document is read this once: large containers give their memory back as they are read
};

// Pauses the cyclic garbage collector for the life of a build.
//
// Every dict and list the build makes counts toward the collector's
// threshold, so a large document would otherwise set off collections in the
// middle of the build (3.11), or schedule one for the moment the call returns
// (3.12 and later); either way they walk the whole half-built or just-built
// tree, which cannot hold a cycle, and on 3.11 the older generations get
// walked again and again as the tree is promoted. Paused, the build sets
// off nothing: a caller who keeps the tree pays one young collection at the
// next allocation, as for any new objects, and one who drops it pays none.
//
// The collector's switch belongs to the interpreter, so the pause is safe
// only while no other code can observe it: the build holds the GIL from
// start to end and runs no Python code (it creates built-in objects only,
// and with the collector paused no finalizer runs), so no other thread and
// no reentrant call can see or change the switch in between. A build that
// ever calls back into Python code must not pause. The previous state is
// restored exactly, on every path: a collector the caller had disabled stays
// disabled.
class CollectorPause {
public:
    CollectorPause() noexcept : was_enabled_(PyGC_Disable() != 0) {}
    ~CollectorPause() {
        if (was_enabled_) {
            PyGC_Enable();
        }
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool was_enabled_;
};

// The document's root with the builder the options ask for.
template <bool Hooked>
Result<PyRef, ReadFailure> build_root(const toml::Document& document, const BuildOptions& options) {
    Context context;
    PyRef root;
    if (options.share_keys) {
        KeyCache keys(options.input.size());
        root = PyDeserializer<Hooked, true>(options, &keys).build_table(document.root(), context);
    } else {
        root = PyDeserializer<Hooked, false>(options).build_table(document.root(), context);
    }
    if (!root) {
        return err(std::move(context.failure));
    }
    return root;
}

}  // namespace

Result<PyRef, ReadFailure> build_value(toml::Value value, NoneValue none_value) {
    Context context;
    BuildOptions options;
    options.none_value = none_value;
    PyRef built = PyDeserializer<false, false>(options).build(value, context);
    if (!built) {
        return err(std::move(context.failure));
    }
    return built;
}

Result<PyRef, ReadFailure> build_document(const toml::Document& document, NoneValue none_value) {
    BuildOptions options;
    options.none_value = none_value;
    return build_document(document, options);
}

Result<PyRef, ReadFailure> build_document(const toml::Document& document, const BuildOptions& options) {
    if (options.parse_float == nullptr) {
        // No Python code runs during this build: the collector may pause.
        CollectorPause pause;
        return build_root<false>(document, options);
    }
    return build_root<true>(document, options);
}

}  // namespace vexil
