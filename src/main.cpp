// Process entry of the Tavolix desktop client: the real backend, then run(), which ends the process.
#include "run.hpp"
#include "uvanto/gtk.hpp"

int main() { app_lib::run(uvanto::gtk::make_runtime()); }
