// Force-included into every binding source.
//
// The interpreter-version check runs inside PyInit_pyORVEX_cpp, so the module must at least
// load into another interpreter for the check to report the mismatch. Symbols that newer
// interpreters no longer export are therefore referenced weakly: the loader then leaves them
// unresolved instead of refusing the file with "undefined symbol", and the version check
// fails the import before anything could call them.
#pragma once
#include <Python.h>

#pragma weak _PyThreadState_UncheckedGet
