/* Settings of the Duktape build the script host uses, added to the
 * configuration Debian ships. Duktape is compiled as C++ so that its errors
 * unwind through our native functions as exceptions (destructors run), and
 * every executor interrupt asks the host whether the document's scripts are
 * out of time. */
#define DUK_USE_CPP_EXCEPTIONS
#define DUK_USE_INTERRUPT_COUNTER
#if defined(DUK_COMPILING_DUKTAPE)
int morvane_script_out_of_time(void *udata);
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) morvane_script_out_of_time(udata)
#endif
/* Native frames of the host sit between nested calls: keep the nesting of
 * C calls well inside a thread's stack. */
#undef DUK_USE_NATIVE_CALL_RECLIMIT
#define DUK_USE_NATIVE_CALL_RECLIMIT 200
