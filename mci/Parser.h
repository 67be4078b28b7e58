// Command strings into Command data.
#pragma once

#include <string_view>

#include "mci/Command.h"
#include "mci/Errors.h"

namespace mci {

// Grammar: verb device [items]. Tokens are separated by blanks; double quotes hold a token with
// blanks; keywords are case-insensitive. Never throws; any input yields a Command or an Error whose
// detail says where the string went wrong.
Error parseCommand(std::string_view text, Command& out);

} // namespace mci
