// The generated character property tables behind unicode.h (see unicode_data_gen.py). Internal to
// the text helpers: callers use the functions of unicode.h.
#pragma once

#include <cstddef>

namespace norvane::unicode_data {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// A full (possibly multi-character) case mapping of one character.
struct CaseMapping {
  char32_t from;
  unsigned char length;
  char32_t to[3];
};

extern const CodeRange kWhiteSpace[];
extern const size_t kWhiteSpaceSize;
extern const CodeRange kAlphabetic[];
extern const size_t kAlphabeticSize;
extern const CodeRange kNumber[];  // general category N (Nd, Nl, No)
extern const size_t kNumberSize;
extern const CodeRange kLetter[];  // general category L (Lu, Ll, Lt, Lm, Lo)
extern const size_t kLetterSize;
extern const CodeRange kDecimal[];  // general category Nd, in runs of ten from the digit zero
extern const size_t kDecimalSize;
extern const CodeRange kLowercase[];
extern const size_t kLowercaseSize;
extern const CodeRange kUppercase[];
extern const size_t kUppercaseSize;
extern const CaseMapping kToUpper[];
extern const size_t kToUpperSize;
extern const CaseMapping kToLower[];
extern const size_t kToLowerSize;

}  // namespace norvane::unicode_data
