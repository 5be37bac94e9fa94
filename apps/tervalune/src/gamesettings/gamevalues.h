// Game-file values in the player's words: the one reading of what a game's settings file writes
// ("Enabled", "true", "Very_Low", "TEXTURE_FILTER_ANISO16X", "60.000000", "0.950000") as words and
// plain numbers, in Spanish like every text the program makes (the router puts them in English).
// The analysis's rows, the one-click plan, the history's game-file changes and the report all read
// values through it; the pages only show what it wrote. Pure functions, no state.
#pragma once

#include <string>
#include <string_view>

#include "norvane-core/text/json.h"

namespace tervalune {

using norvane::Json;

// How the numbers of one setting read beside its words.
enum class ValueReading {
  plain,   // a number is a number: "60.000000" → "60"
  toggle,  // a switch: 0 and 1 are off and on
  share,   // a share of something: 0.95 (or 95) → "95 %"
};

// The value as the player reads it: the file's tokens as words ("Enabled" → "Activado",
// "Very_Low" → "Muy bajo", "TEXTURE_FILTER_ANISO16X" → "Anisotrópico 16x"), numbers without the
// file's trailing zeros ("60.000000" → "60", at most three decimals), a value of several parts
// ("Very_Low / Off", "Enabled + boost", "0.70–0.90") part by part with a repeated word said once, a
// note in brackets kept ("true (con ReBAR)"). A token it does not know stays as written; an empty
// value gives an empty text.
std::string game_value_words(std::string_view value, ValueReading reading = ValueReading::plain);
// The same for a value as a reply or record holds it: a text as above, a number through the same
// reading, true and false as on and off, anything else (null, a list) as an empty text.
std::string game_json_value_words(const Json& value, ValueReading reading = ValueReading::plain);

// How the numbers of the analysis rule `rule_id` read: a switch for the rules rated as on or off,
// a share for the VRAM target and the render scale, plain for the rest and for an unknown id.
ValueReading rule_value_reading(std::string_view rule_id);

}  // namespace tervalune
