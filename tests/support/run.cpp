// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/run.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ZK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef ZK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace zk::testing {
namespace {

// Far more than any test's code goes deep, with AddressSanitizer's larger frames; only the pages
// touched take memory. Below it a page that nobody may touch, so an overflow crashes at once.
constexpr std::size_t kStackBytes = std::size_t{1} << 20;

struct Run {
    const std::function<void()>* body = nullptr;
    std::optional<int> code;
    // Where the run ends up. (Contexts stand on their own: on some architectures ucontext_t ends
    // in an array of no size, which may not stand inside a struct.)
    ucontext_t* caller = nullptr;
    char* mapping = nullptr;  // the guard page, then the stack
    std::size_t mappingBytes = 0;
    char* stack = nullptr;
    bool leftFrames = false;  // ended with the core's frames on the stack
    bool keepStack = false;   // ... which the leak check is to see
    Run* outer = nullptr;
    volatile bool entered = false;  // the caller's context is saved once and come back to once
    // What AddressSanitizer needs to know of the switches between the two stacks.
    void* callerFakeStack = nullptr;
    const void* callerBottom = nullptr;
    std::size_t callerBytes = 0;
};

thread_local Run* tCurrent = nullptr;

std::size_t pageBytes() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void mapStack(Run& run) {
    run.mappingBytes = pageBytes() + kStackBytes;
    void* mapping = mmap(nullptr, run.mappingBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        ADD_FAILURE() << "no memory for a run's stack";
        std::abort();
    }
    run.mapping = static_cast<char*>(mapping);
    run.stack = run.mapping + pageBytes();
    mprotect(run.mapping, pageBytes(), PROT_NONE);
}

// A run that ended with frames on its stack: under the leak check the stack stays, and is
// scanned as a root from `innermost` (a local of the last frame) up, so that what those frames
// held counts as still in use, as it is at a real end of the program, not as lost.
bool keepLeftFrames([[maybe_unused]] const Run& run, [[maybe_unused]] const void* innermost) {
#ifdef ZK_ADDRESS_SANITIZER
    const auto low = reinterpret_cast<std::uintptr_t>(innermost) & ~(pageBytes() - 1);
    const auto high = reinterpret_cast<std::uintptr_t>(run.stack + kStackBytes);
    __lsan_register_root_region(reinterpret_cast<void*>(low), high - low);
    return true;
#else
    return false;
#endif
}

void releaseStack(const Run& run) {
    if (run.keepStack) return;
#ifdef ZK_ADDRESS_SANITIZER
    // The first frame never returns, so its poisoned guards would outlive the mapping.
    ASAN_UNPOISON_MEMORY_REGION(run.stack, kStackBytes);
#endif
    munmap(run.mapping, run.mappingBytes);
}

// Back to the caller of runUntilEnd, for good: the run's stack is never switched to again.
[[noreturn]] void leave(Run& run) {
    // The registers saved where the leak check of the frames left behind sees them.
    ucontext_t registers{};
    getcontext(&registers);
    run.keepStack = run.leftFrames && keepLeftFrames(run, &registers);
#ifdef ZK_ADDRESS_SANITIZER
    __sanitizer_start_switch_fiber(nullptr, run.callerBottom, run.callerBytes);
#endif
    setcontext(run.caller);
    std::abort();  // setcontext returns only when it failed
}

void startRun() {
    Run& run = *tCurrent;
#ifdef ZK_ADDRESS_SANITIZER
    __sanitizer_finish_switch_fiber(nullptr, &run.callerBottom, &run.callerBytes);
#endif
    // The core throws nothing; what the test's own code throws fails the test here, where
    // nothing but the body lies between.
    try {
        (*run.body)();
    } catch (const std::exception& thrown) {
        ADD_FAILURE() << "the run threw: " << thrown.what();
    } catch (...) {
        ADD_FAILURE() << "the run threw";
    }
    leave(run);
}

// Nothing to go back to: the test program ends, which fails the test.
[[noreturn]] void outsideARun(const std::string& what) {
    std::fprintf(stderr, "%s outside runUntilEnd: run the code under test inside it\n",
                 what.c_str());
    std::abort();
}

// Ends the innermost run with the core's frames left on its stack.
[[noreturn]] void leaveFrames(Run& run) {
    run.leftFrames = true;
    leave(run);
}

}  // namespace

std::optional<int> runUntilEnd(const std::function<void()>& body) {
    ucontext_t caller{};
    ucontext_t own{};
    Run run;
    run.caller = &caller;
    run.body = &body;
    run.outer = tCurrent;
    mapStack(run);
    getcontext(&own);
    own.uc_stack.ss_sp = run.stack;
    own.uc_stack.ss_size = kStackBytes;
    own.uc_link = nullptr;
    makecontext(&own, startRun, 0);
    tCurrent = &run;
    // Saved here, and come back to here when the run ends. (Not swapcontext, of which
    // AddressSanitizer warns that it may mislead it; these two and its notes of the switch don't.)
    getcontext(&caller);
    if (!run.entered) {
        run.entered = true;
#ifdef ZK_ADDRESS_SANITIZER
        __sanitizer_start_switch_fiber(&run.callerFakeStack, run.stack, kStackBytes);
#endif
        setcontext(&own);
    }
#ifdef ZK_ADDRESS_SANITIZER
    __sanitizer_finish_switch_fiber(run.callerFakeStack, nullptr, nullptr);
#endif
    tCurrent = run.outer;
    releaseStack(run);
    return run.code;
}

void endRun(int code) {
    if (tCurrent == nullptr) outsideARun("the program ended with code " + std::to_string(code));
    tCurrent->code = code;
    leaveFrames(*tCurrent);
}

void stopRunaway(std::string_view what) {
    ADD_FAILURE() << "a loop without end: " << what;
    if (tCurrent == nullptr) outsideARun("a loop was stopped");
    leaveFrames(*tCurrent);
}

}  // namespace zk::testing
