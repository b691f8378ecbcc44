// Linked into the sanitized unit tests only: a leak or an undefined
// behaviour report ends the test, with the stack that led to it.
extern "C" const char* __asan_default_options() { return "halt_on_error=1:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
