// The editor's native tree: a TOML text with its data tree and, built on
// first need, its syntax tree (toml/syntax.hpp). This file only converts:
// Python arguments to paths and items, the editing operations' outcomes
// (toml/edit.hpp) to new trees or exceptions.
//
// A tree never changes. An edit makes a new tree from the operation's new
// text (already parsed and checked by the operation); if the operation
// fails, it raises and the old tree stays. Reads go through the data tree
// and build Python objects only for what is asked, with the same builder as
// deserialize.
//
// Paths come from Python as tuples of str (table keys) and int (array
// indexes, negative counting from the end).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexil/datetime.hpp"
#include "vexil/de.hpp"
#include "vexil/lib.hpp"
#include "native/native.hpp"
#include "native/read_error.hpp"
#include "vexil/ser.hpp"
#include "toml/edit.hpp"
#include "toml/syntax.hpp"
#include "toml/toml.hpp"
#include "toml/writer.hpp"

namespace vexil::native {
namespace {

using toml::edit::Item;
using toml::edit::Member;
using toml::edit::Outcome;
using toml::syntax::Path;
using toml::syntax::Span;
using toml::syntax::Step;

struct TreeState {
    // The text: a view of the caller's str (its UTF-8 form) or bytes, held
    // by `source`, so reading a document copies nothing; or, after an edit,
    // of the tree's own string.
    PyRef source;
    std::string owned;
    std::string_view text;
    PyRef str;  // the text as a str, once made (or given)
    toml::Document document;
    // False for the result of an edit that was checked locally (a scalar
    // put in place of a value, new lines read back alone): its text is
    // parsed on first need only, so an edit followed by writing the text
    // costs no second parse.
    bool parsed = true;
    // Such a tree also keeps the tree it was made from and its one patch,
    // and writes its own text only when something needs it: an edit
    // followed by str() never copies the text.
    PyRef base;
    Span patch{};
    std::string patch_text;

    std::unique_ptr<toml::syntax::Tree> syntax;

    // Only after ensure_parsed(), which writes the text of a patched tree.
    const toml::syntax::Tree& get_syntax() {
        if (!syntax) {
            auto built = std::make_unique<toml::syntax::Tree>();
            toml::syntax::build_valid(text, *built);
            syntax = std::move(built);
        }
        return *syntax;
    }
};

struct TreeObject {
    PyObject_HEAD
    TreeState* state;
};

OnceCell<PyObject> tree_type_cell;

void tree_dealloc(PyObject* self) {
    delete reinterpret_cast<TreeObject*>(self)->state;
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* tree_type();

// A new tree object that owns `state`.
PyObject* tree_object(std::unique_ptr<TreeState> state) {
    PyObject* type = tree_type();
    if (type == nullptr) {
        return nullptr;
    }
    PyObject* obj = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type), 0);
    if (obj == nullptr) {
        return nullptr;
    }
    reinterpret_cast<TreeObject*>(obj)->state = state.release();
    return obj;
}

PyObject* parsed_tree(std::unique_ptr<TreeState> state, PyObject* cls, std::string_view prefix);

TreeState& state_of(PyObject* self) { return *reinterpret_cast<TreeObject*>(self)->state; }

PyObject* parsed_tree(std::unique_ptr<TreeState> state, PyObject* cls, std::string_view prefix) {
    toml::ParseResult parsed = toml::parse(state->text);
    if (!parsed) {
        const toml::Error& error = parsed.error();
        std::string message(prefix);
        message += parsing_error({error.message, error.offset}, state->text);
        raise_module_error(cls, message);
        return nullptr;
    }
    state->document = std::move(parsed.document());
    return tree_object(std::move(state));
}


// A tree whose text is the text of `base` with `patch` replaced by `text`.
PyObject* patched_tree(PyObject* base, Span patch, std::string text) {
    auto state = std::make_unique<TreeState>();
    state->base = PyRef::borrow(base);
    state->patch = patch;
    state->patch_text = std::move(text);
    state->parsed = false;
    return tree_object(std::move(state));
}

// Parses a tree made by a locally checked edit. Such a text always parses
// (a value was replaced by another complete value, or lines that read back
// alone were added at the end of a table); should it not, the failure is an
// error of the editor and is raised as such.
// Writes the text of a patched tree (its base always has its own text: a
// tree is only edited after a walk, which gets its text first).
void ensure_text(TreeState& st) {
    if (!st.base) {
        return;
    }
    TreeState& base = state_of(st.base.get());
    ensure_text(base);
    st.owned.reserve(base.text.size() - (st.patch.end - st.patch.begin) + st.patch_text.size());
    st.owned.append(base.text.substr(0, st.patch.begin));
    st.owned.append(st.patch_text);
    st.owned.append(base.text.substr(st.patch.end));
    st.text = st.owned;
    st.base = PyRef();
    std::string().swap(st.patch_text);
}

bool ensure_parsed(TreeState& st) {
    ensure_text(st);
    if (st.parsed) {
        return true;
    }
    toml::ParseResult parsed = toml::parse(st.text);
    if (!parsed) {
        const toml::Error& error = parsed.error();
        raise_internal_error(("edited text does not parse: " + parsing_error({error.message, error.offset}, st.text)).c_str());
        return false;
    }
    st.document = std::move(parsed.document());
    st.parsed = true;
    return true;
}

// --- paths --------------------------------------------------------------------

// Where a path leads in the data tree.
struct Cursor {
    bool root = true;
    toml::Value value{nullptr};

