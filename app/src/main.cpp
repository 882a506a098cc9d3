/*
 * Passes the arguments to run() and returns its exit code.
 */
#include "quire/gui/gui.hpp"

int main(int argc, char** argv) { return quire::gui::run(argc, argv); }
