// The serializer's walk, shared by its two writers: it walks a Python object
// once and appends its TOML text to one buffer. Tables are written with
// headers, values and arrays inline; the text forms of single strings, keys,
// numbers and date-times come from toml/writer.hpp.
//
// Every writing operation returns a Status: nullopt on success, else the
// message of the first failure, which every caller hands back unchanged. No
// operation leaves a Python exception pending; one met on the way becomes
// message text ("TypeName: message").
//
// The writing functions are templates on Extended: false for _vexil's
// serialize (exact types, no options; vexil/ser.cpp), true for the package's
// dumps with its options (native/write_options.cpp). Each of the two files
// includes this header and instantiates its own writer, so the Extended
// writer's code never shares a translation unit with the plain one, whose
// inlining (and speed) it would change. Everything here has internal
// linkage: each file gets its own copy.
#pragma once

#include "vexil/ser.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>


#include "vexil/datetime.hpp"
#include "vexil/lib.hpp"
#include "vexil/py_type.hpp"
#include "toml/compiler.hpp"
#include "toml/stack.hpp"
#include "toml/text_buffer.hpp"
#include "toml/writer.hpp"
#include "py/unicode.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace vexil {

// The buffer each call writes into: taken from this thread's cache (empty
// while a call on the thread is writing, so a nested call gets a fresh one),
// given back by WrittenText's destructor. Defined in ser.cpp.
toml::TextBuffer take_buffer();

namespace {

// Tables, inline tables and arrays may nest this deep; a container that
// contains itself ends here instead of recursing without end.
constexpr std::uint64_t nesting_limit = 128;

// How an entry of a table is written: a key/value line, an array (inline, or
// as an array of tables), or a table under its own header. A table writes its
// groups in this order, each in the dict's order.
enum Group : std::uint8_t { kPlain = 0, kArray = 1, kTable = 2 };

// One key/value pair of a dict. The entry stack holding it owns a strong
// reference to both, so that Python code run later in the walk (a repr, a
// tzinfo's utcoffset) cannot free them under us. For an entry of the arrays
// group, write_table also records whether the array is written as an array
// of tables and how many of its elements it put on the element stack.
struct Entry {
    PyObject* key;
    PyObject* value;
    std::size_t table_count;
    Group group;
    bool array_of_tables;
};

// The references a slot of an OwningStack holds.
inline void retain(PyObject* obj) noexcept { Py_INCREF(obj); }
inline void release(PyObject* obj) noexcept { Py_DECREF(obj); }
inline void retain(const Entry& entry) noexcept {
    Py_INCREF(entry.key);
    Py_INCREF(entry.value);
}
inline void release(const Entry& entry) noexcept {
    Py_DECREF(entry.key);
    Py_DECREF(entry.value);
}

// A scratch stack that owns the references its slots hold (retain() when
// pushed, release() when truncated or destroyed). Its slots are plain
// pointers, so growing and reading it costs no reference counting.
template <class T>
class OwningStack {
public:
    OwningStack() = default;
    ~OwningStack() { truncate(0); }
    OwningStack(const OwningStack&) = delete;
    OwningStack& operator=(const OwningStack&) = delete;

    std::size_t size() const noexcept { return size_; }
    T& operator[](std::size_t i) noexcept { return items_[i]; }
    const T& operator[](std::size_t i) const noexcept { return items_[i]; }

    // Room for `count` more slots; push_unchecked fills them.
    void reserve_more(std::size_t count) {
        if (items_.size() - size_ < count) {
            items_.resize(std::max(size_ + count, size_ < 16 ? std::size_t{32} : size_ * 2));
        }
    }
    void push_unchecked(const T& item) noexcept {
        retain(item);
        items_[size_++] = item;
    }
    void push(const T& item) {
        if (size_ == items_.size()) {
            items_.resize(size_ < 16 ? 32 : size_ * 2);
        }
        push_unchecked(item);
    }
    void truncate(std::size_t size) {
        while (size_ > size) {
            release(items_[--size_]);
        }
    }

private:
    std::vector<T> items_;  // slots up to size_ are in use
    std::size_t size_ = 0;
};

// Puts `obj` in a slot of an OwningStack, releasing what the slot held.
inline void replace_owned(PyObject*& slot, PyRef obj) noexcept {
    PyObject* old = std::exchange(slot, obj.release());
    Py_DECREF(old);
}

// The state of one to_toml call.
struct Writer {
    toml::TextBuffer output;      // the TOML text so far (UTF-8)
    // Where the output holds non-ASCII text (in order, not overlapping):
    // everything outside these spans is ASCII. Only the text of strs (keys,
    // values, header paths) and none_value can bring such bytes; everything
    // else the writer makes is ASCII. The str of the output is built from
    // them without decoding the rest (WrittenText::str).
    std::vector<WideSpan> spans;
    const PyTypeLookup* lookup;   // the exact types values are classified by
    NoneValue none_value;         // the text None is written as, if any
    std::uint64_t depth = 0;      // containers being written
    toml::StackGuard stack = toml::StackGuard::current();  // this thread's C stack, checked at each level
    bool pretty = false;          // multi-line arrays
    bool none_wide = false;       // none_value holds non-ASCII text
    std::size_t path_wide = 0;    // keys in `path` whose text is not ASCII

    // The package API's options (WriteOptions). They are read only by the
    // Extended instances of the writing functions below, so _vexil's
    // serialize pays nothing for them.
    bool multiline_strings = true;
    bool nested_indent = false;
    bool sort_keys = false;
    std::size_t indent = 4;
    std::size_t margin = 0;         // indentation of the enclosing multi-line array's elements
    PyObject* default_ = nullptr;
    PyRef raised;                   // the exception `default_` raised, handed to the caller

    // Scratch stacks shared by the nested operations, so that a table or an
    // array costs no allocation of its own once they have grown: each
    // operation pushes what it collects and truncates back on return (on
    // every path, through StackScope). Access is by index, since a nested
    // operation may reallocate them.
    OwningStack<Entry> entries;       // the entries of every table being written
    OwningStack<PyObject*> elements;  // the elements of every array being written
    std::string path;              // header path: encoded keys joined by "."

