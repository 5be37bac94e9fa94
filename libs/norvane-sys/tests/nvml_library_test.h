// Puts a test build of the driver management library where this platform's loader finds it.
#pragma once
#include <filesystem>

namespace norvane {

enum class FakeDriverBuild { Current, Older };

// False when this platform cannot offer that build to this process.
bool install_fake_driver(FakeDriverBuild build, const std::filesystem::path& scratch);
// Undoes what install_fake_driver changed in the process's environment.
void forget_fake_driver();

}  // namespace norvane