    bool is_table() const { return root || value.type() == toml::Type::Table; }
    bool is_array() const { return !root && value.type() == toml::Type::Array; }
};

std::string_view step_key(PyObject* item) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(item, &size);
    if (data == nullptr) {
        return {};
    }
    return {data, static_cast<std::size_t>(size)};
}

// Walks the first `count` steps of `path` (a tuple). Fills `out` with the
// steps, negative indexes made absolute. Raises KeyError, IndexError or
// TypeError and returns false when the path does not lead anywhere.
bool walk(TreeState& st, PyObject* path, Py_ssize_t count, Cursor* cursor, Path* out) {
    if (!ensure_parsed(st)) {
        return false;
    }
    if (!PyTuple_Check(path)) {
        PyErr_SetString(PyExc_TypeError, "a path is a tuple of keys and indexes");
        return false;
    }
    Cursor c;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyTuple_GET_ITEM(path, i);
        Step step;
        if (PyUnicode_Check(item)) {
            if (!c.is_table()) {
                PyErr_Format(PyExc_TypeError, "cannot read key %R of a value that is not a table", item);
                return false;
            }
            step.key = step_key(item);
            if (step.key.data() == nullptr) {
                return false;
            }
            toml::Table table = c.root ? st.document.root() : c.value.table();
            toml::Value found{nullptr};
            if (!table.find(step.key, &found)) {
                PyErr_SetObject(PyExc_KeyError, item);
                return false;
            }
            c.root = false;
            c.value = found;
        } else if (PyLong_Check(item)) {
            if (!c.is_array()) {
                PyErr_Format(PyExc_TypeError, "cannot index a value that is not an array with %R", item);
                return false;
            }
            Py_ssize_t index = PyLong_AsSsize_t(item);
            if (index == -1 && PyErr_Occurred()) {
                PyErr_Clear();
                PyErr_SetString(PyExc_IndexError, "array index out of range");
                return false;
            }
            toml::Array array = c.value.array();
            auto size = static_cast<Py_ssize_t>(array.size());
            if (index < 0) {
                index += size;
            }
            if (index < 0 || index >= size) {
                PyErr_SetString(PyExc_IndexError, "array index out of range");
                return false;
            }
            step.is_index = true;
            step.index = static_cast<std::size_t>(index);
            c.value = array[step.index];
        } else {
            PyErr_SetString(PyExc_TypeError, "a path step is a str key or an int index");
            return false;
        }
        if (out != nullptr) {
            out->push_back(step);
        }
    }
    *cursor = c;
    return true;
}

