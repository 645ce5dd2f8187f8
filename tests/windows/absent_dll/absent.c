// A library that is built but never put beside the program that needs it.
__declspec(dllexport) int murra_absent(void) {
  return 0;
}
