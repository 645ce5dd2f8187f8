// Needs a library that is not there, so Wine stops it while loading it, before its main.
__declspec(dllimport) int murra_absent(void);

int main(void) {
  return murra_absent();
}