bool walk_all(TreeState& st, PyObject* path, Cursor* cursor, Path* out) {
    if (!PyTuple_Check(path)) {
        PyErr_SetString(PyExc_TypeError, "a path is a tuple of keys and indexes");
        return false;
    }
    return walk(st, path, PyTuple_GET_SIZE(path), cursor, out);
}

bool check_args(Py_ssize_t nargs, Py_ssize_t expected, const char* name) {
    if (nargs != expected) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd arguments (%zd given)", name, expected, nargs);
        return false;
    }
    return true;
}


// --- methods ---------------------------------------------------------------------

PyObject* tree_text(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        TreeState& st = state_of(self);
        if (!st.str) {
            ensure_text(st);
            st.str = PyRef::steal(PyUnicode_DecodeUTF8(st.text.data(), static_cast<Py_ssize_t>(st.text.size()), "strict"));
            if (!st.str) return nullptr;
        }
        return Py_NewRef(st.str.get());
    });
}

PyObject* tree_bytes(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        TreeState& st = state_of(self);
        if (st.base) {
            // A patched tree writes its bytes straight from its base and the
            // patch: read, edit, dump makes no full copy of the text besides.
            TreeState& base = state_of(st.base.get());
            ensure_text(base);
            const std::string_view before = base.text.substr(0, st.patch.begin);
            const std::string_view after = base.text.substr(st.patch.end);
            PyObject* out = PyBytes_FromStringAndSize(
                nullptr, static_cast<Py_ssize_t>(before.size() + st.patch_text.size() + after.size()));
            if (out == nullptr) return nullptr;
            char* to = PyBytes_AS_STRING(out);
            std::memcpy(to, before.data(), before.size());
            std::memcpy(to + before.size(), st.patch_text.data(), st.patch_text.size());
            std::memcpy(to + before.size() + st.patch_text.size(), after.data(), after.size());
            return out;
        }
        ensure_text(st);
        return PyBytes_FromStringAndSize(st.text.data(), static_cast<Py_ssize_t>(st.text.size()));
    });
}

PyObject* tree_data(PyObject* self, PyObject* path) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        TreeState& st = state_of(self);
        Cursor c;
        if (!walk_all(st, path, &c, nullptr)) return nullptr;
        Result<PyRef, ReadFailure> built =
            c.root ? build_document(st.document, std::nullopt) : build_value(c.value, std::nullopt);
        if (!built) {
            raise_parse_error(std::move(built.error()), st.text, nullptr);
            return nullptr;
        }
        return built.value().release();
    });
}

// 0: table, 1: array, 2: any other value.
PyObject* tree_kind(PyObject* self, PyObject* path) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Cursor c;
        if (!walk_all(state_of(self), path, &c, nullptr)) return nullptr;
        return PyLong_FromLong(c.is_table() ? 0 : c.is_array() ? 1 : 2);
    });
}

PyObject* tree_size(PyObject* self, PyObject* path) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        TreeState& st = state_of(self);
        Cursor c;
        if (!walk_all(st, path, &c, nullptr)) return nullptr;
        if (c.is_table()) {
            toml::Table t = c.root ? st.document.root() : c.value.table();
            return PyLong_FromSize_t(t.size());
        }
        if (c.is_array()) return PyLong_FromSize_t(c.value.array().size());
        PyErr_SetString(PyExc_TypeError, "the value is neither a table nor an array");
        return nullptr;
    });
}

PyObject* tree_keys(PyObject* self, PyObject* path) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        TreeState& st = state_of(self);
        Cursor c;
        if (!walk_all(st, path, &c, nullptr)) return nullptr;
        if (!c.is_table()) {
            PyErr_SetString(PyExc_TypeError, "the value is not a table");
            return nullptr;
        }
        toml::Table t = c.root ? st.document.root() : c.value.table();
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(t.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < t.size(); ++i) {
            toml::Key key = t[i].key;
            PyObject* s = PyUnicode_DecodeUTF8(key.text.data(), static_cast<Py_ssize_t>(key.text.size()), "strict");
            if (s == nullptr) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
        }
        return list.release();
    });
}

