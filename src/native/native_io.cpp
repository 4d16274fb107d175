// vexil._native.loads and vexil._native.dumps: the package's reading and
// writing with their options. Text comes as a str or straight as UTF-8
// bytes; the parser checks the encoding itself, so bytes are never decoded
// to a str first.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "vexil/de.hpp"
#include "vexil/lib.hpp"
#include "native/native.hpp"
#include "native/read_error.hpp"
#include "vexil/ser.hpp"
#include "toml/toml.hpp"
#include "py/unicode.hpp"

namespace vexil::native {
namespace {

#if defined(_WIN32)
using FileStat = struct _stat64;
inline int fstat_file(int fd, FileStat* st) { return _fstat64(fd, st); }
inline long long read_file(int fd, char* to, std::size_t size) {
    return _read(fd, to, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
inline int close_file(int fd) { return _close(fd); }
#else
using FileStat = struct stat;
inline int fstat_file(int fd, FileStat* st) { return fstat(fd, st); }
inline long long read_file(int fd, char* to, std::size_t size) { return read(fd, to, size); }
inline int close_file(int fd) { return close(fd); }
#endif

// Opens `path` for reading: a file descriptor, or -1 with errno set (or a
// Python exception pending when the path itself is unusable, then *raised).
int open_for_reading(PyObject* path, bool* raised) {
    *raised = false;
#if defined(_WIN32)
    PyRef text;
    if (!PyUnicode_FSDecoder(path, reinterpret_cast<void*>(&text))) {
        *raised = true;
        return -1;
    }
    wchar_t* wide = PyUnicode_AsWideCharString(text.get(), nullptr);
    if (wide == nullptr) {
        *raised = true;
        return -1;
    }
    int fd = _wopen(wide, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    PyMem_Free(wide);
    return fd;
#else
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path, &encoded)) {
        *raised = true;
        return -1;
    }
    PyRef bytes = PyRef::steal(encoded);
    int fd;
    do {
        fd = open(PyBytes_AS_STRING(bytes.get()), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
#endif
}

// Reads the whole file at `path` into `out`, with the GIL released for a
// large one. False with the exception pending: the path's conversion error,
// or OSError for the path (FileNotFoundError, IsADirectoryError, ...), as
// open() raises them.
bool read_whole_file(PyObject* path, std::string& out) {
    bool raised = false;
    int fd = open_for_reading(path, &raised);
    if (raised) {
        return false;
    }
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        FileStat st;
        if (fstat_file(fd, &st) != 0) {
            error = errno;
        } else if ((st.st_mode & S_IFMT) == S_IFDIR) {
            error = EISDIR;
        } else {
            // The size is a hint only: a file may grow or shrink while it is
            // read, and some (/proc, pipes) report 0.
            std::size_t capacity = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
            out.resize(capacity);
            std::size_t size = 0;
            const bool large = capacity >= (std::size_t(1) << 20);
            const bool regular = (st.st_mode & S_IFMT) == S_IFREG;
            PyThreadState* released = large ? PyEval_SaveThread() : nullptr;
            while (true) {
                if (size == out.size()) {
                    // Grown with the GIL held (a failed allocation throws).
                    if (released != nullptr) {
                        PyEval_RestoreThread(released);
                        released = nullptr;
                    }
                    out.resize(out.size() * 2);
                }
                const std::size_t wanted = out.size() - size;
                long long got = read_file(fd, out.data() + size, wanted);
                if (got > 0) {
                    size += static_cast<std::size_t>(got);
                    // A regular file reads short only at its end: no call
                    // is needed to find the end.
                    if (regular && static_cast<std::size_t>(got) < wanted) {
                        break;
                    }
                } else if (got == 0) {
                    break;
                } else if (errno != EINTR) {
                    error = errno;
                    break;
                }
            }
            if (released != nullptr) {
                PyEval_RestoreThread(released);
            }
            out.resize(size);
        }
        close_file(fd);
    }
    if (error != 0) {
        errno = error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
        return false;
    }
    return true;
}

// The document text for the length of a loads() call. An exact bytes object
// cannot change and is read in place, as is a str's UTF-8 form; any other
// buffer (bytearray, memoryview, mmap, ...) is copied first, since Python
// code may run while the document is built (parse_float, finalizers) and
// could otherwise change bytes the parsed tree still points into.
class InputText {
public:
    InputText() = default;
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;

    // False with the exception pending (a note names the parameter, except
    // for the parse error of a str holding a lone surrogate).
    bool read(PyObject* obj) {
        source_ = obj;
        if (PyUnicode_Check(obj)) {
            return toml_text_of_str(obj, &text_);  // a lone surrogate is a parse error
        }
        if (PyBytes_CheckExact(obj)) {
            text_ = std::string_view(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
            return true;
        }
        if (!PyObject_CheckBuffer(obj)) {
            std::string name = type_qualname(Py_TYPE(obj));
            PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str' or a bytes-like object",
                         name.c_str());
            note_parameter("data");
            return false;
        }
        Py_buffer view;
        if (PyObject_GetBuffer(obj, &view, PyBUF_SIMPLE) < 0) {
            note_parameter("data");
            return false;
        }
        copy_.assign(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
        PyBuffer_Release(&view);
        text_ = copy_;
        return true;
    }

    // The whole content of the file at `path` (str, bytes or os.PathLike),
    // read as bytes. False with OSError (naming the path) or the conversion's
    // error pending.
    bool read_file(PyObject* path) {
        source_ = nullptr;  // bytes the caller read: errors decode them with replacements
        if (!read_whole_file(path, copy_)) {
            return false;
        }
        text_ = copy_;
        return true;
    }

    std::string_view text() const noexcept { return text_; }

    // Raises the parse error for a failed read of this text.
    void raise(ReadFailure failure) const { raise_parse_error(std::move(failure), text_, source_); }

private:
    std::string_view text_;
    std::string copy_;
    PyObject* source_ = nullptr;  // borrowed from the caller's arguments
};

bool is_true(PyObject* obj, const char* parameter, bool* out) {
    if (obj == nullptr) {
        return true;
    }
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) {
        note_parameter(parameter);
        return false;
    }
    *out = truth != 0;
    return true;
}

// None_value: absent when omitted or None, else a str.
bool none_value_argument(PyObject* obj, NoneValue* out) {
    if (obj == nullptr || obj == Py_None) {
        return true;
    }
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "str");
        note_parameter("none_value");
        return false;
    }
    Py_ssize_t length = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &length);
    if (data == nullptr) {
        note_parameter("none_value");
        return false;
    }
    *out = std::string_view(data, static_cast<std::size_t>(length));
    return true;
}

// A callable or None (omitted) for parse_float and default.
bool callable_argument(PyObject* obj, const char* parameter, PyObject** out) {
    if (obj == nullptr || obj == Py_None) {
        *out = nullptr;
        return true;
    }
    if (!PyCallable_Check(obj)) {
        std::string name = type_qualname(Py_TYPE(obj));
        PyErr_Format(PyExc_TypeError, "%s must be callable or None, not '%s'", parameter, name.c_str());
        return false;
    }
    *out = obj;
    return true;
}

// "1.1.0" (the default) or "1.0.0".
bool version_argument(PyObject* obj, toml::Version* out) {
    if (obj == nullptr) {
        return true;
    }
    if (PyUnicode_Check(obj)) {
        if (PyUnicode_CompareWithASCIIString(obj, "1.1.0") == 0) {
            *out = toml::Version::V1_1_0;
            return true;
        }
        if (PyUnicode_CompareWithASCIIString(obj, "1.0.0") == 0) {
            *out = toml::Version::V1_0_0;
            return true;
        }
    }
    PyErr_Format(PyExc_ValueError, "toml_version must be \"1.1.0\" or \"1.0.0\", not %R", obj);
    return false;
}

// The first argument is positional only; the options are keyword only.
bool check_positional(const char* name, Py_ssize_t nargs, Py_ssize_t count) {
    if (nargs == count) {
        return true;
    }
    if (nargs < count) {
        PyErr_Format(PyExc_TypeError, "%s missing %zd required positional argument%s", name, count - nargs,
                     count - nargs == 1 ? "" : "s");
    } else {
        PyErr_Format(PyExc_TypeError, "%s takes %zd positional argument%s but %zd were given", name, count,
                     count == 1 ? "" : "s", nargs);
    }
    return false;
}

const char* const loads_names[] = {"data", "none_value", "parse_float", "toml_version"};
const Signature loads_signature{"loads()", loads_names, 4, 1};
const char* const load_names[] = {"path", "none_value", "parse_float", "toml_version"};
const Signature load_signature{"load()", load_names, 4, 1};

// loads() and load(): the arguments after the first, then the text that
// read_input gives (false with an exception pending), parsed and built.
template <class ReadInput>
PyObject* read_document(const char* name, const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, ReadInput read_input) {
    if (!check_positional(name, nargs, 1)) {
        return nullptr;
    }
    PyObject* argv[4];
    if (!parse_arguments(signature, args, nargs, kwnames, argv)) {
        return nullptr;
    }
    BuildOptions build;
    toml::ParseOptions parse;
    if (!none_value_argument(argv[1], &build.none_value) ||
        !callable_argument(argv[2], "parse_float", &build.parse_float) ||
        !version_argument(argv[3], &parse.version)) {
        return nullptr;
    }
    InputText input;
    if (!read_input(input, argv[0])) {
        return nullptr;
    }
    build.input = input.text();
    build.read_once = true;  // the document dies with this call
    build.share_keys = true;
    toml::ParseResult parsed = toml::parse(input.text(), parse);
    if (!parsed) {
        const toml::Error& error = parsed.error();
        input.raise(ReadFailure{error.message, error.offset, PyRef()});
        return nullptr;
    }
    Result<PyRef, ReadFailure> built = build_document(parsed.document(), build);
    if (!built) {
        input.raise(std::move(built.error()));
        return nullptr;
    }
    return built.value().release();
}

}  // namespace

