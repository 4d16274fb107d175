// vexil._native.format(text, options, rules): the formatter
// (toml/format.hpp) for Python. `options` is a dict of option names to
// values (the keyword arguments of vexil.format), `rules` a sequence of
// mappings {"keys": [patterns], "formatting": {options}}, as taplo's
// [[rule]] entries are written. A str comes back for a str, bytes for
// bytes (the command line reads and writes files as bytes).
#include <string>
#include <string_view>

#include "native/native.hpp"
#include "native/read_error.hpp"
#include "py/unicode.hpp"
#include "toml/format.hpp"
#include "vexil/lib.hpp"

namespace vexil::native {
namespace {

namespace fmt = toml::format;

// Capacity limit for keeping the output buffer between calls. 8 << 20 is 8,388,608 bytes (8 MiB).
constexpr std::size_t kSpareLimit = std::size_t{8} << 20;
// There is one buffer per thread, so calls on different threads never share it. Each call moves it
// out at its start and moves it back at its end.
thread_local std::string spare_out;

// Reads one option value into `set`. False with TypeError or ValueError
// raised; `where` names the place for the message ("" for keyword
// arguments, " in rule 2" for a rule).
bool read_option(PyObject* name, PyObject* value, fmt::OptionSet& set, const std::string& where, bool keyword) {
    Py_ssize_t size = 0;
    // Only a str is encoded. A non-str gives nullptr without a call, and a str with a lone
    // surrogate gives nullptr with an encoding error pending.
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
    if (text == nullptr) {
        // Drops any encoding error, so both kinds of bad name raise this same TypeError.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "formatting option names are str, not '%s'%s", Py_TYPE(name)->tp_name,
                     where.c_str());
        return false;
    }
    const std::string_view key(text, static_cast<std::size_t>(size));
    const fmt::OptionInfo* info = fmt::find_option(key);
    if (info == nullptr) {
        // Top-level options are keyword arguments of vexil.format, so an unknown one gets Python's
        // own wording for a bad keyword. Inside a rule it is a ValueError naming the rule.
        if (keyword) {
            PyErr_Format(PyExc_TypeError, "format() got an unexpected keyword argument '%U'", name);
        } else {
            PyErr_Format(PyExc_ValueError, "unknown formatting option '%U'%s", name, where.c_str());
        }
        return false;
    }
    const char* type_name = Py_TYPE(value)->tp_name;
    switch (info->type) {
        case fmt::OptionType::Bool:
            // This is an exact bool check, so the ints 0 and 1 are refused.
            if (!PyBool_Check(value)) {
                PyErr_Format(PyExc_TypeError, "%U must be a bool, not '%s'%s", name, type_name, where.c_str());
                return false;
            }
            set.set_bool(info->option, value == Py_True);
            return true;
        case fmt::OptionType::Count: {
            // bool is a subclass of int, so True and False are excluded explicitly.
            if (!PyLong_Check(value) || PyBool_Check(value)) {
                PyErr_Format(PyExc_TypeError, "%U must be an int, not '%s'%s", name, type_name, where.c_str());
                return false;
            }
            const long long n = PyLong_AsLongLong(value);
            // An int beyond long long comes back as -1 with OverflowError. Clearing that error
            // leaves n == -1, which the range check turns into the ValueError. For example, 10**20
            // is reported as "not 100000000000000000000".
            if (n == -1 && PyErr_Occurred()) PyErr_Clear();
            if (n < 0 || n > 1000000000LL || (n == -1 && PyErr_Occurred())) {
                PyErr_Format(PyExc_ValueError, "%U must be from 0 to 1000000000, not %R%s", name, value,
                             where.c_str());
                return false;
            }
            // n is known to be in 0..1000000000 here, so it fits in size_t.
            set.set_count(info->option, static_cast<std::size_t>(n));
            return true;
        }
        case fmt::OptionType::Text: {
            Py_ssize_t length = 0;
            const char* s = PyUnicode_Check(value) ? PyUnicode_AsUTF8AndSize(value, &length) : nullptr;
            if (s == nullptr) {
                if (PyUnicode_Check(value)) return false;  // a lone surrogate: UnicodeEncodeError
                PyErr_Format(PyExc_TypeError, "%U must be a str, not '%s'%s", name, type_name, where.c_str());
                return false;
            }
            const std::string_view indent(s, static_cast<std::size_t>(length));
            // Indentation that reads back as indentation: blanks only.
            if (indent.find_first_not_of(" \t") != std::string_view::npos) {
                PyErr_Format(PyExc_ValueError, "%U must hold only spaces and tabs, not %R%s", name, value,
                             where.c_str());
                return false;
            }
            // The text is copied into a std::string, so the set holds no pointer into the str's
            // UTF-8 buffer.
            set.set_text(info->option, std::string(indent));
            return true;
        }
        case fmt::OptionType::LineEnding:
            // The mapping is None to Keep, True to Crlf and False to Lf.
            if (value == Py_None) {
                set.set_line_ending(fmt::LineEnding::Keep);
            } else if (PyBool_Check(value)) {
                set.set_line_ending(value == Py_True ? fmt::LineEnding::Crlf : fmt::LineEnding::Lf);
            } else {
                PyErr_Format(PyExc_TypeError, "%U must be a bool or None, not '%s'%s", name, type_name,
                             where.c_str());
                return false;
            }
            return true;
    }
    return true;
}

bool read_options(PyObject* dict, fmt::OptionSet& set, const std::string& where, bool keyword) {
    // None means that no options were given.
    if (dict == Py_None) return true;
    if (!PyDict_Check(dict)) {
        // A non-dict mapping is read through its items() list of pairs. When items() fails, that
        // error is replaced by this TypeError.
        PyRef items = PyRef::steal(PyMapping_Items(dict));
        if (!items) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "formatting options are a mapping, not '%s'%s", Py_TYPE(dict)->tp_name,
                         where.c_str());
            return false;
        }
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            // Reading stops at the first bad option; options set before it stay in `set`, which
            // the callers then discard.
            if (!read_option(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1), set, where, keyword)) return false;
        }
        return true;
    }
    Py_ssize_t pos = 0;
    PyObject* name;
    PyObject* value;
    // PyDict_Next hands out borrowed references, and the dict is not changed while it is walked.
    while (PyDict_Next(dict, &pos, &name, &value)) {
        if (!read_option(name, value, set, where, keyword)) return false;
    }
    return true;
}

