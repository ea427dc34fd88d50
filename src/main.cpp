/*
 * Program entry point that hands all its work to run_application; main then returns 0.
 */
#include "app/run_application.h"

int main() { quillmar::app::run_application(); }
