// The sanitizers' own settings, linked into the tests and, in a sanitizer
// build, into the program; never into the product otherwise.
// The Sleuth Kit's image-format and partition-table detection leaks what
// each format it tries and rejects has allocated (libvmdk, libvhdi, AFF, a
// GPT's tables): not ours to free. Full stacks on allocation let the
// suppressions name the detection itself rather than every allocation
// inside The Sleuth Kit.
extern "C" const char* __lsan_default_suppressions() { return "leak:tsk_img_open\nleak:tsk_vs_open\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