bool read_patterns(PyObject* keys, fmt::Rule& rule, const std::string& where) {
    // A str is itself a sequence, so without this check it would be split into one-character
    // patterns.
    if (PyUnicode_Check(keys)) {
        PyErr_Format(PyExc_TypeError, "a rule's keys are a list of str, not a str%s", where.c_str());
        return false;
    }
    // This accepts any iterable as a list or tuple. A non-iterable raises TypeError with this
    // message, which has no rule number.
    PyRef seq = PyRef::steal(PySequence_Fast(keys, "a rule's keys are a list of str"));
    if (!seq) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
        Py_ssize_t size = 0;
        const char* text = PyUnicode_Check(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
        if (text == nullptr) {
            // A str that fails to encode keeps its encoding error.
            if (PyUnicode_Check(item)) return false;
            PyErr_Format(PyExc_TypeError, "a rule's keys are str, not '%s'%s", Py_TYPE(item)->tp_name, where.c_str());
            return false;
        }
        fmt::Pattern pattern;
        std::string error;
        // On failure, parse fills `error` with the message, and that message is raised with the
        // rule's place appended.
        if (!fmt::Pattern::parse(std::string_view(text, static_cast<std::size_t>(size)), &pattern, &error)) {
            PyErr_Format(PyExc_ValueError, "%s%s", error.c_str(), where.c_str());
            return false;
        }
        // Patterns are kept in the order given. An empty list gives a rule with no patterns.
        rule.keys.push_back(std::move(pattern));
    }
    return true;
}

