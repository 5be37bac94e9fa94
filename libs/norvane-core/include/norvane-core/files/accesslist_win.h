// Windows-only pieces of the access lists the program sets: the well-known accounts and one
// entry of a new list. Shared by the folder guard and the secret files.
#pragma once

#include <windows.h>

#include <aclapi.h>

namespace norvane {

// A well-known account (Administrators, SYSTEM, Users …); `ok` false when it could not be made.
struct WellKnownSid {
  BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
  bool ok = false;
  explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof bytes;
    ok = CreateWellKnownSid(type, nullptr, bytes, &size) != 0;
  }
  PSID sid() { return ok ? static_cast<PSID>(bytes) : nullptr; }
};

// An entry that gives `who` the `rights`, passed down as `inheritance` says.
inline EXPLICIT_ACCESS_W grant_access(PSID who, DWORD rights, DWORD inheritance) {
  EXPLICIT_ACCESS_W e{};
  e.grfAccessPermissions = rights;
  e.grfAccessMode = SET_ACCESS;
  e.grfInheritance = inheritance;
  e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
  e.Trustee.ptstrName = static_cast<LPWSTR>(who);
  return e;
}

}  // namespace norvane
