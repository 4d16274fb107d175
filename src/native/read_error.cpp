// vexil.TOMLDecodeError raised with its attributes set (see read_error.hpp).
#include "native/read_error.hpp"

#include <optional>
#include <string>

#include "vexil/lib.hpp"

namespace vexil::native {
namespace {

// The package's error class, defined in Python (vexil._errors) so that it
// can carry methods; looked up on the first error. Should that fail, errors
// are raised as the core class, with the same attributes.
OnceCell<PyObject> decode_error_cell;

PyObject* decode_error_class() {
    PyObject* cls = decode_error_cell.get_or_init([]() -> PyObject* {
        PyRef module = PyRef::steal(PyImport_ImportModule("vexil._errors"));
        if (!module) {
            return nullptr;
        }
        return PyObject_GetAttrString(module.get(), "TOMLDecodeError");
    });
    if (cls == nullptr) {
        PyErr_Clear();
        return parsing_error_class();
    }
    return cls;
}

// The offset of the first ill-formed UTF-8 sequence in `text`, or npos.
std::size_t first_invalid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
        std::size_t length = 0;
        if (c >= 0xC2 && c < 0xE0) {
            length = cont(1) ? 2 : 0;
        } else if (c >= 0xE0 && c < 0xF0) {
            bool ok = cont(1) && cont(2) && !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
            length = ok ? 3 : 0;
        } else if (c >= 0xF0 && c < 0xF5) {
            bool ok = cont(1) && cont(2) && cont(3) && !(c == 0xF0 && p[i + 1] < 0x90) &&
                      !(c == 0xF4 && p[i + 1] >= 0x90);
            length = ok ? 4 : 0;
        }
        if (length == 0) {
            return i;
        }
        i += length;
    }
    return std::string_view::npos;
}

// "invalid UTF-8 (byte 0xHH at offset N)": the offset is in bytes, as the
// input was given.
std::string invalid_utf8_message(std::string_view text, std::size_t offset) {
    static const char hex[] = "0123456789abcdef";
    unsigned byte = static_cast<unsigned char>(text[offset]);
    std::string message = "invalid UTF-8 (byte 0x";
    message += hex[byte >> 4];
    message += hex[byte & 0xF];
    message += " at offset " + std::to_string(offset) + ")";
    return message;
}

// The characters of the UTF-8 text before byte `offset` (a character start).
std::size_t characters_before(std::string_view text, std::size_t offset) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    }
    return count;
}

PyObject* size_object(std::size_t value) { return PyLong_FromSize_t(value); }

// Where an error lies: `pos` characters into the document, at `where`.
struct Location {
    std::size_t pos;
    LineColumn where;
};

// Makes and raises the error: its single argument is the message with the
// position appended (the text _vexil would give), and its attributes hold
// the pieces. `doc` is a new reference, or empty when it could not be made.
void raise_located(std::string message, PyRef doc, std::optional<Location> at) {
    PyObject* cls = decode_error_class();
    if (cls == nullptr) {
        return;
    }
    std::string full = at ? with_line_column(message, at->where) : message;
    PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(full.data(), static_cast<Py_ssize_t>(full.size()), "replace"));
    PyRef msg =
        PyRef::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text || !msg || !doc) {
        return;
    }
    PyRef exc = PyRef::steal(PyObject_CallOneArg(cls, text.get()));
    if (!exc) {
        return;
    }
    PyRef pos, lineno, colno;
    if (at) {
        pos = PyRef::steal(size_object(at->pos));
        lineno = PyRef::steal(size_object(at->where.line));
        colno = PyRef::steal(size_object(at->where.column));
        if (!pos || !lineno || !colno) {
            return;
        }
    } else {
        pos = PyRef::borrow(Py_None);
        lineno = PyRef::borrow(Py_None);
        colno = PyRef::borrow(Py_None);
    }
    if (PyObject_SetAttrString(exc.get(), "msg", msg.get()) < 0 ||
        PyObject_SetAttrString(exc.get(), "doc", doc.get()) < 0 ||
        PyObject_SetAttrString(exc.get(), "pos", pos.get()) < 0 ||
        PyObject_SetAttrString(exc.get(), "lineno", lineno.get()) < 0 ||
        PyObject_SetAttrString(exc.get(), "colno", colno.get()) < 0) {
        return;
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
}

}  // namespace

void raise_parse_error(ReadFailure failure, std::string_view text, PyObject* source) {
    if (failure.raised) {
        restore_exception(failure.raised.release());
        return;
    }
    const bool from_str = source != nullptr && PyUnicode_Check(source);
    std::optional<std::size_t> offset;
    if (failure.position) {
        offset = character_start(text, *failure.position);
    }
    if (!from_str) {
        std::size_t bad = first_invalid_utf8(text);
        if (bad != std::string_view::npos && (!failure.position || bad <= *failure.position)) {
            failure.message = invalid_utf8_message(text, bad);
            offset = bad;  // a stray continuation byte is a character of its own
        }
    }
    PyRef doc = from_str ? PyRef::borrow(source)
                         : PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                                             "replace"));
    std::optional<Location> at;
    if (offset) {
        // Everything before the offset is well-formed UTF-8 (the first
        // ill-formed sequence is never after it), so the characters before
        // it are those of `doc` before `pos`.
        at = Location{characters_before(text, *offset), line_column(text, *offset)};
    }
    raise_located(std::move(failure.message), std::move(doc), at);
}

bool toml_text_of_str(PyObject* str, std::string_view* out) {
    Py_ssize_t length = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &length);
    if (data != nullptr) {
        *out = std::string_view(data, static_cast<std::size_t>(length));
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        return false;
    }
    PyErr_Clear();
    // Only a lone surrogate has no UTF-8 form: report the first one where
    // it stands, as any other character TOML does not allow.
    const int kind = PyUnicode_KIND(str);
    const void* chars = PyUnicode_DATA(str);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(str);
    std::size_t line = 1, column = 1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, chars, i);
        if (c >= 0xD800 && c <= 0xDFFF) {
            static const char hex[] = "0123456789ABCDEF";
            std::string message = "invalid Unicode (lone surrogate U+";
            for (int shift = 12; shift >= 0; shift -= 4) {
                message += hex[(c >> shift) & 0xF];
            }
            message += " at index " + std::to_string(i) + ")";
            raise_located(std::move(message), PyRef::borrow(str),
                          Location{static_cast<std::size_t>(i), LineColumn{line, column}});
            return false;
        }
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    PyErr_SetString(PyExc_SystemError, "a str without a UTF-8 form holds no lone surrogate");
    return false;
}

}  // namespace vexil::native
