#include "app/run_app.h"

int main(int argc, char** argv) { return cairn::app::run_app(argc, argv); }