    // Notes that the output from `begin` to its end holds non-ASCII text:
    // the UTF-8 of `source` as it is, or (source empty) text to decode.
    void note_wide(std::size_t begin, PyObject* source) {
        spans.push_back(WideSpan{begin, output.size(), PyRef::borrow(source)});
    }
};

// Truncates a scratch stack to its size on entry when the scope ends,
// releasing the references it holds.
template <class Stack>
class StackScope {
public:
    explicit StackScope(Stack& stack) : stack_(stack), size_(stack.size()) {}
    ~StackScope() { stack_.truncate(size_); }
    StackScope(const StackScope&) = delete;
    StackScope& operator=(const StackScope&) = delete;
    std::size_t begin() const noexcept { return size_; }

private:
    Stack& stack_;
    std::size_t size_;
};

enum class TableKind { Root, SubTable, ArrayItem };

// The C stack ran low: named like the interpreter's own recursion error,
// which is what ends the same chain on a thread with a larger stack.
VEXIL_COLD std::string stack_error() {
    return "RecursionError: maximum recursion depth exceeded while writing TOML (the thread's C stack is nearly full)";
}

std::string nesting_error() {
    return "TOML nesting too deep, the limit is " + std::to_string(nesting_limit) +
           " levels, does the object contain itself?";
}

// One container level (a table, an inline table, an array), open for the
// life of the object. enter() fails once more than nesting_limit levels are
// open. Each level also counts toward the interpreter's recursion limit:
// Python code run in the middle of the walk (a tzinfo's utcoffset, a repr)
// may call serialize again, and the levels of every walk in progress on the
// thread then add up on one C stack; the recursion limit ends such a chain
// with RecursionError before the stack overflows. On a thread with a small
// stack the recursion limit comes too late, so each level also checks the
// stack itself. Both counts are given back when the level ends, on every
// path.
class Level {
public:
    explicit Level(Writer& w) noexcept : w_(w) { ++w_.depth; }
    ~Level() {
        if (entered_) {
            Py_LeaveRecursiveCall();
        }
        --w_.depth;
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    Status enter() {
        if (w_.depth > nesting_limit) {
            return nesting_error();
        }
        if (w_.stack.exhausted()) {
            return stack_error();
        }
        if (Py_EnterRecursiveCall(" while writing TOML") != 0) {
            return take_exception_text();
        }
        entered_ = true;
        return ok_status;
    }

private:
    Writer& w_;
    bool entered_ = false;
};

// The message for a number, date-time or string that could not be
// formatted into the output.
std::string fmt_err() { return "error writing TOML"; }

// The text that names an offending object in a message: "repr (TypeName)",
// or the type name alone when repr raises.
std::string any_repr(PyObject* obj) {
    std::string type_name = "unknown";
    if (PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)))) {
        type_name = utf8_replacing(name.get()).value_or("unknown");
    } else {
        PyErr_Clear();
    }
    PyRef repr = PyRef::steal(PyObject_Repr(obj));
    if (!repr) {
        PyErr_Clear();
        return type_name;
    }
    std::string text = utf8_replacing(repr.get()).value_or("?");
    text += " (";
    text += type_name;
    text += ")";
    return text;
}

// The writing functions come in two instances: Extended false is
// _vexil's serializer (exact types only, no options), Extended true the
// package's dumps() with its options.
template <bool Extended>
Status write_value(Writer& w, PyObject* obj);
template <bool Extended>
Status write_table(Writer& w, PyObject* dict, TableKind kind);

// The UTF-8 form of a str, or nullptr with a Python exception set (lone
// surrogates). A compact ASCII str is its own UTF-8 form, read in place;
// most keys and values are such strs, and this spares them a call.
inline const char* utf8_of(PyObject* str, Py_ssize_t* length) {
    if (PyUnicode_IS_COMPACT_ASCII(str)) {
        *length = PyUnicode_GET_LENGTH(str);
        return static_cast<const char*>(PyUnicode_DATA(str));
    }
    return PyUnicode_AsUTF8AndSize(str, length);
}

// --- Keys ---------------------------------------------------------------------

// numpy's boolean scalar is accepted as a key like bool. Looked for only when
// a key is neither a str, None nor a bool. Returns true with *value set when
// `key` is one; a failing truth test is reported through *error.
bool numpy_bool_key(PyObject* key, bool* value, Status* error) {
    PyTypeObject* type = Py_TYPE(key);
    PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
        return false;
    }
    PyRef name = PyRef::steal(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    if (PyUnicode_CompareWithASCIIString(name.get(), "bool_") != 0 &&
        PyUnicode_CompareWithASCIIString(name.get(), "bool") != 0) {
        return false;
    }
    inquiry truth = type->tp_as_number != nullptr ? type->tp_as_number->nb_bool : nullptr;
    if (truth == nullptr) {
        return false;
    }
    int result = truth(key);
    if (result < 0) {
        *error = take_exception_text();
        return true;
    }
    *value = result != 0;
    return true;
}

// The text a key stands for, before quoting: a str's own characters (a
// subclass's __str__ is not consulted), none_value (or "null") for None,
// "true"/"false" for booleans. The view lives as long as the key and the
// none_value argument. Returns false for a key of no key kind; *error is set
// for a key of a key kind whose text cannot be had (lone surrogates, a
// failing truth test).
VEXIL_ALWAYS_INLINE bool key_kind_text(const Writer& w, PyObject* key, std::string_view* out, Status* error) {
    if (PyUnicode_Check(key)) {
        Py_ssize_t length = 0;
        const char* data = utf8_of(key, &length);
        if (data == nullptr) {
            *error = take_exception_text();
        } else {
            *out = std::string_view(data, static_cast<std::size_t>(length));
        }
        return true;
    }
    if (key == Py_None) {
        *out = w.none_value ? *w.none_value : std::string_view("null");
        return true;
    }
    bool truth = false;
    if (Py_TYPE(key) == w.lookup->bool_) {
        truth = key == Py_True;
    } else if (!numpy_bool_key(key, &truth, error)) {
        return false;
    } else if (*error) {
        return true;
    }
    *out = truth ? std::string_view("true") : std::string_view("false");
    return true;
}

