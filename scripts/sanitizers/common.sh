# What the scripts that run tests under a sanitizer share (sourced from the repository root):
# the build folder of each mode and its configuration, and the sanitizers' run-time options.
# Release keeps assertions; -g1 gives the reports file and line at a third less compile time
# than full debug information.

# sanitizer_configure address|thread: configures build-<mode> and sets build_dir to it.
sanitizer_configure() {
  build_dir=build-$1
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g1 \
    -DKORVANEL_SANITIZE="$1" -DKORVANEL_BUILD_BENCH=OFF
}

suppressions=$PWD/scripts/sanitizers
# allocator_may_return_null: an allocation too large to serve fails as it does without the
# sanitizer (std::bad_alloc), so the code that refuses such requests is tested, not stopped.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# ThreadSanitizer looks for races only. The test plug-ins and probe children crash on purpose and
# their callers tell the crash by its signal, so a SIGSEGV stays a signal (handle_segv=0; a real
# one still kills the test); a request larger than memory fails as it would without the
# sanitizer, for the code that answers such a failure (allocator_may_return_null=1).
export TSAN_OPTIONS=suppressions=$suppressions/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0:handle_segv=0:allocator_may_return_null=1
