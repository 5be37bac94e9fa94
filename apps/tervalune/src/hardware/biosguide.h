// The step-by-step BIOS guide (firmware TPM, Secure Boot, XMP/EXPO) written for the board maker of
// the last system review, answered on GET /api/guide. Reads a copy of the review facts only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;
struct AppContext;
struct BackendState;

// {text, path, value}.
Json guide_step(std::string_view text, const std::vector<std::string_view>& path,
                std::optional<std::string_view> value);
// The maker's short name and the product: "GIGABYTE B650 AORUS ELITE", "Foo Co. X570".
std::string board_display_name(const Json& manufacturer, const Json& product);
Json bios_guide(std::string_view topic, const Json& board, const Json& cpu, const Json& ddr, const Json& firmware,
                const Json& disk_style);
// The guide for the review held by the backend (none: the not-found form) with `can_reboot_fw`.
Json guide_page_json(BackendState* backend, std::string_view topic);

void attach_biosguide(AppContext& app);

}  // namespace tervalune
