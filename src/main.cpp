// Process entry of the Tavolix desktop client.
#include "run.hpp"

int main() {
  app_lib::run();
  return 0;
}
