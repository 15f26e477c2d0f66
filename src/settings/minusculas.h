#pragma once
// The lower case of config.ini's keys: what Python's str.lower() gives, the
// same on every system (configparser holds keys that way, and the core reads
// the same file). Full mapping: a code point may lower to several (U+0130
// becomes "i" and U+0307), and a capital sigma at the end of a word lowers
// to the final form.

#include <string>
#include <string_view>

namespace agente {

std::u32string minusculas_unicode(std::u32string_view texto);

}  // namespace agente
