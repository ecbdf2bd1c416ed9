// A module that the program carries is made of its libraries, taken whole (see CMakeLists.txt); this
// file only gives the build a source to make it from.