bool read_rules(PyObject* rules, fmt::Config& config) {
    // None means that there are no rules.
    if (rules == Py_None) return true;
    PyRef seq = PyRef::steal(PySequence_Fast(rules, "rules must be a list of mappings"));
    if (!seq) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
        // Rule numbers start at 1, so the item at index 0 is reported as " in rule 1".
        const std::string where = " in rule " + std::to_string(i + 1);
        // Lists and tuples pass PyMapping_Check because they support indexing, so sequences and
        // str are refused here. A dict passes, since it is not a sequence.
        if (!PyMapping_Check(item) || PyUnicode_Check(item) || PySequence_Check(item)) {
            PyErr_Format(PyExc_TypeError, "each rule is a mapping with 'keys' and 'formatting', not '%s'",
                         Py_TYPE(item)->tp_name);
            return false;
        }
        PyRef items = PyRef::steal(PyMapping_Items(item));
        if (!items) return false;
        fmt::Rule rule;
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items.get()); ++k) {
            PyObject* name = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), k), 0);
            PyObject* value = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), k), 1);
            // Only str keys equal to exactly "keys" or "formatting" are accepted. Either key may
            // be missing, and "keys": None leaves the rule with no patterns.
            if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "keys") == 0) {
                if (value != Py_None && !read_patterns(value, rule, where)) return false;
            } else if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "formatting") == 0) {
                // A rule's options go into its own set, not config.options. keyword=false makes
                // unknown names a ValueError.
                if (!read_options(value, rule.options, where, false)) return false;
            } else {
                PyErr_Format(PyExc_ValueError, "a rule has 'keys' and 'formatting', not %R%s", name, where.c_str());
                return false;
            }
        }
        // Rules are kept in the order given, including rules with no keys or options.
        config.rules.push_back(std::move(rule));
    }
    return true;
}

}  // namespace

PyObject* format(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The function is METH_FASTCALL with no keywords, so vexil.format passes all three
        // arguments positionally.
        if (nargs != 3) {
            PyErr_SetString(PyExc_TypeError, "format(text, options, rules) takes 3 arguments");
            return nullptr;
        }
        PyObject* source = args[0];
        std::string_view text;
        bool is_bytes = false;
        if (PyUnicode_Check(source)) {
            // toml_text_of_str returns false with the exception pending.
            if (!toml_text_of_str(source, &text)) return nullptr;
        } else if (PyBytes_Check(source)) {
            is_bytes = true;
            // Bytes are read in place. The argument is a borrowed reference that lives for the
            // whole call, and bytes cannot change.
            text = std::string_view(PyBytes_AS_STRING(source), static_cast<std::size_t>(PyBytes_GET_SIZE(source)));
        } else {
            PyErr_Format(PyExc_TypeError, "format() needs the TOML text as a str, not '%s'", Py_TYPE(source)->tp_name);
            return nullptr;
        }
        fmt::Config config;
        fmt::OptionSet options;
        if (!read_options(args[1], options, "", true)) return nullptr;
        // Top-level options are applied before the rules are read, so an error in the options is
        // reported before any error in the rules.
        options.apply(config.options);
        if (!read_rules(args[2], config)) return nullptr;

        // The text is written into this thread's spare buffer, which is
        // kept for the next call while it is under 8 MiB: a fresh buffer
        // costs a page fault per page on first touch.
        std::string out = std::move(spare_out);
        toml::Error error;
        const bool ok = fmt::format(text, config, &out, &error);
        PyObject* result = nullptr;
        if (!ok) {
            // The message is built from the error's offset into `text` and from `source`; `result`
            // stays nullptr.
            raise_parse_error({error.message, error.offset}, text, source);
        } else if (is_bytes) {
            // The result has the same type as the input: bytes in gives bytes out, str in gives
            // str out.
            result = PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
        } else {
            result = str_from_utf8(out);
        }
        // The buffer is kept even when formatting failed. For example, a 10 MiB output exceeds
        // 8,388,608 bytes, so it is freed here and the next call starts with an empty buffer.
        if (out.capacity() <= kSpareLimit) spare_out = std::move(out);
        return result;
    });
}

}  // namespace vexil::native
