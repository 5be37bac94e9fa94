// Windows-only: the judgement of an access list behind the narrowing of the program folder
// (folderlock.h), for its tests, which build lists from their text.
#pragma once

#include <optional>
#include <string_view>

namespace norvane {

// Whether a security descriptor, given in the system's text form (SDDL), lets anyone but
// Administrators and SYSTEM write, or leaves an owner who is neither its rights over the list;
// nothing when the text is no descriptor.
std::optional<bool> sddl_wider_than_wanted(std::wstring_view sddl);

}  // namespace norvane
