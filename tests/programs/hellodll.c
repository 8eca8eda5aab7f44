/* A clean DLL with one exported function. */
__declspec(dllexport) int hello_answer(void) { return 42; }
