// A GCC warning switched off around the few lines where GCC is known to be wrong; every build
// treats warnings as errors, so a false positive must be silenced where it stands, with its reason.
// Never for a warning about a real fault, and never wider than the lines that draw it.
#pragma once

// NORVANE_GCC_WARNING_OFF("-Wrestrict")  // one line: why GCC is wrong here
// …the line GCC warns about…
// NORVANE_GCC_WARNING_ON
//
// These are a `#pragma GCC diagnostic` push, ignored and pop; clang, which knows neither the
// warnings nor their false positives (and warns about a pragma naming a warning it lacks), gets
// nothing.
#if defined(__GNUC__) && !defined(__clang__)
#define NORVANE_GCC_PRAGMA(text) _Pragma(#text)
#define NORVANE_GCC_WARNING_OFF(flag) _Pragma("GCC diagnostic push") NORVANE_GCC_PRAGMA(GCC diagnostic ignored flag)
#define NORVANE_GCC_WARNING_ON _Pragma("GCC diagnostic pop")
#else
#define NORVANE_GCC_WARNING_OFF(flag)
#define NORVANE_GCC_WARNING_ON
#endif
