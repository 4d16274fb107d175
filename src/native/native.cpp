// vexil._native: module definition and exec step. The functions live in the
// feature files listed in native.hpp.
#include "native/native.hpp"

#include "vexil/datetime.hpp"
#include "vexil/lib.hpp"

namespace vexil::native {
namespace {

// Takes _vexil's exception classes into this module's cells, so that errors
// are the same classes whichever module raised them, and exports the TzInfo
// type (one type for both modules: see tzinfo_type()).
int share_with_vexil(PyObject* module) {
    // The import error, if any, is left pending and fails this module's import.
    PyRef core = PyRef::steal(PyImport_ImportModule("vexil._vexil"));
    if (!core) {
        return -1;
    }
    PyRef parsing = PyRef::steal(PyObject_GetAttrString(core.get(), "TomlParsingError"));
    PyRef serialization = PyRef::steal(PyObject_GetAttrString(core.get(), "TomlSerializationError"));
    if (!parsing || !serialization) {
        return -1;
    }
    // This fails when this module has already made its own classes, so errors would no longer be
    // the same classes.
    if (!share_exception_classes(parsing.get(), serialization.get())) {
        PyErr_SetString(PyExc_ImportError, "vexil._native: made its own classes before sharing _vexil's");
        return -1;
    }
    // A null result is returned as -1 with the exception left pending.
    PyTypeObject* zone = tzinfo_type();
    if (zone == nullptr) {
        return -1;
    }
    // AddObjectRef takes a new reference to the type and returns 0 or -1, which is the result
    // Py_mod_exec expects.
    return PyModule_AddObjectRef(module, "TzInfo", reinterpret_cast<PyObject*>(zone));
}

int module_exec(PyObject* module) {
    // -1 is the failure value that guarded returns for this exec slot.
    return guarded(-1, [module] {
        // The caches are process-wide, as in _vexil: main interpreter only.
        if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
            PyErr_SetString(PyExc_ImportError, "module _native does not support loading in subinterpreters");
            return -1;
        }
        return share_with_vexil(module);
    });
}

// A function with a fastcall signature reaches PyCFunction through void (*)(void). The METH_ flags
// in the table tell Python which signature it really has.
template <class F>
PyCFunction as_cfunction(F* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

// Functions flagged METH_O already have the PyCFunction signature and need no cast. Each
// docstring's "name(...)\n--\n\n" head becomes the function's __text_signature__. The all-null
// entry ends the table.
PyMethodDef methods[] = {
    {"loads", as_cfunction(loads), METH_FASTCALL | METH_KEYWORDS,
     "loads(data, /, *, none_value=None, parse_float=None, toml_version='1.1.0')\n--\n\n"
     "Parses a TOML document given as str or as UTF-8 bytes."},
    {"load", as_cfunction(load), METH_FASTCALL | METH_KEYWORDS,
     "load(path, /, *, none_value=None, parse_float=None, toml_version='1.1.0')\n--\n\n"
     "Parses the TOML file at a path, read as UTF-8 bytes."},
    {"dumps", as_cfunction(dumps), METH_FASTCALL | METH_KEYWORDS,
     "dumps(obj, /, *, pretty=False, none_value=None, multiline_strings=True, indent=4, sort_keys=False, "
     "default=None, as_bytes=False)\n--\n\n"
     "Writes a mapping as a TOML document, as str or as UTF-8 bytes."},
    {"parse_key_path", parse_key_path, METH_O,
     "parse_key_path(text, /)\n--\n\n"
     "The steps of a key path such as 'servers[0].ip': str keys and int indexes. ValueError if it is none."},
    {"quote_key_path", quote_key_path, METH_O,
     "quote_key_path(steps, /)\n--\n\n"
     "A key path written back: keys bare or quoted as TOML writes them, indexes as [N]."},
    {"edit_tree", edit_tree, METH_O, "edit_tree(text: str | bytes) -> EditTree: parses TOML for the editor."},
    {"loads_value", loads_value, METH_O, "loads_value(text: str): the one TOML value the text holds."},
    {"format", as_cfunction(format), METH_FASTCALL,
     "format(text, options, rules, /)\n--\n\nLays a TOML text out again (see vexil.format)."},
    {nullptr, nullptr, 0, nullptr},
};

// Multi-phase initialisation: module_exec runs on each new module object, after Python has created
// it from module_def.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// An m_size of 0 means the module keeps no per-module state. Shared state lives in process-wide
// cells, which is why module_exec refuses subinterpreters.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_native", "vexil's native helpers beyond _vexil: options, bytes input, editing.",
    0, methods, slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace vexil::native

extern "C" PyMODINIT_FUNC PyInit__native(void) {
    // PyModuleDef_Init only returns the definition. Python then creates the module and runs the
    // exec slot.
    return PyModuleDef_Init(&vexil::native::module_def);
}
