/*
 * Hands the command line and the window runner to run_app, whose result becomes the exit code.
 */
#include "app/run_app.h"
#include "app/run_window.h"

int main(int argc, char** argv) { return cairn::app::run_app(argc, argv, cairn::app::run_app_window); }
