// The executable's entry point: everything else lives in the application library.
#include "shell/main.h"
#include "norvane-core/process/console.h"

int main(int argc, char** argv) { return tervalune::app_main(norvane::command_line_args(argc, argv)); }
