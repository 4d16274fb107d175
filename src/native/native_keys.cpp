// vexil._native.parse_key_path and vexil._native.quote_key_path: key paths
// (`tool.poetry.version`, `servers[0].ip`) read and written by the TOML
// library's own key rules (toml/key_path.hpp), for the command line and
// for messages that name a place in a document.
#include <string>
#include <string_view>
#include <vector>

#include "native/native.hpp"
#include "toml/key_path.hpp"
#include "vexil/lib.hpp"

namespace vexil::native {
namespace {

// The 1-based column, in characters, of byte `offset` of UTF-8 `text`.
std::size_t column_of(std::string_view text, std::size_t offset) {
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        // Counts every byte that is not a UTF-8 continuation byte. For "éx" (C3 A9 78) and offset
        // 2, C3 adds one and A9 adds nothing, giving column 2. An offset past the end is clamped
        // to the text's size.
        column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    }
    return column;
}

}  // namespace

// Turns a key path str into a list whose items are str keys and int indexes. Any parse failure
// raises ValueError, with the parser's byte offset given as a 1-based character column.
PyObject* parse_key_path(PyObject*, PyObject* arg) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!PyUnicode_Check(arg)) {
            raise_not_instance(arg, "str");
            return nullptr;
        }
        Py_ssize_t length = 0;
        // The buffer is owned by `arg` and is borrowed for this call. A str with a lone surrogate
        // has no UTF-8 form, so this returns nullptr with the exception already set.
        const char* data = PyUnicode_AsUTF8AndSize(arg, &length);
        if (data == nullptr) {
            return nullptr;
        }
        std::string_view text(data, static_cast<std::size_t>(length));
        std::vector<toml::PathStep> steps;
        toml::Error error;
        if (!toml::parse_key_path(text, steps, error)) {
            std::string message = error.message + " at column " + std::to_string(column_of(text, error.offset));
            PyErr_SetString(PyExc_ValueError, message.c_str());
            return nullptr;
        }
        // PyList_New leaves every slot empty. An early return below drops the partly filled list
        // through `list`.
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(steps.size())));
        if (!list) {
            return nullptr;
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const toml::PathStep& step = steps[i];
            // Index steps become Python ints and named steps become strs, decoded strictly from
            // the step's UTF-8 key.
            PyObject* item = step.is_index ? PyLong_FromLongLong(step.index)
                                           : PyUnicode_DecodeUTF8(step.key.data(),
                                                                  static_cast<Py_ssize_t>(step.key.size()), nullptr);
            if (item == nullptr) {
                return nullptr;
            }
            // PyList_SET_ITEM steals `item`, so no decref follows.
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    });
}

PyObject* quote_key_path(PyObject*, PyObject* arg) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // A list or tuple comes back as itself; another iterable is copied into a list. A
        // non-iterable raises TypeError with this message.
        PyRef items = PyRef::steal(PySequence_Fast(arg, "quote_key_path() takes a sequence of str keys and int indexes"));
        if (!items) {
            return nullptr;
        }
        Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
        std::vector<toml::PathStep> steps(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            // `items` keeps every element alive for the whole loop.
            PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);  // borrowed
            toml::PathStep& step = steps[static_cast<std::size_t>(i)];
            if (PyUnicode_Check(item)) {
                Py_ssize_t length = 0;
                const char* data = PyUnicode_AsUTF8AndSize(item, &length);
                if (data == nullptr) {
                    return nullptr;
                }
                step.key.assign(data, static_cast<std::size_t>(length));
            } else if (PyLong_Check(item) && !PyBool_Check(item)) {
                step.is_index = true;
                step.index = PyLong_AsLongLong(item);
                // A result of -1 is a valid index. Only the pending error, for example
                // OverflowError beyond the long long range, marks a failure.
                if (step.index == -1 && PyErr_Occurred()) {
                    return nullptr;
                }
            } else {
                std::string name = type_qualname(Py_TYPE(item));
                PyErr_Format(PyExc_TypeError, "a key path step must be a str or an int, not '%s'", name.c_str());
                return nullptr;
            }
        }
        std::string out;
        toml::write_key_path(out, steps);
        // `out` is decoded with no error handler, so any ill-formed UTF-8 in it raises.
        return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), nullptr);
    });
}

}  // namespace vexil::native