// True if the path leads to a value; no exception for a missing step.
PyObject* tree_contains(PyObject* self, PyObject* path) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Cursor c;
        if (walk_all(state_of(self), path, &c, nullptr)) Py_RETURN_TRUE;
        if (PyErr_ExceptionMatches(PyExc_KeyError) || PyErr_ExceptionMatches(PyExc_IndexError)) {
            PyErr_Clear();
            Py_RETURN_FALSE;
        }
        return nullptr;
    });
}

// The number of code points in UTF-8 text (its bytes that are not
// continuation bytes); a loop the compiler vectorizes.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The str of the edited text, made from `old` (the str of `text`) with the
// characters of `span` replaced by `written`, in one allocation: cheaper
// than decoding the whole new text, and than slicing and joining.
PyRef spliced_str(PyObject* old, std::string_view text, Span span, std::string_view written) {
    if (!PyUnicode_Check(old)) {
        raise_not_instance(old, "str");
        return PyRef();
    }
    PyRef middle = PyRef::steal(PyUnicode_DecodeUTF8(written.data(), static_cast<Py_ssize_t>(written.size()), "strict"));
    if (!middle) return PyRef();
    Py_ssize_t begin, end;
    if (PyUnicode_IS_ASCII(old)) {
        begin = static_cast<Py_ssize_t>(span.begin);
        end = static_cast<Py_ssize_t>(span.end);
    } else {
        begin = static_cast<Py_ssize_t>(code_points(text.substr(0, span.begin)));
        end = begin + static_cast<Py_ssize_t>(code_points(text.substr(span.begin, span.end - span.begin)));
    }
    const Py_ssize_t old_length = PyUnicode_GET_LENGTH(old);
    const Py_ssize_t middle_length = PyUnicode_GET_LENGTH(middle.get());
    Py_UCS4 max_char = std::max(PyUnicode_MAX_CHAR_VALUE(old), PyUnicode_MAX_CHAR_VALUE(middle.get()));
    PyRef out = PyRef::steal(PyUnicode_New(old_length - (end - begin) + middle_length, max_char));
    if (!out) return PyRef();
    if (PyUnicode_CopyCharacters(out.get(), 0, old, 0, begin) < 0 ||
        PyUnicode_CopyCharacters(out.get(), begin, middle.get(), 0, middle_length) < 0 ||
        PyUnicode_CopyCharacters(out.get(), begin + middle_length, old, end, old_length - end) < 0) {
        return PyRef();
    }
    return out;
}


// --- values to write ------------------------------------------------------------

