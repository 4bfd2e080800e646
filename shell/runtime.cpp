// SPDX-License-Identifier: GPL-3.0-or-later
// The few parts of the C++ runtime the program needs, without exceptions.
//
// The trainer throws nothing and catches nothing, and it is built without exceptions. What the
// standard library's headers still call when something cannot go on (no memory, a string past
// its largest size) ends the program here at once, through the crash handler that restores the
// terminal. That is what an uncaught exception did before, without the runtime's exception
// machinery, unwinder, type information and name demangler: half of the program's size, and
// most of what the loader had to bind at start. Linked into the program only; the tests keep
// the full runtime.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void cannotGoOn() {
    std::abort();
}

}  // namespace

// Allocation: malloc, and the end when it fails (no exception can be caught here anyway). Never
// inlined, even across files: a memory checker that puts its own in their place must see every
// allocation and release as such.
[[gnu::noinline]] void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) cannotGoOn();
    return block;
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return operator new(size);
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}

// What the standard library's headers call where they would throw.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl58-cpp): the library's own names
namespace std {
[[noreturn]] void __throw_bad_alloc() {
    cannotGoOn();
}
[[noreturn]] void __throw_bad_array_new_length() {
    cannotGoOn();
}
[[noreturn]] void __throw_bad_function_call() {
    cannotGoOn();
}
[[noreturn]] void __throw_length_error(const char* /*what*/) {
    cannotGoOn();
}
[[noreturn]] void __throw_logic_error(const char* /*what*/) {
    cannotGoOn();
}
[[noreturn]] void __throw_out_of_range(const char* /*what*/) {
    cannotGoOn();
}
[[noreturn]] void __throw_out_of_range_fmt(const char* /*what*/, ...) {
    cannotGoOn();
}
[[noreturn]] void __throw_invalid_argument(const char* /*what*/) {
    cannotGoOn();
}
}  // namespace std
// NOLINTEND(bugprone-reserved-identifier,cert-dcl58-cpp)
