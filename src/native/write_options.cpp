// The package's writer with its options (vexil.dumps and vexil.dump): the
// serializer's walk (vexil/ser_walk.hpp) instantiated with Extended set, in
// a translation unit of its own.
#include "vexil/ser_walk.hpp"

namespace vexil {

Result<WrittenText, std::string> to_toml(PyObject* obj, const WriteOptions& options, PyRef* raised) {
    if (!options.extended) {
        return to_toml(obj, options.none_value, options.pretty);
    }
    const PyTypeLookup* lookup = PyTypeLookup::cached();
    if (lookup == nullptr) {
        PyErr_Clear();
        return err(std::string("failed to import `datetime` C API"));
    }
    Writer w;
    w.output = take_buffer();
    w.lookup = lookup;
    w.none_value = options.none_value;
    note_none_value(w, options.none_value);
    w.multiline_strings = options.multiline_strings;
    w.nested_indent = options.nested_indent;
    w.indent = options.indent;
    w.sort_keys = options.sort_keys;
    w.default_ = options.default_;
    PyRef root = PyRef::borrow(obj);
    if (Py_TYPE(obj) != lookup->dict && mapping_type(Py_TYPE(obj))) {
        root = as_dict(obj);
        if (!root) {
            return err(take_exception_text());
        }
    }
    Status error;
    if (Py_TYPE(root.get()) == lookup->dict) {
        w.pretty = options.pretty;
        error = write_table<true>(w, root.get(), TableKind::Root);
    } else {
        error = write_value<true>(w, root.get());
    }
    if (w.raised) {
        *raised = std::move(w.raised);
    }
    return finish(w, std::move(error));
}

}  // namespace vexil