// The item of a Python value: exact built-in types only, as the writer takes
// them. False for anything else (the caller then asks the writer for its
// message), or with an exception set when a time zone's utcoffset() raised.
bool to_item(PyObject* obj, Item* out, int depth) {
    if (depth > 256) return false;
    if (PyUnicode_CheckExact(obj)) {
        std::string_view text = step_key(obj);
        if (text.data() == nullptr) {
            PyErr_Clear();
            return false;
        }
        out->kind = Item::Kind::String;
        out->string.assign(text);
        return true;
    }
    if (PyBool_Check(obj)) {
        out->kind = Item::Kind::Boolean;
        out->boolean = obj == Py_True;
        return true;
    }
    if (PyLong_CheckExact(obj)) {
        out->kind = Item::Kind::Integer;
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) return false;
            out->integer.negative = v < 0;
            out->integer.magnitude = toml::uint128(v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v));
            return true;
        }
        // Beyond 64 bits: the magnitude in two halves (up to 2^128 - 1).
        PyRef magnitude = PyRef::steal(PyNumber_Absolute(obj));
        PyRef shift = PyRef::steal(PyLong_FromLong(64));
        if (!magnitude || !shift) return false;
        PyRef high = PyRef::steal(PyNumber_Rshift(magnitude.get(), shift.get()));
        if (!high) return false;
        unsigned long long hi = PyLong_AsUnsignedLongLong(high.get());
        if (hi == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        unsigned long long lo = PyLong_AsUnsignedLongLongMask(magnitude.get());
        out->integer.negative = overflow < 0;
        out->integer.magnitude = (toml::uint128(hi) << 64) | toml::uint128(lo);
        // Negative values reach down to -2^127 only.
        if (out->integer.negative && out->integer.magnitude > (toml::uint128(1) << 127)) return false;
        return true;
    }
    if (PyFloat_CheckExact(obj)) {
        out->kind = Item::Kind::Float;
        out->floating = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    PyDateTime_CAPI* api = datetime_api();
    if (api == nullptr) return false;
    if (Py_IS_TYPE(obj, api->DateTimeType)) {
        out->kind = Item::Kind::DateTime;
        return datetime_to_toml(obj, &out->datetime);
    }
    if (Py_IS_TYPE(obj, api->DateType)) {
        out->kind = Item::Kind::DateTime;
        out->datetime = date_to_toml(obj);
        return true;
    }
    if (Py_IS_TYPE(obj, api->TimeType)) {
        if (PyDateTime_TIME_GET_TZINFO(obj) != Py_None) return false;  // a time with a zone has no TOML form
        out->kind = Item::Kind::DateTime;
        out->datetime = time_to_toml(obj);
        return true;
    }
    if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
        out->kind = Item::Kind::Array;
        PyRef items = PyRef::steal(PySequence_Fast(obj, "an array"));
        if (!items) return false;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
        out->elements.resize(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* element = PySequence_Fast_GET_ITEM(items.get(), i);
            if (!to_item(element, &out->elements[static_cast<std::size_t>(i)], depth + 1)) return false;
        }
        return true;
    }
    if (PyDict_CheckExact(obj)) {
        out->kind = Item::Kind::Table;
        Py_ssize_t pos = 0;
        PyObject* key;
        PyObject* value;
        while (PyDict_Next(obj, &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) return false;
            std::string_view name = step_key(key);
            if (name.data() == nullptr) {
                PyErr_Clear();
                return false;
            }
            out->members.push_back(Member{std::string(name), Item()});
            if (!to_item(value, &out->members.back().value, depth + 1)) return false;
        }
        return true;
    }
    // A view of a document (in a dict built from one: `{**table, "k": 1}`):
    // its plain data.
    PyRef plain = PyRef::steal(PyObject_GetAttrString(obj, "_plain_data"));
    if (!plain) {
        PyErr_Clear();
        return false;
    }
    PyRef data = PyRef::steal(PyObject_CallNoArgs(plain.get()));
    return data && to_item(data.get(), out, depth + 1);
}

// The item of `obj`, or false with the writer's exception (what dumps would
// raise for it) set.
bool item_argument(PyObject* obj, Item* out) {
    if (to_item(obj, out, 0)) return true;
    if (PyErr_Occurred()) return false;
    Result<std::string, std::string> text = to_toml_inline(obj);
    if (!text) {
        raise_module_error(serialization_error_class(), text.error());
    } else {
        PyErr_Format(serialization_error_class(), "%R has no TOML form the editor can write", obj);
    }
    return false;
}

// --- outcomes ---------------------------------------------------------------------

// A new tree object for an operation's outcome, `self` again when it
// changed nothing, or nullptr with the operation's failure raised.
PyObject* outcome_tree(PyObject* self, Outcome out, PyObject* value) {
    switch (out.failure) {
        case toml::edit::Failure::None: break;
        case toml::edit::Failure::Key: PyErr_SetString(PyExc_KeyError, out.message.c_str()); return nullptr;
        case toml::edit::Failure::Index: PyErr_SetString(PyExc_IndexError, out.message.c_str()); return nullptr;
        case toml::edit::Failure::Type: PyErr_SetString(PyExc_TypeError, out.message.c_str()); return nullptr;
        case toml::edit::Failure::Value: PyErr_SetString(PyExc_ValueError, out.message.c_str()); return nullptr;
        case toml::edit::Failure::Unwritable:
            if (!out.error.message.empty()) {
                raise_module_error(serialization_error_class(),
                                   "the edit would not read back as TOML: " +
                                       parsing_error({out.error.message, out.error.offset}, out.text));
            } else if (value != nullptr) {
                PyErr_Format(serialization_error_class(), "%R %s", value, out.message.c_str());
            } else {
                raise_module_error(serialization_error_class(), out.message);
            }
            return nullptr;
    }
    if (!out.changed) return Py_NewRef(self);
    auto state = std::make_unique<TreeState>();
    state->owned = std::move(out.text);  // a heap buffer: the data tree's views of it stay valid
    state->text = state->owned;
    if (out.checked_alone) {
        state->parsed = false;  // parsed on first need, as after the quick edit
    } else {
        state->document = std::move(out.parsed.document());
    }
    return tree_object(std::move(state));
}

