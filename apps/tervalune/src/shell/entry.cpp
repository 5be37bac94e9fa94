// The executable's entry point: everything else lives in the application library. It alone carries
// the release's list of its own files (written by the build), which it hands over first.
#include "base/release.h"
#include "shell/main.h"
#include "norvane-core/process/console.h"

int main(int argc, char** argv) {
  tervalune::register_release_files(tervalune::shipped_release_files());
  return tervalune::app_main(norvane::command_line_args(argc, argv));
}
