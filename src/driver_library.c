/* libtvcrm.so is the static library tvcore linked whole (see CMakeLists.txt
 * here); CMake refuses a shared library target without a source of its own,
 * so this file is that source. It holds no code and nothing else may live
 * here. */