// As key_kind_text, with the message for a key of no key kind.
Status key_text(const Writer& w, PyObject* key, std::string_view* out) {
    Status error;
    if (!key_kind_text(w, key, out, &error)) {
        return any_repr(key) + " is not serializable as a TOML key";
    }
    return error;
}

// Whether the text a key stands for may hold non-ASCII characters.
inline bool wide_key(const Writer& w, PyObject* key) {
    if (PyUnicode_Check(key)) {
        return !PyUnicode_IS_ASCII(key);
    }
    return key == Py_None && w.none_wide;
}

// Whether the `length` (at least 1) ASCII bytes at `data`, the characters of
// a compact ASCII str, are all letters, digits, '-' and '_' (a bare key).
// Sixteen bytes at a time with SSE2, else eight (a byte below 0x80 plus
// 0x80 - lo has its high bit set exactly when it is at least lo, and no
// carry leaves the byte). A text shorter than a block is read as the block
// that ends with it: the bytes before it are the str's header (inside the
// object, which is larger than a block), and are counted as bare.
inline bool bare_ascii(const char* data, std::size_t length) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    auto bare_mask = [](const char* at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
        __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other)));
    };
    if (length < 16) {
        unsigned header = (1u << (16 - length)) - 1;  // the bytes before the text
        return (bare_mask(data + length - 16) | header) == 0xFFFF;
    }
    const char* end = data + length;
    for (; end - data > 16; data += 16) {
        if (bare_mask(data) != 0xFFFF) {
            return false;
        }
    }
    return bare_mask(end - 16) == 0xFFFF;
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = ones * 0x80;
    auto non_bare = [](std::uint64_t x) {
        auto in_range = [](std::uint64_t v, std::uint64_t lo, std::uint64_t hi) {
            return (v + ones * (0x80 - lo)) & ~(v + ones * (0x7F - hi));
        };
        std::uint64_t bare = in_range(x | (ones * 0x20), 'a', 'z') | in_range(x, '0', '9') |
                             in_range(x, '-', '-') | in_range(x, '_', '_');
        return ~bare & highs;
    };
    std::uint64_t word;
    if (length < 8) {
        std::memcpy(&word, data + length - 8, 8);
        std::uint64_t header = ~std::uint64_t{0} >> (8 * length);  // the bytes before the text
        word = (word & ~header) | (header & (ones * 'a'));
        return non_bare(word) == 0;
    }
    const char* end = data + length;
    for (; end - data > 8; data += 8) {
        std::memcpy(&word, data, 8);
        if (non_bare(word) != 0) {
            return false;
        }
    }
    std::memcpy(&word, end - 8, 8);
    return non_bare(word) == 0;
#else
    return toml::key_form(std::string_view(data, length)) == toml::KeyForm::Bare;
#endif
}

// Appends the key to the output, bare, literal or basic.
VEXIL_NOINLINE Status write_key_slow(Writer& w, PyObject* key) {
    std::string_view text;
    if (Status error = key_text(w, key, &text)) {
        return error;
    }
    if (wide_key(w, key)) {
        std::size_t begin = w.output.size();
        toml::write_key(w.output, text);
        w.note_wide(begin, nullptr);
    } else {
        toml::write_key(w.output, text);
    }
    return ok_status;
}

// Appends the key and `tail` (" = "): a compact ASCII str that is a bare key
// (most keys) in one copy, any other key through write_key_slow.
template <std::size_t N>
VEXIL_ALWAYS_INLINE Status write_key(Writer& w, PyObject* key, const char (&tail)[N]) {
    constexpr std::size_t tail_size = N - 1;
    if (PyUnicode_IS_COMPACT_ASCII(key) && Py_TYPE(key) == w.lookup->str) {
        auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(key));
        const char* data = static_cast<const char*>(PyUnicode_DATA(key));
        if (length != 0 && bare_ascii(data, length)) {
            char* at = w.output.reserve_more(length + tail_size);
            toml::copy_bytes(at, data, length);
            std::memcpy(at + length, tail, tail_size);
            w.output.commit_to(at + length + tail_size);
            return ok_status;
        }
    }
    if (Status error = write_key_slow(w, key)) {
        return error;
    }
    w.output.append(tail, tail_size);
    return ok_status;
}

// Appends the encoded key to `target` (a header path).
Status encode_key(const Writer& w, PyObject* key, std::string& target) {
    std::string_view text;
    if (Status error = key_text(w, key, &text)) {
        return error;
    }
    toml::write_key(target, text);
    return ok_status;
}

// --- Partition ----------------------------------------------------------------

// The entries of one dict on the entry stack, in the dict's order, each
// tagged with its group; how many of each there are.
struct Groups {
    std::size_t begin, end;
    std::size_t arrays, tables;
    bool odd_keys;  // some key is not an exact str, so keys may collide
};

// Types written as tables or arrays only by the Extended writer: any
// Mapping that is not exactly a dict (subclasses, mappingproxy, Mapping
// classes; written through a dict copy made by as_dict), and subclasses of
// list and tuple (written through a list). Decided by type flags alone, so
// that no Python code runs while a dict is being iterated.
inline bool sequence_subtype(PyTypeObject* type) {
    return (type->tp_flags & (Py_TPFLAGS_LIST_SUBCLASS | Py_TPFLAGS_TUPLE_SUBCLASS)) != 0;
}
inline bool mapping_type(PyTypeObject* type) {
    return (type->tp_flags & Py_TPFLAGS_MAPPING) != 0 && !sequence_subtype(type);
}
inline bool container_subtype(PyTypeObject* type) {
    return (type->tp_flags & (Py_TPFLAGS_MAPPING | Py_TPFLAGS_LIST_SUBCLASS | Py_TPFLAGS_TUPLE_SUBCLASS)) != 0;
}

// A new dict with the items of a mapping, in the mapping's own order (an
// OrderedDict's, not that of the dict beneath it). Empty with the Python
// error pending on failure.
[[maybe_unused]] PyRef as_dict(PyObject* mapping) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (dict && PyDict_Merge(dict.get(), mapping, 1) < 0) {
        return PyRef();
    }
    return dict;
}