// The document of a tree as the operations read it.
struct Src {
    explicit Src(TreeState& st) : source{st.text, st.document, st.get_syntax()} {}
    toml::edit::Source source;
};

// The steps of a path tuple, walked in the data tree (raising as indexing
// does).
bool path_argument(TreeState& st, PyObject* path, Path* steps) {
    Cursor c;
    return walk_all(st, path, &c, steps);
}

bool index_argument(PyObject* obj, std::size_t* out) {
    Py_ssize_t index = PyLong_AsSsize_t(obj);
    if (index == -1 && PyErr_Occurred()) return false;
    if (index < 0) {
        PyErr_SetString(PyExc_IndexError, "array index out of range");
        return false;
    }
    *out = static_cast<std::size_t>(index);
    return true;
}

// set(path, key, value): the key of the table at path set to value.
PyObject* tree_set(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!check_args(nargs, 3, "set")) return nullptr;
        TreeState& st = state_of(self);
        Path table;
        if (!path_argument(st, args[0], &table)) return nullptr;
        if (!PyUnicode_Check(args[1])) {
            PyErr_Format(PyExc_TypeError, "a TOML key is a str, not %s", Py_TYPE(args[1])->tp_name);
            return nullptr;
        }
        std::string_view key = step_key(args[1]);
        if (key.data() == nullptr) return nullptr;
        Item item;
        if (!item_argument(args[2], &item)) return nullptr;
        Src src(st);
        return outcome_tree(self, toml::edit::set(src.source, table, key, item), args[2]);
    });
}

// set_element(path, index, value), insert_element(path, index, value).
template <Outcome (*Operation)(const toml::edit::Source&, const Path&, std::size_t, const Item&)>
PyObject* tree_element_operation(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!check_args(nargs, 3, "element operation")) return nullptr;
        TreeState& st = state_of(self);
        Path array;
        std::size_t index = 0;
        if (!path_argument(st, args[0], &array) || !index_argument(args[1], &index)) return nullptr;
        Item item;
        if (!item_argument(args[2], &item)) return nullptr;
        Src src(st);
        return outcome_tree(self, Operation(src.source, array, index, item), args[2]);
    });
}

PyObject* tree_remove(PyObject* self, PyObject* path) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        TreeState& st = state_of(self);
        Path steps;
        if (!path_argument(st, path, &steps)) return nullptr;
        Src src(st);
        return outcome_tree(self, toml::edit::remove(src.source, steps), nullptr);
    });
}

// assign_scalar(path, value, text): the quick edit, a scalar in place of a
// scalar: its text replaced by the new value's, checked on its own, and the
// new tree's text written only when something needs it. Returns (tree, new
// text as a str or None), or None when the edit needs the general path.
// `text` is the str of the current text when the caller has it (None
// otherwise): the new str is then spliced from it instead of decoded.
PyObject* tree_assign_scalar(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!check_args(nargs, 3, "assign_scalar")) return nullptr;
        PyObject* value = args[1];
        if (PyDict_Check(value) || PyList_Check(value) || PyTuple_Check(value)) Py_RETURN_NONE;
        TreeState& st = state_of(self);
        Cursor c;
        if (!walk_all(st, args[0], &c, nullptr)) {
            if (PyErr_ExceptionMatches(PyExc_KeyError)) {
                PyErr_Clear();
                Py_RETURN_NONE;
            }
            return nullptr;
        }
        if (c.root || c.value.type() == toml::Type::Table || c.value.type() == toml::Type::Array) Py_RETURN_NONE;
        Item item;
        if (!item_argument(value, &item)) return nullptr;
        if (toml::edit::same(item, c.value)) return PyTuple_Pack(2, self, args[2]);
        Span span;
        std::string written;
        Outcome why;
        if (!toml::edit::replace_scalar(st.text, c.value, item, &span, &written, &why)) {
            if (why.failure == toml::edit::Failure::None) Py_RETURN_NONE;
            return outcome_tree(self, std::move(why), value);
        }
        PyRef str;
        if (args[2] != Py_None) {
            str = spliced_str(args[2], st.text, span, written);
            if (!str) return nullptr;
        }
        PyRef tree = PyRef::steal(patched_tree(self, span, std::move(written)));
        if (!tree) return nullptr;
        if (str) {
            state_of(tree.get()).str = PyRef::borrow(str.get());
        } else {
            str = PyRef::borrow(Py_None);
        }
        return PyTuple_Pack(2, tree.get(), str.get());
    });
}

