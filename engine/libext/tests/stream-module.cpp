// The expert stream as a library that a program loads and unloads: the
// whole of engine_libext is linked in, and this file adds nothing to it.