// Collects the dict's entries as strong references, leaving out None keys
// and None values when there is no none_value text, each tagged with its
// group (plain values, lists and tuples, dicts). One pass over the dict; no
// Python code runs here.
template <bool Extended>
Groups partition(Writer& w, PyObject* dict) {
    const PyTypeLookup& types = *w.lookup;
    const bool drop_none = !w.none_value;
    Groups g{};
    g.begin = w.entries.size();
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        PyTypeObject* type = Py_TYPE(value);
        if (drop_none && (key == Py_None || type == types.none)) {
            continue;
        }
        g.odd_keys |= Py_TYPE(key) != types.str;
        Group group = kPlain;
        if (type == types.dict) {
            group = kTable;
        } else if (type == types.list || type == types.tuple) {
            group = kArray;
        } else if (Extended && container_subtype(type)) {
            group = sequence_subtype(type) ? kArray : kTable;
        }
        g.arrays += group == kArray;
        g.tables += group == kTable;
        w.entries.push(Entry{key, value, 0, group, false});
    }
    g.end = w.entries.size();
    return g;
}

// Keys that are not exact str objects (None, booleans, str subclasses) can
// stand for the same text as another key of the same dict, which would write
// the key twice. Only dicts holding such a key are checked. Keys with no text
// are passed over here; writing them reports their error.
Status check_duplicate_keys(const Writer& w, const Groups& g) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(g.end - g.begin);
    // In writing order (group by group), so the duplicate named is the
    // first one written.
    for (Group group : {kPlain, kArray, kTable}) {
        for (std::size_t i = g.begin; i < g.end; ++i) {
            if (w.entries[i].group != group) {
                continue;
            }
            std::string_view text;
            Status error;
            if (!key_kind_text(w, w.entries[i].key, &text, &error) || error) {
                continue;
            }
            if (!seen.insert(text).second) {
                std::string message = "duplicate key: `";
                message += text;
                message += "`";
                return message;
            }
        }
    }
    return ok_status;
}

// The Extended writer's containers of other types become a list or a dict
// in their entries, once the dict's iteration is over (converting may run
// Python code).
[[maybe_unused]] Status resolve_containers(Writer& w, const Groups& g) {
    const PyTypeLookup& types = *w.lookup;
    for (std::size_t i = g.begin; i < g.end; ++i) {
        const Entry& entry = w.entries[i];
        if (entry.group == kPlain) {
            continue;
        }
        PyTypeObject* type = Py_TYPE(entry.value);
        if (type == types.list || type == types.tuple || type == types.dict) {
            continue;
        }
        PyRef resolved = entry.group == kArray ? PyRef::steal(PySequence_List(entry.value)) : as_dict(entry.value);
        if (!resolved) {
            return take_exception_text();
        }
        replace_owned(w.entries[i].value, std::move(resolved));
    }
    return ok_status;
}

// sort_keys: each group of entries in the order of the keys' texts (UTF-8
// byte order, which is code point order). The groups are written apart, so
// one stable sort of all the entries orders each group. Keys with no text
// keep their place among the others at the front; writing them reports their
// error.
[[maybe_unused]] void sort_entries(Writer& w, const Groups& g) {
    if (g.end - g.begin < 2) {
        return;
    }
    std::vector<std::pair<std::string_view, Entry>> order;
    order.reserve(g.end - g.begin);
    for (std::size_t i = g.begin; i < g.end; ++i) {
        std::string_view text;
        Status error;
        if (!key_kind_text(w, w.entries[i].key, &text, &error) || error) {
            text = std::string_view();
        }
        order.emplace_back(text, w.entries[i]);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = g.begin; i < g.end; ++i) {
        w.entries[i] = order[i - g.begin].second;  // the same references, reordered
    }
}

// A table's entries, grouped (and for the Extended writer converted and
// sorted), with colliding keys refused.
template <bool Extended>
Status collect(Writer& w, PyObject* dict, Groups& g) {
    g = partition<Extended>(w, dict);
    if constexpr (Extended) {
        if (Status error = resolve_containers(w, g)) {
            return error;
        }
        if (w.sort_keys) {
            sort_entries(w, g);
        }
    }
    if (g.odd_keys) {
        return check_duplicate_keys(w, g);
    }
    return ok_status;
}

// --- Values -------------------------------------------------------------------

// The elements of a list as strong references on the element stack (a list
// may change while its elements are written). Returns how many.
std::size_t array_elements(Writer& w, PyObject* obj) {
    if (PyList_Check(obj)) {
        Py_ssize_t n = PyList_GET_SIZE(obj);
        w.elements.reserve_more(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            w.elements.push_unchecked(PyList_GET_ITEM(obj, i));
        }
        return static_cast<std::size_t>(n);
    }
    if (PyTuple_Check(obj)) {
        Py_ssize_t n = PyTuple_GET_SIZE(obj);
        w.elements.reserve_more(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            w.elements.push_unchecked(PyTuple_GET_ITEM(obj, i));
        }
        return static_cast<std::size_t>(n);
    }
    return 0;
}

// Appends "[", the elements, "]": compact "[1, 2]", or in pretty mode with
// two or more elements one element per line, indented four spaces, each
// followed by a comma. `element(i)` yields element i and `write(obj)` writes
// it; None elements are skipped when `skip_none` (they still count for the
// layout decision). The Extended writer indents by its `indent` option and,
// with nested_indent, indents the elements of an inner array one step more
// than the line the array starts on, its "]" level with that line.
template <bool Extended, class Element, class Write>
Status write_array(Writer& w, std::size_t count, Element&& element, Write&& write, bool skip_none) {
    Level level(w);
    if (Status error = level.enter()) {
        return error;
    }
    const bool multiline = w.pretty && count >= 2;
    const std::size_t margin = w.margin;
    const std::size_t inner = Extended ? margin + w.indent : 4;
    w.output.push_back('[');
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto item = element(i);
        if constexpr (std::is_same_v<decltype(item), PyObject*>) {
            if (skip_none && item == Py_None) {
                continue;
            }
        }
        if (multiline) {
            if constexpr (Extended) {
                w.output.push_back('\n');
                w.output.append(inner, ' ');
            } else {
                w.output.append("\n    ", 5);
            }
        } else if (written != 0) {
            w.output.append(", ", 2);
        }
        if constexpr (Extended) {
            if (multiline && w.nested_indent) {
                w.margin = inner;
            }
        }
        Status error = write(item);
        if constexpr (Extended) {
            w.margin = margin;
        }
        if (error) {
            return error;
        }
        if (multiline) {
            w.output.push_back(',');
        }
        ++written;
    }
    if (multiline && written != 0) {
        w.output.push_back('\n');
        if constexpr (Extended) {
            w.output.append(margin, ' ');
        }
    }
    w.output.push_back(']');
    return ok_status;
}

