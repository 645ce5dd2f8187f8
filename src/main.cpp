#include "lib/run.hpp"

int main() {
  murra::run();
}
