/*
 * The process entry point; a value returned by run becomes the exit code.
 */
#include "shell/shell.hpp"

int main(int argc, char** argv) { return dalvo::shell::run(argc, argv); }
