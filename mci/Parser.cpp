#include "mci/Parser.h"

namespace mci {

Error parseCommand(std::string_view, Command&) { return ErrUnrecognizedCommand; }

} // namespace mci