// --- comments -------------------------------------------------------------------

PyObject* decoded(std::string_view text, Span span) {
    return PyUnicode_DecodeUTF8(text.data() + span.begin, static_cast<Py_ssize_t>(span.size()), "strict");
}

// comment(path): the comment after the value on its line, `#` included, or None.
PyObject* tree_comment(PyObject* self, PyObject* path) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        TreeState& st = state_of(self);
        Path steps;
        if (!path_argument(st, path, &steps)) return nullptr;
        Src src(st);
        Span span;
        Outcome why;
        if (!toml::edit::comment_span(src.source, steps, &span, &why)) return outcome_tree(self, std::move(why), nullptr);
        if (span.empty()) Py_RETURN_NONE;
        return decoded(st.text, span);
    });
}

// comments_above(path): the comment lines directly above, as written.
PyObject* tree_comments_above(PyObject* self, PyObject* path) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        TreeState& st = state_of(self);
        Path steps;
        if (!path_argument(st, path, &steps)) return nullptr;
        Src src(st);
        Span span;
        Outcome why;
        if (!toml::edit::comments_above_span(src.source, steps, &span, &why)) {
            return outcome_tree(self, std::move(why), nullptr);
        }
        return decoded(st.text, span);
    });
}

bool text_argument_or_none(PyObject* obj, std::optional<std::string_view>* out) {
    if (obj == Py_None) {
        out->reset();
        return true;
    }
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "str");
        return false;
    }
    std::string_view view = step_key(obj);
    if (view.data() == nullptr) return false;
    *out = view;
    return true;
}

// set_comment(path, text or None), set_comments_above(path, lines or None).
template <Outcome (*Operation)(const toml::edit::Source&, const Path&, std::optional<std::string_view>)>
PyObject* tree_comment_operation(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!check_args(nargs, 2, "comment operation")) return nullptr;
        TreeState& st = state_of(self);
        Path steps;
        std::optional<std::string_view> text;
        if (!path_argument(st, args[0], &steps) || !text_argument_or_none(args[1], &text)) return nullptr;
        Src src(st);
        return outcome_tree(self, Operation(src.source, steps, text), nullptr);
    });
}

// span(path, part): where the key ("key"), the value ("value") or the whole
// entry ("entry") at path is written, as (start offset, line, column, end
// offset, line, column), offsets in characters.
PyObject* tree_span(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!check_args(nargs, 2, "span")) return nullptr;
        TreeState& st = state_of(self);
        std::string_view name = PyUnicode_Check(args[1]) ? step_key(args[1]) : std::string_view();
        toml::syntax::Part part;
        if (name == "key") {
            part = toml::syntax::Part::Key;
        } else if (name == "value") {
            part = toml::syntax::Part::Value;
        } else if (name == "entry") {
            part = toml::syntax::Part::Entry;
        } else {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_ValueError, "part must be 'key', 'value' or 'entry', not %R", args[1]);
            return nullptr;
        }
        Path steps;
        if (!path_argument(st, args[0], &steps)) return nullptr;
        toml::syntax::Span span;
        if (!toml::syntax::locate(st.get_syntax(), steps, part, &span)) {
            raise_internal_error("a path the data tree has is missing from the syntax tree");
            return nullptr;
        }
        const toml::syntax::Position a = toml::syntax::position_at(st.text, span.begin);
        const toml::syntax::Position b = toml::syntax::position_at(st.text, span.end);
        return Py_BuildValue("(nnnnnn)", static_cast<Py_ssize_t>(a.offset), static_cast<Py_ssize_t>(a.line),
                             static_cast<Py_ssize_t>(a.column), static_cast<Py_ssize_t>(b.offset),
                             static_cast<Py_ssize_t>(b.line), static_cast<Py_ssize_t>(b.column));
    });
}

