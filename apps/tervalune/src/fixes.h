// The fixes behind the check list: the one entry point through which a fix of the catalogue runs
// (the fix route, the optimisation apply and the re-apply after a game patch call it), and the
// catalogue's dispatch by fix id.
// The catalogue's fixes record every change they make in the caller's open history event; this
// entry point records nothing itself. Until the catalogue's fixes arrive, every id is unknown.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"

namespace tervalune {

using norvane::Json;

// One fix of the catalogue: a `FixResult` {ok, [reboot | manual,] msg}, or an error text ("PERM"
// when a registry write was refused with access denied).
using FixOutcome = std::expected<Json, std::string>;
// The catalogue's dispatch: the outcome of the fix of that id (ids compared byte for byte), or
// nothing when the catalogue has no such fix. `cpu_name` is the processor name of the last review.
using FixCatalogue = std::function<std::optional<FixOutcome>(std::string_view id, std::string_view cpu_name)>;
void set_fix_catalogue(FixCatalogue catalogue);

// Runs the fix inside the caller's open history event and gives its `FixResult`: unchanged on
// success or soft failure; {ok false, msg "Sin permisos: abre Tervalune como administrador."} for
// "PERM", {ok false, msg "Error: {}"} for other errors, {ok false, msg "Corrección desconocida."}
// for an id the catalogue does not know.
Json apply_fix_checked(std::string_view id, std::string_view cpu_name);

}  // namespace tervalune