template <bool Extended>
Status write_sequence(Writer& w, PyObject* obj) {
    if (Py_SIZE(obj) == 0) {
        // "[]" in every layout; still one level deep, as write_array counts.
        Level level(w);
        if (Status error = level.enter()) {
            return error;
        }
        w.output.append("[]", 2);
        return ok_status;
    }
    const bool skip_none = !w.none_value;
    auto write = [&w](PyObject* item) { return write_value<Extended>(w, item); };
    if (Py_TYPE(obj) == w.lookup->tuple) {
        // A tuple cannot change, and the caller holds it: its items stay.
        std::size_t count = static_cast<std::size_t>(PyTuple_GET_SIZE(obj));
        return write_array<Extended>(
            w, count, [obj](std::size_t i) { return PyTuple_GET_ITEM(obj, static_cast<Py_ssize_t>(i)); }, write,
            skip_none);
    }
    StackScope scope(w.elements);
    std::size_t count = array_elements(w, obj);
    std::size_t base = scope.begin();
    return write_array<Extended>(
        w, count, [&w, base](std::size_t i) { return w.elements[base + i]; }, write, skip_none);
}

template <bool Extended>
Status write_bytes(Writer& w, const unsigned char* data, std::size_t count) {
    return write_array<Extended>(
        w, count, [data](std::size_t i) { return data[i]; },
        [&w](unsigned char b) {
            toml::write_integer(w.output, std::int64_t{b});
            return Status();
        },
        false);
}

// Beyond 64 bits: the 128-bit form, signed for negative values (overflow
// -1) and unsigned for positive ones (overflow 1), so that every integer
// TOML reads (from -2^127 to 2^128-1) is written back. Out of line: rare.
VEXIL_NOINLINE Status write_big_int(Writer& w, PyObject* obj, int overflow) {
    PyRef index = PyRef::steal(PyNumber_Index(obj));
    if (!index) {
        return take_exception_text();
    }
    const int is_signed = overflow < 0;
    unsigned char bytes[16];
    auto* as_long = reinterpret_cast<PyLongObject*>(index.get());
#if PY_VERSION_HEX >= 0x030D0000
    int rc = _PyLong_AsByteArray(as_long, bytes, sizeof bytes, /*little_endian=*/1, is_signed, /*with_exceptions=*/1);
#else
    int rc = _PyLong_AsByteArray(as_long, bytes, sizeof bytes, /*little_endian=*/1, is_signed);
#endif
    if (rc < 0) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
            return take_exception_text();
        }
        PyErr_Clear();
        return any_repr(obj) + " is not serializable to TOML: integers must be between -2**127 and 2**128-1";
    }
    toml::uint128 bits = 0;
    for (int i = 15; i >= 0; --i) {
        bits = (bits << 8) | bytes[i];
    }
    if (is_signed) {
        toml::write_integer(w.output, static_cast<toml::int128>(bits));
    } else {
        toml::write_integer(w.output, bits);
    }
    return ok_status;
}

// Appends `value` in decimal, as toml::write_integer does. The digits are
// counted first and written from the last: eight at a time split off with
// one 64-bit division, each eight as two halves of four, each four as two
// pairs (v / 100 for v below 10000 is (v * 5243) >> 19), a pair from a table.
VEXIL_ALWAYS_INLINE void append_decimal(toml::TextBuffer& out, std::int64_t value) {
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    static constexpr std::uint64_t powers[] = {
        1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
        1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL,
        100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
        1000000000000000000ULL, 10000000000000000000ULL};
    auto put_pair = [](char* at, std::uint32_t v) { std::memcpy(at, pairs + 2 * v, 2); };
    auto put_four = [&](char* at, std::uint32_t v) {
        std::uint32_t high = (v * 5243) >> 19;
        put_pair(at, high);
        put_pair(at + 2, v - high * 100);
    };
    char* at = out.reserve_more(20);
    std::uint64_t magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *at++ = '-';
        magnitude = 0 - magnitude;
    }
    // Digits from the bit length (log10(2) ~ 1233/4096), corrected by one compare.
    unsigned bits = 64 - static_cast<unsigned>(std::countl_zero(magnitude | 1));
    unsigned digits = (bits * 1233) >> 12;
    digits += digits < 20 && magnitude >= powers[digits];
    digits += digits == 0;
    char* p = at + digits;
    out.commit_to(p);
    while (digits > 8) {
        std::uint64_t rest = magnitude / 100000000;
        auto eight = static_cast<std::uint32_t>(magnitude - rest * 100000000);
        std::uint32_t high = eight / 10000;
        put_four(p - 8, high);
        put_four(p - 4, eight - high * 10000);
        magnitude = rest;
        p -= 8;
        digits -= 8;
    }
    auto small = static_cast<std::uint32_t>(magnitude);  // below 10^digits, digits <= 8
    while (digits >= 2) {
        std::uint32_t high = small / 100;
        put_pair(p - 2, small - high * 100);
        small = high;
        p -= 2;
        digits -= 2;
    }
    if (digits != 0) {
        p[-1] = static_cast<char>('0' + small);
    }
}

// Integers in 64 bits inline (the common case), larger ones by write_big_int.
VEXIL_ALWAYS_INLINE Status write_int(Writer& w, PyObject* obj) {
    int overflow = 0;
    // long long: 64 bits everywhere (long is 32 on Windows).
    long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow == 0) {
        if (value == -1 && PyErr_Occurred()) {
            return take_exception_text();
        }
        append_decimal(w.output, std::int64_t{value});
        return ok_status;
    }
    return write_big_int(w, obj, overflow);
}

