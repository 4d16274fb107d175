// vexil._native: the package's second native module. It holds what the
// package offers beyond _vexil's three functions (options of loads/dumps,
// the bytes path, the editor), built from the same C++ code as _vexil.
//
// Both modules compile the shared sources, so each has its own one-time
// cells; at import this module takes _vexil's exception classes, so that
// errors are the same classes whichever module raised them. Time zones are
// one TzInfo type for both (see tzinfo_type()), which this module exports.
#pragma once

#include "py/py.hpp"

namespace vexil::native {

// Each feature file defines its functions and lists them here; native.cpp
// gathers them into the module's method table.

// native_io.cpp: loads(data, /, *, none_value=None, parse_float=None,
// toml_version="1.1.0") and dumps(obj, /, *, pretty=False, none_value=None,
// multiline_strings=True, indent=4, sort_keys=False, default=None,
// as_bytes=False).
PyObject* loads(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// load(path, /, *, none_value=None, parse_float=None, toml_version="1.1.0"):
// the file at a path (str, bytes or os.PathLike) read as loads reads bytes.
PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* dumps(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// native_keys.cpp: parse_key_path(text: str) -> list[str | int] and
// quote_key_path(steps: Sequence[str | int]) -> str.
PyObject* parse_key_path(PyObject* module, PyObject* text);
PyObject* quote_key_path(PyObject* module, PyObject* steps);

// edit.cpp: edit_tree(text: str | bytes) -> EditTree, the editor's parsed text;
// loads_value(text: str) -> the one TOML value the text holds.
PyObject* edit_tree(PyObject* module, PyObject* data);
PyObject* loads_value(PyObject* module, PyObject* text);

// format.cpp: format(text: str | bytes, options: dict | None, rules) -> str
// | bytes, the formatter with taplo's options and rules.
PyObject* format(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace vexil::native
