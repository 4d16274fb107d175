// The package's writer with its options (vexil.dumps and vexil.dump): the
// serializer's walk (vexil/ser_walk.hpp) instantiated with Extended set, in
// a translation unit of its own.
#include "vexil/ser_walk.hpp"

namespace vexil {

Result<WrittenText, std::string> to_toml(PyObject* obj, const WriteOptions& options, PyRef* raised) {
    if (!options.extended) {
        return to_toml(obj, options.none_value, options.pretty);
    }
    Writer w;
    if (Status error = start_document(w, options.none_value)) {
        return err(std::move(*error));
    }
    const PyTypeLookup* lookup = w.lookup;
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