template <bool Extended>
void write_text(Writer& w, std::string_view text) {
    if constexpr (Extended) {
        toml::write_string(w.output, text, w.multiline_strings);
    } else {
        toml::write_string(w.output, text);
    }
}

// Whether a basic string holds `text` unescaped (toml::plain_prefix is its
// length). With SSE2, sixteen bytes at a time, the last block overlapping
// the one before; a text shorter than a block is read as the block that ends
// with it when `header_before` says the bytes before it are readable (the
// characters of a compact ASCII str, after the str's header), and those
// bytes are not looked at.
inline bool plain_text(std::string_view text, bool header_before) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
    auto hits = [](const char* at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i low = _mm_set1_epi8(0x1F);
        __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), low), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    };
    const char* data = text.data();
    const std::size_t length = text.size();
    if (length >= 16) {
        const char* end = data + length;
        for (; end - data > 16; data += 16) {
            if (hits(data) != 0) {
                return false;
            }
        }
        return hits(end - 16) == 0;
    }
    if (header_before) {
        unsigned text_bits = 0xFFFFu << (16 - length) & 0xFFFFu;  // the block's last `length` bytes
        return (hits(data + length - 16) & text_bits) == 0;
    }
#else
    (void)header_before;
#endif
    return toml::plain_prefix(text) == text.size();
}

// A str value. Most are written as "text" with nothing to escape: then the
// text is copied in one piece, and a non-ASCII one is noted as a span whose
// str is the value itself.
template <bool Extended>
Status write_str(Writer& w, PyObject* obj) {
    Py_ssize_t length = 0;
    const char* data = utf8_of(obj, &length);
    if (data == nullptr) {
        return take_exception_text();
    }
    std::string_view text(data, static_cast<std::size_t>(length));
    const bool ascii = PyUnicode_IS_ASCII(obj);
    if (plain_text(text, PyUnicode_IS_COMPACT_ASCII(obj))) {
        char* at = w.output.reserve_more(text.size() + 2);
        *at++ = '"';
        toml::copy_bytes(at, text.data(), text.size());
        at += text.size();
        *at++ = '"';
        w.output.commit_to(at);
        if (!ascii) {
            std::size_t end = w.output.size() - 1;
            w.spans.push_back(WideSpan{end - text.size(), end, PyRef::borrow(obj)});
        }
        return ok_status;
    }
    std::size_t begin = w.output.size();
    std::size_t closing = toml::write_string_copied(w.output, text, !Extended || w.multiline_strings);
    if (!ascii) {
        if (closing != 0) {
            // The text itself, unescaped, before the closing quotes.
            std::size_t end = w.output.size() - closing;
            w.spans.push_back(WideSpan{end - text.size(), end, PyRef::borrow(obj)});
        } else {
            w.note_wide(begin, nullptr);
        }
    }
    return ok_status;
}

// Appends "{ k = v, ... }" ("{}" when empty): plain values, then arrays, then
// tables, each inline. Arrays of dicts become arrays of inline tables.
template <bool Extended>
Status write_inline_table(Writer& w, PyObject* dict) {
    Level level(w);
    if (Status error = level.enter()) {
        return error;
    }
    StackScope scope(w.entries);
    Groups g;
    if (Status error = collect<Extended>(w, dict, g)) {
        return error;
    }
    w.output.push_back('{');
    bool first = true;
    for (Group group : {kPlain, kArray, kTable}) {
        for (std::size_t i = g.begin; i < g.end; ++i) {
            if (w.entries[i].group != group) {
                continue;
            }
            PyObject* key = w.entries[i].key;
            PyObject* value = w.entries[i].value;
            if (first) {
                w.output.push_back(' ');
                first = false;
            } else {
                w.output.append(", ", 2);
            }
            if (Status error = write_key(w, key, " = ")) {
                return error;
            }
            if (Status error = write_value<Extended>(w, value)) {
                return error;
            }
        }
    }
    if (g.end != g.begin) {
        w.output.push_back(' ');
    }
    w.output.push_back('}');
    return ok_status;
}

// decimal.Decimal, when the decimal module is loaded (else no object can be
// one). -1 with the error pending if the test itself fails.
[[maybe_unused]] int is_decimal(PyObject* obj) {
    PyRef name = PyRef::steal(PyUnicode_FromString("decimal"));
    if (!name) {
        return -1;
    }
    PyRef module = PyRef::steal(PyImport_GetModule(name.get()));
    if (!module) {
        return PyErr_Occurred() ? -1 : 0;
    }
    PyRef cls = PyRef::steal(PyObject_GetAttrString(module.get(), "Decimal"));
    if (!cls) {
        return -1;
    }
    return PyObject_IsInstance(obj, cls.get());
}

// A Decimal as a TOML float that reads back as the same number: its own
// digits and exponent ("1.10", "1e+5", "-0.0"), ".0" added to whole numbers
// written without an exponent; NaNs as nan, infinities as inf or -inf.
[[maybe_unused]] Status write_decimal(Writer& w, PyObject* obj) {
    PyRef str = PyRef::steal(PyObject_Str(obj));
    if (!str) {
        return take_exception_text();
    }
    Py_ssize_t length = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str.get(), &length);
    if (data == nullptr) {
        return take_exception_text();
    }
    std::string_view text(data, static_cast<std::size_t>(length));
    const bool negative = !text.empty() && text[0] == '-';
    if (text.find_first_of("iI") != std::string_view::npos) {  // Infinity
        w.output.append(negative ? "-inf" : "inf");
        return ok_status;
    }
    if (text.find_first_of("nN") != std::string_view::npos) {  // NaN, sNaN
        w.output.append("nan", 3);
        return ok_status;
    }
    bool fraction_or_exponent = false;
    for (char c : text) {
        if (c == 'E' || c == 'e') {
            c = 'e';
            fraction_or_exponent = true;
        } else if (c == '.') {
            fraction_or_exponent = true;
        } else if (!(c == '-' || c == '+' || (c >= '0' && c <= '9'))) {
            return any_repr(obj) + " is not serializable to TOML";
        }
        w.output.push_back(c);
    }
    if (!fraction_or_exponent) {
        w.output.append(".0", 2);
    }
    return ok_status;
}