PyObject* loads(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        return read_document("loads()", loads_signature, args, nargs, kwnames,
                             [](InputText& input, PyObject* data) { return input.read(data); });
    });
}

PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        return read_document("load()", load_signature, args, nargs, kwnames,
                             [](InputText& input, PyObject* path) { return input.read_file(path); });
    });
}

namespace {

const char* const dumps_names[] = {"obj",     "pretty",    "none_value", "multiline_strings", "indent",
                                   "sort_keys", "default", "as_bytes"};
const Signature dumps_signature{"dumps()", dumps_names, 8, 1};

bool is_mapping(PyObject* obj) {
    return PyDict_Check(obj) || (Py_TYPE(obj)->tp_flags & Py_TPFLAGS_MAPPING) != 0;
}

}  // namespace

PyObject* dumps(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!check_positional("dumps()", nargs, 1)) {
            return nullptr;
        }
        PyObject* argv[8];
        if (!parse_arguments(dumps_signature, args, nargs, kwnames, argv)) {
            return nullptr;
        }
        WriteOptions options;
        options.extended = true;
        options.multiline_strings = true;  // vexil's own form unless the caller asks for tomli_w's default
        options.nested_indent = true;
        bool as_bytes = false;
        if (!is_true(argv[1], "pretty", &options.pretty) || !none_value_argument(argv[2], &options.none_value) ||
            !is_true(argv[3], "multiline_strings", &options.multiline_strings) ||
            !is_true(argv[5], "sort_keys", &options.sort_keys) ||
            !callable_argument(argv[6], "default", &options.default_) || !is_true(argv[7], "as_bytes", &as_bytes)) {
            return nullptr;
        }
        if (argv[4] != nullptr) {
            if (!PyLong_Check(argv[4]) || PyBool_Check(argv[4])) {
                std::string name = type_qualname(Py_TYPE(argv[4]));
                PyErr_Format(PyExc_TypeError, "indent must be an int, not '%s'", name.c_str());
                return nullptr;
            }
            Py_ssize_t indent = PyLong_AsSsize_t(argv[4]);
            if (indent == -1 && PyErr_Occurred()) {
                note_parameter("indent");
                return nullptr;
            }
            // No layout needs more; a huge width would only end in a
            // memory error deep in the writer.
            constexpr Py_ssize_t max_indent = 1024;
            if (indent < 0 || indent > max_indent) {
                PyErr_Format(PyExc_ValueError, "indent must be from 0 to %zd, not %zd", max_indent, indent);
                return nullptr;
            }
            options.indent = static_cast<std::size_t>(indent);
        }
        // A TOML document is a table: the object must be a mapping, or
        // default must make one of it.
        PyRef obj = PyRef::borrow(argv[0]);
        if (!is_mapping(obj.get()) && options.default_ != nullptr) {
            PyRef converted = PyRef::steal(PyObject_CallOneArg(options.default_, obj.get()));
            if (!converted) {
                return nullptr;
            }
            if (is_mapping(converted.get())) {
                obj = std::move(converted);
            }
        }
        if (!is_mapping(obj.get())) {
            std::string name = type_qualname(Py_TYPE(argv[0]));
            PyErr_Format(PyExc_TypeError, "a TOML document is a table: dumps() needs a mapping, not '%s'",
                         name.c_str());
            return nullptr;
        }
        PyRef raised;
        Result<WrittenText, std::string> text = to_toml(obj.get(), options, &raised);
        if (raised) {
            restore_exception(raised.release());
            return nullptr;
        }
        if (!text) {
            raise_module_error(serialization_error_class(), text.error());
            return nullptr;
        }
        if (as_bytes) {
            return text.value().bytes();
        }
        return text.value().str();
    });
}

}  // namespace vexil::native
