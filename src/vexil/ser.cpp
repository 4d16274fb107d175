// _vexil's writer (serialize and serialize_pretty: exact types, no options),
// the editor's writers, and what every writer's text ends in: the buffer
// kept per thread and the str or bytes made from it. The walk itself is in
// ser_walk.hpp; the package's writer with its options in
// native/write_options.cpp.
#include "vexil/ser_walk.hpp"

namespace vexil {

namespace {

// This thread's spare buffer. A buffer larger than the limit is freed
// rather than kept, so a thread holds at most this much between calls.
constexpr std::size_t buffer_cache_limit = std::size_t{8} << 20;
thread_local toml::TextBuffer spare_buffer;

// The largest code point class among the characters of a str: 0x7F, 0xFF,
// 0xFFFF or 0x10FFFF (what PyUnicode_New needs to choose the kind).
Py_UCS4 max_char_class(PyObject* str) {
    switch (PyUnicode_KIND(str)) {
        case PyUnicode_1BYTE_KIND:
            return PyUnicode_IS_ASCII(str) ? 0x7F : 0xFF;
        case PyUnicode_2BYTE_KIND:
            return 0xFFFF;
        default:
            return 0x10FFFF;
    }
}

// Copies the characters of `source` into `out` (code units at least as wide).
template <class Unit>
Unit* copy_str(PyObject* source, Unit* out) {
    using namespace unicode_detail;
    auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(source));
    const void* data = PyUnicode_DATA(source);
    switch (PyUnicode_KIND(source)) {
        case PyUnicode_1BYTE_KIND:
            return widen(static_cast<const Py_UCS1*>(data), length, out);
        case PyUnicode_2BYTE_KIND:
            if constexpr (sizeof(Unit) >= 2) {
                return widen(static_cast<const Py_UCS2*>(data), length, out);
            }
            break;
        default:
            if constexpr (sizeof(Unit) == 4) {
                return widen(static_cast<const Py_UCS4*>(data), length, out);
            }
            break;
    }
    return out;  // not reached: the str's kind chose the units
}

// Fills the code units of a str from the text: the ASCII stretches widened,
// the spans copied from their strs or decoded. False if a span to decode
// turns out not to be UTF-8 (it always is: it comes from strs).
template <class Unit>
bool fill_units(std::string_view text, const std::vector<WideSpan>& spans, Unit* out) {
    using namespace unicode_detail;
    const auto* base = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = 0;
    for (const WideSpan& span : spans) {
        out = widen(base + at, span.begin - at, out);
        if (span.source) {
            out = copy_str(span.source.get(), out);
        } else {
            out = decode_utf8_to(base + span.begin, base + span.end, out);
            if (out == nullptr) {
                return false;
            }
        }
        at = span.end;
    }
    widen(base + at, text.size() - at, out);
    return true;
}

}  // namespace

toml::TextBuffer take_buffer() {
    toml::TextBuffer buffer = std::move(spare_buffer);
    buffer.clear();
    return buffer;
}

WrittenText::~WrittenText() {
    if (text_.capacity() != 0 && text_.capacity() <= buffer_cache_limit &&
        text_.capacity() > spare_buffer.capacity()) {
        spare_buffer = std::move(text_);
    }
}

PyObject* WrittenText::bytes() const {
    return PyBytes_FromStringAndSize(text_.data(), static_cast<Py_ssize_t>(text_.size()));
}

PyObject* WrittenText::str() const {
    std::string_view text = text_.view();
    if (spans_.empty()) {
        PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 0x7F);
        if (str != nullptr && !text.empty()) {  // an empty buffer may have no storage at all
            std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
        }
        return str;
    }
    // The length in characters and the widest character: the ASCII bytes
    // count one each, a span its str's length or its decoded length.
    std::size_t length = text.size();
    Py_UCS4 maxchar = 0x7F;
    for (const WideSpan& span : spans_) {
        Py_UCS4 span_max;
        if (span.source) {
            length -= span.end - span.begin - static_cast<std::size_t>(PyUnicode_GET_LENGTH(span.source.get()));
            span_max = max_char_class(span.source.get());
        } else {
            std::size_t continuation = 0;
            unsigned largest = 0;
            const auto* begin = reinterpret_cast<const unsigned char*>(text.data()) + span.begin;
            unicode_detail::measure_utf8(begin, begin + (span.end - span.begin), continuation, largest);
            length -= continuation;
            span_max = unicode_detail::max_char_class(largest);
        }
        maxchar = std::max(maxchar, span_max);
    }
    PyRef str = PyRef::steal(PyUnicode_New(static_cast<Py_ssize_t>(length), maxchar));
    if (!str) {
        return nullptr;
    }
    bool filled;
    switch (PyUnicode_KIND(str.get())) {
        case PyUnicode_1BYTE_KIND:
            filled = fill_units(text, spans_, PyUnicode_1BYTE_DATA(str.get()));
            break;
        case PyUnicode_2BYTE_KIND:
            filled = fill_units(text, spans_, PyUnicode_2BYTE_DATA(str.get()));
            break;
        default:
            filled = fill_units(text, spans_, PyUnicode_4BYTE_DATA(str.get()));
            break;
    }
    if (!filled) {
        return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    }
    return str.release();
}

// The editor's writers: one value inline (a dict as an inline table), and
// the entries of a dict as they would stand in a table whose header path is
// `path` (encoded keys joined by "."): plain values as key/value lines,
// tables and arrays of tables under headers that start with `path`.
Result<std::string, std::string> to_toml_inline(PyObject* obj) {
    const PyTypeLookup* lookup = PyTypeLookup::cached();
    if (lookup == nullptr) {
        PyErr_Clear();
        return err(std::string("failed to import `datetime` C API"));
    }
    Writer w;
    w.lookup = lookup;
    if (Status error = write_value<false>(w, obj)) {
        return err(std::move(*error));
    }
    return std::string(w.output.view());
}

Result<std::string, std::string> to_toml_entries(PyObject* dict, std::string_view path) {
    const PyTypeLookup* lookup = PyTypeLookup::cached();
    if (lookup == nullptr) {
        PyErr_Clear();
        return err(std::string("failed to import `datetime` C API"));
    }
    Writer w;
    w.lookup = lookup;
    w.path.assign(path);
    if (Status error = write_table<false>(w, dict, TableKind::Root)) {
        return err(std::move(*error));
    }
    return std::string(w.output.view());
}

Result<WrittenText, std::string> to_toml(PyObject* obj, NoneValue none_value, bool pretty) {
    Writer w;
    if (Status error = start_document(w, none_value)) {
        return err(std::move(*error));
    }
    Status error;
    if (Py_TYPE(obj) == w.lookup->dict) {
        w.pretty = pretty;
        error = write_table<false>(w, obj, TableKind::Root);
    } else {
        error = write_value<false>(w, obj);
    }
    return finish(w, std::move(error));
}

}  // namespace vexil