// Whether objects of this type are written by write_value's exact-type tests.
[[maybe_unused]] bool exact_type(const PyTypeLookup& t, PyTypeObject* type) {
    return type == t.none || type == t.int_ || type == t.bool_ || type == t.float_ || type == t.str ||
           type == t.dict || type == t.list || type == t.tuple || type == t.datetime || type == t.date ||
           type == t.time || type == t.bytes || type == t.bytearray;
}

// The Extended writer's values of no exact built-in type: subclasses of the
// scalar and container types, Mappings, Decimals; then `default`, whose
// result is written in the object's place. Default is called once per
// object: if it returns something just as unwritable, that is the error
// (calling it again could go on for ever).
[[maybe_unused]] Status write_other(Writer& w, PyObject* obj, bool allow_default) {
    const PyTypeLookup& types = *w.lookup;
    PyTypeObject* type = Py_TYPE(obj);
    if (PyLong_Check(obj)) {
        return write_int(w, obj);
    }
    if (PyFloat_Check(obj)) {
        if (!toml::write_float(w.output, PyFloat_AS_DOUBLE(obj))) {
            return fmt_err();
        }
        return ok_status;
    }
    if (PyUnicode_Check(obj)) {
        return write_str<true>(w, obj);
    }
    if (sequence_subtype(type)) {
        PyRef list = PyRef::steal(PySequence_List(obj));
        if (!list) {
            return take_exception_text();
        }
        return write_sequence<true>(w, list.get());
    }
    if (mapping_type(type)) {
        PyRef dict = as_dict(obj);
        if (!dict) {
            return take_exception_text();
        }
        return write_inline_table<true>(w, dict.get());
    }
    if (PyObject_TypeCheck(obj, types.datetime)) {
        toml::DateTime components;
        if (!datetime_to_toml(obj, &components)) {
            return take_exception_text();
        }
        toml::write_datetime(w.output, components);
        return ok_status;
    }
    if (PyObject_TypeCheck(obj, types.date)) {
        toml::write_datetime(w.output, date_to_toml(obj));
        return ok_status;
    }
    if (PyObject_TypeCheck(obj, types.time)) {
        toml::write_datetime(w.output, time_to_toml(obj));
        return ok_status;
    }
    int decimal = is_decimal(obj);
    if (decimal < 0) {
        return take_exception_text();
    }
    if (decimal) {
        return write_decimal(w, obj);
    }
    if (w.default_ != nullptr && allow_default) {
        PyRef result = PyRef::steal(PyObject_CallOneArg(w.default_, obj));
        if (!result) {
            w.raised = PyRef::steal(fetch_exception());
            return std::string("default raised");
        }
        if (exact_type(types, Py_TYPE(result.get()))) {
            return write_value<true>(w, result.get());
        }
        Status error = write_other(w, result.get(), false);
        if (error && !w.raised && error->ends_with(" is not serializable to TOML")) {
            return any_repr(result.get()) + ", returned by default for " + any_repr(obj) +
                   ", is not serializable to TOML";
        }
        return error;
    }
    return any_repr(obj) + " is not serializable to TOML";
}

template <bool Extended>
Status write_value(Writer& w, PyObject* obj) {
    const PyTypeLookup& types = *w.lookup;
    PyTypeObject* type = Py_TYPE(obj);
    if (type == types.none) {
        std::size_t begin = w.output.size();
        write_text<Extended>(w, w.none_value ? *w.none_value : std::string_view("null"));
        if (w.none_wide) {
            w.note_wide(begin, nullptr);
        }
        return ok_status;
    }
    if (type == types.int_) {
        return write_int(w, obj);
    }
    if (type == types.bool_) {
        if (obj == Py_True) {
            w.output.append("true", 4);
        } else {
            w.output.append("false", 5);
        }
        return ok_status;
    }
    if (type == types.float_) {
        if (!toml::write_float(w.output, PyFloat_AS_DOUBLE(obj))) {
            return fmt_err();
        }
        return ok_status;
    }
    if (type == types.str) {
        return write_str<Extended>(w, obj);
    }
    if (type == types.dict) {
        return write_inline_table<Extended>(w, obj);
    }
    if (type == types.list || type == types.tuple) {
        return write_sequence<Extended>(w, obj);
    }
    if (type == types.datetime) {
        toml::DateTime components;
        if (!datetime_to_toml(obj, &components)) {
            return take_exception_text();
        }
        toml::write_datetime(w.output, components);
        return ok_status;
    }
    if (type == types.date) {
        toml::write_datetime(w.output, date_to_toml(obj));
        return ok_status;
    }
    if (type == types.time) {
        toml::write_datetime(w.output, time_to_toml(obj));
        return ok_status;
    }
    if (type == types.bytes) {
        return write_bytes<Extended>(w, reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(obj)),
                                     static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
    }
    if (type == types.bytearray) {
        // Copied first: writing runs no Python code today, but the buffer of
        // a bytearray can move whenever it does.
        std::string copy(PyByteArray_AS_STRING(obj), static_cast<std::size_t>(PyByteArray_GET_SIZE(obj)));
        return write_bytes<Extended>(w, reinterpret_cast<const unsigned char*>(copy.data()), copy.size());
    }
    if constexpr (Extended) {
        return write_other(w, obj, true);
    }
    return any_repr(obj) + " is not serializable to TOML";
}

// --- Tables -------------------------------------------------------------------

// An empty line before every header but one at the very start, then
// "[path]" or "[[path]]".
VEXIL_ALWAYS_INLINE void write_header(Writer& w, bool array_of_tables) {
    const std::size_t path_size = w.path.size();
    char* at = w.output.reserve_more(path_size + 6);
    if (!w.output.empty()) {
        *at++ = '\n';
    }
    *at++ = '[';
    *at = '[';
    at += array_of_tables;
    const std::size_t path_begin = static_cast<std::size_t>(at - w.output.data());
    toml::copy_bytes(at, w.path.data(), path_size);
    at += path_size;
    *at++ = ']';
    *at = ']';
    at += array_of_tables;
    *at++ = '\n';
    w.output.commit_to(at);
    if (w.path_wide != 0) {
        w.spans.push_back(WideSpan{path_begin, path_begin + path_size, PyRef()});
    }
}

