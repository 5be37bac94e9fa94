// Windows-only: how the opens that decide what an elevated program trusts ask for their file (the
// folder judge's reader, the narrowing's top folder, the running image's read), for their tests.
// Each asks for an identification-only impersonation level: a name that turns out to be a named
// pipe (a link on the way, a name planted since) lets its server learn who opened it, never act as
// this process.
#pragma once

#include <windows.h>

namespace norvane {

inline constexpr DWORD kIdentificationOnly = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// The flags of CreateFileW in the three opens.
DWORD folder_facts_open_flags();
DWORD narrowing_top_open_flags();
DWORD own_image_open_flags();

}  // namespace norvane
