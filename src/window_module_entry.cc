// The window module is its libraries, taken whole; its entry point, cairn_run_window, is defined in
// app/run_window.cc.
