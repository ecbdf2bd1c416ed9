#include "app/run_app.h"
#include "window_module.h"

int main(int argc, char** argv) { return cairn::app::run_app(argc, argv, cairn::run_window_module); }