template <class F>
PyCFunction as_cfunction(F* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

PyMethodDef tree_methods[] = {
    {"text", tree_text, METH_NOARGS, "The text as a str."},
    {"bytes", tree_bytes, METH_NOARGS, "The text as UTF-8 bytes."},
    {"data", tree_data, METH_O, "data(path): the value at path, as vexil.loads builds it."},
    {"kind", tree_kind, METH_O, "kind(path): 0 for a table, 1 for an array, 2 for any other value."},
    {"size", tree_size, METH_O, "size(path): the number of entries or elements."},
    {"keys", tree_keys, METH_O, "keys(path): the table's keys in document order."},
    {"contains", tree_contains, METH_O, "contains(path): whether the path leads to a value."},
    {"set", as_cfunction(tree_set), METH_FASTCALL, "set(path, key, value) -> EditTree"},
    {"set_element", as_cfunction(tree_element_operation<toml::edit::set_element>), METH_FASTCALL,
     "set_element(path, index, value) -> EditTree"},
    {"insert_element", as_cfunction(tree_element_operation<toml::edit::insert_element>), METH_FASTCALL,
     "insert_element(path, index, value) -> EditTree"},
    {"remove", tree_remove, METH_O, "remove(path) -> EditTree"},
    {"assign_scalar", as_cfunction(tree_assign_scalar), METH_FASTCALL,
     "assign_scalar(path, value, text) -> (EditTree, new text or None) or None"},
    {"span", as_cfunction(tree_span), METH_FASTCALL, "span(path, part) -> (offset, line, column) * 2"},
    {"comment", tree_comment, METH_O, "comment(path): the comment on the line, or None."},
    {"comments_above", tree_comments_above, METH_O, "comments_above(path): the comment lines directly above."},
    {"set_comment", as_cfunction(tree_comment_operation<toml::edit::set_comment>), METH_FASTCALL,
     "set_comment(path, text) -> EditTree"},
    {"set_comments_above", as_cfunction(tree_comment_operation<toml::edit::set_comments_above>), METH_FASTCALL,
     "set_comments_above(path, lines) -> EditTree"},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* tree_type() {
    return tree_type_cell.get_or_init([]() -> PyObject* {
        static PyType_Slot slots[] = {
            {Py_tp_doc, const_cast<char*>("A parsed TOML text with its layout (vexil's editor core).")},
            {Py_tp_dealloc, reinterpret_cast<void*>(tree_dealloc)},
            {Py_tp_methods, tree_methods},
            {0, nullptr},
        };
        static PyType_Spec spec = {"vexil._native.EditTree", sizeof(TreeObject), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
        return PyType_FromSpec(&spec);
    });
}

}  // namespace

PyObject* edit_tree(PyObject*, PyObject* data) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        auto state = std::make_unique<TreeState>();
        if (PyBytes_Check(data)) {
            state->text = std::string_view(PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
        } else if (PyUnicode_Check(data)) {
            if (!toml_text_of_str(data, &state->text)) {
                return nullptr;
            }
        } else {
            raise_not_instance(data, "str");
            return nullptr;
        }
        state->source = PyRef::borrow(data);
        toml::ParseResult parsed = toml::parse(state->text);
        if (!parsed) {
            const toml::Error& error = parsed.error();
            raise_parse_error({error.message, error.offset}, state->text, data);
            return nullptr;
        }
        state->document = std::move(parsed.document());
        return tree_object(std::move(state));
    });
}

}  // namespace vexil::native