template <bool Extended>
VEXIL_ALWAYS_INLINE Status write_key_value(Writer& w, std::size_t entry) {
    PyObject* key = w.entries[entry].key;
    PyObject* value = w.entries[entry].value;
    if (Status error = write_key(w, key, " = ")) {
        return error;
    }
    if (Status error = write_value<Extended>(w, value)) {
        return error;
    }
    w.output.push_back('\n');
    return ok_status;
}

// Extends the header path by one encoded key and restores it on scope exit.
class PathScope {
public:
    explicit PathScope(Writer& w) : w_(w), size_(w.path.size()) {}
    ~PathScope() {
        w_.path.resize(size_);
        w_.path_wide -= wide_;
    }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;
    Status push(PyObject* key) {
        if (!w_.path.empty()) {
            w_.path.push_back('.');
        }
        if (wide_key(w_, key)) {
            ++w_.path_wide;  // the path goes into every header below it
            wide_ = true;
        }
        return encode_key(w_, key, w_.path);
    }

private:
    Writer& w_;
    std::size_t size_;
    bool wide_ = false;
};

// Writes one table: its header (when it needs one), its plain values, its
// arrays written as values, then its arrays of tables and its nested tables,
// each with their own headers.
template <bool Extended>
Status write_table(Writer& w, PyObject* dict, TableKind kind) {
    Level level(w);
    if (Status error = level.enter()) {
        return error;
    }
    StackScope entries_scope(w.entries);
    StackScope elements_scope(w.elements);
    const PyTypeLookup& types = *w.lookup;
    const bool drop_none = !w.none_value;
    Groups g;
    if (Status error = collect<Extended>(w, dict, g)) {
        return error;
    }

    // Which arrays are arrays of tables: all elements exact dicts (None
    // elements ignored without a none_value), at least one dict. The
    // elements of those are kept on the element stack for writing below.
    bool has_lines = g.end - g.begin != g.arrays + g.tables;
    bool has_arrays_of_tables = false;
    for (std::size_t i = g.begin; g.arrays != 0 && i < g.end; ++i) {
        if (w.entries[i].group != kArray) {
            continue;
        }
        PyObject* array = w.entries[i].value;
        Py_ssize_t n = PySequence_Fast_GET_SIZE(array);  // a list or a tuple
        PyObject** items = PySequence_Fast_ITEMS(array);
        std::size_t tables = 0;
        bool all_tables = n != 0;
        for (Py_ssize_t k = 0; k < n && all_tables; ++k) {
            PyTypeObject* type = Py_TYPE(items[k]);
            if (type == types.dict || (Extended && mapping_type(type))) {
                ++tables;
            } else if (!(drop_none && type == types.none)) {
                all_tables = false;
            }
        }
        if (all_tables && tables != 0) {
            w.entries[i].array_of_tables = true;
            std::size_t first = w.elements.size();
            w.entries[i].table_count = array_elements(w, array);
            has_arrays_of_tables = true;
            if constexpr (Extended) {
                // Mappings of other types are written through dict copies.
                for (std::size_t k = first; k < w.elements.size(); ++k) {
                    PyObject* item = w.elements[k];
                    if (Py_TYPE(item) != types.dict && item != Py_None) {
                        PyRef dict_copy = as_dict(item);
                        if (!dict_copy) {
                            return take_exception_text();
                        }
                        replace_owned(w.elements[k], std::move(dict_copy));
                    }
                }
            }
        } else {
            has_lines = true;
        }
    }

    if (kind == TableKind::ArrayItem) {
        write_header(w, true);
    } else if (kind == TableKind::SubTable && (has_lines || (g.tables == 0 && !has_arrays_of_tables))) {
        write_header(w, false);
    }

    for (std::size_t i = g.begin; i < g.end; ++i) {
        if (w.entries[i].group == kPlain) {
            if (Status error = write_key_value<Extended>(w, i)) {
                return error;
            }
        }
    }
    if (g.arrays == 0 && g.tables == 0) {
        return ok_status;
    }
    for (std::size_t i = g.begin; i < g.end; ++i) {
        if (w.entries[i].group == kArray && !w.entries[i].array_of_tables) {
            if (Status error = write_key_value<Extended>(w, i)) {
                return error;
            }
        }
    }

    std::size_t element = elements_scope.begin();
    for (std::size_t i = g.begin; has_arrays_of_tables && i < g.end; ++i) {
        if (!w.entries[i].array_of_tables) {
            continue;
        }
        PathScope path(w);
        if (Status error = path.push(w.entries[i].key)) {
            return error;
        }
        std::size_t count = w.entries[i].table_count;
        for (std::size_t k = 0; k < count; ++k, ++element) {
            PyObject* item = w.elements[element];
            if (item == Py_None) {
                continue;
            }
            if (Status error = write_table<Extended>(w, item, TableKind::ArrayItem)) {
                return error;
            }
        }
    }

    for (std::size_t i = g.begin; g.tables != 0 && i < g.end; ++i) {
        if (w.entries[i].group != kTable) {
            continue;
        }
        PathScope path(w);
        if (Status error = path.push(w.entries[i].key)) {
            return error;
        }
        if (Status error = write_table<Extended>(w, w.entries[i].value, TableKind::SubTable)) {
            return error;
        }
    }
    return ok_status;
}

}  // namespace

namespace {

// Hands back the finished text.
Result<WrittenText, std::string> finish(Writer& w, Status error) {
    if (error) {
        return err(std::move(*error));
    }
    return WrittenText(std::move(w.output), std::move(w.spans));
}

// Sets `w` up to write a whole document: the type table, this thread's
// spare buffer, and the none_value text, which reaches the output as it is.
Status start_document(Writer& w, NoneValue none_value) {
    w.lookup = PyTypeLookup::cached();
    if (w.lookup == nullptr) {
        PyErr_Clear();
        return std::string("failed to import `datetime` C API");
    }
    w.output = take_buffer();
    w.none_value = none_value;
    if (none_value) {
        for (char c : *none_value) {
            w.none_wide |= static_cast<unsigned char>(c) >= 0x80;
        }
    }
    return ok_status;
}

}  // namespace

}  // namespace vexil
